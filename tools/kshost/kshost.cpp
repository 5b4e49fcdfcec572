#include "kshost.h"

#include <algorithm>
#include <cstring>

namespace kshost {

namespace {

constexpr size_t kRecordedData = 256;

UNICODE_STRING Counted(const char16_t* text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  return s;
}

// Sends a request the host built and waits for it; the IRP is the kernel's to free.
Answer Send(PDEVICE_OBJECT device, PIRP irp, KEVENT* done, IO_STATUS_BLOCK* io) {
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
  return {io->Status, io->Information};
}

}  // namespace

KSDATAFORMAT_WAVEFORMATEX WaveFormat(WORD channels, DWORD samplesPerSec, WORD bitsPerSample) {
  KSDATAFORMAT_WAVEFORMATEX f{};
  f.DataFormat.FormatSize = sizeof(f);
  f.DataFormat.SampleSize = static_cast<ULONG>(channels * bitsPerSample / 8);
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  f.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
  f.WaveFormatEx.nChannels = channels;
  f.WaveFormatEx.nSamplesPerSec = samplesPerSec;
  f.WaveFormatEx.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  f.WaveFormatEx.nAvgBytesPerSec = samplesPerSec * f.WaveFormatEx.nBlockAlign;
  f.WaveFormatEx.wBitsPerSample = bitsPerSample;
  f.WaveFormatEx.cbSize = 0;
  return f;
}

std::vector<BYTE> ConnectParameters(ULONG pinId, const void* format, size_t formatBytes, HANDLE pinTo) {
  KSPIN_CONNECT connect{};
  connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
  connect.PinId = pinId;
  connect.PinToHandle = pinTo;
  connect.Priority = {KSPRIORITY_NORMAL, 1};
  std::vector<BYTE> bytes(sizeof(connect) + formatBytes);
  std::memcpy(bytes.data(), &connect, sizeof(connect));
  if (formatBytes) std::memcpy(bytes.data() + sizeof(connect), format, formatBytes);
  return bytes;
}

// ---- StandInPin ------------------------------------------------------------------------------------

StandInPin::~StandInPin() { Destroy(); }

NTSTATUS StandInPin::Create(const char16_t* name) {
  UNICODE_STRING driverName = Counted(name);
  NTSTATUS status = IoCreateDriverObject(&driverName, &driver_);
  if (!NT_SUCCESS(status)) return status;
  for (auto& f : driver_->MajorFunction) f = Dispatch;
  status = IoCreateDevice(driver_, sizeof(StandInPin*), nullptr, FILE_DEVICE_KS, 0, FALSE, &device_);
  if (!NT_SUCCESS(status)) {
    Destroy();
    return status;
  }
  *static_cast<StandInPin**>(device_->DeviceExtension) = this;
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  status = qz::kernelmode::OpenDeviceFile(device_, nullptr, nullptr, FILE_READ_DATA | FILE_WRITE_DATA, &handle_, &file_);
  if (!NT_SUCCESS(status)) Destroy();
  return status;
}

void StandInPin::Destroy() {
  if (handle_) ZwClose(handle_);
  handle_ = nullptr;
  file_ = nullptr;
  // A driver still holding the pin's file object keeps the device, and its close will still come
  // through the driver object: both then stay (and show as held blocks).
  const bool unused = !device_ || qz::kernelmode::ObjectReferenceCount(device_) == 1;
  if (device_) IoDeleteDevice(device_);
  device_ = nullptr;
  if (driver_ && unused) IoDeleteDriverObject(driver_);
  driver_ = nullptr;
}

std::vector<Received> StandInPin::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

KSSTATE StandInPin::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StandInPin::SetFormat(const KSDATAFORMAT_WAVEFORMATEX& format) {
  std::lock_guard lock(mutex_);
  format_ = format;
  hasFormat_ = true;
}

NTSTATUS StandInPin::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  return (*static_cast<StandInPin**>(device->DeviceExtension))->Handle(irp);
}

NTSTATUS StandInPin::Handle(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Received r{stack->MajorFunction, 0, {}, {}, {}};
  NTSTATUS status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    const auto& p = stack->Parameters.DeviceIoControl;
    r.ioControlCode = p.IoControlCode;
    if (p.IoControlCode == IOCTL_KS_PROPERTY && p.InputBufferLength >= sizeof(KSPROPERTY) && p.Type3InputBuffer) {
      std::memcpy(&r.property, p.Type3InputBuffer, sizeof(KSPROPERTY));
      if (irp->UserBuffer) {
        const size_t n = std::min<size_t>(p.OutputBufferLength, kRecordedData);
        r.data.assign(static_cast<const BYTE*>(irp->UserBuffer), static_cast<const BYTE*>(irp->UserBuffer) + n);
      }
      if (r.property.Set == KSPROPSETID_Connection && r.property.Id == KSPROPERTY_CONNECTION_DATAFORMAT &&
          (r.property.Flags & KSPROPERTY_TYPE_GET)) {
        std::lock_guard lock(mutex_);
        if (hasFormat_) {
          const ULONG size = std::min<ULONG>(format_.DataFormat.FormatSize, sizeof(format_));
          irp->IoStatus.Information = size;
          if (p.OutputBufferLength == 0) {
            status = STATUS_BUFFER_OVERFLOW;
          } else if (p.OutputBufferLength < size || !irp->UserBuffer) {
            status = STATUS_BUFFER_TOO_SMALL;
            irp->IoStatus.Information = 0;
          } else {
            std::memcpy(irp->UserBuffer, &format_, size);
          }
        }
      } else if (r.property.Set == KSPROPSETID_Connection && r.property.Id == KSPROPERTY_CONNECTION_STATE &&
                 p.OutputBufferLength >= sizeof(KSSTATE) && irp->UserBuffer) {
        std::lock_guard lock(mutex_);
        if (r.property.Flags & KSPROPERTY_TYPE_SET) {
          std::memcpy(&state_, irp->UserBuffer, sizeof(KSSTATE));
        } else if (r.property.Flags & KSPROPERTY_TYPE_GET) {
          std::memcpy(irp->UserBuffer, &state_, sizeof(KSSTATE));
          irp->IoStatus.Information = sizeof(KSSTATE);
        }
      }
    } else if (p.IoControlCode == IOCTL_KS_READ_STREAM || p.IoControlCode == IOCTL_KS_WRITE_STREAM) {
      status = KsProbeStreamIrp(irp, p.IoControlCode == IOCTL_KS_WRITE_STREAM ? KSPROBE_STREAMWRITE : KSPROBE_STREAMREAD,
                                0);
      if (NT_SUCCESS(status)) {
        const auto* at = static_cast<const BYTE*>(irp->AssociatedIrp.SystemBuffer);
        for (ULONG off = 0; off < p.OutputBufferLength;) {
          KSSTREAM_HEADER h;
          std::memcpy(&h, at + off, sizeof(h));
          r.headers.push_back(h);
          off += h.Size;
        }
        irp->IoStatus.Information = p.OutputBufferLength;
      }
    } else if (p.IoControlCode != IOCTL_KS_RESET_STATE) {
      status = STATUS_INVALID_DEVICE_REQUEST;
    }
  }
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// ---- Host ------------------------------------------------------------------------------------------

Host::~Host() {
  if (image_.driver) Unload();
}

NTSTATUS Host::Load(const std::string& driverFile, std::string_view service) {
  NTSTATUS status = qz::kernelmode::LoadDriver(driverFile, service, &image_);
  if (!NT_SUCCESS(status)) return status;
  status = qz::kernelmode::AddDevice(&image_);
  if (NT_SUCCESS(status)) status = capture_.Create(u"\\Driver\\KsHostCapture");
  if (NT_SUCCESS(status)) status = render_.Create(u"\\Driver\\KsHostRender");
  if (!NT_SUCCESS(status)) Unload();
  return status;
}

std::vector<std::pair<ULONG, size_t>> Host::Unload() {
  while (!open_.empty()) {
    ZwClose(open_.back());
    open_.pop_back();
  }
  // The driver lets go of the stand-in pins as its device goes; they go before the leak count.
  if (image_.physicalDevice) qz::kernelmode::RemoveDevice(&image_);
  capture_.Destroy();
  render_.Destroy();
  return qz::kernelmode::UnloadDriver(&image_);
}

HANDLE Host::TargetFor(ULONG pinId) const {
  return pinId == 1 ? capture_.handle() : pinId == 2 ? render_.handle() : nullptr;
}

NTSTATUS Host::Open(PFILE_OBJECT related, std::u16string_view objectClass, const void* parameters, size_t bytes,
                    HANDLE* handle) {
  *handle = nullptr;
  if (!image_.device) return STATUS_INVALID_DEVICE_STATE;
  UNICODE_STRING name{};
  NTSTATUS status = qz::ks::BuildCreateName(objectClass, parameters, bytes, &name);
  if (!NT_SUCCESS(status)) return status;
  PFILE_OBJECT file;
  status = qz::kernelmode::OpenDeviceFile(related ? related->DeviceObject : image_.device, related, &name,
                                          FILE_READ_DATA | FILE_WRITE_DATA, handle, &file);
  if (NT_SUCCESS(status)) open_.push_back(*handle);
  return status;
}

NTSTATUS Host::OpenFilter(HANDLE* filter) { return Open(nullptr, KSSTRING_Filter, nullptr, 0, filter); }

NTSTATUS Host::CreatePin(HANDLE filter, ULONG pinId, const KSDATAFORMAT_WAVEFORMATEX& format, HANDLE* pin) {
  return CreatePin(filter, pinId, format, TargetFor(pinId), pin);
}

NTSTATUS Host::CreatePin(HANDLE filter, ULONG pinId, const KSDATAFORMAT_WAVEFORMATEX& format, HANDLE pinTo,
                         HANDLE* pin) {
  const std::vector<BYTE> parameters = ConnectParameters(pinId, &format, sizeof(format), pinTo);
  return CreateChild(filter, KSSTRING_Pin, parameters.data(), parameters.size(), pin);
}

NTSTATUS Host::CreateChild(HANDLE parent, std::u16string_view objectClass, const void* parameters, size_t bytes,
                           HANDLE* child) {
  *child = nullptr;
  PFILE_OBJECT related = qz::kernelmode::FileObjectOfHandle(parent);
  if (!related) return STATUS_INVALID_HANDLE;
  return Open(related, objectClass, parameters, bytes, child);
}

NTSTATUS Host::CreateAllocator(HANDLE pin, const KSALLOCATOR_FRAMING& framing, HANDLE* allocator) {
  return CreateChild(pin, KSSTRING_Allocator, &framing, sizeof(framing), allocator);
}

Answer Host::DeviceControl(HANDLE object, ULONG code, const void* input, ULONG inputBytes, void* output,
                           ULONG outputBytes) {
  PFILE_OBJECT file = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(object, FILE_READ_DATA | FILE_WRITE_DATA, *IoFileObjectType, UserMode,
                                              reinterpret_cast<PVOID*>(&file), nullptr);
  if (!NT_SUCCESS(status)) return {status, 0};
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK io{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, const_cast<void*>(input), inputBytes, output, outputBytes,
                                           FALSE, &done, &io);
  if (!irp) {
    ObDereferenceObject(file);
    return {STATUS_INSUFFICIENT_RESOURCES, 0};
  }
  irp->RequestorMode = UserMode;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  const Answer answer = Send(device, irp, &done, &io);
  ObDereferenceObject(file);
  return answer;
}

Answer Host::Property(HANDLE object, const void* property, ULONG propertyBytes, void* data, ULONG dataBytes) {
  return DeviceControl(object, IOCTL_KS_PROPERTY, property, propertyBytes, data, dataBytes);
}

Answer Host::SetState(HANDLE pin, KSSTATE state) {
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  return Property(pin, &p, sizeof(p), &state, sizeof(state));
}

Answer Host::GetState(HANDLE pin, KSSTATE* state) {
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  return Property(pin, &p, sizeof(p), state, sizeof(*state));
}

NTSTATUS Host::Close(HANDLE object) {
  auto it = std::find(open_.begin(), open_.end(), object);
  if (it == open_.end()) return STATUS_INVALID_HANDLE;
  open_.erase(it);
  return ZwClose(object);
}

}  // namespace kshost
