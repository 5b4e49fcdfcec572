// CMenu's ownership and handle maps, and menu items brought up to date through ON_UPDATE_COMMAND_UI.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/afxwin.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "test_env.h"

namespace {

TEST(CMenuObjects, OwnTheirMenuUnlessDetachedAndMapHandlesOnThisThread) {
  HMENU kept;
  {
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    EXPECT_EQ(CMenu::FromHandlePermanent(menu.m_hMenu), &menu);
    EXPECT_EQ(CMenu::FromHandle(menu.m_hMenu), &menu);
    HMENU second = ::CreateMenu();
    // A refused Attach leaves the handle with the caller, so the test destroys this menu itself.
    EXPECT_FALSE(menu.Attach(second)) << "already holds a menu";
    ::DestroyMenu(second);
    CMenu other;
    EXPECT_FALSE(other.Attach(menu.m_hMenu)) << "the menu already has an object";
    // Detach gives the handle up, so the CMenu destructor at the end of this block has nothing to
    // destroy and the menu lives on for the next block to attach.
    kept = menu.Detach();
    EXPECT_EQ(CMenu::FromHandlePermanent(kept), nullptr);
  }
  EXPECT_TRUE(IsMenu(kept));
  HMENU owned;
  {
    CMenu menu;
    ASSERT_TRUE(menu.Attach(kept));
    owned = menu.m_hMenu;
  }
  EXPECT_FALSE(IsMenu(owned)) << "destroyed with its object";

  // A temporary for a menu nobody attached never destroys it and goes at idle.
  HMENU loose = ::CreatePopupMenu();
  CMenu* temp = CMenu::FromHandle(loose);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(CMenu::FromHandle(loose), temp);
  EXPECT_EQ(CMenu::FromHandlePermanent(loose), nullptr);
  // A lower bound, since this thread may hold other temporaries too. The menu itself must survive,
  // but temp is not to be used after this call.
  EXPECT_GE(qz::afx::FreeTemporaryMenus(), 1);
  EXPECT_TRUE(IsMenu(loose));
  EXPECT_EQ(CMenu::FromHandle(nullptr), nullptr);
  ::DestroyMenu(loose);
  EXPECT_EQ(CMenu::FromHandle(loose), nullptr) << "a destroyed menu has no object";
}

TEST(CMenuObjects, ItemOperationsSubMenusAndTextsGoThroughTheHandle) {
  CMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu());
  CMenu sub;
  ASSERT_TRUE(sub.CreatePopupMenu());
  sub.AppendMenu(MF_STRING, 201, "Small");
  menu.AppendMenu(MF_STRING, 100, "&Call");
  // Once it is a pop-up item, the sub-menu is destroyed together with its parent. Detach takes it
  // away from sub, whose destructor would otherwise destroy the same handle.
  menu.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(sub.Detach()), "Sizes");
  // Inserting at 0 moves the others down: First is 0, "&Call" is 1 and Sizes is 2, the positions
  // used below.
  menu.InsertMenu(0, MF_BYPOSITION | MF_STRING, 99, "First");
  EXPECT_EQ(menu.GetMenuItemCount(), 3u);
  EXPECT_EQ(menu.GetMenuItemID(1), 100u);
  CString text;
  // The length counts the ampersand. An unknown identifier gives 0 and empties the string, even
  // though it held "&Call" before.
  EXPECT_EQ(menu.GetMenuString(100, text, MF_BYCOMMAND), 5);
  EXPECT_STREQ(static_cast<LPCSTR>(text), "&Call");
  EXPECT_EQ(menu.GetMenuString(555, text, MF_BYCOMMAND), 0);
  EXPECT_TRUE(text.IsEmpty());
  CMenu* sizes = menu.GetSubMenu(2);
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(sizes->GetMenuItemID(0), 201u);
  EXPECT_EQ(menu.GetSubMenu(0), nullptr);
  // EnableMenuItem answers the state from before the call, so this reads as enabled and the next
  // line sees the grey.
  EXPECT_EQ(menu.EnableMenuItem(100, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(menu.GetMenuState(100, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_TRUE(menu.DeleteMenu(0, MF_BYPOSITION));
  EXPECT_EQ(menu.GetMenuItemCount(), 2u);
}

TEST(CMenuObjects, LoadMenuReadsTheFrameworksResourceModule) {
  // Menu 128: one pop-up "&Call" holding "&Dial" 32856.
  std::vector<uint8_t> t{0, 0, 0, 0};
  // Appends 16 bits with the low byte first: 32856 is 0x8058 and goes in as 58 80.
  auto word = [&](uint16_t v) {
    t.push_back(static_cast<uint8_t>(v));
    t.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto text = [&](const char* s) {
    for (; *s; ++s) word(static_cast<unsigned char>(*s));
    word(0);
  };
  // A pop-up entry has no identifier, so its text follows the flags directly. The item inside it
  // carries its identifier between flags and text.
  word(0x10 | 0x80);
  text("&Call");
  word(0x80);
  word(32856);
  text("&Dial");
  qz::res::ResourceContainerBuilder builder;
  ASSERT_TRUE(builder.Add(qz::res::ResourceId::Id(4), qz::res::ResourceId::Id(128), 0, t));
  const std::string linux = qztest::Root() + "/menus.lrc";
  const auto bytes = builder.Build();
  std::ofstream(linux, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The loader wants a Windows path, so the Linux one is put on drive Z: with its slashes turned:
  // /tmp/menus.lrc becomes Z:\tmp\menus.lrc.
  std::string windows = "Z:" + linux;
  for (char& c : windows)
    if (c == '/') c = '\\';
  HMODULE module = LoadLibraryExA(windows.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // LoadMenu is given only an identifier and looks in the framework's current resource module. The
  // old handle is put back at the end so that later tests don't read from this one.
  HINSTANCE before = AfxGetResourceHandle();
  AfxSetResourceHandle(module);
  CMenu menu;
  EXPECT_TRUE(menu.LoadMenu(128));
  EXPECT_EQ(menu.GetSubMenu(0)->GetMenuItemID(0), 32856u);
  CMenu missing;
  EXPECT_FALSE(missing.LoadMenu(129));
  AfxSetResourceHandle(before);
}

// kFree gets no entry in the message map, which makes it the item whose state nobody may touch.
enum : UINT { kGrey = 100, kCheck = 101, kRadio = 102, kRename = 103, kFree = 104 };

// Owns the pop-up under test and answers for its items through the map. Only the kGrey handler
// counts its calls, so updates tells how many times the menu was brought up to date.
class MenuOwner : public CWnd {
 public:
  int updates = 0;
  bool enable = false;

 protected:
  void OnUpdateGrey(CCmdUI* ui) {
    ++updates;
    ui->Enable(enable);
  }
  void OnUpdateCheck(CCmdUI* ui) { ui->SetCheck(1); }
  void OnUpdateRadio(CCmdUI* ui) { ui->SetRadio(TRUE); }
  void OnUpdateRename(CCmdUI* ui) { ui->SetText("Renamed"); }
  // WM_ENTERIDLE reaches the owner when the menu loop has run out of messages. Ending the menu
  // there lets TrackPopupMenu return without any user input.
  LRESULT OnEnterIdle(WPARAM, LPARAM) {
    ::EndMenu();
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MenuOwner, CWnd)
ON_UPDATE_COMMAND_UI(kGrey, OnUpdateGrey)
ON_UPDATE_COMMAND_UI(kCheck, OnUpdateCheck)
ON_UPDATE_COMMAND_UI(kRadio, OnUpdateRadio)
ON_UPDATE_COMMAND_UI(kRename, OnUpdateRename)
ON_MESSAGE(WM_ENTERIDLE, OnEnterIdle)
END_MESSAGE_MAP()

TEST(UpdateCommandUI, APopupOpeningAsksTheMapForEachItemsState) {
  MenuOwner owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr));
  CMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(MF_STRING, kGrey, "Grey");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, kCheck, "Check");
  menu.AppendMenu(MF_STRING, kRadio, "Radio");
  // Starts both checked and grey, so that a SetText which rebuilt the item from scratch would be
  // noticed.
  menu.AppendMenu(MF_STRING | MF_CHECKED | MF_GRAYED, kRename, "Old");
  menu.AppendMenu(MF_STRING | MF_GRAYED, kFree, "Free");

  owner.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu.m_hMenu), 0);
  EXPECT_EQ(owner.updates, 1);
  EXPECT_EQ(menu.GetMenuState(kGrey, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(menu.GetMenuState(kCheck, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(menu.GetMenuState(kRadio, MF_BYCOMMAND), MF_CHECKED | MFT_RADIOCHECK);
  CString text;
  menu.GetMenuString(kRename, text, MF_BYCOMMAND);
  EXPECT_STREQ(static_cast<LPCSTR>(text), "Renamed");
  EXPECT_EQ(menu.GetMenuState(kRename, MF_BYCOMMAND), MF_CHECKED | MF_GRAYED) << "SetText keeps the state";
  EXPECT_EQ(menu.GetMenuState(kFree, MF_BYCOMMAND), MF_GRAYED) << "no entry: left as it was";

  // The real menu loop sends the same message before the pop-up shows.
  owner.enable = true;
  // TPM_RETURNCMD answers the chosen identifier, and 0 means none was chosen. The second update
  // comes from the loop's own WM_INITMENUPOPUP.
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 10, 10, &owner), 0);
  EXPECT_EQ(owner.updates, 2);
  EXPECT_EQ(menu.GetMenuState(kGrey, MF_BYCOMMAND), MF_ENABLED);
  owner.DestroyWindow();
}

TEST(CWndMenus, SystemMenuAndMenuBarAnswerFrameworkObjects) {
  CWnd w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, "w", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr));
  CMenu* sys = w.GetSystemMenu(FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->m_hMenu, ::GetSystemMenu(w.m_hWnd, FALSE));
  // Restore, Move, Size, Minimize, Maximize and a separator take positions 0 to 5, which puts
  // Close at 6.
  EXPECT_EQ(sys->GetMenuItemID(6), SC_CLOSE);
  // TRUE resets the system menu to its default and answers no menu.
  EXPECT_EQ(w.GetSystemMenu(TRUE), nullptr);
  CMenu bar;
  ASSERT_TRUE(bar.CreateMenu());
  EXPECT_TRUE(w.SetMenu(&bar));
  EXPECT_EQ(w.GetMenu(), &bar);
  // A window destroys the menu bar it still holds. Taking the bar off first leaves it to its
  // CMenu, which destroys it at the end of the test.
  w.SetMenu(nullptr);
  w.DestroyWindow();
}

}  // namespace
