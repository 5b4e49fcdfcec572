// The about box: sized to its picture with the OK button placed and focused, the template's size when
// the picture is missing, always 1 as its result, and its text painted in the heading rectangle (the
// processor line in its own colour only on Lumaro) and the body rectangle.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "about_dlg.h"
#include "shellbase/c8dib.h"
#include "shellbase/tests/dib8_resources.h"
#include "phone_app_test_support.h"
#include "shellbase/property_store.h"
#include "resource_ids.h"
#include "resources/resourceapi.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kProcessorColour = RGB(200, 0, 0);
constexpr int kPictureWidth = 420, kPictureHeight = 235;

// The program's template 241, this test's strings and, when asked, a white picture, as a resource
// module in the root.
HMODULE MakeModule(bool withPicture) {
  // The build supplies a host path with forward slashes. Turned round and put behind Z:, the drive
  // that maps the host's root, it becomes a path LoadLibraryExA can open.
  std::string program = QZRESEN_FILE;
  for (char& c : program) {
    if (c == '/') c = '\\';
  }
  HMODULE source = LoadLibraryExA(("Z:" + program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!source) return nullptr;
  HRSRC found = FindResourceA(source, MAKEINTRESOURCEA(IDD_ABOUT), MAKEINTRESOURCEA(5));
  if (!found) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(source, found)));
  // The dialog is copied because the resource's memory belongs to the module and goes away with
  // FreeLibrary below.
  std::vector<uint8_t> dialog(bytes, bytes + SizeofResource(source, found));
  FreeLibrary(source);

  qz::res::ResourceContainerBuilder builder;
  builder.Add(qz::res::ResourceId::Id(5), qz::res::ResourceId::Id(IDD_ABOUT), 0, dialog);
  // The colour string has uneven blanks around its numbers, while the tests look for exactly
  // RGB(200, 0, 0), so the dialog has to read past the blanks.
  apptest::AddStrings(builder, {{IDS_ABOUT_VERSION_LINE, "%1 version %2"},
                                {IDS_ABOUT_PRODUCT, "Ombrel"},
                                {IDS_ABOUT_BODY_HEIGHT, "-11"},
                                {IDS_ABOUT_COPYRIGHT, "Copyright"},
                                {IDS_ABOUT_NOTICE, "Notice"},
                                {IDS_ABOUT_EDITION_INTERNET, "Internet edition"},
                                {IDS_ABOUT_EDITION_VOICE_FIRST, "Telephone edition"},
                                {IDS_ABOUT_EDITION_SWITCH, "Switching edition"},
                                {IDS_ABOUT_PROCESSOR, "Tuned for %s"},
                                {IDS_ABOUT_PROCESSOR_HEIGHT, "-13"},
                                {IDS_ABOUT_PROCESSOR_COLOR, "  200,  0 , 0"}});
  if (withPicture) {
    // Every pixel uses colour index 0 and every palette entry is white, so black or red pixels
    // counted later can only come from painted text.
    builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name("IDB_ABOUTBOX1"), 0,
                dib8test::Resource(
                    kPictureWidth, kPictureHeight, [](int) { return kWhite; }, [](int, int) { return 0; }));
  }
  const std::string path = withPicture ? "C:\\about\\picture.lrc" : "C:\\about\\plain.lrc";
  apptest::WriteWindowsFile(path, builder.Build());
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// Counts exact matches on the window itself, with the right and bottom edges left out as usual for
// a RECT. Blended edge pixels of a letter do not count, so the tests ask for more than zero and
// not for a fixed number.
int CountColour(HWND hwnd, const RECT& r, COLORREF colour) {
  HDC dc = GetDC(hwnd);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += GetPixel(dc, x, y) == colour;
  ReleaseDC(hwnd, dc);
  return n;
}

// Lets a test act while DoModal is running. The `inLoop` step has to post a command that ends the
// dialog, or DoModal does not return.
class CScriptedAboutDlg : public CAboutDlg {
 public:
  using CAboutDlg::CAboutDlg;
  std::function<void(HWND)> inLoop;

 protected:
  BOOL OnInitDialog() override {
    const BOOL r = CAboutDlg::OnInitDialog();
    // Posted, not sent, so the step runs from the modal loop after set-up is finished, when size,
    // position and focus have settled.
    PostMessage(WM_APP);
    return r;
  }
  LRESULT OnApp(WPARAM, LPARAM) {
    if (inLoop) inLoop(m_hWnd);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CScriptedAboutDlg, CAboutDlg)
ON_MESSAGE(WM_APP, OnApp)
END_MESSAGE_MAP()

class About : public ::testing::Test {
 protected:
  void TearDown() override {
    // The store and the resource handle are detached first, so neither global still points at
    // something the test is about to release.
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
  }
  void Use(bool withPicture) {
    module_ = MakeModule(withPicture);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(About, TheBoxTakesItsPicturesSizePlacesOkAndAnswersOneHoweverItEnds) {
  Use(true);
  CScriptedAboutDlg dlg(nullptr, nullptr);
  RECT window{}, ok{};
  bool okHasFocus = false;
  dlg.inLoop = [&](HWND d) {
    GetWindowRect(d, &window);
    HWND button = GetDlgItem(d, IDOK);
    GetWindowRect(button, &ok);
    // A RECT is two POINTs in a row: this converts left and top, the next line right and bottom.
    ScreenToClient(d, reinterpret_cast<POINT*>(&ok.left));
    ScreenToClient(d, reinterpret_cast<POINT*>(&ok.right));
    okHasFocus = GetFocus() == button;
    PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
  };
  EXPECT_EQ(dlg.DoModal(), 1);
  // The client area must equal the picture, 420 by 235. The window adds an edge on both sides and,
  // in height, the caption.
  EXPECT_EQ(window.right - window.left, kPictureWidth + 2 * GetSystemMetrics(SM_CXEDGE));
  EXPECT_EQ(window.bottom - window.top,
            kPictureHeight + 2 * GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYCAPTION));
  // Centred on the desktop.
  EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2);
  // The button sits near the picture's lower right corner: 329 + 75 = 404 leaves 16 pixels of the
  // 420, and 198 + 23 = 221 leaves 14 of the 235.
  EXPECT_EQ(ok.left, 329);
  EXPECT_EQ(ok.top, 198);
  EXPECT_EQ(ok.right - ok.left, 75);
  EXPECT_EQ(ok.bottom - ok.top, 23);
  EXPECT_TRUE(okHasFocus);
}

TEST_F(About, WithoutItsPictureTheBoxKeepsItsTemplateSize) {
  Use(false);
  CScriptedAboutDlg dlg(nullptr, nullptr);
  RECT client{};
  bool helpAnswered = false;
  dlg.inLoop = [&](HWND d) {
    GetClientRect(d, &client);
    // TRUE means the dialog answers the help request itself.
    helpAnswered = SendMessageA(d, WM_HELP, 0, 0) == TRUE;
    PostMessageA(d, WM_COMMAND, IDOK, 0);
  };
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_EQ(dlg.picture(), nullptr);
  // 280 x 145 dialog units at 6 x 13 pixel base units.
  EXPECT_EQ(client.right, 280 * 6 / 4);
  // Adding 4 before dividing by 8 rounds to the nearest pixel: 145 * 13 = 1885, and 1889 / 8 gives
  // 236, one more than the picture's height. The width comes out even at 420.
  EXPECT_EQ(client.bottom, (145 * 13 + 4) / 8);
  EXPECT_TRUE(helpAnswered);
}

TEST_F(About, TheProcessorLineIsPaintedInItsColourOnlyOnLumaro) {
  Use(true);
  std::string version;
  ASSERT_TRUE(CAboutDlg::ReadFileVersion(version));
  EXPECT_EQ(version, QZ_TEST_VERSION);
  for (const int lumaro : {0, 1}) {
    CPropertyStore store(kShellStoreRoot);
    // A fresh store for each pass, installed before the dialog is made so that its text can depend
    // on these values.
    store.CreateInt(10005, lumaro, 2, nullptr, nullptr);
    store.CreateString(5300, "Quantum", 2, nullptr, nullptr);
    SetShellStore(&store);
    CScriptedAboutDlg dlg(nullptr, nullptr);
    int headingRed = 0, secondLineRed = 0, headingBlack = 0, bodyBlack = 0, pictureBlack = 0;
    dlg.inLoop = [&](HWND d) {
      // UpdateWindow paints at once, so the counts below read a finished picture and not one still
      // waiting for WM_PAINT.
      InvalidateRect(d, nullptr, TRUE);
      UpdateWindow(d);
      headingRed = CountColour(d, CAboutDlg::kHeadingRect, kProcessorColour);
      // A short processor line leaves the version line for a line of its own.
      secondLineRed = CountColour(d, RECT{113, 60, 400, 70}, kProcessorColour);
      headingBlack = CountColour(d, CAboutDlg::kHeadingRect, kBlack);
      bodyBlack = CountColour(d, CAboutDlg::kBodyRect, kBlack);
      pictureBlack = CountColour(d, RECT{0, 0, 100, 40}, kBlack);
      PostMessageA(d, WM_COMMAND, IDOK, 0);
    };
    dlg.DoModal();
    // The store is local to this pass and must be detached before it is destroyed.
    SetShellStore(nullptr);
    EXPECT_EQ(headingRed > 0, lumaro == 1) << lumaro;
    EXPECT_EQ(secondLineRed > 0, lumaro == 1) << lumaro;
    // The version line: in black alone, in the processor's colour after the processor line.
    EXPECT_EQ(headingBlack > 0, lumaro == 0) << lumaro;
    EXPECT_GT(bodyBlack, 0) << lumaro;
    EXPECT_EQ(pictureBlack, 0) << lumaro;  // nothing drawn outside the text rectangles
  }
}

}  // namespace
