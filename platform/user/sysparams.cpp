#include "user/sysparams.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/winerror.h"
#include "user/userinput.h"

namespace {
std::mutex g_lock;
std::unordered_map<HWND, HIMC>& Contexts() {
  static auto* contexts = new std::unordered_map<HWND, HIMC>;
  return *contexts;
}
}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT, void* pvParam, UINT) {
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
