// The diagnostics' own state: one per driver (there is one device), reached from the device state's
// `diag` field. Internal to the diagnostics' sources.
//
// Threading: trace records come from any context up to DISPATCH_LEVEL and go to a locked log. The
// correlation log is locked too: the worker writes it while the timer routine may reset it and a work
// item dump it. Dumps run in work items at PASSIVE_LEVEL; the last close waits until none is queued or
// running. The burst state is shared by the render path and the timer routine under `burstLock`.
// Shared blocks are read and written word by word with atomic accesses, since an outside tool holds
// them too.
#pragma once

#include <atomic>

#include "frame/diagnostics.h"
#include "host/host_services.h"

namespace hwframe {

inline constexpr ULONG kTraceMaskAlways = 0xF0000000;
inline constexpr size_t kDumpNameRoom = 256;
// Log sizes come from the registry and are allocated as contiguous memory: held to this.
inline constexpr DWORD kDiagLogSizeMax = 16u << 20;

// Test block: 17 words; the words the driver and the tool use.
inline constexpr GUID kTestBlockId = {0xB9234D60, 0x620C, 0x11D1, {0x8D, 0x9C, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
inline constexpr DWORD kTestBlockSize = 68;
inline constexpr int kTestWordSize = 0;
inline constexpr int kTestWordAcknowledged = 1;
inline constexpr int kTestWordCarriedOut = 2;
inline constexpr int kTestWordResult = 3;
inline constexpr int kTestWordFlags = 4;
inline constexpr int kTestWordRequest = 12;
inline constexpr int kTestWordCommand = 13;
// Ring statistics block: held, overflow count, underflow samples, read calls, write calls, last shift.
inline constexpr GUID kRingBlockId = {0x9A9E74A2, 0xF9F3, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
inline constexpr DWORD kRingBlockSize = 24;
inline constexpr DWORD kSharedBlockFlags = 1;

inline constexpr ULONG kBurstInjectCount = 0x1271;  // a burst every 626 blocks, silence between

struct DiagState {
  AecDeviceExtension* device = nullptr;
  hwdsp::IHostLog* log = nullptr;

  // Trace log (UNILOGSIZE).
  std::atomic<hwdsp::HostLogHeader*> trace{nullptr};
  ULONG mask = kTraceMaskAlways;
  ULONG sysSpeed = 1;
  ULONGLONG requestKey = 0;  // request addresses are written as keyed hashes, never as addresses
  std::atomic<bool> baseSet{false};
  std::atomic<ULONGLONG> baseTime{0};
  std::atomic<ULONG> traceRecords{0};  // records since the last dump, the log's own markers aside
  std::atomic<bool> traceDumpPending{false};
  char pendingName[kDumpNameRoom] = {};
  WORK_QUEUE_ITEM traceDumpItem{};

  // Correlation log (CORRLOG).
  std::atomic<hwdsp::HostLogHeader*> corr{nullptr};
  std::atomic<ULONG> corrRecords{0};
  std::atomic<bool> corrDumpPending{false};
  WORK_QUEUE_ITEM corrDumpItem{};

  // Dumps queued or running, and the event each one sets as it ends.
  std::atomic<LONG> dumpsOut{0};
  KEVENT dumpEnded{};
  bool eventReady = false;

  // Test signals: the burst's countdown and counter, and the wave table's position.
  KSPIN_LOCK burstLock = 0;
  ULONG countdown = 0;
  ULONG burstCounter = 0;
  ULONG wavePosition = 0;

  // Shared blocks: the table, the driver's two blocks, and the ids handed to the outside device.
  hwdsp::SharedBlockEntry* table = nullptr;
  DWORD tableCount = 0;
  ULONG* testBlock = nullptr;
  ULONG* ringBlock = nullptr;
  ULONG ids[hwdsp::kSharedBlockCount] = {};
  ULONG idCount = 0;
};

inline ULONG LoadWord(const ULONG* block, int word) { return __atomic_load_n(block + word, __ATOMIC_ACQUIRE); }
inline void StoreWord(ULONG* block, int word, ULONG value) { __atomic_store_n(block + word, value, __ATOMIC_RELEASE); }

// The state, or null before set-up.
inline DiagState* DiagOf(AecDeviceExtension* device) { return device != nullptr ? device->diag : nullptr; }

// Set-up and teardown of the pieces (diag_logs.cpp, diag_blocks.cpp).
void DiagSetUpTrace(DiagState& d);
void DiagSetUpCorrelation(DiagState& d);
void DiagDestroyLogs(DiagState& d);
void DiagFreeBlocks(DiagState& d);
void DiagResetCorrelation(DiagState& d);

}  // namespace hwframe
