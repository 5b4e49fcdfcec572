// What the call and speed-dial dialogs share: the shell-store history read within bounds, focus and
// group helpers, the octet fields filled and read, and a dialog base that checks its fields after
// every command and answers the Help command.
#pragma once

#include <array>
#include <string>

#include "framework/afxwin.h"
#include "ip_octet_edit.h"

namespace calldlg {

// History text longer than any field takes is cut to the bound of a registry string.
inline constexpr int kMaxHistoryChars = 1024;
// The help file's contexts of the dialogs: this base plus the template id.
inline constexpr DWORD kHelpContextBase = 0x40000;
inline constexpr UINT kHelpCommand = 57670;

int StoreInt(WORD id, int fallback);
CString StoreString(WORD id);
void StoreSet(WORD id, LPCSTR text);
void StoreSet(WORD id, int value);

// The control gets the focus with its whole text selected and scrolled to the caret.
void FocusSelected(CWnd* dialog, int id);
// Shows and enables, or hides and disables, each control of the group.
void ShowGroup(CWnd* dialog, const int* ids, size_t count, bool show);
template <size_t N>
void ShowGroup(CWnd* dialog, const int (&ids)[N], bool show) {
  ShowGroup(dialog, ids, N, show);
}
// The dotted text over the four octet fields; with `emptyMissing` a field the text gives no part
// is emptied, else it keeps its text.
void FillOctets(std::array<CIpOctetEdit, 4>& fields, std::string_view dotted, bool emptyMissing);
// "%d.%d.%d.%d" of the four fields, or empty when one is not a number from 0 to 255.
std::string ReadOctets(CWnd* dialog, const UINT (&ids)[4]);
// The octet move shared by every owner of four octet fields; the first field when the position
// names none.
void MoveToOctetField(CWnd* dialog, std::array<CIpOctetEdit, 4>& fields, int position, bool forward);

// Shows `to` at the top-left corner of `from`, which it hides, and brings it to the foreground.
void ShowInPlaceOf(CWnd* to, CWnd* from);
// One message of the thread's loop, for the dialogs' own waits; false when the loop was told to quit
// (the quit is posted again for the loop above).
bool PumpOne();
// The help file opened at the template's context.
void OpenTemplateHelp(UINT templateId);

}  // namespace calldlg

// Once set up, the dialog checks its fields after every command it receives (edit changes
// included); the Help command opens the help context of its template when it has one.
class CCheckedDialog : public CDialog {
 public:
  CCheckedDialog(UINT nIDTemplate, CWnd* pParent, bool hasHelp)
      : CDialog(nIDTemplate, pParent), m_nTemplate(nIDTemplate), m_bHasHelp(hasHelp) {}

 protected:
  // The dialog's own commands, before the default handling; TRUE when it took the command whole
  // (no check follows).
  virtual BOOL OnOwnCommand(WPARAM, LPARAM) { return FALSE; }
  // Checks the fields and enables OK.
  virtual void CheckFields() = 0;
  void MarkSetUp() { m_bSetUpDone = TRUE; }
  BOOL IsSetUp() const { return m_bSetUpDone; }
  // Whether OK is enabled: the fields passed the last check.
  bool OkAllowed() const { return ::IsWindowEnabled(::GetDlgItem(m_hWnd, IDOK)) != FALSE; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) final;

 private:
  UINT m_nTemplate;
  bool m_bHasHelp;
  BOOL m_bSetUpDone = FALSE;
};

// Two modeless dialogs shown in turn at one place and waited for as one modal step: the parent is
// disabled from the start of the run until End, and the thread's messages keep flowing meanwhile.
class CModelessPair {
 public:
  explicit CModelessPair(CWnd* pParent) : m_pParent(pParent) {}
  virtual ~CModelessPair() = default;
  CModelessPair(const CModelessPair&) = delete;
  CModelessPair& operator=(const CModelessPair&) = delete;

  // Keeps the result and enables the parent again; the dialogs' OK and Cancel call it.
  void End(int result);
  int GetResult() const { return m_nResult; }

 protected:
  // 1 OK, 2 cancel (also when the thread's loop is told to quit; the quit is posted again), -1 without
  // a parent or when a dialog window cannot be made (the parent enabled again).
  int RunPair();
  // Makes both windows; false when one cannot be made.
  virtual bool CreateDialogs() = 0;
  // Shows the first dialog; not called when initialisation already ended the run.
  virtual void ShowFirst() = 0;
  // After the run, and after CreateDialogs failed.
  virtual void Finish() = 0;
  CWnd* Parent() const { return m_pParent; }

 private:
  int m_nResult = 0;
  CWnd* m_pParent;
};

// A question answered with one of two radio buttons: the choice is 0 or 1, and initialisation checks
// the radio of `initial`.
class CTwoChoiceDlg : public CDialog {
 public:
  CTwoChoiceDlg(UINT nIDTemplate, CWnd* pParent, int radioForZero, int radioForOne, int initial)
      : CDialog(nIDTemplate, pParent), m_radios{radioForZero, radioForOne}, m_nInitial(initial), m_nChoice(initial) {}

 protected:
  int Choice() const { return m_nChoice; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  int m_radios[2];
  int m_nInitial;
  int m_nChoice;
};
