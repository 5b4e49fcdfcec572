// The stand-in \Device\KSINTF.
#include "kernelmode/ksintf.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernelmode/internal.h"

namespace {

constexpr size_t kRecordedInput = 4096;

struct KsIntf {
  std::mutex mutex;
  PDRIVER_OBJECT driver = nullptr;  // kept for the process: a closing file object may still reach it
  PDEVICE_OBJECT device = nullptr;
  std::vector<qz::kernelmode::KsIntfRequest> requests;
  NTSTATUS answer = STATUS_SUCCESS;
};

KsIntf& TheKsIntf() {
  static KsIntf* k = new KsIntf;
  return *k;
}

std::u16string DeviceName() { return u"\\Device\\KSINTF"; }

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  qz::kernelmode::KsIntfRequest r{stack->MajorFunction, 0, {}, 0, 0};
  NTSTATUS status = STATUS_SUCCESS;
  auto& k = TheKsIntf();
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL || stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
    const auto& p = stack->Parameters.DeviceIoControl;
    r.ioControlCode = p.IoControlCode;
    r.inputLength = p.InputBufferLength;
    r.outputLength = p.OutputBufferLength;
    const void* input = (p.IoControlCode & 3) == METHOD_NEITHER ? p.Type3InputBuffer : irp->AssociatedIrp.SystemBuffer;
    if (input) {
      const size_t n = std::min<size_t>(p.InputBufferLength, kRecordedInput);
      r.input.assign(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + n);
    }
    std::lock_guard lock(k.mutex);
    status = k.answer;
  }
  {
    std::lock_guard lock(k.mutex);
    k.requests.push_back(std::move(r));
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

namespace qz::kernelmode {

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
  k.requests.clear();
  k.answer = STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

void RemoveKsIntf() {
  auto& k = TheKsIntf();
  PDEVICE_OBJECT device;
  {
    std::lock_guard lock(k.mutex);
    device = k.device;
    k.device = nullptr;
  }
  if (device) IoDeleteDevice(device);
}

std::vector<KsIntfRequest> KsIntfRequests() {
  auto& k = TheKsIntf();
  std::lock_guard lock(k.mutex);
  return k.requests;
}

void SetKsIntfAnswer(NTSTATUS status) {
  auto& k = TheKsIntf();
  std::lock_guard lock(k.mutex);
  k.answer = status;
}

}  // namespace qz::kernelmode
