// The video-input devices the device enumerator lists: the entries under
// HKLM\System\CurrentControlSet\Control\DeviceClasses\VideoInput (one subkey per device, REG_SZ values
// "FriendlyName" and "DevicePath"; the installation writes the synthetic camera's there), then each
// V4L2 capture device /dev/video0-63 (friendly name its card name, device path "v4l2:/dev/videoN").
#pragma once

#include <string>
#include <vector>

namespace qz::com {

inline constexpr char kVideoInputKey[] = "System\\CurrentControlSet\\Control\\DeviceClasses\\VideoInput";
// Friendly names are kept to this many bytes of code page 1252 (terminator excluded).
inline constexpr size_t kMaxFriendlyNameBytes = 79;

struct VideoInputDevice {
  std::string friendlyName;  // code page 1252
  std::string devicePath;    // empty: the device has none
};

std::vector<VideoInputDevice> VideoInputDevices();
// A V4L2 card name (up to 32 bytes, UTF-8, not always terminated) as a friendly name.
std::string CardNameToFriendlyName(const unsigned char* card, size_t size);

}  // namespace qz::com
