// Two modem lines on the simulated exchange, each in a process under a root of its own, driven as a
// telephone connection drives them: a call by number that rings with the caller's identity, is
// answered by going off hook, carries touch tones and is hung up from the far end; busy and unknown
// numbers, and a call nobody answers; voice both ways as each speakerphone's loudspeaker measures it,
// the telephone set beside the modem, and a call switched into data mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kernel/comm.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "modules/modules.h"
#include "modemline.h"
#include "tapilocation.h"
#include "tapi/exchange/control.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi_fixture.h"
#include "test_env.h"

namespace {

using namespace tapitest;
using Msg = OwnerWindow::Message;

// Key under which the tests describe the modem. Its sub-key 0000 is the one device of a root, and
// that device's FriendlyName is the name CreateModemLine is called with.
const std::string kClassKey = "System\\CurrentControlSet\\Services\\Class\\Modem";

// Describes one modem in the registry of the current root and puts the telephony module into its
// system folder. Each user here calls it before CNamedTapiApplication::Init, so that the settings
// and the module are in place when the application starts. The exchange name, passed on to the
// peers as args[0], is what joins lines in separate roots.
void InstallModem(const std::string& exchange, const std::string& number, const std::string& caller) {
  // The size counts the terminating zero, as REG_SZ data must: a seven-digit number is stored as 8
  // bytes.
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
  // Each side's speakerphone has a tone of its own: Ann's 1000 Hz, Bob's 1500 Hz, both at -10 dBFS.
  auto dword = [](const char* name, DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kClassKey + "\\0000\\Stand-in").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  };
  // Two tones let a measurement tell whose voice arrived, not merely that some sound did. Only the
  // exact name "Bob" gets 1500 Hz and the lower rate; Ann, Cy and the impostor share the other
  // values.
  dword("SpeakerToneFrequency", caller == "Bob" ? 1500 : 1000);
  // The level is signed but stored as a DWORD, so -10 goes in as 0xFFFFFFF6.
  dword("SpeakerToneLevel", static_cast<DWORD>(-10));
  // The rates differ on purpose of the data test: a call between 33600 and 14400 has to train at
  // 14400.
  dword("MaxRate", caller == "Bob" ? 14400 : 33600);
  // The module goes to the host path behind the system folder. A peer's root is an empty new
  // directory, so the parent folders have to be created first.
  const std::string target = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TAPI32.DLL");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  // Never over a module this process has loaded: its mapping would change under it.
  if (!std::filesystem::exists(target)) std::filesystem::copy_file(QZ_MODULE_TAPI32, target);
}

// Pumps until the owner has seen a message matching `match` (within the generous failure time-out).
bool PumpUntil(OwnerWindow& owner, std::vector<Msg>& seen, const std::function<bool(const Msg&)>& match) {
  // The scan covers everything in `seen`, including messages gathered by earlier waits, so a match
  // already there returns at once. To wait for a second occurrence of the same message, clear
  // `seen` first. The limit is 2000 rounds of 5 ms, at least 10 seconds.
  for (int i = 0; i < 2000; ++i) {
    for (const Msg& m : owner.Take()) seen.push_back(m);
    for (const Msg& m : seen)
      if (match(m)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Captures by value, so the predicate stays valid after this call returns. Both the message and
// its wParam have to match exactly.
std::function<bool(const Msg&)> Is(UINT msg, WPARAM w) {
  return [=](const Msg& m) { return m.msg == msg && m.wParam == w; };
}

// Keeps order and duplicates, so a test can compare a whole sequence and notice a message posted
// twice.
std::vector<WPARAM> Of(const std::vector<Msg>& seen, UINT msg) {
  std::vector<WPARAM> out;
  for (const Msg& m : seen)
    if (m.msg == msg) out.push_back(m.wParam);
  return out;
}

// A peer's modem line 5550102 ("Bob") on the exchange args[0], open with an owner window; `run` gives
// the role's result (0, or the number of the step that failed).
int WithPeerLine(const std::vector<std::string>& args, const std::function<int(CModemLine*, OwnerWindow&)>& run) {
  // Codes 2 and 3 belong to this shared set-up, so the roles number their own steps from 4 and an
  // exit code names one step without doubt.
  InstallModem(args.at(0), "5550102", "Bob");
  CNamedTapiApplication app;
  if (!app.Init("qz30.exe", kTapiHandleProgramKey)) return 2;
  OwnerWindow owner;
  CModemLine* line = CreateModemLine("Velor Twinboard Modem Device");
  if (!line->OpenModem(owner.hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E)) return 3;
  // Written only after OpenModem succeeded. A test that waits for this file therefore calls a
  // number whose line is already open.
  std::ofstream(args.at(1) + ".ready") << "ready";
  const int rc = run(line, owner);
  // The line goes before the application is shut down, the same order the fixture's TearDown
  // keeps.
  delete line;
  app.Shutdown();
  return rc;
}

// A line that goes off hook and stays there until the caller's call was refused as busy (args[1]
// appears), then hangs up.
QZTEST_CHILD_ROLE(modem_off_hook) {
  // The line is off hook before the file announces it, so a call placed after the file appears
  // meets an occupied line. The wait is bounded like the others: after about 10 seconds the role
  // hangs up even if the file never came.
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
  // Also serves the test in which the exchange gives up on the call: from this side both look the
  // same, an offered call that goes idle without having been answered.
  return WithPeerLine(args, [](CModemLine* line, OwnerWindow& owner) {
    std::vector<Msg> seen;
    if (!PumpUntil(owner, seen, Is(kModemMsgCallState, LINECALLSTATE_OFFERING))) return 4;
    if (!PumpUntil(owner, seen, Is(kModemMsgCallState, LINECALLSTATE_IDLE))) return 5;
    // Once the call is idle the line must hold neither a state nor a call object, although this
    // side never called Hangup.
    if (line->GetCallState() != 0 || line->GetCurrentCall() != nullptr) return 6;
    return 0;
  });
}

// The callee: answers after the third ring (saying so in args[1] + ".answered"), takes four digits and
// hangs up. Writes what its owner saw into args[1] as "message wParam" lines, then the
// caller-identification block's texts.
QZTEST_CHILD_ROLE(modem_callee) {
  return WithPeerLine(args, [&](CModemLine* line, OwnerWindow& owner) {
    // A failed step sets rc and the later steps are skipped, but the role still runs to its end,
    // so the log is written for the test in either case.
    std::vector<Msg> seen;
    int rc = 0;
    if (!PumpUntil(owner, seen, Is(kModemMsgRing, 3))) rc = 4;
    if (!rc && line->OffHook(0) != 0) rc = 5;
    // 6 is the state the caller's line reports too once the call is connected.
    if (!rc && line->GetCallState() != 6) rc = 6;
    if (!rc) std::ofstream(args.at(1) + ".answered") << "answered";
    // 12 stands for the '#' that ends the "123#" the test sends, so waiting for it means the three
    // digits before it have had their chance to arrive.
    if (!rc && !PumpUntil(owner, seen, Is(kModemMsgDigit, 12))) rc = 7;
    if (!rc && line->Hangup() != 0) rc = 8;
    // Picks up what was posted since the last wait, hanging up included. The test expects the
    // active message twice, 1 and then 0, so the log has to run past the hang-up.
    for (const Msg& m : owner.Take()) seen.push_back(m);
    std::ofstream out(args.at(1));
    for (const Msg& m : seen) out << m.msg << " " << m.wParam << "\n";
    // The texts are read only from a block of the full size. Their line comes last because the
    // reader stops parsing pairs at the word "id".
    if (owner.lastCallerId.size() == kCallerIdBlockSize)
      out << "id " << reinterpret_cast<const char*>(owner.lastCallerId.data() + kCallerIdNumberOffset) << " "
          << reinterpret_cast<const char*>(owner.lastCallerId.data() + kCallerIdNameOffset) << "\n";
    return rc;
  });
}

// A line that answers on the first ring on its speakerphone (route 3), says so in args[1] +
// ".answered", then by args[2]: "hold" keeps the call until the far end hangs up and checks what that
// gives, "drop" hangs up itself a moment after answering, "data" switches into data mode and sends back
// every byte that arrives until the far end goes, "lost" outlives the exchange and holds the next call.
QZTEST_CHILD_ROLE(modem_talker) {
  return WithPeerLine(args, [&](CModemLine* line, OwnerWindow& owner) {
    std::vector<Msg> seen;
    // The route is set before the ring, so the speakerphone already carries the voice when the
    // line answers.
    if (line->SetAudioRoute(3) != 0) return 4;
    if (!PumpUntil(owner, seen, Is(kModemMsgRing, 1))) return 5;
    if (line->OffHook(0) != 0) return 6;
    std::ofstream(args.at(1) + ".answered") << "answered";
    const std::string mode = args.at(2);
    if (mode == "drop") {
      // Keeps the answered call up for 300 ms before ending it, so the far end has a connected
      // call to lose.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return line->Hangup() == 0 ? 0 : 7;
    }
    if (mode == "data") {
      // The switch into data mode comes first; the port handle is asked for only once it has
      // succeeded.
      if (line->SetBearerMode(LINEBEARERMODE_PASSTHROUGH) != 0) return 8;
      HANDLE port = line->GetModemCommHandle();
      if (!port) return 9;
      // Only the constant part of the read time-out is set: a read comes back after about 20 ms
      // even when no byte arrived. Without that the loop would sit in ReadFile and never look at
      // the owner's messages, where the end of the call shows up.
      COMMTIMEOUTS timeouts{0, 0, 20, 0, 0};
      SetCommTimeouts(port, &timeouts);
      for (int i = 0; i < 2000; ++i) {
        for (const Msg& m : owner.Take()) seen.push_back(m);
        if (std::find(seen.begin(), seen.end(), Msg{kModemMsgFarEnd, 0}) != seen.end()) break;
        char buffer[512];
        DWORD n = 0;
        // A read that timed out succeeds with n = 0, hence the second condition. WriteFile takes
        // the length by value, so its count can go back into the same n.
        if (ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) WriteFile(port, buffer, n, &n, nullptr);
      }
      return line->Hangup() == 0 ? 0 : 10;
    }
    if (mode == "lost") {
      // The exchange went away: the call ends here too. The line's next request registers it with the
      // exchange started on demand; then it takes the next call and holds it until the far end goes.
      if (!PumpUntil(owner, seen, Is(kModemMsgCallState, LINECALLSTATE_DISCONNECTED))) return 15;
      // Both ends lose the call when the exchange dies, and each has to hang up its dead call
      // before it can use the line again.
      if (line->Hangup() != 0) return 16;
      if (line->OffHook(0) != 0 || line->Hangup() != 0) return 17;
      owner.Take();  // what going off hook and hanging up posted
      // The first call left a ring 1 in the list. Without clearing it the next wait would succeed
      // at once and the line would go off hook before the second call had rung.
      seen.clear();
      std::ofstream(args.at(1) + ".again") << "registered";
      if (!PumpUntil(owner, seen, Is(kModemMsgRing, 1))) return 18;
      if (line->OffHook(0) != 0) return 19;
      std::ofstream(args.at(1) + ".answered2") << "answered";
    }
    // Reached by "hold" with the first call and by "lost" with the second one. Both expect the
    // same ending.
    if (!PumpUntil(owner, seen, Is(kModemMsgFarEnd, 0))) return 11;
    // The far end hung up: DISCONNECTED, then 1139 NORMAL, then 1129, in that order.
    std::vector<Msg> tail;
    // Call states other than DISCONNECTED are left out, but the ended and far-end messages are
    // kept whatever their wParam. A repeated message or another disconnect mode therefore makes
    // the comparison fail, not just a wrong order.
    for (const Msg& m : seen)
      if (m == Msg{kModemMsgCallState, LINECALLSTATE_DISCONNECTED} || m.msg == kModemMsgEnded || m.msg == kModemMsgFarEnd)
        tail.push_back(m);
    if (tail != std::vector<Msg>{{kModemMsgCallState, LINECALLSTATE_DISCONNECTED},
                                 {kModemMsgEnded, LINEDISCONNECTMODE_NORMAL},
                                 {kModemMsgFarEnd, 0}})
      return 12;
    if (line->Hangup() != 0 || line->GetCallState() != 0) return 13;
    // The record of the call handle has to be back at 0 after the hang-up, or the ended call would
    // still be on record.
    if (RecordValue(kCallHandleRecord) != 0) return 14;
    return 0;
  });
}

// A line that is rung: writes the caller-identification block's texts into args[1] once it comes, then
// waits until the offered call goes.
QZTEST_CHILD_ROLE(modem_rung) {
  // Never answers: the call exists only to deliver the caller's identity. It ends when the test
  // puts the calling telephone set down, which arrives here as IDLE.
  return WithPeerLine(args, [&](CModemLine*, OwnerWindow& owner) {
    std::vector<Msg> seen;
    if (!PumpUntil(owner, seen, [](const Msg& m) { return m.msg == kModemMsgCallerId; })) return 4;
    if (owner.lastCallerId.size() != kCallerIdBlockSize) return 5;
    // Number, a space and the name on one line, for example "5550101 Ann", which the test compares
    // as a whole.
    std::ofstream(args.at(1)) << reinterpret_cast<const char*>(owner.lastCallerId.data() + kCallerIdNumberOffset) << " "
                              << reinterpret_cast<const char*>(owner.lastCallerId.data() + kCallerIdNameOffset);
    return PumpUntil(owner, seen, Is(kModemMsgCallState, LINECALLSTATE_IDLE)) ? 0 : 6;
  });
}

// A third root's line 5550103 that calls Bob's talker, says so in args[1] + ".connected" once
// answered, and hangs up when args[1] appears.
QZTEST_CHILD_ROLE(modem_third_caller) {
  InstallModem(args.at(0), "5550103", "Cy");
  CNamedTapiApplication app;
  if (!app.Init("qz30.exe", kTapiHandleProgramKey)) return 2;
  OwnerWindow owner;
  CModemLine* line = CreateModemLine("Velor Twinboard Modem Device");
  if (!line->OpenModem(owner.hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E)) return 3;
  // Unlike the other roles this one does not return at the first failure. It keeps the code in rc
  // and goes on, so that the line is hung up, deleted and the application shut down on each path
  // from here.
  int rc = line->MakeCall("5550102", nullptr, "Bob", 0, 0) == 0 ? 0 : 4;
  // The state is polled rather than a message awaited, and the owner's messages are taken in each
  // round. Leaving the loop by its limit is told apart from success by the check of state 6 that
  // follows.
  for (int i = 0; rc == 0 && i < 2000 && line->GetCallState() != 6; ++i) {
    owner.Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (rc == 0 && line->GetCallState() != 6) rc = 6;
  if (rc == 0) std::ofstream(args.at(1) + ".connected") << "connected";
  // Holds the call until the test creates args[1]. During that time Bob's line is engaged, which
  // is what the test is about. A hang-up that fails replaces an earlier code with 5.
  for (int i = 0; i < 2000 && !std::filesystem::exists(args.at(1)); ++i) {
    owner.Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (line->Hangup() != 0) rc = 5;
  delete line;
  app.Shutdown();
  return rc;
}

// A second root's modem with Ann's number: its line must not open (0 when it is refused).
QZTEST_CHILD_ROLE(modem_same_number) {
  // The number is the one Ann's line already holds on the same exchange. Only the name and the
  // root differ, so a refusal can be put down to the number.
  InstallModem(args.at(0), "5550101", "Impostor");
  CNamedTapiApplication app;
  if (!app.Init("qz30.exe", kTapiHandleProgramKey)) return 2;
  OwnerWindow owner;
  CModemLine* line = CreateModemLine("Velor Twinboard Modem Device");
  const BOOL opened = line->OpenModem(owner.hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E);
  // The object exists even when OpenModem refused, so it is deleted on both outcomes.
  delete line;
  app.Shutdown();
  return opened ? 3 : 0;
}

// A child role under a fresh root of its own (the environment is put back at once), removed with it.
class Peer {
 public:
  // Starts the role with QZ_ROOT pointing at the new directory. The child takes over the
  // environment as it is at the spawn, so the variable is switched just around that call and the
  // test process keeps its own root.
  Peer(const std::string& role, const std::vector<std::string>& args)
      : root_(std::filesystem::temp_directory_path().string() + "/qz30-peer-XXXXXX") {
    // mkdtemp replaces the six X in place, so root_ holds the real path afterwards. If it fails no
    // child is started and pid() stays -1, which the tests check before going on.
    if (!mkdtemp(root_.data())) return;
    // Copied into a string because the text getenv points to may change with the setenv below.
    const std::string mine = getenv("QZ_ROOT");
    setenv("QZ_ROOT", root_.c_str(), 1);
    pid_ = qztest::SpawnSelf(role, args);
    setenv("QZ_ROOT", mine.c_str(), 1);
  }
  ~Peer() {
    // Covers a test that left early by a failed assertion. After Wait or ExpectPassed pid_ is -1
    // and the child is not waited for twice. The directory is removed only once the child has
    // ended, since the child works in it.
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
    // A child killed by a signal has no exit code, so that case is checked first. ASSERT_TRUE
    // returns from the function, which therefore has to be void.
    const int status = Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the peer's step that failed";
  }

 private:
  std::string root_;
  int pid_ = -1;
};

// Waits (within the generous failure time-out) for a peer to write the file.
void WaitFor(const std::string& path) {
  // Gives up after 2000 rounds of 5 ms without reporting it; the assertions after the call show
  // what is missing.
  for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Waits for a peer to say its line is open.
void WaitReady(const std::string& path) { WaitFor(path + ".ready"); }

// dBFS of a linear gain (0xFFFF unity).
double Gain(DWORD g) { return 20 * std::log10(g / 65535.0); }
// In dBFS. For comparison, the smallest gain above zero, 1 of 65535, is about -96.3 dB, so a
// full-scale tone at that gain would still count as sound.
constexpr double kSilence = -100;

// What a line's earpiece or loudspeaker measures, once `settled` holds (polled within the generous
// failure time-out); the last measurement either way.
qz::exchange::SinkView Measured(const std::string& exchange, const std::string& number, bool loudspeaker,
                                const std::function<bool(const qz::exchange::SinkView&)>& settled) {
  // Asks the exchange itself, not the line, so the result is what the simulated telephone network
  // delivers. A failed status query leaves the previous measurement in place, and a number the
  // exchange does not list gives a default SinkView.
  qz::exchange::ControlClient control(exchange);
  qz::exchange::SinkView last;
  // A change of gain or route takes time to show in the measurement, so it is repeated up to 300
  // times, 10 ms apart. Returning the last value on a miss as well lets the caller's assertion
  // print the actual figures.
  for (int i = 0; i < 300; ++i) {
    if (auto status = control.Status())
      for (const auto& l : status->lines)
        if (l.number == number) last = loudspeaker ? l.loudspeaker : l.earpiece;
    if (settled(last)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return last;
}
// Allows 1 dB and 1 percent of the frequency: Near(x, 1500) accepts 1485 to 1515 Hz. A frequency
// of 0 leaves only the level to be compared.
auto Near(double db, double hz) {
  return [=](const qz::exchange::SinkView& v) {
    return std::abs(v.levelDb - db) <= 1.0 && (hz == 0 || std::abs(v.frequency - hz) <= hz * 0.01);
  };
}
bool Silent(const qz::exchange::SinkView& v) { return v.levelDb < kSilence; }

// A call-progress tone of two frequencies at a sink: clearly above silence, its measured frequency
// between the two (the pair's beats hide some zero crossings, so a tenth below the lower one is allowed).
auto Hears(double low, double high) {
  // For ringback, Hears(440, 480), this accepts 396 to 484.8 Hz; for busy tone, Hears(480, 620),
  // 432 to 626.2 Hz.
  return [=](const qz::exchange::SinkView& v) {
    return v.levelDb > -40 && v.frequency >= low * 0.9 && v.frequency <= high * 1.01;
  };
}

// Ann's side of each call, 5550101, runs in the test process itself; the far side is a Peer. The
// exchange is a member, so it exists before SetUp, and it is destroyed only after TearDown has
// given up the line, the owner window and the application. Its unique name keeps tests from
// reaching each other's lines.
struct ModemCalls : ::testing::Test {
  explicit ModemCalls(const std::string& noAnswerMs = "")
      : exchange(qz::exchange::UniqueName(), "30000", QZ_EXCHANGE_PROGRAM, noAnswerMs) {}
  qz::exchange::Exchange exchange;
  std::unique_ptr<CNamedTapiApplication> app;
  std::unique_ptr<OwnerWindow> owner;
  CModemLine* line = nullptr;
  // Collects the owner's messages over the whole test. Tests that make a second call clear it in
  // between.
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
    // Also works after a SetUp that stopped early: deleting a null line and resetting an empty
    // owner do nothing, and the application is created before the first assertion that can fail.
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
  // Compares the states up to the connection in their exact order; anything after the fifth is
  // left out.
  EXPECT_EQ(std::vector<WPARAM>(states.begin(), states.begin() + 5),
            (std::vector<WPARAM>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                 LINECALLSTATE_RINGBACK, LINECALLSTATE_CONNECTED}));
  EXPECT_EQ(Of(seen, kModemMsgActive), std::vector<WPARAM>{1});
  EXPECT_EQ(Of(seen, kModemMsgTraining), std::vector<WPARAM>{kTrainingEnds}) << "a modem that is never trained";

  // Digits sent before the callee's answer has returned would reach no monitor.
  WaitFor(log + ".answered");
  ASSERT_NE(line->GetCurrentCall(), nullptr);
  EXPECT_EQ(line->GetCurrentCall()->GenerateDigits(LINEDIGITMODE_DTMF, "123#", 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgFarEnd, 0)));
  // 8 is the state of a call that has ended but not been hung up here. Hangup takes it to 0.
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
  // Reads pairs of message and wParam until the word "id". getline then takes the rest of that
  // line with its leading space, which is why the expected text below begins with one.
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
  // At least three, not exactly three: the callee goes off hook on seeing ring 3, and a further
  // ring may be posted before the answer takes effect.
  ASSERT_GE(rings.size(), 3u);
  EXPECT_EQ(std::vector<WPARAM>(rings.begin(), rings.begin() + 3), (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_EQ(id, " 5550101 Ann") << "the caller's number and name";
  EXPECT_EQ(Of(callee_seen, kModemMsgActive), (std::vector<WPARAM>{1, 0}));
  EXPECT_EQ(Of(callee_seen, kModemMsgConnected).size(), 1u);
  EXPECT_EQ(Of(callee_seen, kModemMsgDigit), (std::vector<WPARAM>{1, 2, 3, 12}));

  // Asks the exchange as well, since both lines could believe the call over while the exchange
  // still kept it.
  auto status_now = qz::exchange::ControlClient(exchange.name()).Status();
  ASSERT_TRUE(status_now.has_value());
  EXPECT_TRUE(status_now->calls.empty());
}

TEST_F(ModemCalls, ALineOffHookIsBusy) {
  const std::string done = qztest::Root() + "/busy.done";
  Peer callee("modem_off_hook", {exchange.name(), done});
  ASSERT_GT(callee.pid(), 0);
  WaitFor(done + ".offhook");
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_BUSY)));
  // A busy call stays in state 4, while a bad address or no answer leaves state 8. Both need a
  // Hangup before the line is idle.
  EXPECT_EQ(line->GetCallState(), 4);
  EXPECT_EQ(line->Hangup(), 0);
  // Releases the off-hook role, which waits for this file. It comes after the busy result, so the
  // far line was occupied for the whole call.
  std::ofstream(done) << "done";
  callee.ExpectPassed();
}

TEST_F(ModemCalls, TheCallerHearsRingbackOnItsSpeakerphoneAndDroppingWhileTheCalleeRingsLeavesTheCalleeIdle) {
  const std::string ready = qztest::Root() + "/abandoned";
  Peer callee("modem_abandoned", {exchange.name(), ready});
  ASSERT_GT(callee.pid(), 0);
  WaitReady(ready);
  // The ringback is measured at the loudspeaker, which needs the speakerphone route; under route 0
  // that sink is silent.
  ASSERT_EQ(line->SetAudioRoute(3), 0);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgCallState, LINECALLSTATE_RINGBACK)));
  const auto ringback = Measured(exchange.name(), "5550101", true, Hears(440, 480));
  EXPECT_TRUE(Hears(440, 480)(ringback)) << "ringback (440 + 480 Hz) at the caller's loudspeaker: "
                                            << ringback.levelDb << " dBFS, " << ringback.frequency << " Hz";
  // Hanging up here is what the peer waits for as IDLE, so its result can be collected only
  // afterwards.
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
  // Without this the first refusal, still in the list, would satisfy the wait for the second one
  // and the new call would go unproved.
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
  // The peer sees the ring but never answers, so only the exchange's own limit can end this call.
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_NOANSWER)));
  EXPECT_EQ(line->GetCallState(), 8);
  EXPECT_TRUE(Of(seen, kModemMsgConnected).empty());
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  EXPECT_EQ(RecordValue(kCallHandleRecord), 0u);
  callee.ExpectPassed();
}

// A call from this line to Bob's talker, on the speakerphone route, answered.
void CallTalker(CModemLine* line, OwnerWindow& owner, std::vector<Msg>& seen, const std::string& log) {
  // The order matters: the peer's line is open before the number is dialled, and the helper
  // returns only when this side has seen the connection and the peer's OffHook has returned.
  // Either side may then act on the call.
  WaitReady(log);
  ASSERT_EQ(line->SetAudioRoute(3), 0);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "Bob", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(owner, seen, [](const Msg& m) { return m.msg == kModemMsgConnected; }));
  WaitFor(log + ".answered");
}

TEST_F(ModemCalls, VoiceCrossesBothWaysAtTheLevelsGainsAndVolumesGiveAndTheRouteSilencesIt) {
  const std::string log = qztest::Root() + "/talker";
  Peer talker("modem_talker", {exchange.name(), log, "hold"});
  ASSERT_GT(talker.pid(), 0);
  CallTalker(line, *owner, seen, log);
  // Gain(0x7FFF) is about -6.02 dB and applies twice, so the expected level is -10 - 12.04 = about
  // -22.0 dBFS in both directions.
  const double start = -10 + 2 * Gain(0x7FFF);  // the far side's gain and this side's volume at 0x7FFF
  auto atB = Measured(exchange.name(), "5550102", true, Near(start, 1000));
  EXPECT_NEAR(atB.levelDb, start, 1.0);
  EXPECT_NEAR(atB.frequency, 1000, 10) << "Ann's tone at Bob's loudspeaker";
  auto atA = Measured(exchange.name(), "5550101", true, Near(start, 1500));
  EXPECT_NEAR(atA.levelDb, start, 1.0);
  EXPECT_NEAR(atA.frequency, 1500, 15) << "Bob's tone at Ann's loudspeaker";

  // Selector 1 acts on what Ann sends, so it is measured at Bob. Selector 2 below acts on what she
  // hears, so it is measured at her own loudspeaker.
  ASSERT_EQ(line->SetGainVolume(1, 0x2000), 0);
  // Gain(0x2000) is about -18.06 dB, which gives -10 - 18.06 - 6.02 = about -34.1 dBFS. That is 12
  // dB under the start, as a quarter of 0x7FFF should be.
  const double lowGain = -10 + Gain(0x2000) + Gain(0x7FFF);
  EXPECT_NEAR(Measured(exchange.name(), "5550102", true, Near(lowGain, 0)).levelDb, lowGain, 1.0)
      << "20 log10(v / 0x7FFF) from where it started";
  ASSERT_EQ(line->SetGainVolume(2, 0xFFFF), 0);
  // With Ann's volume at unity only Bob's gain is left: -10 - 6.02 = about -16.0 dBFS.
  const double fullVolume = -10 + Gain(0x7FFF);
  EXPECT_NEAR(Measured(exchange.name(), "5550101", true, Near(fullVolume, 0)).levelDb, fullVolume, 1.0);

  // One route setting closes both directions, so both loudspeakers are measured. The call itself
  // stays up, and the peer sees its end only with the Hangup below.
  ASSERT_EQ(line->SetAudioRoute(0), 0);
  EXPECT_LT(Measured(exchange.name(), "5550101", true, Silent).levelDb, kSilence) << "nothing reaches Ann";
  EXPECT_LT(Measured(exchange.name(), "5550102", true, Silent).levelDb, kSilence) << "Ann's microphone is off";

  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  talker.ExpectPassed();
  auto status = qz::exchange::ControlClient(exchange.name()).Status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->calls.empty());
}

TEST_F(ModemCalls, LiftingTheTelephoneSetDuringACallPostsTheHandsetAndItsEarpieceHearsTheFarEnd) {
  const std::string log = qztest::Root() + "/talker";
  Peer talker("modem_talker", {exchange.name(), log, "hold"});
  ASSERT_GT(talker.pid(), 0);
  CallTalker(line, *owner, seen, log);
  qz::exchange::ControlClient control(exchange.name());
  ASSERT_TRUE(control.Set("5550101", "lift"));
  EXPECT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgHandset, 1)));
  // About -16.0 dBFS, which is 6 dB louder than the loudspeaker at its starting volume. The 1500
  // Hz shows that it is Bob who is heard.
  const double earpiece = -10 + Gain(0x7FFF);  // Bob's gain; the earpiece plays at unity
  auto ear = Measured(exchange.name(), "5550101", false, Near(earpiece, 1500));
  EXPECT_NEAR(ear.levelDb, earpiece, 1.0);
  EXPECT_NEAR(ear.frequency, 1500, 15);
  ASSERT_TRUE(control.Set("5550101", "down"));
  EXPECT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgHandset, 0)));
  EXPECT_EQ(line->GetCallState(), 6) << "the call stays with the modem";
  EXPECT_EQ(line->Hangup(), 0);
  talker.ExpectPassed();
}

TEST_F(ModemCalls, ACallDialledOnTheTelephoneSetRingsTheFarLineWithThisLinesIdentity) {
  const std::string log = qztest::Root() + "/rung";
  Peer rung("modem_rung", {exchange.name(), log});
  ASSERT_GT(rung.pid(), 0);
  WaitReady(log);
  qz::exchange::ControlClient control(exchange.name());
  // The set beside the modem is worked through the exchange's control channel. CModemLine places
  // no call here, so the identity the far line receives comes from the number and name installed
  // for this line.
  ASSERT_TRUE(control.Set("5550101", "lift"));
  ASSERT_TRUE(control.Set("5550101", "dial 5550102"));
  WaitFor(log);
  std::string id;
  std::getline(std::ifstream(log), id);
  EXPECT_EQ(id, "5550101 Ann");
  // Putting the set down withdraws the unanswered call, and the peer ends on the IDLE that
  // follows.
  ASSERT_TRUE(control.Set("5550101", "down"));
  rung.ExpectPassed();
}

TEST_F(ModemCalls, OffHookWithoutANumberHearsDialToneDialsByDigitsAndEndsInStateTwelveWhenTheFarEndGoes) {
  const std::string log = qztest::Root() + "/talker";
  Peer talker("modem_talker", {exchange.name(), log, "drop"});
  ASSERT_GT(talker.pid(), 0);
  WaitReady(log);
  ASSERT_EQ(line->SetAudioRoute(3), 0);
  ASSERT_EQ(line->OffHook(0), 0);
  EXPECT_EQ(line->GetCallState(), 6);
  // Only the level is tested, so any tone clearly above silence passes, whatever its frequency.
  auto tone = Measured(exchange.name(), "5550101", true, [](const auto& v) { return v.levelDb > -40; });
  EXPECT_GT(tone.levelDb, -40) << "dial tone at the loudspeaker";
  ASSERT_NE(line->GetCurrentCall(), nullptr);
  seen.clear();
  // Going off hook has already given the line a call, and the digits sent on it do the dialling.
  // MakeCall is not involved.
  ASSERT_EQ(line->GetCurrentCall()->GenerateDigits(LINEDIGITMODE_DTMF, "5550102", 0), 0);
  talker.ExpectPassed();  // it rang, was answered and hung up
  // Goes on collecting messages while waiting for state 12. The two checks for absent messages
  // below depend on that: a call dialled this way ends without the ended and far-end messages that
  // a MakeCall call gets.
  for (int i = 0; i < 200 && line->GetCallState() != 12; ++i) {
    for (const Msg& m : owner->Take()) seen.push_back(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(line->GetCallState(), 12);
  EXPECT_TRUE(Of(seen, kModemMsgEnded).empty());
  EXPECT_TRUE(Of(seen, kModemMsgFarEnd).empty());
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
}

TEST_F(ModemCalls, ACallSwitchedToDataModeTrainsAtTheLowerRateCarriesBytesRetrainsAndIsCut) {
  const std::string log = qztest::Root() + "/talker";
  Peer talker("modem_talker", {exchange.name(), log, "data"});
  ASSERT_GT(talker.pid(), 0);
  CallTalker(line, *owner, seen, log);
  ASSERT_EQ(line->SetBearerMode(LINEBEARERMODE_PASSTHROUGH), 0);
  HANDLE port = line->GetModemCommHandle();
  ASSERT_NE(port, nullptr);
  qz::exchange::ControlClient control(exchange.name());
  // MS_RLSD_ON is the carrier-detect bit of the port. Polling every 2 ms also catches the short
  // loss of carrier during a retraining; the search gives up after 1000 polls.
  auto carrier = [&](bool on) {
    for (int i = 0; i < 1000; ++i) {
      DWORD status = 0;
      if (GetCommModemStatus(port, &status) && ((status & MS_RLSD_ON) != 0) == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  // Gives 0 unless the exchange shows exactly one call, so a missing or extra call fails the
  // comparison instead of reading the wrong entry.
  auto rate = [&] {
    auto status = control.Status();
    return status && status->calls.size() == 1 ? status->calls[0].rate : 0u;
  };
  ASSERT_TRUE(carrier(true));
  EXPECT_EQ(rate(), 14400u) << "the lower of the two modems' MaxRate";

  std::string sent;
  // 600 bytes are more than the 512 the peer reads at a time, so the echo takes at least two
  // rounds. The running alphabet shows lost or swapped pieces.
  for (int i = 0; i < 600; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(port, sent.data(), static_cast<DWORD>(sent.size()), &n, nullptr));
  // The read waits for all 600 bytes, at most 10 seconds. If it ends short, n is smaller, and
  // cutting the string to n makes the comparison show how much came back.
  COMMTIMEOUTS timeouts{0, 0, 10000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  std::string back(sent.size(), '\0');
  ASSERT_TRUE(ReadFile(port, back.data(), static_cast<DWORD>(back.size()), &n, nullptr));
  back.resize(n);
  EXPECT_EQ(back, sent) << "to Bob and back, unchanged and in order";

  // The order of the checks proves a real retraining: first the carrier has to go, then return,
  // and only then is the new rate of 9600 read.
  ASSERT_TRUE(control.Retrain("5550101", 9600));
  EXPECT_TRUE(carrier(false)) << "the carrier drops for the training";
  EXPECT_TRUE(carrier(true));
  EXPECT_EQ(rate(), 9600u);

  // Cutting the call at the exchange involves neither end's Hangup. Both have to notice it: this
  // side by carrier and call state, the peer by its far-end message.
  ASSERT_TRUE(control.Cut("5550101"));
  EXPECT_TRUE(carrier(false));
  EXPECT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgCallState, LINECALLSTATE_DISCONNECTED)));
  talker.ExpectPassed();
  EXPECT_EQ(line->Hangup(), 0);
}

// A modem whose name carries the trained maker's mark, and (unless `withModule` is false) the training
// module in the system folder, taking long enough to be seen at the exchange.
struct TrainedModemCalls : ModemCalls {
  // Replaces the line SetUp opened. That one goes first, because the device is renamed under it
  // and the new line is created by the new name.
  void Reopen(bool withModule) {
    delete line;
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kClassKey + "\\0000").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const std::string name = "Sierra Voice Modem #2";
    RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD(name.size() + 1));
    RegCloseKey(key);
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Talomb\\Stand-in", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    // Long enough for the watching thread, which asks the exchange every 5 ms, to see the training
    // call many times over.
    const DWORD ms = 600;
    RegSetValueExA(key, "TrainingMs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), 4);
    RegCloseKey(key);
    if (withModule) {
      const std::string target = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TALOMB32.DLL");
      std::filesystem::copy_file(QZ_MODULE_TALOMB32, target, std::filesystem::copy_options::overwrite_existing);
    }
    line = CreateModemLine(name.c_str());
    ASSERT_TRUE(line->OpenModem(owner->hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E));
  }
  // A speakerphone call to a fresh talker; whether the exchange showed a call of this line connected
  // without a far end (the training call) while it was being placed.
  bool CallAndWatch(const std::string& log) {
    Peer talker("modem_talker", {exchange.name(), log, "hold"});
    EXPECT_GT(talker.pid(), 0);
    WaitReady(log);
    // Shared between the watching thread and this one, hence atomic.
    std::atomic<bool> placing{true}, sawTraining{false};
    std::thread watch([&] {
      // The thread uses a control connection of its own rather than sharing one with the calling
      // thread.
      qz::exchange::ControlClient control(exchange.name());
      for (; placing; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        if (auto status = control.Status())
          for (const auto& c : status->calls)
            if (c.caller == "5550101" && c.callee.empty() && c.callerState == LINECALLSTATE_CONNECTED)
              sawTraining = true;
    });
    EXPECT_EQ(line->SetAudioRoute(3), 0);
    // The watch ends when MakeCall returns, so a training call counts only if it took place inside
    // MakeCall, before the real call to Bob went on.
    EXPECT_EQ(line->MakeCall("5550102", nullptr, "Bob", 0, 0), 0);
    placing = false;
    // Joined before the result is used, and before any check below can fail, so the thread never
    // outlives the variables it refers to.
    watch.join();
    EXPECT_TRUE(PumpUntil(*owner, seen, [](const Msg& m) { return m.msg == kModemMsgConnected; }));
    WaitFor(log + ".answered");
    EXPECT_EQ(line->Hangup(), 0);
    talker.ExpectPassed();
    return sawTraining;
  }
  static std::string Setting(const char* name) {
    char text[300] = {};
    // One byte less than the zero-filled buffer, so the text is terminated even if the stored
    // value has no final zero.
    DWORD size = sizeof text - 1, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Talomb\\Stand-in", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return "<none>";
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<none>";
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(text));
    return text;
  }
};

TEST_F(TrainedModemCalls, TheFirstSpeakerphoneCallTrainsThroughTheModuleAndTheNextDoesNot) {
  Reopen(true);
  EXPECT_TRUE(CallAndWatch(qztest::Root() + "/first")) << "the passthrough training call, without a number";
  EXPECT_EQ(Of(seen, kModemMsgTraining), (std::vector<WPARAM>{kTrainingStarts, kTrainingEnds}));
  EXPECT_NE(Setting("LastPort"), "<none>");
  EXPECT_NE(Setting("LastPort"), "0") << "a data port's handle";
  EXPECT_EQ(Setting("LastDriverKey"), kClassKey + "\\0000");
  EXPECT_EQ(Setting("LastDialString"), std::string(CModemLine::TrainingDialString()));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kClassKey + "\\0000").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  // Null data pointers ask only for the type: the test needs to know that a binary value was
  // stored, not what it holds.
  EXPECT_EQ(RegQueryValueExA(key, "SpeakerPhoneTaps", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  RegCloseKey(key);

  // Leaves only the second call's messages, so an empty training list means that call did no
  // training.
  seen.clear();
  EXPECT_FALSE(CallAndWatch(qztest::Root() + "/second")) << "trained: no training call";
  EXPECT_TRUE(Of(seen, kModemMsgTraining).empty());
}

TEST_F(TrainedModemCalls, WithoutTheTrainingModuleTheOwnerHearsStartAndEndAndTheCallProceeds) {
  Reopen(false);
  // False here means that no call without a far end appeared at the exchange. The owner still gets
  // both training messages, so it never waits for an end that does not come.
  EXPECT_FALSE(CallAndWatch(qztest::Root() + "/talker"));
  EXPECT_EQ(Of(seen, kModemMsgTraining), (std::vector<WPARAM>{kTrainingStarts, kTrainingEnds}));
}

TEST_F(ModemCalls, AFarEndKilledMidCallDisconnectsAtOnceAndASecondRootCannotTakeThisNumber) {
  const std::string log = qztest::Root() + "/talker";
  Peer talker("modem_talker", {exchange.name(), log, "hold"});
  ASSERT_GT(talker.pid(), 0);
  CallTalker(line, *owner, seen, log);
  const auto killed = std::chrono::steady_clock::now();
  // SIGKILL gives the role no chance to hang up, so the exchange can learn of it only from the
  // closed connection.
  kill(talker.pid(), SIGKILL);
  // Collects the killed child without judging its exit code, and keeps the Peer's destructor from
  // waiting for it again.
  talker.Wait();
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgCallState, LINECALLSTATE_DISCONNECTED)));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2))
      << "as soon as the exchange sees the socket close, not after a time-out";
  ASSERT_FALSE(Of(seen, kModemMsgEnded).empty());
  EXPECT_EQ(Of(seen, kModemMsgEnded).back(), static_cast<WPARAM>(LINEDISCONNECTMODE_NORMAL));
  EXPECT_EQ(line->Hangup(), 0);

  // This line is still open although its call is over, so its number is taken and the second root
  // has to be refused.
  Peer impostor("modem_same_number", {exchange.name()});
  ASSERT_GT(impostor.pid(), 0);
  impostor.ExpectPassed();
}

// Two locations, two calling cards and two countries with dialling rules in this root's settings.
void WriteLocationsAndCards() {
  const std::string telephony = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony";
  // One writer for both kinds: a text pointer gives REG_SZ, a null pointer gives the DWORD.
  auto put = [](const std::string& path, const char* name, const std::string* text, DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (text)
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()), DWORD(text->size() + 1));
    else
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  };
  auto text = [&](const std::string& path, const char* name, std::string value) { put(path, name, &value, 0); };
  auto dword = [&](const std::string& path, const char* name, DWORD value) { put(path, name, nullptr, value); };
  const std::string uk = telephony + "\\Country List\\44", us = telephony + "\\Country List\\1";
  text(uk, "Name", "United Kingdom");
  dword(uk, "CountryCode", 44);
  // The expected numbers show how the rules read: E is replaced by the country code, F by the area
  // code and G by the local number, and other digits are dialled as they stand. "0FG" turns area
  // 161 and 4960000 into 01614960000.
  text(uk, "SameAreaRule", "G");
  text(uk, "LongDistanceRule", "0FG");
  text(uk, "InternationalRule", "00EFG");
  text(us, "Name", "United States");
  dword(us, "CountryCode", 1);
  const std::string home = telephony + "\\Locations\\Home", away = telephony + "\\Locations\\Away";
  dword(home, "ID", 3);
  text(home, "Name", "Home");
  text(home, "AreaCode", "20");
  dword(home, "Country", 44);
  text(home, "LocalAccessCode", "9,");
  text(home, "LongDistanceAccessCode", "8,");
  text(home, "TollList", "555,556");
  text(home, "CancelCallWaiting", "*70,");
  // Card 12 is the travel card, so selecting the preferred card of the current location has to
  // give that one, although the office card comes first in sub-key order.
  dword(home, "PreferredCard", 12);
  dword(home, "Options", LINELOCATIONOPTION_PULSEDIAL);
  dword(away, "ID", 7);
  text(away, "Name", "Away");
  text(away, "AreaCode", "212");
  dword(away, "Country", 1);
  dword(telephony + "\\Locations", "CurrentID", 3);
  const std::string office = telephony + "\\Cards\\Office", travel = telephony + "\\Cards\\Travel";
  dword(office, "ID", 11);
  text(office, "Name", "Office card");
  dword(office, "CardNumberDigits", 8);
  text(office, "SameAreaRule", "G");
  text(office, "LongDistanceRule", "144FG");
  text(office, "InternationalRule", "144EFG");
  dword(travel, "ID", 12);
  text(travel, "Name", "Travel card");
  dword(travel, "CardNumberDigits", 10);
  // The three travel rules all begin with 7 and the office rules with G or 144, so a translated
  // number shows which card was used.
  text(travel, "SameAreaRule", "7G");
  text(travel, "LongDistanceRule", "7FG");
  text(travel, "InternationalRule", "7EFG");
}

// The dialable text lineTranslateAddress gives for the number (with the card, when there is one).
std::string Dialable(CModemLine* line, const char* number, const CTapiCallingCard* card) {
  // The call allocates the result, and TapiFree releases it after the text has been copied out.
  LINETRANSLATEOUTPUT* out = nullptr;
  std::string dialable = "<failed>";
  // The sum is formed in 64 bits so that a large offset cannot wrap round and pass the check. The
  // size includes the terminating zero, hence the minus one: "9,79460000" has 10 characters and a
  // size of 11.
  if (line->TranslateAddress(number, card, 0, &out) == 0 && out && out->dwDialableStringSize > 0 &&
      uint64_t(out->dwDialableStringOffset) + out->dwDialableStringSize <= out->dwUsedSize)
    dialable.assign(reinterpret_cast<const char*>(out) + out->dwDialableStringOffset, out->dwDialableStringSize - 1);
  TapiFree(out);
  return dialable;
}

TEST_F(ModemCalls, LocationsAndCardsOfTheTelephonyFunctionsReadThroughTheViewsAndFollowTheirChanges) {
  WriteLocationsAndCards();
  // The application was started in SetUp, before these settings existed, so anything it cached by
  // then has to go.
  app->FlushTranslateCaps();
  CTapiLocation location;
  ASSERT_TRUE(location.SelectCurrent());
  EXPECT_EQ(std::string(location.GetName()), "Home");
  EXPECT_EQ(std::string(location.GetCityCode()), "20");
  EXPECT_EQ(std::string(location.GetLocalAccessCode()), "9,");
  EXPECT_EQ(std::string(location.GetLongDistanceAccessCode()), "8,");
  EXPECT_EQ(std::string(location.GetTollPrefixList()), "555,556");
  EXPECT_EQ(std::string(location.GetCancelCallWaiting()), "*70,");
  EXPECT_EQ(location.GetPermanentId(), 3u);
  EXPECT_EQ(location.GetCountryCode(), 44u);
  EXPECT_EQ(location.GetCountryId(), 44u);
  EXPECT_EQ(location.GetPreferredCardId(), 12u);
  EXPECT_EQ(location.GetOptions(), LINELOCATIONOPTION_PULSEDIAL);
  EXPECT_EQ(location.GetTollPrefixCount(), 2);
  char prefix[8];
  // Prefixes count from 0, so index 1 of "555,556" is 556.
  ASSERT_TRUE(location.GetTollPrefix(1, prefix, sizeof prefix));
  EXPECT_STREQ(prefix, "556");
  EXPECT_EQ(std::string(CModemLine::TrainingDialString()), "P9,1") << "pulse, with the local access code";
  struct Pick {
    const char* how;
    std::function<BOOL(CTapiLocation&)> select;
    DWORD id;  // 0: none
  };
  const Pick picks[] = {
      {"by id", [](CTapiLocation& l) { return l.SelectById(7); }, 7},
      {"by index", [](CTapiLocation& l) { return l.SelectByIndex(0); }, 0},  // sub-key order: Away first
      {"by name", [](CTapiLocation& l) { return l.SelectByName("Home"); }, 3},
      {"past the end", [](CTapiLocation& l) { return l.SelectByIndex(2); }, 0},
  };
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.how);
    // A new object for each row, so an earlier selection cannot make a failed one look right.
    CTapiLocation l;
    const BOOL selected = p.select(l);
    // For this row the id of 0 does not mean "none": the selection succeeds and is checked by name
    // instead.
    if (std::string(p.how) == "by index") {
      EXPECT_TRUE(selected);
      EXPECT_EQ(std::string(l.GetName()), "Away");
    } else {
      EXPECT_EQ(selected != FALSE, p.id != 0);
      if (p.id) {
        EXPECT_EQ(l.GetPermanentId(), p.id);
      }
    }
  }
  CTapiCallingCard card;
  ASSERT_TRUE(card.SelectCurrentPreferred());
  EXPECT_EQ(std::string(card.GetName()), "Travel card");
  EXPECT_EQ(card.GetCardNumberDigits(), 10u);
  EXPECT_EQ(std::string(card.GetSameAreaRule()), "7G");
  EXPECT_EQ(std::string(card.GetLongDistanceRule()), "7FG");
  EXPECT_EQ(std::string(card.GetInternationalRule()), "7EFG");
  CTapiCallingCard office;
  ASSERT_TRUE(office.SelectByName("Office card"));
  EXPECT_EQ(office.GetPermanentId(), 11u);
  EXPECT_TRUE(office.SelectById(12));
  EXPECT_EQ(std::string(office.GetName()), "Travel card");
  EXPECT_TRUE(office.SelectByIndex(0));  // sub-key order: Office first
  EXPECT_EQ(office.GetPermanentId(), 11u);
  EXPECT_FALSE(office.SelectByIndex(2));

  struct Translation {
    const char* number;
    const CTapiCallingCard* card;
    const char* dialable;
  };
  // Each result is an access code followed by the rule's digits. Within area 20 it is "9,", the
  // local code; for the rest it is "8,". Abroad, "00EFG" gives 00, 1, 212 and 5550100. A card
  // replaces the country's rule but not the access code, so the same area with the card is "9,"
  // and 7 and 79460000.
  const Translation translations[] = {
      {"+44 (20) 7946 0000", nullptr, "9,79460000"},           // the same area
      {"+44 (161) 496 0000", nullptr, "8,01614960000"},        // another area
      {"+1 (212) 555 0100", nullptr, "8,0012125550100"},       // another country
      {"+44 (20) 7946 0000", &card, "9,779460000"},            // the same area on the travel card
      {"+44 (161) 496 0000", &card, "8,71614960000"},
      {"+1 (212) 555 0100", &card, "8,712125550100"},
  };
  for (const Translation& t : translations) {
    SCOPED_TRACE(std::string(t.number) + (t.card ? " with the card" : ""));
    EXPECT_EQ(Dialable(line, t.number, t.card), t.dialable);
  }

  // A change of location reaches the application, which flushes its cache: views select again.
  const DWORD generation = app->GetTranslateCapsGeneration();
  ASSERT_EQ(app->SetCurrentLocation(7), 0);
  // The change arrives through messages, so the owner's are taken in each round; a generation
  // other than the one noted means that the cache was flushed.
  for (int i = 0; i < 2000 && app->GetTranslateCapsGeneration() == generation; ++i) {
    owner->Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(app->GetTranslateCapsGeneration(), generation);
  EXPECT_FALSE(location.IsSelected()) << "its entry went with the cache";
  ASSERT_TRUE(location.SelectCurrent());
  EXPECT_EQ(std::string(location.GetName()), "Away");

  ASSERT_EQ(app->SetCurrentLocation(3), 0);
  // The flush dropped the view's entry, so it has to be selected again before it can be asked
  // anything.
  ASSERT_TRUE(location.SelectCurrent());
  EXPECT_FALSE(location.IsTollNumber("+44 (20) 7946 0000"));
  const DWORD before = app->GetTranslateCapsGeneration();
  // What is added is the prefix of the local number, not the whole of it: 7946 0000 gives the 794
  // that ends the list below.
  ASSERT_EQ(line->SetTollList("+44 (20) 7946 0000", LINETOLLLISTOPTION_ADD), 0);
  for (int i = 0; i < 2000 && app->GetTranslateCapsGeneration() == before; ++i) {
    owner->Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(location.SelectCurrent());
  EXPECT_TRUE(location.IsTollNumber("+44 (20) 7946 0000")) << "the added prefix is honoured";
  EXPECT_EQ(std::string(location.GetTollPrefixList()), "555,556,794");
}

TEST_F(ModemCalls, TheExchangeKilledMidCallDisconnectsBothEndsAndANewCallGoesThroughOneStartedOnDemand) {
  const std::string log = qztest::Root() + "/talker";
  Peer talker("modem_talker", {exchange.name(), log, "lost"});
  ASSERT_GT(talker.pid(), 0);
  CallTalker(line, *owner, seen, log);
  // Nothing but the lost connection tells the two ends that their call is gone, and both have to
  // report it as DISCONNECTED.
  exchange.Kill();
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgCallState, LINECALLSTATE_DISCONNECTED)));
  EXPECT_EQ(line->Hangup(), 0);
  EXPECT_EQ(line->GetCallState(), 0);
  // The new exchange knows a line only once that line has registered with it. Waiting for the
  // peer's file keeps this call from reaching an exchange that has no 5550102 yet.
  WaitFor(log + ".again");
  seen.clear();
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "Bob", 0, 0), 0) << "through a new exchange of the same name";
  EXPECT_TRUE(PumpUntil(*owner, seen, [](const Msg& m) { return m.msg == kModemMsgConnected; }));
  // The peer has finished answering by then, so hanging up next ends an established call and gives
  // it the full ending it checks for.
  WaitFor(log + ".answered2");
  EXPECT_EQ(line->Hangup(), 0);
  talker.ExpectPassed();
  qz::exchange::ControlClient(exchange.name()).Stop();  // the one started on demand
}

TEST_F(ModemCalls, ALineInACallWithAThirdRootIsBusy) {
  const std::string log = qztest::Root() + "/talker", third = qztest::Root() + "/third";
  Peer talker("modem_talker", {exchange.name(), log, "hold"});
  ASSERT_GT(talker.pid(), 0);
  WaitReady(log);
  Peer cy("modem_third_caller", {exchange.name(), third});
  ASSERT_GT(cy.pid(), 0);
  // Cy's call is connected from here on, which makes Bob's line engaged by a call rather than by
  // merely being off hook as in the earlier busy test.
  WaitFor(third + ".connected");
  ASSERT_EQ(line->SetAudioRoute(3), 0);
  ASSERT_EQ(line->MakeCall("5550102", nullptr, "Bob", 0, 0), 0);
  ASSERT_TRUE(PumpUntil(*owner, seen, Is(kModemMsgEnded, LINEDISCONNECTMODE_BUSY)));
  EXPECT_EQ(line->GetCallState(), 4);
  const auto busy = Measured(exchange.name(), "5550101", true, Hears(480, 620));
  EXPECT_TRUE(Hears(480, 620)(busy)) << "busy tone (480 + 620 Hz) at the caller's loudspeaker: " << busy.levelDb
                                      << " dBFS, " << busy.frequency << " Hz";
  EXPECT_EQ(line->Hangup(), 0);
  // Lets Cy hang up. Cy is waited for first because Bob's role holds its call until the far end
  // has gone.
  std::ofstream(third) << "done";
  cy.ExpectPassed();
  talker.ExpectPassed();  // Cy hung up: the far end went
}

}  // namespace
