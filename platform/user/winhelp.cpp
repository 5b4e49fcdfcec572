// WinHelp as a record of calls: no help viewer runs here, so each call is kept for tests to read.
#include <mutex>

#include "user/menus.h"

namespace qz::user {
namespace {

struct Record {
  std::mutex lock;
  std::vector<WinHelpCall> calls;
};
Record& TheRecord() {
  static auto* r = new Record;
  return *r;
}

// Kept calls are bounded, so a program that calls help in a loop cannot grow the record without end.
constexpr size_t kMaxCalls = 1024;
constexpr size_t kMaxText = 4096;

std::string Bounded(const char* s) {
  if (!s) return {};
  std::string out;
  for (size_t i = 0; s[i] && i < kMaxText; ++i) out.push_back(s[i]);
  return out;
}

}  // namespace

std::vector<WinHelpCall> WinHelpRecord() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.lock);
  return r.calls;
}

void ClearWinHelpRecord() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.lock);
  r.calls.clear();
}

}  // namespace qz::user

BOOL WinHelpA(HWND hwnd, LPCSTR helpFile, UINT command, ULONG_PTR data) {
  qz::user::WinHelpCall call{hwnd, qz::user::Bounded(helpFile), command, data, {}};
  if (command == HELP_KEY || command == HELP_PARTIALKEY || command == HELP_COMMAND)
    call.key = qz::user::Bounded(reinterpret_cast<const char*>(data));
  auto& r = qz::user::TheRecord();
  std::lock_guard<std::mutex> lock(r.lock);
  if (r.calls.size() >= qz::user::kMaxCalls) r.calls.erase(r.calls.begin());
  r.calls.push_back(std::move(call));
  return TRUE;
}
