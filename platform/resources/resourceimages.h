// Bitmaps of a module's resources: LoadBitmap by number (MAKEINTRESOURCE) or by name, over the
// resource's DIB (a BMP file without its file header), checked before any pixel is copied.
#pragma once

#include "base/wintypes.h"

// A DIB section holding the bitmap, or null: ERROR_RESOURCE_NAME_NOT_FOUND and friends as
// FindResource gives them, ERROR_INVALID_DATA for a header the pixel code refuses or pixels the
// resource does not hold. A null module means the program itself, except for the system's check
// bitmap OBM_CHECK (32760, user/drawing.h): 13 x 13 monochrome, the mark black on white.
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);
inline HBITMAP LoadBitmap(HINSTANCE m, LPCSTR n) { return LoadBitmapA(m, n); }
