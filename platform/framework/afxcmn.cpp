/*
 * Turns method calls on the control classes into messages to the windows behind them. A Create
 * call comes first, registering the common control classes and making the window; the other
 * methods then pack their arguments into a message and cast its result back. No item, range or
 * tool is stored here, so the control holds the state. The tooltip methods share one helper that
 * builds a tool's identity, which is how a later call finds the tool an earlier one added.
 */
#include "framework/afxcmn.h"

#include "framework/winapp.h"
#include "resources/restypes.h"

IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)
IMPLEMENT_DYNAMIC(CAnimateCtrl, CWnd)

namespace {

// Shared by the tab, slider and animation controls. The window classes must be registered before
// CreateEx can name them, and WS_CHILD is added whatever style the caller gives.
BOOL CreateCommonControl(CWnd& wnd, LPCSTR className, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  InitCommonControls();
  return wnd.CreateEx(0, className, "", style | WS_CHILD, rect, parent, id);
}

}  // namespace

// ---- CTabCtrl ----

BOOL CTabCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateCommonControl(*this, WC_TABCONTROLA, dwStyle, rect, pParentWnd, nID);
}

// The caller sets mask to choose which fields are filled; to get the text it also supplies pszText
// and the buffer size in cchTextMax.
BOOL CTabCtrl::GetItem(int nItem, TCITEM* pTabCtrlItem) const {
  return static_cast<BOOL>(
      SendMessage(TCM_GETITEMA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
}

BOOL CTabCtrl::SetItem(int nItem, TCITEM* pTabCtrlItem) {
  return static_cast<BOOL>(
      SendMessage(TCM_SETITEMA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
}

LONG CTabCtrl::InsertItem(int nItem, TCITEM* pTabCtrlItem) {
  return static_cast<LONG>(
      SendMessage(TCM_INSERTITEMA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
}

LONG CTabCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
  TCITEM item{};
  item.mask = TCIF_TEXT;
  // The structure also serves for reading text back, so its pointer is not const; inserting only
  // reads it.
  item.pszText = const_cast<LPSTR>(lpszItem);
  return InsertItem(nItem, &item);
}

LONG CTabCtrl::InsertItem(int nItem, LPCSTR lpszItem, LPARAM lParam) {
  TCITEM item{};
  // A field counts only if mask names it; without TCIF_PARAM the control would ignore lParam.
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = const_cast<LPSTR>(lpszItem);
  item.lParam = lParam;
  return InsertItem(nItem, &item);
}

BOOL CTabCtrl::GetItemRect(int nItem, LPRECT lpRect) const {
  return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
}

// Gives the tab under the point, or -1 when there is none; the control also writes the hit flags
// into the structure.
int CTabCtrl::HitTest(TCHITTESTINFO* pHitTestInfo) const {
  return static_cast<int>(SendMessage(TCM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
}

// ---- CSliderCtrl ----

BOOL CSliderCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateCommonControl(*this, TRACKBAR_CLASSA, dwStyle, rect, pParentWnd, nID);
}

void CSliderCtrl::GetRange(int& nMin, int& nMax) const {
  nMin = GetRangeMin();
  nMax = GetRangeMax();
}

void CSliderCtrl::SetRange(int nMin, int nMax, BOOL bRedraw) {
  // The first message asks for no redraw, so the slider is not painted with one new and one old
  // bound. bRedraw takes effect with the second.
  SendMessage(TBM_SETRANGEMIN, FALSE, nMin);
  SendMessage(TBM_SETRANGEMAX, bRedraw, nMax);
}

// ---- CToolTipCtrl ----

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
  InitCommonControls();
  // The tooltip works out its own place and size when it shows, so defaults are enough here.
  return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | dwStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, nullptr);
}

// Builds the pair, hwnd and uId, by which the tooltip knows a tool. For a button in a dialog with
// nIDTool 0 it is the dialog and the button's handle; for area 7 of the dialog it is the dialog
// and 7. Later calls must pass the same pWnd and nIDTool as AddTool did.
void CToolTipCtrl::FillInToolInfo(TOOLINFO& ti, CWnd* pWnd, UINT_PTR nIDTool) const {
  // Cleared first, so fields that a caller does not set reach the control as zero.
  ti = TOOLINFO{};
  ti.cbSize = sizeof ti;
  HWND hwnd = pWnd ? pWnd->GetSafeHwnd() : nullptr;
  if (nIDTool == 0) {
    ti.hwnd = ::GetParent(hwnd);
    ti.uFlags = TTF_IDISHWND;
    ti.uId = reinterpret_cast<UINT_PTR>(hwnd);
  } else {
    ti.hwnd = hwnd;
    ti.uId = nIDTool;
  }
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
  TOOLINFO ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  // Matters for tools with an id of their own; for a whole window the control ignores the
  // rectangle. A null pointer leaves it empty.
  if (lpRectTool) ti.rect = *lpRectTool;
  ti.lpszText = const_cast<LPSTR>(lpszText);
  return static_cast<BOOL>(SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
  TOOLINFO ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  if (lpRectTool) ti.rect = *lpRectTool;
  // lpszText carries a string number here, not an address, and hinst tells the control which
  // module to load it from.
  ti.hinst = AfxGetResourceHandle();
  ti.lpszText = MAKEINTRESOURCEA(nIDText);
  return static_cast<BOOL>(SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
  TOOLINFO ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::UpdateTipText(LPCSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool) {
  TOOLINFO ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  ti.lpszText = const_cast<LPSTR>(lpszText);
  SendMessage(TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::SetToolRect(CWnd* pWnd, UINT_PTR nIDTool, LPCRECT lpRect) {
  TOOLINFO ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  if (lpRect) ti.rect = *lpRect;
  SendMessage(TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::GetText(CString& str, CWnd* pWnd, UINT_PTR nIDTool) const {
  TOOLINFO ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  // The room reserved in the string and the size told to the control must stay the same, or the
  // control could write past the buffer.
  constexpr int kRoom = 1025;
  ti.lpszText = str.GetBuffer(kRoom);
  SendMessage(TTM_GETTEXTA, kRoom, reinterpret_cast<LPARAM>(&ti));
  // -1 has the string measure itself up to the terminator, since the text's length is not known
  // here.
  str.ReleaseBuffer(-1);
}

// ---- CAnimateCtrl ----

BOOL CAnimateCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateCommonControl(*this, ANIMATE_CLASSA, dwStyle, rect, pParentWnd, nID);
}

BOOL CAnimateCtrl::Open(UINT nID) {
  // The module goes in wParam because the clip is named by a resource number, which means nothing
  // without it.
  return static_cast<BOOL>(SendMessage(ACM_OPEN, reinterpret_cast<WPARAM>(AfxGetResourceHandle()),
                                       reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(nID))));
}

BOOL CAnimateCtrl::Play(UINT nFrom, UINT nTo, UINT nRep) {
  // Both frames share one 32-bit parameter, 16 bits each: from 2 to 5 is packed as 0x00050002.
  const WORD to = nTo == static_cast<UINT>(-1) ? 0xFFFF : static_cast<WORD>(nTo);
  return static_cast<BOOL>(
      SendMessage(ACM_PLAY, static_cast<WPARAM>(static_cast<int>(nRep)), MAKELPARAM(static_cast<WORD>(nFrom), to)));
}
