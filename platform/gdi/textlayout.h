// DrawText's layout, apart from any font or device: prefixes, line breaks, word breaking, tabs and the end
// ellipsis, over a function that gives each character's advance.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wintypes.h"

namespace qz::gdi {

struct LaidLine {
  std::string text;              // the characters drawn (prefix marks removed, ellipsis added)
  std::vector<int> advances;     // one per character; a tab's is its jump to the next stop
  std::vector<bool> underlined;  // one per character: the character followed a prefix mark
  int width = 0;                 // the sum of the advances
};

// Lays `text` out for a line width of `maxWidth` pixels under the DT_ flags of `format`. Without
// DT_SINGLELINE a CR, an LF or CR LF ends a line; with DT_WORDBREAK lines break after spaces, and a word
// longer than the line breaks before the first character that does not fit (a line holds at least one).
// Tab stops are every `tabWidth` pixels (DT_EXPANDTABS).
std::vector<LaidLine> LayOutText(std::string_view text, UINT format, int maxWidth, int tabWidth,
                                 const std::function<int(unsigned char)>& advance);

}  // namespace qz::gdi
