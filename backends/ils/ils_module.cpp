// The directory component "qzils.dll": an in-process COM server whose main, user, server and protocol
// objects keep their state in memory and reach the directory servers through the LDAP engine. Results
// come back to a hidden window made on the thread that created the main object, so every notification
// runs there while that thread pumps messages; nothing of the caller runs on the engine's thread.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/codepage.h"
#include "com/connpt.h"
#include "com/ils.h"
#include "com/inproc.h"
#include "ldap_engine.h"
#include "modules/export.h"
#include "user/hiddenwnd.h"
#include "user/user.h"

namespace {

using qz::ils::Engine;
using qz::ils::Registration;
using qz::ils::Result;
using qz::ils::ResultKind;
using qz::ils::UserRecord;

constexpr HRESULT kArgument = static_cast<HRESULT>(0x80040007u);
constexpr HRESULT kStartFailed = static_cast<HRESULT>(0x81000002u);
constexpr char kWindowClass[] = "QzIlsResults";
constexpr UINT kResultsMessage = WM_APP + 0x31;

// Live objects of the classes built on Counted; DllCanUnloadNow reads it.
std::atomic<int> g_objects{0};

// A text within its bound from a BSTR read within its stated length; false for a null or longer one.
bool Text(BSTR b, size_t max, std::string& out, bool required = true) {
  // A null optional text succeeds and empties out, so a caller can clear a field by passing null;
  // a null required one fails with out untouched.
  if (b == nullptr) return !required && (out.clear(), true);
  const UINT n = SysStringLen(b);
  // The bound is counted in UTF-16 units, before conversion: with max 32, a BSTR of 32 units
  // passes and one of 33 is refused.
  if (n > max) return false;
  out = qz::Utf16ToCp1252(std::u16string_view(b, n));
  return !required || !out.empty();
}
BSTR Bstr(const std::string& text) {
  const std::u16string w = qz::Cp1252ToUtf16(text);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Ties the module's lifetime to its objects: each one built on this adds one to g_objects while it
// exists. The destructor is protected so that outside code ends an object through Release, not
// delete.
template <class I>
class Counted : public I {
 public:
  Counted() { ++g_objects; }

 protected:
  ~Counted() override { --g_objects; }
};

class Server : public Counted<qz::com::Object<IIlsServer>> {
 public:
  explicit Server(std::string n) : name(std::move(n)) {}
  std::string name;
};

class Protocol : public Counted<qz::com::Object<IIlsProtocol>> {
 public:
  std::string name, mime;
  ULONG port = 0;
};

class Main;

// A user holds a counted reference to its Main, while Main holds only plain pointers back in
// pendingUsers_. That avoids a reference cycle, and it is why the destructor has to take the user
// out of that map.
class User : public Counted<qz::com::ContainerObject<IIlsUser>> {
 public:
  User(Main* main, UserRecord r);
  ~User() override;
  HRESULT GetState(ULONG* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT GetStandardAttribute(ULONG id, BSTR* value) override;
  HRESULT SetStandardAttribute(ULONG id, BSTR value) override;
  HRESULT Register(IIlsServer* server, ULONG* request) override;
  HRESULT Unregister(ULONG* request) override;
  // Changes only this object's record; a directory entry picks it up at the next Register, which
  // copies the record.
  HRESULT SetVisible(LONG listed) override {
    record_.listed = listed != 0;
    return S_OK;
  }
  HRESULT CreateProtocol(BSTR name, ULONG port, BSTR mime, IIlsProtocol** out) override {
    if (!out) return E_POINTER;
    auto* p = new Protocol;
    // Port 0 and ports above 65535 are refused here, so the cast to int in AddProtocol keeps the
    // value.
    if (!Text(name, 64, p->name) || !Text(mime, 64, p->mime) || port < 1 || port > 65535) {
      p->Release();
      return kArgument;
    }
    p->port = port;
    *out = p;
    return S_OK;
  }
  HRESULT AddProtocol(IIlsProtocol* protocol, ULONG* request) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IIlsUserNotify) return CONNECT_E_NOCONNECTION;
    *out = new qz::com::ConnectionPoint<IIlsUserNotify>(static_cast<IIlsUser*>(this), sinks_);
    return S_OK;
  }
  // Called from Main::Deliver. A register result leads to registered or unregistered by its
  // HRESULT; any other kind leaves the user unregistered even when it failed. The state is set
  // before the sinks run, so a sink that calls GetState or Register sees the new one.
  void OnResult(const Result& r) {
    if (r.kind == ResultKind::Register) state_ = SUCCEEDED(r.hr) ? ILS_REGISTERED : ILS_UNREGISTERED;
    else state_ = ILS_UNREGISTERED;
    // A sink may release the program's last reference to this user; the extra one keeps it and
    // sinks_ alive until the loop is over.
    AddRef();
    sinks_.ForEach([&](IIlsUserNotify* s) { s->RequestResult(r.request, r.hr); });
    Release();
  }

 private:
  Main* main_;
  UserRecord record_;
  ULONG state_ = ILS_UNREGISTERED;
  std::shared_ptr<Registration> registration_;
  qz::com::SinkList<IIlsUserNotify> sinks_;
};

class Main : public Counted<qz::com::ContainerObject<IIlsMain>> {
 public:
  HRESULT Initialize() override {
    // A second call while running changes nothing. After Uninitialize, or after a failed window
    // creation, engine_ is null and the call starts afresh.
    if (engine_) return S_OK;
    hwnd_ = CreateHiddenWindow(kWindowClass, WindowProc, "", WS_POPUP, 1, 1, this);
    if (!hwnd_) return kStartFailed;
    const HWND hwnd = hwnd_;
    // The callback captures the window handle by value and only posts a message, so it touches
    // nothing of Main; the results are collected later, in Deliver. The window has to exist first
    // for that handle to be valid.
    engine_ = std::make_unique<Engine>(qz::ils::ReadSettings(), [hwnd] { PostMessageA(hwnd, kResultsMessage, 0, 0); });
    return S_OK;
  }
  HRESULT CreateServer(BSTR name, IIlsServer** out) override {
    if (!out) return E_POINTER;
    std::string text;
    if (!Text(name, 261, text)) return kArgument;
    *out = new Server(text);
    return S_OK;
  }
  HRESULT CreateUser(BSTR userId, BSTR appName, IIlsUser** out) override {
    if (!out) return E_POINTER;
    UserRecord r;
    if (!Text(userId, 127, r.userId) || !Text(appName, 64, r.appId)) return kArgument;
    *out = new User(this, r);
    return S_OK;
  }
  // The user out-parameter is ignored. The answer comes through GetUserResult on Main's own sinks,
  // matched by the request id, so no entry in pendingUsers_ is needed.
  HRESULT GetUser(IIlsServer* server, BSTR userId, BSTR appId, BSTR protocol, void*, IIlsUser**,
                  ULONG* request) override {
    std::string id, app, proto;
    if (!server || !request || !Text(userId, 127, id) || !Text(appId, 64, app) || !Text(protocol, 64, proto))
      return kArgument;
    if (!engine_) return E_UNEXPECTED;
    *request = NextRequest();
    engine_->Lookup(*request, static_cast<Server*>(server)->name, id, app, proto);
    return S_OK;
  }
  HRESULT Abort(ULONG request) override {
    if (engine_) engine_->Abort(request);
    return S_OK;
  }
  // The engine goes before the window because its callback posts to that window. The destructor
  // calls this too, so it can run more than once.
  HRESULT Uninitialize() override {
    engine_.reset();
    DestroyHiddenWindow(hwnd_);
    hwnd_ = nullptr;
    return S_OK;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IIlsNotify) return CONNECT_E_NOCONNECTION;
    *out = new qz::com::ConnectionPoint<IIlsNotify>(static_cast<IIlsMain*>(this), sinks_);
    return S_OK;
  }

  // Lookups, registrations and AddProtocol draw on this one counter, which hands out 1 first.
  ULONG NextRequest() { return ++nextRequest_; }
  Engine* engine() { return engine_.get(); }
  void Watch(ULONG request, User* user) { pendingUsers_[request] = user; }
  // Goes through the whole map, since a user can have a register and an unregister waiting under
  // two ids.
  void Forget(User* user) {
    for (auto it = pendingUsers_.begin(); it != pendingUsers_.end();) it = it->second == user ? pendingUsers_.erase(it) : ++it;
  }

 protected:
  ~Main() override { Uninitialize(); }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kResultsMessage) {
      if (auto* self = HiddenWindowOwner<Main>(hwnd)) self->Deliver();
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  void Deliver() {
    if (!engine_) return;
    // Sinks may drop the last outside reference to Main while results are still being handed out.
    AddRef();
    for (const Result& r : engine_->TakeResults()) {
      if (r.kind == ResultKind::Lookup) {
        // The new user starts with a reference held here and released after the sinks have run; a
        // sink that wants to keep the user needs its own. When nothing was found the sinks get
        // null with the HRESULT.
        IIlsUser* found = r.user ? new User(this, *r.user) : nullptr;
        sinks_.ForEach([&](IIlsNotify* s) { s->GetUserResult(r.request, found, r.hr); });
        if (found) found->Release();
        continue;
      }
      auto it = pendingUsers_.find(r.request);
      // No entry means the user was destroyed before its result came; the result is dropped.
      if (it == pendingUsers_.end()) continue;
      User* user = it->second;
      // Removed before the sinks run, because they may call Register or Unregister and so add
      // entries, or release the user.
      pendingUsers_.erase(it);
      user->OnResult(r);
    }
    Release();
  }

  HWND hwnd_ = nullptr;
  std::unique_ptr<Engine> engine_;
  std::atomic<ULONG> nextRequest_{0};
  std::map<ULONG, User*> pendingUsers_;
  qz::com::SinkList<IIlsNotify> sinks_;
};

User::User(Main* main, UserRecord r) : main_(main), record_(std::move(r)) { main_->AddRef(); }
User::~User() {
  // Forget comes first: the Release after it may destroy Main and the map with it.
  main_->Forget(this);
  main_->Release();
}

HRESULT User::GetStandardAttribute(ULONG id, BSTR* value) {
  if (!value) return E_POINTER;
  const std::string* field = nullptr;
  switch (id) {
    case ILS_ATTR_IP_ADDRESS: field = &record_.ipAddress; break;
    case ILS_ATTR_USER_ID: field = &record_.userId; break;
    case ILS_ATTR_FIRST_NAME: field = &record_.firstName; break;
    case ILS_ATTR_LAST_NAME: field = &record_.lastName; break;
    case ILS_ATTR_CITY: field = &record_.city; break;
    case ILS_ATTR_COUNTRY: field = &record_.country; break;
    case ILS_ATTR_COMMENT: field = &record_.comment; break;
    case ILS_ATTR_APP_MIME: field = &record_.appMime; break;
    default: return E_INVALIDARG;
  }
  *value = Bstr(*field);
  return S_OK;
}

// Looks up the attribute's field, bound and whether it may be empty. A null comment clears the
// field, while a null or empty first name gives kArgument. The text is read into a local first, so
// a refused value leaves the record as it was.
HRESULT User::SetStandardAttribute(ULONG id, BSTR value) {
  struct Bound {
    ULONG id;
    std::string UserRecord::*field;
    size_t max;
    bool required;
  };
  static const Bound kBounds[] = {
      {ILS_ATTR_IP_ADDRESS, &UserRecord::ipAddress, 15, true}, {ILS_ATTR_USER_ID, &UserRecord::userId, 127, true},
      {ILS_ATTR_FIRST_NAME, &UserRecord::firstName, 32, true}, {ILS_ATTR_LAST_NAME, &UserRecord::lastName, 32, true},
      {ILS_ATTR_CITY, &UserRecord::city, 80, false},           {ILS_ATTR_COUNTRY, &UserRecord::country, 80, false},
      {ILS_ATTR_COMMENT, &UserRecord::comment, 256, false},    {ILS_ATTR_APP_MIME, &UserRecord::appMime, 64, true},
  };
  for (const Bound& b : kBounds) {
    if (b.id != id) continue;
    std::string text;
    if (!Text(value, b.max, text, b.required)) return kArgument;
    record_.*b.field = text;
    return S_OK;
  }
  return E_INVALIDARG;
}

// Copies the protocol into the record, replacing any earlier one. It has to come before Register,
// which refuses a record without a protocol.
HRESULT User::AddProtocol(IIlsProtocol* protocol, ULONG* request) {
  if (!protocol || !request) return E_POINTER;
  auto* p = static_cast<Protocol*>(protocol);
  record_.protocol = p->name;
  record_.protocolMime = p->mime;
  record_.port = static_cast<int>(p->port);
  // Answered with an id the program does not follow; nothing is delivered for it.
  *request = main_->NextRequest();
  return S_OK;
}

HRESULT User::Register(IIlsServer* server, ULONG* request) {
  if (!server || !request) return E_POINTER;
  if (state_ != ILS_UNREGISTERED || !main_->engine()) return E_UNEXPECTED;
  if (!qz::ils::IsStrictIpv4(record_.ipAddress) || record_.firstName.empty() || record_.lastName.empty() ||
      record_.protocol.empty())
    return kArgument;
  registration_ = std::make_shared<Registration>();
  registration_->server = static_cast<Server*>(server)->name;
  // A copy: attributes set after this point do not alter the registration under way.
  registration_->record = record_;
  *request = main_->NextRequest();
  state_ = ILS_REGISTERING;
  // Entered before the engine gets the request, since Deliver drops results whose id has no entry.
  main_->Watch(*request, this);
  main_->engine()->Register(*request, registration_);
  return S_OK;
}

HRESULT User::Unregister(ULONG* request) {
  if (!request) return E_POINTER;
  if (!registration_ || !main_->engine()) return E_UNEXPECTED;
  // The flag is set on the same object Register gave the engine. The state stays at registering
  // until a result arrives.
  if (state_ == ILS_REGISTERING) registration_->abortRegister = true;
  *request = main_->NextRequest();
  main_->Watch(*request, this);
  main_->engine()->Unregister(*request, registration_);
  return S_OK;
}

}  // namespace

QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return qz::com::GetSingleClassObject<Main>(CLSID_IlsMain, clsid, iid, out);
}

QZ_EXPORT HRESULT DllCanUnloadNow() { return g_objects.load() == 0 ? S_OK : S_FALSE; }
