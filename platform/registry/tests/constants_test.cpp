// The registry's Win32 constants, typed independently of the header.
#include <gtest/gtest.h>

#include <cstdint>

#include "registry/registry.h"

namespace {

// Compares each constant from the registry header with a number written out by hand, so an
// accidental edit to the header shows up as a failure. The table mixes root handles, value types,
// create options, access masks and error codes, all widened to 64 bits so that one loop can
// compare them.
TEST(RegistryConstants, MatchTheirWin32Values) {
  struct Case {
    const char* name;
    uint64_t actual, expected;
  };
  // Handles are pointers, so they go through uintptr_t. Nothing is masked off: a root
  // sign-extended to 0xFFFFFFFF80000000 on a 64-bit build would not match.
  auto root = [](HKEY k) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k)); };
  // The access masks combine the single rights: KEY_READ is 0x20000 with 0x1, 0x8 and 0x10, giving
  // 0x20019, and the low part of KEY_ALL_ACCESS, 0x3F, is all six single rights together.
  const Case cases[] = {
      {"HKEY_CLASSES_ROOT", root(HKEY_CLASSES_ROOT), 0x80000000},
      {"HKEY_CURRENT_USER", root(HKEY_CURRENT_USER), 0x80000001},
      {"HKEY_LOCAL_MACHINE", root(HKEY_LOCAL_MACHINE), 0x80000002},
      {"HKEY_USERS", root(HKEY_USERS), 0x80000003},
      {"HKEY_PERFORMANCE_DATA", root(HKEY_PERFORMANCE_DATA), 0x80000004},
      {"HKEY_CURRENT_CONFIG", root(HKEY_CURRENT_CONFIG), 0x80000005},
      {"HKEY_DYN_DATA", root(HKEY_DYN_DATA), 0x80000006},
      {"REG_NONE", REG_NONE, 0},
      {"REG_SZ", REG_SZ, 1},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, 2},
      {"REG_BINARY", REG_BINARY, 3},
      {"REG_DWORD", REG_DWORD, 4},
      {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN, 5},
      {"REG_LINK", REG_LINK, 6},
      {"REG_MULTI_SZ", REG_MULTI_SZ, 7},
      {"REG_QWORD", REG_QWORD, 11},
      {"REG_OPTION_NON_VOLATILE", REG_OPTION_NON_VOLATILE, 0},
      {"REG_OPTION_VOLATILE", REG_OPTION_VOLATILE, 1},
      {"REG_CREATED_NEW_KEY", REG_CREATED_NEW_KEY, 1},
      {"REG_OPENED_EXISTING_KEY", REG_OPENED_EXISTING_KEY, 2},
      {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, 0x1},
      {"KEY_SET_VALUE", KEY_SET_VALUE, 0x2},
      {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY, 0x4},
      {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS, 0x8},
      {"KEY_NOTIFY", KEY_NOTIFY, 0x10},
      {"KEY_CREATE_LINK", KEY_CREATE_LINK, 0x20},
      {"KEY_READ", KEY_READ, 0x20019},
      {"KEY_WRITE", KEY_WRITE, 0x20006},
      {"KEY_EXECUTE", KEY_EXECUTE, 0x20019},
      {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, 0xF003F},
      {"ERROR_MORE_DATA", static_cast<uint64_t>(ERROR_MORE_DATA), 234},
      {"ERROR_NO_MORE_ITEMS", static_cast<uint64_t>(ERROR_NO_MORE_ITEMS), 259},
      {"ERROR_REGISTRY_CORRUPT", static_cast<uint64_t>(ERROR_REGISTRY_CORRUPT), 1015},
      {"ERROR_KEY_DELETED", static_cast<uint64_t>(ERROR_KEY_DELETED), 1018},
      {"ERROR_CHILD_MUST_BE_VOLATILE", static_cast<uint64_t>(ERROR_CHILD_MUST_BE_VOLATILE), 1021},
  };
  // EXPECT carries on after a mismatch, so one run names every wrong constant.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
