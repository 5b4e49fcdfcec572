// Device nodes as the configuration manager writes them, for the system tool's device arrivals and
// removals. A node is HKEY_DYN_DATA "Config Manager\Enum\<node>" (the node number in upper-case
// hexadecimal, a volatile key) whose "HardWareKey" names the device's key under HKLM "Enum", which holds
// its "DeviceDesc". Only the platform writes them: HKEY_DYN_DATA is read-only to programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace qz::registry {

inline constexpr char kDeviceNodesKey[] = "Config Manager\\Enum";
// The stand-in devices' keys under HKLM "Enum": "Root\Stand-in\0000", "Root\Stand-in\0001", ...
inline constexpr char kStandInDevicesKey[] = "Enum\\Root\\Stand-in";
// Bounds on what the tool keeps and looks through.
inline constexpr size_t kMaxDeviceNodes = 256;
inline constexpr size_t kMaxDescription = 255;

struct DeviceNode {
  uint32_t node = 0;
  std::string hardwareKey;  // under HKLM "Enum"
  std::string description;  // its "DeviceDesc"
};

// The nodes present, in key order, with their descriptions (at most kMaxDeviceNodes).
std::vector<DeviceNode> DeviceNodes();
// Adds a node for a device described `description` (1 to kMaxDescription characters, code page 1252):
// its hardware key is the stand-in key already holding that description, else the next free one; the
// node number the lowest free from 1. ERROR_ALREADY_EXISTS when such a device is present already.
LONG AddDeviceNode(const std::string& description, DeviceNode& added);
// Removes the node (its hardware key stays, as a known device's does).
LONG RemoveDeviceNode(uint32_t node);

}  // namespace qz::registry
