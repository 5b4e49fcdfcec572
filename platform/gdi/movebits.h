// Handing a memory context's finished picture to a window: what a double-buffered paint ends with.
#pragma once

#include "gdi/gdi.h"

namespace qz::gdi {

// Draws as BitBlt(window, 0, 0, width, height, memory, 0, 0, SRCCOPY) does, through the window
// context's clip. Where the memory picture is the window's whole surface in size and format and both
// map one to one, its storage becomes the surface's instead of being copied (the pixels the clip keeps
// out are put back), and the memory picture is left black; otherwise it copies and leaves the memory
// picture as it was.
BOOL MoveBitsToWindow(HDC window, int width, int height, HDC memory);

}  // namespace qz::gdi
