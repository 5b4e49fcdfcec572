// Two copies of the program on one telephone exchange started by the test, each a child process
// under its own root with the real telephony functions and kesh20.dll: a voice call switched to
// video and back, a declined and an unanswered switch, a video call dialled directly, a retrain, a
// cut line and a peer that dies, the video control's stills and picture-size requests over the line, and
// the call's data channel with a data conference over it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cfxcodes.h"
#include "child_machine.h"
#include "machine_role.h"
#include "test_env.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi/tapiconst.h"
#include "zqv_recording_util.h"

QZTEST_CHILD_ROLE(h324_machine) { return h324calls::RunMachine(args); }

namespace {

using qztest::Word;

int Number(const std::string& line, const std::string& key) {
  const std::string v = Word(line, key);
  return v.empty() ? -1 : std::stoi(v);
}

std::string Event(int code, long datum = 0) { return "event " + std::to_string(code) + " " + std::to_string(datum); }
std::string LineState(DWORD state) {
  char text[32];
  std::snprintf(text, sizeof text, "line %lx", static_cast<unsigned long>(state));
  return text;
}

class Machine : public qztest::ChildMachine {
 public:
  Machine(const std::string& label, const std::string& exchange, const std::string& number,
          std::vector<std::string> settings = {})
      : qztest::ChildMachine(label,
                             {"h324_machine", label,
                              [&] {
                                std::vector<std::string> args = {exchange, number};
                                args.insert(args.end(), settings.begin(), settings.end());
                                return args;
                              }(),
                              IsEvent}),
        number_(number) {
    EXPECT_EQ(Expect("ready"), "ready 0 line=0") << label;
  }
  const std::string& number() const { return number_; }
  std::string Status() { return Do("status"); }

 private:
  static bool IsEvent(const std::string& l) {
    for (const char* prefix : {"event ", "line ", "video local ", "video remote ", "video still ", "stillreceiving ",
                               "stillgot ", "stillended ", "conf "}) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string number_;
};

constexpr char kA[] = "5550171";
constexpr char kB[] = "5550172";

std::optional<qz::exchange::ExchangeStatus::Call> TheCall(const std::string& exchange) {
  auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status || status->calls.size() != 1) return std::nullopt;
  return status->calls.front();
}

// Until the exchange's one call is (or is no longer) in data mode.
bool DataModeBecomes(const std::string& exchange, bool on) {
  for (int i = 0; i < 1000; ++i) {
    auto call = TheCall(exchange);
    if (call && call->dataMode == on && (!on || call->rate != 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The line's speakerphone plays the far speakerphone's tone (the exchange's 1000 Hz), heard afresh: over
// more than a measuring window of samples played from now on.
bool SpeakerphoneHearsTheFarEnd(const std::string& exchange, const std::string& number) {
  qz::exchange::ControlClient control(exchange);
  std::optional<uint64_t> from;
  for (int i = 0; i < 500; ++i) {
    if (auto status = control.Status()) {
      for (const auto& l : status->lines) {
        if (l.number != number) continue;
        if (!from) from = l.loudspeaker.samples;
        if (l.loudspeaker.samples > *from + 3200 && l.loudspeaker.levelDb > -40 &&
            std::abs(l.loudspeaker.frequency - 1000) <= 10)
          return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A's voice call to B, answered, with the layer's call type set at both.
void VoiceCall(Machine& a, Machine& b) {
  EXPECT_EQ(a.Do(std::string("dial ") + b.number()), "dial 0");
  b.Expect(LineState(LINECALLSTATE_OFFERING));
  EXPECT_EQ(b.Do("answer"), "answer 0");
  a.Expect(LineState(LINECALLSTATE_CONNECTED));
  b.Expect(LineState(LINECALLSTATE_CONNECTED));
  a.Expect(Event(CFX_CB_AUDIO_CONNECTED));
  b.Expect(Event(CFX_CB_AUDIO_CONNECTED));
  EXPECT_EQ(a.Do("calltype 2"), "calltype 0");
  EXPECT_EQ(b.Do("calltype 2"), "calltype 0");
  EXPECT_EQ(Word(a.Status(), "voice"), "1");
}

// Both ends' events of a video connection, in order.
void ExpectVideoUp(Machine& m) {
  const std::string tx = m.Expect("event " + std::to_string(CFX_CB_VIDEO_TX_CHANNEL_ACK) + " ");
  const std::string rx = m.Expect("event " + std::to_string(CFX_CB_VIDEO_RX_CHANNEL_REQ) + " ");
  EXPECT_NE(tx, rx) << m.label();
  m.Expect(Event(CFX_CB_VIDEO_CONNECTED, 0));
  m.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
}

// A asks for video on the call, B's driver accepts, and both have their channels.
void SwitchToVideo(Machine& a, Machine& b) {
  EXPECT_EQ(a.Do("video"), "video 0");
  b.Expect(Event(CFX_CB_VIDEO_INCOMING));
  EXPECT_EQ(b.Do("accept"), "accept 0");
  ExpectVideoUp(a);
  ExpectVideoUp(b);
}

TEST(H324Calls, AVoiceCallSwitchedToVideoCarriesTheTerminalValuesAndGoesBackToVoiceTwice) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA, {"lxq=1"});
  Machine b("b", exchange.name(), kB, {"lxq=0"});
  VoiceCall(a, b);
  // The voice call on both speakerphones.
  EXPECT_EQ(a.Do("speaker"), "speaker 0");
  EXPECT_EQ(b.Do("speaker"), "speaker 0");
  EXPECT_TRUE(SpeakerphoneHearsTheFarEnd(exchange.name(), kA));
  EXPECT_TRUE(SpeakerphoneHearsTheFarEnd(exchange.name(), kB));

  for (int round = 0; round < 2; ++round) {
    SwitchToVideo(a, b);
    ASSERT_TRUE(DataModeBecomes(exchange.name(), true));
    const std::string sa = a.Status(), sb = b.Status();
    EXPECT_EQ(Word(sa, "connected"), "1");
    EXPECT_EQ(Word(sb, "connected"), "1");
    EXPECT_EQ(Word(sa, "channels"), "11");
    // Both modems train to the exchange's one rate.
    EXPECT_EQ(Word(sa, "speed"), std::to_string(TheCall(exchange.name())->rate));
    EXPECT_EQ(Word(sa, "speed"), Word(sb, "speed"));
    // The peer's values as "Rem_" values: the installed version 2.11 (the minor number in the high word),
    // and each side's LXQ flag.
    EXPECT_EQ(Word(sa, "version"), std::to_string(11u << 16 | 2u));
    EXPECT_EQ(Word(sb, "version"), std::to_string(11u << 16 | 2u));
    EXPECT_EQ(Word(sa, "lxq"), "0");
    EXPECT_EQ(Word(sb, "lxq"), "1");

    // Back to voice: the far end hears the video end, the telephone call stays up in voice.
    Machine& ender = round == 0 ? a : b;
    Machine& other = round == 0 ? b : a;
    EXPECT_EQ(ender.Do("hangup"), "hangup 0");
    other.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
    ASSERT_TRUE(DataModeBecomes(exchange.name(), false));
    auto call = TheCall(exchange.name());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->callerState, LINECALLSTATE_CONNECTED);
    EXPECT_EQ(call->calleeState, LINECALLSTATE_CONNECTED);
    // The speakerphones carry the voice call again.
    EXPECT_TRUE(SpeakerphoneHearsTheFarEnd(exchange.name(), kA));
    EXPECT_TRUE(SpeakerphoneHearsTheFarEnd(exchange.name(), kB));
    EXPECT_EQ(other.Do("hangup"), "hangup 0");
    EXPECT_EQ(Word(a.Status(), "connected"), "0");
    EXPECT_EQ(Word(other.Status(), "version"), "0");  // the peer's values go with the video
  }

  // The telephone call ends: the far end hears the voice call end.
  EXPECT_EQ(a.Do("drop"), "drop 0");
  b.Expect(Event(CFX_CB_AUDIO_DISCONNECTED));
  EXPECT_EQ(Word(b.Status(), "voice"), "0");
}

TEST(H324Calls, ADeclinedSwitchIsHeardAtOnceTheNextRequestIsOfferedAgainAndAnUnansweredOneTimesOut) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  {
    // "VideoAnswerSeconds" far beyond the test's own waits: only the decline can end the request.
    Machine a("a", exchange.name(), kA, {"VideoAnswerSeconds=3600"});
    Machine b("b", exchange.name(), kB);
    VoiceCall(a, b);
    // B declines through its call control, then as a switch modem's voice application does, by
    // toggling the call's bearer mode on its own line; each time A's next request reaches B again.
    for (const char* decline : {"decline", "bearer"}) {
      SCOPED_TRACE(decline);
      EXPECT_EQ(a.Do("video"), "video 0");
      b.Expect(Event(CFX_CB_VIDEO_INCOMING));
      const auto declined = std::chrono::steady_clock::now();
      EXPECT_EQ(b.Do(decline), std::string(decline) + " 0");
      a.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
      EXPECT_LT(std::chrono::steady_clock::now() - declined, std::chrono::seconds(60));
      auto call = TheCall(exchange.name());
      ASSERT_TRUE(call);
      EXPECT_FALSE(call->dataMode);
      EXPECT_EQ(call->rate, 0u);
      EXPECT_EQ(a.Do("hangup"), "hangup 0");
    }
    SwitchToVideo(a, b);
    EXPECT_EQ(a.Do("hangup"), "hangup 0");
    b.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
    ASSERT_TRUE(DataModeBecomes(exchange.name(), false));
    EXPECT_EQ(b.Do("hangup"), "hangup 0");
    EXPECT_EQ(a.Do("drop"), "drop 0");
    b.Expect(Event(CFX_CB_AUDIO_DISCONNECTED));
  }
  {
    Machine a("a2", exchange.name(), kA, {"VideoAnswerSeconds=1"});
    Machine b("b2", exchange.name(), kB);
    VoiceCall(a, b);
    EXPECT_EQ(a.Do("video"), "video 0");
    b.Expect(Event(CFX_CB_VIDEO_INCOMING));
    a.Expect(Event(CFX_CB_VIDEO_NOANSWER));
    EXPECT_FALSE(TheCall(exchange.name())->dataMode);
    // A new request is possible once the old one timed out.
    EXPECT_EQ(a.Do("video"), "video 0");
  }
}

TEST(H324Calls, AVideoCallDialledDirectlyIsAnsweredAsVideoRetrainsAndEndsWithItsLine) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA);
  Machine b("b", exchange.name(), kB);
  EXPECT_EQ(a.Do(std::string("dialdata ") + kB), "dialdata 0");
  EXPECT_EQ(a.Do("calltype 2"), "calltype 0");
  b.Expect(LineState(LINECALLSTATE_OFFERING));
  // Asked once kesh20 has seen the data call the line placed.
  EXPECT_EQ(a.Until("video", [](const std::string& r) { return r == "video 0"; }), "video 0");
  EXPECT_EQ(b.Do("calltype 2"), "calltype 0");
  EXPECT_EQ(b.Do("accept"), "accept 0");
  ExpectVideoUp(a);
  ExpectVideoUp(b);
  // With modem type 0 kesh20 said nothing of the offered call itself.
  EXPECT_FALSE(b.Saw(Event(CFX_CB_VIDEO_INCOMING)));
  EXPECT_FALSE(b.Saw(Event(CFX_CB_AUDIO_INCOMING)));

  ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Retrain(kA, 14400));
  for (Machine* m : {&a, &b}) {
    m->Expect(Event(CFX_CB_MODEM_RETRAINING));
    m->Expect(Event(CFX_CB_MODEM_RATE_UPDATE, 14400));
  }
  EXPECT_EQ(Word(a.Status(), "speed"), "14400");
  EXPECT_EQ(Word(b.Status(), "connected"), "1");

  ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Cut(kA));
  a.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
  b.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
}

TEST(H324Calls, AVideoCallDialledToNobodyAnsweringGivesNoAnswerThenTheVideosNoAnswer) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName(), "30000", QZ_EXCHANGE_PROGRAM, "1500"};
  Machine a("a", exchange.name(), kA);
  Machine b("b", exchange.name(), kB);
  EXPECT_EQ(a.Do(std::string("dialdata ") + kB), "dialdata 0");
  b.Expect(LineState(LINECALLSTATE_OFFERING));
  EXPECT_EQ(a.Until("video", [](const std::string& r) { return r == "video 0"; }), "video 0");
  a.Expect(Event(CFX_CB_DISCONNECT_NOANSWER));
  a.Expect(Event(CFX_CB_VIDEO_NOANSWER));
}

TEST(H324Calls, AVideoCallDialledToABusyLineGivesBusyThenNoCarrier) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA);
  Machine b("b", exchange.name(), kB);
  Machine c("c", exchange.name(), "5550173");
  VoiceCall(c, b);
  EXPECT_EQ(a.Do(std::string("dialdata ") + kB), "dialdata 0");
  EXPECT_EQ(a.Until("video", [](const std::string& r) { return r == "video 0"; }), "video 0");
  a.Expect(Event(CFX_CB_DISCONNECT_BUSY));
  a.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
  EXPECT_FALSE(b.Saw(Event(CFX_CB_VIDEO_INCOMING)));
}

// The machine's threads and descriptors once what a call left to end on its own (the sound card's
// device threads, the data port) has ended: the same count twice, a moment apart.
std::string SettledResources(Machine& m) {
  std::string last = m.Do("resources");
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string now = m.Do("resources");
    if (Word(now, "threads") == Word(last, "threads") && Word(now, "fds") == Word(last, "fds")) return now;
    last = now;
  }
  return last;
}

TEST(H324Calls, APeerThatDiesGivesTheSurvivorNoCarrierWhenTheExchangeDropsItsCallAndANewCallWorks) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  // Keep-alives far beyond the test's waits: only the dropped call can end the video.
  const std::vector<std::string> slow = {"KeepAliveMs=60000", "MissedKeepAlives=100"};
  Machine a("a", exchange.name(), kA, slow);
  {
    auto b = std::make_unique<Machine>("b", exchange.name(), kB, slow);
    VoiceCall(a, *b);
    SwitchToVideo(a, *b);
    b->Signal(SIGKILL);
  }
  a.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(a.Do("drop"), "drop 0");
  a.Expect(LineState(LINECALLSTATE_IDLE));
  const std::string after = SettledResources(a);

  Machine c("c", exchange.name(), kB);
  VoiceCall(a, c);
  SwitchToVideo(a, c);
  // Nothing of a call is left behind once it ends: the second leaves the threads (the sound card's,
  // the line's) and descriptors as the first did.
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(a.Do("drop"), "drop 0");
  a.Expect(LineState(LINECALLSTATE_IDLE));
  const std::string again = SettledResources(a);
  EXPECT_EQ(Word(again, "threads"), Word(after, "threads")) << after << " / " << again;
  EXPECT_EQ(Word(again, "fds"), Word(after, "fds")) << after << " / " << again;
}


TEST(H324Calls, DuringTheVideoEachSoundCardPlaysTheOthersToneWithMuteVolumeAndIndicators) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA, {"tone=500"});
  Machine b("b", exchange.name(), kB, {"tone=1250"});
  VoiceCall(a, b);
  SwitchToVideo(a, b);

  // The other end's tone (within 2%) at the microphone's level (within 3 dB).
  auto hears = [](int hz) {
    return [hz](const std::string& m) {
      return std::abs(Number(m, "freq") - hz) * 50 <= hz && Number(m, "peak") > 5700 && Number(m, "peak") < 11300;
    };
  };
  for (auto [m, hz] : {std::pair{&a, 1250}, std::pair{&b, 500}}) {
    const std::string heard = m->Until("measure", hears(hz));
    EXPECT_TRUE(hears(hz)(heard)) << m->label() << ": " << heard;
  }
  for (Machine* m : {&a, &b}) {
    const std::string shown = m->Until("indicators", [](const std::string& l) {
      return Word(l, "send") == "1" && Word(l, "recv") == "1" && Number(l, "recvlevel") > 10;
    });
    EXPECT_EQ(Word(shown, "send"), "1") << m->label() << ": " << shown;
    EXPECT_EQ(Word(shown, "recv"), "1") << m->label() << ": " << shown;
  }

  // Half the volume is 6 dB less (within 1 dB). Each level is taken once it has settled: a measure
  // covers the last half second, and sound already queued for the loudspeaker keeps the volume it was
  // played with, so the first windows after the change still hold some of the louder sound.
  auto settled = [&](Machine& m) {
    int last = Number(m.Do("measure"), "peak");
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int now = Number(m.Do("measure"), "peak");
      if (last > 0 && now > 0 && std::abs(20 * std::log10(static_cast<double>(now) / last)) < 0.3) return now;
      last = now;
    }
    return last;
  };
  b.Until("measure", hears(500));
  const int full = settled(b);
  EXPECT_EQ(b.Do("volume 128"), "volume 0");
  b.Until("measure", [&](const std::string& m) { return Number(m, "peak") > 0 && Number(m, "peak") * 10 < full * 7; });
  const int lower = settled(b);
  const double db = 20 * std::log10(static_cast<double>(lower) / full);
  EXPECT_NEAR(db, -6, 1) << full << " -> " << lower;
  EXPECT_EQ(b.Do("volume 255"), "volume 0");

  // Muted, the far end hears silence; unmuted, the tone again.
  EXPECT_EQ(a.Do("mute"), "mute 0");
  // Silence through the coder: at most a few steps of noise (below -50 dB of the tone).
  const std::string silent = b.Until("measure", [](const std::string& m) { return Number(m, "peak") <= 16; });
  EXPECT_LE(Number(silent, "peak"), 16) << silent;
  EXPECT_EQ(a.Do("unmute"), "unmute 0");
  EXPECT_TRUE(hears(500)(b.Until("measure", hears(500))));
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
}

// With the voice-first modem type an offered data call reaches the hidden window once (one video
// offer, rings apart), kesh20 tells when it takes the line for the video and gives it back, and the hook
// switch holds a call the telephone set answered once the set is put down, until it is let go.
TEST(H324Calls, TheVoiceFirstModemAnnouncesADataCallOnceTakesTheLineForTheVideoAndHoldsACallOnItsHookSwitch) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA);
  Machine b("b", exchange.name(), kB);
  EXPECT_EQ(b.Do("modemtype 1"), "modemtype 0");
  EXPECT_EQ(a.Do(std::string("dialdata ") + kB), "dialdata 0");
  EXPECT_EQ(a.Do("calltype 2"), "calltype 0");
  // kesh20's window route and B's own line report independently: only the events are awaited in order.
  b.Expect(Event(CFX_CB_VIDEO_INCOMING));
  b.Expect(Event(CFX_CB_VIDEO_RING));
  EXPECT_EQ(a.Until("video", [](const std::string& r) { return r == "video 0"; }), "video 0");
  EXPECT_EQ(b.Do("calltype 2"), "calltype 0");
  EXPECT_EQ(b.Do("accept"), "accept 0");
  b.Expect(Event(CFX_CB_TAPI_INUSE));
  ExpectVideoUp(a);
  ExpectVideoUp(b);
  EXPECT_EQ(b.Count(Event(CFX_CB_VIDEO_INCOMING)), 1);
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
  b.Expect(Event(CFX_CB_TAPI_FREE));
  EXPECT_EQ(a.Do("drop"), "drop 0");
  a.Expect(LineState(LINECALLSTATE_IDLE));
  b.Expect(LineState(LINECALLSTATE_DISCONNECTED));
  EXPECT_EQ(b.Do("drop"), "drop 0");
  b.Expect(LineState(LINECALLSTATE_IDLE));
  EXPECT_EQ(b.Count(Event(CFX_CB_VIDEO_INCOMING)), 1);

  // A voice call answered at B's telephone set, held by the hook switch while the set is put down.
  qz::exchange::ControlClient control(exchange.name());
  EXPECT_EQ(a.Do(std::string("dial ") + kB), "dial 0");
  b.Expect(LineState(LINECALLSTATE_OFFERING));
  ASSERT_TRUE(control.Set(kB, "lift"));
  a.Expect(LineState(LINECALLSTATE_CONNECTED));
  EXPECT_EQ(b.Do("hook 1"), "hook 0");
  // The handset is taken on kesh20's thread; the set is put down after that.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(control.Set(kB, "down"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto call = TheCall(exchange.name());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->calleeState, LINECALLSTATE_CONNECTED);  // the call outlives the set
  EXPECT_FALSE(a.Saw(LineState(LINECALLSTATE_DISCONNECTED)));
  EXPECT_EQ(b.Do("hook 0"), "hook 0");
  a.Expect(LineState(LINECALLSTATE_DISCONNECTED));
}

double Real(const std::string& line, const std::string& key) {
  const std::string v = Word(line, key);
  return v.empty() ? -1 : std::stod(v);
}

// The remote picture shows a camera frame of the far end at the QCIF floor.
std::string Video(const char* who, int code) { return std::string("video ") + who + " " + std::to_string(code) + " "; }

bool ShowsTheFarCamera(const std::string& grab) {
  return Word(grab, "w") == "176" && Number(grab, "n") >= 0 && Real(grab, "psnr") >= 28;
}

TEST(H324Calls, OverTheLineEachEndSeesTheOthersCameraAndARetrainBringsTheVideoDownToTheNewShare) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA, {"video=1"});
  Machine b("b", exchange.name(), kB, {"video=1"});
  VoiceCall(a, b);
  SwitchToVideo(a, b);
  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->Expect("sending "), "sending 0") << m->label();
    EXPECT_EQ(m->Expect("receiving "), "receiving 0") << m->label();
  }
  // Frames identified by their numbers, at the floor, and the far end's camera going on.
  for (Machine* m : {&a, &b}) {
    const std::string first = m->Until("grab", ShowsTheFarCamera);
    ASSERT_TRUE(ShowsTheFarCamera(first)) << m->label() << ": " << first;
    const std::string later =
        m->Until("grab", [&](const std::string& g) { return ShowsTheFarCamera(g) && Number(g, "n") > Number(first, "n"); });
    EXPECT_GT(Number(later, "n"), Number(first, "n")) << m->label() << ": " << later;
  }

  // What each end showed equals, picture for picture, a decode of the packets the other sent (from its
  // first picture on).
  const std::string bFolder = qztest::Nth(b.Do("recordings"), 1), aFolder = qztest::Nth(a.Do("recordings"), 1);
  for (auto [shower, sender] : {std::pair{&bFolder, &aFolder}, std::pair{&aFolder, &bFolder}}) {
    SCOPED_TRACE(*shower);
    const std::vector<zqv::DecodedPicture> shown = zqv::ReadDecodedLog(*shower + "/Remote-decoded.bin");
    const std::vector<zqv::DecodedPicture> decoded = zqvtest::DecodeSent(*sender + "/Local-sent.bin");
    ASSERT_GE(shown.size(), 2u);
    auto first = std::find(decoded.begin(), decoded.end(), shown.front());
    ASSERT_NE(first, decoded.end()) << "the first picture shown is none the other end sent";
    ASSERT_GE(static_cast<size_t>(decoded.end() - first), shown.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first));
  }

  // Bit errors on the line: the call carries on, bad frames are dropped and counted, a fast update is
  // asked for, and the picture recovers at the next intra picture.
  ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Errors(kA, 10));
  // Until a video frame was hit (an audio frame's loss asks for nothing).
  auto asked = [&] {
    return Number(a.Do("linecounters"), "fastupdates") + Number(b.Do("linecounters"), "fastupdates");
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       asked() <= 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Errors(kA, 0));
  const std::string ca = a.Do("linecounters"), cb = b.Do("linecounters");
  EXPECT_GT(Number(ca, "dropped") + Number(cb, "dropped"), 0) << ca << " / " << cb;
  EXPECT_GT(Number(ca, "fastupdates") + Number(cb, "fastupdates"), 0) << ca << " / " << cb;
  EXPECT_EQ(Word(a.Status(), "connected"), "1");
  for (Machine* m : {&a, &b}) {
    const int shown = Number(m->Do("grab"), "n");
    const std::string recovered =
        m->Until("grab", [&](const std::string& g) { return ShowsTheFarCamera(g) && Number(g, "n") > shown; });
    EXPECT_TRUE(ShowsTheFarCamera(recovered)) << m->label() << ": " << recovered;
  }

  // A retrain to a rate whose video share lies below the rate the video objects ask: the video sent,
  // from the multiplex's counters, follows the new share.
  ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Retrain(kA, 14400));
  for (Machine* m : {&a, &b}) m->Expect(Event(CFX_CB_MODEM_RATE_UPDATE, 14400));
  const std::string settled = a.Until("linecounters", [](const std::string& c) { return Word(c, "line") == "14400"; });
  ASSERT_EQ(Word(settled, "line"), "14400") << settled;
  const double share = Real(settled, "share");
  ASSERT_GT(share, 0);
  ASSERT_LT(share, 19800);  // rate unit 10
  // What the line held from before the retrain drains first.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string from = a.Do("linecounters");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const std::string to = a.Do("linecounters");
  const double bps = (Real(to, "videosent") - Real(from, "videosent")) * 8 * 1000 / (Real(to, "ms") - Real(from, "ms"));
  // Within 20% of the share: the coder is paced to what the line carries, so it neither queues beyond
  // the share nor leaves much of it unused.
  EXPECT_LE(bps, share * 1.2) << from << " / " << to;
  EXPECT_GE(bps, share * 0.8) << from << " / " << to;
  // The pictures go on at the lower rate.
  const int before = Number(b.Do("grab"), "n");
  const std::string after = b.Until("grab", [&](const std::string& g) { return Number(g, "n") > before; });
  EXPECT_GT(Number(after, "n"), before) << after;

  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
}

// Over the line, the video control's own records on the multiplex's control channel: picture-size
// requests answered by the far end's sender, and a still with its whole exchange.
TEST(H324Calls, OverTheLinePictureSizeRequestsAreAnsweredAndAStillTravelsWithItsExchange) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA, {"video=1"});
  Machine b("b", exchange.name(), kB, {"video=1"});
  VoiceCall(a, b);
  SwitchToVideo(a, b);
  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->Expect("sending "), "sending 0") << m->label();
    EXPECT_EQ(m->Expect("receiving "), "receiving 0") << m->label();
    ASSERT_TRUE(ShowsTheFarCamera(m->Until("grab", ShowsTheFarCamera))) << m->label();
  }

  // Picture-size requests over the line: A's sender accepts B's, and B's picture changes size; then
  // back to QCIF.
  for (auto [w, h] : {std::pair{128, 96}, std::pair{176, 144}}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(b.Do("requestsize " + std::to_string(w) + " " + std::to_string(h)), "requestsize 0");
    b.Expect(Video("remote", ZQV_CB_FORMAT_REQUEST_ACCEPTED));
    b.Expect(Video("remote", ZQV_CB_INCOMING_VIDEO_RESOLUTION_CHANGE) + std::to_string(h << 16 | w));
    const std::string shown = b.Until("grab", [&](const std::string& g) { return Number(g, "w") == w; });
    EXPECT_EQ(Number(shown, "h"), h) << shown;
  }

  // A still over the line, its records on the multiplex's control channel: the query, the begin, the
  // picture with its progress and the end, each side's events in order. B keeps and saves it, the file
  // reads back above the still floor, and both ends return to live video at their former sizes.
  EXPECT_EQ(a.Do("stillstart"), "stillstart 0");
  b.Expect(Video("remote", ZQV_CB_TX_TO_RX_STILL_QUERY) + std::to_string(STILL_REMOTE_CAMERA_BUSY));
  EXPECT_EQ(b.Expect("stillreceiving "), "stillreceiving 0");
  EXPECT_EQ(a.Do("stillsend"), "stillsend 0 0");
  a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_BEGIN_SENDING));
  a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_PROGRESS) + "100");
  a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_DONE_SENDING));
  b.Expect(Video("still", ZQV_CB_TX_TO_RX_STILL_BEGIN_RECEIVING));
  b.Expect(Video("still", ZQV_CB_TX_TO_RX_STILL_PROGRESS));
  b.Expect(Video("still", ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING));
  EXPECT_EQ(b.Expect("stillgot "), "stillgot 0 bytes=230400 saved=0");
  const std::string still = b.Do("stillcheck");
  EXPECT_EQ(Word(still, "w"), "320") << still;
  EXPECT_EQ(Word(still, "h"), "240") << still;
  EXPECT_GE(Number(still, "n"), 0) << still;
  EXPECT_GE(Real(still, "psnr"), std::min(36.0, Real(still, "own") - 0.5)) << still;
  EXPECT_EQ(a.Do("stillstop"), "stillstop 0");
  EXPECT_EQ(b.Expect("stillended "), "stillended 0");
  {
    const int before = Number(b.Do("grab"), "n");
    const std::string live =
        b.Until("grab", [&](const std::string& g) { return ShowsTheFarCamera(g) && Number(g, "n") > before; });
    EXPECT_TRUE(ShowsTheFarCamera(live)) << live;
    const std::string camera = a.Do("camera");
    EXPECT_EQ(Word(camera, "sending"), "1") << camera;
    EXPECT_EQ(Word(camera, "capture"), "176x144") << camera;
  }

  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
}

TEST(H324Calls, OverTheLineTheDataChannelOpensAtBothEndsAndCarriesTheDataConferencesFile) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Machine a("a", exchange.name(), kA, {"video=1"});
  Machine b("b", exchange.name(), kB, {"video=1"});
  VoiceCall(a, b);
  // Before the video the line has no data channel.
  EXPECT_EQ(a.Do("t120 1"), "t120 -1");
  SwitchToVideo(a, b);

  // A opens it, both ends hear of it as the program's channel test (datum 0x10000); then each side's
  // data conference calls on it, the two calls cross and both conferences become active.
  EXPECT_EQ(a.Do("t120 1"), "t120 0");
  const std::string opened = Event(CFX_CB_OPEN_CHANNEL_INDICATION, 0x10000);
  a.Expect(opened);
  b.Expect(opened);
  EXPECT_EQ(a.Do("confstart"), "confstart 0");
  EXPECT_EQ(b.Do("confstart"), "confstart 0");
  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->Expect("conf call "), "conf call 3") << m->label();
    EXPECT_EQ(m->Expect("conf state "), "conf state 3") << m->label();
  }
  // A file from A arrives at B whole, beside the video.
  const std::string sent = a.Do("confsend 6000");
  EXPECT_EQ(qztest::Nth(sent, 1), "0") << sent;
  const std::string got = b.Until("confgot", [](const std::string& l) { return l != "confgot none"; });
  EXPECT_EQ(Word(got, "size"), "6000") << got;
  EXPECT_EQ(Word(got, "fnv"), Word(sent, "fnv")) << got;

  // B closes the channel: both ends hear of it and both conferences end.
  EXPECT_EQ(b.Do("t120 0"), "t120 0");
  const std::string closed = Event(CFX_CB_CLOSE_CHANNEL_INDICATION, 0x10000);
  a.Expect(closed);
  b.Expect(closed);
  for (Machine* m : {&a, &b}) EXPECT_EQ(m->Expect("conf state "), "conf state 0") << m->label();
  EXPECT_EQ(a.Do("confstop"), "confstop 0");
  EXPECT_EQ(b.Do("confstop"), "confstop 0");
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect(Event(CFX_CB_VIDEO_DISCONNECTED));
}

}  // namespace
