// The engine's life under pins that come and go on several threads: requests that race the partner's
// close, and the capture worker's start and stop.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "engine_fixture.h"

namespace enginetest {
namespace {

// Pin 0's resets go to pin 1's target; pin 1 closing lets that target go. Each pin 1 is connected
// to a file object of its own on the stand-in capture pin's device, which only the pin holds, so it
// goes when the pin does.
TEST_F(Engine, ResetsRacingClosesOfThePartner) {
  Open();
  PDEVICE_OBJECT capture = IoGetRelatedDeviceObject(qz::kernelmode::FileObjectOfHandle(host_.capture().handle()));
  const auto connectPinOne = [&] {
    HANDLE own = nullptr;
    PFILE_OBJECT file = nullptr;
    ASSERT_EQ(qz::kernelmode::OpenDeviceFile(capture, nullptr, nullptr, FILE_READ_DATA | FILE_WRITE_DATA, &own, &file),
              STATUS_SUCCESS);
    ASSERT_EQ(host_.CreatePin(filter_, 1, kshost::WaveFormat(1), own, &pins_[1]), STATUS_SUCCESS);
    ZwClose(own);
  };
  ASSERT_EQ(host_.Close(pins_[1]), STATUS_SUCCESS);
  connectPinOne();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread resets([&] {
    while (!done) {
      const NTSTATUS s = host_.DeviceControl(pins_[0], IOCTL_KS_RESET_STATE, nullptr, 0, nullptr, 0).status;
      EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_DEVICE_NOT_CONNECTED) << std::hex << s;
      ++sent;
    }
  });
  for (int round = 0; round < 1000; ++round) {
    ASSERT_EQ(host_.Close(pins_[1]), STATUS_SUCCESS);
    pins_[1] = nullptr;
    connectPinOne();
    ASSERT_NE(pins_[1], nullptr) << round;
  }
  done = true;
  resets.join();
  EXPECT_GT(sent.load(), 0);
}

// The worker runs from the first pin made to the last closed. Two threads make and close pins 3 and
// 2 (the only ones), streaming a write between, so one's last close meets the other's first create.
TEST_F(Engine, OneWorkerAtATimeWhilePinsComeAndGoOnTwoThreads) {
  ASSERT_EQ(host_.OpenFilter(&filter_), STATUS_SUCCESS);
  const LONG before = qz::kernelmode::RunningSystemThreads();
  std::atomic<LONG> most{0};
  const auto cycle = [&](ULONG id) {
    for (int round = 0; round < 1000; ++round) {
      HANDLE pin = nullptr;
      ASSERT_EQ(host_.CreatePin(filter_, id, kshost::WaveFormat(1), &pin), STATUS_SUCCESS) << id << " " << round;
      const LONG now = qz::kernelmode::RunningSystemThreads() - before;
      for (LONG m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      if (id == 3) {
        auto w = Request::Of(Ramp(1, 240));
        const NTSTATUS s = Submit(pin, IOCTL_KS_WRITE_STREAM, *w);
        EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_PENDING || s == STATUS_DEVICE_NOT_CONNECTED) << std::hex << s;
        EXPECT_TRUE(w->Wait());
      }
      ASSERT_EQ(host_.Close(pin), STATUS_SUCCESS);
    }
  };
  std::thread other(cycle, 2u);
  cycle(3u);
  other.join();
  EXPECT_EQ(most.load(), 1) << "workers at once";
  EXPECT_EQ(qz::kernelmode::RunningSystemThreads(), before) << "workers left";
}

// Reads held at the capture pin when the pins close: the last close cancels them; a pin that neither
// answers nor lets them be cancelled does not hold the close beyond its bound, and what it answers
// later goes to the clients without touching the closed pins. Either way every read comes back once
// and the device opens again.
TEST_F(Engine, TheLastCloseEndsWhateverTheCapturePinDoesWithItsReads) {
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "a capture pin that stopped answering" : "a capture pin that cancels");
    Open();
    Run(3);
    Run(0);
    host_.capture().Stream(&clock_, {}, &mic_);
    ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_RUN).status, STATUS_SUCCESS);
    if (stalled) host_.capture().Stall();
    std::vector<std::unique_ptr<Request>> reads;
    for (int i = 0; i < 3; ++i) {
      reads.push_back(Request::Of(std::vector<SHORT>(240, 0)));
      EXPECT_EQ(Read(*reads.back()), STATUS_PENDING);
      // Unlike the I/O manager, this host lets pin 0 close with its reads out.
      ObDereferenceObject(reads.back()->file);
      reads.back()->file = nullptr;
    }
    for (HANDLE& pin : pins_) {
      EXPECT_EQ(host_.Close(pin), STATUS_SUCCESS);
      pin = nullptr;
    }
    if (stalled) {
      for (auto& r : reads) EXPECT_FALSE(r->Done()) << "still at the capture pin";
      host_.capture().Answer();
    }
    for (auto& r : reads) {
      ASSERT_TRUE(r->Wait());
      EXPECT_EQ(r->status(), stalled ? STATUS_SUCCESS : STATUS_CANCELLED);
    }
    ASSERT_EQ(host_.SetState(host_.capture().handle(), KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(host_.Close(filter_), STATUS_SUCCESS);
    filter_ = nullptr;
  }
}

}  // namespace
}  // namespace enginetest
