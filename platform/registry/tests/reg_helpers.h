// Small helpers shared by the registry tests: typed reads and writes through the ANSI functions, and a
// simulated reboot.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/environment.h"
#include "registry/registry.h"

namespace regtest {

inline std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Creates (or opens) a key with full access; fails the test when that does not work.
inline HKEY Create(HKEY root, const char* path, DWORD options = REG_OPTION_NON_VOLATILE) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  EXPECT_EQ(rc, ERROR_SUCCESS) << path;
  return key;
}

inline LONG Open(HKEY root, const char* path, HKEY& key, REGSAM access = KEY_READ) {
  return RegOpenKeyExA(root, path, 0, access, &key);
}

inline LONG SetRaw(HKEY key, const char* name, DWORD type, const std::string& data) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

inline LONG SetDword(HKEY key, const char* name, DWORD v) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The value's bytes as the ANSI query gives them; type in *type. Empty with rc set on failure.
inline std::string Query(HKEY key, const char* name, DWORD* type = nullptr, LONG* rc = nullptr) {
  DWORD size = 0;
  DWORD t = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size);
  std::string out;
  if (r == ERROR_SUCCESS) {
    out.resize(size);
    r = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(out.data()), &size);
    out.resize(size);
  }
  if (type) *type = t;
  if (rc) *rc = r;
  return r == ERROR_SUCCESS ? out : std::string();
}

// What a PRAGMA answers on a read-only connection of its own to the database file, its rows joined.
inline std::string PragmaAnswer(const std::string& dbPath, const char* pragma) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string answer;
  sqlite3_exec(
      db, pragma,
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] ? values[0] : "";
        return 0;
      },
      &answer, nullptr);
  sqlite3_close(db);
  return answer;
}

inline DWORD GetDword(HKEY key, const char* name, DWORD fallback = 0xDEADBEEF) {
  DWORD v = 0, size = sizeof v, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) {
    return fallback;
  }
  return v;
}

// The names an enumeration yields, index by index until it reports it has no more.
template <class EnumAt>
std::vector<std::string> EnumNames(HKEY key, EnumAt enumAt) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD chars = sizeof name;
    LONG rc = enumAt(key, i, name, &chars);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, chars);
  }
  return names;
}

inline std::vector<std::string> SubKeys(HKEY key) {
  return EnumNames(key, [](HKEY k, DWORD i, char* name, DWORD* chars) {
    return RegEnumKeyExA(k, i, name, chars, nullptr, nullptr, nullptr, nullptr);
  });
}

inline std::vector<std::string> ValueNames(HKEY key) {
  return EnumNames(key, [](HKEY k, DWORD i, char* name, DWORD* chars) {
    return RegEnumValueA(k, i, name, chars, nullptr, nullptr, nullptr, nullptr);
  });
}

// A new boot id as a restarted machine would have it; the next registry call opens the store afresh.
inline void Reboot(const char* bootId) {
  setenv("QZ_BOOT_ID", bootId, 1);
  qz::ResetEnvironmentForTesting();
  qz::registry::ReopenForTesting();
}

}  // namespace regtest
