#include "kshost.h"

#include <algorithm>
#include <cstring>

namespace kshost {

namespace {

// Sends a request the host built and waits for it; the IRP is the kernel's to free.
Answer Send(PDEVICE_OBJECT device, PIRP irp, KEVENT* done, IO_STATUS_BLOCK* io) {
  // The event and the status block live on the caller's stack, so a pending request must be waited
  // for before returning. The wait has no timeout: a request the driver never completes blocks
  // here.
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
  return {io->Status, io->Information};
}

}  // namespace

// The sizes follow from the arguments: one channel of 16 bits at 8000 Hz gives a block of 1 * 16 /
// 8 = 2 bytes and 16000 bytes a second. FormatSize covers the KS header and the wave format
// together.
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

// Kernel streaming expects the data format directly behind the KSPIN_CONNECT, so both are packed
// into one buffer. With formatBytes at 0, format is not read and may be null.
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

// ---- Host ------------------------------------------------------------------------------------------

Host::~Host() {
  if (image_.driver) Unload();
}

// Each step runs only if the ones before it succeeded. A failure after the driver is loaded undoes
// everything through Unload, and the caller still gets the status of the step that failed.
NTSTATUS Host::Load(const std::string& driverFile, std::string_view service) {
  NTSTATUS status = qz::kernelmode::LoadDriver(driverFile, service, &image_);
  if (!NT_SUCCESS(status)) return status;
  status = qz::kernelmode::AddDevice(&image_);
  if (NT_SUCCESS(status)) status = capture_.Create(u"\\Driver\\KsHostCapture");
  if (NT_SUCCESS(status)) status = render_.Create(u"\\Driver\\KsHostRender");
  if (!NT_SUCCESS(status)) Unload();
  return status;
}

// Closes the newest handle first, so an allocator goes before its pin and a pin before its filter.
// Each handle leaves the list under the lock but is closed outside it, so the lock is not held
// while the driver handles the close. Also clears up after a Load that got only part of the way.
std::vector<std::pair<ULONG, size_t>> Host::Unload() {
  for (;;) {
    HANDLE last = nullptr;
    {
      std::lock_guard hold(openLock_);
      if (open_.empty()) break;
      last = open_.back();
      open_.pop_back();
    }
    ZwClose(last);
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
  // A child is opened on the device of its parent's file object, a filter on the driver's own
  // device. The class and the parameters travel in the file name built above.
  status = qz::kernelmode::OpenDeviceFile(related ? related->DeviceObject : image_.device, related, &name,
                                          FILE_READ_DATA | FILE_WRITE_DATA, handle, &file);
  if (NT_SUCCESS(status)) {
    std::lock_guard hold(openLock_);
    open_.push_back(*handle);
  }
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

// Holds a reference on the file object for the whole request, so closing the handle meanwhile
// cannot free it. Every path after the reference is taken has to drop it.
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
  // Marks the request as coming from user mode, as a real client's would, so the driver applies
  // its checks for user buffers.
  irp->RequestorMode = UserMode;
  // IoBuildDeviceIoControlRequest does not fill in the file object, and without it the driver
  // could not tell which pin or filter is meant. It must be set before Send, after which the IRP
  // may already be gone.
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  const Answer answer = Send(device, irp, &done, &io);
  ObDereferenceObject(file);
  return answer;
}

Answer Host::Property(HANDLE object, const void* property, ULONG propertyBytes, void* data, ULONG dataBytes) {
  return DeviceControl(object, IOCTL_KS_PROPERTY, property, propertyBytes, data, dataBytes);
}

// The new state goes in the data buffer, the same place where GetState receives it; only the
// property's flags tell a set from a get.
Answer Host::SetState(HANDLE pin, KSSTATE state) {
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  return Property(pin, &p, sizeof(p), &state, sizeof(state));
}

Answer Host::GetState(HANDLE pin, KSSTATE* state) {
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  return Property(pin, &p, sizeof(p), state, sizeof(*state));
}

// Only handles opened through this host are accepted. Taking the handle off the list before
// closing it means that a second Close, or Unload, cannot close it again.
NTSTATUS Host::Close(HANDLE object) {
  {
    std::lock_guard hold(openLock_);
    auto it = std::find(open_.begin(), open_.end(), object);
    if (it == open_.end()) return STATUS_INVALID_HANDLE;
    open_.erase(it);
  }
  return ZwClose(object);
}

}  // namespace kshost
