/*
 * Passes window changes to registered sinks on the thread that made them. NotifyWindowChange
 * copies the list under the lock and calls the sinks without it, so a sink may add sinks or cause
 * further notifications. The count of running calls lets RemoveWindowSink wait until no copied
 * list is in use.
 */
#include "user/windowevents.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qz::user {
namespace {

struct Sinks {
  std::mutex lock;
  std::condition_variable idle;
  std::vector<WindowSink*> list;
  int calls = 0;  // notifications running now
  std::atomic<bool> any{false};
};

Sinks& TheSinks() {
  static auto* s = new Sinks;  // outlives static destructors of threads still running
  return *s;
}

}  // namespace

void AddWindowSink(WindowSink* sink) {
  Sinks& s = TheSinks();
  std::lock_guard<std::mutex> lock(s.lock);
  if (std::find(s.list.begin(), s.list.end(), sink) == s.list.end()) s.list.push_back(sink);
  s.any.store(true);
}

void RemoveWindowSink(WindowSink* sink) {
  Sinks& s = TheSinks();
  std::unique_lock<std::mutex> lock(s.lock);
  s.list.erase(std::remove(s.list.begin(), s.list.end(), sink), s.list.end());
  s.any.store(!s.list.empty());
  // Waits for notifications on every thread, so calling this from inside WindowChanged would wait
  // for itself.
  s.idle.wait(lock, [&] { return s.calls == 0; });
}

void NotifyWindowChange(HWND hwnd, WindowChange change) {
  Sinks& s = TheSinks();
  if (!s.any.load(std::memory_order_relaxed)) return;
  std::vector<WindowSink*> sinks;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    sinks = s.list;
    ++s.calls;
  }
  for (WindowSink* k : sinks) k->WindowChanged(hwnd, change);
  std::lock_guard<std::mutex> lock(s.lock);
  if (--s.calls == 0) s.idle.notify_all();
}

}  // namespace qz::user
