// Message boxes: their buttons by type, the default button, the result codes, Escape, and their text.
#include <gtest/gtest.h>

#include "dialog_support.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "test_env.h"

namespace {

// Drives modal message boxes from inside their own message loops. A test arms a thread timer and
// then calls MessageBoxA, which blocks while its loop dispatches the timer callback. The callback
// inspects the active window and posts keys that end the box, and the test checks the return value
// and what was recorded. The callbacks get no test argument, so data passes through globals that
// are set or cleared before each box. The timer has to be armed before the box opens, since
// nothing else presses a key.
struct Script {
  std::vector<WPARAM> keys;          // pressed in the box, in order
  std::vector<std::string> buttons;  // the buttons' texts as found
  int defaultId = 0;
  std::string text;
  bool ownerDisabled = false;
  HWND owner = nullptr;
};
Script* g_script = nullptr;

// Stops the timer first: it repeats, and a second run would append the buttons and post the keys
// again.
void PressInBox(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  HWND box = GetActiveWindow();
  if (!box || !g_script) return;
  g_script->ownerDisabled = g_script->owner && !IsWindowEnabled(g_script->owner);
  const LRESULT def = SendMessageA(box, DM_GETDEFID, 0, 0);
  // The low word is an id only when the high word is DC_HASDEFID; otherwise 0 records that there
  // is no default.
  g_script->defaultId = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
  char buf[256];
  GetDlgItemTextA(box, kMessageBoxTextId, buf, sizeof buf);
  g_script->text = buf;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) {
      GetWindowTextA(c, buf, sizeof buf);
      g_script->buttons.push_back(buf);
    }
  }
  // Posted, not sent, so that the box's loop handles them after this callback returns. All go to
  // the control focused now, yet Escape, Tab, Enter on Yes/No is expected to give IDNO.
  for (WPARAM k : g_script->keys) PostMessageA(GetFocus(), WM_KEYDOWN, k, 1);
}

int ShowBox(HWND owner, UINT type, std::vector<WPARAM> keys, Script& s) {
  s.keys = std::move(keys);
  s.owner = owner;
  g_script = &s;
  // With no window the system picks the timer id and passes it to the callback, which needs it for
  // KillTimer.
  SetTimer(nullptr, 0, 10, PressInBox);
  const int r = MessageBoxA(owner, "Hang up the call?", "Phone", type);
  g_script = nullptr;
  return r;
}

TEST(MessageBoxes, EachTypeShowsItsButtonsAndAnswersWithThePressedOne) {
  struct Case {
    UINT type;
    std::vector<std::string> buttons;
    std::vector<WPARAM> keys;
    int result;
    // Read before any key is handled, so the Tab case expects IDYES here but IDNO as its result.
    int defaultId;
  } cases[] = {
      {MB_OK, {"OK"}, {VK_RETURN}, IDOK, IDOK},
      {MB_OK, {"OK"}, {VK_ESCAPE}, IDOK, IDOK},
      {MB_OKCANCEL, {"OK", "Cancel"}, {VK_ESCAPE}, IDCANCEL, IDOK},
      {MB_YESNO | MB_ICONQUESTION, {"&Yes", "&No"}, {VK_RETURN}, IDYES, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, {"&Yes", "&No"}, {VK_RETURN}, IDNO, IDNO},
      // Escape does nothing without a Cancel button; Tab then Enter presses the next one.
      {MB_YESNO, {"&Yes", "&No"}, {VK_ESCAPE, VK_TAB, VK_RETURN}, IDNO, IDYES},
      {MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3, {"&Yes", "&No", "Cancel"}, {VK_RETURN}, IDCANCEL, IDCANCEL},
      {MB_RETRYCANCEL | MB_ICONERROR, {"&Retry", "Cancel"}, {VK_RETURN}, IDRETRY, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, {"&Abort", "&Retry", "&Ignore"}, {VK_RETURN}, IDABORT, IDABORT},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because PressInBox appends to buttons.
    Script s;
    EXPECT_EQ(ShowBox(nullptr, c.type, c.keys, s), c.result) << std::hex << c.type;
    EXPECT_EQ(s.buttons, c.buttons) << std::hex << c.type;
    EXPECT_EQ(s.defaultId, c.defaultId) << std::hex << c.type;
    EXPECT_EQ(s.text, "Hang up the call?");
  }
  EXPECT_FALSE(FindWindowA("#32770", "Phone"));
}

TEST(MessageBoxes, TheOwnerIsDisabledWhileTheBoxShowsAndActiveAfter) {
  HWND owner =
      CreateWindowExA(0, "#32770", "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  SetActiveWindow(owner);
  Script s;
  EXPECT_EQ(ShowBox(owner, MB_OKCANCEL, {VK_RETURN}, s), IDOK);
  EXPECT_TRUE(s.ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  DestroyWindow(owner);
}

int g_helpAsked = 0;
// Counts help requests and posts the Enter that ends the box; the test scripts only F1, so without
// WM_HELP the box would stay open.
LRESULT HelpCountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_HELP && lParam) {
    // Answered once help was asked, so the box was still up when it asked.
    ++g_helpAsked;
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// F1 in a box asks its owner for help, as its Help button does, and leaves the box up.
TEST(MessageBoxes, F1AsksTheOwnerForHelpAndTheBoxStaysUp) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HelpCountingProc;
  wc.lpszClassName = "BoxHelpOwner";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND owner = CreateWindowExA(0, "BoxHelpOwner", "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(owner);
  g_helpAsked = 0;
  Script s;
  EXPECT_EQ(ShowBox(owner, MB_OKCANCEL | MB_HELP, {VK_F1}, s), IDOK);
  EXPECT_EQ(g_helpAsked, 1);
  EXPECT_EQ(s.buttons, (std::vector<std::string>{"OK", "Cancel", "Help"}));
  DestroyWindow(owner);
  // A class can be unregistered only once its windows are destroyed.
  UnregisterClassA("BoxHelpOwner", nullptr);
}

// A box is painted by its own modal loop, without anyone asking: its text and buttons show in the
// picture of its surface, also when the text is long enough to wrap.
qz::display::Picture g_boxPicture;
RECT g_textRect{};
void PictureOfBox(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  HWND box = GetActiveWindow();
  if (!box) return;
  qz::display::CopySurface(box, g_boxPicture);
  RECT win;
  GetWindowRect(box, &win);
  GetWindowRect(GetDlgItem(box, kMessageBoxTextId), &g_textRect);
  // From screen to window coordinates, to index the picture: text at (120, 110) in a box at (100,
  // 80) becomes (20, 30).
  OffsetRect(&g_textRect, -win.left, -win.top);
  PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
}

TEST(MessageBoxes, TheBoxPaintsItsTextWithoutBeingAsked) {
  const std::string longText(40, 'x');
  for (const std::string& text : {std::string("Hang up the call?"), longText + " " + longText + " " + longText + " " +
                                                                        longText + " " + longText + " " + longText}) {
    // Cleared so that the second text, 245 characters long, can't pass on the first one's picture.
    g_boxPicture = {};
    SetTimer(nullptr, 0, 50, PictureOfBox);
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), "Phone", MB_OK), IDOK);
    ASSERT_GT(g_boxPicture.width, 0);
    int dark = 0;
    for (int y = g_textRect.top; y < g_textRect.bottom && y < g_boxPicture.height; ++y) {
      for (int x = g_textRect.left; x < g_textRect.right && x < g_boxPicture.width; ++x) {
        const uint32_t p = g_boxPicture.pixels[static_cast<size_t>(y) * g_boxPicture.width + x];
        // Counts a pixel only if all three colour channels are below 0x40: 0x3F3F3F counts,
        // 0x404040 doesn't.
        if (((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40) ++dark;
      }
    }
    EXPECT_GT(dark, 20) << text.size();
    qz::display::WritePng(qztest::Root() + "/box" + std::to_string(text.size()) + ".png", g_boxPicture);
  }
}

}  // namespace
