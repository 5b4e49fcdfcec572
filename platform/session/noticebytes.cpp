#include "session/noticebytes.h"

#include <cstring>

namespace qz::session {

bool CarriesNoticeBytes(uint32_t message) {
  return message == kWinIniChangeMessage || message == kDeviceChangeMessage;
}

bool NoticeBytesValid(uint32_t message, const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > kMaxNoticeBytes) return false;
  if (message == kWinIniChangeMessage) return std::memchr(bytes, 0, size) == bytes + size - 1;
  if (message == kDeviceChangeMessage) {
    if (size < kBroadcastHeader) return false;
    const uint32_t stated = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return stated == size;
  }
  return false;
}

bool NoticeBytesFrom(uint32_t message, const void* pointer, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!pointer) return true;
  const auto* p = static_cast<const uint8_t*>(pointer);
  size_t size = 0;
  if (message == kWinIniChangeMessage) {
    size = strnlen(static_cast<const char*>(pointer), kMaxNoticeBytes) + 1;
  } else if (message == kDeviceChangeMessage) {
    uint32_t stated = 0;
    std::memcpy(&stated, p, sizeof stated);
    size = stated;
  } else {
    return false;
  }
  if (size < 1 || size > kMaxNoticeBytes) return false;
  bytes.assign(p, p + size);
  if (!NoticeBytesValid(message, bytes.data(), bytes.size())) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace qz::session
