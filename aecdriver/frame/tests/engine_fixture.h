// The driver loaded through kshost with its four pins, streaming with real IRPs: writes into pin 3 go
// down to kshost's stand-in render pin, reads from pin 0 to its stand-in capture pin. The stand-ins
// complete at once and leave a read's buffer as the client filled it, so a read's own samples stand for
// the microphone; a write's buffer holds, once it is done, what the driver sent to the loudspeaker.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kernelmode/loader.h"
#include "kshost.h"
#include "test_env.h"

namespace enginetest {

inline std::string ModulePath(const char* file) {
  const std::string self = qztest::SelfPath();
  return self.substr(0, self.rfind('/')) + "/" + file;
}

inline void SetDword(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

// One stream request in flight: its header, its buffer and its completion.
struct Request {
  alignas(8) KSSTREAM_HEADER header{};
  std::vector<SHORT> data;
  KEVENT done{};
  IO_STATUS_BLOCK io{};
  PIRP irp = nullptr;
  PFILE_OBJECT file = nullptr;
  NTSTATUS dispatched = STATUS_PENDING;
  // What the request carries as its header buffer: `header` unless a test lays out its own bytes.
  void* buffer = &header;
  ULONG length = sizeof(KSSTREAM_HEADER);

  // A request whose buffer holds `samples` values, all of them counted in DataUsed.
  static std::unique_ptr<Request> Of(std::vector<SHORT> samples) {
    auto r = std::make_unique<Request>();
    r->data = std::move(samples);
    r->header.Size = sizeof(KSSTREAM_HEADER);
    r->header.FrameExtent = static_cast<ULONG>(r->data.size() * sizeof(SHORT));
    r->header.DataUsed = r->header.FrameExtent;
    r->header.Data = r->data.empty() ? nullptr : r->data.data();
    return r;
  }

  bool Done() { return KeReadStateEvent(&done) != 0; }
  // Waits for the completion, at most `ms` milliseconds; true when it came.
  bool Wait(int ms = 5000) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    const bool came = KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0;
    if (came && file != nullptr) {
      ObDereferenceObject(file);
      file = nullptr;
    }
    return came;
  }
  NTSTATUS status() const { return io.Status; }
  ~Request() {
    // A request still out would be written after this: the test has failed already, so wait it out.
    if (file != nullptr && !Wait()) {
      ADD_FAILURE() << "a request never came back";
    }
  }
};

// Sends a stream request to a pin without waiting; the request holds the pin's file object until it
// comes back, as the I/O manager does.
inline NTSTATUS Submit(HANDLE pin, ULONG code, Request& r) {
  EXPECT_EQ(ObReferenceObjectByHandle(pin, FILE_READ_DATA | FILE_WRITE_DATA, *IoFileObjectType, UserMode,
                                      reinterpret_cast<PVOID*>(&r.file), nullptr),
            STATUS_SUCCESS);
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(r.file);
  KeInitializeEvent(&r.done, NotificationEvent, FALSE);
  r.irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, r.buffer, r.length, FALSE, &r.done, &r.io);
  r.irp->RequestorMode = UserMode;
  IoGetNextIrpStackLocation(r.irp)->FileObject = r.file;
  r.dispatched = IoCallDriver(device, r.irp);
  return r.dispatched;
}

// Samples start, start + 1, ... (wrapping in 16 bits).
inline std::vector<SHORT> Ramp(int start, size_t n) {
  std::vector<SHORT> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<SHORT>(start + static_cast<int>(i));
  return v;
}

class Engine : public ::testing::Test {
 protected:
  // The settings are read at the filter open; tests set theirs before calling Open.
  void SetUp() override { ASSERT_EQ(host_.Load(ModulePath("hushwell.sys")), STATUS_SUCCESS); }

  void TearDown() override {
    CloseAll();
    for (const auto& [tag, count] : host_.Unload()) {
      if (tag == qz::kernelmode::Tag("IoDr") && count == 1) continue;  // the loader's bus driver
      ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
    }
  }

  void CloseAll() {
    for (HANDLE& pin : pins_) {
      if (pin != nullptr) {
        EXPECT_EQ(host_.Close(pin), STATUS_SUCCESS);
      }
      pin = nullptr;
    }
    if (filter_ != nullptr) {
      EXPECT_EQ(host_.Close(filter_), STATUS_SUCCESS);
    }
    filter_ = nullptr;
  }

  void Open(WORD channels = 1) {
    ASSERT_EQ(host_.OpenFilter(&filter_), STATUS_SUCCESS);
    for (ULONG id : {3u, 2u, 0u, 1u}) {
      ASSERT_EQ(host_.CreatePin(filter_, id, kshost::WaveFormat(channels), &pins_[id]), STATUS_SUCCESS) << id;
    }
  }

  void SetState(ULONG pin, KSSTATE state) { ASSERT_EQ(host_.SetState(pins_[pin], state).status, STATUS_SUCCESS); }
  void Run(ULONG pin) {
    for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) SetState(pin, s);
  }

  NTSTATUS Write(Request& r) { return Submit(pins_[3], IOCTL_KS_WRITE_STREAM, r); }
  NTSTATUS Read(Request& r) { return Submit(pins_[0], IOCTL_KS_READ_STREAM, r); }

  // The stream requests a stand-in pin received, in order.
  static size_t StreamsOf(const kshost::StandInPin& pin, ULONG code) {
    size_t n = 0;
    for (const kshost::Received& r : pin.received()) n += r.ioControlCode == code;
    return n;
  }

  // Before the host: the stand-in pins may stream on them until the host goes.
  kshost::SampleClock clock_;
  kshost::GeneratorSource mic_{kshost::RampSample};
  kshost::Host host_;
  HANDLE filter_ = nullptr;
  HANDLE pins_[4] = {};
};

}  // namespace enginetest
