// Video objects as the channel handlers and call controls see them: found by name or by the active
// bit in a shared list, asked through ControlIfOpen only while active, and named outside the media
// layer by a type-checked token.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "objecttoken.h"
#include "safeptrlist.h"
#include "testvideo.h"
#include "videocontrol.h"

namespace {

using cfxtest::TestVideo;
using cfxtest::VideoRequest;

// The order of insertion decides every result here. local1 is inactive while other, remote and
// local2 are active, so the first active object is other, although local1 stands ahead of it.
TEST(VideoControl, ListsFindTheFirstObjectByNameOrByTheActiveBit) {
  TestVideo remote("Remote", true), local1("Local"), local2("Local", true), other("local", true);
  CSafePtrList list;
  EXPECT_EQ(list.FindByName("Local"), nullptr);
  EXPECT_EQ(list.FindActive(), nullptr);
  for (CVideoControl* v : {static_cast<CVideoControl*>(&local1), static_cast<CVideoControl*>(&other),
                           static_cast<CVideoControl*>(&remote), static_cast<CVideoControl*>(&local2)}) {
    list.AddTail(v);
  }
  EXPECT_EQ(list.FindByName("Local"), &local1) << "the first of two, whatever its state";
  EXPECT_EQ(list.FindByName("LOCAL"), nullptr) << "case-sensitive";
  EXPECT_EQ(list.FindByName("Loc"), nullptr);
  EXPECT_EQ(list.FindByName(nullptr), nullptr);
  EXPECT_EQ(list.FindActive(), &other);
  other.ClearState(CVideoControl::kStateActive);
  // With other's active bit cleared, setting the remaining 31 bits must not make it count as
  // active again, so the search moves on to remote.
  other.SetState(0x7FFFFFFFu);  // every other bit
  EXPECT_EQ(list.FindActive(), &remote);

  int calls = 0;
  // Each matching visitor adds one only for the expected object and the failed lookup must not
  // call its visitor at all. A total of 2 therefore proves both the identity and the single call.
  EXPECT_TRUE(list.FindByNameThen("Local", [&](CVideoControl& v) { calls += &v == &local1; }));
  EXPECT_FALSE(list.FindByNameThen("Stills Sender", [&](CVideoControl&) { ++calls; }));
  EXPECT_TRUE(list.FindActiveThen([&](CVideoControl& v) { calls += &v == &remote; }));
  EXPECT_EQ(calls, 2);
}

TEST(VideoControl, ControlIfOpenAsksOnlyAnActiveObject) {
  TestVideo video("Local");
  // The answer 3 differs from the 0 given for an inactive object, so the two outcomes can't be
  // confused.
  video.SetAnswer([](const VideoRequest&) { return 3; });
  EXPECT_EQ(video.ControlIfOpen(7, 1, 2, 3, 4), 0);
  EXPECT_TRUE(video.Requests().empty());
  video.SetState(CVideoControl::kStateActive);
  EXPECT_EQ(video.ControlIfOpen(7, 1, 2, 3, 4), 3);
  EXPECT_EQ(video.Requests(), (std::vector<VideoRequest>{{7, 1, 2, 3, 4}}));
}

TEST(VideoControl, ATokenNamesOnlyItsLiveObjectAndOnlyAsAVideoObject) {
  auto video = std::make_unique<TestVideo>("Remote");
  const DWORD token = video->Token();
  ASSERT_NE(token, 0u);
  // With bit 31 clear, the token widens to the same pointer-sized value whether it is treated as
  // signed or unsigned.
  EXPECT_EQ(token & 0x80000000u, 0u);
  EXPECT_EQ(CVideoControl::FromToken(token), video.get());
  EXPECT_EQ(CVideoControl::FromHandle(reinterpret_cast<HWND>(static_cast<uintptr_t>(token))), video.get());

  int block = 0;
  const DWORD other = cfx::IssueToken(&block);
  EXPECT_EQ(CVideoControl::FromToken(other), nullptr) << "a token of another type";
  EXPECT_EQ(cfx::ResolveToken<int>(token), nullptr);
  EXPECT_EQ(cfx::ResolveToken<int>(other), &block);
  cfx::RevokeToken(other);
  EXPECT_EQ(cfx::ResolveToken<int>(other), nullptr);

  EXPECT_EQ(CVideoControl::FromToken(0), nullptr);
  EXPECT_EQ(CVideoControl::FromToken(token ^ 0x00100000u), nullptr) << "another generation";
  // The low 32 bits equal a live token, so a lookup that merely truncated the handle would wrongly
  // find the object.
  EXPECT_EQ(CVideoControl::FromHandle(reinterpret_cast<HWND>(uintptr_t{token} | (uintptr_t{1} << 32))), nullptr);
  video.reset();
  EXPECT_EQ(CVideoControl::FromToken(token), nullptr) << "stale after the object went";
}

TEST(VideoControl, ARelayUnderTheListLockKeepsTheObjectUntilItReturns) {
  CSafePtrList list;
  auto video = std::make_unique<TestVideo>("Local", true);
  list.AddTail(static_cast<CVideoControl*>(video.get()));
  std::atomic<bool> inside{false}, release{false}, removed{false};
  std::thread relay([&] {
    list.FindByNameThen("Local", [&](CVideoControl& v) {
      inside = true;
      while (!release) {
        std::this_thread::yield();
      }
      v.ControlIfOpen(1, 0, 0, 0, 0);
    });
  });
  // The destroyer may start only once the visitor is running. If Remove came first, the name would
  // not be found and inside would never become true.
  while (!inside) {
    std::this_thread::yield();
  }
  std::thread destroyer([&] {
    list.Remove(static_cast<CVideoControl*>(video.get()));  // as a video object's destructor does
    removed = true;
  });
  std::this_thread::yield();
  // An EXPECT and not an ASSERT, because returning here would destroy joinable threads and end the
  // process.
  EXPECT_FALSE(removed.load());
  // This has to precede both joins: the relay spins until it sees the flag, and the destroyer
  // waits for the relay to leave the list.
  release = true;
  relay.join();
  destroyer.join();
  EXPECT_EQ(video->Requests().size(), 1u);
  video.reset();
}

}  // namespace
