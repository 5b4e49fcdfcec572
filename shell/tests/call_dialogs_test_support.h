// What the tests of the call and speed-dial dialogs share: the program's resource module, the shell
// store's call properties, a main window that runs queued steps inside whatever loop is waiting,
// and input sent to the dialogs' controls.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "display/png.h"
#include "display/surfaces.h"
#include "test_env.h"

#include "framework/winapp.h"
#include "shellbase/dialog_template.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_store.h"
#include "user/menus.h"
#include "win32.h"

namespace calltest {

// The test's main window: each posted WM_APP runs the next queued step, inside the loop that waits.
class StepWindow : public CWnd {
 public:
  std::deque<std::function<void()>> steps;
  // Queues the step and posts for it.
  void Then(std::function<void()> step) {
    steps.push_back(std::move(step));
    PostMessage(WM_APP);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP && !steps.empty()) {
      auto step = std::move(steps.front());
      steps.pop_front();
      step();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

inline HWND Item(CWnd* dlg, int id) { return ::GetDlgItem(dlg->GetSafeHwnd(), id); }
inline HWND Item(HWND dlg, int id) { return ::GetDlgItem(dlg, id); }
// Shown within its dialog, whether or not the dialog itself is on screen.
inline bool Visible(CWnd* dlg, int id) { return (::GetWindowLongA(Item(dlg, id), GWL_STYLE) & WS_VISIBLE) != 0; }
inline bool Enabled(CWnd* dlg, int id) { return ::IsWindowEnabled(Item(dlg, id)); }
inline std::string Text(HWND dlg, int id) {
  char text[2048] = {};
  ::GetDlgItemTextA(dlg, id, text, sizeof text);
  return text;
}
inline std::string Text(CWnd* dlg, int id) { return Text(dlg->GetSafeHwnd(), id); }
// Keys typed into a control, as the keyboard sends them.
inline void Type(CWnd* dlg, int id, const std::string& keys) {
  for (char c : keys) ::SendMessage(Item(dlg, id), WM_CHAR, static_cast<unsigned char>(c), 1);
}
// The control's text replaced by typing: all selected, deleted, then the keys.
inline void Retype(CWnd* dlg, int id, const std::string& keys) {
  ::SendMessage(Item(dlg, id), EM_SETSEL, 0, -1);
  ::SendMessage(Item(dlg, id), WM_KEYDOWN, VK_DELETE, 1);
  Type(dlg, id, keys);
}
inline void Click(HWND dlg, int id) { ::SendMessage(Item(dlg, id), BM_CLICK, 0, 0); }
inline void Click(CWnd* dlg, int id) { Click(dlg->GetSafeHwnd(), id); }
// The control's whole text selected.
inline bool AllSelected(CWnd* dlg, int id) {
  DWORD start = 0, end = 0;
  ::SendMessage(Item(dlg, id), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return start == 0 && end == static_cast<DWORD>(::GetWindowTextLengthA(Item(dlg, id)));
}
// The help contexts opened since the last call.
inline std::vector<ULONG_PTR> TakeHelpContexts() {
  std::vector<ULONG_PTR> contexts;
  for (const auto& call : qz::user::WinHelpRecord())
    if (call.command == HELP_CONTEXT) contexts.push_back(call.data);
  qz::user::ClearWinHelpRecord();
  return contexts;
}

// Every control of the template with an id of its own sits at its template rectangle in the
// dialog's client area; `skip` names a control the dialog resizes itself.
inline void ExpectTemplateRectangles(CWnd* dlg, UINT templateId, int skip = 0) {
  RECT unit{0, 0, 4, 8};
  ::MapDialogRect(dlg->GetSafeHwnd(), &unit);
  EXPECT_EQ(unit.right, 6) << templateId;
  EXPECT_EQ(unit.bottom, 13) << templateId;
  CDialogTemplate tmpl;
  ASSERT_TRUE(tmpl.Load(templateId)) << templateId;
  int checked = 0;
  for (const void* item = tmpl.GetFirstItem(); item; item = tmpl.GetNextItem(item)) {
    const int id = tmpl.GetItemId(item);
    if (id == 0xFFFF || id == skip) continue;
    // Position and size are mapped apart, as the dialog manager places controls.
    RECT expected{tmpl.GetItemX(item), tmpl.GetItemY(item), tmpl.GetItemWidth(item), tmpl.GetItemHeight(item)};
    ::MapDialogRect(dlg->GetSafeHwnd(), &expected);
    expected.right += expected.left;
    expected.bottom += expected.top;
    RECT actual{};
    ::GetWindowRect(Item(dlg, id), &actual);
    ::ScreenToClient(dlg->GetSafeHwnd(), reinterpret_cast<POINT*>(&actual));
    ::ScreenToClient(dlg->GetSafeHwnd(), reinterpret_cast<POINT*>(&actual) + 1);
    // A drop-down combo box's template height includes its list, which shows only while dropped.
    char cls[32] = "";
    ::GetClassNameA(Item(dlg, id), cls, sizeof cls);
    if (CString(cls).CompareNoCase("ComboBox") == 0) expected.bottom = actual.bottom;
    EXPECT_TRUE(::EqualRect(&expected, &actual)) << templateId << " control " << id << ": " << actual.left << ","
                                                 << actual.top << " " << actual.right << "," << actual.bottom;
    ++checked;
  }
  EXPECT_GT(checked, 0) << templateId;
}

// A picture of the dialog as it paints itself, every control afresh, kept with the test's files as
// pictures/<name>.png for a person to look at.
inline void SavePicture(CWnd* dlg, const std::string& name) {
  std::function<void(HWND)> paint = [&](HWND w) {
    ::InvalidateRect(w, nullptr, TRUE);
    ::UpdateWindow(w);
    for (HWND c = ::GetWindow(w, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) paint(c);
  };
  paint(dlg->GetSafeHwnd());
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(dlg->GetSafeHwnd(), pic)) << name;
  EXPECT_GT(pic.width, 0) << name;
  const std::string dir = qztest::Root() + "/pictures";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(qz::display::WritePng(dir + "/" + name + ".png", pic)) << name;
}

// The program's message boxes take their requests back as the program's application does.
class BoxApp : public CWinApp {
 public:
  BoxApp() : CWinApp("calls") {}
  int DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt) override {
    return RunPhoneMessageBox(this, lpszPrompt, nType, nIDPrompt, nullptr);
  }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA((std::string("Z:") + QZRESEN_FILE).c_str());
    ASSERT_TRUE(module) << QZRESEN_FILE;
    AfxSetResourceHandle(module);
    SetShellStore(&store);
    ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
    qz::user::ClearWinHelpRecord();
  }
  void TearDown() override {
    main.DestroyWindow();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
  }
  std::string LoadText(UINT id) const {
    char text[512] = {};
    LoadStringA(module, id, text, sizeof text);
    return text;
  }
  // The message box now active: its text, then answered with `button`.
  static std::string AnswerBox(int button) {
    const HWND box = ::GetActiveWindow();
    const std::string text = Text(box, kMessageBoxTextId);

    ::PostMessage(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    return text;
  }

  HMODULE module = nullptr;
  BoxApp app;
  CPropertyStore store{kShellStoreRoot};
  StepWindow main;
};

}  // namespace calltest
