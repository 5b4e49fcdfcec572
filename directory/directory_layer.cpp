/*
 * Runs the one directory session, whose state sits in the shared Session. DirectoryLogOn opens the
 * client library, creates the callback queue and starts the configured log-ons; DirectoryLogOff
 * cancels or unregisters what is left and tears everything down. Log-ons and lookups are only
 * started here: the library returns a handle, kept in a slot or as the pending lookup, and the
 * result arrives later as an event. DirectoryLogOnServer and DirectoryResolve therefore need a
 * started session with a nonzero client.
 */
#include "directory_layer.h"

#include <cstdio>
#include <string>

#include "callback_queue.h"
#include "directory_host.h"
#include "framework/winapp.h"
#include "ip_address_watch.h"
#include "kernel/clock.h"
#include "registry/registry.h"
#include "resources/resourceapi.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "uls_client.h"
#include "uls_library.h"
#include "user/dialogs.h"
#include "user/user.h"

using namespace shellid;

namespace qz::directory {
namespace {

constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr char kServersKey[] = "SOFTWARE\\Velor\\Ombrel\\qzv20\\323Servers";
constexpr char kAppId[] = "x-netrel";

constexpr UINT kIdsPrimaryIdle = 62117;
constexpr UINT kIdsSecondaryIdle = 62118;
constexpr UINT kIdsCancelled = 62119;
constexpr UINT kIdsFailed = 62120;
constexpr UINT kIdsLoggingOn = 62122;
constexpr UINT kIdsNoEmail = 61157;
constexpr UINT kIdsLogOnFailed = 62194;
constexpr UINT kIdsPrimaryNoArgument = 62195;
constexpr UINT kIdsSecondaryNoArgument = 62196;
constexpr UINT kIdsStartFailed = 62193;

// Held by value, but the context it points to is not owned and must stay valid while the functions
// are set.
DirectoryCallTarget g_target;

// Calls look at g_target each time, so a target set later takes effect at once.
class ShellHost : public IDirectoryHost {
 public:
  void PlaceCall(LPCSTR address) override {
    if (g_target.placeCall) g_target.placeCall(g_target.context, address);
  }
  void HangUp() override {
    if (g_target.hangUp) g_target.hangUp(g_target.context);
  }
  int MessageBox(DWORD dismissResult, UINT id, UINT type) override {
    return ShowMessageBoxId(dismissResult, id, type, 0);
  }
  CString LoadText(UINT id) override {
    // Starts empty so that a missing string gives ""; longer texts are cut at 511 characters.
    char text[512] = "";
    LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
    return CString(text);
  }
  CString LocalAddress() override {
    CIpAddressWnd watcher;
    CString address;
    watcher.GetLocalAddress(address);
    return address;
  }
  void Beep() override { MessageBeep(0); }
  BOOL Probe(LPCSTR url) override { return ProbeUrl(url); }
};

// Neither pointer is owned. Null selects the default at each use, so an installed object must stay
// alive until it is replaced.
IDirectoryHost* g_host = nullptr;
IUlsClient* g_client = nullptr;

IUlsClient& Client() { return g_client ? *g_client : UlsLibraryClient(); }

bool HasText(LPCSTR s) { return s != nullptr && *s != '\0'; }

// Codes print as 32-bit two's complement: "Primary: " with DIR_E_BUSY (-6) gives "Primary:
// fffffffa".
CString Hex(LPCSTR prefix, long code) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%08x", prefix, static_cast<unsigned>(code));
  return CString(text);
}

// Creates the key when it is missing and drops the write silently on failure. The text must not be
// null, since strlen reads it.
void WriteShellValue(LPCSTR keyPath, LPCSTR name, LPCSTR text) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
}

// Without a store the answer is 0, which for kILSUnlisted makes DirectoryLogOnServer refuse the
// log-on.
int GetInt(WORD id) {
  const CPropertyStore* store = GetShellStore();
  return store ? store->GetInt(id) : 0;
}
CString GetString(WORD id) {
  const CPropertyStore* store = GetShellStore();
  return store ? CString(store->GetString(id)) : CString();
}
void SetInt(WORD id, int value) {
  if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, id, value);
}

void ResetSlots() {
  for (Slot& slot : State().slots) slot = Slot{};
}

// The text of a report of `kind` with the slot's name, on the primary or the secondary line.
void Report(bool primaryLine, int slot, int kind) {
  IDirectoryHost& host = DirectoryHost();
  Session& s = State();
  const CString& name = s.slots[slot].name;
  CString text;
  switch (kind) {
    case kStatusNotLoggedOn:
      text = host.LoadText(primaryLine ? kIdsPrimaryIdle : kIdsSecondaryIdle);
      if (!primaryLine) {
        // Another secondary server still busy keeps the secondary line about it.
        for (int state : {kSlotLoggingOn, kSlotLoggedOn}) {
          // Slot 0 is skipped because it belongs to the primary line. Logging on is searched
          // before logged on: if slot 1 goes idle while slot 2 is logged on and slot 3 is logging
          // on, the line shows slot 3. If neither search finds a slot, the idle text stays.
          int other = 1;
          while (other < kSlotCount && (other == slot || s.slots[other].state != state)) ++other;
          if (other < kSlotCount) {
            text = s.slots[other].name;
            if (state == kSlotLoggingOn) text += host.LoadText(kIdsLoggingOn);
            break;
          }
        }
      }
      break;
    case kStatusCancelled: text = name + host.LoadText(kIdsCancelled); break;
    case kStatusLoggedOn: text = name; break;
    case kStatusLoggingOn: text = name + host.LoadText(kIdsLoggingOn); break;
    default: text = name + host.LoadText(kIdsFailed); break;
  }
  WriteStatusLine(primaryLine, text);
}

int MapStartFailure(HRESULT hr) {
  switch (hr) {
    case ILS_E_START: return DIR_E_START;
    case ILS_E_UNREACHABLE:
    case ILS_E_TIMEOUT: return DIR_E_UNREACHABLE;
    case ILS_E_BAD_ANSWER: return DIR_E_BAD_ANSWER;
    default: return DIR_E_GENERAL;
  }
}

// DIR_E_NOT_WANTED has two sources: E_FAIL here, and mode 0 in DirectoryLogOnServer, which shows
// no box.
int MapRegisterFailure(HRESULT hr) {
  switch (hr) {
    case E_FAIL: return DIR_E_NOT_WANTED;
    case ULS_E_HANDLE: return DIR_E_HANDLE;
    case ULS_E_BUSY: return DIR_E_BUSY;
    case ULS_E_ARGUMENT: return DIR_E_ARGUMENT;
    default: return DIR_E_GENERAL;
  }
}

// Log-on of one configured server from DirectoryLogOn. A server with no log-on under way (none
// named, or refused at once) counts as answered, so that the other's failure ends "logging on"
// rather than leaving it waiting for a completion that never comes.
void LogOnConfigured(bool primary) {
  Session& s = State();
  const CString name = GetString(primary ? kPrimaryServerName : kSecondaryServerName);
  if (name.IsEmpty()) {
    WriteStatusLine(primary, DirectoryHost().LoadText(primary ? kIdsPrimaryIdle : kIdsSecondaryIdle));
    ++s.completions;
    return;
  }
  int& index = primary ? s.primaryIndex : s.secondaryIndex;
  if (DirectoryLogOnServer(name, primary, &index) == DIR_OK) {
    ReportStatus(index, kStatusLoggingOn);
    SetInt(kInternetConnecting, 2);
  } else {
    // No slot holds this server: the failure text alone, on its own line (slot 0 may already hold the
    // primary's name when the secondary is the one refused).
    WriteStatusLine(primary, DirectoryHost().LoadText(kIdsFailed));
    SetInt(kInternetConnecting, 6);
    ++s.completions;
  }
}

}  // namespace

Session& State() {
  static Session session;
  return session;
}

IDirectoryHost& DirectoryHost() { return g_host ? *g_host : DefaultDirectoryHost(); }

void ReportStatus(int slot, int kind) {
  // Report indexes the slots without a check, so numbers outside 0 to 3 stop here.
  if (slot < 0 || slot >= kSlotCount) return;
  Report(slot == 0, slot, kind);
}

void WriteStatusLine(bool primary, LPCSTR text) {
  Session& s = State();
  int& n = primary ? s.primaryCounter : s.secondaryCounter;
  // From their starting values 1 and 2, the primary line cycles through 3, 5, 7, 9, 1 and the
  // secondary through 4, 6, 8, 10, 2. The lines never share a value name, and an odd or even
  // ILSLogonState tells which one changed last.
  n = primary ? (n + 2) % 10 : (n + 1) % 10 + 1;
  char name[16];
  std::snprintf(name, sizeof name, "Actual%d", n);
  WriteShellValue(kServersKey, name, text ? text : "");
  // Set after the text, so that code reacting to the new number finds the line already written.
  SetInt(kILSLogonState, n);
}

void WriteDirectoryError(LPCSTR text) { WriteShellValue(kShellKey, "DirectoryError", text); }

int WaitForDelivery(DWORD handle, DWORD timeoutMs) {
  Session& s = State();
  // Cleared so that an earlier delivery cannot end this wait. The handle must be nonzero, as 0
  // would match the cleared value at once.
  s.lastDelivered = 0;
  const DWORD start = GetTickCount();
  for (;;) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed > timeoutMs) return 0;
    if (s.lastDelivered == handle) return 1;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The message has already been taken off the queue; without posting it again the outer
        // message loop would not end.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return 0;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      // Dispatching is what lets a delivery happen, so the handle is checked after each message
      // instead of once the queue is empty.
      if (s.lastDelivered == handle) return 1;
    }
    // Measured again because dispatching takes time. With a time-out of 5000 and 5002 ms gone, the
    // wait below would compute 0xFFFFFFFF, which means wait forever.
    elapsed = GetTickCount() - start;
    if (elapsed > timeoutMs) return 0;
    // Sleep until a message comes or just past the time-out, rather than spinning on the queue.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed + 1, QS_ALLINPUT);
  }
}

}  // namespace qz::directory

using namespace qz::directory;

IDirectoryHost& DefaultDirectoryHost() {
  static ShellHost host;
  return host;
}

void DirectorySetHost(IDirectoryHost* host) { g_host = host; }
void DirectorySetCallTarget(const DirectoryCallTarget& target) { g_target = target; }
void DirectorySetClient(IUlsClient* client) { g_client = client; }

int DirectoryLogOn(LPCSTR localAddress) {
  Session& s = State();
  // A running session must be logged off first; this refusal leaves the status lines and slots
  // untouched.
  if (s.started || !HasText(localAddress)) return DIR_E_GENERAL;
  IDirectoryHost& host = DirectoryHost();
  WriteStatusLine(true, host.LoadText(kIdsPrimaryIdle));
  WriteStatusLine(false, host.LoadText(kIdsSecondaryIdle));
  ResetSlots();

  CString email = GetString(kEmailAddress);
  // The property may hold the kIdsNoEmail text instead of an address; it is then passed on as
  // empty.
  if (email.CompareNoCase(host.LoadText(kIdsNoEmail)) == 0) email.Empty();
  const CString first = GetString(kUserFirstName), last = GetString(kUserLastName),
                countryCode = GetString(kCountryCode), areaCode = GetString(kAreaCityCode),
                city = GetString(kCityName), country = GetString(kCountryName), comment = GetString(kComment);
  s.client = 0;
  const HRESULT hr = Client().UlsInitialize(kAppId, first, last, email, countryCode, areaCode, nullptr, nullptr, city,
                                            country, comment, localAddress, &CCallbackQueue::Completion, &s.client);
  if (FAILED(hr)) {
    s.client = 0;
    // DirectoryLogOff returns at once unless the session counts as started, so the flag is set
    // just to run its clean-up. With client 0 it skips UlsUninitialize.
    s.started = true;
    DirectoryLogOff();
    const int code = MapStartFailure(hr);
    WriteDirectoryError(Hex("", code));
    host.MessageBox(IDOK, kIdsStartFailed, MB_OK);
    return code;
  }
  // Must exist before the log-ons below, whose results come back through it. DirectoryLogOff
  // deletes it.
  s.queue = new CCallbackQueue;
  s.started = true;
  // Reset before the log-ons, because LogOnConfigured counts servers that have none under way: two
  // empty names make it 2 straight away.
  s.completions = 0;
  s.loggedOn = false;
  LogOnConfigured(true);
  LogOnConfigured(false);
  // Means only that the session started; a refused server shows in its status line and not in this
  // result.
  return DIR_OK;
}

int DirectoryLogOnServer(LPCSTR serverName, BOOL isPrimary, int* slotOut) {
  Session& s = State();
  const int mode = GetInt(kILSUnlisted);
  // Returns without a box or error record, and leaves *slotOut unwritten.
  if (mode == 0) return DIR_E_NOT_WANTED;
  // Anything but 2 (listed), the dialog's -1 included, logs on unlisted.
  const BOOL listed = mode == 2;
  int code = DIR_OK;
  if (!HasText(serverName) || slotOut == nullptr) {
    code = DIR_E_ARGUMENT;
  } else {
    *slotOut = 0;
    if (!s.started || s.client == 0) return DIR_E_NO_SESSION;
    int slot = 0;
    if (isPrimary) {
      if (s.slots[0].state != kSlotIdle) code = DIR_E_BUSY;
    } else {
      // Secondary servers take the first idle slot from 1 to 3; when all are in use the search
      // stops at 4.
      slot = 1;
      while (slot < kSlotCount && s.slots[slot].state != kSlotIdle) ++slot;
      if (slot == kSlotCount) code = DIR_E_NO_SLOT;
    }
    if (code == DIR_OK) {
      DWORD handle = 0;
      const HRESULT hr = isPrimary ? Client().UlsRegisterUser(listed, s.client, serverName, &handle)
                                   : Client().UlsRegisterUserOnServer(listed, s.client, serverName, &handle);
      if (SUCCEEDED(hr)) {
        // Filled only once the library accepts, so a refused log-on leaves the slot idle. The
        // report that follows reads the name from here.
        s.slots[slot] = Slot{CString(serverName), handle, kSlotLoggingOn};
        ReportStatus(slot, kStatusLoggingOn);
        *slotOut = slot;
        return DIR_OK;
      }
      code = MapRegisterFailure(hr);
    }
  }
  WriteDirectoryError(Hex(isPrimary ? "Primary: " : "Secondary: ", code));
  const UINT id = code != DIR_E_ARGUMENT ? kIdsLogOnFailed : isPrimary ? kIdsPrimaryNoArgument : kIdsSecondaryNoArgument;
  DirectoryHost().MessageBox(IDOK, id, MB_OK);
  return code;
}

int DirectoryLogOff() {
  Session& s = State();
  if (!s.started) return DIR_E_NO_SESSION;
  IDirectoryHost& host = DirectoryHost();
  s.primaryIndex = s.secondaryIndex = 0;
  WriteStatusLine(true, host.LoadText(kIdsPrimaryIdle));
  WriteStatusLine(false, host.LoadText(kIdsSecondaryIdle));
  // The lookup goes first, while the client and the queue that its event needs still exist.
  if (s.pendingLookup != 0 && SUCCEEDED(Client().UlsCancel(s.pendingLookup)))
    WaitForDelivery(s.pendingLookup, 15000);

  s.loggingOff = true;
  for (int i = 0; i < kSlotCount; ++i) {
    Slot& slot = s.slots[i];
    if (slot.state == kSlotLoggingOn || slot.state == kSlotLoggingOff) {
      // A time-out of 0 gives queued messages a brief chance to run but hardly waits; the slot
      // becomes idle either way.
      if (SUCCEEDED(Client().UlsCancel(slot.handle))) WaitForDelivery(slot.handle, 0);
      s.slots[i].state = kSlotIdle;
    } else if (slot.state == kSlotLoggedOn) {
      // Set before the wait, which dispatches messages, so code run from there sees the slot as
      // logging off.
      slot.state = kSlotLoggingOff;
      // Its result is not used: the server drops a registration nobody refreshes.
      i == 0 ? Client().UlsUnregisterUser(slot.handle) : Client().UlsUnregisterUserOnServer(slot.handle);
      // Four logged-on servers and a pending lookup can hold log-off for about 35 seconds: 4 times
      // 5, plus 15.
      WaitForDelivery(slot.handle, 5000);
      s.slots[i].state = kSlotIdle;
    }
  }
  s.loggingOff = false;

  int rc = DIR_OK;
  if (s.client != 0) {
    const DWORD client = s.client;
    // Cleared before the library ends, so a log-on or lookup attempted meanwhile gets
    // DIR_E_NO_SESSION.
    s.client = 0;
    if (FAILED(Client().UlsUninitialize(client))) rc = DIR_E_GENERAL;
  }
  ResetSlots();
  CCallbackQueue* queue = s.queue;
  s.queue = nullptr;
  // Comes after UlsUninitialize, because the library was given the queue's Completion as its
  // callback.
  delete queue;
  s.started = false;
  return rc;
}

int DirectoryResolve(int mode, LPCSTR userName, LPCSTR secondServer) {
  Session& s = State();
  if (!s.started || s.client == 0) return DIR_E_NO_SESSION;
  s.lookupMode = mode;
  // Other modes are only remembered: the result is DIR_OK although no lookup starts.
  if (mode != DIR_RESOLVE_BY_NAME) return DIR_OK;
  const CString primary = GetString(kPrimaryServerName);
  LPCSTR servers[2] = {primary, secondServer};
  // The comparison is case-sensitive, so names differing only in case count as two servers.
  const int count = HasText(secondServer) && primary.Compare(secondServer) != 0 ? 2 : 1;
  DWORD lookup = 0;
  if (FAILED(Client().UlsResolveUser(s.client, userName, servers, count, &lookup)))
    return DIR_E_RESOLVE;
  s.pendingLookup = lookup;
  return DIR_OK;
}

int DirectoryCancelResolve() {
  Session& s = State();
  if (s.pendingLookup == 0) return DIR_E_NOT_WANTED;
  const DWORD lookup = s.pendingLookup;
  // Cleared first, so DirectoryIsResolving is already false while the library cancels. Unlike
  // DirectoryLogOff, this does not wait for the cancelled lookup's event.
  s.pendingLookup = 0;
  Client().UlsCancel(lookup);
  return DIR_OK;
}

BOOL DirectoryIsResolving() { return State().pendingLookup != 0; }
