// The diagnostics' state over a filter's open: made at set-up, taken down at the last close.
#include "frame/diagnostics.h"

#include "frame/diag_state.h"

namespace hwframe {

namespace {

// One device per driver: the state lives with the driver and is set afresh at every open.
DiagState g_diag;

}  // namespace

void DiagSetUpLogs(AecDeviceExtension* device) {
  DiagState& d = g_diag;
  if (!d.eventReady) {
    KeInitializeEvent(&d.dumpEnded, SynchronizationEvent, FALSE);
    d.eventReady = true;
  }
  d.device = device;
  device->diag = &d;
  d.log = device->services.Log();
  DiagSetUpCorrelation(d);
  DiagSetUpTrace(d);
}

void DiagTearDown(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr) return;
  // A log is never freed under a dump that is queued or running.
  while (d->dumpsOut.load() > 0) KeWaitForSingleObject(&d->dumpEnded, Executive, KernelMode, FALSE, nullptr);
  DiagFreeBlocks(*d);
  DiagDestroyLogs(*d);
}

}  // namespace hwframe
