// Placeholder bodies while the library is being built: every call reports STATUS_NOT_IMPLEMENTED.
#include "kernelmode/ks/ks.h"

extern "C" {
// Nothing is allocated and the header pointer is not written, so a caller must check the status
// with NT_SUCCESS, which is false here, before using the handle.
NTSTATUS KsAllocateDeviceHeader(KSDEVICE_HEADER*, ULONG, PKSOBJECT_CREATE_ITEM) { return STATUS_NOT_IMPLEMENTED; }
void KsFreeDeviceHeader(KSDEVICE_HEADER) {}
NTSTATUS KsAllocateObjectHeader(KSOBJECT_HEADER*, ULONG, PKSOBJECT_CREATE_ITEM, PIRP, const KSDISPATCH_TABLE*) {
  return STATUS_NOT_IMPLEMENTED;
}
void KsFreeObjectHeader(PVOID) {}
void KsSetDevicePnpAndBaseObject(KSDEVICE_HEADER, PDEVICE_OBJECT, PDEVICE_OBJECT) {}
// The return type has no room for a status, so null is the only failure signal; test it before
// dereferencing.
PDEVICE_OBJECT KsQueryDevicePnpObject(KSDEVICE_HEADER) { return nullptr; }
NTSTATUS KsReferenceSoftwareBusObject(KSDEVICE_HEADER) { return STATUS_NOT_IMPLEMENTED; }
void KsDereferenceSoftwareBusObject(KSDEVICE_HEADER) {}
// The IRP comes back untouched: it is not completed and IoStatus is not set, so the returned
// status is the only result.
NTSTATUS KsDispatchIrp(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsSetMajorFunctionHandler(PDRIVER_OBJECT, ULONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsDispatchInvalidDeviceRequest(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsDefaultDeviceIoCompletion(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsDefaultDispatchPnp(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsDefaultDispatchPower(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsDefaultForwardIrp(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsPropertyHandler(PIRP, ULONG, const KSPROPERTY_SET*) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsPinPropertyHandler(PIRP, PKSPROPERTY, PVOID, ULONG, const KSPIN_DESCRIPTOR*) {
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS KsPinDataIntersection(PIRP, PKSP_PIN, PVOID, ULONG, const KSPIN_DESCRIPTOR*, PFNKSINTERSECTHANDLER) {
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS KsTopologyPropertyHandler(PIRP, PKSPROPERTY, PVOID, const KSTOPOLOGY*) { return STATUS_NOT_IMPLEMENTED; }
// The connect pointer stays as the caller left it; read it only after a success status.
NTSTATUS KsValidateConnectRequest(PIRP, ULONG, const KSPIN_DESCRIPTOR*, PKSPIN_CONNECT*) {
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS KsProbeStreamIrp(PIRP, ULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
// Neither the list nor the IRP is changed and the lock is not taken, which agrees with the removal
// call below returning null whatever the list holds.
void KsAddIrpToCancelableQueue(PLIST_ENTRY, PKSPIN_LOCK, PIRP, KSLIST_ENTRY_LOCATION, PDRIVER_CANCEL) {}
PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY, PKSPIN_LOCK, KSLIST_ENTRY_LOCATION, KSIRP_REMOVAL_OPERATION) {
  return nullptr;
}
void KsRemoveSpecificIrpFromCancelableQueue(PIRP) {}
void KsReleaseIrpOnCancelableQueue(PIRP, PDRIVER_CANCEL) {}
void KsCancelIo(PLIST_ENTRY, PKSPIN_LOCK) {}
void KsCancelRoutine(PDEVICE_OBJECT, PIRP) {}
NTSTATUS KsValidateAllocatorCreateRequest(PIRP, PKSALLOCATOR_FRAMING*) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KsCreateDefaultAllocator(PIRP) { return STATUS_NOT_IMPLEMENTED; }
}

namespace qz::ks {
// No pool buffer is made and the UNICODE_STRING is not filled in, so after this status there is
// nothing to free.
NTSTATUS BuildCreateName(std::u16string_view, const void*, size_t, UNICODE_STRING*) { return STATUS_NOT_IMPLEMENTED; }
// False leaves both outputs unwritten, so initialise them or test the result first.
bool CreateParameters(PIRP, const BYTE**, ULONG*) { return false; }
// Constant zero matches the reference and dereference calls above, which keep no count.
LONG SoftwareBusReferences(KSDEVICE_HEADER) { return 0; }
void FailNextBusReference(NTSTATUS) {}
bool AllocatorFramingOf(PFILE_OBJECT, KSALLOCATOR_FRAMING*) { return false; }
}  // namespace qz::ks
