// The telephony API's line-application and location functions. Locations and countries come from
// settings in the registry store:
//
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Locations
//       "CurrentID"  REG_DWORD  permanent id of the current location
//       <any sub-key>           one location: "ID" REG_DWORD (its permanent id, required), "Name" REG_SZ,
//                               "AreaCode" REG_SZ, "Country" REG_DWORD (a country id of the list below)
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Country List
//       <decimal country id>    one country: "Name" REG_SZ, "CountryCode" REG_DWORD (the dialling code)
//
// A location's country code is its country's dialling code, or the country id itself when the list
// lacks that country. Without a current location, tapiGetLocationInfo answers country code "1" and an
// empty area code. Settings of the wrong type, texts longer than the limits below or more entries than
// the limits allow make the queries fail with LINEERR_INIFILECORRUPT (TAPIERR_REQUESTFAILED for
// tapiGetLocationInfo); nothing is cut silently.
//
// The variable-size records follow the telephony API's rule: a fixed part, then texts and lists placed
// after it and found through (size, offset) pairs counted in bytes from the record's start; texts are
// ANSI and their sizes count the terminating zero. The caller sets dwTotalSize; dwNeededSize says how
// much the whole answer takes and dwUsedSize how much was written. When the buffer is too small only
// the fixed part is written, with every list and text empty, so a reader never leaves the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

QZ_DECLARE_HANDLE(HLINEAPP);
using LPHLINEAPP = HLINEAPP*;

using LINECALLBACK = void (*)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2, DWORD_PTR param3);

inline constexpr DWORD TAPI_VERSION_1_4 = 0x00010004;

inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = static_cast<LONG>(0x8000000Cu);
inline constexpr LONG LINEERR_INIFILECORRUPT = static_cast<LONG>(0x8000000Eu);
inline constexpr LONG LINEERR_INVALAPPHANDLE = static_cast<LONG>(0x80000014u);
inline constexpr LONG LINEERR_INVALAPPNAME = static_cast<LONG>(0x80000015u);
inline constexpr LONG LINEERR_INVALCOUNTRYCODE = static_cast<LONG>(0x80000022u);
inline constexpr LONG LINEERR_INVALPOINTER = static_cast<LONG>(0x80000035u);
inline constexpr LONG LINEERR_NOMEM = static_cast<LONG>(0x80000044u);
inline constexpr LONG LINEERR_OPERATIONFAILED = static_cast<LONG>(0x80000048u);
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = static_cast<LONG>(0x80000049u);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = static_cast<LONG>(0x8000004Du);
inline constexpr LONG TAPIERR_REQUESTFAILED = -16;

// Limits on what the settings may hold.
inline constexpr DWORD kTapiMaxLocations = 64;
inline constexpr DWORD kTapiMaxCountries = 1024;
inline constexpr DWORD kTapiMaxNameChars = 127;
inline constexpr DWORD kTapiMaxCodeChars = 31;

struct LINETRANSLATECAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumLocations;
  DWORD dwLocationListSize;
  DWORD dwLocationListOffset;
  DWORD dwCurrentLocationID;
  DWORD dwNumCards;
  DWORD dwCardListSize;
  DWORD dwCardListOffset;
  DWORD dwCurrentPreferredCardID;
};
using LPLINETRANSLATECAPS = LINETRANSLATECAPS*;

struct LINELOCATIONENTRY {
  DWORD dwPermanentLocationID;
  DWORD dwLocationNameSize;
  DWORD dwLocationNameOffset;
  DWORD dwCountryCode;
  DWORD dwCityCodeSize;
  DWORD dwCityCodeOffset;
  DWORD dwPreferredCardID;
  DWORD dwLocalAccessCodeSize;
  DWORD dwLocalAccessCodeOffset;
  DWORD dwLongDistanceAccessCodeSize;
  DWORD dwLongDistanceAccessCodeOffset;
  DWORD dwTollPrefixListSize;
  DWORD dwTollPrefixListOffset;
  DWORD dwCountryID;
  DWORD dwOptions;
  DWORD dwCancelCallWaitingSize;
  DWORD dwCancelCallWaitingOffset;
};
using LPLINELOCATIONENTRY = LINELOCATIONENTRY*;

struct LINECOUNTRYLIST {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumCountries;
  DWORD dwCountryListSize;
  DWORD dwCountryListOffset;
};
using LPLINECOUNTRYLIST = LINECOUNTRYLIST*;

struct LINECOUNTRYENTRY {
  DWORD dwCountryID;
  DWORD dwCountryCode;
  DWORD dwNextCountryID;
  DWORD dwCountryNameSize;
  DWORD dwCountryNameOffset;
  DWORD dwSameAreaRuleSize;
  DWORD dwSameAreaRuleOffset;
  DWORD dwLongDistanceRuleSize;
  DWORD dwLongDistanceRuleOffset;
  DWORD dwInternationalRuleSize;
  DWORD dwInternationalRuleOffset;
};
using LPLINECOUNTRYENTRY = LINECOUNTRYENTRY*;

static_assert(sizeof(LINETRANSLATECAPS) == 44);
static_assert(sizeof(LINELOCATIONENTRY) == 68);
static_assert(sizeof(LINECOUNTRYLIST) == 24);
static_assert(sizeof(LINECOUNTRYENTRY) == 44);
static_assert(offsetof(LINELOCATIONENTRY, dwCountryID) == 52);
static_assert(offsetof(LINECOUNTRYENTRY, dwCountryNameOffset) == 16);

// A new line-application handle; the device count is 0 (this stand-in offers no lines yet).
LONG lineInitialize(LPHLINEAPP lineApp, HINSTANCE instance, LINECALLBACK callback, LPCSTR appName,
                    LPDWORD numDevs);
LONG lineShutdown(HLINEAPP lineApp);
LONG lineGetTranslateCaps(HLINEAPP lineApp, DWORD apiVersion, LPLINETRANSLATECAPS caps);
// Country id 0 lists every country; another id lists that one (LINEERR_INVALCOUNTRYCODE when unknown).
LONG lineGetCountry(DWORD countryID, DWORD apiVersion, LPLINECOUNTRYLIST list);
// Each buffer takes at least 8 bytes; at most 7 characters and the terminator are written into each.
LONG tapiGetLocationInfo(LPSTR countryCode, LPSTR cityCode);
