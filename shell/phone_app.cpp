#include "phone_app.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "callcontrol/debugwindow.h"
#include "callcontrol/tapiapphook.h"
#include "com/com.h"
#include "shellbase/c8dib.h"
#include "shellbase/c8pal.h"
#include "connection_store.h"
#include "shellbase/cpu_info.h"
#include "ip_address_watch.h"
#include "shellbase/modal_support.h"
#include "kernel/cmdline.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "modules/modules.h"
#include "net_config.h"
#include "phone_app_helpers.h"
#include "phone_app_parts.h"
#include "shellbase/property_store.h"
#include "ras_helper.h"
#include "shellbase/registration.h"
#include "shellbase/registry_key.h"
#include "resource_ids.h"
#include "resources/resourceapi.h"
#include "resources/restypes.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_store.h"
#include "splash_screen.h"
#include "shellbase/tapi_location.h"

namespace {

const UINT g_internalMessage = RegisterWindowMessageA("Velor.Palisant.Ombrel.2.0.Internal");
const UINT g_tvcfVideoDisconnectMessage = RegisterWindowMessageA("Velor.Palisant.Ombrel.3.0.TVCF.VideoDisconnect");

C8Pal* g_pAppPalette = nullptr;

constexpr WORD kShowEula = 5102;
constexpr WORD kAvWizardComplete = 10040;
constexpr WORD kNumNonWdmCaptureDevices = 10094;
constexpr WORD kIgnoreBroadcastInterfaces = 1601;
constexpr WORD kIgnoreInterface = 1602;
constexpr WORD kHelpPath = 10080;
constexpr WORD k323HelpPath = 10081;
constexpr UINT kProcessorNameString = 62230;
constexpr UINT kDiskLowString = 62101;
constexpr UINT kPaletteBitmap = 261;
constexpr DWORD kSplashPauseMs = 2000;
// Longest pending "/call" address read from the registry; the record refuses more than 255 anyway.
constexpr int kMaxPendingAddress = 255;

bool Has(const CString& lowered, LPCSTR option) { return lowered.Find(option) >= 0; }

// Every option is found anywhere in the line, whatever its case; an argument holding none of them is
// ignored. "/relaunch" is the program's own, never typed.
constexpr const char* kOptions[] = {"/call", "/nologo", "/323", "/324", "/register", "/deregister", "/relaunch"};

// Text from outside (an argument, a registry value) with its control characters shown as '?', so
// that a line on the terminal cannot be turned into commands to it.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// The start says on its standard error what a person who started it from a terminal cannot see: its
// windows may be on another screen, behind others, or (headless) on none.
void Tell(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// "" when every argument holds an option.
std::string IgnoredArgumentsNote(const CString& received) {
  std::vector<std::string> args = qz::SplitCommandLine("qz30 " + std::string(static_cast<LPCSTR>(received)));
  std::string ignored;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string lowered = args[i];
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool known = false;
    for (const char* option : kOptions) known = known || lowered.find(option) != std::string::npos;
    if (!known) ignored += (ignored.empty() ? "\"" : " \"") + Printable(args[i]) + "\"";
  }
  if (ignored.empty()) return "";
  return "qz30 ignores " + ignored + ": its options are /call, /nologo, /323, /324, /register and /deregister.";
}

// The whole string, or "" when the module lacks it.
CString LoadText(HINSTANCE module, UINT id) {
  char text[1024];
  const int n = module ? LoadStringA(module, id, text, sizeof text) : 0;
  return n > 0 ? CString(text) : CString();
}

// What the catalogue's computed defaults need of the machine.
ShellCatalogueContext GatherCatalogueContext(int startMode, HINSTANCE resources) {
  ShellCatalogueContext context;
  context.startMode = startMode;
  GetTapiCountryName(context.locationCountryName);
  BOOL ras = FALSE, adapter = FALSE;
  IsRasInstalled(&ras);
  HasDialUpAdapter(&adapter);
  if (ras && adapter) {
    CRasHelper helper;
    int entries = 0;
    context.dialUpUsable = helper.Load() == 0 && helper.EnumEntries(&entries) == 0 && entries >= 1;
    helper.FreeEntries();
    helper.Unload();
  }
  {
    CIpAddressWnd watcher;
    CString address;
    if (watcher.Init()) {
      watcher.GetLocalAddress(address);
      watcher.Cleanup();
    }
    context.hasLocalAddress = !address.IsEmpty();
  }
  context.lumaro = IsLumaroCpu();
  context.lxq = IsLXQSupported();
  context.processorName = LoadText(resources, kProcessorNameString);
  return context;
}

}  // namespace

UINT InternalMessage() { return g_internalMessage; }
UINT TvcfVideoDisconnectMessage() { return g_tvcfVideoDisconnectMessage; }

CPhoneApp* GetPhoneApp() { return dynamic_cast<CPhoneApp*>(AfxGetApp()); }
C8Pal* GetAppPalette() { return g_pAppPalette; }

BEGIN_MESSAGE_MAP(CPhoneApp, CWinApp)
END_MESSAGE_MAP()

CPhoneApp::CPhoneApp() : CWinApp("Ombrel") {}

CPhoneApp::~CPhoneApp() {
  // Whatever ExitInstance did not reach: the splash joined and the global store pointer cleared
  // before what they read goes.
  m_pSplash.reset();
  DestroyShellStore();
  ReleaseStartupMutex();
}

void CPhoneApp::ClearPendingCall() {
  m_strPendingAddress = "";
  m_nPendingType = 0;
  m_bPendingCall = FALSE;
}

void CPhoneApp::SetPendingCall(const ForwardedCall& call) {
  m_strPendingAddress = call.address;
  m_nPendingType = call.type;
  m_bPendingCall = TRUE;
}

int CPhoneApp::DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt) {
  return RunPhoneMessageBox(this, lpszPrompt, nType, nIDPrompt, dynamic_cast<IMessageBoxHost*>(m_pMainDialog));
}

int CPhoneApp::Message(LPCSTR text, UINT type) { return GetPhoneAppParts().showMessage(text, type); }

int CPhoneApp::MessageId(UINT id, UINT type) {
  CString text = LoadText(m_hResources, id);
  if (text.IsEmpty()) {
    // The module lacks the text: say at least which message it was.
    char fallback[96];
    std::snprintf(fallback, sizeof fallback, "Ombrel cannot go on (message %u).", id);
    text = fallback;
  }
  return Message(text, type);
}

bool CPhoneApp::RelaunchRegistered(const CString& received) {
  char exe[MAX_PATH];
  if (GetModuleFileNameA(nullptr, exe, sizeof exe) == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return false;
  // The arguments as received (never the program's own name again), behind the quoted program path.
  CString command = CString("\"") + exe + "\"";
  if (!received.IsEmpty()) command += CString(" ") + received;
  command += " /relaunch";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string buffer(static_cast<LPCSTR>(command));
  if (!CreateProcessA(exe, buffer.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool CPhoneApp::AcquireStartupMutex() {
  m_hStartupMutex = CreateMutexA(nullptr, FALSE, kStartupMutexName);
  if (!m_hStartupMutex) return false;
  // An abandoned mutex (its holder died) is held all the same: a dead holder must not shut every later
  // start out of the running instance.
  const DWORD wait = WaitForSingleObject(m_hStartupMutex, INFINITE);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    CloseHandle(m_hStartupMutex);
    m_hStartupMutex = nullptr;
    return false;
  }
  m_bMutexOwned = true;
  return true;
}

void CPhoneApp::ReleaseStartupMutex() {
  if (m_bMutexOwned) {
    m_bMutexOwned = false;
    ReleaseMutex(m_hStartupMutex);
  }
  // Released and closed: this process keeps nothing of it alive.
  if (m_hStartupMutex) {
    CloseHandle(m_hStartupMutex);
    m_hStartupMutex = nullptr;
  }
}

void CPhoneApp::TakeStartupMutexForShutdown() {
  if (m_bMutexOwned) return;
  if (!m_hStartupMutex) m_hStartupMutex = CreateMutexA(nullptr, FALSE, kStartupMutexName);
  if (!m_hStartupMutex) return;
  // A second start holds the mutex while it forwards its call to this window: the wait serves the
  // messages sent to this thread, so that start is answered (and refused) at once instead of timing out.
  for (;;) {
    const DWORD wait = MsgWaitForMultipleObjects(1, &m_hStartupMutex, FALSE, INFINITE, QS_SENDMESSAGE);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0) {
      m_bMutexOwned = true;
      return;
    }
    if (wait != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
}

void CPhoneApp::ReadPendingCall() {
  CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
  CString address;
  DWORD type = 0;
  if (key.GetString("CallTo", address) != ERROR_SUCCESS || key.GetDWORD("CallToType", &type) != ERROR_SUCCESS) return;
  // An address the forwarding record cannot carry whole is refused, not cut.
  if (address.GetLength() > kMaxPendingAddress) return;
  m_strPendingAddress = address;
  m_nPendingType = static_cast<int>(type);
  m_bPendingCall = TRUE;
}

BOOL CPhoneApp::LoadResourceDll() {
  // The resource module is data: none of its code could ever run.
  m_hResources = LoadLibraryExA("qzresen.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m_hResources) m_hResources = LoadLibraryExA("qzres.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m_hResources) {
    char text[128];
    std::snprintf(text, sizeof text, kResourceModuleErrorFormat, "qzres.lrc");
    Message(text, MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
  }
  AfxSetResourceHandle(m_hResources);
  return TRUE;
}

void CPhoneApp::CreateProperties() {
  DestroyShellStore();
  m_pShellStore = CreateShellProperties(GatherCatalogueContext(m_nStartMode, m_hResources));
  SetShellStore(m_pShellStore.get());
}

void CPhoneApp::DestroyShellStore() {
  if (!m_pShellStore) return;
  SetShellStore(nullptr);
  m_pShellStore.reset();  // saves every changed persistent property
}

COLORREF CPhoneApp::GetBackgroundColor() { return GetSkinColor(134); }

void CPhoneApp::BuildPalette() {
  auto picture = std::make_unique<C8DIB>();
  if (!picture->LoadFromResource(m_hResources, MAKEINTRESOURCEA(kPaletteBitmap))) return;
  auto palette = std::make_unique<C8Pal>();
  if (palette->CreateFromDIB(picture.get())) g_pAppPalette = palette.release();
}

void CPhoneApp::CloseSplash(DWORD waitMs) {
  if (!m_pSplash) return;
  Sleep(waitMs);
  m_pSplash->HideSplash();
  m_pSplash.reset();
}

bool CPhoneApp::RunLicence() {
  CloseSplash(kSplashPauseMs);
  if (GetPhoneAppParts().runLicenceDialog() != IDOK) return false;
  m_pShellStore->SetInt(this, kShowEula, 0);
  return true;
}

bool CPhoneApp::CheckSetupWizard() {
  const auto stored = static_cast<unsigned>(m_pShellStore->GetInt(kNumNonWdmCaptureDevices));
  const bool grown = static_cast<unsigned>(CountCaptureDrivers()) > stored;
  const int complete = m_pShellStore->GetInt(kAvWizardComplete);
  if (!grown && complete != 0) return true;
  const int mode = complete == 1 && grown ? 8 : 0;
  CloseSplash(kSplashPauseMs);
  m_pShellStore->SaveAll();
  RunSetupWizard(nullptr, mode);
  m_pShellStore->LoadAll();
  if (complete == 0) CreateProperties();  // every property again from what the wizard stored
  return m_pShellStore->GetInt(kAvWizardComplete) != 0;
}

BOOL CPhoneApp::InitInstance() {
  const CString received = m_lpCmdLine ? m_lpCmdLine : "";
  CString line = received;
  line.MakeLower();

  if (registration::RunRegistrationSwitch(received) != registration::Switch::None) return FALSE;

  if (!registration::IsApplicationRegistered()) {
    // Registrations that cannot be written would make every start relaunch and end at once: say so.
    if (Has(line, "/relaunch") || !registration::RegisterApplication() || !registration::IsApplicationRegistered()) {
      Message(kRegistrationFailedText, MB_OK | MB_ICONEXCLAMATION);
      return FALSE;
    }
    RelaunchRegistered(received);
    return FALSE;
  }

  if (const std::string note = IgnoredArgumentsNote(received); !note.empty()) Tell(note);

  if (!AcquireStartupMutex()) return FALSE;

  const bool callAsked = Has(line, "/call");
  if (callAsked) ReadPendingCall();

  if (CWnd* running = FindRunningInstance()) {
    const HWND target = running->GetSafeHwnd();
    // Nothing of this process is shared any more: let the running instance start or end freely.
    ReleaseStartupMutex();
    ForwardedCallRecord record;
    const bool forwarding = m_bPendingCall && BuildForwardedCall(m_strPendingAddress, m_nPendingType, record);
    const bool handed = forwarding && ForwardCall(target, record);
    BringInstanceForward(target);
    const std::string call = "the call to " + Printable(static_cast<LPCSTR>(m_strPendingAddress));
    if (handed)
      Tell("qz30 is already running: " + call + " was handed to it.");
    else if (forwarding)
      Tell("qz30 is already running but did not take " + call + " (it did not answer); brought it to the front.");
    else if (callAsked)
      Tell("qz30 is already running: brought it to the front. No call was handed to it: \"/call\" hands over "
           "the one waiting in the registry's CallTo and CallToType, and there was none to hand over.");
    else
      Tell("qz30 is already running: brought it to the front.");
    return FALSE;
  }

  m_nStartMode = Has(line, "/323") ? 2 : Has(line, "/324") ? 1 : 0;
  if (!LoadResourceDll()) return FALSE;

  if (IsDiskSpaceLow(kLowDiskLimitKB)) {
    MessageId(kDiskLowString, MB_OK);
    return FALSE;
  }
  // Without OLE the program goes on; only drag and drop between programs is lost.
  m_bOleInitialized = SUCCEEDED(OleInitialize(nullptr));
  if (!m_bOleInitialized) MessageId(IDS_START_OLE_FAILED, 0);

  // The store makes and ends the debug window and the process's TAPI application object through these.
  static const ConnectionHelperHooks hooks{.createDebugWindow = CreateDebugWindow,
                                           .destroyDebugWindow = DestroyDebugWindow,
                                           .createTapiApplication = CreateTapiApplication,
                                           .destroyTapiApplication = DestroyTapiApplication};
  SetConnectionHelperHooks(&hooks);
  m_nConnectionStoreFlag = CreateConnectionProperties();
  m_bConnectionStoreMade = TRUE;
  CreateProperties();

  const CString ignore = m_pShellStore->GetString(kIgnoreInterface);
  m_pNetConfig = std::make_unique<CNetConfig>(ignore.IsEmpty() ? nullptr : static_cast<LPCSTR>(ignore),
                                              m_pShellStore->GetInt(kIgnoreBroadcastInterfaces) == 0);

  {
    const HDC screen = CreateCompatibleDC(nullptr);
    const int bits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 0;
    if (screen) DeleteDC(screen);
    if (bits < 8) {
      MessageId(IDS_START_COLOR_DEPTH, 0);
      return FALSE;
    }
  }
  BuildPalette();

  if (!Has(line, "/nologo")) m_pSplash = std::make_unique<CSplashScreen>(m_hResources);

  if (m_pShellStore->GetInt(kShowEula) == 1 && !RunLicence()) return FALSE;
  if (!CheckSetupWizard()) return FALSE;

  {
    CRegistryKey wizard(HKEY_LOCAL_MACHINE, kWizardKey);
    DWORD defaultPhone = 0;
    wizard.GetDWORD("DefaultPhone", &defaultPhone);
    wizard.SetDWORD("DefaultPhone", 0);
    wizard.Close();
    if (defaultPhone != 0) registration::RegisterH323FileType();
  }

  m_pShellStore->SetInt(nullptr, kNumNonWdmCaptureDevices, CountCaptureDrivers());
  m_pShellStore->SaveAll();

  const CString help = m_pShellStore->GetString(IsInternetOnly() ? k323HelpPath : kHelpPath);
  if (!help.IsEmpty()) {
    m_strHelpFilePath = help;
    m_pszHelpFilePath = m_strHelpFilePath;
  }

  Enable3dControls();

  m_pMainDialog = GetPhoneAppParts().createMainDialog();
  if (m_pMainDialog) {
    m_pMainWnd = m_pMainDialog;
    SetPropA(m_pMainDialog->GetSafeHwnd(), kInstanceProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(1)));
  }

  ReleaseStartupMutex();
  return TRUE;
}

int CPhoneApp::ExitInstance() {
  // A splash still up (the main dialog never came) is joined before the store it was made from goes.
  if (m_pSplash) {
    m_pSplash->HideSplash();
    m_pSplash.reset();
  }
  if (m_pMainDialog) {
    if (m_pMainWnd == m_pMainDialog) m_pMainWnd = nullptr;
    GetPhoneAppParts().destroyMainDialog(m_pMainDialog);
    m_pMainDialog = nullptr;
  }
  delete g_pAppPalette;
  g_pAppPalette = nullptr;
  // Torn down whatever its set-up answered, so its changed properties are saved and the OEM library
  // is let go in every case.
  if (m_bConnectionStoreMade) {
    DestroyConnectionProperties();
    m_bConnectionStoreMade = FALSE;
  }
  m_pNetConfig.reset();
  DestroyShellStore();
  if (m_hResources) {
    if (AfxGetResourceHandle() == m_hResources) AfxSetResourceHandle(m_hInstance);
    FreeLibrary(m_hResources);
    m_hResources = nullptr;
  }
  if (m_bOleInitialized) {
    OleUninitialize();
    m_bOleInitialized = FALSE;
  }
  // A start that ended early lets the next one in at once.
  ReleaseStartupMutex();
  // The quit's code: 0 for an ordinary end, non-zero when start-up could not finish.
  return CWinApp::ExitInstance();
}
