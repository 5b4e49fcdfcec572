/*
 * Wraps the system's dial-up library. Load binds five entry points, and the members that call them
 * check m_hLibrary first and fail without it. Dial checks the name against a fresh listing,
 * compares the connections before and after the system's dialer ran, and remembers the handle of
 * the new one, which is the only one HangUp will end. The list that EnumEntries holds for
 * GetEntryName is separate state, dropped by FreeEntries or Unload. The free functions at the end
 * read the registry and need no loaded library.
 */
#include "ras_helper.h"

#include <cstring>
#include <new>

#include "base/winerror.h"
#include "dialup_connections.h"
#include "modules/modules.h"
#include "registry/registry.h"

namespace {

// A phonebook listing the service says is longer than this is not taken.
constexpr DWORD kMaxEntries = 1024;

template <class F>
F Bind(HMODULE module, const char* name) {
  // A name the module does not export gives null, so callers test the pointer before using it.
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

CRasHelper::~CRasHelper() { Unload(); }

HRESULT CRasHelper::Load() {
  if (m_hLibrary) return 0;
  HMODULE library = qz::directory::LoadSystemModule("rasapi32.dll");
  if (!library) return E_FAIL;
  m_pfnHangUp = Bind<PFN_RasHangUpA>(library, "RasHangUpA");
  m_pfnEnumConnections = Bind<PFN_RasEnumConnectionsA>(library, "RasEnumConnectionsA");
  m_pfnEnumEntries = Bind<PFN_RasEnumEntriesA>(library, "RasEnumEntriesA");
  m_pfnEditEntry = Bind<PFN_RasEditPhonebookEntryA>(library, "RasEditPhonebookEntryA");
  m_pfnCreateEntry = Bind<PFN_RasCreatePhonebookEntryA>(library, "RasCreatePhonebookEntryA");
  // Set before the check below, because Unload frees only what m_hLibrary holds and must release
  // the library when an entry point is missing.
  m_hLibrary = library;
  if (!m_pfnHangUp || !m_pfnEnumConnections || !m_pfnEnumEntries || !m_pfnEditEntry || !m_pfnCreateEntry) {
    Unload();
    return E_FAIL;
  }
  return 0;
}

// May be called repeatedly. m_dwDialled is kept, so after another Load a connection dialled
// earlier can still be hung up.
void CRasHelper::Unload() {
  FreeEntries();
  if (m_hLibrary) FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
  m_pfnHangUp = nullptr;
  m_pfnEnumConnections = nullptr;
  m_pfnEnumEntries = nullptr;
  m_pfnEditEntry = nullptr;
  m_pfnCreateEntry = nullptr;
}

bool CRasHelper::ListConnections(std::vector<RASCONNA>& connections) {
  return m_hLibrary && qz::directory::EnumDialUpConnections(m_pfnEnumConnections, connections) == 0;
}

HRESULT CRasHelper::IsConnected(BOOL* flag) {
  if (flag) *flag = FALSE;
  if (!m_hLibrary || !flag) return E_FAIL;
  // One record is enough to tell none from some: no connection gives count 0, one gives 1, and
  // more make the call answer ERROR_BUFFER_TOO_SMALL.
  RASCONNA one{};
  one.dwSize = sizeof one;
  DWORD size = sizeof one;
  DWORD count = 0;
  const DWORD rc = m_pfnEnumConnections(&one, &size, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    // The size asked for counts the connections, though one record holds only one.
    *flag = size / sizeof(RASCONNA) != 0;
    return 0;
  }
  // Any other failure tells nothing about connections: it is not taken for one.
  if (rc != 0) return E_FAIL;
  *flag = count != 0;
  return 0;
}

bool CRasHelper::ListEntries(std::vector<std::string>& names) {
  names.clear();
  if (!m_hLibrary) return false;
  DWORD size = 0;
  DWORD count = 0;
  // Called without a buffer to learn the count, so ERROR_BUFFER_TOO_SMALL is the expected answer
  // when entries exist, not a failure.
  DWORD rc = m_pfnEnumEntries(nullptr, nullptr, nullptr, &size, &count);
  if (rc != 0 && rc != ERROR_BUFFER_TOO_SMALL) return false;
  if (count == 0) return true;
  if (count > kMaxEntries) return false;
  std::vector<RASENTRYNAMEA> records(count);
  records[0].dwSize = sizeof(RASENTRYNAMEA);
  size = count * static_cast<DWORD>(sizeof(RASENTRYNAMEA));
  DWORD got = 0;
  if (m_pfnEnumEntries(nullptr, nullptr, records.data(), &size, &got) != 0) return false;
  // The phonebook can change between the two calls; the clamp keeps the loop inside the records
  // allocated.
  if (got > count) got = count;
  for (DWORD i = 0; i < got; ++i) {
    names.push_back(qz::directory::FieldText(records[i].szEntryName, sizeof records[i].szEntryName));
  }
  return true;
}

HRESULT CRasHelper::EnumEntries(int* count) {
  if (count) *count = 0;
  // A held list must be freed first, so names handed out by GetEntryName do not go stale through a
  // second listing.
  if (!m_hLibrary || m_bHaveList) return E_FAIL;
  std::vector<std::string> names;
  if (!ListEntries(names)) return E_FAIL;
  m_entries.clear();
  for (const auto& n : names) {
    RASENTRYNAMEA r{};
    r.dwSize = sizeof r;
    // Only the name's own bytes are copied; the zeroed record supplies the terminator.
    std::memcpy(r.szEntryName, n.data(), n.size());
    m_entries.push_back(r);
  }
  // An empty phonebook holds no list, so EnumEntries can be called again without FreeEntries.
  m_bHaveList = !m_entries.empty();
  if (count) *count = static_cast<int>(m_entries.size());
  return 0;
}

// The pointer leads into m_entries and is valid until FreeEntries or Unload.
LPCSTR CRasHelper::GetEntryName(int index) const {
  if (!m_bHaveList || index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
  return m_entries[static_cast<size_t>(index)].szEntryName;
}

void CRasHelper::FreeEntries() {
  m_entries.clear();
  m_bHaveList = false;
}

HRESULT CRasHelper::Dial(LPCSTR entryName) {
  if (!m_hLibrary || !entryName) return E_FAIL;
  // The scan stops one past the limit, so an overlong name is refused below instead of being cut
  // to what could be another entry's name.
  const std::string name(entryName, strnlen(entryName, RAS_MaxEntryName + 1));
  if (name.empty() || name.size() > RAS_MaxEntryName) return E_FAIL;
  // Only the entry asked for is dialled: another one could be a different (toll) number.
  std::vector<std::string> names;
  if (!ListEntries(names)) return E_FAIL;
  bool listed = false;
  for (const auto& n : names) listed = listed || n == name;
  if (!listed) return E_FAIL;

  std::vector<RASCONNA> before;
  if (!ListConnections(before)) before.clear();
  HMODULE dialer = qz::directory::LoadSystemModule("rnaui.dll");
  if (!dialer) return E_FAIL;
  auto dial = Bind<PFN_RnaDial>(dialer, "RnaDial");
  if (!dial) {
    FreeLibrary(dialer);
    return E_FAIL;
  }
  // The dialer gets its own writable copy, which leaves name intact for the comparison below.
  std::string text = name;
  dial(nullptr, dialer, text.data(), 0);
  FreeLibrary(dialer);

  // The connection this dial made: one of that entry that was not there before.
  std::vector<RASCONNA> after;
  if (!ListConnections(after)) return E_FAIL;
  for (const RASCONNA& c : after) {
    if (qz::directory::FieldText(c.szEntryName, sizeof c.szEntryName) != name) continue;
    bool old = false;
    // Compared by handle, so a second connection of the same entry is still recognised: with 5
    // before and 5 and 9 after, 9 is taken.
    for (const RASCONNA& b : before) old = old || b.hrasconn.value == c.hrasconn.value;
    if (old) continue;
    std::memcpy(m_szCurrentEntry, name.c_str(), name.size() + 1);
    m_dwDialled = c.hrasconn.value;
    return 0;
  }
  return E_FAIL;
}

HRESULT CRasHelper::HangUp() {
  if (!m_hLibrary || m_dwDialled == 0) return E_FAIL;
  std::vector<RASCONNA> connections;
  if (!ListConnections(connections)) return E_FAIL;
  for (const RASCONNA& c : connections) {
    if (c.hrasconn.value != m_dwDialled) continue;
    // A refused hang-up keeps m_dwDialled, so the caller can try again.
    if (m_pfnHangUp(c.hrasconn) != 0) return E_FAIL;
    m_dwDialled = 0;
    return 0;
  }
  // The line is gone already (dropped by the far end or the user).
  m_dwDialled = 0;
  return E_FAIL;
}

HRESULT CRasHelper::EditEntry(HWND owner, LPCSTR entryName) {
  if (!m_hLibrary || !entryName) return E_FAIL;
  return m_pfnEditEntry(owner, nullptr, entryName) == 0 ? 0 : E_FAIL;
}

HRESULT CRasHelper::CreateEntry(HWND owner) {
  if (!m_hLibrary) return E_FAIL;
  return m_pfnCreateEntry(owner, nullptr) == 0 ? 0 : E_FAIL;
}

HRESULT IsRasInstalled(BOOL* flag) {
  HKEY key = nullptr;
  const bool open =
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\RemoteAccess\\NetworkProvider", 0,
                    KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
  if (open) RegCloseKey(key);
  if (flag) *flag = open;
  return 0;
}

HRESULT HasDialUpAdapter(BOOL* flag) {
  static const char kDescription[] = "Dial-Up Adapter";
  static_assert(sizeof kDescription == 16);
  HKEY found = nullptr;
  const LONG rc =
      FindSubKeyByValue(HKEY_LOCAL_MACHINE, "Enum\\Root\\Net", "DeviceDesc",
                        reinterpret_cast<const BYTE*>(kDescription), sizeof kDescription, nullptr, 0, &found);
  if (rc == 0 && found) RegCloseKey(found);
  if (flag) *flag = rc == 0;
  return 0;
}

LONG FindSubKeyByValue(HKEY root, LPCSTR keyPath, LPCSTR valueName, const BYTE* data, DWORD dataLength,
                       LPSTR nameBuffer, DWORD nameBufferSize, HKEY* found) {
  if (found) *found = nullptr;
  if (!data || !found) return ERROR_GEN_FAILURE;
  std::vector<BYTE> buffer;
  try {
    // At least one byte, since a null data pointer would turn the query below into a mere size
    // request.
    buffer.resize(dataLength ? dataLength : 1);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return ERROR_GEN_FAILURE;
  LONG result = ERROR_GEN_FAILURE;
  for (DWORD index = 0;; ++index) {
    char name[261];
    DWORD nameLength = sizeof name;
    if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    // Set anew for each subkey, because the query overwrites it with the value's real length.
    DWORD size = dataLength;
    // A longer value does not fit the buffer and so cannot be equal.
    const bool equal = RegQueryValueExA(sub, valueName, nullptr, nullptr, buffer.data(), &size) == ERROR_SUCCESS &&
                       size == dataLength && std::memcmp(buffer.data(), data, dataLength) == 0;
    if (equal) {
      if (nameBuffer && nameBufferSize) {
        // Leaves room for the zero: "0000" in a buffer of 4 becomes "000".
        const size_t n = nameLength < nameBufferSize - 1 ? nameLength : nameBufferSize - 1;
        std::memcpy(nameBuffer, name, n);
        nameBuffer[n] = 0;
      }
      *found = sub;
      result = 0;
      // Leaves the loop before RegCloseKey(sub), since the open subkey now belongs to the caller.
      break;
    }
    RegCloseKey(sub);
  }
  RegCloseKey(key);
  return result;
}
