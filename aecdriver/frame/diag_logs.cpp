// The trace log (uni log) and the correlation log, and their dumps to "c:\uni.log" and "c:\corr.log".
#include <cstdlib>
#include <cstring>

#include "frame/diag_state.h"

namespace hwframe {

namespace {

constexpr char kTraceFile[] = "c:\\uni.log";
constexpr char kCorrelationFile[] = "c:\\corr.log";
constexpr DWORD kTraceLogFlags = hwdsp::kLogLocked | hwdsp::kLogTagged;
// One writer fills the correlation log, yet the timer resets it and a work item dumps it meanwhile: it
// takes the lock, which leaves its records and its file as they were.
constexpr DWORD kCorrelationLogFlags = hwdsp::kLogLocked;
constexpr ULONG kRequestEvents =
    kTraceRenderQueued | kTraceRenderPassed | kTraceRenderCompleted | kTraceCapturePassed | kTraceCaptureCompleted;

DWORD HeldLogSize(DWORD size, const char* what) {
  if (size <= kDiagLogSizeMax) return size;
  DbgPrint("hushwell: %s of %u bytes held to %u\n", what, size, kDiagLogSizeMax);
  return kDiagLogSizeMax;
}

ULONGLONG Now(const DiagState& d) {
  return static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart) / d.sysSpeed;
}

// A request's address as a 32-bit value that tells requests apart without revealing where they live.
ULONG RequestValue(const DiagState& d, ULONG_PTR address) {
  ULONGLONG x = static_cast<ULONGLONG>(address) ^ d.requestKey;
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<ULONG>(x);
}

// Writes one trace record; `counted` records make a later dump worth writing.
void WriteTrace(DiagState& d, ULONG bit, ULONG value, bool counted) {
  hwdsp::HostLogHeader* log = d.trace.load(std::memory_order_acquire);
  if (log == nullptr || d.log == nullptr || (d.mask & bit) == 0) return;
  const ULONGLONG now = Now(d);
  bool expected = false;
  if (d.baseSet.compare_exchange_strong(expected, true)) d.baseTime.store(now);
  BYTE payload[8];
  const ULONG time = static_cast<ULONG>(now - d.baseTime.load());
  std::memcpy(payload, &time, 4);
  std::memcpy(payload + 4, &value, 4);
  // A full log, or one being dumped, drops the record.
  if (d.log->WriteRecord(log, bit, sizeof payload, payload) == hwdsp::kHostOk && counted) ++d.traceRecords;
}

void DumpEnded(DiagState& d) {
  d.dumpsOut.fetch_sub(1);
  KeSetEvent(&d.dumpEnded, 0, FALSE);
}

// Writes a log to its file when it holds records since its last dump, so a dump never replaces a
// file of records with an empty one. A file that cannot be made leaves the records for a later dump.
bool DumpIfAny(DiagState& d, hwdsp::HostLogHeader* log, std::atomic<ULONG>& records, const char* file, DWORD flags) {
  if (log == nullptr || d.log == nullptr) return false;
  const ULONG held = records.exchange(0);
  if (held == 0) return false;
  if (d.log->DumpToFile(log, file, flags) == hwdsp::kHostOk) return true;
  records += held;
  return false;
}

void TraceDumpWork(PVOID parameter) {
  auto& d = *static_cast<DiagState*>(parameter);
  hwdsp::HostLogHeader* log = d.trace.load();
  // The marker of a dump opens what the log holds next.
  if (DumpIfAny(d, log, d.traceRecords, d.pendingName, hwdsp::kDumpTag))
    WriteTrace(d, kTraceLogMade, d.sysSpeed, false);
  d.pendingName[0] = 0;
  d.traceDumpPending.store(false);
  DumpEnded(d);
}

void CorrelationDumpWork(PVOID parameter) {
  auto& d = *static_cast<DiagState*>(parameter);
  DumpIfAny(d, d.corr.load(), d.corrRecords, kCorrelationFile, 0);
  d.corrDumpPending.store(false);
  DumpEnded(d);
}

void QueueDump(DiagState& d, WORK_QUEUE_ITEM& item, PWORKER_THREAD_ROUTINE routine) {
  d.dumpsOut.fetch_add(1);
  ExInitializeWorkItem(&item, routine, &d);
  ExQueueWorkItem(&item, DelayedWorkQueue);
}

// Only when a trace log exists and no dump is pending.
void RequestTraceDump(DiagState& d, const char* file) {
  if (d.trace.load() == nullptr) return;
  bool expected = false;
  if (!d.traceDumpPending.compare_exchange_strong(expected, true)) return;
  const size_t n = ::strnlen(file, kDumpNameRoom - 1);
  std::memcpy(d.pendingName, file, n);
  d.pendingName[n] = 0;
  QueueDump(d, d.traceDumpItem, TraceDumpWork);
}

SHORT MeanMagnitude(const SHORT* samples, ULONG count) {
  ULONGLONG sum = 0;
  for (ULONG i = 0; i < count; ++i) sum += static_cast<ULONG>(std::abs(static_cast<LONG>(samples[i])));
  const ULONGLONG mean = sum / count;
  // Only a block of -32768 alone reaches 32768, which a signed 16-bit field cannot hold.
  return static_cast<SHORT>(mean > 32767 ? 32767 : mean);
}

}  // namespace

void DiagSetUpTrace(DiagState& d) {
  const FrameSettings& s = d.device->settings;
  d.mask = s.uniLogMask | kTraceMaskAlways;
  d.sysSpeed = s.SysSpeedDivisor();
  d.baseSet.store(false);
  d.baseTime.store(0);
  d.pendingName[0] = 0;
  d.requestKey = static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart) * 0x9E3779B97F4A7C15ull ^
                 reinterpret_cast<ULONG_PTR>(&d);
  if (s.uniLogSize == 0 || d.log == nullptr || d.trace.load() != nullptr) return;
  hwdsp::HostLogHeader* log = d.log->CreateLog(HeldLogSize(s.uniLogSize, "UNILOGSIZE"), kTraceLogFlags);
  if (log == nullptr) return;
  d.traceRecords.store(0);
  d.trace.store(log, std::memory_order_release);
  // The marker that opens the log counts: a log made and never written still has its first dump.
  WriteTrace(d, kTraceLogMade, d.sysSpeed, true);
}

void DiagSetUpCorrelation(DiagState& d) {
  const DWORD size = d.device->settings.corrLog;
  if (size == 0 || d.log == nullptr || d.corr.load() != nullptr) return;
  d.corrRecords.store(0);
  d.corr.store(d.log->CreateLog(HeldLogSize(size, "CORRLOG"), kCorrelationLogFlags), std::memory_order_release);
}

void DiagDestroyLogs(DiagState& d) {
  for (auto* slot : {&d.trace, &d.corr}) {
    hwdsp::HostLogHeader* log = slot->exchange(nullptr);
    if (log != nullptr && d.log != nullptr) d.log->DestroyLog(log);
  }
}

void DiagTrace(AecDeviceExtension* device, ULONG bit, ULONG_PTR value) {
  DiagState* d = DiagOf(device);
  if (d == nullptr) return;
  const ULONG v = (bit & kRequestEvents) ? RequestValue(*d, value) : static_cast<ULONG>(value);
  WriteTrace(*d, bit, v, true);
}

void DiagCorrelation(AecDeviceExtension* device, const SHORT* reference, const SHORT* microphone, ULONG count) {
  DiagState* d = DiagOf(device);
  if (d == nullptr || d->log == nullptr || count == 0 || reference == nullptr || microphone == nullptr) return;
  hwdsp::HostLogHeader* log = d->corr.load(std::memory_order_acquire);
  if (log == nullptr) return;
  const SHORT record[2] = {MeanMagnitude(reference, count), MeanMagnitude(microphone, count)};
  if (d->log->WriteRecord(log, 0, sizeof record, record) == hwdsp::kHostOk) ++d->corrRecords;
}

void DiagCaptureInClosed(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr) return;
  bool expected = false;
  if (d->corr.load() != nullptr && d->corrDumpPending.compare_exchange_strong(expected, true)) {
    QueueDump(*d, d->corrDumpItem, CorrelationDumpWork);
  }
  RequestTraceDump(*d, kTraceFile);
}

// The timer's command 1 starts the correlation log over.
void DiagResetCorrelation(DiagState& d) {
  hwdsp::HostLogHeader* log = d.corr.load();
  if (log == nullptr || d.log == nullptr) return;
  if (d.log->ResetLog(log) == hwdsp::kHostOk) d.corrRecords.store(0);
}

}  // namespace hwframe
