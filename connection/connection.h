// The connection core: the long-lived object through which the main dialog places, answers, upgrades
// and ends calls on one transport. CConnection owns one call control, a hidden window that receives the
// call control's events and ticks every 250 ms, a 13-state machine whose transitions each subclass
// fills from its own table, the audio settings the user chose, six mixer controls and a queue of
// notifications for its listener.
//
// Threading: UI thread only. The call controls reach a connection only through messages to its hidden
// window.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/wintypes.h"
#include "connection_listener.h"
#include "framework/afxwin.h"
#include "framework/cstring.h"
#include "mixer_control.h"

class CCallControl;
class CConnection;
class CPropertyStore;

enum ConnectionState : int32_t {
  CONN_IDLE = 0,
  CONN_VOICE_PLACING = 1,
  CONN_VOICE_OFFERED = 2,
  CONN_VOICE_ANSWERING = 3,
  CONN_VOICE_CONNECTED = 4,
  CONN_VIDEO_REQUESTING = 5,
  CONN_VIDEO_OFFERED_IN_CALL = 6,
  CONN_VIDEO_ACCEPTING = 7,
  CONN_VOICE_VIDEO_CONNECTED = 8,
  CONN_VIDEO_PLACING = 9,
  CONN_VIDEO_OFFERED = 10,
  CONN_VIDEO_ANSWERING = 11,
  CONN_VIDEO_CONNECTED = 12,
};
inline constexpr int kConnectionStateCount = 13;

// The connection store's properties the connections read and write.
namespace connprop {
inline constexpr WORD kCallState = 1;
inline constexpr WORD kCallType = 5;
inline constexpr WORD kCommHandle = 6;
inline constexpr WORD kLocalWindowHandle = 15;
inline constexpr WORD kRemoteWindowHandle = 16;
inline constexpr WORD k323StackInitialized = 24;
inline constexpr WORD kRemoteEndpointVersion = 28;
inline constexpr WORD kConnectTimeOut = 30;
inline constexpr WORD kRequestTimeOut = 31;
inline constexpr WORD kTapiLineName = 41;
inline constexpr WORD kTapiMicGain = 43;
inline constexpr WORD kEnableAudioIndicators = 44;
inline constexpr WORD kAudioOperationMode = 45;
inline constexpr WORD k324ConnectTimeOut = 48;
inline constexpr WORD k324RequestTimeOut = 49;
inline constexpr WORD kRemoteRing = 55;
inline constexpr WORD kQ931SetupTimeOut = 56;
inline constexpr WORD kEnableRemoveVideo = 57;
inline constexpr WORD kVidTxChanHandle = 60;
inline constexpr WORD kVidRxChanHandle = 61;
inline constexpr WORD kRemoteEndpointLXQ = 64;
inline constexpr WORD kVideoEnding = 65;
}  // namespace connprop

// Reasons given to IConnectionListener::OnDisconnected.
inline constexpr int kReasonNone = 0;
inline constexpr int kReasonByUser = 10;
inline constexpr int kReasonOther = 20;
inline constexpr int kReasonNetwork = 37;
inline constexpr int kReasonNoAudioCaps = 100;
inline constexpr int kReasonNoVideoCaps = 101;
// The reason a call failure code stands for; 20 for a code without its own.
int FailureReasonForCode(LPARAM code);

// A stored time-out in seconds: a value below 1 takes the default, one above 3600 is cut to 3600.
int ClampTimeOut(int seconds, int defaultSeconds);

// The audio settings last pushed to a call control or the mixer, one set for the whole program, so two
// connections share them.
struct AppliedAudioSettings {
  int audioDevice = 0;
  int volume = 0;
  int micGain = 0;
  int micMute = 0;
  int halfDuplex = 0;
  int voxSensitivity = 128;
  int boardDuplexMode = 0;
  int lipSync = 0;
  // The telephone connections': lip synchronisation, and the handset's volume, gain and route while a
  // voice call runs on the telephone (-1 before the first push).
  int telephoneLipSync = 0;
  int handsetVolume = -1;
  int handsetGain = -1;
  int handsetRoute = -1;
};
AppliedAudioSettings& LastAppliedAudio();
void ResetLastAppliedAudio();

// The mixer controls a connection opens, by their index in the connection.
inline constexpr int kConnectionMixerKinds[6] = {0, 1, 2, 4, 6, 7};

class CConnectionAdvise : public CObject {
  DECLARE_DYNAMIC(CConnectionAdvise)
  explicit CConnectionAdvise(IConnectionListener* listener) : m_pListener(listener) {}
  virtual void Fire() = 0;

 protected:
  IConnectionListener* m_pListener;
};

class CCallOfferingConnectionAdvise : public CConnectionAdvise {
  DECLARE_DYNAMIC(CCallOfferingConnectionAdvise)
  CCallOfferingConnectionAdvise(IConnectionListener* listener, CConnection* connection, int kind, LPCSTR name,
                                LPCSTR address, LPCSTR alias, int media);
  void Fire() override;

  CConnection* m_pConnection;
  int m_nKind;
  CString m_strName;
  CString m_strAddress;
  CString m_strAlias;
  int m_nMedia;
};

class CConnectedConnectionAdvise : public CConnectionAdvise {
  DECLARE_DYNAMIC(CConnectedConnectionAdvise)
  CConnectedConnectionAdvise(IConnectionListener* listener, CConnection* connection, int kind)
      : CConnectionAdvise(listener), m_pConnection(connection), m_nKind(kind) {}
  void Fire() override;

  CConnection* m_pConnection;
  int m_nKind;
};

class CLineStatusConnectionAdvise : public CConnectionAdvise {
  DECLARE_DYNAMIC(CLineStatusConnectionAdvise)
  CLineStatusConnectionAdvise(IConnectionListener* listener, CConnection* connection, int status)
      : CConnectionAdvise(listener), m_pConnection(connection), m_nStatus(status) {}
  void Fire() override;

  CConnection* m_pConnection;
  int m_nStatus;
};

// The connection's hidden window: the call-event dispatch, the countdown and the 250 ms tick.
class CConnectionWnd : public CWnd {
 public:
  explicit CConnectionWnd(CConnection* owner);
  ~CConnectionWnd() override;

  // seconds 0 cancels (1 when one ran); else 1 when armed, 0 while one runs.
  BOOL StartCountdown(int seconds, ConnectionState target);
  BOOL HasTimedOut() const { return m_bTimedOut; }
  BOOL IsCountdownRunning() const { return m_bRunning; }
  int CountdownTicks() const { return m_nTicks; }
  ConnectionState CountdownTarget() const { return m_target; }
  int GoIdleFlag() const { return m_nGoIdle; }

  // What timer 1 does every 250 ms: the countdown, a carried-over go-idle, the audio levels, the
  // queued notifications.
  void Tick();
  // One call event (a CFX_CB_ code and its datum); always 0.
  LRESULT OnCallControlCallback(WPARAM code, LPARAM datum);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void GoIdle();
  void BackToVoice();
  void VideoOffer();
  void VideoChannelUp(WORD handleId, LPARAM datum);

  int m_nTicks = 0;
  BOOL m_bRunning = FALSE;
  BOOL m_bTimedOut = FALSE;
  ConnectionState m_target = CONN_IDLE;
  CConnection* m_pConnection;
  int m_nGoIdle = 0;
};

// The version class of a peer's version word (low word major, high word minor).
int VersionClass(DWORD version);

class CConnection : public CObject {
  DECLARE_DYNAMIC(CConnection)
  explicit CConnection(IConnectionListener* listener);
  ~CConnection() override;

  // The overridable operations in their fixed order.
  virtual HRESULT SendDigit(char digit);
  virtual LPCSTR GetLocalAddress();
  virtual LPCSTR GetRemoteName();
  virtual LPCSTR GetRemoteAddress();
  virtual LPCSTR GetRemoteAlias();
  virtual int CanRemoveVideo();
  virtual int IsLineFree();
  virtual int IsWaveDeviceInUse();
  virtual int CanAcceptVideoOffer();
  virtual int OnRemoteRinging();
  virtual int CanChangeState(ConnectionState newState) = 0;
  virtual int DoTransition(BOOL byUser, ConnectionState newState) = 0;
  virtual void UpdateRemoteInfo();
  virtual DWORD GetCommHandle();
  virtual HRESULT ApplySettings(BOOL force);
  virtual int RequiresVoiceSetup();

  // The main dialog's requests: 0 or E_FAIL.
  HRESULT MakeCall(LPCSTR address, int kind);
  HRESULT AnswerCall(BOOL accept, BOOL asVideo);
  HRESULT RequestVideo();
  HRESULT AnswerVideo(BOOL accept);
  HRESULT BeginEndVideo();
  HRESULT EndVideo();
  HRESULT Hangup();
  HRESULT SetRejectIncoming(BOOL flag);

  HRESULT SetVolume(int volume);
  HRESULT SetMicGain(int gain);
  HRESULT SetMicMute(int mute);
  HRESULT SetLipSync(int flag);
  HRESULT SetHalfDuplex(int flag);
  HRESULT SetAudioDevice(int device);
  HRESULT SetVoxSensitivity(int value);
  HRESULT SetNoEchoCancel(int boardDuplexMode);
  HRESULT GetVolume(int* volume) const;
  HRESULT GetMicGain(int* gain) const;
  HRESULT GetMicMute(int* mute) const;
  HRESULT GetLipSync(int* flag) const;
  HRESULT GetAudioDevice(int* device) const;
  HRESULT GetNoEchoCancel(int* boardDuplexMode) const;

  // The state-change frame: E_FAIL while a change runs or when the transition is refused.
  HRESULT ChangeState(BOOL byUser, ConnectionState newState);
  void PollAudioLevels();
  void DeliverNotifications();
  void QueueAdvise(std::unique_ptr<CConnectionAdvise> advise);

  ConnectionState GetState() const { return m_state; }
  int IsChangingState() const { return m_bChanging; }
  CConnectionWnd* GetConnectionWnd() const { return m_pWnd.get(); }
  IConnectionListener* GetListener() const { return m_pListener; }
  void SetFailureReason(int reason) { m_nFailureReason = reason; }
  int GetFailureReason() const { return m_nFailureReason; }
  CCallControl* GetCallControl() const { return m_pCallControl; }
  LPCSTR GetDialledAddress() const { return m_strAddress; }
  int GetCallKind() const { return m_nCallKind; }
  int GetRejectIncoming() const { return m_bRejectIncoming; }
  size_t QueuedNotifications() const { return m_queue.size(); }
  int GetConnectTimeOut() const { return m_nConnectTimeOut; }
  int GetRequestTimeOut() const { return m_nRequestTimeOut; }
  int GetSetupTimeOut() const { return m_nSetupTimeOut; }

 protected:
  using TransitionTable = std::array<std::array<BYTE, kConnectionStateCount>, kConnectionStateCount>;
  // The table's action for (current, new); 0 for none.
  int TableAction(const TransitionTable& table, ConnectionState newState) const;

  // The actions' shared steps.
  static CPropertyStore* Store();
  static int ReadInt(WORD id);
  void Write(WORD id, int value);
  // Remembers "CallState" in *old and writes it; false when an observer vetoed the write.
  bool GuardedCallState(int value, int* old);
  void Countdown(int seconds, ConnectionState target);
  void Cancel();
  // Reads HasTimedOut, then cancels.
  BOOL TakeTimedOut();
  // The reason to report: 10 for a change the user asked for, else the stored one or 20.
  int Reason(BOOL byUser) const;
  void QueueOffer(int kind, int media);
  void QueueConnected(int kind);
  void QueueLineStatus(int status);
  void ReportLineStatus(int status);
  void ReportDisconnected(int kind, int reason);
  // "VidTxChanHandle", "VidRxChanHandle" and "CommHandle" := 0.
  void ClearVideoHandles();
  // The call control's HangupCall (with video up it takes the video down, else the call).
  void HangUp();
  // The video taken down, back to the voice call: line status 6 at once, "VideoEnding" 0, "CallState"
  // 5, the settings pushed, line status 7 queued.
  void VideoDownBackToVoice();
  // The last steps of a call's end: "VideoEnding" 0, "CallState" 1.
  void FinishCallEnd();
  // The version class of the peer as the call control reports it; 0 without call control.
  int VersionClassNow();
  // The time-outs from the store, clamped.
  void ReadTimeOuts(WORD connectId, int connectDefault, WORD requestId, int requestDefault, WORD setupId,
                    int setupDefault);
  void ClearAudioLevels();
  IConnectionMixerControl& Mixer(int index) { return *m_mixers[index]; }

  ConnectionState m_state = CONN_IDLE;
  CString m_strAddress;
  int m_nCallKind = 0;
  CCallControl* m_pCallControl = nullptr;  // owned; the subclass makes it
  std::unique_ptr<CConnectionWnd> m_pWnd;
  IConnectionListener* m_pListener;
  CString m_strRemoteName;
  CString m_strRemoteAddress;
  CString m_strRemoteAlias;
  int m_bChanging = 0;
  int m_nConnectTimeOut = 0;
  int m_nRequestTimeOut = 0;
  int m_nSetupTimeOut = 0;
  BYTE m_nVolume = 255;
  BYTE m_nMicGain = 255;
  int m_nMicMute = 0;
  int m_bHalfDuplex = 0;
  int m_nVoxSensitivity = 128;
  int m_bLipSync = 0;
  int m_nBoardDuplexMode = 0;
  int m_nFailureReason = kReasonNone;
  std::deque<std::unique_ptr<CConnectionAdvise>> m_queue;
  int m_nTxActive = 0;
  int m_nRxActive = 0;
  int m_nTxLevel = 0;
  int m_nRxLevel = 0;
  int m_nAudioDevice = 2;
  int m_bRejectIncoming = 0;
  std::array<std::unique_ptr<IConnectionMixerControl>, 6> m_mixers;

 private:
  HRESULT Keep(int& field, int value);

  friend class CConnectionWnd;
};
