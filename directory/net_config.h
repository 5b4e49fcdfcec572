// The computer's network adapters and the default IP route. CNetConfig lists the adapters from the
// system tool "winipcfg" and the live addresses, and can force the default route through a chosen
// adapter, saving the default routes it replaces and putting them back.
//
// The tools run as hidden child processes by their full path in the Windows folder, writing their
// output to fresh files in the temporary folder. Whatever happens after the routes were saved, the
// machine does not end without them: a failed forcing add puts them back at once, and the destructor
// puts them back while the route is still forced.
//
// Threading: UI thread only; each tool run blocks the caller for up to 30 s.
#pragma once

#include <memory>
#include <vector>

#include "framework/cstring.h"
#include "framework/object.h"

class CAdapter : public CObject {
  DECLARE_DYNAMIC(CAdapter)

  CAdapter(LPCSTR name, BOOL bound, BOOL dialUp, LPCSTR physicalAddress, LPCSTR ipAddress, LPCSTR subnetMask,
           LPCSTR defaultGateway);

  // The description; its IP address when that is empty; "0.0.0.0" when both are.
  const CString& GetName() const { return m_strName; }
  // 1 when its IP address is live (among the host's addresses or a dial-up connection's).
  BOOL IsBound() const { return m_bBound; }
  BOOL IsDialUp() const { return m_bDialUp; }
  const CString& GetPhysicalAddress() const { return m_strPhysical; }
  const CString& GetIPAddress() const { return m_strIp; }
  const CString& GetSubnetMask() const { return m_strMask; }
  const CString& GetDefaultGateway() const { return m_strGateway; }
  void SetBound(BOOL bound) { m_bBound = bound; }
  void SetDialUp(BOOL dialUp) { m_bDialUp = dialUp; }

 private:
  CString m_strName;
  BOOL m_bBound;
  BOOL m_bDialUp;
  CString m_strPhysical;
  CString m_strIp;
  CString m_strMask;
  CString m_strGateway;
};

// A saved default route.
class CRoute : public CObject {
  DECLARE_DYNAMIC(CRoute)

  CRoute(LPCSTR gateway, LPCSTR netmask) : m_strGateway(gateway), m_strNetmask(netmask) {}
  const CString& GetGateway() const { return m_strGateway; }
  const CString& GetNetmask() const { return m_strNetmask; }

 private:
  CString m_strGateway;
  CString m_strNetmask;
};

class CNetConfig {
 public:
  // Waits for a tool at most this long; one still running then is ended and counts as failed.
  static constexpr DWORD kToolTimeoutMs = 30000;

  // `ignoredAddress` is never used (null: none); with `acceptAll` 0, addresses whose first number is
  // below 8 are not used.
  CNetConfig(LPCSTR ignoredAddress, BOOL acceptAll);
  // Restores the default routes when they are still forced.
  virtual ~CNetConfig();
  CNetConfig(const CNetConfig&) = delete;
  CNetConfig& operator=(const CNetConfig&) = delete;

  // Rebuilds the adapter list: the tool's adapters, then the host's and the dial-up connections'
  // live addresses marked (or appended). Returns 1.
  BOOL Refresh();
  CAdapter* GetFirstAdapter();
  CAdapter* GetNextAdapter();
  BOOL HasAdapterAddress(LPCSTR adapterName);
  // The IP address of the first bound adapter with exactly that name.
  BOOL GetAdapterAddress(LPCSTR adapterName, CString& address);
  BOOL IsUsableAddress(LPCSTR address) const;

  // Forces the default route through the named bound adapter (its gateway, else its own address);
  // 1 at once while already forced.
  BOOL SetDefaultRoute(LPCSTR adapterName);
  // Removes the forced route and puts the saved default routes back: 1 when every one is back (or
  // nothing was forced). Routes that could not be put back stay saved, and a later call (or the
  // destructor) tries again. The adapter name is not needed.
  BOOL RestoreDefaultRoute(LPCSTR adapterName = nullptr);
  BOOL IsRouteForced() const { return m_bRouteForced; }
  // The saved default routes, in the order the route tool listed them.
  const std::vector<std::unique_ptr<CRoute>>& GetSavedRoutes() const { return m_routes; }

  // Runs a command line hidden and waits for it: 1 when it started, ended within the time-out and
  // exited with 0.
  virtual BOOL RunHidden(LPCSTR commandLine);

 private:
  void MarkAddress(const CString& address, BOOL bound, BOOL dialUp);
  void ReadToolAdapters();
  void MarkHostAddresses();
  BOOL SaveDefaultRoutes();
  // Adds every saved route back; 1 when all were added.
  BOOL AddSavedRoutes();
  // Runs a tool that writes a file; the file's text (bounded) when it ran and could be read.
  BOOL RunToWrite(const CString& commandWithoutFile, CString& text);

  std::vector<std::unique_ptr<CAdapter>> m_adapters;
  size_t m_nPosition = 0;
  CString m_strIgnored;
  BOOL m_bAcceptAll;
  BOOL m_bRouteForced = FALSE;
  // Saved routes are not all back yet (a restore or a failed forcing could not add them).
  BOOL m_bRestorePending = FALSE;
  std::vector<std::unique_ptr<CRoute>> m_routes;
};

// The full paths of the system's network tools, in the Windows folder.
CString NetToolPath(LPCSTR fileName);
