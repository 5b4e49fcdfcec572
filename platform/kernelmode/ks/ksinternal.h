// Internals shared by the kernel-streaming library's sources.
#pragma once

#include "kernelmode/internal.h"
#include "kernelmode/ks/ks.h"

namespace qz::ks {

// The parts of a create name: the object class (without the leading backslash) and, after the next
// backslash, the parameters at the next 8-byte boundary. False for a malformed name (odd length, no
// buffer).
struct CreateName {
  std::u16string_view objectClass;
  const BYTE* parameters = nullptr;
  ULONG bytes = 0;
  bool hasParameters = false;
};
bool ParseCreateName(PCUNICODE_STRING name, CreateName* out);

// The library's own headers, known by address so that a file object's or device's first field is
// checked before it is followed.
bool IsLiveObjectHeader(const void* header);
bool IsLiveDeviceHeader(const void* header);
// The object header a file object's context starts with; null when it has none the library made.
KSIOBJECT_HEADER* ObjectHeaderOf(PFILE_OBJECT file);
const KSDISPATCH_TABLE* DispatchTableOf(KSIOBJECT_HEADER* header);
// The device header a device extension starts with; null when it is none.
KSIDEVICE_HEADER* DeviceHeaderOf(PDEVICE_OBJECT device);
// Create items of a header, for the create dispatch.
void CreateItemsOf(KSIDEVICE_HEADER* header, PKSOBJECT_CREATE_ITEM* items, ULONG* count);
void CreateItemsOf(KSIOBJECT_HEADER* header, PKSOBJECT_CREATE_ITEM* items, ULONG* count);

// Completes an IRP with a status (and no information), returning the status.
NTSTATUS Complete(PIRP irp, NTSTATUS status);

}  // namespace qz::ks
