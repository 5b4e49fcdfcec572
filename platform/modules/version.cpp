/*
 * Finds a module's version record without loading the module, and answers queries on a copy held
 * by the caller. The size call and the data call each read the record afresh through ReadRecord
 * and size the buffer with BufferSize, so their results agree as long as the file does not change.
 * VerQueryValueA then works on that buffer alone: binary values are returned in place, and texts
 * are converted from UTF-16 into the spare area behind the record.
 */
#include "modules/version.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/codepage.h"
#include "base/winerror.h"
#include "kernel/drivemap.h"
#include "modules/modulepath.h"
#include "modules/moduletable.h"
#include "modules/versionrecord.h"
#include "resources/lebytes.h"

namespace qz {
namespace {

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// The buffer holds the record, then a spare area for the 1252 forms of its texts: a text value at
// record offset v is converted to spare offset v / 2, which keeps every text apart (each UTF-16
// character becomes one byte, and the block header between two values leaves room for terminators).
size_t BufferSize(size_t recordLength) { return Align4(recordLength) + recordLength / 2 + 4; }

// Returns the record's bytes, or nothing with the last error set. A bare name is tried among the
// built-ins first and then as a file; a name with a folder goes straight to the file.
std::optional<std::vector<uint8_t>> ReadRecord(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::string name(fileName, strnlen(fileName, MAX_PATH));
  std::shared_ptr<const res::ResourceContainer> container;
  if (!modpath::HasFolder(name)) container = BuiltinResources(name);
  if (!container) {
    auto host = FindModuleFile(name);
    if (!host) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return std::nullopt;
    }
    container = ReadFileResources(*host, nullptr);
  }
  // Stays in force when the file yields no container, because Find is then skipped.
  LONG error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  int entry =
      container ? container->Find(res::ResourceId::Id(kRtVersion), res::ResourceId::Id(1), std::nullopt, &error) : -1;
  if (entry < 0) {
    SetLastError(static_cast<DWORD>(error));
    return std::nullopt;
  }
  std::span<const uint8_t> bytes = container->Data(container->Entries()[static_cast<size_t>(entry)]);
  ver::Block root;
  // The size test must come first, since the record's length is read from its first two bytes.
  if (bytes.size() < 2 || !ver::ReadBlock(bytes, 0, le::U16(bytes, 0), root) || root.key != u"VS_VERSION_INFO") {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return std::nullopt;
  }
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(root.end));
}

}  // namespace
}  // namespace qz

using namespace qz;

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  auto record = ReadRecord(fileName);
  return record ? static_cast<DWORD>(BufferSize(record->size())) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto record = ReadRecord(fileName);
  if (!record) return FALSE;
  size_t needed = BufferSize(record->size());
  if (length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<uint8_t*>(data);
  // Clears only the needed bytes, so anything beyond them in a larger buffer is left alone.
  std::memset(out, 0, needed);
  std::memcpy(out, record->data(), record->size());
  return TRUE;
}

// Expects a writable buffer filled by GetFileVersionInfoA: the const is cast away because text
// queries write to it.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
  if (!block || !subBlock || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* base = static_cast<uint8_t*>(const_cast<void*>(block));
  size_t recordLength = le::U16(std::span<const uint8_t>(base, 2), 0);
  std::span<const uint8_t> record(base, recordLength);
  auto found = ver::FindBlock(record, std::string_view(subBlock, strnlen(subBlock, 1024)));
  if (!found || found->valueBytes == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (found->type != 1) {
    *buffer = base + found->valueOffset;
    if (length) *length = static_cast<UINT>(found->valueBytes);
    return TRUE;
  }
  std::u16string wide;
  for (size_t at = found->valueOffset; at + 1 < found->valueOffset + found->valueBytes; at += 2) {
    char16_t c = le::U16(record, at);
    if (c == 0) break;
    wide.push_back(c);
  }
  std::string text = Utf16ToCp1252(wide);
  // With a record of 200 bytes and a text at offset 120, the result goes to 200 + 60 = 260. The
  // place depends only on the value's offset, so repeating a query rewrites the same bytes.
  uint8_t* spare = base + Align4(recordLength) + found->valueOffset / 2;
  std::memcpy(spare, text.data(), text.size());
  spare[text.size()] = 0;
  *buffer = spare;
  if (length) *length = static_cast<UINT>(text.size() + 1);
  return TRUE;
}
