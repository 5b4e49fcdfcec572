// Registered names (window messages, clipboard formats, class atoms) and global atoms, over the
// session's atom tables, so every process of the session gets the same atom for a name. Both tables
// are opened on first use: static initialisers may register names before main runs.
#include <cstring>
#include <string>

#include "session/atom_table.h"
#include "user/failregistration.h"
#include "user/userstate.h"

namespace qz::user {
namespace {

using session::AtomSpace;

// "#n", built by appending: GCC 12 warns falsely on `"#" + std::to_string(n)` when it is inlined.
std::string IntegerAtomText(ATOM atom) {
  std::string text = "#";
  text += std::to_string(atom);
  return text;
}

// A name argument as text; false (with the last error set) when it is missing, empty or too long.
bool NameText(const char* name, std::string& text) {
  const size_t len = name ? strnlen(name, session::kMaxAtomName + 1) : 0;
  if (len == 0 || len > session::kMaxAtomName) {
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

ATOM Add(AtomSpace space, const std::string& name) {
  DWORD error = ERROR_SUCCESS;
  const ATOM atom = session::AddAtom(space, name, error);
  if (!atom) SetLastError(error);
  return atom;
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
  return Add(AtomSpace::Registered, text);
}

}  // namespace

ATOM RegisterNameAtom(const std::string& name) {
  if (name.empty() || name.size() > session::kMaxAtomName) return 0;
  return Add(AtomSpace::Registered, name);
}

std::string AtomKeyText(LPCSTR nameOrAtom) {
  if (reinterpret_cast<ULONG_PTR>(nameOrAtom) >> 16) return nameOrAtom;
  const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
  std::string name;
  if (session::AtomName(AtomSpace::Global, atom, name) || session::AtomName(AtomSpace::Registered, atom, name)) {
    return name;
  }
  return IntegerAtomText(atom);
}

}  // namespace qz::user

using namespace qz::user;
using qz::session::AtomSpace;

namespace {
thread_local int t_registrationFailCountdown = 0;
}  // namespace

void qz::FailNthMessageRegistration(int n) { t_registrationFailCountdown = n > 0 ? n : 0; }

UINT RegisterWindowMessageA(LPCSTR name) {
  if (t_registrationFailCountdown > 0 && --t_registrationFailCountdown == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return RegisterName(name);
}
UINT RegisterClipboardFormatA(LPCSTR name) { return RegisterName(name); }

int GetClipboardFormatNameA(UINT format, LPSTR buffer, int size) {
  std::string name;
  if (format > 0xFFFF || !qz::session::AtomName(AtomSpace::Registered, static_cast<ATOM>(format), name)) {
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
  return Add(AtomSpace::Global, text);
}

ATOM GlobalFindAtomA(LPCSTR name) {
  if (!(reinterpret_cast<ULONG_PTR>(name) >> 16)) {
    const auto value = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return value > 0 && value < MAXINTATOM ? value : 0;
  }
  std::string text;
  if (!NameText(name, text)) return 0;
  if (ATOM value = IntegerAtomOf(text)) return value;
  const ATOM atom = qz::session::FindAtom(AtomSpace::Global, text);
  if (!atom) SetLastError(ERROR_FILE_NOT_FOUND);
  return atom;
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
  if (atom > 0 && atom < MAXINTATOM) return CopyOut(IntegerAtomText(atom), buffer, size);
  std::string name;
  if (!qz::session::AtomName(AtomSpace::Global, atom, name)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return CopyOut(name, buffer, size);
}

ATOM GlobalDeleteAtom(ATOM atom) {
  if (atom > 0 && atom < MAXINTATOM) return 0;
  if (!qz::session::DeleteGlobalAtom(atom)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return atom;
  }
  return 0;
}
