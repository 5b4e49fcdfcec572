/*
 * Carries the H.245 traffic of an H.323 call between the session manager, the registered call
 * side, the channel list and the video objects. Indications arrive through a token, are read with
 * their length, and go to the call side, to a channel found by number, or to the videos. Requests
 * run the other way: the comm block's control entry checks the record it is given and forwards it
 * to the session manager. A channel gets its object, then its stream, then its list entry, and
 * removal starts with the list. Several callbacks run under list locks, so the order in which
 * lists are entered matters.
 */
#include "h323channelhandler.h"

#include <algorithm>
#include <new>

#include "bindings.h"
#include "callbackgate.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "channel.h"
#include "h324channelhandler.h"
#include "objecttoken.h"
#include "videocontrol.h"
#include "vfxtrace.h"

namespace {

// These are the standard HRESULT values E_INVALIDARG and E_NOTIMPL; the casts are needed because
// the unsigned constants do not fit a positive LONG.
constexpr LONG kInvalidArg = static_cast<LONG>(0x80070057u);
constexpr LONG kNotImpl = static_cast<LONG>(0x80004001u);
constexpr char kLocalName[] = "Local";

// The peer's values of the call that is up: a telephone call's video answers 2 (its "Rem_" values are
// the H.324 settings').
int ConnectedCallKind() {
  // H.323 is asked first, so 1 wins if both handlers report a call, and 0 means neither does.
  if (CH323ChannelHandler::Instance().IsConnected()) return 1;
  return CH324ChannelHandler::Instance().IsConnected() ? 2 : 0;
}

// What the receiver relays for the still and format codes, by code; 0 for codes handled otherwise.
int RelayedCode(uint32_t code) {
  switch (code) {
    case 0:
      return ZQV_CB_TX_TO_RX_VIDEO_CLOSE_CHAN;
    case 1:
      return ZQV_CB_TX_TO_RX_STILL_QUERY;
    case 2:
      return ZQV_CB_RX_TO_TX_STILL_QUERY_RESP;
    case 3:
      return ZQV_CB_TX_TO_RX_STILL_SHUTDOWN;
    case 4:
      return ZQV_CB_RX_TO_TX_STILL_SHUTDOWN;
    case 5:
      return ZQV_CB_TX_TO_RX_STILL_BEGIN_RECEIVING;
    case 6:
      return ZQV_CB_TX_TO_RX_STILL_PROGRESS;
    case 7:
      return ZQV_CB_RX_TO_TX_STILL_ABORT;
    case 8:
      return ZQV_CB_TX_TO_RX_STILL_ABORT;
    case 9:
      return ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING;
    default:
      // Reached by codes from 10 up. OnNonStandardMessage then tries LocalRequest and after that
      // its own switch, so code 15 passes through both tables before it is handled.
      return 0;
  }
}

// The local video object's request for codes 10-14.
int LocalRequest(uint32_t code) {
  switch (code) {
    case 10:
      return ZQV_CNTL_SET_QUALITY_FRAMERATE;
    case 11:
      return ZQV_CNTL_SET_FRAMERATE;
    case 12:
      return ZQV_CNTL_SET_QUALITY;
    case 13:
      return ZQV_CNTL_SET_PB_FRAMES;
    case 14:
      return ZQV_CNTL_SET_FRAMERATE_ADJ;
    default:
      // No match is -1 and not 0, because the caller takes any result from 0 up as a request.
      return -1;
  }
}

}  // namespace

CH323ChannelHandler& CH323ChannelHandler::Instance() {
  // Never destroyed: back-end threads may call in until the process ends.
  static CH323ChannelHandler* handler = new CH323ChannelHandler();
  return *handler;
}

CH323ChannelHandler::CH323ChannelHandler() {
  // Outside code is given tokens, not the object's address. The comm block gets a token of its
  // own, separate from the handler's.
  m_dwToken = cfx::IssueToken(this);
  CommBlock()->control = &CH323ChannelHandler::ControlEntry;
  CommBlock()->context = cfx::TokenContext(m_dwToken);
  SetCommToken(cfx::IssueToken(CommBlock()));
  // Only the function is registered here. ConnectedCallKind calls Instance(), so it must not run
  // inside this constructor: re-entering the initialization of a function-local static on the same
  // thread is undefined behaviour.
  CRegistry::SetCallQuery(&ConnectedCallKind);
}

void* CH323ChannelHandler::SessionContext() const { return cfx::TokenContext(m_dwToken); }

void CH323ChannelHandler::SessionCallbackThroughToken(void* context, DWORD message, DWORD status, DWORD_PTR value1,
                                                      DWORD_PTR value2, const void* record, DWORD recordSize) {
  // A context whose token resolves to no handler drops the indication without any reply to the
  // caller.
  if (auto* handler = cfx::ResolveToken<CH323ChannelHandler>(cfx::ContextToken(context))) {
    handler->SessionCallback(message, status, value1, value2, record, recordSize);
  }
}

bool CH323ChannelHandler::WithCallSide(const std::function<void(CH323CallSide&)>& use) {
  bool found = false;
  CallControls().ForEach([&](void* item) {
    // ForEach has no early exit here, so the flag is what limits the call to the first item. The
    // callback runs while the list's lock is held and should not keep the reference afterwards.
    if (!found) {
      found = true;
      use(*static_cast<CH323CallSide*>(item));
    }
  });
  return found;
}

bool CH323ChannelHandler::WithChannel(DWORD number, const std::function<void(CChannel&)>& use) {
  bool found = false;
  Channels().ForEach([&](void* item) {
    auto* c = static_cast<CChannel*>(item);
    // If two listed channels had the same number, only the first would be used. False tells the
    // caller that no channel matched.
    if (!found && c->ChannelNumber() == number) {
      found = true;
      use(*c);
    }
  });
  return found;
}

int CH323ChannelHandler::IsConnected() {
  int connected = 0;
  WithCallSide([&](CH323CallSide& side) { connected = side.IsConnected(); });
  return connected;
}

// Builds the channel in steps and undoes the earlier ones when a later one fails. The caller's
// pointer is nulled at the start and set only at the very end, so on an error it never holds a
// deleted channel.
int CH323ChannelHandler::CreateChannel(CChannel** channel, int direction, void* block) {
  if (channel != nullptr) {
    *channel = nullptr;
  }
  auto* b = static_cast<cfx::ChannelBlock*>(block);
  if (channel == nullptr || b == nullptr) {
    return CFX_ERR_OPENCHANNEL_FAILED;
  }
  auto* made = new (std::nothrow) CH323Channel(direction, b);
  if (made == nullptr) {
    return CFX_ERR_ALLOC_MEMORY;
  }
  b->commBlock = CommBlock();
  if (direction != CFX_DIR_SEND && direction != CFX_DIR_RECV) {
    VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::CreateChannel - failed, invalid direction %d\n", direction);
    delete made;
    return CFX_ERR_OPENCHANNEL_FAILED;
  }
  const CommApi& comm = cfx::Comm();
  // A function that was not loaded counts as a failed open through the -1. The second argument is
  // 1 for receiving and 0 for sending, and the stream handle is written straight into the caller's
  // block.
  LONG r = comm.H323OpenStream != nullptr
               ? comm.H323OpenStream(b->session, direction == CFX_DIR_RECV ? 1 : 0, b, &b->stream)
               : -1;
  if (r != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CH323ChannelHandler::CreateChannel - OpenStream failed\n");
    delete made;
    return CFX_ERR_OPENCHANNEL_FAILED;
  }
  // Listing comes last, so WithChannel cannot find a channel whose stream is not yet open. If the
  // list refuses it, the stream is closed and cleared before the object is deleted.
  if (!ListChannel(made)) {
    comm.H323CloseStream(b->stream);
    b->stream = nullptr;
    delete made;
    return CFX_ERR_ALLOC_MEMORY;
  }
  *channel = made;
  return 0;
}

int CH323ChannelHandler::RemoveChannel(CChannel* channel) {
  if (channel == nullptr) {
    return VFX_ERR_BAD_PARAM;
  }
  auto* c = static_cast<CH323Channel*>(channel);
  // Out of the list first: a back-end thread working on the channel under the list's lock finishes
  // before it goes.
  UnlistChannel(c);
  if (cfx::ChannelBlock* b = c->ChannelBlock()) {
    if (cfx::Comm().H323CloseStream != nullptr && b->stream != nullptr) {
      cfx::Comm().H323CloseStream(b->stream);
    }
    // Cleared whether or not a close function was available, so the block does not keep a handle
    // that has been closed.
    b->stream = nullptr;
  }
  delete c;
  return 0;
}

int CH323ChannelHandler::OpenChannel(CChannel* channel, DWORD value, int mediaType, const void* capability) {
  return channel != nullptr ? channel->OpenChannel(value, mediaType, capability) : CFX_ERR_OPENCHANNEL_FAILED;
}

int CH323ChannelHandler::CloseChannel(CChannel* channel) { return channel != nullptr ? channel->CloseChannel() : 0; }

uint32_t* CH323ChannelHandler::NextRecord() {
  // The atomic increment gives concurrent callers successive slots of the ring of 8. Ticket 9 uses
  // slot 1, the same as ticket 1, so a record stays intact only until eight more have been handed
  // out. The wrap of the unsigned counter does not disturb the order, since its range is a
  // multiple of 8.
  std::array<uint32_t, 4>& r = m_records[m_nextRecord.fetch_add(1) % m_records.size()];
  r.fill(0);
  return r.data();
}

void CH323ChannelHandler::AcknowledgeThroughLocalVideo(DWORD codeValue, DWORD parameter) {
  LocalVideos().FindActiveThen([&](CVideoControl& v) {
    v.Control(ZQV_CNTL_COMM_CHAN_CALLBACK, 21, static_cast<LPARAM>(codeValue), static_cast<LPARAM>(parameter), 0);
  });
}

void CH323ChannelHandler::SessionCallback(DWORD message, DWORD status, DWORD_PTR, DWORD_PTR, const void* record,
                                          DWORD recordSize) {
  // Only the low byte selects the case; higher bits of the message are ignored.
  switch (message & 0xFFu) {
    case cfx::kScOpenAck: {
      auto ack = cfx::ReadSessionRecord<cfx::SmOpenAck>(record, recordSize);
      if (!ack) {
        return;
      }
      // A zero status opens the channel. A failure is posted as a failed video call only when the
      // record also carries a cause; with cause 0 nothing happens.
      WithCallSide([&](CH323CallSide& side) {
        if (status == 0) {
          side.HandleOpenChannel(*ack);
        } else if (ack->cause != 0) {
          VfxTrace(cfx::kTraceInfo, "VFX:SM_HANDLE_OPEN_CHANNEL_MSG Channel request rejected\n");
          side.PostEvent(CFX_CB_VIDEO_CALL_FAILED, 2);
        }
      });
      return;
    }
    case cfx::kScOpenRequest: {
      auto request = cfx::ReadSessionRecord<cfx::SmOpenRequest>(record, recordSize);
      // An unreadable record still reaches the call side, as null, unlike the other cases here,
      // which drop it.
      WithCallSide([&](CH323CallSide& side) { side.HandleOpenChannelRequest(request ? &*request : nullptr); });
      return;
    }
    case cfx::kScChannelClosed: {
      auto closed = cfx::ReadSessionRecord<cfx::SmChannelRecord>(record, recordSize);
      WithCallSide([&](CH323CallSide& side) {
        // While video is offered, the close is taken as the peer's video whatever channel the
        // record names, even if the record could not be read.
        if (side.IsVideoOffered()) {
          side.OnPeerVideoClosed();
          VfxTrace(cfx::kTraceInfo, "VFX:AppCallback called SM_HANDLE_CLOSE_VIDEO_CHANNEL_MSG\n");
          return;
        }
        // The answer is carried out in a flag so that the channel list's lock is released before
        // the call side is told. The order of locks is call list first, then channel list; taking
        // them the other way round elsewhere could deadlock.
        bool video = false;
        if (closed) {
          WithChannel(closed->channel, [&](CChannel& c) { video = c.IsVideo() != 0; });
        }
        if (video) {
          side.OnPeerVideoClosed();
        }
      });
      return;
    }
    case cfx::kScNonStandard: {
      auto m = cfx::ReadNonStandardIndication(record, recordSize);
      if (m) {
        WithCallSide([&](CH323CallSide& side) { OnNonStandardMessage(side, *m); });
      }
      return;
    }
    case cfx::kScMiscCommand:
      if (auto command = cfx::ReadSessionRecord<cfx::SmMiscCommand>(record, recordSize)) {
        OnMiscellaneousCommand(*command);
      }
      return;
    case cfx::kScFlowControl: {
      VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - Received Flow Control message\n");
      auto command = cfx::ReadSessionRecord<cfx::SmFlowControl>(record, recordSize);
      if (command) {
        WithCallSide([&](CH323CallSide& side) { OnFlowControl(side, *command); });
      }
      return;
    }
    case cfx::kScCloseOurChannel:
      if (auto closed = cfx::ReadSessionRecord<cfx::SmChannelRecord>(record, recordSize)) {
        WithChannel(closed->channel, [](CChannel& c) { c.CloseChannel(); });
      }
      return;
    case cfx::kScModeRequest:
      VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - \tH323_SCB_IND_REQUEST_MODE\n");
      // The raw bytes go on because EvaluateModeRequest does the parsing. A null record is given
      // length 0 whatever size was reported.
      OnRequestMode(static_cast<const uint8_t*>(record), record != nullptr ? recordSize : 0);
      return;
    case cfx::kScModeResponse:
      if (auto response = cfx::ReadSessionRecord<cfx::SmModeResponse>(record, recordSize)) {
        if (response->accepted != 0) {
          VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - request mode accepted\n");
          RelayToVideos(ZQV_CB_FORMAT_REQUEST_ACCEPTED, 0, 0);
        } else {
          VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - request mode rejected\n");
          RelayToVideos(ZQV_CB_FORMAT_REQUEST_REJECTED, 0, 0);
        }
      }
      return;
    default:
      return;
  }
}

void CH323ChannelHandler::OnMiscellaneousCommand(const cfx::SmMiscCommand& command) {
  if (command.type == cfx::kMiscFastPictureUpdate) {
    LocalVideos().FindByNameThen(kLocalName,
                                 [](CVideoControl& v) { v.Control(ZQV_CNTL_KEYFRAME_REQUESTED, 0, 0, 0, 0); });
  } else if (command.type == cfx::kMiscTradeOff) {
    // A peer's value above 31 would give a negative quality.
    const double v = std::min<uint32_t>(command.value, 31u);
    // Turns the peer's 0 to 31 scale upside down onto 10000 to 0: a value of 0 gives 10000, 10
    // gives 6774 after truncation, and 31 gives 0.
    const auto quality = static_cast<LPARAM>((31.0 - v) * 10000.0 / 31.0);
    LocalVideos().FindByNameThen(kLocalName,
                                 [&](CVideoControl& video) { video.Control(ZQV_CNTL_SET_QUALITY, quality, 0, 0, 0); });
  }
}

// Applies a bit rate asked for by the peer if it is within the channel's maximum, and otherwise
// refuses it and names the rate in use. Nothing is done or answered unless the local video exists
// and the number belongs to a send channel. Peers whose version does not pass AnswersFlowControl
// get the new rate applied but no reply.
void CH323ChannelHandler::OnFlowControl(CH323CallSide& side, const cfx::SmFlowControl& command) {
  LocalVideos().FindByNameThen(kLocalName, [&](CVideoControl& video) {
    WithChannel(command.channel, [&](CChannel& channel) {
      if (!channel.IsSend()) {
        return;
      }
      cfx::ChannelBlock* block = static_cast<CH323Channel&>(channel).ChannelBlock();
      if (block == nullptr) {
        return;
      }
      const DWORD version = side.RemoteVersion();
      // The block's maximum is in units of 100 bits per second, the command's rate in single bits.
      // With a maximum of 1280 the limit is 128000, so a request for 64000 passes and the video is
      // set to 640. The 64-bit product keeps a large maximum from wrapping.
      if (static_cast<uint64_t>(command.bitRate) <= static_cast<uint64_t>(block->maxBitRate) * 100) {
        video.Control(ZQV_CNTL_SET_BITRATE, static_cast<LPARAM>(command.bitRate / 100), 0, 0, 0);
        block->currentBitRate = command.bitRate;
        if (cfx::AnswersFlowControl(version)) {
          side.SendFlowControlPdu(command.channel, 20, command.bitRate);
        }
      } else if (cfx::AnswersFlowControl(version)) {
        // The refusal, code 21, carries the video's present rate scaled back up: 640 becomes
        // 64000. The initial 0 is what is sent if the video writes nothing.
        DWORD bitRate = 0;
        video.Control(ZQV_CNTL_GET_BITRATE, reinterpret_cast<LPARAM>(&bitRate), 0, 0, 0);
        side.SendFlowControlPdu(command.channel, 21, bitRate * 100);
      }
    });
  });
}

void CH323ChannelHandler::OnRequestMode(const uint8_t* request, size_t size) {
  const cfx::ModeDecision d = cfx::EvaluateModeRequest(request, size);
  LocalVideos().FindByNameThen(kLocalName, [&](CVideoControl& video) {
    if (!d.accepted) {
      VfxTrace(cfx::kTraceError, "VFX:CH323SessionCallback::SessionCallback - Requested mode denied..");
      // The video gets the address of a zeroed ring record, not of a local variable, because it
      // may read it after this call has returned.
      video.Control(ZQV_CNTL_REJECT_FORMAT_REQUEST, reinterpret_cast<LPARAM>(NextRecord()), 0, 0, 0);
      return;
    }
    VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - \tsending H323_SCB_IND_REQUEST_MODE down\n");
    video.Control(ZQV_CNTL_COMM_CHAN_CALLBACK, 34, static_cast<LPARAM>(d.sizeFlags), static_cast<LPARAM>(d.bitRate), 0);
  });
}

// Handles one message of the program's own protocol, with the code and its flags in word 3 and the
// parameter in word 4. After the acknowledgement flags, the code is looked up in RelayedCode, then
// LocalRequest, then the switch, and the first match ends the search.
void CH323ChannelHandler::OnNonStandardMessage(CH323CallSide& side, const cfx::ProgramMessage& m) {
  if (m.words[1] != 8 || !(m.sender == side.OwnTriple()) || m.words[0] != 1) {
    return;  // another maker's product, or another layout
  }
  const uint32_t codeWord = m.words[3];
  const uint32_t parameter = m.words[4];
  VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - H323_CCB_CUSTOM_PDU rcv'd, %x, %x\n", codeWord,
           parameter);
  if ((codeWord & cfx::kAckWanted) != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - H323_CCB_CUSTOM_PDU ACK required\n");
    // The whole code word is passed on, flags included, whereas the calls further down pass the
    // masked code.
    AcknowledgeThroughLocalVideo(codeWord, parameter);
  }
  if ((codeWord & cfx::kIsAck) != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - H323_CCB_CUSTOM_PDU ACK rcv'd\n");
    AcknowledgeThroughLocalVideo(codeWord, parameter);
    // An acknowledgement stops here; otherwise the code it echoes would be carried out as a fresh
    // command.
    return;
  }
  const uint32_t code = codeWord & cfx::kCodeMask;
  const auto p = static_cast<LPARAM>(parameter);
  // These two codes go to the active local video as well as to the relay below, so there is no
  // return here.
  if (code == 1 || code == 8) {
    AcknowledgeThroughLocalVideo(code, parameter);
  }
  if (int relayed = RelayedCode(code); relayed != 0) {
    RelayToVideos(relayed, p, 0);
    return;
  }
  if (int request = LocalRequest(code); request >= 0) {
    LocalVideos().FindActiveThen([&](CVideoControl& v) { v.Control(request, p, 0, 0, 0); });
    return;
  }
  switch (code) {
    case 15: {
      // The parameter fills the first two words, the third is 1, and the fourth stays 0 from
      // NextRecord. The ring keeps the record readable after the relay returns.
      uint32_t* r = NextRecord();
      r[0] = parameter;
      r[1] = parameter;
      r[2] = 1;
      RelayToVideos(ZQV_CB_REQUEST_FORMAT_CHANGE, reinterpret_cast<LPARAM>(r), 0);
      return;
    }
    case 16:
      VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - CUST_PDU_RESEND_FROM_FRAGMENT(%d)\n",
               parameter);
      AcknowledgeThroughLocalVideo(code, parameter);
      return;
    case 17:
      VfxTrace(cfx::kTraceInfo,
               "VFX:CH323SessionCallback::SessionCallback - Still sequence successfully received by remote endpoint\n");
      AcknowledgeThroughLocalVideo(code, parameter);
      return;
    case 18:
      VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - Custom request accepted\n");
      RelayToVideos(ZQV_CB_FORMAT_REQUEST_ACCEPTED, 0, 0);
      return;
    case 19:
      VfxTrace(cfx::kTraceInfo, "VFX:CH323SessionCallback::SessionCallback - Custom request rejected\n");
      RelayToVideos(ZQV_CB_FORMAT_REQUEST_REJECTED, 0, 0);
      return;
    case 20:
      VfxTrace(
          cfx::kTraceInfo,
          "VFX:CH323SessionCallback::SessionCallback - CUST_PDU_ACCEPT_FLOWCONTROL_REQUEST: BitRate=(%d) x 100 bps\n",
          parameter);
      side.OnFlowControlAccepted(parameter);
      return;
    case 21:
      VfxTrace(
          cfx::kTraceInfo,
          "VFX:CH323SessionCallback::SessionCallback - CUST_PDU_REJECT_FLOWCONTROL_REQUEST: BitRate=(%d) x 100 bps\n",
          parameter);
      return;
    default:
      return;  // a code above 21
  }
}

// Entry point for the video control's requests. The block pointer is only compared, never
// dereferenced, so a stale or foreign one is refused without being touched.
LONG CH323ChannelHandler::ControlEntry(void* commBlock, DWORD kind, const void* record, DWORD_PTR value) {
  CH323ChannelHandler& handler = Instance();
  // Only the handler's own comm block; anything else names no call.
  if (commBlock == nullptr || commBlock != handler.CommBlock()) {
    return kInvalidArg;
  }
  return handler.Control(kind, record, value);
}

LONG CH323ChannelHandler::Control(DWORD kind, const void* record, DWORD_PTR value) {
  if (record == nullptr) {
    return kInvalidArg;
  }
  SMCALL call = nullptr;
  SMCALL second = nullptr;
  {
    // The lock covers only the copying of the two call handles. The session manager is called
    // after it is released, so a callback made during that call can take the same lock.
    std::lock_guard lock(m_lock);
    call = CommBlock()->call;
    second = CommBlock()->secondCall;
  }
  const HalvorApi& sm = cfx::Halvor();
  uint16_t first = 0;
  // Each record starts with a 16-bit type, read by itself before the layout is known. It must
  // agree with the kind, and copying with memcpy avoids any demand on the record's alignment.
  std::memcpy(&first, record, sizeof first);
  if (kind == cfx::kControlKindMessage && first == cfx::kControlNonStandard) {
    cfx::ControlNonStandard r;
    std::memcpy(&r, record, sizeof r);
    // A null data pointer is accepted only with length 0. The parameter built below points at the
    // caller's data without copying it, so that data must stay valid throughout the send.
    if (r.length > cfx::kMaxNonStandardData || (r.length > 0 && r.data == nullptr)) {
      return kInvalidArg;
    }
    const cfx::SmNonStandardParam parameter{r.data, r.length, r.t35Country, r.t35Extension, r.manufacturer};
    return sm.scH245SendNonStandardMessage != nullptr ? sm.scH245SendNonStandardMessage(call, second, 2, &parameter)
                                                      : kNotImpl;
  }
  if (kind == cfx::kControlKindMessage && first == cfx::kControlMiscCommand) {
    cfx::ControlMiscCommand r;
    std::memcpy(&r, record, sizeof r);
    return sm.scH245MiscellaneousCommand != nullptr
               ? sm.scH245MiscellaneousCommand(call, second, static_cast<DWORD>(value), r.command, sizeof r.command)
               : kNotImpl;
  }
  if (kind == cfx::kControlKindRequestMode && first == cfx::kControlRequestMode) {
    cfx::ControlRequestMode r;
    std::memcpy(&r, record, sizeof r);
    if (r.block == nullptr) {
      return kInvalidArg;
    }
    const uint8_t* modes = r.block + 4;
    // The count is little-endian in the first two bytes of the mode list, which starts 4 bytes
    // into the block. Bytes 2 and 0 mean two entries, giving a length of 4 plus twice the entry
    // size. The limit is checked before that length is used.
    const uint16_t count = static_cast<uint16_t>(modes[0] | modes[1] << 8);
    if (count > cfx::kMaxModeEntries) {
      return kInvalidArg;
    }
    return sm.scH245RequestMode != nullptr
               ? sm.scH245RequestMode(call, second, 1, modes, static_cast<DWORD>(4 + count * cfx::kModeEntrySize))
               : kNotImpl;
  }
  if (kind == cfx::kControlKindModeResponse &&
      (first == cfx::kControlModeResponse || first == cfx::kControlModeResponseEx)) {
    cfx::ControlModeResponse r;
    std::memcpy(&r, record, sizeof r);
    DWORD n = 0;
    // The two record types share one numbering without overlap: the plain type turns answers 1 and
    // 2 into 0 and 1, the extended type turns 1, 2 and 3 into 2, 3 and 4. Any other answer is
    // refused.
    if (first == cfx::kControlModeResponse && (r.answer == 1 || r.answer == 2)) {
      n = r.answer - 1u;
    } else if (first == cfx::kControlModeResponseEx && r.answer >= 1 && r.answer <= 3) {
      n = r.answer + 1u;
    } else {
      return kInvalidArg;
    }
    return sm.scH245RequestModeResponse != nullptr ? sm.scH245RequestModeResponse(call, second, n) : kNotImpl;
  }
  // A kind and type that do not belong together end up here, with the same result as a session
  // manager function that is not loaded.
  return kNotImpl;
}
