// The exchange's switchboard: its lines, their calls and every timer, driven by the messages of its
// clients and by the time it is given (milliseconds on any steady clock), so it runs the same under a
// test's virtual time as in the exchange program. What it sends comes out of Take().
//
// A line is a number registered by the clients of one root (each a process with the line open); a
// second root registering the number is refused. A call joins a calling line and, once routed, a
// called one; each end's state is reported to every client of that end's line as TAPI 1.4 states and
// modes. A client going away is its lines going on hook.
//
// Threading: one thread (the exchange's loop); no locks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tapi/exchange/voice.h"
#include "tapi/exchange/wire.h"

namespace qz::exchange {

struct Timings {
  uint64_t dialDigitMs = 50;
  uint64_t routeMs = 300;
  uint64_t ringOnMs = 2000;
  uint64_t ringOffMs = 4000;
  uint64_t callerIdMs = 500;  // after the first ring ends
  uint64_t noAnswerMs = 120000;
  uint64_t trainingMs = 2000;
  uint64_t latencyMs = 40;
  uint32_t maxRate = 33600;
};

// Errors the exchange replies with (Reply value); 0 is success.
enum class ExchangeError : uint32_t {
  None = 0,
  NotRegistered = 1,  // the client has no such line
  NumberHeld = 2,     // another root holds the number
  NoSuchCall = 3,
  NotOffered = 4,  // answering a call that is not ringing at the client's line
  NotInDataMode = 5,
  BadRequest = 6,
  BadVersion = 7,
  LineInUse = 8,  // the line already has a call
};

// The control commands (Control value).
// Set: digits "lift", "down" or "dial DIGITS" for the line's telephone set.
// Errors: rate, bit errors per million on the line's data path. NoCarrier: flags 1, its data mode does not
// train; flags 0, a data call kept waiting for the carrier trains.
enum class ControlCommand : uint32_t { Status = 1, Stop = 2, Cut = 3, Retrain = 4, Set = 5, Errors = 6, NoCarrier = 7 };

// The call-progress tones a line hears (Hz).
inline constexpr uint32_t kDialTone[] = {350, 440};
inline constexpr uint32_t kRingbackTone[] = {440, 480};
inline constexpr uint32_t kBusyTone[] = {480, 620};
inline constexpr uint32_t kUnobtainableTone[] = {950};

using ClientId = uint32_t;

struct Outgoing {
  ClientId client;
  Message message;
};

struct CallView {
  uint32_t id;
  std::string caller, callee;  // line numbers; callee empty while not routed
  uint32_t callerState, calleeState;
  bool dataMode;
  uint32_t rate;  // 0 while no carrier
};

struct LineView {
  std::string number;
  size_t clients;
  bool setLifted;
  SinkView earpiece, loudspeaker;
};

// The microphones of a line whose client gave none.
inline constexpr MicTone kDefaultSetMic = {800, 8231};       // -12 dBFS
inline constexpr MicTone kDefaultSpeakerMic = {1000, 8231};  // -12 dBFS

class Switchboard {
 public:
  explicit Switchboard(Timings timings) : t_(timings) {}

  void Receive(ClientId from, const Message& message, uint64_t nowMs);
  // The client went away: its lines' calls end as if it had dropped them.
  void Disconnect(ClientId client, uint64_t nowMs);
  // Fires every timer due by now.
  void Advance(uint64_t nowMs);
  std::optional<uint64_t> NextDeadline() const;
  std::vector<Outgoing> Take();

  std::vector<LineView> Lines() const;
  std::vector<CallView> Calls() const;
  std::string StatusText() const;
  bool HasClients() const { return !clients_.empty(); }
  bool StopRequested() const { return stop_; }

 private:
  struct Line {
    std::string root;
    std::string name;
    bool withheld = false;
    uint32_t maxRate = 33600;
    std::set<ClientId> clients;
    bool setLifted = false;    // the telephone set on the line
    bool handsetHeld = false;  // a phone open holds the line for the set
    uint32_t errorsPerMillion = 0;
    bool noCarrier = false;
    Station voice{kDefaultSetMic, kDefaultSpeakerMic};
  };
  enum class Phase { Dialling, Routing, Ringing, Connected, Ended };
  struct End {
    std::string number;
    uint32_t state = 0;  // LINECALLSTATE_, 0 while the end has no call
    uint32_t mode = 0;
    bool dataMode = false;
    bool bySet = false;  // the telephone set holds this end, and no program has acted on it
  };
  struct Call {
    uint32_t id = 0;
    End caller, callee;
    std::string dialled;  // the digits routed on
    Phase phase = Phase::Dialling;
    uint32_t rings = 0;
    uint32_t rate = 0;
    bool data = false;               // a data call (offered as DATAMODEM)
    bool offHook = false;            // went off hook without a number: the caller stays CONNECTED while it dials
    uint64_t busyUntilUs[2] = {0, 0};  // data pacing per direction (0: caller to callee), in microseconds
    ProgressTone tone;               // what the caller's line hears from the exchange
    uint64_t toneSince = 0;
    uint64_t trainingSeq = 0;      // the training timer that counts; one a restart replaced is stale
    bool awaitingCarrier = false;  // trained while a line had no carrier: trains once the line has it again
  };
  enum class TimerKind { Routed, Outcome, RingStart, RingEnd, CallerId, NoAnswer, Trained, Deliver, AudioFrame };
  struct Timer {
    uint64_t due;
    uint64_t seq;
    TimerKind kind;
    uint32_t call;
    bool toCaller = false;      // Deliver: which end receives
    std::vector<uint8_t> data;  // Deliver: the bytes
    bool operator<(const Timer& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };

  void Reply(ClientId to, ExchangeError error, std::optional<uint32_t> call = std::nullopt);
  void SetState(Call& call, bool callerEnd, uint32_t state, uint32_t mode);
  void SendToLine(const std::string& number, const Message& message);
  uint64_t Schedule(uint64_t due, TimerKind kind, uint32_t call);
  void Fire(const Timer& timer, uint64_t now);
  void EndCall(Call& call);
  void DropEnd(Call& call, bool callerEnd);
  // Tells both ends the carrier went, when there was one.
  void DropCarrier(Call& call);
  void StartTraining(Call& call, uint64_t now);
  bool ClientOnLine(ClientId client, const std::string& number) const;
  // The end of the call a client acts on: the caller's (true) or the callee's (false). A request may
  // name its line (number), which a client holding both ends' lines must do.
  std::optional<bool> EndOf(ClientId from, const Call& call, const Message& m, bool liveOnly) const;
  Call* FindCall(uint32_t id);
  bool LineBusy(const std::string& number, uint32_t except) const;
  void Control(ClientId from, const Message& message, uint64_t now);
  void SendHook(const std::string& number, bool lifted);
  void SendTones(const std::string& number, uint32_t call, const uint32_t* tones, size_t count);
  // The caller's line hears a call-progress tone in its cadence (offMs 0: continuous), as audio and
  // as an event, until Quiet.
  void Hear(Call& call, std::span<const uint32_t> tones, uint64_t now, uint64_t onMs = 0, uint64_t offMs = 0);
  static void Quiet(Call& call) { call.tone = ProgressTone(); }
  // One 20 ms frame of every line's voice path.
  void MixFrame(uint64_t now);
  static bool VoiceJoined(const Call& call);
  // Touch tones or tones sent on a call: audio at the sender, heard by the far line.
  void Sound(const std::string& from, const std::string& to, const std::string* digits,
             const std::vector<uint32_t>* tones);
  // Dials the digits of the call's caller: DIALING, then routing.
  void DialDigits(Call& call, const std::string& digits, uint64_t now);
  // A call that cannot be put through: its tone, then (not off hook) the caller's state.
  void Refuse(Call& call, std::span<const uint32_t> tones, uint32_t state, uint32_t mode, uint64_t now,
              uint64_t onMs = 0, uint64_t offMs = 0);
  bool framing_ = false;  // an audio frame is scheduled
  ExchangeError SetCommand(const std::string& number, const std::string& action, uint64_t now);
  // The ends at the line that only the set holds go, once it is down and no phone holds the line.
  void ReleaseSetEnds(const std::string& number);
  // Flips bits of data at the line's error rate.
  void Corrupt(const Line& line, std::vector<uint8_t>& data);
  uint64_t noise_ = 0x9E3779B97F4A7C15ull;

  Timings t_;
  std::map<ClientId, std::string> clients_;  // client -> root key (after Hello)
  std::map<std::string, Line> lines_;
  std::map<uint32_t, Call> calls_;
  std::set<Timer> timers_;
  std::vector<Outgoing> out_;
  uint32_t nextCall_ = 1;
  uint64_t nextSeq_ = 1;
  bool stop_ = false;
};

}  // namespace qz::exchange
