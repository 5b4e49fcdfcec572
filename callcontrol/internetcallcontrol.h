// CInternetCallControl: the call control of H.323 calls over IP, through the session manager
// (halvor.dll), the comm module, the capability store (quenby.dll), the audio stack (morvek.dll) and
// the H.323 channel handler. One exists while the program's Internet side runs.
//
// Threading: the operations run on the UI thread. The session manager's advise function reaches the
// object only through the single live instance (a gate token), and its session callback only through
// the channel handler; both run on its threads, change the state word and what m_lock guards, and post.
// Work that must call back into the session manager is posted to the hidden window. m_lock is never
// held across a call into a back end or a post.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "callbackgate.h"
#include "callcontrol.h"
#include "h323channelhandler.h"
#include "records.h"

class CChannel;

// Bits of the call-class state word of the H.323 call control.
inline constexpr DWORD CALLCLASS_STATE_AUDIO_CONNECTED = 0x4;
inline constexpr DWORD CALLCLASS_STATE_VIDEO_ANSWERING = 0x8;
inline constexpr DWORD CALLCLASS_STATE_VIDEO_REQUESTED = 0x10;
inline constexpr DWORD CALLCLASS_STATE_VIDEO_CONNECTED = 0x20;
inline constexpr DWORD CALLCLASS_STATE_AUDIO_ANSWERING = 0x80;
inline constexpr DWORD CALLCLASS_STATE_AUDIO_CALLING = 0x100;
inline constexpr DWORD CALLCLASS_STATE_VIDEO_OFFERED = 0x1000;
inline constexpr DWORD CALLCLASS_STATE_AUDIO_OFFERED = 0x2000;
inline constexpr DWORD CALLCLASS_STATE_REMOTE_HUNGUP = 0x8000;
inline constexpr DWORD CALLCLASS_STATE_REMOTE_VIDEO_CLOSED = 0x10000;
inline constexpr DWORD kVideoStates =
    CALLCLASS_STATE_VIDEO_ANSWERING | CALLCLASS_STATE_VIDEO_REQUESTED | CALLCLASS_STATE_VIDEO_CONNECTED;
inline constexpr DWORD kAudioCallStates =
    CALLCLASS_STATE_AUDIO_CALLING | CALLCLASS_STATE_AUDIO_ANSWERING | CALLCLASS_STATE_AUDIO_CONNECTED;

// Creation flags.
inline constexpr DWORD kCreateHighBandwidth = 0x4;
inline constexpr DWORD kCreateRestrictQcif = 0x8;
inline constexpr DWORD kCreateDialUpRate = 0x10;

// The registered message of the hidden window.
inline constexpr char kInternetSupportMessage[] = "Vfx internet support callback from SM";
inline constexpr char kInternetSupportClass[] = "VFXInternetHiddenWndClass";

namespace cfx {

// The terminal capabilities derived from the processor and the connection (pure).
struct TermCapsInput {
  DWORD clockHz = 0;  // 1: unknown, read as faster than every row
  bool svq = false;
  bool highBandwidth = false;
  // Stored "LclTxSQCIFMPI", "LclTxQCIFMPI", "LclTxCIFMPI", "LclRxSQCIFMPI", "LclRxQCIFMPI",
  // "LclRxCIFMPI"; 0 takes the default.
  DWORD stored[6] = {};
  DWORD txRate = 0;  // connect rates in rate units
  DWORD rxRate = 0;
};
struct TermCaps {
  DWORD tx[3] = {};  // SQCIF, QCIF, CIF
  DWORD rx[3] = {};
  DWORD maxBitRate = 0;
};
TermCaps ComputeTermCaps(const TermCapsInput& in);

// The failure code of a call-failed HRESULT.
int FailureCodeFromHresult(DWORD hresult);

// The capability intersection: the chosen local record (changed in place in `local`), or nothing.
using InteropFn = int (*)(const void* local, const void* remote, void* result);
std::optional<CapabilityRecord> IntersectCapabilities(std::vector<CapabilityRecord>& local,
                                                      const std::vector<CapabilityRecord>& remote, int direction,
                                                      InteropFn interop);
bool IsMakersRecord(const CapabilityRecord& r);

CString Printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Rate units: bit/s / 100 - 188; a rate below 18800 bit/s gives 0.
DWORD RateUnit(DWORD bitsPerSecond);

// The dial-up binding (rasapi32.dll from the system folder, four entries).
bool AcquireDialUp();
void ReleaseDialUp();
bool DialUpBound();
DWORD GetDialUpConnectSpeed();
// 1 and the first connection's PPP address, else 0.
int GetDialUpAddress(std::string* out);
// "TxConnectRate" and "RxConnectRate" under the settings key's "\H323\Connection".
void WriteConnectRates(DWORD rate, DWORD override, LPCSTR settingsKey);

}  // namespace cfx

class CInternetCallControl;

// The zqv.dll instance's line-quality reports, posted to the call control's window.
class CVideoLineQualityCallback : public CAppCallback {
 public:
  int AppCallback(int code, LPARAM a, LPARAM b) override;
  void CopyNotifyFrom(const CAppCallback& owner);
};

// The hidden window through which a back-end thread has work done on the UI thread.
class CInternetSupportWnd {
 public:
  explicit CInternetSupportWnd(CInternetCallControl* owner) : m_pOwner(owner) {}
  ~CInternetSupportWnd();
  BOOL Create();
  void Destroy();
  HWND Window() const { return m_hWnd; }
  // Posts the support message; the lParam is ignored by the receiver, which acts on its owner only.
  BOOL Post(WPARAM what) const;
  void OnVfxSupportCallback(WPARAM wParam, LPARAM lParam);
  static UINT Message();

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  CInternetCallControl* m_pOwner;
  HWND m_hWnd = nullptr;
};

class CInternetCallControl : public CCallControl, public CH323CallSide {
 public:
  CInternetCallControl();
  ~CInternetCallControl() override;

  // CCallControl.
  int CreateWithFlags(DWORD flags, LPCSTR product, LPCSTR company) override;
  int Create(LPCSTR product, LPCSTR company) override;
  using CCallControl::Create;
  int SetTermCaps(DWORD flags) override;
  int Release() override;
  int InitiateCall(LPCSTR address) override;
  int AnswerCall(BOOL accept) override;
  int AnswerCallEx(BOOL accept, BOOL timedOut) override;
  int AcceptChannel(HWND remoteVideoWindow) override;
  int HangupCall() override;
  int AppCallback(int message, LPARAM call, LPARAM datum) override;
  int GetRemoteInfo(CRemoteInfo* info) override;
  DWORD GetRemoteVelorVersion(CVideoBase* video) override;
  int IsCallConnected() override;
  int IsConnected() override;
  int SetCallMode(int mode) override;
  int GetLineSpeed(DWORD* speed) override;
  int IncreaseVolume(int step) override;
  int DecreaseVolume(int step) override;
  int GetAudioVolume(int* volume) override;
  int SetAudioVolume(int volume) override;
  int SetVoxSensitivity(int value) override;
  int SetAudioHalfDuplex(int value) override;
  int GetAudioHalfDuplex(int* value) override;
  int GetVoxSensitivity(int* value) override;
  int GetMuteState() override;
  int MuteAudio(int value) override;
  int UnMuteAudio(int value) override;
  int SetMicGain(int value) override;
  int GetMicGain(int* value) override;
  int SetForceHalfDuplex(int value) override;
  int GetForceHalfDuplex(int* value) override;
  int GetFullDuplex(int* value) override;
  int SetAudioDuplexMode(int value) override;
  int GetAudioDuplexMode() override;
  int CanRemoveVideo(CVideoBase* video) override;
  void* GetCommHandle() override;

  // Slots 50-61.
  virtual int GetIPAddress(CString& out);
  virtual int SetIPAddress(LPCSTR address);
  virtual int ClearIPAddress();
  virtual int IsWaveDeviceInUse();
  virtual int SetAutoAnswer(DWORD value);
  virtual int SetUserName(LPCSTR name);
  virtual int SetAliasName(LPCSTR name);
  virtual int SetCanonicalName(LPCSTR name);
  virtual int SetVideoType(DWORD value);
  virtual int SetServerName(LPCSTR name);
  virtual int SetEmailAddress(LPCSTR address);
  virtual int SetVendorInfo(BYTE country, BYTE extension, WORD manufacturer, LPCSTR product, LPCSTR version);

  // Flow control and connect rates (virtual so a connection's tests can record them).
  virtual bool IsFlowControlAvailable();
  virtual int SetFlowControlRate(DWORD bitsPerSecond);
  virtual int GetFlowControlRate(DWORD* bitsPerSecond);
  virtual int GetMaxFlowControlRate(DWORD* bitsPerSecond);
  DWORD GetConnectRate(bool send) const;
  int SendFlowControlPdu(DWORD channel, DWORD code, DWORD parameter) override;

  // The session manager's advise function.
  static void SessionAdviseCallback(DWORD message, SMCALL call, LPARAM datum, LPARAM extra);
  // The advise's fourth argument (the size of the record the datum points to) during its delivery.
  static LPARAM AdviseExtra();

  // CH323CallSide: the channel handler's entries.
  void HandleOpenChannel(const cfx::SmOpenAck& ack) override;
  void HandleOpenChannelRequest(const cfx::SmOpenRequest* request) override;
  bool IsVideoOffered() const override { return InState(CALLCLASS_STATE_VIDEO_OFFERED); }
  void OnPeerVideoClosed() override { AppCallback(47, 0, 0); }
  void PostEvent(int code, LPARAM datum) override { Notify(static_cast<WPARAM>(code), datum); }
  cfx::T35Triple OwnTriple() const override;
  DWORD RemoteVersion() override { return GetRemoteVelorVersion(nullptr); }
  void OnFlowControlAccepted(DWORD parameter) override;

  // For tests and the connection: the channel blocks and the indicator block.
  cfx::ChannelBlock SendBlock() const;
  cfx::ChannelBlock ReceiveBlock() const;
  const BYTE* IndicatorBlock() const;
  const cfx::CallData& NonStandardData() const { return m_callData; }
  // The hidden window (tests pump it).
  HWND SupportWindow() const { return m_pSupportWnd != nullptr ? m_pSupportWnd->Window() : nullptr; }

 private:
  friend class CInternetSupportWnd;
  void CleanUpFailedCreate(bool sessionAcquired, bool quenbyAcquired, bool zqvAcquired, bool dialUpBound);
  void FillCallSetup();
  std::vector<cfx::CapabilityRecord> LoadLocalCapabilities();
  std::vector<cfx::CapabilityRecord> RemoteCapabilities() const;
  void PreShutdownComm();
  void ClearBlocksAfterCall();
  int FailAnswerAfterAccept();
  CChannel* SendChannel() const { return static_cast<CChannel*>(m_pSendChannel); }
  CChannel* ReceiveChannel() const { return static_cast<CChannel*>(m_pReceiveChannel); }
  uint32_t LocalAddress();
  // The session manager's audio entry with the call handle, or 70 without a call.
  template <class F>
  int WithCall(F&& f);

  CVideoLineQualityCallback m_lineQuality;
  ZQVHANDLE m_hLineQualityInstance = nullptr;
  cfx::CallbackToken m_lineQualityToken = 0;
  SMCALL m_hCall = nullptr;
  SMCALL m_hOfferedCall = nullptr;
  CInternetSupportWnd* m_pSupportWnd = nullptr;
  H323SESSION m_hCommSession = nullptr;
  SMSESSION m_hSession = nullptr;
  LPARAM m_peer = 0;
  bool m_bReceiveOpen = false;
  bool m_bSendOpen = false;
  bool m_bRemoteV2 = true;
  CString m_strCanonicalName;
  CString m_strServerName;
  CString m_strUserName;
  CString m_strAliasName;
  CString m_strEmail;
  CString m_strConfiguredAddress;
  bool m_bAddressConfigured = false;
  bool m_bVideoOfferPending = false;
  bool m_bDeferredAck = false;
  cfx::ChannelBlock* m_pDeferredAck = nullptr;
  cfx::CallData m_callData{};
  std::string m_strVendorProduct;
  std::string m_strVendorVersion;
  cfx::SmVendorInfo m_vendor{};
  cfx::SmAddress m_destination{};
  cfx::SmCallSetupBlock m_setup{};
  cfx::SmNonStandardParam m_nonStandard{};
  std::vector<cfx::CapabilityRecord> m_remoteCaps;
  cfx::ChannelBlock m_receiveBlock{};
  cfx::ChannelBlock m_sendBlock{};
  // The blocks as the connection and the video objects know them.
  DWORD m_dwSendBlockToken = 0;
  DWORD m_dwReceiveBlockToken = 0;
  DWORD m_dwFlowAlwaysEnable = 0;
  DWORD m_dwOverrideMaxRate = 0;
  bool m_bDialUpBound = false;
  bool m_bCommAcquired = false;
  cfx::CallbackToken m_liveToken = 0;
  static const char kEmptyText[];
};
