// The status bar: its call-state texts, the call type after connecting, picture transfers with their
// progress, the snapshot view's texts and the transfer bar as drawn.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "call_status_bar.h"
#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "resources/container.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/tests/root_files.h"
#include "win32.h"

namespace {

// Tests the status bar through the shell store: a test sets properties, then reads back the window
// text, the progress or the drawn pixels. Most strings are generated to name their own id, so
// T61811 on the bar means string 61811 was chosen. The fixture publishes the resources and the
// store first, then makes a visible parent with the bar in it. The wait before the call type
// appears is replaced by a hand-sent timer message. The choice of a text by state is also tested
// alone, as a plain function.
HMODULE Module() {
  static HMODULE m = [] {
    std::map<UINT, std::string> strings = {{61220, "12"}, {62015, "Call status"}, {62210, "T62210"}};
    for (UINT id = 61801; id <= 61834; ++id) strings[id] = "T" + std::to_string(id);
    std::map<UINT, std::map<UINT, std::string>> blocks;
    // 61803 / 16 is 3862 with 11 left over, so that text goes to slot 11 of block 3863.
    for (const auto& [id, text] : strings) blocks[id / 16 + 1][id % 16] = text;
    qz::res::ResourceContainerBuilder b;
    for (const auto& [block, texts] : blocks) {
      std::vector<uint8_t> data;
      for (UINT i = 0; i < 16; ++i) {
        auto it = texts.find(i);
        const std::string s = it == texts.end() ? "" : it->second;
        data.insert(data.end(), {static_cast<uint8_t>(s.size()), 0});
        for (unsigned char c : s) data.insert(data.end(), {c, 0});
      }
      b.Add(qz::res::ResourceId::Id(6), qz::res::ResourceId::Id(static_cast<WORD>(block)), 0, data);
    }
    return LoadLibraryExA(dib8test::WritePath("statusbar.lrc", b.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

// The state comes first: 5 gives 61811 although the connection is 1. State 1 leaves it to the
// connection, where 2 gives 61823. With connection 0 or 4 the telephone value has its say, as in
// 62210 and 61831. Values that match nothing, like -3, 5 and 7, end at 61802.
TEST(CallStateTexts, FollowTheStateThenTheConnectionThenTheTelephoneSide) {
  struct Case {
    int state, connecting;
    bool internetOnly;
    int h324;
    UINT text;
  } cases[] = {
      {2, 0, false, 0, 61808},  {5, 1, true, 2, 61811},   {10, 0, false, 0, 61816}, {11, 0, false, 0, 61817},
      {12, 0, false, 0, 61833}, {13, 0, false, 0, 61834}, {1, 1, false, 0, 61826},  {1, 2, true, 0, 61823},
      {1, 3, false, 0, 61801},  {1, 6, false, 0, 61827},  {1, 0, true, 2, 62210},   {1, 4, false, 2, 61831},
      {14, 0, false, 1, 61830}, {0, 0, false, 0, 61802},  {-3, 5, false, 7, 61802},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallStateTextId(c.state, c.connecting, c.internetOnly, c.h324), c.text) << c.state << "/" << c.connecting;
}

class StatusBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr);
    AfxSetResourceHandle(Module());
    for (WORD id :
         {shellid::kViewMode, shellid::kSnapMode, shellid::kVideoPause, shellid::kInternetConnecting,
          shellid::kH324State, shellid::kCallState, shellid::kSendingSnap, shellid::kReceivingSnap, shellid::kCallType})
      store_.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
    store_.CreateInt(shellid::kVideoReady, 1, kScopeVolatile, nullptr, nullptr);
    // Set before the bar exists, so the first text, T61803, comes from the store as it stands at
    // creation and not from a change.
    store_.SetInt(nullptr, shellid::kCallState, 1);
    SetShellStore(&store_);
    // Visible, because the transfer test copies the parent's surface after a real paint.
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 50, 50, 400, 100, nullptr, nullptr));
    ::CreateWindowExA(0, "STATIC", "", WS_CHILD, 10, 40, 300, 20, parent_.m_hWnd,
                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1160)), nullptr, nullptr);
    ASSERT_TRUE(bar_.Create(1160, &parent_));
  }
  void TearDown() override {
    // The bar goes before its parent, and both before the store is withdrawn, so a store is still
    // published while they are destroyed.
    bar_.DestroyWindow();
    parent_.DestroyWindow();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
  }
  std::string Text() {
    CString t;
    bar_.GetWindowText(t);
    return std::string(t.View());
  }
  // The tests read the text right after a Set with no message loop between, so the bar has to take
  // the change in before SetInt returns.
  void Set(WORD id, int v) { store_.SetInt(nullptr, id, v); }

  // Declared ahead of the windows, so it is destroyed after them.
  CPropertyStore store_{"SOFTWARE\\Qz\\StatusBarTest"};
  CWnd parent_;
  CCallStatusBar bar_;
};

TEST_F(StatusBar, ShowsTheCallStateAndTheCallTypeAfterConnecting) {
  EXPECT_EQ(Text(), "T61803");
  Set(shellid::kCallState, 5);
  EXPECT_EQ(Text(), "T61811");
  Set(shellid::kCallType, 2);     // not a text of its own
  // Timer 2 swaps the state's text for that of the call type: type 2 gives T61807 here, and type 1
  // gives T61806 further down.
  bar_.SendMessage(WM_TIMER, 2);  // three seconds later
  EXPECT_EQ(Text(), "T61807");
  // The state moved on before the timer: nothing changes.
  Set(shellid::kCallState, 10);
  EXPECT_EQ(Text(), "T61816");
  Set(shellid::kCallState, 11);
  bar_.SendMessage(WM_TIMER, 2);
  EXPECT_EQ(Text(), "T61817");
  Set(shellid::kCallState, 10);
  Set(shellid::kCallType, 1);
  bar_.SendMessage(WM_TIMER, 2);
  EXPECT_EQ(Text(), "T61806");
  // VideoReady 1 with the video paused: the last call-state text; not paused: the idle text.
  Set(shellid::kVideoReady, 2);
  Set(shellid::kVideoPause, 1);
  // A move from 2 to 1, so the bar sees a change. What comes back is T61816, the text of state 10,
  // and not the call type's T61806 shown just before.
  Set(shellid::kVideoReady, 1);
  EXPECT_EQ(Text(), "T61816");
  Set(shellid::kVideoPause, 0);
  Set(shellid::kVideoReady, 2);
  Set(shellid::kVideoReady, 1);
  EXPECT_EQ(Text(), "T61803");
}

TEST_F(StatusBar, ATransferKeepsItsTextAndItsHighestProgress) {
  Set(shellid::kCallState, 10);
  Set(shellid::kSendingSnap, 40);
  EXPECT_EQ(Text(), "T61819");
  EXPECT_EQ(bar_.GetProgress(), 40);
  {
    // Drawn to 40 hundredths of the frame's inside, which ends one pixel inside its right edge (5 + 1
    // pixels in from the bar's).
    bar_.Invalidate(FALSE);
    // Paints at once, without a message loop, so the copy below holds the new progress.
    bar_.UpdateWindow();
    qz::display::Picture all;
    ASSERT_TRUE(qz::display::CopySurface(parent_.m_hWnd, all));
    CRect r;
    bar_.GetWindowRect(&r);
    POINT tl{r.left, r.top};
    // The copy is of the parent, so the bar's screen position is turned into the parent's
    // coordinates.
    parent_.ScreenToClient(&tl);
    const int y = tl.y + r.Height() / 2;
    int first = -1, blue = 0;
    for (int x = tl.x; x < tl.x + r.Width(); ++x) {
      if (all.At(x, y) != RGB(0, 0, 127)) continue;
      if (first < 0) first = x;
      ++blue;
    }
    ASSERT_GE(first, 0) << "the bar is drawn";
    EXPECT_EQ(all.At(first - 1, y), RGB(0, 0, 0)) << "inside the frame";
    // Columns from the start of the fill up to the frame's right line. On a bar 300 wide with the
    // fill starting 6 pixels in, that is 300 - 6 - 6 = 288, and 288 * 40 / 100 is cut to 115.
    const int inside = tl.x + r.Width() - 6 - first;
    EXPECT_EQ(blue, inside * 40 / 100);
  }
  // The new state is hidden for now but not lost: its text, T61817, appears when the transfer
  // ends.
  Set(shellid::kCallState, 11);
  EXPECT_EQ(Text(), "T61819") << "a state change does not show during a transfer";
  Set(shellid::kSendingSnap, 20);
  EXPECT_EQ(bar_.GetProgress(), 40) << "never goes down";
  // Progress is kept as given, even beyond 100, while the drawn bar still stops at the frame, as
  // the two pixels below show.
  Set(shellid::kSendingSnap, 150);
  EXPECT_EQ(bar_.GetProgress(), 150);
  // Drawn full: the bar's dark blue reaches the frame's inner right edge (5 + 1 pixels in).
  bar_.Invalidate(FALSE);
  bar_.UpdateWindow();
  qz::display::Picture all;
  ASSERT_TRUE(qz::display::CopySurface(parent_.m_hWnd, all));
  CRect r;
  bar_.GetWindowRect(&r);
  POINT tl{r.left, r.top};
  parent_.ScreenToClient(&tl);
  EXPECT_EQ(all.At(tl.x + r.Width() - 7, tl.y + r.Height() / 2), RGB(0, 0, 127));
  EXPECT_EQ(all.At(tl.x + r.Width() - 6, tl.y + r.Height() / 2), RGB(0, 0, 0)) << "the frame";
  // 0 is the lower value that does get through: it ends the transfer and clears the highest
  // progress.
  Set(shellid::kSendingSnap, 0);
  EXPECT_EQ(bar_.GetProgress(), 0);
  EXPECT_EQ(Text(), "T61817") << "the current call-state text once it ends";
  // In the snapshot view a finished transfer says so.
  Set(shellid::kViewMode, 1);
  Set(shellid::kReceivingSnap, 10);
  EXPECT_EQ(Text(), "T61820");
  // The same drop to 0 that brought back the call-state text above gives T61818 here, because the
  // view mode is 1.
  Set(shellid::kReceivingSnap, 0);
  EXPECT_EQ(Text(), "T61818");
}

TEST_F(StatusBar, TheSnapshotViewNamesItsModeAndWhetherThereIsAVideoCall) {
  struct Case {
    int snapMode, callState;
    const char* text;
  } cases[] = {{1, 10, "T61829"}, {1, 7, "T61832"}, {0, 10, "T61825"}, {0, 7, "T61824"}};
  Set(shellid::kViewMode, 1);
  for (const Case& c : cases) {
    Set(shellid::kCallState, c.callState);
    // Sets the opposite mode first so that the next line is a real change: the first two rows both
    // have mode 1, and the second would otherwise set the value already there.
    Set(shellid::kSnapMode, 1 - c.snapMode);
    Set(shellid::kSnapMode, c.snapMode);
    EXPECT_EQ(Text(), c.text) << c.snapMode << "/" << c.callState;
  }
}

}  // namespace
