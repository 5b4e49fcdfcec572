// The directory client library: plain functions over the directory component's COM objects. Each
// registration, unregistration and lookup returns a handle at once and ends later through the
// completion function given to UlsInitialize (kind 1 log-on, 2 log-off, 3 lookup), on the UI thread
// while it dispatches messages. What is published comes from the application record and the user's
// details (dpx_records.h).
//
// Handles are 32-bit handle-table tokens; a stale or foreign one gives ULS_E_HANDLE.
// Threading: UI thread only; COM is initialised there in the apartment model.
#pragma once

#include <atomic>
#include <vector>

#include "base/wintypes.h"
#include "com/ils.h"
#include "framework/cstring.h"
#include "uls_client.h"

HRESULT UlsInitialize(LPCSTR appId, LPCSTR firstName, LPCSTR lastName, LPCSTR email, LPCSTR countryCode,
                      LPCSTR areaCode, LPCSTR localNumber, LPCSTR extension, LPCSTR city, LPCSTR country,
                      LPCSTR comment, LPCSTR ipAddress, UlsCompletionFn completion, DWORD* client);
HRESULT UlsUninitialize(DWORD client);
HRESULT UlsRegisterUser(BOOL listed, DWORD client, LPCSTR server, DWORD* registration);
HRESULT UlsRegisterUserOnServer(BOOL listed, DWORD client, LPCSTR server, DWORD* registration);
HRESULT UlsUnregisterUser(DWORD registration);
HRESULT UlsUnregisterUserOnServer(DWORD registration);
HRESULT UlsResolveUser(DWORD client, LPCSTR userName, const LPCSTR* servers, int count, DWORD* lookup);
HRESULT UlsCancel(DWORD handle);

// The library as the directory layer's client (the layer's default).
IUlsClient& UlsLibraryClient();

// Counts the component's results of one operation.
class CUlsRequestBase {
 public:
  virtual ~CUlsRequestBase() = default;
  void ResetCounts(int expected);
  // One result: a failure becomes the final result; the last expected one completes the operation.
  virtual void OnResult(HRESULT result);
  virtual void OnComplete(HRESULT finalResult) = 0;

 protected:
  // Completes the operation once; later results and a second Finish change nothing.
  void Finish(HRESULT finalResult);

  int m_nExpected = 0;
  int m_nReceived = 0;
  HRESULT m_hrFinal = S_OK;
  bool m_bDone = false;
};

class CUlsRegistration;
class CUlsResolve;

// The sink of a registration's users: matches results to the ids it waits for.
class CUlsUserNotify : public qz::com::Object<IIlsUserNotify> {
 public:
  explicit CUlsUserNotify(CUlsRegistration* owner) : m_pOwner(owner) {}
  HRESULT RequestResult(ULONG requestId, HRESULT result) override;
  HRESULT StateChanged(ULONG) override { return E_NOTIMPL; }
  HRESULT ProtocolChanged(IIlsProtocol*) override { return E_NOTIMPL; }
  void Detach() { m_pOwner = nullptr; }
  std::vector<ULONG> m_pending;

 private:
  CUlsRegistration* m_pOwner;
};

// One published user of a registration: the component's objects and the sink's advice.
class CUlsUser {
 public:
  ~CUlsUser();
  CString m_strUserId, m_strFirstName, m_strLastName, m_strCity, m_strCountry, m_strComment, m_strAppId,
      m_strAppMime, m_strProtocol, m_strProtocolMime, m_strIpAddress;
  BOOL m_bListed = FALSE;
  DWORD m_dwPort = 0;
  IIlsServer* m_pServer = nullptr;
  IIlsUser* m_pUser = nullptr;
  IIlsProtocol* m_pProtocol = nullptr;
  IConnectionPoint* m_pPoint = nullptr;
  DWORD m_dwCookie = 0;
};

class CUlsRegistration : public CUlsRequestBase {
 public:
  enum State { kIdle = 0, kRegistering = 1, kRegistered = 2, kUnregistering = 3 };
  using Thunk = void (*)(CUlsRegistration* registration, HRESULT result);

  explicit CUlsRegistration(IIlsMain* main);
  ~CUlsRegistration() override;

  HRESULT AddUser(LPCSTR server, LPCSTR userId, LPCSTR firstName, LPCSTR lastName, LPCSTR city, LPCSTR country,
                  LPCSTR comment, BOOL listed, LPCSTR appId, LPCSTR appMime, LPCSTR protocol, LPCSTR protocolMime,
                  DWORD port, LPCSTR ipAddress);
  HRESULT Start();
  HRESULT Unregister();
  HRESULT Cancel();
  void OnResult(HRESULT result) override;
  void OnComplete(HRESULT finalResult) override;

  int m_nState = kIdle;
  Thunk m_pfnThunk = nullptr;
  DWORD m_dwHandle = 0;  // this registration's token

 private:
  IIlsMain* m_pMain;
  CUlsUserNotify* m_pSink;
  std::vector<CUlsUser*> m_users;
  std::atomic<int> m_nCancel{0};
  bool m_bFirstError = false;
  HRESULT m_hrFirstError = S_OK;
};

// One server of a lookup.
class CUlsResolveEntry {
 public:
  ~CUlsResolveEntry();
  CString m_strServer, m_strUserName, m_strAppId, m_strProtocol;
  IIlsServer* m_pServer = nullptr;
  ULONG m_nRequest = 0;
  DWORD m_dwCookie = 0;
};

// The sink of a lookup on the main object: matches results to the ids it waits for and keeps the
// first user object that came with a success.
class CDirectoryRequestSink : public qz::com::Object<IIlsNotify> {
 public:
  explicit CDirectoryRequestSink(CUlsResolve* owner) : m_pOwner(owner) {}
  HRESULT GetUserResult(ULONG requestId, IIlsUser* user, HRESULT result) override;
  HRESULT ServerChanged(IIlsServer*) override { return E_NOTIMPL; }
  void Detach() { m_pOwner = nullptr; }
  void DropUser();
  std::vector<ULONG> m_pending;
  IIlsUser* m_pUser = nullptr;

 protected:
  ~CDirectoryRequestSink() override { DropUser(); }

 private:
  CUlsResolve* m_pOwner;
};

class CUlsResolve : public CUlsRequestBase {
 public:
  using Thunk = void (*)(CUlsResolve* lookup, HRESULT result, LPCSTR address);

  CUlsResolve(IIlsMain* main, Thunk thunk);
  ~CUlsResolve() override;

  HRESULT AddEntry(LPCSTR server, LPCSTR userName, LPCSTR appId, LPCSTR protocol);
  HRESULT Start();
  HRESULT Cancel();
  void OnResult(HRESULT result) override;
  void OnComplete(HRESULT finalResult) override;

  DWORD m_dwHandle = 0;
  CDirectoryRequestSink* m_pSink;

 private:
  IIlsMain* m_pMain;
  Thunk m_pfnThunk;
  IConnectionPoint* m_pPoint = nullptr;
  std::vector<CUlsResolveEntry*> m_entries;
  bool m_bStarted = false;
  bool m_bDelivered = false;
};
