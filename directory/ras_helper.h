// What the program needs of the dial-up service: the default phonebook's entries, dialling an entry
// with the system's dialer, the connection test, hang-up, and the system's entry dialogs. Two free
// functions tell whether dial-up networking is installed and whether a dial-up adapter exists.
//
// The helper dials only the entry it is asked for and hangs up only the connection it dialled
// itself; connections made by someone else are left alone.
//
// Threading: UI thread only; Dial blocks until the system's dialer returns.
#pragma once

#include <string>
#include <vector>

#include "base/wintypes.h"
#include "net/ras.h"

class CRasHelper {
 public:
  CRasHelper() = default;
  ~CRasHelper();
  CRasHelper(const CRasHelper&) = delete;
  CRasHelper& operator=(const CRasHelper&) = delete;

  // Loads the dial-up service from the system folder and binds its five entry points: 0, or E_FAIL
  // (nothing stays loaded) when the library or an entry point is missing.
  HRESULT Load();
  void Unload();
  BOOL IsLoaded() const { return m_hLibrary != nullptr; }

  // flag := 1 when at least one dial-up connection exists. E_FAIL when not loaded or the service
  // cannot list its connections (flag 0).
  HRESULT IsConnected(BOOL* flag);
  // Lists the default phonebook's entries; E_FAIL when not loaded, a list is already held, or the
  // listing fails.
  HRESULT EnumEntries(int* count);
  // Entry number `index` of the held list, or null.
  LPCSTR GetEntryName(int index) const;
  void FreeEntries();

  // Dials the entry of exactly that name (case-sensitive) with the system's dialer: 0 when a
  // connection of that entry is up afterwards; E_FAIL when the entry is not in the phonebook, the
  // dialer is missing, or no connection came (the previous entry stays current).
  HRESULT Dial(LPCSTR entryName);
  // Hangs up the connection this helper dialled: 0 when it was hung up; E_FAIL when not loaded, when
  // this helper has not dialled, or when that connection is gone.
  HRESULT HangUp();
  // The entry dialled successfully last ("" at first).
  LPCSTR GetCurrentEntry() const { return m_szCurrentEntry; }

  HRESULT EditEntry(HWND owner, LPCSTR entryName);
  HRESULT CreateEntry(HWND owner);

 private:
  // The default phonebook's entry names; false when they cannot be listed.
  bool ListEntries(std::vector<std::string>& names);
  bool ListConnections(std::vector<RASCONNA>& connections);

  char m_szCurrentEntry[260] = {};
  // The connection Dial made, 0 when none (or it was hung up).
  DWORD m_dwDialled = 0;
  HMODULE m_hLibrary = nullptr;
  PFN_RasHangUpA m_pfnHangUp = nullptr;
  PFN_RasEnumConnectionsA m_pfnEnumConnections = nullptr;
  PFN_RasEnumEntriesA m_pfnEnumEntries = nullptr;
  PFN_RasEditPhonebookEntryA m_pfnEditEntry = nullptr;
  PFN_RasCreatePhonebookEntryA m_pfnCreateEntry = nullptr;
  std::vector<RASENTRYNAMEA> m_entries;
  bool m_bHaveList = false;
};

// flag := 1 when HKLM "System\CurrentControlSet\Services\RemoteAccess\NetworkProvider" opens for
// reading values, else 0. Returns 0.
HRESULT IsRasInstalled(BOOL* flag);
// flag := 1 when a subkey of HKLM "Enum\Root\Net" has "DeviceDesc" equal to "Dial-Up Adapter" (the
// 16 bytes with the zero, by size and content), else 0. Returns 0.
HRESULT HasDialUpAdapter(BOOL* flag);
// Finds the first subkey of root\keyPath whose value `valueName` holds exactly `data` (same size,
// same bytes): 0 with the subkey open in *found (the caller closes it) and its name copied, cut to
// the buffer with a zero; ERROR_GEN_FAILURE (31) when none matches or the key does not open;
// ERROR_NOT_ENOUGH_MEMORY (8) when no buffer can be had.
LONG FindSubKeyByValue(HKEY root, LPCSTR keyPath, LPCSTR valueName, const BYTE* data, DWORD dataLength,
                       LPSTR nameBuffer, DWORD nameBufferSize, HKEY* found);
