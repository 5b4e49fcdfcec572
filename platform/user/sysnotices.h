// What the system tells every top-level window of the root (the session's processes): settings
// changes, the end of the session, device arrivals and removals. The system tool (qzsys) drives the
// last two; SystemParametersInfo the first.
//
// - WM_WININICHANGE (wParam the SPI action, lParam 0) after a setting changed with SPIF_SENDWININICHANGE.
// - Log-off (lParam ENDSESSION_LOGOFF): WM_QUERYENDSESSION to every top-level window, in the session's window order, until one
//   answers FALSE; then WM_ENDSESSION (wParam: whether the session ends) to every window asked. When it
//   ends, the processes that own those windows are ended (the caller's own excepted). A window that does
//   not answer within the time-out does not hold the session.
// - WM_DEVICECHANGE with a DEV_BROADCAST_DEVNODE after a device node was added (DBT_DEVICEARRIVAL) or
//   before it is removed (DBT_DEVICEREMOVECOMPLETE), so a receiver still reads the node's keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "user/user.h"
#include "user/userconst.h"

inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVNODE = 0x00000001;
// lParam of WM_QUERYENDSESSION and WM_ENDSESSION: the user logs off.
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_DEVNODE {
  DWORD dbcd_size;
  DWORD dbcd_devicetype;
  DWORD dbcd_reserved;
  DWORD dbcd_devnode;
};
using PDEV_BROADCAST_DEVNODE = DEV_BROADCAST_DEVNODE*;

namespace qz::user {

// How long one window may take over a notice before it counts as not answering.
inline constexpr UINT kNoticeTimeoutMs = 5000;

// Sends the notice to every top-level window of the session (SMTO_ABORTIFHUNG); the windows reached.
size_t SendToTopLevel(UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs = kNoticeTimeoutMs);

struct LogOffOutcome {
  bool ended = false;          // every window agreed, and the processes were ended
  HWND refusedBy = nullptr;    // the window that answered FALSE
  size_t asked = 0;            // windows asked
  std::vector<DWORD> endedProcesses;
};
LogOffOutcome LogOff(UINT timeoutMs = kNoticeTimeoutMs);

// The block of the notice this thread is sending to other processes' windows: only the platform's own
// senders set it, so a pointer given by anyone else is never read (such a send is refused). Cleared
// with a null pointer. The message layer asks with the send's lParam; the block is checked.
void SetSendingNoticeBlock(const void* pointer, size_t size);
bool SendingNoticeBlock(uint32_t message, const void* pointer, std::vector<uint8_t>& bytes);

// A device of `description` arrives: its node is added (registry/devnodes.h) and every top-level window
// told. False with the error code when the node cannot be added.
bool ArriveDevice(const std::string& description, DWORD* node = nullptr, LONG* error = nullptr);
// The device of `description` goes: every top-level window told, then its node removed. False
// (ERROR_FILE_NOT_FOUND) when no node of that device is present.
bool RemoveDevice(const std::string& description, DWORD* node = nullptr, LONG* error = nullptr);

}  // namespace qz::user
