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
// For what the kernel cannot fail to do (the close of a file object): not charged, never fails.
void* AllocateReservedBlock(size_t bytes, ULONG tag);

// FILE_OBJECT Flags bit: a create succeeded on it, so its last reference sends IRP_MJ_CLOSE.
inline constexpr ULONG kFileOpened = 0x40000000;
// IRP Flags bits: buffered transfer (SystemBuffer to free, and to copy back for an input operation);
// an IRP the kernel built and frees at completion.
inline constexpr ULONG kIrpBufferedIo = 0x00000010;
inline constexpr ULONG kIrpDeallocateBuffer = 0x00000020;
inline constexpr ULONG kIrpInputOperation = 0x00000040;
inline constexpr ULONG kIrpBuilt = 0x40000000;
// IRP Flags bit: SystemBuffer is the stream probe's copy of the headers at UserBuffer (prefixed like a
// buffered transfer's), copied back when the request leaves its last driver and freed with the IRP.
inline constexpr ULONG kIrpStreamHeaders = 0x00000080;

// The stream probe's copy: `length` bytes of `headers` in a block of the buffered transfers' kind,
// attached to the IRP as its SystemBuffer. False when the block cannot be had.
bool AttachStreamHeaders(PIRP irp, const void* headers, ULONG length);

// The I/O manager's part once a completion reaches the top: copies a buffered answer back, frees the
// buffer and the MDLs, sets the status block and the event, and frees an IRP it built.
void FinishIrp(PIRP irp);
// Frees an IRP's stream-header copy, if it has one; or copies it back to UserBuffer first, as the
// request leaves its last driver.
void FreeStreamHeaders(PIRP irp);
void ReturnStreamHeaders(PIRP irp);
// Frees an IRP's MDL chain (unlocking what is locked).
void FreeMdlChain(PIRP irp);
// An IRP for a request the kernel must send (not charged, never null).
PIRP AllocateReservedIrp(CCHAR stackSize);
// The device of that name, referenced; null when there is none.
PDEVICE_OBJECT ReferenceNamedDevice(PCUNICODE_STRING name);
// Sends IRP_MJ_CLOSE for an opened file object to its device's stack and waits for it.
void SendClose(PFILE_OBJECT file);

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

// Stops the kernel when the caller runs above `highest` (file and registry calls need PASSIVE_LEVEL,
// freeing contiguous memory less than DISPATCH_LEVEL).
void CheckIrql(KIRQL highest, const char* call);

// Device timers: removed at IoDeleteDevice, waiting for a routine in progress.
void RemoveDeviceTimer(PDEVICE_OBJECT device);

}  // namespace qz::kernelmode
