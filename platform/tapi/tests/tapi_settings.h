// Test helpers: telephony locations and countries written into the registry store, and a reader that
// checks every list and text of a returned record lies inside what the record says it used.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "tapi/tapi.h"

namespace tapitest {

inline constexpr const char* kLocations = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations";
inline constexpr const char* kCountries = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Country List";

inline HKEY CreateKey(const std::string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  return key;
}

inline void SetDword(const std::string& path, const char* name, DWORD value) {
  HKEY key = CreateKey(path);
  BYTE data[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, data, 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void SetText(const std::string& path, const char* name, const std::string& text) {
  HKEY key = CreateKey(path);
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void SetCurrentLocation(DWORD id) { SetDword(kLocations, "CurrentID", id); }

inline void AddLocation(DWORD id, const std::string& name, const std::string& areaCode, DWORD countryId) {
  std::string path = std::string(kLocations) + "\\Location" + std::to_string(id);
  SetDword(path, "ID", id);
  SetText(path, "Name", name);
  SetText(path, "AreaCode", areaCode);
  SetDword(path, "Country", countryId);
}

inline void AddCountry(DWORD id, DWORD code, const std::string& name) {
  std::string path = std::string(kCountries) + "\\" + std::to_string(id);
  SetText(path, "Name", name);
  SetDword(path, "CountryCode", code);
}

// A text of a record through its (size, offset) pair; fails the test when it leaves the used part or
// lacks its terminator.
inline std::string TextAt(const std::vector<uint8_t>& buf, DWORD used, DWORD size, DWORD offset) {
  if (size == 0) return {};
  EXPECT_LE(uint64_t(offset) + size, used);
  if (uint64_t(offset) + size > used || used > buf.size()) return "<outside>";
  EXPECT_EQ(buf[offset + size - 1], 0) << "unterminated text";
  return std::string(reinterpret_cast<const char*>(buf.data() + offset), size - 1);
}

// Checks a list of `count` entries of `entrySize` bytes lies whole after the fixed part and inside the
// used part.
inline bool ListInside(DWORD used, DWORD fixedSize, DWORD count, DWORD entrySize, DWORD listSize, DWORD offset) {
  EXPECT_EQ(uint64_t(count) * entrySize, listSize);
  if (count == 0) return true;
  EXPECT_GE(offset, fixedSize);
  EXPECT_LE(uint64_t(offset) + listSize, used);
  return offset >= fixedSize && uint64_t(offset) + listSize <= used && uint64_t(count) * entrySize == listSize;
}

}  // namespace tapitest
