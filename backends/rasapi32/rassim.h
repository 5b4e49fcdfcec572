// The simulated dial-up service behind the stand-in "rasapi32.dll" and "rnaui.dll": the default
// phonebook and the list of connections, kept in the registry store so every process of the root
// sees the same. Tests add entries and connect and drop lines with these functions too.
//
// Phonebook: HKCU "RemoteAccess\Phonebook\<entry>" with "PhoneNumber" (text), "IpAddress" (text, the
// address the far end assigns), "Outcome" (DWORD: 0 the call connects, else the dial-up error it ends
// with, such as ERROR_LINE_BUSY) and "Speed" (DWORD, bit/s).
// Connections: volatile subkeys of HKLM "System\CurrentControlSet\Services\RemoteAccess\Connections",
// one per connection, named by its handle value; they go with a reboot, as connections do. Handle
// values count up and are never reused, so a stale handle finds nothing.
#pragma once

#include <string>
#include <vector>

#include "net/ras.h"

namespace qz::rassim {

inline constexpr size_t kMaxEntryName = 255;

struct Entry {
  std::string name;         // 1 to kMaxEntryName characters, no control characters or backslash
  std::string phoneNumber;  // at most 128 characters
  std::string ipAddress;    // dotted address
  DWORD outcome = 0;
  DWORD speed = 28800;
};

struct Connection {
  DWORD handle = 0;
  std::string entry;
  std::string ipAddress;
  DWORD speed = 0;
};

bool IsValidEntryName(const std::string& name);
// Adds or replaces an entry; false when a field is out of bounds or invalid.
bool AddEntry(const Entry& entry);
bool RemoveEntry(const std::string& name);
bool FindEntry(const std::string& name, Entry& entry);
// Entry names in the phonebook's order (case-insensitive name order). At most kMaxEntries.
inline constexpr size_t kMaxEntries = 256;
std::vector<std::string> EntryNames();

// Dials an entry: 0 and a new connection, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, or the entry's outcome.
DWORD Connect(const std::string& entryName, DWORD* handle);
// Ends a connection; false when there is none with that handle.
bool Drop(DWORD handle);
// The connections in the order they were made. At most kMaxConnections.
inline constexpr size_t kMaxConnections = 64;
std::vector<Connection> Connections();
bool FindConnection(DWORD handle, Connection& connection);

}  // namespace qz::rassim
