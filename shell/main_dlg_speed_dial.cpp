// The main dialog's speed-dial commands: the manager and the call of one entry.
#include "main_dlg_speed_dial.h"

#include "main_dlg.h"
#include "main_dlg_store.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/field_validators.h"
#include "shellbase/shell_ids.h"
#include "speed_dial_dlgs.h"
#include "telephone_call_dlgs.h"
#include "win32.h"

namespace maindlgcall {

// Keeps no state, so it can be called once as a test and again for the real call. Type 1 without
// Internet gives side 2, kind 2 and the given mode; type 3 with Internet gives side 1, kind 3,
// mode 1 and the entry's server. The address is copied into the request, which may therefore
// outlive `entry`.
std::optional<CallRequest> SpeedDialCall(const CSpeedDialEntry& entry, bool internet, int telephoneMode) {
  const char* address = entry.m_strAddress;
  if (entry.m_strAddress.IsEmpty()) return std::nullopt;
  switch (entry.m_nType) {
    case 1:
      if (internet || ValidatePhoneNumber(address, TRUE) != kValidationOk) return std::nullopt;
      return CallRequest{address, 2, 2, telephoneMode, ""};
    case 2:
    case 3:
      if (!internet || ValidateEmailAddress(address, TRUE) != kValidationOk) return std::nullopt;
      return CallRequest{address, 1, 3, 1, static_cast<const char*>(entry.m_strSecondaryDS)};
    case 4:
      if (!internet || ValidateText(address) != kValidationOk) return std::nullopt;
      return CallRequest{address, 1, 4, 1, ""};
    case 5:
      if (!internet || ValidateIPAddress(address) != kValidationOk) return std::nullopt;
      return CallRequest{address, 1, 1, 1, ""};
    default:
      return std::nullopt;
  }
}

}  // namespace maindlgcall

void CMainDlg::OnSpeedDialManager() {
  CBusyLock busy(this, FALSE);
  UpdateWindow();
  CSpeedDialDlg manager(this);
  manager.DoModal();
}

void CMainDlg::OnSpeedDialEntry(UINT nID) {
  CSpeedDialList list;
  CSpeedDialEntry entry;
  // The command ids follow the list order: kSpeedDialFirstCommand + 3 asks for entry 3. An entry
  // with an empty address ends the command without a message.
  list.GetEntry(static_cast<int>(nID - kSpeedDialFirstCommand), entry);
  if (entry.m_strAddress.IsEmpty()) return;
  const bool internet = HasInternetConnection();
  int mode = 1;
  // The question comes only before a call the entry can make.
  if (entry.m_nType == 1 && maindlgcall::SpeedDialCall(entry, internet, 1) &&
      maindlg::ShellInt(shellid::kAllowVideoCallFirst) == 1) {
    CVideoCallFirstDlg question(this);
    if (question.DoModal() != IDOK) return;
    mode = question.GetVideoFirst() ? 2 : 1;
  }
  // The request is built again with the chosen mode: 2 if the user picked video first, else 1. An
  // entry that fails its address check or needs the other side gives no request, and nothing is
  // called.
  if (const auto call = maindlgcall::SpeedDialCall(entry, internet, mode))
    StartCall(call->address.c_str(), call->side, call->kind, call->mode, call->server.c_str());
}
