/*
 * Converts a GUID between its struct, its text and its 16-byte wire form. Parsing checks length
 * and hyphens before it reads a digit, so the fixed offsets used afterwards stay in range. The
 * wire form is built with shifts, not by copying the struct, so its byte order does not depend on
 * the host.
 */
#include "base/guid.h"

#include <cstdio>

namespace qz {

std::string GuidToString(const GUID& g) {
  // 32 digits, 4 hyphens, 2 braces and the terminating NUL make 39.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<GUID> GuidFromString(std::string_view t) {
  // Braces come off only as a pair; text with a single brace keeps its odd length and fails the
  // next check.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  // Reads n digits of either case, so "2A" gives 2 * 16 + 10 = 42.
  auto hex = [&](size_t pos, size_t n, uint64_t& out) {
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      char c = t[i];
      int v = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (v < 0) return false;
      out = out * 16 + static_cast<uint64_t>(v);
    }
    return true;
  };
  GUID g{};
  uint64_t v;
  if (!hex(0, 8, v)) return std::nullopt;
  g.Data1 = static_cast<DWORD>(v);
  if (!hex(9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!hex(14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  // The step from 21 to 24 jumps the hyphen at 23.
  static constexpr size_t kPos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(kPos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  return g;
}

void GuidToBytes(const GUID& g, BYTE out[16]) {
  // Low byte first: 0x3C178F41 is written as 41 8F 17 3C.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(g.Data1 >> (8 * i));
  out[4] = static_cast<BYTE>(g.Data2), out[5] = static_cast<BYTE>(g.Data2 >> 8);
  out[6] = static_cast<BYTE>(g.Data3), out[7] = static_cast<BYTE>(g.Data3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

GUID GuidFromBytes(const BYTE in[16]) {
  GUID g{};
  // The cast before the shift keeps a high byte moved by 24 out of a signed int's sign bit.
  for (int i = 0; i < 4; ++i) g.Data1 |= static_cast<DWORD>(in[i]) << (8 * i);
  g.Data2 = static_cast<WORD>(in[4] | (in[5] << 8));
  g.Data3 = static_cast<WORD>(in[6] | (in[7] << 8));
  for (int i = 0; i < 8; ++i) g.Data4[i] = in[8 + i];
  return g;
}

}  // namespace qz
