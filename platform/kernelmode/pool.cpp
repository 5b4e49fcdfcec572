// Pool and contiguous memory: every block is known by its address, so a free of anything else, or
// a second free, stops the kernel instead of corrupting memory.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "kernelmode/internal.h"

namespace {

struct Block {
  size_t bytes;
  ULONG tag;
  bool contiguous;
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<const void*, Block> blocks;
  std::map<ULONG, size_t> liveByTag;
  size_t liveContiguous = 0;
  uint64_t attempts = 0;
  uint64_t failAt = 0;  // attempt number that fails; 0: none
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // outlives every static destructor that may still free
  return *pool;
}

// No machine the driver ran on had more pool than this; a larger request (a size taken from the
// registry, say) fails as it would there instead of reaching the host's allocator.
constexpr size_t kLargestBlock = size_t{1} << 30;

void* Allocate(size_t bytes, ULONG tag, bool contiguous, bool zero, bool charged = true) {
  if ((charged && !qz::kernelmode::ChargeAllocation()) || bytes > kLargestBlock) return nullptr;
  // A zero-byte request still gives a distinct block, as the pool does.
  void* p = zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) return nullptr;
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.blocks[p] = Block{bytes, tag, contiguous};
  if (contiguous)
    ++pool.liveContiguous;
  else
    ++pool.liveByTag[tag];
  return p;
}

void Free(void* p, bool contiguous, bool checkTag, ULONG tag) {
  if (!p) qz::kernelmode::Stop("freeing a null block");
  auto& pool = ThePool();
  Block block;
  {
    std::lock_guard lock(pool.mutex);
    auto it = pool.blocks.find(p);
    if (it == pool.blocks.end()) qz::kernelmode::Stop("freeing memory that is not a live block (freed twice?)", p);
    block = it->second;
    if (block.contiguous != contiguous)
      qz::kernelmode::Stop(
          contiguous ? "freeing a pool block as contiguous memory" : "freeing contiguous memory as a pool block", p);
    if (checkTag && block.tag != tag) qz::kernelmode::Stop("freeing a pool block with another tag", p);
    pool.blocks.erase(it);
    if (contiguous)
      --pool.liveContiguous;
    else
      --pool.liveByTag[block.tag];
  }
  qz::kernelmode::DropDispatcherObjectsIn(p, block.bytes);
  std::free(p);
}

}  // namespace

namespace qz::kernelmode {

bool ChargeAllocation() {
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  ++pool.attempts;
  if (pool.failAt != 0 && pool.attempts == pool.failAt) {
    pool.failAt = 0;
    return false;
  }
  return true;
}

void* AllocateKernelBlock(size_t bytes, ULONG tag) { return Allocate(bytes, tag, false, true); }
void FreeKernelBlock(void* block, ULONG tag) { Free(block, false, true, tag); }
void* AllocateReservedBlock(size_t bytes, ULONG tag) {
  void* p = Allocate(bytes, tag, false, true, false);
  if (!p) Stop("no memory for a request the kernel must make");
  return p;
}

std::vector<std::pair<ULONG, size_t>> PoolLiveTags() {
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  std::vector<std::pair<ULONG, size_t>> live;
  for (const auto& [tag, count] : pool.liveByTag)
    if (count) live.emplace_back(tag, count);
  return live;
}

size_t PoolLiveCount(ULONG tag) {
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  auto it = pool.liveByTag.find(tag);
  return it == pool.liveByTag.end() ? 0 : it->second;
}

size_t ContiguousLiveCount() {
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  return pool.liveContiguous;
}

uint64_t AllocationAttempts() {
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  return pool.attempts;
}

void FailAllocation(uint64_t n) {
  auto& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.failAt = n == 0 ? 0 : pool.attempts + n;
}

}  // namespace qz::kernelmode

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag) { return Allocate(bytes, tag, false, false); }
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) {
  return ExAllocatePoolWithTag(type, bytes, qz::kernelmode::Tag("None"));
}
void ExFreePool(PVOID block) { Free(block, false, false, 0); }
void ExFreePoolWithTag(PVOID block, ULONG tag) { Free(block, false, true, tag); }

PVOID MmAllocateContiguousMemory(SIZE_T bytes, PHYSICAL_ADDRESS) {
  if (bytes == 0) return nullptr;
  return Allocate(bytes, 0, true, true);
}
void MmFreeContiguousMemory(PVOID block) {
  qz::kernelmode::CheckIrql(APC_LEVEL, "MmFreeContiguousMemory");
  Free(block, true, false, 0);
}

}  // extern "C"
