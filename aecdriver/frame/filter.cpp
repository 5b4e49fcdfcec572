// The filter: its one open at a time, with the instance behind it, and its device control.
#include <cstring>
#include <new>

#include "frame/aec_frame.h"
#include "frame/echo_canceller.h"
#include "frame/engine.h"

namespace hwframe {
namespace {

// sizeof counts the closing null, so it is taken off Length but kept in MaximumLength, as a
// UNICODE_STRING expects.
const UNICODE_STRING kPinClass = {static_cast<USHORT>(sizeof(KSSTRING_Pin) - sizeof(WCHAR)),
                                  static_cast<USHORT>(sizeof(KSSTRING_Pin)), const_cast<PWSTR>(KSSTRING_Pin)};
const KSOBJECT_CREATE_ITEM kPinCreateItem = {AecPinCreate, nullptr, kPinClass, nullptr, 0};

// The entries go by position: device control, read, write, flush, close, then security and the
// fast I/O routines. Streaming is done on the pins, so read, write and flush on the filter are
// refused.
const KSDISPATCH_TABLE kFilterDispatch = {AecFilterDeviceControl,
                                          KsDispatchInvalidDeviceRequest,
                                          KsDispatchInvalidDeviceRequest,
                                          KsDispatchInvalidDeviceRequest,
                                          AecFilterClose,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};

AecDeviceExtension* ExtensionOf(PDEVICE_OBJECT device) {
  return static_cast<AecDeviceExtension*>(device->DeviceExtension);
}

// The service-key path in ANSI, in pool tagged "Ddk ", for the settings and the echo canceller.
NTSTATUS CopyKeyPath(AecDeviceExtension* ext) {
  // One byte is reserved per UTF-16 unit plus the null: a Length of 120 bytes gives 60 characters
  // and a 61-byte buffer. A path needing more ANSI bytes than that makes the conversion fail, and
  // the open with it.
  ANSI_STRING& path = ext->keyPath;
  const size_t characters = g_registryPath.Length / sizeof(WCHAR);
  path.Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, characters + 1, kTagDdk));
  if (path.Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  path.Length = 0;
  path.MaximumLength = static_cast<USHORT>(characters + 1);
  const NTSTATUS status = RtlUnicodeStringToAnsiString(&path, &g_registryPath, FALSE);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(path.Buffer, kTagDdk);
    path = ANSI_STRING{};
  }
  return status;
}

void FreeKeyPath(AecDeviceExtension* ext) {
  if (ext->keyPath.Buffer != nullptr) ExFreePoolWithTag(ext->keyPath.Buffer, kTagDdk);
  ext->keyPath = ANSI_STRING{};
}

// The instance of one open: services, settings, then what the engine adds.
NTSTATUS SetUpInstance(AecDeviceExtension* ext) {
  // The extension is raw memory, so the constructor must run here before Registry(), Blocks() or
  // Services() is used.
  new (&ext->services) hwdsp::KernelHostServices();
  NTSTATUS status = CopyKeyPath(ext);
  if (!NT_SUCCESS(status)) return status;
  // The answer is not checked: without the key the open goes on with the settings as they stand
  // and latency at 180.
  ReadFrameSettings(ext->services.Registry(), ext->keyPath.Buffer, ext->settings);
  ext->services.Blocks()->ResetTable(nullptr, nullptr);
  status = EngineSetUpInstance(ext);
  // Callers do not tear down after a failed set-up, so the key path is freed here;
  // EngineTearDownInstance is not called on this path.
  if (!NT_SUCCESS(status)) FreeKeyPath(ext);
  return status;
}

void TearDownInstance(AecDeviceExtension* ext) {
  EngineTearDownInstance(ext);
  FreeKeyPath(ext);
}

// Returns no status: with callCore at 0 or a failed AecCreate the instance stays null and the open
// still succeeds, so users of ext->instance must test it.
void MakeEchoCanceller(AecDeviceExtension* ext) {
  ext->instance = nullptr;
  if (ext->settings.callCore == 0) return;
  AecInstance* instance = nullptr;
  if (AecCreate(ext->services.Services(), ext->keyPath.Buffer, &instance) != 0) return;
  ext->instance = instance;
  // A mode the canceller refuses leaves its default mode; the open goes on.
  if (ext->settings.setMode != 0) AecSetMode(instance, ext->settings.setMode);
}

// What the last close undoes, also the undoing of an open that fails late.
void ReleaseInstance(AecDeviceExtension* ext) {
  // This also runs after EngineRegisterBlocks has failed, so it must cope with a registration that
  // was not completed. The blocks go before the canceller, and the key path it was created with
  // goes after it.
  EngineUnregisterBlocks(ext);
  if (ext->instance != nullptr) AecDestroy(ext->instance);
  ext->instance = nullptr;
  TearDownInstance(ext);
  if (ext->outsideFile != nullptr) ObDereferenceObject(ext->outsideFile);
  ext->outsideFile = nullptr;
  ext->outsideDevice = nullptr;
}

// The header must be null or valid here, which is why the filter is zeroed right after allocation.
void FreeFilter(AecFilterObject* filter) {
  if (filter->header != nullptr) KsFreeObjectHeader(filter->header);
  ExFreePoolWithTag(filter, kTagWdm);
}

}  // namespace

// Takes the open count, the bus reference, the filter object, the instance and the blocks in that
// order; each failure gives back what was taken so far.
NTSTATUS AecFilterCreate(PDEVICE_OBJECT device, PIRP irp) {
  AecDeviceExtension* ext = ExtensionOf(device);
  // The count never passes 1: a second open is refused until the first has closed or failed.
  if (ext->openCount != 0) return Complete(irp, STATUS_UNSUCCESSFUL);
  ++ext->openCount;
  NTSTATUS status = KsReferenceSoftwareBusObject(ext->header);
  if (!NT_SUCCESS(status)) {
    --ext->openCount;
    return Complete(irp, status);
  }
  auto* filter = static_cast<AecFilterObject*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(AecFilterObject), kTagWdm));
  if (filter == nullptr) {
    KsDereferenceSoftwareBusObject(ext->header);
    --ext->openCount;
    return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  std::memset(filter, 0, sizeof *filter);
  status = KsAllocateObjectHeader(&filter->header, 1, const_cast<PKSOBJECT_CREATE_ITEM>(&kPinCreateItem), irp,
                                  &kFilterDispatch);
  if (!NT_SUCCESS(status)) {
    filter->header = nullptr;
    FreeFilter(filter);
    KsDereferenceSoftwareBusObject(ext->header);
    --ext->openCount;
    return Complete(irp, status);
  }
  // One instance of each pin is possible and none is open; pin create and close switch the second
  // number between 1 and 0.
  for (KSPIN_CINSTANCES& c : filter->instances) c = {1, 0};
  KeInitializeMutex(&filter->mutex, 1);
  filter->device = ext;

  status = SetUpInstance(ext);
  if (!NT_SUCCESS(status)) {
    KsDereferenceSoftwareBusObject(ext->header);
    FreeFilter(filter);
    --ext->openCount;
    // The caller sees this status whatever SetUpInstance returned.
    return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  MakeEchoCanceller(ext);
  status = EngineRegisterBlocks(ext);
  if (!NT_SUCCESS(status)) {
    ReleaseInstance(ext);
    FreeFilter(filter);
    KsDereferenceSoftwareBusObject(ext->header);
    --ext->openCount;
    return Complete(irp, status);
  }
  filter->instance = ext->instance;
  // Set only once nothing can fail any more, as KS routes later requests on this file through
  // FsContext to the dispatch table.
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = filter;
  return Complete(irp, STATUS_SUCCESS);
}

// Each open pin holds a reference on the filter's file object, so this runs only after the last
// pin has closed and stopped the worker. The count then drops from 1 to 0 and the instance is
// released.
NTSTATUS AecFilterClose(PDEVICE_OBJECT device, PIRP irp) {
  AecDeviceExtension* ext = ExtensionOf(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  AecFilterObject* filter = FilterOf(file);
  --ext->openCount;
  KsDereferenceSoftwareBusObject(ext->header);
  FreeFilter(filter);
  file->FsContext = nullptr;
  if (ext->instance != nullptr) AecReset(ext->instance);
  if (ext->openCount == 0) ReleaseInstance(ext);
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS AecFilterDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode != IOCTL_KS_PROPERTY) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  // The request is completed here with the handler's status, so HandleFilterProperty must not
  // complete it itself.
  return Complete(irp, HandleFilterProperty(irp));
}

}  // namespace hwframe
