// Costs of the frame's control paths: a filter open and close (settings read included), and a pin
// state request through the property handler.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kernelmode/loader.h"

namespace {

// Builds the create name from the class and the raw parameter bytes, then opens it on the device.
// A filter opens with no related file and no parameters, while a pin passes the filter's file as
// `related` and its connect block as parameters. If the name cannot be built, nothing is opened
// and the caller's handle and file keep their values.
NTSTATUS Open(PDEVICE_OBJECT device, PFILE_OBJECT related, std::u16string_view objectClass, const void* parameters,
              size_t bytes, HANDLE* handle, PFILE_OBJECT* file) {
  UNICODE_STRING name{};
  const NTSTATUS status = qz::ks::BuildCreateName(objectClass, parameters, bytes, &name);
  if (!NT_SUCCESS(status)) return status;
  return qz::kernelmode::OpenDeviceFile(device, related, &name, FILE_READ_DATA | FILE_WRITE_DATA, handle, file);
}

// `ok` needs both steps: a failed load skips AddDevice. The destructor unloads either way. Each
// benchmark declares it first, so on every return path it is destroyed after the locals that
// depend on the driver.
struct Loaded {
  qz::kernelmode::DriverImage image;
  bool ok = false;
  Loaded() {
    ok = NT_SUCCESS(qz::kernelmode::LoadDriver(HUSHWELL_MODULE, "hushwell", &image)) &&
         NT_SUCCESS(qz::kernelmode::AddDevice(&image));
  }
  ~Loaded() { qz::kernelmode::UnloadDriver(&image); }
};

void BM_FilterOpenClose(benchmark::State& state) {
  Loaded driver;
  if (!driver.ok) {
    state.SkipWithError("driver not loaded");
    return;
  }
  for (auto _ : state) {
    HANDLE handle = nullptr;
    PFILE_OBJECT file = nullptr;
    if (!NT_SUCCESS(Open(driver.image.device, nullptr, KSSTRING_Filter, nullptr, 0, &handle, &file))) {
      state.SkipWithError("open failed");
      break;
    }
    // The close is inside the timed loop, so one iteration costs a full open and close, and the
    // next starts with this handle gone.
    ZwClose(handle);
  }
}
BENCHMARK(BM_FilterOpenClose);

void BM_PinStateGet(benchmark::State& state) {
  Loaded driver;
  HANDLE filter = nullptr;
  PFILE_OBJECT filterFile = nullptr;
  if (!driver.ok ||
      !NT_SUCCESS(Open(driver.image.device, nullptr, KSSTRING_Filter, nullptr, 0, &filter, &filterFile))) {
    state.SkipWithError("driver not loaded");
    return;
  }
  KSDATAFORMAT_WAVEFORMATEX format{};
  format.DataFormat = {
      sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  // One channel of 16 bits gives 2 bytes a block, and 8000 blocks a second give the 16000 bytes a
  // second.
  format.WaveFormatEx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HANDLE pins[2] = {};
  PFILE_OBJECT pinFiles[2] = {};
  // Pin 3 is opened before pin 0. `id == 0` picks the slot, so pin 3 lands in slot 0 and pin 0 in
  // slot 1, the one the timed loop asks.
  for (ULONG id : {3u, 0u}) {
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect.PinId = id;
    // The format must follow the connect structure directly, in one buffer, as a pin's create
    // parameters are read as a single run of bytes.
    std::vector<BYTE> bytes(sizeof connect + sizeof format);
    std::memcpy(bytes.data(), &connect, sizeof connect);
    std::memcpy(bytes.data() + sizeof connect, &format, sizeof format);
    Open(driver.image.device, filterFile, KSSTRING_Pin, bytes.data(), bytes.size(), &pins[id == 0], &pinFiles[id == 0]);
  }
  const KSPROPERTY get = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  for (auto _ : state) {
    LONG value = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_KS_PROPERTY, driver.image.device, const_cast<KSPROPERTY*>(&get),
                                             sizeof get, &value, sizeof value, FALSE, &done, &io);
    // The request goes to the device that filter and pins share. The file object is what ties it
    // to pin 0, and the build call does not set it.
    IoGetNextIrpStackLocation(irp)->FileObject = pinFiles[1];
    IoCallDriver(driver.image.device, irp);
    benchmark::DoNotOptimize(io.Status);
  }
  // The pins were opened relative to the filter's file, so they close before it.
  for (HANDLE h : pins) ZwClose(h);
  ZwClose(filter);
}
BENCHMARK(BM_PinStateGet);

}  // namespace
