// CDialog: a dialog from a template of the resource module, as a framework window; the data exchange
// between a dialog's controls and its members; the framework's message boxes.
//
// The dialog's window is bound to its object from the first message its dialog procedure sees (before
// WM_INITDIALOG), so the whole of its message map works, and messages the map leaves go on to the
// dialog manager. A modal dialog runs the framework's own modal loop, which offers every message to
// PreTranslateMessage from its window up (a dialog's does IsDialogMessage for keys and the pointer),
// with the owner disabled until the dialog ends; a WM_QUIT ends the loop with IDCANCEL and is posted
// again. A modeless dialog lives in the thread's own message loop, which pre-translates the same way.
//
// Templates from the resource module (AfxGetResourceHandle) are read within their resource's size.
#pragma once

#include <string>

#include "framework/afxctl.h"
#include "framework/wnd.h"

class CDialog;

// What UpdateData's exchange knows: its direction and the dialog. A DDX or DDV routine that refuses a
// value tells the user why (a message box), then calls Fail, which ends the exchange: UpdateData
// answers FALSE with the focus on the control at fault.
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

  // The control's window (its handle is remembered for Fail); null when the dialog has no such id.
  HWND PrepareCtrl(int nIDC);
  HWND PrepareEditCtrl(int nIDC);
  [[noreturn]] void Fail();

  BOOL m_bSaveAndValidate;  // TRUE: controls to members, and validation
  CWnd* m_pDlgWnd;
  HWND m_hWndLastControl = nullptr;
  BOOL m_bEditLastControl = FALSE;
};

// Each routine moves one control's value: to the member when saving, to the control otherwise.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);  // DWORD too: the same type
// A check box or three-state box: 0, 1 or 2.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// The first radio button of a group: the index of the checked button in the group, -1 for none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& index);
void DDX_LBString(CDataExchange* pDX, int nIDC, CString& value);
void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index);
// Saving: the edit text of a combo box with one, else the selected item's; loading selects the first
// item starting with the value (a combo box with an edit shows the value even when none does).
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
// Binds the control to the object the first time (SubclassWindow); nothing later.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Validation after the DDX_Text of the same control; loading limits an edit control to nChars.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)

 public:
  CDialog();
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  explicit CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Modeless: creates the window from the template (of the constructor or given), owned by the parent.
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  BOOL Create(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  // From a template in memory (read at most as far as its own counts reach, and never past 256 KiB).
  BOOL CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
  // Modal over a template in memory: DoModal then uses it.
  BOOL InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);

  // Runs the dialog modally; its EndDialog result, IDCANCEL when a WM_QUIT ended it, -1 when it could
  // not be made.
  virtual INT_PTR DoModal();
  // Ends a modal dialog with nResult; hides a modeless one (which its owner then destroys).
  void EndDialog(int nResult);

  // Moves data between the controls and the members (DoDataExchange); FALSE when a value was refused.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  // Loads the members into the controls (UpdateData(FALSE)); TRUE gives the first control the focus.
  virtual BOOL OnInitDialog();
  // OK: UpdateData, then EndDialog(IDOK) when it passed. Cancel: EndDialog(IDCANCEL).
  virtual void OnOK();
  virtual void OnCancel();

  BOOL PreTranslateMessage(MSG* pMsg) override;

  // Focus moves as the dialog manager moves it.
  void NextDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
  void PrevDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0); }
  void GotoDlgCtrl(CWnd* pWndCtrl);
  void SetDefID(UINT nID) { ::SendMessageA(m_hWnd, DM_SETDEFID, nID, 0); }
  DWORD GetDefID() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, DM_GETDEFID, 0, 0)); }
  void MapDialogRect(LPRECT lpRect) const { ::MapDialogRect(m_hWnd, lpRect); }
  BOOL IsModal() const { return m_bInModalLoop; }

  CWnd* m_pParentWnd = nullptr;
  LPCSTR m_lpszTemplateName = nullptr;  // the template's name or MAKEINTRESOURCE id
  UINT m_nIDHelp = 0;

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  // WM_INITDIALOG: OnInitDialog's answer.
  afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  friend INT_PTR AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
  void SetTemplateName(LPCSTR name);
  BOOL CreateFrom(LPCSTR name, LPCDLGTEMPLATE indirect, CWnd* pParentWnd);
  HWND OwnerForModal() const;

  std::string m_strTemplateName;                // a name's own copy
  LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;  // InitModalIndirect's
  bool m_bInModalLoop = false;
  bool m_bEnded = false;
  int m_nModalResult = -1;
  HWND m_hWndDisabledOwner = nullptr;  // the owner DoModal disabled, enabled again when it ends
};

// The dialog procedure of every CDialog: binds the window to the object being created at its first
// message, then leaves every message to the map (which saw it first) and the dialog manager.
INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Message boxes through the application's DoMessageBox (CWinApp's when there is no application).
// nIDHelp is the box's help id; in the second form, -1 means the prompt's string id.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));
