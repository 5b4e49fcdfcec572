// \Device\KSINTF: the outside device a driver registers its shared blocks with. Tests install it or
// leave it out; installed, it records every request sent to it and answers with the status the test
// sets (success by default).
#pragma once

#include <vector>

#include "kernelmode/kernel.h"

namespace qz::kernelmode {

struct KsIntfRequest {
  UCHAR majorFunction;
  ULONG ioControlCode;        // device controls only
  std::vector<BYTE> input;    // a device control's input, up to 4096 bytes
  ULONG inputLength;          // as the request stated it
  ULONG outputLength;
};

// Creates the device (and, once per process, its driver object). STATUS_OBJECT_NAME_COLLISION when it
// is installed already.
QZ_KERNEL_API NTSTATUS InstallKsIntf();
// Deletes the device; file objects still open on it keep it until they close.
QZ_KERNEL_API void RemoveKsIntf();
QZ_KERNEL_API std::vector<KsIntfRequest> KsIntfRequests();
// The status later device controls complete with.
QZ_KERNEL_API void SetKsIntfAnswer(NTSTATUS status);

}  // namespace qz::kernelmode
