// Pattern brushes: a bitmap tiled from the device origin wherever the brush paints. A monochrome
// bitmap paints its 0 bits in the context's text colour and its 1 bits in its background colour. Kept
// apart from gdi.h since few units draw with them.
#pragma once

#include "gdi/gdi.h"

inline constexpr UINT BS_PATTERN = 3;

// The brush keeps its own copy of the bitmap, which the caller may delete at once.
HBRUSH CreatePatternBrush(HBITMAP bitmap);
