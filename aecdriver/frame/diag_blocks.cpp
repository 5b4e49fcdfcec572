// The driver's shared blocks (the test block and the ring statistics) and the announcement of every
// block of the table to the outside device \Device\KSINTF.
#include <cstring>

#include "frame/diag_state.h"
#include "frame/stream/echo_ring.h"
#include "kernelmode/ksintf.h"

namespace hwframe {

namespace {

constexpr ACCESS_MASK kAllAccess = 0x001F01FF;

// Opens the outside device when it is not open. False when it does not exist: not an error.
bool OpenOutsideDevice(AecDeviceExtension* device) {
  if (device->outsideFile != nullptr) return true;
  std::u16string name = u"\\Device\\KSINTF";
  // Both lengths are in bytes and leave out the terminator: 14 characters give 28.
  UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT target = nullptr;
  if (!NT_SUCCESS(IoGetDeviceObjectPointer(&n, kAllAccess, &file, &target))) return false;
  device->outsideFile = file;
  device->outsideDevice = target;
  return true;
}

// The reference taken at the open is on the file object, and it keeps the device pointer valid, so
// both fields are cleared together. With nothing open this does nothing, so it can be called
// again.
void ReleaseOutsideDevice(AecDeviceExtension* device) {
  if (device->outsideFile != nullptr) ObDereferenceObject(device->outsideFile);
  device->outsideFile = nullptr;
  device->outsideDevice = nullptr;
}

// One request to the outside device; success when it does not exist. A failure lets the device go,
// to be opened again at the next send.
NTSTATUS SendToOutsideDevice(AecDeviceExtension* device, ULONG code, const BYTE* record) {
  if (code != IOCTL_KSINTF_REGISTER_BLOCK && code != IOCTL_KSINTF_REMOVE_BLOCKS) return STATUS_INVALID_HANDLE;
  // A registration must carry a record; a removal is sent without one and has no input.
  if (code == IOCTL_KSINTF_REGISTER_BLOCK && record == nullptr) return STATUS_INVALID_HANDLE;
  if (!OpenOutsideDevice(device)) return STATUS_SUCCESS;
  BYTE input[kKsIntfRecordSize];
  const ULONG inputLength = record != nullptr ? kKsIntfRecordSize : 0;
  if (record != nullptr) std::memcpy(input, record, sizeof input);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK io{};
  // TRUE makes this an internal device control request. The input, the event and the status block
  // live on this stack, so the function must not return while the request is pending.
  PIRP irp = IoBuildDeviceIoControlRequest(code, device->outsideDevice, record != nullptr ? input : nullptr,
                                           inputLength, nullptr, 0, TRUE, &done, &io);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (irp != nullptr) {
    IoGetNextIrpStackLocation(irp)->FileObject = device->outsideFile;
    status = IoCallDriver(device->outsideDevice, irp);
    if (status == STATUS_PENDING) {
      status = KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      // After a pending return the real outcome is in the status block, valid only once the event
      // is set. A request finished at once gives its status through IoCallDriver.
      if (NT_SUCCESS(status)) status = io.Status;
    }
  }
  if (!NT_SUCCESS(status)) ReleaseOutsideDevice(device);
  return status;
}

// Setting the count to zero makes a second call harmless and lets the next registration fill `ids`
// from the start.
void ReleaseIds(DiagState& d) {
  for (ULONG i = 0; i < d.idCount; ++i) KsIntfReleaseBlockId(d.ids[i]);
  d.idCount = 0;
}

// Returns null when the host refuses the block. Clearing it here means an outside reader finds
// zeros, not old memory, before the first store.
ULONG* AllocateZeroed(hwdsp::IHostBlocks* blocks, const GUID& id, DWORD size) {
  void* block = nullptr;
  if (blocks->AllocateBlock(&id, size, kSharedBlockFlags, &block) != hwdsp::kHostOk) return nullptr;
  std::memset(block, 0, size);
  return static_cast<ULONG*>(block);
}

}  // namespace

// The table is reset before any block is allocated. The test block exists only when the `ioTimer`
// setting is nonzero, while the ring block is always tried. A failed allocation is not reported:
// the pointer stays null, and DiagTimer or DiagRingStatistics then returns early.
void DiagAllocateBlocks(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr) return;
  hwdsp::IHostBlocks* blocks = device->services.Blocks();
  blocks->ResetTable(&d->table, &d->tableCount);
  d->idCount = 0;
  d->testBlock = nullptr;
  if (device->settings.ioTimer != 0) {
    d->testBlock = AllocateZeroed(blocks, kTestBlockId, kTestBlockSize);
    if (d->testBlock != nullptr) StoreWord(d->testBlock, kTestWordSize, kTestBlockSize);
  }
  d->ringBlock = AllocateZeroed(blocks, kRingBlockId, kRingBlockSize);
}

// The pointers are cleared before the memory is freed, so a later call that checks them finds
// null. FreeAllBlocks then takes whatever the host still holds, and the null table makes
// DiagRegisterBlocks return success without announcing anything.
void DiagFreeBlocks(DiagState& d) {
  hwdsp::IHostBlocks* blocks = d.device->services.Blocks();
  ULONG* test = d.testBlock;
  ULONG* ring = d.ringBlock;
  d.testBlock = nullptr;
  d.ringBlock = nullptr;
  if (test != nullptr) blocks->FreeBlock(test);
  if (ring != nullptr) blocks->FreeBlock(ring);
  blocks->FreeAllBlocks();
  d.table = nullptr;
  d.tableCount = 0;
}

NTSTATUS DiagRegisterBlocks(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr || d->table == nullptr) return STATUS_SUCCESS;
  // Without the outside device nothing is announced, and no block gets an id.
  if (!OpenOutsideDevice(device)) return STATUS_SUCCESS;
  for (DWORD i = 0; i < d->tableCount; ++i) {
    const hwdsp::SharedBlockEntry& e = d->table[i];
    // Empty table entries are passed over and use up no id.
    if (e.size == 0 || e.block == nullptr) continue;
    const ULONG id = KsIntfBlockId(e.block, e.size);
    if (id == 0) return STATUS_INSUFFICIENT_RESOURCES;
    // The id is noted before the send, so DiagUnregisterBlocks gives it back even if this
    // announcement fails.
    d->ids[d->idCount++] = id;
    BYTE record[kKsIntfRecordSize];
    // Record layout: identifier at byte 0, flags at 16, size at 20 and the block id at 24, 28
    // bytes of fields in all. The block's address is not among them.
    std::memcpy(record, &e.identifier, 16);
    std::memcpy(record + 16, &e.flags, 4);
    std::memcpy(record + 20, &e.size, 4);
    std::memcpy(record + 24, &id, 4);
    const NTSTATUS status = SendToOutsideDevice(device, IOCTL_KSINTF_REGISTER_BLOCK, record);
    // Stops at the first failure and keeps the earlier ids and announcements, which
    // DiagUnregisterBlocks must clear.
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

void DiagUnregisterBlocks(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr) return;
  // Also after a registration that failed part way: what was announced goes.
  if (d->idCount != 0 || device->outsideFile != nullptr) {
    // The removal goes out before the ids are released, so an id is not given back while its block
    // is still announced. The result is not used: the ids are released even if the request fails.
    SendToOutsideDevice(device, IOCTL_KSINTF_REMOVE_BLOCKS, nullptr);
  }
  ReleaseIds(*d);
}

// A successful removal leaves the outside device open, so its file reference is dropped here as a
// separate step.
void DiagReleaseOutsideDevice(AecDeviceExtension* device) { ReleaseOutsideDevice(device); }

// Does nothing until the ring block exists. Each word is stored atomically but the set is not, so
// a reader may see words from two updates.
void DiagRingStatistics(AecDeviceExtension* device, const hwstream::RingCounters& counters, LONG shift) {
  DiagState* d = DiagOf(device);
  if (d == nullptr || d->ringBlock == nullptr) return;
  ULONG* block = d->ringBlock;
  StoreWord(block, 0, counters.held);
  StoreWord(block, 1, counters.overflowCount);
  StoreWord(block, 2, counters.underflowSamples);
  StoreWord(block, 3, counters.readCalls);
  StoreWord(block, 4, counters.writeCalls);
  // A zero shift is not stored, so word 5 keeps the last nonzero one. A negative shift is stored
  // as its 32-bit pattern: -2 reads as 0xFFFFFFFE.
  if (shift != 0) StoreWord(block, 5, static_cast<ULONG>(shift));
}

}  // namespace hwframe
