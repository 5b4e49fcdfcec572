/*
 * Runs one current voice or data call on a TAPI modem line and reports its progress to an owner
 * window by posted messages. OpenModem selects the device and resets the state; MakeCall, OffHook
 * and Answer then start or take a call and wait, while OnModemCallState sets the flags they wait
 * on. Both sides change m_state and m_pCurrentCall, so code that follows a wait must look at them
 * again. Hangup ends the call and returns the line to state 0, while CloseModem also closes the
 * line and forgets the owner.
 */
#include "modemline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <new>

#include "kernel/clock.h"
#include "kernel/heap.h"
#include "kernel/sync.h"
#include "tapireader.h"
#include "user/clipboard.h"
#include "user/user.h"

IMPLEMENT_DYNAMIC(CModemCall, CTapiCall)
IMPLEMENT_DYNAMIC(CModemLine, CTapiLine)

namespace {

constexpr DWORD kDigitModes = LINEDIGITMODE_DTMF;
constexpr DWORD kMonitoredMedia = 0x1BC;  // interactive and automated voice, data modem, G3/G4 fax, digital data
constexpr DWORD kFaxMedia = LINEMEDIAMODE_G3FAX | 0x80;
// Silence after the last ring that resets the ring count. The timer ticks once a second, so the
// reset can come about a second later than this.
constexpr DWORD kRingGapMs = 6500;
constexpr int kPlaceAttempts = 4;
constexpr DWORD kRetryPauseMs = 250;

// Holds every live line: the constructor adds it and the destructor removes it. The ring timer's
// callback receives only a timer id and finds its line here. Being local to the function, the list
// is built on first use, whatever the order of static initialisation.
std::vector<CModemLine*>& Lines() {
  static std::vector<CModemLine*> lines;
  return lines;
}

}  // namespace

const std::vector<CModemLine*>& ModemLines() { return Lines(); }

CModemLine* CreateModemLine(LPCSTR lineName) { return new (std::nothrow) CModemLine(lineName); }

CModemLine::CModemLine(LPCSTR lineName) : m_lineName(lineName), m_phone(new CModemPhone) { Lines().push_back(this); }

// CloseModem still uses the phone, so it runs before the phone is deleted. It does not stop the
// ring timer, which is therefore killed here while the line is still in the list.
CModemLine::~CModemLine() {
  CloseModem();
  SetRingGap(false);
  delete m_phone;
  m_phone = nullptr;
  auto& lines = Lines();
  lines.erase(std::remove(lines.begin(), lines.end(), this), lines.end());
}

// Makes each call object a CModemCall, which the casts to that type elsewhere in this class depend
// on. A null handle marks a call being placed; a call that arrives with a handle becomes current
// only when it is offered.
CTapiCall* CModemLine::CreateCall(HCALL call) {
  auto* made = new (std::nothrow) CModemCall(this, call);
  // The call being placed is the current call from the start: its first states can come in the same
  // pump as the request's reply.
  if (made && m_bPlacing && !call) m_pCurrentCall = made;
  return made;
}

// Chains to the base class's map. The call-info and call-state handlers listed here call the base
// versions themselves, so the base class still sees those events. The end entry must stay last.
const TapiEventMap* CModemLine::GetEventMap() const {
  static const TapiEventEntry<CTapiLine> entries[] = {
      {LINE_CALLINFO, 0, 0, 5, TapiHandler<CTapiLine>(&CModemLine::OnModemCallInfo)},
      {LINE_CALLSTATE, 0, 0, 7, TapiHandler<CTapiLine>(&CModemLine::OnModemCallState)},
      {LINE_MONITORDIGITS, 0, 0, 2, TapiHandler<CTapiLine>(&CModemLine::OnMonitorDigits)},
      {LINE_MONITORMEDIA, 0, 0, 1, TapiHandler<CTapiLine>(&CModemLine::OnMonitorMedia)},
      {LINE_LINEDEVSTATE, 1, LINEDEVSTATE_RINGING, 0, TapiHandler<CTapiLine>(&CModemLine::OnRinging)},
      {kTapiMapEnd, 0, 0, 0, nullptr},
  };
  static const TapiEventMap map{CTapiLine::GetEventMap(), entries};
  return &map;
}

// Codes the state that blocked a request: state 5 gives -25, and a state outside 1 to 11, such as
// 12, gives plain -20.
int CModemLine::WrongState(int state) {
  if (state >= 1 && state <= 11) return -20 - state;
  return -20;
}

// SetAudioRoute leaves the phone alone in these states, and Hangup uses the answer to choose
// between states 11 and 9.
BOOL CModemLine::IsInRestState() const {
  switch (m_state) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 10:
    case 11:
      return TRUE;
    default:
      return FALSE;
  }
}

// Having no owner counts as success. The line itself travels as lParam, so one window can tell
// several lines apart.
BOOL CModemLine::Post(UINT message, WPARAM wParam) {
  if (!m_owner) return TRUE;
  return PostMessageA(m_owner, message, wParam, reinterpret_cast<LPARAM>(this)) ? TRUE : FALSE;
}

BOOL CModemLine::Send(UINT message, WPARAM wParam) {
  if (!m_owner) return TRUE;
  return SendMessageA(m_owner, message, wParam, reinterpret_cast<LPARAM>(this)) != 0 ? TRUE : FALSE;
}

// TAPI events are handled during the wait, which is how the flags get set, and the same events can
// change m_state or clear m_pCurrentCall. It ends when either flag is set or the time runs out;
// callers ignore the result and look at the flags or state instead.
bool CModemLine::WaitFlag(DWORD ms, const BOOL* a, const BOOL* b) {
  return TapiWaitLoop([a, b] { return *a || (b && *b); }, ms, 1);
}

// Call parameters.

LINECALLPARAMS* CModemLine::MakeParams(DWORD bearer, DWORD media, DWORD flags, LPCSTR displayable) {
  // The text sits directly behind the structure in one block, because TAPI finds variable parts by
  // their offset from its start. Text over 4096 bytes, terminator included, gives null, as does a
  // failed allocation. The caller releases the block with HeapFree.
  const size_t textBytes = displayable ? std::strlen(displayable) + 1 : 0;
  if (textBytes > 4096) return nullptr;
  const size_t total = sizeof(LINECALLPARAMS) + textBytes;
  auto* params = static_cast<LINECALLPARAMS*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, total));
  if (!params) return nullptr;
  params->dwTotalSize = static_cast<DWORD>(total);
  params->dwBearerMode = bearer;
  params->dwMediaMode = media;
  params->dwCallParamFlags = flags;
  params->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
  params->dwAddressID = 0;
  if (textBytes) {
    params->dwDisplayableAddressSize = static_cast<DWORD>(textBytes);
    params->dwDisplayableAddressOffset = sizeof(LINECALLPARAMS);
    std::memcpy(reinterpret_cast<BYTE*>(params) + sizeof(LINECALLPARAMS), displayable, textBytes);
  }
  return params;
}

// Retries only LINEERR_OPERATIONFAILED, up to four times with a pause after each; any other error
// returns at once. m_bPlacing is set just for the request, so CreateCall can make the new call
// current before its first events arrive. After a failure no current call is left.
LONG CModemLine::PlaceCall(LPCSTR number, const LINECALLPARAMS* params) {
  LONG r = LINEERR_OPERATIONFAILED;
  for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
    m_bPlacing = true;
    m_pCurrentCall = nullptr;
    CTapiCall* call = nullptr;
    r = CTapiLine::MakeCall(&call, number, 0, params, TRUE);
    m_bPlacing = false;
    if (r >= 0) {
      m_pCurrentCall = static_cast<CModemCall*>(call);
      return r;
    }
    m_pCurrentCall = nullptr;
    if (r != LINEERR_OPERATIONFAILED) return r;
    Sleep(kRetryPauseMs);
  }
  return r;
}

// Records 0 when there is no current call, which happens in Answer if the call went idle during
// its wait.
void CModemLine::RecordCallHandle() {
  CTapiApplication::WriteHandleToken(kCallHandleRecord,
                                     m_pCurrentCall ? TapiToken(m_pCurrentCall->GetCallHandle()) : 0);
}

// A failure is not reported. m_bPhoneOpened stays false, the volume and gain calls then return -1,
// and the call itself goes on.
void CModemLine::OpenPhone() {
  if (m_phone && !m_bPhoneOpened && m_phone->OpenForLine(this, PHONEPRIVILEGE_OWNER)) m_bPhoneOpened = TRUE;
}

void CModemLine::ClosePhoneIfOpened() {
  if (m_bPhoneOpened && m_phone) m_phone->ClosePhone();
  m_bPhoneOpened = FALSE;
}

// The results are dropped, so a phone that refuses a setting does not fail the call. Monitoring
// needs a current call, so this runs after one has been placed or answered.
void CModemLine::AudioSetup() {
  ApplyGainVolume(2);
  ApplyGainVolume(1);
  SetHookSwitch(TRUE);
  StartDigitMonitoring();
  StartMediaMonitoring();
}

// Undoes what was set up before placing. The three errors that mean the line is taken or
// unavailable become -33, everything else -1. Data calls pass closePhone as false because they do
// not open the phone.
int CModemLine::FailedPlace(LONG result, bool closePhone) {
  m_pCurrentCall = nullptr;
  m_state = 0;
  if (closePhone) ClosePhoneIfOpened();
  if (result == LINEERR_BEARERMODEUNAVAIL || result == LINEERR_CALLUNAVAIL || result == LINEERR_INUSE) return -33;
  return -1;
}

// Opening and closing.

CString CModemLine::DeriveDriverKey(const LINEDEVCAPS* caps, DWORD deviceId) {
  // Prefers the key derived from the device's capabilities and otherwise builds one from the class
  // path and the device id padded to four digits, so id 3 ends in 0003. The 16 extra bytes cover
  // the backslash and the ten digits a 32-bit id can have.
  CString key = tapirec::DeviceKeyBelow(caps, kModemClassPath);
  if (!key.IsEmpty()) return key;
  char fallback[sizeof kModemClassPath + 16];
  std::snprintf(fallback, sizeof fallback, "%s\\%.4u", kModemClassPath, deviceId);
  return CString(fallback);
}

// Closes any earlier session first, so it can be called again on an open line. The requested media
// modes are cut down to those the device supports, and unusable capabilities count as supporting
// none. The owner is set only once the line is open.
BOOL CModemLine::OpenModem(HWND owner, DWORD privileges, DWORD mediaModes) {
  CloseModem();
  if (!SelectDeviceByName(m_lineName)) return FALSE;
  const DWORD supported = tapirec::Usable(m_devCaps, sizeof(LINEDEVCAPS)) ? m_devCaps->dwMediaModes : 0;
  if (Open(privileges, mediaModes & supported) != 0) return FALSE;
  CTapiApplication::WriteHandleToken(kLineHandleRecord, TapiToken(m_hLine));
  SetStatusMessages(0x60E, 0x20);
  m_owner = owner;
  m_bOpen = TRUE;
  m_state = 0;
  m_bIdleSeen = TRUE;
  m_bDialingActive = m_bConnected = m_bProceedingSeen = m_bAnswered = FALSE;
  m_bEnded = TRUE;
  m_driverKey = DeriveDriverKey(m_devCaps, m_deviceId);
  return TRUE;
}

// Resets the fields and returns TRUE even when nothing was open. It posts nothing to the owner, so
// Hangup has to come first if the owner is to hear that a call ended.
BOOL CModemLine::CloseModem() {
  ClosePhoneIfOpened();
  if (m_bOpen) {
    if (m_hLine) Close();
    m_bOpen = FALSE;
  }
  m_pCurrentCall = nullptr;
  CTapiApplication::WriteHandleToken(kLineHandleRecord, 0);
  m_owner = nullptr;
  m_state = 0;
  m_bDialingActive = m_bConnected = m_bProceedingSeen = m_bAnswered = FALSE;
  m_bIdleSeen = m_bEnded = TRUE;
  m_driverKey.Empty();
  return TRUE;
}

// Calls.

int CModemLine::MakeCall(LPCSTR number, LPCSTR, LPCSTR displayable, DWORD callType, DWORD) {
  // Accepts a call only in state 0. Type 0 places a voice call with phone audio, type 4 a
  // passthrough data call. Once params exists, both branches set result instead of returning, so
  // the block is freed at the one exit below.
  if (m_state != 0) return WrongState(m_state);
  if (callType != 0 && callType != 4) return -1;
  const bool hasNumber = number && *number;
  LINECALLPARAMS* params =
      callType == 0
          ? MakeParams(LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE,
                       LINECALLPARAMFLAGS_ORIGOFFHOOK | (hasNumber ? LINECALLPARAMFLAGS_IDLE : 0), displayable)
          : MakeParams(LINEBEARERMODE_PASSTHROUGH, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_IDLE, displayable);
  if (!params) return -3;
  int result = 0;
  if (callType == 0) {
    if (m_route == 3) TrainSpeakerphone();
    OpenPhone();
    m_state = 3;
    m_bNumberDialled = FALSE;
    // Must be cleared before PlaceCall, because a busy state that arrives while the call is being
    // placed sets it.
    m_bBusyWhilePlacing = FALSE;
    LONG r = PlaceCall(number, params);
    if (r < 0) {
      result = FailedPlace(r, true);
    } else {
      m_bNumberDialled = hasNumber;
      m_pCurrentCall->m_callType = 0;
      RecordCallHandle();
      // Allows up to three seconds for the dial tone or dialling state, then carries on either
      // way.
      WaitFlag(3000, &m_bDialingActive);
      Post(kModemMsgActive, 1);
      m_bActiveReported = TRUE;
      m_bEnded = FALSE;
      // A state TAPI's events set meanwhile (connected, ended) stands.
      if (!m_bAnswered && m_state == 3) m_state = 5;
      // Deals with a busy signal that came during state 3. Handling it here means the owner gets
      // the active message first and the busy ending after it.
      if (m_bBusyWhilePlacing && m_state == 5) {
        m_state = 4;
        Post(kModemMsgEnded, LINEDISCONNECTMODE_BUSY);
      }
      AudioSetup();
    }
  } else {
    // In state 1 the event handler does not treat dial tone as activity, and on a connect it only
    // sets flags, leaving the messages to this method.
    m_state = 1;
    LONG r = PlaceCall(number, params);
    if (r < 0) {
      result = FailedPlace(r, false);
    } else {
      m_pCurrentCall->m_callType = 4;
      RecordCallHandle();
      m_state = 2;
      m_bEnded = FALSE;
      WaitFlag(3000, &m_bAnswered);
      // The event handler may already have reported the connection during the wait, so each
      // message is posted only if its flag is still clear. From here the call counts as connected
      // even if the three seconds ran out.
      if (!m_bActiveReported) Post(kModemMsgActive, 1);
      if (!m_bConnectedReported) Post(kModemMsgConnected, 0);
      m_bActiveReported = m_bConnectedReported = TRUE;
      m_bDialingActive = m_bConnected = TRUE;
      m_bEnded = FALSE;
      m_state = 6;
    }
  }
  HeapFree(GetProcessHeap(), 0, params);
  return result;
}

// Goes off hook without a number, or answers instead if an offered call is waiting. It returns 0
// once connected; if ten seconds pass or the call ends, it hangs up and returns -7.
int CModemLine::OffHook(DWORD callType) {
  if (m_state != 0) return WrongState(m_state);
  if (m_pCurrentCall && m_pCurrentCall->m_bOffered) return Answer(callType);
  LINECALLPARAMS* params =
      MakeParams(LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, LINECALLPARAMFLAGS_ORIGOFFHOOK, nullptr);
  if (!params) return -3;
  if (m_route == 3) TrainSpeakerphone();
  OpenPhone();
  m_state = 3;
  m_bNumberDialled = FALSE;
  LONG r = PlaceCall(nullptr, params);
  HeapFree(GetProcessHeap(), 0, params);
  if (r < 0) return FailedPlace(r, true);
  m_pCurrentCall->m_callType = callType;
  RecordCallHandle();
  WaitFlag(3000, &m_bDialingActive);
  // Events can move the state during the waits, so each step replaces only the value this method
  // set: 3 becomes 4, and later 4 becomes 5. A connected state of 6 is left standing.
  if (m_state == 3) m_state = 4;
  Post(kModemMsgActive, 1);
  m_bActiveReported = TRUE;
  m_bEnded = FALSE;
  // The call may have gone idle during the wait, which clears the pointer.
  if (m_pCurrentCall) m_pCurrentCall->Dial("", 0, TRUE);
  if (!m_bAnswered && m_state == 4) m_state = 5;
  WaitFlag(10000, &m_bConnected, &m_bEnded);
  if (m_bConnected && !m_bEnded) {
    AudioSetup();
    return 0;
  }
  // Hangup returns early when the call has already gone, without closing the phone, so the phone
  // is closed first.
  ClosePhoneIfOpened();
  Hangup();
  return -7;
}

// Takes the call that the offering state made current. The ring count and its timer are cleared
// first, so the next call's rings start from 1 again.
int CModemLine::Answer(DWORD callType) {
  if (!m_pCurrentCall) return -1;
  if (m_state != 0) return WrongState(m_state);
  m_ringCount = 0;
  SetRingGap(false);
  OpenPhone();
  m_state = 5;
  m_bearerMode = LINEBEARERMODE_VOICE;
  LONG r = m_pCurrentCall->Answer(nullptr, 0, TRUE);
  if (r < 0) {
    // State 2 counts as rest, so the Hangup that follows leaves the hook switch alone.
    m_state = 2;
    Hangup();
    return -1;
  }
  // The call may have gone idle while the answer was awaited.
  if (m_pCurrentCall) m_pCurrentCall->m_callType = callType;
  RecordCallHandle();
  Post(kModemMsgActive, 1);
  m_bActiveReported = TRUE;
  m_bEnded = FALSE;
  WaitFlag(10000, &m_bConnected, &m_bEnded);
  if (m_bEnded || !m_bConnected) {
    ClosePhoneIfOpened();
    // A call that did not connect is ended here, so the line can place or answer the next one.
    Hangup();
    return -7;
  }
  AudioSetup();
  return 0;
}

// Refused while a call is being placed (1, 3) or already being dropped (9, 11), which keeps a call
// made from an event handler from interfering. Without a current call it returns 0. A failed drop
// does not stop the cleanup: the line still ends in state 0.
int CModemLine::Hangup() {
  if (m_state == 0 || !m_pCurrentCall) return 0;
  if (m_state == 1 || m_state == 3 || m_state == 7 || m_state == 9 || m_state == 11) return WrongState(m_state);
  if (m_hComm) {
    CloseHandle(m_hComm);
    m_hComm = nullptr;
  }
  // A passthrough call is switched back to voice before it is dropped. A bearer mode of 0, meaning
  // it could not be read, is treated the same way.
  const DWORD bearer = GetBearerMode();
  if (bearer == 0 || (bearer & LINEBEARERMODE_PASSTHROUGH)) SetBearerMode(LINEBEARERMODE_VOICE);
  SetAudioRoute(0);
  const int before = m_state;
  // States 9 and 11 tell the idle handler that a hangup is under way. It then only notes the idle
  // and leaves messages and reset to this method, so the owner is not told twice.
  m_state = IsInRestState() ? 11 : 9;
  if (m_pCurrentCall) {
    LONG r = m_pCurrentCall->Drop(nullptr, 0, FALSE);
    if (r < 0) {
      m_state = before;
    } else {
      WaitFlag(5000, &m_bIdleSeen);
    }
  }
  CTapiApplication::WriteHandleToken(kCallHandleRecord, 0);
  if (m_bConnected && m_bConnectedReported) Post(kModemMsgEnded, 0);
  if (m_bDialingActive && m_bActiveReported) Post(kModemMsgActive, 0);
  m_bDialingActive = m_bProceedingSeen = m_bConnected = m_bAnswered = m_bNumberDialled = FALSE;
  m_bActiveReported = m_bConnectedReported = FALSE;
  m_bEnded = m_bIdleSeen = TRUE;
  m_pCurrentCall = nullptr;
  m_ringCount = 0;
  SetRingGap(false);
  m_state = 0;
  ClosePhoneIfOpened();
  return 0;
}

// Audio.

int CModemLine::SetAudioRoute(DWORD route) {
  // The new route is stored first because SetHookSwitch reads it, and the old one returns if the
  // phone refuses. In a rest state it is only stored, to be used when a call sets up its audio.
  const DWORD old = m_route;
  m_route = route;
  if (!IsInRestState()) {
    int r = SetHookSwitch(FALSE);
    if (r != 0) {
      m_route = old;
      return r;
    }
  }
  return 0;
}

// Routes 0 to 3 select on hook, microphone, speaker or both, and anything higher the unknown mode.
// Without force, a phone already in the wanted mode is not asked again. -32 means another switch
// is in progress or no phone is open.
int CModemLine::SetHookSwitch(BOOL force) {
  static constexpr DWORD kModes[] = {PHONEHOOKSWITCHMODE_ONHOOK, PHONEHOOKSWITCHMODE_MIC, PHONEHOOKSWITCHMODE_SPEAKER,
                                     PHONEHOOKSWITCHMODE_MICSPEAKER};
  const DWORD mode = m_route < 4 ? kModes[m_route] : PHONEHOOKSWITCHMODE_UNKNOWN;
  if (m_guardHook || !m_phone || !m_phone->GetPhoneHandle()) return -32;
  if (!force) {
    const PHONESTATUS* status = m_phone->GetStatus();
    if (status && status->dwSpeakerHookSwitchMode == mode) return 0;
  }
  // Refuses a nested switch while this one is still waiting to finish.
  m_guardHook = TRUE;
  LONG r = m_phone->SetHookSwitch(PHONEHOOKSWITCHDEV_SPEAKER, mode, TRUE);
  m_guardHook = FALSE;
  m_phone->OnPhoneState(0, 0);
  const PHONESTATUS* status = m_phone->GetStatus();
  if (r >= 0) return 0;
  // A request reported as failed still counts as done when the status read afterwards shows the
  // wanted mode.
  if (r == PHONEERR_OPERATIONFAILED && status && status->dwSpeakerHookSwitchMode == mode) return 0;
  return -1;
}

// 1 is the microphone gain and 2 the speaker volume, the same bits as in m_route, so a device that
// is not part of the route gives -1.
int CModemLine::ApplyGainVolume(int which) {
  if (which != 1 && which != 2) return -1;
  if (!m_bPhoneOpened) return -1;
  if (!(m_route & static_cast<DWORD>(which))) return -1;
  BOOL& guard = which == 1 ? m_guardGain : m_guardVolume;
  if (guard || !m_phone) return -32;
  const DWORD stored = which == 1 ? m_gain : m_volume;
  // The stored value can hold two 16-bit levels, and the larger one is used: 0x4000C000 gives
  // 0xC000.
  const DWORD value = std::max(stored & 0xFFFF, stored >> 16);
  guard = TRUE;
  LONG r = which == 1 ? m_phone->SetGain(PHONEHOOKSWITCHDEV_SPEAKER, value, TRUE)
                      : m_phone->SetVolume(PHONEHOOKSWITCHDEV_SPEAKER, value, TRUE);
  guard = FALSE;
  return r >= 0 ? 0 : -1;
}

// With the phone closed the value is only stored, and AudioSetup applies it in a later call. With
// it open, a refusal brings the old value back.
int CModemLine::SetGainVolume(int which, DWORD value) {
  if (which != 1 && which != 2) return -1;
  DWORD& slot = which == 1 ? m_gain : m_volume;
  const DWORD old = slot;
  slot = value;
  if (m_bPhoneOpened) {
    int r = ApplyGainVolume(which);
    if (r != 0) {
      slot = old;
      return r;
    }
  }
  return 0;
}

int CModemLine::StartDigitMonitoring() {
  if (!m_pCurrentCall) return -1;
  return m_pCurrentCall->MonitorDigits(kDigitModes) < 0 ? -1 : 0;
}

int CModemLine::StartMediaMonitoring() {
  if (!m_pCurrentCall) return -1;
  return m_pCurrentCall->MonitorMedia(kMonitoredMedia) < 0 ? -1 : 0;
}

// 0 means the mode could not be read, and m_bearerMode then keeps its last known value.
DWORD CModemLine::GetBearerMode() {
  if (!m_pCurrentCall) return 0;
  const LINECALLINFO* info = m_pCurrentCall->RefreshCallInfo();
  if (!tapirec::Usable(info, sizeof(LINECALLINFO))) return 0;
  m_bearerMode = info->dwBearerMode;
  return m_bearerMode;
}

int CModemLine::SetBearerMode(DWORD mode) {
  if (mode == 0) return -1;
  // A non-voice mode already in force needs no request. A voice request always goes to TAPI, even
  // if voice is the recorded mode.
  if (!(mode & LINEBEARERMODE_VOICE) && (mode & m_bearerMode)) return 0;
  if (!m_pCurrentCall) return -1;
  if (m_pCurrentCall->SetCallParams(mode, 0, 0, nullptr, TRUE) < 0) return -1;
  m_bearerMode = mode;
  return 0;
}

// Events.

WPARAM CModemLine::MapDigit(char digit) {
  // The keypad is numbered from 1, so '5' gives 5 but '0' gives 10. Other characters pass as their
  // code, 'A' as 65, and the unsigned cast keeps codes above 127 from being sign-extended.
  if (digit >= '1' && digit <= '9') return static_cast<WPARAM>(digit - '0');
  if (digit == '0') return 10;
  if (digit == '*') return 11;
  if (digit == '#') return 12;
  return static_cast<WPARAM>(static_cast<unsigned char>(digit));
}

void CModemLine::PostCallerId(CTapiCall* call) {
  HGLOBAL block = GlobalAlloc(GPTR, kCallerIdBlockSize);
  if (!block) return;
  auto* p = static_cast<BYTE*>(GlobalLock(block));
  if (!p) {
    GlobalFree(block);
    return;
  }
  // The block holds the flags, then number and name at fixed offsets. Only the characters are
  // copied, cut at kCallerIdTextMax; GPTR memory starts zeroed, which ends shorter texts.
  const DWORD flags = call->GetCallerIdFlags();
  std::memcpy(p, &flags, 4);
  const CString number = call->GetCallerId(), name = call->GetCallerIdName();
  std::memcpy(p + kCallerIdNumberOffset, number, std::min<size_t>(number.GetLength(), kCallerIdTextMax));
  std::memcpy(p + kCallerIdNameOffset, name, std::min<size_t>(name.GetLength(), kCallerIdTextMax));
  GlobalUnlock(block);
  // The block is the receiver's once posted; nobody else would free it.
  if (!m_owner ||
      !PostMessageA(m_owner, kModemMsgCallerId, reinterpret_cast<WPARAM>(block), reinterpret_cast<LPARAM>(this)))
    GlobalFree(block);
}

void CModemLine::OnModemCallInfo(CTapiCall* call, DWORD states) {
  // The base class handles the change first, so the caller id is read from the call after that.
  OnCallInfo(call, states);
  if (IsCurrent(call) && (states & LINECALLINFOSTATE_CALLERID)) PostCallerId(call);
}

// Turns TAPI call states into m_state, the wait flags and owner messages, then passes the event to
// the base class. An event for a handle TAPI no longer knows is ignored entirely. The raw state is
// posted for any other call, but most cases act only on the current one.
void CModemLine::OnModemCallState(CTapiCall* call, DWORD state, DWORD mode, DWORD privilege) {
  if (!call || GetCallStatus(call->GetCallHandle()) == LINEERR_INVALCALLHANDLE) return;
  Post(kModemMsgCallState, state);
  // Taken before the switch, because the idle case clears m_pCurrentCall and the offering case can
  // set it.
  const bool current = IsCurrent(call);
  const bool early = m_state == 1 || m_state == 2 || InPassthrough();
  switch (state) {
    case LINECALLSTATE_IDLE:
      if (!current) break;
      m_bIdleSeen = TRUE;
      // A call abandoned while ringing ends its rings: the next call's first ring counts 1 again.
      m_ringCount = 0;
      SetRingGap(false);
      if (m_state == 9 || m_state == 11) break;
      if (m_bConnected && m_bConnectedReported) Post(kModemMsgEnded, 0);
      if (m_bDialingActive && m_bActiveReported) Post(kModemMsgActive, 0);
      m_bDialingActive = m_bConnected = m_bAnswered = FALSE;
      m_bActiveReported = m_bConnectedReported = FALSE;
      m_bEnded = TRUE;
      m_pCurrentCall = nullptr;
      m_state = 0;
      break;
    case LINECALLSTATE_OFFERING:
      // Only a line without a current call takes the offer. m_state stays 0, which is what lets
      // Answer or OffHook pick the call up.
      if (!m_pCurrentCall) {
        m_pCurrentCall = static_cast<CModemCall*>(call);
        m_pCurrentCall->m_bOffered = TRUE;
        m_pCurrentCall->m_callType = 0;
      }
      break;
    case LINECALLSTATE_DIALTONE:
      if (!current) break;
      static_cast<CModemCall*>(call)->m_bOffered = FALSE;
      if (!early) m_bDialingActive = TRUE;
      if (m_state == 6) Post(kModemMsgFarEnd, 0);
      break;
    case LINECALLSTATE_DIALING:
      if (current && !early) m_bDialingActive = TRUE;
      break;
    case LINECALLSTATE_BUSY:
      // Read while the call is still being placed (with its dial tone, in one go): kept for the place.
      if (current && m_state == 3) m_bBusyWhilePlacing = TRUE;
      if (current && m_state == 5) {
        m_state = 4;
        Post(kModemMsgEnded, LINEDISCONNECTMODE_BUSY);
      }
      break;
    case LINECALLSTATE_CONNECTED:
      if (!current) break;
      m_bDialingActive = m_bAnswered = TRUE;
      m_bProceedingSeen = FALSE;
      if (m_state == 1) break;
      if (!m_bConnectedReported) Post(kModemMsgConnected, mode);
      m_bConnectedReported = TRUE;
      m_bDialingActive = m_bConnected = TRUE;
      m_bEnded = FALSE;
      m_state = 6;
      break;
    case LINECALLSTATE_PROCEEDING:
      if (current && !early) m_bProceedingSeen = TRUE;
      break;
    case LINECALLSTATE_DISCONNECTED: {
      if (!current) break;
      const LINECALLINFO* info = call->GetCallInfo();
      const bool outbound = tapirec::Usable(info, sizeof(LINECALLINFO)) && info->dwOrigin == LINECALLORIGIN_OUTBOUND;
      // A connected outbound call for which no number was dialled moves to state 12 with nothing
      // posted. Otherwise a call that was connected or proceeding goes to state 8 and the owner is
      // told. Clearing the connected flags there keeps the later idle event or Hangup from posting
      // the ending again.
      if (m_bConnected && outbound && !m_bNumberDialled) {
        m_state = 12;
      } else if (m_bConnected || m_bProceedingSeen) {
        m_bConnected = FALSE;
        m_bEnded = TRUE;
        m_bProceedingSeen = FALSE;
        m_state = 8;
        m_bConnectedReported = FALSE;
        Post(kModemMsgEnded, mode);
        Post(kModemMsgFarEnd, 0);
      }
      break;
    }
    default:
      break;
  }
  // Nothing after this uses call, only the saved current and state, so it does not matter whether
  // the base class keeps the object.
  CTapiLine::OnCallState(call, state, mode, privilege);
  if (current && state != LINECALLSTATE_IDLE) m_bIdleSeen = FALSE;
}

void CModemLine::OnMonitorDigits(DWORD digit, DWORD) {
  Post(kModemMsgDigit, MapDigit(static_cast<char>(digit & 0xFF)));
}

void CModemLine::OnMonitorMedia(DWORD mode) {
  if (m_pCurrentCall && (mode & kFaxMedia) && m_state != 12) Post(kModemMsgFax, 0);
}

// Rings count only once an offered call is current. Each ring also restarts the silence that the
// timer measures.
void CModemLine::OnRinging() {
  if (!m_pCurrentCall) return;
  ++m_ringCount;
  m_lastRing = GetTickCount();
  SetRingGap(true);
  Post(kModemMsgRing, static_cast<WPARAM>(m_ringCount));
}

// A timer already running is kept, so repeated rings do not start more. The id is cleared together
// with the timer because RingGapTimerProc matches lines by it.
void CModemLine::SetRingGap(bool on) {
  m_bRingGap = on ? TRUE : FALSE;
  if (on && !m_timerId) m_timerId = SetTimer(nullptr, 0, 1000, RingGapTimerProc);
  if (!on && m_timerId) {
    KillTimer(nullptr, m_timerId);
    m_timerId = 0;
  }
}

void CModemLine::RingGapTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  for (CModemLine* line : Lines()) {
    if (line->m_timerId != id) continue;
    // Unsigned subtraction stays right when the tick count wraps: a last ring at 0xFFFFFF00 and a
    // current tick of 0x1900 differ by 0x1A00, or 6656 ms, which is past the gap.
    if (line->m_ringCount != 0 && GetTickCount() - line->m_lastRing > kRingGapMs) {
      line->m_ringCount = 0;
      line->SetRingGap(false);
    }
    return;
  }
}
