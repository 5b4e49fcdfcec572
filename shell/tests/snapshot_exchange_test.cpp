// The picture exchange in one process: the sending and receiving windows over recording still
// objects, on the virtual clock. The sender's table of peer answers, the receiver's table of queries
// under the consent rule, the answer time, the two windows back to back, and waits that end under
// the sender's feet.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/oledrag.h"
#include "framework/afxwin.h"
#include "kernel/clock.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "snapshot_album.h"
#include "snapshot_mode.h"
#include "snapshot_preview.h"
#include "snapshot_receive.h"
#include "snapshot_support.h"
#include "snapshot_album_view.h"
#include "snapshot_bmp.h"
#include "snapshot_wnd.h"
#include "user/userinput.h"
#include "video_fixture.h"

namespace {

namespace prop = snapshot::prop;
using snapshottest::Picture;

// Each posted kRun takes one action off the front of g_actions, so posts and queue entries pair up
// in order. A kRun that finds the queue empty goes on to DefWindowProcA.
constexpr UINT kRun = WM_USER + 50;
// Actions run from the message loop, so a test can act from inside a wait.
std::vector<std::function<void()>> g_actions;
// Shared by all windows that report to the host, so with two sides alive the codes of both land
// here in order of arrival.
std::vector<WPARAM> g_panelCodes;
LRESULT HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kRun && !g_actions.empty()) {
    // The action leaves the queue before it runs. It may queue another one or pump messages
    // itself, and must neither run twice nor sit in a vector that is being changed.
    auto action = std::move(g_actions.front());
    g_actions.erase(g_actions.begin());
    action();
    return 0;
  }
  if (m == snapshot::kAlbumMessage) {
    if (HIWORD(wp) == 0) g_panelCodes.push_back(wp);  // the children's codes, not the album's
    return 1;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Posts instead of sending, so a fake can answer from inside the very call that asks: the reply
// waits in the queue until the window pumps. A null target is skipped, which lets a side without a
// peer use the same code.
void Post(HWND to, int code, LPARAM datum) {
  if (to != nullptr) PostMessageA(to, snapshot::VideoCallbackMessage(), static_cast<WPARAM>(code), datum);
}

// The sender's still object: records its calls; the peer's replies are scripted or come from a
// receiving window wired to it.
class FakeSender final : public snapshot::ISnapshotSender {
 public:
  explicit FakeSender(std::vector<std::string>* trace) : trace_(trace) {}
  // The notify window is kept because the scripted replies and the transfer callbacks are posted
  // to it.
  int Create(HWND notify) override {
    notify_ = notify;
    return still_.Create(2, "Stills", nullptr, "", "");
  }
  CStillsWnd& Still() override { return still_; }
  int StartPreview(LPARAM, LPARAM, HWND, HWND) override { return Log("preview", 0); }
  // The key-frame callback is already queued when the stop returns, so a window that waits for it
  // has only to pump its messages. Flags and keep go into the trace as numbers.
  int StopPreview(DWORD flags, BOOL keep) override {
    Post(notify_, ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0);
    return Log("stop " + std::to_string(flags) + " " + std::to_string(keep), 0);
  }
  // Puts a picture on the in-use list and hands its position to the caller, which then has to free
  // it; the tests check afterwards that this list is empty.
  int GrabShown(CSnapshotList::Position* position) override {
    *position = still_.ListInUse()->AddTail(Picture(0x66));
    return Log("grab", 0);
  }
  void ShowStillWindow(bool) override {}
  void SetCallType(int) override {}
  int QueryBeginSession() override { return Query(STILL_BEGIN_SESSION); }
  int QueryIncoming() override { return Query(STILL_INCOMING_QUERY); }
  // The hook plays the transfer. What it posts is handled only after this call has returned and
  // messages are pumped again.
  int SendFirst() override {
    Log("send", 0);
    if (onSend) onSend();
    return 0;
  }
  int AbortSending() override { return Log("abort", 0); }
  // With a peer wired, the receiving window learns of the shutdown as a posted message; without
  // one only the trace entry remains.
  int Shutdown() override {
    Post(peer, ZQV_CB_TX_TO_RX_STILL_SHUTDOWN, 0);
    return Log("shutdown", 0);
  }
  int StopStill() override { return Log("stop still", 0); }
  void Destroy() override {}

  HWND notify_ = nullptr;
  HWND peer = nullptr;                 // a receiving window, or null for scripted replies
  std::vector<int> replies;            // scripted response per query, in order; -1 none
  std::function<void()> onSend;
  // Called at the end of each query, after the reply or the peer's message has been posted.
  std::function<void(int kind)> onQuery;

 private:
  int Log(const std::string& what, int result) {
    trace_->push_back(what);
    return result;
  }
  // A wired peer takes precedence over the script. Otherwise each query uses up one entry: with
  // {1, 2} the first query is answered 1 and the second 2. A -1 is used up too but posts nothing,
  // and an empty script also leaves the sender without an answer.
  int Query(int kind) {
    Log("query " + std::to_string(kind), 0);
    if (peer != nullptr) {
      Post(peer, ZQV_CB_TX_TO_RX_STILL_QUERY, kind);
    } else if (!replies.empty()) {
      const int reply = replies.front();
      replies.erase(replies.begin());
      if (reply >= 0) Post(notify_, ZQV_CB_RX_TO_TX_STILL_QUERY_RESP, reply);
    }
    // Runs last so that an action queued here with RunLater stands behind the query or reply in
    // the message queue and finds it already handled.
    if (onQuery) onQuery(kind);
    return 0;
  }
  std::vector<std::string>* trace_;
  CStillsWnd still_;
};

class FakeReceiver final : public snapshot::ISnapshotReceiver {
 public:
  explicit FakeReceiver(std::vector<std::string>* trace) : trace_(trace) {}
  int Create(HWND notify) override {
    notify_ = notify;
    return still_.Create(2, "Stills", nullptr, "", "");
  }
  CStillsWnd& Still() override { return still_; }
  // Each answer is recorded even without a peer, so a test can drive a lone receiving window and
  // read its answers from responses.
  int Respond(int code) override {
    responses.push_back(code);
    Post(peer, ZQV_CB_RX_TO_TX_STILL_QUERY_RESP, code);
    return 0;
  }
  void ShowRemoteWindow(LPARAM) override {}
  int StartReceiving(LPARAM, LPARAM, HWND) override { return Log("receive"); }
  int StopReceiving(BOOL) override { return Log("stop receiving"); }
  // The value differs from those used for sent pictures, so a test can tell that the album took
  // its picture from the receiver's own still list.
  int GrabShown() override {
    still_.ListInUse()->AddTail(Picture(0x77));
    return Log("grab");
  }
  void SetNotifyWindow(HWND) override {}
  void Destroy() override {}

  HWND notify_ = nullptr;
  // The sending window that gets the answers, or null when a test only reads responses.
  HWND peer = nullptr;
  std::vector<int> responses;

 private:
  int Log(const std::string& what) {
    trace_->push_back(what);
    return 0;
  }
  std::vector<std::string>* trace_;
  CStillsWnd still_;
};

// Both sides of an exchange share this one property store, and host_ stands in for the panel that
// the windows report to. Every property change is logged in writes_, so a test can check the whole
// sequence of values and not just the last one.
class SnapshotExchangeTest : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    // These two are globals and outlive a fixture; an action left by an earlier test would
    // otherwise run in this one.
    g_actions.clear();
    g_panelCodes.clear();
    CRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X").SetString("InstallDirectory", "");
    for (WORD id : {prop::kCallState, prop::kPauseVideo, prop::kCallType, prop::kCommHandle, prop::kSnapShowSendActive,
                    prop::kSnapShotRecvActive, prop::kLocalWindowHandle, prop::kRemoteWindowHandle,
                    prop::kSnapQueryBeginSession, prop::kPhotoSendInProgress, prop::kPhotoRecvInProgress,
                    prop::kRemoteCameraLive, prop::kReceiveOnly, prop::kGuestDeclinedPhoto,
                    prop::kRemoteEndpointVersion, prop::kPhotoLastSaveIndex, prop::kInternalChangeToSnapmode,
                    prop::kSnapshotSendAborted, prop::kGuestrRejectedPhoto, prop::kQueryAlbum,
                    prop::kSnapshotrRcvInterrupted, prop::kVidTxChanHandle, prop::kVidRxChanHandle,
                    prop::kSendSnapTimeOut, prop::kArtboxInUse}) {
      store_.CreateInt(id, 0, 2, nullptr, nullptr);
    }
    store_.CreateInt(prop::kSnapshotAlbumMaxLimit, 36, 2, nullptr, nullptr);
    store_.CreateString(prop::kSnapReceive, "", 2, nullptr, nullptr);
    store_.SetInt(nullptr, prop::kCallState, 10);
    store_.SetString(nullptr, prop::kSnapReceive, "A picture comes");
    snapshottest::InstallConverter(fakes_, &conversions_, &refuse_);
    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "ExchangeTestHost";
    // The result is not checked: if an earlier test has registered the class already, the window
    // is created from that registration.
    RegisterClassA(&wc);
    host_ = CreateWindowExA(0, "ExchangeTestHost", "", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
    // Registered after the properties have been created and given their first values, so those
    // set-up values do not appear in writes_.
    store_.AddCallback(this, &Record, this, TRUE);
  }
  void TearDown() override {
    // The callback's context is this fixture, so it is removed before the windows and the base
    // fixture go down and cause further property changes.
    store_.RemoveCallback(this);
    if (IsWindow(host_)) DestroyWindow(host_);
    VideoTest::TearDown();
  }
  // Logs the change as "id=value", with the low word of the id and the value read back from the
  // store at that moment. A property set to 1 and then to 0 therefore leaves two entries.
  static int Record(void*, int id, void* context) {
    auto* self = static_cast<SnapshotExchangeTest*>(context);
    self->writes_.push_back(std::to_string(id & 0xFFFF) + "=" + std::to_string(self->store_.GetInt(WORD(id))));
    return 1;
  }
  // The writes of one property, in order.
  std::vector<int> Writes(WORD id) const {
    std::vector<int> out;
    // The equals sign belongs to the prefix so that id 12 does not also match the entries of id
    // 123.
    const std::string prefix = std::to_string(id) + "=";
    for (const std::string& w : writes_) {
      // Searching backwards from position 0 can match only at the start of the entry, so id 12
      // does not match "112=1" either.
      if (w.rfind(prefix, 0) == 0) out.push_back(std::stoi(w.substr(prefix.size())));
    }
    return out;
  }
  // Drains the queue without waiting, including messages posted by the handlers it dispatches, and
  // returns once nothing is left.
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // The action runs in whichever loop next dispatches the host's messages, often the wait inside
  // SendPicture. Whatever it captures by reference must still exist then.
  void RunLater(std::function<void()> action) {
    g_actions.push_back(std::move(action));
    PostMessageA(host_, kRun, 0, 0);
  }

  CPropertyStore store_{"SOFTWARE\\Velor\\ExchangeTest"};
  HWND host_ = nullptr;
  int conversions_ = 0;
  bool refuse_ = false;
  // writes_ holds the property changes, trace_ the calls the fakes received. The fakes of both
  // sides append to the same trace, so it keeps their common order.
  std::vector<std::string> writes_, trace_;
};

// One side of the exchange: the mode, the album and one window.
template <class Window, class Fake>
struct Side {
  // The raw pointer is stored first and then given to the window, which owns the fake from there
  // on. This needs fake to be declared before window, as members are initialised in declaration
  // order.
  Side(CPropertyStore* store, std::vector<std::string>* trace, HWND host)
      : mode(store), album(store), fake(new Fake(trace)),
        window(&album, &mode, std::unique_ptr<Fake>(fake), store) {
    // The host is attached before any picture is added, so the album's notifications have
    // somewhere to go. The album mode set next is the one a failed send is expected to return to.
    album.AttachPanel(host);
    mode.SetMode(snapshot::kModeAlbum);
    EXPECT_TRUE(window.Create(0, 0, CWnd::FromHandle(host)));
  }
  CSnapshotMode mode;
  CSnapshotAlbum album;
  // Borrowed from window and valid only as long as it lives.
  Fake* fake;
  Window window;
};
using Sender = Side<CSnapshotPreviewWnd, FakeSender>;
using Receiver = Side<CSnapshotReceiveWnd, FakeReceiver>;

// Each row scripts the peer's answers to the two queries, session first and picture second. For
// "album full", {1, 3} accepts the session and refuses the picture: SendPicture returns 0, the
// declined property is pulsed and the panel gets the session-ended code.
TEST_F(SnapshotExchangeTest, TheSenderFollowsEachPeerAnswerAndFreesThePictureOnce) {
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  // What the peer side does once the picture is on its way; with kNothing only the sender's own
  // time-out can end the send.
  enum Then { kNothing, kDone, kAborted };
  struct Row {
    const char* name;
    std::vector<int> replies;
    Then then;
    int result;
    // The full sequence of values expected for each property: {1, 0} is a pulse, set and then
    // cleared, {1} is set and left, and {} means it is not written at all.
    std::vector<int> rejected, declined, aborted;
    bool modeRestored;  // back to the album at once, else through the panel's code 8
  } rows[] = {
      {"session declined", {0}, kNothing, 0, {1, 0}, {}, {}, true},
      {"no answer", {-1}, kNothing, 0, {}, {}, {}, true},
      {"picture declined", {1, 2}, kNothing, 0, {}, {}, {}, true},
      {"album full", {1, 3}, kNothing, 0, {}, {1}, {}, false},
      {"accepted and done", {1, 4}, kDone, 1, {}, {}, {}, false},
      {"accepted then aborted", {1, 4}, kAborted, 1, {}, {}, {}, false},
      {"no completion", {1, 4}, kNothing, 1, {}, {}, {1}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    writes_.clear();
    g_panelCodes.clear();
    Sender a(&store_, &trace_, host_);
    ASSERT_TRUE(a.album.Add(Picture()));
    a.fake->replies = r.replies;
    if (r.then == kDone) a.fake->onSend = [&] { Post(a.fake->notify_, ZQV_CB_TX_TO_TX_STILL_DONE_SENDING, 0); };
    if (r.then == kAborted) a.fake->onSend = [&] { Post(a.fake->notify_, ZQV_CB_RX_TO_TX_STILL_ABORT, 0); };
    if (r.then == kDone) {
      // The progress report is posted ahead of the completion, so 50 has to show up in the
      // progress property before the closing 0.
      a.fake->onSend = [&] {
        Post(a.fake->notify_, ZQV_CB_TX_TO_TX_STILL_PROGRESS, 50);
        Post(a.fake->notify_, ZQV_CB_TX_TO_TX_STILL_DONE_SENDING, 0);
      };
    }
    a.mode.SetMode(snapshot::kModeSending);
    // Cleared again here because building the side and switching its mode may write properties
    // too; only the writes of the send itself count.
    writes_.clear();
    // A result of 1 says that both queries were accepted and the sending began, not that it
    // finished: the aborted row and the row without completion return 1 as well. The send timer
    // runs in just these cases.
    EXPECT_EQ(a.window.SendPicture(0), r.result);
    EXPECT_EQ(a.window.IsSendTimerRunning(), r.result == 1);
    // Whatever comes after: the time-out, a completion or an abort.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 6 * 60000, QS_ALLINPUT);
    Pump();
    EXPECT_EQ(Writes(prop::kGuestrRejectedPhoto), r.rejected);
    EXPECT_EQ(Writes(prop::kGuestDeclinedPhoto), r.declined);
    EXPECT_EQ(Writes(prop::kSnapshotSendAborted), r.aborted);
    const std::vector<int> progress = Writes(prop::kPhotoSendInProgress);
    // An assertion that stops the test, because front and back below are undefined on an empty
    // vector.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress.back(), 0);
    if (r.then == kDone) {
      EXPECT_NE(std::find(progress.begin(), progress.end(), 50), progress.end());
    }
    // Counting the frees catches both mistakes: 0 would be a picture left behind, 2 one freed by
    // two of the paths that can end a send.
    EXPECT_EQ(a.window.SendPicturesFreed(), 1);
    EXPECT_TRUE(a.window.Sender().Still().ListInUse()->IsEmpty());
    EXPECT_FALSE(a.window.IsSendTimerRunning());
    if (r.modeRestored) {
      EXPECT_EQ(a.mode.GetMode(), snapshot::kModeAlbum);
      EXPECT_TRUE(g_panelCodes.empty());
    } else {
      // The whole vector is compared, so a second session-ended code would fail as well as a
      // missing one.
      EXPECT_EQ(g_panelCodes, std::vector<WPARAM>{snapshot::kSessionEnded});
    }
  }
}

// In all three cases the peer stays silent, and the event is run by the message loop of the wait
// itself, while SendPicture is still on the stack.
TEST_F(SnapshotExchangeTest, AWaitEndsWithNothingTouchedWhenThePanelHidesTheCallEndsOrTheWindowGoes) {
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  for (int event = 0; event < 3; ++event) {
    SCOPED_TRACE(event);
    auto a = std::make_unique<Sender>(&store_, &trace_, host_);
    ASSERT_TRUE(a->album.Add(Picture()));
    a->fake->replies = {-1};
    // A copy of the plain pointer, since the event that destroys the side empties the owning one.
    Sender* side = a.get();
    side->fake->onQuery = [&, side](int) {
      RunLater([&, side] {
        if (event == 0) side->window.CancelWait();  // the panel hidden
        if (event == 1) side->window.EndSend();     // the call ended
        // Deletes the window in the middle of its own SendPicture, which then has to return
        // without touching its members. The fake and its onQuery go too, but the running action
        // was moved into a local by HostProc and survives.
        if (event == 2) a.reset();                  // the panel destroyed
      });
    };
    side->mode.SetMode(snapshot::kModeSending);
    const DWORD start = GetTickCount();
    EXPECT_EQ(side->window.SendPicture(0), 0);
    // The unsigned difference stays right even if the tick count wraps between the two readings.
    EXPECT_LT(GetTickCount() - start, 1000u);  // no 30-s wait
    EXPECT_EQ(a == nullptr, event == 2);
  }
}

// With the newer version, kind 1 is answered 2 without an accepted session, full album or not;
// after acceptance it is answered 4, or 3 when full. With version1, kind 0 is answered 1 at once
// and the user is asked at kind 1 instead, unless the album is full, which gives 3 unasked.
TEST_F(SnapshotExchangeTest, TheReceiverAnswersEachQueryByTheConsentRule) {
  // Marks a row in which no answer goes out, so responses must stay empty.
  constexpr int kNone = -1;
  struct Row {
    int kind;
    bool version1, full, accepted;
    int response;
    bool asked;
    int mode;
    // The last banner requested. In the accepted row with a full album it is still the receiving
    // banner left by the acceptance, as the refusal requests none of its own.
    UINT banner;
  } rows[] = {
      {0, false, false, false, kNone, true, snapshot::kModeAlbum, 0},
      {0, true, false, false, 1, false, snapshot::kModeAlbum, snapshot::kBannerReceiving},
      {1, false, false, false, 2, false, snapshot::kModeAlbum, 0},
      {1, false, true, false, 2, false, snapshot::kModeAlbum, 0},
      {1, false, false, true, 4, false, snapshot::kModeReceiving, snapshot::kBannerReceiving},
      {1, false, true, true, 3, false, snapshot::kModeAlbum, snapshot::kBannerReceiving},
      {1, true, false, false, kNone, true, snapshot::kModeAlbum, 0},
      {1, true, true, false, 3, false, snapshot::kModeAlbum, 0},
      {2, false, false, false, kNone, false, snapshot::kModeAlbum, 0},
      {7, false, false, false, kNone, false, snapshot::kModeAlbum, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.kind) + (r.version1 ? " v1" : "") + (r.full ? " full" : "") +
                 (r.accepted ? " accepted" : ""));
    store_.SetInt(nullptr, prop::kRemoteEndpointVersion, r.version1 ? 0x00010000 | 1 : 2);
    // A limit of 1 together with the one picture added below makes the album full.
    store_.SetInt(nullptr, prop::kSnapshotAlbumMaxLimit, r.full ? 1 : 36);
    Receiver b(&store_, &trace_, host_);
    if (r.full) {
      ASSERT_TRUE(b.album.Add(Picture()));
    }
    // Acceptance is reached the real way, by a session query and the user's yes, because Answer
    // succeeds only while a question is open. The answer it sends is then dropped from responses
    // so that only the row's own remains.
    if (r.accepted) {
      Post(b.fake->notify_, ZQV_CB_TX_TO_RX_STILL_QUERY, STILL_BEGIN_SESSION);
      Pump();
      ASSERT_EQ(b.window.Answer(1), 1);
      b.fake->responses.clear();
    }
    // Comes after the acceptance step, whose question also writes the session property and would
    // be counted as the row's.
    writes_.clear();
    g_panelCodes.clear();
    Post(b.fake->notify_, ZQV_CB_TX_TO_RX_STILL_QUERY, r.kind);
    Pump();
    EXPECT_EQ(b.fake->responses, r.response == kNone ? std::vector<int>{} : std::vector<int>{r.response});
    // Asking the user shows as a pulse of this property: raised to 1, then put back to 0.
    EXPECT_EQ(Writes(prop::kSnapQueryBeginSession), (r.asked ? std::vector<int>{1, 0} : std::vector<int>{}));
    EXPECT_EQ(b.mode.GetMode(), r.mode);
    EXPECT_EQ(b.mode.LastRequest(), r.banner);
    // A refusal for a full album also pulses the album property.
    if (r.response == 3) {
      EXPECT_EQ(Writes(prop::kQueryAlbum), (std::vector<int>{1, 0}));
    }
    if (r.mode == snapshot::kModeReceiving) {
      EXPECT_EQ(g_panelCodes, std::vector<WPARAM>{snapshot::kReceiveShown});
    }
    // Kind 2 gets no answer; its effect is that the remote camera is marked live.
    if (r.kind == 2) {
      EXPECT_EQ(store_.GetInt(prop::kRemoteCameraLive), 1);
    }
  }
}

TEST_F(SnapshotExchangeTest, AnAnswerWithinThirtySecondsIsTakenAndOneAfterIsRefusedWithTheBanner) {
  // On the manual clock time moves only through Advance, so the test decides on which side of the
  // limit the answer falls.
  qz::Clock::Scope clock(qz::ClockMode::Manual);
  store_.SetInt(nullptr, prop::kRemoteEndpointVersion, 2);
  // One second on either side of the 30000 ms limit.
  for (const DWORD after : {29000u, 31000u}) {
    SCOPED_TRACE(after);
    Receiver b(&store_, &trace_, host_);
    Post(b.fake->notify_, ZQV_CB_TX_TO_RX_STILL_QUERY, STILL_BEGIN_SESSION);
    Pump();
    EXPECT_TRUE(b.window.IsAnswerTimerRunning());
    // Advancing makes the timer due; the Pump after it lets the window handle the timer message.
    qz::clock::Advance(after);
    Pump();
    const bool late = after > 30000;
    EXPECT_EQ(b.window.IsAnswerTimerRunning(), !late);  // it fires once, then stops
    // A late yes returns 0 and sends nothing to the peer; the user gets the too-late banner, and
    // the session stays unaccepted.
    EXPECT_EQ(b.window.Answer(1), late ? 0 : 1);
    EXPECT_EQ(b.fake->responses, late ? std::vector<int>{} : std::vector<int>{1});
    EXPECT_EQ(b.mode.LastRequest(), late ? snapshot::kBannerTooLate : snapshot::kBannerReceiving);
    EXPECT_EQ(b.window.IsSessionAccepted(), !late);
  }
}

TEST_F(SnapshotExchangeTest, BackToBackAnAcceptedPictureLandsInTheAlbumAndAnUnaskedOneIsDropped) {
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  store_.SetInt(nullptr, prop::kRemoteEndpointVersion, 2);
  Sender a(&store_, &trace_, host_);
  Receiver b(&store_, &trace_, host_);
  // Wired both ways, so queries go to b and its answers come back to a; no scripted replies are
  // used here.
  a.fake->peer = b.window.m_hWnd;
  b.fake->peer = a.window.m_hWnd;
  ASSERT_TRUE(a.album.Add(Picture(0x40)));
  // The picture arrives: the receiver is told the transfer begins, then that it is done.
  a.fake->onSend = [&] {
    // All four go through one thread's queue and are handled in this order, so b has taken its
    // picture before a hears that sending is done.
    Post(b.window.m_hWnd, ZQV_CB_TX_TO_RX_STILL_BEGIN_RECEIVING, 0);
    Post(b.window.m_hWnd, ZQV_CB_TX_TO_RX_STILL_PROGRESS, 60);
    Post(b.window.m_hWnd, ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING, 0);
    Post(a.window.m_hWnd, ZQV_CB_TX_TO_TX_STILL_DONE_SENDING, 0);
  };
  // The user of B says yes when asked.
  a.fake->onQuery = [&](int kind) {
    // Only the session query needs the user; b answers the picture query by itself. The action is
    // posted behind the query message, so b has the question open when Answer runs.
    if (kind == STILL_BEGIN_SESSION) RunLater([&] { b.window.Answer(1); });
  };
  a.mode.SetMode(snapshot::kModeSending);
  // The waits inside this call pump the messages of both windows, so b's question, its yes and its
  // second answer all happen before it returns.
  EXPECT_EQ(a.window.SendPicture(0), 1);
  Pump();
  EXPECT_EQ(b.fake->responses, (std::vector<int>{1, 4}));
  ASSERT_EQ(b.album.GetCount(), 1);
  // The value 0x77 comes from the receiver's own grab; the picture in a's album was made with
  // 0x40.
  EXPECT_EQ(static_cast<const uint8_t*>(b.album.Picture(0)->bits)[0], 0x77);
  // Searched for instead of compared as a whole, because the codes of both sides are collected in
  // the same vector.
  EXPECT_NE(std::find(g_panelCodes.begin(), g_panelCodes.end(), snapshot::kPictureReceived), g_panelCodes.end());

  // The sender shuts the session down: a later picture without a new session is declined and a
  // picture that arrives anyway is dropped.
  EXPECT_EQ(a.window.EndSend(), 1);
  // The shutdown reaches b as a posted message, so its session is still open until this runs.
  Pump();
  EXPECT_FALSE(b.window.IsSessionAccepted());
  b.fake->responses.clear();
  // The query is answered 2, because the consent ended with the session, and the done message
  // behind it must leave the count at 1.
  Post(b.window.m_hWnd, ZQV_CB_TX_TO_RX_STILL_QUERY, STILL_INCOMING_QUERY);
  Post(b.window.m_hWnd, ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING, 0);
  Pump();
  EXPECT_EQ(b.fake->responses, std::vector<int>{2});
  EXPECT_EQ(b.album.GetCount(), 1);
}

// ---- The panel ----

class SnapshotPanelTest : public SnapshotExchangeTest {
 protected:
  // The base goes first: it creates the art box property and writes the same registry value that
  // UseFolder replaces.
  void SetUp() override {
    SnapshotExchangeTest::SetUp();
    store_.SetInt(nullptr, prop::kArtboxInUse, 1);
    UseFolder("C:\\PanelTest");
  }
  void TearDown() override {
    // The panel goes before the base destroys its host window; left to the fixture's destructor it
    // would outlive that window.
    panel_.reset();
    SnapshotExchangeTest::TearDown();
  }
  // Points the install directory at root and deletes the bitmaps in its Photos folder, so pictures
  // saved by an earlier test or row cannot be taken for new ones. A missing folder just gives an
  // invalid search handle.
  static void UseFolder(const std::string& root) {
    CRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X").SetString("InstallDirectory", root.c_str());
    CreateDirectoryA(root.c_str(), nullptr);
    const std::string photos = root + "\\Photos";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((photos + "\\*.bmp").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      // The first name was already delivered by FindFirstFileA, so the loop deletes before it asks
      // for the next.
      do DeleteFileA((photos + "\\" + found.cFileName).c_str());
      while (FindNextFileA(search, &found));
      FindClose(search);
    }
  }
  void MakePanel() {
    // The new panel is constructed before the assignment destroys the old one, but its window is
    // created only after the old panel is gone.
    panel_ = std::make_unique<CSnapshotWnd>(&store_, std::make_unique<FakeSender>(&trace_),
                                            std::make_unique<FakeReceiver>(&trace_));
    ASSERT_TRUE(panel_->Create(0, 0, CWnd::FromHandle(host_), nullptr));
    panel_->ShowWindow(SW_SHOW);
  }
  // A picture file dropped from outside.
  std::string DropFile(const std::string& name) {
    // A separate album without a panel, so making the file sends no codes and leaves the tested
    // panel's album alone.
    CSnapshotAlbum writer(&store_);
    writer.AttachPanel(nullptr);
    EXPECT_TRUE(writer.Add(Picture(0x31)));
    const std::string path = "C:\\" + name;
    EXPECT_TRUE(writer.SavePicture(path.c_str(), 0));
    return path;
  }
  // The property through which the panel publishes which view it wants shown.
  int Request() const { return store_.GetInt(prop::kInternalChangeToSnapmode); }

  std::unique_ptr<CSnapshotWnd> panel_;
};

TEST_F(SnapshotPanelTest, TheDragOverEffectFollowsTheArtBoxTheDataTheNameTheOwnDragAndCtrl) {
  const std::string bmp = DropFile("a.bmp"), upper = DropFile("b.BMP"), mixed = DropFile("c.Bmp");
  const std::string text = "C:\\d.txt";
  // The text file is a byte copy of a valid bitmap, so only its name can be the reason for the
  // refusal.
  CopyFileA(bmp.c_str(), text.c_str(), FALSE);
  using snapshot::kEffectCopy, snapshot::kEffectMove, snapshot::kEffectNone;
  struct Row {
    bool artbox, data;
    std::string name;
    bool ctrl;
    DWORD effect;
  } rows[] = {
      {true, true, bmp, false, kEffectMove}, {true, true, bmp, true, kEffectCopy},
      {true, true, upper, true, kEffectCopy}, {true, true, mixed, false, kEffectNone},
      {true, true, text, false, kEffectNone}, {true, false, bmp, false, kEffectNone},
      {false, true, bmp, false, kEffectNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name + (r.artbox ? "" : " no art box") + (r.data ? "" : " no data") + (r.ctrl ? " ctrl" : ""));
    store_.SetInt(nullptr, prop::kArtboxInUse, r.artbox ? 1 : 0);
    MakePanel();
    const auto block = snapshot::MakeDropFilesBlock(r.name);
    // Without data the pointer is null while the size is still passed, so the refusal has to come
    // from the pointer.
    EXPECT_EQ(panel_->DragOver(r.data ? block.data() : nullptr, block.size(), r.ctrl ? MK_CONTROL : 0), r.effect);
  }
  // The view's own drag-out shows no effect over the panel.
  store_.SetInt(nullptr, prop::kArtboxInUse, 1);
  MakePanel();
  ASSERT_TRUE(panel_->Album()->Add(Picture()));
  panel_->ShowAlbum();
  // A starting value that is no expected effect; if the press below started no drag, own would
  // stay 99 and the check would fail.
  DWORD own = 99;
  panel_->View()->SetDragRunner([&](const std::vector<uint8_t>& block) {
    own = panel_->DragOver(block.data(), block.size(), 0);
    return own;
  });
  SendMessageA(*panel_->View(), WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(own, kEffectNone);
}

TEST_F(SnapshotPanelTest, ADropIsTakenOnlyWithItsAlbumFileWrittenAndTheAlbumPulsesWhenNearlyFull) {
  const std::string source = DropFile("drop.bmp");
  const auto block = snapshot::MakeDropFilesBlock(source);
  // With the limit of 36, a drop that brings the count to 32 is quiet, while one that makes it 33
  // pulses the album property. At 36 the drop is refused and the pulse still comes.
  struct Row {
    int before;
    bool accepted, pulsed;
  } rows[] = {{31, true, false}, {32, true, true}, {35, true, true}, {36, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.before);
    UseFolder("C:\\PanelTest");
    MakePanel();
    panel_->ShowAlbum();
    for (int i = 0; i < r.before; ++i) ASSERT_TRUE(panel_->Album()->Add(Picture()));
    writes_.clear();
    // Drop takes no arguments and works on what the last DragOver was given, so this call must
    // come first. A full album still shows the move effect; the refusal comes only with the drop.
    ASSERT_EQ(panel_->DragOver(block.data(), block.size(), 0), snapshot::kEffectMove);
    EXPECT_EQ(panel_->Drop(), r.accepted);
    EXPECT_EQ(Writes(prop::kQueryAlbum), (r.pulsed ? std::vector<int>{1, 0} : std::vector<int>{}));
    EXPECT_EQ(panel_->Album()->GetCount(), r.before + (r.accepted ? 1 : 0));
    if (r.accepted) {
      // The count before the drop is also the zero-based index of the new picture, whose file must
      // already be on disk and pass the check.
      EXPECT_EQ(snapshot::CheckPictureFile(panel_->Album()->PathOf(r.before).c_str(), true), 0);
      EXPECT_EQ(Request(), snapshot::kRequestNone);  // the album shown again
    }
  }
  // Without an install directory no album file can be written: the drop is refused, the source kept.
  CRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X").SetString("InstallDirectory", "");
  MakePanel();
  ASSERT_EQ(panel_->DragOver(block.data(), block.size(), 0), snapshot::kEffectMove);
  EXPECT_FALSE(panel_->Drop());
  EXPECT_EQ(panel_->Album()->GetCount(), 0);
}

// The panel registered for OLE drops: a file manager's drop reaches it with its keys, as move, copy or
// nothing, and the album takes the picture.
TEST_F(SnapshotPanelTest, AnOleDropOnThePanelReachesTheAlbum) {
  // Must come before the panel is made, as a window can be registered for drops only on a thread
  // where OLE is initialised.
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  MakePanel();
  panel_->ShowAlbum();
  const std::string bmp = DropFile("ole.bmp");
  const std::string text = "C:\\ole.txt";
  CopyFileA(bmp.c_str(), text.c_str(), FALSE);
  struct Row {
    std::string file;
    DWORD keys;
    HRESULT result;
    DWORD effect;
    // A running total, since one panel serves all rows: 1, then 2, and still 2 after the refused
    // text file.
    int count;
  } rows[] = {
      {bmp, 0, DRAGDROP_S_DROP, DROPEFFECT_MOVE, 1},
      {bmp, MK_CONTROL, DRAGDROP_S_DROP, DROPEFFECT_COPY, 2},
      {text, 0, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file + (r.keys ? " ctrl" : ""));
    IDataObject* data = qz::com::CreateDataObject({{CF_HDROP, snapshot::MakeDropFilesBlock(r.file)}});
    DWORD effect = 99;
    EXPECT_EQ(qz::com::DropOnWindow(*panel_, POINT{100, 100}, r.keys, data, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect,
                                    true),
              r.result);
    EXPECT_EQ(effect, r.effect);
    EXPECT_EQ(panel_->Album()->GetCount(), r.count);
    // The test holds its own reference to the data object and gives it back after each drop.
    data->Release();
  }
  // Destroyed while OLE is still initialised, so that its drop registration can be undone.
  panel_.reset();
  OleUninitialize();
}

TEST_F(SnapshotPanelTest, TheChildrensCodesSwitchTheViewsAndPublishTheRequests) {
  MakePanel();
  ASSERT_TRUE(panel_->Album()->Add(Picture()));
  struct Row {
    WPARAM code;
    int previous;  // the mode before the one current when the code comes
    int mode, request;
  } rows[] = {
      {snapshot::kPictureReceived, snapshot::kModeAlbum, snapshot::kModePicture, snapshot::kRequestPicture},
      {CSnapshotAlbumView::kDoubleClicked, snapshot::kModeAlbum, snapshot::kModePicture, snapshot::kRequestPicture},
      {snapshot::kButtonPicture, snapshot::kModeAlbum, snapshot::kModePicture, snapshot::kRequestPicture},
      {snapshot::kSessionEnded, snapshot::kModeAlbum, snapshot::kModeAlbum, snapshot::kRequestAlbum},
      {snapshot::kSessionEnded, snapshot::kModePicture, snapshot::kModePicture, snapshot::kRequestPicture},
      {snapshot::kSessionEnded, snapshot::kModeLive, snapshot::kModeLive, snapshot::kRequestLive},
      {snapshot::kSessionEnded, snapshot::kModeGrab, snapshot::kModeSending, 7},
      {snapshot::kReceiveShown, snapshot::kModeAlbum, snapshot::kModeSending, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.code) + " after " + std::to_string(r.previous));
    // Two switches are needed: the first mode becomes the previous one when the second makes
    // sending current. Where a session end leads depends on that previous mode.
    panel_->Mode()->SetMode(r.previous);
    panel_->Mode()->SetMode(snapshot::kModeSending);
    // Put there as a marker: rows that expect 7 show that the code published no request at all.
    store_.SetInt(nullptr, prop::kInternalChangeToSnapmode, 7);
    SendMessageA(*panel_, snapshot::kAlbumMessage, r.code, 0);
    EXPECT_EQ(panel_->Mode()->GetMode(), r.mode);
    EXPECT_EQ(Request(), r.request);
  }
  // Reads the window's own style bit. IsWindowVisible also looks at the parents, and the host was
  // created without WS_VISIBLE, so it would report every child as hidden.
  auto shown = [](HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) != 0; };
  // The last row's receive-shown code left the panel in this state.
  EXPECT_TRUE(shown(*panel_->Receiver()));
  EXPECT_FALSE(shown(*panel_->View()));
  // The album's own codes reach the view unchanged.
  SendMessageA(*panel_, snapshot::kAlbumMessage, MAKEWPARAM(snapshot::kAlbumAdded, 1), 5);
  EXPECT_EQ(panel_->View()->Count(), 5);
  EXPECT_EQ(panel_->View()->GetSelection(), 4);
}

TEST_F(SnapshotPanelTest, HidingOrEndingTheVideoCallCommitsAChangedAlbumOnly) {
  MakePanel();
  ASSERT_TRUE(panel_->Album()->Add(Picture()));
  EXPECT_EQ(panel_->GetUnsavedCount(), 1);
  // Hiding saves the album: the unsaved count drops from 1 to 0 and the picture's file is on disk.
  panel_->ShowWindow(SW_HIDE);
  EXPECT_EQ(panel_->GetUnsavedCount(), 0);
  EXPECT_FALSE(panel_->Album()->IsChanged());
  const std::string file = panel_->Album()->PathOf(0);
  EXPECT_EQ(snapshot::CheckPictureFile(file.c_str(), true), 0);
  // An unchanged album writes nothing: a file removed behind its back stays removed.
  DeleteFileA(file.c_str());
  panel_->ShowWindow(SW_SHOW);
  panel_->ShowWindow(SW_HIDE);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);

  ASSERT_TRUE(panel_->Album()->Add(Picture()));
  store_.SetInt(nullptr, prop::kRemoteCameraLive, 1);
  // The panel is already hidden here, so it is the change of call state from 10 to 11 that saves
  // the new picture and clears the camera property.
  store_.SetInt(nullptr, prop::kCallState, 11);
  EXPECT_EQ(panel_->GetUnsavedCount(), 0);
  EXPECT_EQ(store_.GetInt(prop::kRemoteCameraLive), 0);
}

TEST_F(SnapshotPanelTest, SendingWhileSendingChangesNothingAndARefusedSendReportsFailure) {
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  MakePanel();
  ASSERT_TRUE(panel_->Album()->Add(Picture()));
  panel_->ShowAlbum();
  // The cast holds because MakePanel gave the panel a FakeSender.
  auto* sender = static_cast<FakeSender*>(&panel_->Preview()->Sender());
  sender->replies = {0};  // the peer declines the session
  EXPECT_EQ(panel_->SendPicture(), 0);
  EXPECT_EQ(panel_->Mode()->GetMode(), snapshot::kModeAlbum);
  EXPECT_NE(panel_->Mode()->GetPreviousMode(), snapshot::kModeLive);  // the unseen camera is no view

  // Pretends that a send is under way. The second call returns 0 just like the refused one, so the
  // empty trace and the absence of property writes are what show that it did nothing.
  panel_->Mode()->SetMode(snapshot::kModeSending);
  trace_.clear();
  writes_.clear();
  EXPECT_EQ(panel_->SendPicture(), 0);
  EXPECT_TRUE(trace_.empty());
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(panel_->Mode()->GetMode(), snapshot::kModeSending);
}

// Built without fakes, so the panel works with the still objects it makes for itself, through
// creation, saving and destruction.
TEST_F(SnapshotPanelTest, OverTheVideoLayersOwnStillObjectsThePanelIsMadeAndEndsCleanly) {
  CSnapshotWnd panel(&store_);
  ASSERT_TRUE(panel.Create(0, 0, CWnd::FromHandle(host_), nullptr));
  panel.ShowWindow(SW_SHOW);
  ASSERT_TRUE(panel.Album()->Add(Picture()));
  EXPECT_EQ(panel.ShowAlbum(), 1);
  panel.ShowWindow(SW_HIDE);
  EXPECT_EQ(panel.GetUnsavedCount(), 0);
}

TEST_F(SnapshotPanelTest, HidingOrDestroyingThePanelDuringASendEndsItsWait) {
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "hidden");
    MakePanel();
    ASSERT_TRUE(panel_->Album()->Add(Picture()));
    panel_->ShowAlbum();
    auto* sender = static_cast<FakeSender*>(&panel_->Preview()->Sender());
    sender->replies = {-1};
    sender->onQuery = [&](int) {
      // Runs inside the wait of SendPicture, which the scripted -1 keeps from getting an answer.
      RunLater([&] {
        if (destroy) {
          panel_.reset();
        } else {
          panel_->ShowWindow(SW_HIDE);
        }
      });
    };
    // Taken beforehand, since panel_ is emptied during the call in the destroying pass. The
    // pointer must not be used after SendPicture returns.
    CSnapshotWnd* panel = panel_.get();
    const DWORD start = GetTickCount();
    EXPECT_EQ(panel->SendPicture(), 0);
    EXPECT_LT(GetTickCount() - start, 6000u);  // at most the preview's stop, never the 30-s answer wait
    EXPECT_EQ(panel_ == nullptr, destroy);
    // Only a hidden panel is left to be asked: its wait is over and the mode is back to the album.
    if (!destroy) {
      EXPECT_FALSE(panel_->Preview()->IsWaiting());
      EXPECT_EQ(panel_->Mode()->GetMode(), snapshot::kModeAlbum);
    }
  }
}

}  // namespace
