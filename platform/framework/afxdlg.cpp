/*
 * Makes windows from dialog templates, runs them modally or modeless, and moves values between
 * their controls and the dialog's members. CreateFrom leaves the object in a thread-local slot,
 * and AfxDlgProc takes it from there at the first message and binds it to the window. DoModal then
 * pumps messages until EndDialog sets a flag that the loop tests. UpdateData runs DoDataExchange
 * in one direction; a refused value throws from Fail and is caught in UpdateData. The DDV routines
 * depend on the control last prepared by a DDX routine, so the order of calls matters.
 */
#include "framework/afxdlg.h"

#include <cstdio>
#include <vector>

#include "framework/winapp.h"
#include "framework/winthread.h"
#include "resources/resourceapi.h"
#include "user/userinput.h"

namespace {

// The dialog whose window is being made on this thread, bound at its first dialog-procedure message.
thread_local CDialog* t_creatingDialog = nullptr;

// The exchange's way out of DoDataExchange once a routine refused a value.
struct DataExchangeFailure {};

// Messages whose answer is the dialog procedure's own return value, not DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  // The dialog manager takes the brush of a WM_CTLCOLOR message and the focus answer of
  // WM_INITDIALOG from the return value itself.
  return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_INITDIALOG;
}

// Gives an empty string when the id has no string.
CString LoadText(UINT id) {
  std::vector<char> buffer(256);
  for (;;) {
    const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) return CString();
    // A string that fills the buffer may have been cut: read it again into more room (strings are at
    // most 65535 characters).
    if (n < static_cast<int>(buffer.size()) - 1 || buffer.size() > 0x10000) return CString(buffer.data(), n);
    // A 300-character string first comes back cut to 255, which is not below 255, so it is read
    // again with 1024 bytes.
    buffer.resize(buffer.size() * 4);
  }
}

// Does not return, since Fail throws. The box comes first, so the focus Fail sets is not lost to
// it.
void Refuse(CDataExchange* pDX, const char* text) {
  AfxMessageBox(text, MB_ICONEXCLAMATION);
  pDX->Fail();
}

}  // namespace

// The data exchange.

HWND CDataExchange::PrepareCtrl(int nIDC) {
  const HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
  // Stored even when null, so that Fail cannot point the user at the control of an earlier
  // routine.
  m_hWndLastControl = control;
  m_bEditLastControl = FALSE;
  return control;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
  const HWND control = PrepareCtrl(nIDC);
  m_bEditLastControl = control != nullptr;
  return control;
}

void CDataExchange::Fail() {
  // Only a refused save points the user at the control; a failed load has nothing to show.
  if (m_bSaveAndValidate && m_hWndLastControl && ::IsWindow(m_hWndLastControl)) {
    ::SetFocus(m_hWndLastControl);
    if (m_bEditLastControl) ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
  }
  // Unwinds through the dialog's DoDataExchange to UpdateData. An override that catches all
  // exceptions would turn a refusal into a pass.
  throw DataExchangeFailure{};
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  const HWND control = pDX->PrepareEditCtrl(nIDC);
  // A missing control leaves the member as it was, in both directions.
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    CWnd::FromHandle(control)->GetWindowText(value);
  } else {
    ::SetWindowTextA(control, value);
  }
}

namespace {
// A number typed into a control: its value, or a refusal that names what the control takes.
template <class T>
void ExchangeNumber(CDataExchange* pDX, int nIDC, T& value, BOOL isSigned) {
  const HWND control = pDX->PrepareEditCtrl(nIDC);
  if (!control) return;
  if (!pDX->m_bSaveAndValidate) {
    ::SetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, static_cast<UINT>(value), isSigned);
    return;
  }
  // Zero is a valid number, so failure is reported through this flag. Empty text, other characters
  // and numbers out of range all clear it.
  BOOL translated = FALSE;
  const UINT v = ::GetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, &translated, isSigned);
  if (!translated) Refuse(pDX, isSigned ? "Please enter a whole number." : "Please enter a positive whole number.");
  // Reached only with a translated number, so a refusal keeps the old value. The cast restores the
  // sign: -5 arrives as 0xFFFFFFFB.
  value = static_cast<T>(v);
}
}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) { ExchangeNumber(pDX, nIDC, value, TRUE); }
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) { ExchangeNumber(pDX, nIDC, value, FALSE); }

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  const HWND control = pDX->PrepareCtrl(nIDC);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
  } else {
    // A member outside 0 to 2 shows as unchecked.
    const UINT state = value < 0 || value > 2 ? BST_UNCHECKED : static_cast<UINT>(value);
    ::SendMessageA(control, BM_SETCHECK, state, 0);
  }
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& index) {
  const HWND first = pDX->PrepareCtrl(nIDC);
  if (!first) return;
  // Stays -1 when no button is checked, and lets the test below take just the first checked one.
  if (pDX->m_bSaveAndValidate) index = -1;
  int i = 0;
  // The group runs from the first button to the window before the next WS_GROUP.
  for (HWND h = first; h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    // The first button usually carries WS_GROUP itself, so it is exempt from the test.
    if (h != first && (::GetWindowLongA(h, GWL_STYLE) & WS_GROUP)) break;
    // Other controls inside the group are passed over without counting. With button, label,
    // button, button, the last button has index 2, not 3.
    if (!(::SendMessageA(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) continue;
    if (pDX->m_bSaveAndValidate) {
      if (index < 0 && ::SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED) index = i;
    } else {
      ::SendMessageA(h, BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ++i;
  }
}

namespace {
// A list item's text, bounded by the length the control reports.
void ItemText(HWND control, UINT lenMsg, UINT textMsg, LRESULT index, CString& out) {
  out.Empty();
  // A negative index is the list's answer for no selection; the result is then the empty string
  // set above.
  const LRESULT length = index < 0 ? -1 : ::SendMessageA(control, lenMsg, static_cast<WPARAM>(index), 0);
  if (length <= 0) return;
  LPSTR buffer = out.GetBuffer(static_cast<int>(length));
  const LRESULT got = ::SendMessageA(control, textMsg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  // The terminator may land at buffer[length], so the buffer needs length + 1 bytes. An answer
  // outside 0 to length, an error included, gives an empty string.
  buffer[got >= 0 && got <= length ? got : 0] = '\0';
  out.ReleaseBuffer();
}
}  // namespace

void DDX_LBString(CDataExchange* pDX, int nIDC, CString& value) {
  const HWND control = pDX->PrepareCtrl(nIDC);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    // Loading, below, searches from the top of the list for an item that begins with the value,
    // and clears the selection when there is none.
    ItemText(control, LB_GETTEXTLEN, LB_GETTEXT, ::SendMessageA(control, LB_GETCURSEL, 0, 0), value);
  } else if (::SendMessageA(control, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(static_cast<LPCSTR>(value))) == LB_ERR) {
    ::SendMessageA(control, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
}

void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index) {
  const HWND control = pDX->PrepareCtrl(nIDC);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    // With no selection this is LB_ERR, which is -1; loading -1 clears the selection again, so the
    // state survives a round trip.
    index = static_cast<int>(::SendMessageA(control, LB_GETCURSEL, 0, 0));
  } else {
    ::SendMessageA(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
  const HWND control = pDX->PrepareCtrl(nIDC);
  if (!control) return;
  // The low two bits of the style hold the kind of combo box as a number from 1 to 3, so they are
  // compared as a whole. A test for the CBS_DROPDOWNLIST bits alone would also match the other
  // kinds.
  const bool hasEdit = (static_cast<DWORD>(::GetWindowLongA(control, GWL_STYLE)) & 0x3) != CBS_DROPDOWNLIST;
  if (pDX->m_bSaveAndValidate) {
    if (hasEdit) {
      CWnd::FromHandle(control)->GetWindowText(value);
    } else {
      ItemText(control, CB_GETLBTEXTLEN, CB_GETLBTEXT, ::SendMessageA(control, CB_GETCURSEL, 0, 0), value);
    }
  } else if (::SendMessageA(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(static_cast<LPCSTR>(value))) == CB_ERR) {
    if (hasEdit) {
      ::SetWindowTextA(control, value);
    } else {
      ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    }
  }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  const HWND control = pDX->PrepareCtrl(nIDC);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    // As for a list box, -1 stands for no selection both ways.
    index = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
  } else {
    ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // Once bound, this returns before PrepareCtrl, so the last control remains the one an earlier
  // routine prepared.
  if (rControl.m_hWnd) return;
  const HWND control = pDX->PrepareCtrl(nIDC);
  if (control) rControl.SubclassWindow(control);
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (pDX->m_bSaveAndValidate) {
    // A value of exactly nChars passes. A refusal puts the focus on the last prepared control,
    // which is why the DDX_Text must come just before.
    if (value.GetLength() > nChars) {
      char text[96];
      std::snprintf(text, sizeof text, "Please enter no more than %d characters.", nChars);
      Refuse(pDX, text);
    }
  } else if (pDX->m_hWndLastControl && pDX->m_bEditLastControl) {
    ::SendMessageA(pDX->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
  }
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
  // Both bounds are allowed: with 1 to 10, 10 passes and 11 is refused. Loading checks nothing, so
  // a member out of range is still shown.
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  char text[96];
  std::snprintf(text, sizeof text, "Please enter a number from %d to %d.", minVal, maxVal);
  Refuse(pDX, text);
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
  // Compared unsigned, so a value such as 3000000000 is not taken for a negative number.
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  char text[96];
  std::snprintf(text, sizeof text, "Please enter a number from %u to %u.", minVal, maxVal);
  Refuse(pDX, text);
}

// The dialog procedure.

INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // FALSE leaves the message to the dialog manager's default handling.
  if (CWnd::FromHandlePermanent(hwnd)) return FALSE;  // the map had it first
  CDialog* dialog = t_creatingDialog;
  if (!dialog || dialog->m_hWnd) return FALSE;
  // Emptied before the binding, so a dialog window made while this message is handled cannot take
  // the same object.
  t_creatingDialog = nullptr;
  if (!dialog->SubclassWindow(hwnd)) return FALSE;
  // This first message came past the map: it goes round again, through the map to the dialog manager.
  const LRESULT result = AfxWndProc(hwnd, message, wParam, lParam);
  if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
  // The handler may have destroyed the window, so it is checked before its result is stored.
  if (::IsWindow(hwnd)) ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

// CDialog.

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_pParentWnd(pParentWnd), m_nIDHelp(nIDTemplate) {
  SetTemplateName(MAKEINTRESOURCEA(nIDTemplate));
}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd) : m_pParentWnd(pParentWnd) {
  SetTemplateName(lpszTemplateName);
}

CDialog::~CDialog() {
  // Otherwise the slot would point at a dead object, and the next dialog window on this thread
  // would be bound to it.
  if (t_creatingDialog == this) t_creatingDialog = nullptr;
}

// An integer id, or null, is kept as the pointer value. A string is copied, so the caller's may go
// away, and m_lpszTemplateName then points into m_strTemplateName; change the two together.
void CDialog::SetTemplateName(LPCSTR name) {
  if (IS_INTRESOURCE(name)) {
    m_strTemplateName.clear();
    m_lpszTemplateName = name;
  } else {
    m_strTemplateName = name ? name : "";
    m_lpszTemplateName = m_strTemplateName.c_str();
  }
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  SetTemplateName(MAKEINTRESOURCEA(nIDTemplate));
  if (!m_nIDHelp) m_nIDHelp = nIDTemplate;
  return Create(m_lpszTemplateName, pParentWnd);
}

BOOL CDialog::Create(LPCSTR lpszTemplateName, CWnd* pParentWnd) {
  // The same pointer means the stored template, as when the overload above calls this one.
  if (lpszTemplateName != m_lpszTemplateName) SetTemplateName(lpszTemplateName);
  // A null parent keeps the one from the constructor.
  if (pParentWnd) m_pParentWnd = pParentWnd;
  return CreateFrom(m_lpszTemplateName, nullptr, m_pParentWnd);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
  if (pParentWnd) m_pParentWnd = pParentWnd;
  return lpDialogTemplate ? CreateFrom(nullptr, lpDialogTemplate, m_pParentWnd) : FALSE;
}

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
  if (!lpDialogTemplate) return FALSE;
  // The pointer is kept, not a copy, so the template's memory must last until DoModal has made the
  // window.
  m_lpDialogTemplate = lpDialogTemplate;
  if (pParentWnd) m_pParentWnd = pParentWnd;
  return TRUE;
}

BOOL CDialog::CreateFrom(LPCSTR name, LPCDLGTEMPLATE indirect, CWnd* pParentWnd) {
  if (m_hWnd || (!name && !indirect)) return FALSE;
  const HWND owner = pParentWnd ? pParentWnd->m_hWnd : nullptr;
  CDialog* const outer = t_creatingDialog;
  t_creatingDialog = this;
  const HINSTANCE instance = AfxGetResourceHandle();
  const HWND hwnd = name ? ::CreateDialogParamA(instance, name, owner, &AfxDlgProc, 0)
                         : ::CreateDialogIndirectParamA(instance, indirect, owner, &AfxDlgProc, 0);
  // Still set means no first message came, so creation failed early; AfxDlgProc empties the slot
  // when it takes the object.
  if (t_creatingDialog == this) t_creatingDialog = outer;
  return hwnd != nullptr;
}

HWND CDialog::OwnerForModal() const {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!owner) {
    CWnd* main = AfxGetMainWnd();
    owner = main ? main->m_hWnd : nullptr;
  }
  // A modal dialog is owned by a top-level window.
  while (owner && (::GetWindowLongA(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
  return owner;
}

INT_PTR CDialog::DoModal() {
  // An object that already has a window cannot run modally.
  if (m_hWnd || (!m_lpszTemplateName && !m_lpDialogTemplate)) return -1;
  const HWND owner = OwnerForModal();
  // The owner is disabled before the dialog exists, as its WM_INITDIALOG may ask.
  if (owner && ::IsWindowEnabled(owner)) {
    ::EnableWindow(owner, FALSE);
    // Remembered only when it was enabled here: an owner that an outer modal dialog had already
    // disabled must stay disabled when this one ends.
    m_hWndDisabledOwner = owner;
  }
  m_bEnded = false;
  m_nModalResult = -1;
  // Set before creation, because OnInitDialog may already call EndDialog, which records its result
  // only while this is true.
  m_bInModalLoop = true;
  bool quit = false;
  WPARAM quitCode = 0;
  // A template in memory takes precedence over a name.
  const BOOL made = CreateFrom(m_lpDialogTemplate ? nullptr : m_lpszTemplateName, m_lpDialogTemplate,
                               owner ? CWnd::FromHandle(owner) : nullptr);
  const HWND dialog = m_hWnd;
  if (made && dialog) {
    // Shows a template that lacks WS_VISIBLE, unless WM_INITDIALOG already ended the dialog.
    if (!m_bEnded && !::IsWindowVisible(dialog)) {
      ::ShowWindow(dialog, SW_SHOWNORMAL);
      ::UpdateWindow(dialog);
    }
    CWinThread* thread = AfxGetThread();
    while (!m_bEnded && ::IsWindow(dialog)) {
      MSG msg;
      const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0) {
        quit = true;
        quitCode = msg.wParam;
        break;
      }
      // An error from GetMessage ends the loop as well, with IDCANCEL as the result.
      if (got < 0) break;
      const BOOL taken = thread ? thread->PreTranslateMessage(&msg) : CWnd::WalkPreTranslateTree(dialog, &msg);
      if (!taken) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
  }
  m_bInModalLoop = false;
  if (m_hWndDisabledOwner) {
    ::EnableWindow(m_hWndDisabledOwner, TRUE);
    m_hWndDisabledOwner = nullptr;
  }
  INT_PTR result = -1;
  // A dialog that was made but left the loop without EndDialog, for instance because its window
  // was destroyed, counts as cancelled.
  if (made) result = m_bEnded ? m_nModalResult : IDCANCEL;
  if (m_hWnd) {
    // The owner gets the activation back before the dialog goes, so it never passes to another window.
    if (owner && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(owner);
    DestroyWindow();
  }
  // GetMessage has consumed the WM_QUIT. Posted again once the dialog is gone, it ends the next
  // loop out in turn.
  if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
  return result;
}

// In a modal run this does not destroy the window: DoModal does so after its loop, so the handler
// that called this finishes first.
void CDialog::EndDialog(int nResult) {
  if (m_bInModalLoop) {
    m_bEnded = true;
    m_nModalResult = nResult;
    // Enabled before the dialog hides, so the activation goes back to it.
    if (m_hWndDisabledOwner) {
      ::EnableWindow(m_hWndDisabledOwner, TRUE);
      m_hWndDisabledOwner = nullptr;
    }
  }
  if (m_hWnd) ::EndDialog(m_hWnd, nResult);
}

// Members saved before a refusal keep their new values; nothing is rolled back.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  if (!m_hWnd) return FALSE;
  CDataExchange dx(this, bSaveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const DataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
  // This is also where DDX_Control first binds its objects, so an override must call this version
  // before it uses them.
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A refused value keeps the dialog open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  if (CWnd::PreTranslateMessage(pMsg)) return TRUE;
  // The handling above may have destroyed the window.
  if (!m_hWnd) return FALSE;
  const UINT m = pMsg->message;
  const bool input = (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
  // IsDialogMessage has dispatched a message it answers TRUE for, so the caller must not dispatch
  // it again. Messages other than keys and the pointer go the normal way.
  return input && ::IsDialogMessageA(m_hWnd, pMsg);
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
  // TRUE says that wParam is a window handle, not a direction.
  if (pWndCtrl) ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->m_hWnd), TRUE);
}

// Message boxes.

int CWinApp::DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT) {
  EnableModeless(FALSE);
  HWND top = nullptr;
  const HWND owner = CWnd::GetSafeOwner_(nullptr, &top);
  // An icon is added only when the caller chose none: MB_YESNO gets the question mark, while
  // MB_RETRYCANCEL stays without.
  if (!(nType & MB_ICONMASK)) {
    switch (nType & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL:
        nType |= MB_ICONEXCLAMATION;
        break;
      case MB_YESNO:
      case MB_YESNOCANCEL:
        nType |= MB_ICONQUESTION;
        break;
      default:
        break;
    }
  }
  const int result = ::MessageBoxA(owner, lpszPrompt, m_pszAppName ? m_pszAppName : "", nType);
  // Enables the top window that GetSafeOwner_ reported, now that the box is closed.
  if (top) ::EnableWindow(top, TRUE);
  EnableModeless(TRUE);
  return result;
}

void CWinApp::EnableModeless(BOOL) {}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  if (CWinApp* app = AfxGetApp()) return app->DoMessageBox(lpszText, nType, nIDHelp);
  // No application object: the framework's own box, with no name to show.
  HWND top = nullptr;
  const HWND owner = CWnd::GetSafeOwner_(nullptr, &top);
  const int result = ::MessageBoxA(owner, lpszText, "", nType);
  if (top) ::EnableWindow(top, TRUE);
  return result;
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  // An id without a string shows an empty box.
  const CString text = LoadText(nIDPrompt);
  if (nIDHelp == static_cast<UINT>(-1)) nIDHelp = nIDPrompt;
  return AfxMessageBox(text, nType, nIDHelp);
}
