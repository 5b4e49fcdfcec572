// The streaming engine's life: its state made at filter open and gone at the last close, the capture
// worker from the first pin to the last, the pins' state changes and closes.
#include <new>

#include "frame/diagnostics.h"
#include "frame/echo_canceller.h"
#include "frame/engine.h"
#include "frame/engine_state.h"

namespace hwframe {

EngineState::EngineState(AecDeviceExtension* dev) : device(dev) {
  for (Direction* d : {&render, &capture}) {
    d->engine = this;
    ExInitializeFastMutex(&d->mutex);
    KeInitializeSpinLock(&d->listLock);
    KeInitializeSpinLock(&d->queueLock);
    InitializeListHead(&d->queue);
  }
  render.render = true;
  KeInitializeSpinLock(&downLock);
  KeInitializeEvent(&progress, NotificationEvent, FALSE);
}

void DestroyEngine(EngineState* e) {
  e->ring.Free();
  e->~EngineState();
  ExFreePoolWithTag(e, kTagWdm);
}

ULONGLONG EngineTime(const EngineState* e) {
  const ULONGLONG t =
      static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart) / e->device->settings.SysSpeedDivisor();
  return t == 0 ? 1 : t;
}

namespace {

void FreeEngine(AecDeviceExtension* device) {
  EngineState* e = device->engine;
  if (e == nullptr) return;
  device->engine = nullptr;
  {
    // Requests abandoned at the last close still come back here: the last of them frees the block.
    SpinHold hold(e->downLock);
    if (e->down != 0) {
      e->orphaned = true;
      return;
    }
  }
  DestroyEngine(e);
}

Direction* DirectionOfPin(EngineState* e, ULONG pinId) {
  if (pinId == kPinRenderIn || pinId == kPinRenderOut) return &e->render;
  return &e->capture;
}

void StopDirection(EngineState* e, Direction& d) {
  AecDeviceExtension* device = e->device;
  ExAcquireFastMutex(&d.mutex);
  d.previous = d.state;
  d.state = kStopped;
  ResetQueueSet(d);
  // Reads back from the capture pin but not yet taken in are this direction's too.
  if (!d.render) FlushCaptureWork(e, STATUS_CANCELLED);
  DiagTrace(device, d.render ? kTraceRenderStop : kTraceCaptureStop, 0);
  if (d.render) e->ring.Reset();
  ExReleaseFastMutex(&d.mutex);
  // The reset reads the default mode from the registry, which needs passive level; with the direction
  // stopped nothing of it runs in the meantime.
  if (device->instance != nullptr) AecReset(device->instance);
}

}  // namespace

// ---- Instance set-up and teardown -----------------------------------------------------------------

NTSTATUS EngineSetUpInstance(AecDeviceExtension* device) {
  // A divisor of 0 is taken as 1 and kept so.
  device->settings.sysSpeed = device->settings.SysSpeedDivisor();
  DiagSetUpLogs(device);
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(EngineState), kTagWdm);
  if (memory == nullptr) {
    DiagTearDown(device);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  device->engine = new (memory) EngineState(device);
  DiagAllocateBlocks(device);
  // The ring is there only for the echo canceller; without it CALLCORE is off and the canceller is not
  // made, so both paths pass audio through in blocks.
  if (device->settings.callCore != 0) {
    EngineState* e = device->engine;
    if (NT_SUCCESS(e->ring.SetUp(hwstream::kRingCapacity, device->settings.overflowLevel))) {
      DiagRingStatistics(device, e->ring.Counters(), 0);
    } else {
      device->settings.callCore = 0;
    }
  }
  return STATUS_SUCCESS;
}

void EngineTearDownInstance(AecDeviceExtension* device) {
  DiagTearDown(device);
  device->services.Blocks()->FreeAllBlocks();
  FreeEngine(device);
  DiagReleaseOutsideDevice(device);
}

NTSTATUS EngineRegisterBlocks(AecDeviceExtension* device) { return DiagRegisterBlocks(device); }
void EngineUnregisterBlocks(AecDeviceExtension* device) { DiagUnregisterBlocks(device); }

void EngineTimer(PDEVICE_OBJECT device, PVOID) { DiagTimer(static_cast<AecDeviceExtension*>(device->DeviceExtension)); }

// ---- The worker ---------------------------------------------------------------------------------

NTSTATUS EngineStartWorker(AecDeviceExtension* device) {
  EngineState* e = EngineOf(device);
  if (e == nullptr) return STATUS_INVALID_DEVICE_STATE;
  e->stopWorker = false;
  KeInitializeSemaphore(&e->semaphore, 0, 0x7FFFFFFF);
  // Its own start signal: a start posted on the semaphore could be taken by the worker itself.
  KeInitializeEvent(&e->workerStarted, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EngineWorkerThread, e);
  if (!NT_SUCCESS(status)) return status;
  PVOID thread = nullptr;
  status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) {
    // Cannot happen for a handle just made; the thread is told to end all the same.
    e->stopWorker = true;
    KeReleaseSemaphore(&e->semaphore, IO_NO_INCREMENT, 1, FALSE);
    return status;
  }
  KeWaitForSingleObject(&e->workerStarted, Executive, KernelMode, FALSE, nullptr);
  e->worker = static_cast<PKTHREAD>(thread);
  return STATUS_SUCCESS;
}

void EngineStopWorker(AecDeviceExtension* device) {
  EngineState* e = EngineOf(device);
  if (e == nullptr || e->worker == nullptr) return;
  // Every request sent down comes back through a completion routine of ours, and every read back
  // from the capture pin is the worker's to finish; a client pin may close while some are still out,
  // so the last close cancels them and waits, up to a bound (the pins they came from are not touched
  // again).
  EndRequestsDown(e);
  e->stopWorker = true;
  KeReleaseSemaphore(&e->semaphore, IO_NO_INCREMENT, 1, FALSE);
  KeWaitForSingleObject(e->worker, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(e->worker);
  e->worker = nullptr;
}

// ---- Pins ---------------------------------------------------------------------------------------

void EnginePinOpened(AecPinObject* pin) {
  EngineState* e = EngineOf(pin->device);
  if (e == nullptr || !HasTarget(pin->pinId)) return;
  Direction& d = *DirectionOfPin(e, pin->pinId);
  // The pin's own reference keeps the target until after EnginePinClosing has let go of it.
  ExAcquireFastMutex(&d.mutex);
  d.target = FilterOfPin(pin)->targets[pin->pinId];
  ExReleaseFastMutex(&d.mutex);
}

void EnginePinClosing(AecPinObject* pin) {
  EngineState* e = EngineOf(pin->device);
  if (e == nullptr) return;
  e->bothSidesStarted = false;
  Direction& d = *DirectionOfPin(e, pin->pinId);
  if (pin->pinId == kPinCaptureIn) DiagCaptureInClosed(pin->device);
  if (HasTarget(pin->pinId)) {
    ExAcquireFastMutex(&d.mutex);
    d.target = nullptr;
    if (!d.render) FlushCaptureWork(e, STATUS_CANCELLED);
    ExReleaseFastMutex(&d.mutex);
    return;
  }
  // A client pin closing without a STOP: what its direction holds is cancelled as at STOP (reads are
  // taken in even before the first start).
  if (d.state != kStopped) StopDirection(e, d);
}

void EngineStateChange(AecPinObject* pin, KSSTATE from, KSSTATE to) {
  EngineState* e = EngineOf(pin->device);
  if (e == nullptr || from == to) return;
  if (pin->pinId != kPinRenderIn && pin->pinId != kPinCaptureOut) return;
  Direction& d = pin->pinId == kPinRenderIn ? e->render : e->capture;
  AecDeviceExtension* device = pin->device;
  switch (to) {
    case KSSTATE_STOP:
      StopDirection(e, d);
      break;
    case KSSTATE_ACQUIRE:
      break;
    case KSSTATE_PAUSE:
      ExAcquireFastMutex(&d.mutex);
      d.previous = d.state;
      d.state = kPaused;
      ExReleaseFastMutex(&d.mutex);
      DiagTrace(device, d.render ? kTraceRenderPause : kTraceCapturePause, 0);
      break;
    case KSSTATE_RUN:
      ExAcquireFastMutex(&d.mutex);
      d.previous = d.state;
      d.state = kRunning;
      ExReleaseFastMutex(&d.mutex);
      if (d.render) DiagRenderRun(device);
      DiagTrace(device, d.render ? kTraceRenderRun : kTraceCaptureRun, 0);
      break;
  }
}

}  // namespace hwframe
