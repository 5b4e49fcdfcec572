// The splash screen: its picture from "cbss.mtd" beside the resource module or the module's own
// bitmap, none at all without either, the version line's two forms, and hiding that waits for the
// splash thread.
#include <gtest/gtest.h>

#include "shellbase/tests/dib8_resources.h"
#include "phone_app_test_support.h"
#include "user/windowdc.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "splash_screen.h"

namespace {

// Every pixel has the same palette index, so tests tell one picture from another by its size.
std::vector<uint8_t> Picture(int w, int h, uint8_t index) {
  return dib8test::Resource(
      w, h, [](int i) { return RGB(i, 255 - i, i / 2); }, [index](int, int) { return index; });
}

// A bitmap resource is a BMP file without its 14-byte file header, so putting that header in front
// yields a loadable file.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& resource) {
  std::vector<uint8_t> file = {'B', 'M'};
  dib8test::Put32(file, static_cast<uint32_t>(14 + resource.size()));
  dib8test::Put32(file, 0);
  // Offset of the pixels: 14 bytes of file header, 40 of info header and 256 palette entries of 4
  // bytes, 1078 in all.
  dib8test::Put32(file, 14 + 40 + 1024);
  file.insert(file.end(), resource.begin(), resource.end());
  return file;
}

// A resource module in its own folder, with or without a splash bitmap of its own.
HMODULE Module(const std::string& folder, bool withBitmap, int w = 40, int h = 20) {
  // The caller owns the returned module and must free it, after any splash thread using it has
  // ended.
  qz::res::ResourceContainerBuilder builder;
  apptest::AddStrings(builder, {{61001, "Ombrel"}, {61002, "Ombrel phone"}, {61215, "%1 %2 %3"}});
  if (withBitmap) {
    const auto bits = Picture(w, h, 3);
    builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name("IDB_SPLASH"), 0, bits);
  }
  apptest::WriteWindowsFile(folder + "\\qzresen.lrc", builder.Build());
  return LoadLibraryExA((folder + "\\qzresen.lrc").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

RECT SplashRect(CSplashScreen& splash) {
  RECT r{};
  // The window is created on another thread, so this polls for up to 200 times 10 ms, about two
  // seconds. If none appears the rectangle stays zero and the size checks fail instead of hanging.
  for (int i = 0; i < 200 && !splash.GetSplashWindow(); ++i) Sleep(10);
  if (HWND w = splash.GetSplashWindow()) GetWindowRect(w, &r);
  return r;
}

TEST(Splash, PictureBesideTheModuleWinsOverTheModulesOwnAndIsCentred) {
  HMODULE module = Module("C:\\one", true);
  ASSERT_TRUE(module);
  // The file has to exist before the splash is constructed. Its 100 by 60 differs from the
  // module's 40 by 20, which shows which picture was chosen.
  apptest::WriteWindowsFile("C:\\one\\cbss.mtd", BmpFile(Picture(100, 60, 5)));
  CSplashScreen splash(module);
  const RECT r = SplashRect(splash);
  EXPECT_EQ(r.right - r.left, 100);
  EXPECT_EQ(r.bottom - r.top, 60);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 100) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 60) / 2);
  // Copied before hiding, so the old handle can still be tested once the thread is gone.
  const HWND hwnd = splash.GetSplashWindow();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  splash.HideSplash();
  EXPECT_FALSE(IsWindow(hwnd)) << "the thread has ended and taken its window with it";
  FreeLibrary(module);
}

TEST(Splash, ModuleBitmapIsTheFallbackAndWithoutEitherThereIsNoWindowButHidingWorks) {
  HMODULE withBitmap = Module("C:\\two", true, 48, 24);
  {
    CSplashScreen splash(withBitmap);
    const RECT r = SplashRect(splash);
    EXPECT_EQ(r.right - r.left, 48);
    EXPECT_EQ(r.bottom - r.top, 24);
  }
  FreeLibrary(withBitmap);
  HMODULE bare = Module("C:\\three", false);
  CSplashScreen splash(bare);
  // There is no window to poll for, so a fixed pause gives the thread time to show one wrongly.
  Sleep(100);
  EXPECT_EQ(splash.GetSplashWindow(), nullptr);
  splash.HideSplash();
  // A second call must be harmless. Hiding also comes before FreeLibrary because this splash
  // object outlives the module.
  splash.HideSplash();
  FreeLibrary(bare);
}

TEST(Splash, VersionLineShortForReleasesLongForPreReleases) {
  qz::res::ResourceContainerBuilder builder;
  apptest::AddStrings(builder, {{61001, "Ombrel"},
                                {61002, "Phone"},
                                {61003, "Beta"},
                                {61004, "debug"},
                                {61005, "%2 %1 of %3, build %4"},
                                {61215, "%1 version %2 (%3)"}});
  apptest::WriteWindowsFile("C:\\v.lrc", builder.Build());
  HMODULE module = LoadLibraryExA("C:\\v.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  EXPECT_EQ(std::string(SplashVersionLine(module, 0, "3.3.0.17")), "Phone version 3.3 (Ombrel)");
  EXPECT_EQ(std::string(SplashVersionLine(module, 0, "3")), "Phone version 3 (Ombrel)");
  // Here the long template is used with the full version. The value 2 leaves %2 empty, so the
  // template's own space leads the line; 3 fills it with "debug".
  EXPECT_EQ(std::string(SplashVersionLine(module, 2, "3.3.0.17")), " Beta of Phone, build 3.3.0.17");
  EXPECT_EQ(std::string(SplashVersionLine(module, 3, "3.3.0.17")), "debug Beta of Phone, build 3.3.0.17");
  FreeLibrary(module);
  // Traced: %1 gives "a", %% gives one percent sign, and %9 and %3 have no argument and vanish,
  // leaving the dash.
  EXPECT_EQ(std::string(FormatTemplate("%1%%%9-%3", {"a", "b"})), "a%-");
}

// Pixels of the colour in the window's rectangle.
int CountColour(HWND hwnd, RECT r, COLORREF colour) {
  HDC dc = GetDC(hwnd);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += GetPixel(dc, x, y) == colour;
  ReleaseDC(hwnd, dc);
  return n;
}

TEST(Splash, TextIsDrawnInItsColoursAndTheProcessorLineOnlyOnLumaro) {
  qz::res::ResourceContainerBuilder builder;
  apptest::AddStrings(builder, {{61001, "Ombrel"},
                                {61002, "Phone"},
                                {61215, "%1 version %2"},
                                {61219, "-12"},
                                {61216, "140, 70, 435, 90"},
                                {61217, "-12"},
                                {61218, "0,0,255"},
                                {62223, "Runs on %s"},
                                {62224, "-12"},
                                {62225, "255, 0, 0"}});
  // All pixels use index 3, a green, so any red, blue or black found later can only come from
  // drawn text.
  const auto bits = dib8test::Resource(
      460, 100, [](int i) { return i == 3 ? RGB(0, 128, 0) : RGB(i, i, i); }, [](int, int) { return 3; });
  builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name("IDB_SPLASH"), 0, bits);
  apptest::WriteWindowsFile("C:\\lumaro\\qzresen.lrc", builder.Build());
  HMODULE module = LoadLibraryExA("C:\\lumaro\\qzresen.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  // The footer matches the rectangle in string 61216, and the heading ends at 70 where the footer
  // starts, so no pixel is counted in both.
  const RECT heading{140, 48, 435, 70}, footer{140, 70, 435, 90};
  for (int lumaro : {0, 1}) {
    CPropertyStore store(kShellStoreRoot);
    store.CreateInt(10005, lumaro, 2, nullptr, nullptr);
    store.CreateString(5300, "Quantum 9", 2, nullptr, nullptr);
    SetShellStore(&store);
    CSplashScreen splash(module);
    SetShellStore(nullptr);  // the splash keeps what it showed; the store may go
    // Called only for its wait; the rectangle is not needed.
    SplashRect(splash);
    const HWND hwnd = splash.GetSplashWindow();
    ASSERT_TRUE(hwnd);
    // The window can exist before it has been painted, so the pixels are read after a short pause.
    Sleep(100);
    // Comparing with the loop value makes one line demand red text in one pass and its absence in
    // the other.
    EXPECT_EQ(CountColour(hwnd, heading, RGB(255, 0, 0)) > 0, lumaro == 1) << "processor line, Lumaro " << lumaro;
    EXPECT_EQ(CountColour(hwnd, heading, RGB(0, 0, 0)) > 0, lumaro == 0) << "version alone in black";
    EXPECT_GT(CountColour(hwnd, footer, RGB(0, 0, 255)), 0) << "footer in its own colour";
    // The text starts at x 140, so all 13,000 pixels left of 130 must still show the picture.
    EXPECT_EQ(CountColour(hwnd, RECT{0, 0, 130, 100}, RGB(0, 128, 0)), 130 * 100) << "picture left of the text";
    splash.HideSplash();
  }
  FreeLibrary(module);
}

}  // namespace
