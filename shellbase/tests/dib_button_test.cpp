// Bitmap buttons drawn from their strip in every state, clicks and keys with the button's own enabled
// flag, shaped buttons, menu buttons, and caption styles read from their strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "shellbase/tests/dib8_resources.h"
#include "shellbase/dib_button.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "shellbase/tests/root_files.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

using dib8test::Resource;
using dib8test::WritePath;

// Frame (column c, row r counted from the top of the strip) is filled with index 10 + 8r + c; index i is
// the colour below, none of them a caption colour.
COLORREF FrameColour(int index) { return RGB(20 + index * 4, 200 - index * 3, 90 + index); }
// Entries 10 to 25 are the sixteen frame colours of an 8 x 2 strip. The rest, the key index 0
// among them, share one colour that no frame uses.
COLORREF TableColour(int i) { return i >= 10 && i < 26 ? FrameColour(i) : RGB(1, 2, 3); }

// A strip of `columns` x `rows` frames of w x h; `keyCorner` makes the top-left 4 x 4 of every frame the
// key colour (index 0, that of the strip's top-left pixel).
std::vector<uint8_t> Strip(int columns, int rows, int w, int h, bool keyCorner) {
  return Resource(columns * w, rows * h, TableColour, [=](int x, int y) -> uint8_t {
    // Resource also asks for padding columns when a row is not a multiple of four; the clamp gives
    // those the last frame's index instead of one past it.
    const int c = std::min(x / w, columns - 1), r = y / h;
    if (keyCorner && x % w < 4 && y % h < 4) return 0;
    return static_cast<uint8_t>(10 + 8 * r + c);
  });
}

// String blocks of 16: block n + 1 holds ids 16n .. 16n + 15.
void AddStrings(qz::res::ResourceContainerBuilder& b, const std::map<UINT, std::string>& strings) {
  std::map<UINT, std::vector<uint8_t>> blocks;
  // 4096 blocks of 16 cover the 65536 possible ids. Id 600 falls in block 37 (592 to 607) as its
  // entry 8, and is stored under resource id 38.
  for (UINT block = 0; block < 4096; ++block) {
    bool any = false;
    for (UINT i = 0; i < 16; ++i) any = any || strings.count(block * 16 + i);
    if (!any) continue;
    std::vector<uint8_t> data;
    for (UINT i = 0; i < 16; ++i) {
      // A block holds 16 entries by position, so an id without a string still needs its zero
      // length word; without it later strings would move to lower ids.
      auto it = strings.find(block * 16 + i);
      const std::string s = it == strings.end() ? "" : it->second;
      // The length is a 16-bit count of characters whose high byte is written as 0, so a string
      // here may have at most 255 characters.
      data.push_back(static_cast<uint8_t>(s.size()));
      data.push_back(0);
      // Each character is widened to 16 bits with a zero high byte; unsigned char keeps characters
      // above 127 from going negative.
      for (unsigned char ch : s) {
        data.push_back(ch);
        data.push_back(0);
      }
    }
    // Type 6 is the string table type.
    b.Add(qz::res::ResourceId::Id(6), qz::res::ResourceId::Id(static_cast<WORD>(block + 1)), 0, data);
  }
}

// The four styles are picked by checked + 2 x flashing, so checked and flashing uses 499. The four
// tips are picked by disabled + 2 x checked, so a disabled, unchecked button shows 601.
enum : UINT {
  kStrip4 = 300,   // layout 4: 8 x 2 frames of 64 x 32
  kOffsets = 301,  // layout 4: 8 x 2 frames of 32 x 20 (256 x 40)
  kShaped2 = 302,  // layout 2: 8 x 1 frames of 32 x 20, key corners
  kSixteen = 303,  // 24 bits a pixel
  kStyle = 496,    // 496 .. 499
  kTip = 600,      // 600 .. 603
  kButton = 1300,
  kOther = 1301,
};

// Fields in order: face, then height, top, left, bottom, right for the normal caption, the same
// five for the pressed one, then red, green, blue for the normal, focused, pressed and disabled
// colours. Here the normal caption is 18 high in the rectangle (0, 4, 64, 28).
const char* const kTahoma =
    "Tahoma, 18, 4, 0, 28, 64, 14, 6, 2, 26, 64, 255, 255, 255, 255, 255, 0, 0, 0, 0, 128, 128, 128";

HMODULE Module() {
  // Built and loaded on the first call and shared by the tests after that. If loading fails the
  // null is kept too, and SetUp reports it.
  static HMODULE m = [] {
    qz::res::ResourceContainerBuilder b;
    using qz::res::ResourceId;
    b.Add(ResourceId::Id(2), ResourceId::Id(kStrip4), 0, Strip(8, 2, 64, 32, false));
    b.Add(ResourceId::Id(2), ResourceId::Id(kOffsets), 0, Strip(8, 2, 32, 20, false));
    b.Add(ResourceId::Id(2), ResourceId::Id(kShaped2), 0, Strip(8, 1, 32, 20, true));
    // A 24-bit picture of 4 x 4.
    std::vector<uint8_t> rgb;
    dib8test::Put32(rgb, 40);
    dib8test::Put32(rgb, 4);
    dib8test::Put32(rgb, 4);
    rgb.insert(rgb.end(), {1, 0, 24, 0});
    for (int i = 0; i < 6; ++i) dib8test::Put32(rgb, 0);
    // Four rows of 12 bytes: four pixels of three bytes, already a multiple of four, so no
    // padding.
    rgb.resize(rgb.size() + 4 * 12, 0x55);
    b.Add(ResourceId::Id(2), ResourceId::Id(kSixteen), 0, rgb);
    AddStrings(b,
               {{kStyle, kTahoma},
                {kStyle + 1, "Arial, 16, 0, 0, 32, 64, 16, 2, 2, 32, 64, 0,255,255, 0,255,255, 0,255,255, 0,255,255"},
                {kStyle + 2, "Arial, 16, 0, 0, 32, 64, 16, 2, 2, 32, 64, 255,0,255, 255,0,255, 255,0,255, 255,0,255"},
                {kStyle + 3, "Arial, 16, 0, 0, 32, 64, 16, 2, 2, 32, 64, 255,128,0, 255,128,0, 255,128,0, 255,128,0"},
                {kTip, "Call"},
                {kTip + 1, "Call (unavailable)"},
                {kTip + 2, "Hang up"},
                {kTip + 3, "Hang up (unavailable)"}});
    // Loaded as a data file, since the container is wanted for its resources and has no code to
    // run.
    return LoadLibraryExA(WritePath("buttons.lrc", b.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

class Parent : public CWnd {
 public:
  std::vector<std::pair<UINT, UINT>> commands;  // (id, code)
  // Notes the command before passing it on, so a test can count clicks and see their order.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return CWnd::OnCommand(wParam, lParam);
  }
};

// Drains the queue the way the framework's message loop does, offering each message to
// PreTranslateMessage before dispatch. The buttons depend on that step for clicks and keys, so
// tests post such input and call this; SendMessage would go around it.
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (!CWnd::WalkPreTranslateTree(nullptr, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
}

class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr);
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 100, 100, 400, 200, nullptr, nullptr));
    // Two plain owner-drawn buttons for the tests to subclass. They stand at x 10 and x 200, so
    // the first, once widened to a 64-pixel frame, still does not overlap the second.
    for (UINT id : {kButton, kOther}) {
      ::CreateWindowExA(0, "BUTTON", "&Go", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, id == kButton ? 10 : 200,
                        10, 50, 50, parent_.m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                        nullptr);
    }
    SetForegroundWindow(parent_.m_hWnd);
  }
  void TearDown() override {
    parent_.DestroyWindow();
    // Messages left over from the destroyed windows are removed here, so the next test starts with
    // an empty queue.
    Pump();
  }
  // The button's pixels as the parent's surface holds them.
  qz::display::Picture Shot(CWnd& button, const char* name) {
    // UpdateWindow paints at once, without waiting for the queue, so the copy below shows the
    // button's present state.
    button.Invalidate(FALSE);
    button.UpdateWindow();
    qz::display::Picture all;
    EXPECT_TRUE(qz::display::CopySurface(parent_.m_hWnd, all));
    CRect r;
    button.GetWindowRect(&r);
    // The window rectangle is in screen coordinates but the surface is the parent's. The top left
    // is converted and the whole rectangle shifted by the difference. The parent is a popup
    // without a border, so its client origin is also the surface's origin.
    POINT tl{r.left, r.top};
    parent_.ScreenToClient(&tl);
    r.OffsetRect(tl.x - r.left, tl.y - r.top);
    qz::display::Picture p;
    p.width = r.Width();
    p.height = r.Height();
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.pixels.push_back(all.pixels[static_cast<size_t>(r.top + y) * all.width + r.left + x]);
    // Pictures are written out for viewing when this variable is set; the checks do not depend on
    // them.
    if (const char* dir = std::getenv("QZ_SNAPSHOT_DIR"))
      qz::display::WritePng(std::string(dir) + "/dib_button_" + name + ".png", p);
    return p;
  }
  static int Count(const qz::display::Picture& p, COLORREF c) {
    int n = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) n += p.At(x, y) == c;
    return n;
  }

  Parent parent_;
};

// Which frame each state shows: column (state - 1) + 4 when checked; the steady row is the strip's lower
// row (source rows count from the bottom), the flash row its upper.
COLORREF Expected(int state, bool checked, bool flash) {
  // State 2, unchecked and steady, gives column 1, row 1 and index 10 + 8 + 1 = 19, which is
  // RGB(96, 143, 109). State 4, checked and flashing, gives column 7, row 0 and index 17.
  const int column = state - 1 + (checked ? 4 : 0);
  const int row = flash ? 0 : 1;
  return FrameColour(10 + 8 * row + column);
}

TEST_F(Buttons, EveryStateDrawsItsFrameAndCaptionStyle) {
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 4, kStyle, kStrip4, kTip, FALSE, Module()));
  CRect r;
  b.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 64);  // sized to one frame
  EXPECT_EQ(r.Height(), 32);
  ASSERT_NE(CToolTipHelper::SharedControl(), nullptr);
  EXPECT_EQ(CToolTipHelper::SharedControl()->GetToolCount(), 1) << "registered for its tip";

  const COLORREF white = RGB(255, 255, 255), yellow = RGB(255, 255, 0), grey = RGB(128, 128, 128);
  struct Case {
    const char* name;
    bool checked, flash, disabled, focused, pressed;
    int state;
    COLORREF caption;
    const char* tip;
  } cases[] = {
      {"normal", false, false, false, false, false, 1, white, "Call"},
      {"hot", false, false, false, true, false, 2, yellow, "Call"},
      {"pressed", false, false, false, false, true, 3, RGB(0, 0, 0), "Call"},
      {"disabled", false, false, true, false, false, 4, grey, "Call (unavailable)"},
      {"checked", true, false, false, false, false, 1, RGB(0, 255, 255), "Hang up"},
      {"flashing", false, true, false, false, false, 1, RGB(255, 0, 255), "Call"},
      {"checked_flashing_disabled", true, true, true, false, false, 4, RGB(255, 128, 0), "Hang up (unavailable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.SetCheck(c.checked);
    b.Enable(!c.disabled);
    if (c.flash) {
      b.StartFlashing(250);
      // Sending the tick by hand moves the phase from 0 to 1 at once, so the test does not wait
      // 250 ms.
      b.SendMessage(WM_TIMER, 1);  // the flash timer's tick
      EXPECT_EQ(b.GetFlashPhase(), 1);
    }
    // Having the focus is what gives the hot state; no mouse is involved here.
    if (c.focused) b.SetFocus();
    if (c.pressed) b.SendMessage(BM_SETSTATE, TRUE);
    const auto shot = Shot(b, c.name);
    EXPECT_EQ(b.GetDrawState(), c.state);
    // The pixel near the top right corner is used because the caption does not reach it, so it
    // shows the plain frame colour.
    EXPECT_EQ(shot.At(shot.width - 2, 1), Expected(c.state, c.checked, c.flash));
    // The caption colours differ from every frame colour, so matching pixels can only be text. Ten
    // is a low bar that leaves room for smoothed glyph edges.
    EXPECT_GT(Count(shot, c.caption), 10) << "caption in its style's colour";
    EXPECT_STREQ(static_cast<LPCSTR>(b.GetTipText()), c.tip);
    if (c.pressed) b.SendMessage(BM_SETSTATE, FALSE);
    if (c.focused) parent_.SetFocus();
    b.StopFlashing();
    EXPECT_EQ(b.GetFlashPhase(), 0);
  }
  // The strip itself beside the states' pictures.
  if (const char* dir = std::getenv("QZ_SNAPSHOT_DIR")) {
    qz::display::Picture strip;
    strip.width = 8 * 64;
    strip.height = 2 * 32;
    for (int y = 0; y < strip.height; ++y)
      for (int x = 0; x < strip.width; ++x) {
        const COLORREF c = FrameColour(10 + 8 * (y / 32) + x / 64);
        // Picture pixels keep red in bits 16 to 23, where a COLORREF has blue, so the channels are
        // put together by hand.
        strip.pixels.push_back(static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c));
      }
    qz::display::WritePng(std::string(dir) + "/dib_button_strip.png", strip);
  }
}

TEST_F(Buttons, FrameOffsetsFollowTheLayoutTable) {
  // 256 x 40 in layout 4: frames of 32 x 20; checked, disabled and flashing is the block at (224, 20).
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 4, 0, kOffsets, kTip, FALSE, Module()));
  // 256 / 8 = 32 wide and 40 / 2 = 20 high: the frame size comes from the picture divided by the
  // layout's columns and rows.
  EXPECT_EQ(b.GetFrameSize(), CSize(32, 20));
  b.SetCheck(1);
  b.Enable(FALSE);
  b.StartFlashing(250);
  b.SendMessage(WM_TIMER, 1);
  const auto shot = Shot(b, "offsets");
  // Source x 224 is column 7; source y 20 from the bottom of a 40-row strip is its upper row.
  EXPECT_EQ(shot.At(30, 1), FrameColour(10 + 7));
  EXPECT_EQ(shot.width, 32);
}

TEST_F(Buttons, AClickSendsItsCommandAndTogglesACheckableButton) {
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 4, kStyle, kStrip4, kTip, FALSE, Module()));
  CRect r;
  b.GetWindowRect(&r);
  const POINT centre = r.CenterPoint();
  // The input is queued, and nothing reaches the button until Pump runs.
  qz::input::MouseMove(centre);
  qz::input::MouseButton(0, true, centre);
  qz::input::MouseButton(0, false, centre);
  Pump();
  ASSERT_EQ(parent_.commands.size(), 1u);
  EXPECT_EQ(parent_.commands[0], std::make_pair(static_cast<UINT>(kButton), static_cast<UINT>(BN_CLICKED)));
  EXPECT_EQ(b.GetCheck(), 1) << "layout 4 toggles on the release";

  // Layout 1 never toggles.
  CDIBButton plain;
  ASSERT_TRUE(plain.SubclassDlgItem(kOther, &parent_, nullptr, 1, 0, kStrip4, kTip, FALSE, Module()));
  plain.GetWindowRect(&r);
  qz::input::MouseButton(0, true, r.CenterPoint());
  qz::input::MouseButton(0, false, r.CenterPoint());
  Pump();
  // The count includes the first button's click, so 2 means one command from this button.
  EXPECT_EQ(parent_.commands.size(), 2u);
  EXPECT_EQ(plain.GetCheck(), 0);
}

TEST_F(Buttons, ADisabledButtonSwallowsKeysAndClicksAndShowsNoHoverButKeepsItsTip) {
  // Static because the framework keeps a pointer to the application object, which must not go away
  // when the test returns.
  static CWinApp app("buttons");
  app.m_pMainWnd = &parent_;
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 1, 0, kStrip4, kTip, FALSE, Module()));
  CRect r;
  b.GetWindowRect(&r);

  // Enabled: hovering takes the focus (the focused frame), and the space bar clicks.
  qz::input::MouseMove(r.CenterPoint());
  Pump();
  EXPECT_EQ(::GetFocus(), b.m_hWnd);
  // Posted, not sent, so that the key passes through PreTranslateMessage in Pump. In the release,
  // 0xC0000001 means a repeat count of 1 with the previous-state and transition bits set.
  b.PostMessage(WM_KEYDOWN, VK_SPACE, 1);
  b.PostMessage(WM_KEYUP, VK_SPACE, 0xC0000001);
  Pump();
  EXPECT_EQ(parent_.commands.size(), 1u);

  // Disabling the focused button gives the focus to the dialog; the window itself stays enabled.
  EXPECT_EQ(b.Enable(FALSE), 0);
  EXPECT_EQ(::GetFocus(), parent_.m_hWnd);
  EXPECT_TRUE(b.IsWindowEnabled());
  EXPECT_EQ(b.Enable(FALSE), 1);
  CString text;
  b.GetWindowText(text);
  // A single blank replaces "&Go", so the dialog finds no mnemonic to match for a button that must
  // not react.
  EXPECT_STREQ(static_cast<LPCSTR>(text), " ") << "no mnemonic while disabled";

  b.PostMessage(WM_KEYDOWN, VK_SPACE, 1);
  b.PostMessage(WM_KEYUP, VK_SPACE, 0xC0000001);
  // Moves to a corner and back, so that there is real mouse movement over the disabled button to
  // ignore.
  qz::input::MouseMove(POINT{r.left + 1, r.top + 1});
  qz::input::MouseMove(r.CenterPoint());
  qz::input::MouseButton(0, true, r.CenterPoint());
  qz::input::MouseButton(0, false, r.CenterPoint());
  Pump();
  EXPECT_EQ(parent_.commands.size(), 1u) << "no click while disabled";
  EXPECT_NE(::GetFocus(), b.m_hWnd) << "no hover focus while disabled";
  Shot(b, "disabled_tip");
  EXPECT_STREQ(static_cast<LPCSTR>(b.GetTipText()), "Call (unavailable)");

  // Enabled and visible again: the caption is the window text.
  EXPECT_EQ(b.Enable(TRUE), 1);
  b.GetWindowText(text);
  EXPECT_STREQ(static_cast<LPCSTR>(text), "&Go");
  b.ShowWindow(SW_HIDE);
  b.GetWindowText(text);
  EXPECT_STREQ(static_cast<LPCSTR>(text), " ");
  // The application object outlives this test but parent_ does not, so the pointer has to be
  // cleared.
  app.m_pMainWnd = nullptr;
}

// A disabled button's own paint and flash tick come through the queue: were they swallowed, the paint
// would stay pending and the queue would never drain.
TEST_F(Buttons, ADisabledButtonStillPaintsAndFlashesFromTheQueue) {
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 1, 0, kStrip4, kTip, FALSE, Module()));
  b.Enable(FALSE);
  b.StartFlashing(250);
  b.Invalidate(FALSE);
  b.PostMessage(WM_TIMER, 1);
  MSG m;
  int handed = 0;
  // The limit of 50 ends the loop in the failing case: a paint message comes back for as long as
  // the window has an invalid area.
  while (handed < 50 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    ++handed;
    if (!CWnd::WalkPreTranslateTree(nullptr, &m)) DispatchMessageA(&m);
  }
  EXPECT_LT(handed, 50) << "the queue drains";
  RECT update;
  EXPECT_FALSE(::GetUpdateRect(b.m_hWnd, &update, FALSE)) << "painted";
  EXPECT_EQ(b.GetFlashPhase(), 1) << "the tick reached the button";
  b.StopFlashing();
}

TEST_F(Buttons, AShapedButtonTakesItsRegionFromTheFirstFrameAndTogglesOnlyInsideIt) {
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 2, 0, kShaped2, kTip, TRUE, Module()));
  // GetWindowRgn copies into a region that must already exist, so an empty one is made first.
  // ERROR would mean the window has no region.
  HRGN rgn = ::CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(::GetWindowRgn(b.m_hWnd, rgn), ERROR);
  // Strip fills the top-left 4 x 4 pixels of each frame with the key colour, so (1, 1) is cut out
  // of the shape and (10, 10) is not.
  EXPECT_FALSE(::PtInRegion(rgn, 1, 1)) << "the key-coloured corner";
  EXPECT_TRUE(::PtInRegion(rgn, 10, 10));
  ::DeleteObject(rgn);

  CRect r;
  b.GetWindowRect(&r);
  // The same message, with its position fixed at (1, 1), serves both checks. Only the cursor moves
  // between them, so the toggle must follow the real cursor position and not the message's lParam.
  MSG up{b.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(1, 1), 0, {0, 0}};
  ::SetCursorPos(r.left + 1, r.top + 1);
  Pump();
  b.PreTranslateMessage(&up);
  EXPECT_EQ(b.GetCheck(), 0) << "released outside the shape";
  ::SetCursorPos(r.left + 12, r.top + 12);
  Pump();
  b.PreTranslateMessage(&up);
  EXPECT_EQ(b.GetCheck(), 1);
}

TEST_F(Buttons, AStripThatIsMissingOrNotOf256ColoursFailsTheSubclass) {
  CDIBButton missing, sixteen;
  // Both failures must come back as FALSE from the subclassing call: no bitmap has id 999, and the
  // other picture has 24 bits a pixel and no colour table.
  EXPECT_FALSE(missing.SubclassDlgItem(kButton, &parent_, nullptr, 1, 0, 999, kTip, FALSE, Module()));
  EXPECT_FALSE(sixteen.SubclassDlgItem(kOther, &parent_, nullptr, 1, 0, kSixteen, kTip, FALSE, Module()));
}

class RecordingMenu : public CMenu {
 public:
  int shows = 0;
  POINT at{0, 0};
  // Starts at 99 so that a recorded 0 can be told from a call that never came.
  UINT flags = 99;
  // Records the call in place of opening a menu, which would hold the test in the menu's own
  // message loop.
  BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd*, LPCRECT) override {
    ++shows;
    at = POINT{x, y};
    flags = nFlags;
    return TRUE;
  }
};

TEST_F(Buttons, AMenuButtonOpensItsPopupAtItsCentreOnAPressOrTheSpaceBar) {
  RecordingMenu popup;
  CDIBMenuButton none;
  // A menu button without a popup is refused at subclassing, so a null menu is not met later on a
  // press.
  EXPECT_FALSE(none.SubclassDlgItem(kOther, &parent_, nullptr, 0, kStrip4, kTip, nullptr, FALSE, Module()));

  CDIBMenuButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 0, kStrip4, kTip, &popup, FALSE, Module()));
  CRect r;
  b.GetWindowRect(&r);
  b.SetFocus();
  // Only the key press is posted: the menu opens on the press, without waiting for the release.
  b.PostMessage(WM_KEYDOWN, VK_SPACE, 1);
  Pump();
  ASSERT_EQ(popup.shows, 1);
  // The position is in screen coordinates, as TrackPopupMenu expects, and comes from the button's
  // window rectangle.
  EXPECT_EQ(popup.at.x, r.CenterPoint().x);
  EXPECT_EQ(popup.at.y, r.CenterPoint().y);
  EXPECT_EQ(popup.flags, 0u);
  b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(popup.shows, 2);
  b.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  b.Enable(FALSE);
  b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(popup.shows, 2);
}

TEST_F(Buttons, ContextHelpAsksTheApplicationForItsPopupContext) {
  static CWinApp app("help");
  app.m_pszHelpFilePath = "C:\\Program Files\\Velor\\Ombrel\\qz30.hlp";
  CDIBButton b;
  ASSERT_TRUE(b.SubclassDlgItem(kButton, &parent_, nullptr, 1, 0, kStrip4, kTip, FALSE, Module()));
  // The record may hold calls made earlier; clearing it makes the single entry below this button's
  // own.
  qz::user::ClearWinHelpRecord();
  b.ShowContextHelp();
  const auto calls = qz::user::WinHelpRecord();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, HELP_CONTEXTPOPUP);
  // The control id is added to a fixed base: 0x81040000 + 1300 gives 0x81040514, so a control that
  // gets a new id asks for another topic.
  EXPECT_EQ(calls[0].data, 0x81040000u + kButton);
  EXPECT_EQ(calls[0].file, app.m_pszHelpFilePath);
}

TEST(CaptionStyles, ParseTheirFieldsAsTheStringsGiveThem) {
  // The strings give top, left, bottom, right while CRect takes left, top, right, bottom: "1.5, 2,
  // 30, 60.99" becomes CRect(2, 1, 60, 30). Colours come out as 0x02bbggrr, so 1,2,3 is
  // 0x02030201. A part outside 0 to 255 is held to the nearer end: 300,-5,255 is read as
  // 255,0,255.
  struct Case {
    const char* text;
    const char* face;
    int normalHeight, pressedHeight;
    CRect normal, pressed;
    COLORREF colours[4];
  } cases[] = {
      {kTahoma,
       "Tahoma",
       18,
       14,
       CRect(0, 4, 64, 28),
       CRect(2, 6, 64, 26),
       {0x02FFFFFF, 0x0200FFFF, 0x02000000, 0x02808080}},
      // Blanks before a field are skipped; numbers are decimals truncated toward zero.
      {"  Verdana,  12.9, 1.5, 2, 30, 60.99, -3.7, 0, 0, 31, 62, 1,2,3, 4,5,6, 7,8,9, 10,11,12",
       "Verdana",
       12,
       -3,
       CRect(2, 1, 60, 30),
       CRect(0, 0, 62, 31),
       {0x02030201, 0x02060504, 0x02090807, 0x020C0B0A}},
      // A short string keeps the defaults past its end.
      {"Courier, 20",
       "Courier",
       20,
       16,
       CRect(0, 0, 64, 32),
       CRect(2, 2, 64, 32),
       {0x02000000, 0x02000000, 0x02000000, 0x02808080}},
      // Out-of-range colour parts and numbers are held to their ranges.
      {"Arial, 1e30, 0, 0, 32, 64, -1e30, 0, 0, 32, 64, 300,-5,255, 0,0,0, 0,0,0, 0,0,0",
       "Arial",
       32767,
       -32767,
       CRect(0, 0, 64, 32),
       CRect(0, 0, 64, 32),
       {0x02FF00FF, 0x02000000, 0x02000000, 0x02000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CCaptionStyle s;
    s.Parse(c.text);
    EXPECT_STREQ(static_cast<LPCSTR>(s.m_face), c.face);
    EXPECT_EQ(s.m_nNormalHeight, c.normalHeight);
    EXPECT_EQ(s.m_nPressedHeight, c.pressedHeight);
    EXPECT_EQ(s.m_rcNormal, c.normal);
    EXPECT_EQ(s.m_rcPressed, c.pressed);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.m_colours[i], c.colours[i]) << "colour " << i + 1;
  }
}

TEST(CaptionStyles, AMissingStringKeepsTheDefaultsAndLoadMakesBothFonts) {
  CCaptionStyle s;
  // Load succeeds although no string has id 4000; the defaults then decide the face, sizes and
  // colours, and the fonts are still made from them.
  EXPECT_TRUE(s.Load(4000, Module()));
  EXPECT_STREQ(static_cast<LPCSTR>(s.m_face), "Arial");
  EXPECT_EQ(s.m_nNormalHeight, 16);
  EXPECT_EQ(s.m_rcPressed, CRect(2, 2, 64, 32));
  EXPECT_EQ(s.m_colours[3], 0x02808080u);
  ASSERT_NE(s.m_pNormalFont, nullptr);
  ASSERT_NE(s.m_pPressedFont, nullptr);
  LOGFONTA lf{};
  ASSERT_GT(::GetObjectA(s.m_pNormalFont->m_hObject, sizeof lf, &lf), 0);
  EXPECT_EQ(lf.lfWeight, 700);
  // A positive height asks for a cell of 16 pixels, internal leading included; a negative one
  // would mean the character height.
  EXPECT_EQ(lf.lfHeight, 16);
  EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
  EXPECT_STREQ(lf.lfFaceName, "Arial");
  CCaptionStyle t;
  t.Load(kStyle, Module());
  ASSERT_GT(::GetObjectA(t.m_pPressedFont->m_hObject, sizeof lf, &lf), 0);
  // 14 is the pressed height in the string, against 18 for the normal caption, so the two fonts
  // are made from separate fields.
  EXPECT_EQ(lf.lfHeight, 14);
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
}

}  // namespace
