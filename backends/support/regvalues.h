// The back ends' readers of their machine's settings: a DWORD only when the value is one of the right
// size, and a bounded setting that keeps what it had when the value is missing or out of its range.
#pragma once

#include <cstdint>

#include "registry/registry.h"

namespace backend {

inline bool ReadDword(HKEY key, const char* name, DWORD& out) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return false;
  }
  out = value;
  return true;
}

inline void ReadBounded(HKEY key, const char* name, uint32_t low, uint32_t high, uint32_t& field) {
  DWORD v = 0;
  if (ReadDword(key, name, v) && v >= low && v <= high) field = v;
}

}  // namespace backend
