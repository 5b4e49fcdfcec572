/*
 * Creates and tracks H.324 channels that hold only a direction, a shared block and a few recorded
 * values. CreateChannel writes the handler's comm token into the block and lists the channel. The
 * channel later follows that token back to the comm block to find its call value. SetLinkValue
 * changes the value in that one place, so existing channels see the new one without being touched.
 */
#include "h324channelhandler.h"

#include <new>

#include "callcontrol.h"
#include "cfxcodes.h"
#include "objecttoken.h"
#include "vfxtrace.h"
#include "videolayer.h"

int CH324Channel::OpenChannel(DWORD value, int mediaType, const void*) {
  m_dwValue = value;
  m_nMediaType = mediaType;
  return 0;
}

int CH324Channel::CloseChannel() { return 0; }

cfx::H324ChannelBlock* CH324Channel::ChannelBlock() const { return static_cast<cfx::H324ChannelBlock*>(m_pBlock); }

cfx::CommBlock* CH324Channel::CallInformation() const {
  const cfx::H324ChannelBlock* block = ChannelBlock();
  // The token is looked up again on each request and no pointer is kept, so a revoked token gives
  // null and not a stale address.
  return block != nullptr ? cfx::ResolveToken<cfx::CommBlock>(block->words[cfx::kH324CallInformationWord]) : nullptr;
}

SMCALL CH324Channel::CallHandle() const {
  const cfx::CommBlock* info = CallInformation();
  return info != nullptr ? info->call : nullptr;
}

// Zero means either that there is no block or that its first word is zero; callers cannot tell the
// two apart.
DWORD CH324Channel::BlockHead() const { return ChannelBlock() != nullptr ? ChannelBlock()->words[0] : 0; }

namespace {
// Built before main, so the video objects find it in the video layer from the start.
[[maybe_unused]] CH324ChannelHandler& gBuiltAtStart = CH324ChannelHandler::Instance();
}  // namespace

CH324ChannelHandler& CH324ChannelHandler::Instance() {
  // Never destroyed: the modem call control's thread may call in until the process ends.
  static CH324ChannelHandler* handler = new CH324ChannelHandler();
  return *handler;
}

CH324ChannelHandler::CH324ChannelHandler() {
  // The token comes before the registration because CreateChannel copies it into blocks, and the
  // video layer can reach the handler once it is registered.
  SetCommToken(cfx::IssueToken(CommBlock()));
  vfx::RegisterChannelHandler(this, VFX_CALL_TYPE_H324);
}

void CH324ChannelHandler::SessionCallback(DWORD, DWORD, DWORD_PTR, DWORD_PTR, const void*, DWORD) {}

int CH324ChannelHandler::CreateChannel(CChannel** channel, int direction, void* block) {
  // The direction first: a channel of no direction is never made, so none is left half-linked.
  if (direction != CFX_DIR_SEND && direction != CFX_DIR_RECV) {
    VfxTrace(cfx::kTraceError, "VFX:CH324ChannelHandler::CreateChannel - failed, invalid direction %d\n", direction);
    return CFX_ERR_OPENCHANNEL_FAILED;
  }
  auto* b = static_cast<cfx::H324ChannelBlock*>(block);
  int countdown = m_failCountdown.load();
  // A failed exchange reloads countdown, and a successful one leaves it at the value before the
  // decrement. With 2 stored, the first creation sees 2 and goes on, the second sees 1 and is
  // refused, and the third sees 0 and skips the loop.
  while (countdown > 0 && !m_failCountdown.compare_exchange_weak(countdown, countdown - 1)) {
  }
  const bool refused = countdown == 1;
  auto* made = channel != nullptr && b != nullptr && !refused ? new (std::nothrow) CH324Channel(direction, b) : nullptr;
  if (made == nullptr) {
    return CFX_ERR_ALLOC_MEMORY;
  }
  b->words[cfx::kH324CallInformationWord] = CommHandle();
  // The caller's pointer is set only after listing succeeds, so a failure leaves it untouched and
  // the unlisted channel is deleted here.
  if (!ListChannel(made)) {
    delete made;
    return CFX_ERR_ALLOC_MEMORY;
  }
  *channel = made;
  return 0;
}

int CH324ChannelHandler::RemoveChannel(CChannel* channel) {
  if (channel != nullptr) {
    UnlistChannel(channel);
  }
  return 0;
}

int CH324ChannelHandler::OpenChannel(CChannel* channel, DWORD value, int mediaType, const void* capability) {
  return channel != nullptr ? channel->OpenChannel(value, mediaType, capability) : CFX_ERR_ALLOC_MEMORY;
}

int CH324ChannelHandler::CloseChannel(CChannel* channel) { return channel != nullptr ? channel->CloseChannel() : 0; }

int CH324ChannelHandler::IsConnected() {
  int connected = 0;
  bool first = true;
  // Only the first listed call control is asked; the flag makes later items pass without effect,
  // and an empty list gives 0.
  CallControls().ForEach([&](void* item) {
    if (first) {
      first = false;
      connected = static_cast<CCallControl*>(item)->IsConnected();
    }
  });
  return connected;
}

void CH324ChannelHandler::SetLinkValue(DWORD link) {
  // The 32-bit link is widened through uintptr_t to fit the handle type. It is a number carried as
  // a handle.
  SetCommBlock(reinterpret_cast<SMCALL>(static_cast<uintptr_t>(link)), nullptr, 0);
}
