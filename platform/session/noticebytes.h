// The system notices whose lParam points at a block: WM_WININICHANGE (a section name, or 0) and
// WM_DEVICECHANGE (a device broadcast record, or 0). Sent to a window of another process, the block
// travels with the message in the record's data and the receiver points lParam at its copy; posted or
// notified they may carry none (lParam 0 only). Only the platform's own senders give a block
// (user/sysnotices.h): any other pointer in such a send is refused, never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::session {

inline constexpr uint32_t kWinIniChangeMessage = 0x001A;
inline constexpr uint32_t kDeviceChangeMessage = 0x0219;
// A section name or a broadcast record is far smaller; anything longer is refused.
inline constexpr size_t kMaxNoticeBytes = 1024;
// A broadcast record's head: its size, device type and a reserved word.
inline constexpr size_t kBroadcastHeader = 12;

bool CarriesNoticeBytes(uint32_t message);
// Whether `size` bytes form the notice's block: a text ended by its one zero (WM_WININICHANGE), or a
// record whose own size word is `size` and at least its head (WM_DEVICECHANGE).
bool NoticeBytesValid(uint32_t message, const uint8_t* bytes, size_t size);

}  // namespace qz::session
