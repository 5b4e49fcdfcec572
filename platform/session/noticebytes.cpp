/*
 * Tells which messages may bring a block of bytes and checks the shape of that block.
 */
#include "session/noticebytes.h"

#include <cstring>

namespace qz::session {

bool CarriesNoticeBytes(uint32_t message) {
  return message == kWinIniChangeMessage || message == kDeviceChangeMessage;
}

bool NoticeBytesValid(uint32_t message, const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > kMaxNoticeBytes) return false;
  // The first zero must be the last byte: 'a', 0, 'b', 0 has it at index 1, not 3, and fails.
  if (message == kWinIniChangeMessage) return std::memchr(bytes, 0, size) == bytes + size - 1;
  if (message == kDeviceChangeMessage) {
    if (size < kBroadcastHeader) return false;
    const uint32_t stated = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return stated == size;
  }
  return false;
}

}  // namespace qz::session
