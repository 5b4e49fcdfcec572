// The stand-in dial-up service "rasapi32.dll" over the simulated phonebook and connections
// (rassim.h). Records are checked by their size fields; every text copied into a record is cut to
// its field and terminated.
#include <cstring>

#include "base/winerror.h"
#include "modules/export.h"
#include "net/ras.h"
#include "rassim.h"

namespace {

constexpr DWORD kServerHost = 1;  // the far end's address: the assigned one with this last byte

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

DWORD HandleValue(HRASCONN h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

bool Find(HRASCONN h, qz::rassim::Connection& c) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(h);
  return value <= 0x7FFFFFFFu && qz::rassim::FindConnection(static_cast<DWORD>(value), c);
}

}  // namespace

QZ_EXPORT DWORD RasEnumConnectionsA(LPRASCONNA connections, LPDWORD size, LPDWORD count) {
  if (!size || !count) return ERROR_INVALID_PARAMETER;
  if (connections && connections->dwSize != sizeof(RASCONNA)) return ERROR_INVALID_SIZE;
  const auto list = qz::rassim::Connections();
  const DWORD needed = static_cast<DWORD>(list.size() * sizeof(RASCONNA));
  if (!connections || *size < needed) {
    *size = needed;
    *count = static_cast<DWORD>(list.size());
    return list.empty() ? 0 : ERROR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    RASCONNA& c = connections[i];
    std::memset(&c, 0, sizeof c);
    c.dwSize = sizeof(RASCONNA);
    c.hrasconn.value = list[i].handle;
    CopyText(c.szEntryName, list[i].entry);
    CopyText(c.szDeviceType, "modem");
    CopyText(c.szDeviceName, "Simulated Modem");
  }
  *size = needed;
  *count = static_cast<DWORD>(list.size());
  return 0;
}

QZ_EXPORT DWORD RasEnumEntriesA(LPCSTR reserved, LPCSTR phonebook, LPRASENTRYNAMEA entries, LPDWORD size,
                                LPDWORD count) {
  if (reserved || !size || !count) return ERROR_INVALID_PARAMETER;
  // Only the default phonebook exists.
  if (phonebook) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  if (entries && entries->dwSize != sizeof(RASENTRYNAMEA)) return ERROR_INVALID_SIZE;
  const auto names = qz::rassim::EntryNames();
  const DWORD needed = static_cast<DWORD>(names.size() * sizeof(RASENTRYNAMEA));
  if (!entries || *size < needed) {
    *size = needed;
    *count = static_cast<DWORD>(names.size());
    return names.empty() ? 0 : ERROR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    std::memset(&entries[i], 0, sizeof entries[i]);
    entries[i].dwSize = sizeof(RASENTRYNAMEA);
    CopyText(entries[i].szEntryName, names[i]);
  }
  *size = needed;
  *count = static_cast<DWORD>(names.size());
  return 0;
}

QZ_EXPORT DWORD RasGetProjectionInfoA(HRASCONN connection, RASPROJECTION projection, LPVOID info, LPDWORD size) {
  if (!info || !size) return ERROR_INVALID_PARAMETER;
  qz::rassim::Connection c;
  if (!Find(connection, c)) return ERROR_INVALID_HANDLE;
  if (projection != RASP_PppIp || c.ipAddress.empty()) return ERROR_PROTOCOL_NOT_CONFIGURED;
  if (*size < sizeof(RASPPPIPA)) {
    *size = sizeof(RASPPPIPA);
    return ERROR_BUFFER_TOO_SMALL;
  }
  auto* ip = static_cast<RASPPPIPA*>(info);
  if (ip->dwSize != sizeof(RASPPPIPA)) return ERROR_INVALID_SIZE;
  std::memset(ip, 0, sizeof *ip);
  ip->dwSize = sizeof(RASPPPIPA);
  CopyText(ip->szIpAddress, c.ipAddress);
  std::string server = c.ipAddress.substr(0, c.ipAddress.rfind('.') + 1) + std::to_string(kServerHost);
  CopyText(ip->szServerIpAddress, server);
  *size = sizeof(RASPPPIPA);
  return 0;
}

QZ_EXPORT DWORD RasGetConnectStatusA(HRASCONN connection, LPRASCONNSTATUSA status) {
  if (!status) return ERROR_INVALID_PARAMETER;
  if (status->dwSize != sizeof(RASCONNSTATUSA)) return ERROR_INVALID_SIZE;
  qz::rassim::Connection c;
  if (!Find(connection, c)) return ERROR_INVALID_HANDLE;
  std::memset(status, 0, sizeof *status);
  status->dwSize = sizeof(RASCONNSTATUSA);
  status->rasconnstate = RASCS_Connected;
  CopyText(status->szDeviceType, "modem");
  CopyText(status->szDeviceName, "Simulated Modem");
  return 0;
}

QZ_EXPORT DWORD RnaGetDevicePort(HRASCONN connection, RNA_DEVICE_PORT* port) {
  if (!port) return ERROR_INVALID_PARAMETER;
  if (port->dwSize != sizeof(RNA_DEVICE_PORT)) return ERROR_INVALID_SIZE;
  qz::rassim::Connection c;
  if (!Find(connection, c)) return ERROR_INVALID_HANDLE;
  std::memset(port, 0, sizeof *port);
  port->dwSize = sizeof(RNA_DEVICE_PORT);
  port->dwSpeed = c.speed;
  return 0;
}

QZ_EXPORT DWORD RasHangUpA(HRASCONN connection) {
  return qz::rassim::Drop(HandleValue(connection)) ? 0 : ERROR_INVALID_HANDLE;
}

// The system's entry dialogs need a person; here they close at once. Editing an entry that does not
// exist is an error, as it is with the dialog.
QZ_EXPORT DWORD RasEditPhonebookEntryA(HWND, LPCSTR phonebook, LPCSTR entryName) {
  if (phonebook) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  qz::rassim::Entry entry;
  if (!entryName || !qz::rassim::FindEntry(entryName, entry)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  return 0;
}

QZ_EXPORT DWORD RasCreatePhonebookEntryA(HWND, LPCSTR phonebook) {
  return phonebook ? ERROR_CANNOT_FIND_PHONEBOOK_ENTRY : 0;
}
