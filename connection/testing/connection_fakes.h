// Recording fakes for the connections' tests: an Internet call control, mixer controls, a listener and
// a recorder of the connection store's writes. Each records every call in order, as one text line, into
// a log the test shares between them, and answers scripted results.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "callcontrol/internetcallcontrol.h"
#include "connection.h"
#include "connection_listener.h"
#include "connection_observer.h"
#include "mixer_control.h"

namespace conntest {

// One log for every fake of a test, in call order.
struct CallLog {
  std::vector<std::string> lines;
  // Called with each line as it is added, when set (a child machine prints them).
  std::function<void(const std::string&)> echo;
  void Add(std::string line) {
    if (echo) echo(line);
    lines.push_back(std::move(line));
  }
  // The lines that start with `prefix`, in order.
  std::vector<std::string> With(const std::string& prefix) const;
  void Clear() { lines.clear(); }
};

// An Internet call control that records its calls ("cc.InitiateCall(addr)") and answers `results` by
// operation name (0 when not scripted).
class FakeInternetCallControl : public CInternetCallControl {
 public:
  explicit FakeInternetCallControl(CallLog& log) : m_log(log) {}
  ~FakeInternetCallControl() override;

  // Binds the audio-stack module as Create would, so the audio-device override reaches it (a test's
  // recording back ends); unbind before those go.
  bool BindAudioStack();
  void UnbindAudioStack();

  std::map<std::string, int> results;
  CRemoteInfo remote;
  DWORD remoteVersion = 0;
  std::array<BYTE, kIndicatorBlockSize> indicators{};
  void* commHandle = nullptr;
  CString ipAddress;
  HWND window = nullptr;

  void SetWindow(HWND w) override;
  int CreateWithFlags(DWORD flags, LPCSTR product, LPCSTR company) override;
  int Release() override;
  int InitiateCall(LPCSTR address) override;
  int AnswerCall(BOOL accept) override;
  int AnswerCallEx(BOOL accept, BOOL timedOut) override;
  int AcceptChannel(HWND remoteVideoWindow) override;
  int HangupCall() override;
  int GetRemoteInfo(CRemoteInfo* info) override;
  DWORD GetRemoteVelorVersion(CVideoBase* video) override;
  void* GetCommHandle() override;
  int SetCallMode(int mode) override;
  int GetVisualIndicators(BYTE* levels) override;
  int SetAudioVolume(int volume) override;
  int SetVoxSensitivity(int value) override;
  int SetAudioHalfDuplex(int value) override;
  int MuteAudio(int value) override;
  int UnMuteAudio(int value) override;
  int SetAudioDuplexMode(int value) override;
  int EnableLipSync(BOOL enable, HWND window) override;
  int CanRemoveVideo(CVideoBase* video) override;
  int GetIPAddress(CString& out) override;
  int SetIPAddress(LPCSTR address) override;
  int IsWaveDeviceInUse() override;
  int SetUserName(LPCSTR name) override;
  int SetAliasName(LPCSTR name) override;
  int SetCanonicalName(LPCSTR name) override;
  int SetServerName(LPCSTR name) override;
  int SetEmailAddress(LPCSTR address) override;
  // Flow control: the rates answered, and whether it is available.
  DWORD flowRate = 0;
  DWORD maxFlowRate = 0;
  bool flowAvailable = false;
  bool IsFlowControlAvailable() override;
  int SetFlowControlRate(DWORD bitsPerSecond) override;
  int GetFlowControlRate(DWORD* bitsPerSecond) override;
  int GetMaxFlowControlRate(DWORD* bitsPerSecond) override;

 private:
  int Rec(const std::string& name, const std::string& args);
  CallLog& m_log;
};

// Installs a factory of FakeInternetCallControl on the log for the lifetime of the object; `last` is
// the one made last (not owned).
class InternetFactoryScope {
 public:
  explicit InternetFactoryScope(CallLog& log);
  ~InternetFactoryScope();
  FakeInternetCallControl* last = nullptr;
  // Results every new fake starts with.
  std::map<std::string, int> results;
  bool failCreate = false;
};

// Mixer controls that record "mixer<kind>=value"; installed for the lifetime of the object.
class MixerFactoryScope {
 public:
  explicit MixerFactoryScope(CallLog& log);
  ~MixerFactoryScope();
};

// Records every listener call ("OnCallOffered(0,name,addr,alias,1)").
class RecordingListener : public IConnectionListener {
 public:
  explicit RecordingListener(CallLog& log) : m_log(log) {}
  virtual ~RecordingListener() = default;
  void OnCallOffered(CConnection*, int kind, LPCSTR name, LPCSTR address, LPCSTR alias, int media) override;
  void OnConnected(CConnection*, int kind) override;
  void OnDisconnected(CConnection*, int kind, int reason) override;
  void OnAudioLevel(CConnection*, int transmit, int active, BYTE level) override;
  void OnLineStatus(CConnection*, int status) override;
  void OnRetrain(LPARAM value) override;
  void OnNewBitRate(LPARAM bitRate) override;
  void OnChannelOpened(CConnection*) override;
  void OnChannelClosed(CConnection*) override;
  void OnLineQuality(LPARAM highWord, LPARAM value) override;

  // Called after each record, when set (a test makes requests from inside a listener call with it).
  std::function<void(const std::string&)> after;

 private:
  void Rec(std::string line);
  CallLog& m_log;
};

// Records every set of the connection store as "set Name=value" with the sender's label ("conn", "wnd",
// "-" for none, "?" for another); a veto of the value in `vetoCallState` makes the "CallState" set fail.
class StoreRecorder {
 public:
  StoreRecorder(CallLog& log, CConnection* connection);
  ~StoreRecorder();
  void SetConnection(CConnection* connection) { m_pConnection = connection; }
  int vetoCallState = -1;

 private:
  static int Callback(void* sender, int id, void* context);
  CallLog& m_log;
  CConnection* m_pConnection;
  bool m_bRestoring = false;
};

// The value name a connection store id has ("CallState" for 1).
std::string PropertyName(int id);

}  // namespace conntest
