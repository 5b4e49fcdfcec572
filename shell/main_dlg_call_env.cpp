// The call side's real surroundings, and its pure rules.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "c323connection.h"
#include "c324connection.h"
#include "c324tvcfconnection.h"
#include "call_dlg.h"
#include "directory_layer.h"
#include "framework/afxwin.h"
#include "ip_address_watch.h"
#include "main_dlg_calls.h"
#include "mm/mmsystem.h"
#include "mm/playsound.h"
#include "net/winsock.h"
#include "net_config.h"
#include "shellbase/tapi_location.h"
#include "phone_app.h"
#include "registry/registry.h"
#include "ras_helper.h"
#include "shellbase/info_dialogs.h"
#include "shellbase/modal_support.h"
#include "speed_dial_dlgs.h"
#include "user/sysparams.h"
#include "win32.h"

namespace maindlg {

namespace {

// The WAVE resource of the resource module that rings an incoming call.
constexpr WORD kRingSound = 392;

// Null when there is no application object; the adapter and route methods then answer FALSE.
CNetConfig* NetConfig() {
  CPhoneApp* app = GetPhoneApp();
  return app ? app->GetNetConfig() : nullptr;
}

// The environment's methods take the base CConnection, so the kind is checked at run time before
// the cast. Null or a connection of another kind gives null, which each caller turns into its own
// failure value: -1, 90 or 0.
C323Connection* Internet(CConnection* c) {
  return c && c->IsKindOf(RUNTIME_CLASS(C323Connection)) ? static_cast<C323Connection*>(c) : nullptr;
}
// IsKindOf also accepts derived classes, so the talk-first and the switch-modem connections can
// both pass through here if they derive from C324Connection.
C324Connection* Telephone(CConnection* c) {
  return c && c->IsKindOf(RUNTIME_CLASS(C324Connection)) ? static_cast<C324Connection*>(c) : nullptr;
}

// A string value read without creating anything: the key opened read-only, at most 1024 bytes.
bool ReadRegistryText(HKEY root, LPCSTR path, LPCSTR name, CString& text) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char buffer[1025] = {};
  // One byte less than the buffer is offered, leaving room for a terminator. A value of more than
  // 1024 bytes makes the query fail, so it is refused and not cut short.
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  // Only plain strings are accepted; REG_EXPAND_SZ is refused as well. On failure the caller's
  // text is left as it was.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  // The registry does not promise a terminated string, so one is added at the returned size. A
  // full 1024-byte value puts the zero at index 1024, the last byte of the buffer.
  buffer[std::min<DWORD>(size, sizeof buffer - 1)] = 0;
  text = buffer;
  return true;
}

class CDefaultCallEnvironment : public ICallEnvironment {
 public:
  // Both pointers are borrowed and may be null, and the methods that use them test for that. If
  // given, they must outlive this object.
  CDefaultCallEnvironment(CIpAddressWnd* watch, CRasHelper* ras) : m_pWatch(watch), m_pRas(ras) {}

  std::unique_ptr<CConnection> NewInternetConnection(IConnectionListener* listener) override {
    return std::make_unique<C323Connection>(listener);
  }
  int CreateCallControl(CConnection* c, LPCSTR name, LPCSTR email, LPCSTR server, LPCSTR local, BOOL dialUp,
                        BOOL high) override {
    C323Connection* i = Internet(c);
    return i ? i->CreateCallControl(name, email, server, local, dialUp, high) : -1;
  }
  int SetEmailAddress(CConnection* c, LPCSTR a) override {
    C323Connection* i = Internet(c);
    return i ? i->SetEmailAddress(a) : -1;
  }
  int SetDirectoryServer(CConnection* c, LPCSTR s) override {
    C323Connection* i = Internet(c);
    return i ? i->SetDirectoryServer(s) : -1;
  }
  // The two bandwidth calls report 90, not -1, when the connection is not an Internet one.
  // CBitRateTarget passes that code through to the bit-rate dialog.
  int SetBandwidth(CConnection* c, DWORD rate) override {
    C323Connection* i = Internet(c);
    return i ? i->SetBandwidth(rate) : 90;
  }
  int GetMaxBandwidth(CConnection* c, DWORD* rate) override {
    C323Connection* i = Internet(c);
    return i ? i->GetMaxBandwidth(rate) : 90;
  }
  int CanAdjustBandwidth(CConnection* c) override {
    C323Connection* i = Internet(c);
    return i ? i->CanAdjustBandwidth() : 0;
  }
  // A talk-first modem's calls start on the telephone sets; a switch modem's go to video in the call.
  std::unique_ptr<CConnection> NewPotsConnection(IConnectionListener* listener, BOOL voiceFirst) override {
    if (voiceFirst) return std::make_unique<C324TVCFConnection>(listener);
    return std::make_unique<C324TapiConnection>(listener);
  }
  int ConnectLine(CConnection* c, LPCSTR line, BOOL high) override {
    C324Connection* t = Telephone(c);
    return t ? t->Connect(line, high) : -1;
  }
  void EnableT120(CConnection* c, BOOL enable) override {
    if (C324Connection* t = Telephone(c)) t->EnableT120(enable);
  }

  // The leading :: is needed in these wrappers: without it the name would find the member itself
  // and recurse without end. The same holds for Sleep below.
  int DirectoryLogOn(LPCSTR local) override { return ::DirectoryLogOn(local); }
  int DirectoryLogOff() override { return ::DirectoryLogOff(); }
  int DirectoryResolve(LPCSTR name, LPCSTR secondary) override {
    return ::DirectoryResolve(DIR_RESOLVE_BY_NAME, name, secondary);
  }
  int DirectoryCancelResolve() override { return ::DirectoryCancelResolve(); }
  BOOL DirectoryIsResolving() override { return ::DirectoryIsResolving(); }

  BOOL HasAddress() override { return m_pWatch ? m_pWatch->HasAddress() : FALSE; }
  CString LocalAddress() override {
    CString a;
    if (m_pWatch) m_pWatch->GetLocalAddress(a);
    return a;
  }
  int CountAddresses() override { return m_pWatch ? m_pWatch->CountAddresses() : 0; }
  BOOL DialUpAddress(CString& a) override { return m_pWatch ? m_pWatch->GetDialUpAddress(a) : FALSE; }
  BOOL RefreshAdapters() override {
    CNetConfig* n = NetConfig();
    return n ? n->Refresh() : FALSE;
  }
  BOOL HasAdapterAddress(LPCSTR adapter) override {
    CNetConfig* n = NetConfig();
    return n ? n->HasAdapterAddress(adapter) : FALSE;
  }
  BOOL GetAdapterAddress(LPCSTR adapter, CString& a) override {
    CNetConfig* n = NetConfig();
    return n ? n->GetAdapterAddress(adapter, a) : FALSE;
  }
  BOOL SetDefaultRoute(LPCSTR adapter) override {
    CNetConfig* n = NetConfig();
    return n ? n->SetDefaultRoute(adapter) : FALSE;
  }
  BOOL RestoreDefaultRoute(LPCSTR adapter) override {
    CNetConfig* n = NetConfig();
    return n ? n->RestoreDefaultRoute(adapter) : FALSE;
  }
  // Uses a helper of its own, so it can answer even when m_pRas is null. After a successful Load,
  // Unload runs whether or not the query worked, and a failed query counts as not connected.
  BOOL DialUpConnected() override {
    CRasHelper helper;
    if (helper.Load() != 0) return FALSE;
    BOOL up = FALSE;
    const bool ok = helper.IsConnected(&up) == 0;
    helper.Unload();
    return ok && up;
  }
  BOOL CanDial() override { return m_pRas != nullptr; }
  HRESULT Dial(LPCSTR entry) override { return m_pRas ? m_pRas->Dial(entry) : E_FAIL; }
  HRESULT HangUpDialUp() override { return m_pRas ? m_pRas->HangUp() : E_FAIL; }

  // No default sound: without the resource the call rings silently.
  void Ring(BOOL on) override {
    // The asynchronous flag returns control at once and the loop flag repeats the sound, so it
    // goes on until Ring(FALSE) stops it by playing a null sound.
    if (on) {
      PlaySound(MAKEINTRESOURCEA(kRingSound), AfxGetResourceHandle(),
                SND_RESOURCE | SND_ASYNC | SND_LOOP | SND_NODEFAULT);
    } else {
      PlaySound(nullptr, nullptr, 0);
    }
  }
  // The index selects the setting: 0 for the screen saver, 1 for low power, 2 for power off.
  // Another index, a null pointer or a failed query returns FALSE and leaves the caller's value
  // untouched.
  BOOL GetSaverActivity(int which, int* active) override {
    static constexpr UINT kGet[] = {SPI_GETSCREENSAVEACTIVE, SPI_GETLOWPOWERACTIVE, SPI_GETPOWEROFFACTIVE};
    if (which < 0 || which > 2 || !active) return FALSE;
    BOOL value = FALSE;
    if (!SystemParametersInfo(kGet[which], 0, &value, 0)) return FALSE;
    *active = value ? 1 : 0;
    return TRUE;
  }
  // Told to the other windows but not written to the profile, so a session that ends mid-call keeps
  // the person's saved settings.
  void SetSaverActivity(int which, int active) override {
    // Must keep the same order as kGet in GetSaverActivity, or a value read from one setting would
    // be written back to another.
    static constexpr UINT kSet[] = {SPI_SETSCREENSAVEACTIVE, SPI_SETLOWPOWERACTIVE, SPI_SETPOWEROFFACTIVE};
    if (which < 0 || which > 2) return;
    SystemParametersInfo(kSet[which], active ? TRUE : FALSE, nullptr, SPIF_SENDWININICHANGE);
  }

  // Checks that a recording and a playback device can each be opened with the format below. The
  // input is closed before the output is opened, so success does not show that both work at the
  // same time. A device that cannot be opened because another program holds it also gives FALSE.
  BOOL TryWaveDevices() override {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.wBitsPerSample = 16;
    // For PCM these two follow from the fields above: 1 channel of 16 bits is 2 bytes a sample,
    // and 8000 samples a second make 16000 bytes. They must change together with the format.
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 16000;
    HWAVEIN in = nullptr;
    if (waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return FALSE;
    waveInClose(in);
    HWAVEOUT out = nullptr;
    if (waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return FALSE;
    waveOutClose(out);
    return TRUE;
  }
  // The tick count wraps to 0 after about 49.7 days, so times should be compared by unsigned
  // subtraction, not by which is larger.
  DWORD Now() override { return GetTickCount(); }
  void Sleep(DWORD ms) override { ::Sleep(ms); }

  // Works in two steps: the node number leads to a hardware key, and that key under Enum holds the
  // description. Node 0xC29A, for example, is looked up under "Config Manager\Enum\C29A".
  // HKEY_DYN_DATA exists on Windows 95, 98 and Me; elsewhere the first read fails and the result
  // is FALSE.
  BOOL DeviceDescription(DWORD node, CString& description) override {
    char path[48];
    snprintf(path, sizeof path, "Config Manager\\Enum\\%X", static_cast<unsigned>(node));
    CString hardwareKey;
    if (!ReadRegistryText(HKEY_DYN_DATA, path, "HardWareKey", hardwareKey) || hardwareKey.IsEmpty()) return FALSE;
    // A key under "Enum" (the registry has no way out of it); one longer than a key path can be is none.
    if (hardwareKey.GetLength() > 200) return FALSE;
    return ReadRegistryText(HKEY_LOCAL_MACHINE, CString("Enum\\") + hardwareKey, "DeviceDesc", description);
  }
  CString LocationCountryCode() override {
    CString country;
    GetTapiCountryCode(country);
    return country;
  }
  std::string LookUpHost(const std::string& host) override {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return "";
    std::string result;
    if (hostent* h = gethostbyname(host.c_str()); h && h->h_addr_list) {
      // The list's last address is the one called.
      for (char** a = h->h_addr_list; *a; ++a) {
        in_addr addr{};
        memcpy(&addr, *a, sizeof addr);
        // The text is copied into the string straight away, because inet_ntoa returns a buffer
        // that the next call overwrites. With two addresses the second pass replaces the first.
        if (const char* text = inet_ntoa(addr)) result = text;
      }
    }
    // Each successful WSAStartup needs its own WSACleanup, so any new return added above must also
    // call it.
    WSACleanup();
    return result == "127.0.0.1" ? "" : result;
  }

  int Box(DWORD dismiss, UINT id, UINT type, UINT help) override { return ShowMessageBoxId(dismiss, id, type, help); }
  int PlainBox(UINT id, UINT type) override { return AfxMessageBox(id, type); }
  INT_PTR RunModal(Modal, CDialog* dialog) override { return dialog->DoModal(); }
  int RunDialController(CDialController* controller) override { return controller->Run(); }
  INT_PTR RunSpeedDialEditor(CWnd* parent, CSpeedDialEntry& entry, BOOL internet) override {
    if (internet) {
      CSpeedDialInternetEditor editor(parent, entry);
      // Folds the editor's results into two: 1 becomes IDOK and everything else counts as a
      // cancel.
      return editor.DoModal() == 1 ? IDOK : IDCANCEL;
    }
    CSpeedDialPhoneDlg editor(parent, entry);
    return editor.DoModal();
  }
  INT_PTR RunNotice(Modal, UINT templateId, int titleId, DWORD dismiss, int* dontShowAgain) override {
    CWnd* owner = AfxGetMainWnd();
    CModalSupport support;
    // With no main window the notice has no parent, and End is skipped below because BeginDialog
    // was not called.
    CWnd* parent = owner ? support.BeginDialog(dismiss, owner) : nullptr;
    CInfoDlg notice(parent, templateId, titleId);
    notice.m_bModeless = FALSE;
    const INT_PTR result = notice.DoModal();
    if (parent) support.End();
    // Read from the dialog object after it has closed, whatever the result, so a caller gets the
    // tick even on a cancel.
    if (dontShowAgain) *dontShowAgain = notice.m_bDontShowAgain;
    return result;
  }

 private:
  CIpAddressWnd* m_pWatch;
  CRasHelper* m_pRas;
};

}  // namespace

// The caller owns the returned environment but must keep both arguments alive as long as it is in
// use.
std::unique_ptr<ICallEnvironment> MakeDefaultCallEnvironment(CIpAddressWnd* watch, CRasHelper* ras) {
  return std::make_unique<CDefaultCallEnvironment>(watch, ras);
}

// Known reasons map to a fixed message whatever the two flags say. For other reasons the flags
// decide: an Internet call that was still ringing at the far end gives 62123, the same message as
// reason 22, and anything else gives 62131.
UINT DisconnectReasonBox(int reason, bool internet, bool remoteRinging) {
  switch (reason) {
    case 21: return 61154;
    case 22: return 62123;
    case 23: case 31: case 32: case 33: return 62203;
    case 24: return 61153;
    case 25: return 62124;
    case 26: return 62199;
    case 27: return 62200;
    case 28: return 62201;
    case 29: return 62202;
    case 100: return 62232;
    case 101: return 62233;
    case 37: return box::kNetworkDown;
    default: return internet && remoteRinging ? 62123 : 62131;
  }
}

// The checks run in order of precedence. A pending address, unless the guided call has started,
// settles the plan alone: types 1 and 2 give side 1, any other type side 2. An existing Internet
// connection then leaves the plan at its defaults. Otherwise any one of three facts is enough to
// ask for the Internet side.
StartupPlan PlanStartup(const StartupFacts& f) {
  StartupPlan p;
  if (f.pendingAddress && !f.guidedCallStarted) {
    p.pendingSide = f.pendingType == 1 || f.pendingType == 2 ? 1 : 2;
    return p;
  }
  if (f.haveInternet) return p;
  p.internet = f.internetOnly || f.autoStartPots == 0 || f.callType == 1;
  p.telephoneWithoutInternet = f.telephoneVideo;
  return p;
}

// Version 0 turns off both the tools and the directory, and 3 or above the tools alone. Versions 1
// and 2, and negative numbers, leave the defaults of the result.
ConferencingCheck CheckConferencingVersion(int version) {
  ConferencingCheck c;
  if (version == 0) {
    c.toolsOff = true;
    c.directoryOff = true;
  } else if (version >= 3) {
    c.toolsOff = true;
  }
  return c;
}

// Zero or negative seconds give 0. Otherwise 30 becomes 30000, and the cap of 2147483 seconds
// gives 2147483000, which still fits a signed 32-bit value; capping before the multiplication
// prevents overflow.
UINT CallLengthMs(int seconds) {
  if (seconds <= 0) return 0;
  // A window timer holds a signed 32-bit period.
  constexpr int kMaxSeconds = INT_MAX / 1000;
  return static_cast<UINT>(std::min(seconds, kMaxSeconds)) * 1000u;
}

// The size includes the terminator, so at most size - 1 bytes are returned. "Ann", "555" and a
// null misc make "Ann, 555, ", 10 bytes; with a size of 8 the result is "Ann, 55". Null parts
// become empty but keep their separators.
std::string AutomationText(LPCSTR name, LPCSTR number, LPCSTR misc, size_t size) {
  std::string text = std::string(name ? name : "") + ", " + (number ? number : "") + ", " + (misc ? misc : "");
  if (size == 0) return "";
  if (text.size() > size - 1) {
    size_t cut = size - 1;
    // Back to the start of the character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// Turns the stored dialling mode into the values OnCall passes to StartCall. An unknown mode
// returns false and leaves out unchanged.
bool ModeToCall(int mode, LPCSTR secondaryDS, LPCSTR secondaryServer, DialledMode& out) {
  switch (mode) {
    case 0: out = {2, 3, ""}; return true;
    case 1:
      // Mode 1 is the only one that carries a server: the one given with the call if it is not
      // empty, otherwise the configured secondary server, otherwise an empty string.
      out = {3, 3, secondaryDS && *secondaryDS ? secondaryDS : (secondaryServer ? secondaryServer : "")};
      return true;
    case 2: out = {4, 4, ""}; return true;
    case 3: out = {5, 1, ""}; return true;
    default: return false;
  }
}

}  // namespace maindlg
