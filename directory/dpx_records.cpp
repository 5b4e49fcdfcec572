/*
 * Fills an application record, attribute by attribute, from a CDPXRegistry store, and a user
 * record from texts the caller passes. Their common base owns the store and reads it through a
 * member-function pointer that the derived class chooses. Each record keeps a valid flag that
 * tells whether its last fill succeeded.
 */
#include "dpx_records.h"

IMPLEMENT_DYNAMIC(CDPXInfoObj, CObject)
IMPLEMENT_DYNAMIC(CDPXAppInfo, CDPXInfoObj)
IMPLEMENT_DYNAMIC(CDPXUserInfo, CDPXInfoObj)

namespace {
bool HasText(LPCSTR s) { return s != nullptr && *s != '\0'; }
}  // namespace

CDPXInfoObj::CDPXInfoObj() : m_pStore(new CDPXRegistry) {}

CDPXInfoObj::~CDPXInfoObj() { delete m_pStore; }

CString CDPXInfoObj::GetDPXVal(LPCSTR objectId, LPCSTR attribute) {
  // CDPXUserInfo leaves the read function null, so on a user record this gives an empty text.
  if (!HasText(objectId) || !HasText(attribute) || m_pfnRead == nullptr) return CString();
  char* buffer = nullptr;
  DWORD length = 0;
  if ((m_pStore->*m_pfnRead)(objectId, attribute, &buffer, &length) != CDPXRegistry::kOk) return CString();
  CString text(buffer, static_cast<int>(length));
  // The text was copied by length above, so the buffer can go back to the store that supplied it.
  m_pStore->FreeBuffer(buffer);
  return text;
}

// Without this GetDPXVal would return nothing and InitFromDPX would fail for every application.
CDPXAppInfo::CDPXAppInfo() { m_pfnRead = &CDPXRegistry::ReadString; }

void CDPXAppInfo::Clear() {
  for (CString* s : {&m_strAppId, &m_strName, &m_strMime, &m_strPath, &m_strFileExt, &m_strProtocolId,
                     &m_strProtocolMime, &m_strProtocolFileExt, &m_strUlsId}) {
    s->Empty();
  }
  m_dwPort = 0;
  m_bValid = FALSE;
}

BOOL CDPXAppInfo::InitFromDPX(LPCSTR appId) {
  if (!HasText(appId)) {
    Clear();
    return FALSE;
  }
  m_strAppId = appId;
  m_strName = GetDPXVal(appId, "Name");
  m_strMime = GetDPXVal(appId, "Mime");
  m_strPath = GetDPXVal(appId, "PathandExe");
  m_strFileExt = GetDPXVal(appId, "FileExt");
  m_strProtocolId = GetDPXVal(appId, "ProtocolId");
  m_strProtocolMime = GetDPXVal(appId, "ProtocolMime");
  m_strProtocolFileExt = GetDPXVal(appId, "ProtocolFileExt");
  m_strUlsId = GetDPXVal(appId, "UlsId");
  bool complete = true;
  // The ULS id is left out of the check, so a record without one can still be valid.
  for (const CString* s : {&m_strAppId, &m_strName, &m_strMime, &m_strPath, &m_strFileExt, &m_strProtocolId,
                           &m_strProtocolMime, &m_strProtocolFileExt}) {
    complete = complete && !s->IsEmpty();
  }
  // GetDPXAppInfo looks the port up under m_strAppId, which must be set by now. A stored port of 0
  // is accepted, since only a failed read counts.
  if (complete && GetDPXAppInfo("Port", &m_dwPort)) {
    m_bValid = TRUE;
    return TRUE;
  }
  // Drops the texts already read, so a failed load leaves no partial record.
  Clear();
  return FALSE;
}

BOOL CDPXAppInfo::GetDPXAppInfo(LPCSTR attribute, DWORD* value) {
  if (value == nullptr) return FALSE;
  *value = 0;
  return m_pStore->ReadDword(m_strAppId, attribute, value) == CDPXRegistry::kOk;
}

BOOL CDPXUserInfo::InitFromDPX(LPCSTR) { return FALSE; }

BOOL CDPXUserInfo::Init(LPCSTR lastName, LPCSTR firstName, LPCSTR countryCode, LPCSTR areaCode, LPCSTR localNumber,
                        LPCSTR extension, LPCSTR email, LPCSTR city, LPCSTR country, LPCSTR comment,
                        LPCSTR ipAddress) {
  if (!HasText(lastName) || !HasText(firstName) || !HasText(ipAddress)) {
    for (CString* s : {&m_strUserId, &m_strFirstName, &m_strLastName, &m_strCountryCode, &m_strAreaCode,
                       &m_strLocalNumber, &m_strExtension}) {
      s->Empty();
    }
    m_bValid = FALSE;
    return FALSE;
  }
  // CString takes a null text as empty.
  m_strFirstName = firstName;
  m_strLastName = lastName;
  m_strCountryCode = countryCode;
  m_strAreaCode = areaCode;
  m_strLocalNumber = localNumber;
  m_strExtension = extension;
  m_strEmail = email;
  m_strCity = city;
  m_strCountry = country;
  m_strComment = comment;
  m_strIpAddress = ipAddress;
  // Must follow the e-mail assignment, which it copies into the user id. Without an e-mail address
  // the id is empty, yet the record still counts as valid.
  SetEmailIdentity(TRUE);
  m_bValid = TRUE;
  return TRUE;
}

void CDPXUserInfo::SetEmailIdentity(BOOL listed) {
  m_strUserId = m_strEmail;
  m_strFlag = listed ? "1" : "0";
}
