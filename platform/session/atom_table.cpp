#include "session/atom_table.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/codepage.h"
#include "base/winerror.h"
#include "session/shared_map.h"

namespace qz::session {
namespace {

constexpr uint32_t kMagic = 0x54415A51;  // "QZAT"
constexpr uint32_t kVersion = 1;         // also in the file names, so another layout never meets this one
constexpr size_t kFileSize = sizeof(AtomFileHeader) + kStringAtoms * sizeof(AtomFileEntry);

struct Table {
  SharedMap* map = nullptr;
  // Registered atoms never change once made, so this process keeps an index of the table's entries
  // (extended under the map lock as the table grows): a registration costs the same with 16,000
  // names as with ten, where a scan of every entry made filling the table quadratic.
  std::mutex cacheLock;
  std::unordered_map<std::string, ATOM> byFolded;
  std::unordered_map<ATOM, std::string> names;
  uint32_t indexed = 0;  // entries below this one are in the index; under the map lock

  AtomFileHeader& Header() { return *static_cast<AtomFileHeader*>(map->Data()); }
  AtomFileEntry* Entries() {
    return reinterpret_cast<AtomFileEntry*>(static_cast<char*>(map->Data()) + sizeof(AtomFileHeader));
  }
  // Under the map lock: false when the file is not a table of ours.
  bool ReadyLocked() {
    AtomFileHeader& h = Header();
    if (h.magic == 0) {
      h.magic = kMagic;
      h.version = kVersion;
      h.used = 0;
    }
    return h.magic == kMagic && h.version == kVersion;
  }
  uint32_t UsedLocked() { return std::min<uint32_t>(Header().used, kStringAtoms); }
  static bool Live(const AtomFileEntry& e) { return e.refs > 0 && e.length > 0 && e.length <= kMaxAtomName; }
  std::string NameOf(const AtomFileEntry& e) { return std::string(e.name, e.length); }
  // Under the map lock, registered table: brings the index up to the entries made since, by any process.
  void IndexNewLocked() {
    const uint32_t used = UsedLocked();
    AtomFileEntry* entries = Entries();
    std::lock_guard<std::mutex> lock(cacheLock);
    for (; indexed < used; ++indexed) {
      const AtomFileEntry& e = entries[indexed];
      if (!Live(e)) continue;
      const ATOM atom = static_cast<ATOM>(kFirstStringAtom + indexed);
      std::string name = NameOf(e);
      byFolded.try_emplace(FoldCp1252(name), atom);
      names.try_emplace(atom, std::move(name));
    }
  }
  // Under the map lock, registered table: the index of the entry named `name` (`folded` is its folded
  // form), or -1. An indexed entry is checked against the file, which every process of the user may write.
  long FindIndexedLocked(const std::string& name, const std::string& folded) {
    IndexNewLocked();
    long i = -1;
    {
      std::lock_guard<std::mutex> lock(cacheLock);
      auto it = byFolded.find(folded);
      if (it != byFolded.end()) i = static_cast<long>(it->second - kFirstStringAtom);
    }
    if (i < 0) return -1;
    if (static_cast<uint32_t>(i) < UsedLocked()) {
      const AtomFileEntry& e = Entries()[i];
      if (Live(e) && e.length == name.size() && EqualNoCase1252(std::string_view(e.name, e.length), name)) return i;
    }
    return FindLocked(name);
  }
  // Under the map lock: the index of the live entry named `name`, or -1.
  long FindLocked(const std::string& name) {
    const uint32_t used = UsedLocked();
    AtomFileEntry* entries = Entries();
    for (uint32_t i = 0; i < used; ++i) {
      if (Live(entries[i]) && entries[i].length == name.size() &&
          EqualNoCase1252(std::string_view(entries[i].name, entries[i].length), name)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }
};

Table* Open(AtomSpace space) {
  // Made on first use and never destroyed, so static initialisers and exit code may register names.
  static Table* registered = [] {
    auto* t = new Table;
    t->map = SharedMap::Open("atoms-registered-v1", kFileSize);
    return t;
  }();
  static Table* global = [] {
    auto* t = new Table;
    t->map = SharedMap::Open("atoms-global-v1", kFileSize);
    return t;
  }();
  Table* t = space == AtomSpace::Registered ? registered : global;
  return t->map ? t : nullptr;
}

ATOM AtomOfIndex(long i) { return static_cast<ATOM>(kFirstStringAtom + static_cast<unsigned>(i)); }

}  // namespace

ATOM AddAtom(AtomSpace space, const std::string& name, DWORD& error) {
  error = ERROR_SUCCESS;
  if (name.empty() || name.size() > kMaxAtomName) {
    error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  Table* t = Open(space);
  if (!t) {
    error = ERROR_GEN_FAILURE;
    return 0;
  }
  const bool registered = space == AtomSpace::Registered;
  const std::string folded = FoldCp1252(name);
  if (registered) {
    std::lock_guard<std::mutex> lock(t->cacheLock);
    auto it = t->byFolded.find(folded);
    if (it != t->byFolded.end()) return it->second;
  }
  ATOM atom = 0;
  std::string spelling = name;
  {
    MapLock lock(*t->map);
    if (!t->ReadyLocked()) {
      error = ERROR_GEN_FAILURE;
      return 0;
    }
    AtomFileEntry* entries = t->Entries();
    long i = registered ? t->FindIndexedLocked(name, folded) : t->FindLocked(name);
    if (i >= 0) {
      if (!registered && entries[i].refs < INT32_MAX) ++entries[i].refs;
      spelling = t->NameOf(entries[i]);
    } else {
      const uint32_t used = t->UsedLocked();
      for (uint32_t k = 0; !registered && k < used && i < 0; ++k) {
        if (!Table::Live(entries[k])) i = static_cast<long>(k);
      }
      if (i < 0) {
        if (used >= kStringAtoms) {
          error = ERROR_NOT_ENOUGH_MEMORY;
          return 0;
        }
        i = static_cast<long>(used);
        t->Header().used = used + 1;
      }
      AtomFileEntry& e = entries[i];
      std::memset(&e, 0, sizeof e);
      e.length = static_cast<uint16_t>(name.size());
      std::memcpy(e.name, name.data(), name.size());
      e.refs = 1;
    }
    atom = AtomOfIndex(i);
    if (registered) {
      std::lock_guard<std::mutex> cache(t->cacheLock);
      t->byFolded.try_emplace(folded, atom);
      t->names.try_emplace(atom, spelling);
      if (t->indexed == static_cast<uint32_t>(i)) t->indexed = static_cast<uint32_t>(i) + 1;  // made here
    }
  }
  return atom;
}

ATOM FindAtom(AtomSpace space, const std::string& name) {
  if (name.empty() || name.size() > kMaxAtomName) return 0;
  Table* t = Open(space);
  if (!t) return 0;
  MapLock lock(*t->map);
  if (!t->ReadyLocked()) return 0;
  const long i = space == AtomSpace::Registered ? t->FindIndexedLocked(name, FoldCp1252(name)) : t->FindLocked(name);
  return i < 0 ? 0 : AtomOfIndex(i);
}

bool AtomName(AtomSpace space, ATOM atom, std::string& name) {
  if (atom < kFirstStringAtom) return false;
  Table* t = Open(space);
  if (!t) return false;
  if (space == AtomSpace::Registered) {
    std::lock_guard<std::mutex> lock(t->cacheLock);
    auto it = t->names.find(atom);
    if (it != t->names.end()) {
      name = it->second;
      return true;
    }
  }
  const uint32_t i = atom - kFirstStringAtom;
  MapLock lock(*t->map);
  if (!t->ReadyLocked() || i >= t->UsedLocked() || !Table::Live(t->Entries()[i])) return false;
  name = t->NameOf(t->Entries()[i]);
  return true;
}

bool DeleteGlobalAtom(ATOM atom) {
  if (atom < kFirstStringAtom) return false;
  Table* t = Open(AtomSpace::Global);
  if (!t) return false;
  const uint32_t i = atom - kFirstStringAtom;
  MapLock lock(*t->map);
  if (!t->ReadyLocked() || i >= t->UsedLocked() || !Table::Live(t->Entries()[i])) return false;
  AtomFileEntry& e = t->Entries()[i];
  if (--e.refs <= 0) std::memset(&e, 0, sizeof e);
  return true;
}

}  // namespace qz::session
