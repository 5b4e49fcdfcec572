/*
 * Carries callbacks between threads by pairing a queue entry with a posted window message.
 * CallbackWindowForCurrentThread makes the window and its empty queue; PostCallback appends to
 * that queue and posts; WindowProc takes one entry for each message and runs it on the window's
 * own thread. One mutex guards the thread map, the queues and the class registration.
 */
#include "tapi/callbackwindow.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/handles.h"
#include "kernel/threads.h"
#include "user/user.h"
#include "user/userconst.h"

namespace qz::tapi {
namespace {

constexpr UINT kDeliverMessage = WM_USER + 0x54;

struct State {
  std::mutex mutex;
  std::map<DWORD, HWND> windowOfThread;
  std::map<uint32_t, std::deque<Callback>> queues;  // by window token
  bool classRegistered = false;
};

State& S() {
  static State* state = new State;  // outlives every thread's last callback
  return *state;
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDeliverMessage) {
    Callback callback;
    {
      std::lock_guard lock(S().mutex);
      auto it = S().queues.find(TokenOf(hwnd));
      if (it == S().queues.end() || it->second.empty()) return 0;
      // Copied out so the lock is released before the call: the callback may itself post or ask
      // for a window, which takes the same non-recursive mutex.
      callback = it->second.front();
      it->second.pop_front();
    }
    callback.function(callback.device, callback.message, callback.instance, callback.param1, callback.param2,
                      callback.param3);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    std::lock_guard lock(S().mutex);
    // Drops the callbacks still queued; from here on PostCallback finds no queue for this window
    // and returns false.
    S().queues.erase(TokenOf(hwnd));
    for (auto it = S().windowOfThread.begin(); it != S().windowOfThread.end(); ++it) {
      if (it->second == hwnd) {
        S().windowOfThread.erase(it);
        break;
      }
    }
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

HWND CallbackWindowForCurrentThread() {
  const DWORD thread = GetCurrentThreadId();
  {
    std::lock_guard lock(S().mutex);
    auto it = S().windowOfThread.find(thread);
    // The stored handle is checked because the window may have been destroyed since; a new one
    // then replaces it in the map.
    if (it != S().windowOfThread.end() && IsWindow(it->second)) return it->second;
    if (!S().classRegistered) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = WindowProc;
      wc.lpszClassName = kCallbackWindowClass;
      if (!RegisterClassA(&wc)) return nullptr;
      S().classRegistered = true;
    }
  }
  // Made outside the lock: creation sends messages to the window procedure, which takes it.
  HWND window = CreateWindowExA(0, kCallbackWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return nullptr;
  std::lock_guard lock(S().mutex);
  S().windowOfThread[thread] = window;
  // Indexing creates the empty queue, without which PostCallback refuses the window.
  S().queues[TokenOf(window)];
  return window;
}

bool PostCallback(HWND window, const Callback& callback) {
  if (!callback.function) return false;
  // Queued and posted under the lock, so a failed post takes back its own entry; posting never waits
  // for the window's thread.
  std::lock_guard lock(S().mutex);
  auto it = S().queues.find(TokenOf(window));
  if (it == S().queues.end()) return false;
  it->second.push_back(callback);
  if (PostMessageA(window, kDeliverMessage, 0, 0)) return true;
  // The lock has been held since push_back, so the last entry is still the one added here.
  it->second.pop_back();
  return false;
}

}  // namespace qz::tapi
