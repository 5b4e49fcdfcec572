/*
 * Answers in two passes over the registry: the first finds the camera's key by its description,
 * the second looks for a live node naming that key. Failing to find the key means "not unplugged".
 */
#include "camera_node.h"

#include <cstring>
#include <string>

#include "base/codepage.h"
#include "registry/devnodes.h"
#include "registry/registry.h"

namespace zqv {

bool SyntheticCameraUnplugged() {
  HKEY devices = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, qz::registry::kStandInDevicesKey, 0, KEY_READ, &devices) != ERROR_SUCCESS) {
    return false;
  }
  std::string known;
  char name[256];
  // Stops at the first match, so a second device with the same description is not considered.
  for (DWORD i = 0; known.empty() && i < qz::registry::kMaxDeviceNodes; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(devices, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY device = nullptr;
    if (RegOpenKeyExA(devices, name, 0, KEY_QUERY_VALUE, &device) != ERROR_SUCCESS) continue;
    char desc[qz::registry::kMaxDescription + 2] = {};
    // The byte held back from the zeroed buffer keeps the text terminated.
    DWORD size = sizeof desc - 1;
    DWORD type = 0;
    if (RegQueryValueExA(device, "DeviceDesc", nullptr, &type, reinterpret_cast<BYTE*>(desc), &size) == ERROR_SUCCESS &&
        type == REG_SZ && qz::CompareNoCase1252(desc, kSyntheticCameraDescription) == 0) {
      // Spelled as a node's hardware key, for the comparison below.
      known = std::string("Root\\Stand-in\\") + name;
    }
    RegCloseKey(device);
  }
  RegCloseKey(devices);
  if (known.empty()) return false;
  for (const qz::registry::DeviceNode& n : qz::registry::DeviceNodes()) {
    if (qz::CompareNoCase1252(n.hardwareKey, known) == 0) return false;
  }
  return true;
}

}  // namespace zqv
