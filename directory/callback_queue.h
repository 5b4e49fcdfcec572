// The directory's callback queue: the client library's completions are only queued here, from inside
// the component's notifications, and a hidden window's 100 ms timer delivers them later on the UI
// thread, newest first, to the directory layer and the main dialog. Beside it a low-priority worker
// probes, on request, whether the Internet answers at all, so that a failed log-on can be shown as a
// missing Internet connection.
//
// Threading: the list, the window and delivery belong to the UI thread. The worker shares only the
// run flag and the probe state (atomics) and the probe URL, fixed when the queue is made.
#pragma once

#include <atomic>
#include <memory>

#include "base/wintypes.h"
#include "framework/collections.h"
#include "framework/cstring.h"
#include "framework/object.h"

class CCallbackEntry : public CObject {
  DECLARE_DYNAMIC(CCallbackEntry)
 public:
  CCallbackEntry(DWORD handle, int type, HRESULT result, LPCSTR text)
      : m_dwHandle(handle), m_nType(type), m_hResult(result), m_strText(text) {}
  DWORD m_dwHandle;
  int m_nType;
  HRESULT m_hResult;
  CString m_strText;
};

// 1 when an HTTP GET of the URL answers with a status from 200 to 399, else 0: any other status, an
// URL that is not HTTP, and every failure (no network, no such name, a time-out) give 0. Blocks for
// up to the Internet functions' time-outs; never on the UI thread.
BOOL ProbeUrl(LPCSTR url);

// The program's own result for an unreachable Internet, given to a failed log-on after a failed probe.
inline constexpr HRESULT DIR_E_INTERNET_UNREACHABLE = static_cast<HRESULT>(0x800C0001u);

class CCallbackQueue {
 public:
  enum ProbeState : int { kProbeRequested = 0, kUnreachable = 1, kReachable = 2 };
  static constexpr UINT kTimerId = 1;
  static constexpr UINT kPeriodMs = 100;
  static constexpr DWORD kWorkerSleepMs = 2500;

  CCallbackQueue();
  // Ends the worker (within its running probe), deletes what is still queued, destroys the window.
  ~CCallbackQueue();
  CCallbackQueue(const CCallbackQueue&) = delete;
  CCallbackQueue& operator=(const CCallbackQueue&) = delete;

  // The completion function given to the client library: queues the event on the session's queue;
  // dropped when there is none.
  static int Completion(DWORD handle, int type, HRESULT result, LPCSTR text, DWORD reserved);

  // Delivers what is queued (the timer's work; the tests call it too).
  void Deliver();

  HWND GetSafeHwnd() const { return m_hWnd; }
  int GetProbeState() const { return m_nProbe.load(); }
  INT_PTR GetCount() const { return m_list.GetCount(); }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static DWORD WINAPI_Worker(LPVOID self);
  void Add(CCallbackEntry* entry);
  void Handle(const CCallbackEntry& entry);
  void HandleLogOn(const CCallbackEntry& entry);
  void HandleLogOff(const CCallbackEntry& entry);
  void HandleLookup(const CCallbackEntry& entry);

  HWND m_hWnd = nullptr;
  CObList m_list;  // of CCallbackEntry, newest at the head
  bool m_bBusy = false;
  // Cleared by the destructor: a walk that outlives its queue sees it and stops.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  CString m_strProbeUrl;
  std::atomic<int> m_nProbe{kReachable};
  std::atomic<int> m_nRun{1};
  HANDLE m_hStop = nullptr;
  HANDLE m_hThread = nullptr;
};
