// The echo canceller as an outside tool watches and steers it: five shared blocks (the probe record,
// the taps, the core's probe record, the control block and the information record), the commands of
// the control block, the seven signal logs of the blocks that pass through, and the quality figure.
//
// Threading: everything here runs under the instance's lock. The shared blocks are also read and
// written by the tool; every word is accessed once, atomically, and word 0 of the control block is
// the handshake (the driver handles requests only while it is 0, and holds it at 1 while it works).
//
// Signal logs record call audio: they are made only when "AEC_Logging_Enabled" is set; with the probe
// enabled, the tool's start command also needs that setting. Their files are the driver's own names
// on drive C. The logs are made with the instance, so the audio path never allocates one. A dump runs
// where file I/O is allowed: the send path lends its logs to the instance's own dump, queued through
// the dump queue the driver installs (AecSetDumpQueue), and takes them back, emptied, once it has
// run; the audio passes unlogged meanwhile. Without a queue the dump runs at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "aecif/quality.h"
#include "core/core.h"
#include "host/host_services.h"
#include "nr/noise_reducer.h"

namespace hwframe {

inline constexpr GUID kProbeRecordId = {0x7B7B7A40, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};
inline constexpr GUID kProbeTapsId = {0xD06E6801, 0xD5D2, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
inline constexpr GUID kProbeCoreId = {0xD06E6802, 0xD5D2, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};
inline constexpr GUID kProbeControlId = {0x7B7B7A41, 0xC13D, 0x11D0, {0x92, 0x22, 0x00, 0xAA, 0x00, 0xB1, 0x39, 0x36}};
inline constexpr GUID kProbeInformationId = {
    0xD06E6803, 0xD5D2, 0x11D1, {0x8F, 0xC1, 0x00, 0xA0, 0xC9, 0x72, 0x2B, 0x13}};

inline constexpr ULONG kProbeRecordWords = 28;
inline constexpr ULONG kProbeRecordSize = 4 * kProbeRecordWords;  // 112, also its word 0
inline constexpr ULONG kProbeTaps = 720;
inline constexpr ULONG kProbeControlWords = 9;
inline constexpr ULONG kProbeNoRequest = 99;

// Signal-log commands of control word 5, and the state in word 6.
inline constexpr ULONG kSignalLogStart = 101;
inline constexpr ULONG kSignalLogStop = 102;
inline constexpr ULONG kSignalLogDump = 103;
inline constexpr ULONG kSignalLogDiscard = 104;

enum SignalLog {
  kLogMetrics,
  kLogReceiveIn,
  kLogReceiveOut,
  kLogSendIn,
  kLogSendOut,
  kLogSendRef,
  kLogNrIn,
  kSignalLogCount
};
inline constexpr DWORD kSignalLogSize = 524288;
inline constexpr ULONG kMetricsRecordSize = 172;

// Runs `work(argument)` later where files may be written; false when it cannot be queued.
using AecDumpWork = void (*)(void* argument);
using AecDumpQueue = bool (*)(AecDumpWork work, void* argument);
// Driver-wide; null runs dumps at once.
void AecSetDumpQueue(AecDumpQueue queue);
// Waits until no dump handed to the queue is still to run (the logs it holds go with it).
void AecWaitForDumps();

struct SignalLogs {
  hwdsp::IHostLog* log = nullptr;
  hwdsp::HostLogHeader* logs[kSignalLogCount] = {};
  ULONG records[kSignalLogCount] = {};  // since the last dump or discard
};

// The instance's one dump: the logs lent to it and where it stands. Only the audio path (under the
// instance's lock) lends and takes back; only the queued work touches the logs while it is out.
enum SignalDumpState : int { kDumpIdle, kDumpOut, kDumpBack };
struct SignalDump {
  SignalLogs logs;
  std::atomic<int> state{kDumpIdle};
};

struct AecProbe {
  bool enabled = false;
  ULONG* record = nullptr;
  float* taps = nullptr;
  float* core = nullptr;
  ULONG* control = nullptr;
  BYTE* information = nullptr;
  bool loggingAllowed = false;  // "AEC_Logging_Enabled"
  bool loggingEnabled = false;
  SignalLogs signals;
  SignalDump dump;
  QualityState quality;
};

// The five blocks, all or none (any refusal frees those made and leaves the probe disabled).
bool AllocateProbeBlocks(AecProbe& p, hwdsp::IHostBlocks* blocks);
void FreeProbeBlocks(AecProbe& p, hwdsp::IHostBlocks* blocks);

// What the control block's handling needs of the instance.
struct ProbeTarget {
  hwdsp::AecCoreRecord* core;
  hwdsp::NoiseReducer* nr;
  DWORD* mode;  // the current mode
  HRESULT (*setMode)(void* owner, DWORD mode);
  void* owner;
};

// Once per send call, before its blocks: the control block's requests, then the refresh.
void ProbeSendCall(AecProbe& p, const ProbeTarget& t);
// Before every block: the logging switch, and the logs taken back from a dump that has run.
void ProbeLoggingSwitch(AecProbe& p);
void WriteSignal(AecProbe& p, SignalLog which, const int16_t* samples);
void WriteMetrics(AecProbe& p, const hwdsp::AecCoreRecord* core, DWORD mode);
// The quality figure for one send block outside pass-through.
void ProbeQuality(AecProbe& p, const hwdsp::AecCoreRecord* core);

// Makes the logs not made yet (a log that cannot be had stays missing and its audio unlogged).
void MakeSignalLogs(SignalLogs& s);
// Dump (every log with records since its last dump, so no file is replaced by an empty one) and
// discard; the logs stay for more.
void DumpSignalLogsNow(SignalLogs& s);
// Takes back the logs of a dump that has run (after AecWaitForDumps, every dump has), then frees them.
void DestroySignalLogs(AecProbe& p);

}  // namespace hwframe
