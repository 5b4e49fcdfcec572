// The computer's own IP address: CIpAddressWnd answers address queries (a dial-up connection's
// address first, else a host address chosen by fixed rules); CIpAddressWatch adds a worker thread
// that polls every 2.5 s and tells its owner, through IIpAddressNotify on the UI thread, whenever the
// address changed.
//
// Threading: the window, Init, Cleanup, Start and Stop belong to the UI thread that made the object.
// The worker runs GetLocalAddress beside the UI thread's own queries; the kept host address list and
// its changed flag are guarded by m_listLock. The run and retry flags are atomic, each written by
// one side. The rules from the shell store (1601, 1602) are read once when the object is made, on
// the UI thread; both are read-only settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "net/ras.h"

// The registered message the worker sends to the watcher's own window.
inline constexpr char kIpCallbackMessageName[] = "Velor.Palisant.Ombrel.3.0.ipcallback";

class IIpAddressNotify {
 public:
  virtual ~IIpAddressNotify() = default;
  // Non-zero when the change was handled; 0 when it cannot be taken now (it comes again 2.5 s later).
  virtual BOOL OnLocalAddressChanged(LPCSTR address) = 0;
};

// While one exists, HKCU "...\Internet Settings" "EnableAutodial" is 0 when it was 1, so resolving
// the computer's own name never makes the system offer to dial. Guards on several threads share one
// hold: the first to come saves the value and the last to go puts it back.
class CAutodialGuard {
 public:
  CAutodialGuard();
  ~CAutodialGuard();
  CAutodialGuard(const CAutodialGuard&) = delete;
  CAutodialGuard& operator=(const CAutodialGuard&) = delete;
};

class CIpAddressWnd {
 public:
  CIpAddressWnd();
  virtual ~CIpAddressWnd();
  CIpAddressWnd(const CIpAddressWnd&) = delete;
  CIpAddressWnd& operator=(const CIpAddressWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }

  // Starts Windows Sockets 1.1 and binds the dial-up service's two entry points: 1, or 0 (with
  // nothing kept) when a step fails.
  BOOL Init();
  // Undoes Init.
  void Cleanup();

  // The local address as dotted text, "" when there is none.
  void GetLocalAddress(CString& address);
  // 1 when a dial-up connection has an address or a local address exists.
  BOOL HasAddress();
  // The first dial-up connection's PPP address: 1 (with "" when there is no connection) or 0.
  BOOL GetDialUpAddress(CString& address);
  // The number of the host's addresses other than 127.0.0.1.
  int CountAddresses();

 protected:
  // The local address; `listChanged` tells whether this query found a host list other than the last.
  void QueryLocalAddress(CString& address, bool& listChanged);
  // The registered message reached the window (UI thread): the handler's result.
  virtual LRESULT OnIpCallback(WPARAM wParam);

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The host's address list (network order) under the autodial guard; false when it cannot be read.
  bool ResolveHost(std::vector<uint32_t>& addresses);

  HWND m_hWnd = nullptr;
  HMODULE m_hRasLibrary = nullptr;
  PFN_RasEnumConnectionsA m_pfnEnumConnections = nullptr;
  PFN_RasGetProjectionInfoA m_pfnGetProjection = nullptr;
  bool m_bSocketsStarted = false;
  bool m_bIgnoreBroadcast = true;
  CString m_strIgnored;

  std::mutex m_listLock;
  std::vector<uint32_t> m_hostList;  // guarded by m_listLock
  bool m_bListChanged = false;       // guarded by m_listLock
};

class CIpAddressWatch : public CIpAddressWnd {
 public:
  explicit CIpAddressWatch(IIpAddressNotify* owner);
  ~CIpAddressWatch() override;

  // Init, then the worker at the lowest priority: 1, or 0 when Init failed (no worker runs).
  BOOL Start();
  // Ends the worker and undoes Init. Prompt: the worker's sleep ends at once, and a notification it is
  // sending meanwhile is answered (not taken) so its send does not hold the wait; the worker's longest
  // step left is one address query.
  void Stop();

 protected:
  LRESULT OnIpCallback(WPARAM wParam) override;

 private:
  static DWORD WINAPI_Worker(LPVOID self);
  DWORD Run();

  IIpAddressNotify* m_pOwner;
  HANDLE m_hThread = nullptr;
  HANDLE m_hStop = nullptr;
  std::atomic<int> m_nRun{0};
  std::atomic<int> m_nRetry{0};
  std::atomic<bool> m_bStopping{false};
};
