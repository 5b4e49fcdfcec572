// Registered names (window messages, clipboard formats, class atoms) and the global atom table.
// Both tables are made on first use, so static initialisers of any library can register names before
// main runs.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/codepage.h"
#include "user/userstate.h"

namespace qz::user {
namespace {

constexpr size_t kMaxAtomName = 255;
constexpr UINT kFirstStringAtom = MAXINTATOM;
constexpr size_t kStringAtoms = 0x10000 - kFirstStringAtom;

// "#n", built by appending: GCC 12 warns falsely on `"#" + std::to_string(n)` when it is inlined.
std::string IntegerAtomText(ATOM atom) {
  std::string text = "#";
  text += std::to_string(atom);
  return text;
}

struct Entry {
  std::string name;
  int refs = 0;  // 0: free slot (global table only)
};

struct AtomTable {
  std::mutex mutex;
  std::vector<Entry> entries;  // index i is atom kFirstStringAtom + i
  std::unordered_map<std::string, size_t> byFolded;
};

AtomTable& Registered() {
  static AtomTable* table = new AtomTable;  // never destroyed: registered at any time, also at exit
  return *table;
}
AtomTable& Global() {
  static AtomTable* table = new AtomTable;
  return *table;
}

// A name argument as text; false (with the last error set) when it is missing, empty or too long.
bool NameText(const char* name, std::string& text) {
  const size_t len = name ? strnlen(name, kMaxAtomName + 1) : 0;
  if (len == 0 || len > kMaxAtomName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  text.assign(name, len);
  return true;
}

// "#123" names an integer atom; returns 0 when the text is no such name.
ATOM IntegerAtomOf(const std::string& name) {
  if (name.size() < 2 || name.size() > 6 || name[0] != '#') return 0;
  unsigned value = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    value = value * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return value > 0 && value < MAXINTATOM ? static_cast<ATOM>(value) : 0;
}

ATOM Add(AtomTable& t, const std::string& name, bool counted) {
  const std::string key = FoldCp1252(name);
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byFolded.find(key);
  if (it != t.byFolded.end()) {
    if (counted) ++t.entries[it->second].refs;
    return static_cast<ATOM>(kFirstStringAtom + it->second);
  }
  size_t slot = t.entries.size();
  if (counted) {
    for (size_t i = 0; i < t.entries.size(); ++i) {
      if (t.entries[i].refs == 0) {
        slot = i;
        break;
      }
    }
  }
  if (slot >= kStringAtoms) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (slot == t.entries.size()) t.entries.emplace_back();
  t.entries[slot] = Entry{name, 1};
  t.byFolded.emplace(key, slot);
  return static_cast<ATOM>(kFirstStringAtom + slot);
}

bool NameOf(AtomTable& t, ATOM atom, std::string& out) {
  if (atom < kFirstStringAtom) return false;
  std::lock_guard<std::mutex> lock(t.mutex);
  const size_t i = atom - kFirstStringAtom;
  if (i >= t.entries.size() || t.entries[i].refs == 0) return false;
  out = t.entries[i].name;
  return true;
}

UINT CopyOut(const std::string& text, LPSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}

UINT RegisterName(LPCSTR name) {
  std::string text;
  if (!NameText(name, text)) return 0;
  return Add(Registered(), text, false);
}

}  // namespace

ATOM RegisterNameAtom(const std::string& name) {
  if (name.empty() || name.size() > kMaxAtomName) return 0;
  return Add(Registered(), name, false);
}

std::string AtomKeyText(LPCSTR nameOrAtom) {
  if (reinterpret_cast<ULONG_PTR>(nameOrAtom) >> 16) return nameOrAtom;
  const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
  std::string name;
  if (NameOf(Global(), atom, name) || NameOf(Registered(), atom, name)) return name;
  return IntegerAtomText(atom);
}

}  // namespace qz::user

using namespace qz::user;

UINT RegisterWindowMessageA(LPCSTR name) { return RegisterName(name); }
UINT RegisterClipboardFormatA(LPCSTR name) { return RegisterName(name); }

int GetClipboardFormatNameA(UINT format, LPSTR buffer, int size) {
  std::string name;
  if (format > 0xFFFF || !NameOf(Registered(), static_cast<ATOM>(format), name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<int>(CopyOut(name, buffer, size));
}

ATOM GlobalAddAtomA(LPCSTR name) {
  if (!(reinterpret_cast<ULONG_PTR>(name) >> 16)) {
    const auto value = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    if (value == 0 || value >= MAXINTATOM) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return value;
  }
  std::string text;
  if (!NameText(name, text)) return 0;
  if (ATOM value = IntegerAtomOf(text)) return value;
  return Add(Global(), text, true);
}

ATOM GlobalFindAtomA(LPCSTR name) {
  if (!(reinterpret_cast<ULONG_PTR>(name) >> 16)) {
    const auto value = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return value > 0 && value < MAXINTATOM ? value : 0;
  }
  std::string text;
  if (!NameText(name, text)) return 0;
  if (ATOM value = IntegerAtomOf(text)) return value;
  AtomTable& t = Global();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byFolded.find(qz::FoldCp1252(text));
  if (it == t.byFolded.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return static_cast<ATOM>(kFirstStringAtom + it->second);
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
  if (atom > 0 && atom < MAXINTATOM) return CopyOut(IntegerAtomText(atom), buffer, size);
  std::string name;
  if (!NameOf(Global(), atom, name)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return CopyOut(name, buffer, size);
}

ATOM GlobalDeleteAtom(ATOM atom) {
  if (atom > 0 && atom < MAXINTATOM) return 0;
  AtomTable& t = Global();
  std::lock_guard<std::mutex> lock(t.mutex);
  const size_t i = atom >= kFirstStringAtom ? atom - kFirstStringAtom : t.entries.size();
  if (i >= t.entries.size() || t.entries[i].refs == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return atom;
  }
  if (--t.entries[i].refs == 0) {
    t.byFolded.erase(qz::FoldCp1252(t.entries[i].name));
    t.entries[i].name.clear();
  }
  return 0;
}
