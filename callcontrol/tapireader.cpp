/*
 * Allocates, grows and reads the variable-size records that TAPI fills in. A block starts in
 * TapiAlloc, passes through the query in Fetch as often as it has to grow, and ends with the
 * caller, who hands it to TapiFree. Three DWORDs at its head steer this: total at byte 0, needed
 * at byte 4, used at byte 8. The readers build on one another: Field checks a size and offset
 * against the used size, and Text, DeviceKeyBelow and BinaryHandle take their bytes only through
 * it.
 */
#include "tapireader.h"

#include <limits>
#include <string_view>

#include "kernel/heap.h"

namespace {

DWORD Head(const void* record, int index) {
  // Copied rather than dereferenced, so the record needs no DWORD alignment.
  DWORD value = 0;
  std::memcpy(&value, static_cast<const BYTE*>(record) + index * 4, 4);
  return value;
}

void SetTotal(void* block) {
  const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
  const DWORD total = size > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : DWORD(size);
  std::memcpy(block, &total, 4);
}

// Tries once more after compacting the heap, and stamps the record's total size on what it gets.
template <class Get>
void* WithCompactRetry(Get get) {
  void* block = get();
  if (!block) {
    HeapCompact(GetProcessHeap(), 0);
    block = get();
  }
  if (block) SetTotal(block);
  return block;
}

}  // namespace

void* TapiAlloc(DWORD size) {
  // Twelve bytes hold the three head fields that Fetch reads after the query; a smaller block
  // could not.
  if (size < 12 || size >= tapirec::kMaxRecordBytes + 1) return nullptr;
  return WithCompactRetry([&] { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T(size) + 1); });
}

void* TapiReAlloc(void* block) {
  if (!block) return nullptr;
  const DWORD needed = Head(block, 1);
  if (needed > tapirec::kMaxRecordBytes) return nullptr;
  return WithCompactRetry([&] { return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, SIZE_T(needed) + 1); });
}

void TapiFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

namespace tapirec {

LONG Fetch(DWORD start, int maxGrowths, const std::function<LONG(void*)>& query, void** out) {
  *out = nullptr;
  void* block = TapiAlloc(start);
  if (!block) return LINEERR_NOMEM;
  for (int growths = 0;; ++growths) {
    const DWORD total = Total(block);
    LONG r = query(block);
    std::memcpy(block, &total, 4);
    if (r < 0) {
      TapiFree(block);
      return r;
    }
    const DWORD needed = Head(block, 1), used = Head(block, 2);
    // A used size beyond the block makes the head unusable, so this is an error and not a reason
    // to grow.
    if (used > total) {
      TapiFree(block);
      return LINEERR_OPERATIONFAILED;
    }
    if (used >= needed) {
      *out = block;
      return 0;
    }
    // With maxGrowths 4 the query runs at most five times: once on the first block and once after
    // each growth.
    if (growths >= maxGrowths || needed > kMaxRecordBytes) {
      TapiFree(block);
      return LINEERR_NOMEM;
    }
    void* grown = TapiReAlloc(block);
    if (!grown) {
      TapiFree(block);
      return LINEERR_NOMEM;
    }
    block = grown;
  }
}

DWORD Total(const void* record) { return Head(record, 0); }
DWORD Used(const void* record) { return Head(record, 2); }

bool Usable(const void* record, size_t fixed) {
  return record && Total(record) >= fixed && Used(record) <= Total(record);
}

const BYTE* Field(const void* record, size_t fixed, DWORD size, DWORD offset) {
  if (!record || size == 0 || Total(record) < 12) return nullptr;
  const DWORD used = Used(record);
  if (used > Total(record) || offset < fixed) return nullptr;
  // Summed in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in a DWORD and pass the
  // test against the used size.
  const unsigned long long end = static_cast<unsigned long long>(offset) + size;
  if (end > used) return nullptr;
  return static_cast<const BYTE*>(record) + offset;
}

CString Text(const void* record, size_t fixed, DWORD size, DWORD offset) {
  const BYTE* p = Field(record, fixed, size, offset);
  if (!p) return CString();
  const void* end = std::memchr(p, 0, size);
  if (!end) return CString();
  return CString(reinterpret_cast<LPCSTR>(p), static_cast<int>(static_cast<const BYTE*>(end) - p));
}

CString DeviceKeyBelow(const LINEDEVCAPS* caps, LPCSTR classPath) {
  if (!Usable(caps, sizeof(LINEDEVCAPS))) return CString();
  LINEDEVCAPS head;
  std::memcpy(&head, caps, sizeof head);
  const BYTE* data = Field(caps, sizeof(LINEDEVCAPS), head.dwDevSpecificSize, head.dwDevSpecificOffset);
  if (!data || head.dwDevSpecificSize <= 8) return CString();
  const char* text = reinterpret_cast<const char*>(data + 8);
  const void* end = std::memchr(text, 0, head.dwDevSpecificSize - 8);
  if (!end) return CString();
  const std::string_view key(text, static_cast<size_t>(static_cast<const char*>(end) - text));
  const std::string_view path(classPath);
  const size_t at = key.find(path);
  if (at == std::string_view::npos) return CString();
  const size_t after = at + path.size();
  // A backslash and at least one more character must follow the match: for the path A\B, the key
  // X\A\B\0001 yields A\B\0001, while X\A\BC yields nothing.
  if (after + 1 >= key.size() || key[after] != '\\') return CString();
  return CString(key.substr(at));
}

DWORD BinaryHandle(const VARSTRING* record) {
  if (!Usable(record, sizeof(VARSTRING))) return 0;
  VARSTRING head;
  std::memcpy(&head, record, sizeof head);
  if (head.dwStringFormat != STRINGFORMAT_BINARY || head.dwStringSize < 4) return 0;
  const BYTE* p = Field(record, sizeof(VARSTRING), head.dwStringSize, head.dwStringOffset);
  if (!p) return 0;
  DWORD handle = 0;
  std::memcpy(&handle, p, 4);
  return handle;
}

}  // namespace tapirec
