// Whether the synthetic camera is unplugged: its device is known to the configuration manager (a key
// under HKLM "Enum\Root\Stand-in" whose "DeviceDesc" is the camera's description, as the system tool's
// "device add" writes it) and no device node in HKEY_DYN_DATA names that key. A camera that was never
// plugged in that way counts as present, so a root without device nodes captures as before.
#pragma once

#include <cstdint>

namespace zqv {

// How often the capture looks: every this many frames.
inline constexpr uint32_t kUnplugCheckFrames = 8;

inline constexpr char kSyntheticCameraDescription[] = "Synthetic Camera";

bool SyntheticCameraUnplugged();

}  // namespace zqv
