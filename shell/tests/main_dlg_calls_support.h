// What the main dialog's call tests share: a recording connection, a recording and scripted call
// environment on a virtual clock, and the dialog over the program's resource module with every
// property the call side reads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_calls.h"
#include "main_dlg_test_support.h"
#include "resource_ids.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace callstest {

using Log = std::vector<std::string>;

// A connection that records each state change it is asked for ("to 4") and each setting, answers
// scripted results, and reports a hang-up to its listener before it returns, as a real one does.
class CFakeConnection : public CConnection {
 public:
  // The log is held by reference and must outlive the connection. CFakeEnvironment passes its own
  // `log`, so the connections and the environment write to one list and a test can check the order
  // between them.
  CFakeConnection(IConnectionListener* listener, Log& log, std::string name)
      : CConnection(listener), m_log(log), m_name(std::move(name)) {}

  // Only the key's presence counts: an entry set to false still refuses, so a test lifts a refusal
  // with clear() or erase(). A refused change is logged all the same.
  std::map<int, bool> refuse;  // target states whose change fails
  std::string local;
  int lineFree = 1;
  int canRemoveVideo = 1;
  int hangUpReason = kReasonByUser;
  // Called after the log line and before the refusal check, so it can add a refusal for the change
  // under way or call back into the dialog, as the nested hang-up test does.
  std::function<void(ConnectionState)> during;  // runs inside each change

  // Writes the state directly, with no log line, no refusal and no report to the listener. Tests
  // use it to put the connection where a far end's action would have brought it, before they call
  // the dialog's listener methods.
  void Force(ConnectionState s) { m_state = s; }
  // Makes a state change look under way, for tests that the dialog ignores a close or a new local
  // address meanwhile.
  void SetChanging(int c) { m_bChanging = c; }

  int CanChangeState(ConnectionState) override { return 1; }
  // Returns 1 for a change made and 0 for one refused, and leaves m_state alone. The order is log,
  // `during`, refusal, report: a refused hang-up therefore never reaches the listener.
  int DoTransition(BOOL, ConnectionState to) override {
    m_log.push_back(m_name + " to " + std::to_string(static_cast<int>(to)));
    if (during) during(to);
    if (refuse.count(to)) return 0;
    // Asking for idle when already idle reports nothing, so one call gives one disconnection. Call
    // kind 2 is reported as video, any other kind as voice.
    if (to == CONN_IDLE && m_state != CONN_IDLE && GetListener())
      GetListener()->OnDisconnected(this, GetCallKind() == 2 ? kMediaVideo : kMediaVoice, hangUpReason);
    return 1;
  }
  LPCSTR GetLocalAddress() override { return local.c_str(); }
  int IsLineFree() override { return lineFree; }
  int CanRemoveVideo() override { return canRemoveVideo; }
  HRESULT SendDigit(char digit) override {
    m_log.push_back(m_name + " digit " + digit);
    return 0;
  }

 private:
  Log& m_log;
  std::string m_name;
};

// The dialog's outside world as plain fields: a test sets the results first, acts on the dialog,
// then reads what was recorded. The defaults describe a machine where things work: one local
// address, free wave devices, a readable screen saver. Questions are the exception, since a modal
// dialog without a scripted answer counts as cancelled.
class CFakeEnvironment : public maindlg::ICallEnvironment {
 public:
  Log log;
  Log boxesLog;
  // The ids from Box and PlainBox together, in the order shown. Tests compare the whole list, so
  // an extra box fails them too.
  std::vector<UINT> boxes;
  // A box with no entry returns the dismiss value the caller passed, as if the user had closed it.
  std::map<UINT, int> boxAnswers;
  std::map<maindlg::Modal, INT_PTR> modalAnswers;
  std::map<maindlg::Modal, int> dontShow;
  std::vector<maindlg::Modal> modals;
  // Runs while the modal dialog counts as open: its kind is already in `modals` and its answer has
  // not been looked up yet, so the callback may still change the answer.
  std::function<void(maindlg::Modal)> duringModal;
  int dialResult = 1;  // the dial controller's result
  INT_PTR editorAnswer = IDCANCEL;

  // Borrowed pointers to the connections made last; whoever received the unique_ptr owns them.
  // Nothing here clears them when a side is stopped, so read them again after a side restarts.
  CFakeConnection* internet = nullptr;
  CFakeConnection* pots = nullptr;
  bool internetMade = true, potsMade = true;
  int callControlResult = 0, lineResult = 0;
  int logOnResult = 0, logOffResult = 0, resolveResult = 0;
  bool resolving = false;
  bool address = true;
  CString localAddress = "127.0.0.2";
  int addressCount = 1;
  bool dialUpUp = false, canDial = true;
  CString dialUpAddress;
  HRESULT dialResultCode = 0;
  bool adapterAddress = true;
  bool routeOk = true;
  std::map<int, int> saver = {{0, 1}, {1, 1}, {2, 1}};
  bool saverReadable = true;
  // Virtual milliseconds: only Sleep or a test moves it, so a wait of five seconds takes no real
  // time.
  DWORD clock = 0;
  // The clock value from which the wave devices open: 0 means at once, 6000 is later than the
  // dialog's five-second wait.
  DWORD waveFreeAt = 0;
  int waveTries = 0;
  std::map<std::string, std::string> hosts;
  // Runs inside the lookup, which is not on the test's thread: a test can block it here and go on.
  // Set this and `hosts` before the call starts.
  std::function<void()> duringLookup;
  std::map<DWORD, std::string> devices;
  CString country = "";

  std::unique_ptr<CConnection> NewInternetConnection(IConnectionListener* l) override {
    log.push_back("new internet");
    if (!internetMade) return nullptr;
    auto c = std::make_unique<CFakeConnection>(l, log, "internet");
    // Copied when the connection is made; a later change to localAddress does not reach an
    // existing connection.
    c->local = static_cast<LPCSTR>(localAddress);
    // The raw pointer must be taken before the return moves ownership to the caller.
    internet = c.get();
    return c;
  }
  int CreateCallControl(CConnection*, LPCSTR name, LPCSTR email, LPCSTR server, LPCSTR local, BOOL dialUp,
                        BOOL high) override {
    log.push_back(std::string("call control ") + name + "|" + email + "|" + server + "|" + local + "|" +
                  std::to_string(dialUp) + std::to_string(high));
    return callControlResult;
  }
  int SetEmailAddress(CConnection*, LPCSTR) override { return 0; }
  int SetDirectoryServer(CConnection*, LPCSTR) override { return 0; }
  int SetBandwidth(CConnection*, DWORD rate) override {
    log.push_back("bandwidth " + std::to_string(rate));
    return 0;
  }
  DWORD maxBandwidth = 0;
  int canAdjust = 0;
  int GetMaxBandwidth(CConnection*, DWORD* rate) override {
    *rate = maxBandwidth;
    return 0;
  }
  int CanAdjustBandwidth(CConnection*) override { return canAdjust; }
  std::unique_ptr<CConnection> NewPotsConnection(IConnectionListener* l, BOOL voiceFirst) override {
    log.push_back(std::string("new pots ") + (voiceFirst ? "voice-first" : "switch"));
    if (!potsMade) return nullptr;
    auto c = std::make_unique<CFakeConnection>(l, log, "pots");
    pots = c.get();
    return c;
  }
  int ConnectLine(CConnection*, LPCSTR line, BOOL) override {
    log.push_back(std::string("connect line ") + line);
    return lineResult;
  }
  void EnableT120(CConnection*, BOOL on) override { log.push_back(std::string("t120 ") + (on ? "1" : "0")); }

  int DirectoryLogOn(LPCSTR a) override {
    log.push_back(std::string("logon ") + a);
    return logOnResult;
  }
  int DirectoryLogOff() override {
    log.push_back("logoff");
    return logOffResult;
  }
  int DirectoryResolve(LPCSTR name, LPCSTR secondary) override {
    log.push_back(std::string("resolve ") + name + "|" + secondary);
    // Only a resolve that starts counts as running. Nothing here ends it by itself: a test sets
    // `resolving` to false before it delivers an answer.
    if (resolveResult == 0) resolving = true;
    return resolveResult;
  }
  int DirectoryCancelResolve() override {
    log.push_back("cancel resolve");
    resolving = false;
    return 0;
  }
  BOOL DirectoryIsResolving() override { return resolving; }

  BOOL HasAddress() override { return address; }
  CString LocalAddress() override { return address ? localAddress : CString(); }
  int CountAddresses() override { return addressCount; }
  BOOL DialUpAddress(CString& a) override {
    // Reports success even with no address scripted; the empty text is then the only sign that
    // there is none.
    a = dialUpAddress;
    return TRUE;
  }
  BOOL RefreshAdapters() override { return TRUE; }
  BOOL HasAdapterAddress(LPCSTR) override { return adapterAddress; }
  BOOL GetAdapterAddress(LPCSTR, CString& a) override {
    a = localAddress;
    return adapterAddress;
  }
  BOOL SetDefaultRoute(LPCSTR) override {
    log.push_back("set route");
    return routeOk;
  }
  BOOL RestoreDefaultRoute(LPCSTR) override {
    log.push_back("restore route");
    return TRUE;
  }
  BOOL DialUpConnected() override { return dialUpUp; }
  BOOL CanDial() override { return canDial; }
  HRESULT Dial(LPCSTR entry) override {
    log.push_back(std::string("dial ") + entry);
    return dialResultCode;
  }
  HRESULT HangUpDialUp() override {
    log.push_back("hang up dial-up");
    return 0;
  }

  void Ring(BOOL on) override { log.push_back(on ? "ring" : "ring off"); }
  BOOL GetSaverActivity(int which, int* active) override {
    // `active` is left untouched here, so a caller has to check the result before it uses the
    // value.
    if (!saverReadable) return FALSE;
    *active = saver[which];
    return TRUE;
  }
  void SetSaverActivity(int which, int active) override {
    log.push_back("saver " + std::to_string(which) + "=" + std::to_string(active));
    // Kept as well as logged, so a second suspension reads back the zeros of the first. The screen
    // saver test depends on that.
    saver[which] = active;
  }
  BOOL TryWaveDevices() override {
    // Counts failed tries too, which is how the tests check the number of attempts.
    ++waveTries;
    return clock >= waveFreeAt;
  }
  DWORD Now() override { return clock; }
  void Sleep(DWORD ms) override { clock += ms; }
  std::string LookUpHost(const std::string& host) override {
    if (duringLookup) duringLookup();
    auto it = hosts.find(host);
    return it == hosts.end() ? "" : it->second;
  }
  BOOL DeviceDescription(DWORD node, CString& d) override {
    auto it = devices.find(node);
    if (it == devices.end()) return FALSE;
    d = it->second.c_str();
    return TRUE;
  }
  CString LocationCountryCode() override { return country; }

  int Box(DWORD dismiss, UINT id, UINT, UINT) override {
    boxes.push_back(id);
    auto it = boxAnswers.find(id);
    return it == boxAnswers.end() ? static_cast<int>(dismiss) : it->second;
  }
  int PlainBox(UINT id, UINT) override {
    boxes.push_back(id);
    return IDOK;
  }
  // Inside this class the plain name Modal is the private method below, which hides the
  // enumeration; the type therefore needs its maindlg:: prefix here.
  INT_PTR RunModal(maindlg::Modal kind, CDialog*) override { return Modal(kind); }
  int RunDialController(CDialController*) override {
    // Does not go through Modal(), so modalAnswers and duringModal have no effect on it;
    // dialResult alone decides. The speed-dial editor works likewise with editorAnswer.
    modals.push_back(maindlg::Modal::kDialController);
    return dialResult;
  }
  INT_PTR RunSpeedDialEditor(CWnd*, CSpeedDialEntry&, BOOL) override {
    modals.push_back(maindlg::Modal::kSpeedDialEditor);
    return editorAnswer;
  }
  INT_PTR RunNotice(maindlg::Modal kind, UINT, int, DWORD, int* check) override {
    // Written before the notice counts as open. A kind with no entry leaves the box unticked, and
    // count() keeps the lookup from adding one.
    if (check) *check = dontShow.count(kind) ? dontShow[kind] : 0;
    return Modal(kind);
  }

  // The lines of the log that start with `prefix`.
  Log With(const std::string& prefix) const {
    // A plain prefix match: "ring" also finds "ring off", and "internet to 1" would also find
    // "internet to 10".
    Log out;
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  INT_PTR Modal(maindlg::Modal kind) {
    modals.push_back(kind);
    if (duringModal) duringModal(kind);
    auto it = modalAnswers.find(kind);
    return it == modalAnswers.end() ? IDCANCEL : it->second;
  }
};

// The shell properties the call side reads, at the values of a fresh installation on the Internet
// side with wave audio off.
inline void CreateCallProperties(CPropertyStore& store) {
  using namespace shellid;
  maindlgtest::CreateFaceProperties(store);
  for (WORD id : {kCallType, kRemoteRinging, kAutoAnswer, kAudioCallLength, kVideoCallLength, kAutoStartPots,
                  kSpeedDialAutoQuery, kAllowVideoCallFirst, kHighBandwidth, kDisplayHighBandwidthDlg,
                  kDataConfListen, kDataConfAvailable, kDataConfEnabled, kCurrentBitRate, kMaxBitRate,
                  kRequestedBitRate, kEnableILS, kMicGain, kAudioHalfDuplex, kAudioVOX, kEnableLipSynch,
                  kNoAudioEchoCancel, kRemoteSize, kSwitchGuestToMedium, kPromptStopVideo, kDMMakeCall,
                  kLastH323ModeDialed, kPreferredInternetConnectionType, kDontDisplayILSLogonAuto,
                  kDontDisplayILSLogoffAuto, kAllowMultipleTCPIPAdapters, kSystemInternetState,
                  kModemCapability, kTapiVolume, kPauseVideoOnConnect, kConfState, kForceReceiveOnly,
                  kShowTools, kDefaultInternetPhone, kRemoteCameraLive, kQueryAlbum, kRemoteOmbrelLXQ,
                  kMirrorLocalVideo, kFullScreen, kLocalSize}) {
    store.CreateInt(id, 0, 2, nullptr, nullptr);
  }
  // Starts at -1 because 0 is itself a connection type, the dial-up one.
  store.CreateInt(kPendingInternetConnectionType, -1, 2, nullptr, nullptr);
  // Has to follow the loop, which created the property as 0. With 0 a start by hand would take the
  // dial-up path.
  store.SetInt(nullptr, kPreferredInternetConnectionType, 1);
  for (WORD id : {kCallerIDName, kCallerIDNumber, kCallerIDMisc, kUserFirstName, kUserLastName, kEmailAddress,
                  kPrimaryServerName, kSecondaryServerName, kPreferredDialUpConnection,
                  kPreferredNetworkingConnection, kTapiLineName, kLastH323StringDialed, kLastH323SecondaryDS,
                  kLastPhoneNumberDialed, kGuidedFirstCallPhoneNumber, kTryInternetCallAddress, kWhosOnlineURL,
                  kCaptureDriverName, kAutomationWindowClass}) {
    store.CreateString(id, "", 2, nullptr, nullptr);
  }
}

class CallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(maindlgtest::ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    CreateCallProperties(store_);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    std::unique_ptr<CFakeEnvironment> env = NewEnvironment();
    // Taken before the move below. The dialog owns the environment, so env_ is valid only as long
    // as dlg_ is.
    env_ = env.get();
    dlg_ = std::make_unique<CMainDlg>();
    // Stopped so that changes of the real machine's address do not reach a test; the tests call
    // OnLocalAddressChanged themselves.
    if (CIpAddressWatch* watch = dlg_->GetAddressWatch()) watch->Stop();
    // Given before Create, so the window is made with the fake environment already in place.
    dlg_->SetCallEnvironment(std::move(env));
    ASSERT_TRUE(dlg_->Create(IDD_MAIN, nullptr));
    // The second start-up stage runs only where a test asks for it.
    ::KillTimer(dlg_->m_hWnd, kStartupTimer);
    dlg_->ShowMainWindow(0, 1);
  }
  // A suite whose environment does some things for real gives its own.
  virtual std::unique_ptr<CFakeEnvironment> NewEnvironment() { return std::make_unique<CFakeEnvironment>(); }
  void TearDown() override {
    // The dialog goes first, while the store, the resource handle and the module it was built over
    // still exist. The module is freed last, once nothing points at it.
    dlg_.reset();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }

  int Get(WORD id) { return store_.GetInt(id); }
  void Set(WORD id, int v) { store_.SetInt(nullptr, id, v); }
  void SetText(WORD id, LPCSTR v) { store_.SetString(nullptr, id, v); }
  std::string Text(WORD id) { return store_.GetString(id); }
  // As the tests show them: 1 idle, 2 placing voice, 3 voice offered, 4 answering voice, 5 in a
  // voice call, 7 to 10 the same steps for video, 12 and 13 waiting for a name to be resolved, for
  // voice and video. The log uses ConnectionState numbers instead: answering voice gives "internet
  // to 3" but state 4.
  int State() { return Get(shellid::kCallState); }

  // The Internet side up with the fake's address.
  CFakeConnection* Internet() {
    // EXPECT, because ASSERT cannot be used in a function that returns a value. Success is 1 here
    // but 0 for EnablePotsStack below.
    EXPECT_EQ(dlg_->StartInternetSide(TRUE), 1);
    return env_->internet;
  }
  // A switch-to-video modem's telephone side up.
  CFakeConnection* Pots() {
    // Set before the side starts, since with modem capability 0 EnablePotsStack fails.
    Set(shellid::kModemCapability, 3);
    EXPECT_EQ(dlg_->EnablePotsStack(TRUE, TRUE), 0);
    return env_->pots;
  }
  // A voice call placed to an address on the Internet side.
  CFakeConnection* InternetCall() {
    CFakeConnection* c = Internet();
    // The arguments after the address are the side (1 Internet, 2 telephone), the address kind (1
    // address, 3 directory name, 4 host name), the media (1 voice, 2 video) and the secondary
    // directory server. The call is left in state 2; a test that needs it connected calls
    // OnConnected.
    EXPECT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
    return c;
  }

  maindlgtest::CRecordingApp app_;
  HMODULE module_ = nullptr;

 public:
  // Public because the set-up lambdas in the test tables receive a CallsTest&, and a derived test
  // class may not reach a protected member through a reference to its base.
  CPropertyStore store_{kShellStoreRoot};

 protected:
  CFakeEnvironment* env_ = nullptr;
  std::unique_ptr<CMainDlg> dlg_;
};

}  // namespace callstest
