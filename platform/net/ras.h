// The dial-up service's records, constants and entry-point types, for callers that bind
// "rasapi32.dll" and "rnaui.dll" at run time. The records keep the layouts of the 32-bit ANSI API
// (their size fields say which), so a connection handle in a record is a 32-bit value: RasHandle32
// holds it and converts to and from HRASCONN.
#pragma once

#include "base/wintypes.h"

QZ_DECLARE_HANDLE(HRASCONN);
using LPHRASCONN = HRASCONN*;

inline constexpr int RAS_MaxEntryName = 256;
inline constexpr int RAS_MaxDeviceType = 16;
inline constexpr int RAS_MaxDeviceName = 128;
inline constexpr int RAS_MaxIpAddress = 15;
inline constexpr int RAS_MaxPhoneNumber = 128;

// Dial-up errors (the RAS range starts at 600).
inline constexpr DWORD ERROR_INVALID_SIZE = 632;
inline constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
inline constexpr DWORD ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
inline constexpr DWORD ERROR_PROTOCOL_NOT_CONFIGURED = 731;
inline constexpr DWORD ERROR_LINE_BUSY = 676;
inline constexpr DWORD ERROR_NO_ANSWER = 678;
inline constexpr DWORD ERROR_USER_DISCONNECTION = 631;
inline constexpr DWORD ERROR_NO_CONNECTION = 668;
inline constexpr DWORD ERROR_INVALID_PORT_HANDLE = 601;

// A connection handle in a 32-bit record field.
struct RasHandle32 {
  DWORD value;
  operator HRASCONN() const { return reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(value)); }
  RasHandle32& operator=(HRASCONN h) {
    value = static_cast<DWORD>(reinterpret_cast<uintptr_t>(h));
    return *this;
  }
};

// One connection: size field 412.
struct RASCONNA {
  DWORD dwSize;
  RasHandle32 hrasconn;
  CHAR szEntryName[RAS_MaxEntryName + 1];
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
static_assert(sizeof(RASCONNA) == 412 && offsetof(RASCONNA, szEntryName) == 8 &&
              offsetof(RASCONNA, szDeviceType) == 265 && offsetof(RASCONNA, szDeviceName) == 282);
using LPRASCONNA = RASCONNA*;

// One phonebook entry name: size field 264.
struct RASENTRYNAMEA {
  DWORD dwSize;
  CHAR szEntryName[RAS_MaxEntryName + 1];
};
static_assert(sizeof(RASENTRYNAMEA) == 264 && offsetof(RASENTRYNAMEA, szEntryName) == 4);
using LPRASENTRYNAMEA = RASENTRYNAMEA*;

enum RASPROJECTION : DWORD { RASP_Amb = 0x10000, RASP_PppNbf = 0x803F, RASP_PppIpx = 0x802B, RASP_PppIp = 0x8021 };

// The PPP IP projection: size field 40, the address text at offset 8.
struct RASPPPIPA {
  DWORD dwSize;
  DWORD dwError;
  CHAR szIpAddress[RAS_MaxIpAddress + 1];
  CHAR szServerIpAddress[RAS_MaxIpAddress + 1];
};
static_assert(sizeof(RASPPPIPA) == 40 && offsetof(RASPPPIPA, szIpAddress) == 8);
using LPRASPPPIPA = RASPPPIPA*;

enum RASCONNSTATE : DWORD { RASCS_OpenPort = 0, RASCS_Connected = 0x2000, RASCS_Disconnected = 0x2001 };

// A connection's state: size field 160.
struct RASCONNSTATUSA {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
static_assert(sizeof(RASCONNSTATUSA) == 160);
using LPRASCONNSTATUSA = RASCONNSTATUSA*;

// The port behind a connection (RnaGetDevicePort): size field 44, the device's speed in bit/s at
// offset 20.
struct RNA_DEVICE_PORT {
  DWORD dwSize;
  DWORD dwPort;
  DWORD dwDeviceType;
  DWORD dwState;
  DWORD dwFlags;
  DWORD dwSpeed;
  DWORD dwReserved[5];
};
static_assert(sizeof(RNA_DEVICE_PORT) == 44 && offsetof(RNA_DEVICE_PORT, dwSpeed) == 20);

// Entry points, by their exported names.
using PFN_RasEnumConnectionsA = DWORD (*)(LPRASCONNA connections, LPDWORD size, LPDWORD count);
using PFN_RasEnumEntriesA = DWORD (*)(LPCSTR reserved, LPCSTR phonebook, LPRASENTRYNAMEA entries, LPDWORD size,
                                      LPDWORD count);
using PFN_RasGetProjectionInfoA = DWORD (*)(HRASCONN connection, RASPROJECTION projection, LPVOID info, LPDWORD size);
using PFN_RasGetConnectStatusA = DWORD (*)(HRASCONN connection, LPRASCONNSTATUSA status);
using PFN_RasHangUpA = DWORD (*)(HRASCONN connection);
using PFN_RasEditPhonebookEntryA = DWORD (*)(HWND owner, LPCSTR phonebook, LPCSTR entryName);
using PFN_RasCreatePhonebookEntryA = DWORD (*)(HWND owner, LPCSTR phonebook);
using PFN_RnaGetDevicePort = DWORD (*)(HRASCONN connection, RNA_DEVICE_PORT* port);
// "RnaDial" of "rnaui.dll": dials an entry with the system's own dialog and returns when that is done.
using PFN_RnaDial = DWORD (*)(HWND owner, HINSTANCE instance, LPSTR entryName, DWORD flags);
