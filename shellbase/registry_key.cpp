/*
 * Holds at most one open registry key and turns typed reads and writes into Win32 calls on it.
 * Open stores the handle in m_hKey, the other methods work on that handle, and Close, also run by
 * the destructor, releases it and sets it back to null. Numbers and text are converted to and from
 * raw bytes here; GetValue alone hands the bytes over as stored.
 */
#include "shellbase/registry_key.h"

#include <cstring>
#include <vector>

CRegistryKey::CRegistryKey(HKEY root, LPCSTR path) { Open(root, path); }

CRegistryKey::~CRegistryKey() { Close(); }

LONG CRegistryKey::Open(HKEY root, LPCSTR path) {
  // Without this an earlier handle would leak when the object is reopened.
  Close();
  m_strPath = path;
  // This branch requires an existing key; the other creates a missing one, even for a caller that
  // means only to read.
  if (root == HKEY_DYN_DATA) {
    return RegOpenKeyEx(root, path, 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &m_hKey);
  }
  DWORD disposition = 0;
  return RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_hKey,
                        &disposition);
}

LONG CRegistryKey::Close() {
  if (!m_hKey) return ERROR_SUCCESS;
  LONG r = RegCloseKey(m_hKey);
  m_hKey = nullptr;
  return r;
}

LONG CRegistryKey::DeleteSubKey(LPCSTR name) { return RegDeleteKey(m_hKey, name); }

LONG CRegistryKey::SetDWORD(LPCSTR valueName, DWORD value) {
  // Low byte first, so 0x12345678 is stored as 78 56 34 12, and GetDWORD puts it together in the
  // same order.
  BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                   static_cast<BYTE>(value >> 24)};
  return RegSetValueEx(m_hKey, valueName, 0, REG_DWORD, bytes, sizeof bytes);
}

LONG CRegistryKey::SetString(LPCSTR valueName, LPCSTR text) {
  if (!text) text = "";
  return RegSetValueEx(m_hKey, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
}

LONG CRegistryKey::SetBinary(LPCSTR valueName, const void* data, DWORD size) {
  return RegSetValueEx(m_hKey, valueName, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

LONG CRegistryKey::GetDWORD(LPCSTR valueName, DWORD* value) const {
  BYTE bytes[4] = {};
  DWORD size = sizeof bytes;
  LONG r = RegQueryValueEx(m_hKey, valueName, nullptr, nullptr, bytes, &size);
  if (r == ERROR_SUCCESS && value) {
    *value = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
  }
  return r;
}

LONG CRegistryKey::GetString(LPCSTR valueName, CString& text) const {
  char buffer[kMaxStringBytes];
  DWORD size = sizeof buffer;
  LONG r = RegQueryValueEx(m_hKey, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  // Stored text may lack its terminator, so the search for one is bounded by size.
  if (r == ERROR_SUCCESS) text = CString(buffer, static_cast<int>(strnlen(buffer, size)));
  return r;
}

LONG CRegistryKey::GetValue(LPCSTR valueName, void* buffer, DWORD* size, DWORD* type) const {
  return RegQueryValueEx(m_hKey, valueName, nullptr, type, static_cast<BYTE*>(buffer), size);
}

LONG CRegistryKey::EnumValue(CString& name, CString& data, DWORD index) const {
  DWORD maxName = 0, maxData = 0;
  LONG r = RegQueryInfoKey(m_hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                           nullptr, nullptr);
  if (r != ERROR_SUCCESS) return r;
  // The reported name length leaves out the terminator, hence the extra byte. For data it keeps
  // the buffer non-empty even when every value is empty.
  std::vector<char> nameBuf(size_t(maxName) + 1), dataBuf(size_t(maxData) + 1);
  DWORD nameChars = static_cast<DWORD>(nameBuf.size());
  DWORD dataSize = static_cast<DWORD>(dataBuf.size());
  r = RegEnumValue(m_hKey, index, nameBuf.data(), &nameChars, nullptr, nullptr, reinterpret_cast<BYTE*>(dataBuf.data()),
                   &dataSize);
  if (r != ERROR_SUCCESS) return r;
  name = CString(nameBuf.data(), static_cast<int>(strnlen(nameBuf.data(), nameChars)));
  data = CString(dataBuf.data(), static_cast<int>(strnlen(dataBuf.data(), dataSize)));
  return r;
}
