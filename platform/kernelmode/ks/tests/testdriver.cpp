// A small streaming filter driver for the tests of the library, the loader and kshost: one filter,
// four pins (0 out/sink, 1 in/source, 2 out/source, 3 in/sink; 1 and 2 connect by handle to another
// filter's pin), each pin at most once, the connection state property, the pin set through the
// library's handlers with an intersection that answers the open partner's format, and the default
// allocator as each pin's child. Its service key can make DriverEntry fail ("FailEntry" = 1) or make
// the driver keep a pool block past its unload ("LeakBlock" = 1).
#include <cstring>

#include "kernelmode/ks/ks.h"
#include "kernelmode/ks/tests/testdriver.h"
#include "modules/export.h"

namespace {

// Opens nest in three levels, filter, pin and allocator, and each level hands the library the
// create item for the one below. DriverEntry routes requests to the library, which calls
// FilterCreate, PinCreate and the dispatch tables; property requests reach the handlers through
// the set tables. A pin holds a reference on its filter's file object, so a filter outlives its
// pins, and the filter's mutex guards the claiming and freeing of pin slots. Opens, closes and
// driver calls are counted in gStats, which DriverEntry resets.
const ULONG kTag = qz::kernelmode::Tag("TDrv");

TestDriverStats gStats;
// Filled when LeakBlock is 1 and freed nowhere in the driver, so UnloadDriver finds the block when
// it compares pool tags.
PVOID gLeak = nullptr;

struct Extension {
  KSDEVICE_HEADER header;  // first, as the library expects
  KSOBJECT_CREATE_ITEM filterItem;
  PDEVICE_OBJECT lower;
};

// One per open filter, reached through its file object's FsContext. Both arrays are indexed by pin
// id. A non-null entry in pins means that pin is open; PinClose clears it but leaves the format,
// so formats[i] counts only while pins[i] is set.
struct Filter {
  KSOBJECT_HEADER header;
  KMUTEX mutex;
  PFILE_OBJECT pins[4];
  KSDATAFORMAT_WAVEFORMATEX formats[4];
};

struct Pin {
  KSOBJECT_HEADER header;
  ULONG id;
  KSSTATE state;
  PFILE_OBJECT target;
  PFILE_OBJECT filterFile;
};

// Least and most are equal in both pairs, so the one format on offer is one channel of 16 bits at
// 8000 Hz.
const KSDATARANGE_AUDIO kRange = {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                   KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
                                  1,
                                  16,
                                  16,
                                  8000,
                                  8000};
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kRange.DataRange)};
const KSPIN_INTERFACE kInterfaces[] = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
// A pin's id is its index here. The count 4 is repeated in Filter's arrays, in the calls that pass
// this table and as Intersect's value for no pin, so they must change together.
const KSPIN_DESCRIPTOR kPins[4] = {
    {1, kInterfaces, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, nullptr, nullptr},
    {1, kInterfaces, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SOURCE, nullptr, nullptr},
    {1, kInterfaces, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SOURCE, nullptr, nullptr},
    {1, kInterfaces, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, nullptr, nullptr},
};

// Returns the status from the parameter, as the IRP may be gone once it is completed. Information
// stays as the handler set it.
NTSTATUS Finish(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

Filter* FilterOf(PIRP irp) { return static_cast<Filter*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext); }

NTSTATUS PinHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsPinPropertyHandler(irp, request, data, 4, kPins);
}

// Answers with the format of an existing connection instead of computing one from the ranges.
// Flipping the lowest bit of the id gives the partner, pairing 0 with 1 and 2 with 3: asked about
// pin 1 while only pin 0 is open, it returns formats[0]. The pin's own format is preferred when it
// is open.
NTSTATUS Intersect(PIRP irp, PKSP_PIN pin, PKSDATARANGE, PVOID data) {
  Filter* filter = FilterOf(irp);
  const ULONG partner = pin->PinId ^ 1;
  const ULONG known = filter->pins[pin->PinId] ? pin->PinId : filter->pins[partner] ? partner : 4;
  if (known == 4) return STATUS_NO_MATCH;
  const ULONG size = sizeof(KSDATAFORMAT_WAVEFORMATEX);
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  // Set before the room is checked, so a caller with an empty buffer gets STATUS_BUFFER_OVERFLOW
  // together with the length to allocate for its second call.
  irp->IoStatus.Information = size;
  if (room == 0) return STATUS_BUFFER_OVERFLOW;
  if (room < size) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(data, &filter->formats[known], size);
  return STATUS_SUCCESS;
}

NTSTATUS IntersectionHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsPinDataIntersection(irp, reinterpret_cast<PKSP_PIN>(request), data, 4, kPins, Intersect);
}

// The sizes are the least a request must bring to reach its handler. Data ranges and intersection
// state 0 bytes of data, so a size query without a buffer still gets through. The number of
// entries is repeated in kFilterSets.
const KSPROPERTY_ITEM kPinItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_CTYPES, PinHandler, sizeof(KSPROPERTY), sizeof(ULONG), nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATAFLOW, PinHandler, sizeof(KSP_PIN), sizeof(ULONG), nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATARANGES, PinHandler, sizeof(KSP_PIN), 0, nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATAINTERSECTION, IntersectionHandler,
                           sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_COMMUNICATION, PinHandler, sizeof(KSP_PIN), sizeof(ULONG), nullptr, nullptr,
                           0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kFilterSets[] = {DEFINE_KSPROPERTY_SET(&KSPROPSETID_Pin, 5, kPinItems)};

NTSTATUS GetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
  auto* pin = static_cast<Pin*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
  *static_cast<PKSSTATE>(data) = pin->state;
  irp->IoStatus.Information = sizeof(KSSTATE);
  return STATUS_SUCCESS;
}

NTSTATUS SetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
  auto* pin = static_cast<Pin*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
  pin->state = *static_cast<PKSSTATE>(data);
  return STATUS_SUCCESS;
}

const KSPROPERTY_ITEM kConnectionItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_STATE, GetState, sizeof(KSPROPERTY), sizeof(KSSTATE), SetState,
                           nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kPinSets[] = {DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, 1, kConnectionItems)};

NTSTATUS FilterControl(PDEVICE_OBJECT, PIRP irp) {
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  if (code != IOCTL_KS_PROPERTY) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  return Finish(irp, KsPropertyHandler(irp, 1, kFilterSets));
}

NTSTATUS PinControl(PDEVICE_OBJECT, PIRP irp) {
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  if (code != IOCTL_KS_PROPERTY) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  return Finish(irp, KsPropertyHandler(irp, 1, kPinSets));
}

// Undoes FilterCreate. As each open pin holds the filter's file object, this runs only after the
// last pin has closed.
NTSTATUS FilterClose(PDEVICE_OBJECT device, PIRP irp) {
  Filter* filter = FilterOf(irp);
  KsFreeObjectHeader(filter->header);
  ExFreePoolWithTag(filter, kTag);
  KsDereferenceSoftwareBusObject(static_cast<Extension*>(device->DeviceExtension)->header);
  ++gStats.filterCloses;
  return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS PinClose(PDEVICE_OBJECT, PIRP irp) {
  auto* pin = static_cast<Pin*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
  auto* filter = static_cast<Filter*>(pin->filterFile->FsContext);
  KeWaitForSingleObject(&filter->mutex, Executive, KernelMode, FALSE, nullptr);
  filter->pins[pin->id] = nullptr;
  KeReleaseMutex(&filter->mutex, FALSE);
  if (pin->target) ObDereferenceObject(pin->target);
  PFILE_OBJECT filterFile = pin->filterFile;
  KsFreeObjectHeader(pin->header);
  ExFreePoolWithTag(pin, kTag);
  ++gStats.pinCloses;
  // Dropped last, from a copy because the pin is already freed. It may be the final reference, and
  // FilterClose then frees the filter whose mutex and slots were used above.
  ObDereferenceObject(filterFile);
  return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS AllocatorCreate(PDEVICE_OBJECT, PIRP irp) { return Finish(irp, KsCreateDefaultAllocator(irp)); }

KSOBJECT_CREATE_ITEM gAllocatorItem = {AllocatorCreate, nullptr, {}, nullptr, 0};

const KSDISPATCH_TABLE kPinDispatch = {PinControl,
                                       KsDispatchInvalidDeviceRequest,
                                       KsDispatchInvalidDeviceRequest,
                                       KsDispatchInvalidDeviceRequest,
                                       PinClose,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};

// Checks the request against kPins, then claims the slot. The mutex is held from the test of the
// slot until it is filled, so of two opens of one pin the second gets STATUS_CONNECTION_REFUSED.
// The slot and FsContext are written only when nothing can fail any more, so a failed open leaves
// the slot empty.
NTSTATUS PinCreate(PDEVICE_OBJECT device, PIRP irp) {
  PKSPIN_CONNECT connect;
  NTSTATUS status = KsValidateConnectRequest(irp, 4, kPins, &connect);
  if (!NT_SUCCESS(status)) return Finish(irp, status);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto* filter = static_cast<Filter*>(file->RelatedFileObject->FsContext);
  KeWaitForSingleObject(&filter->mutex, Executive, KernelMode, FALSE, nullptr);
  const ULONG id = connect->PinId;
  if (filter->pins[id]) {
    KeReleaseMutex(&filter->mutex, FALSE);
    return Finish(irp, STATUS_CONNECTION_REFUSED);
  }
  auto* pin = static_cast<Pin*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Pin), kTag));
  if (!pin) {
    KeReleaseMutex(&filter->mutex, FALSE);
    return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  // Zeroed so the failure path can tell from a null header that there is none to free, and
  // PinClose from a null target that there is no reference to drop.
  std::memset(pin, 0, sizeof(*pin));
  status = KsAllocateObjectHeader(&pin->header, 1, &gAllocatorItem, irp, &kPinDispatch);
  // Pins 1 and 2 are the sources and get the handle of the pin they connect to. The reference
  // keeps that file object after the handle is closed. No later step fails, so the failure path
  // has no target to release.
  if (NT_SUCCESS(status) && (id == 1 || id == 2)) {
    status = ObReferenceObjectByHandle(connect->PinToHandle, FILE_READ_DATA | FILE_WRITE_DATA, *IoFileObjectType,
                                       irp->RequestorMode, reinterpret_cast<PVOID*>(&pin->target), nullptr);
    if (NT_SUCCESS(status)) {
      PDEVICE_OBJECT below = IoGetRelatedDeviceObject(pin->target);
      // An IRP passed on to the target needs a location for each device there and one for this
      // device: with 3 below and 2 here, the size becomes 4. This line only raises it.
      if (below->StackSize + 1 > device->StackSize) device->StackSize = static_cast<CCHAR>(below->StackSize + 1);
    }
  }
  if (!NT_SUCCESS(status)) {
    if (pin->header) KsFreeObjectHeader(pin->header);
    ExFreePoolWithTag(pin, kTag);
    KeReleaseMutex(&filter->mutex, FALSE);
    return Finish(irp, status);
  }
  pin->id = id;
  pin->state = KSSTATE_STOP;
  pin->filterFile = file->RelatedFileObject;
  ObReferenceObject(pin->filterFile);
  // The data format directly follows the connect structure, hence connect + 1. Intersect answers
  // from this copy.
  std::memcpy(&filter->formats[id], connect + 1, sizeof(KSDATAFORMAT_WAVEFORMATEX));
  filter->pins[id] = file;
  file->FsContext = pin;
  KeReleaseMutex(&filter->mutex, FALSE);
  ++gStats.pinOpens;
  return Finish(irp, STATUS_SUCCESS);
}

KSOBJECT_CREATE_ITEM gPinItem = {PinCreate, nullptr, {}, nullptr, 0};

const KSDISPATCH_TABLE kFilterDispatch = {FilterControl,
                                          KsDispatchInvalidDeviceRequest,
                                          KsDispatchInvalidDeviceRequest,
                                          KsDispatchInvalidDeviceRequest,
                                          FilterClose,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};

// Each open filter holds a reference on the software bus object until FilterClose; the failure
// paths after it is taken drop it again.
NTSTATUS FilterCreate(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<Extension*>(device->DeviceExtension);
  NTSTATUS status = KsReferenceSoftwareBusObject(ext->header);
  if (!NT_SUCCESS(status)) return Finish(irp, status);
  auto* filter = static_cast<Filter*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Filter), kTag));
  if (!filter) {
    KsDereferenceSoftwareBusObject(ext->header);
    return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  std::memset(filter, 0, sizeof(*filter));
  status = KsAllocateObjectHeader(&filter->header, 1, &gPinItem, irp, &kFilterDispatch);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(filter, kTag);
    KsDereferenceSoftwareBusObject(ext->header);
    return Finish(irp, status);
  }
  KeInitializeMutex(&filter->mutex, 1);
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = filter;
  ++gStats.filterOpens;
  return Finish(irp, STATUS_SUCCESS);
}

// The create item sits in the extension, so it lasts as long as the device, and is complete before
// the device header is given it. The initializing flag is cleared last, when the device is ready
// for requests.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  ++gStats.addDeviceCalls;
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_KS, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* ext = static_cast<Extension*>(device->DeviceExtension);
  ext->filterItem = {FilterCreate, nullptr, {}, nullptr, 0};
  RtlInitUnicodeString(&ext->filterItem.ObjectClass, KSSTRING_Filter);
  status = KsAllocateDeviceHeader(&ext->header, 1, &ext->filterItem);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  ext->lower = IoAttachDeviceToDeviceStack(device, physical);
  KsSetDevicePnpAndBaseObject(ext->header, ext->lower, device);
  device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) { ++gStats.unloadCalls; }

// Reads a 4-byte number from the service key. A missing key or value, another type or another
// length gives 0, which leaves the switch off.
ULONG ServiceValue(PUNICODE_STRING path, const char16_t* name) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key;
  if (!NT_SUCCESS(ZwOpenKey(&key, 0x20019, &attributes))) return 0;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  alignas(8) BYTE answer[kKeyValuePartialHeader + 4];
  ULONG got = 0;
  const NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, answer, sizeof(answer), &got);
  ZwClose(key);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(answer);
  if (!NT_SUCCESS(status) || info->Type != 4 || info->DataLength != 4) return 0;
  ULONG value;
  std::memcpy(&value, info->Data, 4);
  return value;
}

}  // namespace

// Points at the live counters inside the driver's module, so the pointer is good only while the
// module stays loaded.
QZ_EXPORT const TestDriverStats* TestDriverStatistics() { return &gStats; }

// FailEntry is tested before anything is allocated or set in the driver object, so a failed start
// leaves nothing to undo.
QZ_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  gStats = TestDriverStats{};
  ++gStats.entryCalls;
  // Length is in bytes, two to a character. A path of 300 characters is cut to 255, and the zeroed
  // structure supplies the terminator in the last of the 256 places.
  const size_t n = registryPath->Length / 2 < 255 ? registryPath->Length / 2 : 255;
  std::memcpy(gStats.registryPath, registryPath->Buffer, n * 2);
  if (ServiceValue(registryPath, u"FailEntry") == 1) return STATUS_UNSUCCESSFUL;
  if (ServiceValue(registryPath, u"LeakBlock") == 1)
    gLeak = ExAllocatePoolWithTag(PagedPool, 16, qz::kernelmode::Tag("Leak"));
  RtlInitUnicodeString(&gAllocatorItem.ObjectClass, KSSTRING_Allocator);
  RtlInitUnicodeString(&gPinItem.ObjectClass, KSSTRING_Pin);
  KsSetMajorFunctionHandler(driver, IRP_MJ_CREATE);
  KsSetMajorFunctionHandler(driver, IRP_MJ_CLOSE);
  KsSetMajorFunctionHandler(driver, IRP_MJ_DEVICE_CONTROL);
  driver->MajorFunction[IRP_MJ_PNP] = KsDefaultDispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = KsDefaultDispatchPower;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = KsDefaultForwardIrp;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
