// Placeholder bodies of the MDL, device-control and device-name calls while they are being built.
#include "kernelmode/internal.h"

extern "C" {
PMDL IoAllocateMdl(PVOID, ULONG, BOOLEAN, BOOLEAN, PIRP) { return nullptr; }
void IoFreeMdl(PMDL) {}
void MmProbeAndLockPages(PMDL, KPROCESSOR_MODE, LOCK_OPERATION) {}
void MmUnlockPages(PMDL) {}
void MmBuildMdlForNonPagedPool(PMDL) {}
PIRP IoBuildDeviceIoControlRequest(ULONG, PDEVICE_OBJECT, PVOID, ULONG, PVOID, ULONG, BOOLEAN, PKEVENT,
                                   PIO_STATUS_BLOCK) {
  return nullptr;
}
// Neither output pointer is written here, so a caller may look at its file and device only after
// checking the status.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING, ACCESS_MASK, PFILE_OBJECT*, PDEVICE_OBJECT*) {
  return STATUS_NOT_IMPLEMENTED;
}
// Starts at the device stored in the file object and lets IoGetAttachedDevice find the top of the
// stack above it. The file must not be null, because its DeviceObject is read without a check.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) { return IoGetAttachedDevice(file->DeviceObject); }
}

namespace qz::kernelmode {
NTSTATUS OpenDeviceFile(PDEVICE_OBJECT, PFILE_OBJECT, UNICODE_STRING*, ACCESS_MASK, HANDLE*, PFILE_OBJECT*) {
  return STATUS_NOT_IMPLEMENTED;
}
PFILE_OBJECT FileObjectOfHandle(HANDLE) { return nullptr; }
std::vector<std::pair<ULONG, size_t>> PoolLiveTags() { return {}; }
}  // namespace qz::kernelmode
