// The ring and the screen saver of the main dialog's call side done for real: the program's ring
// sound heard at the card's loudspeaker while a call is offered and silent once it is answered,
// declined or withdrawn, and the system's screen-saver settings off during a call and as before after
// it, told to the top-level windows and never written to the profile. The rest of the environment is
// the recording fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kernel/clock.h"
#include "main_dlg_calls_support.h"
#include "mm/mmsystem.h"
#include "mm/playsound.h"
#include "user/sysmessages.h"
#include "user/sysparams.h"

namespace {

using namespace callstest;
using namespace shellid;

// The fake, but ringing and touching the screen saver through the program's own environment.
class CRealSoundEnvironment : public CFakeEnvironment {
 public:
  void Ring(BOOL on) override {
    CFakeEnvironment::Ring(on);
    real_->Ring(on);
  }
  BOOL GetSaverActivity(int which, int* active) override { return real_->GetSaverActivity(which, active); }
  void SetSaverActivity(int which, int active) override {
    CFakeEnvironment::SetSaverActivity(which, active);
    real_->SetSaverActivity(which, active);
  }

 private:
  std::unique_ptr<maindlg::ICallEnvironment> real_ = maindlg::MakeDefaultCallEnvironment(nullptr, nullptr);
};

class RingAndSaver : public CallsTest {
 protected:
  std::unique_ptr<CFakeEnvironment> NewEnvironment() override { return std::make_unique<CRealSoundEnvironment>(); }
  void TearDown() override {
    PlaySoundA(nullptr, nullptr, 0);
    CallsTest::TearDown();
  }
};

template <typename Done>
bool Eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// `ms` more of the platform clock, once the card has played it (8 samples a millisecond).
bool Play(uint64_t ms) {
  const uint64_t before = qz::mm::MeasurePlayback().samples;
  qz::clock::Advance(ms);
  return Eventually([&] { return qz::mm::MeasurePlayback().samples == before + ms * 8; });
}

int SpiGet(UINT action) {
  BOOL value = -1;
  EXPECT_TRUE(SystemParametersInfoA(action, 0, &value, 0));
  return value;
}

TEST_F(RingAndSaver, TheRingIsHeardWhileACallIsOfferedAndStopsHoweverTheOfferEnds) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const struct {
    const char* how;
    std::function<void(CMainDlg&, CFakeConnection*)> end;
    int state;
  } rows[] = {
      {"answered", [](CMainDlg& d, CFakeConnection*) { d.SendMessage(WM_COMMAND, IDC_MAIN_ANSWER, 0); }, 4},
      {"declined", [](CMainDlg& d, CFakeConnection*) { d.SendMessage(WM_COMMAND, 32868, 0); }, 1},
      {"withdrawn",
       [](CMainDlg& d, CFakeConnection* c) { d.OnCallOffered(c, kOfferWithdrawn, "", "", "", kMediaVoice); }, 1},
  };
  CFakeConnection* c = Internet();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    qz::mm::ResetPlaybackMeasurement();
    c->Force(CONN_VOICE_OFFERED);
    dlg_->OnCallOffered(c, kOfferCall, "Ann", "", "", kMediaVoice);
    ASSERT_EQ(State(), 3);
    ASSERT_TRUE(qz::mm::SoundPlaying());
    // Inside the first burst: a ring in the telephone-ring band, well above silence at the
    // loudspeaker's volume.
    ASSERT_TRUE(Play(300));
    const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
    EXPECT_GT(m.peak, 2000);
    EXPECT_GT(m.frequency, 430);
    EXPECT_LT(m.frequency, 490);
    // It goes on ringing past its own length.
    const uint64_t repeats = qz::mm::SoundRepeats();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(Play(500)) << i;
    EXPECT_TRUE(Eventually([&] { return qz::mm::SoundRepeats() > repeats; }));

    r.end(*dlg_, c);
    EXPECT_EQ(State(), r.state);
    EXPECT_FALSE(qz::mm::SoundPlaying());
    const uint64_t played = qz::mm::MeasurePlayback().samples;
    qz::clock::Advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(qz::mm::MeasurePlayback().samples, played) << "silent once the offer ended";
    const WAVEFORMATEX format = qz::mm::CardFormat();
    HWAVEOUT out = nullptr;
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOERROR) << "the card is free";
    if (out) waveOutClose(out);
    if (State() != 1) {
      c->Force(CONN_VOICE_CONNECTED);
      dlg_->HangUp();
    }
  }
}

TEST_F(RingAndSaver, WithoutTheRingSoundTheCallRingsSilently) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::mm::ResetPlaybackMeasurement();
  // The test program has no resources of its own, so no ring sound either.
  AfxSetResourceHandle(GetModuleHandleA(nullptr));
  CFakeConnection* c = Internet();
  c->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(c, kOfferCall, "Ann", "", "", kMediaVoice);
  AfxSetResourceHandle(module_);
  EXPECT_EQ(State(), 3);
  EXPECT_FALSE(qz::mm::SoundPlaying()) << "no default sound";
  qz::clock::Advance(500);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(qz::mm::MeasurePlayback().samples, 0u);
}

// The settings changes a top-level window of this root is told of.
std::vector<WPARAM> g_changes;
LRESULT ChangeListener(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_WININICHANGE) g_changes.push_back(w);
  return DefWindowProcA(h, msg, w, l);
}

TEST_F(RingAndSaver, TheScreenSaverIsOffDuringACallAndAsBeforeAfterIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ChangeListener;
  wc.lpszClassName = "RingTestChangeListener";
  RegisterClassA(&wc);
  HWND listener =
      CreateWindowExA(0, wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(listener);
  const UINT get[] = {SPI_GETSCREENSAVEACTIVE, SPI_GETLOWPOWERACTIVE, SPI_GETPOWEROFFACTIVE};
  const UINT set[] = {SPI_SETSCREENSAVEACTIVE, SPI_SETLOWPOWERACTIVE, SPI_SETPOWEROFFACTIVE};
  const int before[] = {1, 0, 1};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SystemParametersInfoA(set[i], before[i], nullptr, 0));

  g_changes.clear();
  CFakeConnection* c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);  // suspends a second time
  for (UINT a : get) EXPECT_EQ(SpiGet(a), 0) << a;
  for (UINT a : set) EXPECT_NE(std::find(g_changes.begin(), g_changes.end(), a), g_changes.end()) << "told " << a;
  c->Force(CONN_VOICE_CONNECTED);
  dlg_->HangUp();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SpiGet(get[i]), before[i]) << "not left off for good: " << i;

  // An answered call the same way.
  c->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(c, kOfferCall, "Ann", "", "", kMediaVoice);
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_ANSWER, 0);
  dlg_->OnConnected(c, kMediaVoice);
  for (UINT a : get) EXPECT_EQ(SpiGet(a), 0) << a;
  c->Force(CONN_VOICE_CONNECTED);
  dlg_->HangUp();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SpiGet(get[i]), before[i]) << i;

  // The person's saved settings, which a new session starts from, were never touched.
  HKEY desktop = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &desktop) == ERROR_SUCCESS) {
    for (const char* name : {"ScreenSaveActive", "LowPowerActive", "PowerOffActive"}) {
      EXPECT_NE(RegQueryValueExA(desktop, name, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << name;
    }
    RegCloseKey(desktop);
  }
  DestroyWindow(listener);
}

}  // namespace
