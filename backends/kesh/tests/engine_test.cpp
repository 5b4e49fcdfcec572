// kesh20's event thread running a video session over one end of a socket pair, with a multiplex
// session of the test's own at the other end: the handshake's terminal values, event 101 and its link
// token, video and the video control's records both ways, and every way the session ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"
#include "kernel/clock.h"
#include "kesh_test_util.h"
#include "mm/mmsystem.h"
#include <cmath>

namespace {

using keshmux::Bytes;

// Filled from the engine's callbacks and read by the test's thread, so m guards it. The -2
// defaults mean "event 101 never came": GetDword gives -1 for a missing value, so the two cases
// stay apart.
struct Recorded {
  std::mutex m;
  std::vector<std::pair<DWORD, DWORD>> events;
  long long remVersionAt101 = -2, remLxqAt101 = -2, remFamilyAt101 = -2, remMpiAt101 = -2;
  std::vector<Bytes> video, control;
  int fastUpdates = 0;
};

// Takes the engine's events. On event 101 it reads the peer's values from the registry inside the
// callback, which shows what was written by the time the event was given and not merely some time
// after.
DWORD OnEvent(void* context, DWORD event, DWORD data, DWORD) {
  auto* r = static_cast<Recorded*>(context);
  long long v = -2, l = -2, f = -2, mpi = -2;
  if (event == kesh::kVideoConnected) {
    v = keshtest::GetDword(keshtest::kH324Key, "Rem_Velor_Version");
    l = keshtest::GetDword(keshtest::kH324Key, "Rem_Cpu_LXQ");
    f = keshtest::GetDword(keshtest::kH324Key, "Rem_Cpu_Family");
    mpi = keshtest::GetDword(std::string(keshtest::kH324Key) + "\\Rem_H263QCIF_CAP", "Rx_MPI");
  }
  // The event and the values sampled with it go in under one lock, so a test that has seen 101
  // through HasEvent also finds the four values in place.
  std::lock_guard lock(r->m);
  r->events.push_back({event, data});
  if (event == kesh::kVideoConnected) {
    r->remVersionAt101 = v;
    r->remLxqAt101 = l;
    r->remFamilyAt101 = f;
    r->remMpiAt101 = mpi;
  }
  return 0;
}

// The far end's record. It has no lock because the peer session is driven from the test's own
// thread, through Pump and the tests' direct calls.
struct PeerEvents : keshmux::SessionEvents {
  std::vector<keshmux::Handshake> handshakes;
  std::vector<Bytes> video, opaque, audio;
  std::vector<std::pair<keshmux::EndReason, bool>> ends;
  int ready = 0;
  void OnAudio(const Bytes& b) override { audio.push_back(b); }
  void OnPeerHandshake(const keshmux::Handshake& h) override { handshakes.push_back(h); }
  void OnReady() override { ++ready; }
  void OnVideo(const Bytes& b) override { video.push_back(b); }
  void OnOpaque(const Bytes& b) override { opaque.push_back(b); }
  void OnEnd(keshmux::EndReason r, bool byPeer) override { ends.push_back({r, byPeer}); }
  // Each change adds one character, so a test can compare the whole history at once: "10" is
  // opened and then closed.
  void OnDataChannel(bool open) override { dataStates += open ? '1' : '0'; }
  // Chunks are joined, since the channel carries a stream and the tests compare its bytes, not how
  // they were cut up.
  void OnData(const Bytes& b) override { data.insert(data.end(), b.begin(), b.end()); }
  std::string dataStates;
  Bytes data;
};

class KeshEngine : public ::testing::Test {
 protected:
  // The registry settings come first, so this end's terminal values are in place before the engine
  // opens and a session starts.
  void SetUp() override {
    keshtest::MakeH324Settings();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    keshmux::SessionConfig config;
    // These differ from what MakeH324Settings stores for this end (version 0x000B0003 against
    // 0x000B0002, LXQ 0 against 1), so a mix-up of local and remote values would show. 999 is the
    // out-of-range value and "Bogus" the unknown name.
    config.local.terminal = {{"Velor_Version", 0x000B0003}, {"Cpu_LXQ", 0}, {"Cpu_Family", 999}, {"Bogus", 5}};
    config.local.capabilities = {{"H263QCIF", 3}};
    peer_ = std::make_unique<keshmux::Session>(config, peerEvents_);
    // The engine keeps the address of rec_ as the callback context, so rec_ has to stay alive
    // until the handle is closed.
    handle_ = engine().Open(OnEvent, &rec_);
    ASSERT_NE(handle_, 0u);
  }
  void TearDown() override {
    // A test that closes the handle itself sets handle_ to 0, which keeps this from closing it a
    // second time.
    if (handle_) engine().Close(handle_);
    if (fds_[1] >= 0) close(fds_[1]);
    // The engine gives the link back before the next test starts its own.
    Until([&] { return !engine().InSession() && engine().LineBps() == 0; }, 10000);
  }
  // One engine serves the whole process, so a session, handle or audio setting left behind by one
  // test would be met by the next.
  static kesh::Engine& engine() { return kesh::Engine::Get(); }

  void Start() {
    // Hands fds_[0] to the engine; from here on the fixture deals with fds_[1] alone. 33600 is the
    // line rate that Counters reports later.
    engine().StartOn(kesh::SocketLink(fds_[0], 33600));
    peer_->Start(GetTickCount64());
  }
  // Moves the peer's bytes both ways.
  void Pump() {
    // Doing nothing here is how the tests play a peer that has gone: either its socket is closed,
    // or pumping_ is false and the socket stays open without answers.
    if (fds_[1] < 0 || !pumping_) return;
    uint8_t buffer[4096];
    for (;;) {
      // MSG_DONTWAIT keeps the test's thread from blocking. Zero (the other end closed) and -1
      // (nothing to read just now) both end the loop.
      ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      peer_->Receive(buffer, static_cast<size_t>(n), GetTickCount64());
    }
    // The session's timers run before its frames are collected, so whatever they queue goes out in
    // this same pass.
    peer_->Tick(GetTickCount64());
    Bytes out;
    // The body is empty because NextFrame adds to out; the loop gathers the frames that are ready,
    // and one send carries them.
    while (peer_->NextFrame(out)) {
    }
    // MSG_NOSIGNAL turns a write to a closed socket into an error return; without it SIGPIPE would
    // end the test process.
    if (!out.empty()) send(fds_[1], out.data(), out.size(), MSG_NOSIGNAL);
  }
  // The peer moves only while this or Pump runs, so a wait for something the peer must do has to
  // go through here. The limit counts rounds of 2 ms sleep: the default 5000 gives 2500 rounds,
  // and the time spent in Pump and done comes on top.
  bool Until(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms / 2; ++i) {
      Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more look after the last sleep, so that a condition met during it still counts.
    return done();
  }
  // Takes rec_.m, which is not recursive: a condition that already holds the lock must read the
  // fields directly instead of calling this.
  bool HasEvent(DWORD event) {
    std::lock_guard lock(rec_.m);
    for (auto& e : rec_.events)
      if (e.first == event) return true;
    return false;
  }
  // Returns a copy, so the caller can compare the full list while the engine goes on adding to the
  // original.
  std::vector<DWORD> Events() {
    std::lock_guard lock(rec_.m);
    std::vector<DWORD> out;
    for (auto& e : rec_.events) out.push_back(e.first);
    return out;
  }
  // The data of event 101 is the link token. The first such event is used, and 0 means none has
  // come.
  DWORD LinkToken() {
    std::lock_guard lock(rec_.m);
    for (auto& e : rec_.events)
      if (e.first == kesh::kVideoConnected) return e.second;
    return 0;
  }

  // [0] is the engine's end and [1] the peer's; -1 marks an end that is not open.
  int fds_[2] = {-1, -1};
  bool pumping_ = true;
  Recorded rec_;
  PeerEvents peerEvents_;
  // The session reports into peerEvents_, so it is declared after it and thus destroyed before it.
  std::unique_ptr<keshmux::Session> peer_;
  uint32_t handle_ = 0;
};

// Builds a sink whose callbacks capture nothing and find their Recorded through context. The
// Recorded must therefore outlive the attachment.
kesh::VideoSink SinkFor(Recorded& r) {
  kesh::VideoSink s;
  s.context = &r;
  s.video = [](void* c, const uint8_t* p, size_t n) {
    auto* rec = static_cast<Recorded*>(c);
    std::lock_guard lock(rec->m);
    // The bytes are copied out, so nothing here relies on the buffer once the callback has
    // returned.
    rec->video.emplace_back(p, p + n);
  };
  s.control = [](void* c, const uint8_t* p, size_t n) {
    auto* rec = static_cast<Recorded*>(c);
    std::lock_guard lock(rec->m);
    rec->control.emplace_back(p, p + n);
  };
  s.fastUpdate = [](void* c) {
    auto* rec = static_cast<Recorded*>(c);
    std::lock_guard lock(rec->m);
    ++rec->fastUpdates;
  };
  return s;
}

// Follows one session from start to end. The steps lean on one another: the token from 101 is
// needed to attach a sink and to send, and the same token is tried again at the end to show that
// it has expired.
TEST_F(KeshEngine, TheVideoComesUpWithThePeersValuesCarriesBothWaysAndEndsWhenThePeerEndsIt) {
  Start();
  ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoConnected); }));
  ASSERT_TRUE(Until([&] { return peerEvents_.ready == 1; }));
  EXPECT_EQ(Events(), (std::vector<DWORD>{kesh::kVideoConnected}));
  // The peer's values were there before 101; an out-of-range one and an unknown name were not written.
  EXPECT_EQ(rec_.remVersionAt101, 0x000B0003);
  // 0 is a value the peer did send; a value that was not written would read as -1.
  EXPECT_EQ(rec_.remLxqAt101, 0);
  EXPECT_EQ(rec_.remFamilyAt101, -1);
  EXPECT_EQ(rec_.remMpiAt101, 3);
  EXPECT_EQ(keshtest::GetDword(keshtest::kH324Key, "Rem_Bogus"), -1);
  // This end sent its own.
  ASSERT_EQ(peerEvents_.handshakes.size(), 1u);
  // The names are the stored ones without their "Lcl_" prefix. Cpu_Family is absent because
  // MakeH324Settings gives this end none.
  EXPECT_EQ(peerEvents_.handshakes[0].terminal,
            (std::vector<keshmux::NamedValue>{{"Velor_Version", 0x000B0002}, {"Cpu_LXQ", 1}}));
  // The capability comes from the key "Lcl_H263QCIF_CAP", whose "Rx_MPI" is 2.
  EXPECT_EQ(peerEvents_.handshakes[0].capabilities, (std::vector<keshmux::NamedValue>{{"H263QCIF", 2}}));

  const DWORD link = LinkToken();
  ASSERT_NE(link, 0u);
  // Only the live link token attaches.
  EXPECT_FALSE(engine().AttachSink(0, SinkFor(rec_)));
  EXPECT_FALSE(engine().AttachSink(link + 1, SinkFor(rec_)));
  EXPECT_FALSE(engine().AttachSink(handle_, SinkFor(rec_)));  // a token of another kind
  EXPECT_FALSE(engine().SendVideo(link + 1, Bytes(10).data(), 10));
  ASSERT_TRUE(engine().AttachSink(link, SinkFor(rec_)));

  // The two directions use different lengths and fill bytes, so crossed buffers or crossed
  // counters could not pass.
  const Bytes big(5000, 0x5A), small(300, 0x11), record = {1, 2, 3};
  ASSERT_TRUE(peer_->SendVideo(small));
  ASSERT_TRUE(peer_->SendOpaque(record));
  ASSERT_TRUE(peer_->RequestFastUpdate());
  EXPECT_TRUE(engine().SendVideo(link, big.data(), big.size()));
  EXPECT_TRUE(engine().SendControl(link, record.data(), record.size()));
  // The lambda locks rec_.m itself because it reads several fields together; the peer's lists need
  // no lock on this thread.
  ASSERT_TRUE(Until([&] {
    std::lock_guard lock(rec_.m);
    return !rec_.video.empty() && !rec_.control.empty() && rec_.fastUpdates == 1 && !peerEvents_.video.empty() &&
           !peerEvents_.opaque.empty();
  }));
  EXPECT_EQ(rec_.video[0], small);
  EXPECT_EQ(rec_.control[0], record);
  EXPECT_EQ(peerEvents_.video[0], big);
  EXPECT_EQ(peerEvents_.opaque[0], record);
  kesh::LinkCounters c;
  // The counters hold payload alone: exactly 5000 bytes sent and 300 received, without the framing
  // around them.
  ASSERT_TRUE(Until([&] { return engine().Counters(link, c) && c.videoPayloadSent == big.size(); }));
  EXPECT_EQ(c.videoPayloadReceived, small.size());
  EXPECT_EQ(c.lineBps, 33600u);
  EXPECT_EQ(c.videoShareBps, keshmux::VideoShareBps(33600));

  peer_->End(keshmux::EndReason::Normal);
  ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoDisconnected); }));
  EXPECT_EQ(Events(), (std::vector<DWORD>{kesh::kVideoConnected, kesh::kVideoDisconnected}));
  // -1 shows that the values are removed when the session ends, so nothing of this peer can be
  // taken for the next one's.
  EXPECT_EQ(keshtest::GetDword(keshtest::kH324Key, "Rem_Velor_Version"), -1);
  EXPECT_EQ(keshtest::GetDword(std::string(keshtest::kH324Key) + "\\Rem_H263QCIF_CAP", "Rx_MPI"), -1);
  // The token is stale now.
  EXPECT_FALSE(engine().AttachSink(link, SinkFor(rec_)));
  EXPECT_FALSE(engine().Counters(link, c));
}

// Stopping from this end must be seen at both: the peer gets the end record, and this end's user
// gets the same disconnect event as when the peer ends it.
TEST_F(KeshEngine, StoppingTheVideoTellsThePeerAndReportsItHereToo) {
  Start();
  ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoConnected) && peerEvents_.ready == 1; }));
  EXPECT_FALSE(engine().StopVideo(handle_ + 1));
  ASSERT_TRUE(engine().StopVideo(handle_));
  ASSERT_TRUE(Until([&] { return !peerEvents_.ends.empty() && HasEvent(kesh::kVideoDisconnected); }));
  // The flag is from the peer's point of view: true means that the other side, the engine, ended
  // the session.
  EXPECT_EQ(peerEvents_.ends[0], std::make_pair(keshmux::EndReason::Normal, true));
  EXPECT_EQ(Events(), (std::vector<DWORD>{kesh::kVideoConnected, kesh::kVideoDisconnected}));
}

// Both ways of losing the peer must give the no-carrier event and not the ordinary disconnect.
// Each round leaves a new socket pair and peer behind, for the next round or for TearDown.
TEST_F(KeshEngine, ALostLineOrUnansweredKeepAlivesGiveNoCarrier) {
  for (bool closeIt : {true, false}) {
    SCOPED_TRACE(closeIt ? "the line closed" : "the peer silent");
    // Set before Start so that the session runs with them. The short values let the silent round
    // finish well within Until's limit.
    keshtest::PutDword(kesh::kSettingsKey, "KeepAliveMs", 50);
    keshtest::PutDword(kesh::kSettingsKey, "MissedKeepAlives", 2);
    Start();
    ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoConnected) && peerEvents_.ready == 1; }));
    if (closeIt) {
      close(fds_[1]);
      // -1 stops Pump from using the closed descriptor and keeps it from being closed twice.
      fds_[1] = -1;
    } else {
      // The socket stays open, so the engine can learn of the loss only from its unanswered
      // keep-alives.
      pumping_ = false;
    }
    ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoNoCarrier); }));
    EXPECT_EQ(Events(), (std::vector<DWORD>{kesh::kVideoConnected, kesh::kVideoNoCarrier}));
    // The engine must have let go of the old link before the next round starts another on the same
    // engine.
    ASSERT_TRUE(Until([&] { return engine().LineBps() == 0; }));
    // A new session for the second round.
    if (fds_[1] >= 0) close(fds_[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    pumping_ = true;
    // Assigned in place, and ready starts again from 0; the second round waits for it to be
    // exactly 1.
    peerEvents_ = PeerEvents{};
    keshmux::SessionConfig config;
    peer_ = std::make_unique<keshmux::Session>(config, peerEvents_);
    // The second round compares the complete event list, so the first round's events have to go.
    std::lock_guard lock(rec_.m);
    rec_.events.clear();
  }
}

// Closes the handle while the session is still up, then has the peer end it. The count taken after
// Close must not change, though the session's end would otherwise be reported.
TEST_F(KeshEngine, NoCallbackFollowsTheClose) {
  Start();
  ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoConnected) && peerEvents_.ready == 1; }));
  ASSERT_TRUE(engine().Close(handle_));
  EXPECT_FALSE(engine().Close(handle_));
  const uint32_t closed = handle_;
  // Tells TearDown that the handle is already closed; the value is kept in closed to show that
  // StopVideo refuses it.
  handle_ = 0;
  const size_t before = Events().size();
  peer_->End(keshmux::EndReason::Normal);
  ASSERT_TRUE(Until([&] { return !engine().InSession(); }));
  EXPECT_EQ(Events().size(), before);
  EXPECT_FALSE(engine().StopVideo(closed));
}

// The tone in decoded frames: its frequency from the rising zero crossings, and its peak.
std::pair<double, int> ToneOf(const std::vector<std::array<int16_t, kesh::G7231::kFrameSamples>>& frames) {
  int crossings = 0, peak = 0;
  int16_t last = 0;
  for (const auto& f : frames) {
    for (int16_t s : f) {
      // last carries over from one frame to the next, so a crossing that falls on a frame boundary
      // is counted too.
      if (last < 0 && s >= 0) ++crossings;
      last = s;
      // Widened to int, where the magnitude of -32768 fits.
      peak = std::max(peak, std::abs(int(s)));
    }
  }
  // Crossings per second at 8000 samples a second. Twenty 30 ms frames are 4800 samples; 300
  // crossings in them give 300 * 8000 / 4800 = 500 Hz, and one crossing more or less moves the
  // result by about 1.7 Hz.
  return {crossings * 8000.0 / double(frames.size() * kesh::G7231::kFrameSamples), peak};
}

// Amplitude ratio in decibels: half the amplitude gives about -6.
double Db(double a, double b) { return 20 * std::log10(a / b); }

// Checks the microphone's path first, then the loudspeaker's, then mute. The two tones have
// different frequencies, 500 and 1250 Hz, so neither path can pass by hearing the other's.
TEST_F(KeshEngine, AudioGoesBothWaysAsG7231ThroughTheSoundCard) {
  keshtest::PutDword("SOFTWARE\\Stand-in\\Sound Card", "MicToneFrequency", 500);
  keshtest::PutDword("SOFTWARE\\Stand-in\\Sound Card", "MicToneLevel", 8000);
  Start();
  ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoConnected) && peerEvents_.ready == 1; }));

  // This end's microphone reaches the peer, one 24-byte frame each 30 ms.
  ASSERT_TRUE(Until([&] { return peerEvents_.audio.size() >= 40; }, 10000));
  kesh::G7231 coder;
  ASSERT_TRUE(coder.Ok());
  // Decoded in order, as the coder's state follows the frames.
  std::vector<std::array<int16_t, kesh::G7231::kFrameSamples>> decoded;
  size_t decodedUpTo = 0;
  // Decodes what has arrived since the last call and returns the last n frames. decodedUpTo keeps
  // its place between calls, so no frame is skipped or fed twice to the coder, even when only the
  // newest are wanted.
  auto decodeLast = [&](size_t n) {
    for (; decodedUpTo < peerEvents_.audio.size(); ++decodedUpTo) {
      const Bytes& b = peerEvents_.audio[decodedUpTo];
      EXPECT_EQ(b.size(), kesh::G7231::kFrameBytes);
      std::array<int16_t, kesh::G7231::kFrameSamples> f;
      if (coder.Decode(b.data(), b.size(), f)) decoded.push_back(f);
    }
    return std::vector<std::array<int16_t, kesh::G7231::kFrameSamples>>(
        decoded.end() - static_cast<std::ptrdiff_t>(std::min(n, decoded.size())), decoded.end());
  };
  // With at least 40 frames received, the last 20 leave out the start of the stream.
  auto [heardHz, heardPeak] = ToneOf(decodeLast(20));
  EXPECT_NEAR(heardHz, 500, 10);
  // The coder is lossy, so the peak is given 3 dB either way: roughly 5660 to 11300 for a level of
  // 8000.
  EXPECT_NEAR(Db(heardPeak, 8000), 0, 3);

  // The peer's tone plays on this end's loudspeaker, scaled by the volume.
  kesh::G7231 peerCoder;
  // nextFrame, sample and the coder live outside playFor, so the second run continues the tone's
  // phase and the coder's state instead of starting with a jump.
  uint64_t nextFrame = GetTickCount64();
  size_t sample = 0;
  auto playFor = [&](int ms) {
    // Drops what was measured before, so the result covers this run alone.
    qz::mm::ResetPlaybackMeasurement();
    const uint64_t end = GetTickCount64() + ms;
    Until(
        [&] {
          // Sends as many frames as are due. Adding 30 to nextFrame, and not to the current time,
          // lets a late round catch up and keeps the average at one frame per 30 ms.
          while (GetTickCount64() >= nextFrame) {
            std::array<int16_t, kesh::G7231::kFrameSamples> f;
            for (auto& s : f) s = int16_t(8000 * std::sin(2 * M_PI * 1250 * double(sample++) / 8000));
            peer_->SendAudio(peerCoder.Encode(f.data()));
            nextFrame += 30;
          }
          return GetTickCount64() >= end;
        },
        ms + 5000);
    return qz::mm::MeasurePlayback();
  };
  qz::mm::PlaybackMeasurement full = playFor(1500);
  EXPECT_NEAR(full.frequency, 1250, 25);
  EXPECT_NEAR(Db(full.peak, 8000), 0, 3);
  const kesh::Indicators* block = engine().IndicatorsOf(handle_);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ((*block)[2].load(), 1u);  // sending
  EXPECT_EQ((*block)[3].load(), 1u);  // receiving
  // 128 of 255 is a factor of about 0.502, or -5.99 dB, hence the -6 expected against the
  // full-volume run.
  engine().audio().volume = 128;
  qz::mm::PlaybackMeasurement half = playFor(1000);
  EXPECT_NEAR(Db(half.rms, full.rms), -6, 1);

  // Mute sends silence.
  engine().audio().muted = true;
  // Frames must keep coming while muted. Waiting for 20 and judging the last 8 leaves a dozen for
  // sound already on its way and for the coder to settle.
  const size_t before = peerEvents_.audio.size();
  ASSERT_TRUE(Until([&] { return peerEvents_.audio.size() >= before + 20; }, 10000));
  // The coder need not decode silence to exact zeros; a peak under 64 is still more than 40 dB
  // below the tone.
  EXPECT_LT(ToneOf(decodeLast(8)).second, 64);
  // The engine outlives this test, so its mute and volume are put back for the tests that follow.
  engine().audio().muted = false;
  engine().audio().volume = 255;
}

// What a data-channel user was told, in order: '1' open, '0' closed; and the bytes it was given.
struct DataRecord {
  // Guards states and bytes, which the engine's callbacks fill while the test polls them through
  // States and Size.
  std::mutex m;
  std::string states;
  Bytes bytes;
  std::string States() {
    std::lock_guard lock(m);
    return states;
  }
  size_t Size() {
    std::lock_guard lock(m);
    return bytes.size();
  }
};

// With reads false the data callback stays unset: such a user is told when the channel opens and
// closes but is given no bytes, and is not the reader.
kesh::DataSink DataSinkFor(DataRecord& r, bool reads) {
  kesh::DataSink s;
  s.context = &r;
  s.state = [](void* c, int open) {
    auto* rec = static_cast<DataRecord*>(c);
    std::lock_guard lock(rec->m);
    rec->states += open ? '1' : '0';
  };
  if (reads) {
    s.data = [](void* c, const uint8_t* p, size_t n) {
      auto* rec = static_cast<DataRecord*>(c);
      std::lock_guard lock(rec->m);
      rec->bytes.insert(rec->bytes.end(), p, p + n);
    };
  }
  return s;
}

// Covers both ways of opening the channel and both ways of closing it, with three users: a reader
// that is detached midway, a watcher that sees every state change, and a late reader that inherits
// waiting bytes.
TEST_F(KeshEngine, TheDataChannelOpensFromEitherEndCarriesTheStreamBothWaysAndClosesWithTheSession) {
  DataRecord reader, watcher, late;
  EXPECT_FALSE(engine().EnableData(true));  // no session
  // Users may attach before there is a session; they hear of the channel when it opens.
  const uint32_t r = engine().AttachData(DataSinkFor(reader, true));
  const uint32_t w = engine().AttachData(DataSinkFor(watcher, false));
  ASSERT_NE(r, 0u);
  ASSERT_NE(w, 0u);
  // A sink without callbacks is refused with token 0.
  EXPECT_EQ(engine().AttachData(kesh::DataSink{}), 0u);
  // -1 is a refusal. It differs from 0, which the sending loop below meets when the queue has no
  // room.
  EXPECT_EQ(engine().SendData(r, Bytes(5).data(), 5), -1);  // not open

  Start();
  ASSERT_TRUE(Until([&] { return HasEvent(kesh::kVideoConnected) && peerEvents_.ready == 1; }));
  // The far end asks: this end's direction opens with it and every user is told once.
  ASSERT_TRUE(peer_->OpenData());
  ASSERT_TRUE(Until([&] { return reader.States() == "1" && watcher.States() == "1" && peer_->DataOpen(); }));
  EXPECT_EQ(engine().SendData(r + w, Bytes(5).data(), 5), -1);  // no such user

  // Both ways, in order; what is sent beyond the queue's room is taken later.
  Bytes up(40000), down(3000);
  // i * 13 repeats every 256 bytes, so i >> 9 is added to shift the pattern every 512: byte 0 is 0
  // and byte 512 is 1. A lost or swapped block would then be noticed.
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<uint8_t>(i * 7);
  size_t sent = 0, downSent = 0;
  bool full = false;
  ASSERT_TRUE(Until(
      [&] {
        // SendData returns how much it took, which may be less than offered, so the next call
        // starts at what is left. On 0 the rest waits for a later round, after Pump has moved some
        // bytes.
        while (sent < up.size()) {
          const int n = engine().SendData(r, up.data() + sent, up.size() - sent);
          EXPECT_GE(n, 0);
          if (n <= 0) {
            full = true;
            break;
          }
          sent += static_cast<size_t>(n);
        }
        // 3000 is twelve pieces of 250, so the slice ends exactly at the end of down. A refused
        // piece leaves downSent alone and is offered again in the next round.
        while (downSent < down.size() &&
               peer_->SendData(Bytes(down.begin() + downSent, down.begin() + downSent + 250)))
          downSent += 250;
        return peerEvents_.data.size() == up.size() && reader.Size() == down.size();
      },
      30000));
  // Shows that the 40000 bytes did fill the queue at least once, so the wait for room was really
  // exercised.
  EXPECT_TRUE(full);
  EXPECT_EQ(peerEvents_.data, up);
  EXPECT_EQ(reader.bytes, down);
  EXPECT_EQ(watcher.bytes, Bytes{});

  // Bytes that come while nobody reads wait for the next reader, who is told the channel is open.
  ASSERT_TRUE(engine().DetachData(r));
  EXPECT_FALSE(engine().DetachData(r));
  ASSERT_TRUE(peer_->SendData(Bytes(200, 0x42)));
  // An empty queue says only that the peer has passed the bytes on; the pause and Pump that follow
  // give the engine time to take them in while there is no reader.
  ASSERT_TRUE(Until([&] { return peer_->DataQueued() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Pump();
  const uint32_t l = engine().AttachData(DataSinkFor(late, true));
  ASSERT_TRUE(Until([&] { return late.Size() == 200; }));
  // One '1', though the channel had opened long before this user attached.
  EXPECT_EQ(late.States(), "1");
  EXPECT_EQ(reader.Size(), down.size());  // the detached reader heard nothing more

  // This end closes it: both directions close; it opens again from here; the session's end closes it.
  ASSERT_TRUE(engine().EnableData(false));
  ASSERT_TRUE(Until([&] { return watcher.States() == "10" && !peer_->DataOpen(); }));
  EXPECT_EQ(engine().SendData(l, Bytes(5).data(), 5), -1);
  EXPECT_EQ(peerEvents_.dataStates, "10");
  ASSERT_TRUE(engine().EnableData(true));
  ASSERT_TRUE(Until([&] { return watcher.States() == "101" && peer_->DataOpen(); }));
  peer_->End(keshmux::EndReason::Normal);
  // The last '0' comes from the session's end. The late reader's history equals the watcher's
  // because it was given the first '1' on attaching.
  ASSERT_TRUE(Until([&] { return watcher.States() == "1010" && late.States() == "1010"; }));
  EXPECT_EQ(reader.States(), "1");
  // The sinks point at this function's local records and the engine lives on, so they must be
  // detached before the function returns.
  engine().DetachData(w);
  engine().DetachData(l);
}

}  // namespace
