// The speed-dial dialogs: the manager (the list with Add, Edit and Delete), the kind of a new entry,
// the telephone entry, and the Internet entry editor, which shows the simple directory form and the
// full form in one place as two modeless dialogs and waits in its own loop. Every entry dialog edits
// the caller's entry and writes it only on OK. UI thread only.
#pragma once

#include <array>
#include <memory>

#include "call_dialog_support.h"
#include "framework/afxctl.h"
#include "ip_octet_edit.h"
#include "speed_dial_list.h"

class CSpeedDialDlg;
class CSpeedDialInternetEditor;

inline constexpr UINT kSpeedDialDlgTemplate = 108;
inline constexpr UINT kSpeedDialKindDlgTemplate = 438;
inline constexpr UINT kSpeedDialPhoneDlgTemplate = 104;
inline constexpr UINT kSpeedDialDirectoryDlgTemplate = 363;
inline constexpr UINT kSpeedDialInternetDlgTemplate = 357;
inline constexpr UINT kSpeedDialFullString = 61120;
inline constexpr UINT kSpeedDialOctetsUnavailableString = 61169;
inline constexpr UINT kSpeedDialDeleteQuestionString = 62166;
inline constexpr UINT kSpeedDialDeleteCaptionString = 62167;

namespace speeddial {
// The manager's item text: "Name, Address", or the Address alone for an empty Name.
std::string ItemText(const CSpeedDialEntry& entry);
}  // namespace speeddial

class CSpeedDialListBox : public CListBox {
 public:
  explicit CSpeedDialListBox(CSpeedDialDlg* owner) : m_pOwner(owner) {}

 protected:
  // Delete runs the manager's Delete, Insert its Add; then the key takes its usual course.
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  DECLARE_MESSAGE_MAP()

 private:
  CSpeedDialDlg* m_pOwner;
};

class CSpeedDialDlg : public CDialog {
 public:
  explicit CSpeedDialDlg(CWnd* pParent);
  void OnAdd();
  void OnEdit();
  void OnDelete();

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // The list the manager edits; tests put one in place that refuses writes.
  virtual CSpeedDialList& List() { return m_list; }

 private:
  // Reads the whole list again and selects the item of `slot` (else the first).
  void Reload(int slot);
  int AddItem(const CSpeedDialEntry& entry, int slot);
  void EnableEditing(bool enable);

  CSpeedDialListBox m_listBox{this};
  CSpeedDialList m_list;
};

class CSpeedDialKindDlg : public CTwoChoiceDlg {
 public:
  explicit CSpeedDialKindDlg(CWnd* pParent);
  // 1 an Internet entry (the first answer), 0 a telephone entry.
  int GetChoice() const { return Choice(); }
};

class CSpeedDialPhoneDlg : public CCheckedDialog {
 public:
  CSpeedDialPhoneDlg(CWnd* pParent, CSpeedDialEntry& entry)
      : CCheckedDialog(kSpeedDialPhoneDlgTemplate, pParent, true), m_entry(entry) {}

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void CheckFields() override;

 private:
  CSpeedDialEntry& m_entry;
};

class CSpeedDialDirectoryDlg : public CCheckedDialog {
 public:
  CSpeedDialDirectoryDlg(CSpeedDialEntry& entry, CSpeedDialInternetEditor* editor)
      : CCheckedDialog(kSpeedDialDirectoryDlgTemplate, nullptr, true), m_entry(entry), m_pEditor(editor) {}

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnOwnCommand(WPARAM wParam, LPARAM lParam) override;
  void CheckFields() override;

 private:
  CSpeedDialEntry& m_entry;
  CSpeedDialInternetEditor* m_pEditor;
};

class CSpeedDialInternetDlg : public CCheckedDialog, public IOctetOwner {
 public:
  enum Mode { kNone = 0, kDirectory = 1, kIpAddress = 2, kHostName = 3 };

  CSpeedDialInternetDlg(CSpeedDialEntry& entry, CSpeedDialInternetEditor* editor);

  // Applies the mode (0 counts as 1) once the window exists, else keeps it.
  void SetMode(int mode);
  int GetMode() const { return m_nMode; }
  // n 1-3 the octet fields 1-3, 0 and 4 the fourth, 5 the first; the whole text selected or the
  // caret at the end.
  void FocusOctet(int n, BOOL selectAll);
  void MoveToOctet(int position, bool forward) override { FocusOctet(position, forward); }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnOwnCommand(WPARAM wParam, LPARAM lParam) override;
  void CheckFields() override;
  // Attaching one octet field; tests refuse it.
  virtual BOOL AttachOctet(CIpOctetEdit& edit, UINT id);

 private:
  void ApplyMode();

  CSpeedDialEntry& m_entry;
  CString m_strAddress;  // the last valid IP address
  int m_nMode = kNone;
  std::array<CIpOctetEdit, 4> m_octets;
  CSpeedDialInternetEditor* m_pEditor;
};

class CSpeedDialInternetEditor : public CModelessPair {
 public:
  CSpeedDialInternetEditor(CWnd* pParent, CSpeedDialEntry& entry) : CModelessPair(pParent), m_entry(entry) {}
  ~CSpeedDialInternetEditor() override;

  // 1 OK, 2 Cancel (also when the thread's loop is told to quit; the quit is posted again), -1 without
  // a parent or when a dialog window cannot be made. The parent is disabled until the run ends.
  int DoModal() { return RunPair(); }
  void ShowInternet();
  void ShowDirectory();
  CSpeedDialInternetDlg* GetInternetDialog() const { return m_pInternet.get(); }
  CSpeedDialDirectoryDlg* GetDirectoryDialog() const { return m_pDirectory.get(); }

 protected:
  // The dialog objects DoModal makes; tests put their own in place.
  virtual std::unique_ptr<CSpeedDialInternetDlg> MakeInternetDialog() {
    return std::make_unique<CSpeedDialInternetDlg>(m_entry, this);
  }
  virtual std::unique_ptr<CSpeedDialDirectoryDlg> MakeDirectoryDialog() {
    return std::make_unique<CSpeedDialDirectoryDlg>(m_entry, this);
  }
  CSpeedDialEntry& Entry() { return m_entry; }
  bool CreateDialogs() override;
  void ShowFirst() override;
  // Hides both; they live until the editor goes.
  void Finish() override;

 private:
  CSpeedDialEntry& m_entry;
  std::unique_ptr<CSpeedDialInternetDlg> m_pInternet;
  std::unique_ptr<CSpeedDialDirectoryDlg> m_pDirectory;
};
