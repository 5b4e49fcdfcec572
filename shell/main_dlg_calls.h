// What the main dialog's call side reaches outside itself, as one interface: the connection objects
// of the two sides and the operations only their own classes have, the directory, the computer's
// addresses and the dial-up service, the ring, the screen saver, the wave devices, the clock, the name
// lookup, message boxes and modal dialogs. The program runs the default (the real objects); tests put
// recording fakes in its place. Also the call side's pure rules, which tests read as tables.
//
// Threading: UI thread, except LookUpHost, which the name-lookup worker calls.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/wintypes.h"
#include "framework/cstring.h"

class CConnection;
class CConnectionPropertyObserver;
class CDialog;
class CDialController;
class CIpAddressWnd;
class CRasHelper;
class CSpeedDialEntry;
class CWnd;
class IConnectionListener;

namespace maindlg {

// Which of the notices and questions of the call side a modal run is.
enum class Modal {
  kDialController,      // the place-call dialogs
  kAddressDlg,          // the telephone number
  kVideoFirst,          // voice or video first
  kLogOnQuestion,       // template 356
  kConnectWait,         // template 376
  kLogOffQuestion,      // templates 374, 375
  kSpeedDialOffer,      // template 434
  kSpeedDialEditor,     // the entry editor after the offer
  kStopVideoNotice,     // template 455
  kMediumSizeNotice,    // template 446
  kGuidedCallNotice,    // template 447
  kFileTypeNotice,      // template 362
  kBitRate,             // the bit-rate dialog
};

class ICallEnvironment {
 public:
  virtual ~ICallEnvironment() = default;

  // The Internet side's connection and what only it has. Null when it cannot be made.
  virtual std::unique_ptr<CConnection> NewInternetConnection(IConnectionListener* listener) = 0;
  virtual int CreateCallControl(CConnection* c, LPCSTR name, LPCSTR email, LPCSTR server, LPCSTR localAddress,
                                BOOL dialUp, BOOL highBandwidth) = 0;
  virtual int SetEmailAddress(CConnection* c, LPCSTR address) = 0;
  virtual int SetDirectoryServer(CConnection* c, LPCSTR server) = 0;
  virtual int SetBandwidth(CConnection* c, DWORD rate) = 0;
  virtual int GetMaxBandwidth(CConnection* c, DWORD* rate) = 0;
  virtual int CanAdjustBandwidth(CConnection* c) = 0;
  // The telephone side's connection (voice-first modem or switch-to-video modem); null when none can
  // be made. Its line connect: 0, -1 (side unavailable), E_FAIL (no line name) or an in-use code.
  virtual std::unique_ptr<CConnection> NewPotsConnection(IConnectionListener* listener, BOOL voiceFirst) = 0;
  virtual int ConnectLine(CConnection* c, LPCSTR lineName, BOOL highBandwidth) = 0;
  virtual void EnableT120(CConnection* c, BOOL enable) = 0;

  // The directory layer's entry points.
  virtual int DirectoryLogOn(LPCSTR localAddress) = 0;
  virtual int DirectoryLogOff() = 0;
  virtual int DirectoryResolve(LPCSTR name, LPCSTR secondary) = 0;
  virtual int DirectoryCancelResolve() = 0;
  virtual BOOL DirectoryIsResolving() = 0;

  // The computer's addresses: the watcher's answers and the network adapters'.
  virtual BOOL HasAddress() = 0;
  virtual CString LocalAddress() = 0;
  virtual int CountAddresses() = 0;
  // 1 when the dial-up connection's address was found (empty when there is no connection).
  virtual BOOL DialUpAddress(CString& address) = 0;
  virtual BOOL RefreshAdapters() = 0;
  virtual BOOL HasAdapterAddress(LPCSTR adapter) = 0;
  virtual BOOL GetAdapterAddress(LPCSTR adapter, CString& address) = 0;
  virtual BOOL SetDefaultRoute(LPCSTR adapter) = 0;
  virtual BOOL RestoreDefaultRoute(LPCSTR adapter) = 0;
  // The dial-up service: whether a connection is up (a helper of its own, loaded first), the dialler
  // (FALSE without the dial-up library), dialling and hanging up what was dialled.
  virtual BOOL DialUpConnected() = 0;
  virtual BOOL CanDial() = 0;
  virtual HRESULT Dial(LPCSTR entry) = 0;
  virtual HRESULT HangUpDialUp() = 0;

  // The ring sound, looping until stopped.
  virtual void Ring(BOOL on) = 0;
  // Screen-saver, low-power and power-off activity (which 0-2); FALSE when it cannot be read.
  virtual BOOL GetSaverActivity(int which, int* active) = 0;
  virtual void SetSaverActivity(int which, int active) = 0;
  // One try: the wave-mapper input, then the output, each opened and closed again. TRUE when both opened.
  virtual BOOL TryWaveDevices() = 0;
  virtual DWORD Now() = 0;
  virtual void Sleep(DWORD ms) = 0;
  // The description of device node `node` ("HardWareKey" of its configuration-manager entry, then that
  // hardware key's "DeviceDesc"), both read without creating anything; FALSE when either is missing.
  virtual BOOL DeviceDescription(DWORD node, CString& description) = 0;
  // The current telephony location's country code ("" when it cannot be read).
  virtual CString LocationCountryCode() = 0;
  // On the lookup worker: the host's last address as dotted text, "" when none.
  virtual std::string LookUpHost(const std::string& host) = 0;

  // A message box of string `id` (dismissable with `dismiss`) and the button chosen; the framework's
  // plain box when `plain`.
  virtual int Box(DWORD dismiss, UINT id, UINT type, UINT help) = 0;
  virtual int PlainBox(UINT id, UINT type) = 0;
  // Runs a modal dialog of the call side; its result.
  virtual INT_PTR RunModal(Modal kind, CDialog* dialog) = 0;
  virtual int RunDialController(CDialController* controller) = 0;
  // The speed-dial entry editor (the Internet one or the telephone one): IDCANCEL when cancelled.
  virtual INT_PTR RunSpeedDialEditor(CWnd* parent, CSpeedDialEntry& entry, BOOL internet) = 0;
  // The information dialog of `templateId` (no bold title unless `titleId`), run modally with a hidden
  // owner dismissed with `dismiss`; its result and its don't-show-again check.
  virtual INT_PTR RunNotice(Modal kind, UINT templateId, int titleId, DWORD dismiss, int* dontShowAgain) = 0;
};

// The program's own: the real connections, directory, watcher (the dialog's, shared) and dial-up
// helper (the dialog's; null without the library).
std::unique_ptr<ICallEnvironment> MakeDefaultCallEnvironment(CIpAddressWnd* watch, CRasHelper* ras);

// One name lookup: its worker and what it was asked and found. The worker writes only `result`; the
// UI thread reads it only after joining.
struct LookupJob {
  int number = 0;
  std::string host;
  std::string result;
  std::thread worker;
};

// --- Rules ---

// The string of the box for a call that never connected and ended with `reason`.
UINT DisconnectReasonBox(int reason, bool internet, bool remoteRinging);

// The second start-up stage's choice: the side a pending call starts (and then places it), or the
// sides started without one.
struct StartupFacts {
  bool pendingAddress = false;
  int pendingType = 0;
  bool guidedCallStarted = false;
  bool haveInternet = false;
  bool internetOnly = false;
  int autoStartPots = 0;
  int callType = 0;
  bool telephoneVideo = false;
};
struct StartupPlan {
  int pendingSide = 0;                    // 1 Internet (automatic), 2 telephone (quiet); 0 none
  bool internet = false;                  // the Internet side, not automatic
  bool telephoneWithoutInternet = false;  // then the telephone side quietly, when no Internet side came up
  bool operator==(const StartupPlan&) const = default;
};
StartupPlan PlanStartup(const StartupFacts& facts);

// What the conferencing check does with GetNetMeetingVersion's answer.
struct ConferencingCheck {
  bool toolsOff = false;      // ShowTools and DataConfAvailable 0
  bool directoryOff = false;  // EnableILS 0 with box 61158
};
ConferencingCheck CheckConferencingVersion(int version);

// A call-length setting in seconds as a timer's milliseconds: 0 for none, at most what a timer holds.
UINT CallLengthMs(int seconds);

// The automation report's text: "%s, %s, %s" of the three caller texts, cut to fit `size` bytes with
// its terminator, never inside a multibyte character.
std::string AutomationText(LPCSTR name, LPCSTR number, LPCSTR misc, size_t size);

// The call a stored place-call mode (Last323ModeDialed) asks for: the record type and the request's
// address kind and server; false for a mode outside 0-3.
struct DialledMode {
  int recordType = 0;
  int addressKind = 0;
  CString server;
};
bool ModeToCall(int mode, LPCSTR secondaryDS, LPCSTR secondaryServer, DialledMode& out);

// The string ids of the call side's boxes.
namespace box {
inline constexpr UINT kCallFailed = 61177;
inline constexpr UINT kWaveBusy = 62211;
inline constexpr UINT kNoDirectory = 61144;
inline constexpr UINT kResolveFailed = 61145;
inline constexpr UINT kOwnAddress = 62204;
inline constexpr UINT kMakeCallFailed = 62124;
inline constexpr UINT kHostNotFound = 61178;
inline constexpr UINT kLineInUse = 61168;
inline constexpr UINT kLineUnavailable = 61172;
inline constexpr UINT kNoMemory = 61169;
inline constexpr UINT kTooManyAdapters = 61179;
inline constexpr UINT kStackFailed = 61170;
inline constexpr UINT kLogOnFailed = 62193;
inline constexpr UINT kDialFailed = 61139;
inline constexpr UINT kAddressLost = 62129;
inline constexpr UINT kHangUpDialUp = 61141;
inline constexpr UINT kStillConnected = 62169;
inline constexpr UINT kAddressLostDialUp = 61150;
inline constexpr UINT kNetworkDown = 61151;
inline constexpr UINT kCallEnded = 61148;
inline constexpr UINT kSpeedDialFull = 61120;
inline constexpr UINT kVideoOffered = 61136;
inline constexpr UINT kStopVideo = 61137;
inline constexpr UINT kLineQuality = 61162;
inline constexpr UINT kExitDuringCall = 61115;
inline constexpr UINT kExitIdle = 61167;
inline constexpr UINT kNoConferencing = 61158;
inline constexpr UINT kGuidedCallAgain = 61138;
inline constexpr UINT kCameraDialogOpen = 61130;
inline constexpr UINT kGuestDeclinedPhoto = 61407;
inline constexpr UINT kGuestRejectedPhoto = 61418;
inline constexpr UINT kSnapshotSendAborted = 61156;
inline constexpr UINT kSnapshotReceiveInterrupted = 61410;
inline constexpr UINT kNoEmailName = 61157;
}  // namespace box

}  // namespace maindlg
