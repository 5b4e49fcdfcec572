// Helpers of the library's tests: requests a test hands straight to a library call, as the driver's
// dispatch routine would.
#pragma once

#include <cstring>
#include <vector>

#include "kernelmode/ks/ks.h"

namespace kstest {

// An IRP whose current stack location is a device control (or a create), for a library call that
// reads it. Completion is seen in `io`.
class Request {
 public:
  explicit Request(UCHAR major = IRP_MJ_DEVICE_CONTROL, ULONG code = IOCTL_KS_PROPERTY) {
    irp_ = IoAllocateIrp(2, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
    next->MajorFunction = major;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    IoSetNextIrpStackLocation(irp_);
    irp_->UserIosb = &io;
  }
  ~Request() { IoFreeIrp(irp_); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  PIRP irp() const { return irp_; }
  PIO_STACK_LOCATION stack() const { return IoGetCurrentIrpStackLocation(irp_); }
  // The buffers of a property or stream request.
  void Buffers(const void* input, ULONG inputBytes, void* output, ULONG outputBytes) {
    stack()->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    stack()->Parameters.DeviceIoControl.InputBufferLength = inputBytes;
    stack()->Parameters.DeviceIoControl.OutputBufferLength = outputBytes;
    irp_->UserBuffer = output;
  }
  ULONG_PTR information() const { return irp_->IoStatus.Information; }

  IO_STATUS_BLOCK io{};

 private:
  PIRP irp_;
};

// Bytes of any records laid one after another, each at the next 8-byte boundary.
class Bytes {
 public:
  template <typename T>
  Bytes& Add(const T& value, size_t bytes = sizeof(T)) {
    data_.resize((data_.size() + 7) & ~size_t{7});
    const size_t at = data_.size();
    data_.resize(at + bytes);
    std::memcpy(data_.data() + at, &value, bytes < sizeof(T) ? bytes : sizeof(T));
    return *this;
  }
  BYTE* data() { return reinterpret_cast<BYTE*>(data_.data()); }
  ULONG size() const { return static_cast<ULONG>(data_.size()); }
  template <typename T>
  T* At(size_t offset) {
    return reinterpret_cast<T*>(data() + offset);
  }

 private:
  std::vector<BYTE> data_;
};

}  // namespace kstest
