// The dial-up connections and their PPP addresses, read through the dial-up service's entry points;
// shared by the address watcher and the adapter list. Every count and text the service hands back is
// bounded before use.
#pragma once

#include <string>
#include <vector>

#include "net/ras.h"

namespace qz::directory {

// More connections than this are not listed.
inline constexpr DWORD kMaxDialUpConnections = 64;

// Loads the dial-up service from the system folder (never by a bare name, so no other folder is
// searched); null when it is not there.
HMODULE LoadSystemModule(const char* fileName);

// The current connections: 0 and the list (possibly empty), or the service's error.
DWORD EnumDialUpConnections(PFN_RasEnumConnectionsA enumConnections, std::vector<RASCONNA>& connections);

// The connection's PPP IP address; false when the service gives none or the text is not an address.
bool GetPppAddress(PFN_RasGetProjectionInfoA getProjection, HRASCONN connection, std::string& address);

// A zero-terminated copy of a fixed text field of a record (the service may leave it unterminated).
std::string FieldText(const char* field, size_t size);

}  // namespace qz::directory
