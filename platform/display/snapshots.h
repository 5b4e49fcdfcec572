// The PNG snapshots of top-level windows written into $QZ_SNAPSHOT_DIR as they repaint.
#pragma once

#include <string>

#include "user/user.h"

namespace qz::display {

// Where a window's snapshot is, or would go now: <dir>/<class>-<title>.png (characters other than letters,
// digits, '-', '.' and '_' as '_'), with "-<handle as 8 hex digits>" added when another window's picture
// has that name. <dir>/index.txt lists each picture: handle, class, title and file, tab-separated. A
// shaped window's picture is transparent outside its window region; a window's picture goes with it.
std::string SnapshotPath(const std::string& dir, HWND top);
// The path index.txt gives the picture of window `top` (of any process), or empty while it lists none.
std::string ListedSnapshotPath(const std::string& dir, HWND top);
// Installs the writer (done by the first surface update); it writes only while QZ_SNAPSHOT_DIR is set.
void StartSnapshots();
// Returns once every snapshot asked for so far is on disk.
void FlushSnapshots();

}  // namespace qz::display
