/*
 * Fetches one value of one object from the registry, as text or as a DWORD. Both reads clear the
 * outputs they were given, share the same argument checks and open the object's key for that call
 * alone, closing it before they return. Nothing is kept between calls; a text buffer passes to the
 * caller, who returns it through FreeBuffer.
 */
#include "dpx_registry.h"

#include <cstring>
#include <new>
#include <string>

#include "registry/registry.h"

namespace {

constexpr char kAreaKey[] = "Software\\Velor\\Configuration_Manager";

bool HasText(LPCSTR s) { return s != nullptr && *s != '\0'; }

bool AreaExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAreaKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The object's key, or null.
HKEY OpenObject(LPCSTR objectId) {
  std::string path = std::string(kAreaKey) + "\\App\\" + objectId;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// The checks both reads share, in the store's order.
WORD CheckArguments(LPCSTR objectId, LPCSTR attribute) {
  // These tests also protect OpenObject, which appends objectId to a std::string and must not get
  // a null pointer.
  if (!HasText(objectId)) return CDPXRegistry::kNoObjectId;
  if (!HasText(attribute)) return CDPXRegistry::kNoAttribute;
  if (!AreaExists()) return CDPXRegistry::kNoArea;
  return CDPXRegistry::kOk;
}

}  // namespace

WORD CDPXRegistry::ReadString(LPCSTR objectId, LPCSTR attribute, char** buffer, DWORD* length) {
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || length == nullptr) return kReadFailed;
  if (WORD rc = CheckArguments(objectId, attribute); rc != kOk) return rc;
  HKEY key = OpenObject(objectId);
  if (key == nullptr) return kCannotOpen;
  DWORD size = 0;
  // Without a buffer this query only asks for the size. If the value grows before the second
  // query, that one fails instead of writing past the buffer.
  if (RegQueryValueExA(key, attribute, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return kCannotOpen;
  }
  if (size > kMaxValueBytes) {
    RegCloseKey(key);
    return kNoMemory;
  }
  // One byte more than the value, zeroed, so a value without a terminator still ends within it.
  char* data = new (std::nothrow) char[size + 1]();
  if (data == nullptr) {
    RegCloseKey(key);
    return kNoMemory;
  }
  // Goes in as the capacity and comes back as the bytes stored: "abc" with its terminator gives 4,
  // of which strnlen counts 3. An empty value gives 0 and an empty string, which is still a
  // success.
  DWORD got = size;
  LONG rc = RegQueryValueExA(key, attribute, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &got);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || got > size) {
    delete[] data;
    return kReadFailed;
  }
  *buffer = data;
  *length = static_cast<DWORD>(strnlen(data, got));
  return kOk;
}

WORD CDPXRegistry::ReadDword(LPCSTR objectId, LPCSTR attribute, DWORD* value) {
  if (value != nullptr) *value = 0;
  if (WORD rc = CheckArguments(objectId, attribute); rc != kOk) return rc;
  if (value == nullptr) return kReadFailed;
  HKEY key = OpenObject(objectId);
  if (key == nullptr) return kReadFailed;
  DWORD data = 0;
  DWORD size = sizeof data;
  LONG rc = RegQueryValueExA(key, attribute, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  // A shorter value is no DWORD; a longer one failed above with ERROR_MORE_DATA.
  if (rc != ERROR_SUCCESS || size != sizeof data) return kReadFailed;
  *value = data;
  return kOk;
}

// Pairs with the new[] in ReadString; null is allowed, so the result of a failed read may be
// passed too.
void CDPXRegistry::FreeBuffer(char* buffer) { delete[] buffer; }
