// halvor.dll between real processes, each instance a machine of its own: how calls are placed, answered
// and ended, what each end's program hears, and what is left afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "instance.h"

namespace halvortest {
namespace {

constexpr char kBusy[] = "0xA086A008";
constexpr char kNoAnswer[] = "0xA086A009";
constexpr char kUnreachable[] = "0xA086A00A";
constexpr char kDeclined[] = "0xA086A00D";
constexpr char kNoCommonAudio[] = "0xA086A01A";
constexpr char kOk[] = "0x00000000";

// Connects a call from `a` to `b` (at `where`, else its address) and checks what both programs hear
// on the way.
void Connect(Instance& a, Instance& b, const std::string& where = "") {
  EXPECT_EQ(Nth(a.Do("call " + (where.empty() ? b.address() : where)), 1), kOk);
  b.Expect("advise 1 ");
  a.Expect("advise 2 ");
  EXPECT_EQ(Nth(b.Do("answer"), 1), kOk);
  b.Expect("advise 52 ");
  b.Expect("advise 3 ");
  a.Expect("advise 52 ");
  a.Expect("advise 3 ");
}

int Number(const std::string& line, const std::string& key) { return std::atoi(Word(line, key).c_str()); }

TEST(HalvorCalls, APlacedCallRingsIsAnsweredConnectsAndEndsCleanlyFromEitherSide) {
  Instance a("a", Address(1, 1), {"name=Ann", "marker=11", "Lcl_Velor_Version=0x000B0002"});
  Instance b("b", Address(1, 2), {"name=Bob", "marker=22", "Lcl_Velor_Version=0x000A0002"});
  const std::string baseline = b.Do("counts");

  EXPECT_EQ(Nth(a.Do("call " + b.address()), 1), kOk);
  // The callee's program hears the caller's name, call data, and the socket's own address.
  const std::string request = b.Expect("advise 1 ");
  EXPECT_EQ(Word(request, "name"), "Ann");
  EXPECT_EQ(Word(request, "ip"), a.address());
  EXPECT_EQ(Word(request, "email"), "ann@example.org");
  EXPECT_EQ(Word(request, "video"), "0");
  a.Expect("advise 2 ");
  EXPECT_EQ(Nth(b.Do("answer"), 1), kOk);
  // Both ends: the peer's capabilities (52), then connected (3); the peer's version and picture
  // intervals are in the registry before either (no CIF offered).
  const std::string bCaps = b.Expect("advise 52 ");
  EXPECT_EQ(Word(bCaps, "marker"), "11");
  EXPECT_EQ(Word(bCaps, "count"), "2");
  EXPECT_EQ(Word(bCaps, "rem"), "0x000B0002");
  EXPECT_EQ(Word(bCaps, "mpi"), "3/2/-1");
  EXPECT_EQ(Word(b.Expect("advise 3 "), "rem"), "0x000B0002");
  const std::string aCaps = a.Expect("advise 52 ");
  EXPECT_EQ(Word(aCaps, "marker"), "22");
  EXPECT_EQ(Word(aCaps, "addr").rfind(b.address() + ":", 0), 0u) << aCaps;
  EXPECT_EQ(Word(a.Expect("advise 3 "), "rem"), "0x000A0002");

  // The caller hangs up: the callee hears 6; both forget the peer's values and keep only the listener.
  EXPECT_EQ(Nth(a.Do("hangup"), 1), kOk);
  b.Expect("advise 6 ");
  EXPECT_EQ(Nth(b.Do("hangup"), 1), kOk);  // the program hangs up after a remote hang-up
  // The peer's values go in the order of the callbacks, so they may take a moment.
  auto forgotten = [](const std::string& l) { return Nth(l, 1) == "-1" && Word(l, "mpi") == "-1/-1/-1"; };
  EXPECT_EQ(Word(a.Until("rem", forgotten), "mpi"), "-1/-1/-1");
  EXPECT_EQ(Word(b.Until("rem", forgotten), "mpi"), "-1/-1/-1");
  // The indicator block read late gives zeros; handles of the ended call find nothing.
  EXPECT_EQ(Word(a.Do("indicators"), "sum"), "0");
  const std::string stale = a.Do("stale");
  for (const char* key : {"hangup", "volume", "open", "indicator", "forged", "session"}) {
    EXPECT_EQ(Word(stale, key).substr(0, 3), "0x8") << key << ": " << stale;
  }

  // A new call the other way, ended by the callee this time.
  Connect(b, a);
  EXPECT_EQ(Nth(a.Do("hangup"), 1), kOk);
  b.Expect("advise 6 ");
  b.Do("hangup");

  // Afterwards no socket but the listener is left (the last records may take a moment to close), and
  // releasing the session leaves no thread or socket of its own.
  const auto listenerOnly = [&](const std::string& l) { return Word(l, "sockets") == Word(baseline, "sockets"); };
  EXPECT_EQ(Word(b.Until("counts", listenerOnly), "sockets"), Word(baseline, "sockets"));
  const std::string released = b.Do("release");
  EXPECT_EQ(Nth(released, 1), kOk);
  EXPECT_EQ(Word(released, "again").substr(0, 3), "0x8");
  const std::string after =
      b.Until("counts", [&](const std::string& l) { return Word(l, "threads") == Word(b.ready(), "threads"); });
  EXPECT_EQ(Word(after, "threads"), Word(b.ready(), "threads"));
  EXPECT_EQ(Word(after, "sockets"), Word(b.ready(), "sockets"));
}

TEST(HalvorCalls, EveryWayACallEndsBeforeItIsAnsweredReachesTheCaller) {
  Instance a("a", Address(2, 1));
  Instance b("b", Address(2, 2));
  struct Row {
    const char* what;
    const char* calleeDoes;  // what the callee's program does with the offer
    const char* callerHears;
  };
  const Row rows[] = {
      {"declined", "decline 0", kDeclined},
      {"declined after the connection's own ring time-out", "decline 19", kNoAnswer},
  };
  for (const Row& row : rows) {
    a.Do("call " + b.address());
    b.Expect("advise 1 ");
    a.Expect("advise 2 ");
    b.Do(row.calleeDoes);
    EXPECT_EQ(Nth(a.Expect("advise 4 "), 2), row.callerHears) << row.what;
    // Each side's program hangs up afterwards, and that succeeds once.
    EXPECT_EQ(Nth(a.Do("hangup"), 1), kOk) << row.what;
    EXPECT_EQ(Nth(b.Do("hangup"), 1), kOk) << row.what;
    EXPECT_EQ(Word(b.Do("stale"), "hangup").substr(0, 3), "0x8") << row.what;
  }
  // The caller gives up while it rings: the callee hears it cancelled.
  a.Do("call " + b.address());
  b.Expect("advise 1 ");
  a.Expect("advise 2 ");
  a.Do("hangup");
  b.Expect("advise 7 ");  // its program never answered, so it has no call to hang up
  // Nothing listens at this loopback address.
  a.Do("call " + Address(2, 9));
  EXPECT_EQ(Nth(a.Expect("advise 4 "), 2), kUnreachable);
  a.Do("hangup");
  // After all of it a call still connects.
  Connect(a, b);
  EXPECT_FALSE(a.Saw("advise 6") || b.Saw("advise 6"));
}

TEST(HalvorCalls, ACallNobodyAnswersTimesOutAtBothEnds) {
  Instance a("a", Address(3, 1), {"RingTimeoutMs=300"});
  Instance b("b", Address(3, 2), {"RingTimeoutMs=300"});
  a.Do("call " + b.address());
  b.Expect("advise 1 ");
  EXPECT_EQ(Nth(a.Expect("advise 4 "), 2), kNoAnswer);
  b.Expect("advise 7 ");
}

TEST(HalvorCalls, WithoutACommonAudioCodecTheCallFailsAndTheCalleeNeverHearsOfIt) {
  Instance a("a", Address(4, 1), {"AudioCodecs=PCMU"});
  Instance b("b", Address(4, 2), {"AudioCodecs=G722, G728"});
  a.Do("call " + b.address());
  EXPECT_EQ(Nth(a.Expect("advise 4 "), 2), kNoCommonAudio);
  EXPECT_FALSE(b.Saw("advise"));
  // Codec names compare without case or blanks.
  Instance c("c", Address(4, 3), {"AudioCodecs= g728 "});
  c.Do("call " + b.address());
  b.Expect("advise 1 ");
}

TEST(HalvorCalls, ACallToAnInstanceInACallIsBusyAndItsProgramNeverHearsOfIt) {
  Instance a("a", Address(5, 1));
  Instance b("b", Address(5, 2));
  Instance c("c", Address(5, 3));
  Connect(a, b);
  c.Do("call " + b.address());
  EXPECT_EQ(Nth(c.Expect("advise 4 "), 2), kBusy);
  c.Do("hangup");
  // Busy while offered, too.
  Instance d("d", Address(5, 4));
  c.Do("call " + d.address());
  d.Expect("advise 1 ");
  a.Do("hangup");
  b.Expect("advise 6 ");
  b.Do("hangup");
  b.Do("call " + d.address());
  EXPECT_EQ(Nth(b.Expect("advise 4 "), 2), kBusy);
  EXPECT_EQ(b.Count("advise 1 "), 1);
  EXPECT_EQ(d.Count("advise 1 "), 1);
}

TEST(HalvorCalls, CallsGoToHostNamesAndToTheConfiguredPort) {
  Instance b("b", Address(6, 2), {"SignallingPort=17230"});
  Instance a("a", Address(6, 1), {"SignallingPort=17230", "host:bob.example=" + Address(6, 2)});
  a.Do("call bob.example");
  EXPECT_EQ(Word(b.Expect("advise 1 "), "ip"), a.address());
  a.Do("hangup");
  a.Do("call nobody.example");
  EXPECT_EQ(Nth(a.Expect("advise 4 "), 2), kUnreachable);
}

TEST(HalvorCalls, APeerKilledMidCallIsNoticedAtOnceAndTheSurvivorCallsAgain) {
  // Keep-alives far apart: only the connection's end can explain the event.
  Instance a("a", Address(7, 1), {"KeepAliveIntervalMs=60000"});
  const std::string baseline = a.Do("counts");
  {
    Instance b("b", Address(7, 2), {"KeepAliveIntervalMs=60000"});
    Connect(a, b);
    b.Signal(SIGKILL);
    a.Expect("advise 48 ");
  }
  EXPECT_EQ(Nth(a.Do("hangup"), 1), kOk);
  EXPECT_EQ(Nth(a.Until("rem", [](const std::string& l) { return Nth(l, 1) == "-1"; }), 1), "-1");
  const auto listenerOnly = [&](const std::string& l) { return Word(l, "sockets") == Word(baseline, "sockets"); };
  EXPECT_EQ(Word(a.Until("counts", listenerOnly), "sockets"), Word(baseline, "sockets"));
  Instance b2("b2", Address(7, 2));
  Connect(a, b2);
}

TEST(HalvorCalls, APeerThatStopsIsNoticedByItsMissedKeepAlives) {
  Instance a("a", Address(8, 1), {"KeepAliveIntervalMs=250", "KeepAliveMisses=6"});
  Instance b("b", Address(8, 2), {"KeepAliveIntervalMs=250", "KeepAliveMisses=6"});
  Connect(a, b);
  b.Signal(SIGSTOP);
  a.Expect("advise 48 ");
  b.Signal(SIGCONT);
  a.Do("hangup");
  // The stopped end, running again, finds its call gone.
  EXPECT_TRUE(b.Expect("advise ").rfind("advise 48", 0) == 0 || b.Saw("advise 6"));
}

TEST(HalvorCalls, ASessionWhoseOwnSocketFailsTellsItsProgram49AndThePeerHearsTheEnd) {
  // Keep-alives far apart: only the failed socket can explain what either end hears.
  Instance a("a", Address(15, 1), {"KeepAliveIntervalMs=60000"});
  Instance b("b", Address(15, 2), {"KeepAliveIntervalMs=60000"});
  Connect(a, b);
  EXPECT_EQ(a.Do("breaksocket " + b.address()), "breaksocket 1");
  a.Expect("advise 49 ");
  b.Expect("advise 48 ");
  EXPECT_FALSE(a.Saw("advise 48")) << "the failure is this end's own";
  EXPECT_EQ(Nth(a.Do("hangup"), 1), kOk);
  EXPECT_EQ(Nth(b.Do("hangup"), 1), kOk);
  Connect(a, b);
}

TEST(HalvorAudio, EachEndPlaysTheOthersToneWhileTheCallHoldsTheSoundCard) {
  Instance a("a", Address(14, 1), {"card:MicToneFrequency=500", "card:MicToneLevel=8000"});
  Instance b("b", Address(14, 2), {"card:MicToneFrequency=1250", "card:MicToneLevel=8000"});
  EXPECT_EQ(a.Do("devices"), "devices in=free out=free");
  Connect(a, b);
  EXPECT_EQ(a.Do("devices"), "devices in=used out=used");
  EXPECT_EQ(b.Do("devices"), "devices in=used out=used");

  // Each sink hears the other end's tone (within 2%).
  auto hears = [](int hz) {
    return [hz](const std::string& m) {
      return std::abs(Number(m, "frequency") - hz) * 50 <= hz && Number(m, "peak") > 4000;
    };
  };
  const std::string atA = a.Until("measure", hears(1250));
  EXPECT_TRUE(hears(1250)(atA)) << atA;
  const std::string atB = b.Until("measure", hears(500));
  EXPECT_TRUE(hears(500)(atB)) << atB;
  // The indicators follow the last moments of traffic, which a loaded machine can pause: wait for both.
  const std::string shown = a.Until("indicators", [](const std::string& l) {
    return Word(l, "sending") == "1" && Word(l, "receiving") == "1" && Number(l, "receiveLevel") > 10;
  });
  EXPECT_EQ(Word(shown, "sending"), "1") << shown;
  EXPECT_EQ(Word(shown, "receiving"), "1") << shown;
  EXPECT_GT(Number(shown, "sendLevel"), 10) << shown;
  EXPECT_GT(Number(shown, "receiveLevel"), 10) << shown;

  // Muting one end silences the other's sink only.
  EXPECT_EQ(Nth(a.Do("mute"), 1), kOk);
  const std::string muted = b.Until("measure", [](const std::string& m) { return Number(m, "peak") == 0; });
  EXPECT_EQ(Number(muted, "peak"), 0) << muted;
  EXPECT_GT(Number(a.Do("measure"), "peak"), 4000);
  EXPECT_EQ(Word(a.Until("indicators", [](const std::string& l) { return Word(l, "sending") == "0"; }), "sending"),
            "0");
  // The volume scales what is played: a quarter of it gives about a quarter of the level.
  EXPECT_EQ(Nth(a.Do("volume 64"), 1), kOk);
  const std::string quiet =
      a.Until("measure", [](const std::string& m) { return std::abs(Number(m, "peak") - 2000) < 300; });
  EXPECT_LT(std::abs(Number(quiet, "peak") - 2000), 300) << quiet;

  // Hung up, the cards are free again, and the next call takes them again.
  a.Do("hangup");
  b.Expect("advise 6 ");
  b.Do("hangup");
  EXPECT_EQ(a.Do("devices"), "devices in=free out=free");
  EXPECT_EQ(b.Do("devices"), "devices in=free out=free");
  EXPECT_EQ(Word(a.Do("indicators"), "sum"), "0");
  Connect(b, a);
  EXPECT_EQ(b.Do("devices"), "devices in=used out=used");
}

TEST(HalvorChannels, ChannelsOpenAreAnsweredAndCloseBetweenTheTwoPrograms) {
  Instance a("a", Address(9, 1));
  Instance b("b", Address(9, 2));
  EXPECT_EQ(Nth(a.Do("call " + b.address()), 1), kOk);
  b.Expect("advise 1 ");
  b.Do("answer nocb");  // its session callback comes later: what arrives meanwhile waits
  a.Expect("advise 3 ");

  // The caller's channel (odd numbers): the callee hears the open request once it registers.
  const std::string opened = a.Do("open");
  EXPECT_EQ(Nth(opened, 1), kOk);
  EXPECT_EQ(Word(opened, "ch"), "1");
  usleep(100000);
  EXPECT_FALSE(b.Saw("session"));
  b.Do("register");
  const std::string request = b.Expect("session 4 ");
  EXPECT_EQ(Word(request, "ch"), "1");
  EXPECT_EQ(Word(request, "media"), "2");
  EXPECT_EQ(Word(request, "rtcp"), a.address() + ":5001");
  EXPECT_EQ(Word(request, "rtp"), a.address() + ":5000");
  EXPECT_EQ(Word(request, "cap"), "7");
  EXPECT_EQ(Word(request, "ctx"), "81");
  // Accepted: the opener hears status 0 with its own block and the peer's addresses.
  EXPECT_EQ(Nth(b.Do("accept 1"), 1), kOk);
  const std::string ack = a.Expect("session 3 ");
  EXPECT_EQ(Nth(ack, 2), "0");
  EXPECT_EQ(Word(ack, "block"), Word(opened, "block"));
  EXPECT_EQ(Word(ack, "rtp"), b.address() + ":6000");
  EXPECT_EQ(Word(ack, "rtcp"), b.address() + ":6001");
  EXPECT_EQ(Nth(b.Do("accept 1"), 1).substr(0, 3), "0x8");  // answered already

  // The callee's channel (even numbers), rejected with a cause.
  EXPECT_EQ(Word(b.Do("open"), "ch"), "2");
  a.Expect("session 4 ");
  a.Do("reject 2 3");
  const std::string rejected = b.Expect("session 3 ");
  EXPECT_EQ(Nth(rejected, 2), "1");
  EXPECT_EQ(Word(rejected, "cause"), "3");
  EXPECT_EQ(Word(rejected, "rtp"), "none");

  // Flow control is asked of the channel's sender, and only there.
  EXPECT_EQ(Nth(b.Do("flow 1 45200"), 1), kOk);
  const std::string flow = a.Expect("session 22 ");
  EXPECT_EQ(Word(flow, "ch"), "1");
  EXPECT_EQ(Word(flow, "rate"), "45200");
  EXPECT_EQ(Nth(a.Do("flow 1 45200"), 1).substr(0, 3), "0x8");

  // The other indications, with the data as sent.
  a.Do("misc 8 12");
  const std::string misc = b.Expect("session 16 ");
  EXPECT_EQ(Word(misc, "size"), "8");
  EXPECT_EQ(Word(misc, "type"), "8");
  EXPECT_EQ(Word(misc, "value"), "12");
  a.Do("mode 2");
  const std::string mode = b.Expect("session 24 ");
  EXPECT_EQ(Word(mode, "count"), "2");
  EXPECT_EQ(Word(mode, "size"), "220");
  EXPECT_EQ(Nth(a.Do("mode 17"), 1).substr(0, 3), "0x8");  // more than 16 entries
  b.Do("moderesp 0");
  EXPECT_EQ(Word(a.Expect("session 25 "), "accepted"), "1");
  b.Do("moderesp 2");
  EXPECT_EQ(Word(a.Expect("session 25 "), "accepted"), "0");
  a.Do("ns 40000001");
  const std::string ns = b.Expect("session 13 ");
  EXPECT_EQ(Word(ns, "len"), "20");
  EXPECT_EQ(Word(ns, "own"), "1");
  EXPECT_EQ(Word(ns, "code"), "0x40000001");

  // Closing: our own channel reaches the peer as closed (5); the peer's as a request to close it (23).
  b.Do("open");
  const std::string second = a.Expect("session 4 ");
  a.Do("accept " + Word(second, "ch"));
  b.Expect("session 3 ");
  a.Do("close 1");
  EXPECT_EQ(Word(b.Expect("session 5 "), "ch"), "1");
  a.Do("close " + Word(second, "ch"));
  EXPECT_EQ(Word(b.Expect("session 23 "), "ch"), Word(second, "ch"));
  EXPECT_EQ(Nth(a.Do("close 1"), 1).substr(0, 3), "0x8");  // gone
}

TEST(HalvorCalls, ReleasingTheSessionEndsItsCallAndLeavesNothingRunning) {
  Instance a("a", Address(12, 1), {"releaseOn=6"});
  Instance b("b", Address(12, 2), {"SignallingPort=0"});
  // Where the system chose to listen is what a caller dials.
  const std::string listen = b.Do("listen");
  EXPECT_EQ(Word(listen, "count"), "1");
  const std::string at = Word(listen, "at");
  ASSERT_EQ(at.rfind(b.address() + ":", 0), 0u) << listen;
  EXPECT_NE(at, b.address() + ":0");
  Connect(a, b, at);
  // The callee's session goes away mid-call: the caller hears a hang-up and releases its own session
  // from inside that callback.
  const std::string released = b.Do("release");
  EXPECT_EQ(Nth(released, 1), kOk);
  EXPECT_EQ(Word(released, "rem"), "-1");
  // The sound card's device threads end just after their devices close.
  const std::string after =
      b.Until("counts", [&](const std::string& l) { return Word(l, "threads") == Word(b.ready(), "threads"); });
  EXPECT_EQ(Word(after, "threads"), Word(b.ready(), "threads"));
  EXPECT_EQ(Word(after, "sockets"), Word(b.ready(), "sockets"));
  a.Expect("advise 6 ");
  EXPECT_EQ(Nth(a.Expect("released "), 1), kOk);
  const std::string counts =
      a.Until("counts", [&](const std::string& l) { return Word(l, "threads") == Word(a.ready(), "threads"); });
  EXPECT_EQ(Word(counts, "threads"), Word(a.ready(), "threads"));
  EXPECT_EQ(Word(counts, "sockets"), Word(a.ready(), "sockets"));
}

}  // namespace
}  // namespace halvortest
