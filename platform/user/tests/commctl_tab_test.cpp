// The tab control: its items, the current tab and how a change by the user is announced and may be
// refused, the display area it leaves for a page, and how it draws.
#include "commctl_support.h"
#include "dialog_support.h"
#include "display/png.h"
#include "test_env.h"

namespace {

using cctest::At;

// Drives a tab control by messages alone and checks its answers, the notices its parent logs and
// the pixels it draws. The fixture's helpers wrap the item messages, and clicks are aimed at
// rectangles the control itself reports, so the pointer tests don't depend on tab sizes. Changes
// made by message are expected to stay silent, while clicks and keys must first ask the parent and
// then tell it. The last two tests leave the fixture out, to show that the control classes exist
// without InitCommonControls and work inside a dialog made from a template.
constexpr int kId = 1447;

class TabControl : public cctest::Fixture {
 protected:
  // Inserts each label at its own index, which keeps the order given, with 100 plus the index as
  // its value. The first insertion makes tab 0 current, so tests start from there.
  HWND MakeTabs(std::initializer_list<const char*> labels, DWORD style = 0) {
    HWND tabs = Make(WC_TABCONTROLA, style, kId, RECT{10, 10, 310, 210});
    int i = 0;
    for (const char* label : labels) {
      Insert(tabs, i, label, 100 + i);
      ++i;
    }
    return tabs;
  }
  // Returns the index the control reports for the new tab, or -1 when it refuses.
  static int Insert(HWND tabs, int at, const char* label, LPARAM param = 0) {
    TCITEMA item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<LPSTR>(label);
    item.lParam = param;
    return static_cast<int>(
        SendMessageA(tabs, TCM_INSERTITEMA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item)));
  }
  static std::string Label(HWND tabs, int i, int room = 64) {
    // One byte more than the control is told about, all filled with '#'. With room 4, "Warranty"
    // comes back as "War" and its terminator in bytes 0 to 3, and byte 4 must still be '#'.
    std::vector<char> buf(static_cast<size_t>(room) + 1, '#');
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = buf.data();
    item.cchTextMax = room;
    if (!SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) return "<none>";
    EXPECT_EQ(buf[static_cast<size_t>(room)], '#') << "wrote past cchTextMax";
    return buf.data();
  }
  static RECT ItemRect(HWND tabs, int i) {
    RECT r{};
    EXPECT_TRUE(SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    return r;
  }
  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  static int Current(HWND tabs) { return static_cast<int>(SendMessageA(tabs, TCM_GETCURSEL, 0, 0)); }
};

TEST_F(TabControl, ItemsKeepTheirPlaceTextAndValueAsTabsComeAndGo) {
  HWND tabs = Make(WC_TABCONTROLA, 0, kId, RECT{10, 10, 310, 210});
  EXPECT_EQ(Current(tabs), -1) << "no tab, none current";
  EXPECT_EQ(Insert(tabs, 0, "Licence", 7), 0);
  EXPECT_EQ(Current(tabs), 0) << "the first tab becomes current";
  EXPECT_EQ(Insert(tabs, 99, "Warranty", 8), 1) << "past the end appends";
  // The order is now Notes (9), Licence (7), Warranty (8). Licence was current at 0 and stays
  // current at 1.
  EXPECT_EQ(Insert(tabs, 0, "Notes", 9), 0);
  EXPECT_EQ(Current(tabs), 1) << "an insertion before the current tab moves it along";
  EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(Label(tabs, 0), "Notes");
  EXPECT_EQ(Label(tabs, 1), "Licence");
  EXPECT_EQ(Label(tabs, 2), "Warranty");
  EXPECT_EQ(Label(tabs, 2, 4), "War") << "cut to the caller's buffer";
  TCITEMA item{};
  item.mask = TCIF_PARAM;
  // Warranty was placed at 1 and pushed to 2 by Notes, so finding 8 here shows that the value
  // travels with its tab.
  ASSERT_TRUE(SendMessageA(tabs, TCM_GETITEMA, 2, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.lParam, 8);
  // The mask now names the text alone, so the 8 left in lParam is not part of the change.
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<LPSTR>("Terms");
  EXPECT_TRUE(SendMessageA(tabs, TCM_SETITEMA, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(Label(tabs, 1), "Terms");

  // Out of range everywhere: refused, nothing changes.
  EXPECT_EQ(Label(tabs, 3), "<none>");
  // As a WPARAM, -1 turns into a huge unsigned index, so this tries the range check from the other
  // side than index 3 does.
  EXPECT_FALSE(SendMessageA(tabs, TCM_SETITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item)));
  EXPECT_FALSE(SendMessageA(tabs, TCM_DELETEITEM, 3, 0));
  EXPECT_EQ(SendMessageA(tabs, TCM_SETCURSEL, 3, 0), -1);
  EXPECT_EQ(Insert(tabs, -1, "bad"), -1);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 3);

  // Removes Notes, so the current Licence, now labelled Terms, slides from 1 to 0. The next
  // deletion removes that current tab itself and leaves only Warranty.
  EXPECT_TRUE(SendMessageA(tabs, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(Current(tabs), 0) << "a deletion before the current tab moves it back";
  EXPECT_TRUE(SendMessageA(tabs, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(Current(tabs), -1) << "deleting the current tab leaves none current";
  EXPECT_EQ(Label(tabs, 0), "Warranty");
  EXPECT_TRUE(SendMessageA(tabs, TCM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_TRUE(log_.notices.empty()) << "changes by the program are not announced";
}

TEST_F(TabControl, TheUserChangesTabsByPointerAndKeysAndTheParentMayRefuse) {
  HWND tabs = MakeTabs({"One", "Two", "Three"});
  // The parent sees the old selection while asked, the new one when told.
  std::vector<int> seen;
  log_.onNotice = [&](const NMHDR&) { seen.push_back(Current(tabs)); };
  // Tab 0 is current after MakeTabs, so the hook must record 0 when asked and 2 when told.
  SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, At(Centre(ItemRect(tabs, 2))));
  EXPECT_EQ(Current(tabs), 2);
  ASSERT_EQ(Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
  EXPECT_EQ(seen, (std::vector<int>{0, 2}));
  EXPECT_EQ(log_.notices[0].from, tabs);
  EXPECT_EQ(log_.notices[0].id, static_cast<UINT_PTR>(kId));

  // A click on the current tab or beside the tabs changes nothing.
  log_.notices.clear();
  SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, At(Centre(ItemRect(tabs, 2))));
  // Inside the 300 by 200 control, but in the panel below the row of tabs.
  SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, At(290, 100));
  EXPECT_TRUE(log_.notices.empty());

  // The last two cases press an arrow at an end of the row: the selection must stay put instead of
  // wrapping round, and the parent must not be asked.
  struct Case {
    BYTE key;
    int from, to;
  } keys[] = {{VK_LEFT, 2, 1}, {VK_RIGHT, 1, 2}, {VK_HOME, 2, 0}, {VK_END, 0, 2}, {VK_RIGHT, 2, 2}, {VK_LEFT, 0, 0}};
  for (const Case& c : keys) {
    // Sets the starting tab by message; the log is emptied afterwards so that only the key's
    // notices are counted.
    SendMessageA(tabs, TCM_SETCURSEL, static_cast<WPARAM>(c.from), 0);
    log_.notices.clear();
    SendMessageA(tabs, WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(Current(tabs), c.to) << int(c.key) << " from " << c.from;
    // A real change brings two notices, the question and the announcement; no change brings none.
    EXPECT_EQ(log_.notices.size(), c.from == c.to ? 0u : 2u) << int(c.key) << " from " << c.from;
  }

  // The table's last case left tab 0 current, so the click on tab 1 and the right arrow are both
  // real attempts. Each must ask once, and no TCN_SELCHANGE may follow a refusal.
  log_.vetoTabChange = true;
  log_.notices.clear();
  SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, At(Centre(ItemRect(tabs, 1))));
  SendMessageA(tabs, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(Current(tabs), 0) << "refused";
  EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGING}));

  TCHITTESTINFO hit{Centre(ItemRect(tabs, 1)), 0};
  EXPECT_EQ(SendMessageA(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
  EXPECT_EQ(hit.flags, TCHT_ONITEMLABEL);
  // The same structure is used again, so the control has to overwrite the flags left by the hit
  // before.
  hit.pt = POINT{150, 150};
  EXPECT_EQ(SendMessageA(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
  // This bit makes the dialog manager leave the arrow keys to the control instead of moving the
  // focus with them.
  EXPECT_EQ(SendMessageA(tabs, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS, DLGC_WANTARROWS);
}

TEST_F(TabControl, TheDisplayAreaLiesInsideThePanelBelowTheTabsAndAdjustsBothWays) {
  HWND tabs = MakeTabs({"Licence", "Warranty"});
  RECT client;
  GetClientRect(tabs, &client);
  RECT display = client;
  // FALSE turns the control's rectangle into the area left for a page; TRUE goes from the page
  // area back to the control's rectangle.
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  for (int i = 0; i < 2; ++i) {
    const RECT item = ItemRect(tabs, i);
    EXPECT_LE(item.bottom, display.top) << i;
    EXPECT_GT(item.right, item.left);
    EXPECT_GT(item.bottom, item.top);
    if (i) {
      EXPECT_GE(item.left, ItemRect(tabs, i - 1).right) << "tabs do not overlap";
    }
  }
  EXPECT_GT(display.left, client.left);
  EXPECT_LT(display.right, client.right);
  EXPECT_LT(display.bottom, client.bottom);
  EXPECT_LT(display.top, display.bottom);
  RECT back = display;
  SendMessageA(tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&back));
  EXPECT_TRUE(EqualRect(&back, &client)) << "TRUE undoes FALSE";
  // A longer label makes a wider tab.
  EXPECT_GT(ItemRect(tabs, 1).right - ItemRect(tabs, 1).left, ItemRect(tabs, 0).right - ItemRect(tabs, 0).left);
}

TEST_F(TabControl, DrawsTheCurrentTabRaisedAboveTheRowAndEveryLabel) {
  HWND tabs = MakeTabs({"Licence", "Warranty", "Notes"});
  SendMessageA(tabs, TCM_SETCURSEL, 1, 0);
  const qz::display::Picture pic = Picture();
  const RECT area = InPicture(tabs, parent_);
  // Takes coordinates in the tab control's client area, as ItemRect gives them, and shifts them to
  // the control's place in the parent's picture.
  auto at = [&](int x, int y) { return pic.At(area.left + x, area.top + y); };
  const COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  // One pixel above the row's top: the current tab's top edge, and face over the others.
  for (int i = 0; i < 3; ++i) {
    const RECT item = ItemRect(tabs, i);
    const int mid = (item.left + item.right) / 2;
    // The two rows are read as a pair: the current tab is light at top - 2 and face at top, the
    // others the reverse. A row drawn flat, or with the wrong tab raised, fails.
    EXPECT_EQ(at(mid, item.top - 2), i == 1 ? light : face) << "tab " << i;
    EXPECT_EQ(at(mid, item.top), i == 1 ? face : light) << "tab " << i;
    int dark = 0;
    // The scan keeps off the item's borders so that dark edge lines don't count as label. Each
    // dark pixel adds 1, and more than 10 must be found.
    for (int y = item.top + 1; y < item.bottom - 1; ++y) {
      for (int x = item.left + 2; x < item.right - 2; ++x) dark += cctest::Dark(at(x, y));
    }
    EXPECT_GT(dark, 10) << "label of tab " << i;
  }
  // The panel's raised frame: light on its left, dark at its bottom.
  RECT client;
  GetClientRect(tabs, &client);
  EXPECT_EQ(at(0, client.bottom - 40), light);
  EXPECT_TRUE(cctest::Dark(at(client.right / 2, client.bottom - 1)));
  qz::display::WritePng(qztest::Root() + "/tabs.png", pic);
}

TEST(CommonControls, ComeWithTheSystemsFirstWindowAsTemplatesNeedThem) {
  // No InitCommonControls: a dialog template's controls are made by class name alone.
  HWND top = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  // The name is in lower case on purpose of the lookup: window class names match whatever their
  // case.
  HWND tabs =
      CreateWindowExA(0, "systabcontrol32", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 50, top, nullptr, nullptr, nullptr);
  HWND bar =
      CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 60, 100, 30, top, nullptr, nullptr, nullptr);
  EXPECT_TRUE(tabs && bar);
  DestroyWindow(top);
  INITCOMMONCONTROLSEX init{sizeof init, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  // A structure size that is too small must be refused even though the classes asked for are the
  // ones just accepted.
  init.dwSize = 4;
  EXPECT_FALSE(InitCommonControlsEx(&init));
  init = {sizeof init, ICC_LISTVIEW_CLASSES};
  EXPECT_FALSE(InitCommonControlsEx(&init)) << "none of the asked-for classes is here";
}

// A dialog naming the classes in its template: the controls exist where the template puts them, and the
// dialog manager hands the arrow keys to the focused tab control and the trackbar instead of moving on.
INT_PTR QuietDlgProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(CommonControlsInADialog, TemplatesMakeThemAndTheArrowKeysReachThem) {
  dlgtest::TemplateWriter writer(false);
  dlgtest::TemplateWriter::Item tabs;
  tabs.classText = WC_TABCONTROLA;
  tabs.id = 1447;
  tabs.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  tabs.x = 5;
  tabs.y = 5;
  tabs.cx = 150;
  tabs.cy = 60;
  // Starts as a copy of the tab item, so it shares its style, left edge and width; only class, id,
  // top and height differ.
  dlgtest::TemplateWriter::Item slider = tabs;
  slider.classText = TRACKBAR_CLASSA;
  slider.id = 1446;
  slider.y = 70;
  slider.cy = 20;
  const dlgtest::AlignedTemplate t(
      writer.Build(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 170, 100, "Options", {tabs, slider}));
  // The dialog is modeless and no message loop runs here, so the test passes each key to
  // IsDialogMessageA itself.
  HWND dlg = CreateDialogIndirectParamA(nullptr, t.get(), nullptr, QuietDlgProc, 0);
  ASSERT_TRUE(dlg);
  HWND tabWnd = GetDlgItem(dlg, 1447), bar = GetDlgItem(dlg, 1446);
  ASSERT_TRUE(tabWnd && bar);
  RECT r;
  GetClientRect(tabWnd, &r);
  // Horizontal units are quarters of the 6-pixel base: 150 * 6 / 4 = 225. Vertical ones are
  // eighths of 13: 60 * 13 = 780, and adding 4 before dividing by 8 turns 97.5 into 98.
  EXPECT_EQ(r.right, 150 * 6 / 4) << "dialog units at 6 x 13 pixels";
  EXPECT_EQ(r.bottom, (60 * 13 + 4) / 8) << "rounded";
  for (const char* label : {"Licence", "Warranty"}) {
    TCITEMA item{TCIF_TEXT, 0, 0, const_cast<LPSTR>(label), 0, 0, 0};
    // Index 9 lies past the end both times, so each label is appended and Licence, the first, is
    // current.
    SendMessageA(tabWnd, TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
  }
  SetFocus(tabWnd);
  MSG right = dlgtest::Key(tabWnd, VK_RIGHT);
  EXPECT_TRUE(IsDialogMessageA(dlg, &right));
  EXPECT_EQ(SendMessageA(tabWnd, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(GetFocus(), tabWnd) << "the key went to the tabs, not to the next control";
  SetFocus(bar);
  MSG next = dlgtest::Key(bar, VK_RIGHT);
  EXPECT_TRUE(IsDialogMessageA(dlg, &next));
  // The trackbar has had no position set; one right arrow must take it from 0 to 1.
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 1);
  DestroyWindow(dlg);
}

}  // namespace
