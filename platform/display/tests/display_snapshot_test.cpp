// PNG files and the snapshots a headless machine writes of each top-level window as it repaints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>

#include "display/png.h"
#include "display/snapshots.h"
#include "display/surfaces.h"
#include "gdi/gdi.h"
#include "test_env.h"
#include "user/userinput.h"

using qz::display::Picture;

namespace {

// Drives the PNG reader and writer and the snapshot writer through real files under the test root,
// then runs this test binary as a child to see how it starts without an X server. The snapshot
// tests share one order: set QZ_SNAPSHOT_DIR, repaint with UpdateWindow, call FlushSnapshots, and
// only then look at the disk, since a picture need not be there before the flush. The variable
// belongs to the whole process, so each of them unsets it when done. Separate file names, folders
// and window classes keep the tests apart.
std::string Path(const char* name) { return qztest::Root() + "/" + name; }

TEST(Png, RoundTripKeepsEveryPixelOfAnOddSizedPicture) {
  Picture p;
  p.width = 7;
  p.height = 3;
  // Pixel 1 is 0x0A0B0C and pixel 20 is 0xC8DCF0: no channel overflows into the next, and all 21
  // values differ, so a swapped channel or shifted row would show.
  for (int i = 0; i < 21; ++i) p.pixels.push_back(static_cast<uint32_t>(i * 0x0A0B0C) & 0xFFFFFF);
  ASSERT_TRUE(qz::display::WritePng(Path("a.png"), p));
  Picture back;
  std::string error;
  ASSERT_TRUE(qz::display::ReadPng(Path("a.png"), back, &error)) << error;
  EXPECT_EQ(back.width, 7);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.pixels, p.pixels);
}

TEST(Png, RefusesPicturesThatDoNotAddUpAndFilesThatAreNotPng) {
  std::string error;
  Picture bad;
  bad.width = 4;
  bad.height = 4;
  bad.pixels.assign(15, 0);  // one short
  EXPECT_FALSE(qz::display::WritePng(Path("b.png"), bad, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(Path("b.png")));
  // Zero by zero with no pixels does add up, so this is refused for its size alone.
  Picture empty;
  EXPECT_FALSE(qz::display::WritePng(Path("c.png"), empty));
  std::ofstream(Path("d.png")) << "not a picture at all";
  Picture back;
  EXPECT_FALSE(qz::display::ReadPng(Path("d.png"), back, &error));
  EXPECT_FALSE(qz::display::ReadPng(Path("missing.png"), back, &error));
  // The one-pixel picture is valid, which leaves the absent folder as the only reason to fail.
  EXPECT_FALSE(qz::display::WritePng(Path("no/such/folder/e.png"), Picture{1, 1, {0}}, &error));
}

// Fills client pixels x 5 to 24 and y 5 to 14; the rest keeps the class brush from BeginPaint's
// erase. EndPaint is what reports the surface as updated, so no snapshot follows without it.
LRESULT Paint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HBRUSH b = CreateSolidBrush(RGB(200, 20, 20));
    RECT r{5, 5, 25, 15};
    FillRect(hdc, &r, b);
    DeleteObject(b);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Snapshots, EachRepaintOfATopLevelWindowLeavesAPngOfItsSurface) {
  const std::string dir = Path("snaps");
  std::filesystem::create_directories(dir);
  setenv("QZ_SNAPSHOT_DIR", dir.c_str(), 1);
  WNDCLASSA wc{};
  wc.lpfnWndProc = Paint;
  wc.lpszClassName = "snapTest";
  // A class brush may be a system colour index plus one; the one keeps index 0 from reading as no
  // brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND w = CreateWindowExA(0, "snapTest", "snap", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 120, 90, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(w);
  UpdateWindow(w);
  qz::display::FlushSnapshots();
  const std::string file = qz::display::SnapshotPath(dir, w);
  Picture shot, surface;
  std::string error;
  ASSERT_TRUE(qz::display::ReadPng(file, shot, &error)) << error;
  ASSERT_TRUE(qz::display::CopySurface(w, surface));
  EXPECT_EQ(shot.width, 120);
  EXPECT_EQ(shot.height, 90);
  EXPECT_EQ(shot.pixels, surface.pixels);
  // The client area starts 4 pixels in and 22 down, so this is client point (10, 10), inside the
  // painted block; (50, 50) below is outside it.
  EXPECT_EQ(shot.At(4 + 10, 22 + 10), RGB(200, 20, 20));
  EXPECT_EQ(shot.At(4 + 50, 22 + 50), RGB(255, 255, 255)) << "the class brush";

  // A later repaint replaces the file; no partial file is left beside it.
  SetWindowPos(w, nullptr, 0, 0, 140, 100, SWP_NOMOVE | SWP_NOZORDER);
  UpdateWindow(w);
  qz::display::FlushSnapshots();
  ASSERT_TRUE(qz::display::ReadPng(file, shot, &error)) << error;
  EXPECT_EQ(shot.width, 140);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files += e.is_regular_file() && e.path().filename() != "index.txt";
  EXPECT_EQ(files, 1);

  // Without the variable nothing is written.
  unsetenv("QZ_SNAPSHOT_DIR");
  // Removed first, so that a file found afterwards could only come from a new write.
  std::filesystem::remove(file);
  // Without an invalid area UpdateWindow sends no WM_PAINT, and the check would pass with nothing
  // tested.
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  qz::display::FlushSnapshots();
  EXPECT_FALSE(std::filesystem::exists(file));
  DestroyWindow(w);
}

// Gives an empty string for a missing file as well as an empty one, so a comparison with ""
// accepts either.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture is named by its window's class and title and listed in the index; a shaped window's is
// transparent outside its region; a second window of the same name gets its handle added; a destroyed
// window's picture and line go.
TEST(Snapshots, NamedByClassAndTitleIndexedTransparentOutsideTheRegionAndGoneWithTheWindow) {
  const std::string dir = Path("named");
  std::filesystem::create_directories(dir);
  setenv("QZ_SNAPSHOT_DIR", dir.c_str(), 1);
  WNDCLASSA wc{};
  wc.lpfnWndProc = Paint;
  wc.lpszClassName = "snapShaped";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  ASSERT_TRUE(RegisterClassA(&wc));
  // The colon, space and slash each become '_', giving Main__one_two; b repeats class and title to
  // force the name clash.
  HWND a = CreateWindowExA(0, "snapShaped", "Main: one/two", WS_POPUP | WS_VISIBLE, 10, 10, 60, 40, nullptr, nullptr,
                           nullptr, nullptr);
  HWND b = CreateWindowExA(0, "snapShaped", "Main: one/two", WS_POPUP | WS_VISIBLE, 100, 10, 60, 40, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(a && b);
  // a keeps only the rectangle (10, 5)-(50, 30) of itself.
  SetWindowRgn(a, CreateRectRgn(10, 5, 50, 30), TRUE);
  UpdateWindow(a);
  UpdateWindow(b);
  qz::display::FlushSnapshots();
  const std::string first = qz::display::SnapshotPath(dir, a), second = qz::display::SnapshotPath(dir, b);
  EXPECT_EQ(first, dir + "/snapShaped-Main__one_two.png");
  char handle[16];
  std::snprintf(handle, sizeof handle, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(b)));
  EXPECT_EQ(second, dir + "/snapShaped-Main__one_two-" + handle + ".png") << "the name was taken";
  Picture shot;
  std::string error;
  ASSERT_TRUE(qz::display::ReadPng(first, shot, &error)) << error;
  ASSERT_EQ(shot.alpha.size(), shot.pixels.size());
  EXPECT_EQ(shot.alpha[5 * 60 + 10], 255) << "inside the region";
  // Region edges exclude right and bottom: (49, 29) is the last pixel inside, while x = 50 is
  // already out.
  EXPECT_EQ(shot.alpha[29 * 60 + 49], 255);
  EXPECT_EQ(shot.alpha[4 * 60 + 10], 0) << "above it";
  EXPECT_EQ(shot.alpha[5 * 60 + 50], 0) << "right of it";
  EXPECT_EQ(shot.At(14, 10), RGB(200, 20, 20)) << "the painted colour, not composited";
  // shot still holds the first picture's alpha, so the check below also needs ReadPng to clear it.
  ASSERT_TRUE(qz::display::ReadPng(second, shot, &error)) << error;
  EXPECT_TRUE(shot.alpha.empty()) << "an unshaped window's picture is opaque";

  // Builds the index line expected for a window: the title stays as written, and the file is a
  // bare name without its folder.
  const auto line = [](HWND w, const std::string& file) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)));
    return std::string(hex) + "\tsnapShaped\tMain: one/two\t" + file + "\n";
  };
  const std::string index = Slurp(dir + "/index.txt");
  EXPECT_NE(index.find(line(a, "snapShaped-Main__one_two.png")), std::string::npos) << index;
  EXPECT_NE(index.find(line(b, std::filesystem::path(second).filename().string())), std::string::npos) << index;
  // Read back by handle, as another process finds a window's picture.
  EXPECT_EQ(qz::display::ListedSnapshotPath(dir, a), first);
  EXPECT_EQ(qz::display::ListedSnapshotPath(dir, b), second);

  DestroyWindow(a);
  qz::display::FlushSnapshots();
  EXPECT_FALSE(std::filesystem::exists(first)) << "gone with its window";
  EXPECT_EQ(qz::display::ListedSnapshotPath(dir, a), "") << "no longer listed";
  EXPECT_TRUE(std::filesystem::exists(second));
  // The whole index must equal b's line, which keeps its handle suffix although the plain name is
  // free again.
  EXPECT_EQ(Slurp(dir + "/index.txt"), line(b, std::filesystem::path(second).filename().string()));
  DestroyWindow(b);
  qz::display::FlushSnapshots();
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(Slurp(dir + "/index.txt"), "");
  unsetenv("QZ_SNAPSHOT_DIR");
}

}  // namespace

namespace {

// Exits with 0 if startup gets this far, distinct from the 2 expected below.
QZTEST_CHILD_ROLE(reached_main) { return 0; }

// A program asked for an X display (QZ_DISPLAY=x11) that it cannot reach ends at once, naming the
// display it tried, instead of running on with no window.
TEST(Display, AnX11DisplayThatCannotBeReachedEndsTheProgramNamingTheDisplay) {
  const struct {
    const char* display;
    const char* named;
  } rows[] = {{":97", " \":97\""}, {"", ": DISPLAY is not set"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.display);
    // The variables are set for the child only, and stderr joins stdout because popen reads just
    // that.
    const std::string command = std::string("QZ_DISPLAY=x11 DISPLAY='") + row.display + "' '" + qztest::SelfPath() +
                                "' --qztest-role=reached_main 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string said;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, child)) said += buffer;
    // pclose returns a wait status, not an exit code, hence the WIFEXITED check before decoding
    // it.
    const int status = pclose(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find(std::string("cannot open the X display") + row.named), std::string::npos) << said;
  }
}

}  // namespace
