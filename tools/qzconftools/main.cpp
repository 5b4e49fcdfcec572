// The data-conferencing program's chat and whiteboard tools, as stand-ins: each records that it
// started, one line "<tool>\t<argument>" in $QZ_ROOT/conftools.log, and with a display shows a small
// window until it is closed. Built once per tool (QZ_TOOL_NAME). Exit code 0, 1 when the line could
// not be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/environment.h"
#include "win32.h"

namespace {

constexpr size_t kMaxArgument = 260;

LRESULT ToolProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  std::string argument = argc > 1 ? std::string(argv[1]).substr(0, kMaxArgument) : "-";
  for (char& c : argument) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  FILE* log = std::fopen((qz::RootDir() + "/conftools.log").c_str(), "ab");
  if (log == nullptr) return 1;
  const bool ok = std::fprintf(log, "%s\t%s\n", QZ_TOOL_NAME, argument.c_str()) > 0;
  if (std::fclose(log) != 0 || !ok) return 1;

  const char* display = std::getenv("QZ_DISPLAY");
  if (display == nullptr || std::strcmp(display, "x11") != 0) return 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ToolProc;
  wc.lpszClassName = "QzConferenceTool";
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  RegisterClassA(&wc);
  if (CreateWindowExA(0, wc.lpszClassName, QZ_TOOL_NAME, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 120, 320, 200, nullptr,
                      nullptr, nullptr, nullptr) == nullptr)
    return 0;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}
