/*
 * Answers the few system parameters this desktop has and remembers one input context per window.
 * SystemParametersInfoA looks the action up in kActivities first; a match goes to
 * ActivityParameter, which keeps each flag as registry text and prefers the session's key to the
 * saved one. The work area is the only other action answered. The input contexts are separate: a
 * map that ImmAssociateContext and AssociatedInputContext share under g_lock.
 */
#include "user/sysparams.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/winerror.h"
#include "registry/registry.h"
#include "user/sysmessages.h"
#include "user/sysnotices.h"
#include "user/userinput.h"

namespace {
std::mutex g_lock;
// Call with g_lock held. The map is never freed, so a call made while the process exits still
// finds it.
std::unordered_map<HWND, HIMC>& Contexts() {
  static auto* contexts = new std::unordered_map<HWND, HIMC>;
  return *contexts;
}
}  // namespace

namespace {

constexpr char kSessionParent[] = "Software\\Stand-in";
constexpr char kSessionKey[] = "Software\\Stand-in\\System Parameters";
constexpr char kSavedKey[] = "Control Panel\\Desktop";

// One row serves both directions: the get and set actions, the value's name under either key, and
// the answer when neither key holds it.
struct Activity {
  UINT get;
  UINT set;
  const char* name;
  bool initial;
};
constexpr Activity kActivities[] = {
    {SPI_GETSCREENSAVEACTIVE, SPI_SETSCREENSAVEACTIVE, "ScreenSaveActive", true},
    {SPI_GETLOWPOWERACTIVE, SPI_SETLOWPOWERACTIVE, "LowPowerActive", false},
    {SPI_GETPOWEROFFACTIVE, SPI_SETPOWEROFFACTIVE, "PowerOffActive", false},
};

const Activity* ActivityOf(UINT action) {
  for (const Activity& a : kActivities) {
    if (a.get == action || a.set == action) return &a;
  }
  return nullptr;
}

// "1" or "0" under the key; false when it holds no such value.
bool ReadFlag(const char* path, const char* name, bool& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char text[4] = {};
  // One byte is held back so the text ends in a zero even if the stored data does not.
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  // Anything but a single digit counts as no value: "10" fails on text[1]. `value` is then left
  // alone, so the caller's default survives.
  if (rc != ERROR_SUCCESS || type != REG_SZ || (text[0] != '0' && text[0] != '1') || text[1]) return false;
  value = text[0] == '1';
  return true;
}

bool WriteFlag(const char* path, bool isVolatile, const char* name, bool value) {
  HKEY key = nullptr;
  // The session's key alone is volatile: the keys above it are made lasting first.
  if (isVolatile) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSessionParent, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    key = nullptr;
  }
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const char* text = value ? "1" : "0";
  // Two bytes: the digit and its terminating zero.
  const LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

BOOL ActivityParameter(const Activity& a, UINT action, UINT uiParam, void* pvParam, UINT winIni) {
  if (action == a.get) {
    if (!pvParam) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    bool value = a.initial;
    if (!ReadFlag(kSessionKey, a.name, value)) ReadFlag(kSavedKey, a.name, value);
    *static_cast<BOOL*>(pvParam) = value ? TRUE : FALSE;
    return TRUE;
  }
  const bool value = uiParam != 0;
  // The session's value is written first, the saved one only on request; a failed write ends the
  // call before any notice.
  if (!WriteFlag(kSessionKey, true, a.name, value) ||
      ((winIni & SPIF_UPDATEINIFILE) && !WriteFlag(kSavedKey, false, a.name, value))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Sent after the writes, so a window that asks again while handling the notice reads the new
  // value.
  if (winIni & SPIF_SENDWININICHANGE) qz::user::SendToTopLevel(WM_WININICHANGE, action, 0);
  return TRUE;
}

}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni) {
  // Looked up before the buffer test below, because a set takes its value from uiParam and may
  // pass no buffer.
  if (const Activity* a = ActivityOf(action)) return ActivityParameter(*a, action, uiParam, pvParam, winIni);
  if (action != SPI_GETWORKAREA || !pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(pvParam) = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return TRUE;
}

HIMC ImmAssociateContext(HWND hwnd, HIMC context) {
  if (!IsWindow(hwnd)) return nullptr;
  std::lock_guard lock(g_lock);
  auto& map = Contexts();
  // Handles of windows that are gone would otherwise collect; a handle is never reused while its
  // window lives.
  std::erase_if(map, [](const auto& entry) { return !IsWindow(entry.first); });
  // A window not seen before gets a null entry here, so its first call returns null.
  HIMC& slot = map[hwnd];
  return std::exchange(slot, context);
}

namespace qz::user {
HIMC AssociatedInputContext(HWND hwnd) {
  std::lock_guard lock(g_lock);
  const auto it = Contexts().find(hwnd);
  return it == Contexts().end() ? nullptr : it->second;
}
}  // namespace qz::user
