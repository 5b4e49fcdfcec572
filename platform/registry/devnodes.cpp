/*
 * Lists, adds and removes the device nodes under HKEY_DYN_DATA. Reading goes through the ordinary
 * Reg* functions: each node's "HardWareKey" leads to a key under HKLM "Enum", whose "DeviceDesc"
 * gives the description. Adding first looks at the nodes present, then picks a hardware key and a
 * node number, writes the hardware key through Reg* and the node itself straight to the store.
 * Nothing is cached, so every call sees the registry as it is. No lock spans the look-up and the
 * writes of AddDeviceNode.
 */
#include "registry/devnodes.h"

#include <cstdio>
#include <cstring>

#include "base/codepage.h"
#include "registry/registry.h"
#include "registry/store.h"

namespace qz::registry {
namespace {

// Does what RegSetValueExA does for ANSI text, since values given directly to the store must
// already be UTF-16LE.
std::string StoredText(std::string_view ansi) {
  const std::u16string wide = Cp1252ToUtf16(ansi);
  std::string bytes;
  for (char16_t c : wide) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  bytes.append(2, '\0');
  return bytes;
}

std::string NodeName(uint32_t node) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", node);
  return text;
}

bool ReadText(HKEY root, const std::string& path, const char* name, std::string& text) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char buffer[kMaxDescription + 2] = {};
  // One byte is held back, so the buffer ends in zero whatever the query writes. 256 bytes take a
  // description of kMaxDescription characters and its terminator; a longer value fails the query
  // and gives false.
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  text.assign(buffer, strnlen(buffer, sizeof buffer - 1));
  return true;
}

// The names of `path`'s sub-keys, at most kMaxDeviceNodes.
std::vector<std::string> SubKeys(HKEY root, const char* path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0; names.size() < kMaxDeviceNodes; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

Path PathOf(const std::string& ansi) {
  Path path;
  size_t start = 0;
  // Runs one step past the end so that the last name is added too: "Config Manager\Enum\1" gives
  // three names.
  for (size_t i = 0; i <= ansi.size(); ++i) {
    if (i == ansi.size() || ansi[i] == '\\') {
      path.push_back(Cp1252ToUtf16(ansi.substr(start, i - start)));
      start = i + 1;
    }
  }
  return path;
}

}  // namespace

std::vector<DeviceNode> DeviceNodes() {
  std::vector<DeviceNode> nodes;
  for (const std::string& name : SubKeys(HKEY_DYN_DATA, kDeviceNodesKey)) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(name.c_str(), &end, 16);
    // The whole name must be a hexadecimal number from 1 to FFFFFFFF: "1F" is node 31, while "1G"
    // and "0" are skipped.
    if (name.empty() || *end || value == 0 || value > 0xFFFFFFFFul) continue;
    DeviceNode n;
    n.node = static_cast<uint32_t>(value);
    if (!ReadText(HKEY_DYN_DATA, std::string(kDeviceNodesKey) + "\\" + name, "HardWareKey", n.hardwareKey)) continue;
    // The hardware key is a name under HKLM "Enum" and nothing more: opened read-only.
    if (n.hardwareKey.empty() || n.hardwareKey.size() > kMaxDescription) continue;
    // The result is ignored on purpose of listing the node anyway: its description just stays
    // empty.
    ReadText(HKEY_LOCAL_MACHINE, "Enum\\" + n.hardwareKey, "DeviceDesc", n.description);
    nodes.push_back(n);
  }
  return nodes;
}

LONG AddDeviceNode(const std::string& description, DeviceNode& added) {
  // A longer text would not fit ReadText's buffer, and one with a zero inside would read back cut
  // short, so neither could be matched again later.
  if (description.empty() || description.size() > kMaxDescription ||
      description.find('\0') != std::string::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::vector<DeviceNode> present = DeviceNodes();
  for (const DeviceNode& n : present) {
    if (CompareNoCase1252(n.description, description) == 0) return ERROR_ALREADY_EXISTS;
  }
  if (present.size() >= kMaxDeviceNodes) return ERROR_NOT_ENOUGH_MEMORY;
  // The device's own key: the one that knows it already, else the first number not taken.
  std::string instance;
  const std::vector<std::string> known = SubKeys(HKEY_LOCAL_MACHINE, kStandInDevicesKey);
  for (const std::string& k : known) {
    std::string desc;
    if (ReadText(HKEY_LOCAL_MACHINE, std::string(kStandInDevicesKey) + "\\" + k, "DeviceDesc", desc) &&
        CompareNoCase1252(desc, description) == 0) {
      instance = k;
      break;
    }
  }
  // Tries "0000", "0001" and so on: with "0000" and "0002" known, the new key is "0001".
  for (int i = 0; instance.empty() && i < static_cast<int>(kMaxDeviceNodes); ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", i);
    bool taken = false;
    for (const std::string& k : known) taken = taken || CompareNoCase1252(k, text) == 0;
    if (!taken) instance = text;
  }
  if (instance.empty()) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t node = 1;
  // Starts over for each candidate because the nodes are in no numeric order: with 1, 2 and 4
  // present it stops at 3.
  for (bool used = true; used; ) {
    used = false;
    for (const DeviceNode& n : present) used = used || n.node == node;
    if (used) ++node;
  }
  // Filled in before anything is written, so the caller may use it only when the result is
  // ERROR_SUCCESS.
  added.node = node;
  added.hardwareKey = std::string("Root\\Stand-in\\") + instance;
  added.description = description;

  HKEY key = nullptr;
  // The hardware key comes first, so a node never names a key without its description. If the node
  // then fails, this key stays and a later call with the same description finds it again.
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("Enum\\" + added.hardwareKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, "DeviceDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                      static_cast<DWORD>(description.size() + 1));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  // HKEY_DYN_DATA refuses programs' writes: the configuration manager's own goes to the store.
  Store& store = Store::Instance();
  KeyId id = 0;
  DWORD disposition = 0;
  Path path = PathOf(std::string(kDeviceNodesKey) + "\\" + NodeName(node));
  rc = store.CreateKey(kDynDataId, path, true, u"", id, disposition);
  if (rc != ERROR_SUCCESS) return rc;
  return store.SetValue(id, u"HardWareKey", REG_SZ, StoredText(added.hardwareKey));
}

LONG RemoveDeviceNode(uint32_t node) {
  // Goes to the store because RegDeleteKeyA refuses keys under HKEY_DYN_DATA. NodeName spells the
  // number as AddDeviceNode did.
  return Store::Instance().DeleteKey(kDynDataId, PathOf(std::string(kDeviceNodesKey) + "\\" + NodeName(node)));
}

}  // namespace qz::registry
