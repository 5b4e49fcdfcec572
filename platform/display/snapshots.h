// The PNG snapshots of top-level windows written into $QZ_SNAPSHOT_DIR as they repaint.
#pragma once

#include <string>

#include "user/user.h"

namespace qz::display {

// Where a window's snapshot goes: <dir>/window-<handle as 8 hex digits>.png.
std::string SnapshotPath(const std::string& dir, HWND top);
// Installs the writer (done by the first surface update); it writes only while QZ_SNAPSHOT_DIR is set.
void StartSnapshots();
// Returns once every snapshot asked for so far is on disk.
void FlushSnapshots();

}  // namespace qz::display
