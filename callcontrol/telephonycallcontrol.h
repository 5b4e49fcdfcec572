// CTelephonyCallControl: the call control of H.324 video over an analog telephone line, through the
// modem call control (kesh20.dll). The telephone call itself is the modem line's; this object places,
// answers and ends the video mode on top of it, tells kesh20 the voice-call state, and carries the
// call's audio controls. kesh20's events become CFX_CB_ codes posted to the connection's window.
//
// Threading: operations run on the UI thread, HangupCall also on the connection's hang-up worker.
// kesh20's callback reaches the object only through a callback-gate token, on kesh20's thread. The
// state word is atomic; the channels, the channel block, the comm handle and the indicator pointer are
// guarded by m_lock, which is never held across a call into kesh20.dll or a post.
#pragma once

#include <atomic>

#include "callbackgate.h"
#include "callcontrol.h"
#include "h324channelhandler.h"

class CTelephonyCallControl;

namespace cfx {

// The H.324 picture intervals derived from the processor (pure).
struct H324TermCapsInput {
  DWORD clockHz = 0;  // 1: unknown, read as faster than every row
  bool svq = false;
  // Stored "LclTxSQCIFMPI", "LclTxQCIFMPI", "LclTxCIFMPI", "LclRxSQCIFMPI", "LclRxQCIFMPI",
  // "LclRxCIFMPI"; 0 takes the default.
  DWORD stored[6] = {};
};
struct H324TermCaps {
  DWORD tx[3] = {};  // SQCIF, QCIF, CIF
  DWORD rx[3] = {};
};
H324TermCaps ComputeH324TermCaps(const H324TermCapsInput& in);

}  // namespace cfx

// The call-class state bits of the H.324 call control (the names are shared with the H.323 one).
inline constexpr DWORD kH324VideoAnswering = 0x8;
inline constexpr DWORD kH324VideoRequested = 0x10;
inline constexpr DWORD kH324VideoConnected = 0x20;
inline constexpr DWORD kH324VideoStates = kH324VideoAnswering | kH324VideoRequested | kH324VideoConnected;

// The creation mode bits.
inline constexpr int kTelephonyOwnsLine = 0x1;
inline constexpr int kTelephonyRestrictQcif = 0x8;

// The message kesh20.dll posts to the hidden window, and the window's class.
inline constexpr char kKeshCallbackMessage[] = "Velor.Palisant.Ombrel.1.0.KESH.Callback";
inline constexpr char kKeshSupportClass[] = "VFXKESHHiddenWndClass";
// The lParam of the incoming-video-ring message and its event number.
inline constexpr LPARAM kKeshIncomingVideoRing = 501;

// zqv.dll's data-channel indications, posted to the owner's window.
class CDataChannelCallback : public CAppCallback {
 public:
  int AppCallback(int code, LPARAM a, LPARAM b) override;
  void CopyNotifyFrom(const CAppCallback& owner);
};

// The hidden window kesh20.dll posts its window route to.
class CKeshSupportWnd {
 public:
  explicit CKeshSupportWnd(CTelephonyCallControl* owner) : m_pOwner(owner) {}
  ~CKeshSupportWnd();
  CKeshSupportWnd(const CKeshSupportWnd&) = delete;
  CKeshSupportWnd& operator=(const CKeshSupportWnd&) = delete;

  // Registers the class; FALSE (after the trace) when that fails.
  BOOL PreCreateWindow();
  BOOL Create();
  HWND Window() const { return m_hWnd; }
  LRESULT OnVfxKESHSupportCallback(WPARAM wParam, LPARAM lParam);
  static UINT Message();

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  CTelephonyCallControl* m_pOwner;
  HWND m_hWnd = nullptr;
};

class CTelephonyCallControl : public CCallControl {
 public:
  CTelephonyCallControl() = default;
  // Gives back nothing of what Create acquired (Release does); only makes sure no callback, list or
  // channel still names this object.
  ~CTelephonyCallControl() override;

  using CCallControl::Create;
  int Create(HWND window, int mode, DWORD deviceId, LPCSTR product, LPCSTR company) override;  // 3
  int SetTermCaps(DWORD mode) override;                                                        // 6
  int Release() override;                                                                      // 7
  int InitiateCall(LPCSTR number) override;                                                    // 8
  int AnswerCall(BOOL accept) override;                                                        // 9
  int AnswerCallEx(BOOL accept, BOOL timedOut) override;                                       // 10
  int AcceptChannel(HWND) override { return 0; }                                               // 11
  int HangupCall() override;                                                                   // 12
  int AppCallback(int event, LPARAM data, LPARAM extra) override;                              // 2
  int SetCallType(DWORD flags) override;                                                       // 14
  int SetVoiceCallState(int state) override;                                                   // 15
  int GetRemoteInfo(CRemoteInfo*) override { return 0; }                                       // 16
  DWORD GetRemoteVelorVersion(CVideoBase* video) override;                                     // 17
  int IsCallConnected() override;                                                              // 19
  int IsConnected() override;                                                                  // 20
  int GetLineSpeed(DWORD* speed) override;                                                     // 22
  int IncreaseVolume(int step) override;                                                       // 23
  int DecreaseVolume(int step) override;                                                       // 24
  int GetAudioVolume(int* volume) override;                                                    // 29
  int SetAudioVolume(int volume) override;                                                     // 30
  int SetVoxSensitivity(int value) override;                                                   // 31
  int SetAudioHalfDuplex(int value) override;                                                  // 32
  int GetAudioHalfDuplex(int* value) override;                                                 // 33
  int GetVoxSensitivity(int* value) override;                                                  // 34
  int GetMuteState() override;                                                                 // 35
  // The argument is not used.
  int MuteAudio(int value) override;                                            // 36
  int UnMuteAudio(int value) override;                                          // 37
  int SetMicGain(int value) override;                                           // 38
  int GetMicGain(int* value) override;                                          // 39
  int SetAudioDuplexMode(int mode) override;                                    // 44
  int GetAudioDuplexMode() override;                                            // 45
  int EnableT120(BOOL enable, HWND window) override;                            // 46
  int EnableLipSync(BOOL enable, HWND window) override;                         // 47
  int GetLipSync() override;                                                    // 48
  int CanRemoveVideo(CVideoBase*) override { return 1; }                        // 49
  virtual int GetModemResult();                                                 // 50
  virtual int ResetModemResult();                                               // 51
  virtual KESHHANDLE OpenModemControl(KeshCallbackFn callback, void* context);  // 52
  virtual int CloseModemControl();                                              // 53
  virtual int StartVideo(LPSTR number);                                         // 54
  virtual int AnswerVideo(BOOL accept);                                         // 55
  virtual int StopVideo(DWORD how);                                             // 56
  virtual int Reserved57();                                                     // 57
  virtual int Reserved58();                                                     // 58
  virtual int SetModemType(DWORD type);                                         // 59
  virtual int HookSwitchControl(DWORD value);                                   // 60

  // kesh20's event callback: the context is this object's gate token.
  static DWORD KeshEventCallback(void* context, DWORD event, DWORD data, DWORD extra);

  // For tests and the connection.
  HWND SupportWindow() const { return m_pSupportWnd != nullptr ? m_pSupportWnd->Window() : nullptr; }
  bool VideoOfferDelivered() const { return m_bVideoOfferDelivered.load(); }
  CChannel* SendChannel() const;
  CChannel* ReceiveChannel() const;
  const BYTE* IndicatorBlock() const;

 private:
  friend class CKeshSupportWnd;
  // Undoes the steps of a failed Create that this attempt did, then returns the code.
  int FailCreate(int code, bool keshLoaded, bool zqvLoaded);
  void CloseModemAndGate();
  void ReleaseZqvInstance(const char* failureTrace);
  // Unlists, closes and deletes the channels taken out of the object (their tokens revoked first).
  static void DisposeChannels(CChannel* send, DWORD sendToken, CChannel* receive, DWORD receiveToken);
  int ConnectVideo(DWORD link);
  // The volume moved by the step and kept within 0-255.
  int StepVolume(int64_t step);
  // "AudioMute" and kesh20's mute or unmute.
  int ChangeMute(int mute);
  KESHHANDLE Handle() const { return m_hKesh.load(); }

  std::atomic<bool> m_bVideoOfferDelivered{false};
  ZQVHANDLE m_hChannelInstance = nullptr;
  CKeshSupportWnd* m_pSupportWnd = nullptr;
  CDataChannelCallback m_dataChannel;
  std::atomic<int> m_nModemResult{0};
  std::atomic<KESHHANDLE> m_hKesh{nullptr};
  DWORD m_dwDeviceId = 0;
  KESHREG m_hRegistration = nullptr;
  cfx::H324ChannelBlock m_channelBlock{};
  // The channels as the connection and the video objects know them (lParam of 37 and 38).
  DWORD m_dwSendToken = 0;
  DWORD m_dwReceiveToken = 0;
  cfx::CallbackToken m_keshToken = 0;
  cfx::CallbackToken m_dataChannelToken = 0;
  int m_nMode = 0;
};
