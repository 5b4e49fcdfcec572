// A recording directory component for the client library's tests, loaded as the in-process server
// "qzils.dll" (a built-in module). It logs every call it gets, answers request ids, and delivers
// results only when the test says so, as the real component does from its own window later.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "com/connpt.h"
#include "com/ils.h"
#include "com/inproc.h"

namespace recording_ils {

struct Component;

// A null BSTR becomes "(null)", so the log tells it from an empty one. The length comes from
// SysStringLen, not from a terminator.
inline std::string Narrow(BSTR b) {
  return b ? qz::Utf16ToCp1252(std::u16string_view(b, SysStringLen(b))) : std::string("(null)");
}
inline BSTR Widen(const std::string& text) {
  const std::u16string w = qz::Cp1252ToUtf16(text);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// What the component was told to do and the failures it is to give.
struct Script {
  std::vector<std::string> log;
  // The key is the operation's name, with a detail where the method adds one: "register", but
  // "attr 6" for one attribute and "get ils.two" for one server.
  std::map<std::string, HRESULT> failures;  // by operation name
  // Shared by all users and lookups, so ids don't repeat within a script; it starts at 1, which
  // leaves 0 to mean no request.
  ULONG nextRequest = 1;
  // Raised and lowered by the constructors and destructors of Server, Protocol, User and Main.
  // Assigning a fresh Script sets it to 0, so do that when none of them is alive.
  int live = 0;  // the component's objects alive
  HRESULT Fail(const std::string& op) const {
    auto it = failures.find(op);
    return it == failures.end() ? S_OK : it->second;
  }
};
inline Script& S() {
  static Script s;
  return s;
}

// Logs before it applies a scripted failure, so a refused advise still shows in the log and adds
// no sink.
template <class I>
class LoggingPoint : public qz::com::ConnectionPoint<I> {
 public:
  using qz::com::ConnectionPoint<I>::ConnectionPoint;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    S().log.push_back("advise");
    if (HRESULT hr = S().Fail("advise"); FAILED(hr)) return hr;
    return qz::com::ConnectionPoint<I>::Advise(sink, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override {
    S().log.push_back("unadvise");
    return qz::com::ConnectionPoint<I>::Unadvise(cookie);
  }
};

class Server : public qz::com::Object<IIlsServer> {
 public:
  explicit Server(std::string n) : name(std::move(n)) { ++S().live; }
  std::string name;

 protected:
  ~Server() override { --S().live; }
};

class Protocol : public qz::com::Object<IIlsProtocol> {
 public:
  Protocol() { ++S().live; }

 protected:
  ~Protocol() override { --S().live; }
};

class User : public qz::com::ContainerObject<IIlsUser> {
 public:
  User(std::string id, std::string app) : userId(std::move(id)), appId(std::move(app)) { ++S().live; }
  HRESULT GetState(ULONG* out) override {
    *out = state;
    return S_OK;
  }
  // An attribute that was not set gives a null string and E_FAIL. On success the caller owns the
  // BSTR.
  HRESULT GetStandardAttribute(ULONG id, BSTR* out) override {
    auto it = attributes.find(id);
    *out = it == attributes.end() ? nullptr : Widen(it->second);
    return it == attributes.end() ? E_FAIL : S_OK;
  }
  // The id is part of the failure name, so a test can make one attribute fail, as "attr 6" does,
  // while the others are stored.
  HRESULT SetStandardAttribute(ULONG id, BSTR value) override {
    S().log.push_back("attr " + std::to_string(id) + " " + Narrow(value));
    if (HRESULT hr = S().Fail("attr " + std::to_string(id)); FAILED(hr)) return hr;
    attributes[id] = Narrow(value);
    return S_OK;
  }
  // Hands out an id and returns; the result waits for Respond. The cast holds because servers come
  // from Main::CreateServer, which makes Server objects.
  HRESULT Register(IIlsServer* server, ULONG* id) override {
    S().log.push_back("register " + userId + " on " + static_cast<Server*>(server)->name);
    if (HRESULT hr = S().Fail("register"); FAILED(hr)) return hr;
    state = ILS_REGISTERING;
    *id = S().nextRequest++;
    lastRequest = *id;
    return S_OK;
  }
  // The state stays as it was until Respond, so GetState still gives the old one while the request
  // runs.
  HRESULT Unregister(ULONG* id) override {
    S().log.push_back("unregister " + userId);
    if (HRESULT hr = S().Fail("unregister"); FAILED(hr)) return hr;
    *id = S().nextRequest++;
    lastRequest = *id;
    return S_OK;
  }
  HRESULT SetVisible(LONG listed) override {
    S().log.push_back("visible " + std::to_string(listed));
    return S().Fail("visible");
  }
  HRESULT CreateProtocol(BSTR name, ULONG port, BSTR mime, IIlsProtocol** out) override {
    S().log.push_back("create-protocol " + Narrow(name) + " " + std::to_string(port) + " " + Narrow(mime));
    if (HRESULT hr = S().Fail("create-protocol"); FAILED(hr)) return hr;
    *out = new Protocol;
    return S_OK;
  }
  // Its id is not kept in lastRequest, so Respond does not answer this request.
  HRESULT AddProtocol(IIlsProtocol*, ULONG* id) override {
    S().log.push_back("add-protocol");
    if (HRESULT hr = S().Fail("add-protocol"); FAILED(hr)) return hr;
    *id = S().nextRequest++;
    return S_OK;
  }
  // Each call makes a new point, but all work on the same `sinks`, so Respond reaches whatever was
  // advised through any of them.
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (iid != IID_IIlsUserNotify) return CONNECT_E_NOCONNECTION;
    *out = new LoggingPoint<IIlsUserNotify>(static_cast<IIlsUser*>(this), sinks);
    return S_OK;
  }
  // The result of the user's last request, to its sinks; the state follows a registration's result.
  void Respond(HRESULT hr, bool registering) {
    if (registering) state = SUCCEEDED(hr) ? ILS_REGISTERED : ILS_UNREGISTERED;
    else state = ILS_UNREGISTERED;
    // Copied first, because a sink may start another request on this user and overwrite
    // lastRequest while the loop runs.
    const ULONG id = lastRequest;
    sinks.ForEach([&](IIlsUserNotify* s) { s->RequestResult(id, hr); });
  }

  std::string userId, appId;
  std::map<ULONG, std::string> attributes;
  ULONG state = ILS_UNREGISTERED;
  ULONG lastRequest = 0;
  qz::com::SinkList<IIlsUserNotify> sinks;

 protected:
  ~User() override { --S().live; }
};

class Main : public qz::com::ContainerObject<IIlsMain> {
 public:
  Main() { ++S().live; }
  HRESULT Initialize() override {
    S().log.push_back("initialize");
    return S().Fail("initialize");
  }
  HRESULT CreateServer(BSTR name, IIlsServer** out) override {
    S().log.push_back("server " + Narrow(name));
    if (HRESULT hr = S().Fail("server " + Narrow(name)); FAILED(hr)) return hr;
    *out = new Server(Narrow(name));
    return S_OK;
  }
  HRESULT CreateUser(BSTR id, BSTR app, IIlsUser** out) override {
    S().log.push_back("user " + Narrow(id) + " " + Narrow(app));
    auto* u = new User(Narrow(id), Narrow(app));
    // The extra reference is the component's own: the user stays reachable through `users` after
    // the library releases its hold, until Uninitialize or the destructor.
    u->AddRef();
    users.push_back(u);
    *out = u;
    return S_OK;
  }
  HRESULT GetUser(IIlsServer* server, BSTR id, BSTR app, BSTR protocol, void*, IIlsUser**, ULONG* request) override {
    const std::string where = static_cast<Server*>(server)->name;
    S().log.push_back("get " + where + " " + Narrow(id) + " " + Narrow(app) + " " + Narrow(protocol));
    if (HRESULT hr = S().Fail("get " + where); FAILED(hr)) return hr;
    *request = S().nextRequest++;
    lookups[where] = *request;
    return S_OK;
  }
  // Logs and leaves `lookups` alone, so a test can still send the late result of an aborted
  // request.
  HRESULT Abort(ULONG request) override {
    S().log.push_back("abort " + std::to_string(request));
    return S_OK;
  }
  HRESULT Uninitialize() override {
    S().log.push_back("uninitialize");
    for (User* u : users) u->Release();
    // Cleared so that the destructor does not release the same users again, and so that a second
    // call finds none to release.
    users.clear();
    return S_OK;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (iid != IID_IIlsNotify) return CONNECT_E_NOCONNECTION;
    *out = new LoggingPoint<IIlsNotify>(static_cast<IIlsMain*>(this), sinks);
    return S_OK;
  }
  // A lookup's result on `server`: a found user with that IP address, or none.
  void Respond(const std::string& server, HRESULT hr, const char* address) {
    // The component's reference lasts just for this call: it is released after the sinks ran, so a
    // sink that keeps the user must take its own.
    User* found = nullptr;
    if (address != nullptr) {
      found = new User("found", "x-netrel");
      found->attributes[ILS_ATTR_IP_ADDRESS] = address;
    }
    const ULONG id = lookups[server];
    sinks.ForEach([&](IIlsNotify* s) { s->GetUserResult(id, found, hr); });
    if (found) found->Release();
  }

  std::vector<User*> users;
  std::map<std::string, ULONG> lookups;
  qz::com::SinkList<IIlsNotify> sinks;

 protected:
  ~Main() override {
    for (User* u : users) u->Release();
    --S().live;
  }
};

// A borrowed pointer to the last Main made, for the tests. It holds no reference, so use it while
// the library's session keeps the object alive.
inline Main* g_main = nullptr;

class Factory : public qz::com::Object<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* m = new Main;
    const HRESULT hr = m->QueryInterface(iid, out);
    g_main = SUCCEEDED(hr) ? m : nullptr;
    m->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

inline HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != CLSID_IlsMain) return REGDB_E_CLASSNOTREG;
  auto* f = new Factory;
  const HRESULT hr = f->QueryInterface(iid, out);
  f->Release();
  return hr;
}
inline HRESULT DllCanUnloadNow() { return S().live == 0 ? S_OK : S_FALSE; }

}  // namespace recording_ils
