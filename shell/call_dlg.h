// The Internet call dialogs: the full dialog (directory address, IP address in four octets, or computer
// name) and the short one (one free-text address), shown in turn at one place by CDialController,
// which waits for the answer in its own message loop. On OK the address and its kind go to the shell
// store's history, which the main dialog reads to place the call.
#pragma once

#include <array>
#include <memory>

#include "framework/afxwin.h"
#include "call_dialog_support.h"
#include "ip_octet_edit.h"
#include "shellbase/shell_ids.h"

class CDialController;

// Shell properties of the call history and the directory settings.
inline constexpr WORD kLastStringDialedProperty = shellid::kLastH323StringDialed;
inline constexpr WORD kLastSecondaryDSProperty = shellid::kLastH323SecondaryDS;
inline constexpr WORD kLastModeDialedProperty = shellid::kLastH323ModeDialed;
inline constexpr WORD kEnableILSProperty = shellid::kEnableILS;
inline constexpr WORD kPrimaryServerNameProperty = shellid::kPrimaryServerName;
inline constexpr UINT kCallDlgTemplate = 351;
inline constexpr UINT kPhoneNumberDlgTemplate = 436;
inline constexpr UINT kOctetsUnavailableString = 61169;

class CCallDlg : public CCheckedDialog, public IOctetOwner {
 public:
  enum Mode { kNone = 0, kDirectory = 1, kIpAddress = 2, kHostName = 3 };

  CCallDlg(CWnd* pParent, CDialController* controller);

  // Enters the mode (1-3) when the window exists, else keeps it for initialisation.
  void SetMode(int mode);
  int GetMode() const { return m_nMode; }
  void SetDirectoryAddress(LPCSTR text) { m_strDirectory = text ? text : ""; }
  void SetSecondaryServer(LPCSTR text) { m_strSecondary = text ? text : ""; }
  void SetHostName(LPCSTR text) { m_strHost = text ? text : ""; }
  void SetIpAddress(LPCSTR dotted) { m_strIp = dotted ? dotted : ""; }
  const CString& GetDirectoryAddress() const { return m_strDirectory; }
  const CString& GetSecondaryServer() const { return m_strSecondary; }
  const CString& GetHostName() const { return m_strHost; }
  const CString& GetIpAddress() const { return m_strIp; }
  // Checks the current mode's fields, keeps the valid address (empties the invalid one) and enables OK.
  BOOL Validate();
  void MoveToOctet(int position, bool forward) override;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnOwnCommand(WPARAM wParam, LPARAM lParam) override;
  void CheckFields() override { Validate(); }
  // Attaching one octet field; tests refuse it.
  virtual BOOL AttachOctet(CIpOctetEdit& edit, UINT id);

 private:
  void EnterMode(int mode);
  void FillOctets();

  int m_nMode = kNone;
  CString m_strDirectory, m_strIp, m_strHost, m_strSecondary;
  std::array<CIpOctetEdit, 4> m_octets;
  CDialController* m_pController;
};

class CPhoneNumberDlg : public CCheckedDialog {
 public:
  CPhoneNumberDlg(CWnd* pParent, CDialController* controller);
  void SetAddress(LPCSTR text);
  const CString& GetAddress() const { return m_strAddress; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnOwnCommand(WPARAM wParam, LPARAM lParam) override;
  void CheckFields() override;

 private:
  CString m_strAddress;
  CDialController* m_pController;
};

class CDialController : public CModelessPair {
 public:
  explicit CDialController(CWnd* pParent) : CModelessPair(pParent) {}
  ~CDialController() override;

  // 1 OK, 2 cancel (also when the thread's loop is told to quit; the quit is posted again), -1 without a
  // parent or when a dialog window cannot be made. The parent is disabled while it runs; End(2) from
  // the main dialog, when a call comes in, ends it.
  int Run() { return RunPair(); }
  void ShowShort();
  void ShowLong();
  CCallDlg* GetLongDialog() const { return m_pLong.get(); }
  CPhoneNumberDlg* GetShortDialog() const { return m_pShort.get(); }

 protected:
  // The dialog objects Run makes; tests put their own in place.
  virtual std::unique_ptr<CCallDlg> MakeLongDialog() { return std::make_unique<CCallDlg>(Parent(), this); }
  virtual std::unique_ptr<CPhoneNumberDlg> MakeShortDialog() {
    return std::make_unique<CPhoneNumberDlg>(Parent(), this);
  }
  bool CreateDialogs() override;
  void ShowFirst() override;
  void Finish() override;

 private:
  int m_nStoredMode = 0;
  std::unique_ptr<CCallDlg> m_pLong;
  std::unique_ptr<CPhoneNumberDlg> m_pShort;
};
