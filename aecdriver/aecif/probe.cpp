/*
 * Serves an outside tool through five shared blocks and keeps the signal logs. Each send call
 * answers the requests in the control block and then refreshes the other four, while logging is
 * checked again before each audio block. The logs have one holder at a time, the audio path or a
 * dump queued to write the files, and the dump's state word says which. The probe's own state is
 * not locked here, so callers must serialise their calls; g_dumpLock covers just the queue pointer
 * and the count of dumps out.
 */
#include "aecif/probe.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace hwframe {

namespace {

// Indexed like the logs themselves, so the order has to match the SignalLog values.
constexpr const char* kSignalFiles[kSignalLogCount] = {"c:\\metrics.dat", "c:\\rcvin.dat",  "c:\\rcvout.dat",
                                                       "c:\\sndin.dat",   "c:\\sndout.dat", "c:\\sndref.dat",
                                                       "c:\\nrin.dat"};
constexpr ULONG kSamplesBytes = 2 * 60;

// Control block words.
enum : int { kBusy, kModeRequest, kModeNow, kModeResult, kUnused, kLogCommand, kLogState, kNrRequest, kNrNow };

std::mutex g_dumpLock;
std::condition_variable g_dumpsIdle;
// While null, a dump command writes its files at once, in the calling thread.
AecDumpQueue g_dumpQueue = nullptr;
// Dumps handed to the queue and not yet ended; AecWaitForDumps waits for zero.
int g_dumpsOut = 0;

ULONG Load(const ULONG* block, int word) { return __atomic_load_n(block + word, __ATOMIC_ACQUIRE); }
void Store(ULONG* block, int word, ULONG value) { __atomic_store_n(block + word, value, __ATOMIC_RELEASE); }
// Stores the float's bit pattern, not a converted integer: 1.0f is written as 0x3F800000.
void StoreFloat(ULONG* block, int word, float value) {
  ULONG bits;
  std::memcpy(&bits, &value, sizeof bits);
  Store(block, word, bits);
}
// Each value arrives whole, but the array as a set does not: a reader may see values from two
// refreshes.
void StoreFloats(float* to, const float* from, int count) {
  for (int i = 0; i < count; ++i) {
    ULONG bits;
    std::memcpy(&bits, from + i, sizeof bits);
    __atomic_store_n(reinterpret_cast<ULONG*>(to + i), bits, __ATOMIC_RELAXED);
  }
}

void* Allocate(hwdsp::IHostBlocks* blocks, const GUID& id, DWORD size, DWORD flags) {
  void* block = nullptr;
  if (blocks->AllocateBlock(&id, size, flags, &block) != hwdsp::kHostOk) return nullptr;
  std::memset(block, 0, size);
  return block;
}

void DumpEnded() {
  std::lock_guard<std::mutex> hold(g_dumpLock);
  if (--g_dumpsOut == 0) g_dumpsIdle.notify_all();
}

void RunDump(void* argument) {
  auto* dump = static_cast<SignalDump*>(argument);
  DumpSignalLogsNow(dump->logs);
  // From here on the logs are the audio path's again.
  dump->state.store(kDumpBack, std::memory_order_release);
  // Must come last: once the count reaches zero, a waiting AecDestroy may free the instance, and
  // the dump with it.
  DumpEnded();
}

// The logs of a dump that has run come back emptied (a log whose file could not be made keeps its
// records for the next dump).
void TakeBackDumpedLogs(AecProbe& p) {
  SignalDump& dump = p.dump;
  // The acquire pairs with the release in RunDump, so the record counts the dump changed are
  // visible here.
  if (dump.state.load(std::memory_order_acquire) != kDumpBack) return;
  p.signals = dump.logs;
  dump.logs = SignalLogs{};
  dump.state.store(kDumpIdle, std::memory_order_relaxed);
}

// Command 103: the records go to their files and the logs are emptied. The send path may hold a lock
// under which no file is written, so its logs are lent to the instance's dump, queued to run where
// files may be written. A dump still out has the logs already: there is nothing more to hand it.
void DumpAndDiscard(AecProbe& p) {
  AecDumpQueue queue;
  {
    std::lock_guard<std::mutex> hold(g_dumpLock);
    // Copied so that the queue can be called without the lock: one that runs the work at once ends
    // in DumpEnded, which takes that same lock.
    queue = g_dumpQueue;
  }
  if (queue == nullptr) {
    DumpSignalLogsNow(p.signals);
    return;
  }
  // A finished dump may not have been collected yet; without this, its state would make the
  // command be ignored.
  TakeBackDumpedLogs(p);
  SignalDump& dump = p.dump;
  if (dump.state.load(std::memory_order_acquire) != kDumpIdle) return;
  bool any = false;
  for (ULONG records : p.signals.records) any = any || records != 0;
  if (!any) return;
  dump.logs = p.signals;
  // With null pointers the write functions drop their samples until the logs come back.
  for (hwdsp::HostLogHeader*& log : p.signals.logs) log = nullptr;
  dump.state.store(kDumpOut, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(g_dumpLock);
    // Counted before queueing, since the work may end before the queue call returns.
    ++g_dumpsOut;
  }
  // A queue that answers false must not run the work, because the logs are taken back here.
  if (!queue(RunDump, &dump)) {
    // The logs stay with the instance, records and all.
    p.signals = dump.logs;
    dump.state.store(kDumpIdle, std::memory_order_relaxed);
    DumpEnded();
  }
}

void Discard(SignalLogs& s) {
  for (int i = 0; i < kSignalLogCount; ++i) {
    // Logs out with a dump are null and are passed over. The count is cleared only if the host
    // emptied the log, so a later dump still writes what remains.
    if (s.logs[i] != nullptr && s.log->ResetLog(s.logs[i]) == hwdsp::kHostOk) s.records[i] = 0;
  }
}

void HandleLogCommand(AecProbe& p, ULONG command) {
  switch (command) {
    case kSignalLogStart:
    case kSignalLogStop:
      break;
    case kSignalLogDump:
      DumpAndDiscard(p);
      break;
    case kSignalLogDiscard:
      Discard(p.signals);
      break;
    default:
      return;  // an unknown command is dropped
  }
  // Dump and discard become the state too. Since ProbeLoggingSwitch looks for the start command
  // here, recording stops after either of them until the tool sends start again.
  Store(p.control, kLogState, command);
}

void HandleControlBlock(AecProbe& p, const ProbeTarget& t) {
  ULONG* c = p.control;
  // Nonzero means the block is in use; its requests wait for a later send call.
  if (Load(c, kBusy) != 0) return;
  const ULONG mode = Load(c, kModeRequest);
  const ULONG log = Load(c, kLogCommand);
  const ULONG nr = Load(c, kNrRequest);
  Store(c, kBusy, 1);
  if (mode == kProbeNoRequest && log == kProbeNoRequest && nr == kProbeNoRequest) {
    // With no request at all, the block just reports the current mode. A log or noise reducer
    // request alone leaves that word as it was.
    Store(c, kModeNow, *t.mode);
    Store(c, kBusy, 0);
    return;
  }
  if (mode != kProbeNoRequest) {
    // Result and mode are stored before the request is cleared, so a tool that sees 99 return
    // finds the answer already in place.
    Store(c, kModeResult, static_cast<ULONG>(t.setMode(t.owner, mode)));
    Store(c, kModeNow, *t.mode);
    Store(c, kModeRequest, kProbeNoRequest);
  }
  if (nr != kProbeNoRequest) {
    // On a refusal the word keeps the last mode that was accepted.
    if (hwdsp::NrControl(t.nr, nr) == hwdsp::kNrOk) Store(c, kNrNow, nr);
    Store(c, kNrRequest, kProbeNoRequest);
  }
  if (log != kProbeNoRequest) {
    HandleLogCommand(p, log);
    Store(c, kLogCommand, kProbeNoRequest);
  }
  Store(c, kBusy, 0);
}

void Refresh(AecProbe& p, const ProbeTarget& t) {
  const hwdsp::AecCoreRecord* core = t.core;
  ULONG* r = p.record;
  // The record is filled only while its first word holds its size; the other blocks are refreshed
  // regardless.
  if (Load(r, 0) == kProbeRecordSize) {
    float metrics[hwdsp::kCoreMetricCount];
    hwdsp::CoreGetMetrics(core, metrics);
    Store(r, 1, static_cast<ULONG>(core->returnLossOk));
    Store(r, 2, static_cast<ULONG>(core->talkCode));
    Store(r, 3, static_cast<ULONG>(core->adaptationFlag));
    Store(r, 4, static_cast<ULONG>(core->lastDelayShift));
    StoreFloat(r, 5, metrics[0]);
    StoreFloat(r, 6, metrics[2]);
    StoreFloat(r, 7, metrics[3]);
    Store(r, 8, static_cast<ULONG>(p.quality.figure));
    Store(r, 9, static_cast<ULONG>(p.quality.status));
    StoreFloat(r, 10, metrics[1]);
    // Metrics 0, 2 and 3 went to words 5 to 7 and metric 1 to word 10; from here metric 4 goes to
    // word 11, metric 5 to word 12 and so on. A metric 20 would collide with the mode in word 27.
    for (int i = 4; i < hwdsp::kCoreMetricCount; ++i) StoreFloat(r, 7 + i, metrics[i]);
    Store(r, 27, *t.mode);
  }
  float levels[hwdsp::kCoreLevelCount];
  hwdsp::CoreGetLevels(core, levels);
  auto* info = reinterpret_cast<ULONG*>(p.information);
  Store(info, 0, 16);
  for (int i = 0; i < hwdsp::kCoreLevelCount; ++i) StoreFloat(info, 1 + i, levels[i]);
  float taps[kProbeTaps];
  // Taps that the core does not fill read as zero.
  std::memset(taps, 0, sizeof taps);
  hwdsp::CoreGetTaps(core, taps, kProbeTaps);
  StoreFloats(p.taps, taps, kProbeTaps);
  float probe[hwdsp::kCoreProbeCount] = {};
  probe[0] = 44.0f;
  hwdsp::CoreGetProbeRecord(core, probe);
  StoreFloats(p.core, probe, hwdsp::kCoreProbeCount);
}

}  // namespace

void AecSetDumpQueue(AecDumpQueue queue) {
  std::lock_guard<std::mutex> hold(g_dumpLock);
  g_dumpQueue = queue;
}

void AecWaitForDumps() {
  std::unique_lock<std::mutex> hold(g_dumpLock);
  g_dumpsIdle.wait(hold, [] { return g_dumpsOut == 0; });
}

bool AllocateProbeBlocks(AecProbe& p, hwdsp::IHostBlocks* blocks) {
  p.enabled = false;
  if (blocks == nullptr) return false;
  p.record = static_cast<ULONG*>(Allocate(blocks, kProbeRecordId, kProbeRecordSize, 0));
  // Each block is requested only if the one before was obtained, so testing the last one below
  // covers all five.
  p.taps = p.record ? static_cast<float*>(Allocate(blocks, kProbeTapsId, 4 * kProbeTaps, 0)) : nullptr;
  p.core = p.taps ? static_cast<float*>(Allocate(blocks, kProbeCoreId, 4 * hwdsp::kCoreProbeCount, 0)) : nullptr;
  p.control = p.core ? static_cast<ULONG*>(Allocate(blocks, kProbeControlId, 4 * kProbeControlWords, 1)) : nullptr;
  p.information = p.control ? static_cast<BYTE*>(Allocate(blocks, kProbeInformationId, 16, 1)) : nullptr;
  if (p.information == nullptr) {
    FreeProbeBlocks(p, blocks);
    return false;
  }
  Store(p.record, 0, kProbeRecordSize);
  // In word order: not busy, no mode request, mode not yet reported, two zeros, no log command,
  // logging stopped, no reducer request, reducer active. The first send call replaces the 99 in
  // the mode word.
  const ULONG initial[kProbeControlWords] = {0, 99, 99, 0, 0, 99, kSignalLogStop, 99, hwdsp::kNrModeActive};
  for (ULONG i = 0; i < kProbeControlWords; ++i) Store(p.control, static_cast<int>(i), initial[i]);
  p.enabled = true;
  return true;
}

// Takes a partial set as well, and clears the pointers so that a second call frees nothing.
void FreeProbeBlocks(AecProbe& p, hwdsp::IHostBlocks* blocks) {
  for (void* block : {static_cast<void*>(p.record), static_cast<void*>(p.taps), static_cast<void*>(p.core),
                      static_cast<void*>(p.control), static_cast<void*>(p.information)}) {
    if (block != nullptr) blocks->FreeBlock(block);
  }
  p.record = nullptr;
  p.taps = nullptr;
  p.core = nullptr;
  p.control = nullptr;
  p.information = nullptr;
  p.enabled = false;
}

void ProbeSendCall(AecProbe& p, const ProbeTarget& t) {
  if (!p.enabled) return;
  // Requests come first, so the refresh already shows a mode changed in this call.
  HandleControlBlock(p, t);
  Refresh(p, t);
}

void ProbeLoggingSwitch(AecProbe& p) {
  // Without the probe the flag stays as AecCreate left it. A start command has no effect unless
  // the logging setting allowed it.
  if (p.enabled) p.loggingEnabled = p.loggingAllowed && Load(p.control, kLogState) == kSignalLogStart;
  TakeBackDumpedLogs(p);
}

void WriteSignal(AecProbe& p, SignalLog which, const int16_t* samples) {
  SignalLogs& s = p.signals;
  if (!p.loggingEnabled || s.logs[which] == nullptr) return;
  // Counts only records the host accepted; a log with a count of zero gets no file when dumped.
  if (s.log->WriteRecord(s.logs[which], 0, kSamplesBytes, samples) == hwdsp::kHostOk) ++s.records[which];
}

void WriteMetrics(AecProbe& p, const hwdsp::AecCoreRecord* core, DWORD mode) {
  SignalLogs& s = p.signals;
  if (!p.loggingEnabled || s.logs[kLogMetrics] == nullptr) return;
  float probe[hwdsp::kCoreProbeCount] = {};
  probe[0] = 44.0f;
  hwdsp::CoreGetProbeRecord(core, probe);
  float record[kMetricsRecordSize / 4];
  record[0] = static_cast<float>(mode);
  // The mode takes the first place and the first two probe values are left out, so probe[2] lands
  // in record[1].
  std::memcpy(record + 1, probe + 2, sizeof(float) * (hwdsp::kCoreProbeCount - 2));
  static_assert(sizeof record == kMetricsRecordSize);
  if (s.log->WriteRecord(s.logs[kLogMetrics], 0, sizeof record, record) == hwdsp::kHostOk) ++s.records[kLogMetrics];
}

void ProbeQuality(AecProbe& p, const hwdsp::AecCoreRecord* core) {
  float metrics[hwdsp::kCoreMetricCount];
  hwdsp::CoreGetMetrics(core, metrics);
  QualityInput in;
  in.erle = 10.0f * metrics[0];
  in.gain = 10.0f * metrics[1];
  in.receive = 10.0f * metrics[2];
  in.microphone = 10.0f * metrics[3];
  in.talkCode = core->talkCode;
  in.returnLossOk = core->returnLossOk;
  in.adaptationFlag = core->adaptationFlag;
  UpdateQuality(p.quality, in);
}

void MakeSignalLogs(SignalLogs& s) {
  if (s.log == nullptr) return;
  for (int i = 0; i < kSignalLogCount; ++i) {
    if (s.logs[i] != nullptr) continue;
    // A log that could not be made stays null, and its signal is then not recorded.
    s.logs[i] = s.log->CreateLog(kSignalLogSize, 0);
    s.records[i] = 0;
  }
}

void DumpSignalLogsNow(SignalLogs& s) {
  if (s.log == nullptr) return;
  for (int i = 0; i < kSignalLogCount; ++i) {
    if (s.logs[i] == nullptr) continue;
    // A log whose file cannot be made keeps its records.
    if (s.records[i] != 0 && s.log->DumpToFile(s.logs[i], kSignalFiles[i], 0) == hwdsp::kHostOk) s.records[i] = 0;
  }
}

void DestroySignalLogs(AecProbe& p) {
  // Brings back logs a finished dump still holds, so they are destroyed too. One still running
  // would keep them, which is why AecDestroy waits first.
  TakeBackDumpedLogs(p);
  SignalLogs& s = p.signals;
  for (hwdsp::HostLogHeader*& log : s.logs) {
    if (log != nullptr && s.log != nullptr) s.log->DestroyLog(log);
    log = nullptr;
  }
}

}  // namespace hwframe
