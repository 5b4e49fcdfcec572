// qzbrowse: the root's stand-in web browser, which the installer registers for ".url", "http" and
// ".htm". It opens no network connection: it records the address it is asked to open, one line in
// C:\WINDOWS\qzbrowse.log, and with a display shows it in a small window until that is closed.
//   qzbrowse ADDRESS | SHORTCUT-FILE.URL | PAGE.HTM
// An internet-shortcut file stands for the address it holds; any other argument is the address.
// Exit code 0 when the address was recorded, 1 when it could not be, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "shortcut.h"
#include "win32.h"

namespace {

constexpr char kLog[] = "C:\\WINDOWS\\qzbrowse.log";

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The shortcut file's bytes, at most one more than a shortcut may have; none when it cannot be read.
std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<uint8_t> bytes(qzbrowse::kMaxShortcutBytes + 1);
  DWORD got = 0;
  const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

bool Record(const std::string& address) {
  HANDLE log = CreateFileA(kLog, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return false;
  const std::string line = qzbrowse::LogLine(address) + "\n";
  SetFilePointer(log, 0, nullptr, FILE_END);
  DWORD wrote = 0;
  const BOOL ok = WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(log);
  return ok && wrote == line.size();
}

LRESULT ShowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void Show(const std::string& address) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ShowProc;
  wc.lpszClassName = "QzBrowse";
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, wc.lpszClassName, "Stand-in Browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 480,
                           90, nullptr, nullptr, nullptr, nullptr);
  if (!w) return;
  const std::string text = "Would open: " + qzbrowse::LogLine(address);
  CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 8, 12, 456, 40, w, nullptr, nullptr, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !*argv[1]) {
    std::fprintf(stderr, "usage: qzbrowse ADDRESS | SHORTCUT-FILE.URL | PAGE.HTM\n");
    return 2;
  }
  std::string address = argv[1];
  if (EndsWith(address, ".url")) {
    const auto bytes = ReadSmallFile(address);
    const auto inside = bytes ? qzbrowse::ShortcutAddress(bytes->data(), bytes->size()) : std::nullopt;
    if (!inside) {
      std::fprintf(stderr, "qzbrowse: %s is not an internet shortcut\n", qzbrowse::LogLine(address).c_str());
      return 1;
    }
    address = *inside;
  }
  if (address.size() > qzbrowse::kMaxAddress) {
    std::fprintf(stderr, "qzbrowse: the address is longer than %zu characters\n", qzbrowse::kMaxAddress);
    return 1;
  }
  if (!Record(address)) {
    std::fprintf(stderr, "qzbrowse: cannot write %s\n", kLog);
    return 1;
  }
  const char* display = std::getenv("QZ_DISPLAY");
  if (display && std::strcmp(display, "x11") == 0) Show(address);
  return 0;
}
