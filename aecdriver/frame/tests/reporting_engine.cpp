// A stand-in engine for the frame's tests: the hooks the frame calls on pins, states and the timer are
// reported on the debug output; the rest does what the driver's own placeholder does.
#include "frame/engine.h"

namespace hwframe {

NTSTATUS EngineSetUpInstance(AecDeviceExtension*) { return STATUS_SUCCESS; }
void EngineTearDownInstance(AecDeviceExtension* device) { device->services.Blocks()->FreeAllBlocks(); }
NTSTATUS EngineRegisterBlocks(AecDeviceExtension*) { return STATUS_SUCCESS; }
void EngineUnregisterBlocks(AecDeviceExtension*) {}

NTSTATUS EngineStartWorker(AecDeviceExtension*) {
  DbgPrint("worker start;");
  return STATUS_SUCCESS;
}

void EngineStopWorker(AecDeviceExtension*) { DbgPrint("worker stop;"); }

void EngineStateChange(AecPinObject* pin, KSSTATE from, KSSTATE to) {
  DbgPrint("pin %u %d>%d;", pin->pinId, static_cast<int>(from), static_cast<int>(to));
}

void EnginePinOpened(AecPinObject*) {}
void EnginePinClosing(AecPinObject* pin) { DbgPrint("closing %u;", pin->pinId); }

NTSTATUS EngineRead(AecPinObject*, PFILE_OBJECT target, PIRP irp) { return PassDown(target, irp); }
NTSTATUS EngineWrite(AecPinObject*, PFILE_OBJECT target, PIRP irp) { return PassDown(target, irp); }

void EngineTimer(PDEVICE_OBJECT, PVOID) { DbgPrint("tick;"); }

}  // namespace hwframe
