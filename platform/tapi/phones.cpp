// The phone devices: each modem's handset (the telephone set on its line) and speakerphone. A phone
// open registers the line's number with the exchange as a line open does. The telephone set's hook
// is the exchange's (lifted and put down through its control); every open of the phone hears it as
// PHONE_STATE (PHONESTATE_HANDSETHOOKSWITCH, MICSPEAKER or ONHOOK) when its status messages ask for
// it. phoneSetHookSwitch on the handset holds or releases the line for the set at the exchange; the
// speaker's hook mode, gain and volume are the process's (one owner per phone device at a time), and
// the exchange, which carries the line's audio, is told of each change.
// Asynchronous functions return a positive request identifier, and PHONE_REPLY follows within 5 s.
//
// Threading: one lock guards the phones; callbacks go out through the applications' windows.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/handles.h"
#include "tapi/exchange/wire.h"
#include "tapi/exchangelink.h"
#include "tapi/modems.h"
#include "tapi/tapi.h"
#include "tapi/tapi_internal.h"

namespace {

using qz::HandleTable;
using qz::ObjectKind;
using qz::exchange::Message;
using qz::exchange::MessageType;
using qz::tapi::Application;

constexpr DWORD kKnownStates = 0x00FFFFFF;  // PHONESTATE_OTHER to PHONESTATE_REMOVED
constexpr DWORD kSpeakerModes =
    PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MIC | PHONEHOOKSWITCHMODE_SPEAKER | PHONEHOOKSWITCHMODE_MICSPEAKER;
constexpr DWORD kUnity = 0xFFFF;

struct Phone : qz::HandleObject {
  ObjectKind Kind() const override { return ObjectKind::TapiPhone; }
  std::weak_ptr<Application> app;
  DWORD device = 0;
  qz::tapi::Modem modem;
  DWORD_PTR instance = 0;
  DWORD privilege = 0;
  DWORD states = 0;  // phoneSetStatusMessages
  uint32_t token = 0;
};

// What the process keeps of one phone device, by the modem's key.
struct Device {
  bool setLifted = false;    // the exchange's telephone set
  bool handsetHeld = false;  // an owner holds the line for the set
  DWORD speakerMode = PHONEHOOKSWITCHMODE_ONHOOK;
  DWORD gain = kUnity / 2, volume = kUnity / 2;
};

struct State {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<Phone>> phones;
  std::map<std::string, Device> devices;
};

State& S() {
  static State* state = new State;
  return *state;
}

std::shared_ptr<Phone> FindPhone(HPHONE phone) {
  auto it = S().phones.find(qz::TokenOf(phone));
  return it == S().phones.end() ? nullptr : it->second;
}

// Tells every open of the device that a state changed, when it asked for that state.
void StateChangedLocked(const std::string& key, DWORD state, DWORD mode) {
  for (auto& [token, phone] : S().phones) {
    if (phone->modem.key != key || !(phone->states & state)) continue;
    if (auto app = phone->app.lock()) app->Notify(token, PHONE_STATE, phone->instance, state, mode, 0);
  }
}

void ReplyLocked(const Phone& phone, LONG request, LONG code) {
  if (auto app = phone.app.lock())
    app->Notify(0, PHONE_REPLY, phone.instance, static_cast<DWORD_PTR>(request), static_cast<DWORD_PTR>(code), 0);
}

DWORD HandsetMode(const Device& d) {
  return d.setLifted || d.handsetHeld ? PHONEHOOKSWITCHMODE_MICSPEAKER : PHONEHOOKSWITCHMODE_ONHOOK;
}

// Tells the exchange how the speakerphone is set; nothing waits for the answer.
void SendSpeaker(const std::string& number, const Device& d) {
  Message m;
  m.type = MessageType::SetSpeaker;
  m.number = number;
  m.mode = d.speakerMode;
  m.gain = d.gain;
  m.volume = d.volume;
  qz::tapi::ExchangeLink::Instance().Request(m, [](auto, auto) {});
}

// An owner's open, or the error for it.
LONG OwnedPhone(HPHONE handle, std::shared_ptr<Phone>& phone) {
  phone = FindPhone(handle);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  return phone->privilege == PHONEPRIVILEGE_OWNER ? 0 : PHONEERR_NOTOWNER;
}

LONG PhoneCode(LONG lineCode) {
  switch (lineCode) {
    case 0:
      return 0;
    case LINEERR_ALLOCATED:
      return PHONEERR_ALLOCATED;
    case LINEERR_RESOURCEUNAVAIL:
      return PHONEERR_RESOURCEUNAVAIL;
    default:
      return PHONEERR_OPERATIONFAILED;
  }
}

}  // namespace

namespace qz::tapi {

void PhoneSetReported(const std::string& number, bool lifted) {
  std::lock_guard lock(S().mutex);
  for (const Modem& modem : LoadModems()) {
    if (modem.number != number) continue;
    Device& d = S().devices[modem.key];
    if (d.setLifted == lifted) continue;
    const DWORD before = HandsetMode(d);
    d.setLifted = lifted;
    if (HandsetMode(d) != before) StateChangedLocked(modem.key, PHONESTATE_HANDSETHOOKSWITCH, HandsetMode(d));
  }
}

void PhonesLost() {
  std::lock_guard lock(S().mutex);
  for (auto& [key, d] : S().devices) {
    const DWORD before = HandsetMode(d);
    d.setLifted = d.handsetHeld = false;
    if (HandsetMode(d) != before) StateChangedLocked(key, PHONESTATE_HANDSETHOOKSWITCH, HandsetMode(d));
  }
}

}  // namespace qz::tapi

LONG phoneOpen(HPHONEAPP phoneApp, DWORD deviceID, LPHPHONE out, DWORD apiVersion, DWORD, DWORD_PTR instance,
               DWORD privilege) {
  auto app = qz::tapi::FindPhoneApp(phoneApp);
  if (!app) return PHONEERR_INVALAPPHANDLE;
  if (apiVersion < TAPI_VERSION_1_3 || apiVersion > TAPI_VERSION_1_4) return PHONEERR_INCOMPATIBLEAPIVERSION;
  std::vector<qz::tapi::Modem> phones = qz::tapi::PhoneModems(qz::tapi::LoadModems());
  if (deviceID >= phones.size()) return PHONEERR_BADDEVICEID;
  if (!out) return PHONEERR_INVALPOINTER;
  if (privilege != PHONEPRIVILEGE_OWNER && privilege != PHONEPRIVILEGE_MONITOR) return PHONEERR_INVALPRIVILEGE;
  const qz::tapi::Modem& modem = phones[deviceID];
  if (!modem.numberValid) return PHONEERR_OPERATIONFAILED;
  auto owned = [&] {
    return privilege == PHONEPRIVILEGE_OWNER &&
           std::any_of(S().phones.begin(), S().phones.end(), [&](const auto& entry) {
             return entry.second->modem.key == modem.key && entry.second->privilege == PHONEPRIVILEGE_OWNER;
           });
  };
  {
    std::lock_guard lock(S().mutex);
    if (owned()) return PHONEERR_INUSE;
  }
  if (LONG rc = qz::tapi::AcquireNumber(modem); rc != 0) return PhoneCode(rc);
  auto phone = std::make_shared<Phone>();
  phone->app = app;
  phone->device = deviceID;
  phone->modem = modem;
  phone->instance = instance;
  phone->privilege = privilege;
  LONG rc = 0;
  {
    std::lock_guard lock(S().mutex);
    if (owned()) {
      rc = PHONEERR_INUSE;  // another owner came in meanwhile
    } else if ((phone->token = HandleTable::Instance().Insert(phone)) == 0) {
      rc = PHONEERR_NOMEM;
    } else {
      S().phones[phone->token] = phone;
      // The exchange's line may be new; it carries the speakerphone as this process has it.
      SendSpeaker(modem.number, S().devices[modem.key]);
      *out = qz::HandleOf<HPHONE>(phone->token);
    }
  }
  if (rc != 0) qz::tapi::ReleaseNumber(modem.number);
  return rc;
}

LONG phoneClose(HPHONE handle) {
  std::shared_ptr<Phone> phone;
  bool release = false;
  {
    std::lock_guard lock(S().mutex);
    phone = FindPhone(handle);
    if (!phone) return PHONEERR_INVALPHONEHANDLE;
    S().phones.erase(phone->token);
    HandleTable::Instance().Remove(phone->token);
    Device& d = S().devices[phone->modem.key];
    if (phone->privilege == PHONEPRIVILEGE_OWNER && d.handsetHeld) {
      // The owner that held the line for the set lets it go as it leaves.
      d.handsetHeld = false;
      release = true;
      StateChangedLocked(phone->modem.key, PHONESTATE_HANDSETHOOKSWITCH, HandsetMode(d));
    }
  }
  if (release) {
    Message m;
    m.type = MessageType::SetHandset;
    m.number = phone->modem.number;
    m.value = 0;
    qz::tapi::ExchangeLink::Instance().Request(m, [](auto, auto) {});
  }
  qz::tapi::ReleaseNumber(phone->modem.number);
  return 0;
}

LONG phoneGetID(HPHONE handle, LPVARSTRING id, LPCSTR deviceClass) {
  std::lock_guard lock(S().mutex);
  auto phone = FindPhone(handle);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  if (!id || !deviceClass) return PHONEERR_INVALPOINTER;
  if (id->dwTotalSize < sizeof(VARSTRING)) return PHONEERR_STRUCTURETOOSMALL;
  const std::string cls(deviceClass, strnlen(deviceClass, 64));
  DWORD value = 0;
  if (cls == "tapi/phone") {
    value = phone->device;
  } else if (cls == "tapi/line") {
    auto modems = qz::tapi::LoadModems();
    auto it = std::find_if(modems.begin(), modems.end(),
                           [&](const qz::tapi::Modem& m) { return m.key == phone->modem.key; });
    if (it == modems.end()) return PHONEERR_INVALDEVICECLASS;
    value = static_cast<DWORD>(it - modems.begin());
  } else {
    return PHONEERR_INVALDEVICECLASS;
  }
  qz::tapi::DeliverDword(value, id);
  return 0;
}

LONG phoneGetHookSwitch(HPHONE handle, LPDWORD devices) {
  std::lock_guard lock(S().mutex);
  auto phone = FindPhone(handle);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  if (!devices) return PHONEERR_INVALPOINTER;
  const Device& d = S().devices[phone->modem.key];
  *devices = (HandsetMode(d) != PHONEHOOKSWITCHMODE_ONHOOK ? PHONEHOOKSWITCHDEV_HANDSET : 0) |
             (d.speakerMode != PHONEHOOKSWITCHMODE_ONHOOK ? PHONEHOOKSWITCHDEV_SPEAKER : 0);
  return 0;
}

LONG phoneSetHookSwitch(HPHONE handle, DWORD devices, DWORD mode) {
  std::shared_ptr<Phone> phone;
  std::lock_guard lock(S().mutex);
  if (LONG rc = OwnedPhone(handle, phone); rc != 0) return rc;
  if (devices == 0 || (devices & ~phone->modem.hookSwitchDevices) != 0) return PHONEERR_INVALHOOKSWITCHDEV;
  if (mode == 0 || (mode & (mode - 1)) != 0 || !(mode & kSpeakerModes)) return PHONEERR_INVALHOOKSWITCHMODE;
  if ((devices & PHONEHOOKSWITCHDEV_HANDSET) && mode != PHONEHOOKSWITCHMODE_ONHOOK &&
      mode != PHONEHOOKSWITCHMODE_MICSPEAKER)
    return PHONEERR_INVALHOOKSWITCHMODE;
  const LONG request = qz::tapi::NextRequestId();
  Device& d = S().devices[phone->modem.key];
  if ((devices & PHONEHOOKSWITCHDEV_SPEAKER) && d.speakerMode != mode) {
    d.speakerMode = mode;
    SendSpeaker(phone->modem.number, d);
    StateChangedLocked(phone->modem.key, PHONESTATE_SPEAKERHOOKSWITCH, mode);
  }
  const bool hold = mode != PHONEHOOKSWITCHMODE_ONHOOK;
  if (!(devices & PHONEHOOKSWITCHDEV_HANDSET) || d.handsetHeld == hold) {
    ReplyLocked(*phone, request, 0);
    return request;
  }
  Message m;
  m.type = MessageType::SetHandset;
  m.number = phone->modem.number;
  m.value = hold ? 1u : 0u;
  const std::string key = phone->modem.key;
  std::weak_ptr<Phone> weak = phone;
  const bool sent = qz::tapi::ExchangeLink::Instance().Request(
      m, [weak, key, hold, request](std::optional<uint32_t> error, const Message*) {
        std::lock_guard replyLock(S().mutex);
        const bool ok = error && *error == 0;
        Device& held = S().devices[key];
        if (ok && held.handsetHeld != hold) {
          const DWORD before = HandsetMode(held);
          held.handsetHeld = hold;
          if (HandsetMode(held) != before) StateChangedLocked(key, PHONESTATE_HANDSETHOOKSWITCH, HandsetMode(held));
        }
        if (auto p = weak.lock()) ReplyLocked(*p, request, ok ? 0 : PHONEERR_OPERATIONFAILED);
      });
  return sent ? request : PHONEERR_OPERATIONFAILED;
}

namespace {

// phoneSetGain and phoneSetVolume: the speakerphone's, linear, 0xFFFF being unity.
LONG SetLevel(HPHONE handle, DWORD device, DWORD level, DWORD Device::*field, DWORD state) {
  std::shared_ptr<Phone> phone;
  std::lock_guard lock(S().mutex);
  if (LONG rc = OwnedPhone(handle, phone); rc != 0) return rc;
  if (device != PHONEHOOKSWITCHDEV_SPEAKER || !(phone->modem.hookSwitchDevices & PHONEHOOKSWITCHDEV_SPEAKER))
    return PHONEERR_INVALHOOKSWITCHDEV;
  const LONG request = qz::tapi::NextRequestId();
  Device& d = S().devices[phone->modem.key];
  level = std::min(level, kUnity);
  if (d.*field != level) {
    d.*field = level;
    SendSpeaker(phone->modem.number, d);
    StateChangedLocked(phone->modem.key, state, 0);
  }
  ReplyLocked(*phone, request, 0);
  return request;
}

}  // namespace

LONG phoneSetGain(HPHONE phone, DWORD device, DWORD gain) {
  return SetLevel(phone, device, gain, &Device::gain, PHONESTATE_SPEAKERGAIN);
}

LONG phoneSetVolume(HPHONE phone, DWORD device, DWORD volume) {
  return SetLevel(phone, device, volume, &Device::volume, PHONESTATE_SPEAKERVOLUME);
}

LONG phoneSetStatusMessages(HPHONE handle, DWORD phoneStates, DWORD, DWORD) {
  std::lock_guard lock(S().mutex);
  auto phone = FindPhone(handle);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  // Any of TAPI 1.4's phone states may be asked for; those the phone never changes are never told.
  if ((phoneStates & ~kKnownStates) != 0) return PHONEERR_INVALPARAM;
  phone->states = phoneStates;
  return 0;
}

LONG phoneGetStatus(HPHONE handle, LPPHONESTATUS status) {
  std::lock_guard lock(S().mutex);
  auto phone = FindPhone(handle);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  if (!status) return PHONEERR_INVALPOINTER;
  if (status->dwTotalSize < sizeof(PHONESTATUS)) return PHONEERR_STRUCTURETOOSMALL;
  const Device& d = S().devices[phone->modem.key];
  const DWORD total = status->dwTotalSize;
  PHONESTATUS s{};
  s.dwTotalSize = total;
  s.dwNeededSize = s.dwUsedSize = sizeof(PHONESTATUS);
  s.dwStatusFlags = PHONESTATUSFLAGS_CONNECTED;
  for (auto& [token, p] : S().phones) {
    if (p->modem.key != phone->modem.key) continue;
    if (p->privilege == PHONEPRIVILEGE_OWNER) ++s.dwNumOwners;
    if (p->privilege == PHONEPRIVILEGE_MONITOR) ++s.dwNumMonitors;
  }
  if (phone->modem.hookSwitchDevices & PHONEHOOKSWITCHDEV_HANDSET) s.dwHandsetHookSwitchMode = HandsetMode(d);
  if (phone->modem.hookSwitchDevices & PHONEHOOKSWITCHDEV_SPEAKER) {
    s.dwSpeakerHookSwitchMode = d.speakerMode;
    s.dwSpeakerVolume = d.volume;
    s.dwSpeakerGain = d.gain;
  }
  *status = s;
  return 0;
}
