#include "vfxtrace.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "kernel/debugoutput.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "registry/registry.h"
#include "traceformat.h"

namespace {

constexpr char kTraceKey[] = "Software\\Velor\\Ombrel\\Vfx";
constexpr DWORD kLogPathMax = 200;

struct TraceState {
  std::mutex mutex;  // guards the set-up and the log, and keeps lines whole
  // Set, with the mask, once the set-up is done: a line whose level is masked off then costs two
  // atomic loads and no lock.
  std::atomic<bool> ready{false};
  std::atomic<DWORD> mask{0};
  HANDLE log = INVALID_HANDLE_VALUE;
};

TraceState& State() {
  static TraceState state;
  return state;
}

// Runs under the state's mutex, once per process (until a test resets it).
void SetUp(TraceState& s) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kTraceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    s.ready.store(true);
    return;
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExA(key, "DebugFlag", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value) {
    s.mask.store(value);
  }
  char path[kLogPathMax + 1] = {};
  size = kLogPathMax;
  if (RegQueryValueExA(key, "DebugLog", nullptr, &type, reinterpret_cast<LPBYTE>(path), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && path[0] != '\0') {
    path[kLogPathMax] = '\0';
    s.log = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  RegCloseKey(key);
  s.ready.store(true);
}

}  // namespace

int VfxTrace(int level, const char* format, ...) {
  TraceState& s = State();
  if (s.ready.load() && (static_cast<DWORD>(level) & s.mask.load()) == 0) {
    return level;
  }
  std::lock_guard lock(s.mutex);
  if (!s.ready.load()) {
    SetUp(s);
  }
  if ((static_cast<DWORD>(level) & s.mask.load()) == 0) {
    return level;
  }
  char line[cfx::kTraceLineMax + 1];
  va_list args;
  va_start(args, format);
  size_t length = cfx::FormatTrace(line, sizeof line, format, args);
  va_end(args);
  if (s.log != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(s.log, line, static_cast<DWORD>(length), &written, nullptr);
  } else {
    OutputDebugStringA(line);
  }
  return level;
}

namespace cfx {
void ResetTraceForTesting() {
  TraceState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.log != INVALID_HANDLE_VALUE) {
    CloseHandle(s.log);
  }
  s.log = INVALID_HANDLE_VALUE;
  s.mask.store(0);
  s.ready.store(false);
}
}  // namespace cfx
