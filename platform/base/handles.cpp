/*
 * Issues, resolves and retires handle tokens over one slot array guarded by one mutex. Insert
 * takes the oldest free slot or appends one, and packs its index with the slot's generation.
 * Remove empties the slot and advances the generation, which makes Decode refuse the old token
 * from then on.
 */
#include "base/handles.h"

namespace qz {

HandleTable& HandleTable::Instance() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may be closed at exit
  return *table;
}

// The caller must hold mutex_, since this reads slots_.
bool HandleTable::Decode(uint32_t token, uint32_t& index) const {
  if (token == 0 || (token & 0x80000000u)) return false;
  index = token & kIndexMask;
  uint32_t generation = (token >> kIndexBits) & kGenerationMask;
  if (index == 0 || index >= slots_.size()) return false;
  const Slot& slot = slots_[index];
  return slot.object && slot.generation == generation;
}

uint32_t HandleTable::Insert(std::shared_ptr<HandleObject> object) {
  if (!object) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t index;
  if (freeHead_ < free_.size()) {
    index = free_[freeHead_++];
    // Drops the consumed front of the queue only once it is large and over half the vector, so the
    // cost of shifting is spread over many inserts.
    if (freeHead_ > 4096 && freeHead_ * 2 > free_.size()) {
      free_.erase(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(freeHead_));
      freeHead_ = 0;
    }
  } else {
    // The highest index is 0xFFFFF; a larger one would spill into the generation bits.
    if (slots_.size() > kIndexMask) return 0;
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.object = std::move(object);
  // Index 5 in its first generation gives 0x100005.
  return (slot.generation << kIndexBits) | index;
}

std::shared_ptr<HandleObject> HandleTable::Lookup(uint32_t token, ObjectKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t index;
  if (!Decode(token, index)) return nullptr;
  const auto& object = slots_[index].object;
  if (kind != ObjectKind::Any && object->Kind() != kind) return nullptr;
  return object;
}

std::shared_ptr<HandleObject> HandleTable::Remove(uint32_t token) {
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t index;
    if (!Decode(token, index)) return nullptr;
    Slot& slot = slots_[index];
    object = std::move(slot.object);
    slot.object.reset();
    slot.generation = (slot.generation + 1) & kGenerationMask;
    // Generations run from 1 to 2047 and then return to 1.
    if (slot.generation == 0) slot.generation = 1;
    free_.push_back(index);
  }
  object->OnHandleClosed();  // outside the lock: it may close or look up other handles
  return object;
}

size_t HandleTable::LiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 10 slots, 5 queued entries and freeHead_ at 2, this is 10 - 1 - 3 = 6.
  return slots_.size() - 1 - (free_.size() - freeHead_);
}

size_t HandleTable::LiveCount(ObjectKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& slot : slots_) {
    if (slot.object && slot.object->Kind() == kind) ++n;
  }
  return n;
}

}  // namespace qz
