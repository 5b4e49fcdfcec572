/*
 * Runs directory registrations and lookups on a COM directory component and reports how they end
 * through one completion function. One shared Library record holds the session: UlsInitialize
 * fills it and must succeed before anything else can start, and UlsUninitialize empties it. A
 * registration or lookup object gets its entries first, then Start sends one request per entry.
 * Answers come back to a sink that matches request ids and passes results to the owner, which
 * calls a thunk when the outcome is known. Callers see typed tokens, not pointers, and a token is
 * dropped before its object is deleted.
 */
#include "uls_library.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/codepage.h"
#include "base/handles.h"
#include "dpx_records.h"
#include "net/addrtext.h"

namespace {

// Readable server names are shorter than this; a longer one counts as unreadable.
constexpr size_t kMaxServerName = 128;
constexpr int kMaxServers = 4;
constexpr DWORD kClsctx = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

enum TokenType { kClientToken = 1, kRegistrationToken, kLookupToken };

// Holds a borrowed pointer and owns nothing. These tokens all have ObjectKind::Other, so `type` is
// what tells clients, registrations and lookups apart.
struct UlsToken : qz::HandleObject {
  UlsToken(TokenType t, void* o) : type(t), object(o) {}
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
  TokenType type;
  void* object;
};

DWORD MakeToken(TokenType type, void* object) {
  return qz::HandleTable::Instance().Insert(std::make_shared<UlsToken>(type, object));
}
// Gives null for an unknown token and for one of another type, so a lookup's token cannot be taken
// for a registration's.
void* Resolve(DWORD token, TokenType type) {
  auto found = qz::HandleTable::Instance().LookupAs<UlsToken>(token, qz::ObjectKind::Other);
  return found && found->type == type ? found->object : nullptr;
}
void DropToken(DWORD token) {
  if (token != 0) qz::HandleTable::Instance().Remove(token);
}

// Made as a temporary in a call's argument list, it is freed at the end of that full expression,
// after the call has returned. A null text becomes an empty BSTR, not a null one.
class Bstr {
 public:
  explicit Bstr(LPCSTR text) {
    const std::u16string wide = qz::Cp1252ToUtf16(text ? text : "");
    b_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

CString FromBstr(BSTR b) {
  if (b == nullptr) return CString();
  return CString(qz::Utf16ToCp1252(std::u16string_view(b, SysStringLen(b))));
}

bool HasText(LPCSTR s) { return s != nullptr && *s != '\0'; }

// The object pointers here own what they point to, and UlsUninitialize gives them up. Since
// UlsInitialize refuses a second session, there is one set at a time.
struct Library {
  CDPXAppInfo* app = nullptr;
  CDPXUserInfo* user = nullptr;
  IIlsMain* main = nullptr;
  UlsCompletionFn completion = nullptr;
  CUlsRegistration* primary = nullptr;
  std::vector<CUlsRegistration*> further;
  CUlsResolve* lookup = nullptr;
  bool initialised = false;
  DWORD client = 0;
};

Library& Lib() {
  static Library lib;
  return lib;
}

bool ValidClient(DWORD client) { return client != 0 && Resolve(client, kClientToken) == &Lib(); }

void DeleteRegistration(CUlsRegistration* r) {
  if (r == nullptr) return;
  DropToken(r->m_dwHandle);
  delete r;
}
void DeleteLookup(CUlsResolve* l) {
  if (l == nullptr) return;
  DropToken(l->m_dwHandle);
  delete l;
}

// The thunks: a registration's or lookup's end, to the completion function with its kind.
void LogOnThunk(CUlsRegistration* r, HRESULT hr) {
  if (Lib().completion) Lib().completion(r->m_dwHandle, ULS_LOGON, hr, nullptr, 0);
}
void LogOffThunk(CUlsRegistration* r, HRESULT hr) {
  if (Lib().completion) Lib().completion(r->m_dwHandle, ULS_LOGOFF, hr, nullptr, 0);
}
void LookupThunk(CUlsResolve* l, HRESULT hr, LPCSTR address) {
  if (Lib().completion) Lib().completion(l->m_dwHandle, ULS_RESOLVE, hr, address, 0);
}

// Both kinds of registration pass through here. The primary slot holds one, which is replaced if
// it is idle; further ones are added to a list.
HRESULT Register(bool primary, BOOL listed, DWORD client, LPCSTR server, DWORD* out) {
  Library& lib = Lib();
  if (!ValidClient(client)) return ULS_E_HANDLE;
  if (out == nullptr) return ULS_E_ARGUMENT;
  *out = 0;
  if (primary && lib.primary != nullptr) {
    // Registering, registered and unregistering all count as busy. An idle primary is deleted
    // before the new one is tried, so if the attempt fails the slot stays empty and the old handle
    // is stale.
    if (lib.primary->m_nState != CUlsRegistration::kIdle) return ULS_E_BUSY;
    DeleteRegistration(lib.primary);
    lib.primary = nullptr;
  }
  auto* r = new CUlsRegistration(lib.main);
  r->m_pfnThunk = LogOnThunk;
  lib.user->SetEmailIdentity(listed);
  if (*lib.user->GetUserId() == '\0') {
    delete r;
    return ULS_E_ARGUMENT;
  }
  const CDPXAppInfo& app = *lib.app;
  const CDPXUserInfo& u = *lib.user;
  // Any failure here becomes ULS_E_ARGUMENT, also one the component reported; a failure of Start
  // below is passed on as it is.
  if (FAILED(r->AddUser(server, u.GetUserId(), u.GetFirstName(), u.GetLastName(), u.GetCity(), u.GetCountry(),
                        u.GetComment(), std::atoi(u.GetFlagText()), app.GetAppId(), app.GetMimeType(),
                        app.GetProtocolId(), app.GetProtocolMime(), app.GetPort(), u.GetIpAddress()))) {
    delete r;
    return ULS_E_ARGUMENT;
  }
  if (HRESULT hr = r->Start(); FAILED(hr)) {
    delete r;
    return hr;
  }
  r->m_dwHandle = MakeToken(kRegistrationToken, r);
  if (primary) lib.primary = r;
  else lib.further.push_back(r);
  *out = r->m_dwHandle;
  return S_OK;
}

// A primary's token also resolves as a registration, so the result must be found in `further` as
// well before it is returned.
CUlsRegistration* FurtherRegistration(DWORD handle) {
  auto* r = static_cast<CUlsRegistration*>(Resolve(handle, kRegistrationToken));
  for (CUlsRegistration* f : Lib().further) {
    if (f == r) return r;
  }
  return nullptr;
}

// A null registration stands for a handle the caller could not match. The state is tested before
// r->Unregister() because that switches the thunk to log-off at once, even when it then refuses.
HRESULT Unregister(CUlsRegistration* r) {
  if (r == nullptr) return ULS_E_HANDLE;
  if (r->m_nState != CUlsRegistration::kRegistered) return ULS_E_NOT_REGISTERED;
  return r->Unregister();
}

// The `::` picks the global functions; without it each method would call itself.
class LibraryClient : public IUlsClient {
 public:
  HRESULT UlsInitialize(LPCSTR appId, LPCSTR first, LPCSTR last, LPCSTR email, LPCSTR cc, LPCSTR area, LPCSTR local,
                        LPCSTR ext, LPCSTR city, LPCSTR country, LPCSTR comment, LPCSTR ip, UlsCompletionFn fn,
                        DWORD* client) override {
    return ::UlsInitialize(appId, first, last, email, cc, area, local, ext, city, country, comment, ip, fn, client);
  }
  HRESULT UlsUninitialize(DWORD client) override { return ::UlsUninitialize(client); }
  HRESULT UlsRegisterUser(BOOL listed, DWORD client, LPCSTR server, DWORD* out) override {
    return ::UlsRegisterUser(listed, client, server, out);
  }
  HRESULT UlsRegisterUserOnServer(BOOL listed, DWORD client, LPCSTR server, DWORD* out) override {
    return ::UlsRegisterUserOnServer(listed, client, server, out);
  }
  HRESULT UlsUnregisterUser(DWORD h) override { return ::UlsUnregisterUser(h); }
  HRESULT UlsUnregisterUserOnServer(DWORD h) override { return ::UlsUnregisterUserOnServer(h); }
  HRESULT UlsResolveUser(DWORD client, LPCSTR name, const LPCSTR* servers, int count, DWORD* out) override {
    return ::UlsResolveUser(client, name, servers, count, out);
  }
  HRESULT UlsCancel(DWORD h) override { return ::UlsCancel(h); }
};

}  // namespace

IUlsClient& UlsLibraryClient() {
  static LibraryClient client;
  return client;
}

// ---- the requests

void CUlsRequestBase::ResetCounts(int expected) {
  m_nExpected = expected;
  m_nReceived = 0;
  m_hrFinal = S_OK;
  m_bDone = false;
}

void CUlsRequestBase::OnResult(HRESULT result) {
  if (m_bDone) return;
  ++m_nReceived;
  // A failure sticks and a later success does not clear it. With two expected, E_FAIL then S_OK
  // ends in E_FAIL, and with two failures the later code stays.
  if (FAILED(result)) m_hrFinal = result;
  if (m_nReceived >= m_nExpected) Finish(m_hrFinal);
}

void CUlsRequestBase::Finish(HRESULT finalResult) {
  // An operation ends once: results that arrive after a cancel ended it change nothing.
  if (m_bDone) return;
  // Set before OnComplete, so a cancel made from the completion function cannot end the operation
  // a second time.
  m_bDone = true;
  OnComplete(finalResult);
}

// An id that is not pending is ignored and still answered with S_OK, for instance the id of an
// unregister request that a cancel sent.
HRESULT CUlsUserNotify::RequestResult(ULONG requestId, HRESULT result) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (*it == requestId) {
      // Removed before the owner is told, since the owner may clear the list and leave `it`
      // invalid.
      m_pending.erase(it);
      if (m_pOwner) m_pOwner->OnResult(result);
      return S_OK;
    }
  }
  return S_OK;
}

// A user that failed half-way is deleted through here too, so each pointer may still be null.
// Unadvise comes first, while the component's objects are still held.
CUlsUser::~CUlsUser() {
  if (m_pPoint) {
    m_pPoint->Unadvise(m_dwCookie);
    m_pPoint->Release();
  }
  if (m_pProtocol) m_pProtocol->Release();
  if (m_pUser) m_pUser->Release();
  if (m_pServer) m_pServer->Release();
}

CUlsRegistration::CUlsRegistration(IIlsMain* main) : m_pMain(main), m_pSink(new CUlsUserNotify(this)) {
  if (m_pMain) m_pMain->AddRef();
}

CUlsRegistration::~CUlsRegistration() {
  // Deleting the users withdraws the sink from the component. If the component still holds a
  // reference, the sink outlives this object, so it is detached before the release.
  for (CUlsUser* u : m_users) delete u;
  m_pSink->Detach();
  m_pSink->Release();
  if (m_pMain) m_pMain->Release();
}

// Prepares one user on one server up to the advise, without sending the registration. It either
// adds a complete user to m_users or adds none.
HRESULT CUlsRegistration::AddUser(LPCSTR server, LPCSTR userId, LPCSTR firstName, LPCSTR lastName, LPCSTR city,
                                  LPCSTR country, LPCSTR comment, BOOL listed, LPCSTR appId, LPCSTR appMime,
                                  LPCSTR protocol, LPCSTR protocolMime, DWORD port, LPCSTR ipAddress) {
  if (m_pMain == nullptr || m_nState != kIdle) return E_FAIL;
  for (LPCSTR s : {server, userId, firstName, lastName, appId, appMime, ipAddress}) {
    if (!HasText(s)) return E_FAIL;
  }
  auto* u = new CUlsUser;
  u->m_strUserId = userId;
  u->m_strFirstName = firstName;
  u->m_strLastName = lastName;
  u->m_strCity = city;
  u->m_strCountry = country;
  u->m_strComment = comment;
  u->m_strAppId = appId;
  u->m_strAppMime = appMime;
  u->m_strProtocol = protocol;
  u->m_strProtocolMime = protocolMime;
  u->m_strIpAddress = ipAddress;
  u->m_bListed = listed;
  u->m_dwPort = port;
  HRESULT hr = m_pMain->CreateServer(Bstr(server), &u->m_pServer);
  if (SUCCEEDED(hr)) hr = m_pMain->CreateUser(Bstr(userId), Bstr(appId), &u->m_pUser);
  if (SUCCEEDED(hr)) {
    IIlsUser* user = u->m_pUser;
    const std::pair<ULONG, LPCSTR> before[] = {{ILS_ATTR_USER_ID, userId},     {ILS_ATTR_IP_ADDRESS, ipAddress},
                                               {ILS_ATTR_FIRST_NAME, firstName}, {ILS_ATTR_LAST_NAME, lastName},
                                               {ILS_ATTR_CITY, u->m_strCity},   {ILS_ATTR_COUNTRY, u->m_strCountry},
                                               {ILS_ATTR_COMMENT, u->m_strComment}};
    for (const auto& [id, text] : before) {
      if (SUCCEEDED(hr)) hr = user->SetStandardAttribute(id, Bstr(text));
    }
    if (SUCCEEDED(hr)) hr = user->SetVisible(listed);
    if (SUCCEEDED(hr)) hr = user->SetStandardAttribute(ILS_ATTR_APP_MIME, Bstr(appMime));
    if (SUCCEEDED(hr)) hr = user->CreateProtocol(Bstr(protocol), port, Bstr(protocolMime), &u->m_pProtocol);
    // This id is not put in the pending list, so an answer to it does not count towards the
    // registration.
    ULONG ignored = 0;
    if (SUCCEEDED(hr)) hr = user->AddProtocol(u->m_pProtocol, &ignored);
  }
  if (SUCCEEDED(hr)) {
    IConnectionPointContainer* container = nullptr;
    bool advised = SUCCEEDED(u->m_pUser->QueryInterface(IID_IConnectionPointContainer,
                                                        reinterpret_cast<void**>(&container)));
    advised = advised && SUCCEEDED(container->FindConnectionPoint(IID_IIlsUserNotify, &u->m_pPoint));
    advised = advised && SUCCEEDED(u->m_pPoint->Advise(m_pSink, &u->m_dwCookie));
    if (container) container->Release();
    if (!advised) {
      // Without an advise there is no cookie to withdraw, so the point is dropped here and the
      // destructor finds null.
      if (u->m_pPoint) u->m_pPoint->Release();
      u->m_pPoint = nullptr;
      hr = E_FAIL;
    }
  }
  if (FAILED(hr)) {
    delete u;
    return hr;
  }
  m_users.push_back(u);
  return S_OK;
}

HRESULT CUlsRegistration::Start() {
  if (m_nState != kIdle || m_users.empty()) return E_FAIL;
  m_bFirstError = false;
  ResetCounts(static_cast<int>(m_users.size()));
  m_pSink->m_pending.clear();
  for (CUlsUser* u : m_users) {
    ULONG id = 0;
    if (HRESULT hr = u->m_pUser->Register(u->m_pServer, &id); FAILED(hr)) return hr;
    m_pSink->m_pending.push_back(id);
  }
  m_nState = kRegistering;
  return S_OK;
}

HRESULT CUlsRegistration::Unregister() {
  // Set first so that the end is reported as a log-off, also when Cancel ends it with E_ABORT.
  m_pfnThunk = LogOffThunk;
  if (m_nState != kRegistered || m_users.empty()) return E_FAIL;
  m_bFirstError = false;
  ResetCounts(static_cast<int>(m_users.size()));
  m_pSink->m_pending.clear();
  for (CUlsUser* u : m_users) {
    ULONG id = 0;
    if (HRESULT hr = u->m_pUser->Unregister(&id); FAILED(hr)) return hr;
    m_pSink->m_pending.push_back(id);
  }
  m_nState = kUnregistering;
  return S_OK;
}

HRESULT CUlsRegistration::Cancel() {
  // The flag stays set until OnComplete, so a second cancel meanwhile does nothing.
  if (m_nCancel.exchange(1) != 0) return S_OK;
  if (m_nState == kRegistering) {
    if (m_users.empty()) return E_FAIL;
    // This does not end the registration: the answers to the register requests are still awaited
    // and complete it. A user whose registration already failed is neither registering nor
    // registered and is passed over.
    for (CUlsUser* u : m_users) {
      ULONG state = ILS_UNREGISTERED;
      ULONG ignored = 0;
      if (SUCCEEDED(u->m_pUser->GetState(&state)) && (state == ILS_REGISTERING || state == ILS_REGISTERED))
        u->m_pUser->Unregister(&ignored);
    }
  } else if (m_nState == kUnregistering) {
    // Here the end is reported at once, and clearing the ids makes the sink ignore the answers
    // that come later.
    m_pSink->m_pending.clear();
    Finish(E_ABORT);
  } else {
    // Nothing runs to cancel.
    m_nCancel = 0;
  }
  return S_OK;
}

// The first failure cancels the rest before it is counted. With two users, ILS_E_TIMEOUT from the
// first is kept, E_ABORT from the second makes the count 2 of 2, and OnComplete reports
// ILS_E_TIMEOUT.
void CUlsRegistration::OnResult(HRESULT result) {
  if (FAILED(result) && !m_bFirstError) {
    m_bFirstError = true;
    m_hrFirstError = result;
    Cancel();
  }
  CUlsRequestBase::OnResult(result);
}

void CUlsRegistration::OnComplete(HRESULT finalResult) {
  if (m_nState == kRegistering) m_nState = SUCCEEDED(finalResult) ? kRegistered : kIdle;
  else if (m_nState == kUnregistering) m_nState = kIdle;
  const HRESULT reported = m_bFirstError ? m_hrFirstError : finalResult;
  m_nCancel = 0;
  if (m_pfnThunk) m_pfnThunk(this, reported);
}

// ---- lookups

CUlsResolveEntry::~CUlsResolveEntry() {
  if (m_pServer) m_pServer->Release();
}

void CDirectoryRequestSink::DropUser() {
  if (m_pUser) m_pUser->Release();
  m_pUser = nullptr;
}

HRESULT CDirectoryRequestSink::GetUserResult(ULONG requestId, IIlsUser* user, HRESULT result) {
  auto it = m_pending.begin();
  while (it != m_pending.end() && *it != requestId) ++it;
  // Each result comes once per advised entry: only the first copy counts.
  if (it == m_pending.end()) return S_OK;
  m_pending.erase(it);
  // The user is borrowed for the call, so a reference is taken. The first one is kept unless
  // DropUser rejects it; later ones are left alone.
  if (SUCCEEDED(result) && user != nullptr && m_pUser == nullptr) {
    user->AddRef();
    m_pUser = user;
  }
  AddRef();  // the owner's callbacks may delete the lookup, never this sink under our feet
  if (m_pOwner) m_pOwner->OnResult(result);
  // A success without a user ends the whole lookup, even if another server has yet to answer.
  if (m_pOwner && SUCCEEDED(result) && user == nullptr) m_pOwner->Cancel();
  Release();
  return S_OK;
}

CUlsResolve::CUlsResolve(IIlsMain* main, Thunk thunk)
    : m_pSink(new CDirectoryRequestSink(this)), m_pMain(main), m_pfnThunk(thunk) {
  if (m_pMain) m_pMain->AddRef();
}

// Deleting a lookup withdraws the sink but sends no abort and reports nothing, so a completion
// still awaited does not come.
CUlsResolve::~CUlsResolve() {
  for (CUlsResolveEntry* e : m_entries) {
    if (m_pPoint && e->m_dwCookie != 0) m_pPoint->Unadvise(e->m_dwCookie);
    delete e;
  }
  if (m_pPoint) m_pPoint->Release();
  m_pSink->Detach();
  m_pSink->Release();
  if (m_pMain) m_pMain->Release();
}

HRESULT CUlsResolve::AddEntry(LPCSTR server, LPCSTR userName, LPCSTR appId, LPCSTR protocol) {
  if (m_pMain == nullptr || m_bStarted) return E_FAIL;
  for (LPCSTR s : {server, userName, appId, protocol}) {
    if (!HasText(s)) return E_FAIL;
  }
  auto* e = new CUlsResolveEntry;
  e->m_strServer = server;
  e->m_strUserName = userName;
  e->m_strAppId = appId;
  e->m_strProtocol = protocol;
  HRESULT hr = m_pMain->CreateServer(Bstr(server), &e->m_pServer);
  // The first entry fetches the connection point and the others share it. Each still advises the
  // same sink, so with two servers one result arrives twice and the sink must drop the copy.
  if (SUCCEEDED(hr) && m_pPoint == nullptr) {
    IConnectionPointContainer* container = nullptr;
    hr = m_pMain->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (SUCCEEDED(hr)) {
      hr = container->FindConnectionPoint(IID_IIlsNotify, &m_pPoint);
      container->Release();
    }
  }
  if (SUCCEEDED(hr)) hr = m_pPoint->Advise(m_pSink, &e->m_dwCookie);
  if (FAILED(hr)) {
    delete e;
    return hr;
  }
  m_entries.push_back(e);
  return S_OK;
}

HRESULT CUlsResolve::Start() {
  if (m_bStarted || m_entries.empty()) return E_FAIL;
  ResetCounts(static_cast<int>(m_entries.size()));
  m_bDelivered = false;
  m_pSink->m_pending.clear();
  for (CUlsResolveEntry* e : m_entries) {
    HRESULT hr = m_pMain->GetUser(e->m_pServer, Bstr(e->m_strUserName), Bstr(e->m_strAppId), Bstr(e->m_strProtocol),
                                  nullptr, nullptr, &e->m_nRequest);
    if (FAILED(hr)) return hr;
    m_pSink->m_pending.push_back(e->m_nRequest);
  }
  m_bStarted = true;
  return S_OK;
}

HRESULT CUlsResolve::Cancel() {
  if (m_entries.empty()) return E_FAIL;
  for (CUlsResolveEntry* e : m_entries) m_pMain->Abort(e->m_nRequest);
  m_pSink->m_pending.clear();
  // If an address was already delivered, the caller has had its one completion and gets no second.
  if (!m_bDelivered) Finish(E_FAIL);
  return S_OK;
}

void CUlsResolve::OnResult(HRESULT result) {
  if (SUCCEEDED(result) && !m_bDelivered && m_pSink->m_pUser != nullptr) {
    BSTR value = nullptr;
    CString address;
    if (SUCCEEDED(m_pSink->m_pUser->GetStandardAttribute(ILS_ATTR_IP_ADDRESS, &value))) address = FromBstr(value);
    SysFreeString(value);
    if (qz::net::IsStrictIpv4(address.View())) {
      m_bDelivered = true;
      if (m_pfnThunk) m_pfnThunk(this, result, address);
    } else {
      // Not an address to call: this server's answer counts as not found, another's may still do.
      m_pSink->DropUser();
    }
  }
  CUlsRequestBase::OnResult(result);
}

// The result passed in is not used: when no address was delivered, the end is E_FAIL whichever
// code the component gave.
void CUlsResolve::OnComplete(HRESULT) {
  if (!m_bDelivered) {
    m_bDelivered = true;
    if (m_pfnThunk) m_pfnThunk(this, E_FAIL, nullptr);
  }
  m_bStarted = false;
}

// ---- the functions

HRESULT UlsInitialize(LPCSTR appId, LPCSTR firstName, LPCSTR lastName, LPCSTR email, LPCSTR countryCode,
                      LPCSTR areaCode, LPCSTR localNumber, LPCSTR extension, LPCSTR city, LPCSTR country,
                      LPCSTR comment, LPCSTR ipAddress, UlsCompletionFn completion, DWORD* client) {
  Library& lib = Lib();
  // A running session is refused whole, with or without its primary registration.
  if (lib.primary != nullptr || lib.initialised) return ULS_E_REGISTERED;
  // Cleared before the arguments are checked, so a refused start leaves 0. A running session is
  // refused above this and leaves the caller's value as it was.
  if (client) *client = 0;
  if (completion == nullptr || client == nullptr || !HasText(appId) || !HasText(firstName) || !HasText(lastName))
    return ULS_E_ARGUMENT;
  auto* app = new CDPXAppInfo;
  if (!app->InitFromDPX(appId)) {
    delete app;
    return ULS_E_APP_RECORD;
  }
  auto* user = new CDPXUserInfo;
  if (!user->Init(lastName, firstName, countryCode, areaCode, localNumber, extension, email, city, country, comment,
                  ipAddress)) {
    delete app;
    delete user;
    return E_FAIL;
  }
  CoInitialize(nullptr);
  IIlsMain* main = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_IlsMain, nullptr, kClsctx, IID_IIlsMain, reinterpret_cast<void**>(&main));
  if (SUCCEEDED(hr)) hr = main->Initialize();
  if (FAILED(hr)) {
    if (main) main->Release();
    delete app;
    delete user;
    return hr;
  }
  // The record is filled after the last step that can fail, so a failed start leaves it as it was.
  lib.app = app;
  lib.user = user;
  lib.main = main;
  lib.completion = completion;
  lib.further.clear();
  lib.client = MakeToken(kClientToken, &lib);
  lib.initialised = true;
  *client = lib.client;
  return S_OK;
}

HRESULT UlsUninitialize(DWORD client) {
  Library& lib = Lib();
  if (!lib.initialised) return S_OK;
  if (!ValidClient(client)) return ULS_E_HANDLE;
  lib.initialised = false;
  // The registrations and the lookup go before main->Uninitialize(), because deleting them
  // unadvises and releases the component's objects. No unregister request is sent and nothing is
  // reported.
  DeleteRegistration(lib.primary);
  lib.primary = nullptr;
  DeleteLookup(lib.lookup);
  lib.lookup = nullptr;
  delete lib.app;
  lib.app = nullptr;
  delete lib.user;
  lib.user = nullptr;
  for (CUlsRegistration* r : lib.further) DeleteRegistration(r);
  lib.further.clear();
  DropToken(lib.client);
  lib.client = 0;
  lib.completion = nullptr;
  IIlsMain* main = lib.main;
  lib.main = nullptr;
  main->Uninitialize();
  main->Release();
  return S_OK;
}

HRESULT UlsRegisterUser(BOOL listed, DWORD client, LPCSTR server, DWORD* registration) {
  return Register(true, listed, client, server, registration);
}

HRESULT UlsRegisterUserOnServer(BOOL listed, DWORD client, LPCSTR server, DWORD* registration) {
  return Register(false, listed, client, server, registration);
}

HRESULT UlsUnregisterUser(DWORD registration) {
  CUlsRegistration* primary = Lib().primary;
  return Unregister(primary != nullptr && primary->m_dwHandle == registration ? primary : nullptr);
}

HRESULT UlsUnregisterUserOnServer(DWORD registration) { return Unregister(FurtherRegistration(registration)); }

HRESULT UlsResolveUser(DWORD client, LPCSTR userName, const LPCSTR* servers, int count, DWORD* lookup) {
  Library& lib = Lib();
  if (!HasText(userName) || lookup == nullptr || servers == nullptr || count < 1 || count > kMaxServers)
    return ULS_E_ARGUMENT;
  for (int i = 0; i < count; ++i) {
    // strnlen stops at 128, so a name of 127 characters passes and one of 128 or more is refused.
    if (servers[i] == nullptr || strnlen(servers[i], kMaxServerName) >= kMaxServerName) return ULS_E_ARGUMENT;
  }
  if (!ValidClient(client)) return ULS_E_HANDLE;
  *lookup = 0;
  // One lookup exists at a time. The old one is dropped without a completion, even if the new one
  // then fails to start.
  DeleteLookup(lib.lookup);
  lib.lookup = nullptr;
  auto* l = new CUlsResolve(lib.main, LookupThunk);
  HRESULT hr = S_OK;
  for (int i = 0; i < count && SUCCEEDED(hr); ++i)
    hr = l->AddEntry(servers[i], userName, lib.app->GetAppId(), lib.app->GetProtocolId());
  if (SUCCEEDED(hr)) {
    // The token first: a result the component gives at once already names the lookup.
    l->m_dwHandle = MakeToken(kLookupToken, l);
    hr = l->Start();
  }
  if (FAILED(hr)) {
    DeleteLookup(l);
    return hr;
  }
  lib.lookup = l;
  *lookup = l->m_dwHandle;
  return S_OK;
}

HRESULT UlsCancel(DWORD handle) {
  Library& lib = Lib();
  if (handle != 0) {
    // Handles are compared with those of the live objects, so a client token matches none of them
    // and is refused.
    if (lib.primary && lib.primary->m_dwHandle == handle) return lib.primary->Cancel();
    if (lib.lookup && lib.lookup->m_dwHandle == handle) return lib.lookup->Cancel();
    if (CUlsRegistration* r = FurtherRegistration(handle)) return r->Cancel();
  }
  return ULS_E_HANDLE;
}
