// The call-state picture: pictures and fonts by width, blinking states, caller identification, the
// pause symbol, the logo, the processor overlay and rendering into a 24-bit bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "call_state_wnd.h"
#include "framework/afxwin.h"
#include "kernel/clock.h"
#include "resources/container.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "shellbase/tooltip_helper.h"
#include "win32.h"

namespace {

// Tests the call-state window mostly by rendering it into memory and looking at single pixels, ink
// counts and ink heights, with no reference pictures. The resources are built in code: flat
// one-colour bitmaps, so that a pixel tells which picture was chosen, and a string table, both
// loaded through a data-only module. The fixture installs that module and a volatile property
// store before a test makes its window. Tests change store properties, then set a state or render,
// and read the result. Blinking is driven by hand-sent timer messages or by a manual clock.
COLORREF Colour(int i) { return RGB(20 * i, 255 - 20 * i, 100 + 10 * i); }

// Every pixel holds palette index 10 and that entry alone carries the test colour; the other
// entries are RGB(1, 2, 3), which would show if a wrong index were used. Plain(8, 8, 2) is RGB(40,
// 215, 120) all over.
std::vector<uint8_t> Plain(int w, int h, int colour) {
  return dib8test::Resource(
      w, h, [colour](int i) { return i == 10 ? Colour(colour) : RGB(1, 2, 3); },
      [](int, int) -> uint8_t { return 10; });
}

// String blocks of 16: block n + 1 holds ids 16n .. 16n + 15.
void AddStrings(qz::res::ResourceContainerBuilder& b, const std::map<UINT, std::string>& strings) {
  std::map<UINT, std::map<UINT, std::string>> blocks;
  // 61601 / 16 is 3850 with 1 left over, so "Ready" goes to block 3851, slot 1.
  for (const auto& [id, text] : strings) blocks[id / 16 + 1][id % 16] = text;
  for (const auto& [block, texts] : blocks) {
    std::vector<uint8_t> data;
    // All 16 slots are written, an absent id as a zero length, because a string is found by
    // counting past those before it; leaving one out would shift the rest.
    for (UINT i = 0; i < 16; ++i) {
      auto it = texts.find(i);
      const std::string s = it == texts.end() ? "" : it->second;
      // The length is a 16-bit count of characters, low byte first. With the high byte fixed at 0,
      // a text may have at most 255 characters.
      data.push_back(static_cast<uint8_t>(s.size()));
      data.push_back(0);
      for (unsigned char c : s) data.insert(data.end(), {c, 0});
    }
    b.Add(qz::res::ResourceId::Id(6), qz::res::ResourceId::Id(static_cast<WORD>(block)), 0, data);
  }
}

HMODULE Module() {
  // Built on first use and kept for the whole process, so the file is written and loaded once
  // however many tests ask.
  static HMODULE m = [] {
    qz::res::ResourceContainerBuilder b;
    using qz::res::ResourceId;
    b.Add(ResourceId::Id(2), ResourceId::Name("IDB_STATE_IDLE_SMALL"), 0, Plain(8, 8, 1));
    b.Add(ResourceId::Id(2), ResourceId::Name("IDB_STATE_IDLE_MEDIUM"), 0, Plain(8, 8, 2));
    b.Add(ResourceId::Id(2), ResourceId::Name("IDB_STATE_IDLE_LARGE"), 0, Plain(8, 8, 3));
    b.Add(ResourceId::Id(2), ResourceId::Name("IDB_STATE_CONNECTING_SMALL"), 0, Plain(8, 8, 4));
    b.Add(ResourceId::Id(2), ResourceId::Name("IDB_STATE_CONNECTING_MEDIUM"), 0, Plain(8, 8, 5));
    // Some expected values below come from here: 62229 is the yellow counted for the overlay,
    // 62228 the font size it is measured with, 62231 the wording of its line, and 61617 the text
    // of state 13 without a logo.
    AddStrings(b, {{61601, "Ready"},
                   {61603, "Calling"},
                   {61604, "Ringing"},
                   {61606, "Connecting"},
                   {61607, "via the Internet"},
                   {61609, "Paused"},
                   {61617, "No camera"},
                   {61618, "Audio only"},
                   {61619, "Internet"},
                   {61621, "Incoming call"},
                   {61623, "Waiting"},
                   {61630, "12"},
                   {61631, " 10"},
                   {61632, "14.7"},
                   {61633, "11"},
                   {61634, "15"},
                   {62228, "12"},
                   {62229, "255, 255, 0"},
                   {62231, "Optimised for %s"}});
    return LoadLibraryExA(dib8test::WritePath("states.lrc", b.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

// A BMP file of the resource picture.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib) {
  std::vector<uint8_t> f = {'B', 'M'};
  dib8test::Put32(f, static_cast<uint32_t>(14 + dib.size()));
  dib8test::Put32(f, 0);
  // Offset of the pixels: 14 bytes of file header, 40 of bitmap header and 256 palette entries of
  // 4 bytes, 1078 in all. The resource already begins with the bitmap header, so just the file
  // header goes before it.
  dib8test::Put32(f, 14 + 40 + 1024);
  f.insert(f.end(), dib.begin(), dib.end());
  return f;
}

// A window made in a test body is destroyed before TearDown runs, so it has the store and the
// resource module for its whole life.
class CallState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr);
    AfxSetResourceHandle(Module());
    store_.CreateString(shellid::kInstallDirectory, "", kScopeVolatile, nullptr, nullptr);
    for (WORD id : {shellid::kShowGetCameraItem, shellid::kLumaro})
      store_.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
    for (WORD id : {shellid::kProcessorName, shellid::kCallerIDName, shellid::kCallerIDNumber, shellid::kCallerIDMisc})
      store_.CreateString(id, "", kScopeVolatile, nullptr, nullptr);
    SetShellStore(&store_);
  }
  void TearDown() override {
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
  }
  // The pixel (x, y) from the top of a rendered state, as red, green, blue.
  static COLORREF Pixel(const BYTE* bits, int w, int h, int x, int y) {
    // Rows are padded to a multiple of 4 bytes and stored bottom row first, blue before green
    // before red. For 175 x 10, 525 bytes become 528, and pixel (174, 0) lies at 528 * 9 + 522.
    const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    const BYTE* p = bits + row * static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x) * 3;
    return RGB(p[2], p[1], p[0]);
  }
  // Owns the bits that RenderStateBitmap hands over. Take a fresh one for each picture: Render
  // overwrites the pointer, and the destructor frees the last one stored.
  struct Rendered {
    BYTE* bits = nullptr;
    int w = 0, h = 0;
    ~Rendered() { std::free(bits); }
    COLORREF At(int x, int y) const { return Pixel(bits, w, h, x, y); }
    int Count(COLORREF c) const {
      int n = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) n += At(x, y) == c;
      return n;
    }
  };
  // The picture comes back through a parameter because ASSERT_NE returns without a value and so
  // needs a void function. The filled header is dropped.
  void Render(CCallStateWnd& wnd, int state, int w, int h, Rendered& out) {
    BITMAPINFOHEADER header{};
    out.bits = wnd.RenderStateBitmap(state, 0, 0, w, h, &header);
    out.w = w;
    out.h = h;
    ASSERT_NE(out.bits, nullptr);
  }

  CPropertyStore store_{"SOFTWARE\\Qz\\CallStateTest"};
};

// The widths sit on either side of both limits: 175 and 176 differ in size class and idle picture,
// 351 and 352 in the idle picture alone. The height stays 96, so nothing but the width can cause a
// change.
TEST_F(CallState, PicturesAndFontsFollowTheWidth) {
  CCallStateWnd wnd;
  struct Case {
    int width, sizeClass, idle;
  } cases[] = {{175, 3, 1}, {176, 7, 2}, {351, 7, 2}, {352, 7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    wnd.SetWindowPos(nullptr, 0, 0, c.width, 96, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(wnd.GetState(), 3) << "a size change keeps the state";
    EXPECT_EQ(wnd.GetSizeClass(), c.sizeClass);
    Rendered r;
    Render(wnd, 3, c.width, 96, r);
    EXPECT_EQ(r.At(0, 0), Colour(c.idle)) << "filled with the idle picture's corner";
    // The picture is 8 x 8, so the far corner has its colour only if the whole area was filled.
    EXPECT_EQ(r.At(c.width - 1, 95), Colour(c.idle));
  }
  // The connecting picture takes the size word; its text is drawn at the bottom.
  Rendered small, medium;
  // The window is 352 wide by now, yet 175 must give the small picture and 176 the medium one: the
  // width passed in decides, not the window's own.
  Render(wnd, 4, 175, 96, small);
  Render(wnd, 4, 176, 96, medium);
  EXPECT_EQ(small.At(0, 0), Colour(4));
  EXPECT_EQ(medium.At(0, 0), Colour(5));
  EXPECT_GT(medium.Count(RGB(255, 255, 255)), 10) << "the main text";
}

TEST_F(CallState, RenderingPadsEveryRowAndLeavesTheWindowAlone) {
  CCallStateWnd wnd;
  BITMAPINFOHEADER header{};
  // A leftover value, so that the zero expected below shows the field is reset.
  header.biClrUsed = 77;
  // The numbers after the state are left, top, right and bottom: 185 - 10 gives 175 columns and 30
  // - 20 gives 10 rows.
  BYTE* bits = wnd.RenderStateBitmap(1, 10, 20, 185, 30, &header);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 175);
  EXPECT_EQ(header.biHeight, 10);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biSizeImage, 0u);
  EXPECT_EQ(header.biClrUsed, 0u);
  // 175 pixels of 3 bytes pad to 528 a row: the last pixel of the top row is the text blue.
  EXPECT_EQ(Pixel(bits, 175, 10, 174, 0), RGB(0, 0, 0x7F));
  // The bottom left pixel is the first in memory, so this and the check above cover both ends of
  // the row arithmetic.
  EXPECT_EQ(Pixel(bits, 175, 10, 0, 9), RGB(0, 0, 0x7F));
  std::free(bits);
  CRect r;
  wnd.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 128);
  EXPECT_EQ(r.Height(), 96);
  // Left equals right, so there is no width; the null result leaves nothing to free.
  EXPECT_EQ(wnd.RenderStateBitmap(1, 0, 0, 0, 10, &header), nullptr) << "an empty size";
}

// Sends the tick by hand, so no time has to pass. A blinking state goes 0, 1, 0 over two ticks;
// the others stay at 0.
TEST_F(CallState, OnlyTheConnectingStatesBlink) {
  CCallStateWnd wnd;
  const std::pair<int, bool> cases[] = {{4, true},  {5, true},  {9, true}, {20, true},
                                        {6, false}, {1, false}, {3, false}};
  for (auto [state, blinks] : cases) {
    SCOPED_TRACE(state);
    wnd.SetState(state);
    EXPECT_EQ(wnd.GetBlinkPhase(), 0);
    wnd.SendMessage(WM_TIMER, 1);  // the 500 ms tick
    EXPECT_EQ(wnd.GetBlinkPhase(), blinks ? 1 : 0);
    wnd.SendMessage(WM_TIMER, 1);
    EXPECT_EQ(wnd.GetBlinkPhase(), 0);
  }
  // The state kept is the last of the list above, so that list has to go on ending with 3. State
  // 20 is still accepted, 21 is not.
  wnd.SetState(21);
  EXPECT_EQ(wnd.GetState(), 3) << "an unknown state is ignored";
}

// The blink timer runs on the layer's clock: half a second hides the main text, the next shows it again.
TEST_F(CallState, TheConnectingStatesBlinkEveryHalfSecondOnTheClock) {
  // Declared before the window, so the window is destroyed before the manual clock's scope ends.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  CCallStateWnd wnd;
  const auto pump = [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  // 6 comes right after a blinking state, so a timer still running from 20 would show as a phase
  // of 1.
  for (const int state : {4, 5, 9, 20, 6}) {
    SCOPED_TRACE(state);
    const bool blinks = state != 6;
    wnd.SetState(state);
    pump();
    ASSERT_EQ(wnd.GetBlinkPhase(), 0);
    qz::clock::Advance(499);
    pump();
    EXPECT_EQ(wnd.GetBlinkPhase(), 0) << "not before half a second";
    qz::clock::Advance(1);
    pump();
    EXPECT_EQ(wnd.GetBlinkPhase(), blinks ? 1 : 0);
    qz::clock::Advance(500);
    pump();
    EXPECT_EQ(wnd.GetBlinkPhase(), 0);
  }
}

// Rows of `r` holding pixels of `c`: the first and one past the last.
std::pair<int, int> InkRows(const BYTE* bits, int w, int h, COLORREF c,
                            COLORREF (*pixel)(const BYTE*, int, int, int, int)) {
  // With no pixel of the colour these starts give {h, 0}, for example {120, 0}, so a caller's
  // check that the first row lies before the end fails.
  int first = h, last = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (pixel(bits, w, h, x, y) == c) {
        first = std::min(first, y);
        last = std::max(last, y);
      }
  return {first, last + 1};
}

TEST_F(CallState, TheTextFontsSwitchAt176AndStayAtTheIdlePicturesSwitchAt352) {
  // State 1 writes with the main-text font, state 19 with the caption font; both small below 176.
  store_.SetString(nullptr, shellid::kCallerIDName, "Ann");
  for (const int state : {1, 19}) {
    SCOPED_TRACE(state);
    CCallStateWnd wnd;
    // Rows from the first to the last white pixel at each width. They are compared with one
    // another, so no font metrics are written into the test.
    std::map<int, int> heights;
    for (const int w : {175, 176, 351, 352}) {
      Rendered r;
      Render(wnd, state, w, 120, r);
      // Pixel is protected in the fixture, so the free function InkRows cannot name it and is
      // given a pointer from here.
      const auto [top, bottom] = InkRows(r.bits, w, 120, RGB(255, 255, 255), &CallState::Pixel);
      ASSERT_LT(top, bottom) << w;
      heights[w] = bottom - top;
    }
    EXPECT_LT(heights[175], heights[176]) << "the small font below 176";
    EXPECT_EQ(heights[176], heights[351]);
    EXPECT_EQ(heights[176], heights[352]) << "352 changes the idle picture, not the fonts";
  }
}

// The overlay breaks before the processor's name once its one line is wider than the picture less 44,
// even where the line would still fit the picture.
TEST_F(CallState, TheProcessorOverlayBreaksBeforeTheNameWhenWiderThanThePictureLess44) {
  store_.SetInt(nullptr, shellid::kLumaro, 1);
  // Has to be the font the overlay draws with, or the widths measured below say nothing about
  // where it breaks.
  std::unique_ptr<CFont> font(CreateGuiFont(12));  // string 62228
  ASSERT_TRUE(font);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ was = SelectObject(dc, font->m_hObject);
  const auto width = [&](const std::string& name) {
    const std::string line = "Optimised for " + name;
    SIZE size{};
    GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size);
    return static_cast<int>(size.cx);
  };
  const int w = 352;
  std::string fits = "Lynx", tooWide;
  // Grows the name a letter at a time. The limit is 352 - 44 = 308: with widths of 300, 307 and
  // 314, fits ends as the name of 307 and tooWide as that of 314. A step from below 308 to beyond
  // 352 would leave tooWide empty.
  for (std::string name = "Lynx"; width(name) <= w; name += 'n') {
    if (width(name) <= w - 44) fits = name;
    if (width(name) > w - 44) {
      tooWide = name;
      break;
    }
  }
  // A font must not be deleted while selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, was);
  DeleteDC(dc);
  ASSERT_FALSE(tooWide.empty()) << "a name between " << w - 44 << " and " << w << " pixels";
  const COLORREF yellow = RGB(255, 255, 0);
  CCallStateWnd wnd;
  // One window serves both names, so a changed name has to reach the next rendering without a new
  // window.
  const auto extent = [&](const std::string& name) {
    store_.SetString(nullptr, shellid::kProcessorName, name.c_str());
    Rendered r;
    Render(wnd, 3, w, 200, r);
    const auto [top, bottom] = InkRows(r.bits, w, 200, yellow, &CallState::Pixel);
    return bottom - top;
  };
  const int one = extent(fits);
  ASSERT_GT(one, 0);
  // Half as much again lies between one line and two: if one line has 12 rows of ink, more than 18
  // are asked for.
  EXPECT_GT(extent(tooWide), one * 3 / 2) << "two lines for \"" << tooWide << "\"";
}

// Filled parts follow the heading on lines of their own, but the number gives way when both name
// and misc are there: Ann, 555 and Office give Ann and Office.
TEST(CallerText, ShowsWhateverIsNotEmpty) {
  struct Case {
    const char *name, *number, *misc, *out;
  } cases[] = {
      {"Ann", "555", "", "Call\r\nAnn\r\n555"}, {"Ann", "555", "Office", "Call\r\nAnn\r\nOffice"},
      {"Ann", "", "", "Call\r\nAnn"},           {"", "555", "", "Call\r\n555"},
      {"", "", "Office", "Call\r\nOffice"},     {"", "", "", "Call"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallerText("Call", c.name, c.number, c.misc), c.out) << c.name << c.number << c.misc;
}

// The two blues tell the drawings apart: 0x60 lies behind the symbol, 0x7F behind the text.
TEST_F(CallState, PauseSymbolBelow128AndTextFrom128) {
  CCallStateWnd wnd;
  Rendered narrow, wide;
  Render(wnd, 11, 100, 100, narrow);
  EXPECT_EQ(narrow.At(43, 50), RGB(255, 255, 255)) << "the left bar";
  EXPECT_EQ(narrow.At(66, 60), RGB(255, 255, 255)) << "the right bar";
  EXPECT_EQ(narrow.At(10, 10), RGB(0, 0, 0x60));
  Render(wnd, 11, 128, 100, wide);
  EXPECT_EQ(wide.At(2, 2), RGB(0, 0, 0x7F));
  EXPECT_GT(wide.Count(RGB(255, 255, 255)), 10) << "the text";
}

TEST_F(CallState, TheLogoComesFromTheInstallationFolderWhenAsked) {
  CCallStateWnd wnd;
  wnd.SetState(13);
  EXPECT_FALSE(wnd.IsLogoLoaded());
  EXPECT_STREQ(static_cast<LPCSTR>(wnd.GetMainText()), "No camera");
  const std::string path = dib8test::WritePath("ussm.mtd", BmpFile(Plain(40, 30, 6)));
  // Cuts the file name off at the last backslash, since the property holds the folder alone.
  store_.SetString(nullptr, shellid::kInstallDirectory, path.substr(0, path.rfind('\\')).c_str());
  store_.SetInt(nullptr, shellid::kShowGetCameraItem, 1);
  // Setting the state it already has must still read the properties again, as they changed after
  // the first call.
  wnd.SetState(13);
  EXPECT_TRUE(wnd.IsLogoLoaded()) << "the small logo at 128 wide";
  Rendered r;
  Render(wnd, 13, 128, 96, r);
  EXPECT_EQ(r.At(0, 0), Colour(6));
  Rendered tiny;
  // 20 is below both the logo's 40 columns and its 30 rows.
  Render(wnd, 13, 20, 20, tiny);
  EXPECT_EQ(tiny.At(2, 2), RGB(0, 0, 0x60)) << "smaller than the logo both ways: the pause symbol";
}

// Takes away one condition at a time: 200 wide with the flag at 0, then 175 wide with it at 1, and
// last 200 wide with it at 1, which draws.
TEST_F(CallState, TheProcessorOverlayOnlyOnLumaroAndWideEnough) {
  CCallStateWnd wnd;
  store_.SetString(nullptr, shellid::kProcessorName, "Lynx 9");
  const COLORREF yellow = RGB(255, 255, 0);
  Rendered off, narrow, on;
  Render(wnd, 3, 200, 96, off);
  EXPECT_EQ(off.Count(yellow), 0);
  store_.SetInt(nullptr, shellid::kLumaro, 1);
  Render(wnd, 3, 175, 96, narrow);
  EXPECT_EQ(narrow.Count(yellow), 0);
  Render(wnd, 3, 200, 96, on);
  EXPECT_GT(on.Count(yellow), 10);
}

}  // namespace
