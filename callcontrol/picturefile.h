// Pictures as device-independent bitmaps (a header with its colour table, and a separate buffer of
// bits) read from and written to bitmap files, and printed. Conversions between layouts go through the
// video control's ZQV_CNTL_CONVERT_BITMAP, which a video object passes in as the converter.
//
// Buffers handed to the caller come from malloc and are freed with free, like the converted bits the
// control gives.
#pragma once

#include <functional>

#include "backendapi.h"
#include "fourcc.h"
#include "gdi/gdi.h"

enum VfxLoadMode : int {
  VFX_LOAD_AS_IS = 0,
  VFX_LOAD_CONVERT_TO_RGB8 = 1,
  VFX_LOAD_CONVERT_TO_RGB24 = 2,
  VFX_LOAD_CONVERT_TO_YUV12 = 3,
};
enum VfxSaveMode : int { VFX_SAVE_AS_IS = 0, VFX_SAVE_RGB8 = 1, VFX_SAVE_RGB24 = 2 };

// Converts record's source into its target header and new bits, given the source's upper-cased
// FOURCC; 0 on success.
using VfxPictureConverter = std::function<int(VfxConvertRecord& record, DWORD upperFourcc)>;

namespace cfx {

// Reads the bitmap file at `path` into new buffers. width and height, when non-zero, must be the
// file's. The mode may convert the picture. 0 or a VFX_ERR_ code; on failure the outputs are untouched.
int LoadDIB(const VfxPictureConverter& convert, LPCSTR path, BITMAPINFOHEADER** headerOut, void** bitsOut, int mode,
            CFourCC fourCC, int width, int height);
// Writes the picture (converted by the mode) to `path`; the caller keeps its buffers. The file is
// written beside and renamed over the old one, so a failed save leaves an existing file as it was.
int SaveDIB(const VfxPictureConverter& convert, LPCSTR path, const BITMAPINFOHEADER* header, const void* bits, int mode,
            CFourCC fourCC);

// Prints the picture on one page of a document named "Photo": widthTenths / 10 inches wide, its height
// in proportion, its corner at (xHundredths, yHundredths) / 100 inches. 0, 39 (no picture, or the
// conversion to 24 bits failed) or 40 (the drawing or the document failed; the page and the document
// are ended all the same).
int PrintFrame(const VfxPictureConverter& convert, HDC printer, const BITMAPINFOHEADER* header, const void* bits,
               int widthTenths, int xHundredths, int yHundredths, CFourCC fourCC);

}  // namespace cfx
