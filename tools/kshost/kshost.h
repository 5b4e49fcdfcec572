// kshost's library: loads a streaming filter driver on the user-mode kernel, opens its filter, creates
// its pins with formats (pins 1 and 2 connected by handle to kshost's stand-in capture and render
// pins), sends property requests and state changes, and closes everything again. Streaming through
// the pins is in client_stream.h (the client's requests) and standin_pin.h (the hardware's side).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernelmode/ks/ks.h"
#include "kernelmode/loader.h"
#include "standin_pin.h"

namespace kshost {

// The answer of a request: its status and the byte count it reported.
struct Answer {
  NTSTATUS status;
  ULONG_PTR information;
};

// A wave format in its data-format wrapper: PCM, the given channels, rate and bits; the block
// alignment and byte rate follow from them.
KSDATAFORMAT_WAVEFORMATEX WaveFormat(WORD channels = 1, DWORD samplesPerSec = 8000, WORD bitsPerSample = 16);
// A pin create's parameters: KSPIN_CONNECT (standard interface and medium) and the format bytes
// right behind it.
std::vector<BYTE> ConnectParameters(ULONG pinId, const void* format, size_t formatBytes, HANDLE pinTo);

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // Loads the driver file (a host path) under the service name and adds its device; makes the
  // stand-in capture and render pins.
  NTSTATUS Load(const std::string& driverFile, std::string_view service = "hushwell");
  // Closes every handle still open, removes the device and unloads; the pool tags the driver still
  // holds (see qz::kernelmode::UnloadDriver).
  std::vector<std::pair<ULONG, size_t>> Unload();

  // IRP_MJ_CREATE on the device with the filter's name.
  NTSTATUS OpenFilter(HANDLE* filter);
  // A pin of the filter with a format; pins 1 and 2 are connected to the stand-in capture and render
  // pins unless `pinTo` names another handle.
  NTSTATUS CreatePin(HANDLE filter, ULONG pinId, const KSDATAFORMAT_WAVEFORMATEX& format, HANDLE* pin);
  NTSTATUS CreatePin(HANDLE filter, ULONG pinId, const KSDATAFORMAT_WAVEFORMATEX& format, HANDLE pinTo, HANDLE* pin);
  // A child object with raw create parameters (for malformed requests and the allocator).
  NTSTATUS CreateChild(HANDLE parent, std::u16string_view objectClass, const void* parameters, size_t bytes,
                       HANDLE* child);
  NTSTATUS CreateAllocator(HANDLE pin, const KSALLOCATOR_FRAMING& framing, HANDLE* allocator);

  // A device control to the object a handle names: input in Type3InputBuffer, output in UserBuffer.
  Answer DeviceControl(HANDLE object, ULONG code, const void* input, ULONG inputBytes, void* output, ULONG outputBytes);
  Answer Property(HANDLE object, const void* property, ULONG propertyBytes, void* data, ULONG dataBytes);
  Answer SetState(HANDLE pin, KSSTATE state);
  Answer GetState(HANDLE pin, KSSTATE* state);
  NTSTATUS Close(HANDLE object);

  const qz::kernelmode::DriverImage& image() const { return image_; }
  StandInPin& capture() { return capture_; }
  StandInPin& render() { return render_; }
  HANDLE TargetFor(ULONG pinId) const;

 private:
  NTSTATUS Open(PFILE_OBJECT related, std::u16string_view objectClass, const void* parameters, size_t bytes,
                HANDLE* handle);

  qz::kernelmode::DriverImage image_;
  StandInPin capture_{PinRole::kCapture};
  StandInPin render_{PinRole::kRender};
  std::mutex openLock_;       // pins may be made and closed on several threads
  std::vector<HANDLE> open_;  // newest last
};

}  // namespace kshost
