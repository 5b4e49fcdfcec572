/*
 * Builds the list of network adapters and can force the default route through one of them, later
 * putting the old routes back. Refresh fills the list from the WINIPCFG tool, then marks or adds
 * the addresses that Winsock and the dial-up service report; only adapters marked as bound can be
 * looked up by name or routed through. Routes are read and changed by running ROUTE.EXE hidden.
 * The saved routes and two flags, one for a forced route and one for an unfinished restore, carry
 * the state from SetDefaultRoute to RestoreDefaultRoute, so Refresh has to come before the first
 * and leaves that state alone.
 */
#include "net_config.h"

#include <cstring>
#include <string>

#include "dialup_connections.h"
#include "ip_text.h"
#include "shellbase/field_validators.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "modules/modules.h"
#include "net/winsock.h"
#include "netconfig_parse.h"
#include "user/userconst.h"

IMPLEMENT_DYNAMIC(CAdapter, CObject)
IMPLEMENT_DYNAMIC(CRoute, CObject)

namespace {

// The resolver may answer "in progress" while another call is under way; a few tries are enough, and
// a resolver that keeps saying so must not hold the caller for ever.
constexpr int kMaxResolveTries = 100;

// The result is never empty, so an adapter known only by its address can still be looked up, under
// that address as its name.
CString NameFor(LPCSTR description, LPCSTR ip) {
  if (description && *description) return description;
  if (ip && *ip) return ip;
  return "0.0.0.0";
}

}  // namespace

CString NetToolPath(LPCSTR fileName) {
  char folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(folder, sizeof folder);
  // A length at or over the buffer size is the size needed, not a path, so it counts as failure
  // and gives an empty string.
  if (length == 0 || length >= sizeof folder) return CString();
  return CString(folder, static_cast<int>(length)) + "\\" + fileName;
}

CAdapter::CAdapter(LPCSTR name, BOOL bound, BOOL dialUp, LPCSTR physicalAddress, LPCSTR ipAddress, LPCSTR subnetMask,
                   LPCSTR defaultGateway)
    : m_strName(NameFor(name, ipAddress)),
      m_bBound(bound),
      m_bDialUp(dialUp),
      m_strPhysical(physicalAddress),
      m_strIp(ipAddress),
      m_strMask(subnetMask),
      m_strGateway(defaultGateway) {}

CNetConfig::CNetConfig(LPCSTR ignoredAddress, BOOL acceptAll) : m_strIgnored(ignoredAddress), m_bAcceptAll(acceptAll) {}

CNetConfig::~CNetConfig() {
  // The saved routes exist only in this object, so a restore still due is tried before they go.
  if (m_bRouteForced || m_bRestorePending) RestoreDefaultRoute();
}

CAdapter* CNetConfig::GetFirstAdapter() {
  m_nPosition = 0;
  return GetNextAdapter();
}

CAdapter* CNetConfig::GetNextAdapter() {
  if (m_nPosition >= m_adapters.size()) return nullptr;
  // The list keeps ownership: the pointer is valid until the next Refresh, which also resets the
  // position.
  return m_adapters[m_nPosition++].get();
}

BOOL CNetConfig::IsUsableAddress(LPCSTR address) const {
  return qz::directory::IsUsableAddressText(address ? address : "", m_bAcceptAll != 0, m_strIgnored.View());
}

BOOL CNetConfig::HasAdapterAddress(LPCSTR adapterName) {
  CString address;
  return GetAdapterAddress(adapterName, address);
}

BOOL CNetConfig::GetAdapterAddress(LPCSTR adapterName, CString& address) {
  if (!adapterName) return FALSE;
  for (const auto& a : m_adapters) {
    // Adapters that the tool listed but no address source confirmed are passed over; on failure
    // the caller's address is left unchanged.
    if (a->IsBound() && a->GetName() == adapterName) {
      address = a->GetIPAddress();
      return TRUE;
    }
  }
  return FALSE;
}

// Merges by address: each adapter that already has it gets the flags, and an unknown address
// becomes a new adapter named after itself. Flags are only raised here, so a FALSE argument leaves
// an earlier mark in place.
void CNetConfig::MarkAddress(const CString& address, BOOL bound, BOOL dialUp) {
  bool found = false;
  for (const auto& a : m_adapters) {
    if (a->GetIPAddress() == address) {
      found = true;
      if (bound) a->SetBound(TRUE);
      if (dialUp) a->SetDialUp(TRUE);
    }
  }
  // The tool's list holds at most kMaxAdapters entries, so at least as many again remain for
  // addresses from the host and dial-up connections.
  if (!found && m_adapters.size() < qz::directory::kMaxAdapters * 2) {
    m_adapters.push_back(std::make_unique<CAdapter>(address, bound, dialUp, "", address, "", ""));
  }
}

BOOL CNetConfig::RunHidden(LPCSTR commandLine) {
  if (!commandLine) return FALSE;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  // CreateProcessA takes a writable command line, so it gets a copy of its own.
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &info)) {
    return FALSE;
  }
  BOOL ok = FALSE;
  const DWORD wait = WaitForSingleObject(info.hProcess, kToolTimeoutMs);
  if (wait == WAIT_OBJECT_0) {
    DWORD code = 1;
    // The run succeeds only with exit code 0; if the wait itself fails, ok stays FALSE.
    ok = GetExitCodeProcess(info.hProcess, &code) && code == 0;
  } else if (wait == WAIT_TIMEOUT) {
    // Its output may be half written: the run counts as failed, and the tool does not run on.
    TerminateProcess(info.hProcess, 1);
    // Termination is not immediate, and until the process is gone it may hold its output file
    // open, which the caller is about to delete.
    WaitForSingleObject(info.hProcess, 5000);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return ok;
}

// The quoted file name is appended directly, so the command must end where a file argument
// belongs, including the space before it.
BOOL CNetConfig::RunToWrite(const CString& commandWithoutFile, CString& text) {
  text.Empty();
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return FALSE;
  // A fresh file of this process's own in the temporary folder: nobody else's output can be read.
  char file[MAX_PATH];
  // With 0 as the number, the call picks an unused name and creates the file, so every path from
  // here on must reach the delete at the end.
  if (!GetTempFileNameA(folder, "QZN", 0, file)) return FALSE;
  BOOL ok = RunHidden(commandWithoutFile + "\"" + file + "\"");
  if (ok) {
    HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = h != INVALID_HANDLE_VALUE;
    if (ok) {
      const DWORD size = GetFileSize(h, nullptr);
      // Output beyond the bound is not read; the parsers refuse it whole.
      if (size == INVALID_FILE_SIZE || size > qz::directory::kMaxToolOutput) {
        ok = FALSE;
      } else {
        std::string data(size, '\0');
        DWORD read = 0;
        ok = ReadFile(h, data.data(), size, &read, nullptr);
        // Cuts the zero bytes left by a short read; after a failed read the text becomes empty.
        data.resize(read);
        text = CString(std::string_view(data));
      }
      CloseHandle(h);
    }
  }
  DeleteFileA(file);
  return ok;
}

void CNetConfig::ReadToolAdapters() {
  CString output;
  // On failure the list simply stays empty, and Refresh goes on with the other sources.
  if (!RunToWrite(NetToolPath("WINIPCFG.EXE") + " /all /batch ", output)) return;
  qz::directory::AddressRules rules;
  rules.acceptAll = m_bAcceptAll != 0;
  rules.ignored = std::string(m_strIgnored.View());
  for (const auto& a : qz::directory::ParseAdapterList(output.View(), rules)) {
    // Adapters start unbound; MarkAddress raises that flag when a live address matches.
    m_adapters.push_back(std::make_unique<CAdapter>(a.description.c_str(), FALSE, a.dialUp ? TRUE : FALSE,
                                                    a.physicalAddress.c_str(), a.ipAddress.c_str(),
                                                    a.subnetMask.c_str(), a.gateway.c_str()));
  }
}

void CNetConfig::MarkHostAddresses() {
  char name[256];
  if (gethostname(name, static_cast<int>(sizeof name)) != 0) return;
  hostent* host = nullptr;
  for (int i = 0; i < kMaxResolveTries; ++i) {
    host = gethostbyname(name);
    if (host || WSAGetLastError() != WSAEINPROGRESS) break;
  }
  if (!host || host->h_length != 4) return;
  std::vector<in_addr> addresses;
  for (char** p = host->h_addr_list; *p; ++p) {
    in_addr a;
    std::memcpy(&a, *p, 4);
    addresses.push_back(a);
  }
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
    // inet_ntoa reuses its buffer on the next call in the thread, so the text is copied at once.
    CString text = inet_ntoa(*it);
    if (ValidateIPAddress(text) == 0 && IsUsableAddress(text)) MarkAddress(text, TRUE, FALSE);
  }
}

BOOL CNetConfig::Refresh() {
  m_adapters.clear();
  m_nPosition = 0;
  WSADATA data;
  const bool sockets = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  HMODULE ras = sockets ? qz::directory::LoadSystemModule("RASAPI32.DLL") : nullptr;
  auto enumConnections =
      ras ? reinterpret_cast<PFN_RasEnumConnectionsA>(GetProcAddress(ras, "RasEnumConnectionsA")) : nullptr;
  auto getProjection =
      ras ? reinterpret_cast<PFN_RasGetProjectionInfoA>(GetProcAddress(ras, "RasGetProjectionInfoA")) : nullptr;
  // The two entry points are useful only together, so with one missing the dial-up step is
  // skipped.
  if (!enumConnections || !getProjection) {
    enumConnections = nullptr;
    getProjection = nullptr;
  }
  // The tool's adapters must come first: the later steps look for their addresses in the list, and
  // in the reverse order the same address would appear twice.
  ReadToolAdapters();
  if (sockets) MarkHostAddresses();
  std::vector<RASCONNA> connections;
  if (enumConnections && qz::directory::EnumDialUpConnections(enumConnections, connections) == 0) {
    for (const RASCONNA& c : connections) {
      std::string address;
      if (qz::directory::GetPppAddress(getProjection, c.hrasconn, address) && IsUsableAddress(address.c_str())) {
        MarkAddress(address.c_str(), TRUE, TRUE);
      }
    }
  }
  if (ras) FreeLibrary(ras);
  if (sockets) WSACleanup();
  return TRUE;
}

BOOL CNetConfig::SaveDefaultRoutes() {
  // Drops whatever was saved before, so no unfinished restore may be pending when this is called.
  m_routes.clear();
  CString output;
  // The redirection is the work of a command interpreter, not of CreateProcess, hence COMMAND.COM
  // around ROUTE.EXE.
  if (!RunToWrite(NetToolPath("COMMAND.COM") + " /c " + NetToolPath("ROUTE.EXE") + " print 0.0.0.0 > ", output)) {
    return FALSE;
  }
  for (const auto& r : qz::directory::ParseDefaultRoutes(output.View())) {
    m_routes.push_back(std::make_unique<CRoute>(r.gateway.c_str(), r.netmask.c_str()));
  }
  return TRUE;
}

BOOL CNetConfig::AddSavedRoutes() {
  // A failure does not stop the loop, so as many routes as possible come back; with nothing saved
  // the result is TRUE.
  BOOL all = TRUE;
  for (const auto& r : m_routes) {
    // Both words were checked to be addresses when they were read.
    if (!RunHidden(NetToolPath("ROUTE.EXE") + " add 0.0.0.0 mask " + r->GetNetmask() + " " + r->GetGateway())) {
      all = FALSE;
    }
  }
  return all;
}

BOOL CNetConfig::SetDefaultRoute(LPCSTR adapterName) {
  // While a route is forced the name is not looked at; moving to another adapter takes a
  // RestoreDefaultRoute first.
  if (m_bRouteForced) return TRUE;
  if (!adapterName) return FALSE;
  // Routes an earlier failure could not put back come first; saving now would lose them.
  if (m_bRestorePending && !RestoreDefaultRoute()) return FALSE;
  const CAdapter* adapter = nullptr;
  for (const auto& a : m_adapters) {
    if (a->IsBound() && a->GetName() == adapterName) {
      adapter = a.get();
      break;
    }
  }
  if (!adapter) return FALSE;
  auto fits = [this](const CString& address) {
    return ValidateIPAddress(address) == 0 && IsUsableAddress(address) && !(address == "0.0.0.0");
  };
  CString gateway;
  if (fits(adapter->GetDefaultGateway())) {
    gateway = adapter->GetDefaultGateway();
  } else if (fits(adapter->GetIPAddress())) {
    gateway = adapter->GetIPAddress();
  } else {
    return FALSE;
  }
  // Saving must come before the delete, after which the table no longer holds the old routes.
  if (!SaveDefaultRoutes()) return FALSE;
  const CString route = NetToolPath("ROUTE.EXE");
  if (!RunHidden(route + " delete 0.0.0.0")) return FALSE;
  if (RunHidden(route + " add 0.0.0.0 mask 0.0.0.0 " + gateway)) {
    m_bRouteForced = TRUE;
    return TRUE;
  }
  // The old default routes are gone and the new one did not come: put them back now. What cannot be
  // put back stays saved for the next restore (or the destructor).
  if (AddSavedRoutes()) {
    m_routes.clear();
  } else {
    m_bRestorePending = TRUE;
  }
  return FALSE;
}

BOOL CNetConfig::RestoreDefaultRoute(LPCSTR) {
  if (!m_bRouteForced && !m_bRestorePending) return TRUE;
  const CString route = NetToolPath("ROUTE.EXE");
  // Removes the forced route and also any routes an earlier partial restore put back. If one of
  // two saved routes failed last time, both are deleted here and both added again. When the delete
  // fails the flags stay as they were, so a later call can retry.
  if (!RunHidden(route + " delete 0.0.0.0")) return FALSE;
  // From here the forced route is gone; the saved ones stay saved until every one is back.
  m_bRouteForced = FALSE;
  m_bRestorePending = TRUE;
  if (!AddSavedRoutes()) return FALSE;
  m_bRestorePending = FALSE;
  m_routes.clear();
  return TRUE;
}
