// The engine as it stands before streaming is built: nothing to set up, streaming requests passed
// straight to the partner pin's target.
#include "frame/engine.h"

namespace hwframe {

NTSTATUS EngineSetUpInstance(AecDeviceExtension*) { return STATUS_SUCCESS; }

void EngineTearDownInstance(AecDeviceExtension* device) { device->services.Blocks()->FreeAllBlocks(); }

NTSTATUS EngineRegisterBlocks(AecDeviceExtension*) { return STATUS_SUCCESS; }
void EngineUnregisterBlocks(AecDeviceExtension*) {}

NTSTATUS EngineStartWorker(AecDeviceExtension*) { return STATUS_SUCCESS; }
void EngineStopWorker(AecDeviceExtension*) {}

void EngineStateChange(AecPinObject*, KSSTATE, KSSTATE) {}
void EnginePinClosing(AecPinObject*) {}

NTSTATUS EngineRead(AecPinObject*, PFILE_OBJECT target, PIRP irp) { return PassDown(target, irp); }
NTSTATUS EngineWrite(AecPinObject*, PFILE_OBJECT target, PIRP irp) { return PassDown(target, irp); }

void EngineTimer(PDEVICE_OBJECT, PVOID) {}

}  // namespace hwframe
