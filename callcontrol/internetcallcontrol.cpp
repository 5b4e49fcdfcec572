// CInternetCallControl: creation, release, identity, the local address and the terminal capabilities.
#include "internetcallcontrol.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "framework/winapp.h"
#include "internetprocessor.h"
#include "mm/mmsystem.h"
#include "net/winsock.h"
#include "objecttoken.h"
#include "resources/resourceapi.h"
#include "shellbase/cpu_info.h"
#include "user/user.h"
#include "registry/registry.h"
#include "vfxregkey.h"
#include "vfxtrace.h"

namespace cfx {
namespace {
// Winsock's error numbers for an interrupted call and a network that is down; GetIPAddress uses
// them to name a failed lookup in the trace.
constexpr int kWsaEintr = 10004;
constexpr int kWsaEnetdown = 10050;
// Null means that the real machine is read. A stored probe replaces the processor or wave-device
// reading completely.
std::atomic<ProcessorProbe> gProcessorProbe{nullptr};
std::atomic<WaveProbe> gWaveProbe{nullptr};
}  // namespace

void SetProcessorProbe(ProcessorProbe probe) { gProcessorProbe.store(probe); }
ProcessorFacts ReadProcessor() {
  // The pointer is loaded once and that copy is both tested and called, so a probe reset on
  // another thread cannot turn it null in between.
  if (ProcessorProbe p = gProcessorProbe.load()) {
    return p();
  }
  return ProcessorFacts{MeasureCpuClock(), IsVelorCpu(),  GetCpuModel(),
                        GetCpuFamily(),    IsSVQUsable(), IsLXQSupported()};
}
void SetWaveProbe(WaveProbe probe) { gWaveProbe.store(probe); }
WaveProbeResult ProbeWaveDevices() {
  if (WaveProbe p = gWaveProbe.load()) {
    return p();
  }
  // The sound card's devices, opened on the wave mapper and closed again at once.
  WaveProbeResult r;
  // Mono PCM at 8000 samples a second with 16 bits each: 2 bytes per frame, hence 8000 * 2 = 16000
  // bytes a second.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HWAVEIN in = nullptr;
  r.waveIn = waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  // A failed input open ends the probe, so the output device is not tried and r.waveOut keeps its
  // initial value.
  if (r.waveIn != MMSYSERR_NOERROR) {
    return r;
  }
  waveInClose(in);
  HWAVEOUT out = nullptr;
  r.waveOut = waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (r.waveOut == MMSYSERR_NOERROR) {
    waveOutClose(out);
  }
  return r;
}

CString Printf(const char* format, ...) {
  // Results longer than 511 characters are cut off there, because vsnprintf keeps the last byte
  // for the terminator. Long registry paths built with this are subject to the same limit.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return CString(buffer);
}

// Turns bits per second into hundreds, less an allowance of 188. The test keeps the unsigned
// subtraction from wrapping: 18800 and anything below give 0, while 384000 gives 3840 - 188 =
// 3652.
DWORD RateUnit(DWORD bitsPerSecond) { return bitsPerSecond < 18800 ? 0 : bitsPerSecond / 100 - 188; }

// Works out the picture-interval settings and the bit-rate limit from clock speed, SVQ support and
// bandwidth. Slots 0 to 2 of the defaults are for sending and 3 to 5 for receiving, each in the
// order SQCIF, QCIF, CIF. It touches no registry or hardware, so the result depends on the input
// alone.
TermCaps ComputeTermCaps(const TermCapsInput& in) {
  constexpr DWORD kMHz = 1000000;
  // A clock the identification could not tell belongs to a machine faster than its table's rows.
  const uint64_t clock = in.clockHz == 1 ? ~uint64_t{0} : in.clockHz;
  const bool hb = in.highBandwidth;
  // The comparison is strict, so a clock of exactly 200 MHz does not count as above 200 here,
  // although the receive CIF choice further down includes it.
  const bool above200hb = clock > 200ull * kMHz && hb;
  DWORD defaults[6] = {};
  // Evaluated left to right: a fast clock with high bandwidth gives 1, below 133 MHz gives 3, and
  // the rest give 2. A 400 MHz machine without high bandwidth therefore gets 2.
  defaults[0] = above200hb ? 1 : clock < 133ull * kMHz ? 3 : 2;
  defaults[1] = above200hb ? 1 : (clock >= 133ull * kMHz && hb) ? 2 : 3;
  // Without SVQ both CIF defaults stay 0, and SetTermCaps then writes no CIF interval at all.
  if (in.svq) {
    defaults[2] = (clock >= 300ull * kMHz && hb) ? 1 : above200hb ? 2 : clock >= 166ull * kMHz ? (hb ? 3 : 4) : 6;
  }
  defaults[3] = above200hb ? 1 : 2;
  defaults[4] = above200hb ? 1 : hb ? 2 : 3;
  // Differs from the sending choice at exactly 200 MHz. With high bandwidth, sending falls through
  // to the 166 MHz test and gets 3, while receiving matches the 200 MHz test and gets 2.
  if (in.svq) {
    defaults[5] = (clock >= 300ull * kMHz && hb)   ? 1
                  : (clock >= 200ull * kMHz && hb) ? 2
                  : clock >= 166ull * kMHz         ? (hb ? 3 : 4)
                                                   : 6;
  }
  TermCaps out;
  for (int i = 0; i < 3; ++i) {
    // A stored value other than 0 wins over the default. Zero stands for "nothing stored", so a
    // stored 0 cannot be used to force a 0.
    out.tx[i] = in.stored[i] != 0 ? in.stored[i] : defaults[i];
    out.rx[i] = in.stored[3 + i] != 0 ? in.stored[3 + i] : defaults[3 + i];
  }
  // Without high bandwidth the limit is a fixed 100, whatever the connection rates or the clock
  // say.
  if (!hb) {
    out.maxBitRate = 100;
    return out;
  }
  // One limit serves both directions, so it starts from the slower of the two rates.
  DWORD rate = std::min(in.txRate, in.rxRate);
  struct Cap {
    uint64_t belowMHz;
    DWORD cap;
  };
  // The rows must stay in ascending clock order, because the first row above the clock decides and
  // ends the search. At 250 MHz the 300 row applies, so a rate of 3652 drops to 640. From 400 MHz
  // up, or with an unknown clock, no row matches and the rate stands.
  constexpr Cap kCaps[] = {{133, 100}, {166, 288}, {200, 336}, {233, 560}, {300, 640}, {350, 1280}, {400, 2560}};
  for (const Cap& c : kCaps) {
    if (clock < c.belowMHz * kMHz) {
      rate = std::min(rate, c.cap);
      break;
    }
  }
  out.maxBitRate = rate;
  return out;
}

}  // namespace cfx

namespace {

constexpr char kEmptyCanonical[] = "<unknown canonical user name>";
constexpr char kEmptyUser[] = "<unknown user>";
constexpr char kEmptyServer[] = "<unknown server>";
constexpr char kEmptyEmail[] = "<unknown email address";
constexpr char kVendorProduct[] = "Velor Ombrel";

// The single live instance: the gate token of the call control the advise function reaches.
std::atomic<cfx::CallbackToken> gLiveInstance{0};
// The advise's fourth argument, for the delivery under way on this thread.
thread_local LPARAM tAdviseExtra = 0;

// Gives empty text when there is no resource module, the string is missing or it is empty. Texts
// are cut at 255 characters by the buffer.
CString LoadResourceText(UINT id) {
  char buffer[256] = {};
  HINSTANCE module = AfxGetResourceHandle();
  return module != nullptr && LoadStringA(module, id, buffer, sizeof buffer) > 0 ? CString(buffer) : CString();
}

}  // namespace

const char CInternetCallControl::kEmptyText[] = "";

int CVideoLineQualityCallback::AppCallback(int code, LPARAM a, LPARAM b) {
  if (code == ZQV_CB_VIDEO_LINE_QUALITY) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl.CVideoLineQualityCallback::AppCallback %s 0x%08x\n",
             cfx::ZqvCallbackName(code), static_cast<unsigned>(a));
    // Packs two 16-bit values into one parameter: the low half of a goes on top and the low half
    // of b below. With a = 2 and b = 5 the window gets 0x00020005.
    Notify(CFX_CB_VIDEO_LINE_QUALITY, (a & 0xFFFF) << 16 | (b & 0xFFFF));
  }
  return 0;
}

// Takes a copy of the owner's window and message. A later change on the owner does not reach this
// object until the copy is made again.
void CVideoLineQualityCallback::CopyNotifyFrom(const CAppCallback& owner) {
  SetWindow(owner.NotifyWindow());
  SetNotifyMessage(owner.NotifyMessage());
}

// The name is registered on first use and the result kept for the life of the process, including a
// 0 from a failed registration.
UINT CInternetSupportWnd::Message() {
  static const UINT message = RegisterWindowMessageA(kInternetSupportMessage);
  return message;
}

CInternetSupportWnd::~CInternetSupportWnd() { Destroy(); }

BOOL CInternetSupportWnd::Create() {
  WNDCLASSA wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &CInternetSupportWnd::WindowProc;
  wc.lpszClassName = kInternetSupportClass;
  WNDCLASSA existing{};
  // The class is looked up first because registering an existing class fails, which would stop a
  // second window from being made.
  if (!GetClassInfoA(nullptr, kInternetSupportClass, &existing) && RegisterClassA(&wc) == 0) {
    VfxTrace(cfx::kTraceError, "VFX:Class Registration Failed\n");
    return FALSE;
  }
  Message();
  m_hWnd = CreateWindowExA(0, kInternetSupportClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (m_hWnd == nullptr) {
    return FALSE;
  }
  // The object is attached only after the window exists. Messages that arrive during creation find
  // no pointer, and WindowProc does not touch the object for them.
  SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return TRUE;
}

void CInternetSupportWnd::Destroy() {
  if (m_hWnd != nullptr) {
    // The pointer is cleared before the window goes, so messages sent during destruction cannot
    // reach an object that may itself be going away.
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
}

// Only queues the request; the action runs later, when the thread that created the window handles
// its messages. Without a window it returns FALSE.
BOOL CInternetSupportWnd::Post(WPARAM what) const {
  return m_hWnd != nullptr && PostMessageA(m_hWnd, Message(), what, 0);
}

LRESULT CInternetSupportWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // If registration failed, Message() is 0, which is also the number of WM_NULL; the second test
  // keeps such messages from being taken as requests.
  if (message == Message() && message != 0) {
    if (auto* self = reinterpret_cast<CInternetSupportWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA))) {
      self->OnVfxSupportCallback(wParam, lParam);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The posted word selects the action: 3 places a video call and 46 answers one. Other values are
// traced and ignored. It runs on the window's thread and not on the poster's.
void CInternetSupportWnd::OnVfxSupportCallback(WPARAM wParam, LPARAM lParam) {
  VfxTrace(cfx::kTraceInfo, "VFX:OnVfxSupportCallback message %u message %ld", static_cast<unsigned>(wParam),
           static_cast<long>(lParam));
  if (wParam == 3) {
    m_pOwner->InitiateCall("Video Call");
  } else if (wParam == 46) {
    m_pOwner->AnswerCall(TRUE);
  }
}

// Issues tokens for the send and receive blocks and sets placeholder names. No module is loaded
// and no session is made until Create.
CInternetCallControl::CInternetCallControl()
    : m_dwSendBlockToken(cfx::IssueToken(&m_sendBlock)), m_dwReceiveBlockToken(cfx::IssueToken(&m_receiveBlock)) {
  m_strCanonicalName = kEmptyCanonical;
  m_strUserName = kEmptyUser;
  m_strServerName = kEmptyServer;
  m_strEmail = kEmptyEmail;
}

CInternetCallControl::~CInternetCallControl() {
  // Release comes first because it may still hang up a call, and that has to happen while the
  // support window and the block tokens exist. It returns at once if Create never succeeded.
  Release();
  delete m_pSupportWnd;
  cfx::RevokeToken(m_dwSendBlockToken);
  cfx::RevokeToken(m_dwReceiveBlockToken);
}

// Has a meaning only while an advise is being delivered on the calling thread; outside a delivery
// it is 0.
LPARAM CInternetCallControl::AdviseExtra() { return tAdviseExtra; }

int CInternetCallControl::CreateWithFlags(DWORD flags, LPCSTR product, LPCSTR company) {
  // The flags are stored before Create runs, because Create reads them for the dial-up rate and
  // passes them to SetTermCaps.
  m_dwCreateFlags = flags;
  return Create(product, company);
}

// Undoes a Create that stopped part way. The arguments and members show which steps were reached,
// so each release matches one successful acquire. Release cannot do this job, since it does
// nothing until the created state is set.
void CInternetCallControl::CleanUpFailedCreate(bool sessionAcquired, bool quenbyAcquired, bool zqvAcquired,
                                               bool dialUpBound) {
  const HalvorApi& sm = cfx::Halvor();
  if (m_hSession != nullptr) {
    sm.smStopListen(m_hSession, 0);
    sm.smRelease(m_hSession);
    m_hSession = nullptr;
  }
  // The live instance only when it is this object's, and closed so a late advise reaches nothing.
  cfx::CallbackToken mine = m_liveToken;
  gLiveInstance.compare_exchange_strong(mine, 0);
  cfx::CloseCallbackGate(m_liveToken);
  m_liveToken = 0;
  if (sessionAcquired) {
    cfx::Release(cfx::Backend::Halvor);
  }
  if (quenbyAcquired) {
    cfx::Release(cfx::Backend::Quenby);
  }
  if (m_bCommAcquired) {
    cfx::Release(cfx::Backend::Comm);
    m_bCommAcquired = false;
  }
  if (m_pSupportWnd != nullptr) {
    m_pSupportWnd->Destroy();
  }
  if (m_hLineQualityInstance != nullptr) {
    // The callback is withdrawn before the instance is released, and the gate is closed after
    // that.
    if (cfx::Zqv().zqvRegisterCallback(m_hLineQualityInstance, nullptr, nullptr) != 0) {
      VfxTrace(cfx::kTraceInfo, "CInternetCallControl::zqvRegisterCallback with NULL failed\n");
    }
    cfx::Zqv().zqvRelease(m_hLineQualityInstance);
    m_hLineQualityInstance = nullptr;
  }
  cfx::CloseCallbackGate(m_lineQualityToken);
  m_lineQualityToken = 0;
  // Whenever it was acquired, whether or not its instance was made.
  if (zqvAcquired) {
    cfx::Release(cfx::Backend::Zqv);
  }
  if (dialUpBound) {
    cfx::ReleaseDialUp();
    m_bDialUpBound = false;
  }
  CH323ChannelHandler::Instance().RemoveCallSide(this);
  ClearState(CALLCLASS_STATE_CREATED);
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Release - Exiting \n");
}

// Builds everything in dependency order: registry settings, comm module, rates, session modules,
// session, listening, callbacks and the audio stack. Failures from the session modules onward go
// through the fail helper; a comm module failure comes earlier and undoes only the call-side
// listing. The created state is set last, so Release acts only on a complete object.
int CInternetCallControl::Create(LPCSTR product, LPCSTR company) {
  // Already created: nothing is registered again (checked before anything is listed or acquired).
  if (InState(CALLCLASS_STATE_CREATED)) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Object is already created.\n");
    return 0;
  }
  // A null or empty name falls back to a string resource. Both names go into the registry path, so
  // they must be settled before any setting is read.
  m_strProduct = product != nullptr && *product != '\0' ? CString(product) : LoadResourceText(0xE000);
  m_strCompany = company != nullptr && *company != '\0' ? CString(company) : LoadResourceText(0xE004);
  m_strSettingsKey =
      cfx::Printf("SOFTWARE\\%s\\%s", static_cast<LPCSTR>(m_strCompany), static_cast<LPCSTR>(m_strProduct));

  CString commName;
  {
    CString zqvKey = m_strSettingsKey + "\\zqv";
    CVfxRegKey key(HKEY_LOCAL_MACHINE, zqvKey);
    key.GetString("H.323 Comm Dll Name", commName);
  }
  CH323ChannelHandler& handler = CH323ChannelHandler::Instance();
  handler.AddCallSide(this);
  // The module name comes from the registry, so a missing entry fails the same way as a module
  // that cannot be loaded.
  if (commName.IsEmpty() || cfx::AcquireComm(commName) == nullptr) {
    VfxTrace(cfx::kTraceError, "VFX:CInternetCallControl::InitiateCall Unable to load the H.323 comm dll '%s'\n",
             static_cast<LPCSTR>(commName));
    handler.RemoveCallSide(this);
    return CFX_ERR_INIT_COMM;
  }
  m_bCommAcquired = true;

  const CString connectionKey = m_strSettingsKey + "\\H323\\Connection";
  m_dwFlowAlwaysEnable = CRegistry::GetHklDwordRegSetting(connectionKey, "FlowContAlwaysEnable", 0);
  m_dwOverrideMaxRate = CRegistry::GetHklDwordRegSetting(connectionKey, "OverrideMaxConnectRate", 0);

  // 384000 bits per second is assumed unless the dial-up flag is set and the dial-up library can
  // be bound; then the measured connection speed replaces it.
  DWORD connectRate = 384000;
  if ((m_dwCreateFlags & kCreateDialUpRate) != 0 && cfx::AcquireDialUp()) {
    m_bDialUpBound = true;
    connectRate = cfx::GetDialUpConnectSpeed();
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::GetRasConnectRates %d\n", connectRate);
  }
  // The rates are written before SetTermCaps, which derives the bit-rate limit from GetConnectRate
  // for both directions.
  cfx::WriteConnectRates(connectRate, m_dwOverrideMaxRate, m_strSettingsKey);
  SetTermCaps(m_dwCreateFlags);

  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Create Registering with Session Manager...\n");
  m_hCall = nullptr;
  m_hSession = nullptr;
  bool halvor = false, quenby = false, zqv = false;
  // The helper captures the three flags by reference, so it sees how far Create has come at the
  // moment of failure and not their initial false values.
  auto fail = [&](int code) {
    CleanUpFailedCreate(halvor, quenby, zqv, m_bDialUpBound);
    return code;
  };
  if (cfx::AcquireHalvor() == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::VFX_ERR_CREATE_SM_LOAD \n");
    return fail(VFX_ERR_CREATE_SM_LOAD);
  }
  halvor = true;
  if (cfx::AcquireQuenby() == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Load of Quenby failed \n");
    return fail(VFX_ERR_CREATE_SM_LOAD);
  }
  quenby = true;
  // Cleanup and Release destroy the window but keep this object, so a later Create reuses it and
  // only the destructor deletes it.
  if (m_pSupportWnd == nullptr) {
    m_pSupportWnd = new CInternetSupportWnd(this);
  }
  m_pSupportWnd->Create();

  m_strCanonicalName = kEmptyCanonical;
  m_strUserName = kEmptyUser;
  m_strServerName = kEmptyServer;
  m_strEmail = kEmptyEmail;
  m_callData = cfx::BuildCallData(static_cast<LPCSTR>(m_strEmail), static_cast<LPCSTR>(m_strServerName), false);
  const cfx::T35Triple t35 = cfx::ProgramT35();
  // Holds a pointer into m_callData and not a copy. SetServerName and SetEmailAddress overwrite
  // that buffer in place, so the pointer stays valid; resizing the buffer would break it.
  m_nonStandard =
      cfx::SmNonStandardParam{m_callData.data(), cfx::kCallDataSize, t35.country, t35.extension, t35.manufacturer};
  FillCallSetup();

  const HalvorApi& sm = cfx::Halvor();
  m_hSession = sm.smCreate();
  if (m_hSession == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::pfsmCreate CFX_ERR_NO_ISP_CONNECTION \n");
    return fail(CFX_ERR_NO_ISP_CONNECTION);
  }
  if (LONG r = sm.smSetSessionAdvise(m_hSession, &CInternetCallControl::SessionAdviseCallback); r < 0) {
    // Without the advise no call event would ever arrive.
    VfxTrace(cfx::kTraceInfo, "SetSessionAdvise failed with HRESULT = %d\n", r);
    return fail(CFX_ERR_NO_ISP_CONNECTION);
  }
  // These setters need the session made above. They trace their own failures, and a refusal does
  // not stop Create.
  SetAutoAnswer(0);
  SetUserName(m_strUserName);
  SetCanonicalName(m_strCanonicalName);

  const DWORD version = CRegistry::GetHklDwordRegSetting(cfx::kTermcapsKey, "Lcl_Velor_Version", 0);
  const cfx::ProcessorFacts cpu = cfx::ReadProcessor();
  // The low half of the version is printed before the high half. For 0x00020001 on a Velor
  // processor of model 5 and family 6, with SVQ but no LXQ, the text is "1.2.1.5.6.1.0".
  const CString versionText =
      cfx::Printf("%d.%d.%d.%d.%d.%d.%d", static_cast<int>(version & 0xFFFF), static_cast<int>(version >> 16),
                  cpu.velor ? 1 : 0, cpu.model, cpu.family, cpu.svq ? 1 : 0, cpu.lxq ? 1 : 0);
  SetVendorInfo(t35.country, t35.extension, t35.manufacturer, kVendorProduct, versionText);

  // From here to the multipoint setting a negative result is only traced, so the session goes on
  // without that setting.
  if (LONG r = sm.smSetNonStandardData(m_hSession, &m_nonStandard); r < 0) {
    VfxTrace(cfx::kTraceInfo, "SetNonStandardData failed with HRESULT = %d\n", r);
  }
  if (LONG r = sm.smSetMediaDataTypes(m_hSession, cfx::kMediaDataTypes, 2); r < 0) {
    VfxTrace(cfx::kTraceInfo, "SetMediaDataTypes failed with HRESULT = %d\n", r);
  }
  if (LONG r = sm.smSetVideoType(m_hSession, 1); r < 0) {
    VfxTrace(cfx::kTraceInfo, "SetVideoType failed with HRESULT = %d\n", r);
  }
  if (LONG r = sm.smSetEnableMultipoint(m_hSession, 0); r < 0) {
    VfxTrace(cfx::kTraceInfo, "SetEnableMultipoint failed with HRESULT = %d\n", r);
  }

  CString local;
  GetIPAddress(local);
  const cfx::SmAddress listen = cfx::MakeIpv4Address(cfx::ParseDottedIPv4(local), 0);
  // Any result other than 0 counts as failure here, unlike the settings above, where only negative
  // ones do. Without listening no incoming call could be noticed.
  if (sm.smStartListen(m_hSession, &listen) != 0) {
    VfxTrace(cfx::kTraceInfo, "Failed to Engage Incoming Call Notification\n");
    return fail(CFX_ERR_NO_ISP_CONNECTION);
  }
  const UINT message = RegisterWindowMessageA(kInternetCallControlMessage);
  if (message == 0) {
    VfxTrace(cfx::kTraceInfo, "App is unable to register callback message\n");
    return fail(VFX_ERR_CREATE_REGISTER_WINDOW_MSG);
  }
  SetNotifyMessage(message);

  // Session events reach this object only from this point on. The store replaces a token left by
  // another instance, so the call control created last receives the events.
  m_liveToken = cfx::OpenCallbackGate(this);
  gLiveInstance.store(m_liveToken);

  if (cfx::AcquireZqv() == nullptr) {
    return fail(VFX_ERR_CREATE_ZQV_LOAD);
  }
  zqv = true;
  const CString instanceKey =
      cfx::Printf("%s\\%s", static_cast<LPCSTR>(m_strCompany), static_cast<LPCSTR>(m_strProduct));
  m_hLineQualityInstance = cfx::Zqv().zqvCreate(instanceKey, "Video line quality indication ZQV");
  if (m_hLineQualityInstance == nullptr) {
    VfxTrace(cfx::kTraceInfo, "zqvCreate failed\n");
    return fail(VFX_ERR_CREATE_ZQV_CREATE);
  }
  // Must follow SetNotifyMessage above; copied earlier, the line-quality object would lack the
  // message number registered in this run.
  m_lineQuality.CopyNotifyFrom(*this);
  m_lineQualityToken = cfx::OpenCallbackGate(&m_lineQuality);
  // The callback gets a token as its context and not the object's address, so closing the gate is
  // enough to cut it off.
  if (cfx::Zqv().zqvRegisterCallback(m_hLineQualityInstance, cfx::ZqvCallbackThroughGate,
                                     cfx::TokenContext(m_lineQualityToken)) != 0) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::zqvRegisterCallback failed\n");
    return fail(VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV);
  }
  m_hAudioStack = cfx::AcquireMorvek();
  // The audio stack is the last thing acquired, so on failure it needs no release of its own and
  // the cleanup does not mention it.
  if (m_hAudioStack == nullptr) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Failed to load MORVEK.DLL\n");
    return fail(VFX_ERR_CREATE_MORVEK_LOAD);
  }
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::MORVEK.DLL is loaded\n");
  m_nAudioMode = IsAudioStackType1() ? 4 : 2;
  m_dwFlowAlwaysEnable = CRegistry::GetHklDwordRegSetting(connectionKey, "FlowContAlwaysEnable", 0);
  SetState(CALLCLASS_STATE_CREATED);
  return 0;
}

// Tears down what Create built. It returns 0 at once when the object is not created, so an
// explicit Release followed by the destructor frees nothing twice.
int CInternetCallControl::Release() {
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Release\n");
  if (!InState(CALLCLASS_STATE_CREATED)) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Release !InState(CALLCLASS_STATE_CREATED) \n");
    return 0;
  }
  // The state is cleared before the hang-ups, so a nested Release triggered by them returns
  // immediately.
  ClearState(CALLCLASS_STATE_CREATED);
  CH323ChannelHandler::Instance().RemoveCallSide(this);
  if (InState(kVideoStates)) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::Hanging up during release the CallControl\n");
    HangupCall();
  }
  // The state is read again after the first hang-up, so the second runs only if an audio call is
  // still marked.
  if (InState(kAudioCallStates)) {
    VfxTrace(cfx::kTraceInfo, "VFX:CInternetCallControl::Hanging up audio during release the CallControl\n");
    HangupCall();
  }
  const HalvorApi& sm = cfx::Halvor();
  // A failure to stop is traced and the teardown continues. The session is released before its
  // module, because the entries used here belong to that module.
  if (sm.smStopListen(m_hSession, 0) < 0) {
    VfxTrace(cfx::kTraceError, "CInternetCallControl::Release - Failed to Stop Listening \n");
  }
  sm.smRelease(m_hSession);
  m_hSession = nullptr;
  cfx::Release(cfx::Backend::Halvor);
  // A local copy is needed because compare_exchange_strong overwrites its expected value on a
  // mismatch. If another instance has taken over, its token stays in place and m_liveToken is
  // still intact for closing the gate.
  cfx::CallbackToken mine = m_liveToken;
  gLiveInstance.compare_exchange_strong(mine, 0);
  cfx::CloseCallbackGate(m_liveToken);
  m_liveToken = 0;
  cfx::Release(cfx::Backend::Quenby);
  cfx::Release(cfx::Backend::Comm);
  m_bCommAcquired = false;
  if (m_pSupportWnd != nullptr) {
    m_pSupportWnd->Destroy();
  }
  // Same order as in the failure cleanup: withdraw the callback, close the gate, release the
  // instance, and only then let go of the module whose entries were used.
  if (cfx::Zqv().zqvRegisterCallback(m_hLineQualityInstance, nullptr, nullptr) != 0) {
    VfxTrace(cfx::kTraceInfo, "CInternetCallControl::zqvRegisterCallback with NULL failed\n");
  }
  cfx::CloseCallbackGate(m_lineQualityToken);
  m_lineQualityToken = 0;
  cfx::Zqv().zqvRelease(m_hLineQualityInstance);
  m_hLineQualityInstance = nullptr;
  cfx::Release(cfx::Backend::Zqv);
  if (m_bDialUpBound) {
    cfx::ReleaseDialUp();
    m_bDialUpBound = false;
  }
  cfx::Release(cfx::Backend::Morvek);
  m_hAudioStack = nullptr;
  VfxTrace(cfx::kTraceInfo, "CInternetCallControl::Release - Exiting \n");
  return 0;
}

// The advise carries no object pointer, so the target is found through the live token. With no
// live instance the event is dropped.
void CInternetCallControl::SessionAdviseCallback(DWORD message, SMCALL call, LPARAM datum, LPARAM extra) {
  const cfx::CallbackToken token = gLiveInstance.load();
  if (token == 0) {
    return;
  }
  // The previous value is kept and put back because a delivery may cause another one on the same
  // thread; the outer handler then still reads its own extra value.
  const LPARAM saved = tAdviseExtra;
  tAdviseExtra = extra;
  // For message 4 the handler receives the fourth argument in place of the third. For other
  // messages it gets the third and can read the fourth through AdviseExtra.
  cfx::DeliverCallback(token, static_cast<int>(message), reinterpret_cast<LPARAM>(call), message == 4 ? extra : datum);
  tAdviseExtra = saved;
}

// A missing entry is treated as -1, so it is traced and returned like a refusal by the module. The
// other session setters below follow the same pattern.
int CInternetCallControl::SetAutoAnswer(DWORD value) {
  LONG r = cfx::Halvor().smSetAutoAnswer != nullptr ? cfx::Halvor().smSetAutoAnswer(m_hSession, value) : -1;
  if (r < 0) {
    VfxTrace(cfx::kTraceError, "SetAutoAnswer failed with HRESULT = %d\n", r);
  }
  return r;
}

// The name is kept in the object even when the module refuses it, and null is stored as empty
// text.
int CInternetCallControl::SetUserName(LPCSTR name) {
  m_strUserName = name != nullptr ? name : "";
  LONG r = cfx::Halvor().smSetUserName != nullptr ? cfx::Halvor().smSetUserName(m_hSession, m_strUserName) : -1;
  if (r < 0) {
    VfxTrace(cfx::kTraceError, "SetUserName failed with HRESULT = %d\n", r);
  }
  return r;
}

int CInternetCallControl::SetCanonicalName(LPCSTR name) {
  m_strCanonicalName = name != nullptr ? name : "";
  LONG r = cfx::Halvor().smSetCanonicalName != nullptr
               ? cfx::Halvor().smSetCanonicalName(m_hSession, m_strCanonicalName)
               : -1;
  if (r < 0) {
    VfxTrace(cfx::kTraceError, "SetCanonicalName failed with HRESULT = %d\n", r);
  }
  return r;
}

int CInternetCallControl::SetVideoType(DWORD value) {
  LONG r = cfx::Halvor().smSetVideoType != nullptr ? cfx::Halvor().smSetVideoType(m_hSession, value) : -1;
  if (r < 0) {
    VfxTrace(cfx::kTraceError, "SetVideoType failed with HRESULT = %d\n", r);
  }
  return r;
}

int CInternetCallControl::SetVendorInfo(BYTE country, BYTE extension, WORD manufacturer, LPCSTR product,
                                        LPCSTR version) {
  m_strVendorProduct = product != nullptr ? product : "";
  m_strVendorVersion = version != nullptr ? version : "";
  // The structure stores pointers to the member strings, which is why the arguments are copied
  // into members first. Pointing at the arguments would leave m_vendor dangling after the caller's
  // text is gone.
  m_vendor =
      cfx::SmVendorInfo{country, extension, manufacturer, 0, m_strVendorProduct.c_str(), m_strVendorVersion.c_str()};
  LONG r = cfx::Halvor().smSetVendorInfo != nullptr ? cfx::Halvor().smSetVendorInfo(m_hSession, &m_vendor) : -1;
  if (r < 0) {
    VfxTrace(cfx::kTraceError, "SetVendorInfo failed with HRESULT = %d\n", r);
  }
  return r;
}

// Only remembers the name; unlike the user name, nothing is sent to the session here.
int CInternetCallControl::SetAliasName(LPCSTR name) {
  m_strAliasName = name != nullptr ? name : "";
  return 0;
}

int CInternetCallControl::SetServerName(LPCSTR name) {
  m_strServerName = name != nullptr ? name : "";
  // The server name fills the second field of the call data and the email address the first. The
  // field is zeroed first, so a shorter name leaves no tail of the old one, and copying at most
  // one byte less than the field keeps a closing zero.
  std::memset(m_callData.data() + cfx::kCallDataFieldBytes, 0, cfx::kCallDataFieldBytes);
  std::memcpy(m_callData.data() + cfx::kCallDataFieldBytes, static_cast<LPCSTR>(m_strServerName),
              std::min<size_t>(m_strServerName.GetLength(), cfx::kCallDataFieldBytes - 1));
  return 0;
}

int CInternetCallControl::SetEmailAddress(LPCSTR address) {
  m_strEmail = address != nullptr ? address : "";
  // First field of the call data, with the same clearing and length limit as the server name.
  std::memset(m_callData.data(), 0, cfx::kCallDataFieldBytes);
  std::memcpy(m_callData.data(), static_cast<LPCSTR>(m_strEmail),
              std::min<size_t>(m_strEmail.GetLength(), cfx::kCallDataFieldBytes - 1));
  return 0;
}

int CInternetCallControl::SetIPAddress(LPCSTR address) {
  m_strConfiguredAddress = address != nullptr ? address : "";
  // The flag is set even for null or empty text, and GetIPAddress then returns that empty text as
  // a success. ClearIPAddress brings back the automatic search.
  m_bAddressConfigured = true;
  return 0;
}

int CInternetCallControl::ClearIPAddress() {
  m_strConfiguredAddress.Empty();
  m_bAddressConfigured = false;
  return 0;
}

// Tries three sources in turn: the configured address, the dial-up connection, then a lookup of
// the machine's own host name. The output is written only on success, so a failure leaves the
// caller's text unchanged.
int CInternetCallControl::GetIPAddress(CString& out) {
  if (m_bAddressConfigured) {
    out = m_strConfiguredAddress;
    return 0;
  }
  std::string dialUp;
  if (cfx::DialUpBound() && cfx::GetDialUpAddress(&dialUp) == 1) {
    out = dialUp.c_str();
    return 0;
  }
  char host[200] = {};
  if (gethostname(host, static_cast<int>(sizeof host)) != 0) {
    return CFX_ERR_GET_IPADDR_FAILED;
  }
  hostent* entry = gethostbyname(host);
  if (entry == nullptr) {
    const char* name = nullptr;
    // The name is only for the trace. Every lookup failure returns the same code, and errors not
    // listed here are not traced.
    switch (WSAGetLastError()) {
      case cfx::kWsaEintr:
        name = "WSAEINTR";
        break;
      case WSAEINPROGRESS:
        name = "WSAEINPROGRESS";
        break;
      case cfx::kWsaEnetdown:
        name = "WSAENETDOWN";
        break;
      case WSANOTINITIALISED:
        name = "WSANOTINITIALISED";
        break;
      case WSAHOST_NOT_FOUND:
        name = "WSAHOST_NOT_FOUND";
        break;
      case WSATRY_AGAIN:
        name = "WSATRY_AGAIN";
        break;
      case WSANO_RECOVERY:
        name = "WSANO_RECOVERY";
        break;
      case WSANO_DATA:
        name = "WSANO_DATA";
        break;
      default:
        break;
    }
    if (name != nullptr) {
      VfxTrace(cfx::kTraceInfo, "CInternetCallControl::GetIPAddress - %s", name);
    }
    return CFX_ERR_GET_IPADDR_FAILED;
  }
  if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return CFX_ERR_GET_IPADDR_FAILED;
  }
  // The first address in the list is used, with its bytes already in printing order. They are read
  // as unsigned so that a byte such as 200 does not print as -56.
  const auto* a = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
  out = cfx::Printf("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return 0;
}

// Any failure to open the wave mapper counts as in use, so a machine without a sound device also
// gives 1. Input is judged first, since the output is not probed after an input failure.
int CInternetCallControl::IsWaveDeviceInUse() {
  const cfx::WaveProbeResult r = cfx::ProbeWaveDevices();
  if (r.waveIn != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:IsWaveDeviceInUsed   WaveInOpen Return TRUE, Result = 0x%08X\n", r.waveIn);
    return 1;
  }
  if (r.waveOut != 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:IsWaveDeviceInUsed   WaveOutOpen Return TRUE, Result = 0x%08X\n", r.waveOut);
    return 1;
  }
  VfxTrace(cfx::kTraceInfo, "VFX:IsWaveDeviceInUsed   Return FALSE \n");
  return 0;
}

// Publishes the processor facts and the video limits derived from them to the registry. It returns
// 0 in every case, so the result says nothing about whether the limits were written.
int CInternetCallControl::SetTermCaps(DWORD flags) {
  const cfx::ProcessorFacts cpu = cfx::ReadProcessor();
  CRegistry::PutH323Setting("Lcl_Cpu_Genuine_Velor", nullptr, cpu.velor ? 1 : 0);
  CRegistry::PutH323Setting("Lcl_Cpu_Model", nullptr, static_cast<DWORD>(cpu.model));
  CRegistry::PutH323Setting("Lcl_Cpu_Family", nullptr, static_cast<DWORD>(cpu.family));
  CRegistry::PutH323Setting("Lcl_Cpu_SVQ", nullptr, cpu.svq ? 1 : 0);
  CRegistry::PutH323Setting("Lcl_Cpu_LXQ", nullptr, cpu.lxq ? 1 : 0);

  CVfxRegKey video;
  // If the key cannot be opened or created, the processor facts above are already stored, but the
  // limits and format choices keep their earlier values.
  if (video.Create(HKEY_LOCAL_MACHINE, m_strSettingsKey + "\\video") != ERROR_SUCCESS) {
    return 0;
  }
  cfx::TermCapsInput in;
  in.clockHz = cpu.clockHz;
  in.svq = cpu.svq != 0;
  in.highBandwidth = (flags & kCreateHighBandwidth) != 0;
  // The order must match the slots ComputeTermCaps expects: three sending values, then three
  // receiving ones, each from the smallest picture size to the largest.
  static constexpr const char* kStored[6] = {"LclTxSQCIFMPI", "LclTxQCIFMPI", "LclTxCIFMPI",
                                             "LclRxSQCIFMPI", "LclRxQCIFMPI", "LclRxCIFMPI"};
  for (int i = 0; i < 6; ++i) {
    DWORD v = 0;
    // A value that cannot be read becomes 0, which ComputeTermCaps takes as a request for its
    // default.
    in.stored[i] = video.GetDWORD(kStored[i], &v) == ERROR_SUCCESS ? v : 0;
  }
  in.txRate = GetConnectRate(true);
  in.rxRate = GetConnectRate(false);
  const cfx::TermCaps caps = cfx::ComputeTermCaps(in);

  static constexpr const char* kEntries[3] = {"Lcl_H263SQCIF_CAP", "Lcl_H263QCIF_CAP", "Lcl_H263CIF_CAP"};
  // Stops after SQCIF and QCIF; CIF is written below, and only when SVQ is present.
  for (int i = 0; i < 2; ++i) {
    CRegistry::PutH323Setting("Tx_MPI", kEntries[i], caps.tx[i]);
    CRegistry::PutH323Setting("Rx_MPI", kEntries[i], caps.rx[i]);
  }
  if (in.svq) {
    CRegistry::DisableH323Format(7);
    CRegistry::PutH323Setting("Tx_MPI", kEntries[2], caps.tx[2]);
    CRegistry::PutH323Setting("Rx_MPI", kEntries[2], caps.rx[2]);
  } else {
    CRegistry::DisableH323Format(3);
  }
  // Must come after the loop above, because it replaces the sending QCIF interval just written
  // there with 3. The receiving interval is left alone.
  if ((flags & kCreateRestrictQcif) != 0) {
    CRegistry::DisableH323Format(7);
    CRegistry::PutH323Setting("Tx_MPI", kEntries[1], 3);
  }
  {
    CVfxRegKey wdm(HKEY_LOCAL_MACHINE, m_strSettingsKey + "\\CurrentVersion\\Settings\\Wdmaud32");
    wdm.SetDWORD("BBConnection", in.highBandwidth ? 1 : 0);
  }
  // The same limit goes to all three picture sizes in both directions, CIF included, even when no
  // CIF interval was written.
  for (const char* entry : kEntries) {
    CRegistry::PutH323Setting("Tx_MaxBitrate", entry, caps.maxBitRate);
    CRegistry::PutH323Setting("Rx_MaxBitrate", entry, caps.maxBitRate);
  }
  return 0;
}
