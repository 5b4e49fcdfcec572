// Lines and calls of the telephony functions over an exchange started by the test: two modems of
// one root call each other by number, with the callbacks TAPI 1.4 gives; a bad number; the
// exchange going away; call parameters refused whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "kernel/comm.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "tapi/exchange/control.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi/tapi.h"
#include "tapi/tests/tapi_settings.h"
#include "user/user.h"

namespace {

using namespace tapitest;
using qz::exchange::ControlClient;
using qz::exchange::Exchange;

const std::string kClass = "System\\CurrentControlSet\\Services\\Class\\Modem";

struct Event {
  DWORD device, message;
  DWORD_PTR instance, p1, p2, p3;
};
// Filled by Record while messages are dispatched. A push_back can move the elements, so loops over
// this vector must not pump messages in their bodies.
std::vector<Event> gEvents;
void Record(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  gEvents.push_back({device, message, instance, p1, p2, p3});
}

// Pumps this thread's messages until an event matches (within the generous failure time-out).
template <class F>
bool PumpUntil(F match) {
  // A thousand rounds with a 5 ms sleep give at least five seconds before failure. Each round
  // empties the message queue first and then scans all recorded events from the start, so an event
  // that arrived before the call also matches. To wait for a repeat of an event, a test has to
  // count, as the bearer mode test does.
  for (int i = 0; i < 1000; ++i) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    for (const Event& e : gEvents)
      if (match(e)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// For LINE_CALLSTATE the device is the call's handle and p1 the new state, so the same state of
// another call does not match.
bool SawState(DWORD call, DWORD state) {
  return PumpUntil([&](const Event& e) { return e.message == LINE_CALLSTATE && e.device == call && e.p1 == state; });
}

// Keeps the order of arrival, which lets a test compare a whole sequence of states and not just
// the presence of one. It does not pump, so the caller first waits for the last state it expects.
std::vector<DWORD> StatesOf(DWORD call) {
  std::vector<DWORD> states;
  for (const Event& e : gEvents)
    if (e.message == LINE_CALLSTATE && e.device == call) states.push_back(static_cast<DWORD>(e.p1));
  return states;
}

// Two modems, each opened as owner on one application. The instance values 0xA and 0xB come back
// in the callbacks and tell the events of line a from those of line b.
class TapiCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    for (const char* n : {"5550101", "5550102"}) {
      // The last digit picks the registry instance: "5550101" has '1' at index 6 and becomes 0000,
      // "5550102" has '2' and becomes 0001. Device 0 is therefore expected to be 5550101 and
      // device 1 to be 5550102.
      const std::string instance = std::string("000") + (n[6] == '1' ? "0" : "1");
      SetText(kClass + "\\" + instance, "FriendlyName", std::string("Modem ") + n);
      SetText(kClass + "\\" + instance + "\\Stand-in", "Number", n);
      SetText(kClass + "\\" + instance + "\\Stand-in", "CallerName", std::string("Caller ") + n);
    }
    // Names the exchange of this very test. It is written before lineInitialize and the opens, so
    // that they find this exchange and not another one.
    SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange.name());
    DWORD n = 0;
    ASSERT_EQ(lineInitialize(&app, nullptr, Record, "test", &n), 0);
    ASSERT_EQ(n, 2u);
    ASSERT_EQ(lineOpen(app, 0, &a, TAPI_VERSION_1_4, 0, 0xA, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                       nullptr),
              0);
    ASSERT_EQ(lineOpen(app, 1, &b, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                       nullptr),
              0);
    // Ringing is asked for on b alone, the line that is called; the first test waits for the
    // LINE_LINEDEVSTATE event this brings.
    ASSERT_EQ(lineSetStatusMessages(b, LINEDEVSTATE_RINGING, 0), 0);
  }
  void TearDown() override { lineShutdown(app); }

  // A's call to B, offered at B; B's call handle.
  HCALL CallB(HCALL& atA) {
    // A positive result is a request number, not success. The outcome comes later as a LINE_REPLY
    // with that number in p1, which is why the reply is awaited before the offer at B. The leading
    // T asks for tone dialling and is not part of B's number.
    LONG request = lineMakeCall(a, &atA, "T5550102", 0, nullptr);
    EXPECT_GT(request, 0);
    EXPECT_TRUE(PumpUntil([&](const Event& e) { return e.message == LINE_REPLY && e.p1 == DWORD_PTR(request); }));
    EXPECT_TRUE(PumpUntil([&](const Event& e) {
      return e.message == LINE_CALLSTATE && e.instance == 0xB && e.p1 == LINECALLSTATE_OFFERING;
    }));
    // Takes the first offer ever recorded for B. SetUp clears the events, so this is right for the
    // first call of a test; a second CallB in the same test would get the old handle again.
    for (const Event& e : gEvents)
      if (e.message == LINE_CALLSTATE && e.instance == 0xB && e.p1 == LINECALLSTATE_OFFERING)
        return reinterpret_cast<HCALL>(static_cast<uintptr_t>(e.device));
    return nullptr;
  }

  // Built before SetUp runs, which needs its name, and destroyed after TearDown, so the
  // application is shut down while the object still exists.
  Exchange exchange{qz::exchange::UniqueName()};
  HLINEAPP app = nullptr;
  HLINE a = nullptr, b = nullptr;
};

// Turns a call handle into the 32-bit form in which callbacks carry it as their device. CallB and
// CallIn do the reverse when they make a handle from an event.
DWORD T(HCALL call) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(call)); }

TEST_F(TapiCalls, ACallByNumberRingsWithTheCallersIdentityIsAnsweredCarriesDigitsAndHangsUp) {
  HCALL atA = nullptr;
  HCALL atB = CallB(atA);
  ASSERT_NE(atB, nullptr);
  ASSERT_TRUE(SawState(T(atA), LINECALLSTATE_RINGBACK));
  // The wait for ringback comes first, since it is the last of the four states; after it the whole
  // sequence can be compared, and an extra or swapped state fails.
  EXPECT_EQ(StatesOf(T(atA)), (std::vector<DWORD>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING,
                                                  LINECALLSTATE_PROCEEDING, LINECALLSTATE_RINGBACK}));
  for (const Event& e : gEvents)
    if (e.device == T(atB) && e.p1 == LINECALLSTATE_OFFERING) {
      EXPECT_EQ(e.p3, LINECALLPRIVILEGE_OWNER) << "a new call";
    }
  EXPECT_TRUE(PumpUntil([&](const Event& e) {
    return e.message == LINE_LINEDEVSTATE && e.instance == 0xB && e.p1 == LINEDEVSTATE_RINGING;
  }));
  ASSERT_TRUE(PumpUntil([&](const Event& e) {
    return e.message == LINE_CALLINFO && e.device == T(atB) && e.p1 == LINECALLINFOSTATE_CALLERID;
  }));
  std::vector<uint8_t> info(1024, 0);
  // dwTotalSize is the first field of the record, so writing 1024 into the first four bytes tells
  // lineGetCallInfo how much room it has.
  DWORD total = 1024;
  std::memcpy(info.data(), &total, 4);
  ASSERT_EQ(lineGetCallInfo(atB, reinterpret_cast<LINECALLINFO*>(info.data())), 0);
  // Only the fixed part is copied out. The texts stay in the buffer and are found by the offsets
  // in the fixed part, with dwUsedSize passed along as the extent of the valid bytes.
  LINECALLINFO head;
  std::memcpy(&head, info.data(), sizeof(head));
  EXPECT_EQ(TextAt(info, head.dwUsedSize, head.dwCallerIDSize, head.dwCallerIDOffset), "5550101");
  EXPECT_EQ(TextAt(info, head.dwUsedSize, head.dwCallerIDNameSize, head.dwCallerIDNameOffset), "Caller 5550101");
  EXPECT_EQ(head.dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
  EXPECT_EQ(head.dwOrigin, LINECALLORIGIN_INBOUND);

  EXPECT_EQ(lineDeallocateCall(atB), LINEERR_INVALCALLSTATE) << "an owner's live call";
  ASSERT_GT(lineAnswer(atB, nullptr, 0), 0);
  EXPECT_TRUE(SawState(T(atA), LINECALLSTATE_CONNECTED));
  EXPECT_TRUE(SawState(T(atB), LINECALLSTATE_CONNECTED));

  ASSERT_EQ(lineMonitorDigits(atB, LINEDIGITMODE_DTMF), 0);
  ASSERT_EQ(lineGenerateDigits(atA, LINEDIGITMODE_DTMF, "123#", 0), 0);
  EXPECT_TRUE(PumpUntil([&](const Event& e) { return e.message == LINE_GENERATE && e.device == T(atA); }));
  // '#' is the last digit sent, so once it has arrived the other three are already recorded and
  // the string can be put together without further waiting.
  EXPECT_TRUE(PumpUntil([&](const Event& e) { return e.message == LINE_MONITORDIGITS && e.p1 == '#'; }));
  std::string digits;
  for (const Event& e : gEvents)
    if (e.message == LINE_MONITORDIGITS && e.device == T(atB)) digits.push_back(static_cast<char>(e.p1));
  EXPECT_EQ(digits, "123#");

  // Dropping at B makes B's end idle but leaves A's merely disconnected. A has to drop its own end
  // before its handle can be given back, because an owner's call is not deallocated while it is
  // live.
  ASSERT_GT(lineDrop(atB, nullptr, 0), 0);
  EXPECT_TRUE(SawState(T(atB), LINECALLSTATE_IDLE));
  ASSERT_TRUE(SawState(T(atA), LINECALLSTATE_DISCONNECTED));
  for (const Event& e : gEvents)
    if (e.device == T(atA) && e.p1 == LINECALLSTATE_DISCONNECTED) {
      EXPECT_EQ(e.p2, LINEDISCONNECTMODE_NORMAL);
    }
  ASSERT_GT(lineDrop(atA, nullptr, 0), 0);
  EXPECT_TRUE(SawState(T(atA), LINECALLSTATE_IDLE));
  EXPECT_EQ(lineDeallocateCall(atA), 0);
  EXPECT_EQ(lineDeallocateCall(atB), 0);
  EXPECT_EQ(lineDeallocateCall(atB), LINEERR_INVALCALLHANDLE);
  // Asks the exchange itself: the call must be gone there too, while both lines, still open,
  // remain listed.
  auto status = ControlClient(exchange.name()).Status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->calls.empty());
  EXPECT_EQ(status->lines.size(), 2u);
}

// The data port of a call: a new handle each time, or only the needed size for a short record.
HANDLE PortOf(HCALL call, LONG* rc = nullptr, std::string* name = nullptr) {
  std::vector<uint8_t> bytes(256, 0);
  DWORD total = 256;
  std::memcpy(bytes.data(), &total, 4);
  auto* id = reinterpret_cast<VARSTRING*>(bytes.data());
  LONG r = lineGetID(nullptr, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem");
  if (rc) *rc = r;
  // The answer holds a four-byte handle and then the port's name, so fewer than five bytes cannot
  // be a full one. A record that was too small also ends here, since its string size is 0.
  if (r != 0 || id->dwStringFormat != STRINGFORMAT_BINARY || id->dwStringSize < 5) return nullptr;
  uint32_t handle = 0;
  std::memcpy(&handle, bytes.data() + id->dwStringOffset, 4);
  // The name starts four bytes after the string's offset and is four bytes shorter than the
  // string, because the handle comes first.
  if (name) *name = TextAt(bytes, id->dwUsedSize, id->dwStringSize - 4, id->dwStringOffset + 4);
  return qz::HandleOf(handle);
}

// MS_RLSD_ON is the carrier-detect bit. A port whose status cannot be read counts as having no
// carrier.
bool Carrier(HANDLE port) {
  DWORD status = 0;
  return GetCommModemStatus(port, &status) && (status & MS_RLSD_ON) != 0;
}

// Waits for the carrier to be up (or down) at the port, within the generous failure time-out.
bool CarrierBecomes(HANDLE port, bool up) {
  for (int i = 0; i < 1000; ++i) {
    if (Carrier(port) == up) return true;
    // Messages are dispatched during the wait as well, so call events keep being recorded while
    // the carrier is polled.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(TapiCalls, ACallInDataModeCarriesBytesBothWaysThroughItsPortsUntilTheFarEndHangsUp) {
  HCALL atA = nullptr;
  HCALL atB = CallB(atA);
  ASSERT_NE(atB, nullptr);
  ASSERT_GT(lineAnswer(atB, nullptr, 0), 0);
  ASSERT_TRUE(SawState(T(atA), LINECALLSTATE_CONNECTED));
  LONG rc = 0;
  EXPECT_EQ(PortOf(atA, &rc), nullptr);
  EXPECT_EQ(rc, LINEERR_INVALCALLSTATE) << "a voice call has no data port";

  // Passthrough is what turns the voice call into a data call. Both ends are switched before
  // either port is asked for, since a voice call was just refused one.
  ASSERT_GT(lineSetCallParams(atA, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  ASSERT_GT(lineSetCallParams(atB, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  std::string name;
  HANDLE portA = PortOf(atA), portB = PortOf(atB, nullptr, &name);
  EXPECT_EQ(name, "Modem 5550102") << "the port's name follows its handle";
  ASSERT_NE(portA, nullptr);
  ASSERT_NE(portB, nullptr);
  ASSERT_TRUE(CarrierBecomes(portA, true));
  ASSERT_TRUE(CarrierBecomes(portB, true)) << "the carrier comes up at both ends";

  // A record too small for the answer makes no handle.
  const size_t before = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Comm);
  VARSTRING small{};
  // Room for the handle but not for the name. The call still returns 0 and reports the shortage
  // through dwNeededSize: with a fixed part of 24 bytes it is given 28 and needs 24 + 4 + 13 + 1 =
  // 42.
  small.dwTotalSize = sizeof(VARSTRING) + 4;
  ASSERT_EQ(lineGetID(a, 0, nullptr, LINECALLSELECT_LINE, &small, "comm/datamodem"), 0);
  EXPECT_EQ(small.dwNeededSize, sizeof(VARSTRING) + 4 + std::strlen("Modem 5550101") + 1);
  EXPECT_EQ(small.dwStringSize, 0u);
  EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Comm), before);

  std::vector<uint8_t> sent(5000);
  // The values run 1, 8, 15 and so on and repeat only after 256 bytes, so a byte lost, doubled or
  // swapped with its neighbour shows in the comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + 1);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(portA, sent.data(), static_cast<DWORD>(sent.size()), &n, nullptr));
  EXPECT_EQ(n, sent.size()) << "more than the 4 KiB buffer: the writer waited for room";
  ASSERT_TRUE(WriteFile(portB, "pong", 4, &n, nullptr));
  // No limit on the gap between bytes and a total of 10000 ms for a read: ReadFile returns when
  // all 5000 bytes are there, or short after ten seconds instead of hanging the test.
  COMMTIMEOUTS timeouts{0, 0, 10000, 0, 0};  // the generous failure time-out
  ASSERT_TRUE(SetCommTimeouts(portB, &timeouts));
  std::vector<uint8_t> got(sent.size());
  ASSERT_TRUE(ReadFile(portB, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
  ASSERT_EQ(n, got.size());
  EXPECT_EQ(got, sent) << "every byte, in order";
  char pong[4] = {};
  ASSERT_TRUE(ReadFile(portA, pong, 4, &n, nullptr));
  EXPECT_EQ(std::string(pong, n), "pong");

  // Bytes that wait to be read are counted, and purged.
  ASSERT_TRUE(WriteFile(portB, "xyz", 3, &n, nullptr));
  COMSTAT stat{};
  // Starts at 1, so that the 0 expected later shows that ClearCommError wrote it.
  DWORD errors = 1;
  // The bytes cross the exchange and may arrive after WriteFile has returned, so the count is
  // polled until it reaches 3.
  for (int i = 0; i < 1000 && stat.cbInQue < 3; ++i) {
    ASSERT_TRUE(ClearCommError(portA, &errors, &stat));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stat.cbInQue, 3u);
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(PurgeComm(portA, PURGE_RXCLEAR));
  // MAXDWORD as the interval with both read totals at 0 makes ReadFile return at once with
  // whatever is waiting. With the default of waiting, an empty queue could not be told from a slow
  // one.
  COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(portA, &atOnce));
  ASSERT_TRUE(ReadFile(portA, pong, 4, &n, nullptr));
  EXPECT_EQ(n, 0u) << "purged, and a read that does not wait";

  // The far end hangs up: the carrier goes, and a read that would wait for ever ends.
  COMMTIMEOUTS forever{};
  // All zeros means no time-out at all: a read of four bytes would wait until four bytes have
  // come.
  ASSERT_TRUE(SetCommTimeouts(portA, &forever));
  // The hang-up needs a thread of its own because this one is about to block in ReadFile. The 50
  // ms give the read time to start waiting first.
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lineDrop(atB, nullptr, 0);
  });
  // The read succeeds with 0 bytes when the carrier is lost; it does not fail. The thread is
  // joined before any check that could leave the test early.
  ASSERT_TRUE(ReadFile(portA, pong, 4, &n, nullptr));
  hangUp.join();
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(CarrierBecomes(portA, false));
  EXPECT_TRUE(CarrierBecomes(portB, false));
  EXPECT_TRUE(SawState(T(atA), LINECALLSTATE_DISCONNECTED));
  // The ports outlive the call: they could still be asked for their carrier after the hang-up, and
  // it takes CloseHandle to end them.
  EXPECT_TRUE(CloseHandle(portA));
  EXPECT_TRUE(CloseHandle(portB));
  EXPECT_FALSE(GetCommModemStatus(portA, &errors)) << "closed";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Compares the instance and both parameters but not the device, for events where the test knows
// the open they belong to, such as a PHONE_REPLY with its request in p1 and its result in p2.
bool Saw(DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
  return PumpUntil(
      [&](const Event& e) { return e.message == message && e.instance == instance && e.p1 == p1 && e.p2 == p2; });
}

// The call of a line open that a state first reached.
HCALL CallIn(DWORD_PTR instance, DWORD state) {
  // Finds a call this program did not make, whose handle is known only from its first event. It
  // gives null after the time-out.
  if (!PumpUntil([&](const Event& e) { return e.message == LINE_CALLSTATE && e.instance == instance && e.p1 == state; }))
    return nullptr;
  for (const Event& e : gEvents)
    if (e.message == LINE_CALLSTATE && e.instance == instance && e.p1 == state)
      return reinterpret_cast<HCALL>(static_cast<uintptr_t>(e.device));
  return nullptr;
}

// A second open of B's line (as a monitoring module of the same program has) sees the owner switch
// the call's bearer mode; the owner's own handle is not told of its own change.
TEST_F(TapiCalls, AnotherHandleOfTheCallSeesItsBearerModeChange) {
  // Opened before the call is made, so that the monitor is offered the call from its beginning.
  HLINE monitor = nullptr;
  ASSERT_EQ(lineOpen(app, 1, &monitor, TAPI_VERSION_1_4, 0, 0xC, LINECALLPRIVILEGE_MONITOR,
                     LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
            0);
  HCALL atA = nullptr;
  HCALL atB = CallB(atA);
  ASSERT_NE(atB, nullptr);
  // The same call has a separate handle for each open of the line; 0xC selects the monitor's.
  const HCALL watched = CallIn(0xC, LINECALLSTATE_OFFERING);
  ASSERT_NE(watched, nullptr);
  ASSERT_GT(lineAnswer(atB, nullptr, 0), 0);
  ASSERT_TRUE(SawState(T(watched), LINECALLSTATE_CONNECTED));
  auto bearerOf = [](HCALL call) {
    std::vector<uint8_t> info(1024, 0);
    DWORD total = 1024;
    std::memcpy(info.data(), &total, 4);
    EXPECT_EQ(lineGetCallInfo(call, reinterpret_cast<LINECALLINFO*>(info.data())), 0);
    LINECALLINFO head;
    std::memcpy(&head, info.data(), sizeof(head));
    return head.dwBearerMode;
  };
  // Counts the bearer mode reports to one handle. A plain search would not do, because the second
  // switch brings an event with the same message and p1 as the first.
  auto reports = [&](HCALL call) {
    int n = 0;
    for (const Event& e : gEvents)
      n += e.message == LINE_CALLINFO && e.device == T(call) && e.p1 == LINECALLINFOSTATE_BEARERMODE;
    return n;
  };
  // The call starts in voice mode, so passthrough and then voice again are two real changes, and
  // each must add exactly one report at the monitor.
  for (DWORD mode : {LINEBEARERMODE_PASSTHROUGH, LINEBEARERMODE_VOICE}) {
    const int before = reports(watched);
    ASSERT_GT(lineSetCallParams(atB, mode, 0, 0, nullptr), 0);
    EXPECT_TRUE(PumpUntil([&](const Event&) { return reports(watched) == before + 1; })) << mode;
    EXPECT_EQ(bearerOf(watched), mode);
  }
  EXPECT_EQ(reports(atB), 0);
  EXPECT_EQ(reports(atA), 0) << "the far end is another line";
  ASSERT_GT(lineDrop(atB, nullptr, 0), 0);
  EXPECT_TRUE(SawState(T(atB), LINECALLSTATE_IDLE));
  lineClose(monitor);
}

TEST_F(TapiCalls, TheTelephoneSetIsThePhonesHandsetAndItsCallsAreTheLinesToMonitor) {
  HPHONEAPP phones = nullptr;
  DWORD n = 0;
  ASSERT_EQ(phoneInitialize(&phones, nullptr, Record, "test", &n), 0);
  ASSERT_EQ(n, 2u);
  HPHONE owner = nullptr, other = nullptr, monitor = nullptr;
  ASSERT_EQ(phoneOpen(phones, 0, &owner, TAPI_VERSION_1_4, 0, 0xC, PHONEPRIVILEGE_OWNER), 0);
  // One owner at a time for a phone, while a monitor may join. The refused open returns no usable
  // handle, so its instance value 0xD is free for the monitor.
  EXPECT_EQ(phoneOpen(phones, 0, &other, TAPI_VERSION_1_4, 0, 0xD, PHONEPRIVILEGE_OWNER), PHONEERR_INUSE);
  ASSERT_EQ(phoneOpen(phones, 0, &monitor, TAPI_VERSION_1_4, 0, 0xD, PHONEPRIVILEGE_MONITOR), 0);
  EXPECT_EQ(phoneSetStatusMessages(owner, 0x01000000, 0, 0), PHONEERR_INVALPARAM) << "not a phone state";
  // Every TAPI 1.4 state may be asked for, as the modem line's phone does; this one is told.
  ASSERT_EQ(phoneSetStatusMessages(owner, 0x00FFFFFE, 0, 0), 0);
  ControlClient control(exchange.name());

  // Lifted: the handset is off hook, and the set's call reaches the line's opens as a monitor's.
  ASSERT_TRUE(control.Set("5550101", "lift"));
  EXPECT_TRUE(Saw(PHONE_STATE, 0xC, PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER));
  // One bit for each device that is off hook. Equality shows that lifting the handset left the
  // speaker on hook, and the monitor's handle is enough to ask.
  DWORD devices = 0;
  ASSERT_EQ(phoneGetHookSwitch(monitor, &devices), 0);
  EXPECT_EQ(devices, PHONEHOOKSWITCHDEV_HANDSET);
  // The call was begun at the set, not with lineMakeCall, so its handle is learned from its dial
  // tone event. The line was opened as owner, yet it gets monitor rights on this call, which is
  // why the lineDrop below is refused.
  HCALL set = CallIn(0xA, LINECALLSTATE_DIALTONE);
  ASSERT_NE(set, nullptr);
  for (const Event& e : gEvents)
    if (e.device == T(set) && e.p1 == LINECALLSTATE_DIALTONE) {
      EXPECT_EQ(e.p3, LINECALLPRIVILEGE_MONITOR);
    }
  ASSERT_TRUE(control.Set("5550101", "dial 5550102"));
  HCALL atB = CallIn(0xB, LINECALLSTATE_OFFERING);
  ASSERT_NE(atB, nullptr);
  ASSERT_GT(lineAnswer(atB, nullptr, 0), 0);
  ASSERT_TRUE(SawState(T(set), LINECALLSTATE_CONNECTED));
  EXPECT_EQ(lineDrop(set, nullptr, 0), LINEERR_NOTOWNER);
  // The exchange tells the caller's end first: B's may not be connected yet.
  ASSERT_TRUE(SawState(T(atB), LINECALLSTATE_CONNECTED));

  // A tone generated at B reaches A's tone monitor; B hears when it is done.
  LINEMONITORTONE watch{9, 0, 1209, 0, 0};
  ASSERT_EQ(lineMonitorTones(set, &watch, 1), 0);
  LINEGENERATETONE tone{1209, 100, 0, 0x7FFF};
  ASSERT_EQ(lineGenerateTone(atB, LINETONEMODE_CUSTOM, 100, 1, &tone), 0);
  EXPECT_TRUE(PumpUntil([&](const Event& e) { return e.message == LINE_MONITORTONE && e.device == T(set) && e.p1 == 9; }));
  EXPECT_TRUE(PumpUntil([&](const Event& e) {
    return e.message == LINE_GENERATE && e.device == T(atB) && e.p1 == LINEGENERATETERM_DONE;
  }));

  // Put down: only the set held A's end.
  ASSERT_TRUE(control.Set("5550101", "down"));
  EXPECT_TRUE(Saw(PHONE_STATE, 0xC, PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_ONHOOK));
  EXPECT_TRUE(SawState(T(set), LINECALLSTATE_IDLE));
  EXPECT_TRUE(SawState(T(atB), LINECALLSTATE_DISCONNECTED));

  // The speakerphone is the process's; the handset holds the line for the set at the exchange.
  LONG request = phoneSetHookSwitch(owner, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER);
  ASSERT_GT(request, 0);
  EXPECT_TRUE(Saw(PHONE_REPLY, 0xC, DWORD_PTR(request), 0));
  ASSERT_GT(phoneSetGain(owner, PHONEHOOKSWITCHDEV_SPEAKER, 0x1234), 0);
  // 0x20000 is above the top of the range. The request is accepted and the status below shows
  // 0xFFFF, so the volume is limited and not refused.
  ASSERT_GT(phoneSetVolume(owner, PHONEHOOKSWITCHDEV_SPEAKER, 0x20000), 0);
  request = phoneSetHookSwitch(owner, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER);
  ASSERT_GT(request, 0);
  EXPECT_TRUE(Saw(PHONE_REPLY, 0xC, DWORD_PTR(request), 0));
  PHONESTATUS status{};
  status.dwTotalSize = sizeof(status);
  ASSERT_EQ(phoneGetStatus(monitor, &status), 0);
  EXPECT_EQ(status.dwHandsetHookSwitchMode, PHONEHOOKSWITCHMODE_MICSPEAKER);
  EXPECT_EQ(status.dwSpeakerHookSwitchMode, PHONEHOOKSWITCHMODE_MICSPEAKER);
  EXPECT_EQ(status.dwSpeakerGain, 0x1234u);
  EXPECT_EQ(status.dwSpeakerVolume, 0xFFFFu) << "unity at most";
  EXPECT_EQ(status.dwNumOwners, 1u);
  EXPECT_EQ(status.dwNumMonitors, 1u);

  // The calls are made while this array is initialised, one after another on the open handles; the
  // loop after it only compares. An added case must therefore not change the phone's state for
  // those that follow.
  struct Case {
    const char* what;
    LONG got, expected;
  } refused[] = {
      {"a monitor's gain", phoneSetGain(monitor, PHONEHOOKSWITCHDEV_SPEAKER, 1), PHONEERR_NOTOWNER},
      {"the handset's gain", phoneSetGain(owner, PHONEHOOKSWITCHDEV_HANDSET, 1), PHONEERR_INVALHOOKSWITCHDEV},
      {"a headset", phoneSetHookSwitch(owner, PHONEHOOKSWITCHDEV_HEADSET, PHONEHOOKSWITCHMODE_ONHOOK),
       PHONEERR_INVALHOOKSWITCHDEV},
      {"the handset as a speaker", phoneSetHookSwitch(owner, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_SPEAKER),
       PHONEERR_INVALHOOKSWITCHMODE},
      {"two modes", phoneSetHookSwitch(owner, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MIC | PHONEHOOKSWITCHMODE_SPEAKER),
       PHONEERR_INVALHOOKSWITCHMODE},
      {"a short status", [&] {
         PHONESTATUS s{};
         // Four bytes less than the fixed part of the status, which is refused before anything can
         // be filled in beyond the stated size.
         s.dwTotalSize = sizeof(s) - 4;
         return phoneGetStatus(owner, &s);
       }(), PHONEERR_STRUCTURETOOSMALL},
  };
  for (const Case& c : refused) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(phoneClose(owner), 0);
  EXPECT_EQ(phoneClose(owner), PHONEERR_INVALPHONEHANDLE);
  // The monitor's handle outlives the owner's and is used to see what closing did: the handset was
  // off hook in the earlier status and is now on hook.
  ASSERT_EQ(phoneGetStatus(monitor, &status), 0);
  EXPECT_EQ(status.dwHandsetHookSwitchMode, PHONEHOOKSWITCHMODE_ONHOOK) << "the owner let the line go as it left";
  EXPECT_EQ(phoneShutdown(phones), 0);
}

TEST_F(TapiCalls, TheCallersToneMonitorHearsRingback) {
  HCALL atA = nullptr;
  ASSERT_GT(lineMakeCall(a, &atA, "5550102", 0, nullptr), 0);
  // Tag 7 waits for 440 and 480 Hz together, the ringback, and tag 8 for 480 and 620 Hz, the busy
  // tone. They share 480 Hz, so a monitor that matched on one frequency would report both.
  LINEMONITORTONE tones[] = {{7, 0, 440, 480, 0}, {8, 0, 480, 620, 0}};
  ASSERT_EQ(lineMonitorTones(atA, tones, 2), 0);
  EXPECT_TRUE(PumpUntil([&](const Event& e) { return e.message == LINE_MONITORTONE && e.device == T(atA) && e.p1 == 7; }));
  for (const Event& e : gEvents) EXPECT_FALSE(e.message == LINE_MONITORTONE && e.p1 == 8) << "no busy tone";
  // A tone without any frequency is refused, whatever its tag.
  LINEMONITORTONE none{1, 0, 0, 0, 0};
  EXPECT_EQ(lineMonitorTones(atA, &none, 1), LINEERR_INVALTONE);
  // Seventeen copies of an entry that was accepted above: the list is refused for its length, with
  // a code of its own, and not for a bad tone.
  std::vector<LINEMONITORTONE> many(17, tones[0]);
  EXPECT_EQ(lineMonitorTones(atA, many.data(), 17), LINEERR_INVALTONELIST);
  EXPECT_EQ(lineGenerateTone(atA, 0x40, 0, 0, nullptr), LINEERR_INVALTONEMODE);
}

TEST_F(TapiCalls, ANumberNobodyHasIsABadAddress) {
  HCALL call = nullptr;
  // The number is well formed, so the request itself is accepted. That nobody has it shows later,
  // as a disconnected state whose p2 gives the reason.
  ASSERT_GT(lineMakeCall(a, &call, "5559999", 0, nullptr), 0);
  ASSERT_TRUE(SawState(T(call), LINECALLSTATE_DISCONNECTED));
  for (const Event& e : gEvents)
    if (e.device == T(call) && e.p1 == LINECALLSTATE_DISCONNECTED) {
      EXPECT_EQ(e.p2, LINEDISCONNECTMODE_BADADDRESS);
    }
}

TEST_F(TapiCalls, TheExchangeGoingAwayDisconnectsEveryCall) {
  HCALL atA = nullptr;
  HCALL atB = CallB(atA);
  ASSERT_NE(atB, nullptr);
  // Neither end hangs up, so both must be told by the platform, with the mode "unknown" in place
  // of the "normal" that a far end's drop gives.
  exchange.Kill();
  ASSERT_TRUE(SawState(T(atA), LINECALLSTATE_DISCONNECTED));
  ASSERT_TRUE(SawState(T(atB), LINECALLSTATE_DISCONNECTED));
  for (const Event& e : gEvents)
    if (e.p1 == LINECALLSTATE_DISCONNECTED) {
      EXPECT_EQ(e.p2, LINEDISCONNECTMODE_UNKNOWN);
    }
  // The handles remain after the exchange has gone. The drop still gets its request number, a
  // reply with 0 and the idle state, so a program can clean up in the usual way.
  LONG request = lineDrop(atA, nullptr, 0);
  ASSERT_GT(request, 0) << "a call the exchange no longer knows is dropped here";
  EXPECT_TRUE(
      PumpUntil([&](const Event& e) { return e.message == LINE_REPLY && e.p1 == DWORD_PTR(request) && e.p2 == 0; }));
  EXPECT_TRUE(SawState(T(atA), LINECALLSTATE_IDLE));
}

TEST_F(TapiCalls, CallParametersAreReadWithinTheirOwnSizes) {
  // The tail gives the record room for variable data right after the fixed part, at offset
  // sizeof(LINECALLPARAMS).
  struct Params {
    LINECALLPARAMS fixed;
    char tail[16];
  };
  // The total is what the record claims to be, not the memory behind it, so a case can claim less
  // than Params really holds.
  auto make = [](DWORD total) {
    Params p{};
    p.fixed.dwTotalSize = total;
    p.fixed.dwBearerMode = LINEBEARERMODE_VOICE;
    return p;
  };
  Params small = make(111);
  // The record claims four bytes after the fixed part, but the address starts there and is eight
  // long, so it ends four bytes past the claimed total.
  Params outside = make(sizeof(LINECALLPARAMS) + 4);
  outside.fixed.dwDisplayableAddressSize = 8;
  outside.fixed.dwDisplayableAddressOffset = sizeof(LINECALLPARAMS);
  Params unterminated = make(sizeof(Params));
  // The size of 5 covers "55501" and no zero. The byte after it happens to be zero, but it lies
  // outside the stated size and must not count as the terminator.
  std::memcpy(unterminated.tail, "55501", 5);
  unterminated.fixed.dwDisplayableAddressSize = 5;
  unterminated.fixed.dwDisplayableAddressOffset = sizeof(LINECALLPARAMS);
  // Above 112 but still short of the full fixed part, so passing the lower bound alone is not
  // enough.
  Params inside = make(sizeof(LINECALLPARAMS) - 4);
  Params bearer = make(sizeof(LINECALLPARAMS));
  bearer.fixed.dwBearerMode = LINEBEARERMODE_DATA;
  const std::string longDial(128, '5');
  struct Case {
    const char* what;
    const LINECALLPARAMS* params;
    const char* dial;
    LONG expected;
  } cases[] = {
      {"a total below 112", &small.fixed, "5550102", LINEERR_STRUCTURETOOSMALL},
      {"a total below the fixed part", &inside.fixed, "5550102", LINEERR_STRUCTURETOOSMALL},
      {"a displayable address past the record", &outside.fixed, "5550102", LINEERR_INVALCALLPARAMS},
      {"a displayable address without its terminator", &unterminated.fixed, "5550102", LINEERR_INVALCALLPARAMS},
      {"a bearer mode the modem lacks", &bearer.fixed, "5550102", LINEERR_INVALBEARERMODE},
      {"a dial string of 128", nullptr, longDial.c_str(), LINEERR_INVALADDRESS},
  };
  for (const Case& c : cases) {
    HCALL call = nullptr;
    EXPECT_EQ(lineMakeCall(a, &call, c.dial, 0, c.params), c.expected) << c.what;
    // A refused call must leave the caller's handle as it was, or the program might go on to use a
    // call that was never made.
    EXPECT_EQ(call, nullptr) << c.what;
  }
  auto status = ControlClient(exchange.name()).Status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->calls.empty()) << "nothing reached the exchange";
}

// Stands outside the fixture because that one starts an exchange itself. Here the name is new and
// nothing answers to it until lineOpen is called.
TEST(TapiExchangeOnDemand, TheFirstOpenStartsTheExchangeWhichServesTheRoot) {
  const std::string name = qz::exchange::UniqueName();
  SetText(kClass + "\\0000", "FriendlyName", "Velor Twinboard Modem Device");
  SetText(kClass + "\\0000\\Stand-in", "Number", "5550101");
  SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", name);
  ASSERT_FALSE(ControlClient(name).Connected()) << "none runs";
  HLINEAPP app = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, Record, "test", &n), 0);
  HLINE line = nullptr;
  ASSERT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER, 0, nullptr), 0);
  // A new client is made after the open, since the one asked earlier was made when there was
  // nothing to connect to.
  ControlClient control(name);
  ASSERT_TRUE(control.Connected()) << "started on demand, detached, under the user's lock";
  auto status = control.Status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->lines.size(), 1u);
  EXPECT_EQ(status->lines[0].number, "5550101");
  EXPECT_EQ(lineClose(line), 0);
  EXPECT_EQ(lineShutdown(app), 0);
  // The exchange goes on running after the application has shut down, so the test has to stop it,
  // or it would be left behind.
  EXPECT_TRUE(control.Stop());
}

}  // namespace
