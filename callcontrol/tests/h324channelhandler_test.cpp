// The H.324 channel handler: its bookkeeping channels, the comm block they name, the call-control
// list it answers IsConnected from, and its lists under two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "callcontrol.h"
#include "cfxcodes.h"
#include "h324channelhandler.h"
#include "objecttoken.h"
#include "videolayer.h"

namespace {

// Asks the handler's own list, so a test sees whether a channel is still registered there.
bool Listed(CChannel* c) { return CH324ChannelHandler::Instance().Channels().Find(c) != nullptr; }

TEST(H324ChannelHandler, CreateChannelMakesOnlySendAndReceiveChannels) {
  CH324ChannelHandler& handler = CH324ChannelHandler::Instance();
  // The handler is one shared instance. The link value set here comes back as the CallHandle of
  // the channels made below, and the test puts it back to 0 at the end so later tests do not
  // inherit it.
  handler.SetLinkValue(0x1234);
  struct Row {
    int direction;
    int result;
  };
  const Row rows[] = {{CFX_DIR_SEND, 0},
                      {CFX_DIR_RECV, 0},
                      {3, CFX_ERR_OPENCHANNEL_FAILED},
                      {CFX_DIR_BIDIR, CFX_ERR_OPENCHANNEL_FAILED}};
  for (const Row& row : rows) {
    // Zeroed for each row, so the check after a refused direction can tell that the
    // call-information word was never written.
    cfx::H324ChannelBlock block{};
    block.words[0] = 0xB10C;
    CChannel* channel = nullptr;
    // Counted before the call because the refused rows must leave the list at the same length.
    const size_t before = handler.Channels().Snapshot().size();
    EXPECT_EQ(handler.CreateChannel(&channel, row.direction, &block), row.result) << row.direction;
    if (row.result != 0) {
      // Nothing was made, linked or listed for a bad direction.
      EXPECT_EQ(channel, nullptr);
      EXPECT_EQ(block.words[cfx::kH324CallInformationWord], 0u);
      EXPECT_EQ(handler.Channels().Snapshot().size(), before);
      continue;
    }
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(Listed(channel));
    auto* h324 = static_cast<CH324Channel*>(channel);
    EXPECT_EQ(h324->Direction(), row.direction);
    EXPECT_EQ(h324->ChannelBlock(), &block);
    // The block stores a handle, not a pointer. CallInformation resolves that handle back to the
    // handler's comm block, which the next check compares.
    EXPECT_EQ(block.words[cfx::kH324CallInformationWord], handler.CommHandle());
    EXPECT_EQ(h324->CallInformation(), handler.CommBlock());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h324->CallHandle()), 0x1234u);
    EXPECT_EQ(h324->BlockHead(), 0xB10Cu);
    EXPECT_EQ(handler.OpenChannel(channel, 7, CFX_MT_VIDEO, nullptr), 0);
    EXPECT_EQ(channel->Value(), 7u);
    EXPECT_TRUE(channel->IsVideo());
    EXPECT_EQ(handler.CloseChannel(channel), 0);
    // RemoveChannel only takes the channel off the list; deleting it stays with the caller. The
    // removal must come first, or the list would keep a pointer to freed memory.
    EXPECT_EQ(handler.RemoveChannel(channel), 0);
    EXPECT_FALSE(Listed(channel));
    delete channel;
  }
  handler.SetLinkValue(0);
}

TEST(H324ChannelHandler, NullChannelsAndAFailedMakingAreAnswered) {
  CH324ChannelHandler& handler = CH324ChannelHandler::Instance();
  // Opening needs a channel, so null is an error here, while closing or removing null counts as
  // done and gives 0.
  EXPECT_EQ(handler.OpenChannel(nullptr, 0, CFX_MT_VIDEO, nullptr), CFX_ERR_ALLOC_MEMORY);
  EXPECT_EQ(handler.CloseChannel(nullptr), 0);
  EXPECT_EQ(handler.RemoveChannel(nullptr), 0);
  cfx::H324ChannelBlock block{};
  CChannel* channel = nullptr;
  EXPECT_EQ(handler.CreateChannel(nullptr, CFX_DIR_SEND, &block), CFX_ERR_ALLOC_MEMORY);
  EXPECT_EQ(handler.CreateChannel(&channel, CFX_DIR_SEND, nullptr), CFX_ERR_ALLOC_MEMORY);
  // Makes the next creation fail although its arguments are good. The output pointer must stay
  // null and the list empty.
  handler.FailCreateForTesting(1);
  EXPECT_EQ(handler.CreateChannel(&channel, CFX_DIR_SEND, &block), CFX_ERR_ALLOC_MEMORY);
  EXPECT_EQ(channel, nullptr);
  EXPECT_TRUE(handler.Channels().Snapshot().empty());
}

TEST(H324ChannelHandler, AChannelWhoseCommBlockTokenIsGoneNamesNoCall) {
  cfx::H324ChannelBlock block{};
  block.words[cfx::kH324CallInformationWord] = 0xDEAD;  // forged
  // Built directly on the stack and not through the handler, so the forged word is not overwritten
  // by a real handle. A value that resolves to nothing must give null, not be followed as an
  // address.
  CH324Channel channel(CFX_DIR_SEND, &block);
  EXPECT_EQ(channel.CallInformation(), nullptr);
  EXPECT_EQ(channel.CallHandle(), nullptr);
}

// The smallest call control that can be listed. Just IsConnected gives a chosen answer; the other
// overrides return 0 to complete the interface.
class ConnectedControl : public CCallControl {
 public:
  explicit ConnectedControl(int connected) : connected_(connected) {}
  int SetTermCaps(DWORD) override { return 0; }
  int Release() override { return 0; }
  int InitiateCall(LPCSTR) override { return 0; }
  int AnswerCall(BOOL) override { return 0; }
  int AnswerCallEx(BOOL, BOOL) override { return 0; }
  int AcceptChannel(HWND) override { return 0; }
  int HangupCall() override { return 0; }
  int AppCallback(int, LPARAM, LPARAM) override { return 0; }
  int GetRemoteInfo(CRemoteInfo*) override { return 0; }
  DWORD GetRemoteVelorVersion(CVideoBase*) override { return 0; }
  int IsConnected() override { return connected_; }
  int GetLineSpeed(DWORD*) override { return 0; }
  int IncreaseVolume(int) override { return 0; }
  int DecreaseVolume(int) override { return 0; }
  int GetAudioVolume(int*) override { return 0; }
  int SetAudioVolume(int) override { return 0; }
  int GetMuteState() override { return 0; }
  int MuteAudio(int) override { return 0; }
  int UnMuteAudio(int) override { return 0; }

 private:
  int connected_;
};

TEST(H324ChannelHandler, IsConnectedAsksTheFirstListedCallControl) {
  CH324ChannelHandler& handler = CH324ChannelHandler::Instance();
  EXPECT_EQ(handler.IsConnected(), 0);
  ConnectedControl connected(1), idle(0);
  // The order of adding decides the answer: with the connected one first the result is 1. Once it
  // is removed, the idle one becomes the first and the result drops to 0.
  handler.AddCallControl(&connected);
  handler.AddCallControl(&idle);
  EXPECT_EQ(handler.IsConnected(), 1);
  // The video layer sees the H.324 call through the same answer.
  EXPECT_EQ(vfx::ConnectedCallType(), VFX_CALL_TYPE_H324);
  handler.RemoveCallControl(&connected);
  EXPECT_EQ(handler.IsConnected(), 0);
  // Both controls live on this test's stack, so they must leave the shared list before the test
  // returns.
  handler.RemoveCallControl(&idle);
  EXPECT_EQ(vfx::ConnectedCallType(), VFX_CALL_TYPE_NONE);
}

TEST(H324ChannelHandler, ChannelsComeAndGoOnTwoThreadsAtOnce) {
  CH324ChannelHandler& handler = CH324ChannelHandler::Instance();
  std::atomic<bool> failed{false};
  // Each thread has its own block and channels, so what they share is the handler and its lists.
  // Directions alternate between 1 and 2, the two that CreateChannel accepts.
  auto churn = [&] {
    cfx::H324ChannelBlock block{};
    for (int i = 0; i < 300; ++i) {
      CChannel* c = nullptr;
      if (handler.CreateChannel(&c, 1 + i % 2, &block) != 0 || c == nullptr) {
        failed = true;
        return;
      }
      handler.OpenChannel(c, 0, CFX_MT_VIDEO, nullptr);
      CChannel* found = nullptr;
      // Both threads open their channels with number 0, so the one found may belong to the other
      // thread and be deleted at any moment. It is therefore never dereferenced.
      handler.FindChannelByNumber(0, &found);
      handler.CloseChannel(c);
      handler.RemoveChannel(c);
      delete c;
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_FALSE(failed.load());
  EXPECT_TRUE(handler.Channels().Snapshot().empty());
}

}  // namespace
