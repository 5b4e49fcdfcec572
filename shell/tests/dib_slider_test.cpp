// The skinned slider over its property: where the grip sits, keys, pointer drags with and without live
// update, focus on a disabled slider, and a slider whose pictures are missing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dib_slider.h"
#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "resources/container.h"
#include "shellbase/property_store.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "user/userinput.h"
#include "win32.h"

namespace {

constexpr UINT kPlaceholder = 1182;
constexpr UINT kBefore = 1000;
constexpr UINT kAfter = 1001;
constexpr WORD kVolume = 1030;

// Picture i is filled with index 10 + i; its colour is below.
COLORREF PictureColour(int i) { return RGB(40 + 25 * i, 200 - 20 * i, 60 + 15 * i); }
const char* const kSuffixes[] = {"_UPBAR", "_DNBAR",     "_UPCAP",      "_DNCAP",
                                 "_GRIP",  "_GRIPFOCUS", "_DNCAPFOCUS", "_UPCAPFOCUS"};
const SIZE kSizes[] = {{100, 10}, {100, 10}, {10, 12}, {10, 12}, {8, 16}, {8, 16}, {10, 12}, {10, 12}};
enum { kGrip = 4, kGripFocus = 5 };

HMODULE Module() {
  static HMODULE m = [] {
    qz::res::ResourceContainerBuilder b;
    for (int i = 0; i < 8; ++i) {
      const std::string name = std::string("IDB_SLIDER_VOL") + kSuffixes[i];
      b.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name(name), 0,
            dib8test::Resource(
                kSizes[i].cx, kSizes[i].cy,
                [](int c) { return c >= 10 && c < 18 ? PictureColour(c - 10) : RGB(1, 2, 3); },
                [i](int, int) { return static_cast<uint8_t>(10 + i); }));
    }
    // A set without its focused grip.
    for (int i = 0; i < 8; ++i) {
      if (i == kGripFocus) continue;
      b.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name(std::string("IDB_SLIDER_BAD") + kSuffixes[i]), 0,
            dib8test::Resource(kSizes[i].cx, kSizes[i].cy, PictureColour, [](int, int) -> uint8_t { return 0; }));
    }
    return LoadLibraryExA(dib8test::WritePath("sliders.lrc", b.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

int Writes(void* sender, int, void* context) {
  if (sender) ++*static_cast<int*>(context);
  return 1;
}

class Sliders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr);
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 100, 100, 300, 100, nullptr, nullptr));
    const struct {
      UINT id;
      int x;
      int w;
    } items[] = {{kBefore, 150, 20}, {kPlaceholder, 10, 128}, {kAfter, 180, 20}};
    for (const auto& it : items)
      ::CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, it.x, 10, it.w, 10, parent_.m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(it.id)), nullptr, nullptr);
    SetForegroundWindow(parent_.m_hWnd);
    store_.CreateInt(kVolume, 128, kScopeVolatile, nullptr, nullptr);
  }
  void TearDown() override {
    parent_.DestroyWindow();
    Pump();
  }
  BOOL Make(CDIBSlider& s, BOOL live = TRUE, LPCSTR base = "IDB_SLIDER_VOL") {
    return s.Create(kPlaceholder, &parent_, "volumn", 0, 0, TRUE, Module(), base, nullptr, nullptr, &store_, kVolume,
                    live, 255);
  }
  // The colour at slider coordinates (x, y) on the parent's surface.
  COLORREF At(CDIBSlider& s, int x, int y) {
    s.Invalidate(FALSE);
    s.UpdateWindow();
    qz::display::Picture all;
    EXPECT_TRUE(qz::display::CopySurface(parent_.m_hWnd, all));
    POINT p{x, y};
    ::ClientToScreen(s.m_hWnd, &p);
    ::ScreenToClient(parent_.m_hWnd, &p);
    return all.At(p.x, p.y);
  }
  // The thumb follows the grip as the slider paints.
  POINT ThumbCentre(CDIBSlider& s) {
    s.UpdateWindow();
    CRect r;
    s.GetThumb()->GetWindowRect(&r);
    return r.CenterPoint();
  }

  CWnd parent_;
  CPropertyStore store_{"SOFTWARE\\Qz\\SliderTest"};
};

// Frame 128 long: track 128 - 10 - 10 - 8 = 100; the focus frame is made 16 thick about its centre line.
TEST_F(Sliders, TakeThePlaceholdersPlaceAndShowTheValue) {
  CDIBSlider s;
  ASSERT_TRUE(Make(s));
  CWnd* frame = s.GetFocusFrame();
  EXPECT_EQ(parent_.GetDlgItem(kPlaceholder), frame) << "the placeholder is gone, the frame has its id";
  CRect r;
  frame->GetWindowRect(&r);
  POINT tl{r.left, r.top};
  parent_.ScreenToClient(&tl);
  EXPECT_EQ(tl.x, 10);
  EXPECT_EQ(tl.y, 7);
  EXPECT_EQ(r.Width(), 128);
  EXPECT_EQ(r.Height(), 16);
  EXPECT_EQ(s.GetTrackLength(), 100);
  // 100 x 128 / 255; the grip drawn at the inner left 10 + 50.
  EXPECT_EQ(s.GetGripOffset(), 50);
  EXPECT_EQ(At(s, 10 + 50 + 4, 8), PictureColour(kGrip));
  EXPECT_EQ(At(s, 10 + 20, 8), PictureColour(1)) << "the down bar left of the grip";
  EXPECT_EQ(At(s, 10 + 80, 8), PictureColour(0)) << "the up bar right of it";
  // Above the maximum: the up end, the property left as it is; another writer moves the grip.
  store_.SetInt(nullptr, kVolume, 1000);
  EXPECT_EQ(s.GetGripOffset(), 100);
  EXPECT_EQ(store_.GetInt(kVolume), 1000);
  store_.SetInt(nullptr, kVolume, 0);
  EXPECT_EQ(s.GetGripOffset(), 0);
}

TEST_F(Sliders, KeysMoveByAFifthOrATwentyFifthOfTheTrack) {
  CDIBSlider s;
  ASSERT_TRUE(Make(s));
  struct Step {
    UINT key;
    LPARAM flags;
    int grip, value;
  } steps[] = {
      {VK_RIGHT, 1, 54, 137},  // 255 x 54 / 100
      {VK_PRIOR, 1, 74, 188},
      {VK_LEFT, 1 | (LPARAM{1} << 29), 74, 188},  // with Alt
      {VK_LEFT, 1 | (LPARAM{1} << 31), 74, 188},  // a key-up transition
      {VK_LEFT, 1, 70, 178},
      {VK_NEXT, 1, 50, 127},
      {VK_UP, 1, 54, 137},
      {VK_DOWN, 1, 50, 127},
      {'A', 1, 50, 127},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.key);
    s.SendMessage(WM_KEYDOWN, st.key, st.flags);
    EXPECT_EQ(s.GetGripOffset(), st.grip);
    EXPECT_EQ(store_.GetInt(kVolume), st.value);
  }
  for (int i = 0; i < 10; ++i) s.SendMessage(WM_KEYDOWN, VK_PRIOR, 1);
  EXPECT_EQ(s.GetGripOffset(), 100) << "held to the track";
  EXPECT_EQ(store_.GetInt(kVolume), 255);
}

TEST_F(Sliders, ADragWritesAtEveryMoveOnlyWithLiveUpdate) {
  for (BOOL live : {TRUE, FALSE}) {
    SCOPED_TRACE(live ? "live" : "on release");
    if (!live) {
      TearDown();  // a fresh placeholder
      SetUp();
    }
    store_.SetInt(nullptr, kVolume, 128);
    CDIBSlider s;
    ASSERT_TRUE(Make(s, live));
    int writes = 0;
    int owner = 0;
    store_.AddCallback(&owner, &Writes, &writes, FALSE);
    const POINT start = ThumbCentre(s);
    qz::input::MouseMove(start);
    qz::input::MouseButton(0, true, start);
    Pump();
    EXPECT_TRUE(s.HasFocusedLook());
    for (int dx : {5, 10, 15}) {
      qz::input::MouseMove(POINT{start.x + dx, start.y + 20});  // off the slider, still captured
      Pump();
    }
    qz::input::MouseButton(0, false, POINT{start.x + 20, start.y});
    Pump();
    store_.RemoveCallback(&owner);
    EXPECT_EQ(s.GetGripOffset(), 70);
    EXPECT_EQ(store_.GetInt(kVolume), 255 * 70 / 100);
    EXPECT_EQ(writes, live ? 5 : 1);
    EXPECT_EQ(At(s, 10 + 70 + 4, 8), PictureColour(kGripFocus)) << "the focused look";
    parent_.SetFocus();
    EXPECT_FALSE(s.HasFocusedLook());
  }
}

TEST_F(Sliders, ADisabledSliderPassesTheFocusOnAndIgnoresInput) {
  CDIBSlider s;
  ASSERT_TRUE(Make(s));
  EXPECT_EQ(s.Enable(FALSE), 0);
  EXPECT_EQ(s.Enable(FALSE), 1);
  CWnd* frame = s.GetFocusFrame();
  // Tab from the item before it: on to the one after; Shift+Tab from the one after: back to the one before.
  ::SetFocus(parent_.GetDlgItem(kBefore)->m_hWnd);
  ::SetFocus(frame->m_hWnd);
  EXPECT_EQ(::GetFocus(), parent_.GetDlgItem(kAfter)->m_hWnd);
  ::SetFocus(frame->m_hWnd);
  EXPECT_EQ(::GetFocus(), parent_.GetDlgItem(kBefore)->m_hWnd);
  s.SendMessage(WM_KEYDOWN, VK_RIGHT, 1);
  EXPECT_EQ(s.GetGripOffset(), 50);
  EXPECT_EQ(store_.GetInt(kVolume), 128);
  // Enabled again, the focus frame hands the focus to the slider.
  EXPECT_EQ(s.Enable(TRUE), 1);
  ::SetFocus(frame->m_hWnd);
  EXPECT_EQ(::GetFocus(), s.m_hWnd);
  EXPECT_EQ(s.Enable(FALSE), 0);
  EXPECT_EQ(::GetFocus(), parent_.m_hWnd) << "disabling the focused slider gives the focus to its parent";
}

TEST_F(Sliders, MissingPicturesFailWithoutAWindow) {
  {
    CDIBSlider s;
    EXPECT_FALSE(Make(s, TRUE, "IDB_SLIDER_BAD"));
    EXPECT_EQ(s.m_hWnd, nullptr);
    EXPECT_EQ(s.Enable(FALSE), 0);
    EXPECT_EQ(s.GetFocusFrame(), nullptr);
    EXPECT_NE(parent_.GetDlgItem(kPlaceholder), nullptr) << "the placeholder stays";
  }
  // Under the address sanitizer a callback left in the store would reach the freed slider here.
  EXPECT_TRUE(store_.SetInt(nullptr, kVolume, 7));
}

}  // namespace
