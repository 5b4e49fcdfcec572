// Helpers of the window and message tests: a window class whose procedure records what it gets, and
// platform threads running a lambda.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/sync.h"
#include "kernel/tests/sync_support.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "user/user.h"

namespace usertest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// What the recording procedure saw, across threads.
class Journal {
 public:
  static Journal& Get() {
    static Journal j;
    return j;
  }
  void Add(const Seen& s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(s);
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(seen_, {});
  }
  // The messages among `only` in the order seen, as (window, message) pairs.
  std::vector<std::pair<HWND, UINT>> Of(std::initializer_list<UINT> only) {
    std::vector<std::pair<HWND, UINT>> out;
    for (const Seen& s : Take()) {
      for (UINT m : only) {
        if (s.msg == m) out.emplace_back(s.hwnd, s.msg);
      }
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Called for every message before the default procedure; may answer instead (return true).
using Hook = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)>;
inline Hook& CurrentHook() {
  static Hook hook;
  return hook;
}

inline LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Journal::Get().Add(Seen{hwnd, msg, wParam, lParam});
  LRESULT r = 0;
  if (CurrentHook() && CurrentHook()(hwnd, msg, wParam, lParam, r)) return r;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline const char* kClass = "UserTestWindow";

inline ATOM RegisterRecordingClass(const char* name = kClass, int wndExtra = 0, int clsExtra = 0, UINT style = 0) {
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = RecordingProc;
  wc.cbWndExtra = wndExtra;
  wc.cbClsExtra = clsExtra;
  wc.lpszClassName = name;
  return RegisterClassA(&wc);
}

inline HWND MakeWindow(DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, const char* title = "w", int id = 0) {
  return CreateWindowExA(0, kClass, title, style, 10, 20, 200, 100, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Destroys the calling thread's top-level windows, so cases sharing a process start clean.
inline void DestroyThreadWindows() {
  std::vector<HWND> mine;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&mine));
  for (HWND h : mine) DestroyWindow(h);
  Journal::Get().Take();
}

// Starts a platform thread (CreateThread) running `body`.
inline HANDLE Start(std::function<DWORD()> body, DWORD* tid = nullptr) {
  return synctest::Start(std::move(body), 0, tid);
}

using synctest::Join;
using synctest::UntilWaiting;

// Pumps until the queue is empty of posted messages (sent ones are served on the way).
inline int PumpPending() {
  int n = 0;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) break;
    DispatchMessageA(&m);
    ++n;
  }
  return n;
}

}  // namespace usertest
