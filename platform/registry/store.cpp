#include "registry/store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/codepage.h"
#include "base/environment.h"
#include "base/winerror.h"
#include "kernel/clock.h"
#include "registry/bootkeys.h"
#include "registry/registry.h"

namespace qz::registry {

std::string Utf16LeBytes(std::u16string_view text) {
  std::string out(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

std::u16string Utf16FromLeBytes(std::string_view bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

namespace {

// Marks a database as ours; any other SQLite file under the name is refused as corrupt.
constexpr int kApplicationId = 0x515A5247;  // "QZRG"
constexpr int kSchemaVersion = 1;
// Writers wait this long for each other inside SQLite, and retry whole transactions up to kBusyDeadline.
constexpr int kBusyTimeoutMs = 5000;
constexpr auto kBusyDeadline = std::chrono::seconds(30);

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  vboot TEXT,
  class BLOB NOT NULL DEFAULT x'',
  depth INTEGER NOT NULL,
  written INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);
CREATE INDEX IF NOT EXISTS vals_by_order ON vals(key, id);
CREATE TABLE IF NOT EXISTS generation(n INTEGER NOT NULL);
INSERT INTO generation SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM generation);
)SQL";

// Read-cache limits: entries and bytes held, and the largest value worth keeping.
constexpr size_t kCacheMaxEntries = 4096;
constexpr size_t kCacheMaxBytes = 4u << 20;
constexpr size_t kCacheMaxValueBytes = 64u << 10;

struct RootRow {
  KeyId id;
  const char* name;
};
constexpr RootRow kRoots[] = {
    {kLocalMachineId, "HKEY_LOCAL_MACHINE"}, {kCurrentUserId, "HKEY_CURRENT_USER"},     {kUsersId, "HKEY_USERS"},
    {kDynDataId, "HKEY_DYN_DATA"},           {kCurrentConfigId, "HKEY_CURRENT_CONFIG"},
};

// Names as stored: UTF-16LE bytes.
std::string NameBytes(std::u16string_view name) { return Utf16LeBytes(name); }

// One folded unit of the lookup form; ASCII, nearly every name, folds inline.
char16_t FoldUnit(char16_t u) {
  return u < 0x80 ? static_cast<char16_t>(u >= 'A' && u <= 'Z' ? u + 32 : u) : FoldUtf16(u);
}

void PutFolded(char* out, char16_t c) {
  out[0] = static_cast<char>(c >> 8);
  out[1] = static_cast<char>(c & 0xFF);
}

// The lookup and ordering form: folded UTF-16 units, big-endian, so byte order is unit order.
std::string FoldBytes(std::u16string_view name) {
  std::string out(name.size() * 2, '\0');
  for (size_t i = 0; i < name.size(); ++i) PutFolded(&out[2 * i], FoldUnit(name[i]));
  return out;
}

// Each 1252 byte's folded UTF-16 unit.
const char16_t* AnsiFoldTable() {
  static const auto* table = [] {
    auto* t = new char16_t[256];
    for (int c = 0; c < 256; ++c) {
      t[c] = FoldUnit(static_cast<char16_t>(c < 0x80 ? c : Cp1252ToCodePoint(static_cast<unsigned char>(c))));
    }
    return t;
  }();
  return table;
}

uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The read cache's hash: eight bytes a step with a multiply, and a final mix so the low bits the table
// masks by depend on every byte.
uint64_t CacheHash(std::string_view k) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = k.size() * kMul;
  size_t i = 0;
  for (; i + 8 < k.size(); i += 8) h = (h ^ Load64(k.data() + i)) * kMul;
  // The last eight bytes, overlapping those before: every key holds at least the id's eight.
  h = (h ^ Load64(k.data() + k.size() - 8)) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

// Equal keys (both at least eight bytes), compared a word at a time inline.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 < a.size(); i += 8) {
    if (Load64(a.data() + i) != Load64(b.data() + i)) return false;
  }
  return Load64(a.data() + a.size() - 8) == Load64(b.data() + b.size() - 8);
}

std::u16string NameFromBlob(sqlite3_stmt* st, int col) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
  const int n = sqlite3_column_bytes(st, col);
  return p && n > 0 ? Utf16FromLeBytes(std::string_view(p, static_cast<size_t>(n))) : std::u16string();
}

std::string BytesFromBlob(sqlite3_stmt* st, int col) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
  int n = sqlite3_column_bytes(st, col);
  return p && n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// A key's last-write time: the platform's wall clock, in FILETIME units.
int64_t NowFileTime() { return static_cast<int64_t>(Clock::WallFileTime()); }

FILETIME ToFileTime(int64_t t) {
  auto u = static_cast<uint64_t>(t);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }
bool IsCorrupt(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

}  // namespace

// A cached statement, reset and unbound when the scope ends so it can be used again.
class Store::Stmt {
 public:
  Stmt(Store& store, const char* sql) : store_(store), st_(store.Prepared(sql)) {}
  ~Stmt() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(st_, i, v)); }
  Stmt& BindText(int i, std::string_view v) {
    return Check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // A zero-length blob needs a non-null pointer, or SQLite binds NULL.
  Stmt& BindBlob(int i, std::string_view v) {
    static const char kEmpty = 0;
    return Check(
        sqlite3_bind_blob(st_, i, v.empty() ? &kEmpty : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Stmt& BindNull(int i) { return Check(sqlite3_bind_null(st_, i)); }
  // True for a row, false when done; throws on any error.
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError{sqlite3_extended_errcode(store_.db_)};
  }
  void Run() {
    while (Step()) {
    }
  }
  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  sqlite3_stmt* raw() const { return st_; }

 private:
  Stmt& Check(int rc) {
    if (rc != SQLITE_OK) throw SqlError{rc};
    return *this;
  }
  Store& store_;
  sqlite3_stmt* st_;
};

Store::~Store() { CloseLocked(); }

void Store::Reopen() {
  std::lock_guard lock(mutex_);
  CloseLocked();
  UnmapGenerationLocked();
  fatal_ = 0;
  reportedCorrupt_ = false;
}

void Store::CloseLocked() {
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  healthy_.store(false, std::memory_order_relaxed);
  classesRoot_ = 0;
  cache_.Clear();
  cacheBytes_ = 0;
  cacheStamp_ = -1;
}

// The published generation lives in a small file beside the database, mapped shared by every process
// of the root. Without it (it cannot be made or mapped) reads simply always go to the database.
void Store::MapGenerationLocked() {
  if (generation_) return;
  std::string path = RootDir() + "/registry.gen";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(uint64_t))) {
    if (ftruncate(fd, sizeof(uint64_t)) != 0) st.st_size = -1;
  }
  void* p = st.st_size < 0 ? MAP_FAILED : mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p != MAP_FAILED) generation_ = static_cast<uint64_t*>(p);
}

void Store::UnmapGenerationLocked() {
  if (generation_) munmap(generation_, sizeof(uint64_t));
  generation_ = nullptr;
}

int64_t Store::PublishedGeneration() const {
  if (!generation_) return -2;  // never equal to a stamp
  return static_cast<int64_t>(std::atomic_ref<uint64_t>(*generation_).load(std::memory_order_acquire));
}

void Store::PublishLocked(int64_t generation) {
  if (!generation_) return;
  std::atomic_ref<uint64_t>(*generation_).store(static_cast<uint64_t>(generation), std::memory_order_release);
}

int64_t Store::StoredGenerationTx() {
  Stmt s(*this, "SELECT n FROM generation");
  return s.Step() ? s.Int(0) : -1;
}

sqlite3_stmt* Store::Prepared(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) throw SqlError{rc};
  statements_.emplace(sql, st);
  return st;
}

void Store::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqlError{sqlite3_extended_errcode(db_)};
}

// Maps an SQLite failure to the registry's codes. Corruption is sticky: the file is left exactly as it
// is, reported once, and every later call fails the same way.
LONG Store::Fail(int rc) {
  if (IsCorrupt(rc)) {
    fatal_ = ERROR_REGISTRY_CORRUPT;
    healthy_.store(false, std::memory_order_relaxed);
    if (!reportedCorrupt_) {
      reportedCorrupt_ = true;
      std::fprintf(stderr,
                   "registry: %s is damaged or is not a registry database (%s); it is left untouched and "
                   "every registry call fails with ERROR_REGISTRY_CORRUPT until it is repaired or removed\n",
                   path_.c_str(), sqlite3_errstr(rc));
    }
    return ERROR_REGISTRY_CORRUPT;
  }
  if ((rc & 0xFF) == SQLITE_NOMEM) return ERROR_NOT_ENOUGH_MEMORY;
  return ERROR_REGISTRY_IO_FAILED;
}

void Store::RollbackIfOpen() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs body in one write transaction. Busy neighbours are waited for (SQLite's busy timeout, then whole
// retries until kBusyDeadline), so a caller never sees a busy error while other processes write.
template <class Body>
LONG Store::Write(Body&& body) {
  auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (;;) {
    try {
      Stmt(*this, "BEGIN IMMEDIATE").Run();
      int64_t changesBefore = sqlite3_total_changes64(db_);
      LONG result = body();
      if (result == ERROR_SUCCESS) {
        if (sqlite3_total_changes64(db_) != changesBefore) {
          Stmt(*this, "UPDATE generation SET n = n + 1").Run();
          Stmt bump(*this, "SELECT n FROM generation");
          // Published before the commit, while this process holds the write lock: a reader that sees
          // the new number before the commit lands reads the old rows under the old number, which no
          // longer matches, so it cannot keep them.
          if (bump.Step()) PublishLocked(bump.Int(0));
        }
        Stmt(*this, "COMMIT").Run();
      } else {
        Stmt(*this, "ROLLBACK").Run();
      }
      return result;
    } catch (const SqlError& e) {
      RollbackIfOpen();
      if (IsBusy(e.rc) && std::chrono::steady_clock::now() < deadline) continue;
      return Fail(e.rc);
    } catch (const std::bad_alloc&) {
      RollbackIfOpen();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
}

template <class Body>
LONG Store::Read(Body&& body) {
  auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (;;) {
    try {
      return body();
    } catch (const SqlError& e) {
      RollbackIfOpen();
      if (IsBusy(e.rc) && std::chrono::steady_clock::now() < deadline) continue;
      return Fail(e.rc);
    } catch (const std::bad_alloc&) {
      RollbackIfOpen();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
}

LONG Store::Ready() {
  if (healthy_.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  std::lock_guard lock(mutex_);
  return EnsureOpenLocked();
}

LONG Store::EnsureOpenLocked() {
  if (fatal_) return fatal_;
  if (db_) return ERROR_SUCCESS;
  LONG rc = OpenDatabaseLocked();
  if (rc != ERROR_SUCCESS) {
    // Only damage is final (Fail records it); anything else is tried again by the next call.
    CloseLocked();
    return fatal_ ? fatal_ : rc;
  }
  healthy_.store(!fatal_, std::memory_order_release);
  return ERROR_SUCCESS;
}

LONG Store::OpenDatabaseLocked() {
  path_ = RootDir() + "/registry.db";
  boot_ = BootId();
  std::error_code ec;
  bool existed = std::filesystem::exists(path_, ec);
  // An existing file is never created anew: a damaged one must fail, not be replaced.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (existed ? 0 : SQLITE_OPEN_CREATE);
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return Fail(rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // Reading the schema first finds a file that is not a database before anything writes to it.
    {
      Stmt probe(*this, "SELECT count(*) FROM sqlite_schema");
      probe.Step();
      bool fresh = probe.Int(0) == 0;
      Stmt app(*this, "PRAGMA application_id");
      app.Step();
      if (!fresh && app.Int(0) != kApplicationId) throw SqlError{SQLITE_NOTADB};
    }
    {
      Stmt check(*this, "PRAGMA quick_check(1)");
      check.Step();
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.raw(), 0));
      if (!text || std::strcmp(text, "ok") != 0) throw SqlError{SQLITE_CORRUPT};
    }
    auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
    for (;;) {
      // Switching to WAL takes a lock that a starting neighbour may hold for a moment.
      int jr = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (jr == SQLITE_OK) break;
      int err = sqlite3_extended_errcode(db_);
      if (!IsBusy(err) || std::chrono::steady_clock::now() >= deadline) throw SqlError{err};
    }
    // NORMAL in WAL mode: a commit survives the death of any process (the WAL is in the page cache and
    // is recovered by the next opener); only a power loss may drop the last commits, never corrupt.
    Exec("PRAGMA synchronous=NORMAL");
    Exec("PRAGMA foreign_keys=ON");
  } catch (const SqlError& e) {
    return Fail(e.rc);
  }
  MapGenerationLocked();
  return Write([&] {
    PrepareSchemaAndBoot();
    return ERROR_SUCCESS;
  });
}

void Store::PrepareSchemaAndBoot() {
  Exec(kSchema);
  // Brings the shared number in line with the database, should the file beside it be new.
  PublishLocked(StoredGenerationTx());
  {
    Stmt v(*this, "PRAGMA user_version");
    v.Step();
    if (v.Int(0) == 0) {
      Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    }
  }
  for (const RootRow& r : kRoots) {
    std::u16string name = Cp1252ToUtf16(r.name);
    Stmt ins(*this, "INSERT OR IGNORE INTO keys(id, parent, name, fold, depth) VALUES(?1, NULL, ?2, ?3, 0)");
    ins.Bind(1, r.id).BindBlob(2, NameBytes(name)).BindBlob(3, FoldBytes(name)).Run();
  }
  KeyId classes = 0;
  DWORD disposition = 0;
  CreatePathTx(kLocalMachineId, Path{u"SOFTWARE", u"Classes"}, false, u"", classes, disposition);
  classesRoot_ = classes;

  std::string stored;
  {
    Stmt b(*this, "SELECT v FROM meta WHERE k = 'boot'");
    if (b.Step()) stored = BytesFromBlob(b.raw(), 0);
  }
  if (stored != boot_) {
    // A new boot: volatile keys of earlier boots go (with their values and sub-keys, which are
    // volatile too), and what the system writes at boot is written again.
    Stmt purge(*this, "DELETE FROM keys WHERE vboot IS NOT NULL AND vboot <> ?1");
    purge.BindText(1, boot_).Run();
    WriteBootKeys();
    Stmt set(*this, "INSERT OR REPLACE INTO meta(k, v) VALUES('boot', ?1)");
    set.BindText(1, boot_).Run();
  }
}

void Store::WriteBootKeys() {
  for (const BootKey& key : BootKeys()) {
    KeyId id = 0;
    DWORD disposition = 0;
    CreatePathTx(key.root == BootRoot::LocalMachine ? kLocalMachineId : kDynDataId, key.path, true, u"", id,
                 disposition);
    for (const BootValue& v : key.values) SetValueTx(id, v.name, v.type, v.data);
  }
}

KeyId Store::ClassesRootId() {
  std::lock_guard lock(mutex_);
  if (EnsureOpenLocked() != ERROR_SUCCESS) return 0;
  bool exists = false;
  if (Read([&] {
        exists = KeyExistsTx(classesRoot_);
        return ERROR_SUCCESS;
      }) != ERROR_SUCCESS) {
    return 0;
  }
  if (!exists) {
    // Someone deleted HKLM\SOFTWARE\Classes; HKEY_CLASSES_ROOT makes it again.
    KeyId id = 0;
    if (Write([&] {
          DWORD d = 0;
          return CreatePathTx(kLocalMachineId, Path{u"SOFTWARE", u"Classes"}, false, u"", id, d);
        }) != ERROR_SUCCESS) {
      return 0;
    }
    classesRoot_ = id;
  }
  return classesRoot_;
}

bool Store::KeyExistsTx(KeyId key) {
  Stmt s(*this, "SELECT 1 FROM keys WHERE id = ?1");
  return s.Bind(1, key).Step();
}

bool Store::FindChildTx(KeyId parent, const std::u16string& name, KeyId& child, bool& isVolatile, int& depth) {
  Stmt s(*this, "SELECT id, vboot IS NOT NULL, depth FROM keys WHERE parent = ?1 AND fold = ?2");
  if (!s.Bind(1, parent).BindBlob(2, FoldBytes(name)).Step()) return false;
  child = s.Int(0);
  isVolatile = s.Int(1) != 0;
  depth = static_cast<int>(s.Int(2));
  return true;
}

KeyId Store::InsertKeyTx(KeyId parent, const std::u16string& name, bool isVolatile, std::u16string_view keyClass,
                         int depth) {
  Stmt s(*this,
         "INSERT INTO keys(parent, name, fold, vboot, class, depth, written) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  s.Bind(1, parent).BindBlob(2, NameBytes(name)).BindBlob(3, FoldBytes(name));
  if (isVolatile) {
    s.BindText(4, boot_);
  } else {
    s.BindNull(4);
  }
  s.BindBlob(5, NameBytes(keyClass)).Bind(6, depth).Bind(7, NowFileTime()).Run();
  return sqlite3_last_insert_rowid(db_);
}

LONG Store::CreatePathTx(KeyId parent, const Path& path, bool isVolatile, std::u16string_view keyClass, KeyId& out,
                         DWORD& disposition) {
  bool parentVolatile = false;
  int depth = 0;
  {
    Stmt s(*this, "SELECT vboot IS NOT NULL, depth FROM keys WHERE id = ?1");
    if (!s.Bind(1, parent).Step()) return ERROR_KEY_DELETED;
    parentVolatile = s.Int(0) != 0;
    depth = static_cast<int>(s.Int(1));
  }
  KeyId current = parent;
  disposition = REG_OPENED_EXISTING_KEY;
  for (const std::u16string& name : path) {
    KeyId child = 0;
    bool childVolatile = false;
    int childDepth = 0;
    if (FindChildTx(current, name, child, childVolatile, childDepth)) {
      current = child;
      parentVolatile = childVolatile;
      depth = childDepth;
      continue;
    }
    if (parentVolatile && !isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    if (depth + 1 > kMaxDepth) return ERROR_INVALID_PARAMETER;
    ++depth;
    current = InsertKeyTx(current, name, isVolatile, keyClass, depth);
    parentVolatile = isVolatile;
    disposition = REG_CREATED_NEW_KEY;
  }
  out = current;
  return ERROR_SUCCESS;
}

void Store::TouchTx(KeyId key) {
  Stmt s(*this, "UPDATE keys SET written = ?2 WHERE id = ?1");
  s.Bind(1, key).Bind(2, NowFileTime()).Run();
}

void Store::SetValueTx(KeyId key, std::u16string_view name, DWORD type, std::string_view data) {
  // An existing value keeps its row, so it keeps its place in the creation order and its name's case.
  Stmt s(*this,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.Bind(1, key).BindBlob(2, NameBytes(name)).BindBlob(3, FoldBytes(name)).Bind(4, type).BindBlob(5, data).Run();
  TouchTx(key);
}

LONG Store::CheckKey(KeyId key) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Read([&] { return KeyExistsTx(key) ? ERROR_SUCCESS : ERROR_KEY_DELETED; });
}

LONG Store::OpenKey(KeyId parent, const Path& path, KeyId& out) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Read([&]() -> LONG {
    Stmt(*this, "BEGIN").Run();
    KeyId current = parent;
    if (!KeyExistsTx(current)) {
      Stmt(*this, "COMMIT").Run();
      return ERROR_KEY_DELETED;
    }
    for (const std::u16string& name : path) {
      KeyId child = 0;
      bool vol = false;
      int depth = 0;
      if (!FindChildTx(current, name, child, vol, depth)) {
        Stmt(*this, "COMMIT").Run();
        return ERROR_FILE_NOT_FOUND;
      }
      current = child;
    }
    Stmt(*this, "COMMIT").Run();
    out = current;
    return ERROR_SUCCESS;
  });
}

LONG Store::CreateKey(KeyId parent, const Path& path, bool isVolatile, std::u16string_view keyClass, KeyId& out,
                      DWORD& disposition) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Write([&] { return CreatePathTx(parent, path, isVolatile, keyClass, out, disposition); });
}

LONG Store::DeleteKey(KeyId parent, const Path& path) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Write([&]() -> LONG {
    if (!KeyExistsTx(parent)) return ERROR_KEY_DELETED;
    KeyId current = parent;
    for (const std::u16string& name : path) {
      KeyId child = 0;
      bool vol = false;
      int depth = 0;
      if (!FindChildTx(current, name, child, vol, depth)) return ERROR_FILE_NOT_FOUND;
      current = child;
    }
    if (current <= kCurrentConfigId) return ERROR_ACCESS_DENIED;  // a root
    // The whole subtree goes, values included (the foreign keys cascade), as the system's callers
    // expect when they remove a key they registered with everything below it.
    Stmt del(*this, "DELETE FROM keys WHERE id = ?1");
    del.Bind(1, current).Run();
    return ERROR_SUCCESS;
  });
}

namespace {

// A folded unit as UTF-8 (a lone surrogate as if it were a code point): prefix-free, so keys of
// different names never meet.
char* PutUtf8(char* out, char16_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Eight ASCII bytes with A-Z lowered, or false if any byte is not ASCII.
bool LowerAscii8(uint64_t& w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  if (w & kHigh) return false;
  // A byte's high bit is set where it is at least 'A' and at most 'Z'; no sum carries into the next.
  const uint64_t upper = (w + (0x80 - 'A') * kOnes) & ~(w + (0x80 - 'Z' - 1) * kOnes) & kHigh;
  w |= upper >> 2;
  return true;
}

}  // namespace

LookupName::LookupName(std::u16string_view name) : wide_(name), chars_(name.size()) {
  char* const start = Reserve(sizeof(KeyId) + 3 * name.size());
  char* out = start + sizeof(KeyId);
  for (char16_t u : name) out = PutUtf8(out, FoldUnit(u));
  size_ = static_cast<size_t>(out - start);
}

LookupName::LookupName(const char* ansi, size_t n) : ansi_(ansi), chars_(n) {
  char* const start = Reserve(sizeof(KeyId) + 3 * n);
  char* out = start + sizeof(KeyId);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = Load64(ansi + i);
    if (!LowerAscii8(w)) break;
    std::memcpy(out, &w, sizeof w);
    out += sizeof w;
  }
  const char16_t* fold = AnsiFoldTable();
  for (; i < n; ++i) out = PutUtf8(out, fold[static_cast<unsigned char>(ansi[i])]);
  size_ = static_cast<size_t>(out - start);
}

std::string LookupName::Folded() const {
  if (!ansi_) return FoldBytes(wide_);
  std::string out(2 * chars_, '\0');
  const char16_t* fold = AnsiFoldTable();
  for (size_t i = 0; i < chars_; ++i) PutFolded(&out[2 * i], fold[static_cast<unsigned char>(ansi_[i])]);
  return out;
}

// The slot holding key, or the free one it would go in.
[[gnu::always_inline]] inline size_t Store::ReadCache::SlotFor(std::string_view key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used || (s.hash == hash && SameKey(s.key, key))) return i;
  }
}

[[gnu::always_inline]] inline const Store::Cached* Store::ReadCache::Find(std::string_view key, uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const Slot& s = slots_[SlotFor(key, hash)];
  return s.used ? &s.entry : nullptr;
}

bool Store::ReadCache::Put(std::string_view key, uint64_t hash, Cached entry) {
  // At most half full, so probes stay short and one slot is always free.
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (Slot& s : old) {
      if (s.used) slots_[SlotFor(s.key, s.hash)] = std::move(s);
    }
  }
  Slot& s = slots_[SlotFor(key, hash)];
  const bool added = !s.used;
  if (added) {
    s.used = true;
    s.hash = hash;
    s.key.assign(key);
    ++used_;
  }
  s.entry = std::move(entry);
  return added;
}

void Store::ReadCache::Clear() {
  slots_.clear();
  used_ = 0;
}

// Reads are served from this process's cache while the published generation still equals the one
// the cached rows were read under; any write by any process of the root changes it.
LONG Store::QueryValueWith(KeyId key, LookupName& name, Sink sink, void* context) {
  const std::string_view cacheKey = name.CacheKey(key);
  const uint64_t hash = CacheHash(cacheKey);
  std::lock_guard lock(mutex_);
  if (fatal_ || !db_) {
    if (LONG r = EnsureOpenLocked()) return r;
  }
  if (cacheStamp_ >= 0 && PublishedGeneration() == cacheStamp_) {
    if (const Cached* hit = cache_.Find(cacheKey, hash)) {
      return hit->result == ERROR_SUCCESS ? sink(context, hit->type, hit->data) : hit->result;
    }
  }
  DWORD type = 0;
  std::string data;
  LONG result = Read([&]() -> LONG {
    Stmt(*this, "BEGIN").Run();
    int64_t stamp = StoredGenerationTx();
    LONG found = ERROR_FILE_NOT_FOUND;
    {
      Stmt s(*this, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
      if (s.Bind(1, key).BindBlob(2, name.Folded()).Step()) {
        type = static_cast<DWORD>(s.Int(0));
        data = BytesFromBlob(s.raw(), 1);
        found = ERROR_SUCCESS;
      }
    }
    if (found != ERROR_SUCCESS && !KeyExistsTx(key)) found = ERROR_KEY_DELETED;
    Stmt(*this, "COMMIT").Run();
    Remember(stamp, cacheKey, hash, found, type, data);
    return found;
  });
  return result == ERROR_SUCCESS ? sink(context, type, data) : result;
}

void Store::Remember(int64_t stamp, std::string_view cacheKey, uint64_t hash, LONG result, DWORD type,
                     std::string_view data) {
  if (!generation_ || stamp < 0) return;
  if (stamp != cacheStamp_ || cache_.size() >= kCacheMaxEntries || cacheBytes_ > kCacheMaxBytes) {
    cache_.Clear();
    cacheBytes_ = 0;
    cacheStamp_ = stamp;
  }
  if (result == ERROR_KEY_DELETED || data.size() > kCacheMaxValueBytes) return;
  size_t bytes = cacheKey.size() + (result == ERROR_SUCCESS ? data.size() : 0);
  Cached entry{result, type, result == ERROR_SUCCESS ? std::string(data) : std::string()};
  if (cache_.Put(cacheKey, hash, std::move(entry))) cacheBytes_ += bytes;
}

LONG Store::SetValue(KeyId key, std::u16string_view name, DWORD type, std::string_view data) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Write([&]() -> LONG {
    if (!KeyExistsTx(key)) return ERROR_KEY_DELETED;
    SetValueTx(key, name, type, data);
    return ERROR_SUCCESS;
  });
}

LONG Store::DeleteValue(KeyId key, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Write([&]() -> LONG {
    if (!KeyExistsTx(key)) return ERROR_KEY_DELETED;
    Stmt s(*this, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, key).BindBlob(2, FoldBytes(name)).Run();
    if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
    TouchTx(key);
    return ERROR_SUCCESS;
  });
}

LONG Store::EnumKey(KeyId key, DWORD index, SubKeyEntry& out) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Read([&]() -> LONG {
    {
      Stmt s(*this, "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
      if (s.Bind(1, key).Bind(2, index).Step()) {
        out.name = NameFromBlob(s.raw(), 0);
        out.keyClass = NameFromBlob(s.raw(), 1);
        out.lastWrite = ToFileTime(s.Int(2));
        return ERROR_SUCCESS;
      }
    }
    return KeyExistsTx(key) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  });
}

LONG Store::EnumValue(KeyId key, DWORD index, ValueEntry& out) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Read([&]() -> LONG {
    {
      Stmt s(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
      if (s.Bind(1, key).Bind(2, index).Step()) {
        out.name = NameFromBlob(s.raw(), 0);
        out.type = static_cast<DWORD>(s.Int(1));
        out.data = BytesFromBlob(s.raw(), 2);
        return ERROR_SUCCESS;
      }
    }
    return KeyExistsTx(key) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  });
}

LONG Store::QueryInfo(KeyId key, KeyInfo& out) {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  return Read([&]() -> LONG {
    Stmt(*this, "BEGIN").Run();
    bool found = false;
    {
      Stmt k(*this, "SELECT class, written FROM keys WHERE id = ?1");
      found = k.Bind(1, key).Step();
      if (found) {
        out.keyClass = NameFromBlob(k.raw(), 0);
        out.lastWrite = ToFileTime(k.Int(1));
      }
    }
    if (!found) {
      Stmt(*this, "COMMIT").Run();
      return ERROR_KEY_DELETED;
    }
    {
      Stmt s(*this,
             "SELECT count(*), coalesce(max(length(name)), 0) / 2, coalesce(max(length(class)), 0) / 2 "
             "FROM keys WHERE parent = ?1");
      s.Bind(1, key).Step();
      out.subKeys = static_cast<DWORD>(s.Int(0));
      out.maxSubKeyLen = static_cast<DWORD>(s.Int(1));
      out.maxClassLen = static_cast<DWORD>(s.Int(2));
    }
    {
      // For text the larger of the stored UTF-16 size and the ANSI size with a terminator, so a buffer
      // sized from it holds the value through either function.
      Stmt s(*this,
             "SELECT count(*), coalesce(max(length(name)), 0) / 2, coalesce(max(CASE WHEN type IN (1, 2, 7) "
             "THEN max(length(data), length(data) / 2 + 1) ELSE length(data) END), 0) FROM vals WHERE key = ?1");
      s.Bind(1, key).Step();
      out.values = static_cast<DWORD>(s.Int(0));
      out.maxValueNameLen = static_cast<DWORD>(s.Int(1));
      out.maxValueLen = static_cast<DWORD>(s.Int(2));
    }
    Stmt(*this, "COMMIT").Run();
    return ERROR_SUCCESS;
  });
}

LONG Store::Flush() {
  std::lock_guard lock(mutex_);
  if (LONG r = EnsureOpenLocked()) return r;
  // Copies the WAL into the database and syncs both, so everything so far survives a power loss.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return rc == SQLITE_OK || IsBusy(rc) ? ERROR_SUCCESS : Fail(rc);
}

}  // namespace qz::registry
