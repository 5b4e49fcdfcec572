// Cursors and icons as objects (system ones, resources, made from bitmaps), drawing them, window icons,
// the cursor chosen through WM_SETCURSOR, and the recorded help calls.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gdi/gdi.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "test_env.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

// Builds icon and cursor files in memory and checks how they load, draw and behave as window
// resources. Image makes one picture, IconFile adds the directory, and Module packs the files into
// a container on disk that is loaded once and shared by the tests. GetIconPixels then exposes the
// decoded pixels, which ExpectTriangle compares with the pattern Image wrote. The current cursor,
// its show count and the help record are process-wide, so tests set or measure their starting
// point first.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// One 24-bit image of side n: pixel (x, y) from the top is red where x < y, else transparent (the AND
// mask set) with black colour.
std::vector<uint8_t> Image(int n, int bits = 24) {
  std::vector<uint8_t> b;
  // The header is 40 bytes: three dwords, two words and the six zero dwords.
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(n));
  // The height is doubled because it covers the colour rows and the mask rows together.
  Put32(b, static_cast<uint32_t>(2 * n));
  Put16(b, 1);
  // Only the header follows `bits`; the pixel rows stay 24-bit. Another value therefore serves
  // only to test refusal.
  Put16(b, static_cast<uint32_t>(bits));
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  // Rows are padded to four bytes: a side of 10 needs 30 bytes and takes 32.
  const int stride = (n * 3 + 3) & ~3;
  // Rows are stored bottom first, so y counts down while still meaning the distance from the top.
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      const bool red = x < y;
      b.insert(b.end(), {0, 0, static_cast<uint8_t>(red ? 255 : 0)});  // blue, green, red
    }
    for (int p = n * 3; p < stride; ++p) b.push_back(0);
  }
  // The mask has one bit per pixel and rows of whole dwords, so sides 16 and 32 both take four
  // bytes.
  const int maskStride = ((n + 31) / 32) * 4;
  for (int y = n - 1; y >= 0; --y) {
    std::vector<uint8_t> row(static_cast<size_t>(maskStride), 0);
    for (int x = 0; x < n; ++x)
      if (!(x < y)) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1.
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// An .ico or .cur file of the given sides; cursors carry the hot spot (3, 5).
std::vector<uint8_t> IconFile(bool cursor, std::vector<int> sides, int bits = 24) {
  std::vector<uint8_t> b;
  Put16(b, 0);
  Put16(b, cursor ? 2 : 1);
  Put16(b, static_cast<uint32_t>(sides.size()));
  std::vector<std::vector<uint8_t>> images;
  // The images are made first because the directory records their sizes and offsets.
  for (int n : sides) images.push_back(Image(n, bits));
  // The data starts after the 6-byte header and one 16-byte entry per image. For sides 16 and 32
  // that is 38, and the 872-byte first image puts the second at 910.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sides.size());
  for (size_t i = 0; i < sides.size(); ++i) {
    b.push_back(static_cast<uint8_t>(sides[i]));
    b.push_back(static_cast<uint8_t>(sides[i]));
    b.push_back(0);
    b.push_back(0);
    // In a cursor file these two words hold the hot spot, where an icon file has planes and bit
    // depth.
    Put16(b, cursor ? 3 : 1);
    Put16(b, cursor ? 5 : static_cast<uint32_t>(bits));
    Put32(b, static_cast<uint32_t>(images[i].size()));
    Put32(b, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& im : images) b.insert(b.end(), im.begin(), im.end());
  return b;
}

HMODULE Module() {
  // The static initialiser runs once, so every caller gets the same handle, which the check for
  // shared icons relies on.
  static HMODULE m = [] {
    qz::res::ResourceContainerBuilder builder;
    using qz::res::ResourceId;
    builder.Add(ResourceId::Id(3), ResourceId::Id(128), 0, IconFile(false, {16, 32}));
    builder.Add(ResourceId::Id(3), ResourceId::Name("ODD"), 0, IconFile(false, {8}, 16));
    builder.Add(ResourceId::Id(1), ResourceId::Id(140), 0, IconFile(true, {32}));
    const std::string linux = qztest::Root() + "/icons.lrc";
    const auto bytes = builder.Build();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(linux, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Maps the host path to drive Z: with backslashes, so "/tmp/a" becomes "Z:\tmp\a".
    std::string windows = "Z:" + linux;
    for (char& c : windows)
      if (c == '/') c = '\\';
    return LoadLibraryExA(windows.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

// Pixels are 0xAARRGGBB, and the diagonal counts as transparent. A failed ASSERT leaves only this
// helper, so the calling test goes on.
void ExpectTriangle(const qz::user::IconPixels& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint32_t v = p.argb[static_cast<size_t>(y) * p.width + x];
      ASSERT_EQ(v, x < y ? 0xFFFF0000u : 0u) << x << "," << y;
    }
}

TEST(SystemCursors, AreSharedAndSurviveDestroy) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  ASSERT_NE(wait, nullptr);
  EXPECT_NE(wait, arrow);
  for (LPCSTR id : {IDC_IBEAM, IDC_HAND, IDC_CROSS, IDC_SIZEALL, IDC_NO}) EXPECT_NE(LoadCursorA(nullptr, id), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  // Destroying a shared cursor reports success but leaves it in place, as the next load returns
  // the same handle.
  EXPECT_TRUE(DestroyCursor(arrow));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  qz::user::IconPixels px;
  ASSERT_TRUE(qz::user::GetIconPixels(arrow, px));
  EXPECT_EQ(px.width, 32);
  EXPECT_EQ(px.hotspot.x, 0);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadIconA(nullptr, IDI_WARNING), nullptr);
}

TEST(SystemCursors, SetCursorAnswersThePreviousOneAndShowCursorCounts) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
  SetCursor(arrow);
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(GetCursor(), wait);
  // A bad handle fails and leaves the current cursor as it was.
  EXPECT_EQ(SetCursor(reinterpret_cast<HCURSOR>(0x123456)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
  EXPECT_EQ(GetCursor(), wait);
  // ShowCursor returns the count after its change, so base is the count before this call. The next
  // calls give base, base - 1 and base again, leaving the count where it started.
  const int base = ShowCursor(TRUE) - 1;
  EXPECT_EQ(ShowCursor(FALSE), base);
  EXPECT_EQ(ShowCursor(FALSE), base - 1);
  EXPECT_EQ(ShowCursor(TRUE), base);
}

TEST(ResourceIcons, PickTheSizeAskedScaleWhenNoneFitsAndReadTheirMasks) {
  HICON big = LoadIconA(Module(), MAKEINTRESOURCEA(128));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCEA(128)), big);  // shared
  qz::user::IconPixels px;
  ASSERT_TRUE(qz::user::GetIconPixels(big, px));
  EXPECT_EQ(px.width, 32);
  ExpectTriangle(px);

  // Without LR_SHARED the icon belongs to the caller, so DestroyIcon really frees it and its
  // pixels can no longer be read.
  HICON small = static_cast<HICON>(LoadImageA(Module(), MAKEINTRESOURCEA(128), IMAGE_ICON, 16, 16, 0));
  ASSERT_TRUE(qz::user::GetIconPixels(small, px));
  EXPECT_EQ(px.width, 16);
  ExpectTriangle(px);
  EXPECT_TRUE(DestroyIcon(small));
  EXPECT_FALSE(qz::user::GetIconPixels(small, px));

  // 24 x 24 is not in the file: the 32-pixel image scaled down.
  HICON scaled = static_cast<HICON>(LoadImageA(Module(), MAKEINTRESOURCEA(128), IMAGE_ICON, 24, 24, 0));
  ASSERT_TRUE(qz::user::GetIconPixels(scaled, px));
  EXPECT_EQ(px.width, 24);
  // The bottom left corner has x < y and stays red, while the top left lies on the diagonal and
  // stays transparent.
  EXPECT_EQ(px.argb[23 * 24 + 0], 0xFFFF0000u);
  EXPECT_EQ(px.argb[0], 0u);
  DestroyIcon(scaled);

  HCURSOR cursor = LoadCursorA(Module(), MAKEINTRESOURCEA(140));
  ASSERT_TRUE(qz::user::GetIconPixels(cursor, px));
  EXPECT_EQ(px.hotspot.x, 3);
  EXPECT_EQ(px.hotspot.y, 5);

  // A 16-bit image is not read; a missing one is not found; files are not read here.
  SetLastError(0);
  // This resource exists but has the wrong depth, hence ERROR_INVALID_DATA. Clearing the error
  // first shows that it comes from this call.
  EXPECT_EQ(LoadIconA(Module(), "ODD"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCEA(999)), nullptr);
  EXPECT_EQ(LoadImageA(nullptr, "x.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// A 32-bit memory picture of side n filled with one colour.
struct Canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  // Points into the bitmap's own memory, so it is valid only until the bitmap is deleted.
  uint32_t* bits = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  int n;
  explicit Canvas(int side, uint32_t fill) : n(side) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = n;
    bi.bmiHeader.biHeight = -n;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    for (int i = 0; i < n * n; ++i) bits[i] = fill;
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Drops the top byte, which carries no colour. The value is 0xRRGGBB, so red is 0xFF0000, unlike
  // a COLORREF.
  uint32_t At(int x, int y) const { return bits[y * n + x] & 0xFFFFFF; }
};

TEST(DrawIcons, OpaquePixelsCoverTheBackgroundAndTransparentOnesKeepIt) {
  HICON icon = LoadIconA(Module(), MAKEINTRESOURCEA(128));
  Canvas c(40, 0x0000FF00);  // green
  ASSERT_TRUE(DrawIcon(c.dc, 4, 4, icon));
  // Canvas (4, 14) is icon pixel (0, 10), since the icon is drawn at (4, 4).
  EXPECT_EQ(c.At(4 + 0, 4 + 10), 0xFF0000u);  // x < y: red
  EXPECT_EQ(c.At(4 + 10, 4 + 0), 0x00FF00u);  // transparent
  EXPECT_EQ(c.At(2, 2), 0x00FF00u);           // outside
  // At half size the triangle keeps its shape.
  Canvas d(40, 0x000000FF);
  ASSERT_TRUE(DrawIconEx(d.dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(d.At(1, 14), 0xFF0000u);
  EXPECT_EQ(d.At(14, 1), 0x0000FFu);
  EXPECT_EQ(d.At(20, 20), 0x0000FFu);
  EXPECT_FALSE(DrawIcon(c.dc, 0, 0, nullptr));
}

TEST(MadeIcons, ComeFromAMaskAndColourAndAreTheCallersToDestroy) {
  Canvas colour(8, 0x00123456), mask(8, 0);
  for (int x = 0; x < 8; ++x) mask.bits[x] = 0x00FFFFFF;  // the top row is see-through
  // The bitmaps are taken out of their DCs while the icon is made, because a bitmap can be
  // selected into only one DC at a time.
  SelectObject(colour.dc, colour.old);
  SelectObject(mask.dc, mask.old);
  ICONINFO info{TRUE, 0, 0, mask.bitmap, colour.bitmap};
  HICON icon = CreateIconIndirect(&info);
  SelectObject(colour.dc, colour.bitmap);
  SelectObject(mask.dc, mask.bitmap);
  ASSERT_NE(icon, nullptr);
  qz::user::IconPixels px;
  ASSERT_TRUE(qz::user::GetIconPixels(icon, px));
  EXPECT_EQ(px.width, 8);
  EXPECT_EQ(px.argb[0] >> 24, 0u);
  // Index 8 is the first pixel of the second row. Its mask is black, so it comes out opaque
  // although the bitmap's top byte was 0.
  EXPECT_EQ(px.argb[8], 0xFF123456u);
  HICON copy = CopyIcon(icon);
  // The copy has its own pixels, so it must outlive the original. A second destroy of the original
  // has to fail.
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ICON_HANDLE));
  EXPECT_TRUE(qz::user::GetIconPixels(copy, px));
  DestroyIcon(copy);
  ICONINFO none{TRUE, 0, 0, nullptr, nullptr};
  EXPECT_EQ(CreateIconIndirect(&none), nullptr);
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
// While TRUE, the parent answers WM_SETCURSOR itself. DefWindowProc in the child offers the
// message to the parent first, and a TRUE answer keeps the child's class cursor from being set.
BOOL g_parentTakesCursor = FALSE;
LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SETCURSOR && g_parentTakesCursor) {
    SetCursor(LoadCursorA(nullptr, IDC_HAND));
    return TRUE;
  }
  return DefWindowProcA(h, m, w, l);
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

TEST(WindowCursors, TheClassCursorShowsOverTheClientUnlessTheParentDecides) {
  WNDCLASSA parentClass{};
  parentClass.lpfnWndProc = ParentProc;
  parentClass.lpszClassName = "CursorParent";
  parentClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  RegisterClassA(&parentClass);
  WNDCLASSA childClass{};
  childClass.lpfnWndProc = PlainProc;
  childClass.lpszClassName = "CursorChild";
  childClass.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
  RegisterClassA(&childClass);
  HWND parent = CreateWindowExA(0, "CursorParent", "p", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
  CreateWindowExA(0, "CursorChild", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, parent, nullptr, nullptr, nullptr);
  // The child covers client x 10 to 109 and y 10 to 59, so (20, 20) hits it and (200, 150) hits
  // only the parent.
  POINT inChild{20, 20};
  ClientToScreen(parent, &inChild);
  POINT inParent{200, 150};
  ClientToScreen(parent, &inParent);

  // Starting from no cursor ensures that the I-beam comes from the mouse move.
  SetCursor(nullptr);
  qz::input::MouseMove(inChild);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_IBEAM));
  qz::input::MouseMove(inParent);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  g_parentTakesCursor = TRUE;
  qz::input::MouseMove(inChild);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND));
  // The flag is global, so it is cleared again for whatever runs later.
  g_parentTakesCursor = FALSE;
  DestroyWindow(parent);
}

TEST(WindowIcons, SetIconAnswersThePreviousAndGetIconWhatWasSet) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "IconWindow";
  RegisterClassA(&wc);
  HWND w =
      CreateWindowExA(0, "IconWindow", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HICON big = LoadIconA(nullptr, IDI_APPLICATION), small = LoadIconA(nullptr, IDI_WARNING);
  EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), 0);
  // ICON_SMALL reports only what was set, while ICON_SMALL2 falls back to the big icon.
  EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  // Setting 0 removes the big icon and still returns the old one; the small icon is unaffected.
  EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  DestroyWindow(w);
}

TEST(WinHelpCalls, AreRecordedWithTheirKeyTexts) {
  qz::user::ClearWinHelpRecord();
  // An arbitrary handle value, not a window created here.
  HWND w = reinterpret_cast<HWND>(0x44);
  EXPECT_TRUE(WinHelpA(w, "qz30.hlp", HELP_CONTEXT, 0x58060));
  // With HELP_KEY the data is a pointer to text, and the record keeps that text in `key`.
  EXPECT_TRUE(WinHelpA(w, "qz30.hlp", HELP_KEY, reinterpret_cast<ULONG_PTR>("calls")));
  EXPECT_TRUE(WinHelpA(w, nullptr, HELP_QUIT, 0));
  const auto calls = qz::user::WinHelpRecord();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].file, "qz30.hlp");
  EXPECT_EQ(calls[0].command, HELP_CONTEXT);
  EXPECT_EQ(calls[0].data, 0x58060u);
  EXPECT_EQ(calls[1].key, "calls");
  // A null file name is recorded as an empty string.
  EXPECT_EQ(calls[2].file, "");
  EXPECT_EQ(calls[2].command, HELP_QUIT);
  qz::user::ClearWinHelpRecord();
  EXPECT_TRUE(qz::user::WinHelpRecord().empty());
}

}  // namespace
