/*
 * Carries a pending call from a second start of the program to the running one. The sending side
 * packs the address and type into a fixed-size record and sends it with a time limit. The
 * receiving side first compares the sender's executable with its own and only then unpacks the
 * record. Both ends must keep the same layout.
 */
#include "phone_app_forward.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "kernel/process.h"
#include "user/sender.h"

namespace {

// The file a process runs, as the kernel names it; "" when it cannot be read (another user's
// process, or one that has gone).
std::string ExecutableOf(const std::string& procLink) {
  char buf[4096];
  const ssize_t n = readlink(procLink.c_str(), buf, sizeof buf);
  // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
  // counts as unreadable.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

BOOL BuildForwardedCall(LPCSTR address, int type, ForwardedCallRecord& record) {
  const size_t length = address ? std::strlen(address) : 0;
  if (length >= kForwardedAddressBytes) return FALSE;
  record.fill(0);
  if (length) std::memcpy(record.data(), address, length);
  const auto bits = static_cast<uint32_t>(type);
  // Lowest byte first: type 258 is stored as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) record[kForwardedAddressBytes + i] = static_cast<BYTE>(bits >> (8 * i));
  return TRUE;
}

BOOL ParseForwardedCall(const COPYDATASTRUCT* data, ForwardedCall& call) {
  if (!data || data->dwData != kForwardedCallTag || data->cbData != kForwardedCallBytes || !data->lpData) return FALSE;
  const auto* bytes = static_cast<const BYTE*>(data->lpData);
  // A terminator must be found inside the field before the bytes are read as a string, or that
  // read could run past the record.
  const void* end = std::memchr(bytes, 0, kForwardedAddressBytes);
  if (!end) return FALSE;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(bytes[kForwardedAddressBytes + i]) << (8 * i);
  call.address = reinterpret_cast<const char*>(bytes);
  call.type = static_cast<int>(bits);
  return TRUE;
}

BOOL IsProgramProcess(DWORD pid) {
  if (pid == 0) return FALSE;
  if (pid == GetCurrentProcessId()) return TRUE;
  const std::string mine = ExecutableOf("/proc/self/exe");
  const std::string theirs = ExecutableOf("/proc/" + std::to_string(pid) + "/exe");
  // Two unreadable links would compare equal as empty strings, so an empty one is refused first.
  return !mine.empty() && mine == theirs;
}

BOOL AcceptForwardedCall(const COPYDATASTRUCT* data, ForwardedCall& call) {
  if (!IsProgramProcess(qz::user::SenderProcessId())) return FALSE;
  return ParseForwardedCall(data, call);
}

BOOL ForwardCall(HWND running, const ForwardedCallRecord& record, UINT timeoutMs) {
  ForwardedCallRecord copy = record;
  COPYDATASTRUCT data{kForwardedCallTag, kForwardedCallBytes, copy.data()};
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, timeoutMs,
                             &result) != 0;
}

void BringInstanceForward(HWND running) {
  HWND popup = GetLastActivePopup(running);
  if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
  SetForegroundWindow(popup ? popup : running);
}
