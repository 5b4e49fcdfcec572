// The driver's kernel: the kernel services a kernel-mode driver calls, in user mode. Strings, time,
// debug output, pool, spin locks and dispatcher objects, system threads, work items, the I/O timer,
// driver and device objects, IRPs and file objects. Everything blocking goes through the platform's
// one wait primitive, so the manual and virtual clocks drive kernel waits and timers too.
//
// IRQL is tracked per thread and checked where a real kernel would stop (waiting above APC_LEVEL,
// file and registry calls above PASSIVE_LEVEL, freeing contiguous memory at DISPATCH_LEVEL, releasing
// a spin lock that is not held); such driver faults, and the others a real kernel stops on
// (an IRP completed twice, freeing memory that is not a live block), abort the process with a message
// that names the fault.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/wintypes.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "kernelmode/ntstatus.h"
#include "registry/registry.h"

#define QZ_KERNEL_API __attribute__((visibility("default")))

using CCHAR = char;
using CSHORT = int16_t;
using PCHAR = char*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCSTR = const char*;
using PULONG = ULONG*;
using PLONG = LONG*;
using PUCHAR = UCHAR*;
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHANDLE = HANDLE*;
using ACCESS_MASK = ULONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
using KPRIORITY = LONG;
using KPROCESSOR_MODE = CCHAR;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using DEVICE_TYPE = ULONG;

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

// ---- Strings ---------------------------------------------------------------------------------
// Lengths are in bytes and exclude any terminating zero.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;
struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;

extern "C" {
QZ_KERNEL_API void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source);
QZ_KERNEL_API void RtlInitAnsiString(PANSI_STRING dest, PCSTR source);
// Copies as much as fits; terminates with a zero when there is room for it.
QZ_KERNEL_API void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source);
// STATUS_BUFFER_TOO_SMALL (and dest unchanged) when the result would not fit.
QZ_KERNEL_API NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source);
QZ_KERNEL_API NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source);
QZ_KERNEL_API BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
// ANSI is code page 1252. With `allocate` the buffer comes from pool and is freed with the matching
// RtlFree function; without it, STATUS_BUFFER_OVERFLOW when dest is too small.
QZ_KERNEL_API NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING dest, PCANSI_STRING source, BOOLEAN allocate);
QZ_KERNEL_API NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING dest, PCUNICODE_STRING source, BOOLEAN allocate);
QZ_KERNEL_API void RtlFreeUnicodeString(PUNICODE_STRING string);
QZ_KERNEL_API void RtlFreeAnsiString(PANSI_STRING string);
}

// ---- Time and debug output -------------------------------------------------------------------
extern "C" {
// System time in 100 ns units since 1601 (UTC), from the platform clock.
QZ_KERNEL_API void KeQuerySystemTime(PLARGE_INTEGER time);
// 100 ns units since the platform clock's origin.
QZ_KERNEL_API ULONGLONG KeQueryInterruptTime();
// Interval-clock ticks; one tick is KeQueryTimeIncrement() 100 ns units.
QZ_KERNEL_API void KeQueryTickCount(PLARGE_INTEGER ticks);
QZ_KERNEL_API ULONG KeQueryTimeIncrement();
QZ_KERNEL_API LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
// Formats like printf and hands the text to the debug sink.
QZ_KERNEL_API ULONG DbgPrint(PCSTR format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] QZ_KERNEL_API void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
}

// ---- Pool --------------------------------------------------------------------------------------
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2, NonPagedPoolCacheAligned = 4 };

extern "C" {
// Null when the pool is exhausted, above 1 GiB, or when a test made this allocation fail. Not
// zero-filled.
QZ_KERNEL_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
QZ_KERNEL_API PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
QZ_KERNEL_API void ExFreePool(PVOID block);
// The tag must be the one the block was allocated with.
QZ_KERNEL_API void ExFreePoolWithTag(PVOID block, ULONG tag);
// Zero-filled here; `highest` is accepted and ignored. Requests above 1 GiB fail, as does 0.
QZ_KERNEL_API PVOID MmAllocateContiguousMemory(SIZE_T bytes, PHYSICAL_ADDRESS highest);
QZ_KERNEL_API void MmFreeContiguousMemory(PVOID block);
}

// ---- Lists -------------------------------------------------------------------------------------
struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline bool RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY first = head->Flink;
  entry->Flink = first;
  entry->Blink = head;
  first->Blink = entry;
  head->Flink = entry;
}

// ---- Spin locks, IRQL, dispatcher objects ------------------------------------------------------
// Dispatcher objects carry no state of their own: the kernel keeps each one's platform object,
// found by its address. Re-initialising an address replaces its object; freeing a pool block drops
// the objects inside it.
struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Reserved[3];
  LONG SignalState;
};
struct KEVENT {
  DISPATCHER_HEADER Header;
};
struct KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
};
struct KMUTEX {
  DISPATCHER_HEADER Header;
};
struct FAST_MUTEX {
  LONG Count;
  PVOID Owner;
  ULONG Contention;
  KIRQL OldIrql;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;
using PKSEMAPHORE = KSEMAPHORE*;
using PKMUTEX = KMUTEX*;
using PFAST_MUTEX = FAST_MUTEX*;

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };
enum KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest };
struct KWAIT_BLOCK {
  PVOID Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;
inline constexpr LONG EVENT_INCREMENT = 1;
inline constexpr LONG IO_NO_INCREMENT = 0;
inline constexpr LONG SEMAPHORE_INCREMENT = 1;

extern "C" {
QZ_KERNEL_API KIRQL KeGetCurrentIrql();
QZ_KERNEL_API void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
QZ_KERNEL_API void KeLowerIrql(KIRQL newIrql);

QZ_KERNEL_API void KeInitializeSpinLock(PKSPIN_LOCK lock);
QZ_KERNEL_API void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
QZ_KERNEL_API void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
QZ_KERNEL_API void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
QZ_KERNEL_API void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

QZ_KERNEL_API void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Return the previous state (0 or 1).
QZ_KERNEL_API LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
QZ_KERNEL_API LONG KeResetEvent(PRKEVENT event);
QZ_KERNEL_API void KeClearEvent(PRKEVENT event);
QZ_KERNEL_API LONG KeReadStateEvent(PRKEVENT event);

// A release beyond the limit is a driver fault (the kernel stops).
QZ_KERNEL_API void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
QZ_KERNEL_API LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);

// Kernel mutexes are recursive and owned; releasing one the caller does not own is a driver fault.
QZ_KERNEL_API void KeInitializeMutex(PKMUTEX mutex, ULONG level);
QZ_KERNEL_API LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);

// Fast mutexes are not recursive; they raise the owner to APC_LEVEL.
QZ_KERNEL_API void ExInitializeFastMutex(PFAST_MUTEX mutex);
QZ_KERNEL_API void ExAcquireFastMutex(PFAST_MUTEX mutex);
QZ_KERNEL_API BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX mutex);
QZ_KERNEL_API void ExReleaseFastMutex(PFAST_MUTEX mutex);

// `timeout`: null waits without limit; negative is relative, positive an absolute system time, both
// in 100 ns units. Returns STATUS_WAIT_0 + i, STATUS_ABANDONED_WAIT_0 + i or STATUS_TIMEOUT. Objects
// are events, semaphores, mutexes and thread objects.
QZ_KERNEL_API NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                             PLARGE_INTEGER timeout);
QZ_KERNEL_API NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON reason,
                                                KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                                PKWAIT_BLOCK waitBlocks);
QZ_KERNEL_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// Interlocked lists: the list operations under a spin lock.
QZ_KERNEL_API PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
QZ_KERNEL_API PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
// Null when the list is empty.
QZ_KERNEL_API PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);
}

// ---- System threads ----------------------------------------------------------------------------
struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
using PKSTART_ROUTINE = void (*)(PVOID context);
struct OBJECT_ATTRIBUTES;
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
inline constexpr KPRIORITY LOW_PRIORITY = 0;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;

extern "C" {
// The handle is the thread's; close it with ZwClose. Priorities are recorded, never applied.
QZ_KERNEL_API NTSTATUS PsCreateSystemThread(PHANDLE thread, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                            HANDLE process, PCLIENT_ID clientId, PKSTART_ROUTINE start, PVOID context);
// Ends the calling system thread (its stack unwinds).
[[noreturn]] QZ_KERNEL_API NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
QZ_KERNEL_API PKTHREAD KeGetCurrentThread();
QZ_KERNEL_API PETHREAD PsGetCurrentThread();
// Returns the previous priority.
QZ_KERNEL_API KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
QZ_KERNEL_API KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
}

// ---- Driver and device objects, IRPs, file objects ----------------------------------------------
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct FILE_OBJECT;
struct IO_STACK_LOCATION;
struct IO_TIMER;
struct IO_WORKITEM;
struct MDL;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;
using PIO_WORKITEM = IO_WORKITEM*;
using PMDL = MDL*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
using PIO_TIMER_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Stack location control bits.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Device flags.
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_EXCLUSIVE = 0x00000008;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

inline constexpr DEVICE_TYPE FILE_DEVICE_KS = 0x0000002F;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;

inline constexpr CSHORT IO_TYPE_DRIVER = 4;
inline constexpr CSHORT IO_TYPE_DEVICE = 3;
inline constexpr CSHORT IO_TYPE_IRP = 6;
inline constexpr CSHORT IO_TYPE_FILE = 5;

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
};

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the driver's devices, newest first, linked by NextDevice
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  DRIVER_EXTENSION* DriverExtension;
  UNICODE_STRING DriverName;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVOBJ_EXTENSION {
  PDEVICE_OBJECT DeviceObject;
  ULONG ExtensionFlags;       // the kernel's: delete pending
  PDEVICE_OBJECT AttachedTo;  // the device this one is attached on top of
};

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;  // the device attached on top of this one
  PIRP CurrentIrp;
  IO_TIMER* Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  DEVOBJ_EXTENSION* DeviceObjectExtension;
};

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;
  PVOID FsContext2;
  FILE_OBJECT* RelatedFileObject;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  ULONG Flags;
  UNICODE_STRING FileName;
  LARGE_INTEGER CurrentByteOffset;
};

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      PVOID SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  UCHAR CompletionState;  // the kernel's: whether a completion has run to the end
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];
      PETHREAD Thread;
      LIST_ENTRY ListEntry;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
};

extern "C" {
// Kernel-side creation of the object the loader hands to DriverEntry (its dispatch table answers
// STATUS_INVALID_DEVICE_REQUEST until the driver fills it).
QZ_KERNEL_API NTSTATUS IoCreateDriverObject(PCUNICODE_STRING name, PDRIVER_OBJECT* driver);
// Refused (STATUS_DEVICE_BUSY) while the driver still has devices.
QZ_KERNEL_API NTSTATUS IoDeleteDriverObject(PDRIVER_OBJECT driver);

// The extension is zero-filled. A name already in use gives STATUS_OBJECT_NAME_COLLISION.
QZ_KERNEL_API NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                                      DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                      PDEVICE_OBJECT* device);
// The memory goes when the last reference does (ObDereferenceObject, queued work items).
QZ_KERNEL_API void IoDeleteDevice(PDEVICE_OBJECT device);
// Attaches `source` on top of `target`'s stack; returns the device it was attached to.
QZ_KERNEL_API PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
QZ_KERNEL_API void IoDetachDevice(PDEVICE_OBJECT target);
QZ_KERNEL_API PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);
QZ_KERNEL_API PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);

QZ_KERNEL_API USHORT IoSizeOfIrp(CCHAR stackSize);
// Zero-filled, every stack location free; null when the pool is exhausted.
QZ_KERNEL_API PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
QZ_KERNEL_API void IoFreeIrp(PIRP irp);
// Readies an IRP (with IoAllocateIrp's stack size) for another request.
QZ_KERNEL_API void IoReuseIrp(PIRP irp, NTSTATUS status);
QZ_KERNEL_API NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
// Completes the IRP from the current stack location up. A second completion of one IRP, a
// completion with STATUS_PENDING or with a cancel routine still set stops the kernel.
QZ_KERNEL_API void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
// Sets `Irp->Cancel`, and calls the cancel routine (with the cancel spin lock held) when there is one.
QZ_KERNEL_API BOOLEAN IoCancelIrp(PIRP irp);
QZ_KERNEL_API void IoAcquireCancelSpinLock(PKIRQL irql);
QZ_KERNEL_API void IoReleaseCancelSpinLock(KIRQL irql);

QZ_KERNEL_API PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
// Work items run one at a time, in queue order, on a system worker thread at PASSIVE_LEVEL.
QZ_KERNEL_API void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, int queueType, PVOID context);
QZ_KERNEL_API void IoFreeWorkItem(PIO_WORKITEM item);

// The device's one-second timer; a second initialisation replaces routine and context.
QZ_KERNEL_API NTSTATUS IoInitializeTimer(PDEVICE_OBJECT device, PIO_TIMER_ROUTINE routine, PVOID context);
QZ_KERNEL_API void IoStartTimer(PDEVICE_OBJECT device);
QZ_KERNEL_API void IoStopTimer(PDEVICE_OBJECT device);
}

// ---- MDLs, device I/O controls, device names ------------------------------------------------------
// An MDL describes a buffer; in one address space its system address is the buffer itself.
struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
};
inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// Plug-and-play minor functions.
inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// Transfer methods, the low two bits of a control code.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

extern "C" {
// Null when the pool is exhausted. With an IRP: the first MDL becomes its MdlAddress, a secondary one
// is chained at the end. IoFreeMdl unlocks a locked MDL.
QZ_KERNEL_API PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                                 PIRP irp);
QZ_KERNEL_API void IoFreeMdl(PMDL mdl);
QZ_KERNEL_API void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
QZ_KERNEL_API void MmUnlockPages(PMDL mdl);
QZ_KERNEL_API void MmBuildMdlForNonPagedPool(PMDL mdl);

// A device control request to `device`, its buffers placed by the code's transfer method (buffered:
// the input copied into SystemBuffer and up to the output length copied back at completion; neither:
// Type3InputBuffer and UserBuffer; direct: SystemBuffer for the input, an MDL for the output). The
// kernel frees it when it completes, after setting the status block and the event. Null when the
// pool is exhausted.
QZ_KERNEL_API PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                                 ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                                 BOOLEAN internalDeviceIoControl, PKEVENT event,
                                                 PIO_STATUS_BLOCK ioStatusBlock);
// Opens a named device: a referenced file object on it and the top of its stack.
// STATUS_OBJECT_NAME_NOT_FOUND when no device has the name. ObDereferenceObject(file) ends the use.
QZ_KERNEL_API NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK access, PFILE_OBJECT* file,
                                                PDEVICE_OBJECT* device);
// The top of the stack of the file object's device.
QZ_KERNEL_API PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file);
}

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  if (!(mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags = static_cast<CSHORT>(mdl->MdlFlags | MDL_MAPPED_TO_SYSTEM_VA);
  }
  return mdl->MappedSystemVa;
}

inline constexpr int DelayedWorkQueue = 1;
inline constexpr int CriticalWorkQueue = 0;

// A work item a driver keeps inside a record of its own; it runs on the same worker as IoQueueWorkItem's,
// in one queue order with them. It must not be queued again while it is queued.
using PWORKER_THREAD_ROUTINE = void (*)(PVOID parameter);
struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;
inline void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}
extern "C" QZ_KERNEL_API void ExQueueWorkItem(PWORK_QUEUE_ITEM item, int queueType);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
// Makes the next location the current one without calling a driver (for a request a driver
// answers itself).
inline void IoSetNextIrpStackLocation(PIRP irp) {
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_SEQ_CST);
}

// ---- Objects and handles -----------------------------------------------------------------------
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

extern "C" {
// Pointers to the types, as drivers pass them: *IoFileObjectType.
QZ_KERNEL_API extern POBJECT_TYPE* IoFileObjectType;
QZ_KERNEL_API extern POBJECT_TYPE* PsThreadType;
QZ_KERNEL_API extern POBJECT_TYPE* IoDeviceObjectType;

// Takes a reference to the object a handle names. A type given must match (STATUS_OBJECT_TYPE_MISMATCH);
// a handle that names no kernel object gives STATUS_INVALID_HANDLE.
QZ_KERNEL_API NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                                 KPROCESSOR_MODE mode, PVOID* object, POBJECT_HANDLE_INFORMATION info);
QZ_KERNEL_API void ObReferenceObject(PVOID object);
QZ_KERNEL_API void ObDereferenceObject(PVOID object);
QZ_KERNEL_API NTSTATUS ZwClose(HANDLE handle);
}

// ---- Registry -------------------------------------------------------------------------------------
// Keys are named by absolute paths "\Registry\Machine\..." (HKEY_LOCAL_MACHINE) and
// "\Registry\User\..." (HKEY_USERS) in the platform registry store, or relative to an open key given
// as RootDirectory. Names compare case-insensitively whatever the attributes say. The handles are
// the store's key handles; ZwClose closes them.
struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES a, PUNICODE_STRING name, ULONG attributes, HANDLE root,
                                       PVOID security) {
  a->Length = sizeof(OBJECT_ATTRIBUTES);
  a->RootDirectory = root;
  a->ObjectName = name;
  a->Attributes = attributes;
  a->SecurityDescriptor = security;
  a->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
// The fixed part of a partial-information answer; the data follows it.
inline constexpr ULONG kKeyValuePartialHeader = 12;
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == kKeyValuePartialHeader);

extern "C" {
QZ_KERNEL_API NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
// `createOptions` takes REG_OPTION_VOLATILE; `disposition` receives REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. Key classes are not kept.
QZ_KERNEL_API NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG titleIndex,
                                   PUNICODE_STRING keyClass, ULONG createOptions, PULONG disposition);
// Only KeyValuePartialInformation is answered. A buffer shorter than the fixed part gives
// STATUS_BUFFER_TOO_SMALL; one that holds the fixed part but not all the data gives
// STATUS_BUFFER_OVERFLOW with the fixed part filled and no data. Both report the length needed.
// Text values come as stored: UTF-16LE.
QZ_KERNEL_API NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                                       PVOID information, ULONG length, PULONG resultLength);
// Text values are given in UTF-16LE. Values are limited to 1 MB (STATUS_INVALID_PARAMETER).
QZ_KERNEL_API NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                                     ULONG dataSize);
}

// ---- Files -----------------------------------------------------------------------------------------
// Files are named "\DosDevices\C:\..." or "\??\C:\..." and live in the drive folders of the drive
// map. Drive Z: (the host's own root) and any path that is no plain drive path are refused
// (STATUS_OBJECT_PATH_SYNTAX_BAD), so a driver never writes outside the drive folders. The handles are
// platform file handles; ZwClose closes them.
inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK FILE_GENERIC_WRITE = 0x00120116;
inline constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;

inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
inline constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;

// IO_STATUS_BLOCK Information after a create.
inline constexpr ULONG_PTR FILE_SUPERSEDED = 0;
inline constexpr ULONG_PTR FILE_OPENED = 1;
inline constexpr ULONG_PTR FILE_CREATED = 2;
inline constexpr ULONG_PTR FILE_OVERWRITTEN = 3;
inline constexpr ULONG_PTR FILE_EXISTS = 4;
inline constexpr ULONG_PTR FILE_DOES_NOT_EXIST = 5;

using PIO_APC_ROUTINE = void (*)(PVOID context, PIO_STATUS_BLOCK status, ULONG reserved);

extern "C" {
// Synchronous always. Share modes are recorded, not enforced, as by the platform's CreateFile. Folders are
// not created (FILE_DIRECTORY_FILE gives STATUS_NOT_SUPPORTED).
QZ_KERNEL_API NTSTATUS ZwCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                    PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                                    ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                                    ULONG eaLength);
// Writes at `byteOffset` when given, else at the file position, which advances by what was written.
// `event`, `apcRoutine` and `key` are not supported (STATUS_NOT_SUPPORTED when given).
QZ_KERNEL_API NTSTATUS ZwWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                                   PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                                   PULONG key);
}

// ---- For the host and for tests ------------------------------------------------------------------
namespace qz::kernelmode {

// Priority a system thread starts at.
inline constexpr KPRIORITY kSystemThreadPriorityDefault = 8;

// Pool tags as they read in a debugger: the first character is the lowest byte.
constexpr ULONG Tag(const char (&s)[5]) {
  return static_cast<ULONG>(static_cast<unsigned char>(s[0])) |
         (static_cast<ULONG>(static_cast<unsigned char>(s[1])) << 8) |
         (static_cast<ULONG>(static_cast<unsigned char>(s[2])) << 16) |
         (static_cast<ULONG>(static_cast<unsigned char>(s[3])) << 24);
}

// Live pool blocks with this tag, and live contiguous blocks.
QZ_KERNEL_API size_t PoolLiveCount(ULONG tag);
QZ_KERNEL_API size_t ContiguousLiveCount();
// Every allocation attempt counts (pool, contiguous memory, IRPs, work items, devices, system
// threads, file creates). FailAllocation(n) makes the n-th attempt from now fail, once; 0 cancels.
QZ_KERNEL_API uint64_t AllocationAttempts();
QZ_KERNEL_API void FailAllocation(uint64_t n);

// Debug output: every DbgPrint goes to the sink when one is set; to stderr when enabled (by this
// or by QZ_DBGPRINT=1 in the environment); otherwise nowhere.
using DebugSink = void (*)(const char* text, void* context);
QZ_KERNEL_API void SetDebugSink(DebugSink sink, void* context);
QZ_KERNEL_API void SetDebugPrintToStderr(bool enabled);

// Opens a file object on a device the way the I/O manager does: the file object (with `name` as its
// FileName, taken over by the file object, and `related` as its related file object) goes to the top
// of the device's stack in an IRP_MJ_CREATE, waited for when pending. On success the handle holds
// the one reference; when the last reference goes the device gets an IRP_MJ_CLOSE for it. On failure
// the file object is gone (without a close) and the create's status returned. The requestor mode of
// the create is UserMode, as for a client's open.
QZ_KERNEL_API NTSTATUS OpenDeviceFile(PDEVICE_OBJECT device, PFILE_OBJECT related, UNICODE_STRING* name,
                                      ACCESS_MASK access, HANDLE* handle, PFILE_OBJECT* file);
// The file object a handle names, without a reference (null when it names none).
QZ_KERNEL_API PFILE_OBJECT FileObjectOfHandle(HANDLE handle);
// Live pool blocks of every tag that has any, for leak reports.
QZ_KERNEL_API std::vector<std::pair<ULONG, size_t>> PoolLiveTags();

// A file object on `device` and a handle to it (the I/O manager's half of an open, without the
// create request). The handle holds one reference; ZwClose drops it. Null fields stay null.
QZ_KERNEL_API NTSTATUS CreateFileObject(PDEVICE_OBJECT device, PFILE_OBJECT related, PFILE_OBJECT* file,
                                        HANDLE* handle);
// The reference count the kernel keeps for an object (0 for an address that is not one).
QZ_KERNEL_API LONG ObjectReferenceCount(PVOID object);

// System threads whose routine has started and not yet returned.
QZ_KERNEL_API LONG RunningSystemThreads();

// Waits (in real time) until every queued work item has run and the worker is idle.
QZ_KERNEL_API void DrainWorkItems();

// Creates (or keeps) the service key HKLM\SYSTEM\CurrentControlSet\Services\<service> and returns the
// kernel path a driver is given for it ("\Registry\Machine\SYSTEM\..."); empty when the name is no
// plain key name (empty, over 255 characters, a backslash) or the key could not be created.
QZ_KERNEL_API std::u16string InstallServiceKey(std::string_view service);

}  // namespace qz::kernelmode
