// The video object base against the recording zqv.dll fake: creation and its failures, the lists
// every object enters, events, the start and stop of playing and sending by call type, the capture
// format, single pictures and the still controls, picture sizes, and handing a capture window over.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "base/handles.h"
#include "channel.h"
#include "kernel/debugoutput.h"
#include "kernel/failevents.h"
#include "vfxtrace.h"
#include "user/failregistration.h"
#include "video_fixture.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;
using cfxtest::PostedEvent;

// The base with the sizes a test sets directly.
class Video : public CVideoBase {
 public:
  using CVideoBase::SetCodedSize;
};

class VideoBaseTest : public cfxtest::VideoTest {
 protected:
  // Created and holding a capture window of the fake's driver 0.
  void Open(Video& v, int role = 1, const char* name = "Local") {
    ASSERT_EQ(v.Create(role, name, "", ""), 0);
    ASSERT_EQ(v.OpenCaptureDriver(0, WS_CHILD | WS_VISIBLE, 0, 0, 176, 132, parent_, 1), 0);
  }
  // Find gives null for an object that is not in the list.
  static bool Listed(CSafePtrList& list, CVideoControl* v) { return list.Find(v) != nullptr; }
};

TEST_F(VideoBaseTest, CreateEntersTheListOfItsRoleOnceAndDestroyLeavesEverything) {
  auto& h323 = CH323ChannelHandler::Instance();
  // Roles 1 and 2 have a list each; role 3 belongs to neither, so that object must be found in no
  // list although its Create succeeds.
  Video local, remote, other;
  ASSERT_EQ(local.Create(1, "Local", "", ""), 0);
  ASSERT_EQ(remote.Create(2, "Remote", "", ""), 0);
  ASSERT_EQ(other.Create(3, "Other", "", ""), 0);
  EXPECT_TRUE(Listed(h323.LocalVideos(), &local));
  EXPECT_FALSE(Listed(h323.RemoteVideos(), &local));
  EXPECT_TRUE(Listed(h323.RemoteVideos(), &remote));
  EXPECT_FALSE(Listed(h323.LocalVideos(), &other));
  EXPECT_FALSE(Listed(h323.RemoteVideos(), &other));

  const auto creates = Zqv("zqvCreate");
  ASSERT_EQ(creates.size(), 3u);
  EXPECT_EQ(creates[0].texts[0], "Velor\\Ombrel\\3.3.0.X");
  EXPECT_EQ(creates[0].texts[1], "Local");
  EXPECT_EQ(local.SettingsKeyPath(), cfxtest::kVideoKey);
  EXPECT_EQ(local.MinimumQuality(), 3000);
  EXPECT_EQ(local.TargetMsPerFrame(), 0);
  // Create sets these two state bits and Destroy clears them, as checked again near the end.
  EXPECT_EQ(local.State() & 0x10001u, 0x10001u);
  // Each created object holds one use of zqv.dll, so three objects make 3. The count has to come
  // back to 0 once all are destroyed.
  EXPECT_EQ(cfx::BackendUseCount(Backend::Zqv), 3);

  // A second Create changes nothing.
  EXPECT_EQ(local.Create(2, "Again", "P", "C"), 0);
  // The repeated call asked for another role and name, yet it returns 0 without a fourth
  // zqvCreate, and the object keeps the name "Local".
  EXPECT_EQ(Zqv("zqvCreate").size(), 3u);
  EXPECT_TRUE(local.HasName("Local"));

  // A handler of another call type gets the same entries.
  struct OtherHandler : CChannelHandler {
    int CreateChannel(CChannel**, int, void*) override { return 0; }
    int RemoveChannel(CChannel*) override { return 0; }
    int OpenChannel(CChannel*, DWORD, int, const void*) override { return 0; }
    int CloseChannel(CChannel*) override { return 0; }
    int IsConnected() override { return 0; }
  } h324;
  // From here two handlers are registered, and one new object must appear in the local list of
  // both.
  vfx::RegisterChannelHandler(&h324, VFX_CALL_TYPE_H324);
  Video late;
  ASSERT_EQ(late.Create(1, "Local", "", ""), 0);
  EXPECT_TRUE(Listed(h324.LocalVideos(), &late));
  EXPECT_TRUE(Listed(h323.LocalVideos(), &late));

  // The objects leave the lists while the second handler is still registered, so its lists hold no
  // pointer to them when it is taken out.
  for (Video* v : {&local, &remote, &other, &late}) EXPECT_EQ(v->Destroy(), 0);
  vfx::UnregisterChannelHandler(&h324);
  EXPECT_FALSE(Listed(h323.LocalVideos(), &local));
  EXPECT_FALSE(Listed(h323.RemoteVideos(), &remote));
  EXPECT_FALSE(Listed(h324.LocalVideos(), &late));
  // Four objects were created, and each gives its instance back exactly once. The second Create on
  // the first object added nothing to release.
  EXPECT_EQ(Zqv("zqvRelease").size(), 4u);
  EXPECT_EQ(cfx::BackendUseCount(Backend::Zqv), 0);
  EXPECT_EQ(local.State() & 0x10001u, 0u);
  // Create again after Destroy, as the local window turns its camera back on.
  EXPECT_EQ(local.Create(1, "Local", "", ""), 0);
  // Destroy leaves the object reusable: the new Create makes a fifth instance instead of returning
  // early as the repeated call did.
  EXPECT_EQ(Zqv("zqvCreate").size(), 5u);
  local.Destroy();
}

// Each case makes a later step of Create fail and checks that the earlier steps are undone: the
// event closed, the instance released, the library let go, no list entry and a state of 0.
TEST_F(VideoBaseTest, CreateFailuresReleaseWhatWasTakenAndGiveTheirCode) {
  struct Case {
    const char* name;
    const char* failing;  // export made to fail
    int answer;
    int result;
    // No release is expected when zqvCreate itself returned null, since there is no instance to
    // give back; after the later failures there is one.
    size_t releases;
  };
  const Case cases[] = {
      {"zqvCreate null", "zqvCreate", 0, VFX_ERR_CREATE_ZQV_CREATE, 0},
      {"callback refused", "zqvRegisterCallback", 5, VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV, 1},
      {"receive-only query refused", "zqvControl", 9, VFX_ERR_CREATE_QUERY_RECV_ONLY_ZQV, 1},
  };
  for (const Case& c : cases) {
    // A fake of its own for each case starts with no recorded calls, so the releases of one case
    // are not added to those of the next.
    cfxtest::FakeBackends fakes;
    fakes.SetResult(Backend::Zqv, c.failing, c.answer);
    Video v;
    // Counted before Create, so the comparison holds whatever other events are alive at the time.
    const size_t events = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event);
    EXPECT_EQ(v.Create(1, "Local", "", ""), c.result) << c.name;
    // The stop event made before the failing step is closed again.
    EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event), events) << c.name;
    EXPECT_EQ(fakes.CallsTo(Backend::Zqv, "zqvRelease").size(), c.releases) << c.name;
    EXPECT_EQ(v.Instance(), nullptr) << c.name;
    EXPECT_EQ(cfx::BackendUseCount(Backend::Zqv), 0) << c.name;
    EXPECT_EQ(CH323ChannelHandler::Instance().LocalVideos().Find(&v), nullptr) << c.name;
    EXPECT_EQ(v.State(), 0u) << c.name;
    // The null instance comes with no zqv.dll error code, so there is a last result to compare
    // only for the answers 5 and 9.
    if (c.answer != 0) {
      EXPECT_EQ(v.GetLastResult(), c.answer) << c.name;
    }
  }
  cfxtest::FakeBackends fakes;
  // With the library gone Create fails at the load, before any export can be called, and the use
  // count must not stay raised.
  fakes.Remove(Backend::Zqv);
  Video v;
  EXPECT_EQ(v.Create(1, "Local", "", ""), VFX_ERR_CREATE_ZQV_LOAD);
  EXPECT_EQ(cfx::BackendUseCount(Backend::Zqv), 0);
}

// The two platform steps before zqv.dll is loaded: nothing of zqv.dll is taken, and the result of the
// object's last zqv.dll call is what it was.
TEST_F(VideoBaseTest, APlatformFailureInCreateTakesNothingAndKeepsTheLastResult) {
  // Each row pairs a function that makes the nth platform call of one kind fail with the code
  // Create must return for it.
  const struct {
    const char* name;
    void (*fail)(int);
    int result;
  } cases[] = {
      {"message registration", qz::FailNthMessageRegistration, VFX_ERR_CREATE_REGISTER_WINDOW_MSG},
      {"stop event", qz::FailNthEventCreation, VFX_ERR_CREATE_STOP_EVENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Video v;
    // A first Create is made to fail inside zqv.dll, which leaves 5 as a recognisable last result.
    // The platform failure that follows must not overwrite it.
    fakes_.SetResult(Backend::Zqv, "zqvRegisterCallback", 5);
    ASSERT_EQ(v.Create(1, "Local", "", ""), VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV);
    ASSERT_EQ(v.GetLastResult(), 5);
    fakes_.SetResult(Backend::Zqv, "zqvRegisterCallback", 0);
    // The failed first attempt did call zqvCreate. Without this the check for an empty call list
    // further down would see that call.
    fakes_.ClearCalls();

    const size_t events = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event);
    // 1 means the next call of that kind, which is the one the following Create makes.
    c.fail(1);
    EXPECT_EQ(v.Create(1, "Local", "", ""), c.result);
    EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event), events);
    EXPECT_EQ(cfx::BackendUseCount(Backend::Zqv), 0);
    EXPECT_TRUE(Zqv("zqvCreate").empty());
    EXPECT_EQ(v.Instance(), nullptr);
    EXPECT_EQ(CH323ChannelHandler::Instance().LocalVideos().Find(&v), nullptr);
    EXPECT_EQ(v.State(), 0u);
    EXPECT_EQ(v.GetLastResult(), 5);

    // The failure was the platform's one call: the same object is made the next time.
    EXPECT_EQ(v.Create(1, "Local", "", ""), 0);
    // A created object keeps one event open, its stop event, and Destroy below brings the count
    // back to where it began.
    EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event), events + 1);
    EXPECT_EQ(v.Destroy(), 0);
    EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event), events);
  }
}

TEST_F(VideoBaseTest, EventsArePostedToTheWindowAndStopWithDestroy) {
  Video v;
  ASSERT_EQ(v.Create(2, "Remote", "", ""), 0);
  // Kept in a local so that the fake can still be asked to deliver for this instance after
  // Destroy.
  const ZQVHANDLE instance = v.Instance();
  // Without a window the event is dropped.
  EXPECT_TRUE(fakes_.DeliverZqv(instance, ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 1, 2));
  EXPECT_TRUE(Posted().empty());
  v.SetWindow(notify_);
  EXPECT_TRUE(fakes_.DeliverZqv(instance, ZQV_CB_VIDEO_LINE_QUALITY, 97, 5));
  EXPECT_TRUE(fakes_.DeliverZqv(instance, 200, 7, 0));  // outside the named codes: posted all the same
  // A posted message carries the event code and its first value; the second value, 5 in the first
  // delivery, is not among what is compared. Posted also empties the queue, so later checks start
  // fresh.
  EXPECT_EQ(Posted(), (std::vector<PostedEvent>{{ZQV_CB_VIDEO_LINE_QUALITY, 97}, {200, 7}}));
  // The object is known to zqv.dll by a token, never by its address.
  const FakeCall reg = Zqv("zqvRegisterCallback").at(0);
  EXPECT_NE(reg.args[2], reinterpret_cast<uintptr_t>(&v));
  // The context fits in 32 bits, as a DWORD token does.
  EXPECT_LE(reg.args[2], 0xFFFFFFFFu);
  // A destroyed window drops the event, once its information line is traced.
  HKEY vfx = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel\\Vfx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &vfx, nullptr),
            ERROR_SUCCESS);
  const DWORD info = cfx::kTraceInfo;
  RegSetValueExA(vfx, "DebugFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&info), sizeof info);
  RegCloseKey(vfx);
  // The mask is read once at the first line, so the new DebugFlag takes effect only after a reset.
  cfx::ResetTraceForTesting();
  std::mutex lock;
  std::string traced;
  // The sink writes to two locals of this test, so it has to be detached before they go out of
  // scope.
  qz::AttachDebugger([&](std::string_view text) {
    std::lock_guard hold(lock);
    traced += text;
  });
  DestroyWindow(notify_);
  // The delivery still succeeds, because the callback stays registered with zqv.dll; it is the
  // posting that has nowhere to go.
  EXPECT_TRUE(fakes_.DeliverZqv(instance, ZQV_CB_VIDEO_LINE_QUALITY, 1, 0));
  qz::AttachDebugger({});
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel\\Vfx");
  cfx::ResetTraceForTesting();
  EXPECT_NE(traced.find(std::string("App callback message ") + cfx::ZqvCallbackName(ZQV_CB_VIDEO_LINE_QUALITY)),
            std::string::npos)
      << traced;
  v.Destroy();
  // Destroy has taken the registration back, so the fake finds no one to deliver to.
  EXPECT_FALSE(fakes_.DeliverZqv(instance, ZQV_CB_VIDEO_LINE_QUALITY, 1, 0));
  // A late delivery through the old context reaches nothing.
  EXPECT_EQ(ZqvEventTrampoline(reinterpret_cast<void*>(static_cast<uintptr_t>(reg.args[2])), 1, 0, 0), 0);
}

TEST_F(VideoBaseTest, ControlNeedsAnInstanceAndReportsARefusal) {
  Video v;
  // Without an instance the two calls differ: Control reports a state error, while ControlIfOpen
  // treats it as nothing to do and returns 0.
  EXPECT_EQ(v.Control(ZQV_CNTL_MIRROR, 1, 0, 0, 0), VFX_ERR_STATE);
  EXPECT_EQ(v.ControlIfOpen(ZQV_CNTL_MIRROR, 1, 0, 0, 0), 0);
  Open(v);
  AnswerControl(ZQV_CNTL_MIRROR, ZQV_ERR_STATE);
  // The caller gets the object's own error code; the code zqv.dll gave is kept aside for
  // GetLastResult until it is cleared.
  EXPECT_EQ(v.Control(ZQV_CNTL_MIRROR, 1, 2, 3, 4), VFX_ERR_CONTROL_ZQV);
  EXPECT_EQ(v.GetLastResult(), ZQV_ERR_STATE);
  v.ClearLastResult();
  EXPECT_EQ(v.GetLastResult(), 0);
  // The recorded arguments are the instance, the control code and the four values in the order
  // they were passed.
  const FakeCall mirror = Controls(ZQV_CNTL_MIRROR).at(0);
  EXPECT_EQ(mirror.args,
            (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(v.Instance()), ZQV_CNTL_MIRROR, 1, 2, 3, 4}));
  // Resizing with no rectangle passes the capture window's client area.
  fakes_.SetHandler(Backend::Zqv, "zqvControl", [](const FakeCall& c) -> int64_t {
    // Other controls are answered with 0, so that only the resize can fail here.
    if (static_cast<int>(c.args[1]) != ZQV_CNTL_RESIZE_VIDEO) return 0;
    const RECT* r = c.Pointer<RECT>(2);
    // The caller passes zeros, so an answer of 0 proves that the object supplied a rectangle
    // itself, with the 176 by 132 size that Open gave the window.
    return r != nullptr && r->right == 176 && r->bottom == 132 ? 0 : 1;
  });
  EXPECT_EQ(v.Control(ZQV_CNTL_RESIZE_VIDEO, 0, 0, 0, 0), 0);
  // Inactive: ControlIfOpen makes no request.
  fakes_.ClearCalls();
  // The object is open, but a role 1 object that is not sending is not active, so the call returns
  // 0 without reaching zqv.dll.
  EXPECT_EQ(v.ControlIfOpen(ZQV_CNTL_SET_BITRATE, 40, 0, 0, 0), 0);
  EXPECT_TRUE(Zqv("zqvControl").empty());
  v.Destroy();
}

// zqv.dll's calls in order, named by step.
std::vector<std::string> Steps(const std::vector<FakeCall>& calls) {
  // Calls that match none of the branches are left out of the result, so a test can compare the
  // order of the steps it cares about without listing other controls.
  std::vector<std::string> steps;
  for (const FakeCall& c : calls) {
    // The control code and the capture message both sit in the second argument. A call with fewer
    // arguments counts as 0.
    const auto what = static_cast<UINT>(c.args.size() > 1 ? c.args[1] : 0);
    if (c.name == "zqvControl" && (what == ZQV_CNTL_INIT_H323COMM || what == ZQV_CNTL_SHUTDOWN_H323COMM)) {
      steps.push_back(what == ZQV_CNTL_INIT_H323COMM ? "init" : "shutdown");
    } else if (c.name == "zqvAvicap") {
      // The same message installs and removes the status callback; a nonzero last parameter means
      // it is being installed.
      steps.push_back(what == WM_CAP_SET_CALLBACK_STATUSA ? (c.args[3] != 0 ? "status on" : "status off")
                      : what == WM_CAP_STOP               ? "stop"
                      : what == WM_CAP_SEQUENCE_NOFILE    ? "capture"
                                                          : "avicap " + std::to_string(what));
    } else if (c.name == "zqvRegisterHwnd" || c.name == "zqvRegisterHwndEx") {
      // The plain and the extended registration give the same step name, so the expected order
      // does not depend on which of them was used.
      steps.push_back("register");
    } else if (c.name == "zqvUnRegisterHwnd") {
      steps.push_back("unregister");
    }
  }
  return steps;
}

// The cases follow one start through its steps: resolve the channel, start the communication,
// register the window, start the capture. A failure in the first two must return its own code and
// never reach the registration or the capture.
TEST_F(VideoBaseTest, StartPlayingStartsTheCommunicationByCallType) {
  using Calls = std::vector<std::string>;
  // The rollback: the capture stopped, the registration taken back, no communication to shut down.
  const Calls rollback = {"status on", "stop", "status off", "unregister"};
  // A refused communication start was attempted, so "init" comes before the rollback. No
  // "shutdown" follows, because nothing was started.
  Calls refused = {"init"};
  refused.insert(refused.end(), rollback.begin(), rollback.end());
  struct Case {
    const char* name;
    int callType;
    bool channel;  // a live channel token, else a token that names nothing
    int initAnswer;
    int result;
    Calls calls;
  };
  // A missing call type and a stale channel both stop before zqv.dll is asked to start the
  // communication, so their lists hold the rollback alone. The stale channel gives the same result
  // code as a refused start.
  const Case cases[] = {
      {"h323", VFX_CALL_TYPE_H323, true, 0, 0, {"init", "register", "capture"}},
      {"no call type", VFX_CALL_TYPE_NONE, true, 0, VFX_ERR_PLAY_CALL_TYPE, rollback},
      {"refused", VFX_CALL_TYPE_H323, true, ZQV_ERR_COMM_LOADLIB, VFX_ERR_PLAY_INIT_COMM_ZQV, refused},
      {"stale channel", VFX_CALL_TYPE_H323, false, 0, VFX_ERR_PLAY_INIT_COMM_ZQV, rollback},
  };
  for (const Case& c : cases) {
    Video v;
    // Role 2 is used because such an object becomes active by playing, which lets IsActive be
    // compared with the outcome directly.
    Open(v, 2, "Remote");
    // Opening the capture driver made calls of its own, and they must not appear among the steps
    // compared below.
    fakes_.ClearCalls();
    driver_.ClearCalls();
    v.SetCallType(c.callType);
    AnswerControl(ZQV_CNTL_INIT_H323COMM, c.initAnswer);
    // The second value was never issued as a token, so looking it up yields no channel block.
    const LPARAM channel = c.channel ? ChannelToken() : 0x7FFF1234;
    EXPECT_EQ(v.StartPlaying(0x80000, 0, CFourCC(cfx::Fourcc("h263")), channel), c.result) << c.name;
    EXPECT_EQ(Steps(fakes_.Calls(Backend::Zqv)), c.calls) << c.name;
    const bool ok = c.result == 0;
    EXPECT_EQ(v.IsPlayingNow(), ok) << c.name;
    EXPECT_EQ(v.IsActive(), ok) << c.name;  // a remote object is active while it plays
    // After a failure there must be no registration at all, even though the rollback includes an
    // unregister call.
    EXPECT_EQ(Zqv("zqvRegisterHwnd").size() + Zqv("zqvRegisterHwndEx").size(), ok ? 1u : 0u) << c.name;
    if (ok) {
      // The communication is started with the handler's comm block, while the capture below gets
      // the channel block. Both are reached from the one token.
      EXPECT_EQ(Controls(ZQV_CNTL_INIT_H323COMM).at(0).args[2],
                reinterpret_cast<uintptr_t>(CH323ChannelHandler::Instance().CommBlock()));
      const auto capture = driver_.CallsOf(WM_CAP_SEQUENCE_NOFILE);
      ASSERT_EQ(capture.size(), 1u);
      EXPECT_EQ(capture[0].lParam, reinterpret_cast<uintptr_t>(&block_));  // the block, not the token
      const FakeCall reg = Zqv("zqvRegisterHwndEx").at(0);                 // settings were loaded by the open
      // The code was passed in lower case and must arrive in upper case.
      EXPECT_EQ(reg.args[6], cfx::Fourcc("H263"));
      // These bits are set while the object plays with its communication up; the failing cases
      // check that 0x26 is clear.
      EXPECT_EQ(v.State() & 0x40026u, 0x40026u);
      // Playing again changes nothing.
      EXPECT_EQ(v.StartPlaying(0, 0, {}, channel), 0);
      EXPECT_EQ(Zqv("zqvRegisterHwndEx").size(), 1u);
      EXPECT_EQ(v.StopPlaying(), 0);
      // One start and one stop make exactly one shutdown. The redundant start above must not have
      // begun a second communication.
      EXPECT_EQ(Controls(ZQV_CNTL_SHUTDOWN_H323COMM).size(), 1u);
      EXPECT_FALSE(v.IsActive());
    } else {
      EXPECT_TRUE(driver_.CallsOf(WM_CAP_SEQUENCE_NOFILE).empty()) << c.name;
      EXPECT_EQ(v.State() & 0x26u, 0u) << c.name;
    }
    v.Destroy();
  }
}

// Here the communication is already running when a later step fails, so unlike in the cases of the
// previous test the rollback has to shut it down.
TEST_F(VideoBaseTest, AFailedRegistrationOrCaptureRollsBackTheCommunication) {
  Video v;
  Open(v);
  v.SetCallType(VFX_CALL_TYPE_H323);
  fakes_.SetResult(Backend::Zqv, "zqvRegisterHwndEx", ZQV_ERR_STATE);
  EXPECT_EQ(v.StartPlaying(0, 0, {}, ChannelToken()), VFX_ERR_PLAY_REGISTER_HWND_ZQV);
  EXPECT_EQ(Controls(ZQV_CNTL_SHUTDOWN_H323COMM).size(), 1u);
  // The registration is taken back even though it was the step that was refused.
  EXPECT_EQ(Zqv("zqvUnRegisterHwnd").size(), 1u);
  EXPECT_EQ(v.State() & 0x40026u, 0u);

  // The registration works again, which moves the failure on to the capture.
  fakes_.SetResult(Backend::Zqv, "zqvRegisterHwndEx", 0);
  driver_.Refuse(WM_CAP_SEQUENCE_NOFILE);
  EXPECT_EQ(v.StartPlaying(0, 0, {}, vfx::kNoChannel), VFX_ERR_PLAY_START_CAPTURE);
  // The one start counted is that of the first attempt; this second attempt added none.
  EXPECT_EQ(Controls(ZQV_CNTL_INIT_H323COMM).size(), 1u);  // -1: no communication at all
  EXPECT_EQ(v.State() & 0x40002u, 0u);

  // Preview mode: the preview rate from the frame period, then the preview.
  driver_.ClearCalls();
  // The capture sequence is still refused at this point. The start succeeds because with this flag
  // the object shows a preview and does not ask for a sequence.
  EXPECT_EQ(v.StartPlaying(0x40, 0, {}, vfx::kNoChannel), 0);
  const auto rate = driver_.CallsOf(WM_CAP_SET_PREVIEWRATE);
  ASSERT_EQ(rate.size(), 1u);
  // The message takes milliseconds, so the frame period is divided by 1000.
  EXPECT_EQ(rate[0].wParam, v.FramePeriod() / 1000);
  EXPECT_EQ(driver_.CallsOf(WM_CAP_SET_PREVIEW).at(0).wParam, 1u);
  EXPECT_FALSE(v.IsActive());  // a local object is active only while it sends
  driver_.ClearCalls();
  EXPECT_EQ(v.StopPlaying(), 0);
  // Ending a preview takes the one message that turns it off; there is no capture to stop and so
  // no status callback to install.
  EXPECT_EQ(driver_.Messages(), std::vector<UINT>{WM_CAP_SET_PREVIEW});
  v.Destroy();
}

TEST_F(VideoBaseTest, StopPlayingWaitsForTheCaptureToEndAndKeepsTheLastFormat) {
  Video v;
  Open(v);
  EXPECT_EQ(v.StopPlaying(), 0);  // not playing: no call
  EXPECT_TRUE(Zqv("zqvUnRegisterHwnd").empty());
  // The driver is set to the very format requested next, 320 by 240 at 16 bits, which is 153600
  // bytes a picture.
  driver_.format = {40, 320, 240, 1, 16, cfx::Fourcc("YUY2"), 320 * 240 * 2, 0, 0, 0, 0};
  ASSERT_EQ(v.StartPlayingWithFormat(cfx::Fourcc("YUY2"), 320, 240, 0, 0, 0, cfx::Fourcc("H263"), -1, -1), 0);
  // A redundant start in preview mode changes nothing: the stop below still ends a capture.
  EXPECT_EQ(v.StartPlaying(vfx::kPlayPreview, 7, cfx::Fourcc("QLVC"), -1), 0);
  // Neither the preview flag nor the new code of the redundant start may be stored. If they were,
  // the stop would take the preview path and leave the capture running.
  EXPECT_EQ(v.PlayFlags(), 0u);
  EXPECT_TRUE(v.PlayFourCC().IsCode(cfx::Fourcc("H263")));

  // A refused unregistration restarts the capture and keeps the object playing.
  fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_STATE);
  driver_.ClearCalls();
  // The capture is stopped before the window is unregistered, so a refusal at that point finds it
  // already stopped and it must be started again.
  EXPECT_EQ(v.StopPlaying(), VFX_ERR_UNREGISTERHWND);
  EXPECT_TRUE(v.IsPlayingNow());
  // The first three messages stop the capture, with the status callback installed around the stop
  // so that its end can be noticed. The fourth starts it again.
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_STOP,
                                                   WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_SEQUENCE_NOFILE}));

  fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", 0);
  EXPECT_EQ(v.StopPlaying(), 0);
  EXPECT_FALSE(v.IsPlayingNow());
  // The stop copies the size and code of the format into the last-used fields before the format
  // itself is dropped, which is why Format gives null below while these still answer.
  EXPECT_EQ(v.LastWidth(), 320);
  EXPECT_EQ(v.LastHeight(), 240);
  EXPECT_TRUE(v.LastFourCC().IsCode(cfx::Fourcc("YUY2")));
  EXPECT_EQ(v.Format(), nullptr);

  // A capture that never reports its end: the wait runs out (virtual time) and the stop goes on.
  driver_.stopReports = false;
  ASSERT_EQ(v.StartPlaying(0, 0, {}, -1), 0);
  // The answer is 1 although no end was reported, and the StopPlaying after it still succeeds.
  EXPECT_EQ(v.StopCapture(), 1);
  EXPECT_EQ(v.StopPlaying(), 0);
  v.Destroy();
}

// The first half checks the header handed to the driver for each pixel layout, the second half the
// error code for each step that can fail.
TEST_F(VideoBaseTest, StartPlayingWithFormatWritesTheLayoutsBitCountAndImageSize) {
  struct Case {
    const char* fourcc;
    int width, height;
    // 0 asks the code to work out the size; a nonzero value is taken as given, as the YUY2 row
    // with 5000 shows.
    DWORD imageSize;
    // -1 gives no bit count. It is needed only when there is no four-character code to derive one
    // from.
    int bitCount;
    WORD bits;
    DWORD expectedImage;
  };
  // Worked sizes: YVU9 at 176 by 144 is 25344 * 9 / 8 = 28512 bytes, and I420 at 352 by 288 is
  // 101376 * 12 / 8 = 152064. UYVY is written with 16 bits but sized at 3 bytes a pixel, so 160 by
  // 120 gives 57600. H263 at 240 by 180 has no fixed size like the other coded rows and gets 43200
  // * 3 / 4 = 32400. The last row has no code: 8 bits are asked for, 24 are written.
  const Case cases[] = {
      {"YVU9", 176, 144, 0, -1, 9, 176 * 144 * 9 / 8},
      {"i420", 352, 288, 0, -1, 12, 352 * 288 * 12 / 8},
      {"UYVY", 160, 120, 0, -1, 16, 160 * 120 * 24 / 8},
      {"H263", 176, 144, 0, -1, 24, 8192},
      {"H263", 320, 240, 0, -1, 24, 32768},
      {"H261", 704, 576, 0, -1, 24, 65536},
      {"H263", 240, 180, 0, -1, 24, 240 * 180 * 3 / 4},
      {"YUY2", 176, 144, 5000, -1, 16, 5000},
      {"\0\0\0\0", 176, 144, 0, 8, 24, 176 * 144 * 3},
  };
  Video v;
  Open(v);
  for (const Case& c : cases) {
    driver_.ClearCalls();
    CFourCC code;
    // The length is passed explicitly because the last row's code consists of four zero bytes,
    // which would end a C string at once.
    code.SetText(c.fourcc, 4);
    ASSERT_EQ(v.StartPlayingWithFormat(code, c.width, c.height, c.imageSize, 0, 0, cfx::Fourcc("H263"), -1, c.bitCount),
              0)
        << c.fourcc;
    const auto set = driver_.CallsOf(WM_CAP_SET_VIDEOFORMAT);
    ASSERT_EQ(set.size(), 1u) << c.fourcc;
    // The header carries the code in upper case, also for the row given as "i420".
    EXPECT_EQ(set[0].format.biCompression, code.GetUpperCode()) << c.fourcc;
    EXPECT_EQ(set[0].format.biBitCount, c.bits) << c.fourcc;
    EXPECT_EQ(set[0].format.biWidth, c.width) << c.fourcc;
    EXPECT_EQ(set[0].format.biSizeImage, c.expectedImage) << c.fourcc;
    // Each pass has to stop, since a start on an object that is already playing changes nothing
    // and would set no format.
    ASSERT_EQ(v.StopPlaying(), 0);
  }
  // The driver at the wanted format already: no set.
  driver_.format = {40, 176, 144, 1, 12, cfx::Fourcc("I420"), 0, 0, 0, 0, 0};
  driver_.ClearCalls();
  // The lower-case request must match the driver's upper-case code; otherwise a needless format
  // change would be recorded.
  ASSERT_EQ(v.StartPlayingWithFormat(cfx::Fourcc("i420"), 176, 144, 0, 0, 0, {}, -1, -1), 0);
  EXPECT_TRUE(driver_.CallsOf(WM_CAP_SET_VIDEOFORMAT).empty());
  ASSERT_EQ(v.StopPlaying(), 0);

  struct Failure {
    const char* name;
    UINT refused;
    // The size the driver reports for its format, 40 being a plain BITMAPINFOHEADER. With 0 there
    // is no format to read.
    UINT formatSize;
    DWORD fourcc;
    int result;
  };
  // A zero size and a refused read share one code. The set and capture rows ask for YUY2 while the
  // driver holds I420, so a format change is really attempted. The bit count row has neither a
  // code nor a count.
  const Failure failures[] = {
      {"size", 0, 0, cfx::Fourcc("I420"), VFX_ERR_PLAY_GET_FORMAT_SIZE},
      {"get", WM_CAP_GET_VIDEOFORMAT, 40, cfx::Fourcc("I420"), VFX_ERR_PLAY_GET_FORMAT_SIZE},
      {"set", WM_CAP_SET_VIDEOFORMAT, 40, cfx::Fourcc("YUY2"), VFX_ERR_PLAY_SET_FORMAT},
      {"bit count", 0, 40, 0, VFX_ERR_PLAY_INVALID_BITCOUNT},
      {"capture", WM_CAP_SEQUENCE_NOFILE, 40, cfx::Fourcc("YUY2"), VFX_ERR_PLAY_START_CAPTURE},
  };
  for (const Failure& f : failures) {
    driver_.formatSize = f.formatSize;
    if (f.refused != 0) driver_.Refuse(f.refused);
    EXPECT_EQ(v.StartPlayingWithFormat(f.fourcc, 176, 144, 0, 0, 0, {}, -1, -1), f.result) << f.name;
    // A failed start must keep no format, or the object would describe a capture that is not
    // running.
    EXPECT_EQ(v.Format(), nullptr) << f.name;
    EXPECT_FALSE(v.IsPlayingNow()) << f.name;
    // The refusal is lifted again so that the next row fails at its own step and not at this one.
    if (f.refused != 0) driver_.Allow(f.refused);
  }
  v.Destroy();
}

// Covers one good start and stop, then a failure at each step in turn. The fake's answers stay in
// force until they are replaced, so several checks below depend on the ones set earlier.
TEST_F(VideoBaseTest, StartingAndStoppingToSend) {
  Video v;
  Open(v);
  v.SetCallType(VFX_CALL_TYPE_H323);
  const LPARAM channel = ChannelToken();
  ASSERT_EQ(v.StartSending(cfx::Fourcc("qlvc"), 1044, 10, 3000, 66, cfx::Fourcc("h263"), 0, channel, 0, 0), 0);
  // 3000 and 66 share one argument: 3000 goes in the high word and 66 in the low one, giving
  // 0x0BB80042. Both codes arrive in upper case and the channel token has become the address of
  // its block.
  const FakeCall send = Zqv("zqvStartSendingVideoEx").at(0);
  EXPECT_EQ(send.args, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(v.Instance()), 1044, cfx::Fourcc("QLVC"), 10,
                                              (3000u << 16) | 66, cfx::Fourcc("H263"), 0,
                                              reinterpret_cast<uintptr_t>(&block_), 0, 0}));
  EXPECT_TRUE(v.IsActive());
  EXPECT_EQ(v.State() & 0x80054u, 0x80054u);
  // The arguments are all empty here, yet the call returns 0: an object that is already sending
  // does not look at them.
  EXPECT_EQ(v.StartSending({}, 0, 0, 0, 0, {}, 0, channel, 0, 0), 0);  // already sending
  EXPECT_EQ(Zqv("zqvStartSendingVideoEx").size(), 1u);

  // A refused stop is reported, and the rest is stopped all the same.
  fakes_.SetResult(Backend::Zqv, "zqvStopSendingVideo", ZQV_ERR_STATE);
  EXPECT_EQ(v.StopSending(), VFX_ERR_SEND_STOP_SENDING_ZQV);
  // The communication is shut down although zqv.dll refused the stop, so a refusal does not leave
  // it running.
  EXPECT_EQ(Controls(ZQV_CNTL_SHUTDOWN_H323COMM).size(), 1u);
  EXPECT_EQ(v.State() & 0x80080054u, 0u);
  // zqvStopSendingVideo is still set to refuse, so 0 shows that an object that is not sending does
  // not call it.
  EXPECT_EQ(v.StopSending(), 0);

  // A refused start shuts down the communication it started.
  fakes_.SetResult(Backend::Zqv, "zqvStartSendingVideoEx", ZQV_ERR_NO_CODER);
  EXPECT_EQ(v.StartSending(cfx::Fourcc("H263"), 1, 10, 0, 0, {}, 0, channel, 0, 0), VFX_ERR_SEND_START_SENDING_ZQV);
  // One shutdown came from the stop above and the second from this failed start.
  EXPECT_EQ(Controls(ZQV_CNTL_SHUTDOWN_H323COMM).size(), 2u);
  EXPECT_EQ(v.State() & 0x80080054u, 0u);
  v.SetCallType(VFX_CALL_TYPE_NONE);
  // zqvStartSendingVideoEx still refuses as well. The call type code comes back because that check
  // is made before the sending is started.
  EXPECT_EQ(v.StartSending(cfx::Fourcc("H263"), 1, 10, 0, 0, {}, 0, channel, 0, 0), VFX_ERR_SEND_CALL_TYPE);
  v.SetCallType(VFX_CALL_TYPE_H323);
  AnswerControl(ZQV_CNTL_INIT_H323COMM, ZQV_ERR_COMM_LOADLIB);
  // In the same way the refused communication start is reported first, and the refusing send call
  // is never reached.
  EXPECT_EQ(v.StartSending(cfx::Fourcc("H263"), 1, 10, 0, 0, {}, 0, channel, 0, 0), VFX_ERR_SEND_INIT_COMM_ZQV);

  // The shutdown refused at the stop.
  fakes_.SetResult(Backend::Zqv, "zqvStartSendingVideoEx", 0);
  AnswerControl(ZQV_CNTL_SHUTDOWN_H323COMM, ZQV_ERR_STATE);
  ASSERT_EQ(v.StartSending(cfx::Fourcc("H263"), 1, 10, 0, 0, {}, 0, channel, 0, 0), 0);
  // The stop itself now succeeds, so the refused shutdown is the one failure left to report, and
  // it has a code of its own.
  fakes_.SetResult(Backend::Zqv, "zqvStopSendingVideo", 0);
  EXPECT_EQ(v.StopSending(), VFX_ERR_SEND_COMM_SHUTDOWN_ZQV);
  v.Destroy();
}

// Active: a remote object (role 2) from its start of playing, a local one (role 1) from its start of
// sending; StopPlaying ends it only for role 2, StopSending for every role; other roles never are.
TEST_F(VideoBaseTest, TheActiveBitIsSetAndClearedByRole) {
  enum Step { kPlay, kSend, kStopSending, kStopPlaying };
  const struct {
    int role;
    std::vector<Step> steps;
    std::vector<bool> active;  // after each step
  } cases[] = {
      {1, {kPlay, kSend, kStopPlaying, kStopSending}, {false, true, true, false}},
      {1, {kPlay, kSend, kStopSending, kStopPlaying}, {false, true, false, false}},
      {2, {kPlay, kSend, kStopPlaying, kStopSending}, {true, true, false, false}},
      {2, {kPlay, kSend, kStopSending, kStopPlaying}, {true, true, false, false}},
      {2, {kSend, kStopSending}, {false, false}},
      {3, {kPlay, kSend, kStopSending, kStopPlaying}, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    Video v;
    Open(v, c.role, "Object");
    v.SetCallType(VFX_CALL_TYPE_H323);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case kPlay:
          // Without a channel no communication is started, so the steps can run in any order
          // without one.
          ASSERT_EQ(v.StartPlaying(0, 0, {}, vfx::kNoChannel), 0);
          break;
        case kSend:
          ASSERT_EQ(v.StartSending(cfx::Fourcc("H263"), 1, 10, 0, 0, {}, 0, vfx::kNoChannel, 0, 0), 0);
          break;
        case kStopSending:
          ASSERT_EQ(v.StopSending(), 0);
          break;
        case kStopPlaying:
          ASSERT_EQ(v.StopPlaying(), 0);
          break;
      }
      EXPECT_EQ(v.IsActive() != 0, c.active[i]) << "role " << c.role << ", step " << i;
    }
    // Not every row ends both activities itself. On an object that has already stopped these calls
    // do nothing.
    v.StopSending();
    v.StopPlaying();
    v.Destroy();
  }
}

TEST_F(VideoBaseTest, AnH324ChannelOwnsTheObjectAndGivesItsBlockToCapture) {
  // The smallest channel that can be created; what matters to the test is its address and the
  // block it was given.
  struct TestChannel : CChannel {
    TestChannel(void* block) : CChannel(1, block) {}
    int OpenChannel(DWORD, int, const void*) override { return 0; }
    int CloseChannel() override { return 0; }
    DWORD ChannelNumber() const override { return 3; }
  };
  // Only the address of this integer is used, as a block that can be told apart from the channel
  // object.
  int blockValue = 0;
  TestChannel channel(&blockValue);
  // The type is named so that the token is issued for a CChannel pointer, not for the derived test
  // type.
  const DWORD token = cfx::IssueToken<CChannel>(&channel);
  Video v;
  Open(v, 2, "Remote");
  v.SetCallType(VFX_CALL_TYPE_H324);
  ASSERT_EQ(v.StartPlaying(0, 0, {}, token), 0);
  // For H.324 the communication gets the channel object itself, where H.323 passes the handler's
  // comm block. The capture gets the block held by the channel.
  EXPECT_EQ(Controls(ZQV_CNTL_INIT_H324COMM).at(0).args[2], reinterpret_cast<uintptr_t>(&channel));
  EXPECT_EQ(driver_.CallsOf(WM_CAP_SEQUENCE_NOFILE).at(0).lParam, reinterpret_cast<uintptr_t>(&blockValue));
  // Starting to play leaves the object's handle in the channel, so the channel can be traced back
  // to its video object.
  EXPECT_EQ(CVideoControl::FromHandle(channel.Window()), &v);
  ASSERT_EQ(v.StopPlaying(), 0);
  EXPECT_EQ(Controls(ZQV_CNTL_SHUTDOWN_H324COMM).size(), 1u);
  v.Destroy();
  // The token refers to a local object, so it is revoked before that object goes out of scope.
  cfx::RevokeToken(token);
}

TEST_F(VideoBaseTest, StillsNeedPlayingAndSendingAndStopOnlyAfterOne) {
  Video v;
  Open(v);
  // Two integers stand for a bitmap header and its bits. The fake records their addresses, and the
  // content is not looked at here.
  int header = 0, bits = 0;
  // The object is not playing either, so this code shows that the pointers are checked before the
  // state.
  EXPECT_EQ(v.SendStillChecked(nullptr, &bits), VFX_ERR_STILL_INVALID_BITMAP);
  EXPECT_EQ(v.SendStill(1, 2), VFX_ERR_STILL_NOT_PLAYING_OR_SENDING);
  // Stopping when no still was sent counts as success and makes no call, which the empty list
  // below confirms.
  EXPECT_EQ(v.StopStill(), 0);
  EXPECT_EQ(v.GrabFrame(1, 2, 3, 4, 5), VFX_ERR_GRAB_NOT_PLAYING);
  EXPECT_TRUE(Zqv("zqvStopStill").empty());
  EXPECT_TRUE(Zqv("zqvGrabFrame").empty());
  v.SetCallType(VFX_CALL_TYPE_H323);
  // Playing alone is enough for GrabFrame, while a still also needs the sending that starts on the
  // next line.
  ASSERT_EQ(v.StartPlaying(0, 0, {}, -1), 0);
  ASSERT_EQ(v.StartSending(cfx::Fourcc("H263"), 5, 0, 0, 0, cfx::Fourcc("H263"), 0, -1, 320, 240), 0);
  EXPECT_EQ(v.SendStillChecked(reinterpret_cast<BITMAPINFOHEADER*>(&header), &bits), 0);
  EXPECT_EQ(Zqv("zqvSendStill").at(0).args[1], reinterpret_cast<uintptr_t>(&header));
  fakes_.SetResult(Backend::Zqv, "zqvSendStill", 1);
  EXPECT_EQ(v.SendStill(1, 2), VFX_ERR_STILL_SENDSTILL_ZQV);
  ASSERT_EQ(v.StopSending(), 0);
  // Sending has already ended, but a still went out earlier, so the stop is passed on to zqv.dll.
  EXPECT_EQ(v.StopStillForward(), 0);
  fakes_.SetResult(Backend::Zqv, "zqvStopStill", 1);
  EXPECT_EQ(v.StopStill(), VFX_ERR_STILL_STOPSTILL_ZQV);
  // One call came from StopStillForward and one from the refused StopStill. The early StopStill
  // added none.
  EXPECT_EQ(Zqv("zqvStopStill").size(), 2u);
  // The object is still playing, and that is all a grab requires.
  EXPECT_EQ(v.GrabFrame(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(Zqv("zqvGrabFrame").at(0).args[6], cfx::Fourcc("H263"));
  fakes_.SetResult(Backend::Zqv, "zqvGrabFrame", 1);
  EXPECT_EQ(v.GrabFrame(1, 2, 3, 4, 5), VFX_ERR_GRAB_FRAME_ZQV);
  EXPECT_EQ(v.DrawFrame(1, 2, 3, 4, cfx::Fourcc("i420")), 0);
  // As with the other calls, a lower-case code is handed on in upper case.
  EXPECT_EQ(Zqv("zqvDrawFrame").at(0).args[5], cfx::Fourcc("I420"));
  fakes_.SetResult(Backend::Zqv, "zqvDrawFrame", 1);
  EXPECT_EQ(v.DrawFrame(1, 2, 3, 4, {}), VFX_ERR_DRAW_FRAME_ZQV);
  EXPECT_EQ(v.Unsupported(1, 2, 3), VFX_ERR_UNSUPPORTED);
  v.StopPlaying();
  v.Destroy();
}

// The operations share one signature, so a table of member pointers can check what each sends. Two
// methods with their codes swapped would show up here.
TEST_F(VideoBaseTest, StillControlsSendTheirCodesAndKinds) {
  using Op = int (CVideoBase::*)(LPARAM, LPARAM);
  struct Case {
    const char* name;
    Op op;
    LPARAM a;
    std::vector<uint64_t> values;  // code, kind, flag, a, b
  };
  // The fake records arguments as 64-bit values, so a passed -1 appears with all 64 bits set.
  const uint64_t m1 = static_cast<uint64_t>(-1);
  // The flag follows the first argument: -1 gives 1 and 0 gives 0. The second argument is -1 in
  // each call, yet the rows with a first argument of 0 expect 0 for it too, so it is not passed on
  // in that case.
  const Case cases[] = {
      {"incoming resp",
       &CVideoBase::RespondStillIncomingQuery,
       -1,
       {ZQV_CNTL_STILL_QUERY_RESP, STILL_INCOMING_QUERY, 1, m1, m1}},
      {"begin resp",
       &CVideoBase::RespondStillBeginSession,
       -1,
       {ZQV_CNTL_STILL_QUERY_RESP, STILL_BEGIN_SESSION, 1, m1, m1}},
      {"rejected resp",
       &CVideoBase::RespondStillSessionRejected,
       -1,
       {ZQV_CNTL_STILL_QUERY_RESP, STILL_SESSION_REJECTED, 1, m1, m1}},
      {"busy resp",
       &CVideoBase::RespondStillRemoteCameraBusy,
       -1,
       {ZQV_CNTL_STILL_QUERY_RESP, STILL_REMOTE_CAMERA_BUSY, 1, m1, m1}},
      {"resuming resp",
       &CVideoBase::RespondStillRemoteVideoResuming,
       -1,
       {ZQV_CNTL_STILL_QUERY_RESP, STILL_REMOTE_VIDEO_RESUMING, 1, m1, m1}},
      {"shutdown receiver", &CVideoBase::ShutdownStillReceiver, -1, {ZQV_CNTL_STILL_SHUTDOWN_RECEIVER, 0, 1, m1, m1}},
      {"shutdown sender", &CVideoBase::ShutdownStillSender, -1, {ZQV_CNTL_STILL_SHUTDOWN_SENDER, 0, 1, m1, m1}},
      {"busy query",
       &CVideoBase::QueryStillRemoteCameraBusy,
       -1,
       {ZQV_CNTL_STILL_QUERY, STILL_REMOTE_CAMERA_BUSY, 1, m1, m1}},
      {"busy query, a 0",
       &CVideoBase::QueryStillRemoteCameraBusy,
       0,
       {ZQV_CNTL_STILL_QUERY, STILL_REMOTE_CAMERA_BUSY, 0, 0, 0}},
      {"resuming query, a 0",
       &CVideoBase::QueryStillRemoteVideoResuming,
       0,
       {ZQV_CNTL_STILL_QUERY, STILL_REMOTE_VIDEO_RESUMING, 0, 0, 0}},
      {"begin query", &CVideoBase::QueryStillBeginSession, -1, {ZQV_CNTL_STILL_QUERY, STILL_BEGIN_SESSION, 1, m1, m1}},
      {"incoming query", &CVideoBase::QueryStillIncoming, -1, {ZQV_CNTL_STILL_QUERY, STILL_INCOMING_QUERY, 1, m1, m1}},
  };
  Video v;
  Open(v);
  for (const Case& c : cases) {
    fakes_.ClearCalls();
    fakes_.SetResult(Backend::Zqv, "zqvControl", 0);
    EXPECT_EQ((v.*c.op)(c.a, -1), 0) << c.name;
    const auto calls = Zqv("zqvControl");
    ASSERT_EQ(calls.size(), 1u) << c.name;
    // The first recorded argument is the instance, which is skipped to leave the five values of
    // the table.
    EXPECT_EQ(std::vector<uint64_t>(calls[0].args.begin() + 1, calls[0].args.end()), c.values) << c.name;
    fakes_.SetResult(Backend::Zqv, "zqvControl", ZQV_ERR_COMM_CHAN_CLOSED);
    // The refusal by zqv.dll is turned into the one code the still controls share.
    EXPECT_EQ((v.*c.op)(c.a, -1), VFX_ERR_STILL_CONTROL_ZQV) << c.name;
  }
  v.Destroy();
}

TEST_F(VideoBaseTest, QueriesAnswerTheControlsValueOrZero) {
  Video v;
  // A query has no room for an error code, so a missing instance reads as a plain no.
  EXPECT_EQ(v.CanDisplayPictureSize(176, 144), 0u);  // no instance
  int w = 10, h = 20;
  EXPECT_EQ(v.GetSuggestedDisplaySize(&w, &h), 0);
  Open(v);
  // The answers come back through pointers: the third argument receives the result, and the
  // version and size queries use the fourth for their second value. For the picture size question
  // the fourth argument is the width asked about.
  fakes_.SetHandler(Backend::Zqv, "zqvControl", [](const FakeCall& c) -> int64_t {
    switch (static_cast<int>(c.args[1])) {
      case ZQV_CNTL_GET_REM_VELOR_VERSION:
        *c.Pointer<DWORD>(2) = 2;
        *c.Pointer<DWORD>(3) = 11;
        return 0;
      case ZQV_CNTL_QUERY_IS_SVQ:
        *c.Pointer<DWORD>(2) = 1;
        return 0;
      case ZQV_CNTL_CAN_DISPLAY_PICTURE_SIZE:
        *c.Pointer<DWORD>(2) = c.args[3] == 352 ? 1 : 0;
        return 0;
      case ZQV_CNTL_GET_SUGGESTED_DISPLAY_SIZE:
        *c.Pointer<int>(2) = 352;
        *c.Pointer<int>(3) = 288;
        return 0;
      default:
        // Anything not listed is refused, and this is the answer HasLXQ gets below.
        return ZQV_ERR_UNKNOWN_CNTL;
    }
  });
  EXPECT_EQ(v.GetRemoteVersion(), Version(2, 11));
  EXPECT_EQ(v.HasSVQ(), 1u);
  EXPECT_EQ(v.HasLXQ(), 0u);  // refused
  EXPECT_EQ(v.CanDisplayPictureSize(352, 288), 1u);
  EXPECT_EQ(v.CanDisplayPictureSize(176, 144), 0u);
  EXPECT_EQ(v.GetSuggestedDisplaySize(&w, &h), 1);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  fakes_.SetResult(Backend::Zqv, "zqvControl", 1);
  EXPECT_EQ(v.GetRemoteVersion(), 0u);
  EXPECT_EQ(v.GetSuggestedDisplaySize(&w, &h), 0);
  // A refused query leaves the caller's variables alone, so the earlier width is still there.
  EXPECT_EQ(w, 352);
  EXPECT_EQ(v.GetCaptureXY(0, 0), VFX_ERR_STATE);  // not registered
  // ResizeVideoWindow: 1 only when both the window and the control agree.
  EXPECT_EQ(v.ResizeVideoWindow(320, 240), 0);
  // The window could already be resized before; now the control agrees as well and the answer
  // turns to 1.
  fakes_.SetResult(Backend::Zqv, "zqvControl", 0);
  EXPECT_EQ(v.ResizeVideoWindow(320, 240), 1);
  RECT r{};
  GetClientRect(v.CaptureWindow(), &r);
  EXPECT_EQ(r.right, 320);
  v.Destroy();
}

// The peer's version as one word: the minor number over the major's low 16 bits, typed as the words
// the program compares; the outputs are preset, so a control that writes nothing gives 0.
TEST_F(VideoBaseTest, TheRemoteVersionPacksTheMinorOverTheMajor) {
  const struct {
    DWORD major, minor;
    // When false the control succeeds without writing, so the preset outputs are what gets packed.
    bool writes;
    DWORD packed;
  } cases[] = {
      {2, 11, true, 0x000B0002},      {3, 0, true, 0x00000003},      {1, 12, true, 0x000C0001},
      {0x12345, 1, true, 0x00012345}, {7, 0xFFFF, true, 0xFFFF0007}, {2, 11, false, 0},
  };
  Video v;
  Open(v);
  for (const auto& c : cases) {
    // The handler is set anew for each row, since it answers with that row's numbers.
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [&c](const FakeCall& call) -> int64_t {
      if (static_cast<int>(call.args[1]) != ZQV_CNTL_GET_REM_VELOR_VERSION || !c.writes) return 0;
      *call.Pointer<DWORD>(2) = c.major;
      *call.Pointer<DWORD>(3) = c.minor;
      return 0;
    });
    // Worked example: major 0x12345 keeps its low word 0x2345, and minor 1 goes above it, giving
    // 0x00012345. For 2.11 the minor 11 is 0x0B, giving 0x000B0002.
    EXPECT_EQ(v.GetRemoteVersion(), c.packed) << c.major << "." << c.minor;
  }
  v.Destroy();
}

TEST_F(VideoBaseTest, TheSizeIndexByWidth) {
  // Widths up to 175 give 0, and 176 to 240 give 1. Then there are gaps: 241 and 353 fit no class
  // and give -1, while 320 and 352 both give 2.
  const std::pair<int, int> cases[] = {{175, 0}, {176, 1}, {240, 1}, {241, -1}, {320, 2}, {352, 2}, {353, -1}, {0, -1}};
  Video v;
  Open(v);
  EXPECT_EQ(v.GetSizeIndex(), -1);  // no size and no format
  for (auto [width, index] : cases) {
    // The height is arbitrary, as the index depends on the width.
    v.SetCodedSize(width, 10);
    // For the last row both sides are cleared, so the object has no size at all and the answer is
    // -1, not the 0 of a small width.
    if (width == 0) v.SetCodedSize(0, 0);
    EXPECT_EQ(v.GetSizeIndex(), width == 0 ? -1 : index) << width;
  }
  v.Destroy();
}

TEST_F(VideoBaseTest, PictureSizesFollowTheCallAndTheRemote) {
  struct Case {
    const char* name;
    bool call;
    DWORD version;
    bool localLxq, remoteLxq;
    int mw, mh, lw, lh;
  };
  // Versions are compared as packed words with the minor number on top: 3.0 is 0x00000003 and so
  // less than 2.11, which is 0x000B0002. During a call the smaller large size needs LXQ on both
  // sides; without one the local processor decides alone, and the medium size grows to 240 by 180.
  const Case cases[] = {
      {"2.11, both LXQ, H.323", true, Version(2, 11), true, true, 176, 144, 320, 240},
      {"2.11, remote without LXQ", true, Version(2, 11), true, false, 176, 144, 352, 288},
      {"3.0 counts as older", true, Version(3, 0), true, true, 176, 144, 352, 288},
      {"older", true, Version(1, 5), true, true, 176, 144, 352, 288},
      {"no call, local LXQ", false, 0, true, false, 240, 180, 320, 240},
      {"no call, no LXQ", false, 0, false, false, 176, 144, 352, 288},
  };
  Video v;
  for (const Case& c : cases) {
    cpu_.streaming = c.localLxq;
    SetCpuSourceForTesting(&cpu_);
    side_.connected = 0;
    // Only the call cases write the remote's values. The later cases without a call still find
    // those of the previous row in the registry and must ignore them, because nothing is
    // connected.
    if (c.call) Connect(c.version, false, c.remoteLxq);
    int mw = 0, mh = 0, lw = 0, lh = 0, sw = 0, sh = 0;
    v.GetMediumSize(&mw, &mh);
    v.GetLargeSize(&lw, &lh);
    v.GetSmallSize(&sw, &sh);
    EXPECT_EQ(std::vector<int>({mw, mh, lw, lh}), std::vector<int>({c.mw, c.mh, c.lw, c.lh})) << c.name;
    // Both sides in one number: 128 * 1000 + 96. The small size is the same in all the cases.
    EXPECT_EQ(sw * 1000 + sh, 128096) << c.name;
  }
}

// The handover has two halves: the holder yields its window and forgets it, then the other object
// attaches it. In between the window belongs to neither.
TEST_F(VideoBaseTest, ACaptureWindowIsHandedOverOnlyWhenNothingRunsOnIt) {
  Video owner, taker;
  Open(owner);
  // Created but without a capture driver, since an object that already holds a window does not
  // take another.
  ASSERT_EQ(taker.Create(1, "Stills Sender", "", ""), 0);
  ASSERT_EQ(owner.StartPlaying(0, 0, {}, -1), 0);
  // Remembered here because the owner no longer knows the window once it has been yielded.
  const HWND window = owner.CaptureWindow();
  EXPECT_EQ(owner.YieldDriverHandle(), nullptr);  // playing: kept
  EXPECT_EQ(owner.CaptureWindow(), window);
  ASSERT_EQ(owner.StopPlaying(), 0);
  EXPECT_EQ(owner.YieldDriverHandle(), window);
  EXPECT_EQ(owner.CaptureWindow(), nullptr);
  EXPECT_EQ(owner.YieldDriverHandle(), nullptr);  // holds nothing now

  HWND other = driver_.MakeParent();
  ASSERT_EQ(taker.AttachDriverHandle(&owner, window, 320, 240, other), 0);
  EXPECT_EQ(GetParent(window), other);
  // The map must lead from the window to its new holder, since messages of the window can be
  // matched to an object only through it.
  EXPECT_EQ(CCaptureWindowMap::Instance().Find(window), &taker);
  // The driver's number and name come with the window; the taker never opened the driver itself.
  EXPECT_EQ(taker.GetDriverIndex(), 0);
  EXPECT_STREQ(taker.DriverName(), "Synthetic camera");
  // zqv.dll is told which instance the window comes from, so the previous holder must still have
  // its instance at this point.
  EXPECT_EQ(Controls(ZQV_CNTL_ATTACH_AVICAP).at(0).args[2], reinterpret_cast<uintptr_t>(owner.Instance()));
  RECT r{};
  GetClientRect(window, &r);
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 240);
  EXPECT_EQ(taker.AttachDriverHandle(&owner, window, 1, 1, other), 0);  // holds one already
  EXPECT_EQ(r.right, 320);

  // Back to the owner; a parent that is no window refuses the reparenting.
  EXPECT_EQ(taker.YieldDriverHandle(), window);
  EXPECT_EQ(owner.AttachDriverHandle(&taker, window, 176, 132, reinterpret_cast<HWND>(uintptr_t{0x7777})),
            VFX_ERR_ATTACH_REPARENT);
  // The refused attach must not leave an entry behind, or the window would lead to an object that
  // does not hold it.
  EXPECT_EQ(CCaptureWindowMap::Instance().Find(window), nullptr);
  // The window outlives the refused attempt, so the same handover can be tried again with a valid
  // parent.
  EXPECT_EQ(owner.AttachDriverHandle(&taker, window, 176, 132, parent_), 0);
  EXPECT_EQ(owner.CaptureWindow(), window);
  taker.Destroy();
  owner.Destroy();
  // The window is destroyed by the object that holds it at the end, whichever object opened it
  // first.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(CCaptureWindowMap::Instance().Find(window), nullptr);
}

TEST_F(VideoBaseTest, TheHandlerFindsTheActiveObjectsAndRelaysToEveryOne) {
  auto& h323 = CH323ChannelHandler::Instance();
  Video local, remote;
  Open(local);
  Open(remote, 2, "Remote");
  // The remote object gets a window of its own so that its message can be told apart from that of
  // the local one.
  HWND remoteWindow = driver_.MakeParent();
  local.SetWindow(notify_);
  remote.SetWindow(remoteWindow);
  // The remote object needs no call type, because it plays without a channel and no communication
  // is started for it.
  local.SetCallType(VFX_CALL_TYPE_H323);
  EXPECT_EQ(h323.LocalVideos().FindActive(), nullptr);
  ASSERT_EQ(local.StartPlaying(0, 0, {}, -1), 0);
  EXPECT_EQ(h323.LocalVideos().FindActive(), nullptr);  // a local object is active while it sends
  ASSERT_EQ(local.StartSending(cfx::Fourcc("H263"), 1044, 10, 3000, 0, cfx::Fourcc("H263"), 0, -1, 0, 0), 0);
  EXPECT_EQ(h323.LocalVideos().FindActive(), &local);
  // Playing is enough for the remote object, while the local one above had to send before it was
  // found.
  ASSERT_EQ(remote.StartPlaying(0x80000, 0, cfx::Fourcc("H263"), -1), 0);
  EXPECT_EQ(h323.RemoteVideos().FindActive(), &remote);
  EXPECT_EQ(h323.LocalVideos().FindByName("Local"), &local);
  // The active local object takes the incoming-rate request; an inactive one makes no request.
  fakes_.ClearCalls();
  h323.LocalVideos().FindActiveThen(
      [](CVideoControl& v) { v.ControlIfOpen(ZQV_CNTL_SET_INCOMING_BITRATE, 40, 0, 0, 0); });
  EXPECT_EQ(Controls(ZQV_CNTL_SET_INCOMING_BITRATE).size(), 1u);
  h323.RelayToVideos(ZQV_CB_REQUEST_FORMAT_CHANGE, 77, 0);
  // Posted reads the local object's window alone, so exactly one event shows that the relay did
  // not post twice.
  EXPECT_EQ(Posted(), (std::vector<PostedEvent>{{ZQV_CB_REQUEST_FORMAT_CHANGE, 77}}));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, remoteWindow, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(ZQV_CB_REQUEST_FORMAT_CHANGE));
  ASSERT_EQ(local.StopSending(), 0);
  // With the local object no longer sending and the remote one no longer playing, neither list may
  // offer an active object, although both objects are still in the lists.
  ASSERT_EQ(remote.StopPlaying(), 0);
  EXPECT_EQ(h323.LocalVideos().FindActive(), nullptr);
  EXPECT_EQ(h323.RemoteVideos().FindActive(), nullptr);
  local.StopPlaying();
  local.Destroy();
  remote.Destroy();
}

TEST(CaptureWindowMapTest, NewestFirstAndRemoveTakesOnlyTheFirstPair) {
  CCaptureWindowMap& map = CCaptureWindowMap::Instance();
  // The map is one instance for the whole process, so entries left by earlier tests are cleared
  // before counting.
  map.Clear();
  // Made-up addresses are enough, since the map compares and returns these pointers without using
  // what they point to.
  auto* a = reinterpret_cast<CVideoBase*>(uintptr_t{0x10});
  auto* b = reinterpret_cast<CVideoBase*>(uintptr_t{0x20});
  const HWND w = reinterpret_cast<HWND>(uintptr_t{0x100});
  const HWND x = reinterpret_cast<HWND>(uintptr_t{0x200});
  map.Add(w, a);
  // The same window is added a second time: the first pair is kept and hidden behind the newer
  // one, which is why the count below is 2.
  map.Add(w, b);
  EXPECT_EQ(map.Find(w), b);
  map.Remove(x);  // not in the map: unchanged
  EXPECT_EQ(map.Count(), 2);
  // Takes away the newer pair for the window, so the older one is found again. A second removal is
  // needed to empty the map.
  map.Remove(w);
  EXPECT_EQ(map.Find(w), a);
  map.Remove(w);
  EXPECT_EQ(map.Find(w), nullptr);
  EXPECT_EQ(map.Count(), 0);
}

TEST_F(VideoBaseTest, DeletingWithoutDestroyLetsGoOfTheControl) {
  ZQVHANDLE instance = nullptr;
  {
    // The inner scope ends without a call to Destroy, so the destructor has to release the
    // instance and take back the callback.
    Video v;
    Open(v);
    instance = v.Instance();
  }
  // The instance serves here only as a key. No delivery may succeed, since the callback would
  // otherwise refer to a deleted object.
  EXPECT_FALSE(fakes_.DeliverZqv(instance, ZQV_CB_VIDEO_LINE_QUALITY, 1, 0));
  EXPECT_EQ(Zqv("zqvRelease").size(), 1u);
  EXPECT_EQ(cfx::BackendUseCount(Backend::Zqv), 0);
}

}  // namespace
