// The filter graph over small clips written by the test: what it renders a file into, the files it
// refuses, and a run on the manual clock drawing each frame into the owner and reporting the end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "com/filtergraph.h"
#include "display/surfaces.h"
#include "kernel/clock.h"
#include "test_env.h"
#include "user/tests/commctl_avi_support.h"
#include "user/user.h"

namespace {

// The clip written under the root; its Windows path.
std::u16string WriteClip(const std::string& name, const avitest::Bytes& bytes) {
  // The path under the root is a Linux one, while the graph is given the same file through drive
  // Z: with each slash turned round, so /tmp/a.avi becomes Z:\tmp\a.avi.
  const std::string linux = qztest::Root() + "/" + name;
  std::ofstream(linux, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::u16string windows = u"Z:";
  for (char c : linux) windows += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return windows;
}

// Two solid frames, of palette index 1 and then 2, at 10 frames a second: the clip lasts 200 ms.
// The sound is a constant level, since the tests look only at whether it plays.
avitest::Bytes TwoFrames(bool withSound) {
  avitest::Spec s;
  s.rate = 10;  // 100 ms a frame
  s.frames = {avitest::SolidFrame(s, 1, 1), avitest::SolidFrame(s, 2, 2)};
  if (withSound) s.sound = std::vector<int16_t>(1600, 1000);
  return avitest::Build(s);
}

// Polls `done` up to 2000 times, about 1 ms apart, and dispatches this thread's messages between
// the polls, so its windows can be painted and its timers handled meanwhile. `done` is asked once
// more at the end, so it must bear being called again after it has said true.
bool Until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    MSG m;
    while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Each test gets COM and an empty graph of its own, and graph_ holds the test's reference to it.
class FilterGraphs : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                           reinterpret_cast<void**>(&graph_))));
  }
  // This runs even when SetUp failed, so graph_ may still be null. The graph goes before COM is
  // closed.
  void TearDown() override {
    if (graph_) graph_->Release();
    CoUninitialize();
  }
  // The lookup hands out a reference with the filter. It is given back at once, so asking does not
  // keep a filter alive.
  bool HasFilter(const char16_t* name) {
    IBaseFilter* f = nullptr;
    if (FAILED(graph_->FindFilterByName(reinterpret_cast<LPCWSTR>(name), &f))) return false;
    f->Release();
    return true;
  }
  IGraphBuilder* graph_ = nullptr;
};

TEST_F(FilterGraphs, RendersAClipIntoItsFiltersAndRefusesWhatIsNoClip) {
  const std::u16string silent = WriteClip("silent.avi", TwoFrames(false));
  const std::u16string sounding = WriteClip("sound.avi", TwoFrames(true));
  // 64 bytes of 7 have no RIFF header: the file can be opened but is no clip, which gives another
  // code than a missing file.
  const std::u16string garbage = WriteClip("garbage.avi", avitest::Bytes(64, 7));
  auto render = [&](const std::u16string& path) {
    return graph_->RenderFile(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr);
  };
  EXPECT_EQ(render(u"Z:\\no\\such.avi"), VFW_E_NOT_FOUND);
  EXPECT_EQ(render(garbage), VFW_E_INVALID_FILE_FORMAT);
  // The silent clip goes first because both clips land in the same graph: the absence of the sound
  // device can only be checked before the sounding clip adds it.
  ASSERT_EQ(render(silent), S_OK);
  EXPECT_TRUE(HasFilter(u"Video Renderer"));
  EXPECT_TRUE(HasFilter(silent.c_str())) << "the source is named after its file";
  EXPECT_FALSE(HasFilter(u"Default DirectSound Device"));
  ASSERT_EQ(render(sounding), S_OK);
  ASSERT_TRUE(HasFilter(u"Default DirectSound Device"));
  IBaseFilter* sound = nullptr;
  ASSERT_EQ(graph_->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Default DirectSound Device"), &sound), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(sound), S_OK);
  // The filter has left the graph, so a second removal is refused. The pointer is still good to
  // pass because the reference from the lookup is held until the Release below.
  EXPECT_EQ(graph_->RemoveFilter(sound), E_INVALIDARG);
  sound->Release();
  EXPECT_FALSE(HasFilter(u"Default DirectSound Device"));
}

TEST_F(FilterGraphs, RunningDrawsEachFrameIntoTheOwnerAndReportsTheEndOnce) {
  // Time moves only where the test advances it, so a frame stays up for as long as the polling
  // needs.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const std::u16string clip = WriteClip("sound.avi", TwoFrames(true));
  ASSERT_EQ(graph_->RenderFile(reinterpret_cast<LPCWSTR>(clip.c_str()), nullptr), S_OK);
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IVideoWindow* video = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)), S_OK);
  ASSERT_EQ(graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)), S_OK);
  const HWND owner =
      ::CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  const UINT notify = ::RegisterWindowMessageA("FilterGraphTestNotify");
  ASSERT_EQ(video->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(video->SetWindowPosition(0, 0, 40, 30), S_OK);
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(owner), static_cast<LONG>(notify), 77), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // With a timeout of 0 an empty event queue answers E_ABORT at once instead of waiting.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(control->Run(), S_OK);
  // Lets the video window paint what is pending, then reads the middle pixel of the 40 x 30 owner.
  // A failed copy gives 0xFFFFFFFF, which equals no RGB() value as those have a zero top byte, so
  // Until simply asks again.
  const auto shown = [&] {
    qz::display::Picture picture;
    ::UpdateWindow(qz::com::StateOf(graph_).videoWindow);
    return qz::display::CopySurface(owner, picture) ? picture.At(20, 15) : COLORREF{0xFFFFFFFF};
  };
  // The palette of the test's clips: index 1 red, 2 green.
  ASSERT_TRUE(Until([&] { return shown() == RGB(255, 0, 0); }));
  EXPECT_TRUE(qz::com::StateOf(graph_).soundPlaying);
  // One frame lasts 100 ms, so this brings on the second and last one. The clip ends only at 200
  // ms, with the next advance.
  qz::Clock::Advance(100);
  ASSERT_TRUE(Until([&] { return shown() == RGB(0, 255, 0); }));
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << "the last frame is still showing";
  MSG posted{};
  qz::Clock::Advance(100);
  bool told = false;
  // Until would dispatch the notice to the owner and so lose it. This loop takes only the notify
  // message from the queue and keeps it for the check of its lParam.
  for (int i = 0; i < 2000 && !told; ++i) {
    told = ::PeekMessageA(&posted, owner, notify, notify, PM_REMOVE) != 0;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(told);
  EXPECT_EQ(posted.lParam, 77);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  // The end was queued once, so after it has been taken the queue is empty again.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_FALSE(qz::com::StateOf(graph_).soundPlaying) << "the loudspeaker is free again";
  // The owner is taken away while its window still exists, and the video window must be gone
  // afterwards.
  EXPECT_EQ(video->put_Owner(0), S_OK);
  EXPECT_EQ(qz::com::StateOf(graph_).videoWindow, nullptr);
  for (IUnknown* i : {static_cast<IUnknown*>(control), static_cast<IUnknown*>(events), static_cast<IUnknown*>(video)}) {
    i->Release();
  }
  ::DestroyWindow(owner);
}

}  // namespace
