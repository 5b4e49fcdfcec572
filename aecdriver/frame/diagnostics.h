// The driver's measuring tools, as the streaming engine calls them: the trace and correlation logs,
// the test signals of the loudspeaker path, the test and ring-statistics blocks, the one-second
// command timer and the announcement of the shared blocks to the outside device. All of them are
// off unless the frame's settings turn them on; every call is cheap when they are.
#pragma once

#include "frame/aec_frame.h"

namespace hwstream {
struct RingCounters;
}

namespace hwframe {

// Trace event bits.
inline constexpr ULONG kTraceRenderQueued = 0x1;
inline constexpr ULONG kTraceRenderPassed = 0x2;
inline constexpr ULONG kTraceRenderCompleted = 0x4;
inline constexpr ULONG kTraceCapturePassed = 0x20;
inline constexpr ULONG kTraceCaptureCompleted = 0x40;
inline constexpr ULONG kTraceCaptureBlock = 0x80;
inline constexpr ULONG kTraceCaptureRun = 0x100;
inline constexpr ULONG kTraceRenderRun = 0x200;
inline constexpr ULONG kTraceCapturePause = 0x400;
inline constexpr ULONG kTraceRenderPause = 0x800;
inline constexpr ULONG kTraceCaptureStop = 0x1000;
inline constexpr ULONG kTraceRenderStop = 0x2000;
inline constexpr ULONG kTraceRingWrite = 0x10000;
inline constexpr ULONG kTraceRingRead = 0x20000;
inline constexpr ULONG kTraceRingLevel = 0x40000;
inline constexpr ULONG kTraceLogMade = 0x10000000;
inline constexpr ULONG kTraceRingEvent = 0x20000000;  // value 1 underflow, 2 ring primed, 3 shift refused

// Filter open, after the settings are read and the services built: the trace log and the
// correlation log. Never fails: a log that cannot be made is simply absent.
void DiagSetUpLogs(AecDeviceExtension* device);
// Filter open, after the queue sets: the test block (IOTIMER) and the ring-statistics block.
void DiagAllocateBlocks(AecDeviceExtension* device);
// Last close: the blocks and both logs, after any queued dump has run.
void DiagTearDown(AecDeviceExtension* device);

// The shared blocks announced to the outside device at open (a refusal fails the open), and
// taken back at the last close; then the outside device is let go.
NTSTATUS DiagRegisterBlocks(AecDeviceExtension* device);
void DiagUnregisterBlocks(AecDeviceExtension* device);
void DiagReleaseOutsideDevice(AecDeviceExtension* device);

// One trace record; any thread, any level.
void DiagTrace(AecDeviceExtension* device, ULONG bit, ULONG_PTR value);
// One correlation record per capture block, before the send-side processing; worker thread only.
void DiagCorrelation(AecDeviceExtension* device, const SHORT* reference, const SHORT* microphone, ULONG count);
// Render path: the wave table into the input block before the receive-side processing, and the test
// burst into its result after it. Call both for every block: they check PLAYWAVE and INJECTCOUNT
// themselves (the timer's commands change INJECTCOUNT while the render path runs).
void DiagInjectWave(AecDeviceExtension* device, SHORT* block, ULONG count);
void DiagInjectBurst(AecDeviceExtension* device, SHORT* block, ULONG count);
// The render direction went to RUN: the injection countdown and burst counter start over.
void DiagRenderRun(AecDeviceExtension* device);
// The ring's counters, after every ring write (render) and read (capture) and after a delay shift
// (`shift` is the shift applied, 0 otherwise).
void DiagRingStatistics(AecDeviceExtension* device, const hwstream::RingCounters& counters, LONG shift);
// Pin 1 closed: the logs are dumped to their files.
void DiagCaptureInClosed(AecDeviceExtension* device);
// The one-second I/O timer: commands from the test block.
void DiagTimer(AecDeviceExtension* device);

}  // namespace hwframe
