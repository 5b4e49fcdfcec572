// Handle-table tokens for the media layer's own objects (video objects, channel blocks, the comm
// block, the channel handler). Where an object travels through a 32-bit field or a back end's
// context word, it travels as such a token, never as a pointer: resolving it checks the type, and a
// revoked, stale or forged value resolves to nothing.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

namespace cfx {

namespace detail {
template <class T>
inline constexpr char kTokenTypeTag = 0;
DWORD IssueToken(const void* type, void* object);
void* ResolveToken(const void* type, DWORD token);
}  // namespace detail

// A new token naming the object as a T; 0 when the handle table is full.
template <class T>
DWORD IssueToken(T* object) {
  return detail::IssueToken(&detail::kTokenTypeTag<T>, object);
}
// The object a live token of type T names; null for 0, another type, or a revoked token.
template <class T>
T* ResolveToken(DWORD token) {
  return static_cast<T*>(detail::ResolveToken(&detail::kTokenTypeTag<T>, token));
}
// Revokes the token (0 and unknown values are ignored).
void RevokeToken(DWORD token);

// A token in a pointer-sized message parameter or handle, and back; a value that does not fit 32
// bits gives 0.
inline LPARAM TokenParam(DWORD token) { return static_cast<LPARAM>(token); }
inline DWORD ParamToken(uintptr_t value) { return value <= 0xFFFFFFFFu ? static_cast<DWORD>(value) : 0; }

}  // namespace cfx
