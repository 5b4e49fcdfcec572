// The session's atom tables: registered names (window messages, clipboard formats, class names) and
// global atoms. A name gives the same atom in every process of the session, compared without regard
// to case (code page 1252), and keeps the spelling it was first added with. Registered atoms never go
// away while the session lives; a global atom goes after as many deletes as adds, from any process.
//
// Each table is a mapped file in the session's runtime folder (session/shared_map.h): a header and
// 0x4000 fixed entries, entry i being atom 0xC000 + i. Whatever is read from the file is bounded
// before use, since every process of the user can write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/wintypes.h"

namespace qz::session {

enum class AtomSpace { Registered, Global };

inline constexpr size_t kMaxAtomName = 255;
inline constexpr unsigned kFirstStringAtom = 0xC000;
inline constexpr unsigned kStringAtoms = 0x4000;

struct AtomFileHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t used;  // entries below this index have been used
  uint32_t reserved;
};
struct AtomFileEntry {
  uint16_t length;
  uint16_t reserved;
  int32_t refs;  // 0: free
  char name[kMaxAtomName + 1];
};
static_assert(sizeof(AtomFileHeader) == 16 && sizeof(AtomFileEntry) == 264);

// The atom of `name` (1 to 255 bytes), added when missing; a global atom counts one more add. 0 with
// `error` set when the table is full (ERROR_NOT_ENOUGH_MEMORY) or cannot be used (ERROR_GEN_FAILURE).
ATOM AddAtom(AtomSpace space, const std::string& name, DWORD& error);
// The atom of `name`, or 0.
ATOM FindAtom(AtomSpace space, const std::string& name);
// The name of a live atom.
bool AtomName(AtomSpace space, ATOM atom, std::string& name);
// One delete of a global atom; false when it is not live.
bool DeleteGlobalAtom(ATOM atom);

}  // namespace qz::session
