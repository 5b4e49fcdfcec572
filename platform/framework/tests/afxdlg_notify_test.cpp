// Control notifications through the message maps: WM_NOTIFY by code and id or id range, the control's
// own class taking its notifications back (reflection) before the parent, and the owner-draw, colour
// and scroll messages a parent hands back to the control they are about.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/afxgdi.h"
#include "framework/afxwin.h"

namespace {

// The handlers log these numbers as text, so kCodeReflected appears in the expected lists as
// "child 3" and kCodeShared as "child 4" or "parent 4".
constexpr UINT kCodePlain = 1, kCodeRange = 2, kCodeReflected = 3, kCodeShared = 4, kCodePopup = 5;
constexpr UINT kChildId = 10;

// Points at the running fixture's log_, set in SetUp and cleared in TearDown. Log uses it without
// a null check, so a handler that logs must run between those two.
std::vector<std::string>* g_log = nullptr;
void Log(const std::string& s) { g_log->push_back(s); }

// A child that keeps some of its notifications for itself.
class CReflectingChild : public CWnd {
 public:
  // Sends the notification the way a common control does: to the parent, with the header's address
  // in lParam. The header can live on the stack because SendMessageA returns after the handlers
  // have run, and its return value is what a handler stored in *result.
  LRESULT Send(UINT code) {
    NMHDR header{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), code};
    return ::SendMessageA(::GetParent(m_hWnd), WM_NOTIFY, static_cast<WPARAM>(header.idFrom),
                          reinterpret_cast<LPARAM>(&header));
  }

 protected:
  // The plain reflected form has no return value, so the notification ends here. Its 30 differs
  // from the parent's 11, 12 and 13, so the result alone tells who answered.
  void OnReflected(NMHDR* header, LRESULT* result) {
    Log("child " + std::to_string(header->code));
    *result = 30;
  }
  // Leaves the result alone, and so does the parent's OnAny, which is why Send gives 0 for this
  // code although both handlers ran.
  BOOL OnShared(NMHDR* header, LRESULT*) {
    Log("child " + std::to_string(header->code));
    return FALSE;  // the parent hears of it too
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectingChild, CWnd)
ON_NOTIFY_REFLECT(kCodeReflected, OnReflected)
ON_NOTIFY_REFLECT_EX(kCodeShared, OnShared)
END_MESSAGE_MAP()

class CParentWnd : public CWnd {
 protected:
  void OnPlain(NMHDR* header, LRESULT* result) {
    Log("parent plain " + std::to_string(header->idFrom));
    *result = 11;
  }
  // A range handler gets the id as an argument, since one entry serves the ids 20 to 29 and the
  // function must tell them apart.
  void OnRange(UINT id, NMHDR*, LRESULT* result) {
    Log("parent range " + std::to_string(id));
    *result = 12;
  }
  void OnAny(NMHDR* header, LRESULT*) { Log("parent " + std::to_string(header->code)); }
  // The _EX form decides by its return value: TRUE ends the routing here, with 13 as the answer to
  // the sender.
  BOOL OnPopup(UINT id, NMHDR*, LRESULT* result) {
    Log("parent popup " + std::to_string(id));
    *result = 13;
    return TRUE;
  }
  void OnEditChange() { Log("parent change"); }
  DECLARE_MESSAGE_MAP()
};

// The parent also has entries for the two codes the child reflects. Without the one for
// kCodeReflected, a silent parent would prove nothing about the child taking that notification
// first.
BEGIN_MESSAGE_MAP(CParentWnd, CWnd)
ON_NOTIFY(kCodePlain, kChildId, OnPlain)
ON_NOTIFY_RANGE(kCodeRange, 20, 29, OnRange)
ON_NOTIFY(kCodeReflected, kChildId, OnAny)
ON_NOTIFY(kCodeShared, kChildId, OnAny)
ON_NOTIFY_EX(kCodePopup, 0, OnPopup)
ON_EN_CHANGE(kChildId + 1, OnEditChange)
ON_EN_CHANGE(kChildId + 2, OnEditChange)
END_MESSAGE_MAP()

// An edit that counts its own changes; the _EX form lets the parent hear of them as well.
class CCountingEdit : public CEdit {
 public:
  int changes = 0;

 protected:
  // Reflected without _EX, so EN_CHANGE stops here and the parent's ON_EN_CHANGE entry for the
  // same id does not run.
  void OnChange() { ++changes; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCountingEdit, CEdit)
ON_CONTROL_REFLECT(EN_CHANGE, OnChange)
END_MESSAGE_MAP()

class CSharingEdit : public CEdit {
 public:
  int changes = 0;

 protected:
  // FALSE says the change is not finished with, so it goes on to the parent's own entry after
  // being counted here.
  BOOL OnChange() {
    ++changes;
    return FALSE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSharingEdit, CEdit)
ON_CONTROL_REFLECT_EX(EN_CHANGE, OnChange)
END_MESSAGE_MAP()

// A label that picks its own background.
class CColouredStatic : public CStatic {
 public:
  // A member rather than a local, because CtlColor hands out its handle and the receiver uses it
  // after the handler has returned.
  CBrush brush{RGB(0, 128, 0)};
  // Starts at a value that the final comparison with kCtlColorStatic would reject, so a handler
  // that never ran is noticed.
  UINT kind = 99;

 protected:
  HBRUSH CtlColor(CDC*, UINT nCtlColor) {
    kind = nCtlColor;
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CColouredStatic, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class COwnScrollBar : public CScrollBar {
 public:
  std::vector<UINT> codes;

 protected:
  // Keeps the scroll code and drops the position, which the test sends as 0.
  void HScroll(UINT code, UINT) { codes.push_back(code); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(COwnScrollBar, CScrollBar)
ON_WM_HSCROLL_REFLECT()
END_MESSAGE_MAP()

class CDrawnButton : public CButton {
 public:
  std::vector<UINT> types;
  // Reached when the parent's base class hands WM_DRAWITEM back. It paints nothing and records the
  // control type, so the vector's length is also the number of draws.
  void DrawItem(LPDRAWITEMSTRUCT dis) override { types.push_back(dis->CtlType); }
};

// A parent that draws some items itself and leaves the rest to the base, which hands them back.
class CDrawingParent : public CParentWnd {
 public:
  int drawnHere = 0;

 protected:
  // Item 1 ends here and its button's DrawItem is not called. Any other id goes to
  // CWnd::OnDrawItem, which finds the control's object and calls its DrawItem; without that call,
  // owner-drawn children would stay unpainted.
  void OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
    if (id == 1) {
      ++drawnHere;
      return;
    }
    CWnd::OnDrawItem(id, dis);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDrawingParent, CParentWnd)
ON_WM_DRAWITEM()
END_MESSAGE_MAP()

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &log_; }
  void TearDown() override { g_log = nullptr; }
  template <class P>
  void MakeParent(P& parent) {
    // The parent has to be visible: UpdateWindow on a child of a hidden window brings no WM_PAINT,
    // and the owner-draw test depends on that paint.
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr));
  }
  std::vector<std::string> log_;
};

TEST_F(Notifications, WmNotifyReachesTheEntryOfItsCodeAndIdAndTheControlsOwnClassFirst) {
  CParentWnd parent;
  MakeParent(parent);
  CReflectingChild child, ranged;
  ASSERT_TRUE(child.Create(nullptr, "", WS_VISIBLE, CRect(0, 0, 10, 10), &parent, kChildId));
  ASSERT_TRUE(ranged.Create(nullptr, "", WS_VISIBLE, CRect(0, 0, 10, 10), &parent, 25));
  struct Case {
    CReflectingChild* from;
    UINT code;
    LRESULT result;
    std::vector<std::string> heard;
  };
  // A result of 0 with an empty list means no entry matched. The same code can succeed or fail by
  // id alone: kCodeRange from id 25 gives 12, from id 10 it gives 0.
  const Case cases[] = {
      {&child, kCodePlain, 11, {"parent plain 10"}},
      {&ranged, kCodeRange, 12, {"parent range 25"}},
      {&child, kCodeRange, 0, {}},  // 10 is outside the range
      {&child, kCodeReflected, 30, {"child 3"}},
      {&child, kCodeShared, 0, {"child 4", "parent 4"}},
      {&ranged, kCodePlain, 0, {}},  // no entry for id 25
  };
  for (const Case& c : cases) {
    // The log adds up over the rounds, so it is emptied before each send to compare one case at a
    // time.
    log_.clear();
    EXPECT_EQ(c.from->Send(c.code), c.result) << c.code;
    EXPECT_EQ(log_, c.heard) << c.code;
  }
}

TEST_F(Notifications, ATooltipLikePopupNotifiesWithIdZeroAndAnExHandlerAnswers) {
  CParentWnd parent;
  MakeParent(parent);
  CWnd popup;
  ASSERT_TRUE(popup.CreateEx(0, nullptr, "tip", WS_POPUP, 0, 0, 10, 10, parent.m_hWnd, nullptr));
  // The header's idFrom holds a window handle, not a control id, while the message itself carries
  // 0. The map entry is for id 0 and the handler logs 0, so idFrom plays no part in the match.
  NMHDR header{popup.m_hWnd, reinterpret_cast<UINT_PTR>(parent.m_hWnd), kCodePopup};
  EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)), 13);
  EXPECT_EQ(log_, (std::vector<std::string>{"parent popup 0"}));
  // A null record is no notification.
  EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 0, 0), 0);
  popup.DestroyWindow();
}

TEST_F(Notifications, AnEditsOwnClassTakesItsChangeFirstAndTheExFormSharesIt) {
  CParentWnd parent;
  MakeParent(parent);
  CCountingEdit counting;
  CSharingEdit sharing;
  ASSERT_TRUE(counting.Create(WS_VISIBLE | WS_BORDER, CRect(0, 0, 100, 20), &parent, kChildId + 1));
  ASSERT_TRUE(sharing.Create(WS_VISIBLE | WS_BORDER, CRect(0, 30, 100, 50), &parent, kChildId + 2));
  // Setting the text makes the edit send EN_CHANGE before the call returns, so the counts can be
  // checked at once without a message loop.
  counting.SetWindowText("a");
  EXPECT_EQ(counting.changes, 1);
  // The parent does have an entry for this id, 11, so an empty log means the edit's own class
  // stopped the change.
  EXPECT_TRUE(log_.empty());
  sharing.SetWindowText("b");
  EXPECT_EQ(sharing.changes, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"parent change"}));
  // A plain edit's change goes to the parent alone.
  CEdit plain;
  // Uses the same id, 11, as the counting edit. The parent's entry now runs, which shows that the
  // edit's class, not the id, kept it silent before.
  ASSERT_TRUE(plain.Create(WS_VISIBLE, CRect(0, 60, 100, 80), &parent, kChildId + 1));
  // The sharing edit's "parent change" is still in the log and would make the next comparison see
  // two lines.
  log_.clear();
  plain.SetWindowText("c");
  EXPECT_EQ(log_, (std::vector<std::string>{"parent change"}));
}

TEST_F(Notifications, OwnerDrawColourAndScrollMessagesGoBackToTheControlTheyAreAbout) {
  CDrawingParent parent;
  MakeParent(parent);
  CDrawnButton mine, theirs;
  // Ids 2 and 1 decide the path in CDrawingParent::OnDrawItem: 2 goes through the base to the
  // button, 1 stays with the parent.
  ASSERT_TRUE(mine.Create("", WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 40, 20), &parent, 2));
  ASSERT_TRUE(theirs.Create("", WS_VISIBLE | BS_OWNERDRAW, CRect(50, 0, 90, 20), &parent, 1));
  mine.Invalidate();
  // UpdateWindow paints right away. Creation and Invalidate add to one update region, so there is
  // a single WM_DRAWITEM and exactly one recorded type.
  mine.UpdateWindow();
  theirs.Invalidate();
  theirs.UpdateWindow();
  EXPECT_EQ(mine.types, (std::vector<UINT>{ODT_BUTTON}));
  EXPECT_TRUE(theirs.types.empty()) << "the parent drew item 1 itself";
  EXPECT_EQ(parent.drawnHere, 1);

  CColouredStatic label;
  ASSERT_TRUE(label.Create("x", WS_VISIBLE, CRect(0, 30, 40, 50), &parent, 3));
  // Stands in for the DC a control passes when it asks for colours. It serves both colour messages
  // below and is released after the second.
  HDC dc = GetDC(label.m_hWnd);
  const auto brush = reinterpret_cast<HBRUSH>(
      parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label.m_hWnd)));
  // The parent has no colour handler of its own, so getting the label's brush back means the
  // message reached the label through the parent's base class.
  EXPECT_EQ(brush, static_cast<HBRUSH>(label.brush));
  EXPECT_EQ(label.kind, qz::afx::kCtlColorStatic);
  // A label without a class of its own gets the parent's default colours.
  CStatic plain;
  ASSERT_TRUE(plain.Create("y", WS_VISIBLE, CRect(50, 30, 90, 50), &parent, 4));
  const auto other = reinterpret_cast<HBRUSH>(
      parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(plain.m_hWnd)));
  EXPECT_NE(other, static_cast<HBRUSH>(label.brush));
  ReleaseDC(label.m_hWnd, dc);

  COwnScrollBar bar;
  ASSERT_TRUE(bar.Create(WS_VISIBLE | SBS_HORZ, CRect(0, 60, 100, 76), &parent, 5));
  // The bar's handle in lParam marks this as a control's scroll message, and the low word of
  // wParam is the code that HScroll records.
  parent.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_LINERIGHT, 0), reinterpret_cast<LPARAM>(bar.m_hWnd));
  EXPECT_EQ(bar.codes, (std::vector<UINT>{SB_LINERIGHT}));
}

}  // namespace
