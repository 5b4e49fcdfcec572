/*
 * Runs the application's phone registration and the phone objects that live under it. A TAPI
 * callback goes to RoutePhoneEvent, which finds the registered phone by the object address given
 * at open; the phone's OnEvent notes an awaited reply and then looks for a handler in its event
 * maps. Selecting a device also registers the phone, so it must come before opening, or events
 * find no object. Requests that complete later return an id, which Waited can turn into the final
 * result. The modem's handset phone adds its own map and passes hook changes to its line.
 */
#include "tapiphone.h"

#include <algorithm>

#include "modemline.h"
#include "modules/modules.h"
#include "tapi/binding/tapibinding.h"
#include "tapireader.h"

IMPLEMENT_DYNAMIC(CTapiTelephone, CObject)
IMPLEMENT_DYNAMIC(CModemPhone, CTapiTelephone)

// The application's phone side.

void PhoneCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  if (CTapiApplication* app = GetTapiApplication()) app->RoutePhoneEvent(device, message, instance, p1, p2, p3);
}

LONG CTapiApplication::InitializePhone(LPCSTR appName) {
  LONG r = qztapi::phoneInitialize(&m_hPhoneApp, GetModuleHandleA(nullptr), PhoneCallback, appName, &m_numPhoneDevices);
  if (r == 0) WriteHandleToken(kPhoneAppHandleRecord, TapiToken(m_hPhoneApp));
  return r;
}

// Everything is reset only on success; after a failure the handle, the record and the phones stay
// as they were. Registered phones belong to the application here and are deleted, so they must
// have been created with new.
LONG CTapiApplication::ShutdownPhone() {
  LONG r = qztapi::phoneShutdown(m_hPhoneApp);
  if (r == 0) {
    m_hPhoneApp = nullptr;
    m_numPhoneDevices = 0;
    m_bPhoneReinit = FALSE;
    WriteHandleToken(kPhoneAppHandleRecord, 0);
    std::vector<CTapiTelephone*> phones;
    // Each phone's destructor calls UnregisterPhone, which erases from m_phones. Looping over a
    // swapped-out copy keeps those calls from disturbing the loop.
    phones.swap(m_phones);
    for (CTapiTelephone* phone : phones) delete phone;
    m_phones.clear();
  }
  return r;
}

// The shutdown deletes the registered phone objects, so pointers to them are dead afterwards and
// phones have to be created, selected and opened anew.
LONG CTapiApplication::ReinitializePhone() {
  const CString name = m_appName;
  LONG r = ShutdownPhone();
  return r == 0 ? InitializePhone(name) : r;
}

// The caller owns the returned block and frees it with TapiFree.
PHONECAPS* CTapiApplication::GetPhoneDevCaps(DWORD deviceId) {
  return tapirec::FetchAs<PHONECAPS>(kPhoneCapsStart, tapirec::kMaxGrowths, [&](PHONECAPS* caps) {
    return qztapi::phoneGetDevCaps(m_hPhoneApp, deviceId, kTapiPhoneApiVersion, 0, caps);
  });
}

// A phone without fetched capabilities is refused. One already listed is not added again, since
// ShutdownPhone would delete it twice.
BOOL CTapiApplication::RegisterPhone(CTapiTelephone* phone) {
  if (!phone || !phone->GetDevCaps()) return FALSE;
  if (std::find(m_phones.begin(), m_phones.end(), phone) == m_phones.end()) m_phones.push_back(phone);
  return TRUE;
}

BOOL CTapiApplication::UnregisterPhone(CTapiTelephone* phone) {
  auto it = std::find(m_phones.begin(), m_phones.end(), phone);
  if (it == m_phones.end()) return FALSE;
  m_phones.erase(it);
  return TRUE;
}

void CTapiApplication::RoutePhoneEvent(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                                       DWORD_PTR p3) {
  if (message == PHONE_STATE && p1 == PHONESTATE_REINIT) m_bPhoneReinit = TRUE;
  for (CTapiTelephone* phone : m_phones) {
    // The instance is only compared as a number, so a late event for a phone that has gone matches
    // nothing and is dropped.
    if (reinterpret_cast<DWORD_PTR>(phone) == instance) {
      phone->OnEvent(message, device, instance, p1, p2, p3);
      // Leaves at once, because a handler may have changed m_phones and the loop could not go on.
      return;
    }
  }
}

// Phones.

CTapiTelephone::CTapiTelephone() = default;

CTapiTelephone::~CTapiTelephone() {
  // In a destructor this runs CTapiTelephone's own Close, not an override; CModemPhone therefore
  // closes in its own destructor first.
  if (m_hPhone) Close();
  if (CTapiApplication* app = GetTapiApplication()) app->UnregisterPhone(this);
  TapiFree(m_caps);
  TapiFree(m_status);
}

LONG CTapiTelephone::Open(DWORD privilege) {
  CTapiApplication* app = GetTapiApplication();
  if (!app) return PHONEERR_UNINITIALIZED;
  // The object's address travels as the callback instance, the value RoutePhoneEvent looks for.
  return app->PhoneOpen(m_deviceId, &m_hPhone, kTapiPhoneApiVersion, 0, reinterpret_cast<DWORD_PTR>(this), privilege);
}

LONG CTapiTelephone::Close() {
  CTapiApplication* app = GetTapiApplication();
  LONG r = app ? app->PhoneClose(m_hPhone) : qztapi::phoneClose(m_hPhone);
  // The handle is kept when closing fails, so Close can be tried again; the destructor does so.
  if (r == 0) m_hPhone = nullptr;
  return r;
}

const TapiPhoneEventMap* CTapiTelephone::GetEventMap() const {
  static const TapiEventEntry<CTapiTelephone> entries[] = {
      {PHONE_STATE, 0, 0, 2, TapiHandler<CTapiTelephone>(&CTapiTelephone::OnPhoneState)},
      {kTapiMapEnd, 0, 0, 0, nullptr},
  };
  static const TapiPhoneEventMap map{nullptr, entries};
  return &map;
}

void CTapiTelephone::OnEvent(DWORD message, DWORD, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  // While request 7 is awaited, a reply to 5 stores its result but leaves m_bReplied false, and
  // the reply to 7 then overwrites it. Once matched, later replies cannot replace the result
  // before the wait reads it.
  if (message == PHONE_REPLY && m_bWaiting && !m_bReplied) {
    m_replyResult = static_cast<LONG>(p2);
    m_bReplied = static_cast<LONG>(p1) == m_awaitedRequest;
  }
  // The most derived map is searched first and the first match ends the search, so an entry there
  // hides the base class's entry for the same message.
  for (const TapiPhoneEventMap* map = GetEventMap(); map; map = map->base) {
    for (const TapiEventEntry<CTapiTelephone>* e = map->entries; e->message != kTapiMapEnd; ++e) {
      if (e->message != message) continue;
      if (e->filterFlag != 0 && e->filterValue != p1) continue;
      DispatchEvent(*e, p1, p2, p3);
      return;
    }
  }
}

void CTapiTelephone::DispatchEvent(const TapiEventEntry<CTapiTelephone>& e, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  const DWORD a = static_cast<DWORD>(p1), b = static_cast<DWORD>(p2), c = static_cast<DWORD>(p3);
  // The signature must name the union member the handler was stored in, as calling through another
  // is undefined. Signatures 4 to 7 need a call object and are ignored for phones.
  switch (e.signature) {
    case 0:
      (this->*e.handler.h0)();
      break;
    case 1:
      (this->*e.handler.h1)(a);
      break;
    case 2:
      (this->*e.handler.h2)(a, b);
      break;
    case 3:
      (this->*e.handler.h3)(a, b, c);
      break;
    default:
      break;
  }
}

namespace {
CString CapsPhoneName(const PHONECAPS* caps) {
  if (!tapirec::Usable(caps, sizeof(PHONECAPS))) return CString();
  return tapirec::Text(caps, sizeof(PHONECAPS), caps->dwPhoneNameSize, caps->dwPhoneNameOffset);
}
}  // namespace

// Takes ownership of caps. The cached status described the former device, so it goes too. The new
// caps must be in place before RegisterPhone, which refuses a phone without them.
void CTapiTelephone::TakeDevice(DWORD index, PHONECAPS* caps) {
  CTapiApplication* app = GetTapiApplication();
  if (app) app->UnregisterPhone(this);
  TapiFree(m_caps);
  TapiFree(m_status);
  m_status = nullptr;
  m_caps = caps;
  m_deviceId = index;
  if (app) app->RegisterPhone(this);
}

BOOL CTapiTelephone::SelectDevice(DWORD index) {
  CTapiApplication* app = GetTapiApplication();
  if (!app || index >= app->GetNumPhoneDevices()) return FALSE;
  PHONECAPS* caps = app->GetPhoneDevCaps(index);
  // Nothing has been changed up to here, so a failed selection keeps the former device.
  if (!caps) return FALSE;
  TakeDevice(index, caps);
  return TRUE;
}

template <class Match>
BOOL CTapiTelephone::SelectFirst(Match match) {
  CTapiApplication* app = GetTapiApplication();
  if (!app) return FALSE;
  DWORD index = 0;
  PHONECAPS* caps = nullptr;
  if (!FindTapiDevice(
          app->GetNumPhoneDevices(), [app](DWORD i) { return app->GetPhoneDevCaps(i); }, match, index, caps))
    return FALSE;
  TakeDevice(index, caps);
  return TRUE;
}

BOOL CTapiTelephone::SelectDeviceByName(LPCSTR name) {
  if (!name) return FALSE;
  return SelectFirst([&](const PHONECAPS* caps) { return CapsPhoneName(caps).Compare(name) == 0; });
}

BOOL CTapiTelephone::SelectDeviceByPermanentId(DWORD id) {
  return SelectFirst([id](const PHONECAPS* caps) {
    return tapirec::Usable(caps, sizeof(PHONECAPS)) && caps->dwPermanentPhoneID == id;
  });
}

CString CTapiTelephone::GetPhoneName() const { return CapsPhoneName(m_caps); }

LONG CTapiTelephone::GetID(VARSTRING** out, LPCSTR deviceClass) {
  LONG r = 0;
  VARSTRING* v = tapirec::FetchAs<VARSTRING>(
      kVarStringStart, tapirec::kMaxGrowths, [&](VARSTRING* s) { return qztapi::phoneGetID(m_hPhone, s, deviceClass); },
      &r);
  // The caller owns the block when out is given; otherwise it is freed here and only the result
  // code is of use.
  if (out) {
    *out = v;
  } else {
    TapiFree(v);
  }
  return r;
}

LONG CTapiTelephone::GetHookSwitch(DWORD* devices) { return qztapi::phoneGetHookSwitch(m_hPhone, devices); }

// A negative result failed at once; a positive one is a request id. If id 12 is answered with 0
// the caller gets 0, but if no reply comes within 20 seconds it gets 12, so a positive return
// means the outcome is not known.
LONG CTapiTelephone::Waited(LONG result, BOOL wait) {
  if (result < 0 || !wait) return result;
  LONG reply = 0;
  return WaitForReply(result, &reply, kTapiReplyWaitMs) ? reply : result;
}

LONG CTapiTelephone::SetGain(DWORD device, DWORD gain, BOOL wait) {
  return Waited(qztapi::phoneSetGain(m_hPhone, device, gain), wait);
}

LONG CTapiTelephone::SetVolume(DWORD device, DWORD volume, BOOL wait) {
  return Waited(qztapi::phoneSetVolume(m_hPhone, device, volume), wait);
}

LONG CTapiTelephone::SetHookSwitch(DWORD devices, DWORD mode, BOOL wait) {
  return Waited(qztapi::phoneSetHookSwitch(m_hPhone, devices, mode), wait);
}

LONG CTapiTelephone::SetStatusMessages(DWORD phoneStates, DWORD buttonModes, DWORD buttonStates) {
  return qztapi::phoneSetStatusMessages(m_hPhone, phoneStates, buttonModes, buttonStates);
}

// The record is fetched once and kept until a state event or a new selection frees it, so callers
// must not hold the pointer across message dispatch. A failed fetch is tried again at the next
// call.
const PHONESTATUS* CTapiTelephone::GetStatus() {
  if (!m_status) {
    m_status = tapirec::FetchAs<PHONESTATUS>(kPhoneStatusStart, tapirec::kMaxGrowths,
                                             [&](PHONESTATUS* s) { return qztapi::phoneGetStatus(m_hPhone, s); });
  }
  return tapirec::Usable(m_status, sizeof(PHONESTATUS)) ? m_status : nullptr;
}

// Holds one awaited request per phone. The reply cannot slip in between the request and this
// setup, because callbacks arrive only when the thread dispatches messages, which starts in
// TapiWaitLoop. OnEvent then sets m_bReplied, which the loop watches by reference.
BOOL CTapiTelephone::WaitForReply(LONG requestId, LONG* result, DWORD timeoutMs) {
  m_bWaiting = TRUE;
  m_awaitedRequest = requestId;
  m_bReplied = false;
  const bool got = TapiWaitLoop(m_bReplied, timeoutMs, 2);
  if (got && result) *result = m_replyResult;
  m_bWaiting = FALSE;
  m_bReplied = false;
  m_awaitedRequest = 0;
  m_replyResult = 0;
  return got ? TRUE : FALSE;
}

void CTapiTelephone::OnPhoneState(DWORD, DWORD) {
  TapiFree(m_status);
  m_status = nullptr;
  GetStatus();
}

// The modem's handset phone.

CModemPhone::~CModemPhone() { ClosePhone(); }

const TapiPhoneEventMap* CModemPhone::GetEventMap() const {
  static const TapiEventEntry<CTapiTelephone> entries[] = {
      {PHONE_STATE, 0, 0, 2, TapiHandler<CTapiTelephone>(&CModemPhone::OnModemPhoneState)},
      {kTapiMapEnd, 0, 0, 0, nullptr},
  };
  // The qualified name calls the base version directly; a virtual call would come back into this
  // function.
  static const TapiPhoneEventMap map{CTapiTelephone::GetEventMap(), entries};
  return &map;
}

// The handset is the phone device that bears the same name as the modem's line. The line is not
// owned and must stay alive until ClosePhone, since hook events are posted to it.
BOOL CModemPhone::OpenForLine(CModemLine* line, DWORD privilege) {
  if (!line) return FALSE;
  if (!SelectDeviceByName(line->GetLineName())) return FALSE;
  if (Open(privilege) != 0) return FALSE;
  CTapiApplication::WriteHandleToken(kPhoneHandleRecord, TapiToken(m_hPhone));
  SetStatusMessages(0x00FFFFFE, 0, 0);
  m_bOpened = TRUE;
  m_line = line;
  return TRUE;
}

BOOL CModemPhone::ClosePhone() {
  // The flag lets this run on a phone that was never opened, or again from the destructor.
  if (m_bOpened) Close();
  CTapiApplication::WriteHandleToken(kPhoneHandleRecord, 0);
  m_line = nullptr;
  m_bOpened = FALSE;
  return TRUE;
}

// Only handset changes count. On-hook is tested first and posts 0; a live microphone, speaker or
// both posts 1; any other mode posts nothing.
void CModemPhone::OnModemPhoneState(DWORD states, DWORD hookMode) {
  if (!(states & PHONESTATE_HANDSETHOOKSWITCH) || !m_line) return;
  if (hookMode & PHONEHOOKSWITCHMODE_ONHOOK) {
    m_line->Post(kModemMsgHandset, 0);
  } else if (hookMode & (PHONEHOOKSWITCHMODE_MIC | PHONEHOOKSWITCHMODE_SPEAKER | PHONEHOOKSWITCHMODE_MICSPEAKER)) {
    m_line->Post(kModemMsgHandset, 1);
  }
}
