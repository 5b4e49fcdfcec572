// CTelephonyCallControl: creation and release, the terminal capabilities, the video calls, kesh20's
// events, the hidden window and the data-channel indications.
#include "telephonycallcontrol.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "framework/winapp.h"
#include "internetcallcontrol.h"
#include "internetprocessor.h"
#include "kernel/process.h"
#include "objecttoken.h"
#include "registry/registry.h"
#include "resources/resourceapi.h"
#include "user/sender.h"
#include "user/user.h"
#include "vfxregkey.h"
#include "vfxtrace.h"
#include "videocontrol.h"

namespace cfx {

// Works out the picture intervals for sending and receiving from the processor's clock, then lets
// a stored value override each one. Slots 0 to 2 are the send values for SQCIF, QCIF and CIF, and
// slots 3 to 5 the receive values in the same order, matching the names SetTermCaps reads. A
// smaller interval means more pictures per second.
H324TermCaps ComputeH324TermCaps(const H324TermCapsInput& in) {
  constexpr uint64_t kMHz = 1000000;
  // A clock the identification could not tell belongs to a machine faster than every row.
  const uint64_t c = in.clockHz == 1 ? ~uint64_t{0} : in.clockHz;
  DWORD defaults[6] = {};
  // The rows differ at exactly 200 MHz: the send tests use "greater than", so that clock still
  // gets 2 here, while the receive tests below already put it in the faster row. A 166 MHz machine
  // with svq gets 2, 2, 3 for sending and 1, 2, 5 for receiving.
  defaults[0] = c > 200 * kMHz ? 1 : c >= 133 * kMHz ? 2 : 3;
  defaults[1] = defaults[0];
  if (in.svq) {
    defaults[2] = c >= 300 * kMHz ? 1 : c > 200 * kMHz ? 2 : c >= 166 * kMHz ? 3 : 6;
  }
  defaults[3] = c < 166 * kMHz ? 2 : 1;
  defaults[4] = c < 200 * kMHz ? 2 : 1;
  // Without svq slots 2 and 5 stay 0, so the CIF results are 0 unless a stored value fills them.
  if (in.svq) {
    defaults[5] = c >= 300 * kMHz ? 3 : c >= 200 * kMHz ? 4 : c >= 166 * kMHz ? 5 : 6;
  }
  H324TermCaps out;
  for (int i = 0; i < 3; ++i) {
    // Zero stands for "nothing stored", so a value saved as 0 cannot be told from a missing one
    // and the default applies.
    out.tx[i] = in.stored[i] != 0 ? in.stored[i] : defaults[i];
    out.rx[i] = in.stored[3 + i] != 0 ? in.stored[3 + i] : defaults[3 + i];
  }
  return out;
}

}  // namespace cfx

namespace {

constexpr char kInstanceKeyFormat[] = "%s\\%s";

CString LoadText(UINT id) {
  // LoadStringA cuts a longer text to 255 characters and its terminator; a missing module or
  // string gives an empty result.
  char buffer[256] = {};
  HINSTANCE module = AfxGetResourceHandle();
  return module != nullptr && LoadStringA(module, id, buffer, sizeof buffer) > 0 ? CString(buffer) : CString();
}

// The trace name of each kesh20 event the table lists, and what it becomes.
struct KeshEvent {
  // The number kesh20 reports, compared with the event argument of AppCallback.
  int event;
  const char* trace;
  int code;
  // Set when the event ends a call that was placed but never connected: AppCallback then clears
  // kH324VideoRequested, which lets InitiateCall run again.
  bool clearsPlaced;
  // Selects NotifySend instead of Notify for passing the code on.
  bool sent;
};
// Searched from the top by AppCallback. Several events may share a code: 106 and 501 both become
// CFX_CB_VIDEO_INCOMING. Event 101 has no row, because AppCallback hands it to ConnectVideo before
// the search.
constexpr KeshEvent kKeshEvents[] = {
    {102, "VXF:KESH_VIDEO_DISCONNECTED \n", CFX_CB_VIDEO_DISCONNECTED, false, false},
    {103, "VXF:KESH_VIDEO_NOCARRIER \n", CFX_CB_VIDEO_NOCARRIER, true, false},
    {104, "VXF:KESH_VIDEO_NOANSWER \n", CFX_CB_VIDEO_NOANSWER, true, false},
    {105, "VXF:KESH_VIDEO_NODIALTONE \n", CFX_CB_VIDEO_NODIALTONE, true, false},
    {106, "VXF:KESH_VIDEO_CALLOFFERING \n", CFX_CB_VIDEO_INCOMING, false, false},
    {107, "VXF:KESH_VIDEO_RING \n", CFX_CB_VIDEO_RING, false, false},
    {108, "VXF:KESH_VOICE_CONNECTED \n", CFX_CB_AUDIO_CONNECTED, false, false},
    {109, "VXF:KESH_VOICE_DISCONNECTED \n", CFX_CB_AUDIO_DISCONNECTED, false, false},
    {110, "VXF:KESH_VIDEO_RINGS_STOPPED \n", CFX_CB_VIDEO_RINGS_STOPPED, true, false},
    {111, "VXF:KESH_VOICE_CALLOFFERING \n", CFX_CB_AUDIO_INCOMING, false, false},
    {200, "VXF:KESH_DISCONNECT_NORMAL \n", CFX_CB_VIDEO_REMOTE_HANGUP, false, false},
    {201, "VXF:KESH_DISCONNECT_BUSY \n", CFX_CB_DISCONNECT_BUSY, false, false},
    {202, "VXF:KESH_DISCONNECT_NOANSWER \n", CFX_CB_DISCONNECT_NOANSWER, false, false},
    {203, "VXF:KESH_DISCONNECT_UNKNOWN \n", CFX_CB_DISCONNECT_UNKNOWN, false, false},
    {300, "VXF:KESH_MODEM_RETRAINING \n", CFX_CB_MODEM_RETRAINING, false, false},
    {301, "VXF:KESH_MODEM_RATE_UPDATE \n", CFX_CB_MODEM_RATE_UPDATE, false, false},
    {501, "VXF:KESH_INCOMING_VIDEO_RING \n", CFX_CB_VIDEO_INCOMING, false, false},
    {502, "VXF:KESH_TAPI_INUSE \n", CFX_CB_TAPI_INUSE, false, true},
    {503, "VXF:KESH_TAPI_FREE\n", CFX_CB_TAPI_FREE, false, true},
};

// An optional entry's operation: 68 without the handle or the entry.
template <class Fn, class... Args>
int CallKesh(KESHHANDLE handle, Fn entry, Args... args) {
  // Testing the entry here lets callers pass a table pointer straight in, even when the module
  // does not export it.
  if (handle == nullptr || entry == nullptr) {
    return VFX_ERR_KESH_NOT_CREATED;
  }
  return entry(handle, args...);
}

// A reading entry's value into `out` (when given) once the entry has run; the entry's result.
template <class Fn>
int ReadKesh(KESHHANDLE handle, Fn entry, int* out) {
  if (handle == nullptr || entry == nullptr) {
    return VFX_ERR_KESH_NOT_CREATED;
  }
  // Starts at 0, so an entry that fails without writing hands the caller 0 and not a random value.
  // When the handle or entry is absent, the early return leaves the caller's variable untouched.
  DWORD v = 0;
  const int r = entry(handle, &v);
  if (out != nullptr) {
    *out = static_cast<int>(v);
  }
  return r;
}

}  // namespace

// --- The data-channel indications ---------------------------------------------------------------

int CDataChannelCallback::AppCallback(int code, LPARAM a, LPARAM b) {
  // Stays at -1 for every code other than the two channel indications; those are dropped without a
  // trace or notification, and 0 is returned either way.
  int posted = -1;
  if (code == ZQV_CB_OPEN_CHANNEL_INDICATION) {
    posted = CFX_CB_OPEN_CHANNEL_INDICATION;
  } else if (code == ZQV_CB_CLOSE_CHANNEL_INDICATION) {
    posted = CFX_CB_CLOSE_CHANNEL_INDICATION;
  }
  if (posted >= 0) {
    VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl.CDataChannelCallback::AppCallback %s\n",
             cfx::ZqvCallbackName(code));
    // Packs both values into one parameter, a in the low word and b in the high word: a = 5 with b
    // = 2 gives 0x00020005. Bits above the sixteenth are lost from either.
    Notify(static_cast<WPARAM>(posted), (b & 0xFFFF) << 16 | (a & 0xFFFF));
  }
  return 0;
}

// Create calls this after it has set its own notify message and before it registers the callback,
// so the first indication already has a target.
void CDataChannelCallback::CopyNotifyFrom(const CAppCallback& owner) {
  SetWindow(owner.NotifyWindow());
  SetNotifyMessage(owner.NotifyMessage());
}

// --- The hidden window ----------------------------------------------------------------------------

UINT CKeshSupportWnd::Message() {
  // Registered on first use and kept for the life of the process; a failed registration stays 0,
  // which WindowProc tests for.
  static const UINT message = RegisterWindowMessageA(kKeshCallbackMessage);
  return message;
}

CKeshSupportWnd::~CKeshSupportWnd() {
  if (m_hWnd != nullptr) {
    // The back pointer is cleared first, because DestroyWindow sends messages to WindowProc while
    // this object is already being destroyed.
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
}

BOOL CKeshSupportWnd::PreCreateWindow() {
  WNDCLASSA existing{};
  // The class outlives the window that registered it, so a second call control, or a new Create
  // after Release, finds it here. Registering it again would fail.
  if (GetClassInfoA(nullptr, kKeshSupportClass, &existing)) {
    return TRUE;
  }
  WNDCLASSA wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &CKeshSupportWnd::WindowProc;
  wc.lpszClassName = kKeshSupportClass;
  if (RegisterClassA(&wc) == 0) {
    VfxTrace(cfx::kTraceError, "VFX:Class Registration Failed\n");
    return FALSE;
  }
  return TRUE;
}

BOOL CKeshSupportWnd::Create() {
  if (!PreCreateWindow()) {
    return FALSE;
  }
  // Registers the message before the window exists, so WindowProc already has its number when the
  // first messages arrive.
  Message();
  // No size, no parent and no visible style: the window serves only to receive messages.
  m_hWnd = CreateWindowExA(0, kKeshSupportClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (m_hWnd == nullptr) {
    return FALSE;
  }
  SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return TRUE;
}

LRESULT CKeshSupportWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The second test matters when registration failed: Message() is then 0, and without it every
  // WM_NULL would be taken for a kesh20 callback.
  if (message == Message() && message != 0) {
    // Only kesh20.dll, inside this process, drives the call control: a message of the same name from
    // another program of the session is not its.
    auto* self = reinterpret_cast<CKeshSupportWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // The pointer is null until Create has stored it and again once the destructor has cleared it;
    // a callback in either span is swallowed with 0.
    if (self != nullptr && qz::user::SenderProcessId() == GetCurrentProcessId()) {
      return self->OnVfxKESHSupportCallback(wParam, lParam);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CKeshSupportWnd::OnVfxKESHSupportCallback(WPARAM wParam, LPARAM lParam) {
  // The text keeps its incomplete second placeholder; the trace formatter copies it as it stands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  VfxTrace(cfx::kTraceInfo, "VFX:OnVfxKESHSupportCallback message %u message %l \n", static_cast<unsigned>(wParam));
#pragma GCC diagnostic pop
  // The ring is recognised by lParam, not wParam, and may be repeated while one offer is pending.
  // The atomic exchange lets only the first through; the flag is reset by HangupCall, by a refusal
  // in AnswerCall and by a new Create.
  if (lParam == kKeshIncomingVideoRing) {
    bool expected = false;
    if (m_pOwner->m_bVideoOfferDelivered.compare_exchange_strong(expected, true)) {
      m_pOwner->AppCallback(static_cast<int>(kKeshIncomingVideoRing), 0, 0);
    }
    return 0;
  }
  // For all other callbacks wParam is the event number and lParam its data.
  m_pOwner->AppCallback(static_cast<int>(wParam), lParam, 0);
  return 0;
}

// --- Creation and release -----------------------------------------------------------------------

CTelephonyCallControl::~CTelephonyCallControl() {
  // The channel handler forgets this object and both gates close before any member goes, so a
  // callback still holding a token finds nothing to call.
  CH324ChannelHandler::Instance().RemoveCallControl(this);
  cfx::CloseCallbackGate(m_keshToken);
  cfx::CloseCallbackGate(m_dataChannelToken);
  CChannel* send = nullptr;
  CChannel* receive = nullptr;
  DWORD sendToken = 0, receiveToken = 0;
  {
    // The pointers and tokens are taken out under the lock, and the channels are closed and
    // deleted after it is released, so no handler call runs with m_lock held. HangupCall works the
    // same way.
    std::lock_guard lock(m_lock);
    send = static_cast<CChannel*>(std::exchange(m_pSendChannel, nullptr));
    receive = static_cast<CChannel*>(std::exchange(m_pReceiveChannel, nullptr));
    sendToken = std::exchange(m_dwSendToken, 0);
    receiveToken = std::exchange(m_dwReceiveToken, 0);
  }
  DisposeChannels(send, sendToken, receive, receiveToken);
  delete m_pSupportWnd;
}

DWORD CTelephonyCallControl::KeshEventCallback(void* context, DWORD event, DWORD data, DWORD extra) {
  // The context is the token Create wrapped with TokenContext, not an object pointer; the gate
  // turns it back into the call control if that is still open.
  return cfx::KeshCallbackThroughGate(context, event, data, extra);
}

// Serves both FailCreate and Release. When KESH_Open never gave a handle, only the gate is closed.
void CTelephonyCallControl::CloseModemAndGate() {
  if (Handle() != nullptr) {
    CloseModemControl();
  }
  // After KESH_Close no callback follows; the gate also drops one already on its way.
  cfx::CloseCallbackGate(m_keshToken);
  m_keshToken = 0;
}

// Unregisters the callback before the instance goes. A refusal is only traced, because the release
// must go on; the closed gate then stops anything zqv still sends. With no instance, only the gate
// part has an effect.
void CTelephonyCallControl::ReleaseZqvInstance(const char* failureTrace) {
  if (m_hChannelInstance != nullptr) {
    if (cfx::Zqv().zqvRegisterCallback(m_hChannelInstance, nullptr, nullptr) != 0) {
      VfxTrace(cfx::kTraceError, "%s", failureTrace);
    }
    cfx::Zqv().zqvRelease(m_hChannelInstance);
    m_hChannelInstance = nullptr;
  }
  cfx::CloseCallbackGate(m_dataChannelToken);
  m_dataChannelToken = 0;
}

// Undoes a partial Create and returns the given code. The flags say which modules this attempt
// acquired, so that each acquisition gets exactly one release: a failed KESH_Open passes true and
// false, a failed zqvCreate true and true.
int CTelephonyCallControl::FailCreate(int code, bool keshLoaded, bool zqvLoaded) {
  CloseModemAndGate();
  // Must come before the module is released below, since the entry belongs to kesh20.
  if (m_hRegistration != nullptr && cfx::Kesh().KESH_DeRegisterVoiceApp != nullptr) {
    cfx::Kesh().KESH_DeRegisterVoiceApp(m_hRegistration);
  }
  m_hRegistration = nullptr;
  if (keshLoaded) {
    cfx::Release(cfx::Backend::Kesh);
  }
  delete m_pSupportWnd;
  m_pSupportWnd = nullptr;
  // The instance has to be released while zqv is still held, hence ahead of the module's own
  // release.
  ReleaseZqvInstance("zqvRegisterCallback failed\n");
  if (zqvLoaded) {
    cfx::Release(cfx::Backend::Zqv);
  }
  // morvek.dll is the last step that can fail, so this attempt never holds it here; another call
  // control's use of it stays.
  m_hAudioStack = nullptr;
  m_nAudioMode = 2;
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::Create exited failure\n");
  return code;
}

// Takes its resources in a fixed order: hidden window, notify message, kesh20 with registration
// and modem handle, zqv with instance and callback, then morvek. Each failing step leaves through
// FailCreate with its own code. The created state is set last, so Release acts only on a complete
// creation.
int CTelephonyCallControl::Create(HWND, int mode, DWORD deviceId, LPCSTR product, LPCSTR company) {
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::Create entered\n");
  m_nMode = mode;
  // A null or empty name falls back to a string resource. Company "Acme" and product "Phone" give
  // the settings key SOFTWARE\Acme\Phone.
  m_strProduct = product != nullptr && *product != '\0' ? CString(product) : LoadText(0xE000);
  m_strCompany = company != nullptr && *company != '\0' ? CString(company) : LoadText(0xE004);
  m_strSettingsKey =
      cfx::Printf("SOFTWARE\\%s\\%s", static_cast<LPCSTR>(m_strCompany), static_cast<LPCSTR>(m_strProduct));
  {
    std::lock_guard lock(m_lock);
    m_pIndicators = nullptr;
  }
  // A repeated call stops here, but the mode, the names, the settings key and the cleared
  // indicators above have already taken effect.
  if (InState(CALLCLASS_STATE_CREATED)) {
    return 0;
  }
  // Needs m_strSettingsKey, so it cannot move above the line that builds it.
  SetTermCaps(static_cast<DWORD>(mode));

  // FailCreate and Release reset the pointer to null, so a later attempt builds a new window.
  if (m_pSupportWnd == nullptr) {
    m_pSupportWnd = new CKeshSupportWnd(this);
    m_pSupportWnd->Create();
  }
  m_dwDeviceId = deviceId;

  const UINT message = RegisterWindowMessageA(kPotsCallControlMessage);
  if (message == 0) {
    VfxTrace(cfx::kTraceInfo, "App is unable to register callback message\n");
    return FailCreate(VFX_ERR_CREATE_REGISTER_WINDOW_MSG, false, false);
  }
  SetNotifyMessage(message);

  if (cfx::AcquireKesh() == nullptr) {
    return FailCreate(VFX_ERR_CREATE_KESH_LOAD, false, false);
  }
  m_hRegistration = cfx::Kesh().KESH_RegisterVoiceApp(SupportWindow(), m_dwDeviceId);
  if (m_hRegistration == nullptr) {
    VfxTrace(cfx::kTraceError, "KESH_RegisterVoiceApp failed\n");
    return FailCreate(VFX_ERR_CREATE_KESH_REGISTER_APP, true, false);
  }
  // The gate is opened first because its token is the context KESH_Open receives; an event that
  // arrives before the handle is stored can already be resolved.
  m_keshToken = cfx::OpenCallbackGate(this);
  m_hKesh.store(OpenModemControl(&CTelephonyCallControl::KeshEventCallback, cfx::TokenContext(m_keshToken)));
  if (Handle() == nullptr) {
    VfxTrace(cfx::kTraceError, "pfKESH_Open failed\n");
    return FailCreate(VFX_ERR_CREATE_KESH_OPEN, true, false);
  }

  if (cfx::AcquireZqv() == nullptr) {
    return FailCreate(VFX_ERR_CREATE_ZQV_LOAD, true, false);
  }
  const CString instanceKey =
      cfx::Printf(kInstanceKeyFormat, static_cast<LPCSTR>(m_strCompany), static_cast<LPCSTR>(m_strProduct));
  m_hChannelInstance = cfx::Zqv().zqvCreate(instanceKey, "Channel Open Indication Listen ZQV");
  if (m_hChannelInstance == nullptr) {
    VfxTrace(cfx::kTraceError, "zqvCreate failed\n");
    return FailCreate(VFX_ERR_CREATE_ZQV_CREATE, true, true);
  }
  m_dataChannel.CopyNotifyFrom(*this);
  // Opened before registration for the same reason as the kesh20 gate: the callback's context is
  // this token.
  m_dataChannelToken = cfx::OpenCallbackGate(&m_dataChannel);
  if (cfx::Zqv().zqvRegisterCallback(m_hChannelInstance, cfx::ZqvCallbackThroughGate,
                                     cfx::TokenContext(m_dataChannelToken)) != 0) {
    VfxTrace(cfx::kTraceError, "zqvRegisterCallback failed\n");
    return FailCreate(VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV, true, true);
  }

  // Re-arms the incoming-video offer, so one delivered in an earlier creation does not suppress
  // the first ring of this one.
  m_bVideoOfferDelivered.store(false);
  m_hAudioStack = cfx::AcquireMorvek();
  if (m_hAudioStack == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::Failed to load MORVEK.DLL\n");
    return FailCreate(VFX_ERR_CREATE_MORVEK_LOAD, true, true);
  }
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::MORVEK.DLL is loaded\n");
  m_nAudioMode = IsAudioStackType1() ? 4 : 2;

  CH324ChannelHandler::Instance().AddCallControl(this);
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::Create exited successfully\n");
  SetState(CALLCLASS_STATE_CREATED);
  return 0;
}

// Takes down what Create built, and returns 0 without doing anything when Create has not succeeded
// or Release has already run. The callbacks are shut off before the window and the modules go.
int CTelephonyCallControl::Release() {
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::Release entered\n");
  if (!InState(CALLCLASS_STATE_CREATED)) {
    return 0;
  }
  CH324ChannelHandler::Instance().RemoveCallControl(this);
  CloseModemAndGate();
  // Deregisters while kesh20 is still held; the module is released only after this call.
  if (cfx::Kesh().KESH_DeRegisterVoiceApp != nullptr) {
    cfx::Kesh().KESH_DeRegisterVoiceApp(m_hRegistration);
  }
  m_hRegistration = nullptr;
  cfx::Release(cfx::Backend::Kesh);
  delete m_pSupportWnd;
  m_pSupportWnd = nullptr;
  ReleaseZqvInstance("CTelephonyCallControl::zqvRegisterCallback failed\n");
  cfx::Release(cfx::Backend::Zqv);
  cfx::Release(cfx::Backend::Morvek);
  m_hAudioStack = nullptr;
  ClearState(CALLCLASS_STATE_CREATED);
  return 0;
}

// Publishes the processor facts and the picture intervals as H.324 settings. The result is 0 on
// every path, even when the registry key is missing.
int CTelephonyCallControl::SetTermCaps(DWORD mode) {
  const cfx::ProcessorFacts cpu = cfx::ReadProcessor();
  CRegistry::PutH324Setting("Lcl_Cpu_Genuine_Velor", nullptr, cpu.velor ? 1 : 0);
  CRegistry::PutH324Setting("Lcl_Cpu_Model", nullptr, static_cast<DWORD>(cpu.model));
  CRegistry::PutH324Setting("Lcl_Cpu_Family", nullptr, static_cast<DWORD>(cpu.family));
  CRegistry::PutH324Setting("Lcl_Cpu_SVQ", nullptr, cpu.svq ? 1 : 0);
  CRegistry::PutH324Setting("Lcl_Cpu_LXQ", nullptr, cpu.lxq ? 1 : 0);

  CVfxRegKey video;
  // Without the product's video key only the processor facts are written, and the restriction at
  // the end is not reached either.
  if (video.Open(HKEY_LOCAL_MACHINE, m_strSettingsKey + "\\video") != ERROR_SUCCESS) {
    return 0;
  }
  cfx::H324TermCapsInput in;
  in.clockHz = cpu.clockHz;
  in.svq = cpu.svq != 0;
  static constexpr const char* kStored[6] = {"LclTxSQCIFMPI", "LclTxQCIFMPI", "LclTxCIFMPI",
                                             "LclRxSQCIFMPI", "LclRxQCIFMPI", "LclRxCIFMPI"};
  for (int i = 0; i < 6; ++i) {
    DWORD v = 0;
    // A value that cannot be read becomes 0, which ComputeH324TermCaps replaces with its default.
    in.stored[i] = video.GetDWORD(kStored[i], &v) == ERROR_SUCCESS ? v : 0;
  }
  const cfx::H324TermCaps caps = cfx::ComputeH324TermCaps(in);
  static constexpr const char* kEntries[3] = {"Lcl_H263SQCIF_CAP", "Lcl_H263QCIF_CAP", "Lcl_H263CIF_CAP"};
  CRegistry::PutH324Setting("Tx_MPI", kEntries[0], caps.tx[0]);
  CRegistry::PutH324Setting("Tx_MPI", kEntries[1], caps.tx[1]);
  CRegistry::PutH324Setting("Rx_MPI", kEntries[0], caps.rx[0]);
  CRegistry::PutH324Setting("Rx_MPI", kEntries[1], caps.rx[1]);
  // The CIF intervals are written only with svq, since they would otherwise be 0 unless stored.
  if (in.svq) {
    CRegistry::SupportH324Format(7);
    CRegistry::PutH324Setting("Tx_MPI", kEntries[2], caps.tx[2]);
    CRegistry::PutH324Setting("Rx_MPI", kEntries[2], caps.rx[2]);
  } else {
    CRegistry::SupportH324Format(3);
  }
  if (cpu.lxq) {
    // A missing FruTarget, or one above 30, counts as 1 and gives receive intervals 2, 2 and 4. A
    // stored 10 gives 11, 11 and 13, and a stored 0 skips the change. These go to the same Rx_MPI
    // entries as above, so this step must follow them.
    DWORD target = 1;
    if (video.GetDWORD("FruTarget", &target) != ERROR_SUCCESS || target > 30) {
      target = 1;
    }
    if (target != 0) {
      CRegistry::PutH324Setting("Rx_MPI", kEntries[0], target + 1);
      CRegistry::PutH324Setting("Rx_MPI", kEntries[1], target + 1);
      CRegistry::PutH324Setting("Rx_MPI", kEntries[2], target + 3);
    }
  }
  video.Close();
  // Comes after the format calls above, so the caller's restriction has the last word.
  if ((mode & kTelephonyRestrictQcif) != 0) {
    CRegistry::SupportH324Format(2);
  }
  return 0;
}

// --- Video calls ----------------------------------------------------------------------------------

int CTelephonyCallControl::InitiateCall(LPCSTR number) {
  VfxTrace(cfx::kTraceInfo, "VFX:CTelephonyCallControl::Initiate video call \n");
  if (Handle() == nullptr) {
    VfxTrace(cfx::kTraceInfo, "VFX:CTelephonyCallControl::No KESH Handle \n");
    return VFX_ERR_KESH_NOT_CREATED;
  }
  // The bit blocks a second call until HangupCall, a failed ConnectVideo or one of the events
  // marked clearsPlaced removes it.
  if (InState(kH324VideoRequested)) {
    VfxTrace(cfx::kTraceError, "VFX:CTelephonyCallControl::InitiateCall failed, video is already called\n");
    return CFX_ERR_BAD_MAKE_CALL_STATE;
  }
  const size_t length = number != nullptr ? std::strlen(number) : 0;
  // An empty number in direct video mode is only traced; the call still goes ahead with an empty
  // string.
  if (RequestedCallMode() == kCallModeVideo && length == 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:No phone number specified for video direct call\n");
  }
  // kesh20 may write into the number, and is owed at least 32 bytes; a longer number is kept whole.
  std::vector<char> buffer(std::max<size_t>(length + 1, 32), '\0');
  // Skipped for a null number, which must not reach memcpy. The buffer is zero-filled, so the copy
  // is already terminated: 11 digits sit in 32 bytes, 40 characters in 41.
  if (length != 0) {
    std::memcpy(buffer.data(), number, length);
  }
  if (StartVideo(buffer.data()) == 0) {
    VfxTrace(cfx::kTraceError, "VFX:KESH_StartVideo call failed\n");
    return CFX_ERR_MAKE_CALL_FAILED;
  }
  SetState(kH324VideoRequested);
  return 0;
}

int CTelephonyCallControl::AnswerCall(BOOL accept) {
  if (InState(kH324VideoConnected)) {
    VfxTrace(cfx::kTraceInfo, "VFX: Wrong state video is already connected \n");
    return CFX_ERR_BAD_ANSWER_CALL_STATE;
  }
  VfxTrace(cfx::kTraceInfo, accept ? "VFX:CTelephonyCallControl::Answer video call with Yes\n"
                                   : "VFX:CTelephonyCallControl::Answer video call with No\n");
  if (Handle() == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::No KESH Handle \n");
    return VFX_ERR_KESH_NOT_CREATED;
  }
  const int r = AnswerVideo(accept);
  // Only 1 counts as success, so the 68 that CallKesh returns for an absent entry also ends as a
  // failed answer.
  if (r != 1) {
    VfxTrace(cfx::kTraceError, "VFX:CTelephonyCallControl::AnswerCall KESH_AnswerVideo call failed, err = %d\n", r);
    return CFX_ERR_ANSWER_CALL_FAILED;
  }
  // A refusal re-arms the offer flag so the next ring is delivered. After an acceptance the flag
  // stays set until HangupCall, and repeated rings for the same call are dropped.
  if (accept) {
    SetState(kH324VideoAnswering);
  } else {
    m_bVideoOfferDelivered.store(false);
  }
  return 0;
}

// The second argument is ignored.
int CTelephonyCallControl::AnswerCallEx(BOOL accept, BOOL) { return AnswerCall(accept); }

// Takes ownership of both channels. Callers first detach the pointers and tokens from the members
// under m_lock, then call this without the lock. Either channel may be null, as after a connection
// that failed halfway.
void CTelephonyCallControl::DisposeChannels(CChannel* send, DWORD sendToken, CChannel* receive, DWORD receiveToken) {
  CH324ChannelHandler& handler = CH324ChannelHandler::Instance();
  // Tokens first, so a late use of either resolves to nothing before the object goes.
  cfx::RevokeToken(sendToken);
  cfx::RevokeToken(receiveToken);
  for (CChannel* c : {send, receive}) {
    if (c != nullptr) {
      // Closed and removed from the handler before the delete, so the handler is not left with a
      // pointer to a freed channel.
      handler.CloseChannel(c);
      handler.RemoveChannel(c);
      delete c;
    }
  }
}

int CTelephonyCallControl::HangupCall() {
  // This reset and the dropped indicators take effect even when the call below is refused for a
  // wrong state, so an offer that was never answered can also be cleared this way.
  m_bVideoOfferDelivered.store(false);
  {
    std::lock_guard lock(m_lock);
    m_pIndicators = nullptr;
  }
  if (!InState(kH324VideoStates)) {
    VfxTrace(cfx::kTraceInfo, "VFX: Wrong state to Hangup Video Call \n");
    return CFX_ERR_BAD_HANGUP_CALL_STATE;
  }
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::Hangup video Call\n");
  if (Handle() == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::No KESH Handle \n");
    return CFX_ERR_BAD_HANGUP_CALL_STATE;
  }
  CChannel* send = nullptr;
  CChannel* receive = nullptr;
  DWORD sendToken = 0, receiveToken = 0;
  {
    // One step: a video connection arriving on kesh20's thread meanwhile finds either both channels
    // and the flags as they were, or neither.
    std::lock_guard lock(m_lock);
    send = static_cast<CChannel*>(std::exchange(m_pSendChannel, nullptr));
    receive = static_cast<CChannel*>(std::exchange(m_pReceiveChannel, nullptr));
    sendToken = std::exchange(m_dwSendToken, 0);
    receiveToken = std::exchange(m_dwReceiveToken, 0);
    m_pCommHandle = nullptr;
    ClearState(kH324VideoStates);
  }
  DisposeChannels(send, sendToken, receive, receiveToken);
  // Local state is already gone by now: if kesh20 refuses, the channels stay deleted and the flags
  // cleared, and a second HangupCall reports the bad state instead of trying again.
  if (StopVideo(1) != 1) {
    VfxTrace(cfx::kTraceError, "KESH_HangUp video failed\n");
    return CFX_ERR_HANGUP_CALL_FAILED;
  }
  return 0;
}

// --- kesh20's events ------------------------------------------------------------------------------

int CTelephonyCallControl::ConnectVideo(DWORD link) {
  // Handles event 101: records the link, replaces old channels with a new opened pair, and
  // announces them. The members change under one lock, while kesh20's indicator query, the
  // disposal of old channels and the notifications stay outside it.
  VfxTrace(cfx::kTraceInfo, "VXF:KESH_VIDEO_CONNECTED \n");
  const KESHHANDLE handle = Handle();
  // Stays null when the module lacks the entry, and IndicatorBlock then returns null.
  const BYTE* indicators = nullptr;
  if (handle != nullptr && cfx::Kesh().KESH_GetAudioVisualIndicators != nullptr) {
    cfx::Kesh().KESH_GetAudioVisualIndicators(handle, &indicators);
  }
  CH324ChannelHandler& handler = CH324ChannelHandler::Instance();
  CChannel* oldSend = nullptr;
  CChannel* oldReceive = nullptr;
  DWORD oldSendToken = 0, oldReceiveToken = 0;
  DWORD sendToken = 0, receiveToken = 0;
  bool failed = false;
  {
    std::lock_guard lock(m_lock);
    m_pCommHandle = reinterpret_cast<void*>(static_cast<uintptr_t>(link));
    handler.SetLinkValue(link);
    m_pIndicators = indicators;
    // Channels a failed connection left behind go before new ones take their place.
    oldSend = static_cast<CChannel*>(std::exchange(m_pSendChannel, nullptr));
    oldReceive = static_cast<CChannel*>(std::exchange(m_pReceiveChannel, nullptr));
    oldSendToken = std::exchange(m_dwSendToken, 0);
    oldReceiveToken = std::exchange(m_dwReceiveToken, 0);
    m_channelBlock = cfx::H324ChannelBlock{};
    // The block's head names the link, so the video control finds the multiplex from the block the
    // video objects hand it.
    m_channelBlock.words[0] = link;
    CChannel* send = nullptr;
    CChannel* receive = nullptr;
    // The steps run in order and stop at the first failure: the receive channel is not even
    // created unless the send channel has opened.
    if (handler.CreateChannel(&send, CFX_DIR_SEND, &m_channelBlock) != 0) {
      VfxTrace(cfx::kTraceError, "CTelephonyCallControl::AppCallback(KESH_VIDEO_CONNECTED) - CreateChannel failed\n");
      failed = true;
    } else if (handler.OpenChannel(send, 0, CFX_MT_VIDEO, nullptr) != 0 ||
               handler.CreateChannel(&receive, CFX_DIR_RECV, &m_channelBlock) != 0 ||
               handler.OpenChannel(receive, 0, CFX_MT_VIDEO, nullptr) != 0) {
      VfxTrace(cfx::kTraceError, "CTelephonyCallControl::AppCallback(KESH_VIDEO_CONNECTED) - OpenChannel failed\n");
      failed = true;
    }
    // Stored even after a failure, so that whatever was created keeps an owner. Such channels have
    // token 0 and are disposed of by the next ConnectVideo or by the destructor.
    m_pSendChannel = send;
    m_pReceiveChannel = receive;
    if (failed) {
      ClearState(kH324VideoRequested);
    } else {
      // Tokens exist only once both channels are open, so the application is never told of half a
      // connection.
      m_dwSendToken = sendToken = cfx::IssueToken<CChannel>(send);
      m_dwReceiveToken = receiveToken = cfx::IssueToken<CChannel>(receive);
      SetState(kH324VideoConnected);
    }
  }
  DisposeChannels(oldSend, oldSendToken, oldReceive, oldReceiveToken);
  if (failed) {
    return CFX_ERR_NETWORK_ERROR;
  }
  // The channels travel as tokens and not as pointers, so a notification read after a hangup
  // resolves to nothing. Both channels are announced before the connection itself, which is
  // reported twice, with 0 and with 1.
  Notify(CFX_CB_VIDEO_TX_CHANNEL_ACK, cfx::TokenParam(sendToken));
  Notify(CFX_CB_VIDEO_RX_CHANNEL_REQ, cfx::TokenParam(receiveToken));
  Notify(CFX_CB_VIDEO_CONNECTED, 0);
  Notify(CFX_CB_VIDEO_CONNECTED, 1);
  return 0;
}

// Entry point for kesh20's events, from its callback as well as from the hidden window. Event 101
// carries the link value in its data; for the table's events the data is passed on unchanged.
int CTelephonyCallControl::AppCallback(int event, LPARAM data, LPARAM) {
  if (event == 101) {
    return ConnectVideo(static_cast<DWORD>(data));
  }
  for (const KeshEvent& e : kKeshEvents) {
    if (e.event != event) {
      continue;
    }
    VfxTrace(cfx::kTraceInfo, "%s", e.trace);
    // The indicators came with the connection, so the pointer is dropped under the lock when the
    // video disconnects.
    if (event == 102) {
      std::lock_guard lock(m_lock);
      m_pIndicators = nullptr;
    }
    if (e.clearsPlaced) {
      ClearState(kH324VideoRequested);
    }
    if (e.sent) {
      NotifySend(static_cast<WPARAM>(e.code), data);
    } else {
      Notify(static_cast<WPARAM>(e.code), data);
    }
    return 0;
  }
  // An event without a row is ignored and still answered with 0.
  return 0;
}

// --- Slots 14-60 ----------------------------------------------------------------------------------

int CTelephonyCallControl::SetCallType(DWORD flags) {
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::SetCallType dwFlags = 0x%04X \n", static_cast<unsigned>(flags));
  const auto entry = cfx::Kesh().KESH_SetVoiceCallState;
  // Only bit 0x2 counts: flags 0x3 give state 1, flags 0x1 give 0. The entry takes the voice
  // registration, not the modem handle, so Handle() is not tested.
  return entry != nullptr ? entry(m_hRegistration, (flags & 0x2) != 0 ? 1 : 0) : VFX_ERR_KESH_NOT_CREATED;
}

int CTelephonyCallControl::SetVoiceCallState(int state) {
  VfxTrace(cfx::kTraceInfo, "CTelephonyCallControl::SetVoiceCallState bState = %d \n", state);
  const auto entry = cfx::Kesh().KESH_SetVoiceCallState;
  return entry != nullptr ? entry(m_hRegistration, static_cast<DWORD>(state)) : VFX_ERR_KESH_NOT_CREATED;
}

DWORD CTelephonyCallControl::GetRemoteVelorVersion(CVideoBase* video) {
  DWORD version = 0;
  // Without a video object the stored setting answers; with one, its control is asked, and a
  // handle that resolves to no control leaves 0.
  if (video == nullptr) {
    version = CRegistry::GetH324Setting("Rem_Velor_Version", nullptr, 0);
  } else if (CVideoControl* v = CVideoControl::FromHandle(video)) {
    v->Control(ZQV_CNTL_GET_REM_VELOR_VERSION, reinterpret_cast<LPARAM>(&version), 0, 0, 0);
  }
  return version;
}

// Asks the module about the voice call, whereas IsConnected reads the flag that ConnectVideo sets
// for video.
int CTelephonyCallControl::IsCallConnected() { return CallKesh(Handle(), cfx::Kesh().KESH_IsVoiceCallActive); }

int CTelephonyCallControl::IsConnected() { return InState(kH324VideoConnected) ? 1 : 0; }

int CTelephonyCallControl::GetLineSpeed(DWORD* speed) {
  return CallKesh(Handle(), cfx::Kesh().KESH_GetCurrentLineSpeed, speed);
}

int CTelephonyCallControl::IncreaseVolume(int step) { return StepVolume(step); }

// Widened before the sign changes, because negating the smallest int would overflow in 32 bits.
int CTelephonyCallControl::DecreaseVolume(int step) { return StepVolume(-static_cast<int64_t>(step)); }

int CTelephonyCallControl::StepVolume(int64_t step) {
  const KESHHANDLE handle = Handle();
  if (handle == nullptr) {
    return VFX_ERR_KESH_NOT_CREATED;
  }
  DWORD v = 0;
  if (cfx::Kesh().KESH_GetVolume(handle, &v) != 0) {
    return -1;
  }
  // The sum is made in 64 bits and clamped: 250 plus 10 becomes 255, and 5 minus 10 becomes 0
  // instead of wrapping to a huge DWORD.
  return cfx::Kesh().KESH_SetVolumeControl(handle, static_cast<DWORD>(std::clamp<int64_t>(v + step, 0, 255)));
}

int CTelephonyCallControl::GetAudioVolume(int* volume) {
  return ReadKesh(Handle(), cfx::Kesh().KESH_GetVolume, volume);
}

int CTelephonyCallControl::SetAudioVolume(int volume) {
  return CallKesh(Handle(), cfx::Kesh().KESH_SetVolumeControl, std::min<DWORD>(static_cast<DWORD>(volume), 255));
}

int CTelephonyCallControl::SetVoxSensitivity(int value) {
  return CallKesh(Handle(), cfx::Kesh().KESH_SetVoxSensitivity, static_cast<DWORD>(value));
}

int CTelephonyCallControl::SetAudioHalfDuplex(int value) {
  return CallKesh(Handle(), cfx::Kesh().KESH_SetAudioDuplex, static_cast<DWORD>(value));
}

int CTelephonyCallControl::GetAudioHalfDuplex(int* value) {
  return ReadKesh(Handle(), cfx::Kesh().KESH_GetAudioDuplex, value);
}

int CTelephonyCallControl::GetVoxSensitivity(int* value) {
  return ReadKesh(Handle(), cfx::Kesh().KESH_GetVoxSensitivity, value);
}

int CTelephonyCallControl::GetMuteState() { return CallKesh(Handle(), cfx::Kesh().KESH_GetMuteState); }

int CTelephonyCallControl::MuteAudio(int) { return ChangeMute(1); }

int CTelephonyCallControl::UnMuteAudio(int) { return ChangeMute(0); }

int CTelephonyCallControl::ChangeMute(int mute) {
  // Stored first, whatever the module answers.
  CRegistry::PutH324WebSetting("AudioMute", static_cast<DWORD>(mute));
  const int r = CallKesh(Handle(), mute != 0 ? cfx::Kesh().KESH_MuteAudio : cfx::Kesh().KESH_UnMuteAudio);
  // The member follows only a change the module accepted, so after a failure it can differ from
  // the stored AudioMute setting.
  if (r == 0) {
    m_nMuteState = mute;
  }
  return r;
}

int CTelephonyCallControl::SetMicGain(int value) {
  return CallKesh(Handle(), cfx::Kesh().KESH_SetMicGain, static_cast<DWORD>(value));
}

int CTelephonyCallControl::GetMicGain(int* value) { return ReadKesh(Handle(), cfx::Kesh().KESH_GetMicGain, value); }

int CTelephonyCallControl::SetAudioDuplexMode(int mode) {
  // The sense is inverted: mode 0 passes 1 to the same entry that SetAudioHalfDuplex feeds
  // directly, and any other mode passes 0.
  return CallKesh(Handle(), cfx::Kesh().KESH_SetAudioDuplex, mode == 0 ? 1u : 0u);
}

int CTelephonyCallControl::GetAudioDuplexMode() {
  DWORD v = 0;
  if (CallKesh(Handle(), cfx::Kesh().KESH_GetAudioDuplex, &v) == VFX_ERR_KESH_NOT_CREATED) {
    return VFX_ERR_KESH_NOT_CREATED;
  }
  // Inverts back, so a mode of 0 or 1 set through SetAudioDuplexMode reads the same here.
  return v == 0 ? 1 : 0;
}

int CTelephonyCallControl::EnableT120(BOOL enable, HWND) {
  // The entry takes no handle, so this works without an open modem control.
  const auto entry = cfx::Kesh().KESH_T120Enable;
  return entry != nullptr ? entry(enable) : VFX_ERR_KESH_NOT_CREATED;
}

int CTelephonyCallControl::EnableLipSync(BOOL enable, HWND) {
  const KESHHANDLE handle = Handle();
  if (handle == nullptr) {
    return VFX_ERR_KESH_NOT_CREATED;
  }
  // The choice is stored before the module is asked. A module without the entry still yields 0,
  // and GetLipSync reports the stored setting, not the module's state.
  CRegistry::PutH324WebSetting("LipSync", enable ? 1 : 0);
  const auto entry = enable ? cfx::Kesh().KESH_LipSyncEnable : cfx::Kesh().KESH_LipSyncDisable;
  return entry != nullptr ? entry(handle) : 0;
}

int CTelephonyCallControl::GetLipSync() { return CRegistry::GetH324WebSetting("LipSync", 0) != 0 ? 1 : 0; }

int CTelephonyCallControl::GetModemResult() { return m_nModemResult.load(); }

int CTelephonyCallControl::ResetModemResult() {
  // 1 is the value AnswerCall and HangupCall accept as success, so a reset looks like a successful
  // operation.
  m_nModemResult.store(1);
  return 0;
}

KESHHANDLE CTelephonyCallControl::OpenModemControl(KeshCallbackFn callback, void* context) {
  const auto entry = cfx::Kesh().KESH_Open;
  // A missing entry gives null, which Create treats as a failed open.
  return entry != nullptr ? entry(callback, context) : nullptr;
}

int CTelephonyCallControl::CloseModemControl() {
  const int r = CallKesh(Handle(), cfx::Kesh().KESH_Close);
  // The handle is forgotten whatever KESH_Close answered, so later operations return 68 instead of
  // using a closed handle.
  m_hKesh.store(nullptr);
  return r;
}

int CTelephonyCallControl::StartVideo(LPSTR number) {
  const int r = CallKesh(Handle(), cfx::Kesh().KESH_StartVideo, number);
  // Keeps the raw result for GetModemResult, including the 68 of an operation that never reached
  // the module. AnswerVideo and StopVideo do likewise, so the latest of the three wins.
  m_nModemResult.store(r);
  return r;
}

int CTelephonyCallControl::AnswerVideo(BOOL accept) {
  const int r = CallKesh(Handle(), cfx::Kesh().KESH_AnswerVideo, accept);
  m_nModemResult.store(r);
  return r;
}

int CTelephonyCallControl::StopVideo(DWORD how) {
  const int r = CallKesh(Handle(), cfx::Kesh().KESH_StopVideo, how);
  m_nModemResult.store(r);
  return r;
}

// Performs nothing: the result only tells an absent handle from an unsupported operation.
int CTelephonyCallControl::Reserved57() { return Handle() == nullptr ? VFX_ERR_KESH_NOT_CREATED : VFX_ERR_UNSUPPORTED; }
int CTelephonyCallControl::Reserved58() { return Handle() == nullptr ? VFX_ERR_KESH_NOT_CREATED : VFX_ERR_UNSUPPORTED; }

int CTelephonyCallControl::SetModemType(DWORD type) {
  const auto entry = cfx::Kesh().KESH_SetModemType;
  return entry != nullptr ? entry(type) : VFX_ERR_KESH_NOT_CREATED;
}

int CTelephonyCallControl::HookSwitchControl(DWORD value) {
  const auto entry = cfx::Kesh().KESH_HookSwitchControl;
  return entry != nullptr ? entry(value) : VFX_ERR_KESH_NOT_CREATED;
}

CChannel* CTelephonyCallControl::SendChannel() const {
  // The lock covers only the read. HangupCall or a new ConnectVideo may delete the channel
  // afterwards, so the pointer is good only until one of them runs.
  std::lock_guard lock(m_lock);
  return static_cast<CChannel*>(m_pSendChannel);
}

CChannel* CTelephonyCallControl::ReceiveChannel() const {
  std::lock_guard lock(m_lock);
  return static_cast<CChannel*>(m_pReceiveChannel);
}

const BYTE* CTelephonyCallControl::IndicatorBlock() const {
  // Null before a connection, and again after Create, HangupCall or event 102; a caller must test
  // it.
  std::lock_guard lock(m_lock);
  return m_pIndicators;
}
