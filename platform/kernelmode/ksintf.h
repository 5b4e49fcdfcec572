// \Device\KSINTF: the outside device a driver registers its shared blocks with. Tests install it or
// leave it out; installed, it records every request sent to it, keeps the blocks registered with it
// (each with the file object it came through, so a driver's removal takes only its own), and answers
// the two control codes: register one block (a 28-byte record) and remove every block of the sender.
//
// A registration record's address field is 32 bits wide: it carries a block id from KsIntfBlockId,
// never a kernel address (a 64-bit address does not fit, and an id reveals none). The id resolves to
// the block until the driver releases it.
#pragma once

#include <vector>

#include "base/guid.h"
#include "kernelmode/kernel.h"

// Control codes, internal device controls, buffered.
inline constexpr ULONG IOCTL_KSINTF_REGISTER_BLOCK = 0xEC052014;
inline constexpr ULONG IOCTL_KSINTF_REMOVE_BLOCKS = 0xEC052018;
inline constexpr ULONG kKsIntfRecordSize = 28;

extern "C" {
// A 32-bit id for a shared block of `size` bytes; 0 when none can be had.
QZ_KERNEL_API ULONG KsIntfBlockId(PVOID block, ULONG size);
// The id no longer resolves.
QZ_KERNEL_API void KsIntfReleaseBlockId(ULONG id);
}

namespace qz::kernelmode {

struct KsIntfRequest {
  UCHAR majorFunction;
  ULONG ioControlCode;      // device controls only
  std::vector<BYTE> input;  // a device control's input, up to 4096 bytes
  ULONG inputLength;        // as the request stated it
  ULONG outputLength;
  NTSTATUS status;  // what the device answered
};

// A block as the device keeps it: the record's fields, the file object it came through, and what
// its id resolves to now (null once the driver released the id).
struct KsIntfBlock {
  GUID identifier;
  ULONG flags;
  ULONG size;
  ULONG id;
  PFILE_OBJECT sender;
  BYTE* address;
  ULONG resolvedSize;
};

// Creates the device (and, once per process, its driver object). STATUS_OBJECT_NAME_COLLISION when it
// is installed already.
QZ_KERNEL_API NTSTATUS InstallKsIntf();
// Deletes the device and forgets its blocks; file objects still open on it keep it until they close.
QZ_KERNEL_API void RemoveKsIntf();
QZ_KERNEL_API std::vector<KsIntfRequest> KsIntfRequests();
// The blocks registered and not removed, in registration order.
QZ_KERNEL_API std::vector<KsIntfBlock> KsIntfBlocks();
// The status later device controls complete with (success by default); a failure registers nothing.
QZ_KERNEL_API void SetKsIntfAnswer(NTSTATUS status);
// What an id resolves to now (null, size 0 when nothing).
QZ_KERNEL_API BYTE* KsIntfResolveBlockId(ULONG id, ULONG* size);

}  // namespace qz::kernelmode
