/*
 * Asks the dial-up service, through entry points the caller supplies, for its current connections
 * and for the PPP address of one of them. Each result is cleared first, so a failed call leaves it
 * empty.
 */
#include "dialup_connections.h"

#include <cstring>

#include "ip_text.h"
#include "shellbase/field_validators.h"
#include "kernel/files.h"
#include "modules/modules.h"

namespace qz::directory {

HMODULE LoadSystemModule(const char* fileName) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  // When the buffer is too small, GetSystemDirectoryA returns the size it needs, so a length at or
  // above MAX_PATH means the folder was not filled in.
  if (length == 0 || length >= sizeof folder) return nullptr;
  std::string path = std::string(folder, length) + "\\" + fileName;
  return LoadLibraryA(path.c_str());
}

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

DWORD EnumDialUpConnections(PFN_RasEnumConnectionsA enumConnections, std::vector<RASCONNA>& connections) {
  connections.clear();
  if (!enumConnections) return ERROR_INVALID_FUNCTION;
  std::vector<RASCONNA> buffer(1);
  buffer[0].dwSize = sizeof(RASCONNA);
  DWORD size = sizeof(RASCONNA);
  DWORD count = 0;
  DWORD rc = enumConnections(buffer.data(), &size, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    DWORD wanted = size / sizeof(RASCONNA);
    // A size below one record would retry with an empty buffer, so the error is returned instead.
    if (wanted == 0) return rc;
    if (wanted > kMaxDialUpConnections) wanted = kMaxDialUpConnections;
    buffer.assign(wanted, RASCONNA{});
    // The service reads dwSize to tell the structure's version, and assign has just zeroed it.
    for (auto& c : buffer) c.dwSize = sizeof(RASCONNA);
    size = wanted * static_cast<DWORD>(sizeof(RASCONNA));
    count = 0;
    rc = enumConnections(buffer.data(), &size, &count);
  }
  if (rc != 0) return rc;
  // Resizing to a larger count would append blank records that look like connections.
  if (count > buffer.size()) count = static_cast<DWORD>(buffer.size());
  buffer.resize(count);
  connections = std::move(buffer);
  return 0;
}

bool GetPppAddress(PFN_RasGetProjectionInfoA getProjection, HRASCONN connection, std::string& address) {
  address.clear();
  if (!getProjection) return false;
  RASPPPIPA ip{};
  ip.dwSize = sizeof ip;
  DWORD size = sizeof ip;
  if (getProjection(connection, RASP_PppIp, &ip, &size) != 0 || ip.dwError != 0) return false;
  std::string text = FieldText(ip.szIpAddress, sizeof ip.szIpAddress);
  if (ValidateIPAddress(text.c_str()) != 0) return false;
  address = std::string(TrimText(text));
  return true;
}

}  // namespace qz::directory
