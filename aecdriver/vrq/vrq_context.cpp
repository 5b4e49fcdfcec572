// Status word, error reporting, pool blocks and the driver-wide context of the vector library.
#include <cstdlib>
#include <cstring>

#include "vrq/vrq.h"

namespace hwdsp::vrq {

namespace {

// The block handed out is the first 32-byte boundary at least 4 bytes into the allocation; the 4 bytes
// before it hold the distance back to the allocation (an offset rather than the address, so it fits in
// 4 bytes on a 64-bit build).
constexpr size_t kAlignment = 32;
// The distance from allocation to block runs from 4 to 35 bytes, so 36 extra bytes hold the
// payload at any address: an allocation ending in 0x1C moves up by 4, one ending in 0x00 by 32,
// one ending in 0x1D by 35.
constexpr size_t kOverhead = 36;

int32_t DefaultHandler(int32_t status, const char*, const char*, const char*, int) { return status; }

// A block does not record where it came from, so the context's pool must stay the same while
// blocks are live. The two pool functions are tested separately, so a pool has to supply both or
// neither.
void* PoolAlloc(const VrqContext& ctx, size_t bytes) {
  if (ctx.pool != nullptr && ctx.pool->alloc != nullptr) return ctx.pool->alloc(bytes, kVrqPoolTag, ctx.pool->user);
  return std::malloc(bytes);
}

void PoolFree(const VrqContext& ctx, void* p) {
  if (ctx.pool != nullptr && ctx.pool->free != nullptr) {
    ctx.pool->free(p, ctx.pool->user);
    return;
  }
  std::free(p);
}

}  // namespace

VrqContext& VrqDriverContext() {
  // VrqContext has no destructor, so what this instance caches stays allocated until it is reset
  // or a free request releases it.
  static VrqContext context;
  return context;
}

const char* vrqStatusText(int32_t status) {
  switch (status) {
    case kVrqOk:
      return "No Error";
    case kVrqBacktrace:
      return "Backtrace";
    case kVrqBadState:
      return "Internal error (bad state)";
    case kVrqNoMemory:
      return "Out of memory";
    case kVrqBadArgument:
      return "Bad argument";
    case kVrqUnsupported:
      return "Unsupported function";
    case kVrqNoConvergence:
      return "Iteration convergence failed";
    case kVrqAutotrace:
      return "Autotrace call";
    default:
      return "Unknown error or status code";
  }
}

int32_t vrqReportError(VrqContext& ctx, int32_t status, const char* function, const char* message, const char* unit,
                       int line) {
  // A backtrace only adds a caller's name to an earlier report; storing it would hide the real
  // cause, for example kVrqNoMemory.
  if (status != kVrqBacktrace && status != kVrqAutotrace) ctx.status = status;
  if (status == kVrqOk) return 0;
  VrqErrorHandler handler = ctx.handler != nullptr ? ctx.handler : DefaultHandler;
  return handler(status, function, message, unit, line);
}

VrqErrorHandler vrqSetErrorHandler(VrqContext& ctx, VrqErrorHandler handler) {
  VrqErrorHandler old = ctx.handler != nullptr ? ctx.handler : DefaultHandler;
  // The default is stored as null, so handing back the pointer returned earlier restores the load
  // state exactly.
  ctx.handler = handler == DefaultHandler ? nullptr : handler;
  return old;
}

void* VrqAllocBlock(VrqContext& ctx, size_t payloadBytes) {
  // Tested before the overhead is added, so the sum cannot wrap. Nothing is reported here; the
  // caller does that.
  if (payloadBytes > kVrqMaxAllocation) return nullptr;
  auto* raw = static_cast<unsigned char*>(PoolAlloc(ctx, payloadBytes + kOverhead));
  if (raw == nullptr) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + 4 + kAlignment - 1) & ~uintptr_t{kAlignment - 1};
  unsigned char* block = raw + (aligned - address);
  const uint32_t offset = static_cast<uint32_t>(aligned - address);
  std::memcpy(block - 4, &offset, 4);
  return block;
}

// Only pointers from VrqAllocBlock may come here, since the 4 bytes in front of the block are read
// as its offset.
void VrqFreeBlock(VrqContext& ctx, void* block) {
  if (block == nullptr) return;
  auto* p = static_cast<unsigned char*>(block);
  uint32_t offset = 0;
  std::memcpy(&offset, p - 4, 4);
  PoolFree(ctx, p - offset);
}

void VrqResetContext(VrqContext& ctx) {
  for (VrqOrderTables& t : ctx.tables) {
    VrqFreeBlock(ctx, t.twiddles);
    VrqFreeBlock(ctx, t.recombine);
    VrqFreeBlock(ctx, t.swaps);
    // Clearing the entry makes a second reset harmless and lets the next transform rebuild it.
    t = VrqOrderTables{};
  }
  for (VrqBuffer& b : ctx.buffers) {
    VrqFreeBlock(ctx, b.data);
    b = VrqBuffer{};
  }
  ctx.status = 0;
  ctx.errorMode = 0;
  ctx.handler = nullptr;
}

}  // namespace hwdsp::vrq
