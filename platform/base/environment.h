// Where this process's world lives: the root folder (QZ_ROOT) under which the drive letters and the
// registry store are kept, the boot id, and the session (the processes under one root and boot) with
// its runtime folder for shared state and message sockets.
#pragma once

#include <string>

namespace qz {

// $QZ_ROOT, else ~/.local/share/qz30; absolute, without a trailing slash, created when missing.
const std::string& RootDir();
// The kernel's boot id, or $QZ_BOOT_ID when set (tests simulate a reboot with it).
const std::string& BootId();
// 16 hex digits derived from the root and the boot id.
const std::string& SessionId();
// A private (0700) folder for the session's shared state: $XDG_RUNTIME_DIR/qz30/<session>, else
// /tmp/qz30-<uid>/<session>. Created when missing.
const std::string& SessionRuntimeDir();

// Recomputes all of the above from the environment; for tests that change QZ_ROOT or QZ_BOOT_ID.
void ResetEnvironmentForTesting();

}  // namespace qz
