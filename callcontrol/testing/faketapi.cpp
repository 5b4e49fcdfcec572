/*
 * Generates one fake export for each entry of the telephony function list and registers them as a
 * built-in module. An export packs its arguments into a FakeCall and passes it to Dispatch, which
 * records it and runs the handler set under that name, or answers 0. The exports are static
 * functions with no object to reach, so they share one process-wide State. The default
 * initialisers keep the callback and the calling thread's window there, and the Deliver functions
 * post to that pair.
 */
#include "faketapi.h"

#include <map>
#include <mutex>

#include "kernel/threads.h"
#include "modules/modules.h"
#include "tapi/binding/tapibinding.h"
#include "tapi/callbackwindow.h"

namespace cfxtest {
namespace {

// Both stay null until the default initialiser has run; Deliver returns false while either is
// null.
struct Registered {
  LINECALLBACK callback = nullptr;
  HWND window = nullptr;
};

struct State {
  // Recursive, so code called while a thread holds the lock can take it again on that thread.
  std::recursive_mutex mutex;
  std::vector<FakeCall> calls;
  std::map<std::string, FakeHandler> handlers;
  DWORD lines = 0, phones = 0;
  Registered line, phone;
};

State& S() {
  static State state;
  return state;
}

// The handler is copied under the lock and run outside it, so it can replace itself through
// SetHandler without destroying the function being run.
LONG Dispatch(FakeCall call) {
  FakeHandler handler;
  {
    std::lock_guard lock(S().mutex);
    S().calls.push_back(call);
    auto it = S().handlers.find(call.name);
    if (it != S().handlers.end()) handler = it->second;
  }
  return handler ? static_cast<LONG>(handler(call)) : 0;
}

// Taking the name as a template argument gives each entry its own function, even where two share a
// signature, so the recorded name is right.
template <const char* Name, typename Fn>
struct Thunk;
// Takes the parameter types from the function pointer type. The fold adds arguments from left to
// right, so args[0] is the first parameter.
template <const char* Name, typename... A>
struct Thunk<Name, LONG (*)(A...)> {
  static LONG Call(A... a) {
    FakeCall call;
    call.name = Name;
    call.threadId = GetCurrentThreadId();
    (AddArg(call, a), ...);
    return Dispatch(std::move(call));
  }
};

// A string literal cannot be a template argument, so each name gets an array of its own:
// lineInitialize_name holds "lineInitialize".
#define QZ_FAKE_NAME(kind, name, params) constexpr char name##_name[] = #name;
QZ_TAPI_FUNCTIONS(QZ_FAKE_NAME)
#undef QZ_FAKE_NAME

std::vector<qz::BuiltinExport> AllExports() {
#define QZ_FAKE_EXPORT(kind, name, params) \
  {#name, reinterpret_cast<void*>(&Thunk<name##_name, LONG(*) params>::Call), 0},
  return {QZ_TAPI_FUNCTIONS(QZ_FAKE_EXPORT)};
#undef QZ_FAKE_EXPORT
}

constexpr uintptr_t kLineApp = 0x7A01;
constexpr uintptr_t kPhoneApp = 0x7A02;

// An initialiser's default: the handle, the device count, and the callback with this thread's window.
FakeHandler Initializer(uintptr_t handle, DWORD State::*count, Registered State::*registered) {
  // Captures by value, because the handler outlives this call. Arguments 0, 2 and 4 are the
  // handle's destination, the callback and the count's destination; null destinations are skipped.
  return [=](const FakeCall& call) -> int64_t {
    auto* out = call.Pointer<uintptr_t>(0);
    auto* devices = call.Pointer<DWORD>(4);
    std::lock_guard lock(S().mutex);
    if (out) *out = handle;
    if (devices) *devices = S().*count;
    Registered& r = S().*registered;
    r.callback = reinterpret_cast<LINECALLBACK>(static_cast<uintptr_t>(call.args.at(2)));
    // The handler runs on the thread that called the initialiser, so this is that thread's window.
    r.window = qz::tapi::CallbackWindowForCurrentThread();
    return 0;
  };
}

void InstallDefaults() {
  std::lock_guard lock(S().mutex);
  S().handlers.clear();
  S().handlers["lineInitialize"] = Initializer(kLineApp, &State::lines, &State::line);
  S().handlers["phoneInitialize"] = Initializer(kPhoneApp, &State::phones, &State::phone);
}

bool Deliver(const Registered& r, DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
             DWORD_PTR p3) {
  if (!r.callback || !r.window) return false;
  return qz::tapi::PostCallback(r.window, {r.callback, device, message, instance, p1, p2, p3});
}

}  // namespace

FakeTapi::FakeTapi() {
  qztapi::Unbind();
  {
    std::lock_guard lock(S().mutex);
    S().calls.clear();
    S().lines = S().phones = 0;
    S().line = S().phone = Registered{};
  }
  InstallDefaults();
  qz::RegisterBuiltinModule(qztapi::kModuleName, AllExports());
}

FakeTapi::~FakeTapi() {
  qztapi::Unbind();
  qz::UnregisterBuiltinModule(qztapi::kModuleName);
  std::lock_guard lock(S().mutex);
  S().handlers.clear();
}

// Handlers, recorded calls and registered callbacks survive. The result of unregistering is
// ignored, so this also works after Remove.
bool FakeTapi::Reinstall(const std::vector<std::string>& omitted) {
  qztapi::Unbind();
  std::vector<qz::BuiltinExport> kept;
  for (const qz::BuiltinExport& e : AllExports()) {
    bool drop = false;
    for (const std::string& name : omitted) drop = drop || name == e.name;
    if (!drop) kept.push_back(e);
  }
  qz::UnregisterBuiltinModule(qztapi::kModuleName);
  return qz::RegisterBuiltinModule(qztapi::kModuleName, kept);
}

bool FakeTapi::Remove() {
  qztapi::Unbind();
  return qz::UnregisterBuiltinModule(qztapi::kModuleName);
}

// Replaces any handler under that name. Used on lineInitialize or phoneInitialize, it also drops
// the default that writes the handle and keeps the callback.
void FakeTapi::SetResult(const std::string& name, LONG result) {
  SetHandler(name, [result](const FakeCall&) { return result; });
}

void FakeTapi::SetHandler(const std::string& name, FakeHandler handler) {
  std::lock_guard lock(S().mutex);
  S().handlers[name] = std::move(handler);
}

// The counts are read when an initialiser runs, so a change shows only at the next initialisation.
void FakeTapi::SetDevices(DWORD lines, DWORD phones) {
  std::lock_guard lock(S().mutex);
  S().lines = lines;
  S().phones = phones;
}

std::vector<FakeCall> FakeTapi::Calls() const {
  std::lock_guard lock(S().mutex);
  return S().calls;
}

std::vector<FakeCall> FakeTapi::CallsTo(const std::string& name) const {
  std::vector<FakeCall> out;
  // Calls returns a copy, so moving entries out of it leaves the recorded list whole.
  for (FakeCall& c : Calls())
    if (c.name == name) out.push_back(std::move(c));
  return out;
}

std::vector<std::string> FakeTapi::CallNames() const {
  std::vector<std::string> out;
  for (const FakeCall& c : Calls()) out.push_back(c.name);
  return out;
}

void FakeTapi::ClearCalls() {
  std::lock_guard lock(S().mutex);
  S().calls.clear();
}

namespace {
// Copies the registration under the lock and posts after releasing it.
bool DeliverTo(Registered State::*target, DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
               DWORD_PTR p3) {
  Registered r;
  {
    std::lock_guard lock(S().mutex);
    r = S().*target;
  }
  return Deliver(r, device, message, instance, p1, p2, p3);
}
}  // namespace

bool FakeTapi::DeliverLine(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  return DeliverTo(&State::line, device, message, instance, p1, p2, p3);
}

bool FakeTapi::DeliverPhone(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  return DeliverTo(&State::phone, device, message, instance, p1, p2, p3);
}

HLINEAPP FakeTapi::LineApp() { return reinterpret_cast<HLINEAPP>(kLineApp); }
HPHONEAPP FakeTapi::PhoneApp() { return reinterpret_cast<HPHONEAPP>(kPhoneApp); }

}  // namespace cfxtest
