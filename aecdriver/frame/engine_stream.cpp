// The streaming paths: client writes on pin 3 processed in the writer's thread and sent down to the
// render pin, client reads on pin 0 sent down to the capture pin and processed on the worker when they
// come back; the echo-reference ring between them.
//
// Every request that comes in is either completed by the engine, with a status of its own, or passed
// down; none is kept without a way out. A request is in one place at a time: down with a target, on
// the work list, or taken in (its record listed and the request on its direction's cancelable queue).
// Taken-in requests are cancelable; a cancelled one keeps its record, which drops its samples.
#include <algorithm>

#include "frame/diagnostics.h"
#include "frame/echo_canceller.h"
#include "frame/engine.h"
#include "frame/engine_state.h"

namespace hwframe {
namespace {

using hwstream::kBlockSamples;

const SHORT kZeros[kPrimingSamples] = {};

AecDeviceExtension* DeviceOf(const EngineState* e) { return e->device; }

Direction*& DirectionOfIrp(PIRP irp) { return reinterpret_cast<Direction*&>(irp->Tail.Overlay.DriverContext[0]); }

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The stream probe, as a write for render requests and a read for capture ones, locking the buffer.
NTSTATUS Probe(PIRP irp, bool write) {
  const ULONG flags = (write ? KSPROBE_STREAMWRITE : KSPROBE_STREAMREAD) | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK |
                      KSPROBE_SYSTEMADDRESS;
  return KsProbeStreamIrp(irp, flags, sizeof(KSSTREAM_HEADER));
}

// ---- The ring -------------------------------------------------------------------------------------

void PrimeRing(EngineState* e) { e->ring.Prime(DeviceOf(e)->settings.latency); }

void RingWrite(EngineState* e, const SHORT* samples, ULONG n) {
  AecDeviceExtension* device = DeviceOf(e);
  DiagTrace(device, kTraceRingWrite, n);
  const NTSTATUS status = e->ring.Write(samples, n);
  DiagTrace(device, kTraceRingLevel, e->ring.Counters().held);
  if (status == STATUS_BUFFER_OVERFLOW) {
    e->ringOverflow = true;
    PrimeRing(e);
  }
  DiagRingStatistics(device, e->ring.Counters(), 0);
}

void RingRead(EngineState* e, SHORT* block) {
  AecDeviceExtension* device = DeviceOf(e);
  // Before the render side writes after a priming, reads are silence and traced as nothing.
  const bool written = e->ring.WrittenSincePriming();
  if (written) DiagTrace(device, kTraceRingRead, kBlockSamples);
  const NTSTATUS status = e->ring.Read(block, kBlockSamples);
  if (status == STATUS_UNSUCCESSFUL) DiagTrace(device, kTraceRingEvent, 1);
  if (written) DiagTrace(device, kTraceRingLevel, e->ring.Counters().held);
  if (status == STATUS_UNSUCCESSFUL) {
    e->ringUnderflow = true;
    PrimeRing(e);
  }
  DiagRingStatistics(device, e->ring.Counters(), 0);
}

// Once both sides have completed a request since their last stop, the ring starts over with the
// latency's zeros, so the first microphone block meets the loudspeaker samples of its own time.
void TryPriming(EngineState* e) {
  if (e->render.firstCompletion == 0 || e->capture.firstCompletion == 0) return;
  if (!e->bothSidesStarted.exchange(false)) return;
  DiagTrace(DeviceOf(e), kTraceRingEvent, 2);
  PrimeRing(e);
}

// A side's first completion since its last stop: its time, the ring priming, and the priming zeros
// ahead of its samples.
void FirstCompletion(Direction& d) {
  EngineState* e = d.engine;
  ULONGLONG none = 0;
  if (!d.firstCompletion.compare_exchange_strong(none, EngineTime(e))) return;
  e->bothSidesStarted = true;
  TryPriming(e);
  SpinHold hold(d.listLock);
  d.input.TakeIn(kZeros, kPrimingSamples);  // no chunk free: no zeros
}

// ---- Requests down ------------------------------------------------------------------------------

void SendDown(Direction& d, PFILE_OBJECT target, PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoGetNextIrpStackLocation(irp)->FileObject = target;
  IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
  SentDown(d.engine, irp, routine, context);
  IoCallDriver(IoGetRelatedDeviceObject(target), irp);
}

NTSTATUS RenderDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* e = static_cast<EngineState*>(context);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  if (const Return r = CameBack(e, irp); r != Return::kNormal) {
    return r == Return::kHeld ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
  }
  if (NT_SUCCESS(irp->IoStatus.Status)) {
    FirstCompletion(e->render);
    DiagTrace(DeviceOf(e), kTraceRenderCompleted, reinterpret_cast<ULONG_PTR>(irp));
  }
  CountBack(e);  // the last touch of the engine
  return STATUS_SUCCESS;
}

// A read back from the capture pin. A filled one waits on the work list for the worker and stays
// with the driver; a failed or cancelled one gives its record back and goes on to the client.
NTSTATUS CaptureDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* record = static_cast<hwstream::CaptureWorkRecord*>(context);
  auto* e = static_cast<EngineState*>(record->item.owner);
  if (const Return r = CameBack(e, irp); r != Return::kNormal) {
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return r == Return::kHeld ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
  }
  NTSTATUS status = irp->IoStatus.Status;
  if (irp->Cancel && NT_SUCCESS(status)) status = STATUS_CANCELLED;
  bool listed = false;
  if (NT_SUCCESS(status)) {
    DiagTrace(DeviceOf(e), kTraceCaptureCompleted, reinterpret_cast<ULONG_PTR>(irp));
    FirstCompletion(e->capture);
  }
  listed = e->work.Completed(record, status);
  if (listed) KeReleaseSemaphore(&e->semaphore, IO_NO_INCREMENT, 1, FALSE);
  CountBack(e);
  return listed ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

// ---- Taking in and giving back ------------------------------------------------------------------

void CancelTakenIn(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Direction* d = DirectionOfIrp(irp);
  {
    SpinHold hold(d->listLock);
    d->requests.Forget(irp);
  }
  KsRemoveSpecificIrpFromCancelableQueue(irp);
  CompleteWith(irp, STATUS_CANCELLED, 0);
}

// Probes the request, lists its record and samples and makes it cancelable. A request that cannot
// be taken in is not kept: the caller completes it with the status.
NTSTATUS TakeIn(Direction& d, ULONG channels, PIRP irp) {
  NTSTATUS status = Probe(irp, d.render);
  if (!NT_SUCCESS(status)) return status;
  // One header per request: the samples of further headers would have nowhere to go.
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength != sizeof(KSSTREAM_HEADER)) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  // The probe's copy of the header and the bytes it locked, never the client's header or its pointer.
  const auto* header = static_cast<const KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
  PVOID address = nullptr;
  ULONG locked = 0;
  if (irp->MdlAddress != nullptr) {
    address = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    locked = MmGetMdlByteCount(irp->MdlAddress);
  }
  if (header->FrameExtent > locked) return STATUS_INVALID_USER_BUFFER;
  if (reinterpret_cast<ULONG_PTR>(address) % alignof(SHORT) != 0) return STATUS_INVALID_USER_BUFFER;
  DirectionOfIrp(irp) = &d;
  {
    SpinHold hold(d.listLock);
    status = hwstream::TakeInRequest(d.input, d.requests, irp, static_cast<SHORT*>(address), header->DataUsed,
                                     header->FrameExtent, channels);
  }
  if (!NT_SUCCESS(status)) return status;
  IoMarkIrpPending(irp);
  KsAddIrpToCancelableQueue(&d.queue, &d.queueLock, irp, KsListEntryTail, CancelTakenIn);
  return STATUS_SUCCESS;
}

// The oldest record that is full, its request made the caller's (no longer cancelable); null when no
// record is full or the full one's request was cancelled.
bool NextFilled(Direction& d, hwstream::FilledRequest* filled, PIRP* irp) {
  *irp = nullptr;
  SpinHold hold(d.listLock);
  if (!d.requests.FillOldest(d.processed, filled)) return false;
  if (filled->forgotten) return true;
  auto* request = static_cast<PIRP>(filled->request);
  // A request whose cancel routine is already gone is being cancelled; the routine completes it.
  if (IoSetCancelRoutine(request, nullptr) == nullptr) return true;
  KsRemoveSpecificIrpFromCancelableQueue(request);
  *irp = request;
  return true;
}

// Render side, under the render mutex: each full request feeds the ring with what will be played and
// goes down to the render pin.
void SendFilledRenders(EngineState* e) {
  Direction& d = e->render;
  hwstream::FilledRequest f;
  PIRP irp = nullptr;
  while (NextFilled(d, &f, &irp)) {
    if (irp == nullptr) continue;
    if (DeviceOf(e)->instance != nullptr) RingWrite(e, f.data, f.samples);
    if (f.channels == 2) hwstream::ExpandMonoInPlace(f.data, f.samples);
    if (d.target == nullptr) {
      CompleteWith(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
      continue;
    }
    SendDown(d, d.target, irp, RenderDone, e);
    DiagTrace(DeviceOf(e), kTraceRenderPassed, reinterpret_cast<ULONG_PTR>(irp));
  }
}

// Capture side, on the worker: each full request is made ready for its client and put on `done`,
// to be completed once the capture mutex is let go (a client woken by it would wait on the mutex
// for its next read otherwise).
void CollectFilledCaptures(EngineState* e, PLIST_ENTRY done) {
  Direction& d = e->capture;
  hwstream::FilledRequest f;
  PIRP irp = nullptr;
  while (NextFilled(d, &f, &irp)) {
    if (irp == nullptr) continue;
    if (f.channels == 2) hwstream::ExpandMonoInPlace(f.data, f.samples);
    irp->IoStatus.Status = STATUS_SUCCESS;
    InsertTailList(done, &irp->Tail.Overlay.ListEntry);
  }
}

void CompleteCollected(PLIST_ENTRY done) {
  while (!IsListEmpty(done)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(done), IRP, Tail.Overlay.ListEntry);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

hwstream::ProcessBlock* CutBlock(Direction& d) {
  SpinHold hold(d.listLock);
  return d.processed.CutBlock(d.input);
}

void AppendBlock(Direction& d, hwstream::ProcessBlock* block) {
  SpinHold hold(d.listLock);
  d.processed.Append(block);
}

void RenderLoop(EngineState* e) {
  AecDeviceExtension* device = DeviceOf(e);
  for (;;) {
    SendFilledRenders(e);
    hwstream::ProcessBlock* block = CutBlock(e->render);
    if (block == nullptr) break;
    if (AecInstance* instance = device->instance; instance != nullptr) {
      DiagInjectWave(device, block->input, kBlockSamples);
      int produced = 0;
      if (AecProcessReceive(instance, block->input, block->output, kBlockSamples, &produced) == 0 && produced == 1) {
        block->useOutput = true;
      }
      DiagInjectBurst(device, block->useOutput ? block->output : block->input, kBlockSamples);
    }
    AppendBlock(e->render, block);
  }
}

void CaptureLoop(EngineState* e, PLIST_ENTRY done) {
  AecDeviceExtension* device = DeviceOf(e);
  for (;;) {
    CollectFilledCaptures(e, done);
    hwstream::ProcessBlock* block = CutBlock(e->capture);
    if (block == nullptr) break;
    if (AecInstance* instance = device->instance; instance != nullptr) {
      RingRead(e, e->reference);
      DiagCorrelation(device, e->reference, block->input, kBlockSamples);
      int produced = 0;
      const HRESULT sent =
          AecProcessSend(instance, block->input, e->reference, block->output, kBlockSamples, &produced);
      DiagTrace(device, kTraceCaptureBlock, 0);
      const bool underflow = e->ringUnderflow.exchange(false);
      const bool overflow = e->ringOverflow.exchange(false);
      int32_t shift = 0;
      AecGetDelayShift(instance, underflow || overflow ? 1 : 0, &shift);
      if (shift != 0) {
        // A shift the ring refuses (it holds too few samples to drop, or too many to add) is not
        // shown as the last one: it is traced as refused.
        const bool applied = NT_SUCCESS(e->ring.Shift(shift));
        if (!applied) DiagTrace(device, kTraceRingEvent, 3);
        DiagRingStatistics(device, e->ring.Counters(), applied ? shift : 0);
      }
      if (sent == 0 && produced == 1) block->useOutput = true;
    }
    AppendBlock(e->capture, block);
  }
}

// One read back from the capture pin, on the worker.
void ProcessCapture(EngineState* e, hwstream::CaptureWorkRecord* record) {
  Direction& d = e->capture;
  // Not the pin: it may have closed while the read was down.
  const ULONG channels = record->item.channels;
  auto* irp = static_cast<PIRP>(record->item.request);
  LIST_ENTRY done;
  InitializeListHead(&done);
  ExAcquireFastMutex(&d.mutex);
  e->work.Release(record);
  if (d.state == kStopped) {
    // Stopped since it went down: it goes back as the capture pin filled it.
    CompleteWith(irp, irp->IoStatus.Status, irp->IoStatus.Information);
  } else if (const NTSTATUS status = TakeIn(d, channels, irp); !NT_SUCCESS(status)) {
    CompleteWith(irp, status, 0);
  } else {
    CaptureLoop(e, &done);
  }
  ExReleaseFastMutex(&d.mutex);
  CompleteCollected(&done);
}

}  // namespace

void SentDown(EngineState* e, PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context) {
  SpinHold hold(e->downLock);
  ++e->down;
  for (EngineState::DownSlot& slot : e->downSlots) {
    if (slot.irp == nullptr) {
      slot = {irp, routine, context, false, false};
      break;
    }
  }
}

Return CameBack(EngineState* e, PIRP irp) {
  bool abandoned = false;
  {
    SpinHold hold(e->downLock);
    for (EngineState::DownSlot& slot : e->downSlots) {
      if (slot.irp != irp) continue;
      if (e->cancelling && !slot.abandoned) {
        slot.held = true;
        return Return::kHeld;
      }
      abandoned = slot.abandoned;
      slot = {};
      break;
    }
  }
  if (!abandoned) return Return::kNormal;
  CountBack(e);
  return Return::kAbandoned;
}

void CountBack(EngineState* e) {
  bool last = false;
  {
    SpinHold hold(e->downLock);
    --e->down;
    if (e->waiting) KeSetEvent(&e->progress, IO_NO_INCREMENT, FALSE);
    last = e->orphaned && e->down == 0;
  }
  if (last) DestroyEngine(e);
}

void WorkerProgress(EngineState* e) {
  SpinHold hold(e->downLock);
  if (e->waiting) KeSetEvent(&e->progress, IO_NO_INCREMENT, FALSE);
}

void EndRequestsDown(EngineState* e) {
  // Cancelled with their completions held, so none is freed under the cancel; then resumed.
  PIRP victims[EngineState::kDownSlots];
  int n = 0;
  {
    SpinHold hold(e->downLock);
    e->cancelling = true;
    e->waiting = true;
    KeClearEvent(&e->progress);
    for (const EngineState::DownSlot& slot : e->downSlots) {
      if (slot.irp != nullptr) victims[n++] = slot.irp;
    }
  }
  for (int i = 0; i < n; ++i) IoCancelIrp(victims[i]);
  {
    SpinHold hold(e->downLock);
    e->cancelling = false;
  }
  for (;;) {
    EngineState::DownSlot resume;
    {
      SpinHold hold(e->downLock);
      for (EngineState::DownSlot& slot : e->downSlots) {
        if (slot.held) {
          slot.held = false;
          resume = slot;
          break;
        }
      }
    }
    if (resume.irp == nullptr) break;
    if (resume.routine(nullptr, resume.irp, resume.context) != STATUS_MORE_PROCESSING_REQUIRED) {
      IoCompleteRequest(resume.irp, IO_NO_INCREMENT);
    }
  }
  // Waited for up to the bound on the platform clock; what a lower pin still holds then is its own.
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart + kCloseBound;
  for (;;) {
    {
      SpinHold hold(e->downLock);
      if (e->down == 0 && e->work.Outstanding() == 0) break;
      KeClearEvent(&e->progress);
    }
    KeQuerySystemTime(&now);
    if (now.QuadPart >= deadline) break;
    LARGE_INTEGER timeout;
    timeout.QuadPart = now.QuadPart - deadline;
    KeWaitForSingleObject(&e->progress, Executive, KernelMode, FALSE, &timeout);
  }
  LONG left = 0;
  {
    SpinHold hold(e->downLock);
    e->waiting = false;
    left = e->down;
    for (EngineState::DownSlot& slot : e->downSlots) {
      if (slot.irp != nullptr) slot.abandoned = true;
    }
  }
  if (left != 0)
    DbgPrint("hushwell: the close leaves %ld requests still down to their completion\n", static_cast<long>(left));
}

void ResetQueueSet(Direction& d) {
  // Each cancel routine drops its record's samples and completes its request.
  KsCancelIo(&d.queue, &d.queueLock);
  {
    SpinHold hold(d.listLock);
    d.input.Reset();
    d.processed.Reset();
    d.requests.Reset();
  }
  d.firstCompletion = 0;
}

void FlushCaptureWork(EngineState* e, NTSTATUS status) {
  e->work.Flush([status](const hwstream::WorkItem& item) { CompleteWith(static_cast<PIRP>(item.request), status, 0); });
}

void EngineWorkerThread(PVOID context) {
  auto* e = static_cast<EngineState*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), kWorkerPriority);
  KeSetEvent(&e->workerStarted, IO_NO_INCREMENT, FALSE);
  for (;;) {
    KeWaitForSingleObject(&e->semaphore, Executive, KernelMode, FALSE, nullptr);
    if (e->stopWorker) return;
    // None when a flush took the record after its release.
    if (hwstream::CaptureWorkRecord* record = e->work.NextForWorker(); record != nullptr) {
      ProcessCapture(e, record);
      WorkerProgress(e);
    }
  }
}

// ---- The streaming requests -----------------------------------------------------------------------

NTSTATUS EngineWrite(AecPinObject* pin, PFILE_OBJECT, PIRP irp) {
  EngineState* e = EngineOf(pin->device);
  Direction& d = e->render;
  ExAcquireFastMutex(&d.mutex);
  NTSTATUS result;
  if (d.target == nullptr) {
    result = CompleteWith(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  } else if (d.state != kRunning) {
    // Not running: straight down, unprocessed, and the ring is not fed.
    result = Probe(irp, true);
    if (!NT_SUCCESS(result)) {
      CompleteWith(irp, result, 0);
    } else {
      DiagTrace(pin->device, kTraceRenderPassed, reinterpret_cast<ULONG_PTR>(irp));
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoGetNextIrpStackLocation(irp)->FileObject = d.target;
      IoSetCompletionRoutine(irp, RenderDone, e, TRUE, TRUE, TRUE);
      SentDown(e, irp, RenderDone, e);
      result = IoCallDriver(IoGetRelatedDeviceObject(d.target), irp);
    }
  } else {
    DiagTrace(pin->device, kTraceRenderQueued, reinterpret_cast<ULONG_PTR>(irp));
    if (e->bothSidesStarted) TryPriming(e);
    result = TakeIn(d, pin->channels, irp);
    if (!NT_SUCCESS(result)) {
      CompleteWith(irp, result, 0);
    } else {
      RenderLoop(e);
      result = STATUS_PENDING;
    }
  }
  ExReleaseFastMutex(&d.mutex);
  return result;
}

NTSTATUS EngineRead(AecPinObject* pin, PFILE_OBJECT, PIRP irp) {
  EngineState* e = EngineOf(pin->device);
  Direction& d = e->capture;
  // Probed before it goes down, so a malformed header gets its status here whatever the state.
  NTSTATUS result = Probe(irp, false);
  if (!NT_SUCCESS(result)) return CompleteWith(irp, result, 0);
  ExAcquireFastMutex(&d.mutex);
  if (d.target == nullptr) {
    result = CompleteWith(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  } else if (hwstream::CaptureWorkRecord* record = e->work.Take({pin, FilterOfPin(pin), irp, e, pin->channels});
             record == nullptr) {
    // All records out: the read goes down and back to the client unprocessed.
    DiagTrace(pin->device, kTraceCapturePassed, reinterpret_cast<ULONG_PTR>(irp));
    result = PassDown(d.target, irp);
  } else {
    // The request stays with the driver after the capture pin is done with it, whatever that pin
    // answers now. It goes down after the mutex is let go, so a capture pin that completes it at once
    // does not wake the worker only to wait on the mutex; the target is held until then, and the
    // request counted as down, so a close in between neither frees the one nor misses the other.
    IoMarkIrpPending(irp);
    DiagTrace(pin->device, kTraceCapturePassed, reinterpret_cast<ULONG_PTR>(irp));
    PFILE_OBJECT target = d.target;
    ObReferenceObject(target);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoGetNextIrpStackLocation(irp)->FileObject = target;
    IoSetCompletionRoutine(irp, CaptureDone, record, TRUE, TRUE, TRUE);
    SentDown(e, irp, CaptureDone, record);
    ExReleaseFastMutex(&d.mutex);
    IoCallDriver(IoGetRelatedDeviceObject(target), irp);
    ObDereferenceObject(target);
    return STATUS_PENDING;
  }
  ExReleaseFastMutex(&d.mutex);
  return result;
}

}  // namespace hwframe
