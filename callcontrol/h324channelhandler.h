// CH324ChannelHandler: the one H.324 channel handler of the process. The media of an H.324 call run
// inside the modem call control (kesh20.dll), so its channels are bookkeeping only: each carries its
// direction, the call control's channel block and, through the handler's comm block, the modem link
// value to the video objects, which hand the channel to zqv.dll.
//
// It is built at program start, registers itself with the video layer (so every video object enters
// its lists too), and is never destroyed, so a late back-end thread never meets a destroyed handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "channel.h"
#include "channelhandler.h"

class CCallControl;

namespace cfx {

// The 32-byte block both channels of an H.324 video call share, owned by the call control. Its
// eighth word names the handler's comm block as a handle-table token (a pointer would not fit).
struct H324ChannelBlock {
  uint32_t words[8];
};
static_assert(sizeof(H324ChannelBlock) == 32);
inline constexpr int kH324CallInformationWord = 7;

}  // namespace cfx

class CH324Channel : public CChannel {
 public:
  CH324Channel(int direction, cfx::H324ChannelBlock* block) : CChannel(direction, block) {}

  int OpenChannel(DWORD value, int mediaType, const void* capability) override;  // 1
  int CloseChannel() override;                                                   // 2
  // H.324 channels have no numbers of their own.
  DWORD ChannelNumber() const override { return 0; }
  // 9: the handler's comm block the channel block names; null once that token is gone.
  virtual cfx::CommBlock* CallInformation() const;
  // 10: the caller's channel block.
  virtual cfx::H324ChannelBlock* ChannelBlock() const;
  // 11: the first word of that comm block (the modem link value).
  virtual SMCALL CallHandle() const;
  // 12: the first 32-bit word of the channel block (the call control keeps the modem link value there).
  virtual DWORD BlockHead() const;
};

class CH324ChannelHandler : public CChannelHandler {
 public:
  static CH324ChannelHandler& Instance();

  void SessionCallback(DWORD message, DWORD status, DWORD_PTR value1, DWORD_PTR value2, const void* record,
                       DWORD recordSize) override;
  int CreateChannel(CChannel** channel, int direction, void* block) override;
  int RemoveChannel(CChannel* channel) override;
  int OpenChannel(CChannel* channel, DWORD value, int mediaType, const void* capability) override;
  int CloseChannel(CChannel* channel) override;
  int IsConnected() override;

  // The video connection's link value into the comm block's first three words (link, 0, 0).
  void SetLinkValue(DWORD link);
  BOOL AddCallControl(CCallControl* control) { return CallControls().AddTail(control); }
  BOOL RemoveCallControl(CCallControl* control) { return CallControls().Remove(control); }
  // The nth CreateChannel from now (1 the next) fails as if no channel could be made; 0 none (tests).
  void FailCreateForTesting(int nth) { m_failCountdown.store(nth); }

 private:
  CH324ChannelHandler();
  std::atomic<int> m_failCountdown{0};
};
