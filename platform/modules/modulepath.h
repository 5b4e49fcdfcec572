// Windows paths of module files and their host paths. The drive map proper belongs to the files area;
// until modules can use it, this keeps the part LoadLibrary needs: "X:\..." under $QZ_ROOT/drive_x
// (Z: is the Linux root), each component found case-insensitively, "." and ".." collapsed without
// leaving the drive. Internal to the modules area.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::modpath {

// The host path a Windows path names; a path without a drive letter is taken against the process's
// working folder. Nullopt for UNC paths and empty text. Components that do not exist keep their case.
std::optional<std::string> ToHost(std::string_view windowsPath);
// The Windows path of an absolute host path: under a drive folder of the root that drive, else Z:.
std::string ToWindows(std::string_view hostPath);
// True when the name carries a folder (a separator or a drive letter).
bool HasFolder(std::string_view name);
// The last component of a Windows or host path.
std::string_view BaseName(std::string_view path);

}  // namespace qz::modpath
