// Lines and their calls over the exchange. A line open registers its modem's number with the
// exchange (once per process and number); the exchange's reports become TAPI 1.4 callbacks of every
// open of that line, through the window of the thread that initialised its application: call states
// (a new call carries the privilege of the open: owner for owner opens, monitor for monitor opens),
// rings as LINE_LINEDEVSTATE when asked for, caller identification as LINE_CALLINFO, digits heard as
// LINE_MONITORDIGITS and a calling modem heard as LINE_MONITORMEDIA while monitored. Asynchronous
// functions return a positive request identifier; LINE_REPLY follows within 5 s. When the exchange
// goes away every call goes DISCONNECTED (UNKNOWN) and the lines register again at their next request.
//
// Threading: one lock guards the lines and calls; the link's reader thread applies the exchange's
// reports under it.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "kernel/clock.h"
#include "tapi/exchange/switchboard.h"
#include "tapi/callparams.h"
#include "tapi/dataport.h"
#include "tapi/exchangelink.h"
#include "tapi/modems.h"
#include "tapi/tapi.h"
#include "tapi/tapi_internal.h"

namespace {

using qz::HandleTable;
using qz::ObjectKind;
using qz::exchange::ExchangeError;
using qz::exchange::Message;
using qz::exchange::MessageType;
using qz::tapi::Application;
using qz::tapi::ExchangeLink;

// One successful lineOpen. The application is held weakly, so an open does not keep it alive, and
// Notify sends nothing once it is gone. The modem is a copy taken at the open, so later changes to
// the settings do not reach this line.
struct Line : qz::HandleObject {
  ObjectKind Kind() const override { return ObjectKind::TapiLine; }
  std::weak_ptr<Application> app;
  DWORD device = 0;
  qz::tapi::Modem modem;
  DWORD_PTR instance = 0;
  DWORD privileges = 0;
  DWORD lineStates = 0;
  DWORD numRings = 0xFFFFFFFF;
  uint32_t token = 0;
};

// One open's handle on a call. Two opens of the same number hold separate Call objects with the
// same exchangeCall, each with its own privilege, monitoring and media mode.
struct Call : qz::HandleObject {
  ObjectKind Kind() const override { return ObjectKind::TapiCall; }
  uint32_t line = 0;  // the line open's token
  // The exchange's number for the call. It is 0 until the reply to lineMakeCall brings it, and 0
  // again after OnLost, so 0 must not be used to match calls with each other.
  uint32_t exchangeCall = 0;
  uint32_t token = 0;
  // State 0 means that no state has been reported yet; the tests for a live call leave it out
  // together with IDLE.
  DWORD state = 0, mode = 0;
  DWORD privilege = LINECALLPRIVILEGE_OWNER;
  DWORD origin = LINECALLORIGIN_OUTBOUND;
  DWORD bearer = LINEBEARERMODE_VOICE;
  DWORD media = LINEMEDIAMODE_INTERACTIVEVOICE;
  DWORD rate = 0;
  DWORD callerFlags = LINECALLPARTYID_UNKNOWN;
  std::string callerNumber, callerName;
  DWORD monitorDigits = 0, monitorMedia = 0;
  std::vector<LINEMONITORTONE> monitorTones;
};

// Everything here is guarded by mutex, which is not recursive. FindLine, FindCall, OnCallState,
// ForCallsAt and the functions ending in Locked expect it held. EnsureRegistered, SendForLine,
// Async, OwnedCall, CallRequest and Generate take it themselves and must be called without it.
struct State {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<Line>> lines;
  std::map<uint32_t, std::shared_ptr<Call>> calls;
  // A number's presence means the exchange has it registered in this process; the count says how
  // many opens hold it.
  std::map<std::string, int> registered;  // number -> line and phone opens in this process
  std::map<std::string, int> phoneOpens;  // number -> phone opens, counted again after a lost exchange
  LONG nextRequest = 1;
  bool handlersSet = false;
};

State& S() {
  // Never freed, so the link's reader thread can still lock it while the process exits.
  static State* state = new State;
  return *state;
}

std::shared_ptr<Line> FindLine(HLINE line) {
  auto it = S().lines.find(qz::TokenOf(line));
  return it == S().lines.end() ? nullptr : it->second;
}
std::shared_ptr<Call> FindCall(HCALL call) {
  auto it = S().calls.find(qz::TokenOf(call));
  return it == S().calls.end() ? nullptr : it->second;
}

void Notify(const Line& line, uint32_t device, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  // `device` is the token of the line or call concerned, or 0 for LINE_REPLY; the instance value
  // is the one given to lineOpen.
  if (auto app = line.app.lock()) app->Notify(device, message, line.instance, p1, p2, p3);
}

LONG NextRequestLocked() {
  LONG id = S().nextRequest;
  // Wraps from 0x7FFFFFFF to 1, so an identifier is never 0 or negative; callers take negative
  // results as errors.
  S().nextRequest = S().nextRequest == 0x7FFFFFFF ? 1 : S().nextRequest + 1;
  return id;
}

LONG ReplyCode(std::optional<uint32_t> error) {
  // No value means that no reply came: the link broke or the reply limit passed.
  if (!error) return LINEERR_OPERATIONFAILED;
  switch (static_cast<ExchangeError>(*error)) {
    case ExchangeError::None:
      return 0;
    case ExchangeError::NumberHeld:
      return LINEERR_ALLOCATED;
    case ExchangeError::NoSuchCall:
      return LINEERR_INVALCALLHANDLE;
    case ExchangeError::NotOffered:
      return LINEERR_INVALCALLSTATE;
    case ExchangeError::LineInUse:
      return LINEERR_CALLUNAVAIL;
    default:
      return LINEERR_OPERATIONFAILED;
  }
}

// A new call handle of a line open (under the lock).
std::shared_ptr<Call> NewCallLocked(const Line& line, DWORD privilege, DWORD origin) {
  auto call = std::make_shared<Call>();
  call->line = line.token;
  call->privilege = privilege;
  call->origin = origin;
  // The handle table and S().calls both hold the call under the same token. If the table gives no
  // token, the call is in neither and the caller gets null.
  call->token = HandleTable::Instance().Insert(call);
  if (call->token == 0) return nullptr;
  S().calls[call->token] = call;
  return call;
}

void DropCallLocked(uint32_t token) {
  // Both holders must let go together, or the handle would stay valid in one and be unknown in the
  // other.
  S().calls.erase(token);
  HandleTable::Instance().Remove(token);
}

// The call handles of a line open for an exchange call.
std::vector<std::shared_ptr<Call>> CallsOfLocked(uint32_t lineToken, uint32_t exchangeCall) {
  // Returns a list of its own, so callers can add to it, and S().calls may change while they walk
  // it.
  std::vector<std::shared_ptr<Call>> out;
  for (auto& [token, call] : S().calls)
    if (call->line == lineToken && call->exchangeCall == exchangeCall) out.push_back(call);
  return out;
}

void OnCallState(const Message& m) {
  // Each open of the number is treated separately: it gets a handle when it has none for this
  // call, then the state goes to its handles. OnEvent has checked that m.call and m.state hold
  // values before they are read here.
  for (auto& [lineToken, line] : S().lines) {
    if (line->modem.number != m.target.value_or("")) continue;
    auto calls = CallsOfLocked(lineToken, *m.call);
    DWORD newPrivilege = 0;
    if (calls.empty()) {
      // The call ended without this open having a handle on it, so there is nothing to report and
      // no handle is made.
      if (*m.state == LINECALLSTATE_IDLE) continue;
      // Owner wins over monitor when an open asked for both. An open with LINECALLPRIVILEGE_NONE
      // alone gets 0 and therefore no handles for calls that appear.
      DWORD privilege = (line->privileges & LINECALLPRIVILEGE_OWNER)     ? LINECALLPRIVILEGE_OWNER
                        : (line->privileges & LINECALLPRIVILEGE_MONITOR) ? LINECALLPRIVILEGE_MONITOR
                                                                         : 0;
      if (privilege == 0) continue;
      if (m.flags.value_or(0) & 2) privilege = LINECALLPRIVILEGE_MONITOR;  // the telephone set's call
      // A call first seen as OFFERING is incoming; one first seen in another state is taken as
      // outgoing.
      const bool inbound = *m.state == LINECALLSTATE_OFFERING;
      auto call = NewCallLocked(*line, privilege, inbound ? LINECALLORIGIN_INBOUND : LINECALLORIGIN_OUTBOUND);
      if (!call) continue;
      call->exchangeCall = *m.call;
      // Another application's outgoing data call is seen as one too.
      const bool data = m.flags.value_or(0) & 1;
      // An outgoing voice call keeps the defaults of Call, interactive voice over a voice bearer.
      // An incoming one without the data flag gets media mode UNKNOWN.
      if (inbound || data) {
        call->media = data ? LINEMEDIAMODE_DATAMODEM : LINEMEDIAMODE_UNKNOWN;
        call->bearer = data ? LINEBEARERMODE_PASSTHROUGH : LINEBEARERMODE_VOICE;
      }
      calls.push_back(call);
      newPrivilege = privilege;
    }
    for (auto& call : calls) {
      call->state = *m.state;
      call->mode = m.mode.value_or(0);
      // The third parameter carries the privilege only in the first message of a new handle and is
      // 0 afterwards, which is how an application recognises a call it has not seen.
      Notify(*line, call->token, LINE_CALLSTATE, call->state, call->mode, newPrivilege);
    }
  }
}

// Calls of the exchange call at the addressed line.
template <class F>
void ForCallsAt(const Message& m, F f) {
  for (auto& [lineToken, line] : S().lines) {
    if (line->modem.number != m.target.value_or("")) continue;
    for (auto& call : CallsOfLocked(lineToken, m.call.value_or(0))) f(*line, *call);
  }
}

// Whether the tones heard match a monitored tone: the same frequencies, each within 2%.
bool TonesMatch(const LINEMONITORTONE& tone, const std::vector<uint32_t>& heard) {
  // Unused frequencies of a monitored tone are 0 and are left out, so a tone with one frequency
  // set matches only when exactly one is heard.
  std::vector<uint32_t> wanted;
  for (DWORD f : {tone.dwFrequency1, tone.dwFrequency2, tone.dwFrequency3})
    if (f != 0) wanted.push_back(f);
  if (wanted.size() != heard.size()) return false;
  // Both lists are sorted so that the order in which frequencies were given or heard does not
  // matter.
  std::vector<uint32_t> sorted = heard;
  std::sort(wanted.begin(), wanted.end());
  std::sort(sorted.begin(), sorted.end());
  // Whole-number arithmetic in 64 bits, so the products cannot overflow. For a wanted 1000 Hz the
  // bounds are 98000 and 102000: 980 and 1020 match, while 979 (97900) and 1021 (102100) do not.
  for (size_t i = 0; i < wanted.size(); ++i)
    if (uint64_t(sorted[i]) * 100 < uint64_t(wanted[i]) * 98 || uint64_t(sorted[i]) * 100 > uint64_t(wanted[i]) * 102)
      return false;
  return true;
}

// 1 to 3 frequencies of 4 bytes each, or nothing.
std::vector<uint32_t> ReadTones(const std::optional<std::vector<uint8_t>>& data) {
  std::vector<uint32_t> tones;
  // Lengths 4, 8 and 12 pass. Any other gives an empty list, which makes OnEvent ignore the
  // report.
  if (!data || data->empty() || data->size() > 12 || data->size() % 4 != 0) return tones;
  for (size_t i = 0; i < data->size(); i += 4) {
    uint32_t f = 0;
    std::memcpy(&f, data->data() + i, 4);
    tones.push_back(f);
  }
  return tones;
}

void OnEvent(const Message& m) {
  // Handled before the lock is taken; EnsureRegistered also lets go of it before it calls
  // PhoneSetReported.
  if (m.type == MessageType::HookSwitch) {
    qz::tapi::PhoneSetReported(m.target.value_or(""), m.value.value_or(0) != 0);
    return;
  }
  std::lock_guard lock(S().mutex);
  // The reports below concern one call, so the cases can read m.call without checking it again.
  if (!m.call) return;
  switch (m.type) {
    case MessageType::CallState:
      if (!m.state) return;
      OnCallState(m);
      // DISCONNECTED and IDLE both end the data port's call, so a call that passes through both is
      // reported ended twice. This runs with the lock held, so DataPortCallEnded must not call
      // anything that takes it.
      if (*m.state == LINECALLSTATE_IDLE || *m.state == LINECALLSTATE_DISCONNECTED)
        qz::tapi::DataPortCallEnded(m.target.value_or(""), *m.call);
      return;
    case MessageType::Ring:
      ForCallsAt(m, [&](Line& line, Call& call) {
        // Rings go out under the line's token, not the call's, and only to opens that asked for
        // them with lineSetStatusMessages. The last parameter is the report's value.
        if (call.state == LINECALLSTATE_OFFERING && (line.lineStates & LINEDEVSTATE_RINGING))
          Notify(line, line.token, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0, m.value.value_or(0));
      });
      return;
    case MessageType::CallerId:
      ForCallsAt(m, [&](Line& line, Call& call) {
        const bool withheld = m.flags.value_or(0) & 1;
        // A withheld caller clears any number and name stored before, so lineGetCallInfo cannot
        // return them.
        call.callerNumber = withheld ? "" : m.number.value_or("");
        call.callerName = withheld ? "" : m.name.value_or("");
        // A number without a name gives ADDRESS alone; with a name it gives ADDRESS and NAME
        // together.
        call.callerFlags = withheld ? LINECALLPARTYID_BLOCKED
                                    : (LINECALLPARTYID_ADDRESS | (call.callerName.empty() ? 0 : LINECALLPARTYID_NAME));
        Notify(line, call.token, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID, 0, 0);
      });
      return;
    case MessageType::DigitsSeen:
      ForCallsAt(m, [&](Line& line, Call& call) {
        if (!(call.monitorDigits & (LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND))) return;
        // One message goes out for each digit, in the order heard: "12#" gives three.
        for (char digit : m.digits.value_or(""))
          Notify(line, call.token, LINE_MONITORDIGITS, static_cast<unsigned char>(digit), LINEDIGITMODE_DTMF, 0);
      });
      return;
    case MessageType::TonesSeen: {
      const std::vector<uint32_t> heard = ReadTones(m.data);
      if (heard.empty()) return;
      ForCallsAt(m, [&](Line& line, Call& call) {
        for (const LINEMONITORTONE& tone : call.monitorTones)
          if (TonesMatch(tone, heard))
            Notify(line, call.token, LINE_MONITORTONE, tone.dwAppSpecific, 0, GetTickCount());
      });
      return;
    }
    case MessageType::FarMedia:
      ForCallsAt(m, [&](Line& line, Call& call) {
        // The value is a set of media mode bits; one bit in common with those monitored is enough.
        if (call.monitorMedia & m.value.value_or(0))
          Notify(line, call.token, LINE_MONITORMEDIA, m.value.value_or(0), 0, 0);
      });
      return;
    case MessageType::DataIn:
      if (m.data) qz::tapi::DataPortReceived(m.target.value_or(""), *m.call, *m.data);
      return;
    case MessageType::Carrier:
      // The port learns of the carrier once per report, whereas the rate is stored and announced
      // for each handle on the call.
      qz::tapi::DataPortCarrier(m.target.value_or(""), *m.call, m.rate.value_or(0));
      ForCallsAt(m, [&](Line& line, Call& call) {
        call.rate = m.rate.value_or(0);
        Notify(line, call.token, LINE_CALLINFO, LINECALLINFOSTATE_RATE, 0, 0);
      });
      return;
    default:
      return;
  }
}

void OnLost() {
  // Both calls come before the lock is taken, and the ports hear of the loss before applications
  // are told DISCONNECTED.
  qz::tapi::DataPortsLost();
  qz::tapi::PhonesLost();
  std::lock_guard lock(S().mutex);
  // With the map empty, the next EnsureRegistered for a number connects and registers it again.
  // The lines and phoneOpens stay, because the new count is made from them.
  S().registered.clear();
  for (auto& [token, call] : S().calls) {
    // A call still waiting for its lineMakeCall reply has state 0 and is skipped here: the link
    // has already answered that request with nothing, which dropped the handle.
    if (call->state == 0 || call->state == LINECALLSTATE_IDLE || call->state == LINECALLSTATE_DISCONNECTED) continue;
    call->state = LINECALLSTATE_DISCONNECTED;
    call->mode = LINEDISCONNECTMODE_UNKNOWN;
    // Marks the call as unknown to the exchange; lineDrop then finishes it locally instead of
    // sending a request.
    call->exchangeCall = 0;
    auto line = S().lines.find(call->line);
    if (line != S().lines.end())
      Notify(*line->second, token, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN, 0);
  }
}

// Connects and registers the number in this process; 0 or the error for lineOpen.
LONG EnsureRegistered(const qz::tapi::Modem& modem) {
  // Waits for the exchange's answer, which the link's reader thread delivers. It must therefore
  // not run on that thread, in an event handler or reply callback, where the wait would never end.
  ExchangeLink& link = ExchangeLink::Instance();
  {
    std::lock_guard lock(S().mutex);
    if (!S().handlersSet) {
      link.SetHandlers(OnEvent, OnLost);
      S().handlersSet = true;
    }
    // A registered number needs no traffic; OnLost removes the entry when the exchange goes away.
    if (S().registered.count(modem.number)) return 0;
  }
  if (!link.EnsureConnected()) return LINEERR_RESOURCEUNAVAIL;
  Message reg;
  reg.type = MessageType::Register;
  reg.number = modem.number;
  if (!modem.callerName.empty()) reg.name = modem.callerName;
  reg.flags = modem.withheld ? 1u : 0u;
  reg.rate = modem.maxRate;
  // The line's microphones, for its voice path at the exchange: each a frequency and a peak level.
  reg.data.emplace();
  // Four 32-bit words, low byte first: 16 bytes in all. Levels are in decibels below full scale: 0
  // gives 32767, and -20 gives 3276.7, rounded to 3277 (0x0CCD) and sent as CD 0C 00 00.
  for (double v : {double(modem.setToneFrequency), 32767.0 * std::pow(10.0, modem.setToneLevel / 20.0),
                   double(modem.speakerToneFrequency), 32767.0 * std::pow(10.0, modem.speakerToneLevel / 20.0)}) {
    const auto word = static_cast<uint32_t>(std::lround(v));
    for (int b = 0; b < 4; ++b) reg.data->push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  std::mutex m;
  std::condition_variable done;
  // The outer optional says whether the callback has run, the inner one whether a reply came. An
  // answer without a reply thus ends the wait with a value that is itself empty.
  std::optional<std::optional<uint32_t>> result;
  bool setLifted = false;
  if (!link.Request(reg, [&](std::optional<uint32_t> error, const Message* reply) {
        // The callback uses this function's locals by reference, which holds because the function
        // does not return before it has run. Notifying with `m` locked keeps `done` alive until
        // notify_all is finished.
        std::lock_guard lock(m);
        result = error;
        setLifted = reply && (reply->flags.value_or(0) & 1);
        done.notify_all();
      }))
    return LINEERR_RESOURCEUNAVAIL;
  std::unique_lock lock(m);
  done.wait(lock, [&] { return result.has_value(); });  // the link answers within its reply limit
  if (!*result) return LINEERR_RESOURCEUNAVAIL;
  if (**result != 0) return ReplyCode(*result);
  lock.unlock();
  qz::tapi::PhoneSetReported(modem.number, setLifted);
  std::lock_guard state(S().mutex);
  // Counts the holds afresh, which matters after a lost exchange: with two line opens and one
  // phone open the count is 1 + 2 = 3. On a first open it is 0, and the caller then adds its own
  // hold.
  int opens = S().phoneOpens[modem.number];
  for (auto& [token, line] : S().lines) opens += line->modem.number == modem.number ? 1 : 0;
  S().registered[modem.number] = opens;
  return 0;
}

// Takes one open's hold of the number's registration; the last to let go unregisters it.
void ReleaseLocked(const std::string& number, std::string& unregister) {
  // After a loss the number is not in the map; the count then starts at 0, falls to -1 and is
  // erased again. `unregister` is filled only when the last hold goes, so the caller can send the
  // message after unlocking.
  if (--S().registered[number] <= 0) {
    S().registered.erase(number);
    unregister = number;
  }
}

void Unregister(const std::string& number) {
  // An empty number is what ReleaseLocked leaves when other opens still hold the registration.
  if (number.empty()) return;
  Message m;
  m.type = MessageType::Unregister;
  m.number = number;
  // The answer is ignored, and when the link is down nothing is sent; a registration is not worth
  // connecting again only to end it.
  ExchangeLink::Instance().Request(m, [](auto, auto) {});
}

// Sends a request for a line open once its number is registered; false when it could not go.
// `answered` runs under the lock with the exchange's answer (no error value when none came) and the
// open, which may have closed meanwhile (null).
using Answered = std::function<void(Line* line, std::optional<uint32_t> error, const Message* reply)>;
bool SendForLine(const std::shared_ptr<Line>& line, const Message& message, Answered answered) {
  if (EnsureRegistered(line->modem) != 0) return false;
  // Held weakly, so a request under way does not keep a closed line alive; the callback then
  // passes null and no message goes to that open.
  std::weak_ptr<Line> weak = line;
  return ExchangeLink::Instance().Request(
      message, [weak, answered](std::optional<uint32_t> error, const Message* reply) {
        // Runs on the link's reader thread, which calls back without the link's own mutex, so
        // taking this lock here cannot deadlock with a thread that is sending.
        std::lock_guard lock(S().mutex);
        auto l = weak.lock();
        answered(l.get(), error, reply);
      });
}

// Sends an asynchronous request for a line open; the request id, or an error. `then` runs under the
// lock with the reply's code before LINE_REPLY goes out.
LONG Async(const std::shared_ptr<Line>& line, const Message& message,
           std::function<void(LONG code, const Message* reply)> then = {}) {
  LONG request;
  {
    std::lock_guard lock(S().mutex);
    // The identifier is chosen before sending, because the reply can arrive on the reader thread
    // before this function returns.
    request = NextRequestLocked();
  }
  const bool sent = SendForLine(line, message, [request, then](Line* l, std::optional<uint32_t> error,
                                                               const Message* reply) {
    LONG code = ReplyCode(error);
    // Runs before LINE_REPLY, so an application acting on that message finds the call already
    // updated or dropped. It also runs when the line has closed meanwhile, but not when the
    // request could not be sent.
    if (then) then(code, reply);
    if (l) Notify(*l, 0, LINE_REPLY, static_cast<DWORD_PTR>(request), static_cast<DWORD_PTR>(code), 0);
  });
  return sent ? request : LINEERR_OPERATIONFAILED;
}

// A request on the exchange's call of this open's call, at the open's line (under the lock).
Message ToCall(MessageType type, const Call& call, const Line& line) {
  Message m;
  m.type = type;
  m.call = call.exchangeCall;
  m.number = line.modem.number;
  return m;
}

// A call this application may act on as owner, with its line.
LONG OwnedCall(HCALL handle, std::shared_ptr<Call>& call, std::shared_ptr<Line>& line) {
  std::lock_guard lock(S().mutex);
  call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  // A monitor's handle is refused here, and so is one that lineSetCallPrivilege has turned into a
  // monitor.
  if (call->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
  auto it = S().lines.find(call->line);
  if (it == S().lines.end()) return LINEERR_INVALCALLHANDLE;
  // The caller receives shared pointers, so both objects outlive the lock even if another thread
  // closes the line. Their changing fields must still be read under the lock.
  line = it->second;
  return 0;
}

bool ValidDigits(const char* digits, size_t limit) {
  if (!digits) return false;
  // Looks at most one character past the limit, which is enough to tell a string that is too long
  // without reading on to its end.
  const size_t n = strnlen(digits, limit + 1);
  if (n > limit) return false;
  // strchr would also find the terminating zero, but the range ends before it. An empty string
  // passes.
  return std::all_of(digits, digits + n, [](char c) { return std::strchr("0123456789*#ABCDabcd", c) != nullptr; });
}

}  // namespace

LONG lineOpen(HLINEAPP lineApp, DWORD deviceID, LPHLINE out, DWORD apiVersion, DWORD, DWORD_PTR instance,
              DWORD privileges, DWORD, LPCLINECALLPARAMS) {
  auto app = qz::tapi::FindLineApp(lineApp);
  if (!app) return LINEERR_INVALAPPHANDLE;
  if (apiVersion < TAPI_VERSION_1_3 || apiVersion > TAPI_VERSION_1_4) return LINEERR_INCOMPATIBLEAPIVERSION;
  std::vector<qz::tapi::Modem> modems = qz::tapi::LoadModems();
  // The device number is an index into the modem list as it is loaded now, so valid numbers run
  // from 0 to size - 1.
  if (deviceID >= modems.size()) return LINEERR_BADDEVICEID;
  if (!out) return LINEERR_INVALPOINTER;
  constexpr DWORD kPrivileges = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
  // LINECALLPRIVILEGE_NONE is a bit of its own, so 0 is not a way to ask for no privilege and is
  // refused together with unknown bits.
  if (privileges == 0 || (privileges & ~kPrivileges) != 0) return LINEERR_INVALPRIVSELECT;
  const qz::tapi::Modem& modem = modems[deviceID];
  if (!modem.numberValid) return LINEERR_OPERATIONFAILED;
  // Comes before the lock because it waits for the exchange and takes the lock itself.
  if (LONG rc = EnsureRegistered(modem); rc != 0) return rc;
  auto line = std::make_shared<Line>();
  line->app = app;
  line->device = deviceID;
  line->modem = modem;
  line->instance = instance;
  line->privileges = privileges;
  std::lock_guard lock(S().mutex);
  line->token = HandleTable::Instance().Insert(line);
  if (line->token == 0) return LINEERR_NOMEM;
  S().lines[line->token] = line;
  // This open's hold on the registration, given back by ReleaseLocked in lineClose.
  S().registered[modem.number]++;
  *out = qz::HandleOf<HLINE>(line->token);
  return 0;
}

LONG lineClose(HLINE handle) {
  // Messages are gathered under the lock and sent after it is released, so sending does not hold
  // up the reader thread, which needs the same lock to apply events.
  std::vector<Message> drops;
  std::string unregister;
  {
    std::lock_guard lock(S().mutex);
    auto line = FindLine(handle);
    if (!line) return LINEERR_INVALLINEHANDLE;
    for (auto it = S().calls.begin(); it != S().calls.end();) {
      auto& call = it->second;
      if (call->line != line->token) {
        ++it;
        continue;
      }
      const bool live = call->state != 0 && call->state != LINECALLSTATE_IDLE;
      // Only an owner's call is dropped at the exchange; closing a monitoring open leaves the call
      // running. A call with number 0 is unknown there and needs no message.
      if (live && call->privilege == LINECALLPRIVILEGE_OWNER && call->exchangeCall != 0) {
        Message drop;
        drop.type = MessageType::Drop;
        drop.call = call->exchangeCall;
        drop.number = line->modem.number;
        drops.push_back(drop);
      }
      HandleTable::Instance().Remove(it->first);
      // `call` refers into the map entry and is not valid after this. erase returns the next
      // entry, so the loop goes on without a step of its own.
      it = S().calls.erase(it);
    }
    S().lines.erase(line->token);
    HandleTable::Instance().Remove(line->token);
    // The local `line` pointer still holds the object after both tables have let it go, so its
    // number can be read here.
    ReleaseLocked(line->modem.number, unregister);
  }
  // The drops go out before the number is unregistered, so the exchange receives them while it
  // still knows the line.
  for (const Message& drop : drops) ExchangeLink::Instance().Request(drop, [](auto, auto) {});
  Unregister(unregister);
  return 0;
}

namespace qz::tapi {

LONG AcquireNumber(const Modem& modem) {
  if (LONG rc = EnsureRegistered(modem); rc != 0) return rc;
  std::lock_guard lock(S().mutex);
  // A phone open counts in both maps: `registered` decides when to unregister, while phoneOpens
  // survives a lost exchange so the holds can be counted again. ReleaseNumber takes both back, so
  // the two functions must be called in pairs.
  S().registered[modem.number]++;
  S().phoneOpens[modem.number]++;
  return 0;
}

void ReleaseNumber(const std::string& number) {
  std::string unregister;
  {
    std::lock_guard lock(S().mutex);
    if (--S().phoneOpens[number] <= 0) S().phoneOpens.erase(number);
    ReleaseLocked(number, unregister);
  }
  Unregister(unregister);
}

LONG NextRequestId() {
  std::lock_guard lock(S().mutex);
  return NextRequestLocked();
}

}  // namespace qz::tapi

LONG lineMakeCall(HLINE handle, LPHCALL out, LPCSTR destAddress, DWORD, LPCLINECALLPARAMS params) {
  std::shared_ptr<Line> line;
  {
    std::lock_guard lock(S().mutex);
    line = FindLine(handle);
  }
  if (!line) return LINEERR_INVALLINEHANDLE;
  if (!out) return LINEERR_INVALPOINTER;
  DWORD bearer = 0, flags = 0;
  if (LONG rc = qz::tapi::ReadCallParams(params, bearer, flags); rc != 0) return rc;
  if (destAddress && strnlen(destAddress, qz::exchange::kMaxDialChars + 1) > qz::exchange::kMaxDialChars)
    return LINEERR_INVALADDRESS;
  Message make;
  make.type = MessageType::MakeCall;
  make.number = line->modem.number;
  // A null or empty address leaves the digits unset: the call is made without a number, and
  // lineDial can send one later.
  if (destAddress && *destAddress) make.digits = destAddress;
  make.mode = bearer;
  make.flags = flags;
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(S().mutex);
    // The handle exists before the request goes out, so the reply has an entry to put the
    // exchange's number into.
    call = NewCallLocked(*line, LINECALLPRIVILEGE_OWNER, LINECALLORIGIN_OUTBOUND);
    if (!call) return LINEERR_NOMEM;
    call->bearer = bearer;
    if (bearer == LINEBEARERMODE_PASSTHROUGH) call->media = LINEMEDIAMODE_DATAMODEM;
  }
  // The callback keeps the token rather than the pointer: the call may be closed or deallocated
  // before the reply, and the lookup then finds nothing to change.
  const uint32_t token = call->token;
  LONG request = Async(line, make, [token](LONG code, const Message* reply) {
    auto it = S().calls.find(token);
    if (it == S().calls.end()) return;
    if (code != 0 || !reply || !reply->call) {
      DropCallLocked(token);
      return;
    }
    // Replies and events are handled by one thread in the order they arrive, so call states sent
    // after this reply find this handle by its number instead of getting a second one from
    // OnCallState.
    it->second->exchangeCall = *reply->call;
  });
  // The request never went out, so the callback will not run and the handle must be dropped here.
  if (request < 0) {
    std::lock_guard lock(S().mutex);
    DropCallLocked(token);
    return request;
  }
  *out = qz::HandleOf<HCALL>(token);
  return request;
}

namespace {

// An owner's request on its call: the exchange message of that type, with `fill` adding its fields.
LONG CallRequest(HCALL handle, MessageType type, const std::function<void(Message&)>& fill = {}) {
  std::shared_ptr<Call> call;
  std::shared_ptr<Line> line;
  if (LONG rc = OwnedCall(handle, call, line); rc != 0) return rc;
  Message m;
  {
    // OwnedCall has released the lock, so it is taken again to read the exchange's call number.
    std::lock_guard lock(S().mutex);
    m = ToCall(type, *call, *line);
  }
  if (fill) fill(m);
  // Sent without the lock, since Async takes it and may wait while the number is registered again
  // after a lost exchange.
  return Async(line, m);
}

}  // namespace

LONG lineDial(HCALL call, LPCSTR destAddress, DWORD) {
  // A null address is refused here, unlike in lineMakeCall, because `fill` builds the message's
  // string from it.
  if (!destAddress) return LINEERR_INVALADDRESS;
  if (strnlen(destAddress, qz::exchange::kMaxDialChars + 1) > qz::exchange::kMaxDialChars) return LINEERR_INVALADDRESS;
  return CallRequest(call, MessageType::Dial, [&](Message& m) { m.digits = destAddress; });
}

LONG lineAnswer(HCALL call, LPCSTR, DWORD) { return CallRequest(call, MessageType::Answer); }

LONG lineDrop(HCALL handle, LPCSTR, DWORD) {
  std::shared_ptr<Call> call;
  std::shared_ptr<Line> line;
  if (LONG rc = OwnedCall(handle, call, line); rc != 0) return rc;
  bool orphan;
  {
    std::lock_guard lock(S().mutex);
    orphan = call->exchangeCall == 0;
  }
  if (!orphan) return CallRequest(handle, MessageType::Drop);
  // A call the exchange no longer knows (it went away) is dropped here.
  std::lock_guard lock(S().mutex);
  // Keeps the pattern of the other asynchronous functions although nothing is sent: IDLE first,
  // then LINE_REPLY with code 0 for the returned identifier. A call that is already IDLE gets the
  // reply alone.
  LONG request = NextRequestLocked();
  if (call->state != LINECALLSTATE_IDLE) {
    call->state = LINECALLSTATE_IDLE;
    call->mode = 0;
    Notify(*line, call->token, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0, 0);
  }
  Notify(*line, 0, LINE_REPLY, static_cast<DWORD_PTR>(request), 0, 0);
  return request;
}

LONG lineSetCallParams(HCALL call, DWORD bearerMode, DWORD, DWORD, const LINEDIALPARAMS*) {
  if (bearerMode != LINEBEARERMODE_VOICE && bearerMode != LINEBEARERMODE_PASSTHROUGH) return LINEERR_INVALBEARERMODE;
  const uint32_t token = qz::TokenOf(call);
  LONG request = CallRequest(call, MessageType::SetBearer, [&](Message& m) { m.mode = bearerMode; });
  // A positive result means the request has gone out; the new bearer mode is stored at that point,
  // not when LINE_REPLY comes.
  if (request > 0) {
    std::lock_guard lock(S().mutex);
    // Looked up again because the lock was not held during CallRequest and the handle may be gone
    // by now.
    if (auto c = FindCall(qz::HandleOf<HCALL>(token))) {
      c->bearer = bearerMode;
      // The call's other handles in this process (another application's, or another open of the
      // line) learn of the change, so a monitor sees a voice application switch the call.
      auto own = S().lines.find(c->line);
      const std::string number = own != S().lines.end() ? own->second->modem.number : std::string();
      for (auto& [lineToken, line] : S().lines) {
        // Without an exchange number the handles cannot be matched: 0 would also find unrelated
        // calls that have none.
        if (c->exchangeCall == 0 || line->modem.number != number) continue;
        for (auto& other : CallsOfLocked(lineToken, c->exchangeCall)) {
          // The caller learns of the change through LINE_REPLY, so its own handle is skipped.
          if (other->token == c->token) continue;
          other->bearer = bearerMode;
          Notify(*line, other->token, LINE_CALLINFO, LINECALLINFOSTATE_BEARERMODE, 0, 0);
        }
      }
    }
  }
  return request;
}

LONG lineDeallocateCall(HCALL handle) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  const bool live = call->state != 0 && call->state != LINECALLSTATE_IDLE;
  // An owner must bring the call to IDLE first, with lineDrop for instance; DISCONNECTED is not
  // enough. A monitor may let go of its handle in any state.
  if (live && call->privilege == LINECALLPRIVILEGE_OWNER) return LINEERR_INVALCALLSTATE;
  DropCallLocked(call->token);
  return 0;
}

LONG lineGetCallStatus(HCALL handle, LPLINECALLSTATUS status) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (!status) return LINEERR_INVALPOINTER;
  if (status->dwTotalSize < sizeof(LINECALLSTATUS)) return LINEERR_STRUCTURETOOSMALL;
  // The caller's total size is kept and written back, because the whole record is replaced below.
  const DWORD total = status->dwTotalSize;
  LINECALLSTATUS s{};
  s.dwTotalSize = total;
  s.dwNeededSize = s.dwUsedSize = sizeof(LINECALLSTATUS);
  s.dwCallState = call->state;
  s.dwCallStateMode = call->mode;
  s.dwCallPrivilege = call->privilege;
  *status = s;
  return 0;
}

LONG lineGetCallInfo(HCALL handle, LPLINECALLINFO info) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (!info) return LINEERR_INVALPOINTER;
  if (info->dwTotalSize < sizeof(LINECALLINFO)) return LINEERR_STRUCTURETOOSMALL;
  auto line = S().lines.find(call->line);
  qz::tapi::RecordWriter record(sizeof(LINECALLINFO));
  LINECALLINFO fixed{};
  fixed.hLine = call->line;
  // The line is looked up without assuming that it is still open; device 0 is reported when it is
  // not.
  fixed.dwLineDeviceID = line != S().lines.end() ? line->second->device : 0;
  fixed.dwBearerMode = call->bearer;
  fixed.dwRate = call->rate;
  fixed.dwMediaMode = call->media;
  fixed.dwCallID = call->exchangeCall;
  fixed.dwCallStates = qz::tapi::kReportedCallStates;
  fixed.dwMonitorDigitModes = call->monitorDigits;
  fixed.dwMonitorMediaModes = call->monitorMedia;
  fixed.dwOrigin = call->origin;
  fixed.dwReason = LINECALLREASON_DIRECT;
  // The counts describe this handle alone, not the other opens that have the same call.
  fixed.dwNumOwners = call->privilege == LINECALLPRIVILEGE_OWNER ? 1 : 0;
  fixed.dwNumMonitors = call->privilege == LINECALLPRIVILEGE_MONITOR ? 1 : 0;
  fixed.dwCallerIDFlags = call->callerFlags;
  fixed.dwCalledIDFlags = LINECALLPARTYID_UNKNOWN;
  fixed.dwConnectedIDFlags = LINECALLPARTYID_UNKNOWN;
  fixed.dwRedirectionIDFlags = LINECALLPARTYID_UNKNOWN;
  fixed.dwRedirectingIDFlags = LINECALLPARTYID_UNKNOWN;
  // Copied before the Text calls set sizes and offsets, so this version describes a record without
  // caller texts. Deliver gets both.
  LINECALLINFO empty = fixed;
  record.Text(call->callerNumber, fixed.dwCallerIDSize, fixed.dwCallerIDOffset);
  record.Text(call->callerName, fixed.dwCallerIDNameSize, fixed.dwCallerIDNameOffset);
  qz::tapi::Deliver(record, fixed, empty, info);
  return 0;
}

LONG lineGetNewCalls(HLINE handle, DWORD, DWORD select, LPLINECALLLIST list) {
  std::lock_guard lock(S().mutex);
  if (!FindLine(handle)) return LINEERR_INVALLINEHANDLE;
  if (select != LINECALLSELECT_LINE && select != LINECALLSELECT_ADDRESS) return LINEERR_INVALCALLSELECT;
  if (!list) return LINEERR_INVALPOINTER;
  if (list->dwTotalSize < sizeof(LINECALLLIST)) return LINEERR_STRUCTURETOOSMALL;
  // Every call of the line reaches an open as it appears, with a handle: none is ever new.
  const DWORD total = list->dwTotalSize;
  *list = LINECALLLIST{total, sizeof(LINECALLLIST), sizeof(LINECALLLIST), 0, 0, 0};
  return 0;
}

namespace {

// Sends digits or tones generated on a connected call; LINE_GENERATE tells the open when the exchange
// has taken them.
LONG Generate(const Call& call, const std::shared_ptr<Line>& line, MessageType type,
              const std::function<void(Message&)>& fill) {
  Message m;
  {
    std::lock_guard lock(S().mutex);
    // Digits and tones need a connected call. The check and the reading of the call's number share
    // one lock, so they belong to the same moment.
    if (call.state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
    m = ToCall(type, call, *line);
  }
  fill(m);
  const uint32_t token = call.token;
  // The answer arrives as LINE_GENERATE: DONE for error 0, CANCEL for another error or no reply.
  // These functions have no request identifier, so a successful start returns 0 and no LINE_REPLY
  // follows.
  const bool sent = SendForLine(line, m, [token](Line* l, std::optional<uint32_t> error, const Message*) {
    if (l)
      Notify(*l, token, LINE_GENERATE, error && *error == 0 ? LINEGENERATETERM_DONE : LINEGENERATETERM_CANCEL, 0, 0);
  });
  return sent ? 0 : LINEERR_OPERATIONFAILED;
}

}  // namespace

LONG lineGenerateDigits(HCALL handle, DWORD digitMode, LPCSTR digits, DWORD) {
  std::shared_ptr<Call> call;
  std::shared_ptr<Line> line;
  if (LONG rc = OwnedCall(handle, call, line); rc != 0) return rc;
  if (digitMode != LINEDIGITMODE_DTMF) return LINEERR_INVALDIGITMODE;
  if (!ValidDigits(digits, qz::exchange::kMaxDialChars)) return LINEERR_INVALDIGITS;
  return Generate(*call, line, MessageType::Digits, [&](Message& m) { m.digits = digits; });
}

LONG lineMonitorDigits(HCALL handle, DWORD modes) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  // All three digit modes are accepted, but digits are reported only while DTMF or DTMFEND is set.
  // No ownership is needed, so a monitor can listen too, and 0 stops the reports.
  if ((modes & ~(LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND | LINEDIGITMODE_PULSE)) != 0) return LINEERR_INVALDIGITMODE;
  call->monitorDigits = modes;
  return 0;
}

LONG lineMonitorMedia(HCALL handle, DWORD modes) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  // Replaces the earlier selection instead of adding to it; 0 stops LINE_MONITORMEDIA.
  call->monitorMedia = modes;
  return 0;
}

LONG lineSetMediaMode(HCALL handle, DWORD modes) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (modes == 0) return LINEERR_INVALMEDIAMODE;
  // Changes this handle's record only, as returned by lineGetCallInfo; nothing is sent to the
  // exchange.
  call->media = modes;
  return 0;
}

LONG lineSetCallPrivilege(HCALL handle, DWORD privilege) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (privilege != LINECALLPRIVILEGE_OWNER && privilege != LINECALLPRIVILEGE_MONITOR) return LINEERR_INVALCALLPRIVILEGE;
  // Takes effect at once for later requests: a handle turned into a monitor can no longer dial,
  // answer or drop, and lineClose leaves its call running.
  call->privilege = privilege;
  return 0;
}

LONG lineSetStatusMessages(HLINE handle, DWORD lineStates, DWORD) {
  std::lock_guard lock(S().mutex);
  auto line = FindLine(handle);
  if (!line) return LINEERR_INVALLINEHANDLE;
  // Replaces the whole mask, so a caller must repeat the states it still wants.
  line->lineStates = lineStates;
  return 0;
}

LONG lineGetNumRings(HLINE handle, DWORD addressID, LPDWORD numRings) {
  std::lock_guard lock(S().mutex);
  auto line = FindLine(handle);
  if (!line) return LINEERR_INVALLINEHANDLE;
  // A line has a single address, number 0.
  if (addressID != 0) return LINEERR_INVALADDRESSID;
  if (!numRings) return LINEERR_INVALPOINTER;
  *numRings = line->numRings;
  return 0;
}

LONG lineSetNumRings(HLINE handle, DWORD addressID, DWORD numRings) {
  std::lock_guard lock(S().mutex);
  auto line = FindLine(handle);
  if (!line) return LINEERR_INVALLINEHANDLE;
  if (addressID != 0) return LINEERR_INVALADDRESSID;
  // Kept for this open only, so another open of the same line still reads its own value.
  line->numRings = numRings;
  return 0;
}

LONG lineGetAddressStatus(HLINE handle, DWORD addressID, LPLINEADDRESSSTATUS status) {
  std::lock_guard lock(S().mutex);
  auto line = FindLine(handle);
  if (!line) return LINEERR_INVALLINEHANDLE;
  if (addressID != 0) return LINEERR_INVALADDRESSID;
  if (!status) return LINEERR_INVALPOINTER;
  if (status->dwTotalSize < sizeof(LINEADDRESSSTATUS)) return LINEERR_STRUCTURETOOSMALL;
  DWORD active = 0;
  for (auto& [token, call] : S().calls)
    if (call->line == line->token && call->state != 0 && call->state != LINECALLSTATE_IDLE) ++active;
  const DWORD total = status->dwTotalSize;
  LINEADDRESSSTATUS s{};
  s.dwTotalSize = total;
  s.dwNeededSize = s.dwUsedSize = sizeof(LINEADDRESSSTATUS);
  // The address counts as in use once however many calls it has: three live calls give dwNumInUse
  // 1 and dwNumActiveCalls 3.
  s.dwNumInUse = active ? 1 : 0;
  s.dwNumActiveCalls = active;
  *status = s;
  return 0;
}

namespace {

// The "comm/datamodem" VARSTRING: a new handle of the line's data port, then the port's name. A
// record too small for it gets its needed size only, and no handle is made.
LONG DataPortId(const Line& line, LPVARSTRING id) {
  VARSTRING fixed{};
  fixed.dwStringFormat = STRINGFORMAT_BINARY;
  // The fixed part, a 4-byte handle, and the name with its terminating zero. For a 5-character
  // name that is 24 + 4 + 5 + 1 = 34 bytes.
  const DWORD needed = static_cast<DWORD>(sizeof(VARSTRING) + 4 + line.modem.name.size() + 1);
  const DWORD total = id->dwTotalSize;
  fixed.dwTotalSize = total;
  fixed.dwNeededSize = needed;
  // The result is still 0; the caller sees that dwNeededSize exceeds its total and asks again with
  // a larger record. In the example above, 30 bytes would take this path.
  if (total < needed) {
    fixed.dwUsedSize = sizeof(VARSTRING);
    *id = fixed;
    return 0;
  }
  HANDLE port = qz::tapi::OpenDataPort(line.modem.number);
  if (!port) return LINEERR_NOMEM;
  const uint32_t value = qz::TokenOf(port);
  auto* bytes = reinterpret_cast<uint8_t*>(id);
  // The handle is passed as its 4-byte token, so the layout does not depend on the size of HANDLE.
  std::memcpy(bytes + sizeof(VARSTRING), &value, 4);
  std::memcpy(bytes + sizeof(VARSTRING) + 4, line.modem.name.c_str(), line.modem.name.size() + 1);
  fixed.dwUsedSize = needed;
  // Covers the handle and the name with its zero: 34 - 24 = 10 bytes in the same example.
  fixed.dwStringSize = needed - sizeof(VARSTRING);
  fixed.dwStringOffset = sizeof(VARSTRING);
  *id = fixed;
  return 0;
}

}  // namespace

LONG lineGetID(HLINE handle, DWORD, HCALL callHandle, DWORD select, LPVARSTRING id, LPCSTR deviceClass) {
  std::lock_guard lock(S().mutex);
  std::shared_ptr<Line> line;
  if (select == LINECALLSELECT_CALL) {
    auto call = FindCall(callHandle);
    if (!call) return LINEERR_INVALCALLHANDLE;
    auto it = S().lines.find(call->line);
    if (it != S().lines.end()) line = it->second;
  } else {
    // Any selection other than LINECALLSELECT_CALL is answered from the line handle.
    line = FindLine(handle);
  }
  if (!line) return LINEERR_INVALLINEHANDLE;
  if (!id || !deviceClass) return LINEERR_INVALPOINTER;
  if (id->dwTotalSize < sizeof(VARSTRING)) return LINEERR_STRUCTURETOOSMALL;
  // Reads at most 64 characters of the caller's string; a longer one is cut and matches none of
  // the classes below.
  const std::string cls(deviceClass, strnlen(deviceClass, 64));
  DWORD value = 0;
  if (cls == "tapi/line") {
    value = line->device;
  } else if (cls == "tapi/phone") {
    auto phones = qz::tapi::PhoneModems(qz::tapi::LoadModems());
    // A phone's device number is its position among the modems with a phone, which can differ from
    // the line's number, so the modem is found again by its key.
    auto it =
        std::find_if(phones.begin(), phones.end(), [&](const qz::tapi::Modem& m) { return m.key == line->modem.key; });
    if (it == phones.end()) return LINEERR_INVALDEVICECLASS;
    value = static_cast<DWORD>(it - phones.begin());
  } else if (cls == "comm/datamodem") {
    if (select == LINECALLSELECT_CALL) {
      // Cannot be null: the same handle was found above and the lock has been held since. A data
      // port is given for a call only while its bearer is PASSTHROUGH.
      auto call = FindCall(callHandle);
      if (call->bearer != LINEBEARERMODE_PASSTHROUGH) return LINEERR_INVALCALLSTATE;
    }
    return DataPortId(*line, id);
  } else {
    return LINEERR_INVALDEVICECLASS;
  }
  qz::tapi::DeliverDword(value, id);
  return 0;
}

namespace {

constexpr DWORD kMaxMonitoredTones = 16;
constexpr DWORD kMaxToneHz = 8000;

}  // namespace

// The tone modes' frequencies: beep 1000 Hz, billing 1400 Hz, and the exchange's busy and ringback
// tones; a custom tone is the caller's list of up to 3 frequencies. The far end's monitors hear it;
// LINE_GENERATE tells this open when it is done.
LONG lineGenerateTone(HCALL handle, DWORD toneMode, DWORD, DWORD numTones, const LINEGENERATETONE* tones) {
  std::shared_ptr<Call> call;
  std::shared_ptr<Line> line;
  if (LONG rc = OwnedCall(handle, call, line); rc != 0) return rc;
  std::vector<uint32_t> freqs;
  switch (toneMode) {
    case LINETONEMODE_BEEP:
      freqs = {1000};
      break;
    case LINETONEMODE_BILLING:
      freqs = {1400};
      break;
    case LINETONEMODE_BUSY:
      freqs.assign(std::begin(qz::exchange::kBusyTone), std::end(qz::exchange::kBusyTone));
      break;
    case LINETONEMODE_RINGBACK:
      freqs.assign(std::begin(qz::exchange::kRingbackTone), std::end(qz::exchange::kRingbackTone));
      break;
    case LINETONEMODE_CUSTOM:
      // Checked before the list is read, so no more than three entries of the caller's memory are
      // touched.
      if (!tones || numTones == 0 || numTones > 3) return LINEERR_INVALTONE;
      for (DWORD i = 0; i < numTones; ++i) {
        if (tones[i].dwFrequency == 0 || tones[i].dwFrequency > kMaxToneHz) return LINEERR_INVALTONE;
        freqs.push_back(tones[i].dwFrequency);
      }
      break;
    default:
      return LINEERR_INVALTONEMODE;
  }
  return Generate(*call, line, MessageType::Tones, [&](Message& m) {
    // Four bytes for each frequency, the form ReadTones takes apart again; a custom tone's limit
    // of three gives at most its 12 bytes.
    m.data = std::vector<uint8_t>(freqs.size() * 4);
    std::memcpy(m.data->data(), freqs.data(), m.data->size());
  });
}

// Each tone of the list is heard when the call carries its frequencies (the zero ones left out), each
// within 2%: LINE_MONITORTONE with its dwAppSpecific. No list, or an empty one, ends the monitoring.
LONG lineMonitorTones(HCALL handle, const LINEMONITORTONE* tones, DWORD numEntries) {
  std::lock_guard lock(S().mutex);
  auto call = FindCall(handle);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (!tones || numEntries == 0) {
    call->monitorTones.clear();
    return 0;
  }
  // Limits how much is read from the caller's list: 16 entries pass, 17 are refused.
  if (numEntries > kMaxMonitoredTones) return LINEERR_INVALTONELIST;
  // The checks run on a copy, and the call's list is replaced only after every entry has passed. A
  // refused list therefore leaves the earlier monitoring as it was.
  std::vector<LINEMONITORTONE> list(tones, tones + numEntries);
  for (const LINEMONITORTONE& t : list) {
    const DWORD f[3] = {t.dwFrequency1, t.dwFrequency2, t.dwFrequency3};
    // With no frequency set, TonesMatch would have nothing to compare, so such an entry is
    // refused. One or two zeros beside a real frequency are fine.
    if (f[0] == 0 && f[1] == 0 && f[2] == 0) return LINEERR_INVALTONE;
    for (DWORD hz : f)
      if (hz > kMaxToneHz) return LINEERR_INVALTONE;
  }
  call->monitorTones = std::move(list);
  return 0;
}
