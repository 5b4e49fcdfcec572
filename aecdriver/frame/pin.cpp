// The four pins: create with the connect checks, close, and the routing of their requests.
#include <cstring>

#include "frame/aec_frame.h"
#include "frame/descriptors.h"
#include "frame/engine.h"

namespace hwframe {
namespace {

const UNICODE_STRING kAllocatorClass = {static_cast<USHORT>(sizeof(KSSTRING_Allocator) - sizeof(WCHAR)),
                                        static_cast<USHORT>(sizeof(KSSTRING_Allocator)),
                                        const_cast<PWSTR>(KSSTRING_Allocator)};
const KSOBJECT_CREATE_ITEM kAllocatorCreateItem = {AecAllocatorCreate, nullptr, kAllocatorClass, nullptr, 0};

const KSDISPATCH_TABLE kPinDispatch = {AecPinDeviceControl,
                                       KsDispatchInvalidDeviceRequest,
                                       KsDispatchInvalidDeviceRequest,
                                       KsDispatchInvalidDeviceRequest,
                                       AecPinClose,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};

// Both forms of a wave format made alike before two pins' formats are compared.
void Normalise(KSDATAFORMAT_WAVEFORMATEX& f) {
  WAVEFORMATEX& w = f.WaveFormatEx;
  const WORD align = static_cast<WORD>(w.wBitsPerSample * w.nChannels / 8);
  if (w.nBlockAlign != align) w.nBlockAlign = align;
  if (f.DataFormat.SampleSize != w.wBitsPerSample) f.DataFormat.SampleSize = w.wBitsPerSample;
}

void Release(PFILE_OBJECT& file) {
  if (file != nullptr) ObDereferenceObject(file);
  __atomic_store_n(&file, nullptr, __ATOMIC_RELEASE);
}

NTSTATUS Wait(PKMUTEX mutex) { return KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }

// Asks a pin's target for its connection format. One that names a wave format must carry the same
// audio as the pin, or the processing would take it for what it is not; a target that answers no wave
// format is taken as it is.
NTSTATUS CheckTargetFormat(PFILE_OBJECT target, const KSDATAFORMAT_WAVEFORMATEX& mine) {
  const KSPROPERTY property = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
  KSDATAFORMAT_WAVEFORMATEX theirs{};
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK io{};
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(target);
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_KS_PROPERTY, device, const_cast<KSPROPERTY*>(&property),
                                           sizeof property, &theirs, sizeof theirs, FALSE, &done, &io);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->FileObject = target;
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  if (!NT_SUCCESS(io.Status) || io.Information < kKsWaveFormatMinSize ||
      theirs.DataFormat.FormatSize < kKsWaveFormatMinSize ||
      !(theirs.DataFormat.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
    return STATUS_SUCCESS;
  }
  const WAVEFORMATEX& a = mine.WaveFormatEx;
  const WAVEFORMATEX& b = theirs.WaveFormatEx;
  const bool same = a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
                    a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
  return same ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

}  // namespace

AecPinObject* PartnerPin(const AecPinObject* pin) {
  PFILE_OBJECT partner = FilterOfPin(pin)->pins[PartnerOf(pin->pinId)];
  return partner != nullptr ? PinOf(partner) : nullptr;
}

NTSTATUS AecPinCreate(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<AecDeviceExtension*>(device->DeviceExtension);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  PFILE_OBJECT filterFile = file->RelatedFileObject;
  AecFilterObject* filter = FilterOf(filterFile);

  PKSPIN_CONNECT connect = nullptr;
  NTSTATUS status = KsValidateConnectRequest(irp, kPinCount, kAecPins, &connect);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  // The format follows the connect record; the library has checked that FormatSize bytes are there.
  const auto* raw = reinterpret_cast<const BYTE*>(connect + 1);
  const ULONG formatSize = reinterpret_cast<const KSDATAFORMAT*>(raw)->FormatSize;
  KSDATAFORMAT_WAVEFORMATEX requested{};
  std::memcpy(&requested, raw, formatSize < sizeof requested ? formatSize : sizeof requested);
  const ULONG pinId = connect->PinId;

  Wait(&filter->mutex);
  auto fail = [&](NTSTATUS s) {
    KeReleaseMutex(&filter->mutex, FALSE);
    return Complete(irp, s);
  };
  if (pinId >= kPinCount) return fail(STATUS_INVALID_PARAMETER);
  if (filter->pins[pinId] != nullptr) return fail(STATUS_CONNECTION_REFUSED);
  // The processing takes 8000 Hz 16-bit audio of one or two channels; nothing else gets in.
  if (!IsAcceptedWaveFormat(requested)) return fail(STATUS_INVALID_PARAMETER);

  auto* pin = static_cast<AecPinObject*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(AecPinObject), kTagWdm));
  if (pin == nullptr) return fail(STATUS_INSUFFICIENT_RESOURCES);
  std::memset(pin, 0, sizeof *pin);
  auto undo = [&](NTSTATUS s) {
    if (pin->header != nullptr) KsFreeObjectHeader(pin->header);
    if (pin->format != nullptr && filter->pins[PartnerOf(pinId)] == nullptr) ExFreePoolWithTag(pin->format, kTagWdm);
    Release(filter->targets[pinId]);
    ExFreePoolWithTag(pin, kTagWdm);
    return fail(s);
  };
  status = KsAllocateObjectHeader(&pin->header, 1, const_cast<PKSOBJECT_CREATE_ITEM>(&kAllocatorCreateItem), irp,
                                  &kPinDispatch);
  if (!NT_SUCCESS(status)) {
    pin->header = nullptr;
    return undo(STATUS_INSUFFICIENT_RESOURCES);
  }
  pin->pinId = pinId;
  pin->filterFile = filterFile;
  pin->device = ext;
  pin->state = KSSTATE_STOP;

  if (PFILE_OBJECT partnerFile = filter->pins[PartnerOf(pinId)]; partnerFile != nullptr) {
    AecPinObject* partner = PinOf(partnerFile);
    KSDATAFORMAT_WAVEFORMATEX mine = requested;
    Normalise(mine);
    Normalise(*partner->format);
    const ULONG head = sizeof mine;
    if (formatSize != partner->format->DataFormat.FormatSize || std::memcmp(&mine, partner->format, head) != 0 ||
        (formatSize > head &&
         std::memcmp(raw + head, reinterpret_cast<const BYTE*>(partner->format) + head, formatSize - head) != 0)) {
      return undo(STATUS_INVALID_PARAMETER);
    }
    pin->format = partner->format;
  } else {
    // The whole format is kept (a short one zero-padded to the wave header), so its FormatSize holds.
    const ULONG room = formatSize > sizeof requested ? formatSize : sizeof requested;
    pin->format = static_cast<PKSDATAFORMAT_WAVEFORMATEX>(ExAllocatePoolWithTag(PagedPool, room, kTagWdm));
    if (pin->format == nullptr) return undo(STATUS_INSUFFICIENT_RESOURCES);
    std::memset(pin->format, 0, room);
    std::memcpy(pin->format, raw, formatSize);
  }
  pin->channels = pin->format->WaveFormatEx.nChannels;

  if (HasTarget(pinId)) {
    PFILE_OBJECT target = nullptr;
    status = ObReferenceObjectByHandle(connect->PinToHandle, FILE_READ_DATA | FILE_WRITE_DATA, *IoFileObjectType,
                                       irp->RequestorMode, reinterpret_cast<PVOID*>(&target), nullptr);
    if (!NT_SUCCESS(status)) return undo(status);
    __atomic_store_n(&filter->targets[pinId], target, __ATOMIC_RELEASE);
    PDEVICE_OBJECT targetDevice = IoGetRelatedDeviceObject(target);
    // The target must be another filter's pin: a pin of this very filter would send every request
    // round in a circle, and an object of any other kind would get stream requests it cannot take.
    if (targetDevice == device || targetDevice->DeviceType != FILE_DEVICE_KS) return undo(STATUS_INVALID_PARAMETER);
    status = CheckTargetFormat(target, *pin->format);
    if (!NT_SUCCESS(status)) return undo(status);
    if (targetDevice->StackSize + 1 > device->StackSize) {
      device->StackSize = static_cast<CCHAR>(targetDevice->StackSize + 1);
    }
  }

  if (ext->pinCount == 0) {
    status = EngineStartWorker(ext);
    if (!NT_SUCCESS(status)) return undo(status);
  }
  __atomic_store_n(&filter->pins[pinId], file, __ATOMIC_RELEASE);
  filter->instances[pinId].CurrentCount = 1;
  file->FsContext = pin;
  ++ext->pinCount;
  ObReferenceObject(filterFile);
  EnginePinOpened(pin);
  // The timer runs from the first pin to the last.
  if (ext->settings.ioTimer != 0 && !ext->timerRunning) {
    ext->timerRunning = true;
    IoStartTimer(device);
  }
  KeReleaseMutex(&filter->mutex, FALSE);
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS AecPinClose(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<AecDeviceExtension*>(device->DeviceExtension);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  AecPinObject* pin = PinOf(file);
  AecFilterObject* filter = FilterOfPin(pin);
  const ULONG pinId = pin->pinId;
  PFILE_OBJECT filterFile = pin->filterFile;

  EnginePinClosing(pin);
  Wait(&filter->mutex);
  KsFreeObjectHeader(pin->header);
  Release(filter->targets[pinId]);
  __atomic_store_n(&filter->pins[pinId], nullptr, __ATOMIC_RELEASE);
  if (filter->pins[PartnerOf(pinId)] == nullptr) ExFreePoolWithTag(pin->format, kTagWdm);
  Release(pin->allocator);
  filter->instances[pinId].CurrentCount = 0;
  file->FsContext = nullptr;
  ExFreePoolWithTag(pin, kTagWdm);
  const bool last = --ext->pinCount == 0;
  if (last && ext->timerRunning) {
    IoStopTimer(device);
    ext->timerRunning = false;
  }
  // Stopped before the mutex is let go: a pin made meanwhile would start a second worker on the
  // same semaphore while this one still runs.
  if (last) EngineStopWorker(ext);
  KeReleaseMutex(&filter->mutex, FALSE);
  // Last, as it may close the filter, mutex and all.
  ObDereferenceObject(filterFile);
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS AecPinDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  AecPinObject* pin = PinOf(stack->FileObject);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_KS_PROPERTY) return Complete(irp, HandlePinProperty(irp));

  AecFilterObject* filter = FilterOfPin(pin);
  const ULONG partnerId = PartnerOf(pin->pinId);
  // Reads are pin 0's, writes pin 3's: on any other pin the partner has no target to pass them to.
  if ((code == IOCTL_KS_READ_STREAM && pin->pinId != kPinCaptureOut) ||
      (code == IOCTL_KS_WRITE_STREAM && pin->pinId != kPinRenderIn) ||
      (code != IOCTL_KS_READ_STREAM && code != IOCTL_KS_WRITE_STREAM && code != IOCTL_KS_RESET_STATE)) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  // The target that receives the request: the partner's for a client pin, the pin's own otherwise.
  const ULONG targetPin = HasTarget(pin->pinId) ? pin->pinId : partnerId;
  if (code == IOCTL_KS_RESET_STATE) {
    // The partner's close lets its target go under the filter mutex: a reference taken under it
    // keeps the target until the request has gone down.
    Wait(&filter->mutex);
    PFILE_OBJECT target = filter->pins[partnerId] != nullptr ? filter->targets[targetPin] : nullptr;
    if (target != nullptr) ObReferenceObject(target);
    KeReleaseMutex(&filter->mutex, FALSE);
    if (target == nullptr) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    const NTSTATUS status = PassDown(target, irp);
    ObDereferenceObject(target);
    return status;
  }
  // Read without the filter mutex (the engine goes by the target it holds itself): written under it
  // atomically, read so here.
  if (__atomic_load_n(&filter->pins[partnerId], __ATOMIC_ACQUIRE) == nullptr) {
    return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
  }
  PFILE_OBJECT target = __atomic_load_n(&filter->targets[targetPin], __ATOMIC_ACQUIRE);
  if (code == IOCTL_KS_READ_STREAM) return EngineRead(pin, target, irp);
  return EngineWrite(pin, target, irp);
}

NTSTATUS PassDown(PFILE_OBJECT target, PIRP irp) {
  IoGetCurrentIrpStackLocation(irp)->FileObject = target;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(IoGetRelatedDeviceObject(target), irp);
}

NTSTATUS AecAllocatorCreate(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, KsCreateDefaultAllocator(irp)); }

}  // namespace hwframe
