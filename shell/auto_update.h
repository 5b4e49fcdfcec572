// Automatic update: when an update check is offered or run, what the update agent (Update.DLL) is
// told, the date of the last check or reminder ("LastUpdated" in the program's shell key, HKLM), the
// reminder dialog, and the hidden window that starts a due check once the telephone is idle and the
// user is at the main window.
//
// The agent is loaded only from the folder the agent's own key names ("InstallDirectory" of HKLM
// "SOFTWARE\Velor\AutoUpdate", opened read-only): an absolute path on a drive of the root, without "."
// or ".." parts; anything else loads nothing. Dates are the platform clock's local time.
//
// UI thread only. The agent runs synchronously inside RunAutoUpdate.
#pragma once

#include "../backends/update/update_api.h"
#include "framework/afxdlg.h"
#include "framework/afxwin.h"

inline constexpr UINT kUpdateReminderTemplate = 346;
inline constexpr DWORD kHalIndexOnline = 3075;
inline constexpr DWORD kHalIndexOffline = 3076;
// "AutoUpdatePeriod" above this many days means no reminder.
inline constexpr DWORD kMaxUpdatePeriodDays = 3650;

// Runs the agent under `parent` (from the reminder only when a check is due and the user chose to
// update now). 1 when the agent ran, else 0.
int RunAutoUpdate(HWND parent, BOOL fromReminder);
// Shows the reminder when a check is due; 1 when the user chose to update now, else 0 (the choice
// recorded in "LastUpdated").
BOOL CheckUpdateDue();
// "LastUpdated" := today.
void RecordUpdateDate();
// "LastUpdated" := today - (period - 1) days, so the reminder comes again tomorrow.
void PostponeUpdate();
// "AutoUpdateVersion", empty when missing.
CString GetAutoUpdateVersion();

namespace autoupdate {
// The product code for the program's file version text: "VELOR_QZ_RO_" (receive only) or
// "VELOR_QZ_SR_", its first three decimal digits, "_" and the OEM code; empty without three digits.
CString ProductCode(BOOL receiveOnly, const CString& fileVersion, const CString& oemCode);
// The date of "LastUpdated" ("%m/%d/%Y", or with '-'): false when a part is missing, zero or no date.
bool ParseUpdateDate(const char* text, SYSTEMTIME& date);
// Whether `folder` may hold the agent: "X:\..." on a drive of the root, no empty, "." or ".." parts.
bool IsAgentFolder(const CString& folder);
}  // namespace autoupdate

// The reminder (template 346): update now (1204), remind again tomorrow (1205), or in the period's
// days (1206); exactly one flag set.
class CUpdateReminderDlg : public CDialog {
 public:
  explicit CUpdateReminderDlg(CWnd* parent = nullptr) : CDialog(kUpdateReminderTemplate, parent) {}
  BOOL m_bUpdateNow = TRUE;
  BOOL m_bRemindTomorrow = FALSE;
  BOOL m_bRemindLater = FALSE;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

// The hidden window "AutoUpdateHidden", owned by the main dialog.
class CAutoUpdateWnd : public CWnd {
 public:
  CAutoUpdateWnd();
  ~CAutoUpdateWnd() override;
  // Creates and hides the window; 0 when it could not be made.
  BOOL Create(CWnd* mainDlg);
  DWORD GetTickCount() const { return m_nTicks; }

 protected:
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  static int OnStoreChanged(void* sender, int id, void* context);
  DWORD m_nTicks = 0;
  bool m_bObserving = false;
};
