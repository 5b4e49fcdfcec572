// halvor.dll between real processes, each instance a machine of its own: how calls are placed, answered
// and ended, what each end's program hears, and what is left afterwards.
#include <gtest/gtest.h>
#include <signal.h>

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

// Connects a call from `a` to `b` and checks what both programs hear on the way.
void Connect(Instance& a, Instance& b) {
  EXPECT_EQ(Nth(a.Do("call " + b.address()), 1), kOk);
  b.Expect("advise 1 ");
  a.Expect("advise 2 ");
  EXPECT_EQ(Nth(b.Do("answer"), 1), kOk);
  b.Expect("advise 52 ");
  b.Expect("advise 3 ");
  a.Expect("advise 52 ");
  a.Expect("advise 3 ");
}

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
  // Both ends: the peer's capabilities (52), then connected (3); the peer's version is in the registry
  // before either.
  const std::string bCaps = b.Expect("advise 52 ");
  EXPECT_EQ(Word(bCaps, "marker"), "11");
  EXPECT_EQ(Word(bCaps, "count"), "2");
  EXPECT_EQ(Word(bCaps, "rem"), "0x000B0002");
  EXPECT_EQ(Word(b.Expect("advise 3 "), "rem"), "0x000B0002");
  const std::string aCaps = a.Expect("advise 52 ");
  EXPECT_EQ(Word(aCaps, "marker"), "22");
  EXPECT_EQ(Word(aCaps, "addr").rfind(b.address() + ":", 0), 0u) << aCaps;
  EXPECT_EQ(Word(a.Expect("advise 3 "), "rem"), "0x000A0002");

  // The caller hangs up: the callee hears 6; both forget the peer's values and keep only the listener.
  EXPECT_EQ(Nth(a.Do("hangup"), 1), kOk);
  b.Expect("advise 6 ");
  EXPECT_EQ(Nth(b.Do("hangup"), 1), kOk);  // the program hangs up after a remote hang-up
  EXPECT_EQ(Nth(a.Do("rem"), 1), "-1");
  EXPECT_EQ(Nth(b.Do("rem"), 1), "-1");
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
  for (int i = 0; i < 100 && Word(b.Do("counts"), "sockets") != Word(baseline, "sockets"); ++i) usleep(20000);
  EXPECT_EQ(Word(b.Do("counts"), "sockets"), Word(baseline, "sockets"));
  const std::string released = b.Do("release");
  EXPECT_EQ(Nth(released, 1), kOk);
  EXPECT_EQ(Word(released, "again").substr(0, 3), "0x8");
  EXPECT_EQ(Word(released, "threads"), Word(b.ready(), "threads"));
  EXPECT_EQ(Word(released, "sockets"), Word(b.ready(), "sockets"));
}

}  // namespace
}  // namespace halvortest
