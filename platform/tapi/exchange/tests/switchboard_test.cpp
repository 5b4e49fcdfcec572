// The switchboard under virtual time: what each end of a call sees, the outcomes of a call, data mode
// and requests it refuses. Expected states are TAPI 1.4's, typed from the exchange's table.
#include "tapi/exchange/switchboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tapi/tapiconst.h"

namespace {

using namespace qz::exchange;

// Short, distinct timings so each step's time can be told apart.
Timings Short() {
  // Worked through for a seven-digit number dialled at 0: dialling ends at 70, routing at 170,
  // when the callee is offered the call and ring 1 starts. That ring ends at 370, the caller's
  // identity follows at 420, ring 2 at 770, ring 3 at 1370, and an unanswered call is given up at
  // 5170. The expected times below rest on these sums, so changing a value here changes them.
  Timings t;
  t.dialDigitMs = 10;
  t.routeMs = 100;
  t.ringOnMs = 200;
  t.ringOffMs = 400;
  t.callerIdMs = 50;
  t.noAnswerMs = 5000;
  t.trainingMs = 300;
  t.latencyMs = 40;
  return t;
}

// A few clients on one switchboard, with everything each received kept as text.
class Board {
 public:
  explicit Board(Timings t = Short()) : sb(t) {}

  // Has to be a client's first message: the switchboard ignores a registration from a client that
  // has not sent it. The root's name travels in the digits field.
  void Hello(ClientId c, const std::string& root) {
    Message m;
    m.type = MessageType::Hello;
    m.value = kVersion;
    m.digits = root;
    Send(c, m);
  }
  uint32_t Register(ClientId c, const std::string& number, uint32_t rate = 33600, bool withheld = false,
                    std::optional<std::vector<uint32_t>> mics = std::nullopt) {
    Message m;
    m.type = MessageType::Register;
    m.number = number;
    m.name = "Name of " + number;
    m.rate = rate;
    m.flags = withheld ? 1 : 0;
    if (mics) {
      m.data.emplace();
      // Each setting goes out as four bytes, lowest first: 1000, which is 0x3E8, becomes E8 03 00
      // 00. Without mics the data field stays unset and the line gets the switchboard's defaults.
      for (uint32_t v : *mics)
        for (int i = 0; i < 4; ++i) m.data->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return Send(c, m);
  }
  uint32_t Speaker(ClientId c, const std::string& number, uint32_t mode, uint32_t gain = 0x7FFF,
                   uint32_t volume = 0x7FFF) {
    Message m;
    m.type = MessageType::SetSpeaker;
    m.number = number;
    m.mode = mode;
    m.gain = gain;
    m.volume = volume;
    return Send(c, m);
  }
  // What a line's earpiece (false) or loudspeaker (true) measures now.
  SinkView Sink(const std::string& number, bool loudspeaker) {
    // An unknown number marks the test as failed but lets it run on with a default view.
    for (const LineView& l : sb.Lines())
      if (l.number == number) return loudspeaker ? l.loudspeaker : l.earpiece;
    ADD_FAILURE() << "no line " << number;
    return {};
  }
  // A client of a root of its own with one line.
  void Station(ClientId c, const std::string& number, uint32_t rate = 33600) {
    // ASSERT returns from this helper only, so a test whose station failed to register still
    // carries on.
    Hello(c, "root" + number);
    ASSERT_EQ(Register(c, number, rate), 0u);
  }
  // Returns the call id of the latest reply that carried one, not the result code. A refused
  // request brings no id, so the previous call's id comes back. With dial unset the line goes off
  // hook without a number.
  uint32_t Make(ClientId c, const std::string& from, std::optional<std::string> dial,
                uint32_t bearer = LINEBEARERMODE_VOICE) {
    Message m;
    m.type = MessageType::MakeCall;
    m.number = from;
    m.digits = dial;
    m.mode = bearer;
    Send(c, m);
    return lastCall;
  }
  uint32_t OnCall(ClientId c, MessageType type, uint32_t call, std::optional<std::string> digits = std::nullopt,
                  std::optional<uint32_t> mode = std::nullopt) {
    Message m;
    m.type = type;
    m.call = call;
    m.digits = digits;
    m.mode = mode;
    return Send(c, m);
  }
  // The return value is kNoReply even when the bytes are accepted, since the switchboard does not
  // answer data.
  uint32_t Data(ClientId c, uint32_t call, const std::string& bytes) {
    Message m;
    m.type = MessageType::Data;
    m.call = call;
    m.data = std::vector<uint8_t>(bytes.begin(), bytes.end());
    return Send(c, m);
  }
  // The clock is set before collecting, so whatever happened during a jump is stamped with the
  // time of its end: an event due at 170 reads @1000 after At(1000). Tests that need exact times
  // advance in small steps.
  void At(uint64_t ms) {
    now = ms;
    sb.Advance(ms);
    Collect();
  }
  void Gone(ClientId c) {
    sb.Disconnect(c, now);
    Collect();
  }
  // Everything client c saw since the last call, as "STATE/mode", "ring N", "id NUMBER NAME",
  // "digits D", "carrier R", "data BYTES", "media M", each with its time.
  std::vector<std::string> Seen(ClientId c) {
    // Reading empties the list, so the next call gives just what came after. Tests also call it
    // for that effect alone, to discard events they have checked elsewhere or do not care about.
    auto out = seen[c];
    seen[c].clear();
    return out;
  }
  // What client c heard apart: "hook 0|1" and "tones F1 F2..", each with its time.
  std::vector<std::string> Heard(ClientId c) {
    auto out = heard[c];
    heard[c].clear();
    return out;
  }
  // Sent by client 99, which no station may therefore use. It says Hello before each command, and
  // as every Send collects separately, the value returned is the command's reply and not the
  // greeting's.
  uint32_t Control(ControlCommand command, const std::string& number, std::optional<std::string> text,
                   std::optional<uint32_t> rate = std::nullopt, std::optional<uint32_t> flags = std::nullopt) {
    Message m;
    m.type = MessageType::Control;
    m.value = static_cast<uint32_t>(command);
    m.number = number;
    m.digits = text;
    m.rate = rate;
    m.flags = flags;
    Hello(99, "control");
    return Send(99, m);
  }
  // The privilege bit of the last state a client was told of: whether the set made the call.
  bool lastBySet = false;

  Switchboard sb;
  // Virtual time in milliseconds. At alone moves it, so requests sent between two calls of At all
  // happen at the same instant.
  uint64_t now = 0;
  uint32_t lastCall = 0;

 private:
  // Collects at once, which files the effects on the other clients too, under the current time. A
  // test that calls sb.Receive directly leaves its output waiting until the next Send, At or Gone.
  uint32_t Send(ClientId c, const Message& m) {
    sb.Receive(c, m, now);
    return Collect(c);
  }
  // Files what went out; returns the last Reply's value to `replyTo`.
  uint32_t Collect(ClientId replyTo = 0) {
    // Stays at this value, the same as kNoReply, when no reply for replyTo is among the output.
    // The default of 0 matches no client, as the tests number theirs from 1.
    uint32_t reply = 0xFFFFFFFF;
    for (const Outgoing& o : sb.Take()) {
      const Message& m = o.message;
      const std::string t = "@" + std::to_string(now);
      switch (m.type) {
        case MessageType::Reply:
          if (o.client == replyTo) reply = *m.value;
          // Taken from a reply to any client, so it follows the newest id given out on the whole
          // board.
          if (m.call) lastCall = *m.call;
          break;
        case MessageType::CallState:
          seen[o.client].push_back(Name(*m.state) + "/" + std::to_string(*m.mode) + t);
          lastBySet = (m.flags.value_or(0) & 2) != 0;
          break;
        case MessageType::HookSwitch:
          heard[o.client].push_back("hook " + std::to_string(*m.value) + t);
          break;
        case MessageType::TonesSeen: {
          std::string text = "tones";
          // Frequencies are packed as 32-bit values. The condition stops before an incomplete last
          // one, and memcpy reads each without needing aligned data. An empty list files the word
          // "tones" alone.
          for (size_t i = 0; i + 4 <= m.data->size(); i += 4) {
            uint32_t f = 0;
            std::memcpy(&f, m.data->data() + i, 4);
            text += " " + std::to_string(f);
          }
          heard[o.client].push_back(text + t);
          break;
        }
        case MessageType::Ring:
          seen[o.client].push_back("ring " + std::to_string(*m.value) + t);
          break;
        case MessageType::CallerId:
          seen[o.client].push_back("id " + m.number.value_or("-") + " " + m.name.value_or("-") + t);
          break;
        case MessageType::DigitsSeen:
          seen[o.client].push_back("digits " + *m.digits + t);
          break;
        case MessageType::Carrier:
          seen[o.client].push_back("carrier " + std::to_string(*m.rate) + t);
          break;
        case MessageType::FarMedia:
          seen[o.client].push_back("media " + std::to_string(*m.value) + t);
          break;
        case MessageType::DataIn:
          seen[o.client].push_back("data " + std::string(m.data->begin(), m.data->end()) + t);
          break;
        default:
          break;
      }
    }
    return reply;
  }
  static std::string Name(uint32_t state) {
    switch (state) {
      case 0x1:
        return "IDLE";
      case 0x2:
        return "OFFERING";
      case 0x8:
        return "DIALTONE";
      case 0x10:
        return "DIALING";
      case 0x20:
        return "RINGBACK";
      case 0x40:
        return "BUSY";
      case 0x100:
        return "CONNECTED";
      case 0x200:
        return "PROCEEDING";
      case 0x4000:
        return "DISCONNECTED";
    }
    // A state without a name is filed as its number, so an unexpected one still shows up in the
    // failed comparison.
    return std::to_string(state);
  }
  std::map<ClientId, std::vector<std::string>> seen;
  std::map<ClientId, std::vector<std::string>> heard;
};

using V = std::vector<std::string>;
// What a request no reply came for gives.
constexpr uint32_t kNoReply = 0xFFFFFFFF;

TEST(Switchboard, ACallByNumberRingsAnswersCarriesDigitsAndHangsUp) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  // The leading T takes no dialling time: the seven digits after it make up the 70 ms expected
  // below.
  uint32_t call = b.Make(1, "5550101", "T5550102");
  EXPECT_EQ(b.Seen(1), (V{"DIALTONE/1@0", "DIALING/0@0"}));
  b.At(70);  // seven digits at 10 ms
  EXPECT_EQ(b.Seen(1), (V{"PROCEEDING/0@70"}));
  // Jumps over the offer at 170, the identity at 420 and ring 2 at 770. Ring 3, due at 1370, is
  // still to come, so two rings are expected.
  b.At(1000);
  EXPECT_EQ(b.Seen(1), (V{"RINGBACK/0@1000"}));
  EXPECT_EQ(b.Seen(2), (V{"OFFERING/0@1000", "ring 1@1000", "id 5550101 Name of 5550101@1000", "ring 2@1000"}))
      << "events carry the time they were collected; their order is the cadence";
  EXPECT_EQ(b.OnCall(2, MessageType::Answer, call), 0u);
  EXPECT_EQ(b.Seen(1), (V{"CONNECTED/0@1000"}));
  EXPECT_EQ(b.Seen(2), (V{"CONNECTED/0@1000"}));
  b.At(5000);
  EXPECT_EQ(b.Seen(2), V{}) << "no ring and no time-out once answered";
  EXPECT_EQ(b.OnCall(1, MessageType::Digits, call, "123#"), 0u);
  EXPECT_EQ(b.Seen(2), (V{"digits 123#@5000"}));
  EXPECT_EQ(b.OnCall(2, MessageType::Drop, call), 0u);
  EXPECT_EQ(b.Seen(2), (V{"IDLE/0@5000"}));
  EXPECT_EQ(b.Seen(1), (V{"DISCONNECTED/1@5000"})) << "the far end hung up: NORMAL";
  // The far end's hang-up leaves this end disconnected but still present. The call disappears from
  // the switchboard once both ends have dropped it.
  EXPECT_EQ(b.OnCall(1, MessageType::Drop, call), 0u);
  EXPECT_EQ(b.Seen(1), (V{"IDLE/0@5000"}));
  EXPECT_TRUE(b.sb.Calls().empty());
}

TEST(Switchboard, RingCadenceAndCallerIdentificationKeepTheirTimes) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  b.Make(1, "5550101", "5550102");
  b.Seen(1);
  // Steps of 10 ms make each stamp the event's true time, as all the times expected here are
  // multiples of 10.
  for (uint64_t t = 0; t <= 1400; t += 10) b.At(t);
  const V seen = b.Seen(2);
  const V want = {"OFFERING/0@170", "ring 1@170", "id 5550101 Name of 5550101@420",  // ring ends at 370, +50
                  "ring 2@770", "ring 3@1370"};                                      // every 200 + 400 ms
  EXPECT_EQ(seen, want);
  EXPECT_EQ(b.Seen(1), (V{"PROCEEDING/0@70", "RINGBACK/0@170"}));
}

TEST(Switchboard, OutcomesOfACallThatIsNotAnswered) {
  // Each case: A (client 1, 5550101) calls; B (client 2, 5550102); C (client 3, 5550103).
  {
    Board b;
    b.Station(1, "5550101");
    b.Station(2, "5550102");
    b.Station(3, "5550103");
    // C's call occupies B first; A's call is made only once B has answered it.
    uint32_t bc = b.Make(3, "5550103", "5550102");
    b.At(1000);
    b.OnCall(2, MessageType::Answer, bc);
    b.Seen(1), b.Seen(2), b.Seen(3);
    b.Make(1, "5550101", "5550102");
    b.At(2000);
    EXPECT_EQ(b.Seen(1), (V{"DIALTONE/1@1000", "DIALING/0@1000", "PROCEEDING/0@2000", "BUSY/1@2000"}))
        << "B in a call with C: busy";
    EXPECT_EQ(b.Seen(2), V{});
  }
  {
    Board b;
    b.Station(1, "5550101");
    b.Make(1, "5550101", "5559999");
    b.At(1000);
    EXPECT_EQ(b.Seen(1), (V{"DIALTONE/1@0", "DIALING/0@0", "PROCEEDING/0@1000", "DISCONNECTED/128@1000"}))
        << "a number nobody has: BADADDRESS";
  }
  {
    Board b;
    b.Station(1, "5550101");
    b.Station(2, "5550102");
    b.Make(1, "5550101", "5550102");
    b.At(1000);
    b.Seen(1), b.Seen(2);
    // The time-out runs from the offer, not from the start of dialling: 170 + 5000 = 5170.
    b.At(5170);
    EXPECT_EQ(b.Seen(1), (V{"DISCONNECTED/64@5170"})) << "no answer in time: NOANSWER";
    // Compares the last entry alone because the rings from 1370 onwards were collected in the same
    // jump.
    EXPECT_EQ(b.Seen(2).back(), "IDLE/0@5170") << "and the offered call goes idle";
  }
  {
    Board b;
    b.Station(1, "5550101");
    b.Station(2, "5550102");
    uint32_t call = b.Make(1, "5550101", "5550102");
    b.At(1000);
    b.Seen(1), b.Seen(2);
    b.OnCall(1, MessageType::Drop, call);
    EXPECT_EQ(b.Seen(1), (V{"IDLE/0@1000"}));
    EXPECT_EQ(b.Seen(2), (V{"IDLE/0@1000"})) << "abandoned while ringing";
    // By 3000 a call still ringing would have given three more rings, at 1370, 1970 and 2570.
    b.At(3000);
    EXPECT_EQ(b.Seen(2), V{}) << "and rings no more";
  }
}

TEST(Switchboard, PeersThatGoAwayAndLineFaults) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  uint32_t call = b.Make(1, "5550101", "5550102");
  b.At(1000);
  b.OnCall(2, MessageType::Answer, call);
  b.Seen(1), b.Seen(2);
  b.Gone(2);
  EXPECT_EQ(b.Seen(1), (V{"DISCONNECTED/1@1000"})) << "B's socket closing is B's line going on hook";
  // A has to drop its disconnected end before its line can place the next call.
  b.OnCall(1, MessageType::Drop, call);
  // B's registration went with its connection, so the same client greets and registers again.
  b.Station(2, "5550102");
  call = b.Make(1, "5550101", "5550102");
  b.At(2000);
  b.OnCall(2, MessageType::Answer, call);
  b.Seen(1), b.Seen(2);
  Message cut;
  cut.type = MessageType::Control;
  cut.value = static_cast<uint32_t>(ControlCommand::Cut);
  cut.number = "5550102";
  b.Hello(9, "control");
  b.sb.Receive(9, cut, b.now);
  // Time does not move; this only collects what the directly sent cut produced.
  b.At(2000);
  // The cut reports carrier 0 although neither end was in data mode, and after the state. When a
  // data call is hung up the carrier message comes first.
  EXPECT_EQ(b.Seen(1), (V{"DISCONNECTED/2@2000", "carrier 0@2000"}));
  EXPECT_EQ(b.Seen(2), (V{"DISCONNECTED/2@2000", "carrier 0@2000"})) << "a line fault: UNKNOWN at both ends";
}

TEST(Switchboard, TheTelephoneSetLiftsDialsAnswersAndHoldsItsCallsUntilPutDown) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550101", "lift"), 0u);
  EXPECT_EQ(b.Seen(1), (V{"DIALTONE/1@0"}));
  EXPECT_TRUE(b.lastBySet) << "the set's call: a monitor's at the line's opens";
  EXPECT_EQ(b.Heard(1), (V{"hook 1@0", "tones 350 440@0"}));
  ASSERT_TRUE(b.sb.Lines()[0].setLifted);
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550101", "dial 5550102"), 0u);
  // At 200 the call is 30 ms into ring 1: PROCEEDING fell due at 70 and RINGBACK at 170, while the
  // caller's identity waits until 420.
  b.At(200);
  EXPECT_EQ(b.Seen(1), (V{"DIALING/0@0", "PROCEEDING/0@200", "RINGBACK/0@200"}));
  EXPECT_EQ(b.Heard(1), (V{"tones 440 480@200"}));
  EXPECT_EQ(b.Seen(2), (V{"OFFERING/0@200", "ring 1@200"}));
  // B's set answers the ringing line; a program joining A's line takes the call over from the set.
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550102", "lift"), 0u);
  EXPECT_EQ(b.Seen(1), (V{"CONNECTED/0@200"}));
  EXPECT_EQ(b.Seen(2), (V{"CONNECTED/0@200"}));
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550101", "dial 12#"), 0u);
  EXPECT_EQ(b.Seen(2), (V{"digits 12#@200"})) << "keys pressed on the lifted set";
  // The line already has a call, held by the lifted set, so the request without a number joins
  // that call and gives back its id instead of opening a new one.
  uint32_t joined = b.Make(1, "5550101", std::nullopt);
  EXPECT_EQ(b.Seen(1), (V{"CONNECTED/0@200"})) << "joined, with no dial tone";
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550101", "down"), 0u);
  EXPECT_EQ(b.Heard(1), (V{"hook 0@200"}));
  EXPECT_EQ(b.Seen(1), V{}) << "the call stays with the modem";
  // An end of a call lives as long as something holds it. A's end had the program besides the set
  // and survived; B's had nothing but the set, so putting it down hangs up.
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550102", "down"), 0u);
  EXPECT_EQ(b.Seen(2), (V{"IDLE/0@200"})) << "only B's set held B's end";
  EXPECT_EQ(b.Seen(1), (V{"DISCONNECTED/1@200"}));
  b.OnCall(1, MessageType::Drop, joined);
  EXPECT_TRUE(b.sb.Calls().empty());

  // A phone holding the line for the set keeps the set's call when the set goes down.
  b.Seen(1), b.Heard(1);
  b.Control(ControlCommand::Set, "5550101", "lift");
  Message hold;
  // A value of 1 holds the line on the set's behalf and 0 lets it go.
  hold.type = MessageType::SetHandset;
  hold.number = "5550101";
  hold.value = 1;
  b.sb.Receive(1, hold, b.now);
  b.Control(ControlCommand::Set, "5550101", "down");
  b.Seen(1);
  ASSERT_EQ(b.sb.Calls().size(), 1u);
  hold.value = 0;
  b.sb.Receive(1, hold, b.now);
  // Collects the output of the release, which was sent to the switchboard directly.
  b.At(b.now);
  EXPECT_EQ(b.Seen(1), (V{"IDLE/0@200"})) << "let go: nothing holds the end";

  // An unknown number, an action that does not fit the set's position and an unknown action are
  // told apart by their errors. The second case relies on the set having been put down above.
  struct Case {
    std::string number, action;
    uint32_t expected;
  } refused[] = {
      {"5550199", "lift", static_cast<uint32_t>(ExchangeError::NotRegistered)},
      {"5550101", "dial 5550102", static_cast<uint32_t>(ExchangeError::BadRequest)},  // the set is down
      {"5550101", "ring", static_cast<uint32_t>(ExchangeError::BadRequest)},
  };
  for (const Case& c : refused) EXPECT_EQ(b.Control(ControlCommand::Set, c.number, c.action), c.expected) << c.action;
}

TEST(Switchboard, CallProgressTonesAndGeneratedTonesReachTheLine) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  b.Station(3, "5550103");
  uint32_t unknown = b.Make(1, "5550101", "5550199");
  b.At(1000);
  EXPECT_EQ(b.Heard(1), (V{"tones 350 440@0", "tones 950@1000"})) << "dial tone, then unobtainable";
  b.OnCall(1, MessageType::Drop, unknown);
  uint32_t call = b.Make(2, "5550102", "5550103");
  b.At(2000);
  b.OnCall(3, MessageType::Answer, call);
  b.Make(1, "5550101", "5550102");
  // Discards the new call's dial tone, leaving the busy tone as the one thing heard.
  b.Heard(1);
  b.At(3000);
  EXPECT_EQ(b.Heard(1), (V{"tones 480 620@3000"})) << "busy";
  Message tone;
  tone.type = MessageType::Tones;
  tone.call = call;
  tone.data = std::vector<uint8_t>{0xB9, 0x04, 0, 0};  // 1209 Hz
  b.sb.Receive(2, tone, b.now);
  b.At(b.now);
  EXPECT_EQ(b.Heard(3), (V{"tones 1209@3000"}));
  // Three bytes do not make up one 32-bit frequency, so nothing may reach the far end.
  tone.data = std::vector<uint8_t>{1, 2, 3};
  b.sb.Receive(2, tone, b.now);
  b.At(b.now);
  EXPECT_EQ(b.Heard(3), V{}) << "not whole frequencies: refused";
}

// 5550101 calls 5550102, which answers; `silent` loses its carrier, then both ends go to data mode.
uint32_t DataCallWithoutCarrier(Board& b, const std::string& silent) {
  // The carrier is taken away before either end enters data mode. In the other order training
  // would begin at 1000 and could succeed 300 ms later. The closing reads discard the call set-up
  // and the media events, so a test starts with empty lists.
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  const uint32_t call = b.Make(1, "5550101", "5550102");
  b.At(1000);
  b.OnCall(2, MessageType::Answer, call);
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, silent, std::nullopt, std::nullopt, 1), 0u);
  b.OnCall(1, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
  b.OnCall(2, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
  b.Seen(1);
  b.Seen(2);
  return call;
}

TEST(Switchboard, BitErrorsAndADataModeThatNeverTrains) {
  Board b;
  const uint32_t call = DataCallWithoutCarrier(b, "5550102");
  b.At(5000);
  EXPECT_EQ(b.Seen(1), V{}) << "no carrier, however long";
  // A flag of 0 gives the line its carrier back, as 1 took it away.
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, "5550102", std::nullopt, std::nullopt, 0), 0u);
  b.Control(ControlCommand::Retrain, "5550102", std::nullopt, 33600);  // nothing to retrain: no carrier
  b.OnCall(1, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
  // Training takes 300 ms and was started at 5000, so the carrier is due exactly now, and once,
  // although the bearer was set again.
  b.At(5300);
  EXPECT_EQ(b.Seen(1), (V{"carrier 33600@5300"}));
  b.Seen(2);
  // The rate counts wrong bits per million, so a million inverts each bit and the zero bytes sent
  // below arrive as 0xFF. That makes a random process predictable enough to test.
  EXPECT_EQ(b.Control(ControlCommand::Errors, "5550101", std::nullopt, 1000000), 0u);
  b.Data(1, call, std::string(4, '\0'));
  b.At(6000);
  EXPECT_EQ(b.Seen(2), (V{"data " + std::string(4, '\xFF') + "@6000"})) << "every bit flipped at a million";
  EXPECT_EQ(b.Control(ControlCommand::Errors, "5550101", std::nullopt, 0), 0u);
  b.Data(1, call, "ok");
  b.At(7000);
  EXPECT_EQ(b.Seen(2), (V{"data ok@7000"}));
  // One above the highest rate allowed; the accepted value above is the limit itself.
  EXPECT_EQ(b.Control(ControlCommand::Errors, "5550101", std::nullopt, 1000001),
            static_cast<uint32_t>(ExchangeError::BadRequest));
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, "5550101", std::nullopt, std::nullopt, 2),
            static_cast<uint32_t>(ExchangeError::BadRequest));
}

// A line without carrier holds its data call waiting, as the modems keep trying; once the line has it
// again the call trains by itself, and a training restarted meanwhile gives one carrier, not two.
TEST(Switchboard, ADataCallWaitingForCarrierTrainsOnceTheLineHasItAgain) {
  Board b;
  const uint32_t call = DataCallWithoutCarrier(b, "5550101");
  b.At(5000);
  EXPECT_EQ(b.Seen(1), V{});
  // Accepted although this line never lost its carrier. The call goes on waiting for the other
  // line.
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, "5550102", std::nullopt, std::nullopt, 0), 0u);
  b.At(6000);
  EXPECT_EQ(b.Seen(1), V{}) << "the other line clear changes nothing";
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, "5550101", std::nullopt, std::nullopt, 0), 0u);
  // Clearing the line at 6000 starts the training, with no new request from either end: 6000 +
  // 300.
  b.At(6300);
  EXPECT_EQ(b.Seen(1), (V{"carrier 33600@6300"})) << "trained by itself once the line is clear";
  EXPECT_EQ(b.Seen(2), (V{"carrier 33600@6300"}));

  // Lost again on a retrain, cleared, then the bearer set again while that training runs.
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, "5550101", std::nullopt, std::nullopt, 1), 0u);
  // The carrier was still up when the line was marked; it is the retrain that loses it, and the
  // new training cannot finish.
  b.Control(ControlCommand::Retrain, "5550101", std::nullopt, 33600);
  b.At(8000);
  EXPECT_EQ(b.Seen(1), (V{"carrier 0@6300"}));
  b.Seen(2);
  // Clearing the line at 8000 starts a training due at 8300. Setting the bearer again at 8100
  // replaces it with one due at 8400.
  EXPECT_EQ(b.Control(ControlCommand::NoCarrier, "5550101", std::nullopt, std::nullopt, 0), 0u);
  b.At(8100);
  b.OnCall(1, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
  // Chosen between the two due times: a timer left over from the replaced training would have
  // fired at 8300 and shown here.
  b.At(8350);
  EXPECT_EQ(b.Seen(1), V{}) << "the training the restart replaced gives nothing";
  b.At(8400);
  // Runs well past 8400 so that a second carrier would be caught too.
  b.At(9000);
  EXPECT_EQ(b.Seen(1), (V{"carrier 33600@8400"})) << "trained once, from the restart";
  // Setting the bearer again also announces the modem to the far end again, hence B's extra media
  // event.
  EXPECT_EQ(b.Seen(2), (V{"media 16@8100", "carrier 33600@8400"}));
}

TEST(Switchboard, NumbersAreHeldByOneRoot) {
  Board b;
  // Clients 1 and 2 are two processes of one root, client 3 is a root of its own. Holding goes by
  // root, so 2 shares the number with 1 while 3 is turned away.
  b.Hello(1, "rootA");
  b.Hello(2, "rootA");
  b.Hello(3, "rootB");
  EXPECT_EQ(b.Register(1, "5550101"), 0u);
  EXPECT_EQ(b.Register(2, "5550101"), 0u) << "a second process of the same root";
  EXPECT_EQ(b.Register(3, "5550101"), static_cast<uint32_t>(ExchangeError::NumberHeld));
  b.Gone(1);
  b.Gone(2);
  EXPECT_EQ(b.Register(3, "5550101"), 0u) << "free again once its root has left";
}

TEST(Switchboard, RefusesRequestsOutOfOrderAndChangesNothing) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  b.Station(3, "5550103");
  uint32_t call = b.Make(1, "5550101", "5550102");
  // Five of the seven digits are out, so the call exists but has been offered to nobody yet.
  b.At(50);  // still dialling
  b.Seen(1), b.Seen(2);
  const auto before = b.sb.Calls();
  EXPECT_EQ(b.OnCall(2, MessageType::Answer, call), static_cast<uint32_t>(ExchangeError::NotOffered));
  // The answer is the same as for a call that does not exist, so an outsider learns nothing about
  // it.
  EXPECT_EQ(b.OnCall(3, MessageType::Drop, call), static_cast<uint32_t>(ExchangeError::NoSuchCall))
      << "another root's call";
  EXPECT_EQ(b.Data(1, call, "x"), kNoReply) << "data is never answered; without carrier it is lost";
  EXPECT_EQ(b.OnCall(1, MessageType::Digits, call, "1"), static_cast<uint32_t>(ExchangeError::BadRequest));
  // The refusal carries no call id, so Make returns the last one given out, that of the first
  // call.
  EXPECT_EQ(b.Make(3, "5550101", "5550103"), call) << "no call made on a line the client lacks";
  Message early;
  early.type = MessageType::Register;
  early.number = "5550199";
  // Client 7 has sent no Hello. The count of three lines below shows that its registration was
  // ignored.
  b.sb.Receive(7, early, 50);
  EXPECT_TRUE(b.sb.Lines().size() == 3) << "nothing before Hello";
  EXPECT_EQ(b.sb.Calls().size(), before.size());
  EXPECT_EQ(b.Seen(1), V{});
  EXPECT_EQ(b.Seen(2), V{});
}

TEST(Switchboard, DataModeTrainsAtTheLowerRateAndCarriesBytesInOrder) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102", 28800);
  uint32_t call = b.Make(1, "5550101", "5550102");
  b.At(1000);
  b.OnCall(2, MessageType::Answer, call);
  b.Seen(1), b.Seen(2);
  EXPECT_EQ(b.OnCall(1, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH), 0u);
  EXPECT_EQ(b.Seen(2), (V{"media 16@1000"})) << "B's modem hears a calling modem";
  b.OnCall(2, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
  EXPECT_EQ(b.Seen(1), (V{"media 16@1000"}));
  // One millisecond before the training ends, to fix the duration from both sides.
  b.At(1299);
  EXPECT_EQ(b.Seen(1), V{}) << "training takes its time";
  b.At(1300);
  EXPECT_EQ(b.Seen(1), (V{"carrier 28800@1300"}));
  EXPECT_EQ(b.Seen(2), (V{"carrier 28800@1300"}));
  // 360 bytes at 28800 bit/s take 100 ms on the line, then 40 ms of latency.
  b.Data(1, call, std::string(360, 'a'));
  b.Data(1, call, "b");
  b.Data(2, call, "z");
  b.At(1340);
  EXPECT_EQ(b.Seen(1), V{});
  b.At(1341);
  EXPECT_EQ(b.Seen(1), (V{"data z@1341"})) << "one byte: 1 ms on the line and 40 ms of latency";
  b.At(1439);
  EXPECT_EQ(b.Seen(2), V{});
  b.At(1441);
  EXPECT_EQ(b.Seen(2), (V{"data " + std::string(360, 'a') + "@1441", "data b@1441"})) << "in order";
  // One end leaving data mode is enough. Client 1 did not ask for voice, yet its bytes are lost
  // from here on.
  b.OnCall(2, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_VOICE);
  EXPECT_EQ(b.Seen(1), (V{"carrier 0@1441"})) << "voice at either end drops the carrier at both";
  EXPECT_EQ(b.Seen(2), (V{"carrier 0@1441"}));
  EXPECT_EQ(b.Data(1, call, "c"), kNoReply);
  b.At(2000);
  EXPECT_EQ(b.Seen(2), V{}) << "no carrier: the bytes are lost";
}

TEST(Switchboard, AHangUpOrAPeerGoneInDataModeTakesTheCarrierAtBothEndsFirst) {
  // The same call ends once by a hang-up and once by B's connection closing; A has to see the same
  // thing both times.
  for (bool gone : {false, true}) {
    Board b;
    b.Station(1, "5550101");
    b.Station(2, "5550102");
    uint32_t call = b.Make(1, "5550101", "5550102");
    b.At(1000);
    b.OnCall(2, MessageType::Answer, call);
    b.OnCall(1, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
    b.OnCall(2, MessageType::SetBearer, call, std::nullopt, LINEBEARERMODE_PASSTHROUGH);
    b.At(1300);
    ASSERT_EQ(b.Seen(1).back(), "carrier 33600@1300");
    b.Seen(2);
    // Still under way when the call ends, as the latency alone would keep it until 1340. Delivery
    // after the hang-up would show in the check at 2000.
    b.Data(1, call, "on the line");
    if (gone)
      b.Gone(2);
    else
      b.OnCall(2, MessageType::Drop, call);
    EXPECT_EQ(b.Seen(1), (V{"carrier 0@1300", "DISCONNECTED/1@1300"})) << (gone ? "killed" : "hung up");
    if (!gone) {
      EXPECT_EQ(b.Seen(2), (V{"carrier 0@1300", "IDLE/0@1300"}));
    }
    b.At(2000);
    // In the second pass client 2's list has not been read since before it left, so this also
    // shows that a departed client is sent nothing.
    EXPECT_EQ(b.Seen(2), V{}) << "what was on the line is lost";
  }
}

TEST(Switchboard, GoingOffHookWithoutANumberAndTheTrainingCall) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  uint32_t call = b.Make(1, "5550101", std::nullopt);
  EXPECT_EQ(b.Seen(1), (V{"DIALTONE/1@0"}));
  // An empty number ends the dial tone without dialling anything, and the end is connected at
  // once.
  b.OnCall(1, MessageType::Dial, call, "");
  EXPECT_EQ(b.Seen(1), (V{"CONNECTED/0@0"})) << "the line is the user's";
  // Digits sent as tones on the open line are taken as a number. No time is charged for them, so
  // the offer comes after the 100 ms of routing alone, not at 170.
  b.OnCall(1, MessageType::Digits, call, "5550102");
  b.At(100);
  EXPECT_EQ(b.Seen(2), (V{"OFFERING/0@100", "ring 1@100"})) << "generated digits dial";
  b.OnCall(2, MessageType::Answer, call);
  EXPECT_EQ(b.Seen(1), V{}) << "this end stays CONNECTED, as a modem that cannot hear the far end";
  b.OnCall(2, MessageType::Drop, call);
  EXPECT_EQ(b.Seen(1), (V{"DISCONNECTED/1@100"}));
  // Frees the line; otherwise the next request would join the old call.
  b.OnCall(1, MessageType::Drop, call);
  b.Seen(1), b.Seen(2);

  // Data mode without a number skips the dial tone and connects at once. No second line takes
  // part, which is why the callee stays empty and no carrier ever comes up.
  uint32_t training = b.Make(1, "5550101", std::nullopt, LINEBEARERMODE_PASSTHROUGH);
  EXPECT_EQ(b.Seen(1), (V{"CONNECTED/0@100"})) << "the training call is connected to the modem itself";
  EXPECT_EQ(b.Data(1, training, "probe"), kNoReply) << "no carrier: lost, and never answered";
  ASSERT_EQ(b.sb.Calls().size(), 1u);
  EXPECT_TRUE(b.sb.Calls()[0].callee.empty());
}

// Levels in dBFS of a peak amplitude and of a linear gain (0xFFFF unity).
double Db(double peak) { return 20 * std::log10(peak / 32767.0); }
// Half the range, 0x7FFF, gives about -6 dB, and 0x2000 about -18 dB.
double Gain(uint32_t g) { return 20 * std::log10(g / 65535.0); }

TEST(Switchboard, VoiceCrossesAJoinedCallAtTheLevelsMicrophonesGainsAndVolumesGive) {
  constexpr uint32_t kOnHook = 1, kMic = 2, kSpeaker = 4, kMicSpeaker = 8;
  struct Case {
    const char* name;
    uint32_t aMode, aGain, aVolume;
    double atB, atA;  // expected dBFS at each loudspeaker; below -100 is silence
  };
  // The expected level at a loudspeaker is the microphone's level plus the sender's gain plus the
  // receiver's volume, all in dB. In the first case 8000 is about -12.2 dBFS, and two halves bring
  // it to about -24.3 at B.
  const double a = Db(8000), bLevel = Db(6000), half = Gain(0x7FFF);
  // B's settings stay the same throughout. A's gain therefore moves just the level at B, and A's
  // volume just the level at A. Microphone only or speaker only silences one direction, and
  // speakerphone off silences both.
  const Case cases[] = {
      {"both at the line's start", kMicSpeaker, 0x7FFF, 0x7FFF, a + half + half, bLevel + half + half},
      {"A's gain at unity", kMicSpeaker, 0xFFFF, 0x7FFF, a + half, bLevel + half + half},
      {"A's gain low", kMicSpeaker, 0x2000, 0x7FFF, a + Gain(0x2000) + half, bLevel + half + half},
      {"A's volume at unity", kMicSpeaker, 0x7FFF, 0xFFFF, a + half + half, bLevel + half},
      {"A's microphone only", kMic, 0x7FFF, 0x7FFF, a + half + half, -120},
      {"A's speaker only", kSpeaker, 0x7FFF, 0x7FFF, -120, bLevel + half + half},
      {"A's speakerphone off", kOnHook, 0x7FFF, 0x7FFF, -120, -120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.Hello(1, "rootA");
    b.Hello(2, "rootB");
    // The second pair of values is the speakerphone's frequency and peak: 1000 Hz at 8000 for A,
    // 1500 Hz at 6000 for B. The different frequencies let the checks below tell whose voice
    // arrived, and not merely that something did.
    ASSERT_EQ(b.Register(1, "5550101", 33600, false, std::vector<uint32_t>{800, 9000, 1000, 8000}), 0u);
    ASSERT_EQ(b.Register(2, "5550102", 33600, false, std::vector<uint32_t>{700, 9000, 1500, 6000}), 0u);
    ASSERT_EQ(b.Speaker(2, "5550102", kMicSpeaker), 0u);
    ASSERT_EQ(b.Speaker(1, "5550101", c.aMode, c.aGain, c.aVolume), 0u);
    uint32_t call = b.Make(1, "5550101", "5550102");
    b.At(200);
    ASSERT_EQ(b.OnCall(2, MessageType::Answer, call), 0u);
    b.At(1000);
    const SinkView atB = b.Sink("5550102", true), atA = b.Sink("5550101", true);
    // The -120 in the table is a mark for silence, not a level to be met, so that case asks only
    // for less than -100.
    if (c.atB < -100) {
      EXPECT_LT(atB.levelDb, -100);
    } else {
      EXPECT_NEAR(atB.levelDb, c.atB, 1.0);
      EXPECT_NEAR(atB.frequency, 1000, 10);
    }
    if (c.atA < -100) {
      EXPECT_LT(atA.levelDb, -100);
    } else {
      EXPECT_NEAR(atA.levelDb, c.atA, 1.0);
      EXPECT_NEAR(atA.frequency, 1500, 15);
    }
    EXPECT_EQ(b.Sink("5550101", false).samples, 0u) << "the set stays down and plays nothing";
  }
}

TEST(Switchboard, TheTelephoneSetsEarpieceAndMicrophoneJoinTheLinesCall) {
  Board b;
  b.Station(1, "5550101");
  b.Station(2, "5550102");
  b.Speaker(2, "5550102", 8);
  uint32_t call = b.Make(1, "5550101", "5550102");
  b.At(200);
  b.OnCall(2, MessageType::Answer, call);
  // Sets the tone the set's own microphone gives, 600 Hz at -6 dBFS. It is accepted while the set
  // is still down and takes effect once it is lifted into the call.
  ASSERT_EQ(b.Control(ControlCommand::Set, "5550101", "tone 600 -6"), 0u);
  ASSERT_EQ(b.Control(ControlCommand::Set, "5550101", "lift"), 0u);
  b.At(1000);
  const SinkView ear = b.Sink("5550101", false);
  // B registered without microphone settings, so the -12 dBFS and 1000 Hz are the defaults. B's
  // half gain takes off 6 dB more, giving about -18.
  EXPECT_NEAR(ear.levelDb, -12 + Gain(0x7FFF), 1.0) << "B's speakerphone at its gain, the earpiece at unity";
  EXPECT_NEAR(ear.frequency, 1000, 10);
  EXPECT_NEAR(b.Sink("5550102", true).levelDb, -6 + Gain(0x7FFF), 1.0) << "the set's own microphone";
  EXPECT_NEAR(b.Sink("5550102", true).frequency, 600, 6);
  // Sent by A, so B's loudspeaker is the one that decodes them.
  b.OnCall(1, MessageType::Digits, call, "12");
  EXPECT_EQ(b.Sink("5550102", true).digits, "12");
  EXPECT_EQ(b.Sink("5550101", false).digits, "") << "a line does not hear its own digits as the far end's";
  ASSERT_EQ(b.Control(ControlCommand::Set, "5550101", "down"), 0u);
  // Leaves 400 ms after the set went down, so the reading no longer holds sound from before.
  b.At(1400);
  EXPECT_LT(b.Sink("5550101", false).levelDb, -100) << "a set put down hears nothing";
  // A frequency of 4000 Hz is refused, as it is for a registered microphone, and so is a level
  // above 0 dBFS.
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550101", "tone 4000 -6"), static_cast<uint32_t>(ExchangeError::BadRequest));
  EXPECT_EQ(b.Control(ControlCommand::Set, "5550101", "tone 600 3"), static_cast<uint32_t>(ExchangeError::BadRequest));
}

TEST(Switchboard, CallProgressTonesSoundAtTheCallersLoudspeakerInTheirCadence) {
  struct Case {
    const char* name;
    std::optional<std::string> dial;
    bool calleeBusy;
    uint64_t onAt, offAt;  // when the tone is heard, and when it is not (0: continuous)
    uint32_t low, high;    // its component frequencies
  };
  // Routing ends at 170 ms (seven digits at 10, then 100): ring cadence 200 on, 400 off; busy 500 / 500.
  const Case cases[] = {
      {"dial tone", std::nullopt, false, 400, 0, 350, 440},
      {"ringback", "5550102", false, 360, 740, 440, 480},
      {"busy", "5550102", true, 660, 1170, 480, 620},
      {"unobtainable", "5550199", false, 600, 0, 950, 950},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.Station(1, "5550101");
    b.Station(2, "5550102");
    b.Station(3, "5550103");
    // Full volume, so the line's own setting does not weaken the tone being measured.
    b.Speaker(1, "5550101", 8, 0x7FFF, 0xFFFF);
    // Going off hook without a number is enough to make the callee busy; no second party is
    // needed.
    if (c.calleeBusy) b.Make(2, "5550102", std::nullopt);
    b.Make(1, "5550101", c.dial);
    b.At(c.onAt);
    const SinkView on = b.Sink("5550101", true);
    EXPECT_GT(on.levelDb, -30);
    // Two tones together have no one frequency a zero-crossing meter can tell; a single tone has.
    if (c.low == c.high) {
      // Holds for unobtainable alone, whose two table entries are equal: 950 Hz within 9.5.
      EXPECT_NEAR(on.frequency, c.low, c.low * 0.01);
    }
    if (c.offAt) {
      b.At(c.offAt);
      EXPECT_LT(b.Sink("5550101", true).levelDb, -100) << "the cadence's pause";
    }
  }
}

TEST(Switchboard, MicrophoneSettingsAndSpeakerRequestsOutOfBoundsAreRefused) {
  Board b;
  b.Hello(1, "rootA");
  // One rule is broken in each registration: three values in place of four, then a frequency of
  // 4000, then a peak of 40000, more than a 16-bit sample can hold.
  EXPECT_EQ(b.Register(1, "5550101", 33600, false, std::vector<uint32_t>{800, 9000, 1000}),
            static_cast<uint32_t>(ExchangeError::BadRequest));
  EXPECT_EQ(b.Register(1, "5550101", 33600, false, std::vector<uint32_t>{4000, 9000, 1000, 100}),
            static_cast<uint32_t>(ExchangeError::BadRequest));
  EXPECT_EQ(b.Register(1, "5550101", 33600, false, std::vector<uint32_t>{800, 40000, 1000, 100}),
            static_cast<uint32_t>(ExchangeError::BadRequest));
  EXPECT_TRUE(b.sb.Lines().empty()) << "a refused registration leaves no line";
  EXPECT_EQ(b.Speaker(1, "5550101", 8), static_cast<uint32_t>(ExchangeError::NotRegistered));
  // The number is registered now, so the refusals below are down to the values and not to a
  // missing line.
  ASSERT_EQ(b.Register(1, "5550101"), 0u);
  // Two modes at once, an unknown mode, a gain and then a volume one above 0xFFFF. The accepted
  // request at the end uses both ends of the range, 0xFFFF and 0.
  for (auto [mode, gain, volume] : {std::tuple{3u, 0x7FFFu, 0x7FFFu}, std::tuple{0x10u, 0x7FFFu, 0x7FFFu},
                                    std::tuple{8u, 0x10000u, 0x7FFFu}, std::tuple{8u, 0x7FFFu, 0x10000u}})
    EXPECT_EQ(b.Speaker(1, "5550101", mode, gain, volume), static_cast<uint32_t>(ExchangeError::BadRequest))
        << "mode " << mode << " gain " << gain << " volume " << volume;
  EXPECT_EQ(b.Speaker(1, "5550101", 8, 0xFFFF, 0), 0u);
}

}  // namespace
