// The modem line: one TAPI line device of a voice/data modem driving the telephone side of a call. It
// places, answers and ends the analog call, takes the line off hook, switches the call's bearer mode
// between voice and passthrough, keeps a call state of its own (0-13) and reports each step to an owner
// window as private messages whose lParam is the line. Beside the line it holds the modem's handset
// and speakerphone phone device (CModemPhone) for the hook switch, gain and volume, and trains the
// speakerphone of the modems that need it before a speakerphone call.
//
// Threading: UI thread only. The waits pump only TAPI's windows, so the event handlers run inside
// MakeCall, OffHook, Answer and Hangup and end the waits through the line's flags.
#pragma once

#include "tapiclasses.h"
#include "tapiphone.h"

// Messages to the owner window (lParam: the line).
inline constexpr UINT kModemMsgRing = 1126;       // wParam: ring count
inline constexpr UINT kModemMsgDigit = 1127;      // wParam: mapped touch-tone digit
inline constexpr UINT kModemMsgFax = 1128;        // fax media heard
inline constexpr UINT kModemMsgFarEnd = 1129;     // dial tone in a call, or the far end went
inline constexpr UINT kModemMsgActive = 1130;     // 1 call active, 0 over
inline constexpr UINT kModemMsgTraining = 1131;   // sent: 104 training starts, 109 it ended
inline constexpr UINT kModemMsgCallerId = 1134;   // wParam: HGLOBAL of the 260-byte block, the receiver's
inline constexpr UINT kModemMsgHandset = 1135;    // 1 handset off hook, 0 on hook
inline constexpr UINT kModemMsgConnected = 1138;  // wParam: 0 or the connected mode
inline constexpr UINT kModemMsgEnded = 1139;      // wParam: 0, 32 busy, or the disconnect mode
inline constexpr UINT kModemMsgCallState = 1141;  // wParam: the LINECALLSTATE

inline constexpr WPARAM kTrainingStarts = 104;
inline constexpr WPARAM kTrainingEnds = 109;

// The caller-identification block of message 1134.
inline constexpr size_t kCallerIdBlockSize = 260;
inline constexpr size_t kCallerIdNumberOffset = 4;
inline constexpr size_t kCallerIdNameOffset = 132;
inline constexpr size_t kCallerIdTextMax = 127;

inline constexpr char kModemClassPath[] = "System\\CurrentControlSet\\Services\\Class\\Modem";
inline constexpr char kTrainingModule[] = "TALOMB32.DLL";
inline constexpr char kTrainingExport[] = "_TrainAndUpload@12";

class CModemCall : public CTapiCall {
  DECLARE_DYNAMIC(CModemCall)
  CModemCall(CTapiLine* line, HCALL call) : CTapiCall(line, call) {}
  ~CModemCall() override = default;

  BOOL m_bOffered = FALSE;
  DWORD m_callType = 0;
};

class CModemLine : public CTapiLine {
  DECLARE_DYNAMIC(CModemLine)
  ~CModemLine() override;

  CTapiCall* CreateCall(HCALL call) override;
  const TapiEventMap* GetEventMap() const override;

  virtual BOOL OpenModem(HWND owner, DWORD privileges, DWORD mediaModes);
  virtual BOOL CloseModem();
  virtual CModemCall* GetCurrentCall() const { return m_pCurrentCall; }
  virtual BOOL IsInRestState() const;
  virtual int MakeCall(LPCSTR number, LPCSTR text, LPCSTR displayable, DWORD callType, DWORD flag);
  virtual int OffHook(DWORD callType);
  virtual int Hangup();
  virtual int SetAudioRoute(DWORD route);
  virtual int ApplyGainVolume(int which);
  virtual int SetGainVolume(int which, DWORD value);
  virtual int StartDigitMonitoring();
  virtual int StartMediaMonitoring();
  virtual int Answer(DWORD callType);
  virtual int SetHookSwitch(BOOL force);
  virtual BOOL Post(UINT message, WPARAM wParam);
  virtual BOOL Send(UINT message, WPARAM wParam);

  int GetCallState() const { return m_state; }
  DWORD GetBearerMode();
  int SetBearerMode(DWORD mode);
  DWORD GetAudioRoute() const { return m_route; }
  int GetRingCount() const { return m_ringCount; }
  LPCSTR GetDriverKey() const { return m_driverKey; }
  CModemPhone* GetPhone() const { return m_phone; }
  LPCSTR GetConfiguredName() const { return m_lineName; }

  // Speakerphone training.
  void TrainSpeakerphone();
  void GetModemName(CString& name) const;
  HANDLE GetModemCommHandle();

  // The line's driver key from its LINEDEVCAPS: the key text in the device-specific data (after an
  // 8-byte header, up to its terminator inside the data), accepted only below the modem class path;
  // else the modem class path with "\%.4u" of the device id.
  static CString DeriveDriverKey(const LINEDEVCAPS* caps, DWORD deviceId);
  // The training's dial string from the current location (tone or pulse, its local access code).
  static CString TrainingDialString();
  // The touch-tone digit as message 1127 carries it.
  static WPARAM MapDigit(char digit);

  // The event handlers of the line's map.
  void OnModemCallInfo(CTapiCall* call, DWORD states);
  void OnModemCallState(CTapiCall* call, DWORD state, DWORD mode, DWORD privilege);
  void OnMonitorDigits(DWORD digit, DWORD mode);
  void OnMonitorMedia(DWORD mode);
  void OnRinging();

  static void RingGapTimerProc(HWND, UINT, UINT_PTR id, DWORD);

 private:
  friend CModemLine* CreateModemLine(LPCSTR lineName);
  explicit CModemLine(LPCSTR lineName);

  static int WrongState(int state);
  bool IsCurrent(const CTapiCall* call) const { return call && call == m_pCurrentCall; }
  bool InPassthrough() const { return (m_bearerMode & LINEBEARERMODE_PASSTHROUGH) != 0; }
  // Waits until *a or *b is non-zero or the time passes, pumping TAPI's windows.
  bool WaitFlag(DWORD ms, const BOOL* a, const BOOL* b = nullptr);
  // lineMakeCall with the reply wait, tried again after LINEERR_OPERATIONFAILED (4 attempts, a 250 ms
  // pause after each refusal). The call becomes the current call while it is being placed.
  LONG PlaceCall(LPCSTR number, const LINECALLPARAMS* params);
  LINECALLPARAMS* MakeParams(DWORD bearer, DWORD media, DWORD flags, LPCSTR displayable);
  void RecordCallHandle();
  void OpenPhone();
  void ClosePhoneIfOpened();
  void AudioSetup();
  void PostCallerId(CTapiCall* call);
  void SetRingGap(bool on);
  int FailedPlace(LONG result, bool closePhone);

  int m_state = 0;
  BOOL m_bNumberDialled = FALSE;
  BOOL m_bBusyWhilePlacing = FALSE;  // a busy signal read before the place had its dial tone confirmed
  DWORD m_route = 0;
  int m_ringCount = 0;
  DWORD m_lastRing = 0;
  HANDLE m_hComm = nullptr;
  BOOL m_bActiveReported = FALSE;
  BOOL m_bConnectedReported = FALSE;
  BOOL m_bConnected = FALSE;
  BOOL m_bEnded = TRUE;
  BOOL m_guardHook = FALSE, m_guardGain = FALSE, m_guardVolume = FALSE;
  DWORD m_gain = 0x7FFF7FFF;
  DWORD m_volume = 0x7FFF7FFF;
  DWORD m_bearerMode = 0;
  BOOL m_bIdleSeen = TRUE;
  BOOL m_bDialingActive = FALSE;
  BOOL m_bAnswered = FALSE;
  BOOL m_bRingGap = FALSE;
  UINT_PTR m_timerId = 0;
  CString m_lineName;
  BOOL m_bOpen = FALSE;
  BOOL m_bPhoneOpened = FALSE;
  HWND m_owner = nullptr;
  CString m_driverKey;
  CModemCall* m_pCurrentCall = nullptr;
  CModemPhone* m_phone = nullptr;
  BOOL m_bProceedingSeen = FALSE;
  bool m_bPlacing = false;
};

// A new modem line that will open the device of that name; null when memory runs out.
CModemLine* CreateModemLine(LPCSTR lineName);
// The live modem lines, in creation order.
const std::vector<CModemLine*>& ModemLines();
