// The bit-rate dialog from its template, headless, with a recording connection; the slider is moved
// with its keys.
#include "bandwidth_dlg.h"

#include <vector>

#include "call_dialogs_test_support.h"
#include "shellbase/shell_ids.h"

namespace {

using namespace calltest;
using namespace shellid;

// Stands in for the call: `rates` keeps every rate asked for, in order, whatever `answer` says,
// and `maximum` is the peer's limit, by default the value for no call control.
class RecordingConnection : public IBandwidthTarget {
 public:
  long answer = 0;
  long maximum = kNoCallControl;
  std::vector<int> rates;
  long SetBandwidth(int rate) override {
    rates.push_back(rate);
    return answer;
  }
  long GetMaxBandwidth() override { return maximum; }
};

class FrameRect : public IMainWindowRect {
 public:
  RECT rect{};
  bool exists = true;
  HRESULT GetMainWindowRect(RECT* out) override {
    // With no window the call fails and leaves `out` untouched, so the dialog has to go by the
    // result and not by the rectangle.
    if (!exists) return E_FAIL;
    *out = rect;
    return S_OK;
  }
};

class BitRateDialog : public DialogTest {
 protected:
  void SetUp() override {
    // The base set-up installs the store and makes the main window. The four properties are then
    // created with a full maximum, no known current rate and the dialog still offered; the store
    // belongs to the fixture, so each test starts from these values.
    DialogTest::SetUp();
    store.CreateInt(kCurrentBitRate, 0, 2, nullptr, nullptr);
    store.CreateInt(kMaxBitRate, 384000, 2, nullptr, nullptr);
    store.CreateInt(kRequestedBitRate, 0, 2, nullptr, nullptr);
    store.CreateInt(kDisplayHighBandwidthDlg, 1, 2, nullptr, nullptr);
  }
  // The key goes straight to the slider, so neither focus nor a visible dialog is needed.
  static void Key(CWnd* dlg, UINT vk) { ::SendMessage(Item(dlg, 1446), WM_KEYDOWN, vk, 1); }
  static int SliderPos(CWnd* dlg) { return static_cast<int>(::SendMessage(Item(dlg, 1446), TBM_GETPOS, 0, 0)); }
  static int SliderEnd(CWnd* dlg) { return static_cast<int>(::SendMessage(Item(dlg, 1446), TBM_GETRANGEMAX, 0, 0)); }
  static int SliderRight(CWnd* dlg) {
    RECT r{};
    ::GetWindowRect(Item(dlg, 1446), &r);
    return r.right;
  }
  RecordingConnection connection;
};

TEST_F(BitRateDialog, RatesAndMaximumsSelectTheirStopsAndShowTheChosenRate) {
  // A rate above the maximum is taken but lowered: 84600 under a maximum of 64000 gives stop 5 and
  // requests 64000. A rate between stops keeps its value: 100000 shows at stop 7 and is requested
  // as 100000. A refused rate leaves the lowest stop, 28800, and a refused maximum leaves all
  // stops up to 10.
  struct Case {
    int maximum;
    int rate;
    BOOL maximumTaken, rateTaken;
    int stop, lastStop;
    const char* chosen;
    int requested;
  } cases[] = {
      {384000, 0, TRUE, TRUE, 0, 10, "Chosen rate: 28.8 kbit/s", 28800},
      {384000, 100000, TRUE, TRUE, 7, 10, "Chosen rate: 100.0 kbit/s", 100000},
      {384000, 27999, TRUE, FALSE, 0, 10, "Chosen rate: 28.8 kbit/s", 28800},
      {384000, 384001, TRUE, FALSE, 0, 10, "Chosen rate: 28.8 kbit/s", 28800},
      {64000, 84600, TRUE, TRUE, 5, 5, "Chosen rate: 64.0 kbit/s", 64000},
      {27999, 384000, FALSE, TRUE, 10, 10, "Chosen rate: 384.0 kbit/s", 384000},
      {384001, 50400, FALSE, TRUE, 4, 10, "Chosen rate: 50.4 kbit/s", 50400},
  };
  for (const auto& c : cases) {
    // The dialog is new for each row but the store is not. The 28800 expected after the refused
    // 27999 thus cannot be a leftover, since the row before requested 100000.
    CBandwidthDlg dlg(&main, nullptr, nullptr);
    ASSERT_TRUE(dlg.Create(kBandwidthDlgTemplate, &main));
    // Measured before the maximum is set, because a lower maximum shortens the slider.
    const int fullRight = SliderRight(&dlg);
    EXPECT_EQ(dlg.SetMaximum(c.maximum), c.maximumTaken) << c.maximum;
    EXPECT_EQ(dlg.SetRate(c.rate), c.rateTaken) << c.rate;
    EXPECT_EQ(SliderPos(&dlg), c.stop) << c.rate;
    EXPECT_EQ(SliderEnd(&dlg), c.lastStop) << c.maximum;
    EXPECT_EQ(Text(&dlg, 1455), c.chosen) << c.rate;
    EXPECT_EQ(store.GetInt(kRequestedBitRate), c.requested) << c.rate;
    if (c.lastStop < 10) {
      EXPECT_LT(SliderRight(&dlg), fullRight) << "the slider ends at its last stop";
    }
    dlg.DestroyWindow();
  }
  // The lower limit is 28000, below the first stop of 28800, so 28000 still belongs to stop 0.
  EXPECT_EQ(CBandwidthDlg::StopIndex(27999), -1);
  EXPECT_EQ(CBandwidthDlg::StopIndex(28000), 0);
  EXPECT_EQ(CBandwidthDlg::StopIndex(384000), 10);
}

TEST_F(BitRateDialog, OpensAtTheConnectionsMaximumWithTheControlsAtTheirTemplatePlaces) {
  // A peer maximum of 64000 cuts the stops at 5. With no call control, or with 12, which is out of
  // range, the slider keeps all its stops up to 10.
  struct Case {
    long peerMaximum;
    int lastStop;
  } cases[] = {{64000, 5}, {kNoCallControl, 10}, {12, 10}, {384000, 10}};
  for (const auto& c : cases) {
    connection.maximum = c.peerMaximum;
    CBandwidthDlg dlg(&main, &connection, nullptr);
    ASSERT_TRUE(dlg.Create(kBandwidthDlgTemplate, &main));
    EXPECT_EQ(SliderEnd(&dlg), c.lastStop) << c.peerMaximum;
    EXPECT_EQ(Text(&dlg, 1454), "Current rate: not known");
    EXPECT_EQ(dlg.IsDlgButtonChecked(1284), BST_UNCHECKED) << "the dialog is still offered";
    if (c.lastStop == 10) ExpectTemplateRectangles(&dlg, kBandwidthDlgTemplate, 1446);
    if (c.peerMaximum == 64000 || c.peerMaximum == 384000) {
      dlg.ShowWindow(SW_SHOW);
      SavePicture(&dlg, "bitrate_457_" + std::to_string(c.peerMaximum));
    }
    dlg.DestroyWindow();
  }
  // The connection is shared by all the rows, so this covers each of the openings.
  EXPECT_TRUE(connection.rates.empty()) << "opening sets no rate";
}

TEST_F(BitRateDialog, EachMoveSetsTheRateOnceAndCancelGoesBackToTheRateAtOpening) {
  CBandwidthDlg dlg(&main, &connection, nullptr);
  // Set before the window exists, this becomes the rate at opening, which Cancel returns to at the
  // end.
  ASSERT_TRUE(dlg.SetRate(41300));
  ASSERT_TRUE(dlg.Create(kBandwidthDlgTemplate, &main));
  EXPECT_EQ(SliderPos(&dlg), 3);
  // From stop 3 (41300) two steps right lead to 50400 and 64000, each sent to the connection as it
  // is reached.
  Key(&dlg, VK_RIGHT);
  Key(&dlg, VK_RIGHT);
  EXPECT_EQ(connection.rates, (std::vector<int>{50400, 64000}));
  EXPECT_EQ(Text(&dlg, 1455), "Chosen rate: 64.0 kbit/s");
  EXPECT_EQ(store.GetInt(kRequestedBitRate), 64000);

  // From here the connection records the rate but answers that no call control took it. The
  // dialog's own rate still moves, while the store and the text stay at 64000.
  connection.answer = kNoCallControl;
  Key(&dlg, VK_RIGHT);
  EXPECT_EQ(connection.rates.back(), 84600);
  EXPECT_EQ(dlg.GetRate(), 84600) << "the rate moved although no call control took it";
  EXPECT_EQ(store.GetInt(kRequestedBitRate), 64000);
  EXPECT_EQ(Text(&dlg, 1455), "Chosen rate: 64.0 kbit/s");
  // The first End goes to 384000 and is the fourth rate sent, after 50400, 64000 and 84600. The
  // second finds the slider already there.
  Key(&dlg, VK_END);
  Key(&dlg, VK_END);
  EXPECT_EQ(connection.rates.size(), 4u) << "a move to the stop in force sets nothing";

  connection.answer = 0;
  Click(&dlg, IDCANCEL);
  EXPECT_EQ(connection.rates.back(), 41300);
  EXPECT_EQ(dlg.GetRate(), 41300);
  EXPECT_EQ(store.GetInt(kRequestedBitRate), 64000) << "the last moved rate stays requested";
  EXPECT_EQ(store.GetInt(kDisplayHighBandwidthDlg), 1) << "cancel keeps the offer setting";
  // A dialog still following the store would cut its slider to stop 4 for 50400. The window
  // outlives Cancel here, so the slider can still be asked.
  store.SetInt(nullptr, kMaxBitRate, 50400);
  EXPECT_EQ(SliderEnd(&dlg), 10) << "no longer subscribed";
  dlg.DestroyWindow();
}

TEST_F(BitRateDialog, FollowsTheStoresRatesWhileOpenAndOkKeepsTheOfferSetting) {
  // The check box means the opposite of the setting: it is checked when the stored value is 0. So
  // a checked box that is clicked and confirmed with OK stores 1.
  struct Case {
    int displayBefore;
    bool toggle;
    int displayAfter;
  } cases[] = {{1, false, 1}, {1, true, 0}, {0, false, 0}, {0, true, 1}};
  for (const auto& c : cases) {
    // Reset for each row, because the step below leaves the maximum at 50400 and OK may have
    // changed the offer setting.
    store.SetInt(nullptr, kDisplayHighBandwidthDlg, c.displayBefore);
    store.SetInt(nullptr, kMaxBitRate, 384000);
    store.SetInt(nullptr, kCurrentBitRate, 0);
    CBandwidthDlg dlg(&main, &connection, nullptr);
    // Queued before DoModal, the step runs inside the modal loop and has to click OK itself, since
    // DoModal returns only when the dialog ends.
    main.Then([&] {
      CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
      EXPECT_EQ(shown->IsDlgButtonChecked(1284), c.displayBefore == 0 ? BST_CHECKED : BST_UNCHECKED);
      store.SetInt(nullptr, kMaxBitRate, 50400);
      EXPECT_EQ(SliderEnd(shown), 4);
      // The rate is cut to whole kilobits, not rounded: 64900 shows as 64.
      store.SetInt(nullptr, kCurrentBitRate, 64900);
      EXPECT_EQ(Text(shown, 1454), "Current rate: 64 kbit/s");
      store.SetInt(nullptr, kCurrentBitRate, 0);
      EXPECT_EQ(Text(shown, 1454), "Current rate: not known");
      if (c.toggle) Click(shown, 1284);
      Click(shown, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(store.GetInt(kDisplayHighBandwidthDlg), c.displayAfter) << c.displayBefore << c.toggle;
    EXPECT_FALSE(dlg.ShowCurrentRate(64000)) << "no window";
  }
}

TEST_F(BitRateDialog, TicksArePaintedUnderTheSliderAtEveryStop) {
  CBandwidthDlg dlg(&main, nullptr, nullptr);
  ASSERT_TRUE(dlg.Create(kBandwidthDlgTemplate, &main));
  dlg.ShowWindow(SW_SHOW);
  // Paints at once, so the pixels can be read below without a message loop.
  dlg.UpdateWindow();
  // The slider is brought from screen to dialog coordinates one corner at a time, and the channel,
  // given relative to the slider, is shifted by the slider's corner, so that both match the space
  // in which the ticks are painted.
  RECT slider{}, channel{}, thumb{};
  ::GetWindowRect(Item(&dlg, 1446), &slider);
  ::ScreenToClient(dlg.GetSafeHwnd(), reinterpret_cast<POINT*>(&slider));
  ::ScreenToClient(dlg.GetSafeHwnd(), reinterpret_cast<POINT*>(&slider) + 1);
  ::SendMessage(Item(&dlg, 1446), TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  ::OffsetRect(&channel, slider.left, slider.top);
  ::SendMessage(Item(&dlg, 1446), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  // Worked out afresh from the live control, then compared with the points the dialog keeps and
  // with the pixels on screen.
  const auto ticks = bitrate::TickPoints(slider, channel, thumb);
  for (int i = 0; i < bitrate::kStopCount; ++i) {
    EXPECT_EQ(dlg.GetTickPoints()[i].x, ticks[i].x) << i;
    EXPECT_EQ(dlg.GetTickPoints()[i].y, ticks[i].y) << i;
  }
  HDC dc = ::GetDC(dlg.GetSafeHwnd());
  const COLORREF black = RGB(0, 0, 0);
  for (int i = 0; i < bitrate::kStopCount; ++i) {
    const POINT p = ticks[i];
    // The first, middle and last ticks are three pixels wide, from x - 1 to x + 1, and the others
    // one. All are two pixels high, at y and y + 1.
    const bool wide = i == 0 || i == 5 || i == 10;
    EXPECT_EQ(::GetPixel(dc, p.x, p.y), black) << i;
    EXPECT_EQ(::GetPixel(dc, p.x, p.y + 1), black) << i;
    EXPECT_NE(::GetPixel(dc, p.x, p.y + 2), black) << i;
    EXPECT_EQ(::GetPixel(dc, p.x - 1, p.y) == black, wide) << i;
    EXPECT_EQ(::GetPixel(dc, p.x + 1, p.y) == black, wide) << i;
    EXPECT_NE(::GetPixel(dc, p.x + 2, p.y), black) << i;
  }
  ::ReleaseDC(dlg.GetSafeHwnd(), dc);
  dlg.DestroyWindow();
}

// A window of the taskbar's class, which the platform has none of.
HWND MakeTaskbar(const RECT& r) {
  // A class name can be registered only once in a process, so the result is kept for the later
  // rows.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.lpszClassName = "Shell_TrayWnd";
    return ::RegisterClassA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return ::CreateWindowExA(0, "Shell_TrayWnd", "", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST_F(BitRateDialog, ShowingPlacesItBelowOrAboveTheRemoteVideoFrame) {
  const int screen = ::GetSystemMetrics(SM_CYSCREEN);
  // Below the frame comes first, then above it, then against the foot. With the frame ending at
  // screen - 260 and the taskbar starting at screen - 250, only 10 pixels are left below, so the
  // dialog goes above, at 300 less its height.
  struct Case {
    const char* what;
    RECT frame;
    bool frameExists;
    RECT taskbar;  // empty: no taskbar window
    enum { kStays, kBelow, kAbove, kAgainstFoot } rule;
  } cases[] = {
      {"room below", {100, 100, 400, 300}, true, {}, Case::kBelow},
      {"frame at the foot", {100, screen - 200, 400, screen - 10}, true, {}, Case::kAbove},
      {"no frame", {100, 100, 400, 300}, false, {}, Case::kStays},
      {"taskbar under the frame", {100, 300, 400, screen - 260}, true, {0, screen - 250, 2000, screen}, Case::kAbove},
      {"no room either side", {100, 100, 400, screen - 100}, true, {}, Case::kAgainstFoot},
      {"no room, taskbar at the foot",
       {100, 100, 400, screen - 260},
       true,
       {0, screen - 250, 2000, screen},
       Case::kAgainstFoot},
      {"taskbar at the top", {0, 100, 400, 150}, true, {0, 0, 2000, 160}, Case::kBelow},
  };
  for (const auto& c : cases) {
    HWND taskbar = nullptr;
    // An empty rectangle has its right edge at 0, which marks a row without a taskbar.
    if (c.taskbar.right > 0) {
      taskbar = MakeTaskbar(c.taskbar);
      ASSERT_TRUE(taskbar);
    }
    FrameRect frame;
    frame.rect = c.frame;
    frame.exists = c.frameExists;
    CBandwidthDlg dlg(&main, nullptr, &frame);
    ASSERT_TRUE(dlg.Create(kBandwidthDlgTemplate, &main));
    RECT before{};
    // Read between creating and showing, since it is the showing that moves the dialog. Only the
    // top may change; the left edge and the height are compared below.
    dlg.GetWindowRect(&before);
    const int h = before.bottom - before.top;
    dlg.ShowWindow(SW_SHOW);
    RECT after{};
    dlg.GetWindowRect(&after);
    // Used only by the rows placed against the foot. For the taskbar at the top this would be 0,
    // but that row expects the frame's bottom instead.
    const int foot = c.taskbar.right > 0 ? c.taskbar.top : screen;
    const int expected = c.rule == Case::kStays   ? before.top
                         : c.rule == Case::kBelow ? c.frame.bottom
                         : c.rule == Case::kAbove ? c.frame.top - h
                                                  : foot - h;
    EXPECT_EQ(after.top, expected) << c.what;
    EXPECT_EQ(after.left, before.left) << c.what;
    EXPECT_EQ(after.bottom - after.top, h) << c.what;
    // Both windows go before the next row, which must not find this row's taskbar.
    dlg.DestroyWindow();
    if (taskbar) ::DestroyWindow(taskbar);
  }
}

}  // namespace
