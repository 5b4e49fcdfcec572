// The stand-in capability store "quenby.dll": its 11 exports over HKLM "SOFTWARE\Velor\<key>".
// Results are 0 for success and a negative HRESULT for failure (a registry error as
// HRESULT_FROM_WIN32). GetRegCapTable builds one 72-byte record per H.263 entry of a service's
// captable; see backends/README.md for the record's layout.
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/winerror.h"
#include "callcontrol/backendapi.h"
#include "modules/export.h"
#include "quenby/caprecord.h"
#include "registry/registry.h"

namespace {

// Reads and writes values below one registry branch and turns codec entries into fixed-size
// records that can be compared. The registry exports check their pointers, prefix the caller's
// key, open it through a self-closing holder and convert the registry error to an HRESULT. The
// table export goes further: it follows the names listed for a service to the codec keys, builds
// the usable records in a vector, and only then copies them into heap blocks for the caller. The
// two comparison exports work on memory alone. No state is kept between calls.
constexpr DWORD kMaxText = 255;

std::string VelorPath(LPCSTR key) { return std::string("SOFTWARE\\Velor\\") + key; }

// Failures come out negative because HRESULT_FROM_WIN32 sets the top bit: ERROR_FILE_NOT_FOUND (2)
// becomes 0x80070002.
LONG FromWin32(LONG error) { return error == ERROR_SUCCESS ? 0 : HRESULT_FROM_WIN32(error); }

// An open key that closes itself.
struct Key {
  HKEY h = nullptr;
  LONG error = ERROR_SUCCESS;
  // Does not throw on a registry failure: the code stays in `error`, which callers check before
  // they use `h`. With `create` a missing key is made and opened for writing; without it the key
  // must exist and is opened for reading only.
  Key(const std::string& path, bool create) {
    error = create
                ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
                : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h);
  }
  ~Key() {
    if (h) RegCloseKey(h);
  }
  // A copy would hold the same handle, and both destructors would close it.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// Writes `*value` only on success, so a caller can set a default first and ignore the result, as
// BuildRecord does for its optional values.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD v = 0;
  DWORD size = sizeof v;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof v) {
    return false;
  }
  *value = v;
  return true;
}

// Offers the registry one byte less than the zeroed buffer holds, so the last byte stays 0 even
// for data stored without a terminator. Text of more than kMaxText bytes, terminator included,
// makes the query fail and reads as missing.
bool ReadText(HKEY key, const char* name, std::string* text) {
  char buffer[kMaxText + 1] = {};
  DWORD size = kMaxText;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  text->assign(buffer, strnlen(buffer, size));
  return true;
}

// Setting bit 0x20 folds upper-case ASCII letters to lower case, while digits already have that
// bit: "h263" equals "H263", and "H261" does not.
bool EqualNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// The order is that of the interval bytes from offset 32 in the record: the index of a name here
// becomes the `size` given to MakeH263Record.
constexpr const char* kSizeValues[qz::quenby::kPictureSizes] = {"SqcifMPI", "QcifMPI", "CifMPI", "Cif4MPI", "Cif16MPI"};

// The record of one codec capability entry; false for an entry that is not H.263 or whose values are
// missing or out of range.
bool BuildRecord(HKEY entry, qz::quenby::CapRecord* record) {
  std::string type;
  if (!ReadText(entry, "CapabilityType", &type) || !EqualNoCase(type, "H263")) return false;
  int size = -1;
  DWORD interval = 0;
  // The first value that can be read wins, so an entry yields one picture size even if it holds
  // several. With both QcifMPI and CifMPI present, QcifMPI is used.
  for (int i = 0; i < qz::quenby::kPictureSizes && size < 0; ++i) {
    if (ReadDword(entry, kSizeValues[i], &interval)) size = i;
  }
  // The interval is stored in one byte; 256 would be cut to 0, which means "not offered".
  if (size < 0 || interval > 0xFF) return false;
  DWORD frames = 0;
  DWORD prediction = 0;
  DWORD maxBitrate = 0;
  // These three may be absent and then count as 0. Frames and AdvancedPrediction go into 16-bit
  // fields, hence their range check below; MaxBitrate has 32 bits and needs none.
  ReadDword(entry, "Frames", &frames);
  ReadDword(entry, "AdvancedPrediction", &prediction);
  ReadDword(entry, "MaxBitrate", &maxBitrate);
  if (frames > 0xFFFF || prediction > 0xFFFF) return false;
  *record = qz::quenby::MakeH263Record(size, static_cast<uint8_t>(interval), static_cast<uint16_t>(frames),
                                       static_cast<uint16_t>(prediction), maxBitrate);
  return true;
}

// Frees the first `count` records and then the pointer array, so a table that is only partly
// filled can be released as well.
void FreeTable(void** table, size_t count) {
  for (size_t i = 0; i < count; ++i) std::free(table[i]);
  std::free(table);
}

}  // namespace

QZ_EXPORT LONG CreateRegStringValue(LPCSTR key, LPCSTR name, LPCSTR value) {
  if (!key || !name || !value) return E_INVALIDARG;
  Key k(VelorPath(key), true);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  // The length includes the terminating zero, so it is stored with the text.
  return FromWin32(RegSetValueExA(k.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                  static_cast<DWORD>(std::strlen(value) + 1)));
}

QZ_EXPORT LONG CreateRegNumValue(LPCSTR key, LPCSTR name, DWORD value) {
  if (!key || !name) return E_INVALIDARG;
  Key k(VelorPath(key), true);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  return FromWin32(RegSetValueExA(k.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}

QZ_EXPORT LONG GetRegNumValue(LPCSTR key, LPCSTR name, DWORD* value) {
  if (!key || !name || !value) return E_INVALIDARG;
  Key k(VelorPath(key), false);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  // A value of another type or size gives the same "not found" result as a missing one, and
  // `*value` keeps what it held.
  return ReadDword(k.h, name, value) ? 0 : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

QZ_EXPORT LONG GetRegStringValue(LPCSTR key, LPCSTR name, LPSTR buffer, DWORD* size) {
  if (!key || !name || !buffer || !size) return E_INVALIDARG;
  Key k(VelorPath(key), false);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  DWORD type = 0;
  // `*size` is the buffer's size on entry and the data's size on return. When the buffer is too
  // small the call fails with ERROR_MORE_DATA and `*size` says how much is needed: 6 for "hello".
  const LONG r = RegQueryValueExA(k.h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
  if (r == ERROR_SUCCESS && type != REG_SZ) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return FromWin32(r);
}

QZ_EXPORT LONG GetNumSubkeys(LPCSTR key, DWORD* count) {
  if (!key || !count) return E_INVALIDARG;
  Key k(VelorPath(key), false);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  return FromWin32(RegQueryInfoKeyA(k.h, nullptr, nullptr, nullptr, count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
}

// The name of the index-th sub-key of `key`\`subKey`; the flags are not used.
QZ_EXPORT LONG GetSubkeyString(LPCSTR key, LPCSTR subKey, DWORD index, LPSTR buffer, DWORD* size, DWORD /*flags*/) {
  if (!key || !buffer || !size) return E_INVALIDARG;
  std::string path = VelorPath(key);
  // A null or empty `subKey` lists the sub-keys of `key` itself.
  if (subKey && *subKey) path += std::string("\\") + subKey;
  Key k(path, false);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  // An index past the last sub-key fails with ERROR_NO_MORE_ITEMS, which lets a caller count up
  // from 0 until that result.
  return FromWin32(RegEnumKeyExA(k.h, index, buffer, size, nullptr, nullptr, nullptr, nullptr));
}

QZ_EXPORT LONG GetRegCapability(LPCSTR key, LPCSTR name, void* record) {
  if (!key || !name || !record) return E_INVALIDARG;
  Key k(VelorPath(key), false);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  // One byte more than a record, so a 73-byte value is read and then refused by its size. Longer
  // ones give ERROR_MORE_DATA, reported as the same invalid data. The caller's record is written
  // only after both checks.
  uint8_t bytes[qz::quenby::kRecordSize + 1] = {};
  DWORD size = sizeof bytes;
  DWORD type = 0;
  const LONG r = RegQueryValueExA(k.h, name, nullptr, &type, bytes, &size);
  if (r != ERROR_SUCCESS) return FromWin32(r == ERROR_MORE_DATA ? ERROR_INVALID_DATA : r);
  if (type != REG_BINARY || size != qz::quenby::kRecordSize) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  std::memcpy(record, bytes, qz::quenby::kRecordSize);
  return 0;
}

QZ_EXPORT LONG CreateRegCapability(LPCSTR key, LPCSTR name, const void* record) {
  if (!key || !name || !record) return E_INVALIDARG;
  Key k(VelorPath(key), true);
  if (k.error != ERROR_SUCCESS) return FromWin32(k.error);
  return FromWin32(RegSetValueExA(k.h, name, 0, REG_BINARY, static_cast<const BYTE*>(record), qz::quenby::kRecordSize));
}

QZ_EXPORT int IsVideoCapInteroperable(const void* local, const void* remote, void* result) {
  if (!local || !remote) return 0;
  return qz::quenby::VideoInteroperable(static_cast<const uint8_t*>(local), static_cast<const uint8_t*>(remote),
                                        static_cast<uint8_t*>(result))
             ? 1
             : 0;
}

// Video records as IsVideoCapInteroperable; records of another kind work together with their own kind.
QZ_EXPORT int IsCapInteroperable(const void* local, const void* remote, void* result) {
  if (!local || !remote) return 0;
  const auto* l = static_cast<const uint8_t*>(local);
  const auto* r = static_cast<const uint8_t*>(remote);
  // One H.263 record is enough to take this path; a mixed pair is then refused there, since it
  // needs both to be H.263. For other kinds `result` is left untouched.
  if (qz::quenby::Kind(l) == qz::quenby::kKindH263 || qz::quenby::Kind(r) == qz::quenby::kKindH263) {
    return IsVideoCapInteroperable(local, remote, result);
  }
  return qz::quenby::Kind(l) == qz::quenby::Kind(r) ? 1 : 0;
}

// `count` records for the entries listed in HKLM "SOFTWARE\Velor\<servicesKey>\<service>\captable",
// read from HKLM "SOFTWARE\Velor\<root>\CodecCapabilities"; entries that are missing or not H.263 are
// passed over. More than 256 listed entries is refused.
QZ_EXPORT LONG GetRegCapTable(LPCSTR servicesKey, LPCSTR root, LPCSTR service, void*** table, int* count,
                              DWORD /*flags*/) {
  if (!servicesKey || !root || !service || !table || !count) return E_INVALIDARG;
  *table = nullptr;
  *count = 0;
  Key captable(VelorPath(servicesKey) + "\\" + service + "\\captable", false);
  if (captable.error != ERROR_SUCCESS) return FromWin32(captable.error);
  DWORD entries = 0;
  // Checked before the loop, so a stored count cannot make it run more than 256 times.
  if (!ReadDword(captable.h, "NumEntries", &entries) || entries > qz::quenby::kMaxEntries) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  std::vector<qz::quenby::CapRecord> records;
  const std::string codecs = VelorPath(root) + "\\CodecCapabilities\\";
  for (DWORD i = 0; i < entries; ++i) {
    std::string name;
    if (!ReadText(captable.h, ("Entry" + std::to_string(i)).c_str(), &name) || name.empty()) continue;
    Key entry(codecs + name, false);
    qz::quenby::CapRecord record;
    if (entry.error == ERROR_SUCCESS && BuildRecord(entry.h, &record)) records.push_back(record);
  }
  // Success with a null table and a count of 0. Returning here also avoids a zero-sized calloc,
  // whose null result would look like a lack of memory.
  if (records.empty()) return 0;
  auto** out = static_cast<void**>(std::calloc(records.size(), sizeof(void*)));
  if (!out) return E_OUTOFMEMORY;
  for (size_t i = 0; i < records.size(); ++i) {
    // Each record is a block of its own. The caller owns the blocks and the array, and releases
    // both with free.
    out[i] = std::malloc(qz::quenby::kRecordSize);
    if (!out[i]) {
      // Only the `i` records before this one exist; the outputs are still null and 0 at this
      // point.
      FreeTable(out, i);
      return E_OUTOFMEMORY;
    }
    std::memcpy(out[i], records[i].bytes, qz::quenby::kRecordSize);
  }
  *table = out;
  *count = static_cast<int>(records.size());
  return 0;
}

// Compares each export's type with the pointer type callers bind it to, so a changed signature
// stops the build instead of breaking calls at run time.
#define QZ_QUENBY_SIGNATURE(name, result, params) \
  static_assert(std::is_same_v<decltype(&name), QuenbyApi::name##_fn>, #name " differs from backendapi.h");
QZ_QUENBY_REQUIRED(QZ_QUENBY_SIGNATURE)
#undef QZ_QUENBY_SIGNATURE
