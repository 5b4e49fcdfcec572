// The points where the streaming engine and the diagnostics join the frame. The driver module links
// the engine (engine.cpp, engine_stream.cpp); the frame's hook tests link a stand-in that reports each
// call.
#pragma once

#include "frame/aec_frame.h"

namespace hwframe {

// Filter open, after the settings are read: queues, logs and blocks. A failure fails the open and
// leaves nothing of them behind.
NTSTATUS EngineSetUpInstance(AecDeviceExtension* device);
// Last close: everything EngineSetUpInstance made, the shared blocks among it.
void EngineTearDownInstance(AecDeviceExtension* device);
// Shared blocks made known to the outside device at open; taken back at close.
NTSTATUS EngineRegisterBlocks(AecDeviceExtension* device);
void EngineUnregisterBlocks(AecDeviceExtension* device);

// The capture worker, from the first pin opened to the last closed, both under the filter mutex (so
// there is one worker at most). A start failure fails the pin.
NTSTATUS EngineStartWorker(AecDeviceExtension* device);
void EngineStopWorker(AecDeviceExtension* device);

// A pin's state change, under the filter mutex, before the new state is recorded.
void EngineStateChange(AecPinObject* pin, KSSTATE from, KSSTATE to);
// A pin just made, under the filter mutex (its target, for pins 1 and 2, in the filter object).
void EnginePinOpened(AecPinObject* pin);
// A pin about to close, before the filter mutex is taken.
void EnginePinClosing(AecPinObject* pin);

// Streaming requests of pin 0 (reads) and pin 3 (writes), the partner open; `target` is the partner's
// target as the frame saw it (the engine sends to the target it holds itself). They complete, queue or
// pass on the request and return its status (STATUS_PENDING when the engine keeps it).
NTSTATUS EngineRead(AecPinObject* pin, PFILE_OBJECT target, PIRP irp);
NTSTATUS EngineWrite(AecPinObject* pin, PFILE_OBJECT target, PIRP irp);

// The device's one-second timer routine.
void EngineTimer(PDEVICE_OBJECT device, PVOID context);

}  // namespace hwframe
