// The diagnostics before they are built: every tool absent.
#include "frame/diagnostics.h"

namespace hwframe {

void DiagSetUpLogs(AecDeviceExtension*) {}
void DiagAllocateBlocks(AecDeviceExtension*) {}
void DiagTearDown(AecDeviceExtension*) {}
NTSTATUS DiagRegisterBlocks(AecDeviceExtension*) { return STATUS_SUCCESS; }
void DiagUnregisterBlocks(AecDeviceExtension*) {}
void DiagReleaseOutsideDevice(AecDeviceExtension*) {}
void DiagTrace(AecDeviceExtension*, ULONG, ULONG_PTR) {}
void DiagCorrelation(AecDeviceExtension*, const SHORT*, const SHORT*, ULONG) {}
void DiagInjectWave(AecDeviceExtension*, SHORT*, ULONG) {}
void DiagInjectBurst(AecDeviceExtension*, SHORT*, ULONG) {}
void DiagRenderRun(AecDeviceExtension*) {}
void DiagRingStatistics(AecDeviceExtension*, const hwstream::RingCounters&, LONG) {}
void DiagCaptureInClosed(AecDeviceExtension*) {}
void DiagTimer(AecDeviceExtension*) {}

}  // namespace hwframe
