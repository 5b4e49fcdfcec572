// CRegistryKey: the shell's one way to open and use a registry key. Opening creates the key when it is
// missing (except under HKEY_DYN_DATA, which is only read), and every operation returns the Win32
// result code of the call it makes (0 = success). Reads that fail leave the caller's variable as it
// was, so callers set a default and read over it.
//
// Threading: one thread uses an instance at a time; instances are independent.
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "registry/registry.h"

class CRegistryKey {
 public:
  // Largest value GetString reads; a longer value fails with ERROR_MORE_DATA.
  static constexpr DWORD kMaxStringBytes = 1024;

  CRegistryKey() = default;
  // The result of the open is not kept: a failed open leaves the key closed.
  CRegistryKey(HKEY root, LPCSTR path);
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Closes any open key first. The path is kept in full whatever its length; the registry bounds it.
  LONG Open(HKEY root, LPCSTR path);
  // 0 when no key is open.
  LONG Close();

  HKEY GetHandle() const { return m_hKey; }
  LPCSTR GetPath() const { return m_strPath; }

  LONG DeleteSubKey(LPCSTR name);
  LONG SetDWORD(LPCSTR valueName, DWORD value);
  // REG_SZ with its terminating zero.
  LONG SetString(LPCSTR valueName, LPCSTR text);
  LONG SetBinary(LPCSTR valueName, const void* data, DWORD size);
  // Reads at most 4 bytes; the stored type is not checked. A shorter value fills the low bytes of 0.
  LONG GetDWORD(LPCSTR valueName, DWORD* value) const;
  // Reads at most kMaxStringBytes; the text ends at the first zero byte of what was read.
  LONG GetString(LPCSTR valueName, CString& text) const;
  // The raw read: *size is the buffer's size on entry and the data's size on return. A null buffer
  // asks for the size only.
  LONG GetValue(LPCSTR valueName, void* buffer, DWORD* size, DWORD* type = nullptr) const;
  // Value number `index`, its name and its data as text; ERROR_NO_MORE_ITEMS past the last one.
  LONG EnumValue(CString& name, CString& data, DWORD index) const;

 private:
  HKEY m_hKey = nullptr;
  CString m_strPath;
};
