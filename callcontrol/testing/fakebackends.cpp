/*
 * Stands in for the six backend modules inside the process, so that code calling them through
 * their export tables can be driven and observed. Each export is a generated thunk that records
 * its call and arguments, then returns the result of the handler set for that name, or 0. The
 * default handlers hand out fixed handles and remember the callbacks that the calling code
 * registers. The Deliver functions later invoke those callbacks on a separate worker thread and
 * wait for them to finish. Calls, handlers and registrations sit in one mutex-guarded state, which
 * constructing a FakeBackends resets.
 */
#include "fakebackends.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "kernel/threads.h"

namespace cfxtest {
namespace {

// Sizes the module array that IndexOf indexes by enumerator value, so the Backend values must stay
// within 0 to 5.
constexpr int kBackendCount = 6;
int IndexOf(Backend b) { return static_cast<int>(b); }

struct ModuleState {
  std::vector<qz::BuiltinExport> exports;  // every export, in lookup order
  std::vector<FakeCall> calls;
  std::map<std::string, FakeHandler> handlers;
};

// Filled by the default handlers. A test that replaces one of those handlers stops the recording,
// and the matching Deliver call then finds nothing new to invoke.
struct Registered {
  SmAdviseFn advise = nullptr;
  std::map<SMCALL, std::pair<void*, SmSessionCallbackFn>> session;
  std::map<ZQVHANDLE, std::pair<ZqvCallbackFn, void*>> zqv;
  KeshCallbackFn kesh = nullptr;
  void* keshContext = nullptr;
  int zqvCreated = 0;
};

struct State {
  std::recursive_mutex mutex;
  ModuleState modules[kBackendCount];
  Registered registered;
};

State& S() {
  static State state;
  return state;
}

// Handlers return int64_t whatever the export's type: pointers are rebuilt through uintptr_t, and
// other types are narrowed to their own width.
template <typename R>
R FromResult(int64_t r) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<uintptr_t>(r));
  } else {
    return static_cast<R>(r);
  }
}

int64_t Dispatch(Backend backend, FakeCall call) {
  FakeHandler handler;
  {
    // The lock covers only the recording and the copying of the handler. The handler runs after it
    // is released, so it may wait for another thread that itself calls a fake export.
    std::lock_guard lock(S().mutex);
    ModuleState& m = S().modules[IndexOf(backend)];
    m.calls.push_back(call);
    auto it = m.handlers.find(call.name);
    if (it != m.handlers.end()) {
      handler = it->second;
    }
  }
  return handler ? handler(call) : 0;
}

// The name is a template argument, so two exports with the same signature still get separate
// functions, each knowing which name to record. This needs an array with static storage, which
// QZ_FAKE_NAME defines.
template <Backend B, const char* Name, typename Fn>
struct Thunk;
template <Backend B, const char* Name, typename R, typename... A>
struct Thunk<B, Name, R (*)(A...)> {
  static R Call(A... a) {
    FakeCall call;
    call.name = Name;
    call.threadId = GetCurrentThreadId();
    (AddArg(call, a), ...);
    int64_t r = Dispatch(B, std::move(call));
    // A void export still runs its handler; only the result is dropped.
    if constexpr (!std::is_void_v<R>) {
      return FromResult<R>(r);
    }
  }
};

#define QZ_FAKE_NAME(name, result, params) constexpr char name##_name[] = #name;
#define QZ_FAKE_EXPORT(name, result, params) \
  {#name, reinterpret_cast<void*>(&Thunk<kBackend, name##_name, Api::name##_fn>::Call), 0},
// The namespace per backend keeps kBackend, Api and the name arrays of one module apart from those
// of the next. Required exports come before optional ones in the list.
#define QZ_FAKE_MODULE(ns, B, ApiType, REQUIRED, OPTIONAL)                                                 \
  namespace ns {                                                                                           \
  REQUIRED(QZ_FAKE_NAME)                                                                                   \
  OPTIONAL(QZ_FAKE_NAME)                                                                                   \
  constexpr Backend kBackend = B;                                                                          \
  using Api = ApiType;                                                                                     \
  std::vector<qz::BuiltinExport> Exports() { return {REQUIRED(QZ_FAKE_EXPORT) OPTIONAL(QZ_FAKE_EXPORT)}; } \
  }

QZ_FAKE_MODULE(comm, Backend::Comm, CommApi, QZ_COMM_REQUIRED, QZ_COMM_OPTIONAL)
QZ_FAKE_MODULE(zqv, Backend::Zqv, ZqvApi, QZ_ZQV_REQUIRED, QZ_ZQV_OPTIONAL)
QZ_FAKE_MODULE(kesh, Backend::Kesh, KeshApi, QZ_KESH_REQUIRED, QZ_KESH_OPTIONAL)
QZ_FAKE_MODULE(halvor, Backend::Halvor, HalvorApi, QZ_HALVOR_REQUIRED, QZ_HALVOR_OPTIONAL)
QZ_FAKE_MODULE(morvek, Backend::Morvek, MorvekApi, QZ_MORVEK_REQUIRED, QZ_MORVEK_OPTIONAL)
QZ_FAKE_MODULE(quenby, Backend::Quenby, QuenbyApi, QZ_QUENBY_REQUIRED, QZ_QUENBY_OPTIONAL)

#undef QZ_FAKE_MODULE
#undef QZ_FAKE_EXPORT
#undef QZ_FAKE_NAME

std::vector<qz::BuiltinExport> AllExports(Backend b) {
  switch (b) {
    case Backend::Comm:
      return comm::Exports();
    case Backend::Zqv:
      return zqv::Exports();
    case Backend::Kesh:
      return kesh::Exports();
    case Backend::Halvor:
      return halvor::Exports();
    case Backend::Morvek:
      return morvek::Exports();
    case Backend::Quenby:
      return quenby::Exports();
  }
  return {};
}

// The fakes' own thread: runs queued work in order.
class Worker {
 public:
  // Waits until the thread has stored its id, which never changes afterwards; that is why Id() can
  // read it without the lock.
  Worker() : thread_([this] { Run(); }) {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return id_ != 0; });
  }
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Must not be called from the worker thread itself: the queued item could not start until the
  // current one returned, and the wait would never end.
  void RunAndWait(const std::function<void()>& work) {
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      // Capturing locals by reference is sound because this function does not return before done
      // is set. Setting it under the mutex keeps the waiter from missing the change.
      queue_.push_back([&] {
        work();
        std::lock_guard inner(mutex_);
        done = true;
      });
    }
    wake_.notify_all();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done; });
  }
  DWORD Id() const { return id_; }

 private:
  void Run() {
    {
      std::lock_guard lock(mutex_);
      id_ = GetCurrentThreadId();
    }
    started_.notify_all();
    for (;;) {
      std::function<void()> item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Stopping is checked only through an empty queue, so work queued before the destructor
        // ran is still carried out.
        if (queue_.empty()) {
          return;
        }
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the mutex, because the item takes it to set done and the work may take long.
      item();
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, started_, finished_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  DWORD id_ = 0;
  // Declared last so that the mutex, the conditions, the queue and the flags are constructed
  // before the thread starts using them.
  std::thread thread_;
};

Worker* gWorker = nullptr;

// Values are predictable and differ per n: base 0x5A510000 gives 0x5A510010 for n = 1 and
// 0x5A510020 for n = 2. They are only compared, not dereferenced, here.
uintptr_t FakeHandleValue(uintptr_t base, int n) { return base + static_cast<uintptr_t>(n) * 0x10; }

void InstallDefaults(FakeBackends& f) {
  f.SetHandler(Backend::Halvor, "smCreate", [](const FakeCall&) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(FakeBackends::Session()));
  });
  f.SetHandler(Backend::Halvor, "smSetSessionAdvise", [](const FakeCall& c) {
    std::lock_guard lock(S().mutex);
    S().registered.advise = reinterpret_cast<SmAdviseFn>(static_cast<uintptr_t>(c.args[1]));
    return int64_t{0};
  });
  f.SetHandler(Backend::Halvor, "scRegisterSessCallback", [](const FakeCall& c) {
    std::lock_guard lock(S().mutex);
    // Here the context is argument 1 and the function argument 2, the reverse of
    // zqvRegisterCallback. Registering the same call again replaces the earlier pair.
    S().registered.session[c.Pointer<SmCallTag>(0)] = {c.Pointer<void>(1),
                                                       reinterpret_cast<SmSessionCallbackFn>(c.args[2])};
    return int64_t{0};
  });
  f.SetHandler(Backend::Zqv, "zqvCreate", [](const FakeCall&) {
    std::lock_guard lock(S().mutex);
    // Numbering starts at 1 for each FakeBackends, so the first instance created equals
    // ZqvInstance(1).
    int n = ++S().registered.zqvCreated;
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(FakeBackends::ZqvInstance(n)));
  });
  f.SetHandler(Backend::Zqv, "zqvRegisterCallback", [](const FakeCall& c) {
    std::lock_guard lock(S().mutex);
    auto* instance = c.Pointer<ZqvInstanceTag>(0);
    // A null callback unregisters the instance, after which DeliverZqv returns false for it.
    if (c.args[1] == 0) {
      S().registered.zqv.erase(instance);
    } else {
      S().registered.zqv[instance] = {reinterpret_cast<ZqvCallbackFn>(c.args[1]), c.Pointer<void>(2)};
    }
    return int64_t{0};
  });
  f.SetHandler(Backend::Kesh, "KESH_Open", [](const FakeCall& c) {
    std::lock_guard lock(S().mutex);
    // One callback is kept for the whole module; a later open replaces it, and no default handler
    // clears it.
    S().registered.kesh = reinterpret_cast<KeshCallbackFn>(c.args[0]);
    S().registered.keshContext = c.Pointer<void>(1);
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(FakeBackends::KeshHandle()));
  });
  f.SetHandler(Backend::Kesh, "KESH_RegisterVoiceApp",
               [](const FakeCall&) { return static_cast<int64_t>(FakeHandleValue(0x4B520000u, 1)); });
  f.SetHandler(Backend::Comm, "H323Init", [](const FakeCall& c) {
    // The session goes back through the fifth argument, which may be null; the return value is the
    // status 0.
    if (auto* out = c.Pointer<H323SESSION>(4)) {
      *out = reinterpret_cast<H323SESSION>(FakeHandleValue(0x48330000u, 1));
    }
    return int64_t{0};
  });
}

}  // namespace

// Only one FakeBackends may exist at a time, since the worker pointer and the state are shared by
// all. The defaults go in last because the reset before them wipes the handlers.
FakeBackends::FakeBackends() {
  gWorker = new Worker();
  {
    std::lock_guard lock(S().mutex);
    S().registered = Registered{};
    for (ModuleState& m : S().modules) {
      m = ModuleState{};
    }
  }
  for (Backend b : cfx::kAllBackends) {
    S().modules[IndexOf(b)].exports = AllExports(b);
    qz::RegisterBuiltinModule(FileName(b), AllExports(b));
  }
  InstallDefaults(*this);
}

FakeBackends::~FakeBackends() {
  // The modules are unregistered before the worker goes away. The recorded state stays until the
  // next construction.
  for (Backend b : cfx::kAllBackends) {
    qz::UnregisterBuiltinModule(FileName(b));
  }
  delete gWorker;
  gWorker = nullptr;
}

std::string FakeBackends::FileName(Backend backend) {
  return backend == Backend::Comm ? std::string(kCommFileName) : cfx::BackendFileName(backend);
}

// Registers the module again without the omitted names, so that a missing export can be tried.
// Handlers and recorded calls are kept, and a name that matches no export has no effect.
bool FakeBackends::Reinstall(Backend backend, const std::vector<std::string>& omitted) {
  std::vector<qz::BuiltinExport> kept;
  for (const qz::BuiltinExport& e : AllExports(backend)) {
    bool omit = false;
    for (const std::string& o : omitted) {
      omit = omit || o == e.name;
    }
    if (!omit) {
      kept.push_back(e);
    }
  }
  return qz::RegisterBuiltinModule(FileName(backend), kept);
}

bool FakeBackends::Remove(Backend backend) { return qz::UnregisterBuiltinModule(FileName(backend)); }

// Replaces the whole handler, including a default one that records a callback or fills an output
// argument.
void FakeBackends::SetResult(Backend backend, const std::string& name, int64_t result) {
  SetHandler(backend, name, [result](const FakeCall&) { return result; });
}

void FakeBackends::SetHandler(Backend backend, const std::string& name, FakeHandler handler) {
  std::lock_guard lock(S().mutex);
  S().modules[IndexOf(backend)].handlers[name] = std::move(handler);
}

std::vector<FakeCall> FakeBackends::Calls(Backend backend) const {
  std::lock_guard lock(S().mutex);
  return S().modules[IndexOf(backend)].calls;
}

std::vector<FakeCall> FakeBackends::CallsTo(Backend backend, const std::string& name) const {
  std::vector<FakeCall> out;
  // Calls returns a copy that lives as long as the loop, so moving entries out of it leaves the
  // record intact.
  for (FakeCall& c : Calls(backend)) {
    if (c.name == name) {
      out.push_back(std::move(c));
    }
  }
  return out;
}

void FakeBackends::ClearCalls() {
  std::lock_guard lock(S().mutex);
  for (ModuleState& m : S().modules) {
    m.calls.clear();
  }
}

qz::BuiltinModuleCounters FakeBackends::Counters(Backend backend) const {
  return qz::BuiltinModuleLoadCounters(FileName(backend));
}

// Returns false when no callback is registered, otherwise true once the callback has returned. The
// lock is released first: a callback that calls a fake export needs it on the worker thread while
// this thread waits.
bool FakeBackends::DeliverAdvise(DWORD message, SMCALL call, LPARAM datum, LPARAM extra) {
  SmAdviseFn advise = nullptr;
  {
    std::lock_guard lock(S().mutex);
    advise = S().registered.advise;
  }
  if (advise == nullptr) {
    return false;
  }
  RunOnOwnThread([&] { advise(message, call, datum, extra); });
  return true;
}

bool FakeBackends::DeliverSession(SMCALL call, DWORD message, DWORD status, DWORD_PTR v1, DWORD_PTR v2,
                                  const void* record, DWORD recordSize) {
  std::pair<void*, SmSessionCallbackFn> target{nullptr, nullptr};
  {
    std::lock_guard lock(S().mutex);
    auto it = S().registered.session.find(call);
    if (it != S().registered.session.end()) {
      target = it->second;
    }
  }
  if (target.second == nullptr) {
    return false;
  }
  RunOnOwnThread([&] { target.second(target.first, message, status, v1, v2, record, recordSize); });
  return true;
}

bool FakeBackends::DeliverZqv(ZQVHANDLE instance, int code, LPARAM a, LPARAM b) {
  std::pair<ZqvCallbackFn, void*> target{nullptr, nullptr};
  {
    std::lock_guard lock(S().mutex);
    auto it = S().registered.zqv.find(instance);
    if (it != S().registered.zqv.end()) {
      target = it->second;
    }
  }
  if (target.first == nullptr) {
    return false;
  }
  RunOnOwnThread([&] { target.first(target.second, code, a, b); });
  return true;
}

bool FakeBackends::DeliverKesh(DWORD event, DWORD data, DWORD extra, DWORD* result) {
  KeshCallbackFn callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(S().mutex);
    callback = S().registered.kesh;
    context = S().registered.keshContext;
  }
  if (callback == nullptr) {
    return false;
  }
  // The callback's result is written on the worker before RunOnOwnThread returns, so the caller
  // can read it at once. A null pointer discards it.
  RunOnOwnThread([&] {
    const DWORD r = callback(context, event, data, extra);
    if (result != nullptr) {
      *result = r;
    }
  });
  return true;
}

void FakeBackends::RunOnOwnThread(const std::function<void()>& work) { gWorker->RunAndWait(work); }

DWORD FakeBackends::OwnThreadId() const { return gWorker->Id(); }

SMSESSION FakeBackends::Session() { return reinterpret_cast<SMSESSION>(FakeHandleValue(0x534D0000u, 1)); }
ZQVHANDLE FakeBackends::ZqvInstance(int n) { return reinterpret_cast<ZQVHANDLE>(FakeHandleValue(0x5A510000u, n)); }
KESHHANDLE FakeBackends::KeshHandle() { return reinterpret_cast<KESHHANDLE>(FakeHandleValue(0x4B450000u, 1)); }

}  // namespace cfxtest
