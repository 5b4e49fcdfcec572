/*
 * Opens and closes an H.323 logical channel through the session manager's function table and
 * answers queries about its direction and media type. The channel keeps no call handles: it
 * reaches them through its block and the comm block that the block points to. The direction fixed
 * at construction decides whether opening means asking the peer for a channel or accepting one.
 * The media type stays 0 until OpenChannel stores it.
 */
#include "channel.h"

#include "bindings.h"
#include "cfxcodes.h"
#include "vfxtrace.h"

BOOL CChannel::IsVideo() const { return m_nMediaType == CFX_MT_VIDEO; }
BOOL CChannel::IsAudio() const { return m_nMediaType == CFX_MT_AUDIO; }
BOOL CChannel::IsSend() const { return m_nDirection == CFX_DIR_SEND; }
BOOL CChannel::IsReceive() const { return m_nDirection == CFX_DIR_RECV; }
BOOL CChannel::IsBidirectional() const { return m_nDirection == CFX_DIR_BIDIR; }
void CChannel::SetWindow(HWND window) { m_hWindow = window; }

cfx::ChannelBlock* CH323Channel::ChannelBlock() const { return static_cast<cfx::ChannelBlock*>(m_pBlock); }
// Null when either the block or its comm block is missing, which lets callers make one test before
// they use the call's handles.
cfx::CommBlock* CH323Channel::CallInformation() const {
  return ChannelBlock() != nullptr ? ChannelBlock()->commBlock : nullptr;
}
SMCALL CH323Channel::CallHandle() const { return CallInformation() != nullptr ? CallInformation()->call : nullptr; }
// A channel without a block reports 0, so a search for number 0 would match it.
DWORD CH323Channel::ChannelNumber() const { return ChannelBlock() != nullptr ? ChannelBlock()->channelNumber : 0; }

int CH323Channel::OpenChannel(DWORD value, int mediaType, const void* capability) {
  // Both values are stored before the checks, so they stay set even when the open fails.
  m_dwValue = value;
  m_nMediaType = mediaType;
  cfx::ChannelBlock* block = ChannelBlock();
  const cfx::CommBlock* info = CallInformation();
  const HalvorApi& sm = cfx::Halvor();
  if (block == nullptr || info == nullptr) {
    return CFX_ERR_OPENCHANNEL_FAILED;
  }
  if (m_nDirection == CFX_DIR_SEND) {
    // A sender gives only its RTCP address, where the receiver's reports come back. The RTP
    // address is for the receiving side to give, as the branch below does.
    const cfx::SmAddress rtcp = cfx::MakeIpv4Address(block->localAddress, block->localRtcpPort);
    // The session manager writes the number into the block before it returns, so an acknowledgement
    // that arrives at once finds the channel.
    LONG r = sm.scH245OpenChannel != nullptr ? sm.scH245OpenChannel(info->call, info->secondCall, &block->channelNumber,
                                                                    static_cast<DWORD>(mediaType), 0, 1, capability,
                                                                    &rtcp, 0, block->maxBitRate, block)
                                             : -1;
    // An absent function entry counts as -1 and so takes the same path as a refused request.
    if (r < 0) {
      VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::OpenChannel - scH245OpenChannel failed\n");
      return CFX_ERR_OPENCHANNEL_FAILED;
    }
    return 0;
  }
  if (m_nDirection == CFX_DIR_RECV) {
    // Accepting answers a request for a channel that already has a number, so block->channelNumber
    // must be filled in before this call. It is passed by value here, while the send branch passes
    // its address to have it written.
    const cfx::SmAddress rtp = cfx::MakeIpv4Address(block->localAddress, block->localRtpPort);
    const cfx::SmAddress rtcp = cfx::MakeIpv4Address(block->localAddress, block->localRtcpPort);
    LONG r = sm.scH245AcceptChannel != nullptr
                 ? sm.scH245AcceptChannel(info->call, block->channelNumber, &rtp, &rtcp, block->maxBitRate)
                 : -1;
    if (r < 0) {
      VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::OpenChannel - pfscH245AcceptChannel failed\n");
      return CFX_ERR_OPENCHANNEL_FAILED;
    }
    return 0;
  }
  VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::OpenChannel - failed, invalid direction %d\n", m_nDirection);
  return CFX_ERR_OPENCHANNEL_FAILED;
}

int CH323Channel::CloseChannel() {
  const cfx::ChannelBlock* block = ChannelBlock();
  const cfx::CommBlock* info = CallInformation();
  const HalvorApi& sm = cfx::Halvor();
  if (block == nullptr || info == nullptr || sm.scH245CloseChannel == nullptr) {
    return CFX_ERR_CLOSECHANNEL_FAILED;
  }
  if (m_nDirection == CFX_DIR_SEND) {
    LONG r = sm.scH245CloseChannel(info->call, block->channelNumber);
    if (r < 0) {
      VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::CloseChannel - H245CloseChannel(TX) failed, %x\n", r);
      return CFX_ERR_CLOSECHANNEL_FAILED;
    }
    return 0;
  }
  if (m_nDirection == CFX_DIR_RECV) {
    // The receiving side sends its response first and the close after it. If the response fails,
    // the function returns and the close is not attempted.
    LONG r = sm.scH245CloseChannelResponse(info->call, block->channelNumber, 1);
    if (r < 0) {
      VfxTrace(cfx::kTraceError,
               "VFX:CH323ChannelHandler::CloseChannel - Failed sending H245CloseChannelResponse, %x\n", r);
      return CFX_ERR_CLOSECHANNEL_FAILED;
    }
    r = sm.scH245CloseChannel(info->call, block->channelNumber);
    if (r < 0) {
      VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::CloseChannel - H245CloseChannel(RX) failed, %x\n", r);
      return CFX_ERR_CLOSECHANNEL_FAILED;
    }
    return 0;
  }
  VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::CloseChannel - failed, invalid direction %d\n", m_nDirection);
  return CFX_ERR_OPENCHANNEL_FAILED;
}
