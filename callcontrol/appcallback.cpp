/*
 * Passes event codes to the notify window, dropping them while the window or message is unset.
 */
#include "appcallback.h"

#include "user/user.h"

void CAppCallback::SetWindow(HWND window) { m_hNotifyWnd.store(window); }

BOOL CAppCallback::Notify(WPARAM code, LPARAM datum) const {
  // One load, so a concurrent SetWindow cannot change the handle after the test.
  HWND window = NotifyWindow();
  UINT message = NotifyMessage();
  if (window == nullptr || message == 0) {
    return FALSE;
  }
  return PostMessageA(window, message, code, datum);
}

LRESULT CAppCallback::NotifySend(WPARAM code, LPARAM datum) const {
  HWND window = NotifyWindow();
  UINT message = NotifyMessage();
  if (window == nullptr || message == 0) {
    return 0;
  }
  // Blocks until the window has handled it; its answer may also be 0.
  return SendMessageA(window, message, code, datum);
}
