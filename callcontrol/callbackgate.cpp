/*
 * Keeps a process-wide table from integer tokens to callback targets, guarded by one mutex. A
 * delivery counts itself busy under the lock, calls the target with the lock released, then locks
 * again to count down. Closing clears the target first; if a delivery is still counted, the closer
 * waits on an event which the last one sets, then erases the entry. When no closer waits, the last
 * delivery erases it.
 */
#include "callbackgate.h"

#include <mutex>
#include <thread>
#include <unordered_map>

#include "appcallback.h"
#include "kernel/sync.h"
#include "user/user.h"

namespace cfx {
namespace {

struct Entry {
  CAppCallback* target = nullptr;  // null once closed
  int busy = 0;
  std::thread::id deliveringThread;
  HANDLE idle = nullptr;  // the closer's event, set when the last delivery under way ends
};

struct Gate {
  std::mutex mutex;
  std::unordered_map<CallbackToken, Entry> open;
  uint32_t next = 0;
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

}  // namespace

CallbackToken OpenCallbackGate(CAppCallback* target) {
  Gate& g = TheGate();
  std::lock_guard lock(g.mutex);
  CallbackToken token = 0;
  do {
    // The counter stays within 31 bits, so after 0x7FFFFFFF it wraps to 0, which the loop skips
    // along with tokens still in the table.
    g.next = (g.next + 1) & 0x7FFFFFFFu;
    token = g.next;
  } while (token == 0 || g.open.count(token) != 0);
  g.open[token] = Entry{target, 0, {}};
  return token;
}

void CloseCallbackGate(CallbackToken token) {
  Gate& g = TheGate();
  HANDLE idle = nullptr;
  {
    std::lock_guard lock(g.mutex);
    auto it = g.open.find(token);
    if (it == g.open.end()) {
      return;
    }
    Entry& e = it->second;
    e.target = nullptr;  // no new delivery starts
    if (e.busy == 0) {
      g.open.erase(it);
      return;
    }
    // Waiting inside its own delivery would never end, because the busy count falls only after
    // AppCallback returns.
    if (e.deliveringThread == std::this_thread::get_id() || e.idle != nullptr) {
      return;  // closed from inside its own delivery, or another closer waits already
    }
    idle = e.idle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  // The delivery under way may be sending to this thread (the line-status events are sent), so the
  // wait serves sent messages.
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &idle, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0 + 1) {
      MSG msg;
      // Peeking makes the system dispatch pending sent messages; PM_NOREMOVE leaves posted ones
      // queued.
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
      continue;
    }
    if (r != WAIT_OBJECT_0) {
      WaitForSingleObject(idle, INFINITE);
    }
    break;
  }
  CloseHandle(idle);
  std::lock_guard lock(g.mutex);
  g.open.erase(token);
}

bool DeliverCallback(CallbackToken token, int code, LPARAM a, LPARAM b, int* result) {
  Gate& g = TheGate();
  CAppCallback* target = nullptr;
  {
    std::lock_guard lock(g.mutex);
    auto it = g.open.find(token);
    if (it == g.open.end() || it->second.target == nullptr) {
      return false;
    }
    target = it->second.target;
    ++it->second.busy;
    it->second.deliveringThread = std::this_thread::get_id();
  }
  // The mutex is not recursive, so it must be free here for the target to close or open tokens
  // from its callback.
  int r = target->AppCallback(code, a, b);
  {
    std::lock_guard lock(g.mutex);
    auto it = g.open.find(token);
    if (it != g.open.end() && --it->second.busy == 0 && it->second.target == nullptr) {
      if (it->second.idle != nullptr) {
        SetEvent(it->second.idle);  // the closer erases the entry
      } else {
        g.open.erase(it);
      }
    }
  }
  if (result != nullptr) {
    *result = r;
  }
  return true;
}

LRESULT ZqvCallbackThroughGate(void* object, int code, LPARAM a, LPARAM b) {
  int result = 0;
  DeliverCallback(ContextToken(object), code, a, b, &result);
  return result;
}

DWORD KeshCallbackThroughGate(void* context, DWORD event, DWORD data, DWORD extra) {
  int result = 0;
  DeliverCallback(ContextToken(context), static_cast<int>(event), static_cast<LPARAM>(data), static_cast<LPARAM>(extra),
                  &result);
  return static_cast<DWORD>(result);
}

}  // namespace cfx
