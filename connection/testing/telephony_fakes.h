// Recording fakes of what the telephone connections drive: the H.324 call control ("tc."), the modem
// lines ("probe.", "owner.", "monitor.", by the privilege they were opened with) and the TAPI
// application's devices. Each records into the shared CallLog and answers scripted results.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "callcontrol/telephonycallcontrol.h"
#include "connection_fakes.h"
#include "connection_line.h"
#include "tapi/tapiconst.h"

namespace conntest {

class FakeTelephonyCallControl : public CTelephonyCallControl {
 public:
  explicit FakeTelephonyCallControl(CallLog& log) : m_log(log) {}
  ~FakeTelephonyCallControl() override;

  std::map<std::string, int> results;
  DWORD remoteVersion = 0;
  // Runs inside HangupCall (on the hang-up worker's thread).
  std::function<void()> onHangup;

  void SetWindow(HWND w) override;
  int Create(HWND window, int mode, DWORD deviceId, LPCSTR product, LPCSTR company) override;
  int Release() override;
  int InitiateCall(LPCSTR number) override;
  int AnswerCall(BOOL accept) override;
  int AnswerCallEx(BOOL accept, BOOL timedOut) override;
  int HangupCall() override;
  int SetCallType(DWORD flags) override;
  DWORD GetRemoteVelorVersion(CVideoBase* video) override;
  int GetVisualIndicators(BYTE* levels) override;
  int SetAudioVolume(int volume) override;
  int SetVoxSensitivity(int value) override;
  int SetAudioHalfDuplex(int value) override;
  int MuteAudio(int value) override;
  int UnMuteAudio(int value) override;
  int SetAudioDuplexMode(int mode) override;
  int EnableT120(BOOL enable, HWND window) override;
  int EnableLipSync(BOOL enable, HWND window) override;
  int SetModemType(DWORD type) override;
  int HookSwitchControl(DWORD value) override;
  void* GetCommHandle() override { return nullptr; }

 private:
  int Rec(const std::string& name, const std::string& args);
  CallLog& m_log;
};

class FakeConnectionLine : public IConnectionLine {
 public:
  FakeConnectionLine(CallLog& log, std::string name) : m_log(log), name(std::move(name)) {}
  ~FakeConnectionLine() override;

  CallLog& m_log;
  std::string name;
  std::string label = "probe";
  std::map<std::string, int> results;
  DWORD deviceId = 7;
  BOOL restState = TRUE;
  int callState = 0;
  BOOL currentCall = FALSE;
  DWORD currentCallState = LINECALLSTATE_OFFERING;  // while currentCall
  std::string callerNumber, callerName;
  DWORD activeCalls = 0;

  LPARAM Identity() const override { return reinterpret_cast<LPARAM>(this); }
  DWORD SelectDeviceId() override;
  BOOL OpenModem(HWND owner, DWORD privileges, DWORD mediaModes) override;
  BOOL CloseModem() override;
  BOOL IsInRestState() override { return restState; }
  int MakeCall(LPCSTR number, LPCSTR text, LPCSTR displayable, DWORD callType) override;
  int OffHook(DWORD callType) override;
  int Hangup() override;
  int SetAudioRoute(DWORD route) override;
  int SetGainVolume(int which, DWORD value) override;
  int SetBearerMode(DWORD mode) override;
  int GetCallState() override { return callState; }
  BOOL HasCurrentCall() override { return currentCall; }
  DWORD GetCurrentCallState() override { return currentCall ? currentCallState : 0; }
  BOOL GetCallerId(CString* number, CString* name) override;
  LONG GenerateDigit(char digit) override;
  LONG GetAddressStatus(LINEADDRESSSTATUS* status) override;

 private:
  int Rec(const std::string& op, const std::string& args);
};

// Installs factories of the fakes for the lifetime of the object.
class TelephonyFactoryScope {
 public:
  explicit TelephonyFactoryScope(CallLog& log);
  ~TelephonyFactoryScope();

  CallLog& log;
  FakeTelephonyCallControl* last = nullptr;  // not owned
  std::map<std::string, int> results;        // every new call control starts with these
  // Every new line starts with these results (by operation, or "owner.OpenModem" by its label).
  std::map<std::string, int> lineResults;
  DWORD lineActiveCalls = 0;               // what new lines' address status counts
  std::vector<FakeConnectionLine*> lines;  // the live ones, in creation order
  bool noTelephony = false;
  std::vector<TelephonyLineDevice> lineDevices;
  std::vector<TelephonyPhoneDevice> phoneDevices;

  FakeConnectionLine* Line(const std::string& label) const;
};

// A device list entry that passes every test of the line search.
TelephonyLineDevice GoodLineDevice(const char* name);
TelephonyPhoneDevice GoodPhoneDevice(const char* name);

}  // namespace conntest
