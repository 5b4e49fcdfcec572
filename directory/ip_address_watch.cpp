/*
 * Finds the computer's own address and reports changes of it. A query resolves the host name with
 * autodial held off, compares the host list with the last one, then prefers a dial-up address over
 * the host's own. The worker repeats this query and, on a change, sends a message to the hidden
 * window; the handler there queries again on the window's thread and passes the result to the
 * owner. The handler's answer travels back as the message result and decides whether the worker
 * sends again. Init must succeed before queries can find anything, and the worker must have ended
 * before Cleanup.
 */
#include "ip_address_watch.h"

#include <cstring>

#include "base/winerror.h"
#include "dialup_connections.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "modules/modules.h"
#include "net/winsock.h"
#include "shellbase/property_store.h"
#include "registry/registry.h"
#include "shellbase/shell_store.h"
#include "user/hiddenwnd.h"
#include "user/user.h"

namespace {

constexpr char kWindowClass[] = "QzIpAddressWnd";
constexpr char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kPollMs = 2500;
constexpr UINT kSendTimeoutMs = 10000;
constexpr int kMaxResolveTries = 100;
constexpr WORD kIgnoreBroadcastInterfaces = 1601;
constexpr WORD kIgnoreInterface = 1602;

uint32_t Loopback() { return inet_addr("127.0.0.1"); }

CString TextOf(uint32_t address) {
  in_addr a;
  a.S_un.S_addr = address;
  return inet_ntoa(a);
}

UINT CallbackMessage() {
  static const UINT message = RegisterWindowMessageA(kIpCallbackMessageName);
  return message;
}

// The shared hold of the autodial guard.
struct AutodialHold {
  std::mutex lock;
  int holders = 0;
  // True only between the first guard's arrival and the last one's departure, and only if the
  // value was 1 before.
  bool restore = false;
};

AutodialHold& Hold() {
  static AutodialHold hold;
  return hold;
}

bool ReadAutodial(DWORD& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = sizeof value;
  // A value of another type or size counts as unreadable, so the guard leaves it untouched.
  const bool ok = RegQueryValueExA(key, "EnableAutodial", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof value;
  RegCloseKey(key);
  return ok;
}

void WriteAutodial(DWORD value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegSetValueExA(key, "EnableAutodial", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

}  // namespace

CAutodialGuard::CAutodialGuard() {
  AutodialHold& hold = Hold();
  std::lock_guard<std::mutex> lock(hold.lock);
  // The count before the increment decides: only the guard that finds 0 reads the setting. A later
  // one would read the 0 already written and lose the original 1.
  if (hold.holders++ > 0) return;
  DWORD value = 0;
  hold.restore = ReadAutodial(value) && value == 1;
  if (hold.restore) WriteAutodial(0);
}

CAutodialGuard::~CAutodialGuard() {
  AutodialHold& hold = Hold();
  std::lock_guard<std::mutex> lock(hold.lock);
  if (--hold.holders > 0) return;
  // Written while the lock is still held, so a guard arriving now waits and reads the restored 1,
  // not the temporary 0.
  if (hold.restore) WriteAutodial(1);
  hold.restore = false;
}

CIpAddressWnd::CIpAddressWnd() {
  CallbackMessage();
  m_hWnd = CreateHiddenWindow(kWindowClass, WindowProc, "", WS_POPUP, 128, 96, this);
  if (const CPropertyStore* store = GetShellStore()) {
    // Without a shell store the member keeps its default, true; with one, only the value 1 turns
    // the rule on.
    m_bIgnoreBroadcast = store->GetInt(kIgnoreBroadcastInterfaces) == 1;
    m_strIgnored = store->GetString(kIgnoreInterface);
  }
}

CIpAddressWnd::~CIpAddressWnd() {
  Cleanup();
  DestroyHiddenWindow(m_hWnd);
}

LRESULT CIpAddressWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == CallbackMessage()) {
    auto* self = HiddenWindowOwner<CIpAddressWnd>(hwnd);
    return self ? self->OnIpCallback(wParam) : -1;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CIpAddressWnd::OnIpCallback(WPARAM) { return 0; }

BOOL CIpAddressWnd::Init() {
  if (m_bSocketsStarted) return TRUE;
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return FALSE;
  // Set before the library is loaded, so that Cleanup on the failure path below balances this
  // WSAStartup.
  m_bSocketsStarted = true;
  m_hRasLibrary = qz::directory::LoadSystemModule("RASAPI32.DLL");
  if (m_hRasLibrary) {
    m_pfnEnumConnections =
        reinterpret_cast<PFN_RasEnumConnectionsA>(GetProcAddress(m_hRasLibrary, "RasEnumConnectionsA"));
    m_pfnGetProjection =
        reinterpret_cast<PFN_RasGetProjectionInfoA>(GetProcAddress(m_hRasLibrary, "RasGetProjectionInfoA"));
  }
  if (!m_pfnEnumConnections || !m_pfnGetProjection) {
    Cleanup();
    return FALSE;
  }
  return TRUE;
}

// Each handle and flag is cleared as it is released, so a second call does nothing and Init can
// run again.
void CIpAddressWnd::Cleanup() {
  if (m_hRasLibrary) FreeLibrary(m_hRasLibrary);
  m_hRasLibrary = nullptr;
  m_pfnEnumConnections = nullptr;
  m_pfnGetProjection = nullptr;
  if (m_bSocketsStarted) WSACleanup();
  m_bSocketsStarted = false;
}

bool CIpAddressWnd::ResolveHost(std::vector<uint32_t>& addresses) {
  addresses.clear();
  char name[256];
  if (gethostname(name, static_cast<int>(sizeof name)) != 0) return false;
  hostent* host = nullptr;
  for (int i = 0; i < kMaxResolveTries; ++i) {
    host = gethostbyname(name);
    if (host || WSAGetLastError() != WSAEINPROGRESS) break;
  }
  if (!host || host->h_length != 4) return false;
  for (char** p = host->h_addr_list; *p; ++p) {
    uint32_t a;
    // The host entry belongs to Winsock and a later call may overwrite it, so the addresses are
    // copied out.
    std::memcpy(&a, *p, 4);
    addresses.push_back(a);
  }
  return true;
}

void CIpAddressWnd::QueryLocalAddress(CString& address, bool& listChanged) {
  address.Empty();
  listChanged = false;
  CAutodialGuard guard;
  std::vector<uint32_t> list;
  if (!ResolveHost(list)) return;
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    // The comparison includes the order, and the first successful query with a non-empty list
    // counts as a change. A failed resolve returned above and leaves the kept list as it was.
    m_bListChanged = list != m_hostList;
    if (m_bListChanged) m_hostList = list;
    listChanged = m_bListChanged;
  }
  CString dialUp;
  if (GetDialUpAddress(dialUp) && !dialUp.IsEmpty()) {
    address = dialUp;
    return;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const uint32_t a = *it;
    if (m_bIgnoreBroadcast && (a & 0xFFu) < 8) continue;
    const CString text = TextOf(a);
    if (!m_strIgnored.IsEmpty() && text == m_strIgnored) continue;
    if (a == Loopback()) continue;
    address = text;
    return;
  }
}

void CIpAddressWnd::GetLocalAddress(CString& address) {
  bool changed = false;
  QueryLocalAddress(address, changed);
}

BOOL CIpAddressWnd::GetDialUpAddress(CString& address) {
  address.Empty();
  if (!m_pfnEnumConnections || !m_pfnGetProjection) return FALSE;
  std::vector<RASCONNA> connections;
  if (qz::directory::EnumDialUpConnections(m_pfnEnumConnections, connections) != 0) return FALSE;
  // No connection at all is a successful answer with an empty address; connections without any
  // readable address end in FALSE below.
  if (connections.empty()) return TRUE;
  for (const RASCONNA& c : connections) {
    std::string text;
    if (qz::directory::GetPppAddress(m_pfnGetProjection, c.hrasconn, text)) {
      address = text.c_str();
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CIpAddressWnd::HasAddress() {
  CString address;
  if (GetDialUpAddress(address) && !address.IsEmpty()) return TRUE;
  GetLocalAddress(address);
  return !address.IsEmpty();
}

int CIpAddressWnd::CountAddresses() {
  CAutodialGuard guard;
  std::vector<uint32_t> list;
  if (!ResolveHost(list)) return 0;
  int count = 0;
  // The ignore rules are not applied here, and the kept host list is not touched, so counting does
  // not disturb change detection.
  for (uint32_t a : list) count += a != Loopback();
  return count;
}

CIpAddressWatch::CIpAddressWatch(IIpAddressNotify* owner) : m_pOwner(owner) {}

// The worker uses the window, the list and the entry points of the base class, so it must end
// before the base destructor runs.
CIpAddressWatch::~CIpAddressWatch() { Stop(); }

BOOL CIpAddressWatch::Start() {
  if (m_hThread) return TRUE;
  if (!Init()) return FALSE;
  m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The flags are set before the thread exists, because Run leaves its loop as soon as it sees
  // m_nRun other than 1.
  m_nRun = 1;
  m_nRetry = 0;
  m_bStopping = false;
  DWORD id = 0;
  m_hThread = m_hStop ? CreateThread(nullptr, 4096, WINAPI_Worker, this, 0, &id) : nullptr;
  if (!m_hThread) {
    m_nRun = 0;
    if (m_hStop) CloseHandle(m_hStop);
    m_hStop = nullptr;
    Cleanup();
    return FALSE;
  }
  SetThreadPriority(m_hThread, THREAD_PRIORITY_LOWEST);
  return TRUE;
}

void CIpAddressWatch::Stop() {
  if (m_hThread) {
    // Set before messages are served below, so a notification arriving during the wait is declined
    // without calling the owner.
    m_bStopping = true;
    m_nRun = 0;
    SetEvent(m_hStop);
    // Serve what the worker sends meanwhile (the handler declines it), so its send ends at once.
    for (;;) {
      const DWORD r = MsgWaitForMultipleObjects(1, &m_hThread, FALSE, INFINITE, QS_SENDMESSAGE);
      if (r != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      // Peeking delivers messages sent by other threads, while PM_NOREMOVE leaves posted ones in
      // the queue. Without it this thread would wait for the worker while the worker waits for its
      // send.
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    CloseHandle(m_hThread);
    CloseHandle(m_hStop);
    m_hThread = nullptr;
    m_hStop = nullptr;
    m_bStopping = false;
  }
  Cleanup();
}

LRESULT CIpAddressWatch::OnIpCallback(WPARAM) {
  if (m_bStopping) return -1;
  CString address;
  GetLocalAddress(address);
  if (!m_pOwner) return 0;
  const CString copy = address;
  return m_pOwner->OnLocalAddressChanged(copy) ? 0 : -1;
}

DWORD CIpAddressWatch::WINAPI_Worker(LPVOID self) { return static_cast<CIpAddressWatch*>(self)->Run(); }

DWORD CIpAddressWatch::Run() {
  CString previous;
  bool changed = false;
  // The address found at the start is the baseline and is not reported to the owner.
  QueryLocalAddress(previous, changed);
  while (m_nRun.load() == 1) {
    // The stop event doubles as the sleep: a timeout means poll again, anything else ends the
    // worker.
    if (WaitForSingleObject(m_hStop, kPollMs) != WAIT_TIMEOUT) break;
    CString current;
    QueryLocalAddress(current, changed);
    // The retry flag is needed beside the comparison: after a declined notice for a changed list
    // with the same address, the next poll finds nothing new and would drop it.
    if (current == previous && !changed && m_nRetry.load() == 0) continue;
    DWORD_PTR result = 1;
    const LRESULT sent = SendMessageTimeoutA(GetSafeHwnd(), CallbackMessage(), current.IsEmpty() ? 0 : 1, 0,
                                             SMTO_BLOCK | SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
    if (sent && result == 0) {
      m_nRetry = 0;
      previous = current;
    } else {
      m_nRetry = 1;
    }
  }
  return 0;
}
