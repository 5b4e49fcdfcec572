// Two modem lines on the simulated exchange, each in a process under a root of its own, driven as a
// telephone connection drives them: a call by number that rings with the caller's identity, is
// answered by going off hook, carries touch tones and is hung up from the far end; busy and unknown
// numbers, and a call nobody answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "modemline.h"
#include "tapi/exchange/control.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi_fixture.h"
#include "test_env.h"

namespace {

using namespace tapitest;
using Msg = OwnerWindow::Message;

const std::string kClassKey = "System\\CurrentControlSet\\Services\\Class\\Modem";

void InstallModem(const std::string& exchange, const std::string& number, const std::string& caller) {
  auto text = [](const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
  };
  text(kClassKey + "\\0000", "FriendlyName", "Velor Twinboard Modem Device");
  text(kClassKey + "\\0000\\Stand-in", "Number", number);
  text(kClassKey + "\\0000\\Stand-in", "CallerName", caller);
  text("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange);
  const std::string target = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TAPI32.DLL");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  // Never over a module this process has loaded: its mapping would change under it.
  if (!std::filesystem::exists(target)) std::filesystem::copy_file(QZ_MODULE_TAPI32, target);
}

// Pumps until the owner has seen a message matching `match` (within the generous failure time-out).
bool PumpUntil(OwnerWindow& owner, std::vector<Msg>& seen, const std::function<bool(const Msg&)>& match) {
  for (int i = 0; i < 2000; ++i) {
    for (const Msg& m : owner.Take()) seen.push_back(m);
    for (const Msg& m : seen)
      if (match(m)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::function<bool(const Msg&)> Is(UINT msg, WPARAM w) {
  return [=](const Msg& m) { return m.msg == msg && m.wParam == w; };
}

std::vector<WPARAM> Of(const std::vector<Msg>& seen, UINT msg) {
  std::vector<WPARAM> out;
  for (const Msg& m : seen)
    if (m.msg == msg) out.push_back(m.wParam);
  return out;
}

// A peer's modem line 5550102 ("Bob") on the exchange args[0], open with an owner window; `run` gives
// the role's result (0, or the number of the step that failed).
int WithPeerLine(const std::vector<std::string>& args, const std::function<int(CModemLine*, OwnerWindow&)>& run) {
  InstallModem(args.at(0), "5550102", "Bob");
  CNamedTapiApplication app;
  if (!app.Init("qz30.exe", kTapiHandleProgramKey)) return 2;
  OwnerWindow owner;
  CModemLine* line = CreateModemLine("Velor Twinboard Modem Device");
  if (!line->OpenModem(owner.hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E)) return 3;
  std::ofstream(args.at(1) + ".ready") << "ready";
  const int rc = run(line, owner);
  delete line;
  app.Shutdown();
  return rc;
}

// A line that goes off hook and stays there until the caller's call was refused as busy (args[1]
// appears), then hangs up.
QZTEST_CHILD_ROLE(modem_off_hook) {
  return WithPeerLine(args, [&](CModemLine* line, OwnerWindow& owner) {
    if (line->OffHook(0) != 0) return 4;
    std::ofstream(args.at(1) + ".offhook") << "off hook";
    for (int i = 0; i < 2000 && !std::filesystem::exists(args.at(1)); ++i) {
      owner.Take();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return line->Hangup() == 0 ? 0 : 5;
  });
}

// A line that is rung and sees the caller give up: OFFERING, then IDLE of that call.
QZTEST_CHILD_ROLE(modem_abandoned) {
  return WithPeerLine(args, [](CModemLine* line, OwnerWindow& owner) {
    std::vector<Msg> seen;
    if (!PumpUntil(owner, seen, Is(kModemMsgCallState, LINECALLSTATE_OFFERING))) return 4;
    if (!PumpUntil(owner, seen, Is(kModemMsgCallState, LINECALLSTATE_IDLE))) return 5;
    if (line->GetCallState() != 0 || line->GetCurrentCall() != nullptr) return 6;
    return 0;
  });
}

// The callee: answers after the third ring (saying so in args[1] + ".answered"), takes four digits and
// hangs up. Writes what its owner saw into args[1] as "message wParam" lines, then the
// caller-identification block's texts.
QZTEST_CHILD_ROLE(modem_callee) {
  return WithPeerLine(args, [&](CModemLine* line, OwnerWindow& owner) {
    std::vector<Msg> seen;
    int rc = 0;
    if (!PumpUntil(owner, seen, Is(kModemMsgRing, 3))) rc = 4;
    if (!rc && line->OffHook(0) != 0) rc = 5;
    if (!rc && line->GetCallState() != 6) rc = 6;
    if (!rc) std::ofstream(args.at(1) + ".answered") << "answered";
    if (!rc && !PumpUntil(owner, seen, Is(kModemMsgDigit, 12))) rc = 7;
    if (!rc && line->Hangup() != 0) rc = 8;
    for (const Msg& m : owner.Take()) seen.push_back(m);
    std::ofstream out(args.at(1));
    for (const Msg& m : seen) out << m.msg << " " << m.wParam << "\n";
    if (owner.lastCallerId.size() == kCallerIdBlockSize)
      out << "id " << reinterpret_cast<const char*>(owner.lastCallerId.data() + kCallerIdNumberOffset) << " "
          << reinterpret_cast<const char*>(owner.lastCallerId.data() + kCallerIdNameOffset) << "\n";
    return rc;
  });
}

// A child role under a fresh root of its own (the environment is put back at once), removed with it.
class Peer {
 public:
  Peer(const std::string& role, const std::vector<std::string>& args)
      : root_(std::filesystem::temp_directory_path().string() + "/qz30-peer-XXXXXX") {
    if (!mkdtemp(root_.data())) return;
    const std::string mine = getenv("QZ_ROOT");
    setenv("QZ_ROOT", root_.c_str(), 1);
    pid_ = qztest::SpawnSelf(role, args);
    setenv("QZ_ROOT", mine.c_str(), 1);
  }
  ~Peer() {
    if (pid_ > 0) Wait();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  int pid() const { return pid_; }
  int Wait() {
    const int status = qztest::WaitChild(pid_);
    pid_ = -1;
    return status;
  }
  // Waits for the role to end with 0; any other code is the number of its step that failed.
  void ExpectPassed() {
    const int status = Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the peer's step that failed";
  }

 private:
  std::string root_;
  int pid_ = -1;
};

// Waits for a peer to say its line is open.
void WaitReady(const std::string& path) {
  for (int i = 0; i < 2000 && !std::filesystem::exists(path + ".ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct ModemCalls : ::testing::Test {
  explicit ModemCalls(const std::string& noAnswerMs = "")
      : exchange(qz::exchange::UniqueName(), "30000", QZ_EXCHANGE_PROGRAM, noAnswerMs) {}
  qz::exchange::Exchange exchange;
  std::unique_ptr<CNamedTapiApplication> app;
  std::unique_ptr<OwnerWindow> owner;
  CModemLine* line = nullptr;
  std::vector<Msg> seen;

  void SetUp() override {
    InstallModem(exchange.name(), "5550101", "Ann");
    app = std::make_unique<CNamedTapiApplication>();
    ASSERT_TRUE(app->Init("qz30.exe", kTapiHandleProgramKey));
    owner = std::make_unique<OwnerWindow>();
    line = CreateModemLine("Velor Twinboard Modem Device");
    ASSERT_TRUE(line->OpenModem(owner->hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E));
  }
  void TearDown() override {
    delete line;
    owner.reset();
    app->Shutdown();
  }
};

TEST_F(ModemCalls, ACallByNumberRingsIsAnsweredCarriesDigitsAndEndsFromTheFarEnd) {
  const std::string log = qztest::Root() + "/callee.log";
  Peer callee("modem_callee", {exchange.name(), log});
  ASSERT_GT(callee.pid(), 0);
  WaitReady(log);

  ASSERT_EQ(line->SetAudioRoute(3), 0);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "Bob", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgCallState, LINECALLSTATE_RINGBACK)));
  EXPECT_EQ(line->GetCallState(), 5);
  ASSERT_TRUE(PumpUntil(*owner, seen, [](const Msg& m) { return m.msg == kModemMsgConnected; }));
  EXPECT_EQ(line->GetCallState(), 6);
  const std::vector<WPARAM> states = Of(seen, kModemMsgCallState);
  EXPECT_EQ(std::vector<WPARAM>(states.begin(), states.begin() + 5),
            (std::vector<WPARAM>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                 LINECALLSTATE_RINGBACK, LINECALLSTATE_CONNECTED}));
  EXPECT_EQ(Of(seen, kModemMsgActive), std::vector<WPARAM>{1});
  EXPECT_EQ(Of(seen, kModemMsgTraining), std::vector<WPARAM>{kTrainingEnds}) << "a modem that is never trained";

  // Digits sent before the callee's answer has returned would reach no monitor.
  for (int i = 0; i < 2000 && !std::filesystem::exists(log + ".answered"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(line->GetCurrentCall(), nullptr);
  EXPECT_EQ(line->GetCurrentCall()->GenerateDigits(LINEDIGITMODE_DTMF, "123#", 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgFarEnd, 0)));
  EXPECT_EQ(line->GetCallState(), 8);
  EXPECT_EQ(Of(seen, kModemMsgEnded), std::vector<WPARAM>{LINEDISCONNECTMODE_NORMAL});
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  EXPECT_EQ(RecordValue(kCallHandleRecord), 0u);

  const int status = callee.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the callee's step that failed";
  std::ifstream in(log);
  std::vector<Msg> callee_seen;
  std::string id;
  for (std::string word; in >> word;) {
    if (word == "id") {
      std::getline(in, id);
      break;
    }
    WPARAM w = 0;
    in >> w;
    callee_seen.push_back({UINT(std::stoul(word)), w});
  }
  ASSERT_FALSE(callee_seen.empty());
  EXPECT_EQ(callee_seen.front(), (Msg{kModemMsgCallState, LINECALLSTATE_OFFERING}));
  const std::vector<WPARAM> rings = Of(callee_seen, kModemMsgRing);
  ASSERT_GE(rings.size(), 3u);
  EXPECT_EQ(std::vector<WPARAM>(rings.begin(), rings.begin() + 3), (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_EQ(id, " 5550101 Ann") << "the caller's number and name";
  EXPECT_EQ(Of(callee_seen, kModemMsgActive), (std::vector<WPARAM>{1, 0}));
  EXPECT_EQ(Of(callee_seen, kModemMsgConnected).size(), 1u);
  EXPECT_EQ(Of(callee_seen, kModemMsgDigit), (std::vector<WPARAM>{1, 2, 3, 12}));

  auto status_now = qz::exchange::ControlClient(exchange.name()).Status();
  ASSERT_TRUE(status_now.has_value());
  EXPECT_TRUE(status_now->calls.empty());
}

TEST_F(ModemCalls, ALineOffHookIsBusy) {
  const std::string done = qztest::Root() + "/busy.done";
  Peer callee("modem_off_hook", {exchange.name(), done});
  ASSERT_GT(callee.pid(), 0);
  for (int i = 0; i < 2000 && !std::filesystem::exists(done + ".offhook"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_BUSY)));
  EXPECT_EQ(line->GetCallState(), 4);
  EXPECT_EQ(line->Hangup(), 0);
  std::ofstream(done) << "done";
  callee.ExpectPassed();
}

TEST_F(ModemCalls, ACallerDroppingWhileTheCalleeRingsLeavesTheCalleeIdle) {
  const std::string ready = qztest::Root() + "/abandoned";
  Peer callee("modem_abandoned", {exchange.name(), ready});
  ASSERT_GT(callee.pid(), 0);
  WaitReady(ready);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgCallState, LINECALLSTATE_RINGBACK)));
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  callee.ExpectPassed();
}

TEST_F(ModemCalls, AnUnknownNumberIsABadAddressAndANewCallWorksAfterIt) {
  ASSERT_EQ(line->MakeCall("5559999", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_BADADDRESS)));
  EXPECT_EQ(line->GetCallState(), 8);
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  seen.clear();
  ASSERT_EQ(line->MakeCall("5559998", nullptr, "", 0, 0), 0);
  EXPECT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_BADADDRESS)));
  EXPECT_EQ(line->Hangup(), 0);
}

// An exchange that gives up on a call after a few rings.
struct UnansweredModemCalls : ModemCalls {
  UnansweredModemCalls() : ModemCalls("400") {}
};

TEST_F(UnansweredModemCalls, ACallNobodyAnswersEndsAsNoAnswerAtTheCallerAndIdleAtTheCallee) {
  const std::string ready = qztest::Root() + "/unanswered";
  Peer callee("modem_abandoned", {exchange.name(), ready});
  ASSERT_GT(callee.pid(), 0);
  WaitReady(ready);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_NOANSWER)));
  EXPECT_EQ(line->GetCallState(), 8);
  EXPECT_TRUE(Of(seen, kModemMsgConnected).empty());
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  EXPECT_EQ(RecordValue(kCallHandleRecord), 0u);
  callee.ExpectPassed();
}

}  // namespace
