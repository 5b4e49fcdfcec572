// The stand-in \Device\KSINTF.
#include "kernelmode/ksintf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/handles.h"
#include "kernelmode/internal.h"

namespace {

// Drivers turn a block into an id in the process's handle table and send that id to the device in
// a registration record. Dispatch takes each request, lets Control act on device controls, and
// records the request with its answer. Tests read copies of the records and blocks, and ids are
// resolved only at that moment. One KsIntf holds the device's state under its mutex; the ids live
// apart from it, in the handle table.
constexpr size_t kRecordedInput = 4096;

// What a block id names in the handle table.
class SharedBlockObject final : public qz::HandleObject {
 public:
  // Keeps the pointer and size without owning the memory, so a driver must release the id before
  // it frees the block.
  SharedBlockObject(BYTE* block, ULONG size) : block_(block), size_(size) {}
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
  BYTE* block() const { return block_; }
  ULONG size() const { return size_; }

 private:
  BYTE* block_;
  ULONG size_;
};

struct KsIntf {
  std::mutex mutex;
  PDRIVER_OBJECT driver = nullptr;  // kept for the process: a closing file object may still reach it
  PDEVICE_OBJECT device = nullptr;
  std::vector<qz::kernelmode::KsIntfRequest> requests;
  std::vector<qz::kernelmode::KsIntfBlock> blocks;
  NTSTATUS answer = STATUS_SUCCESS;
};

// Allocated once and never destroyed, so a request arriving while the process exits still finds a
// valid lock.
KsIntf& TheKsIntf() {
  static KsIntf* k = new KsIntf;
  return *k;
}

std::u16string DeviceName() { return u"\\Device\\KSINTF"; }

ULONG ReadULong(const BYTE* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One device control, under the device's lock.
NTSTATUS Control(KsIntf& k, PFILE_OBJECT sender, ULONG code, const BYTE* input, ULONG inputLength) {
  switch (code) {
    case IOCTL_KSINTF_REGISTER_BLOCK: {
      if (input == nullptr || inputLength != kKsIntfRecordSize) return STATUS_INVALID_PARAMETER;
      // Tested after the record's length, so a malformed record gives STATUS_INVALID_PARAMETER
      // even when a test has set a failure.
      if (!NT_SUCCESS(k.answer)) return k.answer;
      qz::kernelmode::KsIntfBlock b{};
      // The record holds the GUID in bytes 0 to 15, then flags at 16, size at 20 and id at 24, 28
      // bytes in all. The id is stored without being resolved.
      std::memcpy(&b.identifier, input, sizeof b.identifier);
      b.flags = ReadULong(input + 16);
      b.size = ReadULong(input + 20);
      b.id = ReadULong(input + 24);
      b.sender = sender;
      k.blocks.push_back(b);
      return STATUS_SUCCESS;
    }
    case IOCTL_KSINTF_REMOVE_BLOCKS:
      if (!NT_SUCCESS(k.answer)) return k.answer;
      std::erase_if(k.blocks, [&](const qz::kernelmode::KsIntfBlock& b) { return b.sender == sender; });
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  qz::kernelmode::KsIntfRequest r{stack->MajorFunction, 0, {}, 0, 0, STATUS_SUCCESS};
  NTSTATUS status = STATUS_SUCCESS;
  auto& k = TheKsIntf();
  std::unique_lock lock(k.mutex);
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL || stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
    const auto& p = stack->Parameters.DeviceIoControl;
    r.ioControlCode = p.IoControlCode;
    r.inputLength = p.InputBufferLength;
    r.outputLength = p.OutputBufferLength;
    // The low two bits of a control code give its transfer method. Both codes served here end in
    // 00, buffered, so their input is in SystemBuffer.
    const void* input = (p.IoControlCode & 3) == METHOD_NEITHER ? p.Type3InputBuffer : irp->AssociatedIrp.SystemBuffer;
    const BYTE* bytes = static_cast<const BYTE*>(input);
    // Only the copy is cut: a 5000-byte input leaves 4096 bytes here and 5000 in inputLength.
    if (bytes != nullptr) r.input.assign(bytes, bytes + std::min<size_t>(p.InputBufferLength, kRecordedInput));
    status = Control(k, stack->FileObject, p.IoControlCode, bytes, p.InputBufferLength);
  }
  r.status = status;
  k.requests.push_back(std::move(r));
  // Released before completion, which may run code that comes back to this device, and the mutex
  // cannot be taken twice by one thread.
  lock.unlock();
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

extern "C" {

ULONG KsIntfBlockId(PVOID block, ULONG size) {
  if (block == nullptr || size == 0) return 0;
  return qz::HandleTable::Instance().Insert(std::make_shared<SharedBlockObject>(static_cast<BYTE*>(block), size));
}

void KsIntfReleaseBlockId(ULONG id) {
  auto& table = qz::HandleTable::Instance();
  // Only an id of a block: a token of any other object stays as it is.
  if (std::dynamic_pointer_cast<SharedBlockObject>(table.Lookup(id, qz::ObjectKind::Other))) table.Remove(id);
}

}  // extern "C"

namespace qz::kernelmode {

// Other kinds of object share ObjectKind::Other, so the cast decides whether the id names a block.
// The size is written on failure too, as 0.
BYTE* KsIntfResolveBlockId(ULONG id, ULONG* size) {
  auto object =
      std::dynamic_pointer_cast<SharedBlockObject>(qz::HandleTable::Instance().Lookup(id, qz::ObjectKind::Other));
  if (size != nullptr) *size = object ? object->size() : 0;
  return object ? object->block() : nullptr;
}

NTSTATUS InstallKsIntf() {
  auto& k = TheKsIntf();
  std::lock_guard lock(k.mutex);
  if (k.device) return STATUS_OBJECT_NAME_COLLISION;
  if (!k.driver) {
    std::u16string driverName = u"\\Driver\\KSINTF";
    UNICODE_STRING n{static_cast<USHORT>(driverName.size() * 2), static_cast<USHORT>(driverName.size() * 2),
                     driverName.data()};
    const NTSTATUS status = IoCreateDriverObject(&n, &k.driver);
    if (!NT_SUCCESS(status)) return status;
    for (auto& f : k.driver->MajorFunction) f = Dispatch;
  }
  std::u16string name = DeviceName();
  UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  const NTSTATUS status = IoCreateDevice(k.driver, 0, &n, FILE_DEVICE_UNKNOWN, 0, FALSE, &k.device);
  if (!NT_SUCCESS(status)) return status;
  k.device->Flags &= ~DO_DEVICE_INITIALIZING;
  // Requests are cleared here and not in RemoveKsIntf, so a test can still read them after
  // removal.
  k.requests.clear();
  k.blocks.clear();
  k.answer = STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

void RemoveKsIntf() {
  auto& k = TheKsIntf();
  PDEVICE_OBJECT device;
  {
    std::lock_guard lock(k.mutex);
    // Taken out under the lock and deleted outside it; a second call finds null and does nothing.
    device = k.device;
    k.device = nullptr;
    k.blocks.clear();
  }
  if (device) IoDeleteDevice(device);
}

std::vector<KsIntfRequest> KsIntfRequests() {
  auto& k = TheKsIntf();
  std::lock_guard lock(k.mutex);
  return k.requests;
}

std::vector<KsIntfBlock> KsIntfBlocks() {
  auto& k = TheKsIntf();
  std::vector<KsIntfBlock> blocks;
  {
    std::lock_guard lock(k.mutex);
    blocks = k.blocks;
  }
  // Works on the copies with the lock released. A block whose id was released stays listed, with a
  // null address and size 0.
  for (KsIntfBlock& b : blocks) b.address = KsIntfResolveBlockId(b.id, &b.resolvedSize);
  return blocks;
}

void SetKsIntfAnswer(NTSTATUS status) {
  auto& k = TheKsIntf();
  std::lock_guard lock(k.mutex);
  k.answer = status;
}

}  // namespace qz::kernelmode
