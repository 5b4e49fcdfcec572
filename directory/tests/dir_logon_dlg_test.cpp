// The log-on mode dialog: its radios follow "ILSUnlisted", and OK stores the one selected.
#include <gtest/gtest.h>

#include <string>

#include "dir_logon_dlg.h"
#include "framework/afxwin.h"
#include "modules/modules.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"

using namespace shellid;

namespace {

TEST(DirLogOnDlg, RadiosFollowTheModeAndOkStoresTheSelection) {
  std::string path = DIR_LOGON_TEST_RES;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  HMODULE module = LoadLibraryA(("Z:" + path).c_str());
  ASSERT_TRUE(module);
  AfxSetResourceHandle(module);
  CWinApp app;
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 50, 50, 500, 400, nullptr, nullptr));
  app.m_pMainWnd = &parent;
  CPropertyStore store("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell");
  store.CreateInt(kILSUnlisted, 1, kScopeVolatile, nullptr, nullptr);
  SetShellStore(&store);

  const int radios[] = {CDirLogOnDlg::kNotLoggedOnRadio, CDirLogOnDlg::kUnlistedRadio, CDirLogOnDlg::kListedRadio};
  struct Case {
    int mode;
    int checked;  // 0: none
    int choose;   // 0: leave as it is
    int stored;
  } cases[] = {
      {0, 1434, 0, 0}, {1, 1433, 0, 1}, {2, 1432, 0, 2}, {-1, 0, 0, -1}, {5, 0, 0, -1}, {0, 1434, 1432, 2},
  };
  // Modes 0, 1 and 2 check radios 1434, 1433 and 1432. Modes -1 and 5 check none, and OK without a
  // choice then stores -1. The last case opens at mode 0, picks 1432 and expects 2, which shows
  // that the stored value comes from the radio and not from the old setting.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.choose));
    store.SetInt(nullptr, kILSUnlisted, c.mode);
    CDirLogOnDlg dlg(&parent, 356);
    ASSERT_TRUE(dlg.Create(356, &parent));
    for (int id : radios) EXPECT_EQ(dlg.IsDlgButtonChecked(id) == BST_CHECKED, id == c.checked) << id;
    if (c.choose) dlg.CheckRadioButton(1432, 1434, c.choose);
    // This check box is what m_bDontShowAgain reports after OK.
    CheckDlgButton(dlg.m_hWnd, 1284, BST_CHECKED);
    dlg.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(store.GetInt(kILSUnlisted), c.stored);
    EXPECT_EQ(dlg.m_bDontShowAgain, 1);
  }
  // The store and the parent window are locals, so the pointers to them are cleared before they
  // go. The module is freed last, once the resource handle no longer refers to it.
  SetShellStore(nullptr);
  app.m_pMainWnd = nullptr;
  parent.DestroyWindow();
  AfxSetResourceHandle(nullptr);
  FreeLibrary(module);
}

}  // namespace
