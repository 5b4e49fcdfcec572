// The telephone side's connections. C324Connection holds what both share: the H.324 call control, the
// line name, the owner and monitor modem lines, the choice of a suitable line and the hang-up that runs
// on a worker thread. C324TapiConnection serves a modem that switches a running voice call to video: it
// places and answers the voice call on its owner line, watches the line for other users through a
// monitor line and turns the lines' messages into call events in its own hidden window.
//
// Threading: UI thread only; the hang-up worker only runs the call control's HangupCall.
#pragma once

#include <memory>

#include "connection.h"
#include "connection_line.h"
#include "kernel/threads.h"

class CTelephonyCallControl;

// Line suitability codes of C324Connection::IsLineSuitable.
enum LineSuitability : int {
  kLineSuitable = 0,
  kLineNoLineDevice = 1,
  kLineNoPhoneDevice = 2,
  kLineNoVoiceBearer = 3,
  kLineNoPassthroughBearer = 4,
  kLineNoUnknownMedia = 5,
  kLineNoAutomatedVoice = 6,
  kLineNoInteractiveVoice = 7,
  kLineNoFax = 8,
  kLineNoSpeakerphone = 9,
};

// Where the hang-up worker's thread comes from; tests make it fail. Null restores CreateThread.
using HangupThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE start, LPVOID parameter);
void SetHangupThreadStarter(HangupThreadStarter starter);
// How long a hang-up on the worker is waited for (20 s); tests shorten it.
void SetHangupPumpLimitMs(DWORD ms);

class C324Connection : public CConnection {
  DECLARE_DYNAMIC(C324Connection)
  explicit C324Connection(IConnectionListener* listener);
  // Waits for a hang-up worker still running, then releases the call control. Does not go idle first.
  ~C324Connection() override;

  // 0, -1 when the call control could not be created, E_FAIL for an empty name.
  virtual int Connect(LPCSTR lineName, BOOL highBandwidth);
  // The call control's EnableT120 with the local video's token; -1 without call control.
  virtual int EnableT120(BOOL enable);

  HRESULT ApplySettings(BOOL force) override;
  void UpdateRemoteInfo() override;
  int IsLineFree() override;

  int IsOwnerLineBusy();
  int IsMonitorLine(LPARAM line) const;
  int IsLineSuitable(LPCSTR name);
  // 1 with the first suitable device's name in *name; 0 (and an empty name) when none is.
  int FindSuitableLine(CString* name);
  // The call control's HangupCall on a worker while the UI thread keeps pumping; 0 or E_FAIL.
  HRESULT HangupOnThread();

  CTelephonyCallControl* GetTelephonyCallControl() const { return m_pTelephony; }
  IConnectionLine* GetOwnerLine() const { return m_pOwnerLine.get(); }
  IConnectionLine* GetMonitorLine() const { return m_pMonitorLine.get(); }
  LPCSTR GetLineName() const { return m_strLineName; }

 protected:
  // The call's properties back at rest after a connection is destroyed in a call: "CallState" 1 and the
  // handles 0, with no report.
  void ClearCallProperties();
  void VoiceCall(bool on);
  // Restores "CallState" and refuses.
  int RestoreCallState(int old);
  // The video call connected: the peer's values, "CallState" 10, the settings pushed, the connection
  // queued.
  void VideoCallConnected();
  // The offered video call answered: "CallState" 9 guarded, the call control's answer, the connect
  // countdown to idle, "CallType" 2; 0 when refused.
  int AnswerVideoCall();
  // A caller-identification message: the block freed, and the line's own caller queued as an offer's
  // update of the given media.
  void TakeCallerId(WPARAM block, LPARAM line, int media);
  // The last steps of the video taken out of a voice call: "VideoEnding" 0, "CallState" 5, the settings
  // pushed, line status 7 queued.
  void BackInVoiceCall();

  CTelephonyCallControl* m_pTelephony = nullptr;  // the base's call control
  CString m_strLineName;
  std::unique_ptr<IConnectionLine> m_pOwnerLine;
  std::unique_ptr<IConnectionLine> m_pMonitorLine;

 private:
  HANDLE m_hHangupThread = nullptr;  // the last worker, until it has ended
};

// A telephone connection's line window, made at Connect: its modem lines post their messages to it.
class C324LineWnd : public CWnd {
 public:
  explicit C324LineWnd(LPCSTR title);
  ~C324LineWnd() override;

  // One modem-line message (1126, 1134, 1141); lParam the line. 1 when it was one of them.
  virtual BOOL OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

class C324TapiConnectionWnd;

class C324TapiConnection : public C324Connection {
  DECLARE_DYNAMIC(C324TapiConnection)
  explicit C324TapiConnection(IConnectionListener* listener);
  // Each line hung up unless at rest, closed and deleted; then the window; then the call control.
  ~C324TapiConnection() override;

  // 0 or E_FAIL.
  int Connect(LPCSTR lineName, BOOL highBandwidth) override;
  int EnableT120(BOOL enable) override;
  HRESULT SendDigit(char digit) override;
  HRESULT ApplySettings(BOOL force) override;
  int CanAcceptVideoOffer() override;
  int CanChangeState(ConnectionState newState) override;
  int DoTransition(BOOL byUser, ConnectionState newState) override;

  C324TapiConnectionWnd* GetLineWnd() const { return m_pLineWnd.get(); }
  int VideoTimerStopped() const { return m_bVideoTimerStopped; }

  // The transition table: the action for (current, requested), 0 for none.
  static int ActionFor(ConnectionState from, ConnectionState to);

 private:
  friend class C324TapiConnectionWnd;
  int RunAction(int action, BOOL byUser);
  void StopVideoTimer();
  void RestartVideoTimer();
  // The video timer ran out.
  void OnVideoTimer();
  // A call ended on the line: the shared closing steps of actions 6, 10 and 12.
  void EndVoiceCall(BOOL byUser);

  int m_bVideoTimerStopped = 1;
  std::unique_ptr<C324TapiConnectionWnd> m_pLineWnd;
};

// The switch-modem connection's line window: the modem lines' messages become call events.
class C324TapiConnectionWnd : public C324LineWnd {
 public:
  explicit C324TapiConnectionWnd(C324TapiConnection* owner);
  ~C324TapiConnectionWnd() override;

  BOOL OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // What timer 2 does.
  void OnVideoTimer() { m_pConnection->OnVideoTimer(); }
  BOOL StartVideoTimer();
  void KillVideoTimer();
  BOOL VideoTimerRunning() const { return m_nVideoTimer != 0; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OwnerCallState(DWORD state);
  void Send(int code, LPARAM datum = 0);

  C324TapiConnection* m_pConnection;
  UINT_PTR m_nVideoTimer = 0;
};

// Sends a telephone call event to a connection's hidden window, as the call controls do.
void SendPotsEvent(CConnection* connection, int code, LPARAM datum);
