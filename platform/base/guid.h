// GUID with its Win32 layout and the textual form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/wintypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace qz {
// Upper-case braced text of a GUID.
std::string GuidToString(const GUID& g);
// Parses the braced (or bare) 36-character form; nothing on any other text.
std::optional<GUID> GuidFromString(std::string_view text);
// Little-endian 16-byte wire form, as a GUID is stored in records and registry values.
void GuidToBytes(const GUID& g, BYTE out[16]);
GUID GuidFromBytes(const BYTE in[16]);
}  // namespace qz
