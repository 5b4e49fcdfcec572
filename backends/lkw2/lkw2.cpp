// The stand-in connection-diagnosis tool "LKW2.DLL". It keeps what it is told and reports every call
// in a log in the root; each panel it displays is a small top-level window titled with the panel's name
// that shows the "Call_Type" statistic and whether Internet access is on. It never loads the second
// module it is started with. UI thread only.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/environment.h"
#include "kernel/clock.h"
#include "lkw2_api.h"
#include "modules/export.h"
#include "win32.h"

namespace {

// Keeps the reported state in file-wide variables that the exports change and the panel windows
// read when they paint. Each export finishes through Report, which writes the log line and hands
// back the result code, 0 for success and 1 for refusal. A setter stores its value and then
// invalidates the panels, so the new text appears at their next paint. Nothing locks the shared
// state.
constexpr char kPanelClass[] = "LkwPanel";
constexpr DWORD kCallTypeStatistic = 1;
// Bounds on what callers hand in: longer names are cut in the report.
constexpr size_t kMaxText = 260;

std::map<DWORD, HWND> g_panels;
// Stopping does not reset this, so a handle from before LKW_Stop does not soon name a newer panel.
DWORD g_nextPanel = 1;
bool g_classRegistered = false;
std::string g_application, g_module;
DWORD g_callType = 0;
// Tells a statistic that was never set, shown as "-", from one set to 0.
bool g_callTypeSet = false;
bool g_internetAccess = false;

// Makes caller text fit for one log field. Control characters become spaces, so "a\tb" turns into
// "a b" and cannot add a column or a line. The unsigned cast keeps bytes above 127 from counting
// as negative and being blanked.
std::string Text(LPCSTR s) {
  if (s == nullptr) return "(null)";
  std::string t(s, strnlen(s, kMaxText));
  for (char& c : t) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return t;
}

// One report line, the log moved aside first when the line would take it past its limit.
int Report(const std::string& function, const std::string& arguments, int result) {
  const std::string path = qz::RootDir() + "/" + kLkwLogName;
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%lu\t%s\t%s\t%d\n", static_cast<unsigned long>(GetTickCount()),
                              function.c_str(), arguments.c_str(), result);
  // snprintf returns the length it wanted, not what it stored: 1500 would become 1023 here, and an
  // error gives 0.
  const size_t length = n > 0 ? std::min(static_cast<size_t>(n), sizeof line - 1) : 0;
  struct stat st {};
  // A line that lands exactly on the limit still goes into the current log; when stat fails, as
  // with no log yet, nothing is moved.
  if (::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) + length > kLkwLogLimit) {
    std::rename(path.c_str(), (qz::RootDir() + "/" + kLkwOldLogName).c_str());
  }
  // Opening for append creates the file again after a move. If it cannot be opened, the line is
  // dropped and the caller still gets its result.
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fwrite(line, 1, length, f);
    std::fclose(f);
  }
  return result;
}

LRESULT PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    // The window class has no background brush, so the old text would remain under the new one
    // without this fill.
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    const std::string text = std::string("Call_Type: ") + (g_callTypeSet ? std::to_string(g_callType) : "-") +
                             "\r\nInternet access: " + (g_internetAccess ? "on" : "off");
    r.left += 6;
    r.top += 4;
    DrawTextA(dc, text.c_str(), -1, &r, DT_LEFT | DT_TOP);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RepaintPanels() {
  for (const auto& [handle, hwnd] : g_panels) InvalidateRect(hwnd, nullptr, TRUE);
}

// The windows go first because a class cannot be unregistered while one of its windows exists.
// Clearing the flag lets the next LKW_DisplayPanel register it again.
void DestroyPanels() {
  for (const auto& [handle, hwnd] : g_panels) DestroyWindow(hwnd);
  g_panels.clear();
  if (g_classRegistered) UnregisterClassA(kPanelClass, nullptr);
  g_classRegistered = false;
}

}  // namespace

QZ_EXPORT int LKW_SetOptions(DWORD options) { return Report("LKW_SetOptions", std::to_string(options), 0); }

QZ_EXPORT int LKW_Start(LPCSTR application, LPCSTR module, DWORD* context) {
  g_application = Text(application);
  g_module = Text(module);
  if (context != nullptr) *context = 1;
  return Report("LKW_Start", g_application + " " + g_module, 0);
}

// Only the panels and their class go; the statistic and the Internet flag survive, so a panel
// shown later starts with the last values.
QZ_EXPORT int LKW_Stop() {
  DestroyPanels();
  return Report("LKW_Stop", "", 0);
}

QZ_EXPORT int LKW_DisplayPanel(DWORD, LPCSTR panel, LPCSTR helpFile, DWORD, DWORD* handle) {
  const std::string name = Text(panel);
  if (!g_classRegistered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = kPanelClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // If registration fails the flag stays false, and the next call tries again.
    g_classRegistered = RegisterClassA(&wc) != 0;
  }
  const HWND hwnd = CreateWindowExA(0, kPanelClass, name.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 240,
                                    80, nullptr, nullptr, nullptr, nullptr);
  if (hwnd == nullptr) return Report("LKW_DisplayPanel", name + " " + Text(helpFile), 1);
  // A number is used up only once the window exists, so failed calls leave no gaps.
  const DWORD id = g_nextPanel++;
  g_panels[id] = hwnd;
  if (handle != nullptr) *handle = id;
  return Report("LKW_DisplayPanel", name + " " + Text(helpFile) + " " + std::to_string(id), 0);
}

// An unknown or already removed handle gets 1. The class stays registered for later panels.
QZ_EXPORT int LKW_RemovePanel(DWORD handle) {
  const auto it = g_panels.find(handle);
  if (it == g_panels.end()) return Report("LKW_RemovePanel", std::to_string(handle), 1);
  DestroyWindow(it->second);
  g_panels.erase(it);
  return Report("LKW_RemovePanel", std::to_string(handle), 0);
}

QZ_EXPORT int LKW_SetInternetAccess(DWORD on, DWORD) {
  // Any nonzero value counts as on, while the log keeps the raw number: 5 is shown as "on" and
  // logged as 5.
  g_internetAccess = on != 0;
  RepaintPanels();
  return Report("LKW_SetInternetAccess", std::to_string(on), 0);
}

QZ_EXPORT int LKW_OpenStatistic(LPCSTR name, DWORD, DWORD* handle) {
  const std::string text = Text(name);
  // The match is exact and case-sensitive; for other names the caller's handle is left untouched.
  const bool known = text == "Call_Type";
  if (known && handle != nullptr) *handle = kCallTypeStatistic;
  return Report("LKW_OpenStatistic", text, known ? 0 : 1);
}

QZ_EXPORT int LKW_SetStatistic(DWORD handle, const void* value, DWORD size) {
  // The size must match before the copy below reads that many bytes; a size of 2, for instance,
  // returns 1 and keeps the old value.
  if (handle != kCallTypeStatistic || value == nullptr || size != sizeof(DWORD)) {
    return Report("LKW_SetStatistic", std::to_string(handle), 1);
  }
  // Copying bytes avoids assuming that the caller's pointer is aligned for a DWORD.
  std::memcpy(&g_callType, value, sizeof g_callType);
  g_callTypeSet = true;
  RepaintPanels();
  return Report("LKW_SetStatistic", std::to_string(handle) + " " + std::to_string(g_callType), 0);
}

QZ_EXPORT int LKW_SetStatisticInfo(DWORD handle, LPCSTR info) {
  return Report("LKW_SetStatisticInfo", std::to_string(handle) + " " + Text(info), 0);
}

QZ_EXPORT int LKW_ResetStatistic(DWORD handle) { return Report("LKW_ResetStatistic", std::to_string(handle), 0); }

#ifndef LKW2_WITHOUT_CLOSESTATISTIC
// Defining the macro builds the library without this entry, so a lookup by name then finds
// nothing.
QZ_EXPORT int LKW_CloseStatistic(DWORD handle) { return Report("LKW_CloseStatistic", std::to_string(handle), 0); }
#endif
