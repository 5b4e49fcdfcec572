// Building 8-bit pictures for the skin tests and benchmark: bitmap resources (a 40-byte header, a
// 256-colour table, bottom-up rows).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gdi/gdi.h"

namespace dib8test {

inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A w x h resource picture; `colour(i)` gives table entry i, `index(x, y)` the pixel at (x, y) from the top,
// padding columns included (x up to the row length).
inline std::vector<uint8_t> Resource(int w, int h, const std::function<COLORREF(int)>& colour,
                                     const std::function<uint8_t(int, int)>& index) {
  std::vector<uint8_t> b;
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(w));
  Put32(b, static_cast<uint32_t>(h));
  b.insert(b.end(), {1, 0, 8, 0});
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int i = 0; i < 256; ++i) {
    const COLORREF c = colour(i);
    b.insert(b.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
  }
  const int row = (w + 3) & ~3;
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < row; ++x) b.push_back(index(x, y));
  return b;
}

}  // namespace dib8test
