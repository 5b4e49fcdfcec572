/*
 * Decides when a software update is due, asks the user, and hands the work to an agent DLL found
 * through the registry. CAutoUpdateWnd waits for the call state to become 1 and for the main
 * window to be in front, then calls RunAutoUpdate. That asks CheckUpdateDue, loads the agent and
 * calls its exports in a fixed order. The LastUpdated value in the registry ties the parts
 * together: RecordUpdateDate sets it to today, PostponeUpdate to an earlier day, and
 * CheckUpdateDue counts the days since. These dates are in local time.
 */
#include "auto_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/profile.h"
#include "modules/modules.h"
#include "options_store.h"
#include "registry/registry.h"
#include "shellbase/modal_support.h"
#include "shellbase/registration.h"
#include "win32.h"

using namespace optionsstore;

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr char kOemKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo";
constexpr char kHalIndexKey[] = "Software\\Symantec\\LiveUpdate\\Preferences";
// RunAgent passes these texts to UPDATE_SetText by position, so their order is part of the agent's
// interface.
constexpr UINT kTextIds[kUpdateTextCount] = {61505, 61271, 61502, 61508, 61509, 61507,
                                             61503, 61504, 61512, 61510, 61511, 61501};
constexpr UINT kRemindLaterString = 61513;
constexpr int kUpdateNowRadio = 1204, kTomorrowRadio = 1205, kLaterRadio = 1206;
constexpr UINT_PTR kTimer = 1;
constexpr UINT kTimerMs = 2000;
// With a tick every 2 seconds, this gives the main window about 10 seconds to come to the front.
constexpr DWORD kMaxTicks = 5;
constexpr ULONGLONG kDay = 86400ull * 10000000ull;  // in FILETIME units
constexpr DWORD kMaxText = 1024;

// A REG_SZ of HKLM, read-only; false when the key or value is missing, of another type or too long.
bool ReadText(const char* path, const char* name, CString& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // One byte more than the size given to the query, because a REG_SZ may be stored without its
  // terminator and one is added below.
  char text[kMaxText + 1] = "";
  DWORD type = 0, size = kMaxText;
  const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(key);
  // On failure out keeps what it held, so an optional value can be read without checking the
  // result.
  if (!ok) return false;
  text[std::min<DWORD>(size, kMaxText)] = '\0';
  out = text;
  return true;
}

bool ReadPeriod(DWORD& period) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof period;
  const bool ok = RegQueryValueExA(key, "AutoUpdatePeriod", nullptr, &type, reinterpret_cast<BYTE*>(&period), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof period;
  RegCloseKey(key);
  // Refusing 0 here is what lets PostponeUpdate subtract 1 from the unsigned period without
  // wrapping.
  return ok && period >= 1 && period <= kMaxUpdatePeriodDays;
}

// Writes month/day/year, the first form that ParseUpdateDate tries. If the date can't be converted
// or the key can't be opened, the old value stays.
void WriteLastUpdated(const FILETIME& localDay) {
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(&localDay, &t)) return;
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", t.wMonth, t.wDay, t.wYear);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kShellKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "LastUpdated", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

// Joins the two halves into one 64-bit count of 100-nanosecond units, so that dates can be
// subtracted and divided; FromTicks is the inverse.
ULONGLONG Ticks(const FILETIME& f) { return static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime; }
FILETIME FromTicks(ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Local time, because LastUpdated holds a local calendar day and a day should end at the user's
// midnight.
ULONGLONG LocalNow() {
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  return Ticks(local);
}

CString LoadText(UINT id) {
  char text[512] = "";
  ::LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

void WriteHalIndex() {
  const DWORD index = Int(kSystemInternetState) != 0 ? kHalIndexOnline : kHalIndexOffline;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHalIndexKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "HALIndex", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof index);
  RegCloseKey(key);
}

// The agent's calls, with the module freed on every path once it was loaded.
int RunAgent(HMODULE agent, HWND parent, BOOL fromReminder) {
  // Each export is looked up just before its use, and a missing one ends the run with 0. Calls
  // already made to the agent are not undone.
  const auto setText = reinterpret_cast<PFN_UPDATE_SETTEXT>(GetProcAddress(agent, "UPDATE_SetText"));
  if (setText == nullptr) return 0;
  CString t[kUpdateTextCount];
  for (int i = 0; i < kUpdateTextCount; ++i) t[i] = LoadText(kTextIds[i]);
  setText(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11]);

  const auto registerInfo = reinterpret_cast<PFN_UPDATE_REGISTERINFO>(GetProcAddress(agent, "UPDATE_RegisterInfo"));
  if (registerInfo == nullptr) return 0;
  CString folder, oem, fileVersion;
  const CString version = GetAutoUpdateVersion();
  if (!ReadText(kProductKey, "InstallDirectory", folder) || version.IsEmpty()) return 0;
  // Room for two letters and the terminator; a longer LANGUAGE value is cut to two.
  char language[3] = "";
  GetPrivateProfileStringA("H.324 Video Stack", "LANGUAGE", "EN", language, sizeof language, folder + "\\setup.ini");
  // The OEM code is optional: if it can't be read, oem stays empty and the product code ends in an
  // underscore.
  ReadText(kOemKey, "OEMCode", oem);
  if (!registration::GetProgramFileVersion(fileVersion)) return 0;
  const CString product = autoupdate::ProductCode(Int(kReceiveOnly) != 0, fileVersion, oem);
  if (product.IsEmpty()) return 0;
  registerInfo(product, folder, version, "Update", language);

  const auto setEntry =
      reinterpret_cast<PFN_UPDATE_SETINSTALLEDREGENTRY>(GetProcAddress(agent, "UPDATE_SetInstalledRegEntry"));
  if (setEntry == nullptr || !ReadText(kProductKey, "InstallDirectory", folder)) return 0;
  setEntry(folder, "VELOR32XSTACK");

  const auto run =
      reinterpret_cast<PFN_UPDATE_SYMANTECUPDATESOFTWARE>(GetProcAddress(agent, "UPDATE_SymantecUpdateSoftware"));
  if (run == nullptr) return 0;
  const int32_t result = run(parent);
  if (result == kUpdateFailed) return 0;
  // After a reminder, 0 or 1 starts a new period from today and 2 to 4 bring the reminder back
  // tomorrow; other results leave the date alone. In a run without a reminder, only 0 changes it.
  if (fromReminder) {
    if (result == 0 || result == 1) {
      RecordUpdateDate();
    } else if (result >= 2 && result <= 4) {
      PostponeUpdate();
    }
  } else if (result == 0) {
    RecordUpdateDate();
  }
  return 1;
}

}  // namespace

namespace autoupdate {

CString ProductCode(BOOL receiveOnly, const CString& fileVersion, const CString& oemCode) {
  std::string digits;
  for (const char* p = fileVersion; *p != '\0' && digits.size() < 3; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  if (digits.size() < 3) return "";
  return CString(receiveOnly ? "VELOR_QZ_RO_" : "VELOR_QZ_SR_") + digits.c_str() + "_" + oemCode;
}

bool ParseUpdateDate(const char* text, SYSTEMTIME& date) {
  int month = 0, day = 0, year = 0;
  std::sscanf(text, "%d/%d/%d", &month, &day, &year);
  if (month == 0 || day == 0 || year == 0) {
    // The first scan may have filled some fields: "5-7-2001" sets month to 5 and stops at the
    // dash. They are cleared before the dashed form is tried.
    month = day = year = 0;
    std::sscanf(text, "%d-%d-%d", &month, &day, &year);
  }
  // FILETIME begins in 1601 and SYSTEMTIME ends at 30827. The range check also comes before the
  // casts to WORD, which would otherwise hide a negative or huge number.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1601 || year > 30827) return false;
  date = SYSTEMTIME{};
  date.wYear = static_cast<WORD>(year);
  date.wMonth = static_cast<WORD>(month);
  date.wDay = static_cast<WORD>(day);
  FILETIME check{};
  // The conversion refuses days the month lacks, such as 2/30, which the range check lets through.
  // By then date has been overwritten, so callers must use it only on true.
  return SystemTimeToFileTime(&date, &check) != FALSE;
}

// Accepts only an absolute path on drives A to Y, with at least one character after the root.
// "C:\Agent" and "C:\Agent\" pass; "C:\", "C:\a\..\b", "C:\a\\b" and network paths fail.
bool IsAgentFolder(const CString& folder) {
  const std::string path(static_cast<LPCSTR>(folder), static_cast<size_t>(folder.GetLength()));
  // Z: is the Linux root, outside the machine's own drives.
  const char drive = static_cast<char>(path.empty() ? 0 : (path[0] & ~0x20));
  if (path.size() < 4 || path.size() >= MAX_PATH - 12 || drive < 'A' || drive > 'Y' || path[1] != ':' ||
      path[2] != '\\')
    return false;
  size_t start = 3;
  for (;;) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty()) return end == path.size() && end > 3;  // one trailing backslash
    if (part == "." || part == "..") return false;
    for (unsigned char c : part) {
      // The control character test must come first, since strchr would also match a zero byte, by
      // finding the list's terminator.
      if (c < 0x20 || std::strchr("/<>\":|?*", c) != nullptr) return false;
    }
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace autoupdate

void RecordUpdateDate() {
  const ULONGLONG now = LocalNow();
  // FILETIME counts from a midnight, so taking off the remainder of a day leaves today's midnight.
  WriteLastUpdated(FromTicks(now - now % kDay));
}

// Sets the date back so that the period runs out tomorrow. With a period of 7 it writes the day 6
// days ago: today counts 6 days and is not due, tomorrow counts 7 and is.
void PostponeUpdate() {
  DWORD period = 0;
  if (!ReadPeriod(period)) return;
  const ULONGLONG now = LocalNow();
  const ULONGLONG back = static_cast<ULONGLONG>(period - 1) * kDay;
  const ULONGLONG today = now - now % kDay;
  // The values are unsigned, so a larger back would wrap to a date far in the future.
  if (back > today) return;
  WriteLastUpdated(FromTicks(today - back));
}

CString GetAutoUpdateVersion() {
  CString version;
  ReadText(kShellKey, "AutoUpdateVersion", version);
  return version;
}

// Gives 1 only when the period has run out and the user chose to update now. The other answers
// change LastUpdated here, so the caller has nothing to record.
BOOL CheckUpdateDue() {
  if (Int(kUpdateNotify) != 1) return 0;
  DWORD period = 0;
  CString last;
  SYSTEMTIME date{};
  FILETIME midnight{};
  if (!ReadPeriod(period) || !ReadText(kShellKey, "LastUpdated", last) || !autoupdate::ParseUpdateDate(last, date) ||
      !SystemTimeToFileTime(&date, &midnight))
    return 0;
  const ULONGLONG now = LocalNow();
  // A last date in the future counts as not due; the unsigned subtraction below would turn it into
  // a huge number of days.
  if (now <= Ticks(midnight)) return 0;
  const ULONGLONG days = (now - Ticks(midnight)) / kDay;
  // Whole days are compared: with a period of 30 and a last update on 3/1, the reminder first
  // appears on 3/31.
  if (days == 0 || days < period) return 0;

  CModalSupport support;
  CWnd* parent = support.BeginDialog(2, AfxGetMainWnd());
  CUpdateReminderDlg dlg(parent);
  const INT_PTR answer = dlg.DoModal();
  support.End();
  // Closing the box without OK counts as "later": today is recorded, and the next reminder comes a
  // full period from now.
  if (answer != IDOK || dlg.m_bRemindLater) {
    RecordUpdateDate();
    return 0;
  }
  if (dlg.m_bRemindTomorrow) {
    PostponeUpdate();
    return 0;
  }
  return dlg.m_bUpdateNow ? 1 : 0;
}

// Without fromReminder the due date and the question are skipped and the agent runs at once. 0
// means that it did not run or reported failure.
int RunAutoUpdate(HWND parent, BOOL fromReminder) {
  if (Int(kEnableUpdate) == 0) return 0;
  if (fromReminder && CheckUpdateDue() != 1) return 0;
  WriteHalIndex();
  CString agentFolder;
  if (!ReadText(kUpdateAgentKey, "InstallDirectory", agentFolder) || !autoupdate::IsAgentFolder(agentFolder)) return 0;
  // Trailing backslashes go, so that the join below adds exactly one.
  while (agentFolder.GetLength() > 3 && agentFolder[agentFolder.GetLength() - 1] == '\\')
    agentFolder = agentFolder.Left(agentFolder.GetLength() - 1);
  const HMODULE agent = LoadLibraryA(agentFolder + "\\" + kUpdateModule);
  if (agent == nullptr) return 0;
  // RunAgent has many early returns, so the module is freed here, after it, whichever one was
  // taken.
  const int ran = RunAgent(agent, parent, fromReminder);
  FreeLibrary(agent);
  return ran;
}

// ---- CUpdateReminderDlg ----

BOOL CUpdateReminderDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CheckDlgButton(kUpdateNowRadio, BST_CHECKED);
  // Checking a button from code sends no BN_CLICKED, so the flags are set by hand to match the
  // radio shown.
  m_bUpdateNow = TRUE;
  m_bRemindTomorrow = m_bRemindLater = FALSE;
  DWORD period = 0;
  if (ReadPeriod(period)) {
    // The string's one "%d" is the period.
    std::string text(static_cast<LPCSTR>(LoadText(kRemindLaterString)));
    const size_t at = text.find("%d");
    // The number is put in as plain text and not through a printf call, so other percent signs in
    // the string do no harm. If the period can't be read, the button keeps the dialog template's
    // text.
    if (at != std::string::npos) text.replace(at, 2, std::to_string(period));
    SetDlgItemText(kLaterRadio, text.c_str());
  }
  return TRUE;
}

BOOL CUpdateReminderDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED && (id == kUpdateNowRadio || id == kTomorrowRadio || id == kLaterRadio)) {
    // All three flags are set on each click, so exactly one is true. The message still goes to the
    // base class, which handles OK and Cancel.
    m_bUpdateNow = id == kUpdateNowRadio;
    m_bRemindTomorrow = id == kTomorrowRadio;
    m_bRemindLater = id == kLaterRadio;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// ---- CAutoUpdateWnd ----

BEGIN_MESSAGE_MAP(CAutoUpdateWnd, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

CAutoUpdateWnd::CAutoUpdateWnd() {
  if (CPropertyStore* store = GetShellStore())
    m_bObserving = store->AddCallback(this, OnStoreChanged, this, TRUE) != FALSE;
}

CAutoUpdateWnd::~CAutoUpdateWnd() {
  // The window goes first: with m_hWnd null, a store change that arrives before the callback is
  // removed starts no timer.
  if (m_hWnd != nullptr) DestroyWindow();
  if (m_bObserving) {
    if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
  }
}

// The window is never shown and exists to receive WM_TIMER. Until it is created, OnStoreChanged
// ignores call state changes.
BOOL CAutoUpdateWnd::Create(CWnd* mainDlg) {
  if (!CreateEx(0, AfxRegisterWndClass(0), "AutoUpdateHidden", 0, 0, 0, 100, 100,
                mainDlg != nullptr ? mainDlg->GetSafeHwnd() : nullptr, nullptr))
    return 0;
  ShowWindow(SW_HIDE);
  return 1;
}

int CAutoUpdateWnd::OnStoreChanged(void*, int id, void* context) {
  auto* self = static_cast<CAutoUpdateWnd*>(context);
  if (id == kCallState && Int(kCallState) == 1 && self->m_hWnd != nullptr) {
    self->m_nTicks = 0;
    // SetTimer with an id already in use replaces that timer, so another change to state 1
    // restarts the wait with a full count of ticks.
    self->SetTimer(kTimer, kTimerMs);
  }
  return 1;
}

void CAutoUpdateWnd::OnTimer(UINT_PTR id) {
  if (id != kTimer) {
    CWnd::OnTimer(id);
    return;
  }
  ++m_nTicks;
  CWnd* main = AfxGetMainWnd();
  if (Int(kCallState) == 1 && main != nullptr && ::GetForegroundWindow() == main->GetSafeHwnd()) {
    // The timer must stop before RunAutoUpdate, which may show a modal dialog. That dialog's
    // message loop would deliver more ticks and start a second run inside the first.
    KillTimer(kTimer);
    m_nTicks = 0;
    RunAutoUpdate(main->GetSafeHwnd(), 1);
    return;
  }
  // After the fifth tick without success the wait ends, until the call state is next set to 1.
  if (m_nTicks >= kMaxTicks) KillTimer(kTimer);
}
