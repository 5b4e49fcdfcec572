/*
 * Creates the standard controls and carries out the calls that need more than one forwarded
 * message. Every Create goes through CreateControl with a system class name; afterwards the
 * methods reach the control by SendMessage or, for the scroll bar, by the scroll API. Text, items
 * and selection live in the window and not in these objects, so a window has to exist before the
 * other methods can give real answers. Owner-draw messages travel the other way, through
 * OnChildNotify into the virtual DrawItem and MeasureItem.
 */
#include "framework/afxctl.h"

IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

namespace {

// A child of the system's class; the object takes its messages from its first one after creation.
BOOL CreateControl(CWnd& wnd, LPCSTR className, LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // WS_CHILD is added here, so callers pass only the remaining styles, WS_VISIBLE among them.
  return wnd.CreateEx(0, className, text, style | WS_CHILD, rect, parent, id);
}

// Text of a list item, bounded by the length the control reports.
int ItemText(const CWnd& wnd, UINT lenMsg, UINT textMsg, int index, CString& out) {
  out.Empty();
  const LRESULT length = wnd.SendMessage(lenMsg, static_cast<WPARAM>(index));
  // A negative length is the control's error code; it is returned with out already emptied.
  if (length < 0) return static_cast<int>(length);
  LPSTR buffer = out.GetBuffer(static_cast<int>(length));
  const LRESULT got = wnd.SendMessage(textMsg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  // The terminator goes after the characters copied: length 5 and got 5 put it at buffer[5]. A
  // failed copy, or a count above length, puts it at 0 and leaves out empty. ReleaseBuffer must
  // come afterwards, since it finds the new length by the terminator.
  buffer[got >= 0 && got <= length ? got : 0] = '\0';
  out.ReleaseBuffer();
  return got < 0 ? static_cast<int>(got) : out.GetLength();
}

}  // namespace

BOOL CStatic::Create(LPCSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControl(*this, "STATIC", lpszText, dwStyle, rect, pParentWnd, nID);
}

BOOL CButton::Create(LPCSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControl(*this, "BUTTON", lpszCaption, dwStyle, rect, pParentWnd, nID);
}

// An owner-drawn button's class draws it; this one has nothing to draw.
void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  if (pResult) *pResult = TRUE;
  return TRUE;
}

BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControl(*this, "EDIT", "", dwStyle, rect, pParentWnd, nID);
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
  DWORD start = 0, end = 0;
  // The pointers receive full 32-bit positions, whereas the message's return value packs each
  // position into 16 bits.
  SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  nStartChar = static_cast<int>(start);
  nEndChar = static_cast<int>(end);
}

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
  // A range of 0 to -1 selects all the text; a start of -1 removes the selection.
  SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
  if (!bNoScroll) SendMessage(EM_SCROLLCARET);
}

int CEdit::GetLine(int nIndex, LPSTR lpszBuffer, int nMaxLength) const {
  if (!lpszBuffer || nMaxLength < static_cast<int>(sizeof(WORD))) return 0;
  // The first word of the buffer says how much it takes.
  const WORD room = static_cast<WORD>(nMaxLength > 0xFFFF ? 0xFFFF : nMaxLength);
  // Low byte first, as a WORD lies in memory: a room of 300 is 0x012C and is stored as 0x2C, 0x01.
  // Writing single bytes puts no alignment demand on the caller's buffer.
  lpszBuffer[0] = static_cast<char>(room & 0xFF);
  lpszBuffer[1] = static_cast<char>(room >> 8);
  return static_cast<int>(SendMessage(EM_GETLINE, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszBuffer)));
}

namespace {
// The list box's and combo box's reflected owner-draw messages, answered by their own class.
template <class Control>
BOOL OwnerDrawChildNotify(Control& control, UINT message, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_DRAWITEM) {
    control.DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  } else if (message == WM_MEASUREITEM) {
    control.MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
  } else {
    // FALSE, with *pResult untouched, lets the caller try CWnd's handling next.
    return FALSE;
  }
  if (pResult) *pResult = TRUE;
  return TRUE;
}
}  // namespace

BOOL CListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControl(*this, "LISTBOX", "", dwStyle, rect, pParentWnd, nID);
}

int CListBox::GetText(int nIndex, CString& rString) const {
  return ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, nIndex, rString);
}

void CListBox::DrawItem(LPDRAWITEMSTRUCT) {}
void CListBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // The || stops at the first taker, so CWnd sees only what the owner-draw helper refused.
  return OwnerDrawChildNotify(*this, message, lParam, pResult) || CWnd::OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControl(*this, "COMBOBOX", "", dwStyle, rect, pParentWnd, nID);
}

int CComboBox::GetLBText(int nIndex, CString& rString) const {
  return ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, nIndex, rString);
}

void CComboBox::DrawItem(LPDRAWITEMSTRUCT) {}
void CComboBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return OwnerDrawChildNotify(*this, message, lParam, pResult) || CWnd::OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CScrollBar::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControl(*this, "SCROLLBAR", "", dwStyle, rect, pParentWnd, nID);
}

BOOL CScrollBar::GetScrollInfo(LPSCROLLINFO lpScrollInfo, UINT nMask) const {
  if (!lpScrollInfo) return FALSE;
  // The API rejects a structure with the wrong cbSize, so it is filled in here and callers need
  // not set it.
  lpScrollInfo->cbSize = sizeof(SCROLLINFO);
  lpScrollInfo->fMask = nMask;
  return ::GetScrollInfo(m_hWnd, SB_CTL, lpScrollInfo);
}
