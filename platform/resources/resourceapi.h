// Finding a module's resources: FindResource, LoadResource, LockResource, SizeofResource and
// LoadString over the resource container of a module (a data module, a built-in, or the ".qzrsrc"
// section of an ELF binary). A null module means the program itself.
//
// An HRSRC stays valid while its module is loaded; LoadResource gives an HGLOBAL that LockResource
// turns into a pointer to the read-only bytes, valid as long. Types and names are MAKEINTRESOURCE ids,
// "#123" texts, or names compared case-insensitively.
#pragma once

#include "base/wintypes.h"
#include "resources/restypes.h"

// Errors: ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND
// (the module has no resources), ERROR_INVALID_HANDLE.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// As FindResourceA for exactly that language; ERROR_RESOURCE_LANG_NOT_FOUND when only others exist.
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Resources live as long as their module; there is nothing to free.
BOOL FreeResource(HGLOBAL loaded);
// Copies string `id` (code page 1252, cut to bufferMax - 1 characters) and returns its length; 0 when
// the string is missing or empty, or bufferMax is not positive.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);

inline HRSRC FindResource(HMODULE m, LPCSTR n, LPCSTR t) { return FindResourceA(m, n, t); }
inline HRSRC FindResourceEx(HMODULE m, LPCSTR t, LPCSTR n, WORD l) { return FindResourceExA(m, t, n, l); }
inline int LoadString(HINSTANCE m, UINT id, LPSTR b, int n) { return LoadStringA(m, id, b, n); }

#include "resources/resourceimages.h"
