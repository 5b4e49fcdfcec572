// CAppCallback: the root of every media-layer object that a back-end module calls back. The object
// reports to its notify window by posting its registered notify message (wParam the event code,
// lParam its datum), so the window acts on the UI thread whatever thread the back end called on.
#pragma once

#include <atomic>

#include "base/wintypes.h"

class CAppCallback {
 public:
  CAppCallback() = default;
  CAppCallback(const CAppCallback&) = delete;
  CAppCallback& operator=(const CAppCallback&) = delete;
  virtual ~CAppCallback() = default;

  // One body for every derived class: stores the notify window.
  virtual void SetWindow(HWND window);
  // The back-end event entry; may run on any thread, so it touches only the object's own fields and
  // reports through Notify.
  virtual int AppCallback(int code, LPARAM a, LPARAM b) = 0;

  HWND NotifyWindow() const { return m_hNotifyWnd.load(); }
  UINT NotifyMessage() const { return m_nNotifyMsg.load(); }

 protected:
  void SetNotifyMessage(UINT message) { m_nNotifyMsg.store(message); }
  // Posts the notify message; FALSE when there is no window or message yet, or the post fails.
  BOOL Notify(WPARAM code, LPARAM datum) const;
  // Sends it instead (the line-status codes are sent, not posted).
  LRESULT NotifySend(WPARAM code, LPARAM datum) const;

 private:
  // Written on the UI thread, read by back-end threads.
  std::atomic<HWND> m_hNotifyWnd{nullptr};
  std::atomic<UINT> m_nNotifyMsg{0};
};
