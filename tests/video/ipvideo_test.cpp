// Two copies of the program in a video call, each a real process under its own root: each one's camera
// travels to the other through the real comm module and video control, and is drawn there; what is
// shown is the sender's camera frame, identified by its number, within the quality floor.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfxcodes.h"
#include "child_machine.h"
#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "recording.h"
#include "test_env.h"
#include "video_machine.h"
#include "zqv_recording_util.h"

namespace {

using qztest::Nth;
using qztest::Word;

// 127.43.<net>.<host>: every test has a net of its own.
std::string Address(int net, int host) { return "127.43." + std::to_string(net) + "." + std::to_string(host); }

class VideoMachine : public qztest::ChildMachine {
 public:
  VideoMachine(const std::string& label, const std::string& address, std::vector<std::string> settings = {})
      : qztest::ChildMachine(label, {"video_machine", address, Args(address, std::move(settings)), IsEvent}),
        address_(address) {
    EXPECT_EQ(Expect("ready"), "ready 0 local=0/0 remote=0 stills=0") << label;
  }
  const std::string& address() const { return address_; }

 private:
  static std::vector<std::string> Args(const std::string& address, std::vector<std::string> settings) {
    settings.insert(settings.begin(), address);
    return settings;
  }
  static bool IsEvent(const std::string& line) {
    for (const char* prefix : {"event ", "video ", "sending ", "receiving ", "accept ", "answer", "hungup ", "still"}) {
      if (std::string(prefix) == "still") {
        bool answer = false;  // answers to commands
        for (const char* command : {"stillstart", "stillsend", "stillstop", "stillcheck", "stillmode", "stillask",
                                    "stillabortreceiving", "stillendreceiving"}) {
          answer = answer || line.rfind(command, 0) == 0;
        }
        if (answer) continue;
      }
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string address_;
};

int Number(const std::string& line, const std::string& key) {
  const std::string v = Word(line, key);
  return v.empty() ? -1 : std::stoi(v);
}
double Decimal(const std::string& line, const std::string& key) {
  const std::string v = Word(line, key);
  return v.empty() ? -1 : std::stod(v);
}

// The other end's camera shown at this end: a grab that reads a frame number.
std::string Shown(VideoMachine& at, const std::string& period) {
  return at.Until("grab " + period, [](const std::string& l) { return Number(l, "n") >= 0; });
}

std::string Video(const char* who, int code) { return std::string("video ") + who + " " + std::to_string(code) + " "; }

TEST(IpVideo, TwoProgramsSendEachOtherTheirCameras) {
  VideoMachine a("a", Address(1, 1)), b("b", Address(1, 2));
  const std::string aCamera = a.Do("camera"), bCamera = b.Do("camera");
  EXPECT_EQ(Word(aCamera, "playing"), "1") << aCamera;
  const std::string period = Word(aCamera, "period");
  EXPECT_EQ(Word(bCamera, "period"), period);

  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  for (VideoMachine* m : {&a, &b}) {
    // The remote object waits for an intra picture and gets one.
    m->Expect("video remote " + std::to_string(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME) + " ");
    m->Until("camera", [](const std::string& l) { return Word(l, "sending") == "1"; });
    EXPECT_TRUE(m->Saw("sending 0")) << m->label();
    EXPECT_TRUE(m->Saw("receiving 0")) << m->label();
  }
  for (VideoMachine* m : {&a, &b}) {
    const std::string first = Shown(*m, period);
    EXPECT_EQ(Number(first, "w"), 176) << first;
    EXPECT_EQ(Number(first, "h"), 144) << first;
    // The picture moves on: a later grab shows a later frame, still within the floor.
    const std::string later =
        m->Until("grab " + period, [&](const std::string& l) { return Number(l, "n") > Number(first, "n") + 5; });
    EXPECT_GT(Number(later, "n"), Number(first, "n")) << later;
    EXPECT_GE(Decimal(later, "psnr"), 28.0) << later;
  }

  // The remote window's surface shows the picture (a PNG of it is left in b's root). The window scales
  // the picture its own way, which the test's nearest-pixel scaling meets only within about 21 dB at
  // the camera's sharp edges.
  const std::string surface = b.Do("surface " + period);
  EXPECT_EQ(Number(surface, "png"), 1) << surface;
  EXPECT_GE(Decimal(surface, "psnr"), 18.0) << surface;

  // What each end showed equals, picture for picture, a decode of the packets the other sent (from its
  // first picture on).
  const std::string bFolder = Nth(b.Do("recordings"), 1), aFolder = Nth(a.Do("recordings"), 1);
  for (auto [shower, sender] : {std::pair{&bFolder, &aFolder}, std::pair{&aFolder, &bFolder}}) {
    SCOPED_TRACE(*shower);
    const std::vector<zqv::DecodedPicture> shown = zqv::ReadDecodedLog(*shower + "/Remote-decoded.bin");
    const std::vector<zqv::DecodedPicture> decoded = zqvtest::DecodeSent(*sender + "/Local-sent.bin");
    ASSERT_GE(shown.size(), 5u);
    auto first = std::find(decoded.begin(), decoded.end(), shown.front());
    ASSERT_NE(first, decoded.end()) << "the first picture shown is none the other end sent";
    ASSERT_GE(static_cast<size_t>(decoded.end() - first), shown.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first));
  }

  // Each end hears the line's quality from its receive stream: nothing lost on loopback.
  for (VideoMachine* m : {&a, &b}) {
    const std::string quality = m->Expect("event " + std::to_string(CFX_CB_VIDEO_LINE_QUALITY) + " ");
    EXPECT_EQ(std::stol(qztest::Nth(quality, 2)) >> 16, 100) << quality;
  }

  // A fast-update request brings an intra picture. b's remote picture made anew waits for an intra picture
  // and asks a for one; a's camera object hears the ask, its next picture is an intra one, and that is the
  // first picture b shows again. (Should a's periodic intra picture reach the new stream first, b has no
  // need to ask; it is made anew once more.)
  {
    std::string rejoin, asked;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int before = std::stoi(Nth(a.Do("asks"), 1));
      rejoin = b.Do("rejoin");
      ASSERT_EQ(rejoin.substr(0, 11), "rejoin 0 0 ") << rejoin;
      b.Expect(Video("remote", ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME));
      // The first ask after the rejoin (b asks again each second while it waits).
      asked = a.Do("asks " + std::to_string(before));
      if (std::stoi(Nth(asked, 1)) > before) break;
    }
    const size_t shownBefore = std::stoul(Word(rejoin, "shown")), sentBefore = std::stoul(Word(asked, "sent"));
    std::vector<bool> intra;
    const std::vector<zqv::DecodedPicture> sent = zqvtest::DecodeSent(aFolder + "/Local-sent.bin", &intra);
    const std::vector<zqv::DecodedPicture> shown = zqv::ReadDecodedLog(bFolder + "/Remote-decoded.bin");
    ASSERT_GT(shown.size(), shownBefore) << rejoin;
    ASSERT_LE(sentBefore, intra.size()) << asked;
    const auto key = std::find(intra.begin() + static_cast<std::ptrdiff_t>(sentBefore), intra.end(), true);
    ASSERT_NE(key, intra.end()) << "no intra picture after the ask: " << asked;
    const size_t k = static_cast<size_t>(key - intra.begin());
    // The next picture coded, or the one after if a picture was in hand as the ask came.
    EXPECT_LE(k, sentBefore + 2) << asked;
    EXPECT_TRUE(sent[k] == shown[shownBefore]) << "b's first picture again is not a's intra picture: " << asked;
  }

  // A new size mid-call (as the sender's camera object confirms it for this peer) reaches the other end
  // as a size change, and it shows pictures of that size.
  EXPECT_EQ(a.Do("resize 352 288"), "resize 0");
  const std::string change = b.Expect("video remote " + std::to_string(ZQV_CB_INCOMING_VIDEO_RESOLUTION_CHANGE) + " ");
  const long size = std::stol(qztest::Nth(change, 3));
  const int width = static_cast<int>(size & 0xFFFF), height = static_cast<int>(size >> 16);
  EXPECT_NE(width, 176) << change;
  const std::string resized = b.Until("grab " + period, [&](const std::string& l) { return Number(l, "w") == width; });
  EXPECT_EQ(Number(resized, "h"), height) << resized;

  EXPECT_EQ(b.Do("hangup"), "hangup 0");
  a.Expect("event " + std::to_string(CFX_CB_VIDEO_REMOTE_HANGUP));
  a.Expect("hungup 0");
  EXPECT_EQ(a.Do("state"), "state 00000001");
  EXPECT_EQ(b.Do("state"), "state 00000001");
  const std::string after = a.Do("camera");
  EXPECT_EQ(Word(after, "sending"), "0") << after;
  EXPECT_EQ(Word(after, "playing"), "1") << after;
}

// A CIF call at 384 kbit/s, (3652 + 188) x 100 bit/s: each camera captures at its cif record's
// 320 x 240 and the coder scales that to 352 x 288. Each end shows the other's camera frames, read by
// their numbers, moving on and within the CIF floor against the frame as the coder scaled it, and
// picture for picture a decode of what the other sent.
TEST(IpVideo, ACifCallAt384KbitsScalesTheCapturedPicture) {
  VideoMachine a("a", Address(6, 1), {"size=352x288", "rate=3652"}),
      b("b", Address(6, 2), {"size=352x288", "rate=3652"});
  const std::string camera = a.Do("camera");
  EXPECT_EQ(Word(camera, "capture"), "320x240") << camera;
  EXPECT_EQ(Number(camera, "w"), 352) << camera;
  EXPECT_EQ(Number(camera, "h"), 288) << camera;
  const std::string period = Word(camera, "period");
  EXPECT_EQ(period, "200000") << camera;
  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  const std::string grab = "grab " + period + " 320 240";
  for (VideoMachine* m : {&a, &b}) {
    SCOPED_TRACE(m->label());
    m->Expect(Video("remote", ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME));
    const std::string first = m->Until(grab, [](const std::string& l) { return Number(l, "n") >= 0; });
    EXPECT_EQ(Number(first, "w"), 352) << first;
    EXPECT_EQ(Number(first, "h"), 288) << first;
    // The pictures shown as the frames go by (the camera's number moving on each time) meet the floor
    // on average.
    int last = Number(first, "n");
    double sum = 0;
    constexpr int kFrames = 12;
    for (int shown = 0; shown < kFrames; ++shown) {
      const std::string later = m->Until(grab, [&](const std::string& l) { return Number(l, "n") > last; });
      ASSERT_GT(Number(later, "n"), last) << later;
      last = Number(later, "n");
      sum += Decimal(later, "psnr");
    }
    EXPECT_GE(sum / kFrames, 34.0);
  }
  const std::string bFolder = Nth(b.Do("recordings"), 1), aFolder = Nth(a.Do("recordings"), 1);
  for (auto [shower, sender] : {std::pair{&bFolder, &aFolder}, std::pair{&aFolder, &bFolder}}) {
    SCOPED_TRACE(*shower);
    const std::vector<zqv::DecodedPicture> shown = zqv::ReadDecodedLog(*shower + "/Remote-decoded.bin");
    const std::vector<zqv::DecodedPicture> decoded = zqvtest::DecodeSent(*sender + "/Local-sent.bin");
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(shown.front().width, 352);
    auto first = std::find(decoded.begin(), decoded.end(), shown.front());
    ASSERT_NE(first, decoded.end()) << "the first picture shown is none the other end sent";
    ASSERT_GE(static_cast<size_t>(decoded.end() - first), shown.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first));
  }
  EXPECT_EQ(b.Do("hangup"), "hangup 0");
  a.Expect("hungup 0");
}

// A still, end to end: the sender's camera picture goes as one picture with its progress, the receiver
// keeps, saves and prints it, the saved file reads back above the still floor, and both ends return to
// live video at their former sizes. The receiver takes every second QCIF picture, the rate of the
// sender's camera, so the sender's camera size holds for it once the call told the sender so.
TEST(IpVideo, AStillTravelsAndBothEndsReturnToLiveVideo) {
  VideoMachine a("a", Address(4, 1)), b("b", Address(4, 2), {"qcifmpi=2"});
  const std::string period = Word(a.Do("camera"), "period");
  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  Shown(a, period);
  Shown(b, period);
  const std::string cameraBefore = a.Do("camera"), remoteBefore = b.Do("remote");
  EXPECT_EQ(Word(remoteBefore, "playing"), "1") << remoteBefore;

  EXPECT_EQ(a.Do("stillstart"), "stillstart 0");
  b.Expect(Video("remote", ZQV_CB_TX_TO_RX_STILL_QUERY) + std::to_string(STILL_REMOTE_CAMERA_BUSY));
  EXPECT_EQ(b.Expect("stillreceiving"), "stillreceiving 0");
  EXPECT_EQ(a.Do("stillsend"), "stillsend 0 0");
  // Each side's events in order: the begin, the progress, the end.
  a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_BEGIN_SENDING));
  a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_PROGRESS) + "100");
  a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_DONE_SENDING));
  b.Expect(Video("still", ZQV_CB_TX_TO_RX_STILL_BEGIN_RECEIVING));
  b.Expect(Video("still", ZQV_CB_TX_TO_RX_STILL_PROGRESS));
  b.Expect(Video("still", ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING));
  EXPECT_EQ(b.Expect("stillgot"), "stillgot 0 bytes=230400 saved=0");
  // The floor is 36 dB, or the coder's own figure for that frame less 0.5 dB where it cannot reach it.
  const std::string still = b.Do("stillcheck " + period);
  EXPECT_EQ(Number(still, "w"), 320) << still;
  EXPECT_EQ(Number(still, "h"), 240) << still;
  EXPECT_GE(Number(still, "n"), 0) << still;
  EXPECT_GE(Decimal(still, "psnr"), std::min(36.0, Decimal(still, "own") - 0.5)) << still;
  // Printed 4 in wide at (1.00 in, 1.50 in): one page, the picture there, the page white around it.
  const std::string printed = b.Do("stillprint");
  EXPECT_EQ(Number(printed, "pages"), 1) << printed;
  EXPECT_GE(Decimal(printed, "psnr"), 40.0) << printed;
  EXPECT_EQ(Number(printed, "inked"), 0) << printed;

  EXPECT_EQ(a.Do("stillstop"), "stillstop 0");
  EXPECT_EQ(b.Expect("stillended"), "stillended 0");
  const std::string before = Shown(b, period);
  const std::string live =
      b.Until("grab " + period, [&](const std::string& l) { return Number(l, "n") > Number(before, "n"); });
  // The sender's camera plays again at the size it confirms for this peer, and that is what is shown.
  const std::string camera = a.Do("camera");
  EXPECT_EQ(Word(camera, "sending"), "1") << camera;
  EXPECT_EQ(Word(camera, "playing"), "1") << camera;
  EXPECT_EQ(Word(camera, "capture"), Word(live, "w") + "x" + Word(live, "h")) << camera << " / " << live;
  // Each end's picture object plays again at its former size and with its former flags: the camera's
  // size holds for this peer, whose picture intervals the call brought.
  for (const char* key : {"w", "h", "capture", "flags"}) {
    EXPECT_EQ(Word(camera, key), Word(cameraBefore, key)) << key << ": " << camera << " / " << cameraBefore;
  }
  EXPECT_EQ(b.Do("remote"), remoteBefore);
}

// The receiver's picture plays again: a later frame than one it showed before.
void ShowsLiveVideo(VideoMachine& at, const std::string& period) {
  const std::string before = Shown(at, period);
  at.Until("grab " + period, [&](const std::string& l) { return Number(l, "n") > Number(before, "n"); });
}

// The sender's camera goes to the peer again.
void SendsLiveVideo(VideoMachine& at) {
  const std::string camera = at.Do("camera");
  EXPECT_EQ(Word(camera, "sending"), "1") << at.label() << ": " << camera;
  EXPECT_EQ(Word(camera, "playing"), "1") << at.label() << ": " << camera;
}

// Still sessions that end without a picture, one call: declined by the receiver, aborted by the sender
// as the picture goes, and aborted by the receiver. After each both ends are back on live video. Last,
// the call ends during a session, and each end's camera previews again.
TEST(IpVideo, AStillDeclinedOrAbortedLeavesBothEndsOnLiveVideo) {
  VideoMachine a("a", Address(5, 1)), b("b", Address(5, 2));
  const std::string period = Word(a.Do("camera"), "period");
  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  Shown(a, period);
  Shown(b, period);

  {
    SCOPED_TRACE("declined");
    EXPECT_EQ(b.Do("stillmode decline"), "stillmode decline");
    EXPECT_EQ(a.Do("stillstart"), "stillstart 0");
    b.Expect(Video("remote", ZQV_CB_TX_TO_RX_STILL_QUERY) + std::to_string(STILL_REMOTE_CAMERA_BUSY));
    EXPECT_EQ(a.Do("stillask"), "stillask 0");
    b.Expect(Video("remote", ZQV_CB_TX_TO_RX_STILL_QUERY) + std::to_string(STILL_BEGIN_SESSION));
    EXPECT_EQ(b.Expect("stilldeclined"), "stilldeclined 0");
    // As a reply, response 0 is "session declined".
    a.Expect(Video("still", ZQV_CB_RX_TO_TX_STILL_QUERY_RESP) + "0");
    EXPECT_EQ(a.Do("stillstop"), "stillstop 0");
    b.Expect(Video("remote", ZQV_CB_TX_TO_RX_STILL_QUERY) + std::to_string(STILL_REMOTE_VIDEO_RESUMING));
    EXPECT_FALSE(b.Saw("stillreceiving"));
    ShowsLiveVideo(b, period);
    SendsLiveVideo(a);
    EXPECT_EQ(b.Do("stillmode accept"), "stillmode accept");
  }
  {
    SCOPED_TRACE("aborted by the sender");
    EXPECT_EQ(a.Do("stillstart"), "stillstart 0");
    EXPECT_EQ(b.Expect("stillreceiving"), "stillreceiving 0");
    // Aborted with a quarter of the picture gone and the rest not.
    EXPECT_EQ(a.Do("stillsendabort"), "stillsendabort 0 0 held=1");
    a.Expect(Video("still", ZQV_CB_TX_TO_TX_STILL_PROGRESS) + "25");
    // The receiver hears the abort and keeps nothing; the picture's end never comes.
    EXPECT_EQ(b.Expect("stillaborted"), "stillaborted 0");
    EXPECT_EQ(a.Do("stillstop"), "stillstop 0");
    EXPECT_EQ(b.Expect("stillended"), "stillended 0");
    EXPECT_FALSE(b.Saw(Video("still", ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING))) << "the whole picture came";
    EXPECT_FALSE(a.Saw(Video("still", ZQV_CB_TX_TO_TX_STILL_DONE_SENDING))) << "the whole picture went";
    EXPECT_FALSE(a.Saw(Video("still", ZQV_CB_TX_TO_TX_STILL_PROGRESS) + "100")) << "the whole picture went";
    EXPECT_FALSE(b.Saw("stillgot"));
    ShowsLiveVideo(b, period);
    SendsLiveVideo(a);
  }
  {
    SCOPED_TRACE("aborted by the receiver");
    EXPECT_EQ(a.Do("stillstart"), "stillstart 0");
    EXPECT_EQ(b.Expect("stillreceiving"), "stillreceiving 0");
    EXPECT_EQ(b.Do("stillabortreceiving"), "stillabortreceiving 0");
    a.Expect(Video("still", ZQV_CB_RX_TO_TX_STILL_ABORT));
    EXPECT_EQ(a.Do("stillstop"), "stillstop 0");
    EXPECT_EQ(b.Expect("stillended"), "stillended 0");
    ShowsLiveVideo(b, period);
    SendsLiveVideo(a);
  }
  {
    SCOPED_TRACE("the call ends during a still session");
    EXPECT_EQ(a.Do("stillstart"), "stillstart 0");
    EXPECT_EQ(b.Expect("stillreceiving"), "stillreceiving 0");
    EXPECT_EQ(b.Do("hangup"), "hangup 0");
    a.Expect("hungup 0");
    // Each panel ends its session after the call: the camera previews again and sends nothing.
    const std::string stopped = a.Do("stillstop keep");
    const std::string ended = b.Do("stillendreceiving");
    for (VideoMachine* m : {&a, &b}) {
      const std::string camera = m->Do("camera");
      EXPECT_EQ(Word(camera, "playing"), "1") << m->label() << ": " << camera << " / " << stopped << " / " << ended;
      EXPECT_EQ(Word(camera, "sending"), "0") << m->label() << ": " << camera;
      EXPECT_EQ(m->Do("state"), "state 00000001") << m->label();
    }
    EXPECT_EQ(stopped, "stillstop 0");
    EXPECT_EQ(ended, "stillendreceiving 0");
  }
}

// Flow control: the rate one end accepts for what it receives moves the other end's sender there, as the
// receive stream's byte count shows.
TEST(IpVideo, FlowControlMovesTheSentRate) {
  VideoMachine a("a", Address(2, 1)), b("b", Address(2, 2));
  const std::string period = Word(a.Do("camera"), "period");
  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  Shown(a, period);
  EXPECT_EQ(a.Do("flow 64000"), "flow 0");
  a.Expect("event " + std::to_string(CFX_CB_VIDEO_RX_NEW_BIT_RATE) + " 64000");
  // Let the coder settle at the new rate, then measure over a few seconds.
  a.Until("counters", [](const std::string& l) { return Number(l, "ms") > 0; });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string before = a.Do("counters");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const std::string after = a.Do("counters");
  const double bits = 8.0 * (std::stod(Word(after, "bytes")) - std::stod(Word(before, "bytes")));
  const double seconds = (std::stod(Word(after, "ms")) - std::stod(Word(before, "ms"))) / 1000.0;
  ASSERT_GT(seconds, 0);
  EXPECT_NEAR(bits / seconds, 64000.0, 64000.0 * 0.2) << before << " / " << after;
  EXPECT_EQ(Word(after, "lost"), "0") << after;

  // A picture-size request of the receiver is accepted by the sender and answered.
  EXPECT_EQ(a.Do("requestsize 352 288"), "requestsize 0");
  a.Expect(Video("remote", ZQV_CB_FORMAT_REQUEST_ACCEPTED));
}

// The peer killed mid-call: the survivor's video objects stop with the call, and at its end its objects
// are destroyed without a fault (the machine's own exit is checked).
TEST(IpVideo, APeerKilledInAVideoCall) {
  VideoMachine a("a", Address(3, 1));
  {
    VideoMachine b("b", Address(3, 2));
    const std::string period = Word(a.Do("camera"), "period");
    EXPECT_EQ(a.Do("call " + b.address()), "call 0");
    Shown(a, period);
    b.Signal(SIGKILL);
    a.Expect("hungup 0");
  }
  EXPECT_EQ(a.Do("state"), "state 00000001");
  const std::string camera = a.Do("camera");
  EXPECT_EQ(Word(camera, "sending"), "0") << camera;
  EXPECT_EQ(Word(camera, "playing"), "1") << camera;
}

}  // namespace

QZTEST_CHILD_ROLE(video_machine) { return ipvideo::RunVideoMachine(args); }
