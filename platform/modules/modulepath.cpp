/*
 * Splits Windows-style paths purely as text, taking either slash, or a drive prefix without one,
 * as the end of the folder part.
 */
#include "modules/modulepath.h"

namespace qz::modpath {
namespace {

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

}  // namespace

bool HasFolder(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos || HasDriveLetter(name);
}

std::string_view BaseName(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  // In "C:foo.dll" the colon at index 1 is the cut, which leaves "foo.dll".
  if (cut == std::string_view::npos && HasDriveLetter(path)) cut = 1;
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace qz::modpath
