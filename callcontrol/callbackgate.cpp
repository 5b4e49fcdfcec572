#include "callbackgate.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "appcallback.h"

namespace cfx {
namespace {

struct Entry {
  CAppCallback* target = nullptr;
  int busy = 0;
  std::thread::id deliveringThread;
};

struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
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
    g.next = (g.next + 1) & 0x7FFFFFFFu;
    token = g.next;
  } while (token == 0 || g.open.count(token) != 0);
  g.open[token] = Entry{target, 0, {}};
  return token;
}

void CloseCallbackGate(CallbackToken token) {
  Gate& g = TheGate();
  std::unique_lock lock(g.mutex);
  auto it = g.open.find(token);
  if (it == g.open.end()) {
    return;
  }
  it->second.target = nullptr;  // no new delivery starts
  std::thread::id self = std::this_thread::get_id();
  g.idle.wait(lock, [&] {
    auto e = g.open.find(token);
    return e == g.open.end() || e->second.busy == 0 || e->second.deliveringThread == self;
  });
  auto e = g.open.find(token);
  if (e != g.open.end() && e->second.busy == 0) {
    g.open.erase(e);
  }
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
  int r = target->AppCallback(code, a, b);
  {
    std::lock_guard lock(g.mutex);
    auto it = g.open.find(token);
    if (it != g.open.end() && --it->second.busy == 0 && it->second.target == nullptr) {
      g.open.erase(it);
    }
  }
  g.idle.notify_all();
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

void KeshCallbackThroughGate(void* context, DWORD event, DWORD data, DWORD extra) {
  DeliverCallback(ContextToken(context), static_cast<int>(event), static_cast<LPARAM>(data),
                  static_cast<LPARAM>(extra));
}

}  // namespace cfx
