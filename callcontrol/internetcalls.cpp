// CInternetCallControl: placing, answering and ending calls, the session manager's events, video
// channels and the capability intersection.
#include <algorithm>
#include <cstring>

#include "base/handles.h"
#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "channel.h"
#include "internetcallcontrol.h"
#include "objecttoken.h"
#include "videocontrol.h"
#include "vfxtrace.h"

namespace cfx {

// Exact-match lookup. Codes don't follow the HRESULT order (0xA086A00D gives 2, 0xA086A009 gives
// 3), and a value without a row, such as 0xA086A013, gives 0. AppCallback posts the failure event
// even then, so a receiver must expect code 0.
int FailureCodeFromHresult(DWORD hresult) {
  struct Row {
    DWORD hresult;
    int code;
  };
  static constexpr Row kTable[] = {
      {0xA086A008, 1},  {0xA086A009, 3},  {0xA086A00A, 4},  {0xA086A00D, 2},
      {0xA086A00E, 5},  {0xA086A00F, 6},  {0xA086A010, 7},  {0xA086A011, 8},
      {0xA086A012, 9},  {0xA086A014, 10}, {0xA086A015, 11}, {0xA086A016, 12},
      {0xA086A017, 13}, {0xA086A018, 14}, {0xA086A019, 15}, {0xA086A01A, CFX_ERR_NO_INTERSECTING_AUDIO_CAPS},
  };
  for (const Row& r : kTable) {
    if (r.hresult == hresult) {
      return r.code;
    }
  }
  return 0;
}

// All three tests must hold. The options word is compared only under kMakerValue16Mask, so bits
// outside the mask may differ between records that still count as a match.
bool IsMakersRecord(const CapabilityRecord& r) {
  return r.Word8() == kMakersValues.word8 && (r.Options() & kMakerValue16Mask) == kMakersValues.value16 &&
         r.Value(24) == kMakersValues.value24;
}

// Walks the remote records outside and the local ones inside. The first interoperable pair fixes
// the chosen local record and narrows it; later pairs can only add option flags and their values
// to it. The order of both lists therefore decides the result. Callers pass a freshly loaded local
// list, because this one is altered.
std::optional<CapabilityRecord> IntersectCapabilities(std::vector<CapabilityRecord>& local,
                                                      const std::vector<CapabilityRecord>& remote, int direction,
                                                      InteropFn interop) {
  // Direction 1, used before opening a send channel in InitiateCall, passes over local records of
  // kind 4. Any other direction, such as the 2 used for incoming offers, passes over kind 5.
  const uint32_t skipKind = direction == 1 ? 4 : 5;
  bool maker = false;
  CapabilityRecord* chosen = nullptr;
  if (interop == nullptr) {
    return std::nullopt;
  }
  for (const CapabilityRecord& r : remote) {
    // Once one remote record matches, the flag stays set for the remote records after it, so a
    // record's position in the remote list matters.
    if (!maker) {
      maker = IsMakersRecord(r);
    }
    for (CapabilityRecord& l : local) {
      CapabilityRecord scratch;
      // A zero from interop means the pair cannot work together. Scratch holds the result of this
      // pair only, and its option bits are what the flag steps below read.
      if (interop(l.bytes, r.bytes, scratch.bytes) == 0 || l.Kind() == skipKind) {
        continue;
      }
      // Runs once per call. The options are zeroed so that only flags confirmed by interop come
      // back. Since the record is changed inside the list, remote records that follow are compared
      // with the narrowed version. The pointer stays valid because the list is never resized here.
      // With a local limit of 5000 and a remote one of 1600, the record keeps 1600.
      if (chosen == nullptr) {
        chosen = &l;
        l.SetOptions(0);
        l.SetMaxBitRate(std::min(l.MaxBitRate(), r.MaxBitRate()));
        // An AND is not a minimum: intervals 6 and 3 give 2, while 1 and 2 give 0.
        for (int i = 0; i < 5; ++i) {
          // Bit by bit, as the peer computes it too.
          l.SetPictureInterval(i, static_cast<uint8_t>(l.PictureInterval(i) & r.PictureInterval(i)));
        }
      }
      // In this mode only flag 0x4000 with the value at offset 20 is carried over, and the first
      // interoperable local record ends the search for this remote record. Other local records are
      // not consulted for it.
      if (maker) {
        if ((scratch.Options() & 0x4000) != 0) {
          chosen->SetOptions(chosen->Options() | 0x4000);
          chosen->SetValue(20, std::max(l.Value(20), r.Value(20)));
        }
        break;  // the next remote record
      }
      struct Flag {
        uint16_t bit;
        size_t offset;
      };
      // Each flag travels with its own value: 0x4000 with offset 20, 0x8000 with 18, 0x2000 with
      // 22. The larger value of the pair is stored, so local 2 and remote 4 give 4. The pair's
      // local record need not be the chosen one.
      for (const Flag f : {Flag{0x4000, 20}, Flag{0x8000, 18}, Flag{0x2000, 22}}) {
        if ((scratch.Options() & f.bit) != 0) {
          chosen->SetOptions(chosen->Options() | f.bit);
          chosen->SetValue(f.offset, std::max(l.Value(f.offset), r.Value(f.offset)));
        }
      }
    }
  }
  if (chosen == nullptr) {
    return std::nullopt;
  }
  return *chosen;
}

}  // namespace cfx

namespace {
// A missing library entry answers 0 for each pair, so the intersection finds nothing and video is
// refused instead of a null pointer being called.
int Interop(const void* l, const void* r, void* result) {
  auto fn = cfx::Quenby().IsVideoCapInteroperable;
  return fn != nullptr ? fn(l, r, result) : 0;
}
}  // namespace

// The block holds the addresses of m_destination and m_nonStandard, so both must stay in place
// while it is in use. InitiateCall later replaces the calling name with the alias name and resets
// the call handle.
void CInternetCallControl::FillCallSetup() {
  m_setup = cfx::SmCallSetupBlock{};
  m_setup.destination = &m_destination;
  m_setup.mediaTypes = cfx::kMediaDataTypes;
  m_setup.mediaTypeCount = 2;
  m_setup.emptyText = kEmptyText;
  m_setup.callingName = m_strUserName;
  m_setup.nonStandard = &m_nonStandard;
}

// Two lookups in sequence: the first yields the service name registered for H.323 video, the
// second the capability table under that name. Any failure returns an empty list, which
// IntersectCapabilities reports as no match. The list is loaded anew for each use, so the caller
// may modify it.
std::vector<cfx::CapabilityRecord> CInternetCallControl::LoadLocalCapabilities() {
  const QuenbyApi& q = cfx::Quenby();
  if (q.GetSubkeyString == nullptr || q.GetRegCapTable == nullptr) {
    return {};
  }
  char service[50] = {};
  DWORD size = sizeof service;
  if (q.GetSubkeyString("QZRMS\\MEDIATYPES", "VIDEO\\H323", 0, service, &size, 1) < 0) {
    return {};
  }
  // Ends the text even if the lookup filled all 50 bytes, since the name is passed on as a C
  // string.
  service[sizeof service - 1] = '\0';
  void** table = nullptr;
  int count = 0;
  if (q.GetRegCapTable("QZRMS\\SERVICES", "QZRMS", service, &table, &count, 1) < 0) {
    return {};
  }
  return cfx::TakeCapabilityTable(table, count);
}

// Returns a copy, so the intersection can run without the lock while message 52 replaces the list
// on another thread.
std::vector<cfx::CapabilityRecord> CInternetCallControl::RemoteCapabilities() const {
  std::lock_guard lock(m_lock);
  return m_remoteCaps;
}

// Callers fetch this before they take m_lock, because it goes through the virtual GetIPAddress.
uint32_t CInternetCallControl::LocalAddress() {
  CString local;
  GetIPAddress(local);
  return cfx::ParseDottedIPv4(local);
}

cfx::T35Triple CInternetCallControl::OwnTriple() const {
  return cfx::T35Triple{m_nonStandard.t35Country, m_nonStandard.t35Extension, m_nonStandard.manufacturer};
}

cfx::ChannelBlock CInternetCallControl::SendBlock() const {
  std::lock_guard lock(m_lock);
  return m_sendBlock;
}
cfx::ChannelBlock CInternetCallControl::ReceiveBlock() const {
  std::lock_guard lock(m_lock);
  return m_receiveBlock;
}
// The lock covers only the reading of the pointer, not the bytes behind it. The pointer comes from
// the session manager on connection and goes back to null when the remote hangs up or HangupCall
// ends the audio call, so it should be fetched again rather than kept.
const BYTE* CInternetCallControl::IndicatorBlock() const {
  std::lock_guard lock(m_lock);
  return m_pIndicators;
}

void* CInternetCallControl::GetCommHandle() {
  std::lock_guard lock(m_lock);
  return m_pCommHandle;
}

// Warns the zqv instance that the connection is about to go. It does nothing without an instance
// or an entry point, and it may run more than once per call: a remote hang-up triggers it, and so
// does the video part of HangupCall.
void CInternetCallControl::PreShutdownComm() {
  if (cfx::Zqv().zqvControl != nullptr && m_hLineQualityInstance != nullptr) {
    cfx::Zqv().zqvControl(m_hLineQualityInstance, ZQV_CNTL_PRE_SHUTDOWN_COMM, 0, 0, 0, 0);
  }
}

// Serves two phases. Without a connected audio call it dials the address; with one it opens the
// video send channel and ignores the address. A full video call thus takes two calls of this
// method, the second after message 3 has set AUDIO_CONNECTED.
int CInternetCallControl::InitiateCall(LPCSTR address) {
  CH323ChannelHandler& handler = CH323ChannelHandler::Instance();
  // Without a session (never created, or its Create failed) there is no module to call through.
  if (!InState(CALLCLASS_STATE_CREATED)) {
    VfxTrace(cfx::kTraceError, "VFX:CInternetCallControl::InitiateCall failed, not created\n");
    return CFX_ERR_BAD_MAKE_CALL_STATE;
  }
  if (InState(CALLCLASS_STATE_AUDIO_CONNECTED)) {
    if (InState(CALLCLASS_STATE_VIDEO_REQUESTED)) {
      VfxTrace(cfx::kTraceError, "VFX:CInternetCallControl::InitiateCall failed, video is already called\n");
      return CFX_ERR_BAD_MAKE_CALL_STATE;
    }
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::InitiateCall Video Call \n");
    const uint32_t local = LocalAddress();
    // Requested before the open: the peer's own request may arrive before the open returns, and must
    // not be taken for an offer.
    SetState(CALLCLASS_STATE_VIDEO_REQUESTED);
    std::vector<cfx::CapabilityRecord> localCaps = LoadLocalCapabilities();
    std::optional<cfx::CapabilityRecord> chosen =
        cfx::IntersectCapabilities(localCaps, RemoteCapabilities(), 1, &Interop);
    {
      // The blocks get working defaults of 160 first, and a match then overrides only the send
      // limit. With a chosen limit of 1600 the send block ends with maximum 1600 and current rate
      // 160. The receive rate starts at 0.
      std::lock_guard lock(m_lock);
      m_sendBlock.maxBitRate = 160;
      m_sendBlock.currentBitRate = 160;
      m_receiveBlock.maxBitRate = 160;
      m_receiveBlock.currentBitRate = 0;
      m_receiveBlock.session = m_hCommSession;
      if (chosen) {
        m_sendBlock.maxBitRate = chosen->MaxBitRate();
        m_sendBlock.localAddress = local;
        m_sendBlock.payloadType = 34;
        m_sendBlock.session = m_hCommSession;
      }
    }
    // The request bit must be taken back, or the next attempt would be refused as already called
    // and a later request from the peer would be treated as the answer to ours. This failure is
    // both posted and returned; the two failures below are only returned.
    if (!chosen) {
      VfxTrace(cfx::kTraceInfo, "CInternetCallControl::InitiateCall - Video TermCaps UnMatched\n");
      ClearState(CALLCLASS_STATE_VIDEO_REQUESTED);
      PostEvent(CFX_CB_VIDEO_CALL_FAILED, CFX_ERR_NO_INTERSECTING_VIDEO_CAPS);
      return CFX_ERR_NO_INTERSECTING_VIDEO_CAPS;
    }
    CChannel* channel = nullptr;
    if (handler.CreateChannel(&channel, CFX_DIR_SEND, &m_sendBlock) != 0) {
      VfxTrace(cfx::kTraceInfo, "CInternetCallControl::InitiateCall - pfscRequestVideoChannel failed\n");
      ClearState(CALLCLASS_STATE_VIDEO_REQUESTED);
      return CFX_ERR_NETWORK_ERROR;
    }
    {
      // Stored before the open, so a hang-up that comes while the open is under way finds the
      // channel.
      std::lock_guard lock(m_lock);
      m_pSendChannel = channel;
    }
    if (handler.OpenChannel(channel, 0, CFX_MT_VIDEO, chosen->bytes) != 0) {
      VfxTrace(cfx::kTraceInfo, "CInternetCallControl::InitiateCall - pfscRequestVideoChannel failed\n");
      ClearState(CALLCLASS_STATE_VIDEO_REQUESTED);
      {
        // The member is cleared before the channel is removed, so nobody can pick up a pointer to
        // a removed channel through it.
        std::lock_guard lock(m_lock);
        m_pSendChannel = nullptr;
      }
      handler.RemoveChannel(channel);
      return CFX_ERR_NETWORK_ERROR;
    }
    return 0;
  }

  if (InState(CALLCLASS_STATE_AUDIO_CALLING)) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::InitiateCall failed, audio is already called\n");
    return CFX_ERR_BAD_MAKE_CALL_STATE;
  }
  // Built in a local first: an address that doesn't fit leaves m_destination from the previous
  // call untouched. A null address is treated as empty text.
  cfx::SmAddress destination;
  if (!cfx::MakeTextAddress(address != nullptr ? address : "", 0, &destination)) {
    return CFX_ERR_MAKE_CALL_FAILED;  // does not fit the session manager's field
  }
  m_destination = destination;
  m_setup.destination = &m_destination;
  m_setup.call = nullptr;
  m_setup.callingName = m_strAliasName;
  {
    std::lock_guard lock(m_lock);
    m_bReceiveOpen = false;
    m_bSendOpen = false;
    m_remote.m_strAddress = address != nullptr ? address : "";
  }
  // Written anew for each call because the mode may have changed since the last one: 1 for audio
  // mode, 0 for any other. It occupies bytes 132 to 135 of the call data.
  const uint32_t audioWord = m_nCallMode == kCallModeAudio ? 1 : 0;
  std::memcpy(m_callData.data() + 132, &audioWord, 4);
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::InitiateCall Audio Call %s \n", address);

  const HalvorApi& sm = cfx::Halvor();
  if (LONG r = sm.smMakeCall(m_hSession, &m_setup); r != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::InitiateCall - smMakeCall Audio failed with HRESULT = %d\n",
             r);
    ClearState(CALLCLASS_STATE_AUDIO_CALLING);
    return CFX_ERR_NO_ISP_CONNECTION;
  }
  // smMakeCall has filled these fields. The handler needs them first, since the comm handle read
  // below and the comm block given to H323Init both come from it. m_hCall must also be stored
  // before H323Init, because HangupCall takes the handle from there if a later step fails.
  handler.SetCommBlock(m_setup.call, m_setup.secondCall, m_setup.thirdValue);
  {
    std::lock_guard lock(m_lock);
    m_hCall = m_setup.call;
    m_hOfferedCall = m_setup.secondCall;
    m_pCommHandle = qz::HandleOf<void*>(handler.CommHandle());
  }
  H323SESSION session = nullptr;
  const CommApi& comm = cfx::Comm();
  const CString path = cfx::Printf("%s\\%s", static_cast<LPCSTR>(m_strCompany), static_cast<LPCSTR>(m_strProduct));
  if (comm.H323Init(path, handler.CommBlock(), 0, 0, &session) != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::InitiateCall Unable to initialize H.323 comm\n");
    HangupCall();  // the call is up at the session manager; it must not stay so
    return CFX_ERR_INIT_COMM;
  }
  // Stored before the next step can fail, so that HangupCall shuts this session down.
  m_hCommSession = session;
  if (comm.H323SessionIOControl(session, 1, static_cast<LPCSTR>(m_strCanonicalName), 0) != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::InitiateCall Unable to SetCanonical Name\n");
    HangupCall();
    return CFX_ERR_INIT_COMM;
  }
  sm.scRegisterSessCallback(m_hCall, handler.SessionContext(), &CH323ChannelHandler::SessionCallbackThroughToken);
  SetState(CALLCLASS_STATE_AUDIO_CALLING);
  {
    // The remote address is provisional. A capability report (message 52) or the acknowledgement
    // of the video channel overwrites it with the address the peer gives.
    std::lock_guard lock(m_lock);
    m_sendBlock.remoteAddress = cfx::ParseDottedIPv4(address);
    m_sendBlock.session = session;
    m_receiveBlock.session = session;
  }
  return 0;
}

int CInternetCallControl::AnswerCall(BOOL accept) { return AnswerCallEx(accept, FALSE); }

// Answers whichever offer is open. A video offer comes first, and the audio path is reached only
// when no video bit stops it. The timedOut argument matters to the audio path alone. After the
// remote has closed its video, answers are refused until HangupCall clears REMOTE_VIDEO_CLOSED.
int CInternetCallControl::AnswerCallEx(BOOL accept, BOOL timedOut) {
  CH323ChannelHandler& handler = CH323ChannelHandler::Instance();
  const HalvorApi& sm = cfx::Halvor();
  if (InState(CALLCLASS_STATE_REMOTE_VIDEO_CLOSED)) {
    VfxTrace(cfx::kTraceInfo, "VFX: Remote already disconnected video\n");
    return CFX_ERR_BAD_ANSWER_CALL_STATE;
  }
  if (InState(CALLCLASS_STATE_VIDEO_CONNECTED)) {
    VfxTrace(cfx::kTraceInfo, "VFX: Wrong state video is already connected \n");
    return CFX_ERR_BAD_ANSWER_CALL_STATE;
  }
  if (InState(CALLCLASS_STATE_VIDEO_OFFERED)) {
    CChannel* receive = nullptr;
    // The receive channel is made before the accept flag is looked at, because declining may need
    // one too: some older remotes are answered by opening and closing it.
    const bool created = handler.CreateChannel(&receive, CFX_DIR_RECV, &m_receiveBlock) == 0;
    {
      std::lock_guard lock(m_lock);
      m_pReceiveChannel = receive;
    }
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::AnswerCall Video \n");
    std::optional<cfx::CapabilityRecord> chosen;
    if (created && accept) {
      // Intersected before the offer is announced: with no match the channel is rejected instead.
      std::vector<cfx::CapabilityRecord> localCaps = LoadLocalCapabilities();
      chosen = cfx::IntersectCapabilities(localCaps, RemoteCapabilities(), 2, &Interop);
      if (!chosen) {
        VfxTrace(cfx::kTraceInfo, "CInternetCallControl::InitiateCall - Video TermCaps UnMatched\n");
        const DWORD number = ReceiveBlock().channelNumber;
        {
          std::lock_guard lock(m_lock);
          m_pReceiveChannel = nullptr;
        }
        handler.RemoveChannel(receive);
        sm.scH245RejectChannel(m_hCall, number, 3);
        ClearState(CALLCLASS_STATE_VIDEO_OFFERED | CALLCLASS_STATE_VIDEO_ANSWERING);
        PostEvent(CFX_CB_VIDEO_CALL_FAILED, CFX_ERR_NO_INTERSECTING_VIDEO_CAPS);
        return CFX_ERR_NO_INTERSECTING_VIDEO_CAPS;
      }
      // This only announces the receive channel. It is opened later by AcceptChannel, which needs
      // m_pReceiveChannel as stored above. VIDEO_ANSWERING makes HangupCall take its video path
      // from here on.
      PostEvent(CFX_CB_VIDEO_RX_CHANNEL_REQ, cfx::TokenParam(m_dwReceiveBlockToken));
      SetState(CALLCLASS_STATE_VIDEO_ANSWERING);
      const uint32_t local = LocalAddress();
      {
        // Accepting also opens our own send channel, with the same chosen record. Unlike in
        // InitiateCall, the current rate starts at the agreed limit: a limit of 1600 gives 1600
        // for both, not 160.
        std::lock_guard lock(m_lock);
        m_sendBlock.localAddress = local;
        m_sendBlock.payloadType = 34;
        m_sendBlock.maxBitRate = chosen->MaxBitRate();
        m_sendBlock.currentBitRate = chosen->MaxBitRate();
        m_sendBlock.session = m_hCommSession;
      }
      CChannel* send = nullptr;
      const bool sendMade = handler.CreateChannel(&send, CFX_DIR_SEND, &m_sendBlock) == 0;
      {
        std::lock_guard lock(m_lock);
        m_pSendChannel = send;
      }
      if (!sendMade || handler.OpenChannel(send, 0, CFX_MT_VIDEO, chosen->bytes) != 0) {
        VfxTrace(cfx::kTraceInfo, "CFX:CInternetCallControl::AnswerCallEx - OpenChannel failed\n");
        if (sendMade) {
          {
            std::lock_guard lock(m_lock);
            m_pSendChannel = nullptr;
          }
          handler.RemoveChannel(send);
        }
        ClearState(CALLCLASS_STATE_VIDEO_REQUESTED | CALLCLASS_STATE_VIDEO_ANSWERING);
        return CFX_ERR_ANSWER_CALL_FAILED;
      }
      return 0;
    }
    // Declining.
    const DWORD version = GetRemoteVelorVersion(nullptr);
    // Remotes that pass this version test get the channel opened and closed at once; the others
    // get a plain rejection. Reject code 1 marks a declined offer, while 3 is used where no
    // capability matches or no channel could be made.
    if (receive != nullptr && cfx::IsKnownAndOlderThan211(version)) {
      VfxTrace(cfx::kTraceInfo, "CFX:CInternetCallControl::Opening Channel, even if we are rejecting it\n");
      handler.OpenChannel(receive, 0, CFX_MT_VIDEO, nullptr);
      handler.CloseChannel(receive);
    } else {
      sm.scH245RejectChannel(m_hCall, ReceiveBlock().channelNumber, 1);
    }
    {
      // The pointer is dropped under the lock and the channel removed after it, since calls into
      // the handler are made without the lock. For a remote below major version 2, m_bReceiveOpen
      // keeps its value.
      std::lock_guard lock(m_lock);
      m_pReceiveChannel = nullptr;
      if (m_bRemoteV2) {
        m_bReceiveOpen = false;
      }
      m_bSendOpen = false;
    }
    if (receive != nullptr) {
      handler.RemoveChannel(receive);
    }
    ClearState(CALLCLASS_STATE_VIDEO_OFFERED);
    return 0;
  }

  if (!InState(CALLCLASS_STATE_AUDIO_OFFERED)) {
    VfxTrace(cfx::kTraceInfo, "VFX: Wrong state audio is not in incoming state \n");
    return CFX_ERR_BAD_ANSWER_CALL_STATE;
  }
  if (InState(CALLCLASS_STATE_AUDIO_ANSWERING)) {
    VfxTrace(cfx::kTraceInfo, "VFX: Wrong state audio is already answered\n");
    return CFX_ERR_BAD_ANSWER_CALL_STATE;
  }
  // Set before the session manager is called, so a second answer to the same offer is refused by
  // the test above.
  SetState(CALLCLASS_STATE_AUDIO_ANSWERING);
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Answer Audio Call\n");
  cfx::SmAcceptBlock block{};
  block.emptyText = kEmptyText;
  block.mediaTypes = cfx::kMediaDataTypes;
  block.mediaTypeCount = 2;
  block.aliasName = m_strAliasName;
  block.nonStandard = &m_nonStandard;
  SMCALL offered = nullptr;
  {
    std::lock_guard lock(m_lock);
    offered = m_hOfferedCall;
  }
  // Rejection goes through this same call with accept false; the last argument is 19 for a timeout
  // and 0 otherwise. The offered handle was copied under the lock because message 1 writes it on
  // another thread.
  if (LONG r = sm.smAcceptCall(m_hSession, offered, &block, accept, timedOut ? 19 : 0); r != 0) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::AnswerCall - smAcceptCall failed width HRESULT = %x\n", r);
    ClearState(CALLCLASS_STATE_AUDIO_OFFERED | CALLCLASS_STATE_AUDIO_ANSWERING);
    return CFX_ERR_ANSWER_CALL_FAILED;
  }
  handler.SetCommBlock(block.call, offered, block.thirdValue);
  {
    std::lock_guard lock(m_lock);
    m_hCall = block.call;
    m_pCommHandle = qz::HandleOf<void*>(handler.CommHandle());
  }
  // A rejected call stops here, before any comm session is created. Both audio bits are cleared so
  // that the next call request is not ignored.
  if (!accept) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Reject Audio Call \n");
    ClearState(CALLCLASS_STATE_AUDIO_ANSWERING | CALLCLASS_STATE_AUDIO_OFFERED);
    return 0;
  }
  H323SESSION session = nullptr;
  const CommApi& comm = cfx::Comm();
  const CString path = cfx::Printf("%s\\%s", static_cast<LPCSTR>(m_strCompany), static_cast<LPCSTR>(m_strProduct));
  if (comm.H323Init(path, handler.CommBlock(), 0, 0, &session) != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::AnswerCall Unable to initialize H.323 comm\n");
    return FailAnswerAfterAccept();
  }
  m_hCommSession = session;
  if (comm.H323SessionIOControl(session, 1, static_cast<LPCSTR>(m_strCanonicalName), 0) != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::InitiateCall Unable to SetCanonical Name\n");
    return FailAnswerAfterAccept();
  }
  {
    std::lock_guard lock(m_lock);
    m_sendBlock.session = session;
    m_receiveBlock.session = session;
  }
  // On success AUDIO_OFFERED and AUDIO_ANSWERING stay set for the length of the call.
  // AUDIO_OFFERED then makes message 1 ignore further call requests, until HangupCall or a
  // cancellation clears it.
  sm.scRegisterSessCallback(block.call, handler.SessionContext(), &CH323ChannelHandler::SessionCallbackThroughToken);
  return 0;
}

// Needs m_hCall to be stored already, since HangupCall reads the handle from there. The result of
// the hang-up is dropped; the caller gets CFX_ERR_INIT_COMM either way.
int CInternetCallControl::FailAnswerAfterAccept() {
  // The call was accepted at the session manager; it is hung up rather than left live.
  HangupCall();
  ClearState(CALLCLASS_STATE_AUDIO_ANSWERING | CALLCLASS_STATE_AUDIO_OFFERED);
  return CFX_ERR_INIT_COMM;
}

// Second half of accepting video: opens the receive channel that AnswerCallEx or
// HandleOpenChannelRequest created. The window is attached only once the open has succeeded.
// Without a channel, or if the open fails, the channel pointer is left as it was for HangupCall to
// deal with.
int CInternetCallControl::AcceptChannel(HWND remoteVideoWindow) {
  CH323ChannelHandler& handler = CH323ChannelHandler::Instance();
  CChannel* receive = ReceiveChannel();
  if (receive != nullptr && handler.OpenChannel(receive, 0, CFX_MT_VIDEO, nullptr) == 0) {
    // Only a live video object's token is kept; any other value names nothing.
    receive->SetWindow(CVideoControl::FromHandle(remoteVideoWindow) != nullptr ? remoteVideoWindow : nullptr);
    return 0;
  }
  VfxTrace(cfx::kTraceInfo, "CFX:CInternetCallControl::AppCallback - Failed to accept channel request\n");
  return CFX_ERR_OPENCHANNEL_FAILED;
}

// Resets what belongs to one call. Rate limits, local address and payload type stay, and the video
// paths write them again. m_pDeferredAck points at a block of this object, so it has to be dropped
// together with the pending flags.
void CInternetCallControl::ClearBlocksAfterCall() {
  std::lock_guard lock(m_lock);
  for (cfx::ChannelBlock* b : {&m_sendBlock, &m_receiveBlock}) {
    b->channelNumber = 0;
    b->remoteAddress = 0;
    b->remoteRtpPort = 0;
    b->remoteRtcpPort = 0;
    b->localRtpPort = 0;
    b->localRtcpPort = 0;
    b->session = nullptr;
    b->currentBitRate = 0;
  }
  m_bVideoOfferPending = false;
  m_bDeferredAck = false;
  m_pDeferredAck = nullptr;
}

// Ends one layer at a time. With video up in audio mode, the first call closes video and returns
// with the audio call still connected, and a second call ends the audio. In video mode a single
// call does both.
int CInternetCallControl::HangupCall() {
  CH323ChannelHandler& handler = CH323ChannelHandler::Instance();
  const HalvorApi& sm = cfx::Halvor();
  if (InState(kVideoStates)) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::HangupCall - Hanging Up the Video Call...\n");
    // Must come before the channels are closed, so that the zqv instance hears of the shutdown
    // while they still exist.
    PreShutdownComm();
    CChannel* send = nullptr;
    CChannel* receive = nullptr;
    {
      // The pointers are taken and nulled in one locked step, then closed outside the lock. A
      // session manager event arriving in between finds no channel instead of one being torn down.
      std::lock_guard lock(m_lock);
      m_bReceiveOpen = false;
      m_bSendOpen = false;
      send = SendChannel();
      receive = ReceiveChannel();
      m_pSendChannel = nullptr;
      m_pReceiveChannel = nullptr;
      m_bVideoOfferPending = false;
      m_bDeferredAck = false;
      m_pDeferredAck = nullptr;
    }
    for (CChannel* c : {send, receive}) {
      if (c != nullptr) {
        handler.CloseChannel(c);
        handler.RemoveChannel(c);
      }
    }
    ClearState(CALLCLASS_STATE_VIDEO_REQUESTED | CALLCLASS_STATE_VIDEO_OFFERED | CALLCLASS_STATE_VIDEO_ANSWERING |
               CALLCLASS_STATE_VIDEO_CONNECTED | CALLCLASS_STATE_REMOTE_VIDEO_CLOSED);
    if (m_nCallMode != kCallModeVideo) {
      return 0;
    }
  }
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::HangupCall - Hanging Up the Audio Call...\n");
  SMCALL call = nullptr;
  CChannel* leftOver[2] = {};
  {
    // Same pattern as for video. Nulling m_hCall also ensures that a repeated hang-up doesn't pass
    // the same handle to the session manager twice.
    std::lock_guard lock(m_lock);
    m_pIndicators = nullptr;
    call = m_hCall;
    m_hCall = nullptr;
    m_bReceiveOpen = false;
    m_bSendOpen = false;
    m_pCommHandle = nullptr;
    // An offered channel not yet answered goes with the call.
    leftOver[0] = SendChannel();
    leftOver[1] = ReceiveChannel();
    m_pSendChannel = nullptr;
    m_pReceiveChannel = nullptr;
  }
  for (CChannel* c : leftOver) {
    if (c != nullptr) {
      handler.RemoveChannel(c);
    }
  }
  LONG r = 0;
  // Without a handle nothing is hung up, but the local cleanup below still runs and the method
  // returns 0.
  if (call != nullptr) {
    r = sm.smHangupCall(m_hSession, call, 1);
  } else {
    VfxTrace(cfx::kTraceInfo,
             "CInternetCallControl::Hangup audio call - Can not hang-up! no session control pointer!\n");
  }
  ClearState(CALLCLASS_STATE_AUDIO_CALLING | CALLCLASS_STATE_AUDIO_OFFERED | CALLCLASS_STATE_AUDIO_ANSWERING |
             CALLCLASS_STATE_AUDIO_CONNECTED | CALLCLASS_STATE_REMOTE_HUNGUP | CALLCLASS_STATE_VIDEO_OFFERED);
  handler.ClearCommBlock();
  // The session is shut down after the call has been hung up, and ClearBlocksAfterCall then
  // removes the copies of its handle from both blocks.
  if (m_hCommSession != nullptr) {
    cfx::Comm().H323ShutDown(m_hCommSession);
    m_hCommSession = nullptr;
  }
  ClearBlocksAfterCall();
  // Checked last, so a failed hang-up still leaves the object ready for a new call. Only negative
  // values count as failure here, whereas smMakeCall and smAcceptCall fail on any nonzero value.
  if (r < 0) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::HangupCall - smHangupCall Audio failed with HRESULT = %d\n", r);
    return CFX_ERR_HANGUP_CALL_FAILED;
  }
  return 0;
}

// Translates session manager messages into state bits and posted events. The meaning of datum
// depends on the message: a caller record for 1, an HRESULT for 4, a capability report for 52.
// Each path returns 0, including unknown messages, so the return value says nothing about what
// happened.
int CInternetCallControl::AppCallback(int message, LPARAM call, LPARAM datum) {
  const HalvorApi& sm = cfx::Halvor();
  switch (message) {
    case 1: {
      VfxTrace(cfx::kTraceInfo, "VFX:SM_CALLREQUEST_MSG \n");
      if (InState(CALLCLASS_STATE_AUDIO_OFFERED)) {
        VfxTrace(cfx::kTraceInfo, "VFX:SM_CALLREQUEST_MSG Ignored by VFX \n");
        return 0;
      }
      // The record's size is available only while the message is being delivered, so it is parsed
      // here and its texts are copied. If it can't be read, the call is still offered, as an audio
      // call with empty remote details.
      std::optional<cfx::CallerInfo> caller =
          cfx::ReadCallerRecord(reinterpret_cast<const void*>(datum), static_cast<size_t>(AdviseExtra()));
      int mode = kCallModeAudio;
      {
        std::lock_guard lock(m_lock);
        m_hOfferedCall = reinterpret_cast<SMCALL>(call);
        m_remote = CRemoteInfo{};
        if (caller) {
          m_remote.m_strName = caller->name.c_str();
          m_remote.m_strAddress = caller->ipAddress.c_str();
          if (caller->data) {
            m_remote.m_strServer = caller->data->server.c_str();
            m_remote.m_strEmail = caller->data->email.c_str();
            if (caller->data->videoCall) {
              mode = kCallModeVideo;
            }
          }
        }
        m_nOfferedCallMode = mode;
        m_nCallMode = mode;
      }
      if (caller) {
        VfxTrace(cfx::kTraceInfo, "VFX::The IP ADDRESS of the remote is %s \n", caller->ipAddress.c_str());
      }
      // Set before the event is posted: the UI thread may answer at once, and AnswerCallEx refuses
      // without this bit.
      SetState(CALLCLASS_STATE_AUDIO_OFFERED);
      PostEvent(mode == kCallModeVideo ? CFX_CB_VIDEO_INCOMING : CFX_CB_AUDIO_INCOMING, call);
      return 0;
    }
    case 2:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_CALLRINGING_MSG \n");
      PostEvent(m_nCallMode == kCallModeVideo ? CFX_CB_VIDEO_CALL_RINGING : CFX_CB_AUDIO_CALL_RINGING, 0);
      return 0;
    case 3: {
      VfxTrace(cfx::kTraceInfo, "VFX:SM_CALLCONNECTED_MSG \n");
      SetState(CALLCLASS_STATE_AUDIO_CONNECTED);
      SMCALL handle = nullptr;
      {
        std::lock_guard lock(m_lock);
        // An answered call can connect before AnswerCall has stored its handle.
        handle = m_hCall != nullptr ? m_hCall : reinterpret_cast<SMCALL>(call);
      }
      const BYTE* indicators = nullptr;
      if (sm.scGetVisualIndicatorPointer != nullptr && handle != nullptr) {
        sm.scGetVisualIndicatorPointer(handle, &indicators);
      }
      bool pending = false;
      {
        std::lock_guard lock(m_lock);
        m_pIndicators = indicators;
        if (m_nCallMode != kCallModeVideo) {
          pending = m_bVideoOfferPending;
          m_bVideoOfferPending = false;
        }
      }
      if (m_nCallMode != kCallModeVideo) {
        PostEvent(CFX_CB_AUDIO_CONNECTED, 0);
        if (pending) {
          VfxTrace(cfx::kTraceInfo, "VFX:PostMessage CFX_CB_VIDEO_INCOMING. Delay msg\n");
          PostEvent(CFX_CB_VIDEO_INCOMING, 0);
        }
      } else if (InState(CALLCLASS_STATE_AUDIO_CALLING) && m_pSupportWnd != nullptr) {
        m_pSupportWnd->Post(3);
      }
      const bool v2 = cfx::VersionMajor(GetRemoteVelorVersion(nullptr)) >= 2;
      std::lock_guard lock(m_lock);
      m_bRemoteV2 = v2;
      return 0;
    }
    case 4: {
      VfxTrace(cfx::kTraceError, "VFX:SM_CALLFAILED_MSG \n");
      const int code = cfx::FailureCodeFromHresult(static_cast<DWORD>(datum));
      ClearState(CALLCLASS_STATE_AUDIO_CALLING);
      PostEvent(m_nCallMode == kCallModeVideo ? CFX_CB_VIDEO_CALL_FAILED : CFX_CB_AUDIO_CALL_FAILED, code);
      return 0;
    }
    case 6: {
      VfxTrace(cfx::kTraceInfo, "VFX:SM_CALL_REMOTE_HUNGUP_MSG \n");
      {
        std::lock_guard lock(m_lock);
        m_pIndicators = nullptr;
      }
      // The connected bit is deliberately not touched here: REMOTE_HUNGUP is added, and both stay
      // until HangupCall clears them. The handles and channels are likewise released there, not on
      // this thread.
      PreShutdownComm();
      SetState(CALLCLASS_STATE_REMOTE_HUNGUP);
      PostEvent(m_nCallMode == kCallModeVideo ? CFX_CB_VIDEO_REMOTE_HANGUP : CFX_CB_AUDIO_REMOTE_HANGUP, 0);
      return 0;
    }
    case 7:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_CALLCANCELLED_MSG \n");
      ClearState(CALLCLASS_STATE_AUDIO_CALLING | CALLCLASS_STATE_AUDIO_OFFERED);
      PostEvent(m_nCallMode == kCallModeVideo ? CFX_CB_VIDEO_CALL_CANCELLED : CFX_CB_AUDIO_CALL_CANCELLED, 0);
      return 0;
    case 27:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_PEERJOINED_MSG \n");
      m_peer = call;
      return 0;
    case 29:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_PEERLEFT_MSG \n");
      PreShutdownComm();
      return 0;
    case 30:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_JOIN_REQUEST_MSG \n");
      return 0;
    case 38:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_PEERCHANNELREJECT_MSG Channel request rejected\n");
      PostEvent(CFX_CB_VIDEO_CALL_FAILED, 2);
      return 0;
    case 47: {
      VfxTrace(cfx::kTraceInfo, "VFX:SM_CALL_VIDEO_REMOTE_HUNGUP_MSG \n");
      bool v2 = true;
      {
        std::lock_guard lock(m_lock);
        v2 = m_bRemoteV2;
      }
      // With a remote below major version 2, connected video is left running when this message
      // comes.
      if (InState(CALLCLASS_STATE_VIDEO_CONNECTED) && !v2) {
        return 0;
      }
      PreShutdownComm();
      CChannel* receive = nullptr;
      {
        // The channel is closed but stays in m_pReceiveChannel; HangupCall removes it later.
        std::lock_guard lock(m_lock);
        receive = ReceiveChannel();
        m_bReceiveOpen = false;
      }
      if (receive != nullptr) {
        CH323ChannelHandler::Instance().CloseChannel(receive);
      }
      const bool video = InState(kVideoStates);
      if (video) {
        SetState(CALLCLASS_STATE_REMOTE_VIDEO_CLOSED);
      }
      // kVideoStates doesn't include VIDEO_OFFERED, hence the separate test: an offer withdrawn
      // before it was answered is reported too. In video mode this event is not posted.
      if (m_nCallMode != kCallModeVideo && (video || InState(CALLCLASS_STATE_VIDEO_OFFERED))) {
        PostEvent(CFX_CB_VIDEO_REMOTE_HANGUP, 0);
      }
      return 0;
    }
    case 48:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_REMOTE_NOTRESPONDING_MSG \n");
      PreShutdownComm();
      PostEvent(CFX_CB_VIDEO_NOCARRIER, 0);
      return 0;
    case 49:
      VfxTrace(cfx::kTraceInfo, "VFX:SM_LOCAL_NOTRESPONDING_MSG \n");
      PreShutdownComm();
      PostEvent(CFX_CB_NETWORK_NOT_RESPONDING, 0);
      return 0;
    case 52: {
      std::optional<cfx::RemoteCapabilities> report =
          cfx::ReadRemoteCapabilities(reinterpret_cast<const void*>(datum), static_cast<size_t>(AdviseExtra()));
      if (!report) {
        return 0;
      }
      std::lock_guard lock(m_lock);
      // The two parts of the report are independent. One that is absent leaves the earlier address
      // or capability list in force.
      if (report->address) {
        m_sendBlock.remoteAddress = cfx::AddressIpv4(*report->address);
      }
      if (report->table) {
        m_remoteCaps = std::move(*report->table);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Handles the acknowledgement of our video send channel. It stores where to send, announces the
// channel, and reports video as connected once the receive side is open too, or at once if the
// remote's version is unknown (0).
void CInternetCallControl::HandleOpenChannel(const cfx::SmOpenAck& ack) {
  if (ack.rtp != nullptr) {
    VfxTrace(cfx::kTraceInfo, "VFX:SM_HANDLE_OPEN_CHANNEL_MSG - Channel %d, RTP addr %x, RTP port %d\n", ack.channel,
             cfx::AddressIpv4(*ack.rtp), cfx::AddressPort(*ack.rtp));
  }
  bool isVideo = false;
  // The flag stays false if the handler does not run the function for this number, so an
  // acknowledgement for an unknown channel is dropped like one for audio.
  CH323ChannelHandler::Instance().WithChannel(ack.channel, [&](CChannel& c) { isVideo = c.IsVideo() != 0; });
  if (!isVideo) {
    return;
  }
  if (!InState(CALLCLASS_STATE_CREATED)) {
    VfxTrace(cfx::kTraceInfo, "VFX:ACK for unopened channel ???\n");
    return;
  }
  const DWORD version = GetRemoteVelorVersion(nullptr);
  bool deferred = false;
  bool receiveOpen = false;
  bool v2 = true;
  {
    std::lock_guard lock(m_lock);
    m_sendBlock.channelNumber = ack.channel;
    m_sendBlock.remoteAddress = ack.rtp != nullptr ? cfx::AddressIpv4(*ack.rtp) : 0;
    const DWORD rtcpPort = ack.rtcp != nullptr ? cfx::AddressPort(*ack.rtcp) : 0;
    // A missing RTCP port becomes 1099, and a missing RTP port is the RTCP port minus one. Without
    // both the pair is 1098 and 1099; with only RTCP 5005 given, RTP becomes 5004.
    m_sendBlock.remoteRtcpPort = rtcpPort != 0 ? rtcpPort : 1099;
    const DWORD rtpPort = ack.rtp != nullptr ? cfx::AddressPort(*ack.rtp) : 0;
    m_sendBlock.remoteRtpPort = rtpPort != 0 ? rtpPort : m_sendBlock.remoteRtcpPort - 1;
    receiveOpen = m_bReceiveOpen;
    v2 = m_bRemoteV2;
    // For these older remotes the acknowledgement is held back until their own channel request
    // arrives. HandleOpenChannelRequest then posts it, so it must not be posted here as well.
    if (!receiveOpen && cfx::IsKnownAndOlderThan211(version)) {
      m_bDeferredAck = true;
      m_pDeferredAck = &m_sendBlock;
      deferred = true;
    }
  }
  if (!deferred) {
    PostEvent(CFX_CB_VIDEO_TX_CHANNEL_ACK, cfx::TokenParam(m_dwSendBlockToken));
  }
  if (InState(CALLCLASS_STATE_VIDEO_CONNECTED) && !v2) {
    return;
  }
  {
    std::lock_guard lock(m_lock);
    m_bSendOpen = true;
  }
  // A known version waits for the second direction, and HandleOpenChannelRequest completes the
  // connection when it sees m_bSendOpen. The connected event carries 0 for the first report and 1
  // once the receive side is open.
  if (version != 0 && !receiveOpen) {
    return;
  }
  SetState(CALLCLASS_STATE_VIDEO_CONNECTED);
  PostEvent(CFX_CB_VIDEO_CONNECTED, 0);
  if (receiveOpen) {
    PostEvent(CFX_CB_VIDEO_CONNECTED, 1);
  }
}

// The peer wants to send video. If we asked for video ourselves, this is the return half of our
// own call and a receive channel is made at once; otherwise it becomes an offer for AnswerCallEx.
// Only the capability in the request is matched, not the stored remote list, so a request without
// one is rejected.
void CInternetCallControl::HandleOpenChannelRequest(const cfx::SmOpenRequest* request) {
  VfxTrace(cfx::kTraceInfo, "VFX:SM_HANDLE_OPEN_AUDIO_CHANNEL_REQUEST_MSG - Channel %d, payload type %d\n",
           request != nullptr ? request->channel : 0, request != nullptr ? request->payloadType : 0);
  if (request == nullptr || request->mediaType != CFX_MT_VIDEO) {
    return;
  }
  VfxTrace(cfx::kTraceInfo, "VFX:SM_HANDLE_OPEN_VIDEO_CHANNEL_REQUEST_MSG \n");
  CH323ChannelHandler& handler = CH323ChannelHandler::Instance();
  const HalvorApi& sm = cfx::Halvor();
  const uint32_t local = LocalAddress();
  std::vector<cfx::CapabilityRecord> peer;
  if (request->capability != nullptr) {
    cfx::CapabilityRecord r;
    std::memcpy(r.bytes, request->capability, cfx::kCapabilityRecordSize);
    peer.push_back(r);
  }
  std::vector<cfx::CapabilityRecord> localCaps = LoadLocalCapabilities();
  std::optional<cfx::CapabilityRecord> chosen = cfx::IntersectCapabilities(localCaps, peer, 2, &Interop);
  SMCALL call = nullptr;
  {
    std::lock_guard lock(m_lock);
    call = m_hCall;
    m_receiveBlock.channelNumber = request->channel;
    m_receiveBlock.localAddress = local;
    // Fallback ports depend on what is missing. No RTCP address gives 4001 and, without an RTP
    // port, 4000; an RTCP address with port 0 gives 1099 and 1098.
    DWORD rtcpPort = 4001;
    m_receiveBlock.remoteAddress = 0;
    if (request->rtcp != nullptr) {
      m_receiveBlock.remoteAddress = cfx::AddressIpv4(*request->rtcp);
      rtcpPort = cfx::AddressPort(*request->rtcp) != 0 ? cfx::AddressPort(*request->rtcp) : 1099;
    }
    m_receiveBlock.remoteRtcpPort = rtcpPort;
    const DWORD rtpPort = request->rtp != nullptr ? cfx::AddressPort(*request->rtp) : 0;
    m_receiveBlock.remoteRtpPort = rtpPort != 0 ? rtpPort : rtcpPort - 1;
  }
  if (!chosen) {
    VfxTrace(cfx::kTraceError,
             "CFX:CInternetCallControl::HandleOpenChannelRequest - Cannot accept Channel request. Unmathced Caps\n");
    sm.scH245RejectChannel(call, request->channel, 3);
    return;
  }
  const DWORD version = GetRemoteVelorVersion(nullptr);
  cfx::ChannelBlock* deferred = nullptr;
  {
    std::lock_guard lock(m_lock);
    m_receiveBlock.maxBitRate = chosen->MaxBitRate();
    m_receiveBlock.currentBitRate = 0;
    m_receiveBlock.commBlock = handler.CommBlock();
    m_receiveBlock.payloadType = request->payloadType != 0 ? request->payloadType : 34;
    // Compares the whole version value, not just the major number. In the packing used by
    // GetRemoteVelorVersion, 2 is major 2 with minor 0, and for it the requested type is
    // overridden.
    if (version == 2) {
      m_receiveBlock.payloadType = 34;
    }
    // Taken and reset under the lock, so the held acknowledgement is posted only once, and posted
    // after the lock is released.
    if (m_bDeferredAck) {
      m_bDeferredAck = false;
      deferred = m_pDeferredAck;
      m_pDeferredAck = nullptr;
    }
  }
  if (deferred != nullptr) {
    PostEvent(CFX_CB_VIDEO_TX_CHANNEL_ACK,
              cfx::TokenParam(deferred == &m_sendBlock ? m_dwSendBlockToken : m_dwReceiveBlockToken));
  }
  const bool requested = InState(CALLCLASS_STATE_VIDEO_REQUESTED);
  if (requested) {
    CChannel* receive = nullptr;
    if (handler.CreateChannel(&receive, CFX_DIR_RECV, &m_receiveBlock) != 0) {
      VfxTrace(cfx::kTraceInfo,
               "CFX:CInternetCallControl::HandleOpenChannelRequest - Cannot chreate channel, so reject request\n");
      sm.scH245RejectChannel(call, request->channel, 3);
      return;
    }
    {
      std::lock_guard lock(m_lock);
      m_pReceiveChannel = receive;
    }
    PostEvent(CFX_CB_VIDEO_RX_CHANNEL_REQ, cfx::TokenParam(m_dwReceiveBlockToken));
  }
  VfxTrace(cfx::kTraceInfo, "VFX:SM_HANDLE_OPEN_VIDEO_CHANNEL_REQUEST_MSG - Channel %d, payload type %d\n",
           request->channel, request->payloadType);
  bool sendOpen = false;
  {
    std::lock_guard lock(m_lock);
    m_bReceiveOpen = true;
    sendOpen = m_bSendOpen;
  }
  PostEvent(CFX_CB_RX_CHANNEL, 1);
  // The offer bit is set before anything is announced, because AnswerCallEx depends on it. If
  // audio is not connected yet, the announcement waits for message 3; in video mode the hidden
  // window takes over instead of an event.
  if (!requested && !InState(CALLCLASS_STATE_VIDEO_CONNECTED)) {
    SetState(CALLCLASS_STATE_VIDEO_OFFERED);
    if (m_nCallMode != kCallModeVideo) {
      if (InState(CALLCLASS_STATE_AUDIO_CONNECTED)) {
        VfxTrace(cfx::kTraceInfo, "VFX:PostMessage CFX_CB_VIDEO_INCOMING \n");
        PostEvent(CFX_CB_VIDEO_INCOMING, 0);
      } else {
        std::lock_guard lock(m_lock);
        m_bVideoOfferPending = true;
      }
    } else if (m_pSupportWnd != nullptr) {
      m_pSupportWnd->Post(46);
    }
  }
  // For a known version this is the mirror of HandleOpenChannel: whichever side completes the pair
  // reports both directions. With version 0 the acknowledgement alone has already set
  // VIDEO_CONNECTED, so only the receive report is added.
  if (version != 0) {
    if (sendOpen) {
      SetState(CALLCLASS_STATE_VIDEO_CONNECTED);
      PostEvent(CFX_CB_VIDEO_CONNECTED, 0);
      PostEvent(CFX_CB_VIDEO_CONNECTED, 1);
    }
  } else if (InState(CALLCLASS_STATE_VIDEO_CONNECTED)) {
    PostEvent(CFX_CB_VIDEO_CONNECTED, 1);
  }
}

int CInternetCallControl::GetRemoteInfo(CRemoteInfo* info) {
  std::lock_guard lock(m_lock);
  if (info != nullptr) {
    *info = m_remote;
  }
  VfxTrace(cfx::kTraceInfo, "VFX::GetRemoteInfo The IP ADDRESS of the remote is %s \n",
           static_cast<LPCSTR>(m_remote.m_strAddress));
  return 0;
}

// Without a video object the stored registry value is used; with one, its control is asked. The
// major number sits in the low word and the minor in the high word, so 2.11 is 0x000B0002. A
// result of 0 means unknown: no stored value, a dead object or a failed query.
DWORD CInternetCallControl::GetRemoteVelorVersion(CVideoBase* video) {
  DWORD version = 0;
  if (video == nullptr) {
    version = CRegistry::GetHklDwordRegSetting(cfx::kTermcapsKey, "Rem_Velor_Version", 0);
  } else if (CVideoControl* v = CVideoControl::FromHandle(video)) {
    // The control answers the major and the minor number in two values of their own.
    DWORD major = 0, minor = 0;
    if (v->Control(ZQV_CNTL_GET_REM_VELOR_VERSION, reinterpret_cast<LPARAM>(&major), reinterpret_cast<LPARAM>(&minor), 0,
                   0) == 0)
      version = minor << 16 | (major & 0xFFFF);
  }
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::GetRemoteVelorVersion Version =  0x%04X \n", version);
  return version;
}

// The handle is checked first, so an object that is no longer live gives 0. Removal needs a remote
// of at least major version 2 and audio mode, in which the call can go on without video.
int CInternetCallControl::CanRemoveVideo(CVideoBase* video) {
  if (CVideoControl::FromHandle(video) == nullptr) {
    return 0;
  }
  return cfx::VersionMajor(GetRemoteVelorVersion(video)) >= 2 && m_nCallMode == kCallModeAudio ? 1 : 0;
}

// Stays 1 after the remote has hung up, since message 6 leaves this bit set until HangupCall runs.
int CInternetCallControl::IsCallConnected() { return InState(CALLCLASS_STATE_AUDIO_CONNECTED) ? 1 : 0; }
int CInternetCallControl::IsConnected() { return InState(CALLCLASS_STATE_AUDIO_CONNECTED) ? 1 : 0; }

// Also affects a call in progress, because HangupCall and the event handlers read m_nCallMode when
// they run. An incoming call overwrites m_nCallMode with the caller's mode but leaves
// m_nRequestedCallMode as set here.
int CInternetCallControl::SetCallMode(int mode) {
  std::lock_guard lock(m_lock);
  m_nRequestedCallMode = mode;
  m_nCallMode = mode;
  return 0;
}

// This call control reports no line speed: the output is zeroed and the result is -1, so callers
// must check the result before using the number.
int CInternetCallControl::GetLineSpeed(DWORD* speed) {
  if (speed != nullptr) {
    *speed = 0;
  }
  return -1;
}
