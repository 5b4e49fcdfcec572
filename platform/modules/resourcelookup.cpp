/*
 * Answers the Win32 resource calls from a module's container. A find call turns type, name and
 * language into an entry index and returns a token naming a ResourceRef; LoadResource passes that
 * token on, and LockResource and SizeofResource follow it to the bytes. The ref holds its module
 * weakly, so the bytes stop being reachable once the module is unloaded. LoadStringA builds on the
 * same lookup.
 */
#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "base/winerror.h"
#include "modules/moduletable.h"
#include "resources/lebytes.h"
#include "resources/resourceapi.h"

namespace qz {
namespace {

HRSRC Find(HMODULE handle, LPCSTR type, LPCSTR name, std::optional<WORD> language) {
  auto m = ModuleOf(handle);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto typeId = type ? res::ResourceId::FromArg(type) : std::nullopt;
  if (!typeId) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  auto nameId = name ? res::ResourceId::FromArg(name) : std::nullopt;
  if (!nameId) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lock(ModuleTableMutex());
  // Must come before ResourceToken, which copies whatever container the module holds at that
  // moment.
  auto container = m->Resources();
  if (!container) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  LONG error = 0;
  int entry = container->Find(*typeId, *nameId, language, &error);
  if (entry < 0) {
    SetLastError(static_cast<DWORD>(error));
    return nullptr;
  }
  uint32_t token = m->ResourceToken(entry);
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HandleOf<HRSRC>(token);
}

// The bytes an HRSRC or HGLOBAL names, while its module is loaded.
std::span<const uint8_t> BytesOf(const void* handle) {
  auto ref = ResourceRefOf(handle);
  if (!ref || !ref->container || ref->module.expired()) return {};
  // The span points into the container and owns nothing, so it is for use while the module stays
  // loaded.
  return ref->container->Data(ref->container->Entries()[static_cast<size_t>(ref->entry)]);
}

}  // namespace
}  // namespace qz

using namespace qz;

// Here the name comes before the type, the reverse of FindResourceExA and Find.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) { return Find(module, type, name, std::nullopt); }

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  return Find(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!ResourceRefOf(resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(resource);
}

LPVOID LockResource(HGLOBAL loaded) {
  auto ref = ResourceRefOf(loaded);
  if (!ref || ref->module.expired()) return nullptr;
  std::span<const uint8_t> bytes = BytesOf(loaded);
  // An empty resource still has an address inside its container, as on Win32.
  return const_cast<uint8_t*>(bytes.data() ? bytes.data() : ref->container->Data({}).data());
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!ResourceRefOf(resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(BytesOf(resource).size());
}

// There is nothing to release: the token belongs to the module and goes when it unloads.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Terminated before the lookups, so each later failure leaves an empty string.
  buffer[0] = '\0';
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Blocks are numbered from 1. With 16 strings to a block, id 17 is in block 17 / 16 + 1 = 2 at
  // index 17 % 16 = 1.
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA((id / res::kStringsPerBlock) + 1), RT_STRING);
  if (!found) return 0;
  auto wide = res::StringFromBlock(BytesOf(found), id % res::kStringsPerBlock);
  if (!wide) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  std::string text = Utf16ToCp1252(*wide);
  // One byte is kept for the terminator: "Hello" with a bufferMax of 3 is stored as "He" and
  // returns 2.
  size_t copied = std::min(text.size(), static_cast<size_t>(bufferMax) - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}
