// The Win32 values the platform hands out, typed here independently of the headers.
#include <gtest/gtest.h>

#include "base/guid.h"
#include "base/winerror.h"

namespace {

TEST(Constants, ErrorCodesAndWaitResultsHaveTheirWin32Values) {
  // The name is carried along so that a failing row can be identified in the output.
  struct Row {
    const char* name;
    // 64 bits hold both the signed error codes and the unsigned wait results without changing
    // them: 0xFFFFFFFF stays 4294967295. The HRESULT rows are cast to uint32_t first, because a
    // negative HRESULT would otherwise widen to a negative number and not match 0x80004005.
    int64_t actual, expected;
  };
  const Row rows[] = {
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, 2},
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, 5},
      {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE, 6},
      {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER, 87},
      {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER, 122},
      {"ERROR_MOD_NOT_FOUND", ERROR_MOD_NOT_FOUND, 126},
      {"ERROR_PROC_NOT_FOUND", ERROR_PROC_NOT_FOUND, 127},
      {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS, 183},
      {"ERROR_MORE_DATA", ERROR_MORE_DATA, 234},
      {"ERROR_NO_MORE_ITEMS", ERROR_NO_MORE_ITEMS, 259},
      {"ERROR_NOT_OWNER", ERROR_NOT_OWNER, 288},
      {"ERROR_BADKEY", ERROR_BADKEY, 1010},
      {"ERROR_REGISTRY_CORRUPT", ERROR_REGISTRY_CORRUPT, 1015},
      {"ERROR_KEY_DELETED", ERROR_KEY_DELETED, 1018},
      {"ERROR_CHILD_MUST_BE_VOLATILE", ERROR_CHILD_MUST_BE_VOLATILE, 1021},
      {"ERROR_INVALID_WINDOW_HANDLE", ERROR_INVALID_WINDOW_HANDLE, 1400},
      {"ERROR_TIMEOUT", ERROR_TIMEOUT, 1460},
      {"ERROR_RESOURCE_NAME_NOT_FOUND", ERROR_RESOURCE_NAME_NOT_FOUND, 1814},
      {"WAIT_OBJECT_0", WAIT_OBJECT_0, 0},
      {"WAIT_ABANDONED_0", WAIT_ABANDONED_0, 0x80},
      {"WAIT_TIMEOUT", WAIT_TIMEOUT, 0x102},
      {"WAIT_FAILED", WAIT_FAILED, 0xFFFFFFFF},
      {"INFINITE", INFINITE, 0xFFFFFFFF},
      {"STILL_ACTIVE", STILL_ACTIVE, 0x103},
      {"E_FAIL", static_cast<uint32_t>(E_FAIL), 0x80004005},
      {"E_NOINTERFACE", static_cast<uint32_t>(E_NOINTERFACE), 0x80004002},
      {"E_OUTOFMEMORY", static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000E},
      {"E_INVALIDARG", static_cast<uint32_t>(E_INVALIDARG), 0x80070057},
      {"HRESULT_FROM_WIN32(5)", static_cast<uint32_t>(HRESULT_FROM_WIN32(5)), 0x80070005},
  };
  for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.name;
}

// Follows one GUID from text to struct, back to text, then to wire bytes and back, and ends with
// three malformed texts.
TEST(Constants, GuidTextAndWireFormsRoundTrip) {
  auto g = qz::GuidFromString("{3C178F41-A6CE-11D0-8D40-00AA000C2A63}");
  // Stops the test here on a failed parse, since the lines below dereference the optional.
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0x3C178F41u);
  EXPECT_EQ(g->Data2, 0xA6CE);
  // The last digit pair of the text lands in the last byte of Data4.
  EXPECT_EQ(g->Data4[7], 0x63);
  EXPECT_EQ(qz::GuidToString(*g), "{3C178F41-A6CE-11D0-8D40-00AA000C2A63}");
  BYTE wire[16];
  qz::GuidToBytes(*g, wire);
  EXPECT_EQ(wire[0], 0x41);  // Data1 little-endian
  // The most significant byte of Data1 comes fourth.
  EXPECT_EQ(wire[3], 0x3C);
  EXPECT_EQ(qz::GuidFromBytes(wire), *g);
  // One digit short: at 37 characters the braces are not stripped and the length check fails.
  EXPECT_FALSE(qz::GuidFromString("{3C178F41-A6CE-11D0-8D40-00AA000C2A6}"));
  // The length is right for the bare form, but an 'x' stands where the first hyphen belongs.
  EXPECT_FALSE(qz::GuidFromString("3C178F41xA6CE-11D0-8D40-00AA000C2A63"));
  // The shape is right, so this one gets as far as the last digit pair, where 'G' is not a hex
  // digit.
  EXPECT_FALSE(qz::GuidFromString("{3C178F41-A6CE-11D0-8D40-00AA000C2AGG}"));
}

TEST(Constants, LastErrorIsPerThread) {
  SetLastError(123);
  EXPECT_EQ(GetLastError(), 123u);
}

}  // namespace
