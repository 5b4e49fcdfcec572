/*
 * Implements the Win32 module calls over dlopen, a registry of in-process built-ins and plain
 * resource files. A load request is normalised, tried against the built-ins and the loaded list,
 * then resolved to a host file and wrapped in a Module, which Publish gives a handle token and
 * adds to the list. The shared state is one Table behind a recursive mutex; helpers that take a
 * Table& expect the caller to hold it. Load counts rise along the load paths and fall in
 * FreeLibrary, which unloads the module at zero.
 */
#include "modules/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/codepage.h"
#include "base/winerror.h"
#include "kernel/drivemap.h"
#include "modules/export.h"
#include "modules/modulepath.h"
#include "modules/moduletable.h"
#include "resources/elfsection.h"
#include "resources/restypes.h"

namespace qz {
namespace {

// An entry lives as long as its registration, loaded or not. `loaded` is non-null just while the
// module has loads outstanding; the counters outlive an unload and restart when the name is
// registered again.
struct Builtin {
  std::string name;  // as registered, with its extension
  std::vector<BuiltinExport> exports;
  std::shared_ptr<const res::ResourceContainer> resources;
  BuiltinModuleCounters counters;
  std::shared_ptr<Module> loaded;
};

// The program is kept apart from `loaded`, so it is never counted, unloaded or met while walking
// that list; lookups that may mean the program test it separately.
struct Table {
  std::recursive_mutex mutex;
  std::vector<std::shared_ptr<Module>> loaded;
  std::map<std::string, Builtin> builtins;  // by folded name
  std::shared_ptr<Module> program;
};

// Never destroyed: modules may still be freed by destructors that run at exit.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

std::string ProgramHostPath() {
  // readlink does not terminate the buffer, so the string is built from the returned length.
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("/");
}

std::string HostFolderOf(const std::string& path) {
  // "/opt/app/prog" gives "/opt/app"; "/prog" and a name without a slash both give "/".
  size_t cut = path.rfind('/');
  return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

// A bare name without an extension means a ".dll"; a trailing dot means no extension at all.
std::string NormalizedName(std::string_view name) {
  std::string s(name);
  // `base` is a view into `s`, so it must not be used once `s` changes. Looking at the last
  // component alone keeps dots in folders out of it: "C:\v1.2\tool" still gains ".dll", "tool."
  // becomes "tool" and "tool.drv" stays as it is.
  std::string_view base = modpath::BaseName(s);
  if (base.ends_with('.')) {
    s.pop_back();
  } else if (base.find('.') == std::string_view::npos) {
    s += ".dll";
  }
  return s;
}

// GetProcAddress compares these maps by pointer to tell which object defines a symbol. A null map
// makes it find nothing in the module.
link_map* LinkMapOf(void* dl) {
  link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// Built on first use with the table lock held; later calls return the same object and therefore
// the same token.
std::shared_ptr<Module> Program(Table& t) {
  if (!t.program) {
    auto m = std::make_shared<Module>();
    m->kind = ModuleKind::Program;
    m->hostPath = ProgramHostPath();
    m->windowsPath = ToWindowsPath(m->hostPath);
    if (void* self = dlopen(nullptr, RTLD_NOW)) {
      m->map = LinkMapOf(self);
      m->dl = self;
    }
    m->token = HandleTable::Instance().Insert(m);
    t.program = m;
  }
  return t.program;
}

HMODULE Fail(LONG error) {
  SetLastError(static_cast<DWORD>(error));
  return nullptr;
}

// Takes over a finished Module. The count starts at 1 for the caller's own load. When no token can
// be had, the dlopen reference is given back here, since the module never reaches the list and
// Unload will not see it.
HMODULE Publish(Table& t, std::shared_ptr<Module> m) {
  m->token = HandleTable::Instance().Insert(m);
  if (m->token == 0) {
    if (m->dl) dlclose(m->dl);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  m->loads = 1;
  t.loaded.push_back(m);
  return HandleOf<HMODULE>(m->token);
}

// The first load builds a Module from the registration and later ones just raise its count. Two
// loads and one free leave the module's own `loads` at 1, while the counters read 2 loads and 1
// free.
HMODULE LoadBuiltin(Table& t, Builtin& b) {
  if (!b.loaded) {
    auto m = std::make_shared<Module>();
    m->kind = ModuleKind::Builtin;
    m->builtinKey = FoldCp1252(b.name);
    m->windowsPath = ProgramFolder() + "\\" + b.name;
    m->exports = b.exports;
    m->SetResources(b.resources);
    HMODULE h = Publish(t, m);
    if (!h) return nullptr;
    // Linked after Publish succeeds, so a failed load leaves the registration looking unloaded and
    // still replaceable.
    b.loaded = m;
  } else {
    ++b.loaded->loads;
  }
  ++b.counters.loads;
  return HandleOf<HMODULE>(b.loaded->token);
}

// `head` must have room for 64 bytes. A shorter file is still a success with a smaller `got`, so
// callers must look at no more than `got` bytes; false means the file could not be opened.
bool ReadHead(const std::string& hostPath, uint8_t* head, size_t& got) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = 0;
  ssize_t n;
  while (got < 64 && (n = read(fd, head + got, 64 - got)) > 0) got += static_cast<size_t>(n);
  close(fd);
  return true;
}

HMODULE LoadFile(Table& t, const std::string& found, bool asData) {
  char resolved[PATH_MAX];
  // Resolving symbolic links makes two spellings of one file compare equal to the hostPath stored
  // by an earlier load.
  std::string path = realpath(found.c_str(), resolved) ? std::string(resolved) : found;
  for (const auto& m : t.loaded) {
    if (m->hostPath != path) continue;
    // A data request is content with a shared object that is already loaded, but a normal load
    // cannot reuse a Data module, whose code was never mapped. One file can thus be in the list
    // twice, once of each kind.
    if (m->kind == ModuleKind::Shared || (asData && m->kind == ModuleKind::Data)) {
      ++m->loads;
      return HandleOf<HMODULE>(m->token);
    }
  }
  uint8_t head[64];
  size_t got = 0;
  if (!ReadHead(path, head, got)) return Fail(ERROR_MOD_NOT_FOUND);

  auto m = std::make_shared<Module>();
  m->hostPath = path;
  m->windowsPath = ToWindowsPath(path);
  res::ElfKind elf = res::ClassifyElf(head, got);
  // Tested before `asData` is considered, so the data flag does not get such a file loaded.
  if (elf == res::ElfKind::Foreign) return Fail(ERROR_BAD_EXE_FORMAT);
  if (elf == res::ElfKind::Loadable && !asData) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. The object's
    // initialisers run inside dlopen and may load modules themselves, growing t.loaded, so no
    // iterator into the list may be held across this line.
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) return Fail(ERROR_MOD_NOT_FOUND);
    for (const auto& other : t.loaded) {
      if (other->dl == dl) {  // the same object under another name
        // dlopen returned the existing handle and raised its own reference count. Giving that
        // reference back leaves one per Module, which the single dlclose in Unload then balances.
        // A hard link gets this far because realpath does not unify it.
        dlclose(dl);
        ++other->loads;
        return HandleOf<HMODULE>(other->token);
      }
    }
    m->kind = ModuleKind::Shared;
    m->dl = dl;
    m->map = LinkMapOf(dl);
    return Publish(t, m);
  }
  // Data requests come here, and so do container files loaded without the flag.
  m->kind = ModuleKind::Data;
  // The magic test turns away unrelated files from the 64 bytes already read, before the whole
  // file is fetched.
  if (elf == res::ElfKind::NotElf && !res::ResourceContainer::HasMagic({head, got})) {
    return Fail(ERROR_BAD_EXE_FORMAT);
  }
  std::string why;
  auto container = ReadFileResources(path, &why);
  // A binary without resources still loads as data; a container file that does not parse does not.
  if (!container && elf == res::ElfKind::NotElf) return Fail(ERROR_BAD_EXE_FORMAT);
  // This also marks the resources as read, so a binary that has none is not opened again by
  // Resources().
  m->SetResources(container);
  return Publish(t, m);
}

// `m` must refer to a pointer held outside t.loaded, because the erase would destroy or overwrite
// one inside it. That outside pointer also keeps the Module alive to the end of the function.
void Unload(Table& t, const std::shared_ptr<Module>& m) {
  t.loaded.erase(std::remove(t.loaded.begin(), t.loaded.end(), m), t.loaded.end());
  m->ReleaseResourceTokens();
  HandleTable::Instance().Remove(m->token);
  if (m->kind == ModuleKind::Builtin) {
    for (auto& [key, b] : t.builtins) {
      if (b.loaded == m) b.loaded.reset();
    }
  }
  if (m->dl) {
    // dlclose comes last because it can run destructors that re-enter these functions; by then the
    // list and handles no longer mention the module. With `map` cleared first, a GetProcAddress
    // that looked the module up before the unload skips dlsym on the closed handle.
    void* dl = m->dl;
    m->dl = nullptr;
    m->map = nullptr;
    dlclose(dl);
  }
}

}  // namespace

std::recursive_mutex& ModuleTableMutex() { return TheTable().mutex; }

// Returns copies, so the caller can walk the result without holding the lock. Built-ins and data
// modules are left out.
std::vector<LoadedObject> LoadedObjects() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::vector<LoadedObject> out;
  for (const auto& m : t.loaded) {
    if (m->kind == ModuleKind::Shared) out.push_back({m->hostPath, HandleOf<HMODULE>(m->token), m->loads});
  }
  return out;
}

std::shared_ptr<const res::ResourceContainer> Module::Resources() {
  // The flag, not the pointer, records the attempt: a file without resources leaves a null
  // container and is still read just once. The caller holds ModuleTableMutex.
  if (!resourcesRead_) {
    resourcesRead_ = true;
    if (!hostPath.empty()) resources_ = ReadFileResources(hostPath, nullptr);
  }
  return resources_;
}

void Module::SetResources(std::shared_ptr<const res::ResourceContainer> container) {
  resources_ = std::move(container);
  resourcesRead_ = true;
}

// Call Resources() first, since this copies `resources_` as it stands. The ref holds the module
// weakly and the container strongly, so an outstanding handle does not keep the module loaded.
uint32_t Module::ResourceToken(int entry) {
  auto it = resourceTokens_.find(entry);
  if (it != resourceTokens_.end()) return it->second;
  auto ref = std::make_shared<ResourceRef>();
  ref->module = std::static_pointer_cast<Module>(shared_from_this());
  ref->container = resources_;
  ref->entry = entry;
  uint32_t token = HandleTable::Instance().Insert(ref);
  // A failed insertion is not remembered, so the next request for the entry tries again.
  if (token) resourceTokens_[entry] = token;
  return token;
}

void Module::ReleaseResourceTokens() {
  for (const auto& [entry, token] : resourceTokens_) HandleTable::Instance().Remove(token);
  resourceTokens_.clear();
}

std::shared_ptr<Module> ModuleOf(HMODULE handle) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (!handle) return Program(t);
  return HandleTable::Instance().LookupAs<Module>(TokenOf(handle), ObjectKind::Module);
}

std::shared_ptr<ResourceRef> ResourceRefOf(const void* handle) {
  // Objects of other classes can also report ObjectKind::Other; the cast turns those into null.
  return std::dynamic_pointer_cast<ResourceRef>(HandleTable::Instance().Lookup(TokenOf(handle), ObjectKind::Other));
}

std::optional<std::string> FindModuleFile(const std::string& name) {
  auto regular = [](const std::string& path) {
    struct stat st {};
    // The regular-file test keeps a folder that happens to have the module's name from matching.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  // The drive map finds each component whatever its case; a refused path is simply not there.
  if (modpath::HasFolder(name)) {
    std::string path = ToHostPath(name);
    return regular(path) ? std::optional(path) : std::nullopt;
  }
  for (const std::string& folder : {ProgramFolder(), std::string(kSystemFolder)}) {
    std::string path = ToHostPath(folder + "\\" + name);
    if (regular(path)) return path;
  }
  return std::nullopt;
}

std::shared_ptr<const res::ResourceContainer> BuiltinResources(const std::string& name) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  // Normalising and folding the same way as registration lets "fake" and "FAKE.DLL" reach one
  // entry. The module need not be loaded.
  auto it = t.builtins.find(FoldCp1252(NormalizedName(name)));
  return it == t.builtins.end() ? nullptr : it->second.resources;
}

std::shared_ptr<const res::ResourceContainer> ReadFileResources(const std::string& hostPath, std::string* error) {
  uint8_t head[64];
  size_t got = 0;
  if (!ReadHead(hostPath, head, got)) {
    if (error) *error = "cannot open the file";
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  if (res::ClassifyElf(head, got) != res::ElfKind::NotElf) {
    auto section = res::ReadElfSection(hostPath, res::kResourceSectionName);
    if (!section) {
      if (error) *error = "the binary carries no resource section";
      return nullptr;
    }
    bytes = std::move(*section);
  } else {
    struct stat st {};
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > res::kMaxContainerSize) {
      if (fd >= 0) close(fd);
      if (error) *error = "the file is larger than a resource container may be";
      return nullptr;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    ssize_t n;
    // pread may return less than asked, so reading resumes at `done`. If the file shrinks after
    // fstat, the resize below drops the unread tail and the parser sees just the bytes that
    // arrived.
    while (done < bytes.size() &&
           (n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done))) > 0) {
      done += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(done);
  }
  return res::ResourceContainer::Parse(std::move(bytes), error);
}

std::string ProgramFolder() { return ToWindowsPath(HostFolderOf(ProgramHostPath())); }

bool RegisterBuiltinModule(std::string_view name, std::vector<BuiltinExport> exports, std::vector<uint8_t> resources) {
  // Names with a folder are refused because LoadLibraryExA consults the built-ins for bare names
  // alone.
  if (name.empty() || modpath::HasFolder(name)) return false;
  std::shared_ptr<const res::ResourceContainer> container;
  if (!resources.empty()) {
    // Parsed before the table is touched, so a bad container leaves an earlier registration as it
    // was.
    container = res::ResourceContainer::Parse(std::move(resources));
    if (!container) return false;
  }
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::string full = NormalizedName(name);
  Builtin& b = t.builtins[FoldCp1252(full)];
  // The lookup above creates a missing entry, but a loaded one must have existed already, so this
  // return leaves no empty entry behind.
  if (b.loaded) return false;
  b.name = full;
  b.exports = std::move(exports);
  b.resources = std::move(container);
  b.counters = {};
  return true;
}

bool UnregisterBuiltinModule(std::string_view name) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.builtins.find(FoldCp1252(NormalizedName(name)));
  // A loaded module still needs its entry: FreeLibrary counts the release there and Unload clears
  // the link.
  if (it == t.builtins.end() || it->second.loaded) return false;
  t.builtins.erase(it);
  return true;
}

BuiltinModuleCounters BuiltinModuleLoadCounters(std::string_view name) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.builtins.find(FoldCp1252(NormalizedName(name)));
  return it == t.builtins.end() ? BuiltinModuleCounters{} : it->second.counters;
}

}  // namespace qz

using namespace qz;

HMODULE LoadLibraryA(LPCSTR fileName) { return LoadLibraryExA(fileName, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags) {
  if (!fileName || reserved || (flags & ~LOAD_LIBRARY_AS_DATAFILE)) return Fail(ERROR_INVALID_PARAMETER);
  // strnlen stops at MAX_PATH, so a size equal to MAX_PATH means no terminator was found within
  // the limit; the longest accepted name is MAX_PATH - 1 characters.
  std::string_view given(fileName, strnlen(fileName, MAX_PATH));
  if (given.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
  if (given.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  std::string name = NormalizedName(given);
  Table& t = TheTable();
  // Held from the first lookup to the end of the load, so two threads asking for one file end up
  // sharing a Module.
  std::lock_guard lock(t.mutex);
  if (!modpath::HasFolder(name)) {
    auto it = t.builtins.find(FoldCp1252(name));
    if (it != t.builtins.end()) return LoadBuiltin(t, it->second);
    // A module of that name already loaded answers a bare name before any folder is searched.
    bool asData = (flags & LOAD_LIBRARY_AS_DATAFILE) != 0;
    for (const auto& m : t.loaded) {
      // Compares the last component of the module's path, so a tool.dll loaded earlier by full
      // path from some other folder also answers "TOOL".
      if ((m->kind == ModuleKind::Shared || (asData && m->kind == ModuleKind::Data)) &&
          EqualNoCase1252(modpath::BaseName(m->windowsPath), name)) {
        ++m->loads;
        return HandleOf<HMODULE>(m->token);
      }
    }
  }
  auto found = FindModuleFile(name);
  if (!found) return Fail(ERROR_MOD_NOT_FOUND);
  return LoadFile(t, *found, (flags & LOAD_LIBRARY_AS_DATAFILE) != 0);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (!moduleName) return HandleOf<HMODULE>(Program(t)->token);
  std::string name = NormalizedName(std::string_view(moduleName, strnlen(moduleName, MAX_PATH)));
  if (modpath::HasFolder(name)) {
    std::string host = ToHostPath(name);
    char resolved[PATH_MAX];
    // LoadFile stores resolved paths, so this one is resolved too. A missing file leaves `path`
    // empty and must match nothing: built-ins have an empty hostPath and would otherwise compare
    // equal.
    std::string path = !host.empty() && realpath(host.c_str(), resolved) ? std::string(resolved) : std::string();
    for (const auto& m : t.loaded) {
      if (!path.empty() && m->hostPath == path) return HandleOf<HMODULE>(m->token);
    }
  } else {
    for (const auto& m : t.loaded) {
      if (EqualNoCase1252(modpath::BaseName(m->windowsPath), name)) return HandleOf<HMODULE>(m->token);
    }
    // The program is tried after the list, so a loaded module of the same file name wins.
    if (EqualNoCase1252(modpath::BaseName(Program(t)->windowsPath), name)) return HandleOf<HMODULE>(t.program->token);
  }
  return Fail(ERROR_MOD_NOT_FOUND);
}

namespace {

// The module's own list of Win32 export names (modules/export.h), read within its bounds.
void* FindWin32Export(void* dl, link_map* map, const char* procName) {
  void* table = dlsym(dl, QZ_WIN32_EXPORTS_SYMBOL);
  // dlsym also searches dependencies, so a table whose owner is not this module's link map is
  // ignored.
  Dl_info info{};
  link_map* owner = nullptr;
  if (!table || !dladdr1(table, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != map)
    return nullptr;
  const auto* entries = static_cast<const QzWin32Export*>(table);
  // Measuring one past the limit tells a name of exactly the maximum length from a longer one,
  // which cannot match.
  const size_t wanted = strnlen(procName, kMaxWin32ExportName + 1);
  if (wanted > kMaxWin32ExportName) return nullptr;
  for (int i = 0; i < kMaxWin32Exports && entries[i].name; ++i) {
    // Lengths must agree before the bytes are compared, so "Add" does not match "AddEx".
    if (strnlen(entries[i].name, kMaxWin32ExportName + 1) == wanted &&
        std::memcmp(entries[i].name, procName, wanted) == 0)
      return entries[i].address;
  }
  return nullptr;
}

}  // namespace

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  auto m = ModuleOf(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!procName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // The module may have been unloaded between ModuleOf and this lock; `m` keeps the object itself
  // alive.
  std::lock_guard lock(ModuleTableMutex());
  void* address = nullptr;
  if (m->kind == ModuleKind::Builtin) {
    for (const BuiltinExport& e : m->exports) {
      // A value below 0x10000 is an ordinal and must not be read as a string, hence the test
      // before the comparison. Entries with ordinal 0 are skipped, so ordinal 0 finds nothing.
      bool match = IS_INTRESOURCE(procName)
                       ? e.ordinal != 0 && e.ordinal == (reinterpret_cast<uintptr_t>(procName) & 0xFFFF)
                       : e.name == procName;
      if (match) {
        address = e.address;
        break;
      }
    }
  } else if (!IS_INTRESOURCE(procName) && m->map && (m->kind == ModuleKind::Shared || m->kind == ModuleKind::Program)) {
    // dlsym also answers the module's dependencies' symbols; only the module's own count.
    void* symbol = m->kind == ModuleKind::Shared ? dlsym(m->dl, procName) : dlsym(RTLD_DEFAULT, procName);
    Dl_info info{};
    link_map* owner = nullptr;
    if (symbol && dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) && owner == m->map) {
      address = symbol;
    }
    // The module's own list is a fallback: a symbol dlsym finds in the module itself takes
    // precedence.
    if (!address && m->kind == ModuleKind::Shared) address = FindWin32Export(m->dl, m->map, procName);
  }
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  // ModuleOf would turn null into the program, so null is caught first and reported as an invalid
  // handle.
  auto m = module ? ModuleOf(module) : nullptr;
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->kind == ModuleKind::Program) return TRUE;
  if (m->kind == ModuleKind::Builtin) {
    for (auto& [key, b] : t.builtins) {
      if (b.loaded == m) ++b.counters.frees;
    }
  }
  if (--m->loads == 0) Unload(t, m);
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  auto m = ModuleOf(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string& path = m->windowsPath;
  // `size` includes the terminator: a path of 10 characters needs 11. Given 10, it stores 9
  // characters and a terminator and returns 10.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
