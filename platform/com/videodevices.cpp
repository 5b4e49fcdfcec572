/*
 * Gathers the video inputs from the registry first and then from the V4L2 nodes, in one list in
 * that order. Each source appends what it finds and adds nothing when it is absent, so the list
 * may be empty. Nothing is kept between calls: each one looks again.
 */
#include "com/videodevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "base/codepage.h"
#include "registry/registry.h"

namespace qz::com {
namespace {

// Gives an empty text when the value is missing, too long or not REG_SZ. The last byte of the
// zeroed buffer is kept from the query, so text stored without a terminator still ends.
std::string ReadText(HKEY key, const char* name) {
  char text[MAX_PATH] = {};
  DWORD size = sizeof text - 1, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return "";
  }
  return std::string(text, strnlen(text, sizeof text));
}

void AddRegistered(std::vector<VideoInputDevice>& out) {
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVideoInputKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return;
  for (DWORD i = 0; i < 64; ++i) {
    char name[MAX_PATH];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(root, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY device = nullptr;
    if (RegOpenKeyExA(root, name, 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
    VideoInputDevice d{ReadText(device, "FriendlyName"), ReadText(device, "DevicePath")};
    if (d.friendlyName.size() > kMaxFriendlyNameBytes) d.friendlyName.resize(kMaxFriendlyNameBytes);
    RegCloseKey(device);
    out.push_back(std::move(d));
  }
  RegCloseKey(root);
}

void AddV4l2(std::vector<VideoInputDevice>& out) {
  for (int n = 0; n < 64; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    // `capabilities` speaks for the whole device and `device_caps`, when the flag is set, for this
    // node alone. A node that cannot capture itself is thus left out.
    const uint32_t kinds = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if (!ok || (kinds & V4L2_CAP_VIDEO_CAPTURE) == 0) continue;
    out.push_back({CardNameToFriendlyName(caps.card, sizeof caps.card), "v4l2:" + path});
  }
}

}  // namespace

std::string CardNameToFriendlyName(const unsigned char* card, size_t size) {
  const std::string utf8(reinterpret_cast<const char*>(card), strnlen(reinterpret_cast<const char*>(card), size));
  std::string name = Utf8ToCp1252(utf8);
  // Cut after the conversion, where a character is one byte, so none is split.
  if (name.size() > kMaxFriendlyNameBytes) name.resize(kMaxFriendlyNameBytes);
  return name;
}

std::vector<VideoInputDevice> VideoInputDevices() {
  std::vector<VideoInputDevice> devices;
  AddRegistered(devices);
  AddV4l2(devices);
  return devices;
}

}  // namespace qz::com
