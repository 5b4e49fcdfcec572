// What the directory publishes: the application record, read from the shared application area
// (CDPXRegistry), and the user record, filled from the user's details.
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "dpx_registry.h"
#include "framework/object.h"

class CDPXInfoObj : public CObject {
  DECLARE_DYNAMIC(CDPXInfoObj)
 public:
  ~CDPXInfoObj() override;
  // 1 when the record was loaded for the object id, else 0.
  virtual BOOL InitFromDPX(LPCSTR objectId) = 0;
  // The attribute's text; empty when an argument is empty, there is no read function, the read
  // fails or the value is empty.
  CString GetDPXVal(LPCSTR objectId, LPCSTR attribute);

 protected:
  using ReadFn = WORD (CDPXRegistry::*)(LPCSTR objectId, LPCSTR attribute, char** buffer, DWORD* length);
  CDPXInfoObj();

  CDPXRegistry* m_pStore;
  ReadFn m_pfnRead = nullptr;
};

class CDPXAppInfo : public CDPXInfoObj {
  DECLARE_DYNAMIC(CDPXAppInfo)
 public:
  CDPXAppInfo();
  BOOL InitFromDPX(LPCSTR appId) override;
  // 1 when the 4-byte value was read into *value; *value is 0 first.
  BOOL GetDPXAppInfo(LPCSTR attribute, DWORD* value);

  BOOL IsValid() const { return m_bValid; }
  LPCSTR GetAppId() const { return m_strAppId; }
  LPCSTR GetName() const { return m_strName; }
  LPCSTR GetMimeType() const { return m_strMime; }
  LPCSTR GetPath() const { return m_strPath; }
  LPCSTR GetFileExt() const { return m_strFileExt; }
  LPCSTR GetProtocolId() const { return m_strProtocolId; }
  LPCSTR GetProtocolMime() const { return m_strProtocolMime; }
  LPCSTR GetProtocolFileExt() const { return m_strProtocolFileExt; }
  LPCSTR GetUlsId() const { return m_strUlsId; }
  DWORD GetPort() const { return m_dwPort; }

 private:
  void Clear();

  CString m_strAppId, m_strName, m_strMime, m_strPath, m_strFileExt, m_strProtocolId, m_strProtocolMime,
      m_strProtocolFileExt, m_strUlsId;
  DWORD m_dwPort = 0;
  BOOL m_bValid = FALSE;
};

class CDPXUserInfo : public CDPXInfoObj {
  DECLARE_DYNAMIC(CDPXUserInfo)
 public:
  CDPXUserInfo() = default;
  // A user record is never loaded from the store.
  BOOL InitFromDPX(LPCSTR objectId) override;
  // 1 when the last name, first name and IP address are non-empty; a null text leaves its field
  // empty. The e-mail address becomes the user id, listed.
  BOOL Init(LPCSTR lastName, LPCSTR firstName, LPCSTR countryCode, LPCSTR areaCode, LPCSTR localNumber,
            LPCSTR extension, LPCSTR email, LPCSTR city, LPCSTR country, LPCSTR comment, LPCSTR ipAddress);
  // The e-mail address becomes the user id; the flag text is "1" when listed, else "0".
  void SetEmailIdentity(BOOL listed);

  BOOL IsValid() const { return m_bValid; }
  LPCSTR GetUserId() const { return m_strUserId; }
  LPCSTR GetFirstName() const { return m_strFirstName; }
  LPCSTR GetLastName() const { return m_strLastName; }
  LPCSTR GetCountryCode() const { return m_strCountryCode; }
  LPCSTR GetAreaCode() const { return m_strAreaCode; }
  LPCSTR GetLocalNumber() const { return m_strLocalNumber; }
  LPCSTR GetExtension() const { return m_strExtension; }
  LPCSTR GetEmail() const { return m_strEmail; }
  LPCSTR GetIpAddress() const { return m_strIpAddress; }
  LPCSTR GetFlagText() const { return m_strFlag; }
  LPCSTR GetCity() const { return m_strCity; }
  LPCSTR GetCountry() const { return m_strCountry; }
  LPCSTR GetComment() const { return m_strComment; }

 private:
  CString m_strUserId, m_strFirstName, m_strLastName, m_strCountryCode, m_strAreaCode, m_strLocalNumber,
      m_strExtension, m_strEmail, m_strIpAddress, m_strFlag, m_strCity, m_strCountry, m_strComment;
  BOOL m_bValid = FALSE;
};
