// Window classes: registration, lookup and class values.
#include <cstring>

#include "base/codepage.h"
#include "modules/modules.h"
#include "user/remote.h"
#include "user/windowtable.h"

namespace qz::user {
namespace {

// Extra bytes beyond this are a caller's mistake, not a layout.
constexpr int kMaxExtraBytes = 4096;

// A null instance stands for the program's own module. Registration and lookup both go through
// here, so a class registered with null is found by that module's explicit handle, and the other
// way round.
HINSTANCE Normalise(HINSTANCE instance) { return instance ? instance : GetModuleHandleA(nullptr); }

// Tells the two uses of a name argument apart: a value that fits in the low 16 bits, such as
// 0xC001, is an atom and must not be dereferenced. Null passes as an atom too, so callers reject
// it beforehand.
bool IsAtomName(LPCSTR name) { return !(reinterpret_cast<ULONG_PTR>(name) >> 16); }

bool Matches(const WindowClass& c, LPCSTR name) {
  if (IsAtomName(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
  return EqualNoCase1252(c.name, name);
}

ATOM Register(const WNDCLASSEXA& wc) {
  // The order of the tests matters: null is refused before IsAtomName could take it for an atom,
  // and the first character is read only once the argument is known to be a pointer.
  if (!wc.lpszClassName || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 || wc.cbClsExtra > kMaxExtraBytes ||
      wc.cbWndExtra > kMaxExtraBytes || (!IsAtomName(wc.lpszClassName) && !*wc.lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  if (IsAtomName(wc.lpszClassName)) {
    c->atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(wc.lpszClassName));
    // Giving the class a text as well lets Matches find it by string later. An atom with no name
    // in either table gets its number, so 123 becomes "#123".
    c->name = AtomKeyText(wc.lpszClassName);
  } else {
    c->name = std::string(wc.lpszClassName, strnlen(wc.lpszClassName, 256));
    c->atom = RegisterNameAtom(c->name);
  }
  if (c->atom == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->instance = Normalise(wc.hInstance);
  c->icon = wc.hIcon;
  c->iconSmall = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  // A textual menu name is copied, so the caller's string may go away after registration. menuName
  // then points into the class's own menuNameText, which must stay unchanged while the class
  // lives.
  if (wc.lpszMenuName && !IsAtomName(wc.lpszMenuName)) {
    c->menuNameText = wc.lpszMenuName;
    c->menuName = c->menuNameText.c_str();
  } else {
    c->menuName = wc.lpszMenuName;
  }
  c->wndExtra = wc.cbWndExtra;
  c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);

  // The clash check and the insertion share one hold of the lock, otherwise two threads could both
  // register the same name.
  std::lock_guard<std::mutex> lock(UserLock());
  for (auto& other : Classes()) {
    // Two non-global classes of different modules may share a name. If either one is
    // CS_GLOBALCLASS, the name clashes whatever the modules.
    const bool clash = (other->style & CS_GLOBALCLASS) || (c->style & CS_GLOBALCLASS) || other->instance == c->instance;
    if (clash && Matches(*other, wc.lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  Classes().push_back(c);
  return c->atom;
}

}  // namespace

// The caller must hold UserLock and sets the last error itself when null comes back. A non-global
// class of the given module wins over a global one, regardless of registration order.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance) {
  if (!name) return nullptr;
  instance = Normalise(instance);
  for (auto& c : Classes()) {
    if (!(c->style & CS_GLOBALCLASS) && c->instance == instance && Matches(*c, name)) return c;
  }
  for (auto& c : Classes()) {
    if ((c->style & CS_GLOBALCLASS) && Matches(*c, name)) return c;
  }
  return nullptr;
}

}  // namespace qz::user

using namespace qz::user;

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(*wc);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
  return Register(ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(UserLock());
  auto c = FindClassLocked(className, instance);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& all = Classes();
  all.erase(std::remove(all.begin(), all.end(), c), all.end());
  return TRUE;
}

// On success lpszClassName is the caller's own argument handed back, while a textual lpszMenuName
// points into the class's storage and is valid only as long as the class exists.
BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, LPWNDCLASSEXA wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(UserLock());
  auto c = FindClassLocked(className, instance);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = WNDCLASSEXA{sizeof(WNDCLASSEXA), c->style,    c->proc,   static_cast<int>(c->extra.size()),
                    c->wndExtra,         c->instance, c->icon,   c->cursor,
                    c->background,       c->menuName, className, c->iconSmall};
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA wc) {
  WNDCLASSEXA ex{};
  if (!wc || !GetClassInfoExA(instance, className, &ex)) return FALSE;
  *wc = WNDCLASSA{ex.style, ex.lpfnWndProc, ex.cbClsExtra,    ex.cbWndExtra,   ex.hInstance,
                  ex.hIcon, ex.hCursor,     ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  auto w = GetWindowObject(hwnd);
  qz::session::TopLevelInfo remote;
  // `remote` is filled only when no window object is found here, which is exactly when its
  // className is used below.
  if (!w && !RemoteTopLevel(hwnd, remote)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string& name = w ? w->cls->name : remote.className;
  // One byte is kept for the terminator: with size 4, "Button" is stored as "But" and 3 is
  // returned.
  const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// Reads or writes one class value; `value` null reads.
bool ClassValue(HWND hwnd, int index, const LONG_PTR* value, ULONG_PTR& old, size_t width) {
  auto w = WindowOrError(hwnd);
  if (!w) return false;
  std::lock_guard<std::mutex> lock(UserLock());
  WindowClass& c = *w->cls;
  if (index >= 0) {
    // A non-negative index is a byte offset, and the whole value must fit: with 8 extra bytes, a
    // width of 8 allows only index 0, a width of 4 allows 0 to 4.
    if (static_cast<size_t>(index) + width > c.extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    // Zeroed first because a 4-byte read fills only part of it.
    ULONG_PTR v = 0;
    memcpy(&v, c.extra.data() + index, width);
    old = v;
    if (value) memcpy(c.extra.data() + index, value, width);
    return true;
  }
  // Saves the old value before any write. The C-style casts let one lambda serve integers, handles
  // and the procedure pointer alike.
  auto field = [&](auto& f) {
    old = (ULONG_PTR)(f);
    if (value) f = (std::remove_reference_t<decltype(f)>)(*value);
  };
  switch (index) {
    case GCL_STYLE:
      field(c.style);
      return true;
    case GCLP_WNDPROC:
      field(c.proc);
      return true;
    case GCLP_HMODULE:
      field(c.instance);
      return true;
    case GCLP_HICON:
      field(c.icon);
      return true;
    case GCLP_HICONSM:
      field(c.iconSmall);
      return true;
    case GCLP_HCURSOR:
      field(c.cursor);
      return true;
    case GCLP_HBRBACKGROUND:
      field(c.background);
      return true;
    case GCL_CBWNDEXTRA:
      old = static_cast<ULONG_PTR>(c.wndExtra);
      // The sizes and the atom can be read but not changed: a write returns false and leaves them
      // as they are.
      return !value;
    case GCL_CBCLSEXTRA:
      old = c.extra.size();
      return !value;
    case GCW_ATOM:
      old = c.atom;
      return !value;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return false;
}

}  // namespace

// Returns 0 both for failure and for a stored 0. Success does not reset the last error, so a
// caller who must tell them apart clears it first.
ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
  ULONG_PTR old = 0;
  return ClassValue(hwnd, index, nullptr, old, sizeof(LONG_PTR)) ? old : 0;
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  ULONG_PTR old = 0;
  return ClassValue(hwnd, index, &value, old, sizeof(LONG_PTR)) ? old : 0;
}

// The narrower width applies only to the extra bytes. A named field is read whole and cut to its
// low 32 bits, so 0x100000002 comes back as 2.
DWORD GetClassLongA(HWND hwnd, int index) {
  ULONG_PTR old = 0;
  return ClassValue(hwnd, index, nullptr, old, sizeof(DWORD)) ? static_cast<DWORD>(old) : 0;
}
