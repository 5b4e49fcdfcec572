// Module file names: what LoadLibrary takes for a bare name and what for a path. Internal to the
// modules area; paths themselves map through the drive map (kernel/drivemap.h).
#pragma once

#include <string_view>

namespace qz::modpath {

// True when the name carries a folder (a separator or a drive letter).
bool HasFolder(std::string_view name);
// The last component of a Windows or host path.
std::string_view BaseName(std::string_view path);

}  // namespace qz::modpath
