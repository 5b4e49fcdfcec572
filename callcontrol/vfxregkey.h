// CVfxRegKey: the media layer's registry key. Create opens a key, or makes a missing one volatile
// (it goes at the next boot, and no persistent key can be made below it).
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"

class CVfxRegKey {
 public:
  // The longest text GetString reads, terminator included; a longer value fails.
  static constexpr DWORD kMaxStringBytes = 200;

  CVfxRegKey() = default;
  CVfxRegKey(HKEY root, LPCSTR subKey);
  CVfxRegKey(const CVfxRegKey&) = delete;
  CVfxRegKey& operator=(const CVfxRegKey&) = delete;
  ~CVfxRegKey();

  // Keeps the path, closes an open key, opens or creates the key; the Win32 result.
  LONG Create(HKEY root, LPCSTR subKey);
  // The same, creating missing keys persistent (settings that must outlive a boot).
  LONG CreatePersistent(HKEY root, LPCSTR subKey);
  // Keeps the path, closes an open key, opens an existing key for reading only.
  LONG Open(HKEY root, LPCSTR subKey);
  // 0 when no key was open.
  LONG Close();

  HKEY GetHandle() const { return m_hKey; }
  LPCSTR GetPath() const { return m_strPath; }

  LONG SetDWORD(LPCSTR name, DWORD value);
  LONG SetString(LPCSTR name, LPCSTR text);
  LONG SetBinary(LPCSTR name, const void* data, DWORD size);
  LONG DeleteValue(LPCSTR name);
  LONG DeleteKey(LPCSTR subKey);
  // The outputs are written only on success.
  LONG GetDWORD(LPCSTR name, DWORD* value) const;
  LONG GetString(LPCSTR name, CString& text) const;
  LONG GetBinary(LPCSTR name, void* buffer, DWORD* size) const;

 private:
  LONG CreateWith(HKEY root, LPCSTR subKey, DWORD options);

  HKEY m_hKey = nullptr;
  CString m_strPath;
};
