// Reads of the shared application area HKLM "Software\Velor\Configuration_Manager", which the
// installation writes and the program only reads. The store keeps no state of its own.
//
// Every read is bounded: a value larger than kMaxValueBytes is refused whole (code 22), so a damaged
// or hostile record never makes the program allocate what the registry says. A text read stops at
// the value's first zero byte, or at its stated size when it has none.
#pragma once

#include "base/wintypes.h"

class CDPXRegistry {
 public:
  // Store result codes of the read functions.
  enum : WORD {
    kOk = 0,
    kCannotOpen = 16,     // the object's key or the value cannot be opened or sized
    kReadFailed = 18,     // the value read failed
    kNoObjectId = 19,
    kNoAttribute = 20,
    kNoMemory = 22,       // no memory for the value, or the value is over the bound
    kNoArea = 23,         // the area key itself does not exist
  };
  static constexpr DWORD kMaxValueBytes = 1024;

  // Reads attribute `attribute` of object `objectId` (under "App\<objectId>") as text of any
  // registry type into a new zero-terminated buffer, freed with FreeBuffer. On success *buffer and
  // *length (bytes before the terminator) are set; on failure *buffer is null and *length 0.
  WORD ReadString(LPCSTR objectId, LPCSTR attribute, char** buffer, DWORD* length);
  // Reads a 4-byte value of the same key into *value (0 on failure); any failure after the argument
  // and area checks gives kReadFailed.
  WORD ReadDword(LPCSTR objectId, LPCSTR attribute, DWORD* value);
  void FreeBuffer(char* buffer);
};
