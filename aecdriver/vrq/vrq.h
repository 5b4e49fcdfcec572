// The vector signal-processing library: real transforms of power-of-two length on single-precision and
// 16-bit data, integer/float vector conversions, vector scaling, cached transform tables and working
// memory, and a status word with an installable error handler.
//
// Every routine works on a VrqContext. The driver-wide context (VrqDriverContext) serves callers that
// share one set of caches; an owner that wants its own caches (the noise reducer keeps one per instance,
// so two instances never share scratch memory) embeds a VrqContext of its own. An all-zero context is a
// freshly loaded one: status 0, default handler, nothing cached, memory from the process heap.
//
// Threading: a context is not locked; it must be used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hwdsp::vrq {

// Status codes.
inline constexpr int32_t kVrqOk = 0;
inline constexpr int32_t kVrqBacktrace = -1;
inline constexpr int32_t kVrqBadState = -3;
inline constexpr int32_t kVrqNoMemory = -4;
inline constexpr int32_t kVrqBadArgument = -5;
inline constexpr int32_t kVrqUnsupported = -6;
inline constexpr int32_t kVrqNoConvergence = -7;
inline constexpr int32_t kVrqAutotrace = -8;

// Transform flags.
inline constexpr uint32_t kVrqForward = 0x1;
inline constexpr uint32_t kVrqInverse = 0x2;
inline constexpr uint32_t kVrqInit = 0x4;
inline constexpr uint32_t kVrqFree = 0x8;
inline constexpr uint32_t kVrqNoScale = 0x10;
inline constexpr uint32_t kVrqExclusiveA = 0x2000;  // may not be given with kVrqExclusiveB
inline constexpr uint32_t kVrqExclusiveB = 0x4000;

// Conversion flags.
inline constexpr uint32_t kVrqRoundNearest = 0x80;  // ties to even
inline constexpr uint32_t kVrqRoundZero = 0x100;
inline constexpr uint32_t kVrqRoundDown = 0x200;
inline constexpr uint32_t kVrqRoundUp = 0x400;
inline constexpr uint32_t kVrqUnsigned = 0x800;
inline constexpr uint32_t kVrqSaturate = 0x1000;
inline constexpr uint32_t kVrqReportRange = 0x2000;

// Scale modes of the 16-bit transforms.
inline constexpr int kVrqScaleRound = 0;  // 0 and 1: round to nearest even, saturate
inline constexpr int kVrqScaleWrap = 2;   // times 2^-s, truncate, keep the low 16 bits
inline constexpr int kVrqScaleHold = 3;   // times 2^-s (in single precision), saturate, truncate
inline constexpr int kVrqScaleAuto = 4;   // s chosen so the largest result fits, written back

// The last three arguments name the source unit and line of the report.
using VrqErrorHandler = int32_t (*)(int32_t status, const char* function, const char* message, const char* unit,
                                    int line);

// Where the library's tables and buffers come from: a stand-in for the kernel's non-paged pool. Null
// functions mean the process heap.
struct VrqPool {
  void* (*alloc)(size_t bytes, uint32_t tag, void* user) = nullptr;  // null when none can be had
  void (*free)(void* block, void* user) = nullptr;
  void* user = nullptr;
};

inline constexpr int kVrqOrders = 32;
inline constexpr int kVrqBufferSlots = 4;
inline constexpr int kVrqWordSlot = 1;  // the slot of the 16-bit transforms
// The pool tag of every allocation, "Wdm " as a little-endian word.
inline constexpr uint32_t kVrqPoolTag = 0x206D6457u;
// Largest single allocation the library asks for; larger requests fail as out of memory.
inline constexpr size_t kVrqMaxAllocation = size_t{256} << 20;

struct VrqOrderTables {
  float* twiddles = nullptr;   // cos, -sin of 2 pi k / M for k < M/2, M = N/2
  float* recombine = nullptr;  // cos, -sin of 2 pi k / N for k <= N/2
  int32_t* swaps = nullptr;    // bit-reversal swap pairs over the M complex points
  int32_t swapPairs = 0;
};

struct VrqBuffer {
  float* data = nullptr;  // complex single-precision values
  size_t capacity = 0;    // in complex values
};

struct VrqContext {
  int32_t status = 0;
  uint32_t errorMode = 0;
  VrqErrorHandler handler = nullptr;  // null: the default handler
  const VrqPool* pool = nullptr;      // null: the process heap
  VrqOrderTables tables[kVrqOrders] = {};
  VrqBuffer buffers[kVrqBufferSlots] = {};
};

// The one context shared by callers that do not keep their own.
VrqContext& VrqDriverContext();
// Frees everything the context caches and returns it to the load state (keeps its pool).
void VrqResetContext(VrqContext& ctx);

// Status and errors.
const char* vrqStatusText(int32_t status);
// Stores the status (unless it is a backtrace or autotrace) and, when non-zero, calls the handler.
int32_t vrqReportError(VrqContext& ctx, int32_t status, const char* function, const char* message, const char* unit,
                       int line);
// Installs a handler (null: the default, which does nothing and returns the status); returns the old one.
VrqErrorHandler vrqSetErrorHandler(VrqContext& ctx, VrqErrorHandler handler);

// Aligned blocks from the context's pool: 32-byte aligned, freed with VrqFreeBlock.
void* VrqAllocBlock(VrqContext& ctx, size_t payloadBytes);
void VrqFreeBlock(VrqContext& ctx, void* block);

// Conversions. `wordBits` is 8, 16 or 32.
void vrqsbIntToFloat(VrqContext& ctx, const void* src, float* dst, int32_t len, int32_t wordBits, uint32_t flags);
void vrqsbFloatToInt(VrqContext& ctx, const float* src, void* dst, int32_t len, int32_t wordBits, uint32_t flags);
void vrqsbMpy1(VrqContext& ctx, float value, float* vector, int32_t n);
// The 16-bit result conversion of scale modes 2, 3 and 4 for one value at scale 2^-s.
int16_t VrqScaleTo16(double value, int mode, int32_t s);
// The same with the scale 2^-s formed once (VrqScaleOf) for a whole vector.
double VrqScaleOf(int32_t s);
int16_t VrqScaledTo16(double value, int mode, double scale);

// Transforms. Single precision in place: N real <-> N + 2 values in CCS layout.
void vrqsRealFft(VrqContext& ctx, float* samples, int32_t order, uint32_t flags);
void vrqsCcsFft(VrqContext& ctx, float* samples, int32_t order, uint32_t flags);
// 16-bit through single precision: vrqwRealFft takes N samples and leaves N + 2; vrqwCcsFft takes
// N + 2 and leaves N. `scaleFactor` may be null except in mode 4, where it receives the scale used.
void vrqwRealFft(VrqContext& ctx, int16_t* samples, int32_t order, uint32_t flags, int scaleMode, int32_t* scaleFactor);
void vrqwCcsFft(VrqContext& ctx, int16_t* samples, int32_t order, uint32_t flags, int scaleMode, int32_t* scaleFactor);

}  // namespace hwdsp::vrq
