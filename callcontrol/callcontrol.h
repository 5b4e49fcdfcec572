// The call-control interface a connection drives a call through, whatever the kind of call: the
// remote-party record, the notify link with the call-class state word, and CCallControl's 50
// operations in their fixed order. Derived classes (the H.323 and the H.324 call control) fill the
// pure ones and add their own after the last.
//
// Threading: every operation is called on the UI thread. Back-end threads reach the object only
// through AppCallback (see callbackgate.h), which changes the state word (atomic) and reports by
// posting; fields the back end's threads change beyond that are guarded by m_lock.
#pragma once

#include <atomic>
#include <mutex>

#include "appcallback.h"
#include "base/wintypes.h"
#include "framework/cstring.h"

class CVideoBase;

// The remote party: name, address text, directory server name, e-mail address.
class CRemoteInfo {
 public:
  CString m_strName;
  CString m_strAddress;
  CString m_strServer;
  CString m_strEmail;

  bool operator==(const CRemoteInfo& other) const = default;
};

inline constexpr DWORD CALLCLASS_STATE_CREATED = 0x1;

// The second base: the call-class state word. Deleting through a pointer to it deletes the whole call
// control.
class CNotifyLink {
 public:
  CNotifyLink() = default;
  CNotifyLink(const CNotifyLink&) = delete;
  CNotifyLink& operator=(const CNotifyLink&) = delete;
  virtual ~CNotifyLink() = default;

  DWORD State() const { return m_dwState.load(); }
  bool InState(DWORD bits) const { return (m_dwState.load() & bits) != 0; }
  // Whole-word updates are atomic, so a back-end thread and the UI thread never lose each other's bits.
  void SetState(DWORD bits) { m_dwState.fetch_or(bits); }
  void ClearState(DWORD bits) { m_dwState.fetch_and(~bits); }

 private:
  std::atomic<DWORD> m_dwState{0};
};

// The registered notify messages; the connections register the same names, so both sides hold the
// same identifiers.
inline constexpr char kInternetCallControlMessage[] = "Velor Internet Call Control Callback Messages";
inline constexpr char kPotsCallControlMessage[] = "Velor Pots Call Control Callback Messages";
inline constexpr char kVideoCallbackMessage[] = "Velor POTS Video Callback Messages";

inline constexpr int kIndicatorBlockSize = 52;
inline constexpr int kCallModeVideo = 1;
inline constexpr int kCallModeAudio = 2;

class CCallControl : public CAppCallback, public CNotifyLink {
 public:
  CCallControl() = default;
  ~CCallControl() override = default;

  // 1, 2: SetWindow and AppCallback come from CAppCallback.
  // 3: the telephone form.
  virtual int Create(HWND notifyWindow, int mode, DWORD tapiDeviceId, LPCSTR product, LPCSTR company);
  virtual int CreateWithFlags(DWORD flags, LPCSTR product, LPCSTR company);  // 4
  virtual int Create(LPCSTR product, LPCSTR company);                        // 5: the Internet form
  virtual int SetTermCaps(DWORD flags) = 0;                                  // 6
  virtual int Release() = 0;                                                 // 7
  virtual int InitiateCall(LPCSTR address) = 0;                              // 8
  virtual int AnswerCall(BOOL accept) = 0;                                   // 9
  virtual int AnswerCallEx(BOOL accept, BOOL timedOut) = 0;                  // 10
  virtual int AcceptChannel(HWND remoteVideoWindow) = 0;                     // 11
  virtual int HangupCall() = 0;                                              // 12
  virtual int Reserved13();                                                  // 13
  virtual int SetCallType(DWORD typeFlags);                                  // 14
  virtual int SetVoiceCallState(int state);                                  // 15
  virtual int GetRemoteInfo(CRemoteInfo* info) = 0;                          // 16
  // Low word the major, high word the minor version of the remote program; 0 unknown.
  virtual DWORD GetRemoteVelorVersion(CVideoBase* video) = 0;  // 17
  virtual void* GetCommHandle();                               // 18
  virtual int IsCallConnected();                               // 19
  virtual int IsConnected() = 0;                               // 20
  virtual int SetCallMode(int mode);                           // 21
  virtual int GetLineSpeed(DWORD* speed) = 0;                  // 22
  virtual int IncreaseVolume(int step) = 0;                    // 23
  virtual int DecreaseVolume(int step) = 0;                    // 24
  virtual int GetVolumeRange(int* minimum, int* maximum);      // 25
  virtual int GetMicGainRange(int* minimum, int* maximum);     // 26
  virtual int GetAudioMode(int* mode);                         // 27
  virtual int GetVisualIndicators(BYTE* levels);               // 28: 52 bytes
  virtual int GetAudioVolume(int* volume) = 0;                 // 29
  virtual int SetAudioVolume(int volume) = 0;                  // 30
  virtual int SetVoxSensitivity(int value);                    // 31
  virtual int SetAudioHalfDuplex(int value);                   // 32
  virtual int GetAudioHalfDuplex(int* value);                  // 33
  virtual int GetVoxSensitivity(int* value);                   // 34
  virtual int GetMuteState() = 0;                              // 35
  virtual int MuteAudio(int value) = 0;                        // 36
  virtual int UnMuteAudio(int value) = 0;                      // 37
  virtual int SetMicGain(int value);                           // 38
  virtual int GetMicGain(int* value);                          // 39
  virtual int SetForceHalfDuplex(int value);                   // 40
  virtual int Reserved41(int value);                           // 41
  virtual int GetForceHalfDuplex(int* value);                  // 42
  virtual int GetFullDuplex(int* value);                       // 43
  virtual int SetAudioDuplexMode(int value);                   // 44
  virtual int GetAudioDuplexMode();                            // 45
  virtual int EnableT120(BOOL enable, HWND window);            // 46
  virtual int EnableLipSync(BOOL enable, HWND window);         // 47
  virtual int GetLipSync();                                    // 48
  virtual int CanRemoveVideo(CVideoBase* video);               // 49

  // The audio-stack helpers over morvek.dll (held in m_hAudioStack while bound).
  int GetAudioMediaStackType(int* type) const;
  int SetAudioMediaOverride(int value) const;
  bool IsAudioStackType1() const;

  int RequestedCallMode() const { return m_nRequestedCallMode; }
  int CallMode() const { return m_nCallMode; }

 protected:
  // Guards what back-end threads change besides the state word: the remote party, the indicator
  // block pointer, and the derived classes' own shared fields.
  mutable std::mutex m_lock;

  CString m_strProduct;
  CString m_strCompany;
  CString m_strSettingsKey;  // "SOFTWARE\<company>\<product>"
  int m_nRequestedCallMode = kCallModeAudio;
  int m_nOfferedCallMode = 0;
  CRemoteInfo m_remote;
  const BYTE* m_pIndicators = nullptr;  // 52 bytes owned by the back end, or null
  int m_nAudioMode = 2;
  void* m_pCommHandle = nullptr;
  void* m_pSendChannel = nullptr;
  void* m_pReceiveChannel = nullptr;
  int m_nCallMode = 0;
  int m_nMuteState = 0;
  HMODULE m_hAudioStack = nullptr;
  DWORD m_dwCreateFlags = 0;
};
