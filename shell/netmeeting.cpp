/*
 * Runs data conferences through a COM manager object and listens to it, its conference and its
 * calls through advised sinks. Initialize imposes the settings, makes the manager and advises the
 * manager sink; PlaceCall or the manager's own notifications then create the conference and call
 * sinks, which pass states on to the owner. The sinks call back into CNetMeeting for the owner,
 * the peer check and the video rate, so it must outlive them. Shutdown undoes all this in a fixed
 * order, and the destructor runs it too.
 */
#include "netmeeting.h"

#include <cstring>

#include "com/connpt.h"
#include "win32.h"

namespace {

// Releases and clears in one step, so a second Drop of the same pointer does nothing.
template <class T>
void Drop(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

template <class T>
T* Share(T* p) {
  if (p != nullptr) p->AddRef();
  return p;
}

// Whether the window's class name (read up to `limit` characters) begins with `prefix`.
bool ClassBegins(HWND hwnd, const char* prefix, int limit) {
  // Holds the largest limit used, 260 characters, and the terminator. If the name cannot be read
  // it stays empty and matches no prefix.
  char name[261] = "";
  ::GetClassNameA(hwnd, name, limit + 1);
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// ---- CConnectionPointLink ----

CConnectionPointLink::~CConnectionPointLink() { Disconnect(); }

// Each step runs only if the one before it succeeded and gave a pointer. A success code that comes
// without a connection point is turned into E_FAIL, and any failure releases what was obtained, so
// the link is either fully advised or empty.
HRESULT CConnectionPointLink::Connect(IUnknown* source, REFIID iid, IUnknown* sink) {
  if (source == nullptr) return E_POINTER;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&m_pContainer));
  if (SUCCEEDED(hr) && m_pContainer != nullptr) hr = m_pContainer->FindConnectionPoint(iid, &m_pPoint);
  if (SUCCEEDED(hr) && m_pPoint != nullptr) hr = m_pPoint->Advise(sink, &m_dwCookie);
  if (FAILED(hr) || m_pPoint == nullptr) {
    m_dwCookie = kNoCookie;
    Drop(m_pPoint);
    Drop(m_pContainer);
    return FAILED(hr) ? hr : E_FAIL;
  }
  return hr;
}

HRESULT CConnectionPointLink::Disconnect() {
  // The cookie tells whether there is anything to undo; this makes repeated calls harmless and
  // protects the use of m_pPoint below.
  if (m_dwCookie == kNoCookie) return E_FAIL;
  m_pPoint->Unadvise(m_dwCookie);
  m_dwCookie = kNoCookie;
  Drop(m_pPoint);
  Drop(m_pContainer);
  return S_OK;
}

// ---- CNetMeetingConf ----

CNetMeetingConf::CNetMeetingConf(CNetMeeting* owner, INmConference* conference)
    : m_pOwner(owner), m_pConference(Share(conference)) {
  // The source normally keeps a reference to an advised sink while this object holds one to the
  // source. Close has to break that ring; releasing the sink alone would not.
  m_link.Connect(conference, INmConferenceNotify::kIid, static_cast<INmConferenceNotify*>(this));
}

CNetMeetingConf::~CNetMeetingConf() { Close(); }

void CNetMeetingConf::Close() {
  Drop(m_pAppShareChannel);
  Drop(m_pFileTransferChannel);
  // A null conference marks a sink already closed, so the destructor's call after an explicit
  // Close does not leave a second time.
  if (m_pConference == nullptr) return;
  // The sink is still advised here, so state changes raised by leaving can reach the owner.
  m_pConference->Leave();
  m_link.Disconnect();
  Drop(m_pConference);
}

HRESULT CNetMeetingConf::SendFile(LPCSTR path) {
  if (m_pFileTransferChannel == nullptr) return E_FAIL;
  IUnknown* transfer = nullptr;
  const HRESULT hr = m_pFileTransferChannel->SendFile(&transfer, nullptr, path, 0);
  // Only the result of starting the transfer is used; the transfer object itself is released at
  // once.
  Drop(transfer);
  return hr;
}

INmConference* CNetMeetingConf::GetConference() { return Share(m_pConference); }
INmChannelAppShare* CNetMeetingConf::GetAppShareChannel() { return Share(m_pAppShareChannel); }

HRESULT CNetMeetingConf::StateChanged(int state) {
  if (IDataConferenceNotify* owner = m_pOwner->GetOwner()) owner->OnConferenceStateChanged(state);
  return S_OK;
}

HRESULT CNetMeetingConf::MemberChanged(int notify, IUnknown*) {
  if (notify != NM_MEMBER_ADDED) return S_OK;
  CNetMeeting::HideNetMeetingWindow();
  ULONG count = 0;
  // The rate lowered for call set-up is restored when an added member brings the count to exactly
  // 2. A count of 1 or 3 leaves it alone.
  if (m_pConference != nullptr && SUCCEEDED(m_pConference->GetMemberCount(&count)) && count == 2) {
    m_pOwner->ThrottleVideo(2);
  }
  return S_OK;
}

HRESULT CNetMeetingConf::ChannelChanged(int notify, INmChannel* channel) {
  if (notify == NM_CHANNEL_ADDED) OnChannelAdded(channel);
  if (notify == NM_CHANNEL_REMOVED) OnChannelRemoved(channel);
  return S_OK;
}

HRESULT CNetMeetingConf::OnChannelAdded(INmChannel* channel) {
  if (channel == nullptr) return E_POINTER;
  IID iid{};
  const HRESULT hr = channel->GetInterface(&iid);
  if (FAILED(hr)) return hr;
  // Keeps one channel of each sort. The same object announced again is left as it is; a different
  // one replaces it, and the old reference must be dropped first because QueryInterface writes
  // straight into the held pointer.
  auto hold = [&](auto*& held, REFIID wanted) {
    if (held != nullptr && channel->IsSameAs(held) == S_OK) return S_OK;
    Drop(held);
    return channel->QueryInterface(wanted, reinterpret_cast<void**>(&held));
  };
  if (iid == INmChannelAppShare::kIid) return hold(m_pAppShareChannel, INmChannelAppShare::kIid);
  if (iid == INmChannelFt::kIid) return hold(m_pFileTransferChannel, INmChannelFt::kIid);
  return S_OK;
}

HRESULT CNetMeetingConf::OnChannelRemoved(INmChannel* channel) {
  if (channel == nullptr) return E_POINTER;
  if (m_pAppShareChannel != nullptr && channel->IsSameAs(m_pAppShareChannel) == S_OK) {
    Drop(m_pAppShareChannel);
    return S_OK;
  }
  // Without a file-transfer channel the answer is S_FALSE, the same as for a channel that is not
  // ours.
  const HRESULT hr = m_pFileTransferChannel != nullptr ? channel->IsSameAs(m_pFileTransferChannel) : S_FALSE;
  if (hr == S_OK) Drop(m_pFileTransferChannel);
  return hr;
}

// ---- CNetMeetingCall ----

CNetMeetingCall::CNetMeetingCall(INmCall* call, CNetMeeting* owner) : m_pOwner(owner), m_pCall(Share(call)) {
  m_link.Connect(call, INmCallNotify::kIid, static_cast<INmCallNotify*>(this));
}

CNetMeetingCall::~CNetMeetingCall() { Close(); }

void CNetMeetingCall::Close() {
  // The null call marks a closed sink, so a second Close does not touch the video rate again.
  if (m_pCall == nullptr) return;
  m_pOwner->ThrottleVideo(2);
  m_link.Disconnect();
  Drop(m_pCall);
}

HRESULT CNetMeetingCall::Accept() {
  m_pOwner->ThrottleVideo(1);
  return m_pCall != nullptr ? m_pCall->Accept() : E_FAIL;
}

HRESULT CNetMeetingCall::Cancel() {
  m_pOwner->ThrottleVideo(2);
  return m_pCall != nullptr ? m_pCall->Cancel() : E_FAIL;
}

HRESULT CNetMeetingCall::StateChanged(int state) {
  // The owner may drop this sink from the controller's reaction; it lives until the call returns.
  AddRef();
  if (state == NM_CALL_INVALID || state == NM_CALL_REJECTED || state == NM_CALL_CANCELED) {
    m_pOwner->ThrottleVideo(2);
  } else if (state == NM_CALL_RING) {
    // Only the running call's peer joins; anyone else is turned away unheard.
    if (m_pOwner->IsFromPeer(m_pCall)) {
      Accept();
    } else {
      // The owner hears nothing of this ring, and the early return needs its own Release to
      // balance the AddRef above.
      if (m_pCall != nullptr) m_pCall->Cancel();
      Release();
      return S_OK;
    }
  }
  if (IDataConferenceNotify* owner = m_pOwner->GetOwner()) owner->OnCallStateChanged(state);
  // This may be the last reference, so no member may be touched after it.
  Release();
  return S_OK;
}

// ---- CNetMeeting ----

HRESULT CNetMeeting::ManagerNotify::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == INmManagerNotify::kIid) {
    *out = static_cast<INmManagerNotify*>(this);
    // The count never deletes the object: it is a member of CNetMeeting and lives exactly as long.
    // The link must therefore be disconnected before the CNetMeeting goes.
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

CNetMeeting::CNetMeeting() : m_pSettings(std::make_unique<CNetMeetingSettings>()) {}

CNetMeeting::~CNetMeeting() {
  // Needs the settings object, which is why that is destroyed only afterwards.
  Shutdown();
  m_pSettings.reset();
}

HRESULT CNetMeeting::Initialize(LPCSTR conferenceName, int addressType, int requested, LPCSTR userName,
                                LPCSTR emailAddress, IDataConferenceNotify* owner) {
  m_strConferenceName = conferenceName;
  m_strUserName = userName;
  m_nAddressType = addressType;
  m_pOwner = owner;
  // A call while a manager exists stops here, before the settings are applied again or a second
  // manager is made.
  if (m_pManager != nullptr) return E_FAIL;
  m_pSettings->Apply(userName, emailAddress, addressType, requested);
  HRESULT hr = m_factory ? m_factory(&m_pManager)
                         : CoCreateInstance(CLSID_NmManager, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER |
                                                                          CLSCTX_LOCAL_SERVER,
                                            INmManager::kIid, reinterpret_cast<void**>(&m_pManager));
  // The sink is advised before the manager is initialized, so notifications raised during
  // initialization are not missed.
  if (SUCCEEDED(hr) && m_pManager != nullptr) hr = m_link.Connect(m_pManager, INmManagerNotify::kIid, &m_notify);
  if (SUCCEEDED(hr) && m_pManager != nullptr) hr = m_pManager->Initialize(&m_nOptions, &m_nCapabilities);
  if (FAILED(hr) || m_pManager == nullptr) {
    // A failed start leaves nothing behind, so the next one can succeed.
    m_link.Disconnect();
    Drop(m_pManager);
    m_pSettings->Restore();
    return E_FAIL;
  }
  return hr;
}

HRESULT CNetMeeting::Shutdown() {
  // The direct cable is disabled only while the settings are imposed: the restore puts it back.
  if (m_pSettings->IsApplied()) m_pSettings->DisableDirectCable();
  // Its result is the one returned: S_FALSE when there was no conference to leave.
  const HRESULT hr = LeaveConference();
  ReleaseSink(m_pConferenceSink);
  m_link.Disconnect();
  Drop(m_pManager);
  // Cleared only after the sinks are closed, so the states raised by leaving still reach the
  // owner.
  m_pOwner = nullptr;
  CloseNetMeetingWindows();
  m_pSettings->Restore();
  return hr;
}

void CNetMeeting::ReleaseSink(CNetMeetingCall*& sink) {
  // Close unadvises the sink and so ends the source's reference; Drop then gives up ours.
  if (sink != nullptr) sink->Close();
  Drop(sink);
}

void CNetMeeting::ReleaseSink(CNetMeetingConf*& sink) {
  if (sink != nullptr) sink->Close();
  Drop(sink);
}

HRESULT CNetMeeting::PlaceCall(LPCSTR address) {
  ThrottleVideo(1);
  auto fail = [&] {
    ThrottleVideo(2);
    return E_FAIL;
  };
  if (m_pManager == nullptr) return fail();
  INmConference* conference = nullptr;
  if (m_pConferenceSink != nullptr) {
    // Both ways of getting the conference leave one reference in the local variable, since
    // GetConference adds one and CreateConference hands one over. The single Release after
    // CreateCall balances either.
    conference = m_pConferenceSink->GetConference();
  } else if (FAILED(m_pManager->CreateConference(&conference, m_strConferenceName, nullptr, m_nCapabilities)) ||
             conference == nullptr) {
    return fail();
  } else {
    m_pConferenceSink = new CNetMeetingConf(this, conference);
  }
  if (conference == nullptr) return fail();
  ReleaseSink(m_pPlacedCallSink);
  INmCall* call = nullptr;
  const HRESULT hr = m_pManager->CreateCall(&call, NM_CALL_T120, m_nAddressType, address, conference);
  conference->Release();
  if (FAILED(hr) || call == nullptr) {
    Drop(call);
    return fail();
  }
  m_pPlacedCallSink = new CNetMeetingCall(call, this);
  // The sink has taken its own reference to the call.
  call->Release();
  return hr;
}

HRESULT CNetMeeting::LeaveConference() {
  HRESULT hr = S_FALSE;
  if (m_pConferenceSink != nullptr) {
    if (INmConference* conference = m_pConferenceSink->GetConference()) {
      hr = conference->Leave();
      conference->Release();
    }
  }
  // The call sinks go, but the conference sink stays: the next PlaceCall uses its conference
  // again, and Shutdown releases it.
  ReleaseSink(m_pCreatedCallSink);
  ReleaseSink(m_pPlacedCallSink);
  return hr;
}

void CNetMeeting::CancelCall() {
  // Applies to the placed call only; a call announced by the manager is not cancelled here.
  if (m_pPlacedCallSink != nullptr) m_pPlacedCallSink->Cancel();
}

HRESULT CNetMeeting::SendFile(LPCSTR path) {
  return m_pConferenceSink != nullptr ? m_pConferenceSink->SendFile(path) : E_FAIL;
}

INmChannelAppShare* CNetMeeting::GetAppShareChannel() {
  return m_pConferenceSink != nullptr ? m_pConferenceSink->GetAppShareChannel() : nullptr;
}

void CNetMeeting::ThrottleVideo(int mode) {
  if (m_throttle) m_throttle(mode);
}

bool CNetMeeting::IsFromPeer(INmCall* call) const {
  // With no peer address set, no ringing call is accepted.
  if (call == nullptr || m_strPeerAddress.IsEmpty()) return false;
  char address[260] = "";
  if (FAILED(call->GetAddress(address, sizeof address))) return false;
  address[sizeof address - 1] = '\0';
  // Case is ignored, so "HOST" matches "host".
  return m_strPeerAddress.CompareNoCase(address) == 0;
}

HRESULT CNetMeeting::ConferenceCreated(INmConference* conference) {
  // The first conference keeps its sink; later ones are ignored while it exists.
  if (m_pConferenceSink != nullptr) return S_OK;
  if (conference == nullptr) return E_FAIL;
  m_pConferenceSink = new CNetMeetingConf(this, conference);
  return S_OK;
}

HRESULT CNetMeeting::CallCreated(INmCall* call) {
  int state = NM_CALL_INVALID;
  // Only a call still in its initial state gets a sink, which replaces the one from the previous
  // announcement. Anything else, an unreadable state included, is passed over with S_OK.
  if (call == nullptr || FAILED(call->GetState(&state)) || state != NM_CALL_INIT) return S_OK;
  ReleaseSink(m_pCreatedCallSink);
  m_pCreatedCallSink = new CNetMeetingCall(call, this);
  return S_OK;
}

void CNetMeeting::HideNetMeetingWindow() {
  if (const HWND window = FindNetMeetingWindow()) ::ShowWindow(window, SW_HIDE);
}

HWND FindNetMeetingWindow() {
  // The session's top-level windows in Z order, those of other processes included.
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        // TRUE continues the enumeration, so the first match in Z order is the one found.
        if (!ClassBegins(hwnd, "MPWClass", 127)) return TRUE;
        *reinterpret_cast<HWND*>(context) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

namespace {

BOOL PostQuitToHiddenWindow(HWND hwnd, LPARAM) {
  if (!ClassBegins(hwnd, "ConfHiddenWindow", 260)) return TRUE;
  ::PostMessageA(hwnd, WM_QUIT, 0, 0);
  // Stops after the first match, so one window at most gets the message.
  return FALSE;
}

}  // namespace

void CloseNetMeetingWindows() {
  // For a window of another thread SendNotifyMessage returns without waiting, so a program that
  // does not respond cannot hold up Shutdown.
  if (const HWND window = FindNetMeetingWindow()) ::SendNotifyMessageA(window, WM_CLOSE, 0, 0);
  ::EnumWindows(PostQuitToHiddenWindow, 0);
}
