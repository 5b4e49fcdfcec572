// Internals shared by the kernel's sources.
#pragma once

#include <functional>
#include <string>

#include "kernelmode/kernel.h"

namespace qz::kernelmode {

// Stops the kernel: prints the fault and aborts.
[[noreturn]] void Stop(const char* fault, const void* object = nullptr);

// Consumes one allocation attempt; false when it is the one a test made fail.
bool ChargeAllocation();

// Zero-filled pool memory for the kernel's own objects (charged, tagged, counted like any block).
void* AllocateKernelBlock(size_t bytes, ULONG tag);
void FreeKernelBlock(void* block, ULONG tag);

// Called by the pool as it frees [begin, begin + bytes): dispatcher objects inside die with it.
void DropDispatcherObjectsIn(const void* begin, size_t bytes);

// Gives a kernel object at `object` the platform object it waits through (the kernel owns the
// handle; a previous one at that address is closed), and takes it away.
void SetWaitHandle(const void* object, HANDLE handle);
void ClearWaitHandle(const void* object);

// The platform handle a waitable kernel object (dispatcher object or thread) waits through; null
// for an address that is none.
HANDLE WaitHandleOf(const void* object);

// Registers a counted kernel object of `type`; `destroy` runs when its last reference goes.
void RegisterObject(void* object, POBJECT_TYPE type, LONG references, std::function<void()> destroy);
// The object's type, null when the address is no registered object.
POBJECT_TYPE ObjectTypeOf(const void* object);

// The KTHREAD of a platform thread handle (made on first use); null when the handle is no thread.
PKTHREAD ThreadOfHandle(HANDLE handle);

// The NTSTATUS a Win32 error of the platform layer stands for (STATUS_UNSUCCESSFUL when none fits).
NTSTATUS StatusFromWin32(LONG error);
// A counted string as text; false when it is malformed (odd or oversized length, no buffer) or holds
// a zero character. A null string is empty.
bool TextOf(PCUNICODE_STRING s, std::u16string& out);

// Device timers: removed at IoDeleteDevice, waiting for a routine in progress.
void RemoveDeviceTimer(PDEVICE_OBJECT device);

}  // namespace qz::kernelmode
