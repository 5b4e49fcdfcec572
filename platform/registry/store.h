// The registry store: one SQLite database per root ($QZ_ROOT/registry.db), shared by every process
// under that root. Keys and values are rows; names are kept as UTF-16 with a folded copy for
// case-insensitive lookup and ordering; data is kept byte for byte as given.
//
// Every write transaction bumps a generation number kept in the database and publishes it, before it
// commits, in a small shared file; value reads are cached per process and served while the published
// number still matches the one they were read under, so other processes' writes are always seen. The
// shared file must stay in place while processes of the root run (a process that maps a new one no
// longer tells the others of its writes).
//
// Threading: one store (one connection) per process. Every public method takes mutex_, so the store
// may be used from any thread; SQLite sees one caller at a time.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/wintypes.h"

namespace qz::registry {

using KeyId = int64_t;
using Path = std::vector<std::u16string>;

// UTF-16 text as the little-endian bytes it is stored in, and back (a trailing odd byte is dropped).
std::string Utf16LeBytes(std::u16string_view text);
std::u16string Utf16FromLeBytes(std::string_view bytes);

// Fixed ids of the root keys in every database.
inline constexpr KeyId kLocalMachineId = 1;
inline constexpr KeyId kCurrentUserId = 2;
inline constexpr KeyId kUsersId = 3;
inline constexpr KeyId kDynDataId = 4;
inline constexpr KeyId kCurrentConfigId = 5;

// Limits of names, depth and value sizes; anything larger is refused with ERROR_INVALID_PARAMETER.
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;
inline constexpr int kMaxDepth = 512;
inline constexpr size_t kMaxValueBytes = 1u << 20;

struct KeyInfo {
  DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0;
  DWORD values = 0, maxValueNameLen = 0, maxValueLen = 0;
  std::u16string keyClass;
  FILETIME lastWrite{};
};

struct SubKeyEntry {
  std::u16string name, keyClass;
  FILETIME lastWrite{};
};

struct ValueEntry {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

class Store {
 public:
  // The process's store, opened on first use.
  static Store& Instance();

  // Closes the connection; the next call opens $QZ_ROOT/registry.db again with the current boot id.
  void Reopen();

  // ERROR_SUCCESS, or the error every call must give (a corrupt or unopenable database). Takes no lock
  // while the database is open and sound.
  LONG Ready();

  KeyId ClassesRootId();
  LONG CheckKey(KeyId key);
  LONG OpenKey(KeyId parent, const Path& path, KeyId& out);
  LONG CreateKey(KeyId parent, const Path& path, bool isVolatile, std::u16string_view keyClass, KeyId& out,
                 DWORD& disposition);
  LONG DeleteKey(KeyId parent, const Path& path);
  LONG QueryValue(KeyId key, std::u16string_view name, DWORD& type, std::string& data);
  LONG SetValue(KeyId key, std::u16string_view name, DWORD type, std::string_view data);
  LONG DeleteValue(KeyId key, std::u16string_view name);
  LONG EnumKey(KeyId key, DWORD index, SubKeyEntry& out);
  LONG EnumValue(KeyId key, DWORD index, ValueEntry& out);
  LONG QueryInfo(KeyId key, KeyInfo& out);
  LONG Flush();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  Store() = default;
  ~Store();

  class Stmt;
  struct SqlError {
    int rc;
  };

  LONG EnsureOpenLocked();
  LONG OpenDatabaseLocked();
  void CloseLocked();
  void MapGenerationLocked();
  void UnmapGenerationLocked();
  int64_t PublishedGeneration() const;
  int64_t StoredGenerationTx();
  void PublishLocked(int64_t generation);
  void Remember(int64_t stamp, std::string cacheKey, LONG result, DWORD type, const std::string& data);
  void RollbackIfOpen();
  void PrepareSchemaAndBoot();
  void WriteBootKeys();
  sqlite3_stmt* Prepared(const char* sql);
  void Exec(const char* sql);
  LONG Fail(int rc);

  template <class Body>
  LONG Write(Body&& body);
  template <class Body>
  LONG Read(Body&& body);

  // Inside a transaction.
  bool KeyExistsTx(KeyId key);
  bool FindChildTx(KeyId parent, const std::u16string& name, KeyId& child, bool& isVolatile, int& depth);
  KeyId InsertKeyTx(KeyId parent, const std::u16string& name, bool isVolatile, std::u16string_view keyClass, int depth);
  LONG CreatePathTx(KeyId parent, const Path& path, bool isVolatile, std::u16string_view keyClass, KeyId& out,
                    DWORD& disposition);
  void SetValueTx(KeyId key, std::u16string_view name, DWORD type, std::string_view data);
  void TouchTx(KeyId key);

  std::mutex mutex_;
  std::atomic<bool> healthy_{false};  // db_ open and fatal_ clear; written under mutex_
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string boot_;
  LONG fatal_ = 0;                // sticky error after a failed open or a corrupt read
  bool reportedCorrupt_ = false;  // the stderr message is written once per process
  KeyId classesRoot_ = 0;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;

  // The read cache: value lookups (key id and folded name) as read under generation cacheStamp_.
  struct Cached {
    LONG result;
    DWORD type;
    std::string data;
  };
  uint64_t* generation_ = nullptr;  // mapped from registry.gen, shared by the root's processes
  int64_t cacheStamp_ = -1;
  size_t cacheBytes_ = 0;
  // Looked up by a key built on the stack, so a hit allocates nothing.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, Cached, KeyHash, std::equal_to<>> cache_;
};

}  // namespace qz::registry
