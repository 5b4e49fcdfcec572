// The stand-in dial-up service "rasapi32.dll" over the simulated phonebook and connections
// (rassim.h). Records are checked by their size fields; every text copied into a record is cut to
// its field and terminated.
#include <cstring>
#include <string>
#include <vector>

#include "base/winerror.h"
#include "modules/export.h"
#include "net/ras.h"
#include "rassim.h"
#include "user/dlgtemplate_writer.h"
#include "win32.h"

namespace {

constexpr DWORD kServerHost = 1;  // the far end's address: the assigned one with this last byte

// N comes from the array's type, so this takes real array fields, not pointers. At most N - 1
// bytes are copied: with a 17-byte field, a text of 20 characters keeps its first 16. Bytes after
// the terminator are left as they were, which is why callers clear the record first.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

DWORD HandleValue(HRASCONN h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

// The range is checked before the value is narrowed to 32 bits; otherwise a 64-bit handle such as
// 0x100000001 would be cut to 1 and match connection 1. The connection is filled in only when the
// result is true.
bool Find(HRASCONN h, qz::rassim::Connection& c) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(h);
  return value <= 0x7FFFFFFFu && qz::rassim::FindConnection(static_cast<DWORD>(value), c);
}

}  // namespace

// Callers normally call twice: first with no buffer, or one too small, to learn the size in bytes
// and the number of records, then with a buffer of that size. The list can grow between the two
// calls, so the second may ask for more room again.
QZ_EXPORT DWORD RasEnumConnectionsA(LPRASCONNA connections, LPDWORD size, LPDWORD count) {
  if (!size || !count) return ERROR_INVALID_PARAMETER;
  // Only the first record's dwSize is read; the caller need not fill in the others.
  if (connections && connections->dwSize != sizeof(RASCONNA)) return ERROR_INVALID_SIZE;
  // One snapshot serves both the size check and the copy, so a line made or dropped by another
  // process in between cannot make the two disagree.
  const auto list = qz::rassim::Connections();
  const DWORD needed = static_cast<DWORD>(list.size() * sizeof(RASCONNA));
  if (!connections || *size < needed) {
    *size = needed;
    *count = static_cast<DWORD>(list.size());
    // With no connections nothing is left out, so even a call without a buffer succeeds, with size
    // and count 0.
    return list.empty() ? 0 : ERROR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    RASCONNA& c = connections[i];
    std::memset(&c, 0, sizeof c);
    // The memset above also cleared the caller's dwSize, so it is set again in each record.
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

// Works by the same two-call exchange as RasEnumConnectionsA, over the phonebook's names. The
// reserved argument must be null.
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

// Only the IP projection is known. FindConnection leaves the address empty when the stored one is
// not a valid dotted address, and that is reported as a protocol that is not configured.
QZ_EXPORT DWORD RasGetProjectionInfoA(HRASCONN connection, RASPROJECTION projection, LPVOID info, LPDWORD size) {
  if (!info || !size) return ERROR_INVALID_PARAMETER;
  qz::rassim::Connection c;
  if (!Find(connection, c)) return ERROR_INVALID_HANDLE;
  if (projection != RASP_PppIp || c.ipAddress.empty()) return ERROR_PROTOCOL_NOT_CONFIGURED;
  // The buffer's size must be checked before dwSize is read below, as a smaller buffer may not
  // even hold that field.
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

// There is no dialling state to report: Connect records a line only for a call that succeeds, so a
// handle that is found is a connected one.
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
  // The speed was copied from the entry when the call was made, so editing the entry later does
  // not change it for a line that is up.
  port->dwSpeed = c.speed;
  return 0;
}

// Hanging up deletes the connection's record, so a second call with the same handle returns
// ERROR_INVALID_HANDLE.
QZ_EXPORT DWORD RasHangUpA(HRASCONN connection) {
  return qz::rassim::Drop(HandleValue(connection)) ? 0 : ERROR_INVALID_HANDLE;
}

// The entry dialog: a name and a number, OK writing the entry; its template is written in memory, as the
// module has no resources.
namespace {

// Control ids share the WM_COMMAND id space with IDOK and IDCANCEL, so they must differ from both.
constexpr int kNameEdit = 100;
constexpr int kNumberEdit = 101;
constexpr int kMaxNumber = 128;

// Passed to EntryProc as the dialog's lParam. It lives on the stack of the exported function,
// which works because the dialog is modal.
struct EntryDialog {
  qz::rassim::Entry entry;
  std::string original;  // the entry's name when editing, else empty
};

// Room for limit + 1 characters and the terminator. A text over the limit thus comes back one
// character too long rather than silently cut to fit: a 256-character name reads as 256 and fails
// IsValidEntryName.
std::string ItemText(HWND dlg, int id, int limit) {
  std::vector<char> text(static_cast<size_t>(limit) + 2, '\0');
  GetDlgItemTextA(dlg, id, text.data(), limit + 2);
  return text.data();
}

INT_PTR EntryProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<EntryDialog*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (message == WM_INITDIALOG) {
    // Stored in the window so that later messages find the state again. Messages that arrive
    // before WM_INITDIALOG see a null pointer and are turned away by the check below.
    SetWindowLongPtrA(dlg, DWLP_USER, lParam);
    state = reinterpret_cast<EntryDialog*>(lParam);
    SetDlgItemTextA(dlg, kNameEdit, state->entry.name.c_str());
    SetDlgItemTextA(dlg, kNumberEdit, state->entry.phoneNumber.c_str());
    SendDlgItemMessageA(dlg, kNameEdit, EM_LIMITTEXT, qz::rassim::kMaxEntryName, 0);
    SendDlgItemMessageA(dlg, kNumberEdit, EM_LIMITTEXT, kMaxNumber, 0);
    return TRUE;
  }
  if (message != WM_COMMAND || state == nullptr) return FALSE;
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  if (LOWORD(wParam) != IDOK) return FALSE;
  // Starts from the old entry so that the address, outcome and speed, which the dialog does not
  // show, are carried over.
  qz::rassim::Entry entry = state->entry;
  entry.name = ItemText(dlg, kNameEdit, static_cast<int>(qz::rassim::kMaxEntryName));
  entry.phoneNumber = ItemText(dlg, kNumberEdit, kMaxNumber);
  qz::rassim::Entry existing;
  // Keeping the name while editing is no clash. For a new entry original is empty, so any name
  // already in the phonebook counts as taken.
  const bool taken = entry.name != state->original && qz::rassim::FindEntry(entry.name, existing);
  // On bad input the dialog beeps and stays open with the user's text, and the phonebook is not
  // touched.
  if (!qz::rassim::IsValidEntryName(entry.name) || entry.phoneNumber.empty() || taken) {
    MessageBeep(MB_ICONEXCLAMATION);
    return TRUE;
  }
  // The name is the registry key, so a rename is a removal and an add; without the removal the
  // entry would remain under its old name too.
  if (!state->original.empty()) qz::rassim::RemoveEntry(state->original);
  qz::rassim::AddEntry(entry);
  EndDialog(dlg, IDOK);
  return TRUE;
}

// Without an owner window (a caller with no user interface) no dialog is shown and nothing changes.
INT_PTR RunEntryDialog(HWND owner, EntryDialog& state, const char* caption) {
  if (owner == nullptr) return IDCANCEL;
  using W = qz::user::DialogTemplateWriter;
  W t;
  t.Dialog(caption, 200, 76, 6);
  // Items are created in tab order. Each label comes just before its edit field, because a label's
  // access key moves the focus to the next control that can take it.
  t.Item(W::kStatic, SS_LEFT, 7, 9, 50, 9, 0xFFFF, "Entry &name:");
  t.Item(W::kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 7, 133, 12, kNameEdit, "");
  t.Item(W::kStatic, SS_LEFT, 7, 27, 50, 9, 0xFFFF, "&Number:");
  t.Item(W::kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 25, 133, 12, kNumberEdit, "");
  t.Item(W::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 85, 52, 50, 14, IDOK, "OK");
  t.Item(W::kButton, BS_PUSHBUTTON | WS_TABSTOP, 143, 52, 50, 14, IDCANCEL, "Cancel");
  return DialogBoxIndirectParamA(nullptr, t.Get(), owner, EntryProc, reinterpret_cast<LPARAM>(&state));
}

}  // namespace

// Editing an entry that does not exist is an error, as it is with the system's dialog; a cancelled
// dialog is not.
QZ_EXPORT DWORD RasEditPhonebookEntryA(HWND owner, LPCSTR phonebook, LPCSTR entryName) {
  if (phonebook) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  EntryDialog state;
  if (!entryName || !qz::rassim::FindEntry(entryName, state.entry)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  // A non-empty original is what makes EntryProc treat OK as an edit and not as a new entry.
  state.original = state.entry.name;
  RunEntryDialog(owner, state, "Edit Dial-Up Connection");
  return 0;
}

QZ_EXPORT DWORD RasCreatePhonebookEntryA(HWND owner, LPCSTR phonebook) {
  if (phonebook) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  EntryDialog state;
  // The dialog has no address field and AddEntry refuses an entry without a valid address, so a
  // new one needs this default. Its outcome of 0 and speed of 28800 come from Entry.
  state.entry.ipAddress = "10.64.0.9";
  RunEntryDialog(owner, state, "New Dial-Up Connection");
  return 0;
}
