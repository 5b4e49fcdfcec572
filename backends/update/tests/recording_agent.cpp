// A recording stand-in for the update agent: each call is a line of "update_recorder.log" in the root
// (fields separated by '|'), and the check answers the DWORD "RecorderResult" of the agent's key
// (default 1). Built once whole and once without UPDATE_SetInstalledRegEntry.
#include <cstdio>
#include <string>

#include "base/environment.h"
#include "modules/export.h"
#include "update_api.h"
#include "win32.h"

namespace {

void Record(const std::string& line) {
  if (FILE* f = std::fopen((qz::RootDir() + "/update_recorder.log").c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Join(std::initializer_list<const CString*> texts) {
  std::string line;
  for (const CString* t : texts) line += "|" + std::string(static_cast<LPCSTR>(*t));
  return line;
}

}  // namespace

QZ_EXPORT void UPDATE_SetText(CString t1, CString t2, CString t3, CString t4, CString t5, CString t6, CString t7,
                              CString t8, CString t9, CString t10, CString t11, CString t12) {
  Record("SetText" + Join({&t1, &t2, &t3, &t4, &t5, &t6, &t7, &t8, &t9, &t10, &t11, &t12}));
}

QZ_EXPORT void UPDATE_RegisterInfo(CString product, CString folder, CString version, CString name, CString language) {
  Record("RegisterInfo" + Join({&product, &folder, &version, &name, &language}));
}

#ifndef RECORDER_WITHOUT_SETINSTALLEDREGENTRY
QZ_EXPORT void UPDATE_SetInstalledRegEntry(CString folder, CString entry) {
  Record("SetInstalledRegEntry" + Join({&folder, &entry}));
}
#endif

QZ_EXPORT int32_t UPDATE_SymantecUpdateSoftware(HWND parent) {
  DWORD result = 1, size = sizeof result, type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUpdateAgentKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (RegQueryValueExA(key, "RecorderResult", nullptr, &type, reinterpret_cast<BYTE*>(&result), &size) !=
        ERROR_SUCCESS)
      result = 1;
    RegCloseKey(key);
  }
  Record("Run|" + std::to_string(reinterpret_cast<uintptr_t>(parent)));
  return static_cast<int32_t>(result);
}
