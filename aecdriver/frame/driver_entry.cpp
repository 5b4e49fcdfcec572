// Driver entry, the add-device routine and unload.
#include <new>

#include "frame/aec_frame.h"
#include "frame/engine.h"

namespace hwframe {

// Sets the driver up for kernel streaming. The entry routine hands power, PnP and the streaming
// requests to KS handlers, installs the add-device and unload routines, and keeps its own copy of
// the registry path until unload frees it. Add-device then builds one functional device per
// physical device: extension, KS header with the filter's create item, place in the stack, timer.
// A failing step undoes the earlier ones in reverse order.
UNICODE_STRING g_registryPath{};

namespace {

// Device flags set at add-device beyond direct I/O and power pageable.
constexpr ULONG kDeviceFlag8000 = 0x00008000;

// Length leaves out the terminating null, MaximumLength counts it.
const UNICODE_STRING kFilterClass = {static_cast<USHORT>(sizeof(KSSTRING_Filter) - sizeof(WCHAR)),
                                     static_cast<USHORT>(sizeof(KSSTRING_Filter)), const_cast<PWSTR>(KSSTRING_Filter)};

}  // namespace

NTSTATUS AecAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(AecDeviceExtension), nullptr, FILE_DEVICE_KS, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* ext = new (device->DeviceExtension) AecDeviceExtension{};
  ext->filterCreateItem = KSOBJECT_CREATE_ITEM{AecFilterCreate, nullptr, kFilterClass, nullptr, 0};
  ext->device = device;
  ext->physicalDevice = physicalDevice;
  // The create item lives in the extension, so it stays valid as long as the header that points to
  // it.
  status = KsAllocateDeviceHeader(&ext->header, 1, &ext->filterCreateItem);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  PDEVICE_OBJECT next = IoAttachDeviceToDeviceStack(device, physicalDevice);
  if (next == nullptr) {
    KsFreeDeviceHeader(ext->header);
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  KsSetDevicePnpAndBaseObject(ext->header, next, device);
  // One timer per device, set up once; pins start and stop it.
  status = IoInitializeTimer(device, EngineTimer, ext);
  if (!NT_SUCCESS(status)) {
    IoDetachDevice(next);
    KsFreeDeviceHeader(ext->header);
    IoDeleteDevice(device);
    return status;
  }
  device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE | kDeviceFlag8000;
  // Cleared last: until then the I/O manager refuses opens, so none meets a half-built device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

void AecUnload(PDRIVER_OBJECT) {
  if (g_registryPath.Buffer != nullptr) ExFreePoolWithTag(g_registryPath.Buffer, kTagWdm);
  g_registryPath = UNICODE_STRING{};
}

// Returns the parameter, not the IRP's field, because the IRP may be freed once completed.
// Information is left as the caller set it.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS AecDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  driver->MajorFunction[IRP_MJ_POWER] = KsDefaultDispatchPower;
  driver->MajorFunction[IRP_MJ_PNP] = KsDefaultDispatchPnp;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = KsDefaultForwardIrp;
  for (ULONG major : {IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLOSE, IRP_MJ_WRITE}) {
    const NTSTATUS status = KsSetMajorFunctionHandler(driver, major);
    if (!NT_SUCCESS(status)) return status;
  }
  driver->DriverExtension->AddDevice = AecAddDevice;
  driver->DriverUnload = AecUnload;

  const USHORT length = registryPath != nullptr && registryPath->Buffer != nullptr ? registryPath->Length : 0;
  // Keeps length plus terminator within a USHORT: 65533 gives 65535, while 65534 would wrap to 0
  // in MaximumLength.
  if (length > 0xFFFF - sizeof(WCHAR)) return STATUS_INVALID_PARAMETER;
  // The last step that can fail, so no error return has pool to free. A missing path still gets a
  // buffer, holding just the terminator.
  auto* copy = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, length + sizeof(WCHAR), kTagWdm));
  if (copy == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  for (USHORT i = 0; i < length / sizeof(WCHAR); ++i) copy[i] = registryPath->Buffer[i];
  copy[length / sizeof(WCHAR)] = 0;
  g_registryPath = UNICODE_STRING{length, static_cast<USHORT>(length + sizeof(WCHAR)), copy};
  return STATUS_SUCCESS;
}

}  // namespace hwframe
