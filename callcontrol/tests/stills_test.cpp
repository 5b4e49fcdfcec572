// The still-picture objects against the recording zqv.dll fake: the snapshot list and its positions,
// a shared list, pictures saved and loaded, the receiver and the sender taking a live object's window
// for a picture session and giving it back (also when a step fails), and the camera's snapshot button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kernel/drivemap.h"
#include "stills.h"
#include "video_fixture.h"

namespace {

using cfx::Backend;
using cfxtest::FakeCall;
using cfxtest::PostedEvent;

// The steps a take-over and its give-back run, in order, as "<object>.<operation>": the still object's
// calls on itself and on the live object it takes over. A step named in failOnce fails the first time
// it comes, without running; what a step runs inside it is not listed.
class Steps {
 public:
  template <class Body>
  std::invoke_result_t<Body> Run(const char* name, std::invoke_result_t<Body> failure, Body body) {
    if (depth_ > 0 || std::this_thread::get_id() != thread_) return body();
    calls.emplace_back(name);
    if (failOnce == name) {
      failOnce.clear();
      return failure;
    }
    ++depth_;
    auto r = body();
    --depth_;
    return r;
  }
  // The controls the take-overs send themselves, by name; others pass unlisted.
  static const char* ControlName(int code) {
    switch (code) {
      case ZQV_CNTL_GET_REM_VELOR_VERSION:
        return "Control(version)";
      case ZQV_CNTL_GET_BITRATE:
        return "Control(get rate)";
      case ZQV_CNTL_SET_BITRATE:
        return "Control(set rate)";
      default:
        return nullptr;
    }
  }

  std::vector<std::string> calls;
  std::string failOnce;

 private:
  int depth_ = 0;
  std::thread::id thread_ = std::this_thread::get_id();
};

// Each failure a step's own failure would give.
constexpr int kStopFails = VFX_ERR_UNREGISTERHWND, kAttachFails = VFX_ERR_ATTACH_REPARENT,
              kPlayFails = VFX_ERR_PLAY_SET_FORMAT, kControlFails = VFX_ERR_STILL_CONTROL_ZQV;

// The hand-over steps every video object has, recorded under the object's `who` and failable in turn.
template <class Base>
class StepObject : public Base {
 public:
  StepObject(Steps& steps, const char* who) : s_(steps), who_(who) {}
  int StopPlaying() override {
    return s_.Run(Name("StopPlaying").c_str(), kStopFails, [this] { return Base::StopPlaying(); });
  }
  HWND YieldDriverHandle() override {
    return s_.Run(Name("YieldDriverHandle").c_str(), HWND{}, [this] { return Base::YieldDriverHandle(); });
  }
  int AttachDriverHandle(CVideoBase* source, HWND window, int cx, int cy, HWND parent) override {
    return s_.Run(Name("AttachDriverHandle").c_str(), kAttachFails,
                  [&] { return Base::AttachDriverHandle(source, window, cx, cy, parent); });
  }

 protected:
  std::string Name(const char* step) const { return std::string(who_) + "." + step; }
  Steps& s_;

 private:
  const char* who_;
};

class StepRemote : public StepObject<CRemoteWnd> {
 public:
  explicit StepRemote(Steps& steps) : StepObject(steps, "remote") {}
  int StartReceiving(LPARAM channel, int width, int height, CFourCC stream, CFourCC codec, DWORD flags) override {
    return s_.Run("remote.StartReceiving", kPlayFails,
                  [&] { return CRemoteWnd::StartReceiving(channel, width, height, stream, codec, flags); });
  }
};

class StepReceiver : public StepObject<CStillRemoteWnd> {
 public:
  explicit StepReceiver(Steps& steps) : StepObject(steps, "still") {}
  int ShutdownStillReceiver(LPARAM a, LPARAM b) override {
    return s_.Run("still.ShutdownStillReceiver", kControlFails,
                  [&] { return CStillRemoteWnd::ShutdownStillReceiver(a, b); });
  }
  int StartStillPlaying(LPARAM channel) override {
    return s_.Run("still.StartStillPlaying", kPlayFails, [&] { return CStillRemoteWnd::StartStillPlaying(channel); });
  }
};

class StepLocal : public StepObject<CLocalWnd> {
 public:
  explicit StepLocal(Steps& steps) : StepObject(steps, "local") {}
  int Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) override {
    const char* name = Steps::ControlName(code);
    auto body = [&] { return CLocalWnd::Control(code, a, b, c, d); };
    return name != nullptr ? s_.Run((std::string("local.") + name).c_str(), ZQV_ERR_STATE, body) : body();
  }
  int StopSending() override {
    return s_.Run("local.StopSending", VFX_ERR_SEND_STOP_SENDING_ZQV, [this] { return CLocalWnd::StopSending(); });
  }
  int QueryStillRemoteCameraBusy(LPARAM a, LPARAM b) override {
    return s_.Run("local.QueryStillRemoteCameraBusy", kControlFails,
                  [&] { return CLocalWnd::QueryStillRemoteCameraBusy(a, b); });
  }
  int QueryStillBeginSession(LPARAM a, LPARAM b) override {
    return s_.Run("local.QueryStillBeginSession", kControlFails,
                  [&] { return CLocalWnd::QueryStillBeginSession(a, b); });
  }
  int QueryStillRemoteVideoResuming(LPARAM a, LPARAM b) override {
    return s_.Run("local.QueryStillRemoteVideoResuming", kControlFails,
                  [&] { return CLocalWnd::QueryStillRemoteVideoResuming(a, b); });
  }
  int ShutdownStillSender(LPARAM a, LPARAM b) override {
    return s_.Run("local.ShutdownStillSender", kControlFails, [&] { return CLocalWnd::ShutdownStillSender(a, b); });
  }
  int StartPlaying(int width, int height, DWORD flags, LPCSTR clip, const BITMAPINFOHEADER* header, const void* bits,
                   CFourCC codec, DWORD display) override {
    return s_.Run("local.StartPlaying", kPlayFails,
                  [&] { return CLocalWnd::StartPlaying(width, height, flags, clip, header, bits, codec, display); });
  }
  int StartSendingVideo(LPARAM channel, DWORD flags, CFourCC codec, CFourCC alt) override {
    return s_.Run("local.StartSendingVideo", VFX_ERR_SEND_START_SENDING_ZQV,
                  [&] { return CLocalWnd::StartSendingVideo(channel, flags, codec, alt); });
  }
};

class StepSender : public StepObject<CStillLocalWnd> {
 public:
  explicit StepSender(Steps& steps) : StepObject(steps, "still") {}
  int Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) override {
    const char* name = Steps::ControlName(code);
    auto body = [&] { return CStillLocalWnd::Control(code, a, b, c, d); };
    return name != nullptr ? s_.Run((std::string("still.") + name).c_str(), ZQV_ERR_STATE, body) : body();
  }
  int StopSending() override {
    return s_.Run("still.StopSending", VFX_ERR_SEND_STOP_SENDING_ZQV, [this] { return CStillLocalWnd::StopSending(); });
  }
  int StartStillCapture(DWORD flags) override {
    return s_.Run("still.StartStillCapture", kPlayFails, [&] { return CStillLocalWnd::StartStillCapture(flags); });
  }
  int StartStillSending(LPARAM channel) override {
    return s_.Run("still.StartStillSending", VFX_ERR_SEND_INIT_COMM_ZQV,
                  [&] { return CStillLocalWnd::StartStillSending(channel); });
  }
  int QueryStillBeginSession(LPARAM a, LPARAM b) override {
    return s_.Run("still.QueryStillBeginSession", kControlFails,
                  [&] { return CStillLocalWnd::QueryStillBeginSession(a, b); });
  }
};

class StillsTest : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    InstallControls();
    // Each grab marks its picture with a running number in the header's width.
    fakes_.SetHandler(Backend::Zqv, "zqvGrabFrame", [this](const FakeCall& c) -> int64_t {
      auto* h = c.Pointer<BITMAPINFOHEADER>(1);
      *h = {40, ++grabs_, 1, 1, 24, 0, 3, 0, 0, 0, 0};
      std::memset(c.Pointer<void>(2), 0x5A, static_cast<size_t>(c.args[3]));
      return 0;
    });
  }
  // zqvControl: the camera can send, the remote is of major version remoteMajor_, the bit rate is 57;
  // codes in failing_ answer ZQV_ERR_STATE.
  void InstallControls() {
    fakes_.SetHandler(Backend::Zqv, "zqvControl", [this](const FakeCall& c) -> int64_t {
      const int code = static_cast<int>(c.args[1]);
      if (failing_.count(code) != 0) return ZQV_ERR_STATE;
      if (code == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = 0;
      if (code == ZQV_CNTL_GET_REM_VELOR_VERSION) {
        *c.Pointer<DWORD>(2) = remoteMajor_;
        *c.Pointer<DWORD>(3) = 11;
      }
      if (code == ZQV_CNTL_GET_BITRATE) *c.Pointer<DWORD>(2) = 57;
      if (code == ZQV_CNTL_STILL_SHUTDOWN_RECEIVER && onShutdown_) onShutdown_();
      return 0;
    });
  }
  // Runs what was posted to a window of this thread.
  static void Pump(HWND window) {
    MSG msg;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // A picture object that plays, so it can grab.
  void Playing(CStillsWnd& s, CSnapshotList* shared = nullptr) {
    ASSERT_EQ(s.Create(1, "Stills", shared, "", ""), 0);
    ASSERT_EQ(s.OpenCaptureDriver(0, WS_CHILD, 0, 0, 320, 240, parent_, 1), 0);
    ASSERT_EQ(s.StartPlayingWithFormat(cfx::Fourcc("I420"), 176, 144, 0, 0, 0, cfx::Fourcc("H263"), -1, -1), 0);
  }
  static LONG Mark(CStillsWnd& s, LPARAM position) {
    VfxSnapshotNode* node = s.ListInUse()->At(s.GetPos(position));
    return node != nullptr ? node->header->biWidth : -1;
  }
  static std::vector<LONG> Marks(const CSnapshotList& list) {
    std::vector<LONG> out;
    for (auto p = list.Head(); p != 0; p = list.Next(p)) out.push_back(list.At(p)->header->biWidth);
    return out;
  }
  // A remote object showing an H.263 stream at 176 x 144 at (10, 20) in parent_.
  void ReceivingRemote(CRemoteWnd& remote, LPARAM channel) {
    ASSERT_EQ(remote.Create(10, 20, parent_, -1, "", ""), 0);
    remote.SetCallType(VFX_CALL_TYPE_H323);
    ASSERT_EQ(remote.StartReceiving(channel, 176, 144, cfx::Fourcc("H263"), cfx::Fourcc("H263"), 0x80000), 0);
  }
  void OpenLocal(CLocalWnd& local) {
    ASSERT_EQ(local.OpenByName(0, 0, parent_, 1, "", "", 0), 0);
    ASSERT_EQ(local.StartPlaying(352, 288, 4, "", nullptr, nullptr, cfx::Fourcc("H263"), 140), 0);
  }

  // A camera sending on a channel, whose window a still sender took for a preview.
  void PreviewWhileSending(CLocalWnd& local, CStillLocalWnd& sender, LPARAM& channel, HWND& previewParent) {
    OpenLocal(local);
    local.SetCallType(VFX_CALL_TYPE_H323);
    channel = ChannelToken();
    ASSERT_EQ(local.StartSendingVideo(channel, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
    ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
    previewParent = driver_.MakeParent();
    ASSERT_EQ(sender.StartPreview(&local, channel, notify_, 0, {}, 0, 0, previewParent), 0);
  }

  LONG grabs_ = 0;
  DWORD remoteMajor_ = 2;
  std::set<int> failing_;
  std::function<void()> onShutdown_;
};

TEST_F(StillsTest, PositionsMoveWithinTheListAndInsertByWhere) {
  CStillsWnd s;
  Playing(s);
  EXPECT_EQ(s.GetPos(VFX_STILL_CURRENT), 0u);  // empty
  EXPECT_EQ(s.DrawStill(0, VFX_STILL_CURRENT, 0, {}), VFX_ERR_STILL_INVALID_POSITION);
  CStillsWnd::Position fourth = 0;
  ASSERT_EQ(s.GrabStill(VFX_STILL_BEFORE, 100, 0), 0);                   // 1: an empty list takes it at the tail
  ASSERT_EQ(s.GrabStill(VFX_STILL_AFTER, 100, 0), 0);                    // 1 2
  ASSERT_EQ(s.GrabStill(VFX_STILL_HEAD, 100, 0), 0);                     // 3 1 2
  ASSERT_EQ(s.GrabStill(reinterpret_cast<LPARAM>(&fourth), 100, 0), 0);  // 3 1 2 4
  ASSERT_EQ(s.GetPos(VFX_STILL_FIRST), s.ListInUse()->Head());
  ASSERT_EQ(s.GrabStill(VFX_STILL_BEFORE, 100, 0), 0);  // 5 3 1 2 4
  ASSERT_EQ(s.GrabStill(0, 100, 0), 0);                 // 5 6 3 1 2 4
  EXPECT_EQ(Marks(*s.ListInUse()), (std::vector<LONG>{5, 6, 3, 1, 2, 4}));
  EXPECT_EQ(s.ListInUse()->At(fourth)->header->biWidth, 4);
  EXPECT_EQ(s.GrabSize(), 100u);

  EXPECT_EQ(Mark(s, VFX_STILL_CURRENT), 6);
  EXPECT_EQ(Mark(s, VFX_STILL_LAST), 4);
  EXPECT_EQ(Mark(s, VFX_STILL_NEXT), 4);  // at the last: stays
  EXPECT_EQ(Mark(s, VFX_STILL_PREV), 2);
  EXPECT_EQ(Mark(s, VFX_STILL_FIRST), 5);
  EXPECT_EQ(Mark(s, VFX_STILL_PREV), 5);  // at the first: stays
  EXPECT_EQ(Mark(s, static_cast<LPARAM>(fourth)), 4);
  // A made-up position names nothing and leaves the current one.
  EXPECT_EQ(s.GetPos(0x7777), 0u);
  EXPECT_EQ(s.DrawStill(0, 0x7777, 0, {}), VFX_ERR_STILL_INVALID_POSITION);
  EXPECT_EQ(Mark(s, VFX_STILL_CURRENT), 4);

  // Deleting moves to the following picture, else the one before.
  ASSERT_EQ(s.DeleteStill(s.ListInUse()->Head()), 0);
  EXPECT_EQ(Mark(s, VFX_STILL_CURRENT), 6);
  ASSERT_EQ(s.DeleteStill(static_cast<LPARAM>(fourth)), 0);
  EXPECT_EQ(Mark(s, VFX_STILL_CURRENT), 2);
  EXPECT_EQ(s.DeleteStill(static_cast<LPARAM>(fourth)), VFX_ERR_STILL_INVALID_POSITION);
  while (!s.ListInUse()->IsEmpty()) ASSERT_EQ(s.DeleteStill(VFX_STILL_FIRST), 0);
  EXPECT_EQ(s.Current(), 0u);
  EXPECT_EQ(s.DrawStill(0, VFX_STILL_CURRENT, 0, {}), VFX_ERR_STILL_INVALID_POSITION);

  // The grab size from the capture layout; a failed grab adds nothing.
  ASSERT_EQ(s.GrabStill(VFX_STILL_TAIL, 0, 0), 0);
  EXPECT_EQ(s.GrabSize(), 176u * 144 * 12 / 8);  // the driver's I420 qcif format
  fakes_.SetResult(Backend::Zqv, "zqvGrabFrame", ZQV_ERR_SNAPSHOT_TIMEOUT);
  EXPECT_EQ(s.GrabStill(VFX_STILL_TAIL, 0, 1), VFX_ERR_GRAB_FRAME_ZQV);
  EXPECT_EQ(s.ListInUse()->Count(), 1u);
  EXPECT_EQ(s.GrabSize(), 176u * 144 * 12 / 8);
  // Drawing and sending hand the current picture on.
  fakes_.ClearCalls();
  ASSERT_EQ(s.DrawStill(9, VFX_STILL_CURRENT, 7, cfx::Fourcc("rgb ")), 0);
  const FakeCall draw = Zqv("zqvDrawFrame").at(0);
  EXPECT_EQ(draw.args[2], reinterpret_cast<uintptr_t>(s.ListInUse()->At(s.Current())->header));
  EXPECT_EQ(s.SendStillAt(VFX_STILL_CURRENT), VFX_ERR_STILL_NOT_PLAYING_OR_SENDING);
  s.StopPlaying();
  s.Destroy();
  EXPECT_EQ(s.ListInUse(), nullptr);
}

TEST_F(StillsTest, ASharedListKeepsWhatOthersPutThere) {
  CSnapshotList album;
  VfxSnapshotNode theirs;  // the album's own picture
  const auto theirsAt = album.AddTail(&theirs);
  CStillsWnd s;
  Playing(s, &album);
  ASSERT_EQ(s.GrabStill(VFX_STILL_TAIL, 10, 0), 0);
  ASSERT_EQ(s.GrabStill(VFX_STILL_TAIL, 10, 0), 0);
  ASSERT_EQ(s.GrabStill(VFX_STILL_TAIL, 10, 0), 0);
  EXPECT_EQ(album.Count(), 4u);
  // The album deletes one of this object's pictures itself: it is not freed a second time.
  const auto second = album.Next(album.Next(theirsAt));
  VfxSnapshotNode* gone = album.At(second);
  std::free(gone->bits);
  std::free(gone->header);
  delete gone;
  album.Remove(second);
  s.StopPlaying();
  s.Destroy();
  EXPECT_EQ(album.Count(), 1u);
  EXPECT_EQ(album.At(theirsAt), &theirs);
}

TEST_F(StillsTest, APictureSavedIsLoadedBack) {
  CStillsWnd s;
  Playing(s);
  ASSERT_EQ(s.GrabStill(VFX_STILL_TAIL, 0, 0), 0);  // 176 x 144 I420 sized; saved as 24-bit below
  VfxSnapshotNode* grabbed = s.ListInUse()->At(s.Current());
  *grabbed->header = {40, 16, 8, 1, 24, 0, 16 * 8 * 3, 0, 0, 0, 0};
  ASSERT_EQ(s.SaveStill("C:\\still.bmp", VFX_STILL_CURRENT, VFX_SAVE_AS_IS, {}), 0);
  EXPECT_EQ(s.SaveStill("C:\\still.bmp", 0x7777, VFX_SAVE_AS_IS, {}), VFX_ERR_STILL_INVALID_POSITION);
  CStillsWnd::Position loaded = 0;
  ASSERT_EQ(s.LoadStill("C:\\still.bmp", reinterpret_cast<LPARAM>(&loaded), VFX_LOAD_AS_IS, {}, 0, 0), 0);
  VfxSnapshotNode* back = s.ListInUse()->At(loaded);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->header->biWidth, 16);
  EXPECT_EQ(std::memcmp(back->bits, grabbed->bits, 16 * 8 * 3), 0);
  EXPECT_NE(s.LoadStill("C:\\missing.bmp", VFX_STILL_TAIL, VFX_LOAD_AS_IS, {}, 0, 0), 0);
  EXPECT_EQ(s.ListInUse()->Count(), 2u);
  s.StopPlaying();
  s.Destroy();
}

TEST_F(StillsTest, TheReceiverTakesTheRemoteWindowAndGivesItBack) {
  CRemoteWnd remote;
  const LPARAM channel = ChannelToken();
  ReceivingRemote(remote, channel);
  const HWND window = remote.CaptureWindow();
  HWND snapshotParent = driver_.MakeParent();

  CStillRemoteWnd receiver;
  ASSERT_EQ(receiver.Create(nullptr, "", ""), 0);
  EXPECT_EQ(Zqv("zqvCreate").back().texts[1], "Stills Receiver");
  fakes_.ClearCalls();
  ASSERT_EQ(receiver.StartReceiving(&remote, channel, notify_, 0, cfx::Fourcc("H263"), 320, 240, snapshotParent), 0);
  EXPECT_FALSE(remote.IsPlayingNow());
  EXPECT_EQ(remote.CaptureWindow(), nullptr);
  EXPECT_EQ(receiver.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), snapshotParent);
  EXPECT_EQ(receiver.IsPlaying(), 1);
  EXPECT_EQ(receiver.Format()->biWidth, 320);
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").at(0).args[2], 1u);
  EXPECT_EQ(receiver.State() & vfx::kReceivingStills, vfx::kReceivingStills);
  EXPECT_EQ(receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, snapshotParent), 0);  // already

  ASSERT_EQ(receiver.GrabShownStill(VFX_STILL_TAIL), 0);
  EXPECT_EQ(receiver.GrabSize(), 230400u);
  EXPECT_EQ(receiver.AbortReceiving(-1, -1), 0);
  failing_ = {ZQV_CNTL_STILL_ABORT_RECEIVING};
  EXPECT_EQ(receiver.AbortReceiving(-1, -1), VFX_ERR_STILL_CONTROL_ZQV);
  failing_.clear();

  // A second stop while one runs returns at once.
  int nested = -1;
  onShutdown_ = [&] { nested = receiver.StopReceiving(FALSE); };
  fakes_.ClearCalls();
  ASSERT_EQ(receiver.StopReceiving(FALSE), 0);
  onShutdown_ = nullptr;
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(Controls(ZQV_CNTL_STILL_SHUTDOWN_RECEIVER).size(), 1u);
  EXPECT_EQ(remote.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), parent_);
  RECT r{};
  GetWindowRect(window, &r);
  POINT corner{r.left, r.top};
  ScreenToClient(parent_, &corner);
  EXPECT_EQ(corner.x, 10);
  EXPECT_EQ(corner.y, 20);
  EXPECT_EQ(r.right - r.left, 176);
  // The remote plays again as it did: size, layouts and flags.
  EXPECT_TRUE(remote.IsPlayingNow());
  EXPECT_EQ(remote.Format()->biWidth, 176);
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").back().args[2], 0x80000u);
  EXPECT_EQ(receiver.State() & (vfx::kReceivingStills | vfx::kStopInProgress), 0u);
  EXPECT_EQ(receiver.StopReceiving(FALSE), 0);  // not receiving: nothing
  receiver.Destroy();
  remote.StopPlaying();
  remote.Destroy();
}

// The receiver's take-over and give-back failed at each step in turn: the step's code, and the live
// picture where it was before the failing call (the remote object's window under its own parent, playing
// as before at its size and flags, or still the receiver's), with nothing of the session left over.
TEST_F(StillsTest, EachFailingStepOfTheReceiversTakeOverAndGiveBackPutsThingsBack) {
  enum class Where { Remote, Receiver };
  struct Row {
    const char* step;
    bool atStop;  // fails the give-back, after a good take-over
    std::function<void()> spoil, mend;
    int code;
    Where window;  // who holds and plays the picture's window afterwards
  };
  HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  HWND snapshotParent = driver_.MakeParent();
  HWND takeOverParent = snapshotParent;
  auto refuseStop = [this] { fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_STATE); };
  auto allowStop = [this] { fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_OK); };
  const Row rows[] = {
      {"the remote object's stop", false, refuseStop, allowStop, VFX_ERR_UNREGISTERHWND, Where::Remote},
      {"moving the window into the snapshot panel", false, [&] { takeOverParent = gone; },
       [&] { takeOverParent = snapshotParent; }, VFX_ERR_ATTACH_REPARENT, Where::Remote},
      {"playing the still", false, [this] { driver_.Refuse(WM_CAP_SET_VIDEOFORMAT); },
       [this] { driver_.Allow(WM_CAP_SET_VIDEOFORMAT); }, VFX_ERR_PLAY_SET_FORMAT, Where::Remote},
      {"the receiver's shutdown", true, [this] { failing_ = {ZQV_CNTL_STILL_SHUTDOWN_RECEIVER}; },
       [this] { failing_.clear(); }, VFX_ERR_STILL_CONTROL_ZQV, Where::Receiver},
      {"the receiver's stop", true, refuseStop, allowStop, VFX_ERR_UNREGISTERHWND, Where::Receiver},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    CRemoteWnd remote;
    const LPARAM channel = ChannelToken();
    ReceivingRemote(remote, channel);
    const HWND window = remote.CaptureWindow();
    CStillRemoteWnd receiver;
    ASSERT_EQ(receiver.Create(nullptr, "", ""), 0);
    if (r.atStop) {
      ASSERT_EQ(receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, takeOverParent), 0);
    }
    r.spoil();
    const int code = r.atStop ? receiver.StopReceiving(FALSE)
                              : receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, takeOverParent);
    r.mend();
    EXPECT_EQ(code, r.code);
    if (r.window == Where::Remote) {
      EXPECT_EQ(remote.CaptureWindow(), window);
      EXPECT_EQ(receiver.CaptureWindow(), nullptr);
      EXPECT_EQ(GetParent(window), parent_);
      EXPECT_TRUE(remote.IsPlayingNow());
      EXPECT_EQ(remote.Format()->biWidth, 176);
      EXPECT_EQ(Zqv("zqvRegisterHwndEx").back().args[2], 0x80000u);
      EXPECT_EQ(receiver.State() & vfx::kReceivingStills, 0u);
    } else {
      EXPECT_EQ(receiver.CaptureWindow(), window);
      EXPECT_EQ(remote.CaptureWindow(), nullptr);
      EXPECT_EQ(GetParent(window), snapshotParent);
      EXPECT_EQ(receiver.IsPlaying(), 1);
      EXPECT_EQ(receiver.Format()->biWidth, 320);
      EXPECT_EQ(receiver.State() & (vfx::kReceivingStills | vfx::kStopInProgress), vfx::kReceivingStills);
      // Once the step works again, the give-back goes through.
      EXPECT_EQ(receiver.StopReceiving(FALSE), 0);
      EXPECT_EQ(remote.CaptureWindow(), window);
      EXPECT_TRUE(remote.IsPlayingNow());
    }
    // The receiver's end leaves the live picture's window alone.
    receiver.Destroy();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(remote.CaptureWindow(), window);
    remote.StopPlaying();
    remote.Destroy();
  }
}

TEST_F(StillsTest, AReceiverThatCannotPlayPutsTheRemoteBack) {
  CRemoteWnd remote;
  const LPARAM channel = ChannelToken();
  ReceivingRemote(remote, channel);
  const HWND window = remote.CaptureWindow();
  CStillRemoteWnd receiver;
  ASSERT_EQ(receiver.Create(nullptr, "", ""), 0);
  driver_.Refuse(WM_CAP_SET_VIDEOFORMAT);  // the 320 x 240 still format
  EXPECT_EQ(receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, driver_.MakeParent()),
            VFX_ERR_PLAY_SET_FORMAT);
  driver_.Allow(WM_CAP_SET_VIDEOFORMAT);
  EXPECT_EQ(receiver.CaptureWindow(), nullptr);
  EXPECT_EQ(remote.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), parent_);
  // Restarted as it played: its size and its flags.
  EXPECT_TRUE(remote.IsPlayingNow());
  EXPECT_EQ(remote.Format()->biWidth, 176);
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").back().args[2], 0x80000u);
  EXPECT_EQ(receiver.State() & vfx::kReceivingStills, 0u);
  // A refused stop of the remote: nothing taken, nothing restarted.
  fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_STATE);
  EXPECT_EQ(receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, parent_), VFX_ERR_UNREGISTERHWND);
  EXPECT_EQ(remote.CaptureWindow(), window);
  fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", 0);
  receiver.Destroy();
  remote.StopPlaying();
  remote.Destroy();
}

TEST_F(StillsTest, APreviewWithoutSendingOnlyTakesTheCamera) {
  CLocalWnd local;
  OpenLocal(local);
  const HWND window = local.CaptureWindow();
  CStillLocalWnd sender;
  ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
  EXPECT_NE(sender.NotifyHelperWindow(), nullptr);
  HWND previewParent = driver_.MakeParent();
  fakes_.ClearCalls();
  ASSERT_EQ(sender.StartPreview(&local, ChannelToken(), notify_, 0, cfx::Fourcc("I420"), 320, 240, previewParent), 0);
  EXPECT_TRUE(Zqv("zqvStopSendingVideo").empty());
  EXPECT_TRUE(Controls(ZQV_CNTL_STILL_QUERY).empty());
  EXPECT_EQ(sender.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), previewParent);
  EXPECT_EQ(sender.Format()->biWidth, 320);  // the SnapShot record
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").back().args[2] & 3u, 3u);
  EXPECT_EQ(sender.IsSending(), 0);
  ASSERT_EQ(sender.GrabStill(VFX_STILL_TAIL), 0);
  EXPECT_EQ(sender.GrabSize(), 320u * 240 * 12 / 8);

  fakes_.ClearCalls();
  ASSERT_EQ(sender.StopPreview(0, FALSE), 0);
  EXPECT_EQ(local.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), parent_);
  EXPECT_TRUE(local.IsPlayingNow());
  EXPECT_EQ(local.CodedWidth(), 352);                           // back at its size
  EXPECT_EQ(Zqv("zqvRegisterHwndEx").back().args[2] & 4u, 4u);  // and mirrored still
  EXPECT_TRUE(Zqv("zqvStartSendingVideoEx").empty());
  EXPECT_EQ(sender.State() & vfx::kPreviewing, 0u);
  sender.Destroy();
  local.StopPlaying();
  local.Destroy();
}

TEST_F(StillsTest, APreviewDuringSendingSendsStillsAndResumesTheVideo) {
  CLocalWnd local;
  OpenLocal(local);
  local.SetCallType(VFX_CALL_TYPE_H323);
  const LPARAM channel = ChannelToken();
  ASSERT_EQ(local.StartSendingVideo(channel, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  CStillLocalWnd sender;
  ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
  fakes_.ClearCalls();
  ASSERT_EQ(sender.StartPreview(&local, channel, notify_, 0, cfx::Fourcc("I420"), 320, 240, parent_), 0);
  EXPECT_FALSE(local.IsSendingNow());
  const auto queries = Controls(ZQV_CNTL_STILL_QUERY);
  ASSERT_EQ(queries.size(), 1u);  // a 2.x remote: busy only, no begin-session
  EXPECT_EQ(queries[0].args[2], static_cast<uint64_t>(STILL_REMOTE_CAMERA_BUSY));
  EXPECT_EQ(sender.IsSending(), 1);
  const FakeCall send = Zqv("zqvStartSendingVideoEx").at(0);
  EXPECT_EQ(send.args[0], reinterpret_cast<uintptr_t>(sender.Instance()));
  EXPECT_EQ(send.args[1] & 0x5u, 0x5u);
  EXPECT_EQ(send.args[8], 320u);
  EXPECT_EQ(send.args[9], 240u);
  EXPECT_EQ(sender.SavedBitRate(), 57u);
  EXPECT_EQ(Controls(ZQV_CNTL_SET_BITRATE).at(0).args[2], 57u);
  ASSERT_EQ(sender.GrabStill(VFX_STILL_TAIL), 0);
  ASSERT_EQ(sender.SendStillAt(VFX_STILL_CURRENT), 0);
  ASSERT_EQ(sender.AbortSending(), 0);
  EXPECT_EQ(Zqv("zqvStopStill").size(), 1u);

  fakes_.ClearCalls();
  ASSERT_EQ(sender.StopPreview(0, FALSE), 0);
  EXPECT_EQ(sender.IsSending(), 0);
  EXPECT_TRUE(local.IsSendingNow());
  EXPECT_TRUE(local.IsPlayingNow());
  EXPECT_EQ(Controls(ZQV_CNTL_SET_BITRATE).at(0).args[0], reinterpret_cast<uintptr_t>(local.Instance()));
  EXPECT_EQ(Controls(ZQV_CNTL_STILL_QUERY).at(0).args[2], static_cast<uint64_t>(STILL_REMOTE_VIDEO_RESUMING));
  EXPECT_TRUE(Controls(ZQV_CNTL_STILL_SHUTDOWN_SENDER).empty());
  local.StopSending();
  local.StopPlaying();
  sender.Destroy();
  local.Destroy();
}

TEST_F(StillsTest, AFailedPreviewReturnsToLiveVideoLater) {
  remoteMajor_ = 1;  // a 1.x remote is asked to begin a session and is shut down on the way back
  CLocalWnd local;
  OpenLocal(local);
  local.SetCallType(VFX_CALL_TYPE_H323);
  const LPARAM channel = ChannelToken();
  ASSERT_EQ(local.StartSendingVideo(channel, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  const HWND window = local.CaptureWindow();
  CStillLocalWnd sender;
  ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
  driver_.Refuse(WM_CAP_SET_VIDEOFORMAT);
  EXPECT_EQ(sender.StartPreview(&local, channel, notify_, 0, {}, 0, 0, driver_.MakeParent()), VFX_ERR_PLAY_SET_FORMAT);
  driver_.Allow(WM_CAP_SET_VIDEOFORMAT);
  EXPECT_EQ(Controls(ZQV_CNTL_STILL_QUERY).back().args[2], static_cast<uint64_t>(STILL_BEGIN_SESSION));
  // Nothing is put back inside the failing call.
  EXPECT_FALSE(local.IsPlayingNow());
  fakes_.ClearCalls();
  Pump(sender.NotifyHelperWindow());
  EXPECT_EQ(Controls(ZQV_CNTL_STILL_SHUTDOWN_SENDER).size(), 1u);
  EXPECT_EQ(Controls(ZQV_CNTL_STILL_QUERY).at(0).args[2], static_cast<uint64_t>(STILL_REMOTE_VIDEO_RESUMING));
  EXPECT_EQ(local.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), parent_);
  EXPECT_TRUE(local.IsPlayingNow());
  EXPECT_TRUE(local.IsSendingNow());
  EXPECT_EQ(local.CodedWidth(), 352);

  // A camera that cannot stop: sending comes back all the same.
  local.StopSending();
  ASSERT_EQ(local.StartSendingVideo(channel, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
  fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_STATE);
  EXPECT_EQ(sender.StartPreview(&local, channel, notify_, 0, {}, 0, 0, parent_), VFX_ERR_UNREGISTERHWND);
  fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", 0);
  EXPECT_FALSE(local.IsSendingNow());
  Pump(sender.NotifyHelperWindow());
  EXPECT_TRUE(local.IsSendingNow());
  local.StopSending();
  local.StopPlaying();
  sender.Destroy();
  local.Destroy();
}

// The sender's take-over of a sending camera failed at each step in turn: the step's code, and once the
// posted return has run, the camera's window back under its own parent, playing and sending at its
// size, and nothing of the preview left over.
TEST_F(StillsTest, EachFailingStepOfTheSendersTakeOverReturnsToLiveVideo) {
  HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  HWND previewParent = driver_.MakeParent();
  HWND takeOverParent = previewParent;
  struct Row {
    const char* step;
    std::function<void()> spoil, mend;
    int code;
  };
  const Row rows[] = {
      {"asking the far end", [this] { failing_ = {ZQV_CNTL_STILL_QUERY}; }, [this] { failing_.clear(); },
       VFX_ERR_STILL_CONTROL_ZQV},
      {"the camera's stop", [this] { fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_STATE); },
       [this] { fakes_.SetResult(Backend::Zqv, "zqvUnRegisterHwnd", ZQV_ERR_OK); }, VFX_ERR_UNREGISTERHWND},
      {"moving the window into the preview", [&] { takeOverParent = gone; }, [&] { takeOverParent = previewParent; },
       VFX_ERR_ATTACH_REPARENT},
      {"capturing the still", [this] { driver_.Refuse(WM_CAP_SET_VIDEOFORMAT); },
       [this] { driver_.Allow(WM_CAP_SET_VIDEOFORMAT); }, VFX_ERR_PLAY_SET_FORMAT},
      {"sending the still", [this] { failing_ = {ZQV_CNTL_INIT_H323COMM}; }, [this] { failing_.clear(); },
       VFX_ERR_SEND_INIT_COMM_ZQV},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    CLocalWnd local;
    OpenLocal(local);
    local.SetCallType(VFX_CALL_TYPE_H323);
    const LPARAM channel = ChannelToken();
    ASSERT_EQ(local.StartSendingVideo(channel, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
    const HWND window = local.CaptureWindow();
    CStillLocalWnd sender;
    ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
    r.spoil();
    EXPECT_EQ(sender.StartPreview(&local, channel, notify_, 0, {}, 0, 0, takeOverParent), r.code);
    r.mend();
    Pump(sender.NotifyHelperWindow());
    EXPECT_EQ(local.CaptureWindow(), window);
    EXPECT_EQ(sender.CaptureWindow(), nullptr);
    EXPECT_EQ(GetParent(window), parent_);
    EXPECT_TRUE(local.IsPlayingNow());
    EXPECT_TRUE(local.IsSendingNow());
    EXPECT_EQ(local.CodedWidth(), 352);
    EXPECT_EQ(sender.IsSending(), 0);
    EXPECT_EQ(sender.State() & vfx::kPreviewing, 0u);
    // The sender's end leaves the camera's window alone.
    sender.Destroy();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(local.CaptureWindow(), window);
    local.StopSending();
    local.StopPlaying();
    local.Destroy();
  }
}

// The sender's give-back failed at each step in turn: the step's code, and once the posted recovery has
// run, the preview as it was (the window in the preview's parent, the still captured and sent); a later
// stop then brings the camera back, playing and sending.
TEST_F(StillsTest, EachFailingStepOfTheSendersGiveBackReturnsToThePreview) {
  struct Row {
    const char* step;
    DWORD remoteMajor;  // 1.x far ends have their still sender shut down; later ones are told video resumes
    std::function<void()> spoil, mend;
    int code;
    int sendsAfter = 1;  // a failed stop of the still's sending still counts it stopped, so none restarts it
  };
  auto failZqv = [this](const char* name, int64_t result) {
    return [this, name, result] { fakes_.SetResult(Backend::Zqv, name, result); };
  };
  auto failControl = [this](int code) { return [this, code] { failing_ = {code}; }; };
  auto mendControls = [this] { failing_.clear(); };
  const Row rows[] = {
      {"the still's sending", 2, failZqv("zqvStopSendingVideo", ZQV_ERR_STATE), failZqv("zqvStopSendingVideo", 0),
       VFX_ERR_SEND_STOP_SENDING_ZQV, 0},
      {"the still's capture", 2, failZqv("zqvUnRegisterHwnd", ZQV_ERR_STATE), failZqv("zqvUnRegisterHwnd", 0),
       VFX_ERR_UNREGISTERHWND},
      {"the far end's still sender", 1, failControl(ZQV_CNTL_STILL_SHUTDOWN_SENDER), mendControls,
       VFX_ERR_STILL_CONTROL_ZQV},
      {"the camera's sending", 2, failControl(ZQV_CNTL_INIT_H323COMM), mendControls, VFX_ERR_SEND_INIT_COMM_ZQV},
      {"telling the far end video resumes", 2, failControl(ZQV_CNTL_STILL_QUERY), mendControls,
       VFX_ERR_STILL_CONTROL_ZQV},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    remoteMajor_ = r.remoteMajor;
    CLocalWnd local;
    CStillLocalWnd sender;
    LPARAM channel = 0;
    HWND previewParent = nullptr;
    PreviewWhileSending(local, sender, channel, previewParent);
    const HWND window = sender.CaptureWindow();
    r.spoil();
    EXPECT_EQ(sender.StopPreview(0, FALSE), r.code);
    r.mend();
    Pump(sender.NotifyHelperWindow());
    EXPECT_EQ(sender.CaptureWindow(), window);
    EXPECT_EQ(local.CaptureWindow(), nullptr);
    EXPECT_EQ(GetParent(window), previewParent);
    EXPECT_FALSE(local.IsPlayingNow());
    EXPECT_FALSE(local.IsSendingNow());
    EXPECT_TRUE(sender.IsPlayingNow());
    EXPECT_EQ(sender.IsSending(), r.sendsAfter);
    EXPECT_EQ(sender.State() & vfx::kPreviewing, vfx::kPreviewing);

    EXPECT_EQ(sender.StopPreview(0, FALSE), 0);
    EXPECT_EQ(local.CaptureWindow(), window);
    EXPECT_EQ(GetParent(window), parent_);
    EXPECT_TRUE(local.IsPlayingNow());
    EXPECT_TRUE(local.IsSendingNow());
    sender.Destroy();
    EXPECT_TRUE(IsWindow(window));
    local.StopSending();
    local.StopPlaying();
    local.Destroy();
  }
}

TEST_F(StillsTest, AFailedStopReturnsToThePreviewLater) {
  CLocalWnd local;
  CStillLocalWnd sender;
  LPARAM channel = 0;
  HWND previewParent = nullptr;
  PreviewWhileSending(local, sender, channel, previewParent);
  const HWND window = sender.CaptureWindow();
  // The local video cannot send again: the stop fails after the window went back.
  fakes_.SetResult(Backend::Zqv, "zqvStartSendingVideoEx", ZQV_ERR_NO_CODER);
  EXPECT_EQ(sender.StopPreview(0, FALSE), VFX_ERR_SEND_START_SENDING_ZQV);
  EXPECT_EQ(local.CaptureWindow(), window);
  fakes_.SetResult(Backend::Zqv, "zqvStartSendingVideoEx", 0);
  Pump(sender.NotifyHelperWindow());
  EXPECT_EQ(sender.CaptureWindow(), window);
  EXPECT_EQ(GetParent(window), previewParent);
  EXPECT_FALSE(local.IsPlayingNow());
  EXPECT_TRUE(sender.IsPlayingNow());
  EXPECT_EQ(sender.IsSending(), 1);
  EXPECT_EQ(sender.State() & vfx::kPreviewing, vfx::kPreviewing);
  ASSERT_EQ(sender.StopPreview(0, FALSE), 0);
  EXPECT_TRUE(local.IsSendingNow());
  local.StopSending();
  local.StopPlaying();
  sender.Destroy();
  local.Destroy();
}

// A stop that failed at its first step posts a return to the preview; a retry that succeeds before it
// runs is not undone by it, and a redundant start meanwhile leaves the session's source alone.
TEST_F(StillsTest, ARecoveryPostedBeforeASuccessfulStopIsDropped) {
  CLocalWnd local;
  CStillLocalWnd sender;
  LPARAM channel = 0;
  HWND previewParent = nullptr;
  PreviewWhileSending(local, sender, channel, previewParent);
  const HWND window = sender.CaptureWindow();
  CLocalWnd other;
  EXPECT_EQ(sender.StartPreview(&other, 0, notify_, 0, {}, 0, 0, parent_), 0);

  fakes_.SetResult(Backend::Zqv, "zqvStopSendingVideo", ZQV_ERR_STATE);
  EXPECT_EQ(sender.StopPreview(0, FALSE), VFX_ERR_SEND_STOP_SENDING_ZQV);
  fakes_.SetResult(Backend::Zqv, "zqvStopSendingVideo", 0);
  ASSERT_EQ(sender.StopPreview(0, FALSE), 0);
  Pump(sender.NotifyHelperWindow());
  EXPECT_EQ(local.CaptureWindow(), window);
  EXPECT_TRUE(local.IsPlayingNow());
  EXPECT_TRUE(local.IsSendingNow());
  EXPECT_FALSE(sender.IsPlayingNow());
  EXPECT_EQ(sender.IsSending(), 0);
  EXPECT_EQ(sender.State() & vfx::kPreviewing, 0u);
  local.StopSending();
  local.StopPlaying();
  sender.Destroy();
  local.Destroy();
}

using Calls = std::vector<std::string>;
Calls UpTo(const Calls& all, size_t n) { return Calls(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)); }
Calls Then(Calls first, const Calls& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The receiver's take-over and give-back with each step failing in turn, and with none failing: the
// steps up to the failing one, then its undo's, in order; afterwards one object holds the window and
// plays, the other neither.
TEST_F(StillsTest, TheReceiversStepsAndTheirUndoComeInOrder) {
  struct Row {
    bool atStop;
    const char* fail;
    int code;
    Calls calls;
    bool stillHolds;
  };
  const Calls start = {"remote.StopPlaying", "remote.YieldDriverHandle", "still.AttachDriverHandle",
                       "still.StartStillPlaying"};
  const Calls stop = {"still.ShutdownStillReceiver", "still.StopPlaying", "still.YieldDriverHandle",
                      "remote.AttachDriverHandle", "remote.StartReceiving"};
  const Row rows[] = {
      {false, "", 0, start, true},
      {false, "remote.StopPlaying", kStopFails, UpTo(start, 1), false},
      {false, "remote.YieldDriverHandle", VFX_ERR_STILL_YIELD_FAILED, Then(UpTo(start, 2), {"remote.StartReceiving"}),
       false},
      {false, "still.AttachDriverHandle", kAttachFails,
       Then(UpTo(start, 3), {"remote.AttachDriverHandle", "remote.StartReceiving"}), false},
      {false, "still.StartStillPlaying", kPlayFails,
       Then(start, {"still.YieldDriverHandle", "remote.AttachDriverHandle", "remote.StartReceiving"}), false},
      {true, "", 0, stop, false},
      {true, "still.ShutdownStillReceiver", VFX_ERR_STILL_CONTROL_ZQV, UpTo(stop, 1), true},
      {true, "still.StopPlaying", kStopFails, UpTo(stop, 2), true},
      {true, "still.YieldDriverHandle", VFX_ERR_STILL_YIELD_FAILED, Then(UpTo(stop, 3), {"still.StartStillPlaying"}),
       true},
      {true, "remote.AttachDriverHandle", kAttachFails,
       Then(UpTo(stop, 4), {"still.AttachDriverHandle", "still.StartStillPlaying"}), true},
      {true, "remote.StartReceiving", kPlayFails,
       Then(stop, {"remote.YieldDriverHandle", "still.AttachDriverHandle", "still.StartStillPlaying"}), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.atStop ? "give-back, failing " : "take-over, failing ") + r.fail);
    Steps steps;
    StepRemote remote(steps);
    const LPARAM channel = ChannelToken();
    ReceivingRemote(remote, channel);
    const HWND window = remote.CaptureWindow();
    StepReceiver receiver(steps);
    ASSERT_EQ(receiver.Create(nullptr, "", ""), 0);
    const HWND panel = driver_.MakeParent();
    if (r.atStop) {
      ASSERT_EQ(receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, panel), 0);
    }
    steps.calls.clear();
    steps.failOnce = r.fail;
    const int code = r.atStop ? receiver.StopReceiving(FALSE)
                              : receiver.StartReceiving(&remote, channel, notify_, 0, {}, 0, 0, panel);
    EXPECT_EQ(code, r.code);
    EXPECT_EQ(steps.calls, r.calls);
    CVideoBase& holder = r.stillHolds ? static_cast<CVideoBase&>(receiver) : remote;
    CVideoBase& other = r.stillHolds ? static_cast<CVideoBase&>(remote) : receiver;
    EXPECT_EQ(holder.CaptureWindow(), window);
    EXPECT_EQ(other.CaptureWindow(), nullptr);
    EXPECT_TRUE(holder.IsPlayingNow());
    EXPECT_FALSE(other.IsPlayingNow());
    EXPECT_EQ(GetParent(window), r.stillHolds ? panel : parent_);
    steps.failOnce.clear();
    receiver.StopReceiving(FALSE);
    receiver.Destroy();
    remote.StopPlaying();
    remote.Destroy();
  }
}

// The sender's take-over of a sending camera and its give-back, with each step failing in turn and with
// none failing: the steps up to the failing one, and the undo that the hidden window runs afterwards, in
// order. Afterwards the camera holds its window, playing and sending, or the preview does.
TEST_F(StillsTest, TheSendersStepsAndTheirUndoComeInOrder) {
  struct Row {
    bool atStop;
    DWORD remoteMajor;  // a 1.x far end is asked to begin a session, and shut down on the way back
    const char* fail;
    int code;
    Calls calls, undo;
  };
  const Calls start2 = {"still.Control(version)",           "local.Control(get rate)", "local.StopSending",
                        "local.QueryStillRemoteCameraBusy", "local.StopPlaying",       "local.YieldDriverHandle",
                        "still.AttachDriverHandle",         "still.StartStillCapture", "still.StartStillSending",
                        "still.Control(set rate)"};
  const Calls start1 =
      Then(Then(UpTo(start2, 4), {"local.QueryStillBeginSession"}), Calls(start2.begin() + 4, start2.end()));
  const Calls stop2 = {"still.Control(version)",  "still.StopSending",        "still.StopPlaying",
                       "still.YieldDriverHandle", "local.AttachDriverHandle", "local.StartPlaying",
                       "local.StartSendingVideo", "local.Control(set rate)",  "local.QueryStillRemoteVideoResuming"};
  const Calls stop1 =
      Then(UpTo(stop2, 6), {"local.ShutdownStillSender", "local.StartSendingVideo", "local.Control(set rate)"});
  const std::string resuming = "local.QueryStillRemoteVideoResuming";
  const Calls backToPreview = {"local.StopPlaying", "local.YieldDriverHandle", "still.AttachDriverHandle",
                               "still.StartStillCapture", "still.StartStillSending"};
  const Row rows[] = {
      {false, 2, "", 0, start2, {}},
      {false, 2, "local.StopSending", VFX_ERR_SEND_STOP_SENDING_ZQV, UpTo(start2, 3), {resuming}},
      {false,
       2,
       "local.QueryStillRemoteCameraBusy",
       kControlFails,
       UpTo(start2, 4),
       {resuming, "local.StartSendingVideo"}},
      {false, 1, "local.QueryStillBeginSession", kControlFails, UpTo(start1, 5), {resuming, "local.StartSendingVideo"}},
      {false, 2, "local.StopPlaying", kStopFails, UpTo(start2, 5), {resuming, "local.StartSendingVideo"}},
      {false,
       2,
       "local.YieldDriverHandle",
       VFX_ERR_STILL_YIELD_FAILED,
       UpTo(start2, 6),
       {resuming, "local.StartPlaying", "local.StartSendingVideo"}},
      {false,
       2,
       "still.AttachDriverHandle",
       kAttachFails,
       UpTo(start2, 7),
       {resuming, "local.AttachDriverHandle", "local.StartPlaying", "local.StartSendingVideo"}},
      {false,
       2,
       "still.StartStillCapture",
       kPlayFails,
       UpTo(start2, 8),
       {resuming, "still.YieldDriverHandle", "local.AttachDriverHandle", "local.StartPlaying",
        "local.StartSendingVideo"}},
      {false,
       2,
       "still.StartStillSending",
       VFX_ERR_SEND_INIT_COMM_ZQV,
       UpTo(start2, 9),
       {resuming, "still.StopPlaying", "still.YieldDriverHandle", "local.AttachDriverHandle", "local.StartPlaying",
        "local.StartSendingVideo"}},
      {false,
       1,
       "still.StartStillSending",
       VFX_ERR_SEND_INIT_COMM_ZQV,
       UpTo(start1, 10),
       {"local.ShutdownStillSender", resuming, "still.StopPlaying", "still.YieldDriverHandle",
        "local.AttachDriverHandle", "local.StartPlaying", "local.StartSendingVideo"}},
      {true, 2, "", 0, stop2, {}},
      {true, 1, "", 0, stop1, {}},
      {true, 2, "still.StopSending", VFX_ERR_SEND_STOP_SENDING_ZQV, UpTo(stop2, 2), {}},
      {true, 2, "still.StopPlaying", kStopFails, UpTo(stop2, 3), {"still.StartStillSending"}},
      {true,
       2,
       "still.YieldDriverHandle",
       VFX_ERR_STILL_YIELD_FAILED,
       UpTo(stop2, 4),
       {"still.StartStillCapture", "still.StartStillSending"}},
      // The window the camera did not take is the preview's again at once.
      {true,
       2,
       "local.AttachDriverHandle",
       kAttachFails,
       Then(UpTo(stop2, 5), {"still.AttachDriverHandle"}),
       {"still.StartStillCapture", "still.StartStillSending"}},
      {true, 1, "local.ShutdownStillSender", kControlFails, UpTo(stop1, 7), backToPreview},
      {true, 2, "local.StartSendingVideo", VFX_ERR_SEND_START_SENDING_ZQV, UpTo(stop2, 7), backToPreview},
      {true, 1, "local.StartSendingVideo", VFX_ERR_SEND_START_SENDING_ZQV, UpTo(stop1, 8),
       Then(backToPreview, {"still.QueryStillBeginSession"})},
      {true, 2, resuming.c_str(), kControlFails, stop2, Then({"local.StopSending"}, backToPreview)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.atStop ? "give-back" : "take-over") + " with a " + std::to_string(r.remoteMajor) +
                 ".x far end, failing " + r.fail);
    remoteMajor_ = r.remoteMajor;
    Steps steps;
    StepLocal local(steps);
    StepSender sender(steps);
    const HWND previewParent = driver_.MakeParent();
    LPARAM channel = 0;
    HWND window = nullptr;
    if (r.atStop) {
      HWND parent = nullptr;
      PreviewWhileSending(local, sender, channel, parent);
      window = sender.CaptureWindow();
      steps.calls.clear();
      steps.failOnce = r.fail;
      EXPECT_EQ(sender.StopPreview(0, FALSE), r.code);
    } else {
      OpenLocal(local);
      local.SetCallType(VFX_CALL_TYPE_H323);
      channel = ChannelToken();
      ASSERT_EQ(local.StartSendingVideo(channel, 1044, cfx::Fourcc("H263"), cfx::Fourcc("H263")), 0);
      ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
      window = local.CaptureWindow();
      steps.calls.clear();
      steps.failOnce = r.fail;
      EXPECT_EQ(sender.StartPreview(&local, channel, notify_, 0, {}, 0, 0, previewParent), r.code);
    }
    // Nothing is undone inside the failing call.
    EXPECT_EQ(steps.calls, r.calls);
    steps.calls.clear();
    Pump(sender.NotifyHelperWindow());
    EXPECT_EQ(steps.calls, r.undo);
    // Who holds the window afterwards: the preview after a good start or a failed stop.
    const bool previewing = (r.code == 0) != r.atStop;
    if (previewing) {
      EXPECT_EQ(sender.CaptureWindow(), window);
      EXPECT_EQ(local.CaptureWindow(), nullptr);
      EXPECT_TRUE(sender.IsPlayingNow());
      EXPECT_EQ(sender.IsSending(), 1);
      EXPECT_FALSE(local.IsPlayingNow() || local.IsSendingNow());
    } else {
      EXPECT_EQ(local.CaptureWindow(), window);
      EXPECT_EQ(sender.CaptureWindow(), nullptr);
      EXPECT_TRUE(local.IsPlayingNow());
      EXPECT_TRUE(local.IsSendingNow());
      EXPECT_FALSE(sender.IsPlayingNow());
      EXPECT_EQ(sender.IsSending(), 0);
    }
    steps.failOnce.clear();
    sender.StopPreview(0, FALSE);
    local.StopSending();
    local.StopPlaying();
    sender.Destroy();
    local.Destroy();
  }
}

TEST_F(StillsTest, TheSnapshotButtonAddsACopyOnTheUiThread) {
  CStillLocalWnd sender;
  ASSERT_EQ(sender.Create(nullptr, "", ""), 0);
  ASSERT_EQ(sender.OpenCaptureDriver(0, WS_CHILD, 0, 0, 320, 240, parent_, 1), 0);
  sender.SetWindow(notify_);
  BITMAPINFOHEADER header{40, 320, 240, 1, 24, 0, 320 * 240 * 3, 0, 0, 0, 0};
  std::vector<uint8_t> bits(header.biSizeImage, 0x33);
  VfxFotrelSnapshot shot{40, &header, bits.data()};
  ASSERT_TRUE(fakes_.DeliverZqv(sender.Instance(), ZQV_CB_FOTREL_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&shot)));
  EXPECT_TRUE(sender.ListInUse()->IsEmpty());  // not yet: the UI thread adds it
  Pump(sender.NotifyHelperWindow());
  ASSERT_EQ(sender.ListInUse()->Count(), 1u);
  const auto p = sender.ListInUse()->Head();
  EXPECT_EQ(Posted(), (std::vector<PostedEvent>{{ZQV_CB_FOTREL_SNAPSHOT, static_cast<LPARAM>(p)}}));
  VfxSnapshotNode* node = sender.ListInUse()->At(p);
  EXPECT_NE(node->bits, bits.data());
  EXPECT_EQ(std::memcmp(node->bits, bits.data(), bits.size()), 0);

  // No picture, a header of no sensible length, more bits than the SnapShot size holds, or a header that
  // claims more than came with it (its own size, its colours, the bits of its picture): 0.
  VfxFotrelSnapshot badLength{5000, &header, bits.data()};
  BITMAPINFOHEADER huge = header;
  huge.biSizeImage = 320 * 240 * 4 + 1;
  VfxFotrelSnapshot tooBig{40, &huge, bits.data()};
  BITMAPINFOHEADER longer = header;
  longer.biSize = 1064;
  VfxFotrelSnapshot longerThanGiven{40, &longer, bits.data()};
  BITMAPINFOHEADER colours = header;
  colours.biBitCount = 8;
  colours.biClrUsed = 257;
  VfxFotrelSnapshot tooManyColours{40, &colours, bits.data()};
  BITMAPINFOHEADER wide = header;
  wide.biWidth = 640;  // twice the bits that came
  VfxFotrelSnapshot shortBits{40, &wide, bits.data()};
  const VfxFotrelSnapshot* refused[] = {nullptr, &badLength, &tooBig, &longerThanGiven, &tooManyColours, &shortBits};
  for (const VfxFotrelSnapshot* s : refused) {
    ASSERT_TRUE(fakes_.DeliverZqv(sender.Instance(), ZQV_CB_FOTREL_SNAPSHOT, 0, reinterpret_cast<LPARAM>(s)));
  }
  Pump(sender.NotifyHelperWindow());
  EXPECT_EQ(Posted(), std::vector<PostedEvent>(std::size(refused), PostedEvent{ZQV_CB_FOTREL_SNAPSHOT, 0}));
  EXPECT_EQ(sender.ListInUse()->Count(), 1u);

  // An 8-bit picture given with a bare 40-byte header: its node has room for the colour table, so saving
  // it as it is writes the whole table (zeros) and reads nothing past the node.
  BITMAPINFOHEADER eight{40, 320, 240, 1, 8, 0, 320 * 240, 0, 0, 0, 0};
  std::vector<uint8_t> eightBits(eight.biSizeImage, 0x21);
  VfxFotrelSnapshot bare{40, &eight, eightBits.data()};
  ASSERT_TRUE(fakes_.DeliverZqv(sender.Instance(), ZQV_CB_FOTREL_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&bare)));
  Pump(sender.NotifyHelperWindow());
  ASSERT_EQ(sender.ListInUse()->Count(), 2u);
  const std::vector<PostedEvent> added = Posted();
  ASSERT_EQ(added.size(), 1u);
  ASSERT_NE(added[0].a, 0);
  ASSERT_EQ(sender.SaveStill("C:\\button.bmp", added[0].a, VFX_SAVE_AS_IS, {}), 0);
  EXPECT_EQ(std::filesystem::file_size(qz::ToHostPath("C:\\button.bmp")), 14u + 40 + 1024 + eight.biSizeImage);
  // Other events go the usual way.
  ASSERT_TRUE(fakes_.DeliverZqv(sender.Instance(), ZQV_CB_TX_TO_TX_STILL_PROGRESS, 50, 0));
  EXPECT_EQ(Posted(), (std::vector<PostedEvent>{{ZQV_CB_TX_TO_TX_STILL_PROGRESS, 50}}));
  // A picture that arrives just before Destroy is freed with the object.
  ASSERT_TRUE(fakes_.DeliverZqv(sender.Instance(), ZQV_CB_FOTREL_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&shot)));
  sender.Destroy();
}

}  // namespace
