// The telephony class library over the scripted fake TAPI32.DLL: start-up recovery, the binding, the
// reply wait, event dispatch, records and selection, and the call class.
#include <gtest/gtest.h>

#include "kernel/clock.h"
#include "tapi/binding/tapibinding.h"
#include "tapi_fixture.h"
#include "tapilocation.h"
#include "tapiphone.h"
#include "tapireader.h"

namespace {

using namespace tapitest;

// Runs the telephony classes against a fake TAPI whose handlers play the modem, and checks both
// what the classes return and which TAPI functions they called. Most tests open a line, script one
// function, deliver events or replies carrying the line's address, and then look at the call list,
// the fake's log or the handle records. The start-up tests build their own fake and application,
// because they must write the records before Init runs. Waits run on a virtual or manual clock, so
// time-outs are exact and cost little real time.
struct App : TapiAppTest {
  // A selected and opened plain line.
  std::unique_ptr<CTapiLine> OpenLine() {
    // The test owns this line, although the application deletes lines still registered at its
    // shutdown. A local pointer dies at the end of the test body, before TearDown shuts the
    // application down, so the line is deleted once.
    auto line = std::make_unique<CTapiLine>();
    EXPECT_TRUE(line->SelectDevice(0));
    EXPECT_EQ(line->Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE), 0);
    return line;
  }
  // The line's address travels as the callback instance, which is how the application finds the
  // line to notify. The request id goes in the first parameter and the result in the second, where
  // a negative LONG is widened and must be narrowed back.
  void Reply(CTapiLine* line, DWORD request, LONG result) {
    fake.DeliverLine(0, LINE_REPLY, reinterpret_cast<DWORD_PTR>(line), request, static_cast<DWORD_PTR>(result), 0);
  }
};

// Start-up recovery: the five records, released in the order call, phone, phone application, line,
// line application, each then 0.
TEST(TapiStartup, InitReleasesWhatTheRecordsHoldInOrderAndClearsThem) {
  struct Row {
    DWORD call, line, lineApp, phone, phoneApp;
    bool unreadableLine;  // the line record is not binary
    std::vector<std::string> released;
  };
  // A call record costs two releases, a drop and then a deallocation, and the others one each. In
  // the last row the line record 8 has the wrong registry type, so it is passed over, yet the
  // phone application 11 is still released.
  const std::vector<Row> rows = {
      {0, 0, 0, 0, 0, false, {}},
      {7,
       8,
       9,
       10,
       11,
       false,
       {"lineDrop", "lineDeallocateCall", "phoneClose", "phoneShutdown", "lineClose", "lineShutdown"}},
      {7, 0, 0, 0, 0, false, {"lineDrop", "lineDeallocateCall"}},
      {0, 0, 9, 10, 0, false, {"phoneClose", "lineShutdown"}},
      {0, 8, 0, 0, 11, true, {"phoneShutdown"}},
  };
  for (const Row& row : rows) {
    FakeTapi fake;
    // All five records are written for each row, zeros included, so nothing left by the row before
    // can be released here.
    PutRecord(kCallHandleRecord, row.call);
    PutRecord(kLineHandleRecord, row.line, row.unreadableLine ? REG_DWORD : REG_BINARY);
    PutRecord(kLineAppHandleRecord, row.lineApp);
    PutRecord(kPhoneHandleRecord, row.phone);
    PutRecord(kPhoneAppHandleRecord, row.phoneApp);
    CNamedTapiApplication app;
    EXPECT_TRUE(app.Init("qz30.exe", "SOFTWARE\\Velor\\Ombrel\\3.3.0.X"));
    std::vector<std::string> names = fake.CallNames();
    // Guards the unsigned subtraction below, which would wrap with fewer than two calls.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "lineInitialize");
    EXPECT_EQ(names.back(), "phoneInitialize");
    // Drops the two initialise calls, which come last because recovery must finish first. What
    // remains is the list of releases.
    names.resize(names.size() - 2);
    EXPECT_EQ(names, row.released) << "row with call " << row.call << " line " << row.line;
    if (row.call) {
      EXPECT_EQ(fake.CallsTo("lineDrop").at(0).args[0], row.call);
    }
    EXPECT_EQ(RecordValue(kCallHandleRecord), 0u);
    if (!row.unreadableLine) {
      EXPECT_EQ(RecordValue(kLineHandleRecord), 0u);
    }
    EXPECT_EQ(RecordValue(kPhoneHandleRecord), 0u);
    // The application records are not 0 like the others: Init has already stored the handles it
    // just obtained, and Shutdown below clears them.
    EXPECT_EQ(RecordValue(kLineAppHandleRecord), TapiToken(FakeTapi::LineApp())) << "the new handle";
    EXPECT_EQ(RecordValue(kPhoneAppHandleRecord), TapiToken(FakeTapi::PhoneApp()));
    EXPECT_STREQ(app.GetProgramKey(), "SOFTWARE\\Velor\\Ombrel\\3.3.0.X");
    EXPECT_STREQ(app.GetExeName(), "qz30.exe");
    app.Shutdown();
    EXPECT_EQ(RecordValue(kLineAppHandleRecord), 0u);
    EXPECT_EQ(RecordValue(kPhoneAppHandleRecord), 0u);
  }
}

TEST(TapiStartup, AFailedInitialiseGivesFalseAndKeepsNoProgramKey) {
  // The second case fails after lineInitialize has succeeded, so half an initialisation must also
  // count as failure.
  for (const char* failing : {"lineInitialize", "phoneInitialize"}) {
    FakeTapi fake;
    fake.SetResult(failing, LINEERR_NODRIVER);
    CNamedTapiApplication app;
    EXPECT_FALSE(app.Init("qz30.exe", "SOFTWARE\\Velor\\Ombrel\\3.3.0.X")) << failing;
    EXPECT_STREQ(app.GetProgramKey(), "");
    // A failed Init leaves the object registered as the current application; only its destruction
    // at the end of the round undoes that.
    EXPECT_EQ(GetTapiApplication(), &app);
  }
  EXPECT_EQ(GetTapiApplication(), nullptr) << "cleared by the destructor";
}

// Binding: without the module, or without one function, operations give the kind's code and call
// nothing.
TEST_F(App, AMissingModuleOrFunctionGivesTheKindsCodeWithoutCallingAnything) {
  auto line = OpenLine();
  CTapiTelephone phone;
  ASSERT_TRUE(phone.SelectDevice(0));
  fake.ClearCalls();
  // Puts the fake back without these three functions, one for each kind of object. The line and
  // phone were set up beforehand, so only the missing function can cause the codes below.
  ASSERT_TRUE(fake.Reinstall({"lineSetNumRings", "phoneSetGain", "lineGetTranslateCaps"}));
  EXPECT_EQ(line->SetNumRings(0, 3), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(phone.SetGain(PHONEHOOKSWITCHDEV_SPEAKER, 5, TRUE), PHONEERR_OPERATIONUNAVAIL);
  CTapiLocation location;
  EXPECT_FALSE(location.SelectCurrent());
  EXPECT_TRUE(fake.CallNames().empty());

  // Now the whole module is gone. Even a line that is already open must report the unavailable
  // code, and MakeCall must leave neither a pointer nor a call object behind.
  ASSERT_TRUE(fake.Remove());
  CTapiCall* call = nullptr;
  EXPECT_EQ(line->MakeCall(&call, "5550102", 0, nullptr, TRUE), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(call, nullptr);
  EXPECT_EQ(line->CountCalls(TRUE), 0);
  EXPECT_EQ(phone.SetHookSwitch(PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MIC, FALSE), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(phone.Open(PHONEPRIVILEGE_OWNER), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_FALSE(location.SelectById(1));
  EXPECT_TRUE(fake.CallNames().empty());
  line->SetAutoDeallocate(FALSE);
  app->Shutdown();  // nothing bound: the objects stay with their owners
  // TearDown accepts the empty pointer. The line and the phone outlive the application here, as
  // they are destroyed when the test body ends.
  app.reset();
}

// Replies: one table of the reply wait and MakeCall.
TEST_F(App, ReplyWaitAndMakeCall) {
  // Virtual time moves on while a wait blocks, so a full time-out takes hardly any real time.
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  struct Row {
    const char* what;
    std::vector<std::pair<DWORD, LONG>> replies;  // delivered in one pump, in order
    LONG expected;
    int callsAfter;
  };
  const std::vector<Row> rows = {
      {"the awaited reply", {{5, 0}}, 0, 1},
      {"another request only: the wait times out with the request id", {{6, 0}}, 5, 1},
      {"a negative reply removes the call", {{5, LINEERR_CALLUNAVAIL}}, LINEERR_CALLUNAVAIL, 0},
      {"no reply: the request id, the call kept", {}, 5, 1},
      {"awaited first, then another", {{5, 0}, {6, LINEERR_OPERATIONFAILED}}, 0, 1},
      {"another first, then the awaited one", {{6, LINEERR_OPERATIONFAILED}, {5, 0}}, 0, 1},
  };
  for (const Row& row : rows) {
    // A new line for each row makes the call count start from 0. The handler below captures this
    // line and the row by reference, so it must be replaced before it is called again in a later
    // row.
    auto line = OpenLine();
    fake.SetHandler("lineMakeCall", [&](const FakeCall& c) -> int64_t {
      *c.Pointer<uintptr_t>(1) = modem.NewCall();
      // The replies go out before MakeCall has even learned its request id, 5, so the wait has to
      // match on the id and not take the first reply. In the last row a failure for 6 arrives
      // first and the result is still 0.
      for (auto [id, result] : row.replies) Reply(line.get(), id, result);
      return 5;
    });
    const DWORD before = GetTickCount();
    CTapiCall* call = nullptr;
    EXPECT_EQ(line->MakeCall(&call, "5550102", 0, nullptr, TRUE), row.expected) << row.what;
    EXPECT_EQ(line->CountCalls(TRUE), row.callsAfter) << row.what;
    // When a negative reply removes the call, the caller's pointer must be null again, since the
    // object it named is gone.
    EXPECT_EQ(call != nullptr, row.callsAfter == 1) << row.what;
    const bool timedOut = row.expected == 5;
    // Checks both directions: a row that times out lasts at least the full wait, and an answered
    // row must finish sooner.
    EXPECT_EQ(GetTickCount() - before >= kTapiReplyWaitMs, timedOut) << row.what;
  }
  // A plain wait that times out leaves the result untouched and returns at its deadline: it blocks
  // rather than spins, or virtual time would never move.
  auto line = OpenLine();
  LONG result = 1234;
  const DWORD before = GetTickCount();
  EXPECT_FALSE(line->WaitForReply(9, &result, 20000));
  EXPECT_EQ(result, 1234);
  EXPECT_EQ(GetTickCount() - before, 20000u);
  // Without wait, MakeCall returns the request at once.
  fake.SetResult("lineMakeCall", 8);
  // The fixed result 8 also takes the place of the last row's handler, whose captured line no
  // longer exists. A null call pointer is accepted.
  EXPECT_EQ(line->MakeCall(nullptr, "1", 0, nullptr, FALSE), 8);
}

// A wait's end is fixed when it begins: the clock moving while the wait serves a wake-up, between its
// reading of the clock and its sleep, does not push the end out.
TEST_F(App, AReplyWaitEndsWhenTheClockReachesItsEndWhileItServesAWakeUp) {
  // This clock stands still unless someone moves it, and here only the helper thread does.
  qz::Clock::Scope clock(qz::ClockMode::Manual);
  auto line = OpenLine();
  LONG result = 1234;
  // The time-out given here must equal the one passed to WaitForReply, because the helper moves
  // the clock to 999 ms, wakes the thread and then adds the last one.
  ClockSteps steps(1000);
  for (int i = 0; i < 300; ++i) {
    EXPECT_FALSE(line->WaitForReply(9, &result, 1000));
    // Lets the helper begin its next round. Without it the helper would count the wait as
    // overslept and jump the clock by a minute.
    steps.Returned();
  }
  // Stop joins the helper before reading the count, so no clock step or post can follow.
  EXPECT_EQ(steps.Stop(), 0) << "waits that slept past their end";
  EXPECT_EQ(result, 1234);
  // Clears out wake-up messages that the helper posted and no wait consumed.
  Pump();
}

// Event dispatch.
class Derived : public CTapiLine {
 public:
  // One entry for each handler that ran, so an event dispatched twice would show up as two
  // entries.
  std::vector<std::string> seen;
  const TapiEventMap* GetEventMap() const override {
    // The columns are the message, whether to filter on the first parameter, the value it must
    // equal, the signature number and the handler. The cast hides the handler's real parameters,
    // so the signature number must agree with them: 0 to 3 pass that many numbers, and 4 to 7 pass
    // the call followed by 0 to 3 numbers. The kTapiMapEnd entry closes the table.
    static const TapiEventEntry<CTapiLine> entries[] = {
        {LINE_CALLSTATE, 1, LINECALLSTATE_BUSY, 0, TapiHandler<CTapiLine>(&Derived::S0)},
        {LINE_CALLSTATE, 1, LINECALLSTATE_BUSY, 1, TapiHandler<CTapiLine>(&Derived::S1)},  // never: first wins
        {LINE_CALLSTATE, 1, LINECALLSTATE_DIALING, 1, TapiHandler<CTapiLine>(&Derived::S1)},
        {LINE_MONITORDIGITS, 0, 0, 2, TapiHandler<CTapiLine>(&Derived::S2)},
        {LINE_MONITORTONE, 0, 0, 3, TapiHandler<CTapiLine>(&Derived::S3)},
        {LINE_GENERATE, 0, 0, 4, TapiHandler<CTapiLine>(&Derived::S4)},
        {LINE_MONITORMEDIA, 0, 0, 6, TapiHandler<CTapiLine>(&Derived::S6)},
        {LINE_ADDRESSSTATE, 0, 0, 7, TapiHandler<CTapiLine>(&Derived::S7)},
        {LINE_CLOSE, 0, 0, 5, TapiHandler<CTapiLine>(&Derived::S5)},
        {kTapiMapEnd, 0, 0, 0, nullptr},
    };
    // The first member links to the base class's map, which is searched when no entry here fits.
    // The qualified call is essential: an unqualified one would be virtual and come back into this
    // function while the static is still being initialised.
    static const TapiEventMap map{CTapiLine::GetEventMap(), entries};
    return &map;
  }
  void S0() { seen.push_back("0"); }
  void S1(DWORD a) { seen.push_back("1:" + std::to_string(a)); }
  void S2(DWORD a, DWORD b) { seen.push_back("2:" + std::to_string(a) + "," + std::to_string(b)); }
  void S3(DWORD a, DWORD b, DWORD c) {
    seen.push_back("3:" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
  }
  // The call may be null, when the event names a handle that TAPI does not know, so handlers that
  // receive one must check it.
  void S4(CTapiCall* call) { seen.push_back(std::string("4:") + (call ? "call" : "none")); }
  void S5(CTapiCall* call, DWORD a) {
    seen.push_back(std::string("5:") + (call ? "call" : "none") + std::to_string(a));
  }
  void S6(CTapiCall* call, DWORD a, DWORD b) {
    seen.push_back(std::string("6:") + (call ? "call" : "none") + std::to_string(a) + "," + std::to_string(b));
  }
  void S7(CTapiCall* call, DWORD a, DWORD b, DWORD c) {
    seen.push_back(std::string("7:") + (call ? "call" : "none") + std::to_string(a) + "," + std::to_string(b) + "," +
                   std::to_string(c));
  }
};

TEST_F(App, EventsReachTheDerivedMapFirstThroughFiltersAndEverySignature) {
  auto* line = new Derived;  // the application deletes registered lines at shutdown
  ASSERT_TRUE(line->SelectDevice(0));
  const auto self = reinterpret_cast<DWORD_PTR>(line);
  // Registered with the fake, so the line can create a call object for it. The token 0x999 below
  // is not, which is why that row expects "none".
  const DWORD call = modem.NewCall();
  struct Row {
    DWORD message, device, p1, p2, p3;
    std::string expected;  // empty: nothing
  };
  // DIALING shows the filter at work: both BUSY entries are passed over and S1 receives the state
  // itself. LINE_DEVSPECIFIC has no entry in the derived map, so nothing is recorded for it.
  const std::vector<Row> rows = {
      {LINE_CALLSTATE, call, LINECALLSTATE_BUSY, 0, 0, "0"},
      {LINE_CALLSTATE, call, LINECALLSTATE_DIALING, 0, 0, "1:" + std::to_string(LINECALLSTATE_DIALING)},
      {LINE_MONITORDIGITS, call, 49, 2, 0, "2:49,2"},
      {LINE_MONITORTONE, call, 1, 2, 3, "3:1,2,3"},
      {LINE_GENERATE, call, 0, 0, 0, "4:call"},
      {LINE_GENERATE, 0x999, 0, 0, 0, "4:none"},
      {LINE_CLOSE, call, 9, 0, 0, "5:call9"},
      {LINE_MONITORMEDIA, call, 4, 5, 0, "6:call4,5"},
      {LINE_ADDRESSSTATE, call, 4, 5, 6, "7:call4,5,6"},
      {LINE_DEVSPECIFIC, call, 0, 0, 0, ""},
  };
  for (const Row& row : rows) {
    line->seen.clear();
    app->RouteLineEvent(row.device, row.message, self, row.p1, row.p2, row.p3);
    EXPECT_EQ(line->seen, row.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.expected})
        << "message " << row.message << " p1 " << row.p1;
  }
  // The base map still serves what the derived map lacks: IDLE deallocates the call.
  line->seen.clear();
  app->RouteLineEvent(call, LINE_CALLSTATE, self, LINECALLSTATE_IDLE, 0, 0);
  EXPECT_TRUE(line->seen.empty());
  EXPECT_EQ(fake.CallsTo("lineDeallocateCall").size(), 1u);
  // The default count leaves out deallocated calls, while passing TRUE includes them.
  EXPECT_EQ(line->CountCalls(), 0);
  EXPECT_EQ(line->CountCalls(TRUE), 1) << "kept, hidden, until removed";
  // An unregistered instance is dropped.
  app->RouteLineEvent(call, LINE_CALLSTATE, self + 8, LINECALLSTATE_BUSY, 0, 0);
  EXPECT_TRUE(line->seen.empty());
}

// Exists to have a different address from CountRequests, so that registration can tell a second
// recipient from the first.
void Requests(CTapiApplication*, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) { static_cast<void>(p1); }
// A global because the recipient is a plain function pointer and cannot capture a counter.
int g_requests = 0;
void CountRequests(CTapiApplication*, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) { ++g_requests; }

TEST_F(App, DeviceStateNotificationsFlushOrFlagAndRequestsReachTheirHandler) {
  fake.SetHandler("lineGetTranslateCaps", [](const FakeCall& c) -> int64_t {
    LINETRANSLATECAPS head{};
    return Record(head).Into(c.Pointer<void>(2));
  });
  struct Row {
    DWORD p1, p2, p3;
    bool flushed, reinit;
  };
  // A REINIT may wrap another message in its second and third parameters. In the first row it
  // carries a translation change, so the cached data is flushed and no reinitialisation is
  // flagged; the next two rows carry nothing of that kind and do set the flag.
  const Row rows[] = {
      {LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE, LINEDEVSTATE_TRANSLATECHANGE, true, false},
      {LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE, 0, false, true},
      {LINEDEVSTATE_REINIT, 0, 0, false, true},
      {LINEDEVSTATE_TRANSLATECHANGE, 0, 0, true, false},
      {LINEDEVSTATE_RINGING, 0, 0, false, false},
  };
  for (const Row& row : rows) {
    // Clears the flag that an earlier row may have set, so each row is judged alone.
    ASSERT_TRUE(app->ReinitializeLine() == 0);
    // Fills the cache first, so that there is something to flush. A change in the generation
    // number is then the sign that a flush took place.
    ASSERT_NE(app->GetTranslateCaps(), nullptr);
    const DWORD generation = app->GetTranslateCapsGeneration();
    app->RouteLineEvent(0, LINE_LINEDEVSTATE, 0, row.p1, row.p2, row.p3);
    EXPECT_EQ(app->GetTranslateCapsGeneration() != generation, row.flushed) << row.p1 << " " << row.p3;
    EXPECT_EQ(app->GetLineReinitFlag() != 0, row.reinit) << row.p1 << " " << row.p3;
  }
  // The last row left the flag clear, so it is LINE_CREATE that sets it here.
  app->RouteLineEvent(0, LINE_CREATE, 0, 0, 0, 0);
  EXPECT_TRUE(app->GetLineReinitFlag());

  app->RouteLineEvent(0, LINE_REQUEST, 0, 1, 0, 0);  // no handler: ignored
  EXPECT_EQ(app->RegisterRequestRecipient(1, LINEREQUESTMODE_MAKECALL, 1, CountRequests), 0);
  app->RouteLineEvent(0, LINE_REQUEST, 0, 1, 0, 0);
  EXPECT_EQ(g_requests, 1);
  // A different handler is refused while the first is registered. The count of one below shows
  // that the refusal happens without asking TAPI.
  EXPECT_EQ(app->RegisterRequestRecipient(1, LINEREQUESTMODE_MAKECALL, 1, Requests), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(fake.CallsTo("lineRegisterRequestRecipient").size(), 1u);
  EXPECT_EQ(app->RegisterRequestRecipient(1, LINEREQUESTMODE_MAKECALL, 0, CountRequests), 0) << "the same handler";
}

// Records and selection.
TEST_F(App, RecordsGrowToTheirNeededSizeWithinBounds) {
  // LINEDEVCAPS grows from 240 to what the name needs.
  modem.name = std::string(400, 'n');
  LINEDEVCAPS* caps = app->GetLineDevCaps(0);
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(tapirec::Text(caps, sizeof(LINEDEVCAPS), caps->dwLineNameSize, caps->dwLineNameOffset).GetLength(), 400);
  // The first call learns the needed size and the second fetches the whole record into a larger
  // block.
  EXPECT_EQ(fake.CallsTo("lineGetDevCaps").size(), 2u);
  // The returned record belongs to the caller.
  TapiFree(caps);

  // A TAPI that keeps asking for more stops at the bound; LINECALLSTATUS grows once only.
  DWORD asked = 0;
  // Claims success but reports 64 bytes more than it was given, so no growth is ever enough. The
  // index says which argument holds the record: 4 for lineGetDevCaps and 1 for lineGetCallStatus.
  auto greedy = [&](const FakeCall& c, size_t index) -> int64_t {
    auto* head = c.Pointer<DWORD>(index);
    head[1] = head[0] + 64;
    head[2] = 12;
    ++asked;
    return 0;
  };
  fake.SetHandler("lineGetDevCaps", [&](const FakeCall& c) { return greedy(c, 4); });
  EXPECT_EQ(app->GetLineDevCaps(0), nullptr);
  // The first fetch is not a growth, hence the extra one.
  EXPECT_EQ(asked, DWORD(tapirec::kMaxGrowths + 1));
  asked = 0;
  fake.SetHandler("lineGetCallStatus", [&](const FakeCall& c) { return greedy(c, 1); });
  CTapiLine line;
  EXPECT_EQ(line.GetCallStatus(TapiHandle<HCALL>(0x300)), LINEERR_NOMEM);
  EXPECT_EQ(asked, 2u);
  // A TAPI asking for more than 1 MiB is not followed.
  asked = 0;
  fake.SetHandler("lineGetDevCaps", [&](const FakeCall& c) -> int64_t {
    // One byte over the limit is enough to stop the fetch after a single call.
    c.Pointer<DWORD>(4)[1] = tapirec::kMaxRecordBytes + 1;
    ++asked;
    return 0;
  });
  EXPECT_EQ(app->GetLineDevCaps(0), nullptr);
  EXPECT_EQ(asked, 1u);

  // A block the heap refuses once is asked for again after compacting, so the fetch goes on.
  fake.SetHandler("lineGetCallStatus",
                  [](const FakeCall& c) -> int64_t { return Record(LINECALLSTATUS{}).Into(c.Pointer<void>(1)); });
  qz::FailNthHeapAllocation(1);
  EXPECT_EQ(line.GetCallStatus(TapiHandle<HCALL>(0x300)), 0);
  // Leaves no failure armed for later allocations.
  qz::FailNthHeapAllocation(0);
}

TEST_F(App, SelectionByIndexNameAndPermanentId) {
  // The application from SetUp was initialised over one line, so it is replaced by one that starts
  // with three. Their permanent ids run from 0x10000 to 0x10002.
  app->Shutdown();
  app.reset();
  modem.Install(fake, 3, 1);
  app = std::make_unique<CNamedTapiApplication>();
  ASSERT_TRUE(app->Init("qz30.exe", kTapiHandleProgramKey));
  // Not deleted by the test: once a device is selected the line is registered, and Shutdown at the
  // end deletes it. The pointer must not be used after that.
  auto* line = new CTapiLine;
  EXPECT_FALSE(line->SelectDevice(3)) << "index equal to the count";
  EXPECT_EQ(line->GetDeviceId(), 0xFFFFFFFFu);
  EXPECT_EQ(line->GetPermanentLineId(), 0xFFFFFFFFu);
  EXPECT_EQ(line->GetNumAddresses(), 0u);
  EXPECT_STREQ(line->GetLineName(), "");
  EXPECT_TRUE(line->SelectDevice(2));
  EXPECT_EQ(line->GetDeviceId(), 2u);
  EXPECT_EQ(app->FindLineByPermanentId(0x10002), line);
  EXPECT_FALSE(line->SelectDeviceByName("velor twinboard modem device")) << "letter case counts";
  EXPECT_EQ(line->GetDeviceId(), 2u) << "the old selection stays";
  // The names count from 1 and device ids from 0, so "#2" is device 1.
  EXPECT_TRUE(line->SelectDeviceByName("Velor Twinboard Modem Device #2"));
  EXPECT_EQ(line->GetDeviceId(), 1u);
  EXPECT_TRUE(line->SelectDeviceByPermanentId(0x10000));
  EXPECT_EQ(line->GetDeviceId(), 0u);
  EXPECT_FALSE(line->SelectDeviceByPermanentId(0x20000));
  ASSERT_NE(line->FindAddress(0), nullptr);
  EXPECT_STREQ(line->FindAddress(0)->GetAddressName(), "5550101");
  EXPECT_EQ(line->FindAddressByName("5550101"), line->FindAddress(0));
  EXPECT_EQ(line->FindAddress(1), nullptr);
  app->Shutdown();  // deletes the registered line
  EXPECT_EQ(app->FindLineByPermanentId(0x10000), nullptr);
}

TEST_F(App, GetCallOfAHandleTapiNoLongerKnowsCreatesNothing) {
  auto line = OpenLine();
  // The fake answers a status query for this token with an invalid-handle error, so no object may
  // be made for it.
  EXPECT_EQ(line->GetCall(TapiHandle<HCALL>(0x777)), nullptr);
  EXPECT_EQ(line->CountCalls(TRUE), 0);
  const DWORD known = modem.NewCall();
  CTapiCall* call = line->GetCall(TapiHandle<HCALL>(known));
  ASSERT_NE(call, nullptr);
  // Asking again for the same handle gives back the existing object, so one handle does not end up
  // with two owners that would both deallocate it.
  EXPECT_EQ(line->GetCall(TapiHandle<HCALL>(known)), call);
  EXPECT_EQ(line->CountCalls(), 1);
}

// The call class.
TEST_F(App, CallOperationsWaitForTheirRepliesAsAsked) {
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  auto line = OpenLine();
  CTapiCall* call = line->GetCall(TapiHandle<HCALL>(modem.NewCall()));
  ASSERT_NE(call, nullptr);
  using Op = LONG (*)(CTapiCall*);
  const std::vector<std::pair<std::string, Op>> ops = {
      {"lineAnswer", [](CTapiCall* c) { return c->Answer(nullptr, 0, TRUE); }},
      {"lineDial", [](CTapiCall* c) { return c->Dial("5", 0, TRUE); }},
      {"lineDrop", [](CTapiCall* c) { return c->Drop(nullptr, 0, TRUE); }},
      {"lineSetCallParams", [](CTapiCall* c) { return c->SetCallParams(LINEBEARERMODE_VOICE, 0, 0, nullptr, TRUE); }},
  };
  // Must keep the same order as the list above, because the loop pairs the two by index and
  // scripts the fake under the name in the first.
  const std::vector<std::pair<std::string, Op>> unwaited = {
      {"lineAnswer", [](CTapiCall* c) { return c->Answer(nullptr, 0, FALSE); }},
      {"lineDial", [](CTapiCall* c) { return c->Dial("5", 0, FALSE); }},
      {"lineDrop", [](CTapiCall* c) { return c->Drop(nullptr, 0, FALSE); }},
      {"lineSetCallParams", [](CTapiCall* c) { return c->SetCallParams(LINEBEARERMODE_VOICE, 0, 0, nullptr, FALSE); }},
  };
  struct Outcome {
    const char* what;
    LONG returned;
    bool reply;
    LONG replyResult;
    LONG expected;
  };
  // A negative return is passed straight back with no wait. A positive one is a request id: its
  // reply's result replaces it, and without a reply the id 7 itself is returned after the
  // time-out.
  const Outcome outcomes[] = {
      {"negative error", LINEERR_INVALCALLSTATE, false, 0, LINEERR_INVALCALLSTATE},
      {"positive reply", 7, true, 0, 0},
      {"negative reply", 7, true, LINEERR_OPERATIONFAILED, LINEERR_OPERATIONFAILED},
      {"time-out", 7, false, 0, 7},
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    for (const Outcome& o : outcomes) {
      fake.SetHandler(ops[i].first, [&](const FakeCall&) -> int64_t {
        if (o.reply) Reply(line.get(), 7, o.replyResult);
        return o.returned;
      });
      EXPECT_EQ(ops[i].second(call), o.expected) << ops[i].first << ": " << o.what;
    }
    // The reply now always reports failure, so getting 7 back proves that the call without waiting
    // ignored it.
    fake.SetHandler(ops[i].first, [&](const FakeCall&) -> int64_t {
      Reply(line.get(), 7, LINEERR_OPERATIONFAILED);
      return 7;
    });
    EXPECT_EQ(unwaited[i].second(call), 7) << ops[i].first << ": no wait";
    // Takes the unread reply off the queue. The next operation uses request id 7 as well, and a
    // leftover failure could be taken for its answer.
    Pump();
  }
}

TEST_F(App, CallerIdentificationComesFromTheCallInformation) {
  auto line = OpenLine();
  const DWORD token = modem.NewCall();
  LINECALLINFO head{};
  head.dwCallerIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME;
  fake.SetHandler("lineGetCallInfo", [&](const FakeCall& c) -> int64_t {
    return Record(head)
        .Text(QZ_FIELD(LINECALLINFO, dwCallerIDSize), "5550101")
        .Text(QZ_FIELD(LINECALLINFO, dwCallerIDNameSize), "Ann")
        .Set(QZ_FIELD(LINECALLINFO, dwCalledIDSize), 0)
        .Into(c.Pointer<void>(1));
  });
  CTapiCall* call = line->GetCall(TapiHandle<HCALL>(token));
  ASSERT_NE(call, nullptr);
  EXPECT_STREQ(call->GetCallerId(), "5550101");
  EXPECT_STREQ(call->GetCallerIdName(), "Ann");
  EXPECT_STREQ(call->GetCalledId(), "") << "size 0";
  EXPECT_EQ(call->GetCallerIdFlags(), head.dwCallerIDFlags);

  // A handle-0 call has no information until it is refreshed; without a block the flags are UNKNOWN.
  CTapiCall blank(line.get(), nullptr);
  EXPECT_EQ(blank.GetCallerIdFlags(), LINECALLPARTYID_UNKNOWN);
  EXPECT_STREQ(blank.GetCallerId(), "");
  fake.SetResult("lineGetCallInfo", LINEERR_INVALCALLHANDLE);
  // A failed refresh returns null and leaves the object without a block, so the flags stay
  // UNKNOWN.
  EXPECT_EQ(blank.RefreshCallInfo(), nullptr);
  EXPECT_EQ(blank.GetCallerIdFlags(), LINECALLPARTYID_UNKNOWN);
}

TEST_F(App, ACallDeallocatesOnDestructionUnlessItAlreadyDid) {
  auto line = OpenLine();
  fake.SetResult("lineDeallocateCall", LINEERR_OPERATIONFAILED);
  {
    // Built directly on a handle, without asking the line for it, so the fake need not know the
    // token.
    CTapiCall call(line.get(), TapiHandle<HCALL>(0x555));
    EXPECT_EQ(call.Deallocate(), LINEERR_OPERATIONFAILED);
    EXPECT_FALSE(call.IsDeallocated());
  }
  { CTapiCall zero(line.get(), nullptr); }
  fake.SetResult("lineDeallocateCall", 0);
  {
    CTapiCall done(line.get(), TapiHandle<HCALL>(0x556));
    EXPECT_EQ(done.Deallocate(), 0);
  }
  // The log is read after all three objects are gone, so it includes what their destructors did:
  // two attempts for 0x555, one for handle 0 and one for 0x556.
  auto calls = fake.CallsTo("lineDeallocateCall");
  ASSERT_EQ(calls.size(), 4u) << "failed, retried on destruction, handle 0, and the successful one once";
  EXPECT_EQ(calls[0].args[0], 0x555u);
  EXPECT_EQ(calls[1].args[0], 0x555u);
  EXPECT_EQ(calls[2].args[0], 0u);
  EXPECT_EQ(calls[3].args[0], 0x556u);
}

}  // namespace
