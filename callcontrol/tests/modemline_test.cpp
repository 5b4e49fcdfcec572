// The modem line over the scripted fake TAPI32.DLL: operations by state, TAPI's call states, rings,
// digits, caller identification, the speakerphone route, gain and volume, retries, the driver key and
// the speakerphone training. Virtual time: every wait that nothing ends passes at once.
#include <gtest/gtest.h>

#include <functional>

#include "modemline.h"
#include "modules/modules.h"
#include "tapi_fixture.h"
#include "tapilocation.h"

namespace {

using namespace tapitest;
using Msg = OwnerWindow::Message;

// The tests run a CModemLine against scripted TAPI handlers. A handler delivers its reply and the
// call states that follow from inside the request, so the outcome is already on its way when the
// line begins to wait. A test sets the script fields, calls the line or delivers a state by hand,
// then compares the owner's messages and GetCallState. The fields are read when a request arrives,
// so they can be changed between calls, and a change stays until it is undone.
struct ModemFixture : ::testing::Test {
  // Declared first so that it is built before the other members and destroyed after them;
  // everything the fixture owns then lives entirely under virtual time.
  qz::Clock::Scope clock{qz::ClockMode::Virtual};
  FakeTapi fake;
  ScriptedModem modem;
  std::unique_ptr<CNamedTapiApplication> app;
  std::unique_ptr<OwnerWindow> owner;
  // Owned by the fixture: TearDown deletes it, and a test that needs another modem must delete it
  // before putting a new line here.
  CModemLine* line = nullptr;
  DWORD call = 0;  // the token of the call TAPI made last
  // Reported by lineGetCallInfo. Offer turns it to inbound and does not turn it back, so a test
  // that mixes both directions has to reset it.
  DWORD origin = LINECALLORIGIN_OUTBOUND;
  DWORD bearer = LINEBEARERMODE_VOICE;
  // What TAPI answers lineMakeCall with, and the call states that follow its reply.
  std::vector<LONG> makeCallResults{1};
  // The result carried by the LINE_REPLY, as opposed to the value lineMakeCall returns at once. A
  // negative value also holds back the states in afterMakeCall.
  LONG makeCallReply = 0;
  // There is no CONNECTED here, so a voice call rests at state 5 after MakeCall. Tests that want a
  // connected call append it.
  std::vector<DWORD> afterMakeCall = {LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                      LINECALLSTATE_RINGBACK};
  std::vector<DWORD> afterDial = {LINECALLSTATE_CONNECTED};
  std::vector<DWORD> afterAnswer = {LINECALLSTATE_CONNECTED};
  LONG answerReply = 0;
  // Runs before the handler picks its result, so it can still rewrite makeCallResults and
  // afterMakeCall for the very request it is called from. The training test depends on that.
  std::function<void(const FakeCall&)> duringMakeCall;
  // What phoneGetStatus answers. An accepted hook switch request writes its mode here, so the line
  // reads back what it set.
  PHONESTATUS phoneStatus{};
  LONG hookResult = 0;
  DWORD disconnectMode = 0;  // the mode of a scripted DISCONNECTED

  // The callback instance under which events reach the line. It is computed at each delivery and
  // so follows the pointer when a test replaces the line.
  DWORD_PTR Self() const { return reinterpret_cast<DWORD_PTR>(line); }
  void State(DWORD token, DWORD state, DWORD mode = 0) {
    fake.DeliverLine(token, LINE_CALLSTATE, Self(), state, mode, LINECALLPRIVILEGE_OWNER);
  }
  // A reply carries no call token, only the request number, which must equal the value the handler
  // returns or the line could not pair the two. The cast sign-extends, so a negative error code
  // survives in the pointer-sized parameter.
  void Reply(DWORD request, LONG result) {
    fake.DeliverLine(0, LINE_REPLY, Self(), request, static_cast<DWORD_PTR>(result), 0);
  }

  // The handlers go in before Init and OpenModem so that requests made while opening already meet
  // the script. Clearing the log at the end lets a test count its own requests from zero.
  void SetUp() override {
    modem.Install(fake);
    fake.SetHandler("lineMakeCall", [this](const FakeCall& c) -> int64_t {
      if (duringMakeCall) duringMakeCall(c);
      const size_t n = fake.CallsTo("lineMakeCall").size();
      // The running request is already in the log, so n is at least 1. With three results, the
      // third request takes index 2, and a fourth or later one repeats the last entry. ClearCalls
      // starts the sequence again; the list must not be empty.
      const LONG r = makeCallResults[std::min(n, makeCallResults.size()) - 1];
      // An immediate refusal: no call token is made and neither a reply nor a state follows.
      if (r < 0) return r;
      call = modem.NewCall();
      *c.Pointer<uintptr_t>(1) = call;
      // The reply goes out before the states, and under the number returned below.
      Reply(static_cast<DWORD>(r), makeCallReply);
      if (makeCallReply >= 0)
        for (DWORD s : afterMakeCall) State(call, s, s == LINECALLSTATE_DISCONNECTED ? disconnectMode : 0);
      return r;
    });
    fake.SetHandler("lineDial", [this](const FakeCall& c) -> int64_t {
      Reply(21, 0);
      // DISCONNECTED is given the scripted mode; the other states go out with mode 0.
      for (DWORD s : afterDial) State(DWORD(c.args[0]), s, s == LINECALLSTATE_DISCONNECTED ? disconnectMode : 0);
      return 21;
    });
    fake.SetHandler("lineAnswer", [this](const FakeCall& c) -> int64_t {
      Reply(22, answerReply);
      if (answerReply >= 0)
        for (DWORD s : afterAnswer) State(DWORD(c.args[0]), s);
      return 22;
    });
    fake.SetHandler("lineDrop", [this](const FakeCall& c) -> int64_t {
      // The drop is answered by the IDLE state alone, with no LINE_REPLY, so the end of a hang-up
      // rests on the call state. A test that replaces this handler can hold the IDLE back.
      State(DWORD(c.args[0]), LINECALLSTATE_IDLE);
      return 23;
    });
    fake.SetHandler("lineSetCallParams", [this](const FakeCall& c) -> int64_t {
      // Remembered so that the next lineGetCallInfo reports the bearer mode the line has just
      // asked for.
      bearer = DWORD(c.args[1]);
      Reply(24, 0);
      return 24;
    });
    // The record is built anew for each request from the current fields, so changing the caller's
    // number or name before an event is delivered is enough.
    fake.SetHandler("lineGetCallInfo", [this](const FakeCall& c) -> int64_t {
      LINECALLINFO head{};
      head.dwOrigin = origin;
      head.dwBearerMode = bearer;
      head.dwCallerIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME;
      return Record(head)
          .Text(QZ_FIELD(LINECALLINFO, dwCallerIDSize), callerNumber)
          .Text(QZ_FIELD(LINECALLINFO, dwCallerIDNameSize), callerName)
          .Into(c.Pointer<void>(1));
    });
    fake.SetHandler("phoneSetHookSwitch", [this](const FakeCall& c) -> int64_t {
      // A refused switch leaves the status as it was. That difference lets the route test tell a
      // real failure from one where the status already shows the wanted mode.
      if (hookResult == 0) phoneStatus.dwSpeakerHookSwitchMode = DWORD(c.args[2]);
      fake.DeliverPhone(0, PHONE_REPLY, reinterpret_cast<DWORD_PTR>(line->GetPhone()), 30,
                        static_cast<DWORD_PTR>(hookResult), 0);
      return 30;
    });
    fake.SetHandler("phoneGetStatus",
                    [this](const FakeCall& c) -> int64_t { return Record(phoneStatus).Into(c.Pointer<void>(1)); });
    // Both functions succeed in the same way, so they share one handler and one request number.
    for (const char* name : {"phoneSetGain", "phoneSetVolume"}) {
      fake.SetHandler(name, [this](const FakeCall&) -> int64_t {
        fake.DeliverPhone(0, PHONE_REPLY, reinterpret_cast<DWORD_PTR>(line->GetPhone()), 31, 0, 0);
        return 31;
      });
    }
    app = std::make_unique<CNamedTapiApplication>();
    ASSERT_TRUE(app->Init("qz30.exe", kTapiHandleProgramKey));
    owner = std::make_unique<OwnerWindow>();
    line = CreateModemLine(modem.name.c_str());
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->OpenModem(owner->hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E));
    fake.ClearCalls();
  }
  // The line goes first, because it was opened on the owner's window and works through the
  // application; the application is shut down last.
  void TearDown() override {
    delete line;
    owner.reset();
    app->Shutdown();
  }

  // The owner's messages of the given kinds, in order.
  std::vector<Msg> Taken(std::initializer_list<UINT> kinds = {kModemMsgActive, kModemMsgConnected, kModemMsgEnded,
                                                              kModemMsgFarEnd}) {
    std::vector<Msg> out;
    // Take empties the owner's queue, so messages of kinds not asked for are dropped here too. A
    // test that needs several kinds from one step has to name them in a single call.
    for (const Msg& m : owner->Take())
      if (std::find(kinds.begin(), kinds.end(), m.msg) != kinds.end()) out.push_back(m);
    return out;
  }
  // The origin is set before the state goes out, so a call information request made while the line
  // handles OFFERING already sees an inbound call. The token stays in call for the states that
  // follow.
  void Offer() {
    call = modem.NewCall();
    origin = LINECALLORIGIN_INBOUND;
    State(call, LINECALLSTATE_OFFERING);
    Pump();
  }
  std::string callerNumber = "5550101", callerName = "Ann";
};

// Operations by state.
enum class Start { Idle, Offered, Dialled, Connected, Busy, FarEndGone, OffHookGone };
// MakeVoice and MakeData both go through MakeCall and differ in its fourth argument, 0 or 4.
enum class Op { MakeVoice, MakeData, OffHook, Answer, Hangup };

// Each row brings the line to its start state through ordinary calls, runs one operation and
// compares its result, the owner's messages and the state it ends in. As the rows show, 0 is idle,
// 4 busy, 5 dialled, 6 connected, 8 the far end gone after a dialled call, and 12 the same after
// going off hook without a number. A refused operation gives a negative result, posts none of the
// four message kinds and leaves the state alone.
TEST_F(ModemFixture, OperationsByState) {
  struct Row {
    Start start;
    Op op;
    int result;
    std::vector<Msg> messages;
    int endState;
  };
  const WPARAM busy = LINEDISCONNECTMODE_BUSY;
  const std::vector<Row> rows = {
      {Start::Idle, Op::MakeVoice, 0, Msgs({{kModemMsgActive, 1}}), 5},
      {Start::Idle, Op::MakeData, 0, Msgs({{kModemMsgActive, 1}, {kModemMsgConnected, 0}}), 6},
      {Start::Idle, Op::OffHook, 0, Msgs({{kModemMsgActive, 1}, {kModemMsgConnected, 0}}), 6},
      {Start::Idle, Op::Answer, -1, {}, 0},
      {Start::Idle, Op::Hangup, 0, {}, 0},
      {Start::Offered, Op::OffHook, 0, Msgs({{kModemMsgConnected, 0}, {kModemMsgActive, 1}}), 6},
      {Start::Offered, Op::Answer, 0, Msgs({{kModemMsgConnected, 0}, {kModemMsgActive, 1}}), 6},
      {Start::Dialled, Op::MakeVoice, -25, {}, 5},
      {Start::Dialled, Op::Hangup, 0, Msgs({{kModemMsgActive, 0}}), 0},
      {Start::Connected, Op::MakeVoice, -26, {}, 6},
      {Start::Connected, Op::MakeData, -26, {}, 6},
      {Start::Connected, Op::OffHook, -26, {}, 6},
      {Start::Connected, Op::Answer, -26, {}, 6},
      {Start::Connected, Op::Hangup, 0, Msgs({{kModemMsgEnded, 0}, {kModemMsgActive, 0}}), 0},
      {Start::Busy, Op::MakeVoice, -24, {}, 4},
      {Start::Busy, Op::Hangup, 0, Msgs({{kModemMsgActive, 0}}), 0},
      {Start::FarEndGone, Op::OffHook, -28, {}, 8},
      {Start::FarEndGone, Op::Hangup, 0, Msgs({{kModemMsgActive, 0}}), 0},
      {Start::OffHookGone, Op::MakeVoice, -20, {}, 12},
      {Start::OffHookGone, Op::Hangup, 0, Msgs({{kModemMsgEnded, 0}, {kModemMsgActive, 0}}), 0},
  };
  (void)busy;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "start " << int(row.start) << " op " << int(row.op));
    // The rows share one line, so each depends on the clean-up at the end of the row before.
    // Checking here keeps a leftover call from showing up as a wrong result of the next operation.
    ASSERT_EQ(line->GetCallState(), 0);
    // An offered row leaves the origin inbound, and connected rows append to afterMakeCall; both
    // are put back before the next start state is built.
    origin = LINECALLORIGIN_OUTBOUND;
    afterMakeCall = {LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_RINGBACK};
    switch (row.start) {
      case Start::Idle:
        break;
      case Start::Offered:
        Offer();
        break;
      case Start::Dialled:
        ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
        break;
      case Start::Connected:
        afterMakeCall.push_back(LINECALLSTATE_CONNECTED);
        ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
        break;
      case Start::Busy:
        ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
        // Delivered after MakeCall has returned, so this covers busy on a call that is already
        // dialled rather than one still being placed.
        State(call, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
        break;
      case Start::FarEndGone:
        afterMakeCall.push_back(LINECALLSTATE_CONNECTED);
        ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
        State(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        break;
      case Start::OffHookGone:
        // The same disconnection as in the case above, but on a call without a number, which is
        // what leads to state 12 instead of 8.
        ASSERT_EQ(line->OffHook(0), 0);
        State(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        break;
    }
    Pump();
    // The messages of the set-up are thrown away, so a row lists just what its operation causes.
    owner->Take();
    int result = 0;
    switch (row.op) {
      case Op::MakeVoice:
        result = line->MakeCall("5550103", nullptr, "B", 0, 0);
        break;
      case Op::MakeData:
        result = line->MakeCall("5550103", nullptr, "B", 4, 0);
        break;
      case Op::OffHook:
        result = line->OffHook(0);
        break;
      case Op::Answer:
        result = line->Answer(0);
        break;
      case Op::Hangup:
        result = line->Hangup();
        break;
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Taken(), row.messages);
    EXPECT_EQ(line->GetCallState(), row.endState);
    // Brings the line back to idle for the next row. When the operation already ended there it
    // does nothing, as the Idle and Hangup row shows: result 0 and no messages.
    line->Hangup();
    Pump();
    owner->Take();
  }
  // However the rows' calls ended, the recorded call handle must be back to 0 after the last
  // hang-up.
  EXPECT_EQ(RecordValue(kCallHandleRecord), 0u);
}

// A call can be refused in two ways: lineMakeCall returns an error, or it accepts the request and
// the reply carries the error. The same kinds of result come out of both, -33 for the first three
// errors and -1 for the other two, and the line keeps no call and no open phone.
TEST_F(ModemFixture, RefusedCallsLeaveTheLineIdle) {
  struct Row {
    LONG makeCall, reply;
    int expected;
  };
  const Row rows[] = {
      {LINEERR_INUSE, 0, -33},       {LINEERR_BEARERMODEUNAVAIL, 0, -33}, {1, LINEERR_CALLUNAVAIL, -33},
      {LINEERR_INVALADDRESS, 0, -1}, {1, LINEERR_RESOURCEUNAVAIL, -1},
  };
  for (const Row& row : rows) {
    for (DWORD type : {0u, 4u}) {
      // A single entry answers each attempt alike, so a retry inside MakeCall meets the same
      // refusal.
      makeCallResults = {row.makeCall};
      makeCallReply = row.reply;
      EXPECT_EQ(line->MakeCall("5550102", nullptr, "", type, 0), row.expected) << row.makeCall << " " << row.reply;
      EXPECT_EQ(line->GetCallState(), 0);
      EXPECT_EQ(line->GetCurrentCall(), nullptr);
      EXPECT_FALSE(line->GetPhone()->IsOpen());
    }
  }
  // Looked at once after all ten calls, since messages would have piled up in the queue: a refused
  // call must not tell the owner that the line became active.
  EXPECT_TRUE(Taken().empty());
}

TEST_F(ModemFixture, AnOutcomeThatComesBeforeTheDialWaitEndsStands) {
  // The whole progress arrives in the pump of the request's reply: the line keeps the outcome's state.
  afterMakeCall = {LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_DISCONNECTED};
  disconnectMode = LINEDISCONNECTMODE_BADADDRESS;
  EXPECT_EQ(line->MakeCall("5559999", nullptr, "", 0, 0), 0);
  // State 8 comes from the disconnection. Had MakeCall written its usual 5 at the end of its wait,
  // the outcome would have been lost.
  EXPECT_EQ(line->GetCallState(), 8);
  // The order shows the course of events: the end of the call is reported while MakeCall still
  // waits, and the line is reported active only afterwards.
  EXPECT_EQ(Taken(),
            Msgs({{kModemMsgEnded, LINEDISCONNECTMODE_BADADDRESS}, {kModemMsgFarEnd, 0}, {kModemMsgActive, 1}}));
  // Without this the line would still be in state 8, where OffHook is refused with -28.
  EXPECT_EQ(line->Hangup(), 0);

  // Off hook, the far end gone before the connection wait ends: state 12 stands.
  afterMakeCall = {LINECALLSTATE_DIALTONE};
  // Both states follow one lineDial request, so the disconnection is already there when the line
  // handles the connection.
  afterDial = {LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED};
  EXPECT_EQ(line->OffHook(0), 0);
  EXPECT_EQ(line->GetCallState(), 12);
}

TEST_F(ModemFixture, HangupWhileACallIsBeingPlacedIsTheWrongState) {
  // Starts at a value that is neither success nor the expected code, so the test also fails if the
  // hook does not run.
  int during = 1;
  // The hang-up is called from inside lineMakeCall, while MakeCall is still further up the stack.
  // It must be refused without disturbing the placement, which goes on and returns 0.
  duringMakeCall = [&](const FakeCall&) { during = line->Hangup(); };
  EXPECT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  EXPECT_EQ(during, -23);
  duringMakeCall = nullptr;
  EXPECT_EQ(line->Hangup(), 0);
}

TEST_F(ModemFixture, FourRefusalsGiveUpAfterFourPauses) {
  makeCallResults = {LINEERR_OPERATIONFAILED};
  const DWORD before = GetTickCount();
  EXPECT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), -1);
  // The four pauses add up to 1000 ms of virtual time, 250 ms each on average. There are as many
  // pauses as attempts, so one also follows the last refusal.
  EXPECT_EQ(GetTickCount() - before, 1000u);
  EXPECT_EQ(fake.CallsTo("lineMakeCall").size(), 4u);
  // A refusal that clears on the third attempt places the call.
  fake.ClearCalls();
  // The log was cleared just before, so the request count starts at 1 again and the third attempt
  // reaches the accepting entry.
  makeCallResults = {LINEERR_OPERATIONFAILED, LINEERR_OPERATIONFAILED, 1};
  EXPECT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  EXPECT_EQ(fake.CallsTo("lineMakeCall").size(), 3u);
  EXPECT_EQ(line->GetCallState(), 5);
}

// The line's waits fix their end when they begin: a hang-up whose call never goes idle gives up after
// its 5 s however the clock moved while the wait served a wake-up.
TEST_F(ModemFixture, AHangupWaitEndsWhenTheClockReachesItsEndWhileItServesAWakeUp) {
  afterMakeCall.push_back(LINECALLSTATE_CONNECTED);
  // The drop is accepted but no IDLE follows, so the hang-up can end only by its time-out.
  fake.SetHandler("lineDrop", [](const FakeCall&) -> int64_t { return 23; });
  // Under the manual clock the wait does not pass by itself; time has to be moved while the line
  // is waiting.
  qz::Clock::SetMode(qz::ClockMode::Manual);
  {
    // The inner block ends the stepping before the clock mode is changed back.
    ClockSteps steps(5000);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
      ASSERT_EQ(line->GetCallState(), 6);
      EXPECT_EQ(line->Hangup(), 0);
      steps.Returned();
      // The line gives the call up by itself and is idle again although TAPI has not reported it.
      // Otherwise the next round's MakeCall would be refused.
      EXPECT_EQ(line->GetCallState(), 0);
      owner->Take();
    }
    EXPECT_EQ(steps.Stop(), 0) << "waits that slept past their end";
  }
  // Back to virtual time before TearDown, so that waits made while the line is deleted can pass.
  qz::Clock::SetMode(qz::ClockMode::Virtual);
}

TEST_F(ModemFixture, AnAnswerThatDoesNotConnectHangsUpSoTheNextCallWorks) {
  Offer();
  // The answer request succeeds but no CONNECTED follows, so OffHook waits until its time runs out
  // and gives -7. A refused request is told apart below by -1.
  afterAnswer = {};
  EXPECT_EQ(line->OffHook(0), -7);
  EXPECT_EQ(line->GetCallState(), 0);
  EXPECT_EQ(line->GetCurrentCall(), nullptr);
  // The failed answer must drop the offered call itself; nobody else hangs up here.
  EXPECT_EQ(fake.CallsTo("lineDrop").size(), 1u);
  EXPECT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0) << "not stuck in a wrong state";
  line->Hangup();
  // A refused answer hangs up and gives -1.
  Offer();
  // The error comes in the reply, not from lineAnswer itself, and the handler then sends no state.
  answerReply = LINEERR_INVALCALLSTATE;
  EXPECT_EQ(line->Answer(0), -1);
  EXPECT_EQ(line->GetCallState(), 0);
}

// One state is delivered to a line prepared by the row. The raw call state message is among the
// compared kinds, so a row shows both that the state was passed on and what the line made of it.
TEST_F(ModemFixture, CallStatesAsTapiReportsThem) {
  struct Row {
    const char* what;
    std::function<void()> setUp;
    DWORD state, mode;
    std::vector<Msg> messages;
    int endState;
  };
  // Appends CONNECTED to the shared list, which is why the loop resets that list before each row.
  auto connected = [this] {
    afterMakeCall.push_back(LINECALLSTATE_CONNECTED);
    ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  };
  auto dialled = [this] { ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0); };
  // Busy is delivered with mode 0 and still ends the call with LINEDISCONNECTMODE_BUSY, so the
  // line supplies that cause itself. A dial tone in a connected call reports the far end gone but
  // leaves the state at 6. Without a dialled number, a disconnection is passed on as a call state
  // and nothing more.
  const std::vector<Row> rows = {
      {"offering while another call is current", connected, LINECALLSTATE_OFFERING, 0,
       Msgs({{kModemMsgCallState, LINECALLSTATE_OFFERING}}), 6},
      {"dial tone in a connected call", connected, LINECALLSTATE_DIALTONE, 0,
       Msgs({{kModemMsgCallState, LINECALLSTATE_DIALTONE}, {kModemMsgFarEnd, 0}}), 6},
      {"busy while dialled", dialled, LINECALLSTATE_BUSY, 0,
       Msgs({{kModemMsgCallState, LINECALLSTATE_BUSY}, {kModemMsgEnded, LINEDISCONNECTMODE_BUSY}}), 4},
      {"connected", dialled, LINECALLSTATE_CONNECTED, 0,
       Msgs({{kModemMsgCallState, LINECALLSTATE_CONNECTED}, {kModemMsgConnected, 0}}), 6},
      {"proceeding", dialled, LINECALLSTATE_PROCEEDING, 0, Msgs({{kModemMsgCallState, LINECALLSTATE_PROCEEDING}}), 5},
      {"far end gone, a number dialled", connected, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL,
       Msgs({{kModemMsgCallState, LINECALLSTATE_DISCONNECTED},
             {kModemMsgEnded, LINEDISCONNECTMODE_NORMAL},
             {kModemMsgFarEnd, 0}}),
       8},
      {"far end gone, off hook without a number", [this] { ASSERT_EQ(line->OffHook(0), 0); },
       LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, Msgs({{kModemMsgCallState, LINECALLSTATE_DISCONNECTED}}),
       12},
      {"idle of the current call", connected, LINECALLSTATE_IDLE, 0,
       Msgs({{kModemMsgCallState, LINECALLSTATE_IDLE}, {kModemMsgEnded, 0}, {kModemMsgActive, 0}}), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    afterMakeCall = {LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_RINGBACK};
    row.setUp();
    Pump();
    owner->Take();
    // An offered call needs a token of its own, since the current call already holds the other
    // one. The line passes the state on but keeps its current call, so it stays in state 6.
    const DWORD token = row.state == LINECALLSTATE_OFFERING ? modem.NewCall() : call;
    State(token, row.state, row.mode);
    EXPECT_EQ(Taken({kModemMsgCallState, kModemMsgActive, kModemMsgConnected, kModemMsgEnded, kModemMsgFarEnd}),
              row.messages);
    EXPECT_EQ(line->GetCallState(), row.endState);
    line->Hangup();
    Pump();
    owner->Take();
  }
  // During Hangup the IDLE only ends the wait: 1139 and 1130 come from Hangup itself, once.
  connected();
  Pump();
  owner->Take();
  // Compared with the idle row above the messages are the same, though there TAPI ended the call
  // and here the owner did. Doubled entries would mean that both the state handler and Hangup had
  // reported the end.
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(Taken({kModemMsgCallState, kModemMsgActive, kModemMsgEnded}),
            Msgs({{kModemMsgCallState, LINECALLSTATE_IDLE}, {kModemMsgEnded, 0}, {kModemMsgActive, 0}}));
  // A state for a call TAPI no longer knows is dropped whole.
  State(0x9999, LINECALLSTATE_CONNECTED);
  EXPECT_TRUE(Taken({kModemMsgCallState}).empty());
}

// A busy signal that comes while the call is still being placed, read in one go with its dial tone (a
// loaded machine, a quick exchange), ends the call as busy all the same; it was dropped, and the call
// waited out its connect time-out as if nobody had answered.
TEST_F(ModemFixture, ABusySignalReadWhileTheCallIsPlacedEndsItAsBusy) {
  // BUSY is sent straight after PROCEEDING from within the lineMakeCall request, so the line can
  // meet it before MakeCall has finished.
  afterMakeCall = {LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_BUSY};
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  Pump();
  // The handler sends BUSY with mode 0, so the cause in this message is set by the line and not
  // copied from TAPI.
  EXPECT_EQ(Taken({kModemMsgEnded}), Msgs({{kModemMsgEnded, LINEDISCONNECTMODE_BUSY}}));
  EXPECT_EQ(line->GetCallState(), 4);
  line->Hangup();
}

TEST_F(ModemFixture, RingsCountUpUntilAPauseLongerThanTheGap) {
  Offer();
  // A ring is a device state and carries no call token; the line does the counting.
  auto ring = [this] {
    fake.DeliverLine(0, LINE_LINEDEVSTATE, Self(), LINEDEVSTATE_RINGING, 0, 0);
    Pump();
  };
  std::vector<WPARAM> counts;
  // Adds to counts and does not clear it, so the list has to be emptied before a later batch is
  // compared by itself.
  auto take = [&] {
    for (const Msg& m : owner->Take())
      if (m.msg == kModemMsgRing) counts.push_back(m.wParam);
  };
  ring();
  // 6000 ms is still within the gap, so the next ring counts as 2 and the one after as 3. The 7000
  // ms used further down is beyond it, so the limit lies between the two.
  qz::Clock::Advance(6000);
  Pump();
  ring();
  qz::Clock::Advance(6000);
  Pump();
  ring();
  take();
  EXPECT_EQ(counts, (std::vector<WPARAM>{1, 2, 3}));
  qz::Clock::Advance(7000);
  Pump();  // the ring-gap timer resets the count
  EXPECT_EQ(line->GetRingCount(), 0);
  ring();
  counts.clear();
  take();
  EXPECT_EQ(counts, (std::vector<WPARAM>{1}));
  // Another device state than ringing alone reaches nothing.
  fake.DeliverLine(0, LINE_LINEDEVSTATE, Self(), LINEDEVSTATE_RINGING | LINEDEVSTATE_OTHER, 0, 0);
  Pump();
  // The count is still 1 from the last ring: the combined flags were not taken as a ring.
  EXPECT_EQ(line->GetRingCount(), 1);
}

// A caller who gives up while the line rings ends that ring sequence: the next call, however soon,
// rings from 1, which is the ring the connections offer a call on.
TEST_F(ModemFixture, ACallAbandonedWhileRingingLetsTheNextCallRingFromOne) {
  // The caller's giving up may be reported with or without a DISCONNECTED before the IDLE; both
  // have to end the ring sequence.
  const std::vector<std::pair<const char*, std::vector<DWORD>>> endings = {
      {"idle at once", {LINECALLSTATE_IDLE}},
      {"disconnected, then idle", {LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE}},
  };
  auto ring = [this] {
    fake.DeliverLine(0, LINE_LINEDEVSTATE, Self(), LINEDEVSTATE_RINGING, 0, 0);
    Pump();
  };
  auto rings = [this] {
    std::vector<WPARAM> counts;
    for (const Msg& m : owner->Take())
      if (m.msg == kModemMsgRing) counts.push_back(m.wParam);
    return counts;
  };
  for (const auto& [what, states] : endings) {
    SCOPED_TRACE(what);
    Offer();
    ring();
    qz::Clock::Advance(3000);
    ring();
    EXPECT_EQ(rings(), (std::vector<WPARAM>{1, 2}));
    // The call was offered but not answered, so these states end it without Answer or Hangup
    // having been called.
    for (DWORD s : states) State(call, s, s == LINECALLSTATE_DISCONNECTED ? LINEDISCONNECTMODE_NORMAL : 0);
    Pump();
    EXPECT_EQ(line->GetCurrentCall(), nullptr);
    EXPECT_EQ(line->GetRingCount(), 0);
    // The gap timer cannot have cleared the count in this time. If the end of the call did not do
    // so, the next two rings would be reported as 3 and 4.
    qz::Clock::Advance(1000);  // well within the ring gap
    Offer();
    ring();
    ring();
    EXPECT_EQ(rings(), (std::vector<WPARAM>{1, 2}));
    // Answered, the second call goes as any other.
    EXPECT_EQ(line->Answer(0), 0);
    EXPECT_EQ(line->GetCallState(), 6);
    line->Hangup();
    Pump();
    owner->Take();
  }
}

TEST_F(ModemFixture, DigitsFaxAndCallerIdentification) {
  struct Digit {
    char c;
    WPARAM mapped;
  };
  const Digit digits[] = {{'1', 1}, {'9', 9}, {'0', 10}, {'*', 11}, {'#', 12}, {'A', 'A'}};
  // '1' to '9' keep their value, '0' becomes 10, '*' 11 and '#' 12; a letter such as 'A' comes
  // back as its own character code.
  for (const Digit& d : digits) EXPECT_EQ(CModemLine::MapDigit(d.c), d.mapped) << d.c;
  // No call has been made yet, so the token is still 0. The digit is posted all the same, whereas
  // the fax tone below needs a current call.
  fake.DeliverLine(call, LINE_MONITORDIGITS, Self(), '#', LINEDIGITMODE_DTMF, 0);
  EXPECT_EQ(Taken({kModemMsgDigit}), Msgs({{kModemMsgDigit, 12}}));

  fake.DeliverLine(call, LINE_MONITORMEDIA, Self(), LINEMEDIAMODE_G3FAX, 0, 0);
  EXPECT_TRUE(Taken({kModemMsgFax}).empty()) << "no current call";
  // Both texts are longer than their place in the block, so the comparison below tests the cutting
  // as well as the copying.
  callerNumber = std::string(200, '7');
  callerName = std::string(130, 'n');
  Offer();
  fake.DeliverLine(call, LINE_MONITORMEDIA, Self(), LINEMEDIAMODE_G3FAX, 0, 0);
  EXPECT_EQ(Taken({kModemMsgFax}), Msgs({{kModemMsgFax, 0}}));
  fake.DeliverLine(call, LINE_CALLINFO, Self(), LINECALLINFOSTATE_CALLERID, 0, 0);
  EXPECT_EQ(Taken({kModemMsgCallerId}), Msgs({{kModemMsgCallerId, 0}}));
  // The block holds 4 bytes of flags, then 128 bytes for the number and 128 for the name, so the
  // name starts at 4 + 128 = 132. Each text is cut to 127 characters to leave room for its
  // terminator.
  const std::vector<uint8_t>& block = owner->lastCallerId;
  ASSERT_EQ(block.size(), kCallerIdBlockSize);
  DWORD flags = 0;
  std::memcpy(&flags, block.data(), 4);
  EXPECT_EQ(flags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
  // Read as a C string, so the match also shows that a terminator stands directly behind the 127th
  // character.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 4)), std::string(127, '7'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 132)), std::string(127, 'n'));
  // Other call-information changes post nothing; a call without information gives UNKNOWN flags.
  fake.DeliverLine(call, LINE_CALLINFO, Self(), LINECALLINFOSTATE_BEARERMODE, 0, 0);
  EXPECT_TRUE(Taken({kModemMsgCallerId}).empty());
  // The block is still posted when the request for call information fails, with an empty number,
  // so the owner hears of the event either way.
  fake.SetResult("lineGetCallInfo", LINEERR_OPERATIONFAILED);
  fake.DeliverLine(call, LINE_CALLINFO, Self(), LINECALLINFOSTATE_CALLERID, 0, 0);
  EXPECT_EQ(Taken({kModemMsgCallerId}).size(), 1u);
  std::memcpy(&flags, owner->lastCallerId.data(), 4);
  EXPECT_EQ(flags, 0x20u);
  EXPECT_EQ(owner->lastCallerId[4], 0);
  // Without an owner window the block is made and let go at once.
  line->CloseModem();
  ASSERT_TRUE(line->OpenModem(nullptr, LINECALLPRIVILEGE_OWNER, 0x2E));
  Offer();
  // No expectation follows; what matters is that the event is handled to the end without a window
  // to post to.
  fake.DeliverLine(call, LINE_CALLINFO, Self(), LINECALLINFOSTATE_CALLERID, 0, 0);
  Pump();
}

TEST_F(ModemFixture, RoutesGainAndVolume) {
  // Outside a call the route is only stored.
  EXPECT_EQ(line->SetAudioRoute(3), 0);
  EXPECT_TRUE(fake.CallsTo("phoneSetHookSwitch").empty());
  // Taken with result 0 although nothing can be sent yet. An unknown selector, as in the next
  // line, is refused with -1 even then: 1 is gain and 2 is volume.
  EXPECT_EQ(line->SetGainVolume(1, 0x1000), 0) << "phone closed: stored";
  EXPECT_EQ(line->SetGainVolume(3, 0x1000), -1);
  // Route 0 has to be set before the call, because placing it opens the phone and applies the
  // stored route.
  ASSERT_EQ(line->SetAudioRoute(0), 0);
  afterMakeCall.push_back(LINECALLSTATE_CONNECTED);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(line->GetPhone()->IsOpen());
  // The audio set-up forced the hook switch for route 0.
  ASSERT_EQ(fake.CallsTo("phoneSetHookSwitch").size(), 1u);
  // Sent although route 0 was chosen before the phone was open: setting up the audio does not take
  // the stored route as already applied.
  EXPECT_EQ(fake.CallsTo("phoneSetHookSwitch")[0].args[2], PHONEHOOKSWITCHMODE_ONHOOK);
  struct Row {
    DWORD route;
    LONG hookResult;
    int expected;
    DWORD routeAfter;
    DWORD modeSent;  // 0: none sent
  };
  // The order matters, since each row starts from the route and phone status the last one left.
  // Route 1 twice sends one request. Route 3 is refused while 2 is set, so the route stays 2 and
  // the result is -1; after route 4 the same request succeeds.
  const Row rows[] = {
      {1, 0, 0, 1, PHONEHOOKSWITCHMODE_MIC},     {1, 0, 0, 1, 0},  // the status already shows it: nothing sent
      {2, 0, 0, 2, PHONEHOOKSWITCHMODE_SPEAKER}, {3, PHONEERR_OPERATIONFAILED, -1, 2, PHONEHOOKSWITCHMODE_MICSPEAKER},
      {4, 0, 0, 4, PHONEHOOKSWITCHMODE_UNKNOWN}, {3, 0, 0, 3, PHONEHOOKSWITCHMODE_MICSPEAKER},
  };
  for (const Row& row : rows) {
    fake.ClearCalls();
    hookResult = row.hookResult;
    EXPECT_EQ(line->SetAudioRoute(row.route), row.expected) << row.route;
    EXPECT_EQ(line->GetAudioRoute(), row.routeAfter) << row.route;
    auto sent = fake.CallsTo("phoneSetHookSwitch");
    if (row.modeSent == 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].args[1], PHONEHOOKSWITCHDEV_SPEAKER);
      EXPECT_EQ(sent[0].args[2], row.modeSent);
    }
  }
  // TAPI failing while the status shows the mode counts as success.
  hookResult = PHONEERR_OPERATIONFAILED;
  phoneStatus.dwSpeakerHookSwitchMode = PHONEHOOKSWITCHMODE_MIC;
  EXPECT_EQ(line->SetAudioRoute(1), 0);
  // Accepts hook switch requests again; the gain rows below need their route changes to succeed.
  hookResult = 0;
  // Gain applies with routes 1 and 3, volume with 2 and 3; the larger half of the value is sent.
  struct Gain {
    DWORD route;
    int which;
    DWORD value;
    int expected;
    const char* function;
    DWORD sent;
  };
  // The value holds two 16-bit halves: 0x00200010 has 0x20 above and 0x10 below, so 0x20 is sent,
  // and 0x10007000 gives 0x7000 because that exceeds 0x1000. A row with sent 0 expects -1 and no
  // request, as its route does not carry that direction.
  const Gain gains[] = {
      {1, 1, 0x00200010, 0, "phoneSetGain", 0x20}, {2, 1, 0x5000, -1, "phoneSetGain", 0},
      {2, 2, 0x6000, 0, "phoneSetVolume", 0x6000}, {1, 2, 0x6000, -1, "phoneSetVolume", 0},
      {3, 1, 0x7000, 0, "phoneSetGain", 0x7000},   {3, 2, 0x10007000, 0, "phoneSetVolume", 0x7000},
  };
  for (const Gain& g : gains) {
    // The route is set before the log is cleared, so its own phone requests are not counted.
    ASSERT_EQ(line->SetAudioRoute(g.route), 0);
    fake.ClearCalls();
    EXPECT_EQ(line->SetGainVolume(g.which, g.value), g.expected) << g.route << " " << g.which;
    auto sent = fake.CallsTo(g.function);
    EXPECT_EQ(sent.size(), g.sent ? 1u : 0u) << g.route << " " << g.which;
    if (g.sent && !sent.empty()) {
      EXPECT_EQ(sent[0].args[2], g.sent);
    }
  }
  // A request started while the same one runs gets -32.
  int nested = 0;
  // The nested request is made while the outer one is still inside TAPI. The route is 3 from the
  // last row, which allows gain, so the refusal comes from the overlap and not from the route.
  fake.SetHandler("phoneSetGain", [&](const FakeCall&) -> int64_t {
    nested = line->SetGainVolume(1, 0x100);
    return 0;
  });
  EXPECT_EQ(line->SetGainVolume(1, 0x200), 0);
  EXPECT_EQ(nested, -32);
  int nestedHook = 0;
  // The same check for the hook switch: the nested request is refused and the outer one still
  // succeeds.
  fake.SetHandler("phoneSetHookSwitch", [&](const FakeCall&) -> int64_t {
    nestedHook = line->SetHookSwitch(TRUE);
    return 0;
  });
  EXPECT_EQ(line->SetHookSwitch(TRUE), 0);
  EXPECT_EQ(nestedHook, -32);
}

// The key is searched for as text in the device data, and anything unusable leads to a key built
// from the class path and the device number.
TEST(ModemDriverKey, ComesFromTheDeviceDataOnlyBelowTheModemClassPath) {
  struct Row {
    const char* what;
    std::vector<uint8_t> data;  // device-specific data; empty: none
    std::string expected;
  };
  // Eight zero bytes stand in front of the text as the header of the device data. Leaving out the
  // terminator gives data that ends with the text's last character.
  auto data = [](const std::string& text, bool terminated = true) {
    std::vector<uint8_t> d(8, 0);
    d.insert(d.end(), text.begin(), text.end());
    if (terminated) d.push_back(0);
    return d;
  };
  // The device number passed below is 3, written with four digits: the class path followed by
  // \0003.
  const std::string fallback = std::string(kModemClassPath) + "\\0003";
  // The class path may start anywhere in the text, and what stands before it is cut off. It must
  // be followed by a backslash and a subkey: the bare class key and ModemX both fall back, as does
  // text that is not terminated within the data.
  const std::vector<Row> rows = {
      {"with the class path", data("System\\CurrentControlSet\\Services\\Class\\Modem\\0001"),
       "System\\CurrentControlSet\\Services\\Class\\Modem\\0001"},
      {"found inside the text", data("HKLM\\System\\CurrentControlSet\\Services\\Class\\Modem\\0002"),
       "System\\CurrentControlSet\\Services\\Class\\Modem\\0002"},
      {"without the class path", data("SOFTWARE\\Velor\\Ombrel"), fallback},
      {"the class key itself", data("System\\CurrentControlSet\\Services\\Class\\Modem"), fallback},
      {"a sibling of the class", data("System\\CurrentControlSet\\Services\\Class\\ModemX\\0001"), fallback},
      {"unterminated", data("System\\CurrentControlSet\\Services\\Class\\Modem\\0001", false), fallback},
      {"shorter than its header", std::vector<uint8_t>(6, 0), fallback},
      {"no data", {}, fallback},
  };
  for (const Row& row : rows) {
    LINEDEVCAPS head{};
    Record record(head);
    // With no data the size field stays 0, which is how a driver without device-specific data
    // looks.
    if (!row.data.empty()) record.Data(QZ_FIELD(LINEDEVCAPS, dwDevSpecificSize), row.data.data(), row.data.size());
    std::vector<uint8_t> bytes = record.Bytes();
    EXPECT_STREQ(CModemLine::DeriveDriverKey(reinterpret_cast<const LINEDEVCAPS*>(bytes.data()), 3),
                 row.expected.c_str())
        << row.what;
  }
}

// Speakerphone training.
struct TrainingFixture : ModemFixture {
  struct Trained {
    uint64_t port;
    std::string key, dial;
  };
  // Static because Train is handed out as a plain function pointer and has no fixture to write to.
  // It therefore outlives a test, and UseModem empties it.
  static inline std::vector<Trained> trained;
  static LONG Train(HANDLE port, LPCSTR key, LPCSTR dial) {
    trained.push_back({reinterpret_cast<uintptr_t>(port), key, dial});
    return 0;
  }
  // Replaces the line made in SetUp by one for another modem. The fake's name and key are changed
  // before the new line is created and opened, so the line sees the matching device.
  void UseModem(const std::string& name, bool alreadyTrained) {
    delete line;
    modem.name = name;
    modem.key = std::string(kModemClassPath) + "\\0007";
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, modem.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The registry key is used again by later rows, so stored taps are removed first; otherwise
    // one trained row would make the following ones look trained.
    RegDeleteValueA(key, "SpeakerPhoneTaps");
    if (alreadyTrained) {
      const BYTE taps[4] = {1, 2, 3, 4};
      RegSetValueExA(key, "SpeakerPhoneTaps", 0, REG_BINARY, taps, sizeof taps);
    }
    RegCloseKey(key);
    line = CreateModemLine(name.c_str());
    ASSERT_TRUE(line->OpenModem(owner->hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E));
    // The training rows all run with route 3, and the test checks at the end that a training
    // attempt leaves it in place.
    ASSERT_EQ(line->SetAudioRoute(3), 0);
    trained.clear();
  }
};

// Training is an extra step in front of the dialled call and must not cost the owner that call:
// whatever fails in it, MakeCall returns 0 and the real call connects.
TEST_F(TrainingFixture, TrainsOnceBeforeAFullSpeakerphoneCall) {
  struct Row {
    const char* name;
    bool alreadyTrained, module, exported, accepted, answered;
    std::vector<WPARAM> training;  // the 1131 messages
    bool called;
  };
  // An attempt reports 104 and then 109, whether it succeeds or not. The Twinboard device reports
  // 109 alone, and a modem with stored taps reports nothing. The function is reached in one row,
  // where module, export, accepted call and answer all come together.
  const std::vector<Row> rows = {
      {"Velor Twinboard Modem Device", false, true, true, true, true, {109}, false},
      {"Sierra Voice Modem", true, true, true, true, true, {}, false},
      {"Sierra Voice Modem #2", false, true, true, true, true, {104, 109}, true},
      {"Sierra Voice Modem", false, false, true, true, true, {104, 109}, false},
      {"Sierra Voice Modem", false, true, false, true, true, {104, 109}, false},
      {"Sierra Voice Modem", false, true, true, false, true, {104, 109}, false},
      {"Sierra Voice Modem", false, true, true, true, false, {104, 109}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << " trained " << row.alreadyTrained << " module " << row.module
                                    << " export " << row.exported << " accepted " << row.accepted << " answered "
                                    << row.answered);
    UseModem(row.name, row.alreadyTrained);
    // Takes away the module of the row before, so that a row without one really finds none.
    qz::UnregisterBuiltinModule(kTrainingModule);
    if (row.module) {
      std::vector<qz::BuiltinExport> exports;
      // The module keeps its other export when this one is left out, which separates a missing
      // function from a missing module.
      if (row.exported) exports.push_back({kTrainingExport, reinterpret_cast<void*>(&Train), 0});
      exports.push_back({"Other", reinterpret_cast<void*>(&Train), 0});
      ASSERT_TRUE(qz::RegisterBuiltinModule(kTrainingModule, exports));
    }
    // The training call is placed first: a passthrough call without a number.
    int placed = 0;
    DWORD firstBearer = 0, firstMedia = 0;
    duringMakeCall = [&](const FakeCall& c) {
      if (placed == 0) {
        firstBearer = c.Pointer<LINECALLPARAMS>(4)->dwBearerMode;
        firstMedia = c.Pointer<LINECALLPARAMS>(4)->dwMediaMode;
      }
      // The increment stands first in the condition so that it happens on each request, whatever
      // the other parts say. Without the module or its export no training call is placed, so the
      // first request is then already the real call and takes the other branch.
      if (placed++ == 0 && row.training.size() == 2 && row.module && row.exported) {
        afterMakeCall = row.answered ? std::vector<DWORD>{LINECALLSTATE_CONNECTED} : std::vector<DWORD>{};
        // The first entry answers the training call and the second the real one. With CALLUNAVAIL
        // the training is refused, and the dialled call still goes through.
        makeCallResults = {row.accepted ? 1 : LINEERR_CALLUNAVAIL, 1};
      } else {
        afterMakeCall = {LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_CONNECTED};
      }
    };
    // The hook may have left a refusal as the first entry in the row before.
    makeCallResults = {1};
    fake.SetHandler("lineGetID", [](const FakeCall& c) -> int64_t {
      VARSTRING head{};
      head.dwStringFormat = STRINGFORMAT_BINARY;
      // The first four bytes are the port handle, lowest byte first: 0x44, 0x33, 0, 0 reads as
      // 0x3344, the value the training function must receive. The device name follows.
      const uint8_t port[8] = {0x44, 0x33, 0, 0, 'C', 'O', 'M', 0};
      return Record(head).Data(QZ_FIELD(VARSTRING, dwStringSize), port, sizeof port).Into(c.Pointer<void>(4));
    });
    fake.ClearCalls();
    owner->Take();
    ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
    std::vector<WPARAM> training;
    for (const Msg& m : owner->Take())
      if (m.msg == kModemMsgTraining) training.push_back(m.wParam);
    EXPECT_EQ(training, row.training);
    ASSERT_EQ(trained.size(), row.called ? 1u : 0u);
    if (row.called) {
      EXPECT_EQ(trained[0].port, 0x3344u);
      EXPECT_EQ(trained[0].key, modem.key);
      EXPECT_EQ(trained[0].dial, "T9,1") << "no location";
      auto made = fake.CallsTo("lineMakeCall");
      ASSERT_EQ(made.size(), 2u);
      // The third argument of lineMakeCall is the number; a null pointer there is recorded as no
      // text.
      EXPECT_FALSE(made[0].texts[2].has_value()) << "the training call has no number";
      EXPECT_EQ(firstBearer, LINEBEARERMODE_PASSTHROUGH);
      EXPECT_EQ(firstMedia, LINEMEDIAMODE_INTERACTIVEVOICE);
      EXPECT_EQ(made[1].texts[2], "5550102");
    }
    EXPECT_EQ(line->GetCallState(), 6) << "the real call";
    EXPECT_EQ(line->GetAudioRoute(), 3u);
    line->Hangup();
    Pump();
  }
  // The registration belongs to the process and not to the fixture, so it would otherwise remain
  // for later tests.
  qz::UnregisterBuiltinModule(kTrainingModule);
}

// The string is T for tone or P for pulse dialling, then the location's access code, then 1. "8"
// with tone gives T81, and an empty code with pulse gives P1. Without a location it is T9,1.
TEST_F(TrainingFixture, DialStringFollowsTheCurrentLocation) {
  EXPECT_STREQ(CModemLine::TrainingDialString(), "T9,1") << "no location";
  struct Row {
    const char* access;
    DWORD options;
    const char* dial;
  };
  const Row rows[] = {{"9,", 0, "T9,1"}, {"", LINELOCATIONOPTION_PULSEDIAL, "P1"}, {"8", 0, "T81"}};
  for (const Row& row : rows) {
    fake.SetHandler("lineGetTranslateCaps", [&](const FakeCall& c) -> int64_t {
      LINETRANSLATECAPS head{};
      head.dwNumLocations = 1;
      head.dwLocationListSize = sizeof(LINELOCATIONENTRY);
      head.dwLocationListOffset = sizeof head;
      // Matches the permanent ID of the single entry below; the current location is found through
      // this number and not by its position.
      head.dwCurrentLocationID = 5;
      LINELOCATIONENTRY entry{};
      entry.dwPermanentLocationID = 5;
      entry.dwOptions = row.options;
      Record r(head);
      r.Data(QZ_FIELD(LINETRANSLATECAPS, dwLocationListSize), &entry, sizeof entry);
      std::string access = row.access;
      std::vector<uint8_t> bytes = r.Bytes();
      // The access code behind the list, its pair inside the entry.
      const DWORD at = static_cast<DWORD>(bytes.size());
      bytes.insert(bytes.end(), access.begin(), access.end());
      bytes.push_back(0);
      const DWORD size = static_cast<DWORD>(access.size() + 1);
      // The entry lies directly behind the header, so its fields are patched there in the finished
      // bytes. The size counts the terminator, and the offset is measured from the start of the
      // whole record.
      std::memcpy(bytes.data() + sizeof head + offsetof(LINELOCATIONENTRY, dwLocalAccessCodeSize), &size, 4);
      std::memcpy(bytes.data() + sizeof head + offsetof(LINELOCATIONENTRY, dwLocalAccessCodeOffset), &at, 4);
      auto* dest = c.Pointer<LINETRANSLATECAPS>(2);
      const DWORD total = dest->dwTotalSize, needed = static_cast<DWORD>(bytes.size());
      // TAPI's way with a buffer that is too small: the call succeeds but reports the size needed,
      // and the caller asks again with a larger one.
      if (total < needed) {
        dest->dwNeededSize = needed;
        dest->dwUsedSize = sizeof head;
        return 0;
      }
      std::memcpy(dest, bytes.data(), needed);
      // The copy has just overwritten the caller's buffer size, which TAPI leaves as the caller
      // set it, so it is put back.
      dest->dwTotalSize = total;
      dest->dwNeededSize = dest->dwUsedSize = needed;
      return 0;
    });
    // The application keeps the translation data it has read; without the flush the second row
    // would still see the first row's location.
    app->FlushTranslateCaps();
    EXPECT_STREQ(CModemLine::TrainingDialString(), row.dial) << row.access;
  }
}

// The suffix is cut at a number sign that follows a space, so "Sierra Voice Modem #2" loses it
// while "Modem#2" stays whole.
TEST(ModemName, StopsAtTheNumberOfAFurtherModem) {
  FakeTapi fake;
  CNamedTapiApplication app;
  struct Row {
    const char* line;
    const char* modem;
  };
  const Row rows[] = {{"Sierra Voice Modem", "Sierra Voice Modem"},
                      {"Sierra Voice Modem #2", "Sierra Voice Modem"},
                      {"Modem#2", "Modem#2"}};
  for (const Row& row : rows) {
    CModemLine* line = CreateModemLine(row.line);
    CString name;
    line->GetModemName(name);
    EXPECT_STREQ(name, row.modem);
    // Creating a line enters it at the end of the shared list, and deleting it takes it out again,
    // as the empty list after the loop shows.
    EXPECT_EQ(ModemLines().back(), line);
    delete line;
  }
  EXPECT_TRUE(ModemLines().empty());
}

}  // namespace
