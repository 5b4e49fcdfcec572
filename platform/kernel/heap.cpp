/*
 * Hands out malloc blocks behind a single Win32 heap handle and records each one, so that sizes
 * can be looked up and unknown pointers refused. The Heap* calls first check the handle through
 * HeapOf, then work under the heap's mutex. The block list and the address index describe the same
 * blocks and must change together. The debug view and the test hook reach the same heap without a
 * handle.
 */
#include "kernel/heap.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/handles.h"
#include "base/winerror.h"

namespace {

class ProcessHeap : public qz::HandleObject {
 public:
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }

  std::mutex mutex;
  std::list<qz::HeapBlock> blocks;  // allocation order
  // The iterators stay valid while other blocks come and go, because a std::list never moves its
  // nodes.
  std::unordered_map<const void*, std::list<qz::HeapBlock>::iterator> byAddress;
  int failCountdown = 0;

  // Whether this allocation may proceed (the test hook's countdown).
  bool MayAllocateLocked() {
    // Zero means the hook is off. Set to 3, the countdown lets two allocations pass at 2 and 1,
    // refuses the third on reaching 0, and is then off again.
    if (failCountdown == 0) return true;
    return --failCountdown != 0;
  }
};

struct Heap {
  std::shared_ptr<ProcessHeap> object = std::make_shared<ProcessHeap>();
  // Must be declared after object, since members are initialised in that order and this one
  // inserts the object.
  uint32_t token = qz::HandleTable::Instance().Insert(object);
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // blocks may be freed by static destructors of any order
  return *heap;
}

ProcessHeap* HeapOf(HANDLE handle) {
  Heap& h = TheHeap();
  // A token of 0 means the table did not take the heap; without the second test a handle with
  // token 0 would match it.
  if (qz::TokenOf(handle) != h.token || h.token == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h.object.get();
}

}  // namespace

HANDLE GetProcessHeap() { return qz::HandleOf(TheHeap().token); }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  ProcessHeap* h = HeapOf(heap);
  if (!h) return nullptr;
  std::lock_guard lock(h->mutex);
  // malloc(0) may return null, which would look like a failure, so an empty block gets one byte;
  // its recorded size stays 0.
  void* block = h->MayAllocateLocked() ? std::malloc(bytes ? bytes : 1) : nullptr;
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & HEAP_ZERO_MEMORY) std::memset(block, 0, bytes);
  h->byAddress[block] = h->blocks.insert(h->blocks.end(), qz::HeapBlock{block, bytes});
  return block;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
  ProcessHeap* h = HeapOf(heap);
  if (!h) return nullptr;
  std::lock_guard lock(h->mutex);
  auto it = h->byAddress.find(block);
  if (it == h->byAddress.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SIZE_T old = it->second->size;
  // Shrinking changes only the recorded size. A block taken from 100 to 40 and then to 80 moves to
  // new memory, with 40 bytes copied.
  if (bytes <= old) {
    it->second->size = bytes;
    return block;
  }
  if ((flags & HEAP_REALLOC_IN_PLACE_ONLY) || !h->MayAllocateLocked()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* grown = std::malloc(bytes);
  if (!grown) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(grown, block, old);
  if (flags & HEAP_ZERO_MEMORY) std::memset(static_cast<char*>(grown) + old, 0, bytes - old);
  std::free(block);
  // Saved before the erase ends the life of it. Reusing the list node keeps the block's place in
  // the allocation order when its address changes.
  auto entry = it->second;
  h->byAddress.erase(it);
  *entry = qz::HeapBlock{grown, bytes};
  h->byAddress[grown] = entry;
  return grown;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
  ProcessHeap* h = HeapOf(heap);
  if (!h) return FALSE;
  if (!block) return TRUE;
  std::lock_guard lock(h->mutex);
  auto it = h->byAddress.find(block);
  if (it == h->byAddress.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The list goes first, because its iterator is read from the index entry that is erased next.
  h->blocks.erase(it->second);
  h->byAddress.erase(it);
  std::free(block);
  return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD, LPCVOID block) {
  ProcessHeap* h = HeapOf(heap);
  if (!h) return static_cast<SIZE_T>(-1);
  std::lock_guard lock(h->mutex);
  auto it = h->byAddress.find(block);
  if (it == h->byAddress.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return it->second->size;
}

SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (!HeapOf(heap)) return 0;
  SetLastError(NO_ERROR);
  return 0;
}

namespace qz {

std::vector<HeapBlock> HeapBlocks() {
  ProcessHeap& h = *TheHeap().object;
  std::lock_guard lock(h.mutex);
  return {h.blocks.begin(), h.blocks.end()};
}

void FailNthHeapAllocation(int n) {
  ProcessHeap& h = *TheHeap().object;
  std::lock_guard lock(h.mutex);
  h.failCountdown = n > 0 ? n : 0;
}

}  // namespace qz
