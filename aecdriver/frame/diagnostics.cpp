// The diagnostics' state over a filter's open: made at set-up, taken down at the last close.
#include "frame/diagnostics.h"

#include <atomic>

#include "aecif/probe.h"
#include "frame/diag_state.h"

namespace hwframe {

namespace {

// One device per driver: the state lives with the driver and is set afresh at every open.
DiagState g_diag;

// The echo canceller's signal-log dumps, run in work items where files may be written. The request
// comes on the audio path, which allocates nothing: the items are the driver's own. The canceller
// has one dump out at a time; the second item covers the moment its work has ended but its item is
// not yet given back.
struct QueuedDump {
  WORK_QUEUE_ITEM item;
  AecDumpWork work;
  void* argument;
  std::atomic<bool> busy{false};
};
QueuedDump g_dumpItems[2];

void RunQueuedDump(PVOID parameter) {
  auto* q = static_cast<QueuedDump*>(parameter);
  const AecDumpWork work = q->work;
  void* const argument = q->argument;
  q->busy.store(false, std::memory_order_release);
  work(argument);
}

bool QueueSignalDump(AecDumpWork work, void* argument) {
  for (QueuedDump& q : g_dumpItems) {
    bool idle = false;
    if (!q.busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) continue;
    q.work = work;
    q.argument = argument;
    ExInitializeWorkItem(&q.item, RunQueuedDump, &q);
    ExQueueWorkItem(&q.item, DelayedWorkQueue);
    return true;
  }
  return false;
}

}  // namespace

void DiagSetUpLogs(AecDeviceExtension* device) {
  DiagState& d = g_diag;
  if (!d.eventReady) {
    KeInitializeEvent(&d.dumpEnded, SynchronizationEvent, FALSE);
    d.eventReady = true;
  }
  d.device = device;
  device->diag = &d;
  AecSetDumpQueue(QueueSignalDump);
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
