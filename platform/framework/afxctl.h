// The standard controls as framework windows, and the message-map entries of control notifications.
//
// Each control class is a thin CWnd over its control's messages: Create makes a child of the system's
// class, and an object may instead be bound to a control a dialog template made (SubclassDlgItem,
// DDX_Control). A control's notifications reach its parent's map (ON_BN_CLICKED, ON_EN_CHANGE,
// ON_NOTIFY ...); a parent that has no entry for a notification, or for WM_DRAWITEM, WM_MEASUREITEM,
// WM_CTLCOLOR* or a scroll message about the control, hands it back to the control's own object
// first (ON_CONTROL_REFLECT, ON_NOTIFY_REFLECT, ON_WM_CTLCOLOR_REFLECT, DrawItem of an owner-drawn
// button, list box or combo box), and a control that takes it there keeps it from the parent.
#pragma once

#include "framework/wnd.h"
#include "framework/wndmsg.h"

namespace qz::afx {

// The kinds of colour query, as a reflected WM_CTLCOLOR* handler gets them.
inline constexpr UINT kCtlColorMsgBox = 0;
// These values equal the distance of each message from WM_CTLCOLORMSGBOX: WM_CTLCOLORSTATIC is
// 0x0138, and 0x0138 - 0x0132 = 6. Changing one would break that correspondence.
inline constexpr UINT kCtlColorEdit = 1;
inline constexpr UINT kCtlColorListBox = 2;
inline constexpr UINT kCtlColorBtn = 3;
inline constexpr UINT kCtlColorDlg = 4;
inline constexpr UINT kCtlColorScrollBar = 5;
inline constexpr UINT kCtlColorStatic = 6;

// The id a notification names: its sender's control id (0 for a pop-up such as a tooltip), or the
// header's own when the sender is no window.
inline UINT NotifyId(const NMHDR* header) {
  // IsWindow is FALSE for a null hwndFrom too, so such a sender falls through to idFrom. The
  // header itself is read without a check and must not be null.
  return ::IsWindow(header->hwndFrom) ? static_cast<UINT>(::GetDlgCtrlID(header->hwndFrom))
                                      : static_cast<UINT>(header->idFrom);
}

// The handler is a template argument, so each handler gets its own plain function whose address
// fits in a map entry, and a wrong signature stops the build with a readable message. wParam
// carries the address of the result here, not the control id that WM_NOTIFY itself has there.
template <auto F>
LRESULT NotifyThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, void(NMHDR*, LRESULT*)>, "ON_NOTIFY handlers are void Handler(NMHDR*, LRESULT*)");
  (Target<F>(t)->*F)(reinterpret_cast<NMHDR*>(lParam), reinterpret_cast<LRESULT*>(wParam));
  // TRUE only says that the notification was handled; the answer for the control is whatever the
  // handler stored through its LRESULT pointer.
  return TRUE;
}
// One handler serves many controls here, so the id is worked out from the header by NotifyId and
// passed along. As in NotifyThunk, wParam is the result's address.
template <auto F>
LRESULT NotifyRangeThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, void(UINT, NMHDR*, LRESULT*)>,
                "ON_NOTIFY_RANGE handlers are void Handler(UINT id, NMHDR*, LRESULT*)");
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  (Target<F>(t)->*F)(NotifyId(header), header, reinterpret_cast<LRESULT*>(wParam));
  return TRUE;
}
// The handler's own BOOL becomes the return value, so it decides at run time whether the
// notification counts as handled. The id is passed even for a single control, which lets
// ON_NOTIFY_EX and ON_NOTIFY_EX_RANGE share this thunk.
template <auto F>
LRESULT NotifyExThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, BOOL(UINT, NMHDR*, LRESULT*)>,
                "ON_NOTIFY_EX handlers are BOOL Handler(UINT id, NMHDR*, LRESULT*)");
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  return (Target<F>(t)->*F)(NotifyId(header), header, reinterpret_cast<LRESULT*>(wParam));
}
// Runs in the control that sent the notification, so no id is passed: the sender is the object
// itself. The constant TRUE keeps the notification from the parent; a handler that wants to choose
// needs the _EX form.
template <auto F>
LRESULT ReflectNotifyThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, void(NMHDR*, LRESULT*)>,
                "ON_NOTIFY_REFLECT handlers are void Handler(NMHDR*, LRESULT*)");
  (Target<F>(t)->*F)(reinterpret_cast<NMHDR*>(lParam), reinterpret_cast<LRESULT*>(wParam));
  return TRUE;
}
// Returns the handler's BOOL unchanged. A handler that only watches should return FALSE, or the
// parent never sees the notification.
template <auto F>
LRESULT ReflectNotifyExThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, BOOL(NMHDR*, LRESULT*)>,
                "ON_NOTIFY_REFLECT_EX handlers are BOOL Handler(NMHDR*, LRESULT*)");
  return (Target<F>(t)->*F)(reinterpret_cast<NMHDR*>(lParam), reinterpret_cast<LRESULT*>(wParam));
}
// Both message parameters are dropped: the map entry has already matched the notification code,
// and the control is the object itself.
template <auto F>
LRESULT ReflectCommandThunk(CCmdTarget* t, UINT, WPARAM, LPARAM) {
  static_assert(kHasSignature<F, void()>, "ON_CONTROL_REFLECT handlers are void Handler()");
  (Target<F>(t)->*F)();
  return TRUE;
}
// As ReflectCommandThunk, but the handler's BOOL decides whether the parent is still asked.
template <auto F>
LRESULT ReflectCommandExThunk(CCmdTarget* t, UINT, WPARAM, LPARAM) {
  static_assert(kHasSignature<F, BOOL()>, "ON_CONTROL_REFLECT_EX handlers are BOOL Handler()");
  return (Target<F>(t)->*F)();
}
// wParam is passed on whole as the id, with no LOWORD taken, so the dispatcher has to supply the
// bare control id and not the notification code packed above it.
template <auto F>
LRESULT ControlRangeThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM) {
  static_assert(kHasSignature<F, void(UINT)>, "ON_CONTROL_RANGE handlers are void Handler(UINT id)");
  (Target<F>(t)->*F)(static_cast<UINT>(wParam));
  return 0;
}
// The device context class is deduced from the handler's first parameter and needs a static
// FromHandle that takes an HDC. wParam is that HDC and lParam one of the kCtlColor values, not the
// control's window as in the system's own message. The brush returned by the handler becomes the
// result, and the thunk takes no ownership of it.
template <auto F>
LRESULT ReflectCtlColorThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, HBRUSH(FirstArgOf<F>*, UINT)>,
                "ON_WM_CTLCOLOR_REFLECT handlers are HBRUSH CtlColor(CDC*, UINT nCtlColor)");
  return reinterpret_cast<LRESULT>(
      (Target<F>(t)->*F)(FirstArgOf<F>::FromHandle(reinterpret_cast<HDC>(wParam)), static_cast<UINT>(lParam)));
}
// For a control that draws itself by a map entry instead of by overriding the virtual DrawItem.
// The item structure belongs to the sender and is valid only during the call.
template <auto F>
LRESULT ReflectDrawItemThunk(CCmdTarget* t, UINT, WPARAM, LPARAM lParam) {
  static_assert(kHasSignature<F, void(LPDRAWITEMSTRUCT)>,
                "ON_WM_DRAWITEM_REFLECT handlers are void DrawItem(LPDRAWITEMSTRUCT)");
  (Target<F>(t)->*F)(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  return TRUE;
}
// The handler answers by writing the item's size into the structure lParam points to; the sender
// reads it there after the return, so the pointer must not be replaced by a copy.
template <auto F>
LRESULT ReflectMeasureItemThunk(CCmdTarget* t, UINT, WPARAM, LPARAM lParam) {
  static_assert(kHasSignature<F, void(LPMEASUREITEMSTRUCT)>,
                "ON_WM_MEASUREITEM_REFLECT handlers are void MeasureItem(LPMEASUREITEMSTRUCT)");
  (Target<F>(t)->*F)(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
  return TRUE;
}
// Scroll messages: the scroll bar comes as the class the handler takes (CScrollBar, or any window class
// with FromHandle), null for a window's own bars.
template <auto F>
using ThirdArgOf = std::remove_pointer_t<std::tuple_element_t<2, typename Member<decltype(F)>::Args>>;
// The low word of wParam is the scroll code and the high word the position. For example,
// 0x00640005 is SB_THUMBTRACK at 100. Only 16 bits of position fit, so 70000 arrives as 4464; a
// handler with a larger range should ask GetScrollInfo for SIF_TRACKPOS. The position has a
// meaning only for the two thumb codes.
template <auto F>
LRESULT ScrollThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, void(UINT, UINT, ThirdArgOf<F>*)>,
                "ON_WM_HSCROLL and ON_WM_VSCROLL handlers are void Handler(UINT nSBCode, UINT nPos, CScrollBar*)");
  const auto bar = reinterpret_cast<HWND>(lParam);
  (Target<F>(t)->*F)(LOWORD(wParam), HIWORD(wParam),
                     bar ? static_cast<ThirdArgOf<F>*>(CWnd::FromHandle(bar)) : nullptr);
  return 0;
}
// lParam is ignored because the bar it would name is the control running the handler. The code and
// position are unpacked from wParam as in ScrollThunk, with the same 16-bit limit.
template <auto F>
LRESULT ReflectScrollThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM) {
  static_assert(kHasSignature<F, void(UINT, UINT)>,
                "ON_WM_HSCROLL_REFLECT and ON_WM_VSCROLL_REFLECT handlers are void Handler(UINT nSBCode, UINT nPos)");
  (Target<F>(t)->*F)(LOWORD(wParam), HIWORD(wParam));
  return 0;
}
// Runs in the owner of the item. wParam is the control's id and is 0 when the item belongs to a
// menu, so a handler that serves both should look at the structure's CtlType.
template <auto F>
LRESULT MeasureItemThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, void(int, LPMEASUREITEMSTRUCT)>,
                "ON_WM_MEASUREITEM handlers are void OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT)");
  (Target<F>(t)->*F)(static_cast<int>(wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
  return TRUE;
}
// The handler's DLGC_ flags are the message result itself. They tell the dialog manager which keys
// the control wants to keep, such as the arrows or Tab.
template <auto F>
LRESULT GetDlgCodeThunk(CCmdTarget* t, UINT, WPARAM, LPARAM) {
  static_assert(kHasSignature<F, UINT()>, "ON_WM_GETDLGCODE handlers are UINT OnGetDlgCode()");
  return (Target<F>(t)->*F)();
}

}  // namespace qz::afx

// Fills one map entry by position, so the order here must match the entry structure's fields. The
// UINT casts are needed because brace initialization refuses a negative constant such as an id of
// -1 as a narrowing conversion. A single control is a range whose first and last ids are equal.
// The trailing comma lets entries follow one another in a map without separators.
#define QZ_AFX_CONTROL_ENTRY(kind, message, code, id, idLast, thunk) \
  {qz::afx::EntryKind::kind,                                         \
   (message),                                                        \
   static_cast<UINT>(code),                                          \
   static_cast<UINT>(id),                                            \
   static_cast<UINT>(idLast),                                        \
   nullptr,                                                          \
   (thunk)},

// WM_NOTIFY `code` from control `id`: void Handler(NMHDR*, LRESULT* pResult).
#define ON_NOTIFY(code, id, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(Notify, WM_NOTIFY, code, id, id, &qz::afx::NotifyThunk<&ThisClass::memberFxn>)
// WM_NOTIFY `code` from any control id..idLast: void Handler(UINT id, NMHDR*, LRESULT*).
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(Notify, WM_NOTIFY, code, id, idLast, &qz::afx::NotifyRangeThunk<&ThisClass::memberFxn>)
// As ON_NOTIFY, BOOL Handler(UINT id, NMHDR*, LRESULT*); FALSE leaves the notification unhandled.
#define ON_NOTIFY_EX(code, id, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(Notify, WM_NOTIFY, code, id, id, &qz::afx::NotifyExThunk<&ThisClass::memberFxn>)
// Combines the two forms above: the handler gets the id to tell the controls apart, and its FALSE
// leaves that notification unhandled.
#define ON_NOTIFY_EX_RANGE(code, id, idLast, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(Notify, WM_NOTIFY, code, id, idLast, &qz::afx::NotifyExThunk<&ThisClass::memberFxn>)
// A control's WM_NOTIFY `code` about itself, in the control's own map.
#define ON_NOTIFY_REFLECT(code, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(ReflectNotify, WM_NOTIFY, code, 0, 0, &qz::afx::ReflectNotifyThunk<&ThisClass::memberFxn>)
// BOOL Handler(NMHDR*, LRESULT*); FALSE hands the notification on to the parent as well.
#define ON_NOTIFY_REFLECT_EX(code, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(ReflectNotify, WM_NOTIFY, code, 0, 0, &qz::afx::ReflectNotifyExThunk<&ThisClass::memberFxn>)
// A control's WM_COMMAND notification `code` about itself, in the control's own map: void Handler().
#define ON_CONTROL_REFLECT(code, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(ReflectCommand, WM_COMMAND, code, 0, 0, &qz::afx::ReflectCommandThunk<&ThisClass::memberFxn>)
// BOOL Handler(); FALSE hands the notification on to the parent as well.
#define ON_CONTROL_REFLECT_EX(code, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(ReflectCommand, WM_COMMAND, code, 0, 0, &qz::afx::ReflectCommandExThunk<&ThisClass::memberFxn>)
// Notification `code` from any control id..idLast: void Handler(UINT id).
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) \
  QZ_AFX_CONTROL_ENTRY(Command, WM_COMMAND, code, id, idLast, &qz::afx::ControlRangeThunk<&ThisClass::memberFxn>)

// Reflected window messages, in the control's own map.
#define ON_WM_CTLCOLOR_REFLECT()                                       \
  QZ_AFX_MESSAGE_ENTRY(qz::afx::kWmReflectBase + qz::afx::kWmCtlColor, \
                       &qz::afx::ReflectCtlColorThunk<&ThisClass::CtlColor>)
// The entry's number is the message plus kWmReflectBase, which keeps a message reflected from the
// parent distinct from one of the same kind sent straight to the control. The class using it must
// have a member with exactly the name DrawItem.
#define ON_WM_DRAWITEM_REFLECT() \
  QZ_AFX_MESSAGE_ENTRY(qz::afx::kWmReflectBase + WM_DRAWITEM, &qz::afx::ReflectDrawItemThunk<&ThisClass::DrawItem>)
// The handler name is fixed as MeasureItem, so the macro takes no argument; a class without that
// member fails to compile.
#define ON_WM_MEASUREITEM_REFLECT()                              \
  QZ_AFX_MESSAGE_ENTRY(qz::afx::kWmReflectBase + WM_MEASUREITEM, \
                       &qz::afx::ReflectMeasureItemThunk<&ThisClass::MeasureItem>)
// Binds to HScroll, not OnHScroll, so one class can handle both its own scroll messages and those
// reflected about it.
#define ON_WM_HSCROLL_REFLECT() \
  QZ_AFX_MESSAGE_ENTRY(qz::afx::kWmReflectBase + WM_HSCROLL, &qz::afx::ReflectScrollThunk<&ThisClass::HScroll>)
#define ON_WM_VSCROLL_REFLECT() \
  QZ_AFX_MESSAGE_ENTRY(qz::afx::kWmReflectBase + WM_VSCROLL, &qz::afx::ReflectScrollThunk<&ThisClass::VScroll>)
// For the window that receives the scroll message: its own bars and those of child controls arrive
// at the same OnHScroll, told apart by the third argument being null or not.
#define ON_WM_HSCROLL() QZ_AFX_MESSAGE_ENTRY(WM_HSCROLL, &qz::afx::ScrollThunk<&ThisClass::OnHScroll>)
#define ON_WM_VSCROLL() QZ_AFX_MESSAGE_ENTRY(WM_VSCROLL, &qz::afx::ScrollThunk<&ThisClass::OnVScroll>)
// For the owner's side of owner drawing. The entry names no control id, so a single OnMeasureItem
// serves all the window's owner-drawn items and has to tell them apart by its first argument.
#define ON_WM_MEASUREITEM() QZ_AFX_MESSAGE_ENTRY(WM_MEASUREITEM, &qz::afx::MeasureItemThunk<&ThisClass::OnMeasureItem>)
#define ON_WM_GETDLGCODE() QZ_AFX_MESSAGE_ENTRY(WM_GETDLGCODE, &qz::afx::GetDlgCodeThunk<&ThisClass::OnGetDlgCode>)

// The standard controls' notifications, void Handler().
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
// A button sends double-click and focus notifications only if it has the BS_NOTIFY style, apart
// from the double clicks that radio and owner-drawn buttons report anyway. Without the style these
// entries are simply never reached.
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
// EN_UPDATE comes before the altered text is drawn and EN_CHANGE after it, so resizing the control
// to fit its text belongs here.
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
// Sent when typed text is cut short by the text limit, or by the control's edge when it can't
// scroll.
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_EN_HSCROLL(id, memberFxn) ON_CONTROL(EN_HSCROLL, id, memberFxn)
#define ON_EN_VSCROLL(id, memberFxn) ON_CONTROL(EN_VSCROLL, id, memberFxn)
// A list box needs the LBS_NOTIFY style to send its selection and double-click notifications.
// SetCurSel does not cause this one, so code that changes the selection itself must also do the
// handler's work.
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_LBN_SELCANCEL(id, memberFxn) ON_CONTROL(LBN_SELCANCEL, id, memberFxn)
#define ON_LBN_SETFOCUS(id, memberFxn) ON_CONTROL(LBN_SETFOCUS, id, memberFxn)
#define ON_LBN_KILLFOCUS(id, memberFxn) ON_CONTROL(LBN_KILLFOCUS, id, memberFxn)
// Reports a choice made by the user; CComboBox::SetCurSel does not trigger it. The edit field may
// still show the old text at this point, so read the item through GetCurSel and GetLBText.
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(CBN_DBLCLK, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
// The two edit notifications come only from combo boxes with an edit field, hence not from
// CBS_DROPDOWNLIST ones.
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
// Tells that the user's choice is to be kept, while CBN_SELENDCANCEL tells that it is to be
// dropped. CBN_CLOSEUP alone doesn't distinguish the two.
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_SELENDCANCEL(id, memberFxn) ON_CONTROL(CBN_SELENDCANCEL, id, memberFxn)
// Static controls send click notifications only with the SS_NOTIFY style.
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)

// Images are held by the control and not by this object: the setters hand back the previous
// handle, and nothing here destroys either one. The caller must keep an image alive while it is
// shown and free it when it is done.
class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)

 public:
  CStatic() = default;
  // Labels usually need no id of their own, hence the default. Controls that share it can't be
  // told apart by id, so give a distinct one to any label whose notifications matter.
  BOOL Create(LPCSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID = 0xFFFF);
  HICON SetIcon(HICON hIcon) {
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon)));
  }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
  // The control must have the SS_BITMAP style to show the image. The result is the bitmap shown
  // before, or null if there was none.
  HBITMAP SetBitmap(HBITMAP hBitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
  }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
};

// Check state, highlight and images live in the button window, and each accessor sends one
// message. Override DrawItem for a BS_OWNERDRAW button; OnChildNotify brings the parent's request
// there.
class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)

 public:
  CButton() = default;
  BOOL Create(LPCSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // Returns a mix of bits for the check state, highlight and focus, so test it with a mask;
  // GetCheck gives the check state alone.
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  // Changes only the pressed look. It neither clicks the button nor alters its check state.
  void SetState(BOOL bHighlight) { SendMessage(BM_SETSTATE, bHighlight); }
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
  // Button styles are in the low 16 bits, window styles above them: 0x50010003 gives 0x0003, which
  // is BS_AUTOCHECKBOX. The button type is only the lowest bits of that, so mask with BS_TYPEMASK
  // before comparing types.
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }
  // Returns the bitmap that was set before. Ownership stays with the caller, as it does for
  // SetIcon.
  HBITMAP SetBitmap(HBITMAP hBitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
  }
  HICON SetIcon(HICON hIcon) {
    return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon)));
  }

  // Draws an owner-drawn (BS_OWNERDRAW) button; the parent's WM_DRAWITEM about it comes here.
  virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// Positions are character indexes from 0 across the whole text, line breaks included. The line
// methods are meant for multiline controls, where LineIndex and LineFromChar convert between lines
// and positions.
class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)

 public:
  CEdit() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  void GetSel(int& nStartChar, int& nEndChar) const;
  // Start is in the low word and end in the high word: a selection from 3 to 8 gives 0x00080003.
  // Positions above 65535 don't fit, so use the two-argument overload for long text.
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
  // With nothing selected, the text is inserted at the caret. With bCanUndo left FALSE, the user
  // can't undo the replacement.
  void ReplaceSel(LPCSTR lpszNewText, BOOL bCanUndo = FALSE) {
    SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText));
  }
  // Limits what the user can enter; text already there or set by the program is not shortened. 0
  // stands for the control's largest limit, not for no text. SetLimitText sends the same message
  // under its newer name.
  void LimitText(int nChars = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
  void SetLimitText(UINT nMax) { SendMessage(EM_SETLIMITTEXT, nMax); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  // The flag is set when the user edits and stays set until cleared, so call SetModify(FALSE)
  // after saving. Setting the whole window text clears it as well.
  BOOL GetModify() const { return SendMessage(EM_GETMODIFY) != 0; }
  void SetModify(BOOL bModified = TRUE) { SendMessage(EM_SETMODIFY, bModified); }
  BOOL SetReadOnly(BOOL bReadOnly = TRUE) { return SendMessage(EM_SETREADONLY, bReadOnly) != 0; }
  int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
  // Gives the position of the line's first character. -1 means the line with the caret, and a line
  // past the end yields -1.
  int LineIndex(int nLine = -1) const {
    return static_cast<int>(SendMessage(EM_LINEINDEX, static_cast<WPARAM>(nLine)));
  }
  int LineLength(int nLine = -1) const {
    return static_cast<int>(SendMessage(EM_LINELENGTH, static_cast<WPARAM>(nLine)));
  }
  // The reverse of LineIndex: any position in a line gives that line's number. -1 asks for the
  // line where the selection starts, or the caret's line if nothing is selected.
  int LineFromChar(int nIndex = -1) const {
    return static_cast<int>(SendMessage(EM_LINEFROMCHAR, static_cast<WPARAM>(nIndex)));
  }
  // Copies line nIndex into lpszBuffer (nMaxLength bytes, no terminator added); the count copied.
  int GetLine(int nIndex, LPSTR lpszBuffer, int nMaxLength) const;
  // The BYTE cast stops sign extension where char is signed: 0xB7 stays 0xB7 and doesn't become
  // 0xFFFFFFB7. A zero character makes the text readable again.
  void SetPasswordChar(char ch) { SendMessage(EM_SETPASSWORDCHAR, static_cast<BYTE>(ch)); }
  BOOL CanUndo() const { return SendMessage(EM_CANUNDO) != 0; }
  BOOL Undo() { return SendMessage(EM_UNDO) != 0; }
  // Forgets the last edit, after which CanUndo is FALSE until the next one.
  void EmptyUndoBuffer() { SendMessage(EM_EMPTYUNDOBUFFER); }
  // Deletes the selection without touching the clipboard, unlike Cut.
  void Clear() { SendMessage(WM_CLEAR); }
  void Copy() { SendMessage(WM_COPY); }
  void Cut() { SendMessage(WM_CUT); }
  void Paste() { SendMessage(WM_PASTE); }
};

// Items are addressed by index from 0, and errors come back as negative codes such as LB_ERR. An
// index is good only until items are added or removed, so it shouldn't be stored across such
// changes.
class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)

 public:
  CListBox() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  // Passing -1 clears the selection and returns LB_ERR although nothing failed. This is for
  // single-selection boxes; use SetSel for multiple selection.
  int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
  int GetSel(int nIndex) const { return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(nIndex))); }
  // The message takes the flag first and the index second, the reverse of this method. An index of
  // -1 applies the flag to all the items.
  int SetSel(int nIndex, BOOL bSelect = TRUE) { return static_cast<int>(SendMessage(LB_SETSEL, bSelect, nIndex)); }
  int GetTopIndex() const { return static_cast<int>(SendMessage(LB_GETTOPINDEX)); }
  int SetTopIndex(int nIndex) { return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(nIndex))); }
  // LB_ERR also comes back as data, so a stored value of -1 looks the same as a bad index.
  DWORD_PTR GetItemData(int nIndex) const {
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
  }
  // The box stores just the value. If it is a pointer, the caller must free what it points to
  // before DeleteString or ResetContent.
  int SetItemData(int nIndex, DWORD_PTR dwItemData) {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
  }
  int GetItemRect(int nIndex, LPRECT lpRect) const {
    return static_cast<int>(SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpRect)));
  }
  int GetItemHeight(int nIndex) const {
    return static_cast<int>(SendMessage(LB_GETITEMHEIGHT, static_cast<WPARAM>(nIndex)));
  }
  // The index matters only for LBS_OWNERDRAWVARIABLE boxes; in others all the items share one
  // height and the index should be 0.
  int SetItemHeight(int nIndex, UINT cyItemHeight) {
    return static_cast<int>(SendMessage(LB_SETITEMHEIGHT, static_cast<WPARAM>(nIndex), MAKELPARAM(cyItemHeight, 0)));
  }
  // The count leaves out the terminator, so a raw LB_GETTEXT buffer needs one character more.
  int GetTextLen(int nIndex) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(nIndex))); }
  // The item's text; empty (and LB_ERR returned) for an index out of range.
  int GetText(int nIndex, CString& rString) const;
  // With LBS_SORT the item goes to its sorted place, so use the returned index, not the old count,
  // for a following SetItemData.
  int AddString(LPCSTR lpszItem) {
    return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszItem)));
  }
  // Puts the item exactly at nIndex, even in a sorted box, and -1 appends it.
  int InsertString(int nIndex, LPCSTR lpszItem) {
    return static_cast<int>(
        SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszItem)));
  }
  // Later items move down by one, so a loop that deletes several should run from the highest index
  // to the lowest.
  int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(LB_DELETESTRING, nIndex)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  // Matches a prefix without regard to case, beginning after nStartAfter and wrapping round to the
  // top. Pass -1 to search from the first item.
  int FindString(int nStartAfter, LPCSTR lpszItem) const {
    return static_cast<int>(
        SendMessage(LB_FINDSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszItem)));
  }
  int FindStringExact(int nIndexStart, LPCSTR lpszFind) const {
    return static_cast<int>(
        SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), reinterpret_cast<LPARAM>(lpszFind)));
  }
  // Searches as FindString does and selects the match; if none is found, the selection stays as it
  // was.
  int SelectString(int nStartAfter, LPCSTR lpszItem) {
    return static_cast<int>(
        SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszItem)));
  }

  // Owner-drawn list boxes: the parent's WM_DRAWITEM and WM_MEASUREITEM about this one come here.
  virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
  // An override has to set the structure's itemHeight; the version here leaves the structure as it
  // came.
  virtual void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct);
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// Works as CListBox does, with CB_ messages and CB_ERR for errors; OnChildNotify uses the same
// owner-draw routing. The index rules are the same too: adding or removing items can shift the
// later ones.
class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)

 public:
  CComboBox() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  // -1 clears both the selection and the edit field, and returns CB_ERR without that being a
  // failure.
  int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
  DWORD_PTR GetItemData(int nIndex) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
  }
  // Only the value is kept, so memory it points to remains the caller's to free.
  int SetItemData(int nIndex, DWORD_PTR dwItemData) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
  }
  int GetLBTextLen(int nIndex) const {
    return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex)));
  }
  // The item's text; empty (and CB_ERR returned) for an index out of range.
  int GetLBText(int nIndex, CString& rString) const;
  // A CBS_SORT box chooses the place itself; the returned index says where the item went.
  int AddString(LPCSTR lpszString) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString)));
  }
  int InsertString(int nIndex, LPCSTR lpszString) {
    return static_cast<int>(
        SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszString)));
  }
  int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(CB_DELETESTRING, nIndex)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int FindString(int nStartAfter, LPCSTR lpszString) const {
    return static_cast<int>(
        SendMessage(CB_FINDSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszString)));
  }
  int FindStringExact(int nIndexStart, LPCSTR lpszFind) const {
    return static_cast<int>(
        SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), reinterpret_cast<LPARAM>(lpszFind)));
  }
  // A prefix search like FindString. A match is also copied into the edit field, while a miss
  // leaves the current selection and text alone.
  int SelectString(int nStartAfter, LPCSTR lpszString) {
    return static_cast<int>(
        SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszString)));
  }
  // Limits typing in the edit field only; longer list items can still be chosen.
  BOOL LimitText(int nMaxChars) { return SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(nMaxChars)) != 0; }
  void ShowDropDown(BOOL bShowIt = TRUE) { SendMessage(CB_SHOWDROPDOWN, bShowIt); }
  BOOL GetDroppedState() const { return SendMessage(CB_GETDROPPEDSTATE) != 0; }

  virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
  // For variable-height boxes the structure's itemID may be -1, which asks for the height of the
  // selection field and not of an item.
  virtual void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct);
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// SB_CTL in each call means that m_hWnd is itself the scroll bar, not a window that has bars at
// its edges. Moving the thumb is up to the program: after a scroll message, the handler must set
// the new position or the thumb springs back.
class CScrollBar : public CWnd {
  DECLARE_DYNAMIC(CScrollBar)

 public:
  CScrollBar() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
  // Returns the previous position. A value outside the range is brought to the nearest end, so
  // read it back with GetScrollPos if the exact place matters.
  int SetScrollPos(int nPos, BOOL bRedraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, nPos, bRedraw); }
  void GetScrollRange(int* lpMinPos, int* lpMaxPos) const { ::GetScrollRange(m_hWnd, SB_CTL, lpMinPos, lpMaxPos); }
  void SetScrollRange(int nMinPos, int nMaxPos, BOOL bRedraw = TRUE) {
    ::SetScrollRange(m_hWnd, SB_CTL, nMinPos, nMaxPos, bRedraw);
  }
  // Unlike GetScrollInfo, this leaves cbSize and fMask to the caller, who must fill in both. The
  // API returns the thumb position, not success, so TRUE here only means that a structure was
  // given.
  BOOL SetScrollInfo(LPSCROLLINFO lpScrollInfo, BOOL bRedraw = TRUE) {
    if (!lpScrollInfo) return FALSE;
    ::SetScrollInfo(m_hWnd, SB_CTL, lpScrollInfo, bRedraw);
    return TRUE;
  }
  // The default mask asks for the range, page, position and tracking position; nMask replaces any
  // fMask the caller had stored.
  BOOL GetScrollInfo(LPSCROLLINFO lpScrollInfo, UINT nMask = SIF_ALL) const;
};
