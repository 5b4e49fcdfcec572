// The licence viewer over the program's own resource module: the two-step accept with a warranty, the
// one-step accept without, the licence found beside the program, a missing or oversized licence that
// leaves only declining, and a text cut at its first zero byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/afxcmn.h"
#include "licence_dlg.h"
#include "modules/modules.h"
#include "phone_app_test_support.h"
#include "display/surfaces.h"
#include "user/ncscroll.h"
#include "resource_ids.h"
#include "test_env.h"
#include "win32.h"

namespace {

// Turns the build's slash path into a Windows path on drive Z:. Loading as a data file gives
// access to the dialogs and strings without running the module's code.
HMODULE LoadProgramModule() {
  std::string path = QZRESEN_FILE;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return LoadLibraryExA(("Z:" + path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

std::string Text(HWND dialog, int id) {
  char text[4096] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// Reads through the current resource handle, so it works only after that handle has been set to
// the program's module.
std::string ProgramString(UINT id) {
  char text[512] = {};
  LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

// What a step sees of the dialog.
struct Seen {
  std::string text, label, accept;
  // The starting values of -1 cannot be mistaken for a real count or selection, so a step that did
  // not run shows up as a failed comparison.
  int tabs = -1, selected = -1;
  bool acceptEnabled = false, textHasFocus = false;
};

// Has to be called from a step: once DoModal returns, the controls it reads are gone.
Seen Look(HWND d) {
  Seen s;
  s.text = Text(d, IDC_LICENSE_TEXT);
  s.label = Text(d, IDC_LICENSE_LABEL);
  s.accept = Text(d, IDC_LICENSE_ACCEPT);
  HWND tabs = GetDlgItem(d, IDC_LICENSE_TABS);
  s.tabs = static_cast<int>(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
  s.selected = static_cast<int>(SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
  s.acceptEnabled = IsWindowEnabled(GetDlgItem(d, IDC_LICENSE_ACCEPT)) != FALSE;
  s.textHasFocus = GetFocus() == GetDlgItem(d, IDC_LICENSE_TEXT);
  return s;
}

// Runs steps inside the modal loop, one posted message each; the dialog's result.
class CScriptedLicenseDlg : public CLicenseDlg {
 public:
  std::vector<std::function<void(HWND)>> steps;

 protected:
  BOOL OnInitDialog() override {
    const BOOL r = CLicenseDlg::OnInitDialog();
    // Posted rather than called, so the first step runs from the modal loop after initialisation
    // has ended and the first focus has been set.
    PostMessage(WM_APP);
    return r;
  }
  LRESULT OnApp(WPARAM, LPARAM) {
    if (next_ < steps.size()) {
      // The index advances before the step is called. If the step causes messages to be handled, a
      // nested WM_APP would take the next step instead of repeating this one.
      steps[next_++](m_hWnd);
      // A step may have closed the dialog, so the window is checked before another message is
      // posted to it.
      if (m_hWnd && IsWindow(m_hWnd)) PostMessage(WM_APP);
    }
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  size_t next_ = 0;
};
BEGIN_MESSAGE_MAP(CScriptedLicenseDlg, CLicenseDlg)
ON_MESSAGE(WM_APP, OnApp)
END_MESSAGE_MAP()

void Press(HWND d, int id) { SendMessageA(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// The user picks a tab: the control tells its parent.
void PickTab(HWND d, int tab) {
  // TCM_SETCURFOCUS makes the control notify its parent of the change, as a click does.
  // TCM_SETCURSEL would switch the tab silently and the dialog would not change its text.
  SendMessageA(GetDlgItem(d, IDC_LICENSE_TABS), TCM_SETCURFOCUS, static_cast<WPARAM>(tab), 0);
}

// Gives each test the program's resources and an install directory in the registry; the tests then
// write the licence and warranty files they need there. A file has to be installed before DoModal,
// because the dialog shows what it finds when it starts.
class Licence : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadProgramModule();
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    apptest::SetMachineString(kProgramKey, "InstallDirectory", apptest::kInstallDir);
  }
  void TearDown() override {
    // The handle is reset before the module is freed, so that no later resource lookup goes to an
    // unloaded module.
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }
  // Returns void because ASSERT_TRUE leaves the function with a plain return. A failed write
  // therefore marks the test as failed but does not stop the calling test body.
  static void Install(const char* name, const std::string& bytes) {
    ASSERT_TRUE(apptest::WriteWindowsFile(std::string(apptest::kInstallDir) + "\\" + name, apptest::Bytes(bytes)));
  }
  HMODULE module_ = nullptr;
};

// The first accept acts like picking the warranty tab: text, label, selection and focus move to
// the warranty, and the button loses its ">>" mark. Press sends its message synchronously, so the
// same step can look at the result.
TEST_F(Licence, WithAWarrantyTheFirstAcceptShowsItAndOnlyTheSecondAccepts) {
  Install("EULA.INF", "The licence.");
  Install("WARRANTY.INF", "The warranty.");
  CScriptedLicenseDlg dlg;
  Seen first, afterOne;
  bool upAfterOne = false;
  dlg.steps = {[&](HWND d) { first = Look(d); },
               [&](HWND d) {
                 Press(d, IDC_LICENSE_ACCEPT);
                 upAfterOne = IsWindowVisible(d) != FALSE;
                 afterOne = Look(d);
               },
               [&](HWND d) { Press(d, IDC_LICENSE_ACCEPT); }};
  EXPECT_EQ(dlg.DoModal(), IDOK);

  EXPECT_EQ(first.text, "The licence.");
  EXPECT_EQ(first.tabs, 2);
  EXPECT_EQ(first.accept, "&Accept >>");
  EXPECT_TRUE(first.acceptEnabled);
  EXPECT_TRUE(first.textHasFocus);

  EXPECT_TRUE(upAfterOne);
  EXPECT_EQ(afterOne.text, "The warranty.");
  EXPECT_EQ(afterOne.accept, "&Accept");
  EXPECT_EQ(afterOne.selected, 1);
  EXPECT_EQ(afterOne.label, ProgramString(IDS_WARRANTY_LABEL));
  EXPECT_TRUE(afterOne.textHasFocus);
}

TEST_F(Licence, PickingTheWarrantyTabFirstMakesTheNextAcceptFinal) {
  Install("EULA.INF", "The licence.");
  Install("WARRANTY.INF", "The warranty.");
  CScriptedLicenseDlg dlg;
  Seen onWarranty, backOnLicence;
  // Seeing the warranty by its tab counts as much as reaching it by the accept button. Going back
  // to the licence restores text and label but not the ">>", and the next press ends the dialog.
  dlg.steps = {[&](HWND d) {
                 PickTab(d, 1);
                 onWarranty = Look(d);
               },
               [&](HWND d) {
                 PickTab(d, 0);
                 backOnLicence = Look(d);
               },
               [&](HWND d) { Press(d, IDC_LICENSE_ACCEPT); }};
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(onWarranty.text, "The warranty.");
  EXPECT_EQ(onWarranty.accept, "&Accept");
  EXPECT_EQ(onWarranty.label, ProgramString(IDS_WARRANTY_LABEL));
  EXPECT_EQ(backOnLicence.text, "The licence.");
  EXPECT_EQ(backOnLicence.label, ProgramString(IDS_LICENSE_LABEL));
  // The mark went for good once the warranty was seen.
  EXPECT_EQ(backOnLicence.accept, "&Accept");
  EXPECT_TRUE(dlg.warrantySeen());
}

TEST_F(Licence, WithoutAShowableWarrantyThereAreNoTabsAndOnePressAccepts) {
  // Missing, and present but too large to show: neither may stand between the user and accepting.
  for (const bool oversized : {false, true}) {
    Install("EULA.INF", "The licence.");
    if (oversized) Install("WARRANTY.INF", std::string(CLicenseDlg::kMaxTextBytes + 1, 'w'));
    CScriptedLicenseDlg dlg;
    Seen seen;
    dlg.steps = {[&](HWND d) {
      seen = Look(d);
      Press(d, IDC_LICENSE_ACCEPT);
    }};
    EXPECT_EQ(dlg.DoModal(), IDOK) << oversized;
    EXPECT_EQ(seen.tabs, 0) << oversized;
    EXPECT_EQ(seen.accept, "&Accept") << oversized;
    EXPECT_EQ(seen.text, "The licence.") << oversized;
    EXPECT_FALSE(dlg.warrantyPresent()) << oversized;
  }
}

// The missing licence leaves the text empty, while the oversized one is replaced by a message
// naming the file and the limit. The warranty is present in both rounds, so the presses also check
// that it offers no way round the missing licence.
TEST_F(Licence, WithoutAShowableLicenceOnlyDecliningIsPossible) {
  struct Case {
    const char* name;
    bool write;
    std::string bytes;
    std::string shown;
  };
  const std::string tooLarge(CLicenseDlg::kMaxTextBytes + 1, 'x');
  for (const Case& c : {Case{"missing", false, "", ""},
                        Case{"too large", true, tooLarge, "EULA.INF is larger than 1024 KB and cannot be shown."}}) {
    if (c.write) Install("EULA.INF", c.bytes);
    Install("WARRANTY.INF", "The warranty.");
    CScriptedLicenseDlg dlg;
    Seen seen;
    bool upAfterPresses = false;
    dlg.steps = {[&](HWND d) {
                   seen = Look(d);
                   // Neither a click that arrives anyway, nor Enter, nor a bare OK accepts.
                   Press(d, IDC_LICENSE_ACCEPT);
                   Press(d, IDC_LICENSE_ACCEPT);
                   Press(d, IDOK);
                   // Enter is posted, not sent, so that it passes through the modal loop's
                   // keyboard handling. It is queued ahead of the message for the next step, which
                   // therefore sees its effect.
                   PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
                 },
                 [&](HWND d) {
                   upAfterPresses = IsWindowVisible(d) != FALSE;
                   Press(d, IDC_LICENSE_DECLINE);
                 }};
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.name;
    EXPECT_FALSE(seen.acceptEnabled) << c.name;
    EXPECT_EQ(seen.text, c.shown) << c.name;
    EXPECT_TRUE(upAfterPresses) << c.name;
    // Leaves no licence behind for the code that runs after this round.
    DeleteFileA((std::string(apptest::kInstallDir) + "\\EULA.INF").c_str());
  }
}

TEST_F(Licence, EscapeDeclinesAndTheTextEndsAtItsFirstZeroByte) {
  // The install directory ends with a backslash, which is not doubled.
  apptest::SetMachineString(kProgramKey, "InstallDirectory", "C:\\Program Files\\Velor\\Ombrel\\");
  // The length is given because a string built from the literal alone would stop at the zero: 5 +
  // 1 + 6 = 12 bytes reach the file, and 5 are shown. A cut text still counts as a licence, so
  // accepting stays enabled.
  Install("EULA.INF", std::string("Shown\0hidden", 12));
  CScriptedLicenseDlg dlg;
  Seen seen;
  dlg.steps = {[&](HWND d) {
    seen = Look(d);
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
  }};
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(seen.text, "Shown");
  EXPECT_TRUE(seen.acceptEnabled);
}

// The rows of the licence text's bar, in its middle column, painted as the thumb (the button face; the
// track is lighter): its first row and how many, in screen rows; {0, 0} when none.
std::pair<int, int> ThumbRows(HWND d, const RECT& bar) {
  // The bar's rectangle is relative to the edit window and the picture to the dialog's, so the
  // difference of the two window origins is added when a pixel is read. The returned row is in
  // screen coordinates, ready for the pointer.
  HWND edit = GetDlgItem(d, IDC_LICENSE_TEXT);
  UpdateWindow(d);
  UpdateWindow(edit);
  qz::display::Picture pic;
  if (!qz::display::CopySurface(d, pic)) return {0, 0};
  RECT w{}, dw{};
  GetWindowRect(edit, &w);
  GetWindowRect(d, &dw);
  const int x = w.left - dw.left + (bar.left + bar.right) / 2;
  // The arrow buttons are taken as square, as tall as the bar is wide. Both are left out of the
  // scan because their faces have the thumb's colour and would be counted with it: a bar 16 wide
  // is scanned from 16 rows below its top to 16 above its bottom.
  const int arrow = bar.right - bar.left;
  int first = 0, rows = 0;
  for (int y = bar.top + arrow; y < bar.bottom - arrow; ++y) {
    if (pic.At(x, w.top - dw.top + y) != GetSysColor(COLOR_BTNFACE)) continue;
    if (!rows) first = w.top + y;
    ++rows;
  }
  return {first, rows};
}

// A licence longer than the view has a scroll bar a person sees and uses: its arrows and thumb drawn; a
// click on its down arrow, through the pointer, brings the next line into view, and the thumb dragged
// down takes the text with it.
TEST_F(Licence, ALongLicenceScrollsFromTheTextsOwnBar) {
  std::string text;
  // An edit control breaks lines at a carriage return and line feed pair, so this gives 200
  // separate lines, far more than the view holds.
  for (int i = 1; i <= 200; ++i) text += "Clause " + std::to_string(i) + ".\r\n";
  Install("EULA.INF", text);
  CScriptedLicenseDlg dlg;
  RECT bar{};
  bool hasBar = false;
  COLORREF glyph = 0;
  LRESULT firstBefore = -1, firstAfter = -1, firstDragged = -1;
  int barPos = -1;
  std::pair<int, int> thumb, dragged;
  constexpr int kDrag = 40;
  POINT down{};
  // Steps that queue pointer input are followed by an empty one. That leaves the modal loop
  // another turn to deliver the input before the next step measures its effect.
  dlg.steps = {[&](HWND d) {
                 HWND edit = GetDlgItem(d, IDC_LICENSE_TEXT);
                 hasBar = qz::user::WindowScrollBarRect(edit, SB_VERT, &bar);
                 RECT w{};
                 GetWindowRect(edit, &w);
                 // The down arrow's middle, on the screen and in the dialog's picture.
                 down = POINT{w.left + (bar.left + bar.right) / 2, w.top + bar.bottom - (bar.right - bar.left) / 2};
                 UpdateWindow(d);
                 UpdateWindow(edit);
                 qz::display::Picture pic;
                 if (qz::display::CopySurface(d, pic)) {
                   RECT dw{};
                   GetWindowRect(d, &dw);
                   glyph = pic.At(down.x - dw.left, down.y - dw.top);
                 }
                 firstBefore = SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
                 qz::input::MouseMove(down);
                 qz::input::MouseButton(0, true, down);
                 qz::input::MouseButton(0, false, down);
               },
               [](HWND) {},
               [&](HWND d) {
                 firstAfter = SendMessageA(GetDlgItem(d, IDC_LICENSE_TEXT), EM_GETFIRSTVISIBLELINE, 0, 0);
                 thumb = ThumbRows(d, bar);
                 // Without a thumb there is nothing to drag. The later steps still run and close
                 // the dialog, and the assertion on the row count after DoModal reports the
                 // failure.
                 if (thumb.second == 0) return;
                 // Grips the thumb in its middle, so that small errors in its measured ends still
                 // leave the pointer on it.
                 const POINT grip{down.x, thumb.first + thumb.second / 2};
                 const POINT to{grip.x, grip.y + kDrag};
                 qz::input::MouseMove(grip);
                 qz::input::MouseButton(0, true, grip);
                 qz::input::MouseMove(to);
                 qz::input::MouseButton(0, false, to);
               },
               [](HWND) {},
               [&](HWND d) {
                 HWND edit = GetDlgItem(d, IDC_LICENSE_TEXT);
                 firstDragged = SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
                 barPos = GetScrollPos(edit, SB_VERT);
                 dragged = ThumbRows(d, bar);
                 Press(d, IDC_LICENSE_DECLINE);
               }};
  dlg.DoModal();
  ASSERT_TRUE(hasBar);
  EXPECT_EQ(glyph, GetSysColor(COLOR_BTNTEXT)) << "the down arrow is drawn";
  EXPECT_EQ(firstBefore, 0);
  EXPECT_EQ(firstAfter, 1);
  ASSERT_GE(thumb.second, 4) << "the thumb is drawn";
  // One row of tolerance is allowed because the position is kept in whole lines and the thumb is
  // redrawn from it.
  EXPECT_NEAR(dragged.first, thumb.first + kDrag, 1) << "the thumb stays where it was let go";
  EXPECT_EQ(dragged.second, thumb.second);
  EXPECT_GT(firstDragged, firstAfter + 5) << "the text follows the thumb";
  // For a multiline edit the vertical scroll position counts lines, so it must equal the first
  // visible line.
  EXPECT_EQ(barPos, firstDragged);
}

// In a copy of the test program inside the root, with only a licence beside it: its result.
QZTEST_CHILD_ROLE(licence_beside_program) {
  HMODULE module = LoadProgramModule();
  // A separate exit code tells a module that did not load from a wrong dialog result, which gives
  // 1.
  if (!module) return 3;
  AfxSetResourceHandle(module);
  CScriptedLicenseDlg dlg;
  std::string text;
  dlg.steps = {[&](HWND d) {
    text = Text(d, IDC_LICENSE_TEXT);
    // Declining when accept is disabled keeps the child from hanging in its modal loop with nobody
    // to close it.
    if (IsWindowEnabled(GetDlgItem(d, IDC_LICENSE_ACCEPT)))
      Press(d, IDC_LICENSE_ACCEPT);
    else
      Press(d, IDC_LICENSE_DECLINE);
  }};
  const INT_PTR result = dlg.DoModal();
  return result == IDOK && text == "Beside the program." ? 0 : 1;
}

// The folder of the running program can be controlled only by running a copy from a new one, so
// the test copies itself, puts a licence beside the copy and starts it in a child role. The
// install directory is set too but gets no licence here, so the child's success shows the search
// going on to the program's folder.
TEST(LicenceBesideProgram, IsFoundWhenTheInstallDirectoryHasNone) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(qztest::Root()) / "copy";
  fs::create_directories(folder);
  const fs::path copy = folder / "licence_test";
  fs::copy_file(qztest::SelfPath(), copy, fs::copy_options::overwrite_existing);
  {
    std::FILE* f = std::fopen((folder / "EULA.INF").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("Beside the program.", f);
    std::fclose(f);
  }
  apptest::SetMachineString(kProgramKey, "InstallDirectory", apptest::kInstallDir);

  // The strings own the bytes that argv points into, so the vector must stay unchanged until the
  // spawn. The list ends with the null pointer posix_spawn expects.
  std::vector<std::string> argvStore = {copy.string(), "--qztest-role=licence_beside_program"};
  std::vector<char*> argv;
  for (auto& s : argvStore) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const int status = qztest::WaitChild(pid);
  // Checked before the exit code, which has a meaning only if the child ended normally and not by
  // a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
