// A program that is not qz30 sending a well-formed forwarded call to the running instance: the
// instance must refuse it. Arguments: address, type. Exit code 0 when the message was delivered.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/wintypes.h"
#include "user/user.h"

namespace {
BOOL FindMarked(HWND hwnd, LPARAM found) {
  if (!GetPropA(hwnd, "VelorOmbrelApplication")) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HWND target = nullptr;
  EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&target));
  if (!target) return 3;
  std::vector<BYTE> record(260, 0);
  std::strncpy(reinterpret_cast<char*>(record.data()), argv[1], 255);
  const int type = std::atoi(argv[2]);
  std::memcpy(record.data() + 256, &type, 4);
  COPYDATASTRUCT data{224, 260, record.data()};
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000, &result)
             ? 0
             : 4;
}
