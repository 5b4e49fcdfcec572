/*
 * Sends system notices to the session's top-level windows one after another, each with its own
 * time-out, and does the work tied to them: ending processes at log-off, adding or removing device
 * nodes. Every broadcast walks a list of handles gathered before the first send. A device notice
 * carries a pointer, so TellDevice records its block in two thread-local variables around the
 * send. SendingNoticeBlock must therefore be called on the sending thread, and copies bytes for
 * that exact pointer alone.
 */
#include "user/sysnotices.h"

#include <signal.h>

#include <algorithm>

#include "base/codepage.h"
#include "base/winerror.h"
#include "kernel/process.h"
#include "registry/devnodes.h"
#include "session/noticebytes.h"

namespace qz::user {
namespace {

thread_local const void* t_noticePointer = nullptr;
thread_local size_t t_noticeSize = 0;

// The list is complete before a caller sends anything, so windows that come or go during the sends
// cannot disturb the loop; a handle in it may already be dead at its turn.
std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND h, LPARAM context) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

void TellDevice(WPARAM event, uint32_t node) {
  DEV_BROADCAST_DEVNODE record{};
  record.dbcd_size = sizeof record;
  record.dbcd_devicetype = DBT_DEVTYP_DEVNODE;
  record.dbcd_devnode = node;
  // The record lives on this stack frame, so the block must be cleared again before the function
  // returns.
  SetSendingNoticeBlock(&record, sizeof record);
  SendToTopLevel(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&record));
  SetSendingNoticeBlock(nullptr, 0);
}

}  // namespace

void SetSendingNoticeBlock(const void* pointer, size_t size) {
  t_noticePointer = pointer;
  t_noticeSize = pointer ? size : 0;
}

// A null pointer succeeds with no bytes, as the message has no block. False means the send must be
// refused.
bool SendingNoticeBlock(uint32_t message, const void* pointer, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!pointer) return true;
  // These tests come before the first read through the pointer. A DEV_BROADCAST_DEVNODE passes
  // with its 16 bytes; a pointer into its middle does not.
  if (pointer != t_noticePointer || t_noticeSize == 0 || t_noticeSize > session::kMaxNoticeBytes) return false;
  const auto* p = static_cast<const uint8_t*>(pointer);
  if (!session::NoticeBytesValid(message, p, t_noticeSize)) return false;
  bytes.assign(p, p + t_noticeSize);
  return true;
}

size_t SendToTopLevel(UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs) {
  size_t reached = 0;
  for (HWND h : TopLevelWindows()) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(h, message, wParam, lParam, SMTO_ABORTIFHUNG, timeoutMs, &result)) ++reached;
  }
  return reached;
}

LogOffOutcome LogOff(UINT timeoutMs) {
  LogOffOutcome outcome;
  std::vector<HWND> asked;
  for (HWND h : TopLevelWindows()) {
    if (!IsWindow(h)) continue;
    // Listed before the question goes out, so the window that refuses, or stays silent, also gets
    // WM_ENDSESSION. If B of A, B, C refuses, A and B are told FALSE and C hears nothing.
    asked.push_back(h);
    DWORD_PTR agreed = TRUE;
    // A window that does not answer in time cannot hold the session.
    if (SendMessageTimeoutA(h, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, timeoutMs, &agreed) && !agreed) {
      outcome.refusedBy = h;
      break;
    }
  }
  outcome.asked = asked.size();
  const bool ends = outcome.refusedBy == nullptr;
  std::vector<DWORD> processes;
  for (HWND h : asked) {
    DWORD pid = 0;
    // Read before the send, since the window may be destroyed while it handles WM_ENDSESSION.
    GetWindowThreadProcessId(h, &pid);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(h, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, timeoutMs, &ignored);
    if (pid && std::find(processes.begin(), processes.end(), pid) == processes.end()) processes.push_back(pid);
  }
  if (!ends) return outcome;
  // The session is over for them: their processes end as the system ends them, without running on.
  for (DWORD pid : processes) {
    // Only a real process of another: never 0 or -1, which the system reads as groups or everyone.
    if (pid <= 1 || pid > 0x7FFFFFFFu || pid == GetCurrentProcessId()) continue;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) outcome.endedProcesses.push_back(pid);
  }
  outcome.ended = true;
  return outcome;
}

bool ArriveDevice(const std::string& description, DWORD* node, LONG* error) {
  registry::DeviceNode added;
  const LONG rc = registry::AddDeviceNode(description, added);
  if (error) *error = rc;
  if (rc != ERROR_SUCCESS) return false;
  if (node) *node = added.node;
  TellDevice(DBT_DEVICEARRIVAL, added.node);
  return true;
}

bool RemoveDevice(const std::string& description, DWORD* node, LONG* error) {
  // The first node whose description matches, letter case aside, is taken and the loop ends there.
  for (const registry::DeviceNode& n : registry::DeviceNodes()) {
    if (CompareNoCase1252(n.description, description) != 0) continue;
    if (node) *node = n.node;
    TellDevice(DBT_DEVICEREMOVECOMPLETE, n.node);
    const LONG rc = registry::RemoveDeviceNode(n.node);
    if (error) *error = rc;
    return rc == ERROR_SUCCESS;
  }
  if (error) *error = ERROR_FILE_NOT_FOUND;
  return false;
}

}  // namespace qz::user
