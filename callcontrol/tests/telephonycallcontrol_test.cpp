// The H.324 call control over the recording fakes: creation and its undoing, the terminal
// capabilities, kesh20's events, the hidden window, the guards and clamps of the operations, and a
// video connection racing a hang-up.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "child_machine.h"
#include "fakebackends.h"
#include "internetprocessor.h"
#include "objecttoken.h"
#include "telephonycallcontrol.h"
#include "test_env.h"
#include "testregistry.h"
#include "user/user.h"

namespace {

using cfx::Backend;
using cfxtest::FakeBackends;
using cfxtest::FakeCall;

// The fixture creates with the application name "Ombrel" and the company name "Velor", which is
// the tail of this path in reverse order.
constexpr char kSettings[] = "SOFTWARE\\Velor\\Ombrel";
constexpr char kH324[] = "SOFTWARE\\Velor\\H324Cfg\\Settings\\H324";
constexpr char kH324Web[] = "SOFTWARE\\Velor\\H324Cfg\\Settings\\H324WEB";
constexpr DWORD kDevice = 3;
// An arbitrary link value that goes in as the datum of event 101 and must come out unchanged as
// the comm handle and in both channels.
constexpr DWORD kLink = 0x00C0FFEE;

// The H.324 settings chain and the video key, as the installation makes them.
void Install() {
  // The Config value names the key under which the H.324 settings live, so the two settings paths
  // above can be reached only through this entry.
  ASSERT_TRUE(cfxtest::PutText("SOFTWARE\\Velor\\Purasound\\Component1\\dsvd", "Config", "SOFTWARE\\Velor\\H324Cfg"));
  ASSERT_TRUE(cfxtest::PutDword(std::string(kSettings) + "\\video", "Installed", 1));
}

// One notification as the window received it. The flag keeps a sent message apart from a posted
// one, because the tests check the manner of delivery as well as the values.
struct Note {
  WPARAM code;
  LPARAM datum;
  bool sent;
  bool operator==(const Note&) const = default;
};
// Lets a failed comparison print the code and the datum instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.code << ", " << n.datum << (n.sent ? ", sent}" : "}");
}

// The window procedure is a plain function, so it finds the live Window's list here. There is room
// for one Window at a time, and without one the pointer is null and nothing is recorded.
std::vector<Note>* gNotes = nullptr;
UINT gMessage = 0;

LRESULT NotifyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == gMessage && gNotes != nullptr) {
    // InSendMessage is true only for a message sent by another thread. A sent event must therefore
    // be raised on a second thread, as Event does, to be recorded as sent.
    gNotes->push_back({wParam, lParam, InSendMessage() != FALSE});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Serves every window of this thread, the call control's hidden one included, until the queue is
// empty. PeekMessage also lets messages sent by other threads through to their window procedures.
void PumpOnce() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&msg);
  }
}

// Pumps until `done`, within a generous bound of real time that only ever fails a test.
bool PumpUntil(const std::function<bool()>& done) {
  // Up to 20000 rounds with a wait of at most 1 ms each, cut short by arriving input. Messages are
  // handled before done is asked, so what is already queued can make it true.
  for (int i = 0; i < 20000; ++i) {
    PumpOnce();
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
  return false;
}

// The connection's window: what the call control posts and sends to it.
class Window {
 public:
  Window() {
    // Both sides register the same text and so get the same number for the session. The control
    // needs no further agreement with this window.
    gMessage = RegisterWindowMessageA(kPotsCallControlMessage);
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = "TelephonyCallControlTestNotify";
    // From the second Window on, the class is already registered and this call fails. That changes
    // nothing, since the earlier registration has the same procedure.
    RegisterClassA(&wc);
    hwnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Set last, so that the messages of the window's own creation are not looked at.
    gNotes = &notes;
  }
  ~Window() {
    // Cleared before the window goes, so that anything still arriving is not written into a list
    // that is about to be destroyed.
    gNotes = nullptr;
    DestroyWindow(hwnd);
  }
  // Pumps first, so posted messages are in, and then hands over the list and leaves an empty one.
  // Each call returns only what came since the call before it.
  std::vector<Note> Take() {
    PumpOnce();
    std::vector<Note> out;
    out.swap(notes);
    return out;
  }
  HWND hwnd = nullptr;
  std::vector<Note> notes;
};

// The probe is a bare function pointer without context, so the facts it reports have to be global.
// A test sets them before Create.
cfx::ProcessorFacts gCpu;
cfx::ProcessorFacts Cpu() { return gCpu; }

class TelephonyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The settings have to exist before Create, which finds the H.324 key through them and writes
    // the terminal capabilities there.
    Install();
    gCpu = cfx::ProcessorFacts{300000000, TRUE, 2, 6, TRUE, FALSE};
    cfx::SetProcessorProbe(&Cpu);
    cc_.SetWindow(window_.hwnd);
    ASSERT_EQ(cc_.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), 0);
    // Forgets the calls that Create made, so that a test counts only those of its own operations.
    fakes_.ClearCalls();
    // These exports report success as 1 and failure as 0. The default set here makes starting,
    // answering and stopping succeed unless a test overrides it.
    for (const char* name : {"KESH_StartVideo", "KESH_AnswerVideo", "KESH_StopVideo"}) {
      fakes_.SetResult(Backend::Kesh, name, 1);
    }
  }
  void TearDown() override {
    // Harmless after a test that has already released, since a second Release answers 0.
    cc_.Release();
    cfx::SetProcessorProbe(nullptr);
  }
  // kesh20's event on the fakes' thread while this thread pumps (32 and 33 are sent to it).
  DWORD Event(DWORD event, DWORD data = 0) {
    std::atomic<bool> done{false};
    // A starting value that no test expects, so that an event which nobody answered is not
    // mistaken for the answer 0.
    DWORD result = 0xFFFFFFFF;
    std::thread t([&] {
      fakes_.DeliverKesh(event, data, 0, &result);
      done = true;
    });
    // The thread can't simply be joined here. A sent message needs this thread to serve it, and a
    // blocked join would leave both threads waiting for each other. Once done is set, the result
    // has been written and the join returns promptly.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    t.join();
    return result;
  }
  // The hidden window's message, posted from this process as kesh20 posts it.
  void PostToSupport(WPARAM wParam, LPARAM lParam) {
    ASSERT_TRUE(PostMessageA(cc_.SupportWindow(), CKeshSupportWnd::Message(), wParam, lParam));
  }
  // The names in call order since the last ClearCalls, for tests where the sequence matters and
  // the arguments do not.
  std::vector<std::string> KeshCalls() {
    std::vector<std::string> names;
    for (const FakeCall& c : fakes_.Calls(Backend::Kesh)) names.push_back(c.name);
    return names;
  }

  // The order of these members matters: the control is declared last and so destroyed first, while
  // the window and the fake modules that it refers to still exist.
  FakeBackends fakes_;
  Window window_;
  CTelephonyCallControl cc_;
};

// --- Create and Release ---------------------------------------------------------------------------

TEST(TelephonyCreate, EachFailingStepUndoesOnlyWhatThisAttemptDid) {
  Install();
  struct Row {
    const char* what;
    std::function<void(FakeBackends&)> arrange;
    int code;
    std::vector<std::string> kesh;  // kesh20's calls, in order
    std::vector<std::string> zqv;
  };
  // What kesh20 sees when a step after KESH_Open fails: the two calls that succeeded, undone in
  // reverse order.
  const std::vector<std::string> opened{"KESH_RegisterVoiceApp", "KESH_Open", "KESH_Close", "KESH_DeRegisterVoiceApp"};
  // A step that failed is not itself undone. A refused registration has no deregistration, and a
  // refused open has no close but does deregister. In the callback row the second
  // zqvRegisterCallback belongs to the undoing, ahead of zqvRelease. That export reports failure
  // with a nonzero value, unlike the kesh20 exports and zqvCreate, where 0 is the failure.
  const Row rows[] = {
      {"kesh20 missing", [](FakeBackends& f) { f.Remove(Backend::Kesh); }, VFX_ERR_CREATE_KESH_LOAD, {}, {}},
      {"registration",
       [](FakeBackends& f) { f.SetResult(Backend::Kesh, "KESH_RegisterVoiceApp", 0); },
       VFX_ERR_CREATE_KESH_REGISTER_APP,
       {"KESH_RegisterVoiceApp"},
       {}},
      {"KESH_Open",
       [](FakeBackends& f) { f.SetResult(Backend::Kesh, "KESH_Open", 0); },
       VFX_ERR_CREATE_KESH_OPEN,
       {"KESH_RegisterVoiceApp", "KESH_Open", "KESH_DeRegisterVoiceApp"},
       {}},
      {"zqv missing", [](FakeBackends& f) { f.Remove(Backend::Zqv); }, VFX_ERR_CREATE_ZQV_LOAD, opened, {}},
      {"zqvCreate",
       [](FakeBackends& f) { f.SetResult(Backend::Zqv, "zqvCreate", 0); },
       VFX_ERR_CREATE_ZQV_CREATE,
       opened,
       {"zqvCreate"}},
      {"zqvRegisterCallback",
       [](FakeBackends& f) { f.SetResult(Backend::Zqv, "zqvRegisterCallback", 1); },
       VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV,
       opened,
       {"zqvCreate", "zqvRegisterCallback", "zqvRegisterCallback", "zqvRelease"}},
      {"morvek missing",
       [](FakeBackends& f) { f.Remove(Backend::Morvek); },
       VFX_ERR_CREATE_MORVEK_LOAD,
       opened,
       {"zqvCreate", "zqvRegisterCallback", "zqvRegisterCallback", "zqvRelease"}},
  };
  Window window;
  // All rows run twice, the second time with the audio stack also in use elsewhere, to see that
  // undoing gives back one use and does not unload it for others.
  for (bool morvekHeld : {false, true}) {
    for (const Row& row : rows) {
      // New fakes for each row, so that a removed module or a changed result does not reach the
      // next one.
      FakeBackends fakes;
      row.arrange(fakes);
      // Another call control's use of the audio stack survives this one's failure.
      const bool held = morvekHeld && cfx::AcquireMorvek() != nullptr;
      {
        // The control lives in an inner scope and is gone before the other use of the audio stack
        // is given back below.
        CTelephonyCallControl cc;
        cc.SetWindow(window.hwnd);
        EXPECT_EQ(cc.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), row.code) << row.what;
        EXPECT_FALSE(cc.InState(CALLCLASS_STATE_CREATED)) << row.what;
        EXPECT_EQ(cc.SupportWindow(), nullptr) << row.what;
        std::vector<std::string> kesh, zqv;
        for (const FakeCall& c : fakes.Calls(Backend::Kesh)) kesh.push_back(c.name);
        for (const FakeCall& c : fakes.Calls(Backend::Zqv)) zqv.push_back(c.name);
        EXPECT_EQ(kesh, row.kesh) << row.what;
        EXPECT_EQ(zqv, row.zqv) << row.what;
        for (Backend b : cfx::kAllBackends) {
          // With the stack held, one use must remain. In the row where morvek can't be loaded,
          // nothing could be acquired either, so held is false and the count expected is 0 in both
          // passes.
          const int expected = held && b == Backend::Morvek ? 1 : 0;
          EXPECT_EQ(cfx::BackendUseCount(b), expected) << row.what << " backend " << static_cast<int>(b);
        }
        // A control that failed to create must not stay listed, or the handler would keep a
        // pointer to an object about to be destroyed.
        EXPECT_TRUE(CH324ChannelHandler::Instance().CallControls().Snapshot().empty()) << row.what;
        // A late event of the closed modem control reaches nothing.
        fakes.DeliverKesh(108, 0, 0);
        EXPECT_TRUE(window.Take().empty()) << row.what;
      }
      if (held) cfx::Release(Backend::Morvek);
    }
  }
}

// Registering the message fails only with the session's table of names full, so that step is failed
// in a child with a session of its own.
QZTEST_CHILD_ROLE(telephony_create_with_the_names_full) {
  Install();
  FakeBackends fakes;
  int names = 0;
  // Fills the table with distinct names until one is refused. The longest plain name,
  // "Filler19999", has 11 characters and the shortest target length is 12, so resize only pads and
  // does not cut off the digits that make the names differ. The lengths run from 12 to 251.
  for (; names < 20000; ++names) {
    std::string name = "Filler" + std::to_string(names);
    name.resize(12 + names % 240, 'x');
    if (RegisterWindowMessageA(name.c_str()) == 0) break;
  }
  // Becomes 1 only if the loop was ended by a refusal after at least one success. Reaching the
  // limit of 20000 would mean that the table was not full, and the rest of the line would prove
  // nothing.
  std::string line = "created names=" + std::to_string(names > 0 && names < 20000);
  {
    CTelephonyCallControl cc;
    line += " code=" + std::to_string(cc.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"));
    // Counted while the control still exists, so the zeros are the failed Create's own undoing and
    // not the destructor's.
    int uses = 0;
    for (Backend b : cfx::kAllBackends) uses += cfx::BackendUseCount(b);
    line += " uses=" + std::to_string(uses) + " kesh=" + std::to_string(fakes.Calls(Backend::Kesh).size()) +
            " window=" + std::to_string(cc.SupportWindow() != nullptr);
  }
  qztest::PrintLine(line);
  return 0;
}

TEST(TelephonyCreate, RegisteringItsMessageFailsWithTheSessionsNamesFull) {
  // Names registered in a session can't be taken back by the program, so filling the table here
  // would spoil the later tests. The child prints one line, and that line is the whole result.
  qztest::ChildMachine child("full", {"telephony_create_with_the_names_full", "full-names", {}, nullptr});
  // The zeros show the order within Create: the message is registered before any module is loaded
  // and before the hidden window is made.
  EXPECT_EQ(child.Expect("created "),
            "created names=1 code=" + std::to_string(VFX_ERR_CREATE_REGISTER_WINDOW_MSG) + " uses=0 kesh=0 window=0");
}

TEST_F(TelephonyTest, CreateBindsEverythingOnceAndReleaseGivesItBack) {
  EXPECT_TRUE(cc_.InState(CALLCLASS_STATE_CREATED));
  EXPECT_NE(cc_.SupportWindow(), nullptr);
  EXPECT_EQ(CH324ChannelHandler::Instance().CallControls().Snapshot().size(), 1u);
  // A second Create registers nothing.
  EXPECT_EQ(cc_.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), 0);
  // The list was empty after SetUp, so it would show any call made by the second Create.
  EXPECT_TRUE(fakes_.Calls(Backend::Kesh).empty());
  EXPECT_EQ(CH324ChannelHandler::Instance().CallControls().Snapshot().size(), 1u);

  EXPECT_EQ(cc_.Release(), 0);
  // The reverse of the order in which Create registered and opened.
  EXPECT_EQ(KeshCalls(), (std::vector<std::string>{"KESH_Close", "KESH_DeRegisterVoiceApp"}));
  const auto zqv = fakes_.Calls(Backend::Zqv);
  ASSERT_EQ(zqv.size(), 2u);
  EXPECT_EQ(zqv[0].name, "zqvRegisterCallback");
  // Argument 1 is the callback. Passing 0 takes it away before the instance is released, so that
  // no indication can arrive for a control that is going.
  EXPECT_EQ(zqv[0].args[1], 0u);
  EXPECT_EQ(zqv[1].name, "zqvRelease");
  for (Backend b : cfx::kAllBackends) EXPECT_EQ(cfx::BackendUseCount(b), 0) << static_cast<int>(b);
  EXPECT_TRUE(CH324ChannelHandler::Instance().CallControls().Snapshot().empty());
  EXPECT_EQ(cc_.SupportWindow(), nullptr);
  EXPECT_EQ(cc_.Release(), 0);
  // After Release an operation is refused like one on a control that was not created.
  EXPECT_EQ(cc_.InitiateCall("5550101"), VFX_ERR_KESH_NOT_CREATED);
}

TEST(TelephonyCreate, TheModulesGetTheWindowTheDeviceAndTheInstanceName) {
  Install();
  FakeBackends fakes;
  Window window;
  CTelephonyCallControl cc;
  // The window is set before Create, so that it is in place when the first event arrives.
  cc.SetWindow(window.hwnd);
  ASSERT_EQ(cc.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), 0);
  const auto reg = fakes.CallsTo(Backend::Kesh, "KESH_RegisterVoiceApp");
  ASSERT_EQ(reg.size(), 1u);
  // The fakes record each argument as a 64-bit number, so the handle is turned back through
  // uintptr_t before it is compared.
  EXPECT_EQ(reinterpret_cast<HWND>(static_cast<uintptr_t>(reg[0].args[0])), cc.SupportWindow());
  EXPECT_EQ(reg[0].args[1], kDevice);
  const auto create = fakes.CallsTo(Backend::Zqv, "zqvCreate");
  ASSERT_EQ(create.size(), 1u);
  // The instance name puts the company before the application, although Create takes them the
  // other way round.
  EXPECT_EQ(create[0].texts[0], "Velor\\Ombrel");
  EXPECT_EQ(create[0].texts[1], "Channel Open Indication Listen ZQV");
  cc.Release();
}

// --- Terminal capabilities ------------------------------------------------------------------------

TEST(TelephonyTermCaps, DefaultsFollowTheClockAndTheExtensions) {
  struct Row {
    DWORD clock;
    bool svq;
    DWORD tx[3], rx[3];
  };
  // The numbers are minimum picture intervals for SQCIF, QCIF and CIF: 1 is fastest, larger is
  // slower, and 0 means that the format is not offered. The rows sit on the edges of the clock
  // ranges. 166000000 already has the faster values and 165999999 does not, while 200000000 still
  // sends CIF at 3 and one hertz more gives 2. Without the extensions CIF is 0.
  const Row rows[] = {
      {150000000, true, {2, 2, 6}, {2, 2, 6}},  {200000000, true, {2, 2, 3}, {1, 1, 4}},
      {200000001, true, {1, 1, 2}, {1, 1, 4}},  {132999999, true, {3, 3, 6}, {2, 2, 6}},
      {133000000, false, {2, 2, 0}, {2, 2, 0}}, {166000000, true, {2, 2, 3}, {1, 2, 5}},
      {165999999, true, {2, 2, 6}, {2, 2, 6}},  {300000000, true, {1, 1, 1}, {1, 1, 3}},
      {1, true, {1, 1, 1}, {1, 1, 3}},  // unknown: faster than every row
  };
  for (const Row& row : rows) {
    cfx::H324TermCapsInput in;
    in.clockHz = row.clock;
    in.svq = row.svq;
    const cfx::H324TermCaps caps = cfx::ComputeH324TermCaps(in);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(caps.tx[i], row.tx[i]) << row.clock << " tx " << i;
      EXPECT_EQ(caps.rx[i], row.rx[i]) << row.clock << " rx " << i;
    }
  }
  // The six stored places are the three send intervals followed by the three receive intervals, so
  // index 1 replaces tx[1] and index 5 replaces rx[2]. Places left at 0 keep the computed default.
  // The stored CIF interval 7 holds even without the extensions, whose absence makes tx[2] 0.
  cfx::H324TermCapsInput stored;
  stored.clockHz = 150000000;
  stored.stored[1] = 9;
  stored.stored[5] = 7;
  const cfx::H324TermCaps caps = cfx::ComputeH324TermCaps(stored);
  EXPECT_EQ(caps.tx[1], 9u);
  EXPECT_EQ(caps.rx[2], 7u);
  EXPECT_EQ(caps.tx[0], 2u);
  EXPECT_EQ(caps.tx[2], 0u);
}

TEST(TelephonyTermCaps, WritesTheSettingsAndTheFormats) {
  // The intervals that a user stores are read from this key, and the resulting capabilities are
  // written below the H.324 key, one subkey for each format.
  const std::string video = std::string(kSettings) + "\\video";
  const std::string sq = std::string(kH324) + "\\Lcl_H263SQCIF_CAP";
  const std::string q = std::string(kH324) + "\\Lcl_H263QCIF_CAP";
  const std::string c = std::string(kH324) + "\\Lcl_H263CIF_CAP";
  struct Row {
    const char* what;
    DWORD clock;
    bool svq, lxq;
    // 0 means that no interval is stored, so the row leaves the value absent. FruTarget needs an
    // optional instead, because a stored 0 differs from no value.
    DWORD storedTxQcif;
    std::optional<DWORD> fru;
    int mode;
    // Tx and Rx of SQCIF, QCIF, CIF as stored afterwards (nullopt: not written).
    std::optional<DWORD> tx[3], rx[3];
  };
  // With streaming extensions FruTarget is added to each receive interval and the send side is
  // left alone. At 300 MHz the receive defaults are 1, 1, 3, so a target of 4 gives 5, 5, 7, no
  // value counts as 1 and gives 2, 2, 4, and 0 changes nothing. The QCIF restriction clears the
  // send side of the other two formats and does not touch receiving.
  const Row rows[] = {
      {"150 MHz, packed integers", 150000000, true, false, 0, {}, 0, {2, 2, 6}, {2, 2, 6}},
      {"200 MHz exactly", 200000000, true, false, 0, {}, 0, {2, 2, 3}, {1, 1, 4}},
      {"no packed integers: no CIF", 150000000, false, false, 0, {}, 0, {2, 2, 0}, {2, 2, std::nullopt}},
      {"a stored interval", 150000000, true, false, 5, {}, 0, {2, 5, 6}, {2, 2, 6}},
      {"streaming, no FruTarget: 1", 300000000, true, true, 0, {}, 0, {1, 1, 1}, {2, 2, 4}},
      {"streaming, FruTarget 4", 300000000, true, true, 0, 4u, 0, {1, 1, 1}, {5, 5, 7}},
      {"streaming, FruTarget 0", 300000000, true, true, 0, 0u, 0, {1, 1, 1}, {1, 1, 3}},
      {"streaming, FruTarget 31 is read as 1", 300000000, true, true, 0, 31u, 0, {1, 1, 1}, {2, 2, 4}},
      {"QCIF only", 300000000, true, false, 0, {}, kTelephonyRestrictQcif, {0, 1, 0}, {1, 1, 3}},
  };
  for (const Row& row : rows) {
    Install();
    // Each row starts from an empty H.324 settings key.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\H324Cfg\\Settings");
    // The row before may have stored these two values, and Install does not remove them.
    cfxtest::DeleteValue(video, "LclTxQCIFMPI");
    cfxtest::DeleteValue(video, "FruTarget");
    if (row.storedTxQcif != 0) cfxtest::PutDword(video, "LclTxQCIFMPI", row.storedTxQcif);
    if (row.fru) cfxtest::PutDword(video, "FruTarget", *row.fru);
    // Set before Create, which asks the probe and writes the capabilities in the same call. The
    // facts are passed in the order clock, genuine, model, one more number, then the two extension
    // flags.
    gCpu = cfx::ProcessorFacts{row.clock, TRUE, 8, 6, row.svq ? TRUE : FALSE, row.lxq ? TRUE : FALSE};
    cfx::SetProcessorProbe(&Cpu);
    FakeBackends fakes;
    CTelephonyCallControl cc;
    ASSERT_EQ(cc.Create(nullptr, kTelephonyOwnsLine | row.mode, kDevice, "Ombrel", "Velor"), 0) << row.what;
    EXPECT_EQ(cfxtest::Dword(kH324, "Lcl_Cpu_SVQ"), row.svq ? 1u : 0u) << row.what;
    EXPECT_EQ(cfxtest::Dword(kH324, "Lcl_Cpu_LXQ"), row.lxq ? 1u : 0u) << row.what;
    EXPECT_EQ(cfxtest::Dword(kH324, "Lcl_Cpu_Model"), 8u) << row.what;
    EXPECT_EQ(cfxtest::Dword(kH324, "Lcl_Cpu_Genuine_Velor"), 1u) << row.what;
    // In the order of the tx and rx columns, so that index i is the same format on both sides of
    // the comparison.
    const std::string keys[3] = {sq, q, c};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cfxtest::Dword(keys[i], "Tx_MPI"), row.tx[i]) << row.what << " tx " << i;
      EXPECT_EQ(cfxtest::Dword(keys[i], "Rx_MPI"), row.rx[i]) << row.what << " rx " << i;
    }
    // Gives the modules back before this row's fakes are destroyed at the end of the loop body.
    cc.Release();
  }
  cfx::SetProcessorProbe(nullptr);
}

TEST(TelephonyTermCaps, WithoutTheVideoKeyOnlyTheProcessorIsWritten) {
  Install();
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\H324Cfg\\Settings");
  // With this key gone there is nothing to read the stored intervals from, and the whole step for
  // the formats is left out.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kSettings) + "\\video").c_str());
  FakeBackends fakes;
  CTelephonyCallControl cc;
  ASSERT_EQ(cc.Create(nullptr, kTelephonyOwnsLine | kTelephonyRestrictQcif, kDevice, "Ombrel", "Velor"), 0);
  EXPECT_TRUE(cfxtest::Dword(kH324, "Lcl_Cpu_SVQ").has_value());
  EXPECT_FALSE(cfxtest::Dword(std::string(kH324) + "\\Lcl_H263QCIF_CAP", "Tx_MPI").has_value());
  EXPECT_FALSE(cfxtest::Dword(std::string(kH324) + "\\Lcl_H263CIF_CAP", "Tx_MPI").has_value())
      << "the QCIF restriction is skipped with the rest";
  cc.Release();
  // Restores the video key for the tests that follow, because the registry outlives this one.
  Install();
}

// --- kesh20's events ------------------------------------------------------------------------------

TEST_F(TelephonyTest, EveryEventOfTheTableBecomesItsCode) {
  struct Row {
    DWORD event;
    WPARAM code;
    bool sent;
    bool clearsPlaced;
  };
  // Events 106 and 501 end in the same code. Events 502 and 503 are sent, so kesh20 waits until
  // the window has dealt with them, and the others are posted. The last column marks the events
  // after which the placed call counts as over.
  const Row rows[] = {
      {102, CFX_CB_VIDEO_DISCONNECTED, false, false},
      {103, CFX_CB_VIDEO_NOCARRIER, false, true},
      {104, CFX_CB_VIDEO_NOANSWER, false, true},
      {105, CFX_CB_VIDEO_NODIALTONE, false, true},
      {106, CFX_CB_VIDEO_INCOMING, false, false},
      {107, CFX_CB_VIDEO_RING, false, false},
      {108, CFX_CB_AUDIO_CONNECTED, false, false},
      {109, CFX_CB_AUDIO_DISCONNECTED, false, false},
      {110, CFX_CB_VIDEO_RINGS_STOPPED, false, true},
      {111, CFX_CB_AUDIO_INCOMING, false, false},
      {200, CFX_CB_VIDEO_REMOTE_HANGUP, false, false},
      {201, CFX_CB_DISCONNECT_BUSY, false, false},
      {202, CFX_CB_DISCONNECT_NOANSWER, false, false},
      {203, CFX_CB_DISCONNECT_UNKNOWN, false, false},
      {300, CFX_CB_MODEM_RETRAINING, false, false},
      {301, CFX_CB_MODEM_RATE_UPDATE, false, false},
      {501, CFX_CB_VIDEO_INCOMING, false, false},
      {502, CFX_CB_TAPI_INUSE, true, false},
      {503, CFX_CB_TAPI_FREE, true, false},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(cc_.InitiateCall(""), 0) << row.event;
    // Set by hand for two reasons. It shows that an event does not touch this flag, and it keeps
    // the hang-up below valid in the rows where the event clears the requested flag, since a
    // hang-up without either flag is refused.
    cc_.SetState(kH324VideoAnswering);
    EXPECT_EQ(Event(row.event, 28800), 0u) << row.event;
    EXPECT_EQ(window_.Take(), (std::vector<Note>{{row.code, 28800, row.sent}})) << row.event;
    EXPECT_EQ(cc_.InState(kH324VideoRequested), !row.clearsPlaced) << row.event;
    EXPECT_TRUE(cc_.InState(kH324VideoAnswering)) << row.event << ": only the placed flag is an event's";
    EXPECT_EQ(cc_.HangupCall(), 0);
    // Drops whatever the hang-up may have posted, so that the next row compares only its own
    // event.
    window_.Take();
  }
  // The values lie next to the ranges of the table, where a wrong bound would show. Event 101 is
  // left out because it is known and has a path of its own.
  for (DWORD unknown : {0u, 100u, 112u, 204u, 302u, 500u, 504u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Event(unknown, 1), 0u) << unknown;
  }
  EXPECT_TRUE(window_.Take().empty());
}

TEST_F(TelephonyTest, AVideoConnectionMakesAndAnnouncesBothChannels) {
  ASSERT_EQ(cc_.InitiateCall(""), 0);
  // Static, because the control keeps the address itself after the handler has returned. The check
  // further down compares pointers and not contents.
  static const BYTE indicators[kIndicatorBlockSize] = {1, 2, 3};
  fakes_.SetHandler(Backend::Kesh, "KESH_GetAudioVisualIndicators", [](const FakeCall& c) {
    *c.Pointer<const BYTE*>(1) = indicators;
    return int64_t{0};
  });
  EXPECT_EQ(Event(101, kLink), 0u);
  const std::vector<Note> notes = window_.Take();
  // The order is part of the contract: both channels are announced before either CONNECTED, whose
  // datum is 0 for the first and 1 for the second. A receiver has the channels in hand by the time
  // it hears of the connection.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].code, static_cast<WPARAM>(CFX_CB_VIDEO_TX_CHANNEL_ACK));
  EXPECT_EQ(notes[1].code, static_cast<WPARAM>(CFX_CB_VIDEO_RX_CHANNEL_REQ));
  EXPECT_EQ(notes[2], (Note{CFX_CB_VIDEO_CONNECTED, 0, false}));
  EXPECT_EQ(notes[3], (Note{CFX_CB_VIDEO_CONNECTED, 1, false}));
  EXPECT_EQ(cc_.IsConnected(), 1);
  EXPECT_EQ(CH324ChannelHandler::Instance().IsConnected(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cc_.GetCommHandle()), kLink);
  EXPECT_EQ(cc_.IndicatorBlock(), indicators);

  // The channels travel as typed tokens and carry the link value through the comm block.
  auto* send = dynamic_cast<CH324Channel*>(cfx::ResolveToken<CChannel>(cfx::ParamToken(notes[0].datum)));
  auto* receive = dynamic_cast<CH324Channel*>(cfx::ResolveToken<CChannel>(cfx::ParamToken(notes[1].datum)));
  ASSERT_NE(send, nullptr);
  ASSERT_NE(receive, nullptr);
  // The acknowledged channel is the send side and the requested one is the receive side, and both
  // tokens lead to the very objects that the control holds.
  EXPECT_EQ(send, cc_.SendChannel());
  EXPECT_EQ(receive, cc_.ReceiveChannel());
  EXPECT_TRUE(send->IsSend() && send->IsVideo());
  EXPECT_TRUE(receive->IsReceive() && receive->IsVideo());
  // The two channels share one block, so the link value is the same seen from either of them.
  EXPECT_EQ(send->ChannelBlock(), receive->ChannelBlock());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(send->CallHandle()), kLink);
  EXPECT_EQ(CH324ChannelHandler::Instance().Channels().Snapshot().size(), 2u);
  // With the video connected, a further answer is refused and the connection stays as it is.
  EXPECT_EQ(cc_.AnswerCall(TRUE), CFX_ERR_BAD_ANSWER_CALL_STATE);

  // Hang-up: the channels go, their tokens first, and kesh20 stops the video.
  fakes_.SetResult(Backend::Kesh, "KESH_StopVideo", 1);
  EXPECT_EQ(cc_.HangupCall(), 0);
  // The datum of a message that is handled late may still name a channel that has been deleted.
  // The token then resolves to null, where a plain pointer would lead into freed memory.
  EXPECT_EQ(cfx::ResolveToken<CChannel>(cfx::ParamToken(notes[0].datum)), nullptr);
  EXPECT_EQ(cfx::ResolveToken<CChannel>(cfx::ParamToken(notes[1].datum)), nullptr);
  EXPECT_TRUE(CH324ChannelHandler::Instance().Channels().Snapshot().empty());
  EXPECT_EQ(cc_.IsConnected(), 0);
  EXPECT_EQ(cc_.State() & kH324VideoStates, 0u);
  EXPECT_EQ(cc_.GetCommHandle(), nullptr);
  EXPECT_EQ(cc_.IndicatorBlock(), nullptr);
  const auto stop = fakes_.CallsTo(Backend::Kesh, "KESH_StopVideo");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].args[1], 1u);
}

TEST_F(TelephonyTest, AVideoConnectionWhoseChannelsFailPostsNothingAndAnswers80) {
  fakes_.SetResult(Backend::Kesh, "KESH_StopVideo", 1);
  // The number says which creation from now on fails. With 1 there is no channel at all, and with
  // 2 the send channel already exists when the receive channel fails.
  for (int failing : {1, 2}) {  // the send channel, then the receive channel
    ASSERT_EQ(cc_.InitiateCall(""), 0);
    CH324ChannelHandler::Instance().FailCreateForTesting(failing);
    // kesh20 gets the error as the answer to its event, and the window hears nothing, not even
    // about a send channel that was made.
    EXPECT_EQ(Event(101, kLink), static_cast<DWORD>(CFX_ERR_NETWORK_ERROR)) << failing;
    EXPECT_TRUE(window_.Take().empty()) << failing;
    EXPECT_FALSE(cc_.InState(kH324VideoRequested)) << failing;
    EXPECT_EQ(cc_.IsConnected(), 0) << failing;
    EXPECT_EQ(cc_.ReceiveChannel(), nullptr) << failing;
    // A send channel already made stays recorded until the hang-up, which the answered flag allows.
    EXPECT_EQ(cc_.SendChannel() != nullptr, failing == 2) << failing;
    if (failing == 2) {
      // The failed connection has cleared the requested flag, and without any flag the hang-up
      // would be refused and the send channel would stay.
      cc_.SetState(kH324VideoAnswering);
      EXPECT_EQ(cc_.HangupCall(), 0);
      EXPECT_EQ(cc_.SendChannel(), nullptr);
    } else {
      EXPECT_EQ(cc_.HangupCall(), CFX_ERR_BAD_HANGUP_CALL_STATE) << "nothing is placed any more";
    }
    EXPECT_TRUE(CH324ChannelHandler::Instance().Channels().Snapshot().empty()) << failing;
  }
}

// --- The hidden window ----------------------------------------------------------------------------

TEST_F(TelephonyTest, TheIncomingVideoRingIsDeliveredOncePerCall) {
  // The hidden window's message carries this ring as wParam 0 with 501 in lParam. Other events put
  // their number in wParam and the datum in lParam, as the 108 with 7 below does.
  PostToSupport(0, 501);
  PostToSupport(0, 501);
  EXPECT_EQ(window_.Take(), (std::vector<Note>{{CFX_CB_VIDEO_INCOMING, 0, false}}));
  EXPECT_TRUE(cc_.VideoOfferDelivered());
  // Other window events are passed on as they come.
  PostToSupport(108, 7);
  EXPECT_EQ(window_.Take(), (std::vector<Note>{{CFX_CB_AUDIO_CONNECTED, 7, false}}));

  struct Rearm {
    const char* what;
    std::function<void()> act;
  };
  // Three ways in which the one delivery becomes available again. The hang-up does so even though
  // it is refused here for want of a call, so the rearming must come before or apart from its
  // state check.
  const Rearm rearms[] = {
      {"a declined answer",
       [&] {
         fakes_.SetResult(Backend::Kesh, "KESH_AnswerVideo", 1);
         EXPECT_EQ(cc_.AnswerCall(FALSE), 0);
       }},
      {"a hang-up", [&] { EXPECT_EQ(cc_.HangupCall(), CFX_ERR_BAD_HANGUP_CALL_STATE); }},
      {"Create",
       [&] {
         cc_.Release();
         ASSERT_EQ(cc_.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), 0);
       }},
  };
  for (const Rearm& r : rearms) {
    r.act();
    EXPECT_FALSE(cc_.VideoOfferDelivered()) << r.what;
    PostToSupport(0, 501);
    // The second post checks that rearming allows exactly one more delivery and does not switch
    // the limit off.
    PostToSupport(0, 501);
    EXPECT_EQ(window_.Take(), (std::vector<Note>{{CFX_CB_VIDEO_INCOMING, 0, false}})) << r.what;
  }
  // An accepted answer keeps the call's one delivery.
  fakes_.SetResult(Backend::Kesh, "KESH_AnswerVideo", 1);
  // Only a declined answer rearms. After an accepted one the ring is still swallowed, because it
  // belongs to the call already taken.
  EXPECT_EQ(cc_.AnswerCall(TRUE), 0);
  PostToSupport(0, 501);
  EXPECT_TRUE(window_.Take().empty());
}

// Posts and sends the hidden window's message from another process of the session.
QZTEST_CHILD_ROLE(forge_kesh_messages) {
  // Each exit code stands for the step that failed, and 0 means that all three messages went out.
  if (args.size() != 1) return 10;
  const HWND to = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(args[0])));
  // Registering the same text yields the same number in every process of the session, so these
  // messages differ from the real ones only in where they come from.
  const UINT message = RegisterWindowMessageA(kKeshCallbackMessage);
  if (!PostMessageA(to, message, 0, 501)) return 11;
  if (!PostMessageA(to, message, 109, 0)) return 12;
  SendMessageA(to, message, 102, 0);
  return 0;
}

TEST_F(TelephonyTest, TheHiddenWindowIgnoresAnotherProcessesMessages) {
  // Read before the child starts, as its handle is passed on the command line in decimal.
  const HWND support = cc_.SupportWindow();
  const int child = qztest::SpawnSelf("forge_kesh_messages", {std::to_string(reinterpret_cast<uintptr_t>(support))});
  int status = 0;
  // The child's send returns once served, and its posts went out before it.
  EXPECT_TRUE(PumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // One more round for posts still queued when the child's exit was noticed. Without it the empty
  // list below could merely mean that they had not been handled yet.
  PumpOnce();
  EXPECT_TRUE(window_.Take().empty());
  EXPECT_FALSE(cc_.VideoOfferDelivered());
  // The same message of this process is acted on.
  PostToSupport(0, 501);
  EXPECT_EQ(window_.Take(), (std::vector<Note>{{CFX_CB_VIDEO_INCOMING, 0, false}}));
}

// --- The operations' guards and clamps --------------------------------------------------------------

TEST_F(TelephonyTest, GuardsAndClampsOfTheOperations) {
  // The volume steps read the current level through this handler, so their sums start from 230.
  fakes_.SetHandler(Backend::Kesh, "KESH_GetVolume", [](const FakeCall& c) {
    *c.Pointer<DWORD>(1) = 230;
    return int64_t{0};
  });
  struct Row {
    const char* what;
    std::function<int()> op;
    int result;
    const char* export_;            // the export the row must reach, or null for none
    std::optional<uint64_t> value;  // its last argument
  };
  // Volumes are held within 0 to 255: 230 + 40 = 270 becomes 255, 230 + 5 gives 235, and 230 - 300
  // = -70 becomes 0. Setting -1 directly also gives 255, not 0. Call type 2 maps to state 1 and
  // the other types tried map to 0. The duplex mode is turned round on its way to kesh20, and
  // again when it is read.
  const Row rows[] = {
      {"SetAudioVolume(300)", [&] { return cc_.SetAudioVolume(300); }, 0, "KESH_SetVolumeControl", 255},
      {"SetAudioVolume(-1)", [&] { return cc_.SetAudioVolume(-1); }, 0, "KESH_SetVolumeControl", 255},
      {"IncreaseVolume(40) at 230", [&] { return cc_.IncreaseVolume(40); }, 0, "KESH_SetVolumeControl", 255},
      {"IncreaseVolume(5) at 230", [&] { return cc_.IncreaseVolume(5); }, 0, "KESH_SetVolumeControl", 235},
      {"DecreaseVolume(300) at 230", [&] { return cc_.DecreaseVolume(300); }, 0, "KESH_SetVolumeControl", 0},
      {"SetCallType(2)", [&] { return cc_.SetCallType(2); }, 0, "KESH_SetVoiceCallState", 1},
      {"SetCallType(1)", [&] { return cc_.SetCallType(1); }, 0, "KESH_SetVoiceCallState", 0},
      {"SetCallType(0xFFFD)", [&] { return cc_.SetCallType(0xFFFD); }, 0, "KESH_SetVoiceCallState", 0},
      {"SetVoiceCallState(1)", [&] { return cc_.SetVoiceCallState(1); }, 0, "KESH_SetVoiceCallState", 1},
      {"SetAudioDuplexMode(0)", [&] { return cc_.SetAudioDuplexMode(0); }, 0, "KESH_SetAudioDuplex", 1},
      {"SetAudioDuplexMode(1)", [&] { return cc_.SetAudioDuplexMode(1); }, 0, "KESH_SetAudioDuplex", 0},
      {"GetAudioDuplexMode with 0", [&] { return cc_.GetAudioDuplexMode(); }, 1, "KESH_GetAudioDuplex", {}},
      {"SetModemType(1)", [&] { return cc_.SetModemType(1); }, 0, "KESH_SetModemType", 1},
      {"HookSwitchControl(1)", [&] { return cc_.HookSwitchControl(1); }, 0, "KESH_HookSwitchControl", 1},
      {"EnableT120", [&] { return cc_.EnableT120(TRUE, nullptr); }, 0, "KESH_T120Enable", 1},
      {"CanRemoveVideo", [&] { return cc_.CanRemoveVideo(nullptr); }, 1, nullptr, {}},
      {"AcceptChannel", [&] { return cc_.AcceptChannel(nullptr); }, 0, nullptr, {}},
      {"HangupCall with no flag", [&] { return cc_.HangupCall(); }, CFX_ERR_BAD_HANGUP_CALL_STATE, nullptr, {}},
      {"reserved 57", [&] { return cc_.Reserved57(); }, VFX_ERR_UNSUPPORTED, nullptr, {}},
  };
  for (const Row& row : rows) {
    // Cleared for each row, so that a row expecting no export sees an empty list and not the calls
    // of the row before.
    fakes_.ClearCalls();
    EXPECT_EQ(row.op(), row.result) << row.what;
    const auto calls = fakes_.Calls(Backend::Kesh);
    if (row.export_ == nullptr) {
      EXPECT_TRUE(calls.empty()) << row.what;
      continue;
    }
    ASSERT_FALSE(calls.empty()) << row.what;
    // Only the last call is compared, because a volume step reads the level first and sets it
    // afterwards.
    EXPECT_EQ(calls.back().name, row.export_) << row.what;
    if (row.value) {
      EXPECT_EQ(calls.back().args.back(), *row.value) << row.what;
    }
  }

  // kesh20 failing to read the volume makes both steps -1 without setting it.
  fakes_.SetResult(Backend::Kesh, "KESH_GetVolume", 5);
  fakes_.ClearCalls();
  // -1 can't be confused with the 0 of a successful step. The level is unknown at this point, so
  // setting anything would be a guess.
  EXPECT_EQ(cc_.IncreaseVolume(1), -1);
  EXPECT_EQ(cc_.DecreaseVolume(1), -1);
  EXPECT_TRUE(fakes_.CallsTo(Backend::Kesh, "KESH_SetVolumeControl").empty());

  // A second InitiateCall before the hang-up reaches nothing.
  fakes_.SetResult(Backend::Kesh, "KESH_StartVideo", 1);
  ASSERT_EQ(cc_.InitiateCall("5550101"), 0);
  fakes_.ClearCalls();
  EXPECT_EQ(cc_.InitiateCall("5550101"), CFX_ERR_BAD_MAKE_CALL_STATE);
  EXPECT_TRUE(fakes_.Calls(Backend::Kesh).empty());
  // 0 is this export's failure. The hang-up reports it but clears the video states regardless, so
  // a new call can be placed afterwards.
  fakes_.SetResult(Backend::Kesh, "KESH_StopVideo", 0);
  EXPECT_EQ(cc_.HangupCall(), CFX_ERR_HANGUP_CALL_FAILED) << "a failed stop still ends the video part";
  EXPECT_EQ(cc_.State() & kH324VideoStates, 0u);
  EXPECT_EQ(cc_.GetModemResult(), 0);
  cc_.ResetModemResult();
  EXPECT_EQ(cc_.GetModemResult(), 1);

  // A failed start or answer.
  fakes_.SetResult(Backend::Kesh, "KESH_StartVideo", 0);
  EXPECT_EQ(cc_.InitiateCall(""), CFX_ERR_MAKE_CALL_FAILED);
  // A failed start leaves no flag behind. If it did, the next InitiateCall would be refused as a
  // second one.
  EXPECT_FALSE(cc_.InState(kH324VideoRequested));
  fakes_.SetResult(Backend::Kesh, "KESH_AnswerVideo", 0);
  EXPECT_EQ(cc_.AnswerCall(TRUE), CFX_ERR_ANSWER_CALL_FAILED);
  EXPECT_FALSE(cc_.InState(kH324VideoAnswering));
}

TEST_F(TelephonyTest, TheNumberReachesKesh20WholeInABufferOfAtLeast32Bytes) {
  fakes_.SetResult(Backend::Kesh, "KESH_StartVideo", 1);
  const std::string longNumber(60, '7');
  // The lengths are 0, 7 and 60, so the buffer must grow with the number and yet not fall below 32
  // bytes for the short ones.
  for (const std::string& number : {std::string(""), std::string("5550101"), longNumber}) {
    std::string seen;
    fakes_.SetHandler(Backend::Kesh, "KESH_StartVideo", [&](const FakeCall& c) {
      char* buffer = c.Pointer<char>(1);
      // Copied out before the writes below, which change the text in place when it is longer than
      // 30 characters.
      seen = buffer;
      // kesh20 may write anywhere within the 32 bytes it is owed.
      buffer[31] = '\0';
      buffer[30] = 'x';
      return int64_t{1};
    });
    ASSERT_EQ(cc_.InitiateCall(number.c_str()), 0) << number;
    EXPECT_EQ(seen, number);
    fakes_.SetResult(Backend::Kesh, "KESH_StopVideo", 1);
    // Ends the call, since the next round's InitiateCall would be refused while this one stands.
    EXPECT_EQ(cc_.HangupCall(), 0);
  }
}

TEST_F(TelephonyTest, SettingsAreStoredWhateverTheModuleAnswers) {
  fakes_.SetResult(Backend::Kesh, "KESH_MuteAudio", 0);
  EXPECT_EQ(cc_.MuteAudio(0), 0);
  // The setting records the user's wish and does not depend on the answer. Below, UnMuteAudio
  // passes kesh20's 3 on to the caller and the stored value still becomes 0.
  EXPECT_EQ(cfxtest::Dword(kH324Web, "AudioMute"), 1u);
  fakes_.SetResult(Backend::Kesh, "KESH_UnMuteAudio", 3);
  EXPECT_EQ(cc_.UnMuteAudio(0), 3);
  EXPECT_EQ(cfxtest::Dword(kH324Web, "AudioMute"), 0u);
  // kesh20 has no lip-sync entries: the setting is kept and the answer is 0.
  EXPECT_EQ(cc_.EnableLipSync(TRUE, nullptr), 0);
  EXPECT_EQ(cfxtest::Dword(kH324Web, "LipSync"), 1u);
  EXPECT_EQ(cc_.GetLipSync(), 1);
  EXPECT_EQ(cc_.EnableLipSync(FALSE, nullptr), 0);
  EXPECT_EQ(cc_.GetLipSync(), 0);
  // The version is two 16-bit halves in one number, 2 in the low one and 11 in the high one, which
  // makes 720898. It is handed on as stored.
  cfxtest::PutDword(kH324, "Rem_Velor_Version", 2 | 11u << 16);
  EXPECT_EQ(cc_.GetRemoteVelorVersion(nullptr), 2 | 11u << 16);
}

TEST(TelephonyWithoutAHandle, EveryOperationAnswers68AndMuteStillStoresItsSetting) {
  Install();
  FakeBackends fakes;
  CTelephonyCallControl cc;  // never created
  // Starts at 0, so that the 1 found afterwards must have been written by the refused MuteAudio.
  cfxtest::PutDword(kH324Web, "AudioMute", 0);
  int out = 0;
  DWORD speed = 0;
  // Every entry is run against the same control without a handle, and one loop checks that all of
  // them give the same answer.
  const std::pair<const char*, std::function<int()>> rows[] = {
      {"InitiateCall", [&] { return cc.InitiateCall("1"); }},
      {"AnswerCall", [&] { return cc.AnswerCall(TRUE); }},
      {"IsCallConnected", [&] { return cc.IsCallConnected(); }},
      {"GetLineSpeed", [&] { return cc.GetLineSpeed(&speed); }},
      {"IncreaseVolume", [&] { return cc.IncreaseVolume(1); }},
      {"GetAudioVolume", [&] { return cc.GetAudioVolume(&out); }},
      {"SetAudioVolume", [&] { return cc.SetAudioVolume(1); }},
      {"SetVoxSensitivity", [&] { return cc.SetVoxSensitivity(1); }},
      {"GetMicGain", [&] { return cc.GetMicGain(&out); }},
      {"GetAudioDuplexMode", [&] { return cc.GetAudioDuplexMode(); }},
      {"MuteAudio", [&] { return cc.MuteAudio(0); }},
      {"EnableLipSync", [&] { return cc.EnableLipSync(TRUE, nullptr); }},
      {"EnableT120", [&] { return cc.EnableT120(TRUE, nullptr); }},
      {"SetCallType", [&] { return cc.SetCallType(2); }},
      {"StartVideo", [&] { return cc.StartVideo(nullptr); }},
      {"reserved 58", [&] { return cc.Reserved58(); }},
  };
  for (const auto& [what, op] : rows) EXPECT_EQ(op(), VFX_ERR_KESH_NOT_CREATED) << what;
  EXPECT_EQ(cfxtest::Dword(kH324Web, "AudioMute"), 1u);
  // The flag is set by hand to get past the check for a placed call, which leaves the absent
  // handle as the reason for the refusal.
  cc.SetState(kH324VideoRequested);
  EXPECT_EQ(cc.HangupCall(), CFX_ERR_BAD_HANGUP_CALL_STATE) << "no handle: 74, not 68";
  EXPECT_TRUE(fakes.Calls(Backend::Kesh).empty());
}

TEST(TelephonyMissingEntries, AnOptionalEntryMissingAnswers68) {
  Install();
  FakeBackends fakes;
  // Loads a kesh20 without the listed exports. Create must still succeed below, which makes them
  // optional, and each operation that needs one of them is refused on its own.
  ASSERT_TRUE(fakes.Reinstall(
      Backend::Kesh,
      {"KESH_GetMicGain", "KESH_SetMicGain", "KESH_SetAudioDuplex", "KESH_GetAudioDuplex", "KESH_SetVoxSensitivity",
       "KESH_GetVoxSensitivity", "KESH_GetCurrentLineSpeed", "KESH_T120Enable", "KESH_GetAudioVisualIndicators"}));
  fakes.SetResult(Backend::Kesh, "KESH_StartVideo", 1);
  CTelephonyCallControl cc;
  ASSERT_EQ(cc.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), 0);
  int out = 0;
  DWORD speed = 0;
  EXPECT_EQ(cc.SetMicGain(1), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.GetMicGain(&out), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.SetAudioHalfDuplex(1), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.GetAudioHalfDuplex(&out), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.SetVoxSensitivity(1), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.GetVoxSensitivity(&out), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.GetLineSpeed(&speed), VFX_ERR_KESH_NOT_CREATED);
  EXPECT_EQ(cc.EnableT120(TRUE, nullptr), VFX_ERR_KESH_NOT_CREATED);
  // Without the indicator entry a video connection has no indicator block.
  ASSERT_EQ(cc.InitiateCall(""), 0);
  // Called directly on this thread, without the fixture's helper thread. Event 101 posts its
  // notices and sends none, so nothing has to be pumped meanwhile.
  EXPECT_EQ(cc.AppCallback(101, kLink, 0), 0);
  // The connection stands without the block, so a reader of it has to expect null even while
  // connected.
  EXPECT_EQ(cc.IndicatorBlock(), nullptr);
  EXPECT_EQ(cc.IsConnected(), 1);
  cc.HangupCall();
  cc.Release();
}

// --- The data-channel indications -----------------------------------------------------------------

TEST(TelephonyDataChannel, IndicationsArePostedWithTheirValuesPacked) {
  Install();
  FakeBackends fakes;
  Window window;
  CTelephonyCallControl owner;
  owner.SetWindow(window.hwnd);
  ASSERT_EQ(owner.Create(nullptr, kTelephonyOwnsLine, kDevice, "Ombrel", "Velor"), 0);
  ASSERT_TRUE(fakes.DeliverZqv(FakeBackends::ZqvInstance(1), ZQV_CB_OPEN_CHANNEL_INDICATION, 0x12345, 0xABCDE));
  ASSERT_TRUE(fakes.DeliverZqv(FakeBackends::ZqvInstance(1), ZQV_CB_CLOSE_CHANNEL_INDICATION, 1, 2));
  ASSERT_TRUE(fakes.DeliverZqv(FakeBackends::ZqvInstance(1), ZQV_CB_VIDEO_LINE_QUALITY, 1, 2));
  // The first value's low 16 bits go into the low half and the second's into the high half:
  // 0x12345 and 0xABCDE lose their upper digits and become 0xBCDE2345. The values 1 and 2 give
  // 0x00020001. The line quality message was accepted as well but leaves no note.
  EXPECT_EQ(window.Take(), (std::vector<Note>{{CFX_CB_OPEN_CHANNEL_INDICATION, 0xBCDE2345, false},
                                              {CFX_CB_CLOSE_CHANNEL_INDICATION, 0x00020001, false}}));
  owner.Release();
  // After Release the instance's late indication reaches nothing.
  fakes.DeliverZqv(FakeBackends::ZqvInstance(1), ZQV_CB_OPEN_CHANNEL_INDICATION, 1, 1);
  EXPECT_TRUE(window.Take().empty());
}

// --- A video connection racing a hang-up ------------------------------------------------------------

TEST_F(TelephonyTest, AVideoConnectionRacingAHangUpLosesNoFlagAndUsesNoFreedChannel) {
  fakes_.SetResult(Backend::Kesh, "KESH_StartVideo", 1);
  fakes_.SetResult(Backend::Kesh, "KESH_StopVideo", 1);
  // Two hundred rounds, because the order of the two threads varies and a single round would
  // probably meet only one of the possible interleavings.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(cc_.InitiateCall(""), 0);
    // The hang-up runs on the second thread while event 101 is delivered on this one. It may come
    // before, during or after the making of the channels.
    std::thread hangup([&] { cc_.HangupCall(); });
    fakes_.DeliverKesh(101, kLink, 0);
    hangup.join();
    // Either the hang-up came last and took everything, or the connection did and holds both channels.
    const bool connected = cc_.IsConnected() != 0;
    // Half a result is what this guards against: one channel without the other, or channels with
    // no connection to own them.
    EXPECT_EQ(cc_.SendChannel() != nullptr, connected) << i;
    EXPECT_EQ(cc_.ReceiveChannel() != nullptr, connected) << i;
    EXPECT_EQ(CH324ChannelHandler::Instance().Channels().Snapshot().size(), connected ? 2u : 0u) << i;
    // If the connection came last, its two channels are still there and need a hang-up of their
    // own. That hang-up must succeed, which shows that the race lost no state flag.
    if (connected) {
      EXPECT_EQ(cc_.HangupCall(), 0);
    }
    EXPECT_TRUE(CH324ChannelHandler::Instance().Channels().Snapshot().empty());
    // Empties the window's list. The notices of this round may name channels that no longer exist,
    // and they would otherwise pile up over the rounds.
    window_.Take();
  }
}

}  // namespace
