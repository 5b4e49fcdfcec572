// CWnd: the framework's window object, bound to one window handle.
//
// Windows made by Create/CreateEx or SubclassWindow run their messages through AfxWndProc, which finds
// the object and calls its WindowProc: the message map first, DefWindowProc when no entry takes it.
// The binding of handles to objects is process-wide; an object and its window are used on the window's
// thread. FromHandle gives a temporary object for a window no object is bound to; temporaries belong to
// the calling thread and are deleted when its message loop next goes idle outside any message handler,
// so a temporary must not be kept beyond the message that asked for it.
//
// Destruction: WM_NCDESTROY unbinds the object and then calls PostNcDestroy, once; a window object made
// on the heap overrides it with `delete this`. When creation fails, PostNcDestroy has run as well.
#pragma once

#include "framework/afxtypes.h"
#include "framework/cmdtarget.h"
#include "framework/cstring.h"
#include "user/dialogs.h"

class CWnd;
class CDC;
class CMenu;
class CFont;
struct DRAWITEMSTRUCT;
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// A window class of the framework (its procedure AfxWndProc) with these attributes, registered on first
// use; the name stays valid for the life of the process.
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                           HICON hIcon = nullptr);

namespace qz::afx {
// Deletes the calling thread's temporary window objects unless a message handler of this thread is
// running; returns how many went. The message loop calls it when idle.
int FreeTemporaryWindows();
}  // namespace qz::afx

class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)

 public:
  CWnd() = default;
  // Destroys a window still bound to this object.
  ~CWnd() override;

  HWND m_hWnd = nullptr;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // The object bound to the window, else a temporary one (null for null or a handle that is no window).
  static CWnd* FromHandle(HWND hwnd);
  // The object bound to the window, or null.
  static CWnd* FromHandlePermanent(HWND hwnd);
  // Binds an existing window without taking its messages; fails when either side is already bound.
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Binds an existing window and routes its messages through this object; DefWindowProc then calls
  // the window's previous procedure.
  BOOL SubclassWindow(HWND hwnd);
  // Gives the window its previous procedure back and unbinds it.
  HWND UnsubclassWindow();
  // Subclasses the parent's child with control id nID.
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

  // A child window (WS_CHILD is added) of the given class, or of the framework's default class when
  // null.
  virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                      UINT nID, LPVOID pContext = nullptr);
  virtual BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                        int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
  virtual BOOL DestroyWindow();

  // Hooks of the framework's message flow, in the order a message meets them.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // WM_NOTIFY: offered to the control that sent it first (reflection), then to this object's map.
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  // A message this window sent its parent about itself (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM,
  // WM_MEASUREITEM, WM_CTLCOLOR*, WM_HSCROLL, WM_VSCROLL), handed back by the parent; TRUE when this
  // window handled it, so the parent does not. The default looks in the map's reflected entries.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  // Hands the message being handled now to the child's object (when it has one) as OnChildNotify.
  static BOOL ReflectLastMsg(HWND hWndChild, LRESULT* pResult = nullptr);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default handling of the message being handled now.
  LRESULT Default();

  // Offers `pMsg` to PreTranslateMessage of the window objects from its window up through its parents,
  // ending at hWndStop; true when one of them took it.
  static BOOL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg);

  // Insertion points for SetWindowPos.
  static const CWnd wndTop;
  static const CWnd wndBottom;
  static const CWnd wndTopMost;
  static const CWnd wndNoTopMost;

  // Wrappers of the window functions.
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
  }
  void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) {
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint);
  }
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
  }
  void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
  void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
  void ClientToScreen(LPPOINT lpPoint) const { ::ClientToScreen(m_hWnd, lpPoint); }
  void ScreenToClient(LPPOINT lpPoint) const { ::ScreenToClient(m_hWnd, lpPoint); }
  // Centres the window over its owner (a child: over its parent's client area), else over
  // pAlternateOwner, or over the screen when there is none or it is hidden or minimized; kept on the
  // screen.
  void CenterWindow(CWnd* pAlternateOwner = nullptr);

  void SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }
  int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
  }
  void GetWindowText(CString& rString) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
  int GetDlgCtrlID() const { return static_cast<int>(::GetWindowLongPtrA(m_hWnd, GWLP_ID)); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
  }
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) {
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
  }
  BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

  // The child with control id nID (a temporary object when none is bound to it), or null.
  CWnd* GetDlgItem(int nID) const;
  void SetDlgItemText(int nID, LPCSTR lpszString) { ::SetDlgItemTextA(m_hWnd, nID, lpszString); }
  int GetDlgItemText(int nID, CString& rString) const;
  void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE) { ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned); }
  UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
  }
  void CheckDlgButton(int nIDButton, UINT nCheck) { ::CheckDlgButton(m_hWnd, nIDButton, nCheck); }
  UINT IsDlgButtonChecked(int nIDButton) const { return ::IsDlgButtonChecked(m_hWnd, nIDButton); }
  void CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck) {
    ::CheckRadioButton(m_hWnd, nIDFirst, nIDLast, nIDCheck);
  }
  // The id of the checked button among nIDFirst..nIDLast, or 0.
  int GetCheckedRadioButton(int nIDFirst, int nIDLast) const;
  LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
  }
  CWnd* GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const {
    return FromHandle(::GetNextDlgTabItem(m_hWnd, pWndCtl ? pWndCtl->m_hWnd : nullptr, bPrevious));
  }
  CWnd* GetNextDlgGroupItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const {
    return FromHandle(::GetNextDlgGroupItem(m_hWnd, pWndCtl ? pWndCtl->m_hWnd : nullptr, bPrevious));
  }
  // The font the window draws with (a temporary object), or null for the system font.
  CFont* GetFont() const;
  void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
  CWnd* GetWindow(UINT nCmd) const { return FromHandle(::GetWindow(m_hWnd, nCmd)); }
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  BOOL IsChild(const CWnd* pWnd) const { return pWnd && ::IsChild(m_hWnd, pWnd->m_hWnd); }
  // The first ancestor that is not a child window (itself when it is none).
  CWnd* GetTopLevelParent() const;
  // The window a message box or modal dialog of pParent (the main window when null) is owned by: its
  // top-level window (with no parent given, the main window's last active pop-up). When pWndTop is
  // given, the top-level window above the owner is disabled if it was enabled and is not the owner
  // itself, and *pWndTop names it (else null), for the caller to enable again.
  static HWND GetSafeOwner_(HWND hParent, HWND* pWndTop);
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  CWnd* GetLastActivePopup() const { return FromHandle(::GetLastActivePopup(m_hWnd)); }
  // Menus (framework/afxmenu.h): the window's copy of the system menu (null after a revert), its menu bar.
  CMenu* GetSystemMenu(BOOL bRevert) const;
  CMenu* GetMenu() const;
  BOOL SetMenu(CMenu* pMenu);
  void DrawMenuBar();

  void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
  void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, lpRect, bErase); }
  void ValidateRect(LPCRECT lpRect) { ::ValidateRect(m_hWnd, lpRect); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }

  BOOL SetProp(LPCSTR lpszString, HANDLE hData) { return ::SetPropA(m_hWnd, lpszString, hData); }
  HANDLE GetProp(LPCSTR lpszString) const { return ::GetPropA(m_hWnd, lpszString); }
  HANDLE RemoveProp(LPCSTR lpszString) { return ::RemovePropA(m_hWnd, lpszString); }

 protected:
  // Called before the window is made; may change what is made, or refuse (FALSE).
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  // Called after WM_NCDESTROY has unbound the window; the last call the object gets from its window.
  virtual void PostNcDestroy();

  // Default handlers: each does the default handling of its message. A map entry of a derived class
  // names its own handler of the same form.
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnDestroy();
  afx_msg void OnNcDestroy();  // unbinds and calls PostNcDestroy: an override calls it last
  afx_msg void OnClose();
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnMove(int x, int y);
  afx_msg void OnPaint();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnSetFocus(CWnd* pOldWnd);
  afx_msg void OnKillFocus(CWnd* pNewWnd);
  afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
  afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnRButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg BOOL OnQueryNewPalette();
  afx_msg void OnPaletteChanged(CWnd* pFocusWnd);
  afx_msg BOOL OnCopyData(CWnd* pWnd, COPYDATASTRUCT* pCopyDataStruct);
  afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnEndSession(BOOL bEnding);
  afx_msg BOOL OnQueryEndSession();
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

  WNDPROC m_pfnSuper = nullptr;  // the procedure a subclassed window had

  DECLARE_MESSAGE_MAP()

 private:
  explicit CWnd(HWND special) : m_hWnd(special) {}
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  // Unbinds after the window's WM_NCDESTROY and calls PostNcDestroy.
  void NcDestroyed();
};
