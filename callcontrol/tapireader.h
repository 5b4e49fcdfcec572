// The blocks that hold TAPI's variable-size records, the loop that fetches one at the size TAPI asks
// for, and bounded readers for the texts and lists inside a record. Whatever a TAPI32.DLL writes into a
// record, a reader never looks past the record's used size: a field that does not fit reads as empty.
//
// Thread safety: any thread (the process heap serialises itself).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "tapi/tapi.h"

// A zero-filled block of size + 1 bytes from the process heap (compacted and tried once more when the
// heap refuses); its first field (the record's total size) holds the block's real size. Null on failure.
void* TapiAlloc(DWORD size);
// Grows the block to its record's needed size + 1, zero-filled, with the same retry; the total size is
// set again. Null on failure, and the old block stays valid.
void* TapiReAlloc(void* block);
void TapiFree(void* block);

namespace tapirec {

// A record that still asks for more after this many growths, or for more than this, is not fetched.
inline constexpr int kMaxGrowths = 4;
inline constexpr DWORD kMaxRecordBytes = 1u << 20;

// Allocates `start` bytes, calls `query`, grows the block to the needed size and asks again until the
// record is complete. TAPI's error, LINEERR_NOMEM when a block cannot be made or the record keeps
// growing past the bounds, or 0 with the block in *out (the caller frees it). The total size is put
// back after every call, so a TAPI that rewrites it cannot make a reader leave the block.
LONG Fetch(DWORD start, int maxGrowths, const std::function<LONG(void*)>& query, void** out);

template <class T>
T* FetchAs(DWORD start, int maxGrowths, const std::function<LONG(T*)>& query, LONG* result = nullptr) {
  void* block = nullptr;
  LONG r = Fetch(
      start, maxGrowths, [&](void* p) { return query(static_cast<T*>(p)); }, &block);
  if (result) *result = r;
  return static_cast<T*>(block);
}

// The record's head: total, needed and used sizes.
DWORD Total(const void* record);
DWORD Used(const void* record);
// The first `fixed` bytes can be read and the used size lies within the total size.
bool Usable(const void* record, size_t fixed);

// The bytes of a (size, offset) field: inside the used size and past the fixed part; null otherwise
// (and for size 0).
const BYTE* Field(const void* record, size_t fixed, DWORD size, DWORD offset);
// A text field up to its terminator, which must lie inside its size; empty otherwise.
CString Text(const void* record, size_t fixed, DWORD size, DWORD offset);
// Entry `index` of a list of `count` entries of E at `offset`, copied out (lists need not be aligned);
// false when the list does not fit the record.
template <class E>
bool Entry(const void* record, size_t fixed, DWORD count, DWORD offset, DWORD index, E& out) {
  if (index >= count) return false;
  const unsigned long long bytes = static_cast<unsigned long long>(count) * sizeof(E);
  if (bytes > kMaxRecordBytes) return false;
  const BYTE* list = Field(record, fixed, static_cast<DWORD>(bytes), offset);
  if (!list) return false;
  std::memcpy(&out, list + static_cast<size_t>(index) * sizeof(E), sizeof(E));
  return true;
}

// The key text in a LINEDEVCAPS's device-specific data (after its 8-byte header, up to a terminator
// inside the data) from `classPath` on, when the key lies below `classPath`; empty otherwise.
CString DeviceKeyBelow(const LINEDEVCAPS* caps, LPCSTR classPath);

// The handle of a "comm/datamodem" VARSTRING: binary, at least the 4-byte handle; 0 otherwise.
DWORD BinaryHandle(const VARSTRING* record);

}  // namespace tapirec
