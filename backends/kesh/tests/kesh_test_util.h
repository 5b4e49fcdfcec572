// The H.324 settings chain a test root needs: "SOFTWARE\Velor\Purasound\<first>\dsvd" "Config" naming
// the key whose "Settings\H324" holds this end's terminal values and capabilities.
#pragma once

#include <string>

#include "registry/registry.h"

namespace keshtest {

// Must agree with the "Config" value that MakeH324Settings writes, with "\Settings\H324" added.
inline constexpr char kH324Key[] = "SOFTWARE\\Velor\\TestConfig\\Settings\\H324";

// Creates the key if need be. ASSERT_EQ needs gtest included before this header, and a failure
// returns from this helper alone, not from the test.
inline void PutDword(const std::string& path, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// The value, or -1 when it is not there.
inline long long GetDword(const std::string& path, const char* name) {
  // The result is wider than a DWORD, so a stored 0xFFFFFFFF reads as 4294967295 and not as the -1
  // for "missing".
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type counts as missing too.
  return r == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

// Call it before a session starts.
inline void MakeH324Settings() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Purasound\\First\\dsvd", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char config[] = "SOFTWARE\\Velor\\TestConfig";
  // sizeof includes the terminating null, as REG_SZ data should.
  RegSetValueExA(key, "Config", 0, REG_SZ, reinterpret_cast<const BYTE*>(config), sizeof config);
  RegCloseKey(key);
  PutDword(kH324Key, "Lcl_Velor_Version", 0x000B0002);
  PutDword(kH324Key, "Lcl_Cpu_LXQ", 1);
  PutDword(std::string(kH324Key) + "\\Lcl_H263QCIF_CAP", "Rx_MPI", 2);
}

}  // namespace keshtest
