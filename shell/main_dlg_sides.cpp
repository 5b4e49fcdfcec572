// The main dialog's two sides: the Internet side (dialling or waiting for the network, the call
// control, the directory log-on) and the telephone side (the modem line), started and stopped, and
// the local address followed as the watcher reports it.
#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/dib_button.h"
#include "shellbase/info_dialogs.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;
namespace box = maindlg::box;

namespace {

// Set while OnLocalAddressChanged runs (its questions run nested loops).
bool s_bInAddressChange = false;

// Gives "" both when there is no store and when the store has no text for the id, so callers test
// IsEmpty and never a null pointer.
CString ShellText(WORD id) {
  CPropertyStore* store = GetShellStore();
  const LPCSTR s = store ? store->GetString(id) : nullptr;
  return s ? s : "";
}

// 0 takes the dial-up path and 1 means the one adapter named in kPreferredNetworkingConnection.
// Any other value waits for the network and accepts any address. Without a store this reads 0, so
// dial-up.
int ConnectionType() { return ShellInt(shellid::kPreferredInternetConnectionType); }

}  // namespace

// Takes the pointer by reference so that the caller's own member is null afterwards. A null
// pointer is accepted, so a repeated call does nothing.
void CMainDlg::DeleteConnection(CConnection*& connection) {
  if (!connection) return;
  // A connection is never deleted inside its own state change: wait, serving messages, until it ends.
  while (connection->IsChangingState()) {
    MSG msg;
    // Waiting messages are served one after another without a pause; only an empty queue sleeps 10
    // ms, which keeps the wait from using the whole processor.
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      ::Sleep(10);
    }
  }
  // m_pActiveConnection may be a second pointer to the same object. It is cleared before the
  // delete so that it can't dangle.
  if (m_pActiveConnection == connection) m_pActiveConnection = nullptr;
  delete connection;
  connection = nullptr;
}

// Compares the byte count with the count of bytes that are not of the form 10xxxxxx. Plain "abc"
// gives 3 and 3, so FALSE; the bytes C3 A9 give 2 and 1, so TRUE. In effect a single byte from
// 0x80 to 0xBF is enough. EnableInternetStack uses the answer to put the last name first.
BOOL CMainDlg::HasDoubleByteChars(LPCSTR text) {
  if (!text) return FALSE;
  int bytes = 0, characters = 0;
  for (const char* p = text; *p; ++p) {
    ++bytes;
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++characters;
  }
  return bytes != characters;
}

// For type 1 an address on some other adapter doesn't count. For the other types only the answer 1
// from HasAddress means present.
BOOL CMainDlg::LocalAddressPresent(int type) {
  if (type == 1) return CallEnv().HasAdapterAddress(ShellText(shellid::kPreferredNetworkingConnection));
  return CallEnv().HasAddress() == 1;
}

// Gets a network, records the local address, then brings up the stack. Returns 1 on success and 0
// on failure, the reverse of SetInternetStack, whose success value is 0.
int CMainDlg::StartInternetSide(BOOL automatic) {
  CBusyLock busy(this, FALSE);
  maindlg::ICallEnvironment& env = CallEnv();
  const int type = ConnectionType();
  if (type == 1) env.RefreshAdapters();
  // Only an automatic start may skip this step when an address is already there. A start by the
  // user goes through it regardless, because the log-on question is asked inside ConnectDialUp and
  // WaitForNetwork.
  if (!(automatic && LocalAddressPresent(type))) {
    const BOOL go = type == 0 ? ConnectDialUp(automatic) : WaitForNetwork(automatic);
    if (!go) {
      SetShellInt(this, shellid::kInternetConnecting, 0);
      return 0;
    }
  }
  // Kept for OnLocalAddressChanged, which doesn't show the address-lost box when dial-up was up at
  // the start.
  m_bDialUpWasUp = env.DialUpConnected();
  // m_strLocalAddress must be set before SetInternetStack, since the call control and the
  // directory log-on are both given it. Type 1 takes the chosen adapter's address rather than the
  // general one.
  if (type == 1) {
    CString address;
    env.GetAdapterAddress(ShellText(shellid::kPreferredNetworkingConnection), address);
    m_strLocalAddress = address;
  } else {
    m_strLocalAddress = env.LocalAddress();
  }
  const int result = SetInternetStack(TRUE, TRUE);
  UpdateControls();
  return result == 0 ? 1 : 0;
}

BOOL CMainDlg::ConnectDialUp(BOOL automatic) {
  maindlg::ICallEnvironment& env = CallEnv();
  // When the user starts the side and a dial-up connection with an address is already up, nothing
  // is dialled. WaitForNetwork then asks the log-on question, so it isn't asked twice.
  if (!automatic && env.DialUpConnected()) {
    CString address;
    // The dial-up address counts when it was found (1), as its answer says.
    if (env.DialUpAddress(address) == 1 && !address.IsEmpty()) return WaitForNetwork(FALSE);
  }
  if (ShellInt(shellid::kDontDisplayILSLogonAuto) == 0 && !automatic) {
    int dontShow = 0;
    const INT_PTR answer = env.RunNotice(maindlg::Modal::kLogOnQuestion, 356, -1, IDCANCEL, &dontShow);
    // Stored before the answer is looked at, so a ticked "don't show" counts even when the
    // question is cancelled.
    SetShellInt(nullptr, shellid::kDontDisplayILSLogonAuto, dontShow);
    if (answer == IDCANCEL) return FALSE;
  }
  CBusyLock busy(this, FALSE);
  SetShellInt(this, shellid::kInternetConnecting, 1);
  // Without the dial-up library nothing can be dialled.
  if (!env.CanDial() || env.Dial(ShellText(shellid::kPreferredDialUpConnection)) != 0) {
    SetShellInt(this, shellid::kInternetConnecting, 0);
    env.Box(IDNO, box::kDialFailed, MB_ICONHAND, 0);
    return FALSE;
  }
  // Set only after a successful dial made here. DisconnectDialUp hangs up only when it is set, so
  // a connection dialled elsewhere is left up.
  m_bDialledByUs = TRUE;
  return TRUE;
}

// Returns TRUE at once when an address is present. Otherwise it blocks in the wait dialog until
// OnLocalAddressChanged ends that with IDOK or the user cancels; `automatic` skips the question
// but not the wait.
BOOL CMainDlg::WaitForNetwork(BOOL automatic) {
  maindlg::ICallEnvironment& env = CallEnv();
  if (!automatic && ShellInt(shellid::kDontDisplayILSLogonAuto) == 0) {
    int dontShow = 0;
    const INT_PTR answer = env.RunNotice(maindlg::Modal::kLogOnQuestion, 356, -1, IDCANCEL, &dontShow);
    SetShellInt(nullptr, shellid::kDontDisplayILSLogonAuto, dontShow);
    if (answer == IDCANCEL) return FALSE;
  }
  if (LocalAddressPresent(ConnectionType())) return TRUE;
  CInfoDlg wait(this, 376, -1);
  wait.m_bModeless = FALSE;
  // The dialog lives on this stack frame, so the member may point to it only while RunModal runs.
  // OnLocalAddressChanged uses the pointer to close the wait.
  m_pConnectWaitDlg = &wait;
  const INT_PTR result = env.RunModal(maindlg::Modal::kConnectWait, &wait);
  m_pConnectWaitDlg = nullptr;
  return result != IDCANCEL;
}

// Returns 0 on success. More than one address stops a start with -1 unless
// kAllowMultipleTCPIPAdapters is set; switching off is never held up by this test. `refresh` FALSE
// lets a restart go from off to on without redrawing the controls between.
int CMainDlg::SetInternetStack(BOOL on, BOOL refresh) {
  if (on && ShellInt(shellid::kAllowMultipleTCPIPAdapters) == 0 && CallEnv().CountAddresses() > 1) {
    CallEnv().Box(IDOK, box::kTooManyAdapters, MB_ICONEXCLAMATION, box::kTooManyAdapters);
    return -1;
  }
  const int result = EnableInternetStack(on);
  if (refresh) UpdateControls();
  return result;
}

// Starting when a connection exists, or stopping when none does, returns 0 and changes no
// connection. A start that fails part way undoes its earlier steps, so the side ends fully up or
// fully down.
int CMainDlg::EnableInternetStack(BOOL on) {
  maindlg::ICallEnvironment& env = CallEnv();
  m_bOwnHangUp = FALSE;
  m_bQualityWarned = FALSE;
  if (m_hWnd) Invalidate();
  const int type = ConnectionType();
  const CString adapter = ShellText(shellid::kPreferredNetworkingConnection);
  if (on == TRUE) {
    if (m_pInternetConnection) return 0;
    CBusyLock busy(this, FALSE);
    const CString first = ShellText(shellid::kUserFirstName);
    const CString last = ShellText(shellid::kUserLastName);
    const bool lastFirst = HasDoubleByteChars(first) || HasDoubleByteChars(last);
    const CString name = lastFirst ? last + " " + first : first + " " + last;
    const CString server = ShellText(shellid::kPrimaryServerName);
    // An empty e-mail address is replaced by a resource text, cut to fit 256 bytes with its
    // terminator. It stays empty if no resource module is loaded.
    CString email = ShellText(shellid::kEmailAddress);
    if (email.IsEmpty()) {
      char text[256] = {};
      if (HINSTANCE module = AfxGetResourceHandle()) LoadStringA(module, box::kNoEmailName, text, sizeof text);
      email = text;
    }
    // The default route is set to the chosen adapter before the connection is made. Each failure
    // after this point must restore it, as the stop branch does.
    if (type == 1 && !env.SetDefaultRoute(adapter)) {
      env.Box(IDOK, box::kStackFailed, MB_ICONEXCLAMATION, 0);
      return -1;
    }
    std::unique_ptr<CConnection> made = env.NewInternetConnection(this);
    if (!made) {
      if (type == 1) env.RestoreDefaultRoute(adapter);
      env.Box(IDOK, box::kStackFailed, MB_ICONEXCLAMATION, 0);
      return -1;
    }
    // Ownership passes from the unique_ptr to the raw member here. From now on the object must be
    // freed through DeleteConnection, which also clears the member.
    m_pInternetConnection = made.release();
    if (env.CreateCallControl(m_pInternetConnection, name, email, server, m_strLocalAddress, type == 0,
                              ShellInt(shellid::kHighBandwidth) != 0) != 0) {
      DeleteConnection(m_pInternetConnection);
      if (type == 1) env.RestoreDefaultRoute(adapter);
      env.Box(IDOK, box::kStackFailed, MB_ICONEXCLAMATION, 0);
      return -1;
    }
    // With the directory enabled, a non-zero log-on code takes the whole side down again, but only
    // -1 shows a box. With it disabled there is no log-on to wait for, and the state goes straight
    // to 3.
    if (ShellInt(shellid::kEnableILS) == 1) {
      const int code = env.DirectoryLogOn(m_strLocalAddress);
      if (code != 0) {
        DeleteConnection(m_pInternetConnection);
        if (type == 1) env.RestoreDefaultRoute(adapter);
        if (code == -1) env.Box(IDOK, box::kLogOnFailed, MB_ICONEXCLAMATION, 0);
        return -1;
      }
    } else {
      SetShellInt(this, shellid::kInternetConnecting, 3);
    }
    env.SetEmailAddress(m_pInternetConnection, email);
    env.SetDirectoryServer(m_pInternetConnection, server);
    SetShellInt(nullptr, shellid::kCallType, 1);
    return 0;
  }
  // Only TRUE and FALSE are accepted; another non-zero value neither starts nor stops the side.
  if (on != FALSE) return -1;
  if (m_pInternetConnection) {
    CBusyLock busy(this, FALSE);
    // The log-off comes while the connection still exists, and the route is restored only after
    // the connection is gone.
    if (ShellInt(shellid::kEnableILS) == 1) env.DirectoryLogOff();
    DeleteConnection(m_pInternetConnection);
    if (type == 1) env.RestoreDefaultRoute(adapter);
  }
  return 0;
}

// TRUE means go on with the disconnect. The question is skipped when the user has turned it off,
// during shutdown and for automatic stops, so those can't be refused here.
BOOL CMainDlg::LogOffQuestion(BOOL automatic) {
  if (ShellInt(shellid::kDontDisplayILSLogoffAuto) != 0 || m_bShuttingDown || automatic) return TRUE;
  int dontShow = 0;
  const INT_PTR answer =
      CallEnv().RunNotice(maindlg::Modal::kLogOffQuestion, IsInternetOnly() ? 374 : 375, -1, IDCANCEL, &dontShow);
  SetShellInt(nullptr, shellid::kDontDisplayILSLogoffAuto, dontShow);
  return answer != IDCANCEL;
}

int CMainDlg::StopInternetSide(BOOL automatic) {
  const int type = ConnectionType();
  if (type == 1) CallEnv().RefreshAdapters();
  // The address is already gone, so there is nothing to ask or hang up: only the stack is taken
  // down, and the result is 1 even when no connection existed.
  if (!LocalAddressPresent(type)) {
    if (m_pInternetConnection) {
      SetShellInt(this, shellid::kInternetConnecting, 5);
      SetInternetStack(FALSE, TRUE);
      SetShellInt(this, shellid::kInternetConnecting, 0);
      m_strLocalAddress.Empty();
    }
    return 1;
  }
  // Read before the disconnect so that a refused log-off question can put the old state back.
  const int saved = ShellInt(shellid::kInternetConnecting);
  CBusyLock busy(this, FALSE);
  const BOOL result = type == 0 ? DisconnectDialUp(automatic) : DisconnectNetwork(automatic);
  if (!result) {
    SetShellInt(this, shellid::kInternetConnecting, saved);
  } else {
    m_bDialledByUs = FALSE;
    SetShellInt(this, shellid::kInternetConnecting, 0);
    // A new connection type waits here until the side is down, because the stop itself reads the
    // current type to decide whether to restore the adapter's route. -1 means no change is
    // waiting.
    const int pending = ShellInt(shellid::kPendingInternetConnectionType);
    if (pending != -1) {
      SetShellInt(this, shellid::kPreferredInternetConnectionType, pending);
      SetShellInt(this, shellid::kPendingInternetConnectionType, -1);
    }
  }
  return result;
}

BOOL CMainDlg::DisconnectDialUp(BOOL automatic) {
  maindlg::ICallEnvironment& env = CallEnv();
  if (!m_bDialledByUs || !env.DialUpConnected()) return DisconnectNetwork(automatic);
  if (!LogOffQuestion(automatic)) return FALSE;
  CBusyLock busy(this, FALSE);
  SetShellInt(this, shellid::kInternetConnecting, 4);
  SetInternetStack(FALSE, TRUE);
  m_strLocalAddress.Empty();
  // Asked only at shutdown. The stack is already down by now, so "no" still returns TRUE and
  // merely leaves the line up.
  if (m_bShuttingDown && env.Box(IDNO, box::kHangUpDialUp, MB_YESNO | MB_ICONQUESTION, 0) == IDNO) return TRUE;
  SetShellInt(this, shellid::kInternetConnecting, 5);
  env.HangUpDialUp();
  return TRUE;
}

BOOL CMainDlg::DisconnectNetwork(BOOL automatic) {
  if (!LogOffQuestion(automatic)) return FALSE;
  CBusyLock busy(this, FALSE);
  SetShellInt(this, shellid::kInternetConnecting, 4);
  SetInternetStack(FALSE, TRUE);
  m_strLocalAddress.Empty();
  SetShellInt(this, shellid::kInternetConnecting, 5);
  // After a stop by the user the computer may still have its network address, and the box says so.
  // Shutdown and automatic stops stay silent.
  if (!m_bShuttingDown && !automatic && LocalAddressPresent(ConnectionType()))
    CallEnv().Box(0, box::kStillConnected, MB_ICONINFORMATION, 0);
  return TRUE;
}

// Stops and starts the stack with the address already recorded, without dialling or asking. During
// a call it only sets m_bInternetRestartPending and returns E_FAIL, so that result doesn't always
// mean a broken side.
int CMainDlg::RestartInternetSide() {
  if (!m_pInternetConnection) return E_FAIL;
  if (HasActiveConnection()) {
    m_bInternetRestartPending = TRUE;
    return E_FAIL;
  }
  m_bInternetRestartPending = FALSE;
  if (SetInternetStack(FALSE, FALSE) != 0) return E_FAIL;
  if (SetInternetStack(TRUE, FALSE) != 0) return E_FAIL;
  return 0;
}

// Returns 1 only when both log-off and log-on succeed. The connection itself is kept even if the
// log-on fails.
int CMainDlg::RelogonDirectory() {
  CBusyLock busy(this, FALSE);
  if (!m_pInternetConnection) return 0;
  if (CallEnv().DirectoryLogOff() != 0) return 0;
  return CallEnv().DirectoryLogOn(m_strLocalAddress) == 0 ? 1 : 0;
}

BOOL CMainDlg::OnLocalAddressChanged(LPCSTR address) {
  // FALSE means the report was not handled, either because a connection is in the middle of a
  // state change or because an earlier report is still being worked on.
  if ((m_pActiveConnection && m_pActiveConnection->IsChangingState()) || s_bInAddressChange) return FALSE;
  s_bInAddressChange = true;
  const CString now = address ? address : "";
  const int type = ConnectionType();
  if (type == 1) CallEnv().RefreshAdapters();
  if (m_pInternetConnection) {
    // For type 1 only the chosen adapter matters, whatever address was reported. Otherwise the
    // reported address must equal the recorded one, so an empty or a different address both end
    // the side.
    const bool valid = type == 1 ? CallEnv().HasAdapterAddress(ShellText(shellid::kPreferredNetworkingConnection)) != 0
                                 : now == m_strLocalAddress;
    if (!valid) {
      // Read before HangUp, which can change the answer. It also decides below whether the
      // address-lost box is shown.
      const bool inCall = IsActiveInternet();
      if (inCall) {
        m_bAddressLost = TRUE;
        HangUp();
      }
      CBusyLock busy(this, FALSE);
      if (CDIBButton* side = GetButton(IDC_MAIN_PHONE_SIDE)) side->SetCheck(0);
      // TRUE makes the stop automatic, so no log-off question can keep a side whose address is
      // gone. The telephone side is then started in its place.
      StopInternetSide(TRUE);
      if (!inCall && !m_bDialUpWasUp) CallEnv().Box(IDOK, box::kAddressLost, MB_OK, 0);
      EnablePotsStack(TRUE, TRUE);
      UpdateControls();
    }
  } else {
    const bool there = type == 1 ? CallEnv().HasAdapterAddress(ShellText(shellid::kPreferredNetworkingConnection)) != 0
                                 : !now.IsEmpty();
    // The member is set before the dialog has a window, hence the test of m_hWnd. IDOK makes
    // WaitForNetwork return TRUE.
    if (there && m_pConnectWaitDlg && m_pConnectWaitDlg->m_hWnd) m_pConnectWaitDlg->EndDialog(IDOK);
  }
  SetShellInt(nullptr, shellid::kSystemInternetState, now.IsEmpty() ? 0 : 1);
  s_bInAddressChange = false;
  return TRUE;
}

// Returns 0 when the line is connected or already was. `quiet` suppresses only the "line in use"
// box. Unlike EnableInternetStack, a value other than TRUE switches the side off.
int CMainDlg::EnablePotsStack(BOOL on, BOOL quiet) {
  maindlg::ICallEnvironment& env = CallEnv();
  if (on == TRUE) {
    if (m_pPotsConnection) return 0;
    if (m_bInSetupWizard) return E_FAIL;
    if (!IsPotsVideoAvailable()) {
      SetShellInt(this, shellid::kH324State, 0);
      return E_FAIL;
    }
    if (!IsTvcfModem() && !IsSwitchModem()) return E_FAIL;
    std::unique_ptr<CConnection> made = env.NewPotsConnection(this, IsTvcfModem());
    if (!made) {
      env.PlainBox(box::kNoMemory, MB_OK);
      return E_FAIL;
    }
    m_pPotsConnection = made.release();
    const int result =
        env.ConnectLine(m_pPotsConnection, ShellText(shellid::kTapiLineName), ShellInt(shellid::kHighBandwidth) != 0);
    // The half-made connection is deleted before the box opens. kH324State then tells the two
    // cases apart: 0 for an unusable line, 2 for one in use.
    if (result != 0) {
      DeleteConnection(m_pPotsConnection);
      // No line name (E_FAIL) is as unusable as a general failure; only other codes mean "in use".
      if (result == -1 || result == E_FAIL) {
        SetShellInt(this, shellid::kH324State, 0);
        env.Box(IDOK, box::kLineUnavailable, MB_OK, 0);
      } else {
        SetShellInt(this, shellid::kH324State, 2);
        if (!quiet) env.Box(IDOK, box::kLineInUse, MB_OK, 0);
      }
    }
    SetShellInt(nullptr, shellid::kCallType, 2);
    return result;
  }
  if (m_pPotsConnection) {
    SetShellInt(this, shellid::kH324State, 0);
    DeleteConnection(m_pPotsConnection);
  }
  return 0;
}
