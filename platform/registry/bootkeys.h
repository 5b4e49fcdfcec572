// What the system writes into the registry at boot, rewritten at the first open after the boot id
// changes. Kept small: the processor description that processor identification reads, and the
// dynamic-data key the device-change handling looks under. Every key here is volatile.
//
//   HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0   VendorIdentifier, Identifier (REG_SZ),
//                                                          ~MHz (REG_DWORD), from /proc/cpuinfo
//   HKLM\HARDWARE\DESCRIPTION\System\FloatingPointProcessor\0   Identifier (REG_SZ)
//   HKEY_DYN_DATA\Config Manager\Enum                      (empty: no devices are enumerated)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/wintypes.h"

namespace qz::registry {

enum class BootRoot { LocalMachine, DynData };

struct BootValue {
  std::u16string name;
  DWORD type;
  std::string data;  // as stored: UTF-16LE with terminator for REG_SZ, 4 bytes for REG_DWORD
};

struct BootKey {
  BootRoot root;
  std::vector<std::u16string> path;
  std::vector<BootValue> values;
};

// The keys from this machine's /proc/cpuinfo.
std::vector<BootKey> BootKeys();
// The same from the given cpuinfo text (tests give their own).
std::vector<BootKey> BootKeysFrom(std::string_view cpuinfo);

}  // namespace qz::registry
