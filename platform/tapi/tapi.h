// The telephony API (TAPI 1.4) of the stand-in platform: line and phone applications, lines and their
// calls, phones, locations and calling cards. The program reaches these functions through the module
// TAPI32.DLL (module/), bound at run time (binding/); the location helpers' settings are read from
// the registry store:
//
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Locations
//       "CurrentID"  REG_DWORD  permanent id of the current location
//       <any sub-key>           one location: "ID" REG_DWORD (its permanent id, required), "Name" REG_SZ,
//                               "AreaCode" REG_SZ, "Country" REG_DWORD (a country id of the list below),
//                               "LocalAccessCode", "LongDistanceAccessCode", "CancelCallWaiting" REG_SZ
//                               (codes), "TollList" REG_SZ (comma-separated prefixes), "Options" and
//                               "PreferredCard" REG_DWORD
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Country List
//       <decimal country id>    one country: "Name" REG_SZ, "CountryCode" REG_DWORD (the dialling code),
//                               "SameAreaRule", "LongDistanceRule", "InternationalRule" REG_SZ
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Cards
//       <any sub-key>           one calling card: "ID" REG_DWORD (required), "Name" REG_SZ,
//                               "CardNumberDigits" and "Options" REG_DWORD, and its three rules as above
//
// A dialling rule dials E as the country code, F as the area code, G as the local number, and every
// other character as it stands; a country without rules dials "G", "0FG" and "00EFG". The card's
// number itself is never stored.
//
// A location's country code is its country's dialling code, or the country id itself when the list
// lacks that country. Without a current location, tapiGetLocationInfo answers country code "1" and an
// empty area code. Settings of the wrong type, texts longer than the limits below or more entries than
// the limits allow make the queries fail with LINEERR_INIFILECORRUPT (TAPIERR_REQUESTFAILED for
// tapiGetLocationInfo); nothing is cut silently.
//
// Records are written within the caller's dwTotalSize: when the buffer is too small for the whole
// answer only the fixed part is written, with every list and text empty, so a reader never leaves the
// buffer; a buffer smaller than the fixed part gives LINEERR_STRUCTURETOOSMALL.
//
// Callbacks come as TAPI 1.4 delivers them: on the thread that initialised the line or phone
// application, through a hidden window of class "TapiDllWinClass" made on that thread, whenever it
// dispatches messages. Handles are handle-table tokens of their kind; any number of line and phone
// applications may live in one process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"
#include "tapi/tapiconst.h"
#include "tapi/tapirecords.h"

QZ_DECLARE_HANDLE(HLINEAPP);
QZ_DECLARE_HANDLE(HLINE);
QZ_DECLARE_HANDLE(HCALL);
QZ_DECLARE_HANDLE(HPHONEAPP);
QZ_DECLARE_HANDLE(HPHONE);
using LPHLINEAPP = HLINEAPP*;
using LPHLINE = HLINE*;
using LPHCALL = HCALL*;
using LPHPHONEAPP = HPHONEAPP*;
using LPHPHONE = HPHONE*;

// (device, message, callback instance, param1, param2, param3). The instance is the pointer-sized
// value given to lineOpen or phoneOpen; it is only handed back, never read.
using LINECALLBACK = void (*)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
                              DWORD_PTR param3);
using PHONECALLBACK = LINECALLBACK;

// Limits on what the settings may hold.
inline constexpr DWORD kTapiMaxLocations = 64;
inline constexpr DWORD kTapiMaxCountries = 1024;
inline constexpr DWORD kTapiMaxNameChars = 127;
inline constexpr DWORD kTapiMaxCodeChars = 31;

// Every function of the telephony API the system uses, as X(kind, name, parameters): the platform's
// declarations below, the module TAPI32.DLL, the run-time binding and the tests' scripted fake are all
// made from this one list. The kind says which code a caller gets when the function cannot be bound:
// LINE -> LINEERR_OPERATIONUNAVAIL, PHONE -> PHONEERR_OPERATIONUNAVAIL, TAPI -> TAPIERR_REQUESTFAILED.
// Every function returns LONG: 0 or a positive request id (asynchronous ones), or a negative error.
#define QZ_TAPI_FUNCTIONS(X)                                                                                          \
  X(LINE, lineInitialize,                                                                                             \
    (LPHLINEAPP lineApp, HINSTANCE instance, LINECALLBACK callback, LPCSTR appName, LPDWORD numDevs))                 \
  X(LINE, lineShutdown, (HLINEAPP lineApp))                                                                           \
  X(LINE, lineOpen,                                                                                                   \
    (HLINEAPP lineApp, DWORD deviceID, LPHLINE line, DWORD apiVersion, DWORD extVersion, DWORD_PTR callbackInstance,  \
     DWORD privileges, DWORD mediaModes, LPCLINECALLPARAMS callParams))                                               \
  X(LINE, lineClose, (HLINE line))                                                                                    \
  X(LINE, lineGetDevCaps, (HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion, LPLINEDEVCAPS caps)) \
  X(LINE, lineGetAddressCaps,                                                                                         \
    (HLINEAPP lineApp, DWORD deviceID, DWORD addressID, DWORD apiVersion, DWORD extVersion, LPLINEADDRESSCAPS caps))  \
  X(LINE, lineGetAddressStatus, (HLINE line, DWORD addressID, LPLINEADDRESSSTATUS status))                            \
  X(LINE, lineGetID,                                                                                                  \
    (HLINE line, DWORD addressID, HCALL call, DWORD select, LPVARSTRING deviceID, LPCSTR deviceClass))                \
  X(LINE, lineGetNewCalls, (HLINE line, DWORD addressID, DWORD select, LPLINECALLLIST calls))                         \
  X(LINE, lineGetNumRings, (HLINE line, DWORD addressID, LPDWORD numRings))                                           \
  X(LINE, lineSetNumRings, (HLINE line, DWORD addressID, DWORD numRings))                                             \
  X(LINE, lineSetStatusMessages, (HLINE line, DWORD lineStates, DWORD addressStates))                                 \
  X(LINE, lineMakeCall,                                                                                               \
    (HLINE line, LPHCALL call, LPCSTR destAddress, DWORD countryCode, LPCLINECALLPARAMS callParams))                  \
  X(LINE, lineDial, (HCALL call, LPCSTR destAddress, DWORD countryCode))                                              \
  X(LINE, lineAnswer, (HCALL call, LPCSTR userUserInfo, DWORD size))                                                  \
  X(LINE, lineDrop, (HCALL call, LPCSTR userUserInfo, DWORD size))                                                    \
  X(LINE, lineDeallocateCall, (HCALL call))                                                                           \
  X(LINE, lineGetCallInfo, (HCALL call, LPLINECALLINFO info))                                                         \
  X(LINE, lineGetCallStatus, (HCALL call, LPLINECALLSTATUS status))                                                   \
  X(LINE, lineSetCallParams,                                                                                          \
    (HCALL call, DWORD bearerMode, DWORD minRate, DWORD maxRate, const LINEDIALPARAMS* dialParams))                   \
  X(LINE, lineSetCallPrivilege, (HCALL call, DWORD privilege))                                                        \
  X(LINE, lineSetMediaMode, (HCALL call, DWORD mediaModes))                                                           \
  X(LINE, lineGenerateDigits, (HCALL call, DWORD digitMode, LPCSTR digits, DWORD duration))                           \
  X(LINE, lineGenerateTone,                                                                                           \
    (HCALL call, DWORD toneMode, DWORD duration, DWORD numTones, const LINEGENERATETONE* tones))                      \
  X(LINE, lineMonitorDigits, (HCALL call, DWORD digitModes))                                                          \
  X(LINE, lineMonitorMedia, (HCALL call, DWORD mediaModes))                                                           \
  X(LINE, lineMonitorTones, (HCALL call, const LINEMONITORTONE* tones, DWORD numEntries))                             \
  X(LINE, lineHold, (HCALL call))                                                                                     \
  X(LINE, lineHandoff, (HCALL call, LPCSTR fileName, DWORD mediaMode))                                                \
  X(LINE, lineConfigDialog, (DWORD deviceID, HWND owner, LPCSTR deviceClass))                                         \
  X(LINE, lineTranslateDialog, (HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND owner, LPCSTR addressIn))    \
  X(LINE, lineGetTranslateCaps, (HLINEAPP lineApp, DWORD apiVersion, LPLINETRANSLATECAPS caps))                       \
  X(LINE, lineSetCurrentLocation, (HLINEAPP lineApp, DWORD location))                                                 \
  X(LINE, lineSetTollList, (HLINEAPP lineApp, DWORD deviceID, LPCSTR addressIn, DWORD option))                        \
  X(LINE, lineTranslateAddress,                                                                                       \
    (HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, LPCSTR addressIn, DWORD card, DWORD translateOptions,        \
     LPLINETRANSLATEOUTPUT output))                                                                                   \
  X(LINE, lineGetCountry, (DWORD countryID, DWORD apiVersion, LPLINECOUNTRYLIST list))                                \
  X(LINE, lineRegisterRequestRecipient,                                                                               \
    (HLINEAPP lineApp, DWORD_PTR registrationInstance, DWORD requestMode, DWORD enable))                              \
  X(PHONE, phoneInitialize,                                                                                           \
    (LPHPHONEAPP phoneApp, HINSTANCE instance, PHONECALLBACK callback, LPCSTR appName, LPDWORD numDevs))              \
  X(PHONE, phoneShutdown, (HPHONEAPP phoneApp))                                                                       \
  X(PHONE, phoneGetDevCaps,                                                                                           \
    (HPHONEAPP phoneApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion, LPPHONECAPS caps))                       \
  X(PHONE, phoneOpen,                                                                                                 \
    (HPHONEAPP phoneApp, DWORD deviceID, LPHPHONE phone, DWORD apiVersion, DWORD extVersion,                          \
     DWORD_PTR callbackInstance, DWORD privilege))                                                                    \
  X(PHONE, phoneClose, (HPHONE phone))                                                                                \
  X(PHONE, phoneGetID, (HPHONE phone, LPVARSTRING deviceID, LPCSTR deviceClass))                                      \
  X(PHONE, phoneGetHookSwitch, (HPHONE phone, LPDWORD hookSwitchDevs))                                                \
  X(PHONE, phoneSetHookSwitch, (HPHONE phone, DWORD hookSwitchDevs, DWORD hookSwitchMode))                            \
  X(PHONE, phoneSetGain, (HPHONE phone, DWORD hookSwitchDev, DWORD gain))                                             \
  X(PHONE, phoneSetVolume, (HPHONE phone, DWORD hookSwitchDev, DWORD volume))                                         \
  X(PHONE, phoneSetStatusMessages, (HPHONE phone, DWORD phoneStates, DWORD buttonModes, DWORD buttonStates))          \
  X(PHONE, phoneGetStatus, (HPHONE phone, LPPHONESTATUS status))                                                      \
  X(TAPI, tapiGetLocationInfo, (LPSTR countryCode, LPSTR cityCode))

// The code a caller gets for a function of the kind that cannot be bound.
inline constexpr LONG kTapiUnboundLINE = LINEERR_OPERATIONUNAVAIL;
inline constexpr LONG kTapiUnboundPHONE = PHONEERR_OPERATIONUNAVAIL;
inline constexpr LONG kTapiUnboundTAPI = TAPIERR_REQUESTFAILED;

#define QZ_TAPI_DECLARE(kind, name, params) LONG name params;
QZ_TAPI_FUNCTIONS(QZ_TAPI_DECLARE)
#undef QZ_TAPI_DECLARE

// Notes on particular functions:
// - lineInitialize and phoneInitialize report the devices this root offers (tapi/modems.h).
// - lineGetCountry: country id 0 lists every country; another id lists that one
//   (LINEERR_INVALCOUNTRYCODE when unknown).
// - tapiGetLocationInfo: each buffer takes at least 8 bytes; at most 7 characters and the terminator
//   are written into each.
// - lineHold, lineHandoff, lineConfigDialog and lineTranslateDialog answer LINEERR_OPERATIONUNAVAIL.
