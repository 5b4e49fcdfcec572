// The Reg* functions: handle resolution, access rights, argument checks and the ANSI/UTF-16 forms,
// over the store (store.h), which does the SQL.
#include "registry/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "base/handles.h"
#include "registry/store.h"

using qz::registry::KeyId;
using qz::registry::Path;
using qz::registry::Store;

namespace {

// Key handles closed so far: a thread's remembered handle stands only while this is unchanged.
std::atomic<uint64_t> g_keysClosed{0};

// Calls are counted per thread, so counting one takes no bus lock; CallCount sums the live threads'
// counts and those of threads gone. Never destroyed: threads may still call during exit.
struct CallCounts {
  // Guards live and retired; the counters themselves are atomic.
  std::mutex mutex;
  // Each points into a running thread's ThreadCalls, which takes its entry out before its storage
  // goes.
  std::vector<const std::atomic<uint64_t>*> live;
  uint64_t retired = 0;
  std::atomic<uint64_t> late{0};  // calls of threads whose count was already retired (during their exit)
};
CallCounts& Counts() {
  static auto* counts = new CallCounts;
  return *counts;
}

// The platform library is loaded with the program, so its few thread-local words can sit in the
// static TLS block and be reached without a call.
#define QZ_REGISTRY_TLS __attribute__((tls_model("initial-exec")))

// One thread's counter: construction lists it in Counts().live, and destruction moves its total
// into retired.
struct ThreadCalls {
  std::atomic<uint64_t> n{0};
  ThreadCalls();
  ~ThreadCalls();
};
// Null until the thread's first counted call and again once its counter is gone; either way Count
// then goes to CountFirst.
QZ_REGISTRY_TLS thread_local std::atomic<uint64_t>* t_count = nullptr;
QZ_REGISTRY_TLS thread_local bool t_countRetired = false;

ThreadCalls::ThreadCalls() {
  std::lock_guard lock(Counts().mutex);
  Counts().live.push_back(&n);
}

ThreadCalls::~ThreadCalls() {
  CallCounts& c = Counts();
  // Adding to retired and leaving live happen under one lock, so CallCount finds these calls in
  // exactly one of the two places.
  std::lock_guard lock(c.mutex);
  c.retired += n.load(std::memory_order_relaxed);
  c.live.erase(std::find(c.live.begin(), c.live.end(), &n));
  // Calls made later in the thread's exit must not reach n any more: the null pointer sends them
  // to CountFirst, and the flag keeps CountFirst from touching the destroyed object.
  t_count = nullptr;
  t_countRetired = true;
}

// A thread's first call, or one made while the thread exits after its count was retired.
[[gnu::noinline]] void CountFirst() {
  if (t_countRetired) {
    Counts().late.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Built when the thread first gets here, so threads that never call a Reg* function are not
  // listed.
  thread_local ThreadCalls calls;
  t_count = &calls.n;
  calls.n.fetch_add(1, std::memory_order_relaxed);
}

// Every exported Reg* function calls this once on entry. They share the Impl helpers rather than
// calling each other, so that one call counts as one.
void Count() {
  if (std::atomic<uint64_t>* n = t_count) {
    // Only this thread writes its count, so a plain load and store suffice.
    n->store(n->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    CountFirst();
  }
}

// The generic rights are not kept on a handle; MapAccess replaces them with the registry's own.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
// The rights no handle under HKEY_DYN_DATA may use.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// An open key: which row it names and what the handle may do.
class KeyObject : public qz::HandleObject {
 public:
  KeyObject(KeyId id, REGSAM access, bool dynData) : id_(id), access_(access), dynData_(dynData) {}
  qz::ObjectKind Kind() const override { return qz::ObjectKind::RegistryKey; }
  // Makes every thread's t_lastKey stale, whichever key was closed. Without this a thread could go
  // on using a key through a handle that another thread has closed.
  void OnHandleClosed() override { g_keysClosed.fetch_add(1, std::memory_order_acq_rel); }
  KeyId id() const { return id_; }
  REGSAM access() const { return access_; }
  bool dynData() const { return dynData_; }

 private:
  // Constant for the life of the handle, which is what lets Resolve keep a copy of them per
  // thread.
  const KeyId id_;
  const REGSAM access_;
  const bool dynData_;
};

// What a handle comes down to: the store's id for the key, the rights held, and whether the key
// lies under HKEY_DYN_DATA.
struct Target {
  KeyId id = 0;
  REGSAM access = 0;
  bool dynData = false;
};

// The last key handle this thread resolved, so repeated calls through one open key skip the handle
// table. A token is issued again only after it was closed, and every close invalidates this.
struct LastKey {
  // 0 means nothing is remembered yet.
  uint32_t token = 0;
  // The value of g_keysClosed from just before the handle was looked up.
  uint64_t closed = 0;
  Target target;
};
QZ_REGISTRY_TLS thread_local LastKey t_lastKey;

// Goes by the number alone, without the handle table. HKEY_PERFORMANCE_DATA is in the range too,
// but Resolve refuses it.
bool IsPredefined(HKEY key) {
  auto v = reinterpret_cast<uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000006u;
}

// Turns a handle into a Target. The store must be ready before the handle is even looked at, so a
// store error wins over ERROR_INVALID_HANDLE. ERROR_SUCCESS is 0, which is why the callers can
// write "if (LONG r = ...) return r".
LONG Resolve(HKEY key, Target& out) {
  Store& store = Store::Instance();
  if (LONG r = store.Ready()) return r;
  if (IsPredefined(key)) {
    out.access = KEY_ALL_ACCESS;
    out.dynData = false;
    if (key == HKEY_LOCAL_MACHINE) {
      out.id = qz::registry::kLocalMachineId;
    } else if (key == HKEY_CURRENT_USER) {
      out.id = qz::registry::kCurrentUserId;
    } else if (key == HKEY_USERS) {
      out.id = qz::registry::kUsersId;
    } else if (key == HKEY_CURRENT_CONFIG) {
      out.id = qz::registry::kCurrentConfigId;
    } else if (key == HKEY_DYN_DATA) {
      out.id = qz::registry::kDynDataId;
      // Programs may only read here. The flag is handed on to every key opened beneath, so the
      // rule holds for the whole tree.
      out.access = KEY_READ;
      out.dynData = true;
    } else if (key == HKEY_CLASSES_ROOT) {
      out.id = store.ClassesRootId();
      // An id of 0 means there is no such key to use: the store's own error is reported if it has
      // one, else a general one.
      if (out.id == 0) return store.Ready() ? store.Ready() : ERROR_REGISTRY_IO_FAILED;
    } else {
      return ERROR_INVALID_HANDLE;  // HKEY_PERFORMANCE_DATA
    }
    return ERROR_SUCCESS;
  }
  const uint32_t token = qz::TokenOf(key);
  // Read before the lookup: a close after it leaves the remembered handle already stale.
  const uint64_t closed = g_keysClosed.load(std::memory_order_acquire);
  // If token 12 was remembered with the count at 5, it is reused while the count is 5. Any close
  // makes it 6, and the next call asks the table again and remembers the new count.
  if (token != 0 && t_lastKey.token == token && t_lastKey.closed == closed) {
    out = t_lastKey.target;
    return ERROR_SUCCESS;
  }
  auto object = qz::HandleTable::Instance().LookupAs<KeyObject>(token, qz::ObjectKind::RegistryKey);
  if (!object) return ERROR_INVALID_HANDLE;
  out.id = object->id();
  out.access = object->access();
  out.dynData = object->dynData();
  t_lastKey = {token, closed, out};
  return ERROR_SUCCESS;
}

// Resolves and checks that the handle holds every right in `needed`.
LONG ResolveFor(HKEY key, REGSAM needed, Target& out) {
  if (LONG r = Resolve(key, out)) return r;
  // All the needed rights must be there, not just one of them.
  if ((out.access & needed) != needed) return ERROR_ACCESS_DENIED;
  // Refuses writes under HKEY_DYN_DATA whatever rights the handle carries.
  if (out.dynData && (needed & kWriteRights)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Gives the rights a new handle will hold. The mask keeps the low 24 bits, which drops the generic
// bits and kMaximumAllowed once they have been translated: generic read with KEY_SET_VALUE becomes
// KEY_READ | KEY_SET_VALUE. Asking for the maximum gives KEY_ALL_ACCESS, which OpenImpl cuts down
// for HKEY_DYN_DATA.
REGSAM MapAccess(REGSAM access) {
  REGSAM mapped = access & 0x00FFFFFFu;
  if (access & kGenericRead) mapped |= KEY_READ;
  if (access & kGenericWrite) mapped |= KEY_WRITE;
  if (access & kGenericExecute) mapped |= KEY_EXECUTE;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
  return mapped & ~kMaximumAllowed;
}

LONG NewHandle(KeyId id, REGSAM access, bool dynData, PHKEY result) {
  uint32_t token = qz::HandleTable::Instance().Insert(std::make_shared<KeyObject>(id, access, dynData));
  // Token 0 means the table gave no handle. The caller's result is then still the null that
  // OpenImpl and CreateImpl put there first.
  if (token == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *result = qz::HandleOf<HKEY>(token);
  return ERROR_SUCCESS;
}

// Null reads as empty text, so a null sub-key means the key itself and a null value name the
// unnamed value.
std::u16string Wide(LPCSTR s) { return s ? qz::Cp1252ToUtf16(s) : std::u16string(); }
// Nothing is copied: the view is good only while the caller's string is.
std::u16string_view View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// "A\B\C" into its names. A leading backslash or an empty name is refused; one trailing backslash is
// allowed, as Win32 allows it.
LONG ParsePath(std::u16string_view s, Path& out) {
  out.clear();
  // No names at all stands for the key the path starts from.
  if (s.empty()) return ERROR_SUCCESS;
  if (s.front() == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(u'\\', start);
    if (end == std::u16string_view::npos) end = s.size();
    std::u16string_view name = s.substr(start, end - start);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > qz::registry::kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    // Checked before the name is added, so a path never holds more than kMaxDepth names.
    if (out.size() >= static_cast<size_t>(qz::registry::kMaxDepth)) return ERROR_INVALID_PARAMETER;
    out.emplace_back(name);
    // Steps over the backslash. In "A\B\" the start after B is 4, the length of the text, so the
    // loop ends without seeing an empty name. In the middle of a path two backslashes in a row do
    // give one, which is refused above.
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// The types whose data the A functions convert between 1252 and UTF-16LE; data of other types
// passes through byte for byte.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored UTF-16LE text as 1252 bytes, always ending in a zero byte (a trailing odd byte is dropped).
std::string AnsiFromStored(std::string_view stored) {
  std::string ansi = qz::Utf16ToCp1252(qz::registry::Utf16FromLeBytes(stored));
  // A value stored without a terminator, or with no data at all, still reaches an ANSI caller as
  // terminated text.
  if (ansi.empty() || ansi.back() != '\0') ansi.push_back('\0');
  return ansi;
}

// Hands data to a caller's (type, buffer, size) triple the Win32 way.
LONG Deliver(DWORD type, std::string_view bytes, LPDWORD typeOut, LPBYTE data, LPDWORD dataSize) {
  // The type is given even when the data does not fit.
  if (typeOut) *typeOut = type;
  auto n = static_cast<DWORD>(bytes.size());
  // Without a buffer this is a question about the size and succeeds.
  if (!data) {
    if (dataSize) *dataSize = n;
    return ERROR_SUCCESS;
  }
  // A caller that passes a buffer must pass a size too; the functions leading here check that
  // first. For "AB" with its zero, a buffer of 2 bytes is left untouched and the size is set to 3.
  if (*dataSize < n) {
    *dataSize = n;
    return ERROR_MORE_DATA;
  }
  // An empty view may have a null pointer, which memcpy must not be given even for no bytes.
  if (n) std::memcpy(data, bytes.data(), n);
  *dataSize = n;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *chars characters (terminator included); on success *chars
// is the length without the terminator.
template <class Char>
LONG DeliverName(const std::basic_string<Char>& name, Char* buf, LPDWORD chars) {
  if (!buf || !chars) return ERROR_INVALID_PARAMETER;
  // "Run" needs 4 characters: with 3 it fails and leaves *chars as it was, with 4 it succeeds and
  // sets *chars to 3.
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(buf, name.data(), name.size() * sizeof(Char));
  buf[name.size()] = Char(0);
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG OpenImpl(HKEY key, std::u16string_view subKey, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Target parent;
  // Resolve rather than ResolveFor: opening a sub-key asks for no particular right on the parent
  // handle.
  if (LONG r = Resolve(key, parent)) return r;
  Path path;
  if (LONG r = ParsePath(subKey, path)) return r;
  REGSAM rights = MapAccess(access);
  if (parent.dynData) {
    // Asking for the maximum under HKEY_DYN_DATA yields a handle without write rights, while
    // naming a write right outright is an error. KEY_ALL_ACCESS is therefore refused there.
    if (access & kMaximumAllowed) {
      rights &= ~kWriteRights;
    } else if (rights & kWriteRights) {
      return ERROR_ACCESS_DENIED;
    }
  }
  KeyId id = 0;
  if (LONG r = Store::Instance().OpenKey(parent.id, path, id)) return r;
  return NewHandle(id, rights, parent.dynData, result);
}

LONG CreateImpl(HKEY key, std::u16string_view subKey, std::u16string_view keyClass, DWORD options, REGSAM access,
                PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Volatile is the only option known; any other bit fails instead of being ignored.
  if (options & ~REG_OPTION_VOLATILE) return ERROR_INVALID_PARAMETER;
  Target parent;
  if (LONG r = Resolve(key, parent)) return r;
  // Even a key that exists cannot be opened this way under HKEY_DYN_DATA; programs have to use the
  // open functions.
  if (parent.dynData) return ERROR_ACCESS_DENIED;
  Path path;
  if (LONG r = ParsePath(subKey, path)) return r;
  if (keyClass.size() > qz::registry::kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
  Store& store = Store::Instance();
  KeyId id = 0;
  DWORD how = REG_OPENED_EXISTING_KEY;
  // Opening comes first, so an existing key keeps its class and volatility and the new ones given
  // here are not used.
  LONG r = store.OpenKey(parent.id, path, id);
  if (r == ERROR_FILE_NOT_FOUND) {
    // Only making a key needs the right to make sub-keys; opening an existing one does not.
    if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    r = store.CreateKey(parent.id, path, (options & REG_OPTION_VOLATILE) != 0, keyClass, id, how);
  }
  if (r) return r;
  // The flag is plainly false because parents under HKEY_DYN_DATA were turned away above.
  if (LONG h = NewHandle(id, MapAccess(access), false, result)) return h;
  if (disposition) *disposition = how;
  return ERROR_SUCCESS;
}

LONG QueryImpl(HKEY key, qz::registry::LookupName& name, bool ansi, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  if (name.chars() > qz::registry::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = ResolveFor(key, KEY_QUERY_VALUE, t)) return r;
  // The bytes are converted and copied out inside the callback, so no view of stored data is kept
  // after the store's call. For ANSI text the size reported is that of the converted text, not of
  // the stored UTF-16.
  return Store::Instance().QueryValue(t.id, name, [&](DWORD storedType, std::string_view stored) {
    if (ansi && IsText(storedType)) return Deliver(storedType, AnsiFromStored(stored), type, data, dataSize);
    return Deliver(storedType, stored, type, data, dataSize);
  });
}

LONG SetImpl(HKEY key, std::u16string_view name, bool ansi, DWORD type, const BYTE* data, DWORD dataSize) {
  // Null data with size 0 is allowed and stores an empty value.
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  // The limit is on the bytes the caller gives, before ANSI text is widened.
  if (dataSize > qz::registry::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  if (name.size() > qz::registry::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = ResolveFor(key, KEY_SET_VALUE, t)) return r;
  std::string_view given(reinterpret_cast<const char*>(data), data ? dataSize : 0);
  // A terminator counted in dataSize is converted with the rest: "A" with its zero, 2 bytes, is
  // stored as 41 00 00 00. None is added when the caller leaves it out.
  if (ansi && IsText(type))
    return Store::Instance().SetValue(t.id, name, type, qz::registry::Utf16LeBytes(qz::Cp1252ToUtf16(given)));
  return Store::Instance().SetValue(t.id, name, type, given);
}

LONG DeleteValueImpl(HKEY key, std::u16string_view name) {
  if (name.size() > qz::registry::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = ResolveFor(key, KEY_SET_VALUE, t)) return r;
  return Store::Instance().DeleteValue(t.id, name);
}

LONG DeleteKeyImpl(HKEY key, const void* subKeyPointer, std::u16string_view subKey) {
  // The raw pointer comes along because Wide and View turn null into empty text, after which a
  // missing name could not be told from an empty one.
  if (!subKeyPointer) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = Resolve(key, t)) return r;
  if (t.dynData) return ERROR_ACCESS_DENIED;
  Path path;
  if (LONG r = ParsePath(subKey, path)) return r;
  return Store::Instance().DeleteKey(t.id, path);
}

LONG EnumKeyImpl(HKEY key, DWORD index, qz::registry::SubKeyEntry& entry) {
  Target t;
  // Listing sub-keys has a right of its own; listing values, below, needs the same right as
  // reading them.
  if (LONG r = ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, t)) return r;
  return Store::Instance().EnumKey(t.id, index, entry);
}

LONG EnumValueImpl(HKEY key, DWORD index, qz::registry::ValueEntry& entry) {
  Target t;
  if (LONG r = ResolveFor(key, KEY_QUERY_VALUE, t)) return r;
  return Store::Instance().EnumValue(t.id, index, entry);
}

void SetFileTime(FILETIME* out, const FILETIME& t) {
  if (out) *out = t;
}

// The body shared by RegEnumKeyExA and RegEnumKeyA, kept apart from both so that neither counts a
// call twice.
LONG EnumKeyExA_(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPSTR keyClass, LPDWORD classChars,
                 FILETIME* lastWrite) {
  if (!name || !nameChars || (keyClass && !classChars)) return ERROR_INVALID_PARAMETER;
  qz::registry::SubKeyEntry entry;
  if (LONG r = EnumKeyImpl(key, index, entry)) return r;
  // The class goes out before the name, so when the class does not fit the name buffer is still
  // untouched.
  if (keyClass) {
    if (LONG r = DeliverName(qz::Utf16ToCp1252(entry.keyClass), keyClass, classChars)) return r;
  }
  if (LONG r = DeliverName(qz::Utf16ToCp1252(entry.name), name, nameChars)) return r;
  SetFileTime(lastWrite, entry.lastWrite);
  return ERROR_SUCCESS;
}

}  // namespace

namespace qz::registry {
uint64_t CallCount() {
  CallCounts& c = Counts();
  // Keeps threads from joining or leaving during the sum. Threads that are running may still
  // count, so the total is exact only when no other thread is calling.
  std::lock_guard lock(c.mutex);
  uint64_t total = c.retired + c.late.load(std::memory_order_relaxed);
  for (const auto* n : c.live) total += n->load(std::memory_order_relaxed);
  return total;
}
void ReopenForTesting() { Store::Instance().Reopen(); }
}  // namespace qz::registry

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  Count();
  return OpenImpl(key, Wide(subKey), access, result);
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  Count();
  return OpenImpl(key, View(subKey), access, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES /*security*/, PHKEY result, LPDWORD disposition) {
  Count();
  return CreateImpl(key, Wide(subKey), Wide(keyClass), options, access, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES /*security*/, PHKEY result, LPDWORD disposition) {
  Count();
  return CreateImpl(key, View(subKey), View(keyClass), options, access, result, disposition);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  Count();
  // Asks for the maximum instead of KEY_ALL_ACCESS, so keys under HKEY_DYN_DATA open too, for
  // reading.
  return OpenImpl(key, Wide(subKey), kMaximumAllowed, result);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  Count();
  return CreateImpl(key, Wide(subKey), u"", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, result, nullptr);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  Count();
  // The name is passed on as 1252 text with its length; a null name has length 0 and means the
  // unnamed value.
  qz::registry::LookupName name(valueName, valueName ? std::strlen(valueName) : 0);
  return QueryImpl(key, name, true, type, data, dataSize);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  Count();
  qz::registry::LookupName name(View(valueName));
  return QueryImpl(key, name, false, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD dataSize) {
  Count();
  return SetImpl(key, Wide(valueName), true, type, data, dataSize);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD dataSize) {
  Count();
  return SetImpl(key, View(valueName), false, type, data, dataSize);
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize) {
  Count();
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  // The size is signed here, and a negative one would turn into a huge DWORD below.
  if (dataSize && *dataSize < 0) return ERROR_INVALID_PARAMETER;
  HKEY target = key;
  HKEY opened = nullptr;
  // With no sub-key the caller's own handle is read, and it must hold KEY_QUERY_VALUE itself.
  if (subKey && *subKey) {
    if (LONG r = OpenImpl(key, Wide(subKey), KEY_QUERY_VALUE, &opened)) return r;
    target = opened;
  }
  DWORD size = dataSize ? static_cast<DWORD>(*dataSize) : 0;
  qz::registry::LookupName unnamed(u"");
  LONG r = QueryImpl(target, unnamed, true, nullptr, reinterpret_cast<LPBYTE>(data), dataSize ? &size : nullptr);
  if (r == ERROR_FILE_NOT_FOUND) {
    // A key without a default value reads as empty text.
    r = Deliver(REG_SZ, std::string_view("", 1), nullptr, reinterpret_cast<LPBYTE>(data), dataSize ? &size : nullptr);
  }
  // Closed through the table, not RegCloseKey, which would count as another call. Only a handle
  // opened here is closed, never the caller's.
  if (opened) qz::HandleTable::Instance().Remove(qz::TokenOf(opened));
  // Also written back when the buffer was too small, so the caller learns the size to provide;
  // other errors leave it alone.
  if (dataSize && (r == ERROR_SUCCESS || r == ERROR_MORE_DATA)) *dataSize = static_cast<LONG>(size);
  return r;
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD /*dataSize*/) {
  Count();
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  // As on Win32 the size is the text's own, with its terminator.
  size_t length = strnlen(data, qz::registry::kMaxValueBytes);
  // No terminator was found within the limit. Below it, the text and its zero are at most
  // kMaxValueBytes long, which SetImpl accepts.
  if (length >= qz::registry::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  HKEY target = key;
  HKEY created = nullptr;
  if (subKey && *subKey) {
    // Makes the sub-key if it is missing, and asks only for the right that SetImpl needs.
    if (LONG r = CreateImpl(key, Wide(subKey), u"", REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, &created, nullptr)) {
      return r;
    }
    target = created;
  }
  LONG r = SetImpl(target, u"", true, REG_SZ, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(length + 1));
  if (created) qz::HandleTable::Instance().Remove(qz::TokenOf(created));
  return r;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Count();
  return DeleteValueImpl(key, Wide(valueName));
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  Count();
  return DeleteValueImpl(key, View(valueName));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  Count();
  return DeleteKeyImpl(key, subKey, Wide(subKey));
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  Count();
  return DeleteKeyImpl(key, subKey, View(subKey));
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD /*reserved*/, LPSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWrite) {
  Count();
  return EnumKeyExA_(key, index, name, nameChars, keyClass, classChars, lastWrite);
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars) {
  Count();
  // The length is written to the local copy and lost, so the caller finds the end of the name by
  // its terminator.
  return EnumKeyExA_(key, index, name, &nameChars, nullptr, nullptr, nullptr);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD /*reserved*/, LPWSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWrite) {
  Count();
  // All arguments are checked before the key is looked at, as in EnumKeyExA_.
  if (!name || !nameChars || (keyClass && !classChars)) return ERROR_INVALID_PARAMETER;
  qz::registry::SubKeyEntry entry;
  if (LONG r = EnumKeyImpl(key, index, entry)) return r;
  if (keyClass) {
    if (LONG r = DeliverName(entry.keyClass, keyClass, classChars)) return r;
  }
  if (LONG r = DeliverName(entry.name, name, nameChars)) return r;
  SetFileTime(lastWrite, entry.lastWrite);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD /*reserved*/, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
  Count();
  if (!name || !nameChars || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  qz::registry::ValueEntry entry;
  if (LONG r = EnumValueImpl(key, index, entry)) return r;
  // The name is delivered before the data, so when the data buffer is too small the name has
  // already been written and nameChars holds its length.
  if (LONG r = DeliverName(qz::Utf16ToCp1252(entry.name), name, nameChars)) return r;
  if (IsText(entry.type)) return Deliver(entry.type, AnsiFromStored(entry.data), type, data, dataSize);
  return Deliver(entry.type, entry.data, type, data, dataSize);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD /*reserved*/, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
  Count();
  if (!name || !nameChars || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  qz::registry::ValueEntry entry;
  if (LONG r = EnumValueImpl(key, index, entry)) return r;
  if (LONG r = DeliverName(entry.name, name, nameChars)) return r;
  return Deliver(entry.type, entry.data, type, data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD /*reserved*/, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWrite) {
  Count();
  if (keyClass && !classChars) return ERROR_INVALID_PARAMETER;
  Target t;
  if (LONG r = ResolveFor(key, KEY_QUERY_VALUE, t)) return r;
  qz::registry::KeyInfo info;
  if (LONG r = Store::Instance().QueryInfo(t.id, info)) return r;
  if (keyClass) {
    std::string cls = qz::Utf16ToCp1252(info.keyClass);
    // Unlike the enumeration functions, this one reports the length on failure. It leaves the
    // terminator out, so a second try needs one character more.
    if (LONG r = DeliverName(cls, keyClass, classChars)) {
      *classChars = static_cast<DWORD>(cls.size());
      return r;
    }
  }
  // Every one of these outputs is optional. The figures are passed on as the store gives them,
  // with no conversion for ANSI callers.
  if (subKeys) *subKeys = info.subKeys;
  if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
  if (maxClassLen) *maxClassLen = info.maxClassLen;
  if (values) *values = info.values;
  if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
  if (maxValueLen) *maxValueLen = info.maxValueLen;
  if (securityDescriptor) *securityDescriptor = 0;
  SetFileTime(lastWrite, info.lastWrite);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  Count();
  // Predefined keys have no entry in the handle table, so closing one does nothing and succeeds.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  auto& table = qz::HandleTable::Instance();
  // Asks for a registry key, so that this function does not remove a handle of another kind.
  if (!table.Lookup(qz::TokenOf(key), qz::ObjectKind::RegistryKey)) return ERROR_INVALID_HANDLE;
  table.Remove(qz::TokenOf(key));
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
  Count();
  Target t;
  if (LONG r = Resolve(key, t)) return r;
  // An error for this key is returned before anything is flushed. Flush takes no key: it works on
  // the store as a whole.
  if (LONG r = Store::Instance().CheckKey(t.id)) return r;
  return Store::Instance().Flush();
}
