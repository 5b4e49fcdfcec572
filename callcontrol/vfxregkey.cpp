/*
 * Holds one Win32 registry handle together with the path it was last asked for. Creating or
 * opening closes the former handle first, the value methods then work on whatever handle is held,
 * and the destructor closes it. Win32 result codes are passed back unchanged, so callers compare
 * them with ERROR_SUCCESS.
 */
#include "vfxregkey.h"

#include <cstring>

#include "registry/registry.h"

CVfxRegKey::CVfxRegKey(HKEY root, LPCSTR subKey) { Create(root, subKey); }

CVfxRegKey::~CVfxRegKey() { Close(); }

LONG CVfxRegKey::Create(HKEY root, LPCSTR subKey) { return CreateWith(root, subKey, REG_OPTION_VOLATILE); }

LONG CVfxRegKey::CreateWith(HKEY root, LPCSTR subKey, DWORD options) {
  m_strPath = subKey;
  // The old handle must go first: the call below overwrites m_hKey, and a handle still in it would
  // leak.
  Close();
  DWORD disposition = 0;
  return RegCreateKeyExA(root, subKey, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &m_hKey, &disposition);
}

LONG CVfxRegKey::CreatePersistent(HKEY root, LPCSTR subKey) {
  return CreateWith(root, subKey, REG_OPTION_NON_VOLATILE);
}

LONG CVfxRegKey::Open(HKEY root, LPCSTR subKey) {
  m_strPath = subKey;
  Close();
  LONG result = RegOpenKeyExA(root, subKey, 0, KEY_READ, &m_hKey);
  // A null handle is what Close takes for "nothing open", so a failed open leaves nothing to
  // close.
  if (result != ERROR_SUCCESS) m_hKey = nullptr;
  return result;
}

LONG CVfxRegKey::Close() {
  if (m_hKey == nullptr) {
    return ERROR_SUCCESS;
  }
  LONG result = RegCloseKey(m_hKey);
  m_hKey = nullptr;
  return result;
}

LONG CVfxRegKey::SetDWORD(LPCSTR name, DWORD value) {
  return RegSetValueExA(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CVfxRegKey::SetString(LPCSTR name, LPCSTR text) {
  const char* t = text != nullptr ? text : "";
  // The stored size counts the terminator: "abc" is written as 4 bytes, and a null text as 1.
  return RegSetValueExA(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t),
                        static_cast<DWORD>(std::strlen(t) + 1));
}

LONG CVfxRegKey::SetBinary(LPCSTR name, const void* data, DWORD size) {
  return RegSetValueExA(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

LONG CVfxRegKey::DeleteValue(LPCSTR name) { return RegDeleteValueA(m_hKey, name); }

LONG CVfxRegKey::DeleteKey(LPCSTR subKey) { return RegDeleteKeyA(m_hKey, subKey); }

LONG CVfxRegKey::GetDWORD(LPCSTR name, DWORD* value) const {
  // Zeroed, so a value shorter than four bytes reads with its missing bytes as zero; a longer one
  // makes the query fail.
  BYTE data[4] = {};
  DWORD size = sizeof data;
  LONG result = RegQueryValueExA(m_hKey, name, nullptr, nullptr, data, &size);
  if (result == ERROR_SUCCESS && value != nullptr) {
    DWORD v = 0;
    std::memcpy(&v, data, sizeof v);
    *value = v;
  }
  return result;
}

LONG CVfxRegKey::GetString(LPCSTR name, CString& text) const {
  char data[kMaxStringBytes + 1] = {};
  DWORD size = kMaxStringBytes;
  LONG result = RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  if (result == ERROR_SUCCESS) {
    // Registry text may lack its terminator, so the length is bounded by the bytes returned: "abc"
    // gives 3 with or without one.
    text = CString(data, static_cast<int>(strnlen(data, size)));
  }
  return result;
}

LONG CVfxRegKey::GetBinary(LPCSTR name, void* buffer, DWORD* size) const {
  // On entry *size is the room in buffer, on return the bytes of the value.
  return RegQueryValueExA(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(buffer), size);
}
