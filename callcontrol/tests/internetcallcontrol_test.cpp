// The H.323 call control over the recording fakes: creation and its undoing, identity, terminal
// capabilities, the session manager's events, video channels, flow control and the audio operations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "channel.h"
#include "child_machine.h"
#include "fakebackends.h"
#include "internetcallcontrol.h"
#include "internetprocessor.h"
#include "objecttoken.h"
#include "test_env.h"
#include "testregistry.h"
#include "kernel/debugoutput.h"
#include "kernel/threads.h"
#include "mm/mmsystem.h"
#include "net/resolver.h"
#include "net/winsock.h"
#include "testvideo.h"
#include "vfxtrace.h"
#include "user/user.h"

namespace {

using cfx::Backend;
using cfxtest::FakeBackends;
using cfxtest::FakeCall;
using cfxtest::TestVideo;
using cfxtest::VideoRequest;

constexpr char kSettings[] = "SOFTWARE\\Velor\\Ombrel";
constexpr char kTermcaps[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
// A version holds its major number in the low word and its minor number in the high word: 2.11 is
// 2 | 11 << 16, or 0x000B0002. Comparing two such values as plain numbers would weigh the minor
// part first.
constexpr DWORD kVersion211 = 2 | 11u << 16;
constexpr DWORD kVersion210 = 2 | 10u << 16;

// One notification as the window received it. The defaulted comparison lets the tests compare
// whole vectors, so the order and the number of posts are checked together with their contents.
struct Post {
  WPARAM code;
  LPARAM datum;
  bool operator==(const Post&) const = default;
};
// Lets a failed comparison print the code and datum of each post instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Post& p) { return os << "{" << p.code << ", " << p.datum << "}"; }

// Points at the posts of the Window that exists now and is null otherwise, because a window
// procedure has no object of its own. With two Windows alive, the later one would collect the
// posts of both.
std::vector<Post>* gPosts = nullptr;
// The system chooses the number of a registered message at run time, so it cannot be a constant.
// It stays 0 until the first Window is made.
UINT gMessage = 0;

LRESULT NotifyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == gMessage && gPosts != nullptr) {
    gPosts->push_back({wParam, lParam});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Makes a recognisable handle value out of a number. It points at nothing and serves only to be
// passed along and compared.
SMCALL Handle(uintptr_t v) { return reinterpret_cast<SMCALL>(v); }
const SMCALL kCall = Handle(0xCA11);
const SMCALL kSecond = Handle(0x5ECD);

// Stores the module name that Create looks up. A failed ASSERT in this helper leaves only the
// helper, so the calling test carries on and fails later.
void Install() {
  ASSERT_TRUE(cfxtest::PutText(std::string(kSettings) + "\\zqv", "H.323 Comm Dll Name", FakeBackends::kCommFileName));
}

// A notify window that records what the call control posts.
class Window {
 public:
  Window() {
    // Registered before the window exists so that NotifyProc already knows the number. Registering
    // the same text again in a session gives the same number, which is how the call control and
    // this window agree on it.
    gMessage = RegisterWindowMessageA(kInternetCallControlMessage);
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = "InternetCallControlTestNotify";
    // The result is not checked: from the second Window on, the class is already registered and
    // that registration is used.
    RegisterClassA(&wc);
    hwnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    gPosts = &posts;
  }
  ~Window() {
    // Unhooked before the window is destroyed, so that nothing handled during destruction is added
    // to a vector about to go away.
    gPosts = nullptr;
    DestroyWindow(hwnd);
  }
  // Pumps every queued message (the hidden window's too) and returns the posts since the last call.
  std::vector<Post> Take() {
    MSG msg;
    // The null window handle selects messages for any window of this thread. Looping until the
    // queue is empty also picks up messages that a handler posts while being dispatched.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
    }
    std::vector<Post> out;
    // The swap empties the member, so posts are reported once and the next Take starts afresh.
    out.swap(posts);
    return out;
  }
  HWND hwnd = nullptr;
  std::vector<Post> posts;
};

TEST(InternetCallControlCreate, EachFailingStepUndoesWhatCameBefore) {
  Install();
  // One step of creation made to fail. The arrange function breaks that step, and sessionMade
  // tells whether smCreate had already succeeded, which decides whether a session must be stopped
  // and released.
  struct Row {
    const char* what;
    std::function<void(FakeBackends&)> arrange;
    int code;
    bool sessionMade;
  };
  // The fakes signal failure in two ways: smCreate and zqvCreate return a handle, so 0 is the
  // failure, while smStartListen and zqvRegisterCallback return a status, so 1 is. From
  // smSetSessionAdvise on, a session exists.
  const Row rows[] = {
      {"no comm module name",
       [](FakeBackends&) { cfxtest::DeleteValue(std::string(kSettings) + "\\zqv", "H.323 Comm Dll Name"); },
       CFX_ERR_INIT_COMM, false},
      {"comm module missing", [](FakeBackends& f) { f.Remove(Backend::Comm); }, CFX_ERR_INIT_COMM, false},
      {"session manager missing", [](FakeBackends& f) { f.Remove(Backend::Halvor); }, VFX_ERR_CREATE_SM_LOAD, false},
      {"capability store missing", [](FakeBackends& f) { f.Remove(Backend::Quenby); }, VFX_ERR_CREATE_SM_LOAD, false},
      {"smCreate", [](FakeBackends& f) { f.SetResult(Backend::Halvor, "smCreate", 0); }, CFX_ERR_NO_ISP_CONNECTION,
       false},
      {"smSetSessionAdvise", [](FakeBackends& f) { f.SetResult(Backend::Halvor, "smSetSessionAdvise", -5); },
       CFX_ERR_NO_ISP_CONNECTION, true},
      {"smStartListen", [](FakeBackends& f) { f.SetResult(Backend::Halvor, "smStartListen", 1); },
       CFX_ERR_NO_ISP_CONNECTION, true},
      {"video control missing", [](FakeBackends& f) { f.Remove(Backend::Zqv); }, VFX_ERR_CREATE_ZQV_LOAD, true},
      {"zqvCreate", [](FakeBackends& f) { f.SetResult(Backend::Zqv, "zqvCreate", 0); }, VFX_ERR_CREATE_ZQV_CREATE,
       true},
      {"zqvRegisterCallback", [](FakeBackends& f) { f.SetResult(Backend::Zqv, "zqvRegisterCallback", 1); },
       VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV, true},
      {"audio stack missing", [](FakeBackends& f) { f.Remove(Backend::Morvek); }, VFX_ERR_CREATE_MORVEK_LOAD, true},
  };
  Window window;
  for (const Row& row : rows) {
    // Repeated for each row because the first row deletes the value, which would make the later
    // rows fail at the wrong step.
    Install();
    FakeBackends fakes;
    row.arrange(fakes);
    {
      // An inner scope ends the call control before the fakes it calls are removed, while the
      // window outlives both.
      CInternetCallControl cc;
      cc.SetWindow(window.hwnd);
      cc.SetIPAddress("127.0.0.5");
      EXPECT_EQ(cc.CreateWithFlags(0, "Ombrel", "Velor"), row.code) << row.what;
      EXPECT_FALSE(cc.InState(CALLCLASS_STATE_CREATED)) << row.what;
      for (Backend b : cfx::kAllBackends) {
        // Modules loaded before the failing step must have been let go again, so the count is 0
        // for each back end and not just for the one that failed.
        EXPECT_EQ(cfx::BackendUseCount(b), 0) << row.what << " backend " << static_cast<int>(b);
      }
      EXPECT_TRUE(CH323ChannelHandler::Instance().CallControls().Snapshot().empty()) << row.what;
      // Undoing stops listening and releases the session exactly once, even in the rows where
      // setting the advise or starting to listen was itself what failed.
      const size_t expected = row.sessionMade ? 1 : 0;
      EXPECT_EQ(fakes.CallsTo(Backend::Halvor, "smStopListen").size(), expected) << row.what;
      EXPECT_EQ(fakes.CallsTo(Backend::Halvor, "smRelease").size(), expected) << row.what;
      // No live instance is left: a late call request reaches nothing.
      fakes.DeliverAdvise(1, kCall, 0, 0);
      EXPECT_TRUE(window.Take().empty()) << row.what;
      // Nor does a call placed on it reach a module that is gone.
      EXPECT_EQ(cc.InitiateCall("127.0.0.9"), CFX_ERR_BAD_MAKE_CALL_STATE) << row.what;
      EXPECT_TRUE(fakes.CallsTo(Backend::Halvor, "smMakeCall").empty()) << row.what;
    }
  }
}

// Registering the call control's message fails only when the session's table of registered names is
// full, so that step of Create is failed in a child with a session of its own.
QZTEST_CHILD_ROLE(create_with_the_names_full) {
  Install();
  FakeBackends fakes;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "FullNamesNotify";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Names of many lengths: the table compares lengths first, so filling it stays quick.
  int names = 0;
  // The limit ends the loop if the table never fills. The line below reports names=1 only when
  // registration was refused somewhere between 1 and 19999 names, so a test that never filled the
  // table cannot pass.
  for (; names < 20000; ++names) {
    std::string name = "Filler" + std::to_string(names);
    // Lengths run from 12 to 251. The longest unpadded name, "Filler19999", has 11 characters, so
    // resize only pads and never cuts, and the names stay distinct.
    name.resize(12 + names % 240, 'x');
    if (RegisterWindowMessageA(name.c_str()) == 0) break;
  }
  std::string line = "created names=" + std::to_string(names > 0 && names < 20000);
  {
    CInternetCallControl cc;
    cc.SetWindow(window);
    cc.SetIPAddress("127.0.0.5");
    line += " code=" + std::to_string(cc.CreateWithFlags(0, "Ombrel", "Velor")) +
            " created=" + std::to_string(cc.InState(CALLCLASS_STATE_CREATED));
    // Summed over the back ends, so a single 0 in the report shows that none is still held.
    int uses = 0;
    for (Backend b : cfx::kAllBackends) uses += cfx::BackendUseCount(b);
    line += " uses=" + std::to_string(uses) +
            " listed=" + std::to_string(CH323ChannelHandler::Instance().CallControls().Snapshot().size()) +
            " stop=" + std::to_string(fakes.CallsTo(Backend::Halvor, "smStopListen").size()) +
            " release=" + std::to_string(fakes.CallsTo(Backend::Halvor, "smRelease").size());
    // No live instance is left: a late call request reaches nothing.
    fakes.DeliverAdvise(1, kCall, 0, 0);
    int posts = 0;
    // Messages are counted straight from the queue without dispatching. Anything addressed to the
    // notify window counts, whatever its number, since the call control's own message could not be
    // registered.
    for (MSG msg; PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);) posts += msg.hwnd == window ? 1 : 0;
    line += " posts=" + std::to_string(posts);
  }
  // The parent test finds this line by its leading word "created " and compares the whole of it,
  // so the order and spelling of the fields matter.
  qztest::PrintLine(line);
  DestroyWindow(window);
  return 0;
}

TEST(InternetCallControlCreate, RegisteringItsMessageFailsWithTheSessionsNamesFull) {
  qztest::ChildMachine child("full", {"create_with_the_names_full", "full-names", {}, nullptr});
  // One stop and one release show that the session had already been made when the registration
  // failed, and that it was undone.
  EXPECT_EQ(child.Expect("created "), "created names=1 code=" + std::to_string(VFX_ERR_CREATE_REGISTER_WINDOW_MSG) +
                                          " created=0 uses=0 listed=0 stop=1 release=1 posts=0");
}

// Gives each test a created call control over fakes that let an ordinary call succeed. Some tests
// call SetUp again for each table row to get a fresh control, so it must work more than once on
// the same fixture.
class InternetCallControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Install();
    // Hands out the two handles of a placed call. Events are delivered on kCall, while kSecond is
    // the one expected later when a non-standard message is sent.
    fakes_.SetHandler(Backend::Halvor, "smMakeCall", [](const FakeCall& c) {
      auto* setup = c.Pointer<cfx::SmCallSetupBlock>(1);
      setup->call = kCall;
      setup->secondCall = kSecond;
      setup->thirdValue = 3;
      return int64_t{0};
    });
    fakes_.SetHandler(Backend::Halvor, "smAcceptCall", [](const FakeCall& c) {
      auto* accept = c.Pointer<cfx::SmAcceptBlock>(2);
      accept->call = kCall;
      accept->thirdValue = 3;
      return int64_t{0};
    });
    // Hands out the address of the fixture's own block, so a test can change an indicator and the
    // call control sees it at once.
    fakes_.SetHandler(Backend::Halvor, "scGetVisualIndicatorPointer", [this](const FakeCall& c) {
      *c.Pointer<const BYTE*>(1) = indicators_;
      return int64_t{0};
    });
    fakes_.SetHandler(Backend::Comm, "H323OpenStream", [](const FakeCall& c) {
      auto* block = c.Pointer<cfx::ChannelBlock>(2);
      block->localRtpPort = 6000;
      block->localRtcpPort = 6001;
      *c.Pointer<H323STREAM>(3) = reinterpret_cast<H323STREAM>(uintptr_t{0x5150});
      return int64_t{0};
    });
    // Our send channel gets number 41. The tests give the peer's channel 42, so a mix-up of the
    // two directions shows in the checks.
    fakes_.SetHandler(Backend::Halvor, "scH245OpenChannel", [](const FakeCall& c) {
      *c.Pointer<DWORD>(2) = 41;
      return int64_t{0};
    });
    // The capability store offers one H.263 record; two records interoperate when their kinds match.
    fakes_.SetHandler(Backend::Quenby, "GetRegCapTable", [this](const FakeCall& c) {
      // The table and its record are allocated anew on each call and filled from localCap_ as it
      // stands then. A test can therefore change localCap_ during a call and the next look at the
      // store sees the change.
      auto** table = static_cast<void**>(std::malloc(sizeof(void*)));
      table[0] = std::malloc(cfx::kCapabilityRecordSize);
      std::memcpy(table[0], localCap_.bytes, cfx::kCapabilityRecordSize);
      *c.Pointer<void**>(3) = table;
      *c.Pointer<int>(4) = 1;
      return int64_t{0};
    });
    fakes_.SetHandler(Backend::Quenby, "IsVideoCapInteroperable", [](const FakeCall& c) {
      return int64_t{c.Pointer<cfx::CapabilityRecord>(0)->Kind() == c.Pointer<cfx::CapabilityRecord>(1)->Kind()};
    });
    // Kind 2 with a maximum of 452 units, which is 64000 bit/s: (64000 - 18800) / 100. The flow
    // control test relies on this number.
    localCap_.SetKind(2);
    localCap_.SetMaxBitRate(452);
    localCap_.SetPictureInterval(1, 1);
    cc_ = std::make_unique<CInternetCallControl>();
    cc_->SetWindow(window_.hwnd);
    cc_->SetIPAddress("127.0.0.5");
    ASSERT_EQ(cc_->CreateWithFlags(0, "Ombrel", "Velor"), 0);
    // Most tests deal with a 2.11 peer, the version that takes the newer paths. A test that needs
    // another one stores it before the call connects, since the version is read then.
    SetRemoteVersion(kVersion211);
    // Drops what creation itself posted and called, so the counts in a test cover only what that
    // test does.
    window_.Take();
    fakes_.ClearCalls();
  }
  void TearDown() override {
    // Deleted while the records it may have been given, which are fields declared after it, still
    // exist. Left to the fixture's destructor, those fields would go first.
    cc_.reset();
    cfxtest::DeleteValue(kTermcaps, "Rem_Velor_Version");
  }
  void SetRemoteVersion(DWORD v) { ASSERT_TRUE(cfxtest::PutDword(kTermcaps, "Rem_Velor_Version", v)); }
  void Advise(DWORD message, SMCALL call, LPARAM datum = 0, LPARAM extra = 0) {
    ASSERT_TRUE(fakes_.DeliverAdvise(message, call, datum, extra));
  }
  // Delivers a session event for kCall. The record is passed by address, so it must stay valid for
  // the length of the delivery.
  void Session(DWORD message, DWORD status, const void* record, DWORD size) {
    ASSERT_TRUE(fakes_.DeliverSession(kCall, message, status, 0, 0, record, size));
  }
  // Takes the size from the record's type, so a test cannot pass a size that does not match its
  // record.
  template <class T>
  void Session(DWORD message, const T& record, DWORD status = 0) {
    Session(message, status, &record, sizeof record);
  }
  // A caller record with the caller's call data (videoWord 0: a video call).
  void Offer(uint32_t videoWord, bool marked = true) {
    // The last argument asks for an audio call, so word 0 builds the data of a video call and any
    // other value that of an audio call.
    callData_ = cfx::BuildCallData("ann@example.org", "ils.example.org", videoWord != 0);
    if (!marked) {
      // Overwrites the four-byte mark "CALL" at offset 128. The data is then not recognised, and
      // the request must be treated as an audio call whatever the word after the mark says.
      std::memcpy(callData_.data() + 128, "XXXX", 4);
    }
    const cfx::T35Triple t = cfx::ProgramT35();
    // The caller record points at this parameter, which in turn points at the call data. They are
    // fields and not locals so that the chain stays valid after Offer returns.
    param_ = cfx::SmNonStandardParam{callData_.data(), cfx::kCallDataSize, t.country, t.extension, t.manufacturer};
    caller_ = cfx::SmCallerRecord{"Ann", 3, 0, &param_, {}};
    std::strcpy(caller_.ipAddress, "127.0.0.9");
    Advise(1, kSecond, reinterpret_cast<LPARAM>(&caller_), sizeof caller_);
  }
  // The peer offers an exact copy of our own record, so the two always interoperate at this point.
  // Tests that need a mismatch change localCap_ afterwards, which leaves remoteCap_ as it was.
  void RemoteCaps() {
    remoteCap_ = localCap_;
    remoteCaps_ = cfx::SmRemoteCapabilities{&peerAddress_, remoteCap_.bytes, cfx::kCapabilityRecordSize, 1, 0};
    Advise(52, kCall, reinterpret_cast<LPARAM>(&remoteCaps_), sizeof remoteCaps_);
  }
  // An audio call placed and connected.
  void ConnectedAudioCall() {
    // The order follows a real call: placed, then the peer's capabilities, then connected. Audio
    // mode is set first because a placed video call would ask for a video channel as soon as it
    // connected.
    cc_->SetCallMode(kCallModeAudio);
    ASSERT_EQ(cc_->InitiateCall("127.0.0.9"), 0);
    RemoteCaps();
    Advise(3, kCall);
    window_.Take();
  }

  FakeBackends fakes_;
  Window window_;
  std::unique_ptr<CInternetCallControl> cc_;
  BYTE indicators_[kIndicatorBlockSize] = {};
  cfx::CapabilityRecord localCap_, remoteCap_;
  cfx::CallData callData_{};
  cfx::SmNonStandardParam param_{};
  cfx::SmCallerRecord caller_{};
  cfx::SmAddress peerAddress_ = cfx::MakeIpv4Address(0x7F000009, 1720);
  cfx::SmRemoteCapabilities remoteCaps_{};
};

TEST_F(InternetCallControlTest, ASecondCreateRegistersNothingAgain) {
  // Creating again succeeds without calling the session manager. The use count of 1 below shows
  // that the modules were not taken twice, so one Release is enough to let them go.
  EXPECT_EQ(cc_->Create("Ombrel", "Velor"), 0);
  EXPECT_TRUE(fakes_.Calls(Backend::Halvor).empty());
  EXPECT_EQ(CH323ChannelHandler::Instance().CallControls().Snapshot().size(), 1u);
  EXPECT_EQ(cfx::BackendUseCount(Backend::Comm), 1);
  // Released by hand here, so TearDown then deletes a call control that has already been released.
  cc_->Release();
  EXPECT_TRUE(CH323ChannelHandler::Instance().CallControls().Snapshot().empty());
  for (Backend b : cfx::kAllBackends) {
    EXPECT_EQ(cfx::BackendUseCount(b), 0);
  }
}

TEST_F(InternetCallControlTest, IncomingCallRequests) {
  Offer(0);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_VIDEO_INCOMING, reinterpret_cast<LPARAM>(kSecond)}}));
  // The offered bit carries AUDIO in its name for a video call as well: it belongs to the call
  // itself, while CallMode tells audio from video.
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_AUDIO_OFFERED));
  EXPECT_EQ(cc_->CallMode(), kCallModeVideo);
  CRemoteInfo info;
  cc_->GetRemoteInfo(&info);
  EXPECT_EQ(info, (CRemoteInfo{"Ann", "127.0.0.9", "ils.example.org", "ann@example.org"}));

  Offer(1);  // while one is offered: ignored
  EXPECT_TRUE(window_.Take().empty());
  EXPECT_EQ(cc_->CallMode(), kCallModeVideo);

  // Without the hang-up the first offer would stay pending and the next one would be ignored, as
  // just shown.
  cc_->HangupCall();
  Offer(1);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_AUDIO_INCOMING, reinterpret_cast<LPARAM>(kSecond)}}));
  EXPECT_EQ(cc_->CallMode(), kCallModeAudio);
  cc_->HangupCall();
  Offer(0, false);  // without "CALL": an audio call
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_AUDIO_INCOMING, reinterpret_cast<LPARAM>(kSecond)}}));
}

TEST_F(InternetCallControlTest, AnsweringAndDeclining) {
  EXPECT_EQ(cc_->AnswerCall(TRUE), CFX_ERR_BAD_ANSWER_CALL_STATE);
  Offer(1);
  window_.Take();
  ASSERT_EQ(cc_->AnswerCallEx(TRUE, FALSE), 0);
  auto accept = fakes_.CallsTo(Backend::Halvor, "smAcceptCall");
  ASSERT_EQ(accept.size(), 1u);
  // The call is accepted under the handle that the request arrived with. The arguments after the
  // block are the decision, 1 to accept, and the reason, which is 0 unless the call is declined.
  EXPECT_EQ(accept[0].Pointer<SmCallTag>(1), kSecond);
  EXPECT_EQ(accept[0].args[3], 1u);
  EXPECT_EQ(accept[0].args[4], 0u);
  // The comm handle is a token that resolves to the handler's comm block, not the block's address.
  // After the hang-up it is null.
  EXPECT_EQ(cfx::ResolveToken<cfx::CommBlock>(cfx::ParamToken(reinterpret_cast<uintptr_t>(cc_->GetCommHandle()))),
            CH323ChannelHandler::Instance().CommBlock());
  EXPECT_EQ(CH323ChannelHandler::Instance().CommBlock()->call, kCall);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scRegisterSessCallback").size(), 1u);
  EXPECT_EQ(cc_->AnswerCall(TRUE), CFX_ERR_BAD_ANSWER_CALL_STATE) << "already answering";
  cc_->HangupCall();
  EXPECT_EQ(cc_->GetCommHandle(), nullptr);

  Offer(1);
  fakes_.ClearCalls();
  ASSERT_EQ(cc_->AnswerCallEx(FALSE, TRUE), 0);  // timed out: declined with reason 19
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "smAcceptCall")[0].args[4], 19u);
  EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_AUDIO_OFFERED | CALLCLASS_STATE_AUDIO_ANSWERING));
  // Declining never starts the comm module, which is needed only for a call that goes on.
  EXPECT_TRUE(fakes_.CallsTo(Backend::Comm, "H323Init").empty());

  // A comm failure after the session manager accepted: the call is hung up, not left live.
  Offer(1);
  fakes_.ClearCalls();
  // Any result other than 0 from H323Init is a failure. It comes after smAcceptCall has succeeded,
  // so returning the error alone would leave the peer in a live call.
  fakes_.SetResult(Backend::Comm, "H323Init", 1);
  EXPECT_EQ(cc_->AnswerCall(TRUE), CFX_ERR_INIT_COMM);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "smHangupCall").size(), 1u);
  EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_AUDIO_OFFERED | CALLCLASS_STATE_AUDIO_ANSWERING));
}

TEST_F(InternetCallControlTest, PlacingACall) {
  // An address of 300 characters is refused before the session manager is asked, so nothing needs
  // to be undone.
  EXPECT_EQ(cc_->InitiateCall(std::string(300, 'a').c_str()), CFX_ERR_MAKE_CALL_FAILED);
  EXPECT_TRUE(fakes_.CallsTo(Backend::Halvor, "smMakeCall").empty());
  cc_->SetAliasName("Bob");
  cc_->SetCallMode(kCallModeAudio);
  // Replaces the fixture's handler to look at the setup block while the call is being made, when
  // its pointers are certain to be valid. A wrong field returns -1, which makes InitiateCall fail
  // in the test body.
  fakes_.SetHandler(Backend::Halvor, "smMakeCall", [](const FakeCall& c) {
    auto* setup = c.Pointer<cfx::SmCallSetupBlock>(1);
    const std::string name = setup->callingName;
    const std::string address = cfx::AddressText(*setup->destination);
    uint32_t audioWord = 0;
    // The word after the four-byte mark at offset 128 holds the call's kind: 1 for the audio call
    // placed here.
    std::memcpy(&audioWord, setup->nonStandard->data + 132, 4);
    if (name != "Bob" || address != "127.0.0.9" || audioWord != 1 || setup->mediaTypeCount != 2) {
      return int64_t{-1};
    }
    setup->call = kCall;
    setup->secondCall = kSecond;
    return int64_t{0};
  });
  ASSERT_EQ(cc_->InitiateCall("127.0.0.9"), 0);
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_AUDIO_CALLING));
  EXPECT_EQ(cc_->InitiateCall("127.0.0.9"), CFX_ERR_BAD_MAKE_CALL_STATE);
  auto io = fakes_.CallsTo(Backend::Comm, "H323SessionIOControl");
  ASSERT_EQ(io.size(), 1u);
  EXPECT_EQ(io[0].args[1], 1u);
  EXPECT_STREQ(io[0].Pointer<const char>(2), "<unknown canonical user name>");
  EXPECT_EQ(cc_->SendBlock().remoteAddress, 0x7F000009u);

  Advise(2, kCall);
  indicators_[8] = 1;
  Advise(3, kCall);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_AUDIO_CALL_RINGING, 0}, {CFX_CB_AUDIO_CONNECTED, 0}}));
  // Compares addresses: the call control hands on the very block that the session manager pointed
  // it to, not a copy.
  EXPECT_EQ(cc_->IndicatorBlock(), indicators_);
  EXPECT_EQ(cc_->IsCallConnected(), 1);

  // A local comm failure after the call was placed hangs it up.
  cc_->HangupCall();
  fakes_.ClearCalls();
  // The comm step fails after smMakeCall has succeeded, so the placed call has to be hung up and
  // the calling bit cleared. Otherwise the next InitiateCall would be refused for its state.
  fakes_.SetResult(Backend::Comm, "H323SessionIOControl", 2);
  EXPECT_EQ(cc_->InitiateCall("127.0.0.9"), CFX_ERR_INIT_COMM);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "smHangupCall").size(), 1u);
  EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_AUDIO_CALLING));
  fakes_.SetResult(Backend::Halvor, "smMakeCall", 5);
  EXPECT_EQ(cc_->InitiateCall("127.0.0.9"), CFX_ERR_NO_ISP_CONNECTION);
}

TEST_F(InternetCallControlTest, SessionManagerEvents) {
  // The state is given as what is set before the event and what the event adds or removes, so a
  // row also fails when an unrelated bit changes.
  struct Row {
    DWORD message;
    int callMode;
    DWORD before;
    LPARAM datum;
    std::vector<Post> posts;
    DWORD set, cleared;
  };
  // A remote hang-up, message 6, leaves the connected bit in place and adds the remote one. A
  // failure or a cancelled call clears its calling or offered bit at once. Messages 27, 30 and 99
  // must leave no trace.
  const Row rows[] = {
      {2, kCallModeVideo, 0, 0, {{CFX_CB_VIDEO_CALL_RINGING, 0}}, 0, 0},
      {4,
       kCallModeAudio,
       CALLCLASS_STATE_AUDIO_CALLING,
       0xA086A00A,
       {{CFX_CB_AUDIO_CALL_FAILED, 4}},
       0,
       CALLCLASS_STATE_AUDIO_CALLING},
      {4,
       kCallModeVideo,
       CALLCLASS_STATE_AUDIO_CALLING,
       0xA086A008,
       {{CFX_CB_VIDEO_CALL_FAILED, 1}},
       0,
       CALLCLASS_STATE_AUDIO_CALLING},
      {6,
       kCallModeAudio,
       CALLCLASS_STATE_AUDIO_CONNECTED,
       0,
       {{CFX_CB_AUDIO_REMOTE_HANGUP, 0}},
       CALLCLASS_STATE_REMOTE_HUNGUP,
       0},
      {6,
       kCallModeVideo,
       CALLCLASS_STATE_AUDIO_CONNECTED,
       0,
       {{CFX_CB_VIDEO_REMOTE_HANGUP, 0}},
       CALLCLASS_STATE_REMOTE_HUNGUP,
       0},
      {7,
       kCallModeAudio,
       CALLCLASS_STATE_AUDIO_OFFERED,
       0,
       {{CFX_CB_AUDIO_CALL_CANCELLED, 0}},
       0,
       CALLCLASS_STATE_AUDIO_OFFERED},
      {7,
       kCallModeVideo,
       CALLCLASS_STATE_AUDIO_CALLING,
       0,
       {{CFX_CB_VIDEO_CALL_CANCELLED, 0}},
       0,
       CALLCLASS_STATE_AUDIO_CALLING},
      {27, kCallModeAudio, 0, 0, {}, 0, 0},
      {30, kCallModeAudio, 0, 0, {}, 0, 0},
      {38, kCallModeAudio, 0, 0, {{CFX_CB_VIDEO_CALL_FAILED, 2}}, 0, 0},
      {48, kCallModeAudio, CALLCLASS_STATE_AUDIO_CONNECTED, 0, {{CFX_CB_VIDEO_NOCARRIER, 0}}, 0, 0},
      {49, kCallModeAudio, CALLCLASS_STATE_AUDIO_CONNECTED, 0, {{CFX_CB_NETWORK_NOT_RESPONDING, 0}}, 0, 0},
      {99, kCallModeAudio, 0, 0, {}, 0, 0},
  };
  for (const Row& row : rows) {
    // Keeps just the created bit, so a row does not start with bits left by the one before it.
    cc_->ClearState(~CALLCLASS_STATE_CREATED);
    cc_->SetState(row.before);
    cc_->SetCallMode(row.callMode);
    fakes_.ClearCalls();
    Advise(row.message, kCall, 0, row.datum);  // a failure's HRESULT comes as the advise's extra
    EXPECT_EQ(window_.Take(), row.posts) << row.message;
    // For message 4 the calling bit is in before and in cleared, so only CREATED remains. For
    // message 6 the result is CONNECTED, REMOTE_HUNGUP and CREATED together.
    EXPECT_EQ(cc_->State(), (row.before | row.set | CALLCLASS_STATE_CREATED) & ~row.cleared) << row.message;
    // The three events after which no more media can flow. The video control is told of the
    // shutdown exactly once for each of them and not at all for the others.
    const bool shutsDown = row.message == 6 || row.message == 48 || row.message == 49;
    auto control = fakes_.CallsTo(Backend::Zqv, "zqvControl");
    EXPECT_EQ(control.size(), shutsDown ? 1u : 0u) << row.message;
    if (shutsDown && !control.empty()) {
      EXPECT_EQ(control[0].args[1], static_cast<uint64_t>(ZQV_CNTL_PRE_SHUTDOWN_COMM));
    }
  }
  cc_->ClearState(~CALLCLASS_STATE_CREATED);
}

TEST(InternetCallFailure, HresultTable) {
  struct Row {
    DWORD hresult;
    int code;
  };
  // The codes do not follow the order of the HRESULTs: 0xA086A00A gives 4 and 0xA086A00D gives 2,
  // so they cannot be computed by subtraction. Values without a code give 0, among them 0xA086A013
  // in the middle of the range.
  const Row rows[] = {{0xA086A008, 1},  {0xA086A009, 3},  {0xA086A00A, 4},  {0xA086A00D, 2},  {0xA086A00E, 5},
                      {0xA086A00F, 6},  {0xA086A010, 7},  {0xA086A011, 8},  {0xA086A012, 9},  {0xA086A014, 10},
                      {0xA086A015, 11}, {0xA086A016, 12}, {0xA086A017, 13}, {0xA086A018, 14}, {0xA086A019, 15},
                      {0xA086A01A, 92}, {0xA086A013, 0},  {0xA086A00B, 0},  {0xA086A007, 0},  {0x80004005, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(cfx::FailureCodeFromHresult(row.hresult), row.code) << std::hex << row.hresult;
  }
}

TEST_F(InternetCallControlTest, ConnectedWithAPendingVideoOfferAndInAPlacedVideoCall) {
  // The callee's channel request arrives before the call is connected: held, then announced.
  Offer(1);
  ASSERT_EQ(cc_->AnswerCall(TRUE), 0);
  RemoteCaps();
  // The peer asks to send on channel 42 with payload type 34. Both address pointers use the same
  // record here, so the RTP and RTCP ports come out equal.
  cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, &peerAddress_, 34};
  Session(cfx::kScOpenRequest, request);
  EXPECT_EQ(window_.Take(),
            (std::vector<Post>{{CFX_CB_AUDIO_INCOMING, reinterpret_cast<LPARAM>(kSecond)}, {CFX_CB_RX_CHANNEL, 1}}));
  // The offer is remembered in the state although the window has heard only of the channel. The
  // announcement as incoming video follows the connected post, so the window never hears of video
  // in a call it does not yet know to be up.
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_VIDEO_OFFERED));
  Advise(3, kCall);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_AUDIO_CONNECTED, 0}, {CFX_CB_VIDEO_INCOMING, 0}}));
  cc_->HangupCall();
  window_.Take();

  // A placed video call: connected, the hidden window asks for our video on the UI thread.
  cc_->SetCallMode(kCallModeVideo);
  ASSERT_EQ(cc_->InitiateCall("127.0.0.9"), 0);
  RemoteCaps();
  // Cleared just before the connect, so that a send channel opened too early, inside the event
  // itself, would be noticed.
  fakes_.ClearCalls();
  Advise(3, kCall);
  EXPECT_TRUE(fakes_.CallsTo(Backend::Halvor, "scH245OpenChannel").empty()) << "not on the session manager's thread";
  window_.Take();
  auto open = fakes_.CallsTo(Backend::Halvor, "scH245OpenChannel");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].threadId, GetCurrentThreadId());
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_VIDEO_REQUESTED));
  // A call that is waiting for its video channel refuses another InitiateCall.
  EXPECT_EQ(cc_->InitiateCall("x"), CFX_ERR_BAD_MAKE_CALL_STATE);
  const cfx::ChannelBlock send = cc_->SendBlock();
  EXPECT_EQ(send.maxBitRate, 452u);
  EXPECT_EQ(send.payloadType, 34u);
  EXPECT_EQ(send.localAddress, 0x7F000005u);

  // The peer's request and acknowledgement: both directions connected.
  Session(cfx::kScOpenRequest, request);
  // Acknowledges channel 41, the number the fake gave when our send channel was opened.
  const cfx::SmOpenAck ack{41, &peerAddress_, &peerAddress_, 0, nullptr};
  Session(cfx::kScOpenAck, ack);
  auto posts = window_.Take();
  // An ASSERT, because the lines below index the vector. The first three posts describe the two
  // channels. The connected posts come last, once both directions are there, with 0 and 1 as their
  // data.
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[0].code, static_cast<WPARAM>(CFX_CB_VIDEO_RX_CHANNEL_REQ));
  // The datum is a token of the channel's block, resolved here while the channel still exists.
  EXPECT_EQ(cfx::ResolveToken<cfx::ChannelBlock>(cfx::ParamToken(posts[0].datum))->channelNumber, 42u);
  EXPECT_EQ(posts[1], (Post{CFX_CB_RX_CHANNEL, 1}));
  EXPECT_EQ(posts[2].code, static_cast<WPARAM>(CFX_CB_VIDEO_TX_CHANNEL_ACK));
  EXPECT_EQ(cfx::ResolveToken<cfx::ChannelBlock>(cfx::ParamToken(posts[2].datum))->remoteRtpPort, 1720u);
  EXPECT_EQ(posts[3], (Post{CFX_CB_VIDEO_CONNECTED, 0}));
  EXPECT_EQ(posts[4], (Post{CFX_CB_VIDEO_CONNECTED, 1}));
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_VIDEO_CONNECTED));

  // A video hang-up in a video call ends the call as well.
  fakes_.ClearCalls();
  EXPECT_EQ(cc_->HangupCall(), 0);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "smHangupCall").size(), 1u);
  // Two streams are closed, one for each direction, and the comm module is shut down once.
  EXPECT_EQ(fakes_.CallsTo(Backend::Comm, "H323CloseStream").size(), 2u);
  EXPECT_EQ(fakes_.CallsTo(Backend::Comm, "H323ShutDown").size(), 1u);
  EXPECT_TRUE(CH323ChannelHandler::Instance().Channels().Snapshot().empty());
  // An exact comparison: apart from CREATED no bit may survive, or the next call would be refused
  // for its state.
  EXPECT_EQ(cc_->State(), CALLCLASS_STATE_CREATED);
  EXPECT_EQ(cc_->SendBlock().channelNumber, 0u);
}

TEST_F(InternetCallControlTest, VideoInAnAudioCall) {
  ConnectedAudioCall();
  cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, &peerAddress_, 0};
  Session(cfx::kScOpenRequest, request);
  // The call is already connected, so the offer is announced at once. Before the connect it would
  // have been held back.
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_RX_CHANNEL, 1}, {CFX_CB_VIDEO_INCOMING, 0}}));
  EXPECT_EQ(cc_->ReceiveBlock().payloadType, 34u) << "0 in the request";

  // Accepting the offer: the receive channel is announced and our send channel opened.
  ASSERT_EQ(cc_->AnswerCall(TRUE), 0);
  auto posts = window_.Take();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].code, static_cast<WPARAM>(CFX_CB_VIDEO_RX_CHANNEL_REQ));
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scH245OpenChannel").size(), 1u);
  TestVideo remote("Remote");
  // The window argument carries the token of a video object, not a real window handle. The channel
  // keeps it, and FromHandle below turns it back into the object.
  EXPECT_EQ(cc_->AcceptChannel(reinterpret_cast<HWND>(static_cast<uintptr_t>(remote.Token()))), 0);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scH245AcceptChannel").size(), 1u);
  CChannel* channel = nullptr;
  ASSERT_TRUE(CH323ChannelHandler::Instance().FindChannelByNumber(42, &channel));
  EXPECT_EQ(CVideoControl::FromHandle(channel->Window()), &remote);

  // Video added to an audio call can be taken out again when the video object's peer is 2.x or later;
  // the object answers the major and the minor number apart.
  for (const auto& [major, can] : {std::pair{DWORD{2}, 1}, std::pair{DWORD{1}, 0}}) {
    // The initialiser copies the major number into the lambda; before C++20 a structured binding
    // cannot be captured by its bare name. The two addresses to fill arrive as numbers in the
    // request and are cast back.
    remote.SetAnswer([major = major](const VideoRequest& r) {
      if (r.code != ZQV_CNTL_GET_REM_VELOR_VERSION) return 0;
      *reinterpret_cast<DWORD*>(r.a) = major;
      *reinterpret_cast<DWORD*>(r.b) = 11;
      return 0;
    });
    auto* handle = reinterpret_cast<CVideoBase*>(static_cast<uintptr_t>(remote.Token()));
    // The call control joins the two separate answers into one version word, so 2 and 11 become 2
    // | 11 << 16.
    EXPECT_EQ(cc_->GetRemoteVelorVersion(handle), major | 11u << 16);
    EXPECT_EQ(cc_->CanRemoveVideo(handle), can) << major;
  }
  remote.SetAnswer(nullptr);

  // A video hang-up in an audio call ends only the video.
  fakes_.ClearCalls();
  EXPECT_EQ(cc_->HangupCall(), 0);
  EXPECT_TRUE(fakes_.CallsTo(Backend::Halvor, "smHangupCall").empty());
  EXPECT_EQ(fakes_.CallsTo(Backend::Zqv, "zqvControl").size(), 1u);
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_AUDIO_CONNECTED));
  EXPECT_FALSE(cc_->InState(kVideoStates | CALLCLASS_STATE_VIDEO_OFFERED));
}

TEST_F(InternetCallControlTest, AnOfferWithNoCommonCapabilityIsRejectedBeforeItIsAnnounced) {
  ConnectedAudioCall();
  cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, &peerAddress_, 34};
  Session(cfx::kScOpenRequest, request);
  window_.Take();
  // The offer was matched while the store still held kind 2. Answering looks at the store again,
  // so the mismatch with the peer's kind 2 comes to light only now, after the window has heard of
  // the offer.
  localCap_.SetKind(3);  // the store now offers nothing the peer can take
  fakes_.ClearCalls();
  // The failure is both returned and posted, with the same code. The channel must be rejected
  // first, since the peer is still waiting for an answer.
  EXPECT_EQ(cc_->AnswerCall(TRUE), CFX_ERR_NO_INTERSECTING_VIDEO_CAPS);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_VIDEO_CALL_FAILED, CFX_ERR_NO_INTERSECTING_VIDEO_CAPS}}));
  auto reject = fakes_.CallsTo(Backend::Halvor, "scH245RejectChannel");
  ASSERT_EQ(reject.size(), 1u);
  EXPECT_EQ(reject[0].args[1], 42u);
  // Cause 3 says that no capability is shared. A user who declines gives cause 1, as the test of
  // older peers shows.
  EXPECT_EQ(reject[0].args[2], 3u);
  EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_VIDEO_OFFERED | CALLCLASS_STATE_VIDEO_ANSWERING));
  EXPECT_TRUE(CH323ChannelHandler::Instance().Channels().Snapshot().empty());

  // Our own video call without a common capability fails at once.
  EXPECT_EQ(cc_->InitiateCall("Video Call"), CFX_ERR_NO_INTERSECTING_VIDEO_CAPS);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_VIDEO_CALL_FAILED, CFX_ERR_NO_INTERSECTING_VIDEO_CAPS}}));
  // The requested bit must not remain after the failure, or the call control would go on waiting
  // for a channel that was never opened.
  EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_VIDEO_REQUESTED));

  // A request the store cannot match is rejected with cause 3 and announced to nobody.
  fakes_.ClearCalls();
  Session(cfx::kScOpenRequest, request);
  EXPECT_TRUE(window_.Take().empty());
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scH245RejectChannel").size(), 1u);
}

TEST_F(InternetCallControlTest, OlderPeersTakeTheOlderPaths) {
  struct Row {
    DWORD version;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {kVersion211, {"scH245RejectChannel 1"}},
      {kVersion210, {"scH245AcceptChannel", "scH245CloseChannelResponse", "scH245CloseChannel"}},
      {3, {"scH245RejectChannel 1"}},  // 3.0: its minor part is below 11, but it is not known as older in the major
  };
  for (const Row& row : rows) {
    SetUp();
    // Stored after SetUp, which writes 2.11 itself, and before the call connects.
    SetRemoteVersion(row.version);
    ConnectedAudioCall();
    cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, &peerAddress_, 34};
    Session(cfx::kScOpenRequest, request);
    window_.Take();
    fakes_.ClearCalls();
    // A 2.11 peer gets a plain rejection with cause 1. A 2.10 peer has its channel accepted and
    // then closed in both directions, so it sees an ended channel and not a refused one.
    ASSERT_EQ(cc_->AnswerCall(FALSE), 0);  // declining the video offer
    std::vector<std::string> calls;
    for (const FakeCall& c : fakes_.Calls(Backend::Halvor)) {
      // The cause is part of the text for a rejection, since the row must tell a declined offer
      // from one that found no match.
      calls.push_back(c.name == "scH245RejectChannel" ? c.name + " " + std::to_string(c.args[2]) : c.name);
    }
    if (row.version == 3) {
      // Compared part by part, 3.0 counts as older than 2.11.
      EXPECT_EQ(calls,
                (std::vector<std::string>{"scH245AcceptChannel", "scH245CloseChannelResponse", "scH245CloseChannel"}));
    } else {
      EXPECT_EQ(calls, row.calls) << row.version;
    }
    EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_VIDEO_OFFERED));
    // Deleted before the next SetUp, so that two call controls never exist at the same time.
    cc_.reset();
  }
}

TEST_F(InternetCallControlTest, AnAcknowledgementFromA210PeerWaitsForItsRequest) {
  SetRemoteVersion(kVersion210);
  ConnectedAudioCall();
  ASSERT_EQ(cc_->InitiateCall("Video Call"), 0);
  // The second address is missing, so the remote RTCP port falls back to a fixed 1099 on the send
  // side. A request without it falls back to 4001 on the receive side, as checked below.
  const cfx::SmOpenAck ack{41, &peerAddress_, nullptr, 0, nullptr};
  Session(cfx::kScOpenAck, ack);
  EXPECT_TRUE(window_.Take().empty()) << "held back";
  EXPECT_EQ(cc_->SendBlock().remoteRtcpPort, 1099u) << "no RTCP record";
  cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, nullptr, 34};
  Session(cfx::kScOpenRequest, request);
  auto posts = window_.Take();
  ASSERT_EQ(posts.size(), 5u);
  // The acknowledgement that was held back comes out first, followed by the request that released
  // it. With a 2.11 peer in the earlier test, each post came as its event arrived.
  EXPECT_EQ(posts[0].code, static_cast<WPARAM>(CFX_CB_VIDEO_TX_CHANNEL_ACK));
  EXPECT_EQ(posts[1].code, static_cast<WPARAM>(CFX_CB_VIDEO_RX_CHANNEL_REQ));
  EXPECT_EQ(posts[2], (Post{CFX_CB_RX_CHANNEL, 1}));
  EXPECT_EQ(posts[3], (Post{CFX_CB_VIDEO_CONNECTED, 0}));
  EXPECT_EQ(posts[4], (Post{CFX_CB_VIDEO_CONNECTED, 1}));
  EXPECT_EQ(cc_->ReceiveBlock().remoteRtcpPort, 4001u) << "no RTCP record in the request";
  EXPECT_EQ(cc_->ReceiveBlock().remoteRtpPort, 1720u);
}

// Advise 47 by the remote's version (read when the call connected), the video state and the call mode.
TEST_F(InternetCallControlTest, TheVideoRemoteHangUpByTheRemotesVersion) {
  // Major 1 in the low word, minor 0 in the high word.
  constexpr DWORD kVersion10 = 1;
  struct Row {
    const char* what;
    DWORD version;
    int callMode;
    DWORD before;
    std::vector<Post> posts;
    bool shutsDown;
    bool closed;  // CALLCLASS_STATE_REMOTE_VIDEO_CLOSED after
  };
  const std::vector<Post> hangUp = {{CFX_CB_VIDEO_REMOTE_HANGUP, 0}};
  // The three effects do not go together. With 2.11, a mere offer posts the hang-up but does not
  // set the closed bit, and without video there is a shutdown but no post. A 1.0 peer is ignored
  // only while video is connected.
  const Row rows[] = {
      {"2.11, video connected", kVersion211, kCallModeAudio, CALLCLASS_STATE_VIDEO_CONNECTED, hangUp, true, true},
      {"1.0, video connected: ignored", kVersion10, kCallModeAudio, CALLCLASS_STATE_VIDEO_CONNECTED, {}, false, false},
      {"1.0, video requested", kVersion10, kCallModeAudio, CALLCLASS_STATE_VIDEO_REQUESTED, hangUp, true, true},
      {"1.0, video answering", kVersion10, kCallModeAudio, CALLCLASS_STATE_VIDEO_ANSWERING, hangUp, true, true},
      {"2.11, a video offer only", kVersion211, kCallModeAudio, CALLCLASS_STATE_VIDEO_OFFERED, hangUp, true, false},
      {"2.11, no video", kVersion211, kCallModeAudio, 0, {}, true, false},
      {"2.11, a video call", kVersion211, kCallModeVideo, CALLCLASS_STATE_VIDEO_CONNECTED, {}, true, true},
  };
  for (const Row& row : rows) {
    SetUp();
    SetRemoteVersion(row.version);
    ConnectedAudioCall();
    // The mode and the state are set by hand once the audio call is up, so a row reaches its video
    // state without opening channels. Setting video mode earlier would start a real video request.
    cc_->SetCallMode(row.callMode);
    cc_->SetState(row.before);
    fakes_.ClearCalls();
    Advise(47, kCall);
    EXPECT_EQ(window_.Take(), row.posts) << row.what;
    EXPECT_EQ(fakes_.CallsTo(Backend::Zqv, "zqvControl").size(), row.shutsDown ? 1u : 0u) << row.what;
    EXPECT_EQ(cc_->InState(CALLCLASS_STATE_REMOTE_VIDEO_CLOSED), row.closed) << row.what;
    cc_.reset();
  }
}

TEST_F(InternetCallControlTest, PeerClosesItsVideo) {
  ConnectedAudioCall();
  cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, &peerAddress_, 34};
  Session(cfx::kScOpenRequest, request);
  ASSERT_EQ(cc_->AnswerCall(TRUE), 0);
  window_.Take();
  // Names channel 42, the one the peer opened, so it is the peer's video that ends and the audio
  // call goes on.
  Session(cfx::kScChannelClosed, cfx::SmChannelRecord{42});
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_VIDEO_REMOTE_HANGUP, 0}}));
  EXPECT_TRUE(cc_->InState(CALLCLASS_STATE_REMOTE_VIDEO_CLOSED));
  // The closed bit blocks answering until our own hang-up clears it, so the user cannot accept
  // video that has already gone.
  EXPECT_EQ(cc_->AnswerCall(TRUE), CFX_ERR_BAD_ANSWER_CALL_STATE);
  cc_->HangupCall();
  EXPECT_FALSE(cc_->InState(CALLCLASS_STATE_REMOTE_VIDEO_CLOSED));
}

TEST(CapabilityIntersection, PureOverSmallTables) {
  // Builds a record whose value at 20 is ten times its kind, so the result shows which local
  // record was taken. The maker's mark is two bytes and two values, which IsMakersRecord must
  // recognise together.
  auto record = [](uint32_t kind, uint32_t rate, std::array<uint8_t, 5> intervals, uint16_t options = 0,
                   bool makers = false) {
    cfx::CapabilityRecord r;
    r.SetKind(kind);
    r.SetMaxBitRate(rate);
    for (int i = 0; i < 5; ++i) {
      r.SetPictureInterval(i, intervals[i]);
    }
    r.SetValue(18, 1);
    r.SetValue(20, kind * 10);
    r.SetValue(22, 3);
    if (makers) {
      r.bytes[8] = 0x51;
      r.bytes[9] = 0x5A;
      options |= cfx::kMakersValues.value16;
      r.SetValue(24, cfx::kMakersValues.value24);
    }
    r.SetOptions(options);
    return r;
  };
  // Interoperable when the kinds match; the result's flags are both records' common options.
  auto interop = [](const void* l, const void* r, void* out) {
    const auto* a = static_cast<const cfx::CapabilityRecord*>(l);
    const auto* b = static_cast<const cfx::CapabilityRecord*>(r);
    static_cast<cfx::CapabilityRecord*>(out)->SetOptions(a->Options() & b->Options() & 0xE000);
    return a->Kind() == b->Kind() ? 1 : 0;
  };
  {
    std::vector<cfx::CapabilityRecord> local{record(2, 640, {1, 2, 3, 0, 0}, 0xE000)};
    std::vector<cfx::CapabilityRecord> remote{record(2, 452, {3, 2, 1, 0, 0}, 0x6000)};
    auto chosen = cfx::IntersectCapabilities(local, remote, 1, interop);
    ASSERT_TRUE(chosen);
    // The rate is the smaller of 640 and 452. Each picture interval is the bitwise AND of the two:
    // 1 & 3 is 1, 2 & 2 is 2 and 3 & 1 is 1.
    EXPECT_EQ(chosen->MaxBitRate(), 452u);
    EXPECT_EQ(chosen->PictureInterval(0), 1 & 3);
    EXPECT_EQ(chosen->PictureInterval(1), 2);
    EXPECT_EQ(chosen->PictureInterval(2), 3 & 1);
    EXPECT_EQ(chosen->Options(), 0x6000) << "only the options both hold";
    EXPECT_EQ(chosen->Value(20), 20);
    EXPECT_EQ(local[0].MaxBitRate(), 452u) << "the local record itself is the choice";
  }
  {
    std::vector<cfx::CapabilityRecord> local{record(4, 640, {1, 1, 1, 0, 0}), record(5, 640, {1, 1, 1, 0, 0})};
    std::vector<cfx::CapabilityRecord> remote{record(4, 640, {1, 1, 1, 0, 0}), record(5, 640, {1, 1, 1, 0, 0})};
    EXPECT_EQ(cfx::IntersectCapabilities(local, remote, 1, interop)->Kind(), 5u) << "kind 4 is skipped sending";
    // A fresh local list, because the intersection writes its result into the local record it
    // chooses and the first list has already been used.
    std::vector<cfx::CapabilityRecord> local2{record(4, 640, {1, 1, 1, 0, 0}), record(5, 640, {1, 1, 1, 0, 0})};
    EXPECT_EQ(cfx::IntersectCapabilities(local2, remote, 2, interop)->Kind(), 4u) << "kind 5 is skipped receiving";
  }
  {
    // With the maker's record among the peer's, only 0x4000 is taken over.
    std::vector<cfx::CapabilityRecord> local{record(2, 640, {1, 1, 1, 0, 0}, 0xE000)};
    std::vector<cfx::CapabilityRecord> remote{record(2, 640, {1, 1, 1, 0, 0}, 0xE000, true)};
    auto chosen = cfx::IntersectCapabilities(local, remote, 1, interop);
    ASSERT_TRUE(chosen);
    // Both records hold 0xE000, so without the maker's mark the result would be 0xE000. The mark
    // among the peer's records cuts it down to 0x4000.
    EXPECT_EQ(chosen->Options(), 0x4000);
    EXPECT_TRUE(cfx::IsMakersRecord(remote[0]));
    EXPECT_FALSE(cfx::IsMakersRecord(local[0]));
  }
  std::vector<cfx::CapabilityRecord> local{record(2, 640, {1, 1, 1, 0, 0})};
  EXPECT_FALSE(cfx::IntersectCapabilities(local, {record(3, 640, {1, 1, 1, 0, 0})}, 1, interop));
  // A peer without any record gives no result, just like one with a different kind.
  EXPECT_FALSE(cfx::IntersectCapabilities(local, {}, 1, interop));
}

TEST_F(InternetCallControlTest, AudioOperations) {
  EXPECT_EQ(cc_->SetAudioVolume(10), VFX_ERR_NO_SESSION_CNTL_HANDLE) << "without a call";
  ConnectedAudioCall();
  fakes_.ClearCalls();
  EXPECT_EQ(cc_->SetAudioVolume(300), 0);
  EXPECT_EQ(cc_->SetMicGain(-1), 0);
  auto volume = fakes_.CallsTo(Backend::Halvor, "scSetAudioVolume");
  ASSERT_EQ(volume.size(), 1u);
  EXPECT_EQ(volume[0].args[1], 255u);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scSetMicGain")[0].args[1], 255u) << "unsigned, capped";
  // The answer has a filled upper word to show that only the low word counts: 0x12340080 gives a
  // volume of 0x80.
  fakes_.SetHandler(Backend::Halvor, "scGetAudioVolume", [](const FakeCall& c) {
    *c.Pointer<DWORD>(1) = 0x12340080;
    return int64_t{0};
  });
  int v = 0;
  EXPECT_EQ(cc_->GetAudioVolume(&v), 0);
  EXPECT_EQ(v, 0x80);
  fakes_.SetResult(Backend::Halvor, "scMuteAudio", -3);
  // The session manager's error is returned as it is, and the mute state changes only after a call
  // that succeeded.
  EXPECT_EQ(cc_->MuteAudio(1), -3);
  EXPECT_EQ(cc_->GetMuteState(), 0);
  fakes_.SetResult(Backend::Halvor, "scMuteAudio", 0);
  EXPECT_EQ(cc_->MuteAudio(1), 0);
  EXPECT_EQ(cc_->GetMuteState(), 1);
  EXPECT_EQ(cc_->UnMuteAudio(0), 0);
  EXPECT_EQ(cc_->GetMuteState(), 0);
  fakes_.SetHandler(Backend::Halvor, "scGetAudioHalfDuplex", [](const FakeCall& c) {
    *c.Pointer<DWORD>(1) = 0;
    return int64_t{0};
  });
  // The session manager speaks of half duplex and the call control of full duplex, so the value is
  // turned round both ways: a half-duplex answer of 0 gives mode 1, and setting mode 0 sends 1.
  EXPECT_EQ(cc_->GetAudioDuplexMode(), 1);
  fakes_.SetResult(Backend::Halvor, "scGetAudioHalfDuplex", -1);
  EXPECT_EQ(cc_->GetAudioDuplexMode(), 0) << "a failed call";
  EXPECT_EQ(cc_->SetAudioDuplexMode(0), 0);
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scSetAudioHalfDuplex").back().args[1], 1u);
  cc_->HangupCall();
}

TEST(InternetAudioOptional, AMissingOptionalEntryFailsWithoutACall) {
  Install();
  FakeBackends fakes;
  // Leaves out two entries while the session manager still loads. Create must succeed without
  // them, and only the operation that needs a missing entry may fail.
  fakes.Reinstall(Backend::Halvor, {"scSetMicGain", "scGetVisualIndicatorPointer"});
  fakes.SetHandler(Backend::Halvor, "smMakeCall", [](const FakeCall& c) {
    c.Pointer<cfx::SmCallSetupBlock>(1)->call = kCall;
    return int64_t{0};
  });
  Window window;
  CInternetCallControl cc;
  cc.SetWindow(window.hwnd);
  cc.SetIPAddress("127.0.0.5");
  ASSERT_EQ(cc.Create("Ombrel", "Velor"), 0);
  ASSERT_EQ(cc.InitiateCall("127.0.0.9"), 0);
  // The call is connected first, so that SetMicGain fails for the missing entry and not for the
  // lack of a session.
  fakes.DeliverAdvise(3, kCall, 0, 0);
  EXPECT_EQ(cc.SetMicGain(5), VFX_ERR_UNSUPPORTED);
  EXPECT_TRUE(fakes.CallsTo(Backend::Halvor, "scSetMicGain").empty());
  EXPECT_EQ(cc.IndicatorBlock(), nullptr) << "no indicator entry";
  cc.HangupCall();
}

TEST_F(InternetCallControlTest, FlowControlOfTheReceivedVideo) {
  ConnectedAudioCall();
  DWORD rate = 0;
  EXPECT_EQ(cc_->SetFlowControlRate(30000), VFX_ERR_FLOWCONT_FAILED) << "no receive channel";
  EXPECT_EQ(cc_->GetFlowControlRate(&rate), VFX_ERR_FLOWCONT_FAILED);
  EXPECT_FALSE(cc_->IsFlowControlAvailable());
  cfx::SmOpenRequest request{42, remoteCap_.bytes, 2, &peerAddress_, &peerAddress_, 34};
  Session(cfx::kScOpenRequest, request);  // receive maximum 452: 64000 bit/s
  TestVideo local("Local", true);
  // Flow control counts as available only with a receive channel, a listed local video and a peer
  // that answers. The first came with the request above, and the last is taken away near the end
  // of the test.
  CH323ChannelHandler::Instance().AddLocalVideo(&local);
  EXPECT_TRUE(cc_->IsFlowControlAvailable());
  EXPECT_EQ(cc_->GetMaxFlowControlRate(&rate), 0);
  EXPECT_EQ(rate, 64000u);
  EXPECT_EQ(cc_->GetMaxFlowControlRate(nullptr), VFX_ERR_FLOWCONT_FAILED);

  fakes_.ClearCalls();
  // 64100 is 453 units, one more than the 452 the channel allows, and 18700 lies below the 18800
  // at which the units begin. Both are refused before anything is sent.
  EXPECT_EQ(cc_->SetFlowControlRate(64100), VFX_ERR_FLOWCONT_FAILED) << "100 bit/s above the maximum";
  EXPECT_EQ(cc_->SetFlowControlRate(18700), VFX_ERR_FLOWCONT_FAILED) << "below the unit's floor";
  EXPECT_TRUE(fakes_.CallsTo(Backend::Halvor, "scH245FlowControl").empty());
  EXPECT_EQ(cc_->SetFlowControlRate(64000), 0);
  auto flow = fakes_.CallsTo(Backend::Halvor, "scH245FlowControl");
  ASSERT_EQ(flow.size(), 1u);
  EXPECT_EQ(flow[0].args[1], 42u);
  // The wire value is the rate less 18800: 64000 gives 45200. The local video gets the same rate
  // in units, 452.
  EXPECT_EQ(flow[0].args[2], 45200u);
  EXPECT_EQ(local.Requests(), (std::vector<VideoRequest>{{ZQV_CNTL_SET_INCOMING_BITRATE, 452, 0, 0, 0}}));
  fakes_.SetResult(Backend::Halvor, "scH245FlowControl", -1);
  EXPECT_EQ(cc_->SetFlowControlRate(30000), VFX_ERR_FLOWCONT_FAILED) << "the session manager's failure";

  // The peer's answers: at the maximum accepted, above it ignored, code 21 only traced.
  window_.Take();
  // Builds an indication as the peer's own program would send it, for channel 42 and with the
  // program's triple, which marks it as one of ours.
  auto answer = [&](uint32_t code, uint32_t p) {
    const auto data = cfx::BuildProgramMessage(42, code, p);
    const cfx::T35Triple t = cfx::ProgramT35();
    const cfx::SmNonStandardIndication ind{0, 0, data.data(), 20, t.country, t.extension, t.manufacturer};
    Session(cfx::kScNonStandard, ind);
  };
  answer(20, 45200);
  answer(20, 45201);
  answer(21, 30000);
  // Adding 18800 to this in 32 bits would wrap round to 18544, which looks like a small rate. It
  // must count as above the maximum and post nothing.
  answer(20, 0xFFFFFF00u);
  EXPECT_EQ(window_.Take(), (std::vector<Post>{{CFX_CB_VIDEO_RX_NEW_BIT_RATE, 64000}}));
  EXPECT_EQ(cc_->GetFlowControlRate(&rate), 0);
  EXPECT_EQ(rate, 64000u);

  // The new version takes effect within the same call, so availability does not depend on what was
  // read when the call connected.
  SetRemoteVersion(kVersion210);
  EXPECT_FALSE(cc_->IsFlowControlAvailable()) << "a 2.10 peer does not answer";
  // The list holds the address of a local variable, so the video must be taken out before the test
  // ends.
  CH323ChannelHandler::Instance().RemoveVideo(&local);

  // Our answer to the peer carries the program's own triple.
  fakes_.ClearCalls();
  // Returns 1 for success and 0 for failure, the other way round from the operations above that
  // give 0 when they succeed.
  EXPECT_EQ(cc_->SendFlowControlPdu(41, 20, 45200), 1);
  auto sent = fakes_.CallsTo(Backend::Halvor, "scH245SendNonStandardMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Pointer<SmCallTag>(1), kSecond);
  fakes_.SetResult(Backend::Halvor, "scH245SendNonStandardMessage", -1);
  EXPECT_EQ(cc_->SendFlowControlPdu(41, 20, 45200), 0);
}

TEST(InternetConnectRates, UnitsAndTheirStoredValues) {
  // A unit is 100 bit/s above 18800: (384000 - 18800) / 100 is 3652. At 18800 and below the result
  // is held at 0, since an unsigned subtraction would otherwise wrap to a huge rate.
  EXPECT_EQ(cfx::RateUnit(384000), 3652u);
  EXPECT_EQ(cfx::RateUnit(18800), 0u);
  EXPECT_EQ(cfx::RateUnit(16000), 0u) << "below 18800 bit/s: 0, never negative";
  EXPECT_EQ(cfx::RateUnit(64000), 452u);
  const std::string key = std::string(kSettings) + "\\H323\\Connection";
  // A rate of 0 stands for unknown and is stored as 384000 in both directions.
  cfx::WriteConnectRates(0, 0, kSettings);
  EXPECT_EQ(cfxtest::Dword(key, "TxConnectRate"), 384000u);
  EXPECT_EQ(cfxtest::Dword(key, "RxConnectRate"), 384000u);
  cfx::WriteConnectRates(28800, 1, kSettings);
  EXPECT_EQ(cfxtest::Dword(key, "TxConnectRate"), 384000u) << "overridden: left as stored";
  // The same rate as before, but without the override, is now written.
  cfx::WriteConnectRates(28800, 0, kSettings);
  EXPECT_EQ(cfxtest::Dword(key, "RxConnectRate"), 28800u);
}

TEST(InternetTermCaps, ComputedFromTheProcessorAndTheConnection) {
  constexpr DWORD M = 1000000;
  // Rows sit on both sides of a clock limit: 133 MHz gives 288, one hertz less gives 100, and 400
  // MHz gives 3652 where one hertz less gives 2560. For 200 MHz the limit lies the other way: the
  // picture intervals improve only above it.
  struct Row {
    DWORD clock;
    bool svq, hb;
    DWORD storedTxSqcif;
    cfx::TermCaps expected;
  };
  // tx SQCIF QCIF CIF, rx SQCIF QCIF CIF, maximum bit rate (connect rates 3652 both ways).
  const Row rows[] = {
      {120 * M, false, false, 0, {{3, 3, 0}, {2, 3, 0}, 100}},
      {450 * M, true, true, 0, {{1, 1, 1}, {1, 1, 1}, 3652}},
      {133 * M - 1, true, true, 0, {{3, 3, 6}, {2, 2, 6}, 100}},
      {133 * M, true, true, 0, {{2, 2, 6}, {2, 2, 6}, 288}},
      {166 * M, true, true, 0, {{2, 2, 3}, {2, 2, 3}, 336}},
      {166 * M, true, false, 0, {{2, 3, 4}, {2, 3, 4}, 100}},
      {200 * M, true, true, 0, {{2, 2, 3}, {2, 2, 2}, 560}},
      {200 * M + 1, true, true, 0, {{1, 1, 2}, {1, 1, 2}, 560}},
      {300 * M, true, true, 0, {{1, 1, 1}, {1, 1, 1}, 1280}},
      {400 * M, true, true, 0, {{1, 1, 1}, {1, 1, 1}, 3652}},
      {400 * M - 1, true, true, 0, {{1, 1, 1}, {1, 1, 1}, 2560}},
      {1, true, true, 0, {{1, 1, 1}, {1, 1, 1}, 3652}},  // unknown: faster than every row
      {1, false, false, 0, {{2, 3, 0}, {2, 3, 0}, 100}},
      {120 * M, false, false, 4, {{4, 3, 0}, {2, 3, 0}, 100}},
  };
  for (const Row& row : rows) {
    cfx::TermCapsInput in;
    in.clockHz = row.clock;
    in.svq = row.svq;
    in.highBandwidth = row.hb;
    // A stored 0 means that nothing was stored and leaves the computed interval. The last row
    // stores 4, which replaces the 2 or 3 that the other rows without the extension compute.
    in.stored[0] = row.storedTxSqcif;
    in.txRate = 3652;
    in.rxRate = 3652;
    const cfx::TermCaps out = cfx::ComputeTermCaps(in);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out.tx[i], row.expected.tx[i]) << row.clock << " tx " << i;
      EXPECT_EQ(out.rx[i], row.expected.rx[i]) << row.clock << " rx " << i;
    }
    EXPECT_EQ(out.maxBitRate, row.expected.maxBitRate) << row.clock;
  }
  // At 450 MHz the processor alone would allow 3652. The send rate of 452 is the smallest of the
  // three limits and wins.
  cfx::TermCapsInput slow;
  slow.clockHz = 450 * M;
  slow.highBandwidth = true;
  slow.txRate = 452;
  slow.rxRate = 3652;
  EXPECT_EQ(cfx::ComputeTermCaps(slow).maxBitRate, 452u) << "the smaller connect rate";
}

cfx::ProcessorFacts Fast() { return {450000000, TRUE, 7, 6, TRUE, TRUE}; }
cfx::ProcessorFacts SlowWithoutSvq() { return {120000000, FALSE, 5, 5, FALSE, FALSE}; }

TEST(InternetTermCaps, WrittenToTheCapabilityRegistry) {
  const std::string codecs = "SOFTWARE\\Velor\\QZRMS\\CodecCapabilities";
  const std::string captable = "SOFTWARE\\Velor\\QZRMS\\Services\\VelorNetrelVideoH2631.0Src\\captable";
  for (const auto& [name, size] :
       {std::pair{"H263SQCIF", "SqcifMPI"}, std::pair{"H263QCIF", "QcifMPI"}, std::pair{"H263CIF", "CifMPI"}}) {
    // Entries made beforehand, as an installation would have them, with an interval of 1. The
    // value that creation leaves alone can then be told from those it rewrites.
    ASSERT_TRUE(cfxtest::PutText(codecs + "\\" + name, "CapabilityType", "H263"));
    ASSERT_TRUE(cfxtest::PutDword(codecs + "\\" + name, size, 1));
  }
  // A stored send value: the send and receive values land in one registry value, the receive one last.
  ASSERT_TRUE(cfxtest::PutDword(std::string(kSettings) + "\\video", "LclTxSQCIFMPI", 4));
  struct Row {
    cfx::ProcessorProbe cpu;
    DWORD flags;
    DWORD sqcif, qcif, cif, entries, maxBitRate, bb;
    const char* version;
  };
  // The version text repeats the processor's facts after the clock in their order: Fast gives
  // 1.7.6.1.1. Without the extension CIF cannot be coded, so the table has two entries, and the
  // QCIF restriction brings it back to three.
  const Row rows[] = {
      {&Fast, kCreateHighBandwidth, 1, 1, 1, 3, 3652, 1, "0.0.1.7.6.1.1"},
      {&SlowWithoutSvq, 0, 2, 3, 1, 2, 100, 0, "0.0.0.5.5.0.0"},
      // Restricting the QCIF send rate offers CIF again although it cannot be coded.
      {&SlowWithoutSvq, kCreateRestrictQcif, 2, 3, 1, 3, 100, 0, "0.0.0.5.5.0.0"},
  };
  Install();
  for (const Row& row : rows) {
    // Set before creation, because the capabilities and the vendor's version text are worked out
    // and written during Create.
    cfx::SetProcessorProbe(row.cpu);
    FakeBackends fakes;
    CInternetCallControl cc;
    cc.SetIPAddress("127.0.0.5");
    ASSERT_EQ(cc.CreateWithFlags(row.flags, "Ombrel", "Velor"), 0);
    EXPECT_EQ(cfxtest::Dword(kTermcaps, "Lcl_Cpu_SVQ"), row.cpu().svq ? 1u : 0u);
    EXPECT_EQ(cfxtest::Dword(kTermcaps, "Lcl_Cpu_Model"), static_cast<DWORD>(row.cpu().model));
    EXPECT_EQ(cfxtest::Dword(codecs + "\\H263SQCIF", "SqcifMPI"), row.sqcif) << row.flags;
    EXPECT_EQ(cfxtest::Dword(codecs + "\\H263QCIF", "QcifMPI"), row.qcif) << row.flags;
    EXPECT_EQ(cfxtest::Dword(codecs + "\\H263CIF", "CifMPI"), row.cif) << "left as installed without the extension";
    EXPECT_EQ(cfxtest::Dword(captable, "NumEntries"), row.entries) << row.flags;
    EXPECT_EQ(cfxtest::Dword(codecs + "\\H263QCIF", "MaxBitrate"), row.maxBitRate) << row.flags;
    EXPECT_EQ(cfxtest::Dword(std::string(kSettings) + "\\CurrentVersion\\Settings\\Wdmaud32", "BBConnection"), row.bb);
    auto vendor = fakes.CallsTo(Backend::Halvor, "smSetVendorInfo");
    ASSERT_EQ(vendor.size(), 1u);
    const auto* info = vendor[0].Pointer<cfx::SmVendorInfo>(1);
    EXPECT_STREQ(info->version, row.version) << "no Lcl_Velor_Version stored";
    EXPECT_STREQ(info->productName, "Velor Ombrel");
  }
  // The probe is shared by the whole process, so the real one is put back for the tests that
  // follow.
  cfx::SetProcessorProbe(nullptr);
}

TEST_F(InternetCallControlTest, TheWaveDeviceIsInUseWhileAnyoneHoldsIt) {
  EXPECT_EQ(cc_->IsWaveDeviceInUse(), 0);
  EXPECT_EQ(cc_->IsWaveDeviceInUse(), 0) << "the probe itself leaves the devices free";
  // One channel at 8000 samples a second with 16 bits each: 2 bytes a sample and 16000 bytes a
  // second.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(cc_->IsWaveDeviceInUse(), 1);
  // Closed before the input is opened, so that the second check can be 1 only because of the
  // recording device.
  waveOutClose(out);
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(cc_->IsWaveDeviceInUse(), 1);
  waveInClose(in);
  EXPECT_EQ(cc_->IsWaveDeviceInUse(), 0);
}

TEST_F(InternetCallControlTest, IdentityAndTheLocalAddress) {
  cc_->SetServerName(std::string(100, 's').c_str());
  cc_->SetEmailAddress("bob@example.org");
  // Reads the data back as a peer would. The server name of 100 characters has been cut to 63 and
  // does not run into the e-mail address.
  auto data = cfx::ReadCallData(cc_->NonStandardData().data(), cfx::kCallDataSize);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->server, std::string(63, 's'));
  EXPECT_EQ(data->email, "bob@example.org");
  fakes_.SetResult(Backend::Halvor, "smSetUserName", -4);
  EXPECT_EQ(cc_->SetUserName("Bob"), -4);

  CString address;
  EXPECT_EQ(cc_->GetIPAddress(address), 0);
  EXPECT_STREQ(address, "127.0.0.5");
  // Without a fixed address the call control asks for the host name's address, which works only
  // while Winsock is started. The same request fails before WSAStartup and succeeds after it.
  cc_->ClearIPAddress();
  EXPECT_EQ(cc_->GetIPAddress(address), CFX_ERR_GET_IPADDR_FAILED) << "the name functions not started";
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
  EXPECT_EQ(cc_->GetIPAddress(address), 0);  // the host name's address
  EXPECT_NE(cfx::ParseDottedIPv4(address), 0u);
  WSACleanup();
}

// A resolver whose every lookup fails with one Winsock error, or that cannot read the host name.
class FailingResolver : public qz::net::Resolver {
 public:
  FailingResolver(int error, bool hostName) : error_(error), hostName_(hostName) {}
  bool HostName(std::string& name) override {
    name = "station";
    return hostName_;
  }
  int Resolve(const std::string&, std::string&, std::vector<uint32_t>&) override { return error_; }

 private:
  int error_;
  bool hostName_;
};

TEST_F(InternetCallControlTest, EachNameLookupFailureGives78AndTracesItsErrorsName) {
  // Information lines of the trace, to the debugger output.
  HKEY vfx = nullptr;
  // The trace takes its level from this value. The reset that follows the write makes it take up
  // the new setting in place of one it may have read before.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel\\Vfx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &vfx, nullptr),
            ERROR_SUCCESS);
  const DWORD flag = cfx::kTraceInfo;
  RegSetValueExA(vfx, "DebugFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), sizeof flag);
  RegCloseKey(vfx);
  cfx::ResetTraceForTesting();
  // Guards the text because the debugger callback may run on any thread that writes a trace line.
  std::mutex lock;
  std::string traced;
  qz::AttachDebugger([&](std::string_view text) {
    std::lock_guard hold(lock);
    traced += text;
  });
  cc_->ClearIPAddress();
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
  struct Row {
    int error;
    bool hostName;
    const char* name;  // null: nothing traced
  };
  // Failures with a name of their own are traced by that name. Error 10014 and an unreadable host
  // name fail with the same code but write nothing, so a null name demands silence.
  const Row rows[] = {
      {10004, true, "WSAEINTR"},
      {WSAEINPROGRESS, true, "WSAEINPROGRESS"},
      {10050, true, "WSAENETDOWN"},
      {WSANOTINITIALISED, true, "WSANOTINITIALISED"},
      {WSAHOST_NOT_FOUND, true, "WSAHOST_NOT_FOUND"},
      {WSATRY_AGAIN, true, "WSATRY_AGAIN"},
      {WSANO_RECOVERY, true, "WSANO_RECOVERY"},
      {WSANO_DATA, true, "WSANO_DATA"},
      {10014, true, nullptr},  // WSAEFAULT: a failure without a name of its own
      {0, false, nullptr},     // the host name cannot be read
  };
  for (const Row& row : rows) {
    qz::net::SetResolver(std::make_shared<FailingResolver>(row.error, row.hostName));
    {
      // The lock ends with this small scope. Were it still held during GetIPAddress, the trace
      // callback on the same thread would wait for it for ever.
      std::lock_guard hold(lock);
      traced.clear();
    }
    CString address;
    EXPECT_EQ(cc_->GetIPAddress(address), CFX_ERR_GET_IPADDR_FAILED) << row.error;
    std::lock_guard hold(lock);
    if (row.name != nullptr) {
      EXPECT_EQ(traced, std::string("CInternetCallControl::GetIPAddress - ") + row.name) << row.error;
    } else {
      EXPECT_EQ(traced, "") << row.error;
    }
  }
  // The resolver is shared by the process, and the debugger callback refers to locals of this
  // test. Both must be taken away before the test returns.
  qz::net::SetResolver(nullptr);
  WSACleanup();
  qz::AttachDebugger({});
  cfx::ResetTraceForTesting();
}

}  // namespace

namespace {

// Back-end threads keep calling in while the call control is released and deleted: nothing reaches
// the object once Release has returned (ASan would see it).
TEST(InternetCallControlThreads, CallbacksDuringReleaseReachNothingFreed) {
  Install();
  // The race depends on timing, so it is run five times with new fakes and a new call control.
  for (int round = 0; round < 5; ++round) {
    FakeBackends fakes;
    Window window;
    auto cc = std::make_unique<CInternetCallControl>();
    cc->SetWindow(window.hwnd);
    cc->SetIPAddress("127.0.0.5");
    ASSERT_EQ(cc->Create("Ombrel", "Velor"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread advise([&] {
      while (!stop) {
        // The callback is static and gets no object, so it must find the live call control by
        // itself and do nothing once there is none.
        CInternetCallControl::SessionAdviseCallback(2, kCall, 0, 0);
        ++delivered;
      }
    });
    std::thread session([&] {
      const cfx::SmChannelRecord close{7};
      while (!stop) {
        // The context token is fetched anew for each call, so this thread goes on calling with
        // whatever token is current before, during and after the release. Channel 7 was never
        // opened; only the way in matters here.
        CH323ChannelHandler::SessionCallbackThroughToken(CH323ChannelHandler::Instance().SessionContext(),
                                                         cfx::kScChannelClosed, 0, 0, 0, &close, sizeof close);
      }
    });
    // Waits until the advise thread is well under way, so that the release below meets running
    // callbacks and not an idle thread.
    while (delivered < 50) {
      std::this_thread::yield();
    }
    // Deleted while both threads are still calling in. Stopping them first would remove the
    // overlap this test is about.
    cc.reset();
    stop = true;
    // The threads are joined before the window and the fakes leave scope, since callbacks may
    // still use them until then.
    advise.join();
    session.join();
    // Clears the ringing posts still queued on this thread, so they do not carry over to the next
    // round.
    window.Take();
  }
}

}  // namespace
