/*
 * Turns the client library's completions into changes of the directory session, status reports,
 * stored settings and host actions such as message boxes or placing a call. Completion queues an
 * entry, the window's timer runs Deliver, and Handle passes the entry to the method for its type,
 * which matches it by handle against the state kept in State(). A failed log-on also sets the
 * probe state to requested, and Deliver holds that entry back until the worker thread has stored
 * an answer. Handlers may pump messages or destroy the queue, so the delivery walk has to survive
 * both.
 */
#include "callback_queue.h"

#include "directory_host.h"
#include "directory_layer.h"
#include "framework/afxinet.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "uls_client.h"
#include "user/dialogs.h"
#include "user/hiddenwnd.h"
#include "user/user.h"

using namespace shellid;

IMPLEMENT_DYNAMIC(CCallbackEntry, CObject)

using namespace qz::directory;

namespace {

constexpr char kWindowClass[] = "QzCallbackQueue";
constexpr char kWindowTitle[] = "CCallbackQueue";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr DWORD kMaxUrlBytes = 1024;

struct FailureBox {
  HRESULT result;
  UINT primary, secondary;
  bool yesNo;
};
// Each row gives the text for the primary server, the one for the secondary, and whether the user
// is asked to retry. ILS_E_TIMEOUT on the secondary server, for example, asks question 62206,
// while ILS_E_REFUSED only shows a notice.
constexpr FailureBox kFailureBoxes[] = {
    {DIR_E_INTERNET_UNREACHABLE, 61194, 61195, false},
    {ILS_E_REFUSED, 62197, 62198, false},
    {ILS_E_UNREACHABLE, 62205, 62206, true},
    {ILS_E_TIMEOUT, 62205, 62206, true},
    {ILS_E_BAD_ANSWER, 62207, 62208, true},
};
constexpr FailureBox kOtherFailure = {0, 61142, 61143, true};

// The probe URL setting (HKCU shell key "DirectoryProbeUrl"), empty when missing or over its bound.
CString ReadProbeUrl() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return CString();
  // The buffer is zeroed and one byte larger than the size offered, so a value stored without its
  // terminator still ends. A longer value makes the query fail and counts as no URL.
  char text[kMaxUrlBytes + 1] = "";
  DWORD size = kMaxUrlBytes;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, "DirectoryProbeUrl", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return CString();
  return CString(text);
}

CString GetString(WORD id) {
  const CPropertyStore* store = GetShellStore();
  return store ? CString(store->GetString(id)) : CString();
}
void SetInt(WORD id, int value) {
  if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, id, value);
}

}  // namespace

CCallbackQueue::CCallbackQueue() : m_strProbeUrl(ReadProbeUrl()) {
  m_hWnd = CreateHiddenWindow(kWindowClass, WindowProc, kWindowTitle, WS_POPUP | WS_BORDER | WS_SYSMENU, 128, 96, this);
  if (m_hWnd) SetTimer(m_hWnd, kTimerId, kPeriodMs, nullptr);
  // The event must exist before the thread, which waits on it from its first pass. It is a
  // manual-reset event, so once set it stays set. Without it no worker is started.
  m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  m_hThread = m_hStop ? CreateThread(nullptr, 4096, WINAPI_Worker, this, 0, &id) : nullptr;
  if (m_hThread) SetThreadPriority(m_hThread, THREAD_PRIORITY_LOWEST);
}

CCallbackQueue::~CCallbackQueue() {
  *m_alive = false;
  if (m_hWnd) KillTimer(m_hWnd, kTimerId);
  m_nRun = 0;
  if (m_hStop) SetEvent(m_hStop);
  if (m_hThread) {
    // The worker uses the event, the URL and the atomics, so it must have ended before any of them
    // goes away. The event set above cuts its sleep short, but a probe already running is waited
    // for.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  if (m_hStop) CloseHandle(m_hStop);
  while (!m_list.IsEmpty()) delete static_cast<CCallbackEntry*>(m_list.RemoveHead());
  DestroyHiddenWindow(m_hWnd);
}

// The result is taken before Deliver runs, and nothing of the queue is touched afterwards, because
// a delivered event may destroy both the queue and this window.
LRESULT CCallbackQueue::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER && wParam == kTimerId) {
    const LRESULT rc = DefWindowProcA(hwnd, msg, wParam, lParam);
    if (auto* self = HiddenWindowOwner<CCallbackQueue>(hwnd)) self->Deliver();
    return rc;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int CCallbackQueue::Completion(DWORD handle, int type, HRESULT result, LPCSTR text, DWORD) {
  CCallbackQueue* queue = State().queue;
  if (queue == nullptr) return 0;
  // Without a probe URL nothing is probed: the failure is delivered with its own result.
  if (type == ULS_LOGON && FAILED(result) && !queue->m_strProbeUrl.IsEmpty()) queue->m_nProbe = kProbeRequested;
  queue->Add(new CCallbackEntry(handle, type, result, type == ULS_RESOLVE ? text : nullptr));
  return 0;
}

void CCallbackQueue::Add(CCallbackEntry* entry) { m_list.AddHead(entry); }

// A handler that shows a message box lets the timer fire again; m_bBusy turns that nested call
// away, so no other walk removes entries under this one. Entries queued meanwhile go in at the
// head, behind the walk, and wait for the next tick.
void CCallbackQueue::Deliver() {
  if (m_bBusy) return;
  // The local copy keeps the flag itself alive after the queue, and with it m_alive, is gone.
  const std::shared_ptr<bool> alive = m_alive;
  POSITION pos = m_list.GetHeadPosition();
  while (pos != nullptr) {
    const POSITION here = pos;
    auto* entry = static_cast<CCallbackEntry*>(m_list.GetNext(pos));
    const bool failedLogOn = entry->m_nType == ULS_LOGON && FAILED(entry->m_hResult);
    // Only the failed log-on waits for the probe; older entries behind it are still delivered in
    // this pass.
    if (failedLogOn && m_nProbe == kProbeRequested) continue;
    // Once off the list the entry belongs to this walk alone, so a destructor run from the handler
    // cannot delete it a second time.
    m_list.RemoveAt(here);
    if (failedLogOn && m_nProbe == kUnreachable) entry->m_hResult = DIR_E_INTERNET_UNREACHABLE;
    m_bBusy = true;
    Handle(*entry);
    delete entry;
    // The handled event may have ended the session and this queue with it.
    if (!*alive) return;
    m_bBusy = false;
  }
}

void CCallbackQueue::Handle(const CCallbackEntry& entry) {
  switch (entry.m_nType) {
    case ULS_LOGON: HandleLogOn(entry); break;
    case ULS_LOGOFF: HandleLogOff(entry); break;
    case ULS_RESOLVE: HandleLookup(entry); break;
    default: break;
  }
  State().lastDelivered = entry.m_dwHandle;
}

// Only the answer to the lookup now pending is acted on. Zero means none is pending, hence the
// separate test: an entry with handle 0 would otherwise match. The pending handle is cleared
// before the host is called, so a lookup started from there is not wiped out afterwards.
void CCallbackQueue::HandleLookup(const CCallbackEntry& entry) {
  Session& s = State();
  if (entry.m_dwHandle == 0 || entry.m_dwHandle != s.pendingLookup) return;
  IDirectoryHost& host = DirectoryHost();
  if (FAILED(entry.m_hResult)) {
    s.pendingLookup = 0;
    host.HangUp();
    host.MessageBox(IDOK, s.lookupMode == DIR_RESOLVE_BY_NAME ? 61145 : 61146, MB_OK | MB_ICONINFORMATION);
  } else {
    s.resolved = entry.m_strText;
    s.pendingLookup = 0;
    const CString address = s.resolved;
    host.PlaceCall(address);
  }
}

// The result is not examined: a log-off that failed frees its slot just as one that succeeded.
void CCallbackQueue::HandleLogOff(const CCallbackEntry& entry) {
  Session& s = State();
  for (int i = kSlotCount - 1; i >= 0; --i) {
    if (s.slots[i].state == kSlotLoggingOff && s.slots[i].handle == entry.m_dwHandle) {
      ReportStatus(i, kStatusNotLoggedOn);
      s.slots[i] = Slot{};
      return;
    }
  }
}

void CCallbackQueue::HandleLogOn(const CCallbackEntry& entry) {
  Session& s = State();
  ++s.completions;
  int slot = kSlotCount - 1;
  while (slot >= 0 && !(s.slots[slot].state == kSlotLoggingOn && s.slots[slot].handle == entry.m_dwHandle)) --slot;
  const HRESULT hr = entry.m_hResult;
  if (SUCCEEDED(hr)) s.loggedOn = true;
  const bool noSecondary = GetString(kSecondaryServerName).IsEmpty();
  // With two servers, a first failure gives 1 completion and stores 2, and a second failure stores
  // 6. With no secondary server the first failure already stores 6. Once any log-on has succeeded,
  // 3 is stored whatever follows.
  SetInt(kInternetConnecting, s.loggedOn ? 3 : (noSecondary || s.completions == 2) ? 6 : 2);
  if (slot < 0) return;
  IDirectoryHost& host = DirectoryHost();
  if (SUCCEEDED(hr)) {
    s.slots[slot].state = kSlotLoggedOn;
    ReportStatus(slot, kStatusLoggedOn);
    host.Beep();
    return;
  }
  ReportStatus(slot, hr == E_ABORT ? kStatusCancelled : kStatusFailed);
  s.slots[slot] = Slot{};
  // The slot is already freed and its status reported; only the message and the offer to retry are
  // dropped.
  if (host.LocalAddress().IsEmpty() || s.loggingOff) return;

  const FailureBox* box = &kOtherFailure;
  for (const FailureBox& b : kFailureBoxes) {
    if (b.result == hr) box = &b;
  }
  const bool primary = slot == 0;
  const UINT id = primary ? box->primary : box->secondary;
  if (!box->yesNo) {
    host.MessageBox(IDOK, id, MB_OK);
    return;
  }
  if (host.MessageBox(IDNO, id, MB_YESNO) != IDYES) return;
  const CString name = GetString(primary ? kPrimaryServerName : kSecondaryServerName);
  int& index = primary ? s.primaryIndex : s.secondaryIndex;
  // Only a retry that started takes its completion back; one refused at once leaves the count, so
  // "logging on" never outlives the last pending server.
  if (!name.IsEmpty() && DirectoryLogOnServer(name, primary, &index) == DIR_OK) {
    SetInt(kInternetConnecting, 2);
    ReportStatus(index, kStatusLoggingOn);
    // If both servers failed, the count was 2 and 6 was stored. The retry stores 2 again and
    // lowers the count to 1, so its own failure brings back 2 completions and 6.
    --s.completions;
  }
}

BOOL ProbeUrl(LPCSTR url) {
  CInternetSession* session = nullptr;
  CHttpConnection* connection = nullptr;
  CHttpFile* file = nullptr;
  BOOL reachable = FALSE;
  try {
    session = new CInternetSession(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    DWORD service = 0;
    CString server, object;
    INTERNET_PORT port = 0;
    if (AfxParseURL(url, service, server, object, port) && service == AFX_INET_SERVICE_HTTP) {
      connection = session->GetHttpConnection(server, port);
      // Redirects are not followed, so a 302 is judged as it stands and counts as reachable.
      file = connection->OpenRequest("GET", object, nullptr, 1, nullptr, nullptr,
                                     INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT);
      file->AddRequestHeaders("Accept: text/*\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW);
      file->SendRequest();
      DWORD status = 0;
      if (file->QueryInfoStatusCode(status)) reachable = status >= 200 && status < 400;
      file->Close();
      connection->Close();
    }
  } catch (CInternetException* e) {
    char message[1024];
    e->GetErrorMessage(message, sizeof message);
    e->Delete();
  }
  // The pointers live outside the try block, so whatever was made before an exception is released
  // here, the request first and the session last.
  delete file;
  delete connection;
  if (session) session->Close();
  delete session;
  return reachable;
}

DWORD CCallbackQueue::WINAPI_Worker(LPVOID param) {
  auto* self = static_cast<CCallbackQueue*>(param);
  while (self->m_nRun.load() == 1) {
    // Anything but a time-out ends the loop, so a failing wait cannot make it spin. A request may
    // sit for up to 2.5 seconds before its probe starts.
    if (WaitForSingleObject(self->m_hStop, kWorkerSleepMs) != WAIT_TIMEOUT) break;
    if (self->m_nProbe.load() == kProbeRequested) {
      const BOOL ok = !self->m_strProbeUrl.IsEmpty() && DirectoryHost().Probe(self->m_strProbeUrl);
      self->m_nProbe = ok ? kReachable : kUnreachable;
    }
  }
  return 0;
}
