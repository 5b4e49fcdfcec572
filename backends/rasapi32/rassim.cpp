/*
 * Stores dial-up entries and live connections as registry keys and keeps nothing in memory between
 * calls. Connect looks an entry up, takes the service lock, draws the next handle and writes a
 * connection record, which FindConnection and Connections read and Drop deletes. Connect and Drop
 * hold the lock; the readers and the phonebook functions do not. Names and addresses are checked
 * both when an entry is written and when it is read back, so an entry damaged in the registry is
 * treated as not there.
 */
#include "rassim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/winerror.h"
#include "kernel/sync.h"
#include "registry/registry.h"

namespace qz::rassim {
namespace {

constexpr char kPhonebook[] = "RemoteAccess\\Phonebook";
constexpr char kConnections[] = "System\\CurrentControlSet\\Services\\RemoteAccess\\Connections";
constexpr DWORD kMaxText = 256;

// Serialises changes to the connection list across the processes of the session.
class ServiceLock {
 public:
  // The mutex is created unowned and then waited for, so the process that creates it and those
  // that open it by name take it in the same way.
  ServiceLock() : mutex_(CreateMutexA(nullptr, FALSE, "qz.rassim.service")) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  }
  ~ServiceLock() {
    if (mutex_) {
      // Closing the handle does not give up ownership, so the mutex must be released first.
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }

 private:
  HANDLE mutex_;
};

// Owns one registry handle and closes it on leaving scope; a copy would close it twice. Open and
// Create overwrite the handle without closing an earlier one, so use each Key for a single
// successful open.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool Open(HKEY root, const std::string& path) {
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &h_) == ERROR_SUCCESS;
  }
  bool Create(HKEY root, const std::string& path, DWORD options = REG_OPTION_NON_VOLATILE) {
    return RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &h_, nullptr) ==
           ERROR_SUCCESS;
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Leaves text alone on failure, so the caller's default stays. Up to 256 stored bytes are taken,
// terminator included; a longer value makes the query fail. The buffer's extra zero byte ends a
// value that was stored without a terminator.
bool ReadText(HKEY key, const char* name, std::string& text) {
  char buffer[kMaxText + 1] = {};
  DWORD size = kMaxText;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  text.assign(buffer, strnlen(buffer, kMaxText));
  return true;
}

// Writes value only on success; FindEntry relies on this to keep Entry's default speed of 28800
// when "Speed" is missing or of another type.
bool ReadDword(HKEY key, const char* name, DWORD& value) {
  DWORD size = sizeof value;
  DWORD type = 0;
  DWORD v = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof v) {
    return false;
  }
  value = v;
  return true;
}

bool WriteText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool WriteDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

bool IsDottedAddress(const std::string& text) {
  unsigned parts[4];
  char tail = 0;
  if (text.size() > 15 ||
      std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) {
    return false;
  }
  return std::all_of(parts, parts + 4, [](unsigned p) { return p <= 255; }) &&
         text.find_first_not_of("0123456789.") == std::string::npos;
}

// Zero-padded to eight digits, so that sorting by name equals sorting by number: 9 is "00000009"
// and 16 is "00000010".
std::string HandleName(DWORD handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X", handle);
  return name;
}

std::vector<std::string> SubKeys(HKEY key, size_t limit) {
  std::vector<std::string> names;
  for (DWORD i = 0; names.size() < limit; ++i) {
    char name[kMaxText + 1];
    // The call overwrites length with the length of the name it returned, so it has to be reset
    // for each key.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace

bool IsValidEntryName(const std::string& name) {
  // Entries are registry keys, whose names stop one short of the service's own limit.
  if (name.empty() || name.size() > kMaxEntryName) return false;
  // The cast keeps bytes from 0x80 up, negative where char is signed, from passing for control
  // characters. A backslash would split the name into nested keys.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7F; });
}

bool AddEntry(const Entry& entry) {
  // A zero byte inside the number is refused because reading it back would stop there and lose the
  // rest.
  if (!IsValidEntryName(entry.name) || entry.phoneNumber.size() > RAS_MaxPhoneNumber ||
      entry.phoneNumber.find('\0') != std::string::npos || !IsDottedAddress(entry.ipAddress)) {
    return false;
  }
  Key key;
  // Create opens the key if it exists, so adding an entry under a name already in use overwrites
  // its values.
  if (!key.Create(HKEY_CURRENT_USER, std::string(kPhonebook) + "\\" + entry.name)) return false;
  return WriteText(key.get(), "PhoneNumber", entry.phoneNumber) && WriteText(key.get(), "IpAddress", entry.ipAddress) &&
         WriteDword(key.get(), "Outcome", entry.outcome) && WriteDword(key.get(), "Speed", entry.speed);
}

bool RemoveEntry(const std::string& name) {
  // Without this check an empty name or one with a backslash would build a path to something other
  // than one entry's key.
  if (!IsValidEntryName(name)) return false;
  return RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kPhonebook) + "\\" + name).c_str()) == ERROR_SUCCESS;
}

bool FindEntry(const std::string& name, Entry& entry) {
  if (!IsValidEntryName(name)) return false;
  Key key;
  if (!key.Open(HKEY_CURRENT_USER, std::string(kPhonebook) + "\\" + name)) return false;
  Entry e;
  e.name = name;
  // The address is the one value an entry cannot do without; the three below keep Entry's defaults
  // when missing. The result is built in a local, so the caller's entry is untouched on failure.
  if (!ReadText(key.get(), "IpAddress", e.ipAddress) || !IsDottedAddress(e.ipAddress)) return false;
  ReadText(key.get(), "PhoneNumber", e.phoneNumber);
  ReadDword(key.get(), "Outcome", e.outcome);
  ReadDword(key.get(), "Speed", e.speed);
  entry = e;
  return true;
}

std::vector<std::string> EntryNames() {
  Key key;
  if (!key.Open(HKEY_CURRENT_USER, kPhonebook)) return {};
  std::vector<std::string> names = SubKeys(key.get(), kMaxEntries);
  std::erase_if(names, [](const std::string& n) { return !IsValidEntryName(n); });
  return names;
}

DWORD Connect(const std::string& entryName, DWORD* handle) {
  Entry entry;
  if (!FindEntry(entryName, entry)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  // An entry set to fail ends here, before the lock, and uses up neither a handle nor a place in
  // the list.
  if (entry.outcome != 0) return entry.outcome;
  ServiceLock lock;
  Key list;
  if (!list.Create(HKEY_LOCAL_MACHINE, kConnections, REG_OPTION_VOLATILE)) return ERROR_GEN_FAILURE;
  // Counted under the lock, so two processes dialling at once cannot both take the last place.
  if (SubKeys(list.get(), kMaxConnections).size() >= kMaxConnections) return ERROR_NO_CONNECTION;
  // Stays 0 when no handle has been drawn since the list was created, which makes the first handle
  // 1.
  DWORD next = 0;
  ReadDword(list.get(), "NextHandle", next);
  // Values stay below 2^31 and are never 0, as handle tokens are.
  next = (next & 0x7FFFFFFFu) + 1;
  // The counter is saved before the record is made, so if a later step fails the number is skipped
  // rather than given out again.
  if (!WriteDword(list.get(), "NextHandle", next)) return ERROR_GEN_FAILURE;
  Key conn;
  // Volatile like its parent, since the registry does not allow a permanent key under a volatile
  // one. The entry's values are copied, so later changes to the phonebook do not reach this
  // connection.
  if (!conn.Create(HKEY_LOCAL_MACHINE, std::string(kConnections) + "\\" + HandleName(next), REG_OPTION_VOLATILE) ||
      !WriteText(conn.get(), "Entry", entry.name) || !WriteText(conn.get(), "IpAddress", entry.ipAddress) ||
      !WriteDword(conn.get(), "Speed", entry.speed)) {
    return ERROR_GEN_FAILURE;
  }
  if (handle) *handle = next;
  return 0;
}

bool Drop(DWORD handle) {
  if (handle == 0) return false;
  ServiceLock lock;
  // Only the record goes; NextHandle stays, so the next call does not get the number just freed.
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kConnections) + "\\" + HandleName(handle)).c_str()) ==
         ERROR_SUCCESS;
}

bool FindConnection(DWORD handle, Connection& connection) {
  if (handle == 0) return false;
  Key key;
  if (!key.Open(HKEY_LOCAL_MACHINE, std::string(kConnections) + "\\" + HandleName(handle))) return false;
  Connection c;
  c.handle = handle;
  if (!ReadText(key.get(), "Entry", c.entry) || !IsValidEntryName(c.entry)) return false;
  // A bad address does not hide the connection: it is returned with an empty one, and can still be
  // listed and hung up. A bad entry name, above, does hide it.
  if (!ReadText(key.get(), "IpAddress", c.ipAddress) || !IsDottedAddress(c.ipAddress)) c.ipAddress.clear();
  ReadDword(key.get(), "Speed", c.speed);
  connection = c;
  return true;
}

std::vector<Connection> Connections() {
  Key key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kConnections)) return {};
  std::vector<Connection> list;
  for (const std::string& name : SubKeys(key.get(), kMaxConnections)) {
    char* end = nullptr;
    const unsigned long handle = std::strtoul(name.c_str(), &end, 16);
    Connection c;
    // The whole name must parse as hexadecimal and fit the handle range before it is narrowed. No
    // lock is held, so a line dropped since the keys were listed simply fails the lookup and is
    // left out.
    if (*end == 0 && handle <= 0x7FFFFFFFu && FindConnection(static_cast<DWORD>(handle), c)) list.push_back(c);
  }
  // Names are fixed-width hexadecimal, so name order is the order they were made in.
  return list;
}

}  // namespace qz::rassim
