/*
 * Simulates the telephone exchange as a state machine that is told the time by its caller.
 * Requests enter through Receive and due timers fire through Advance; both change lines_ and
 * calls_ and queue messages in out_, which Take hands over. Timers move a call from dialling
 * through routing to ringing, and since they are not cancelled, their handlers check the call's
 * phase, rate or training number before acting. Each end of a call has its own state, and a call
 * goes away only when neither end is live. DropEnd only marks it Ended; the erasing comes
 * afterwards, so loops over calls_ stay valid.
 */
#include "tapi/exchange/switchboard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "tapi/tapiconst.h"

namespace qz::exchange {
namespace {

// The digits a dial string routes on: TAPI's dialling modifiers are ignored.
std::string RoutingDigits(const std::string& dial) {
  // "T 0,55-12" gives "05512". An empty result means there is nothing to route on, which callers
  // treat as staying off hook or as a bad request.
  std::string digits;
  for (char c : dial)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

// An end that is DISCONNECTED or BUSY still counts as live: it holds its line until it is dropped.
// State 0 marks an end that has hung up.
bool Live(uint32_t state) { return state != 0 && state != LINECALLSTATE_IDLE; }

}  // namespace

// Replies carry no request id, so clients can match them only by order: every request other than
// Data needs exactly one. call is filled in only for a new or joined call.
void Switchboard::Reply(ClientId to, ExchangeError error, std::optional<uint32_t> call) {
  Message m;
  m.type = MessageType::Reply;
  m.value = static_cast<uint32_t>(error);
  m.call = call;
  out_.push_back({to, std::move(m)});
}

// Queues one copy for each client on the line. An unknown or empty number reaches nobody, which
// callers rely on when a call has no far end yet.
void Switchboard::SendToLine(const std::string& number, const Message& message) {
  auto it = lines_.find(number);
  if (it == lines_.end()) return;
  Message addressed = message;
  addressed.target = number;
  for (ClientId c : it->second.clients) out_.push_back({c, addressed});
}

// Records the state and tells only the clients on that end's line; the far end needs a call of its
// own. After reporting IDLE, DropEnd and the no-answer timer set the stored state to 0 themselves.
void Switchboard::SetState(Call& call, bool callerEnd, uint32_t state, uint32_t mode) {
  End& end = callerEnd ? call.caller : call.callee;
  end.state = state;
  end.mode = mode;
  const bool userLine = call.offHook && call.callee.number.empty();  // keeps its dial tone while connected
  // These states end the caller's progress tone. BUSY and DISCONNECTED are not among them: Refuse
  // starts its tone before it sets either state, and the tone must go on.
  if (callerEnd && (state == LINECALLSTATE_DIALING || state == LINECALLSTATE_PROCEEDING || state == LINECALLSTATE_IDLE ||
                    (state == LINECALLSTATE_CONNECTED && !userLine)))
    Quiet(call);
  Message m;
  m.type = MessageType::CallState;
  m.call = call.id;
  m.state = state;
  m.mode = mode;
  m.number = end.number;
  m.flags = (call.data ? 1u : 0u) | (end.bySet ? 2u : 0u);
  SendToLine(end.number, m);
}

uint64_t Switchboard::Schedule(uint64_t due, TimerKind kind, uint32_t call) {
  timers_.insert(Timer{due, nextSeq_, kind, call, false, {}});
  return nextSeq_++;
}

Switchboard::Call* Switchboard::FindCall(uint32_t id) {
  auto it = calls_.find(id);
  return it == calls_.end() ? nullptr : &it->second;
}

bool Switchboard::ClientOnLine(ClientId client, const std::string& number) const {
  auto it = lines_.find(number);
  return !number.empty() && it != lines_.end() && it->second.clients.count(client) != 0;
}

// True means the caller's end, false the callee's, and nothing that the client is on neither, so
// test the optional before its value. When a client is on both lines and names no number, the
// caller's end wins. With liveOnly, a second drop without a number reaches the callee, since the
// caller's state is 0 by then.
std::optional<bool> Switchboard::EndOf(ClientId from, const Call& c, const Message& m, bool liveOnly) const {
  auto fits = [&](const End& end) {
    return ClientOnLine(from, end.number) && (!m.number || *m.number == end.number) && (!liveOnly || Live(end.state));
  };
  if (fits(c.caller)) return true;
  if (fits(c.callee)) return false;
  return std::nullopt;
}

bool Switchboard::LineBusy(const std::string& number, uint32_t except) const {
  for (const auto& [id, call] : calls_) {
    if (id == except) continue;
    if ((call.caller.number == number && Live(call.caller.state)) ||
        (call.callee.number == number && Live(call.callee.state)))
      return true;
  }
  return false;
}

// A client must say Hello before anything else, as its root decides who may share a number. The
// call requests queue their reply before the events they cause, so a client learns the result, and
// a new call's id, before hearing about the call.
void Switchboard::Receive(ClientId from, const Message& m, uint64_t now) {
  if (m.type == MessageType::Hello) {
    if (m.value != kVersion) return Reply(from, ExchangeError::BadVersion);
    if (!m.digits || m.digits->empty()) return Reply(from, ExchangeError::BadRequest);
    clients_[from] = *m.digits;
    return Reply(from, ExchangeError::None);
  }
  auto client = clients_.find(from);
  if (client == clients_.end()) return Reply(from, ExchangeError::BadRequest);
  const std::string& root = client->second;

  switch (m.type) {
    case MessageType::Register: {
      if (!m.number) return Reply(from, ExchangeError::BadRequest);
      MicTone set = kDefaultSetMic, speaker = kDefaultSpeakerMic;
      if (m.data) {
        if (m.data->size() != 16) return Reply(from, ExchangeError::BadRequest);
        // Four little-endian 32-bit values: frequency and peak of the set's microphone, then of
        // the speaker's.
        uint32_t v[4];
        for (size_t i = 0; i < 4; ++i)
          v[i] = static_cast<uint32_t>((*m.data)[i * 4]) | (static_cast<uint32_t>((*m.data)[i * 4 + 1]) << 8) |
                 (static_cast<uint32_t>((*m.data)[i * 4 + 2]) << 16) | (static_cast<uint32_t>((*m.data)[i * 4 + 3]) << 24);
        // Frequencies must lie below half the sampling rate, or the samples could not represent
        // them, and peaks must fit a signed 16-bit sample.
        if (v[0] >= kVoiceRate / 2 || v[1] > 32767 || v[2] >= kVoiceRate / 2 || v[3] > 32767)
          return Reply(from, ExchangeError::BadRequest);
        set = {v[0], v[1]};
        speaker = {v[2], v[3]};
      }
      Line& line = lines_[*m.number];
      // Clients of one root may share a number; another root is refused while any client holds it.
      // The fields above are checked before lines_[] can add an entry.
      if (!line.clients.empty() && line.root != root) return Reply(from, ExchangeError::NumberHeld);
      line.root = root;
      line.name = m.name.value_or("");
      line.withheld = m.flags.value_or(0) & 1;
      uint32_t rate = m.rate.value_or(33600);
      line.maxRate = rate >= 2400 && rate <= 33600 ? rate : 33600;
      // Only the first client sets up the audio, so a later one joins without resetting it. The
      // name, withheld flag and rate come from the latest registration.
      if (line.clients.empty()) line.voice = Station(set, speaker);
      line.clients.insert(from);
      // Audio frames reschedule themselves, so one chain serves all lines; framing_ prevents a
      // second chain, which would mix twice per frame time.
      if (!framing_) {
        framing_ = true;
        Schedule(now + kFrameMs, TimerKind::AudioFrame, 0);
      }
      Message ok;
      ok.type = MessageType::Reply;
      ok.value = 0;
      ok.flags = line.setLifted ? 1u : 0u;  // where the telephone set is, for the phone device
      out_.push_back({from, std::move(ok)});
      return;
    }
    case MessageType::Unregister: {
      if (!m.number || !ClientOnLine(from, *m.number)) return Reply(from, ExchangeError::NotRegistered);
      Line& line = lines_[*m.number];
      line.clients.erase(from);
      // The last client to leave takes the line down. DropEnd tells the far ends and only marks
      // calls Ended, so the loop is not disturbed.
      if (line.clients.empty()) {
        for (auto& [id, call] : calls_) {
          if (call.caller.number == *m.number && Live(call.caller.state)) DropEnd(call, true);
          if (call.callee.number == *m.number && Live(call.callee.state)) DropEnd(call, false);
        }
        lines_.erase(*m.number);
      }
      std::erase_if(calls_, [](const auto& kv) { return kv.second.phase == Phase::Ended; });
      return Reply(from, ExchangeError::None);
    }
    case MessageType::MakeCall: {
      if (!m.number || !ClientOnLine(from, *m.number)) return Reply(from, ExchangeError::NotRegistered);
      for (auto& [id, joined] : calls_) {
        // Going off hook on a line whose telephone set has a call joins it, as a second instrument.
        End* end = joined.caller.number == *m.number && Live(joined.caller.state)   ? &joined.caller
                   : joined.callee.number == *m.number && Live(joined.callee.state) ? &joined.callee
                                                                                     : nullptr;
        if (!end || !end->bySet) continue;
        // From here the client owns the end, so putting the set down no longer drops the call. The
        // same state is reported again to pass on the cleared flag.
        end->bySet = false;
        Reply(from, ExchangeError::None, id);
        SetState(joined, end == &joined.caller, end->state, end->mode);
        return;
      }
      if (LineBusy(*m.number, 0)) return Reply(from, ExchangeError::LineInUse);
      Call call;
      call.id = nextCall_++;
      call.caller.number = *m.number;
      const bool passthrough = m.mode.value_or(LINEBEARERMODE_VOICE) == LINEBEARERMODE_PASSTHROUGH;
      call.dialled = RoutingDigits(m.digits.value_or(""));
      call.data = passthrough && !call.dialled.empty();
      Call& c = calls_[call.id] = call;
      Reply(from, ExchangeError::None, c.id);
      if (passthrough && c.dialled.empty()) {
        // The training call: connected to the modem itself, with no carrier.
        c.phase = Phase::Connected;
        c.caller.dataMode = true;
        SetState(c, true, LINECALLSTATE_CONNECTED, 0);
        return;
      }
      SetState(c, true, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
      Hear(c, kDialTone, now);
      if (!c.dialled.empty()) DialDigits(c, c.dialled, now);  // else off hook: waits for lineDial
      return;
    }
    case MessageType::Dial: {
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c || !ClientOnLine(from, c->caller.number)) return Reply(from, ExchangeError::NoSuchCall);
      if (c->phase != Phase::Dialling || c->caller.state != LINECALLSTATE_DIALTONE)
        return Reply(from, ExchangeError::BadRequest);
      Reply(from, ExchangeError::None);
      const std::string digits = RoutingDigits(m.digits.value_or(""));
      if (!digits.empty()) return DialDigits(*c, digits, now);
      // An empty dial string hands the line to the user: connected, with no far end yet.
      c->offHook = true;
      // Connected without a callee number is what marks a line handed to the user; the first
      // Digits request then moves it on to Routing.
      c->phase = Phase::Connected;
      SetState(*c, true, LINECALLSTATE_CONNECTED, 0);
      return;
    }
    case MessageType::Answer: {
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c) return Reply(from, ExchangeError::NoSuchCall);
      if (c->phase != Phase::Ringing || !ClientOnLine(from, c->callee.number) ||
          (m.number && *m.number != c->callee.number))
        return Reply(from, ExchangeError::NotOffered);
      Reply(from, ExchangeError::None);
      c->phase = Phase::Connected;
      c->callee.bySet = false;
      Quiet(*c);
      // An off-hook caller has been CONNECTED since Dial, so no second report is sent.
      if (!c->offHook) SetState(*c, true, LINECALLSTATE_CONNECTED, 0);
      SetState(*c, false, LINECALLSTATE_CONNECTED, 0);
      return;
    }
    case MessageType::Drop: {
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c) return Reply(from, ExchangeError::NoSuchCall);
      std::optional<bool> end = EndOf(from, *c, m, true);
      if (!end) return Reply(from, ExchangeError::NoSuchCall);
      const bool atCaller = *end;
      Reply(from, ExchangeError::None);
      DropEnd(*c, atCaller);
      // The call stays while the other end is live: after the caller hangs up a connected call,
      // the callee is DISCONNECTED until its own Drop. c is invalid once the call is erased.
      if (c->phase == Phase::Ended) calls_.erase(c->id);
      return;
    }
    case MessageType::SetBearer: {
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c || !m.mode) return Reply(from, ExchangeError::NoSuchCall);
      std::optional<bool> end = EndOf(from, *c, m, false);
      if (!end) return Reply(from, ExchangeError::NoSuchCall);
      const bool atCaller = *end;
      End& mine = atCaller ? c->caller : c->callee;
      if (c->phase != Phase::Connected || mine.state != LINECALLSTATE_CONNECTED)
        return Reply(from, ExchangeError::BadRequest);
      Reply(from, ExchangeError::None);
      mine.bySet = false;
      // Each end switches to data by itself, and the far end is told that a modem is there.
      // Training begins with the second switch, as it needs both. Leaving passthrough returns both
      // ends to voice.
      if (*m.mode == LINEBEARERMODE_PASSTHROUGH) {
        mine.dataMode = true;
        Message heard;
        heard.type = MessageType::FarMedia;
        heard.call = c->id;
        heard.value = LINEMEDIAMODE_DATAMODEM;
        SendToLine(atCaller ? c->callee.number : c->caller.number, heard);
        if (c->caller.dataMode && c->callee.dataMode && !c->callee.number.empty()) StartTraining(*c, now);
      } else {
        c->caller.dataMode = c->callee.dataMode = false;
        DropCarrier(*c);
      }
      return;
    }
    case MessageType::Digits: {
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c || !m.digits) return Reply(from, ExchangeError::NoSuchCall);
      std::optional<bool> end = EndOf(from, *c, m, false);
      if (!end) return Reply(from, ExchangeError::NoSuchCall);
      const bool atCaller = *end;
      const uint32_t myState = atCaller ? c->caller.state : c->callee.state;
      if (myState != LINECALLSTATE_CONNECTED) return Reply(from, ExchangeError::BadRequest);
      Reply(from, ExchangeError::None);
      if (c->offHook && atCaller && c->callee.number.empty()) {
        // Digits on a line without a far end dial; the caller's state stays CONNECTED.
        Sound(c->caller.number, "", &*m.digits, nullptr);
        Quiet(*c);
        // Digits gather here, so "55" and then "12" before the timer is due route as 5512.
        c->dialled += RoutingDigits(*m.digits);
        c->phase = Phase::Routing;
        Schedule(now + t_.routeMs, TimerKind::Outcome, c->id);
        return;
      }
      Message seen;
      seen.type = MessageType::DigitsSeen;
      seen.call = c->id;
      seen.digits = *m.digits;
      Sound(atCaller ? c->caller.number : c->callee.number, atCaller ? c->callee.number : c->caller.number,
            &*m.digits, nullptr);
      SendToLine(atCaller ? c->callee.number : c->caller.number, seen);
      return;
    }
    case MessageType::Tones: {
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c || !m.data) return Reply(from, ExchangeError::NoSuchCall);
      std::optional<bool> end = EndOf(from, *c, m, false);
      if (!end) return Reply(from, ExchangeError::NoSuchCall);
      const size_t n = m.data->size();
      if (n == 0 || n > 12 || n % 4 != 0) return Reply(from, ExchangeError::BadRequest);
      const bool atCaller = *end;
      if ((atCaller ? c->caller.state : c->callee.state) != LINECALLSTATE_CONNECTED)
        return Reply(from, ExchangeError::BadRequest);
      Reply(from, ExchangeError::None);
      Message heard;
      heard.type = MessageType::TonesSeen;
      heard.call = c->id;
      heard.data = m.data;
      std::vector<uint32_t> tones;
      for (size_t i = 0; i < n; i += 4) {
        const uint8_t* b = m.data->data() + i;
        const uint32_t hz = static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) | (static_cast<uint32_t>(b[3]) << 24);
        // A frequency the audio cannot carry is not sounded, though the event still reports it.
        if (hz < kVoiceRate / 2) tones.push_back(hz);
      }
      Sound(atCaller ? c->caller.number : c->callee.number, atCaller ? c->callee.number : c->caller.number, nullptr,
            &tones);
      SendToLine(atCaller ? c->callee.number : c->caller.number, heard);
      return;
    }
    case MessageType::SetSpeaker: {
      if (!m.number || !ClientOnLine(from, *m.number)) return Reply(from, ExchangeError::NotRegistered);
      const bool oneMode = m.mode && (*m.mode == 1 || *m.mode == 2 || *m.mode == 4 || *m.mode == 8);
      if (!oneMode || !m.gain || !m.volume || *m.gain > kUnityGain || *m.volume > kUnityGain)
        return Reply(from, ExchangeError::BadRequest);
      lines_[*m.number].voice.SetSpeaker(*m.mode, *m.gain, *m.volume);
      return Reply(from, ExchangeError::None);
    }
    case MessageType::SetHandset: {
      if (!m.number || !ClientOnLine(from, *m.number)) return Reply(from, ExchangeError::NotRegistered);
      Line& line = lines_[*m.number];
      line.handsetHeld = m.value.value_or(0) != 0;
      Reply(from, ExchangeError::None);
      // If the telephone set is down too, releasing the handset hangs up the ends the set held;
      // otherwise this does nothing.
      ReleaseSetEnds(*m.number);
      return;
    }
    case MessageType::Data: {
      // Never answered: a port sends without waiting, and a reply it does not wait for would be taken
      // as another request's. Bytes on a call without carrier are lost, as on the line.
      Call* c = m.call ? FindCall(*m.call) : nullptr;
      if (!c || !m.data) return;
      std::optional<bool> end = EndOf(from, *c, m, false);
      if (!end || c->rate == 0) return;
      const bool atCaller = *end;
      std::vector<uint8_t> bytes = *m.data;
      // The worse of the two lines' error rates applies once; they are not added.
      Corrupt(lines_[c->caller.number].errorsPerMillion >= lines_[c->callee.number].errorsPerMillion
                  ? lines_[c->caller.number]
                  : lines_[c->callee.number],
              bytes);
      // Paced at the line rate, then the line's latency, in order per direction. Kept in microseconds: a
      // whole millisecond per message would make the line slower than its rate, and a sender pacing
      // itself at the rate would queue here without bound.
      uint64_t& busyUs = c->busyUntilUs[atCaller ? 0 : 1];
      // 100 bytes at 9600 bit/s take 83334 us, rounded up. Sent at 1000 ms on an idle direction
      // they end at 1083334 us and fall due at 1084 ms plus latency; a second 100 bytes sent at
      // the same moment end at 1166668 us and fall due at 1167 ms plus latency.
      busyUs = std::max(busyUs, now * 1000) + (uint64_t(m.data->size()) * 8 * 1000000 + c->rate - 1) / c->rate;
      timers_.insert(Timer{(busyUs + 999) / 1000 + t_.latencyMs, nextSeq_++, TimerKind::Deliver, c->id, !atCaller,
                           std::move(bytes)});
      return;  // data is not acknowledged
    }
    case MessageType::Control:
      return Control(from, m, now);
    default:
      return Reply(from, ExchangeError::BadRequest);
  }
}

// The time dialling takes grows with the digits: four at 100 ms each reach Routed after 400 ms.
void Switchboard::DialDigits(Call& c, const std::string& digits, uint64_t now) {
  c.dialled = digits;
  SetState(c, true, LINECALLSTATE_DIALING, 0);
  Schedule(now + t_.dialDigitMs * c.dialled.size(), TimerKind::Routed, c.id);
}

// Plays a failure tone to the caller. An ordinary call gets the state and then waits as Connected
// until it is dropped, which keeps its line in use. An off-hook line stays CONNECTED and can send
// more digits.
void Switchboard::Refuse(Call& c, std::span<const uint32_t> tones, uint32_t state, uint32_t mode, uint64_t now,
                         uint64_t onMs, uint64_t offMs) {
  Hear(c, tones, now, onMs, offMs);
  if (c.offHook) return;  // the tone only; the user's line stays up
  SetState(c, true, state, mode);
  c.phase = Phase::Connected;
}

// Reports the tone's frequencies as an event at once and starts the audio, which MixFrame adds
// frame by frame, timed from toneSince so that on and off periods stay in step.
void Switchboard::Hear(Call& c, std::span<const uint32_t> tones, uint64_t now, uint64_t onMs, uint64_t offMs) {
  SendTones(c.caller.number, c.id, tones.data(), tones.size());
  c.tone = ProgressTone(tones.data(), tones.size(), onMs, offMs);
  c.toneSince = now;
}

// Data mode at either end silences voice in both directions.
bool Switchboard::VoiceJoined(const Call& c) {
  return c.phase == Phase::Connected && !c.callee.number.empty() && c.caller.state == LINECALLSTATE_CONNECTED &&
         c.callee.state == LINECALLSTATE_CONNECTED && !c.caller.dataMode && !c.callee.dataMode;
}

// Puts digits or tones into the sending line's audio and tells the receiving line's station what
// it heard; the event to clients is sent separately. A null pointer means none of that kind, and a
// number without a line is skipped.
void Switchboard::Sound(const std::string& from, const std::string& to, const std::string* digits,
                        const std::vector<uint32_t>* tones) {
  constexpr uint64_t kToneMs = 500;  // a generated tone's audio; its event goes at once
  if (auto it = lines_.find(from); it != lines_.end()) {
    if (digits) it->second.voice.bursts().Digits(*digits);
    if (tones && !tones->empty()) it->second.voice.bursts().Tones(*tones, kToneMs);
  }
  if (auto it = lines_.find(to); it != lines_.end()) {
    if (digits) it->second.voice.HeardDigits(*digits, it->second.setLifted);
    if (tones) it->second.voice.HeardTones(*tones, it->second.setLifted);
  }
}

// Takes one frame from every line before playing any, so what a line hears does not depend on the
// order of the loop. Each line then plays the sum of the far voice and its own progress tone, or
// silence.
void Switchboard::MixFrame(uint64_t now) {
  std::map<std::string, Frame> sent;
  for (auto& [number, line] : lines_) sent.emplace(number, line.voice.Send(line.setLifted));
  for (auto& [number, line] : lines_) {
    Frame in(kFrameSamples, 0);
    for (auto& [id, c] : calls_) {
      const bool atCaller = c.caller.number == number && Live(c.caller.state);
      const bool atCallee = c.callee.number == number && Live(c.callee.state);
      if (!atCaller && !atCallee) continue;
      if (VoiceJoined(c)) {
        auto far = sent.find(atCaller ? c.callee.number : c.caller.number);
        if (far != sent.end())
          for (size_t i = 0; i < kFrameSamples; ++i) in[i] += far->second[i];
      }
      if (atCaller && c.tone.Sounding()) c.tone.AddTo(in, now - c.toneSince);
    }
    line.voice.Play(in, line.setLifted);
  }
}

// With rate at 0, data is lost until training ends. Replacing trainingSeq makes an earlier Trained
// timer of this call do nothing.
void Switchboard::StartTraining(Call& c, uint64_t now) {
  c.rate = 0;
  c.awaitingCarrier = false;
  c.trainingSeq = Schedule(now + t_.trainingMs, TimerKind::Trained, c.id);
}

void Switchboard::SendHook(const std::string& number, bool lifted) {
  Message hook;
  hook.type = MessageType::HookSwitch;
  hook.value = lifted ? 1u : 0u;
  SendToLine(number, hook);
}

// Packs each frequency as four little-endian bytes, the layout the Tones request uses: 440 becomes
// B8 01 00 00.
void Switchboard::SendTones(const std::string& number, uint32_t call, const uint32_t* tones, size_t count) {
  Message heard;
  heard.type = MessageType::TonesSeen;
  heard.call = call;
  heard.data = std::vector<uint8_t>(count * 4);
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < 4; ++b) (*heard.data)[i * 4 + b] = static_cast<uint8_t>(tones[i] >> (8 * b));
  SendToLine(number, heard);
}

// Draws one xorshift number per bit, so 1000 per million flips about one bit in a thousand and
// 1000000 flips every bit. noise_ must not be 0, a value xorshift cannot leave. An error-free line
// draws nothing.
void Switchboard::Corrupt(const Line& line, std::vector<uint8_t>& data) {
  if (line.errorsPerMillion == 0) return;
  for (uint8_t& byte : data)
    for (int bit = 0; bit < 8; ++bit) {
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 7;
      noise_ ^= noise_ << 17;
      if (noise_ % 1000000 < line.errorsPerMillion) byte ^= static_cast<uint8_t>(1u << bit);
    }
}

// Hangs up the ends held by the telephone set once the set is down and the handset is not held.
// Ends that a client made or took over are not bySet and stay up.
void Switchboard::ReleaseSetEnds(const std::string& number) {
  auto line = lines_.find(number);
  if (line == lines_.end() || line->second.setLifted || line->second.handsetHeld) return;
  for (auto& [id, call] : calls_) {
    if (call.caller.number == number && call.caller.bySet && Live(call.caller.state)) DropEnd(call, true);
    if (call.callee.number == number && call.callee.bySet && Live(call.callee.state)) DropEnd(call, false);
  }
  std::erase_if(calls_, [](const auto& kv) { return kv.second.phase == Phase::Ended; });
}

// Plays the user at the telephone set. Control has checked that the line exists, as lines_[] would
// otherwise add it. An action that matches no branch, such as dialling with the set down, ends in
// BadRequest.
ExchangeError Switchboard::SetCommand(const std::string& number, const std::string& action, uint64_t now) {
  Line& line = lines_[number];
  auto liveEnd = [&](Call& c) -> End* {
    if (c.caller.number == number && Live(c.caller.state)) return &c.caller;
    if (c.callee.number == number && Live(c.callee.state)) return &c.callee;
    return nullptr;
  };
  if (action == "lift") {
    if (line.setLifted) return ExchangeError::None;
    line.setLifted = true;
    SendHook(number, true);
    for (auto& [id, c] : calls_) {
      if (c.phase == Phase::Ringing && c.callee.number == number && c.callee.state == LINECALLSTATE_OFFERING) {
        // Lifting the set while the line rings answers the call.
        c.phase = Phase::Connected;
        c.callee.bySet = true;
        Quiet(c);
        if (!c.offHook) SetState(c, true, LINECALLSTATE_CONNECTED, 0);
        SetState(c, false, LINECALLSTATE_CONNECTED, 0);
        return ExchangeError::None;
      }
      // bySet stays as it was, so a client's call outlives the set being put down again.
      if (liveEnd(c)) return ExchangeError::None;  // the set joins the line's call
    }
    // On a free line, lifting the set makes a call as MakeCall without digits does, but marked
    // bySet so that putting the set down can end it.
    Call call;
    call.id = nextCall_++;
    call.caller.number = number;
    call.caller.bySet = true;
    Call& c = calls_[call.id] = call;
    SetState(c, true, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
    Hear(c, kDialTone, now);
    return ExchangeError::None;
  }
  if (action == "down") {
    if (!line.setLifted) return ExchangeError::None;
    // The flag must be cleared first, or ReleaseSetEnds would see a lifted set and do nothing.
    line.setLifted = false;
    SendHook(number, false);
    ReleaseSetEnds(number);
    return ExchangeError::None;
  }
  if (action.rfind("dial ", 0) == 0 && line.setLifted) {
    const std::string keys = action.substr(5);
    // The sixteen DTMF keys. On dial tone only the digits count, so "*12#" dials 12; on a
    // connected call all keys go to the far end.
    if (keys.empty() || keys.find_first_not_of("0123456789*#ABCD") != std::string::npos) return ExchangeError::BadRequest;
    const std::string digits = RoutingDigits(keys);
    for (auto& [id, c] : calls_) {
      End* end = liveEnd(c);
      if (!end) continue;
      if (end == &c.caller && c.phase == Phase::Dialling && end->state == LINECALLSTATE_DIALTONE) {
        if (digits.empty()) return ExchangeError::BadRequest;
        DialDigits(c, digits, now);
        return ExchangeError::None;
      }
      if (end->state != LINECALLSTATE_CONNECTED) return ExchangeError::BadRequest;
      Message seen;
      seen.type = MessageType::DigitsSeen;
      seen.call = c.id;
      seen.digits = keys;
      const std::string& far = end == &c.caller ? c.callee.number : c.caller.number;
      Sound(number, far, &keys, nullptr);
      SendToLine(far, seen);
      return ExchangeError::None;
    }
  }
  if (action.rfind("tone ", 0) == 0) {
    // "tone HZ DB": the set's microphone, a frequency below half the rate and a level of -90 to 0 dBFS.
    std::istringstream words(action.substr(5));
    uint32_t hz = 0;
    double db = 1;
    std::string rest;
    if (!(words >> hz >> db) || (words >> rest) || hz == 0 || hz >= kVoiceRate / 2 || db > 0 || db < -90)
      return ExchangeError::BadRequest;
    line.voice.SetMic(true, {hz, PeakOfDb(db)});
    return ExchangeError::None;
  }
  return ExchangeError::BadRequest;
}

// Tells both lines once; a call with no carrier sends nothing. Deliver timers that come due while
// rate is 0 lose their bytes.
void Switchboard::DropCarrier(Call& c) {
  if (c.rate == 0) return;
  c.rate = 0;
  Message carrier;
  carrier.type = MessageType::Carrier;
  carrier.call = c.id;
  carrier.rate = 0;
  SendToLine(c.caller.number, carrier);
  SendToLine(c.callee.number, carrier);
}

// Hangs up one end: that line hears IDLE and its stored state becomes 0, while a connected far end
// goes to DISCONNECTED and must be dropped by its own side. Callers erase Ended calls afterwards,
// because several of them are looping over calls_ here.
void Switchboard::DropEnd(Call& c, bool callerEnd) {
  End& mine = callerEnd ? c.caller : c.callee;
  End& other = callerEnd ? c.callee : c.caller;
  DropCarrier(c);  // both modems hear the carrier go before either end's state changes
  SetState(c, callerEnd, LINECALLSTATE_IDLE, 0);
  mine.state = 0;
  mine.dataMode = false;
  if (Live(other.state) && other.state != LINECALLSTATE_DISCONNECTED) {
    // A caller who gives up during ringing leaves the callee nothing to drop, so it goes IDLE at
    // once and the call ends. A callee who drops a ringing call rejects it.
    if (c.phase == Phase::Ringing && callerEnd) {
      SetState(c, false, LINECALLSTATE_IDLE, 0);  // abandoned before the answer
      other.state = 0;
    } else {
      SetState(c, !callerEnd, LINECALLSTATE_DISCONNECTED,
               c.phase == Phase::Ringing ? LINEDISCONNECTMODE_REJECT : LINEDISCONNECTMODE_NORMAL);
    }
  }
  c.rate = 0;
  // Nothing more is routed; an end left only waits to be dropped.
  c.phase = Live(c.caller.state) || Live(c.callee.state) ? Phase::Connected : Phase::Ended;
}

// Cuts the call from the exchange's side. Both ends become DISCONNECTED, but neither is hung up,
// so the call and its busy lines last until the clients drop them. Pending dial and ring timers
// stop acting because the phase changes. The Carrier message is left to the caller.
void Switchboard::EndCall(Call& c) {
  Quiet(c);
  if (Live(c.caller.state) && c.caller.state != LINECALLSTATE_DISCONNECTED)
    SetState(c, true, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
  if (Live(c.callee.state) && c.callee.state != LINECALLSTATE_DISCONNECTED)
    SetState(c, false, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
  c.rate = 0;
  c.phase = Phase::Connected;
}

// now is the time the timer was due, not the real time. A timer whose call is gone finds no call
// and does nothing.
void Switchboard::Fire(const Timer& timer, uint64_t now) {
  if (timer.kind == TimerKind::AudioFrame) {
    // The chain of frames ends once no line is left; the next Register starts it again.
    framing_ = !lines_.empty();
    if (framing_) {
      MixFrame(now);
      Schedule(now + kFrameMs, TimerKind::AudioFrame, 0);
    }
    return;
  }
  Call* c = FindCall(timer.call);
  if (!c) return;
  switch (timer.kind) {
    case TimerKind::Routed:
      if (c->phase != Phase::Dialling) return;
      c->phase = Phase::Routing;
      SetState(*c, true, LINECALLSTATE_PROCEEDING, 0);
      Schedule(now + t_.routeMs, TimerKind::Outcome, c->id);
      return;
    case TimerKind::Outcome: {
      if (c->phase != Phase::Routing) return;
      auto line = lines_.find(c->dialled);
      if (line == lines_.end() || line->second.clients.empty() || c->dialled == c->caller.number)
        return Refuse(*c, kUnobtainableTone, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS, now);
      if (LineBusy(c->dialled, c->id))
        return Refuse(*c, kBusyTone, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, now, 500, 500);
      // The callee number is set only when the line can ring, so a refused call has no far end.
      c->callee.number = c->dialled;
      c->phase = Phase::Ringing;
      if (!c->offHook) SetState(*c, true, LINECALLSTATE_RINGBACK, 0);
      Hear(*c, kRingbackTone, now, t_.ringOnMs, t_.ringOffMs);
      SetState(*c, false, LINECALLSTATE_OFFERING, 0);
      // Due at once, so the first ring follows in the same Advance, after the OFFERING report.
      Schedule(now, TimerKind::RingStart, c->id);
      Schedule(now + t_.noAnswerMs, TimerKind::NoAnswer, c->id);
      return;
    }
    // RingStart and RingEnd schedule each other until the phase leaves Ringing. With 2000 ms on
    // and 4000 off, rings start at 0, 6000 and 12000 ms.
    case TimerKind::RingStart: {
      if (c->phase != Phase::Ringing) return;
      Message ring;
      ring.type = MessageType::Ring;
      ring.call = c->id;
      ring.value = ++c->rings;
      SendToLine(c->callee.number, ring);
      Schedule(now + t_.ringOnMs, TimerKind::RingEnd, c->id);
      return;
    }
    case TimerKind::RingEnd:
      if (c->phase != Phase::Ringing) return;
      // Caller id is sent once, callerIdMs after the first ring ends.
      if (c->rings == 1) Schedule(now + t_.callerIdMs, TimerKind::CallerId, c->id);
      Schedule(now + t_.ringOffMs, TimerKind::RingStart, c->id);
      return;
    case TimerKind::CallerId: {
      if (c->phase != Phase::Ringing) return;
      const Line& caller = lines_[c->caller.number];
      Message id;
      id.type = MessageType::CallerId;
      id.call = c->id;
      id.flags = caller.withheld ? 1u : 0u;
      if (!caller.withheld) {
        id.number = c->caller.number;
        id.name = caller.name;
      }
      SendToLine(c->callee.number, id);
      return;
    }
    case TimerKind::NoAnswer:
      if (c->phase != Phase::Ringing) return;
      Quiet(*c);
      SetState(*c, true, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
      SetState(*c, false, LINECALLSTATE_IDLE, 0);
      // The callee's end is finished and its line free; the caller's stays until dropped, in a
      // phase where the ring timers do nothing.
      c->callee.state = 0;
      c->phase = Phase::Connected;
      return;
    case TimerKind::Trained: {
      // A newer training has replaced this one, as when passthrough is requested again while
      // training runs.
      if (timer.seq != c->trainingSeq) return;
      if (c->phase != Phase::Connected || !c->caller.dataMode || !c->callee.dataMode) return;
      // Modems keep trying while a line has no carrier: it trains once the line is clear again.
      if (lines_[c->caller.number].noCarrier || lines_[c->callee.number].noCarrier) {
        c->awaitingCarrier = true;
        return;
      }
      // The slowest of the exchange and the two lines decides: 33600, 14400 and 28800 give 14400.
      c->rate = std::min({t_.maxRate, lines_[c->caller.number].maxRate, lines_[c->callee.number].maxRate});
      Message carrier;
      carrier.type = MessageType::Carrier;
      carrier.call = c->id;
      carrier.rate = c->rate;
      SendToLine(c->caller.number, carrier);
      SendToLine(c->callee.number, carrier);
      return;
    }
    case TimerKind::Deliver: {
      if (c->rate == 0) return;  // the carrier dropped: what was on the line is lost
      Message in;
      in.type = MessageType::DataIn;
      in.call = c->id;
      in.data = timer.data;
      SendToLine(timer.toCaller ? c->caller.number : c->callee.number, in);
      return;
    }
    case TimerKind::AudioFrame:
      return;  // handled before the call is looked up
  }
}

// Handles the commands of the control program. Some reuse fields: Errors takes its count from
// rate, and Status sends the callee's number as digits. An unknown command matches no case and
// gets BadRequest at the end.
void Switchboard::Control(ClientId from, const Message& m, uint64_t now) {
  switch (static_cast<ControlCommand>(m.value.value_or(0))) {
    case ControlCommand::Status: {
      // One record per line, then one per call, then the reply that ends the status.
      for (const LineView& l : Lines()) {
        Message line;
        line.type = MessageType::Status;
        line.number = l.number;
        line.value = static_cast<uint32_t>(l.clients);
        line.flags = l.setLifted ? 1u : 0u;
        out_.push_back({from, std::move(line)});
        // Each line has two sink records, which the line field marks: 1 the earpiece, 2 the
        // loudspeaker.
        for (uint32_t which : {1u, 2u}) {
          const SinkView& v = which == 1 ? l.earpiece : l.loudspeaker;
          Message sink;
          sink.type = MessageType::Status;
          sink.line = which;
          sink.number = l.number;
          sink.value = static_cast<uint32_t>(std::min<uint64_t>(v.samples, UINT32_MAX));
          // Levels travel as positive hundredths of a decibel: -23.5 dBFS becomes 2350, and 120 dB
          // below full scale or quieter becomes 12000.
          sink.state = static_cast<uint32_t>(std::lround(std::clamp(-v.levelDb, 0.0, 120.0) * 100));
          sink.mode = static_cast<uint32_t>(std::lround(std::clamp(v.frequency, 0.0, 8000.0) * 100));
          if (!v.digits.empty()) sink.digits = v.digits;
          if (!v.tones.empty()) {
            sink.data.emplace();
            for (uint32_t hz : v.tones)
              for (int b = 0; b < 4; ++b) sink.data->push_back(static_cast<uint8_t>(hz >> (8 * b)));
          }
          out_.push_back({from, std::move(sink)});
        }
      }
      for (const CallView& c : Calls()) {
        Message call;
        call.type = MessageType::Status;
        call.call = c.id;
        call.number = c.caller;
        if (!c.callee.empty()) call.digits = c.callee;
        call.state = c.callerState;
        call.mode = c.calleeState;
        call.rate = c.rate;
        call.flags = c.dataMode ? 1u : 0u;
        out_.push_back({from, std::move(call)});
      }
      return Reply(from, ExchangeError::None);
    }
    case ControlCommand::Stop:
      // Only a flag: the serving loop finishes its round, so this reply is still sent.
      stop_ = true;
      return Reply(from, ExchangeError::None);
    case ControlCommand::Set: {
      if (!m.number || !lines_.count(*m.number)) return Reply(from, ExchangeError::NotRegistered);
      return Reply(from, SetCommand(*m.number, m.digits.value_or(""), now));
    }
    case ControlCommand::Errors:
    case ControlCommand::NoCarrier: {
      if (!m.number || !lines_.count(*m.number)) return Reply(from, ExchangeError::NotRegistered);
      Line& line = lines_[*m.number];
      if (static_cast<ControlCommand>(*m.value) == ControlCommand::Errors) {
        if (!m.rate || *m.rate > 1000000) return Reply(from, ExchangeError::BadRequest);
        line.errorsPerMillion = *m.rate;
      } else {
        if (!m.flags || *m.flags > 1) return Reply(from, ExchangeError::BadRequest);
        // A carrier already up is not dropped; the setting counts only when training ends.
        line.noCarrier = *m.flags == 1;
        // The training looks at both lines and the call again when it comes due.
        for (auto& [id, call] : calls_)
          if (call.awaitingCarrier && (call.caller.number == *m.number || call.callee.number == *m.number))
            StartTraining(call, now);
      }
      return Reply(from, ExchangeError::None);
    }
    case ControlCommand::Cut:
    case ControlCommand::Retrain: {
      if (!m.number || !lines_.count(*m.number)) return Reply(from, ExchangeError::NotRegistered);
      const bool cut = static_cast<ControlCommand>(*m.value) == ControlCommand::Cut;
      if (!cut && (!m.rate || *m.rate < 2400 || *m.rate > 33600)) return Reply(from, ExchangeError::BadRequest);
      for (auto& [id, call] : calls_) {
        if (call.caller.number != *m.number && call.callee.number != *m.number) continue;
        if (cut) {
          EndCall(call);
          Message carrier;
          carrier.type = MessageType::Carrier;
          carrier.call = id;
          carrier.rate = 0;
          SendToLine(call.caller.number, carrier);
          SendToLine(call.callee.number, carrier);
        } else if (call.rate != 0) {
          // DropCarrier must come before StartTraining, which sets rate to 0 and would leave it
          // nothing to report.
          DropCarrier(call);
          // The new limit holds for every later training on this exchange, not only this call.
          t_.maxRate = *m.rate;
          StartTraining(call, now);
        }
      }
      return Reply(from, ExchangeError::None);
    }
  }
  Reply(from, ExchangeError::BadRequest);
}

// Takes the client off its lines and removes each line left without clients, hanging up that
// line's calls. Messages already queued for the client stay in out_, where the serving loop skips
// them.
void Switchboard::Disconnect(ClientId client, uint64_t) {
  clients_.erase(client);
  for (auto it = lines_.begin(); it != lines_.end();) {
    it->second.clients.erase(client);
    if (!it->second.clients.empty()) {
      ++it;
      continue;
    }
    const std::string number = it->first;
    for (auto& [id, call] : calls_) {
      if (call.caller.number == number && Live(call.caller.state)) DropEnd(call, true);
      if (call.callee.number == number && Live(call.callee.state)) DropEnd(call, false);
    }
    it = lines_.erase(it);
  }
  std::erase_if(calls_, [](const auto& kv) { return kv.second.phase == Phase::Ended; });
}

void Switchboard::Advance(uint64_t now) {
  while (!timers_.empty() && timers_.begin()->due <= now) {
    // Copied and removed before firing, as Fire adds timers to the same set.
    Timer timer = *timers_.begin();
    timers_.erase(timers_.begin());
    // Passing due instead of now keeps chains exact: a ring of 2000 ms due at 1000 but handled at
    // 1030 still ends at 3000. New timers already due fire in the same loop.
    Fire(timer, timer.due);
  }
}

std::optional<uint64_t> Switchboard::NextDeadline() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->due;
}

std::vector<Outgoing> Switchboard::Take() {
  std::vector<Outgoing> out;
  out.swap(out_);
  return out;
}

std::vector<LineView> Switchboard::Lines() const {
  std::vector<LineView> out;
  for (const auto& [number, line] : lines_)
    out.push_back({number, line.clients.size(), line.setLifted, line.voice.Earpiece(), line.voice.Loudspeaker()});
  return out;
}

std::vector<CallView> Switchboard::Calls() const {
  std::vector<CallView> out;
  for (const auto& [id, c] : calls_)
    out.push_back({id, c.caller.number, c.callee.number, c.caller.state, c.callee.state,
                   c.caller.dataMode && c.callee.dataMode, c.rate});
  return out;
}

// The call states print in hex, and the stream is switched back to decimal so that the rate and
// the next call's id stay decimal.
std::string Switchboard::StatusText() const {
  std::ostringstream s;
  for (const LineView& l : Lines()) {
    s << "line " << l.number << " clients " << l.clients << (l.setLifted ? " set lifted" : "") << "\n";
    for (const SinkView* v : {&l.earpiece, &l.loudspeaker}) {
      s << "  " << (v == &l.earpiece ? "earpiece" : "loudspeaker") << " " << std::fixed << std::setprecision(1)
        << v->levelDb << " dBFS " << v->frequency << " Hz " << v->samples << " samples";
      if (!v->digits.empty()) s << " digits " << v->digits;
      for (uint32_t hz : v->tones) s << " tone " << hz;
      s << "\n";
    }
  }
  for (const CallView& c : Calls())
    s << "call " << c.id << " " << c.caller << " -> " << (c.callee.empty() ? "-" : c.callee) << " states 0x" << std::hex
      << c.callerState << " 0x" << c.calleeState << std::dec << (c.dataMode ? " data" : " voice") << " rate " << c.rate
      << "\n";
  return s.str();
}

}  // namespace qz::exchange
