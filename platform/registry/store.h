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
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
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

// A value name made ready for lookup: the read cache's key (a key id's bytes, then the name's folded
// UTF-16 units each as UTF-8, so ASCII names stay one byte a character) built in one pass over the
// caller's name, on the stack for usual names; and, for a miss, the folded form the store searches by.
class LookupName {
 public:
  explicit LookupName(std::u16string_view name);
  // 1252 text of n bytes.
  LookupName(const char* ansi, size_t n);
  LookupName(const LookupName&) = delete;
  LookupName& operator=(const LookupName&) = delete;

  size_t chars() const { return chars_; }
  // The id's bytes, then the name's.
  std::string_view CacheKey(KeyId id) {
    std::memcpy(p_, &id, sizeof id);
    return {p_, size_};
  }
  // Folded UTF-16 units, big-endian.
  std::string Folded() const;

 private:
  static constexpr size_t kInlineBytes = sizeof(KeyId) + 96;
  char* Reserve(size_t bytes) {
    if (bytes > kInlineBytes) {
      heap_.resize(bytes);
      p_ = heap_.data();
    }
    return p_;
  }

  const char* ansi_ = nullptr;
  std::u16string_view wide_;
  size_t chars_ = 0;
  size_t size_ = 0;
  char* p_ = inline_;
  std::string heap_;
  char inline_[kInlineBytes];
};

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
  static Store& Instance() {
    // Never destroyed: other areas' static objects may still close keys during exit.
    static Store* store = new Store;
    return *store;
  }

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
  // On success `take` gets the value's type and bytes, under the store's lock (so without a copy), and
  // its result is returned.
  template <class Take>
  LONG QueryValue(KeyId key, LookupName& name, Take&& take) {
    using F = std::remove_reference_t<Take>;
    return QueryValueWith(
        key, name, [](void* f, DWORD type, std::string_view data) { return (*static_cast<F*>(f))(type, data); }, &take);
  }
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
  using Sink = LONG (*)(void* context, DWORD type, std::string_view data);
  LONG QueryValueWith(KeyId key, LookupName& name, Sink sink, void* context);
  void Remember(int64_t stamp, std::string_view cacheKey, uint64_t hash, LONG result, DWORD type,
                std::string_view data);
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

  // The read cache: value lookups (key id and folded name) as read under generation cacheStamp_. Open
  // addressing over a power-of-two table, so a hit is an inline hash, a mask and a compare.
  struct Cached {
    LONG result = 0;
    DWORD type = 0;
    std::string data;
  };
  class ReadCache {
   public:
    const Cached* Find(std::string_view key, uint64_t hash) const;
    // False when the key was there already (its entry is replaced).
    bool Put(std::string_view key, uint64_t hash, Cached entry);
    void Clear();
    size_t size() const { return used_; }

   private:
    struct Slot {
      uint64_t hash = 0;
      bool used = false;
      std::string key;
      Cached entry;
    };
    size_t SlotFor(std::string_view key, uint64_t hash) const;
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };
  uint64_t* generation_ = nullptr;  // mapped from registry.gen, shared by the root's processes
  int64_t cacheStamp_ = -1;
  size_t cacheBytes_ = 0;
  ReadCache cache_;
};

}  // namespace qz::registry
