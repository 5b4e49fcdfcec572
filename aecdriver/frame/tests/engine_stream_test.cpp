// The streaming engine driven through the driver with real IRPs: the render path in the writer's
// thread, the capture path on the worker, priming, requests in pieces, states, cancellation and the
// statuses of malformed requests.
#include <algorithm>

#include "engine_fixture.h"

namespace enginetest {
namespace {

std::vector<SHORT> Zeros(size_t n) { return std::vector<SHORT>(n, 0); }

std::vector<SHORT> Concat(std::initializer_list<std::vector<SHORT>> parts) {
  std::vector<SHORT> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Pass-through with and without the echo canceller (CALLCORE 0, and the canceller in mode 4): the
// samples come out whole and in order, behind the 80 zeros each side primes at its first completion.
// Render writes go down with their own samples first (the zeros are queued once the first write is
// done); capture reads get the zeros first.
TEST_F(Engine, PassThroughKeepsEverySampleInOrderBehindThePrimingZeros) {
  struct Case {
    const char* label;
    DWORD callCore;
    DWORD setMode;
  };
  for (const Case c : {Case{"no canceller", 0, 0}, Case{"canceller in pass-through", 1, 4}}) {
    SCOPED_TRACE(c.label);
    SetDword("CALLCORE", c.callCore);
    SetDword("SETMODE", c.setMode);
    Open();
    Run(3);
    Run(0);
    constexpr int kRequests = 12;
    constexpr size_t kFrame = 240;
    std::vector<SHORT> played;
    std::vector<SHORT> heard;
    for (int i = 0; i < kRequests; ++i) {
      auto w = Request::Of(Ramp(100 + i * static_cast<int>(kFrame), kFrame));
      auto r = Request::Of(Ramp(-20000 + i * static_cast<int>(kFrame), kFrame));
      Write(*w);
      Read(*r);
      ASSERT_TRUE(w->Wait()) << i;
      ASSERT_TRUE(r->Wait()) << i;
      ASSERT_EQ(w->status(), STATUS_SUCCESS) << i;
      ASSERT_EQ(r->status(), STATUS_SUCCESS) << i;
      played.insert(played.end(), w->data.begin(), w->data.end());
      heard.insert(heard.end(), r->data.begin(), r->data.end());
    }
    const size_t total = kRequests * kFrame;
    EXPECT_EQ(played, Concat({Ramp(100, kFrame), Zeros(80), Ramp(100 + kFrame, total - kFrame - 80)}));
    EXPECT_EQ(heard, Concat({Zeros(80), Ramp(-20000, total - 80)}));
    SetState(0, KSSTATE_STOP);
    SetState(3, KSSTATE_STOP);
    CloseAll();
  }
  EXPECT_EQ(StreamsOf(host_.render(), IOCTL_KS_WRITE_STREAM), 24u);
}

}  // namespace
}  // namespace enginetest
