// The directory component's interfaces, shared by the program's client library and the component
// module. The operations are in the order the library relies on them. Texts are BSTRs, read within
// their stated length; a null where a text is required gives 0x80040007.
#pragma once

#include "com/com.h"
#include "com/connpt.h"
#include "com/oleauto.h"

extern const CLSID CLSID_IlsMain;
extern const IID IID_IIlsMain;
extern const IID IID_IIlsUser;
extern const IID IID_IIlsServer;
extern const IID IID_IIlsProtocol;
extern const IID IID_IIlsUserNotify;
extern const IID IID_IIlsNotify;

// Standard attributes of a user.
enum IlsAttribute : ULONG {
  ILS_ATTR_IP_ADDRESS = 2,
  ILS_ATTR_USER_ID = 3,
  ILS_ATTR_FIRST_NAME = 4,
  ILS_ATTR_LAST_NAME = 5,
  ILS_ATTR_CITY = 6,
  ILS_ATTR_COUNTRY = 7,
  ILS_ATTR_COMMENT = 8,
  ILS_ATTR_APP_MIME = 11,
};

// A user's registration state.
enum IlsUserState : ULONG { ILS_UNREGISTERED = 0, ILS_REGISTERING = 1, ILS_REGISTERED = 2 };

struct IIlsServer : IUnknown {
  static const IID& kIid;
};

struct IIlsProtocol : IUnknown {
  static const IID& kIid;
};

struct IIlsUser : IUnknown {
  static const IID& kIid;
  virtual HRESULT GetState(ULONG* state) = 0;
  virtual HRESULT GetStandardAttribute(ULONG attribute, BSTR* value) = 0;
  virtual HRESULT SetStandardAttribute(ULONG attribute, BSTR value) = 0;
  // The result comes to the user's IIlsUserNotify sinks with the request id.
  virtual HRESULT Register(IIlsServer* server, ULONG* requestId) = 0;
  virtual HRESULT Unregister(ULONG* requestId) = 0;
  virtual HRESULT SetVisible(LONG listed) = 0;
  virtual HRESULT CreateProtocol(BSTR name, ULONG port, BSTR mimeType, IIlsProtocol** out) = 0;
  virtual HRESULT AddProtocol(IIlsProtocol* protocol, ULONG* requestId) = 0;
};

struct IIlsMain : IUnknown {
  static const IID& kIid;
  virtual HRESULT Initialize() = 0;
  virtual HRESULT CreateServer(BSTR name, IIlsServer** out) = 0;
  virtual HRESULT CreateUser(BSTR userId, BSTR appName, IIlsUser** out) = 0;
  // The result comes to the main object's IIlsNotify sinks with the request id. attributes and
  // userOut are unused (null).
  virtual HRESULT GetUser(IIlsServer* server, BSTR userId, BSTR appId, BSTR protocolName, void* attributes,
                          IIlsUser** userOut, ULONG* requestId) = 0;
  virtual HRESULT Abort(ULONG requestId) = 0;
  virtual HRESULT Uninitialize() = 0;
};

// Implemented by the program: a registration's or unregistration's result, then further events the
// program does not take (E_NOTIMPL).
struct IIlsUserNotify : IUnknown {
  static const IID& kIid;
  virtual HRESULT RequestResult(ULONG requestId, HRESULT result) = 0;
  virtual HRESULT StateChanged(ULONG state) = 0;
  virtual HRESULT ProtocolChanged(IIlsProtocol* protocol) = 0;
};

// Implemented by the program: a lookup's result (the user object on success), then further events.
struct IIlsNotify : IUnknown {
  static const IID& kIid;
  virtual HRESULT GetUserResult(ULONG requestId, IIlsUser* user, HRESULT result) = 0;
  virtual HRESULT ServerChanged(IIlsServer* server) = 0;
};
