// The one reader of picture files the album trusts: album files at load and files dropped on the
// panel. It reads at most what a 320 x 240 picture file can need, and takes every offset and size
// from the file only after checking it against the bytes present.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callcontrol/bitmapfile.h"
#include "win32.h"

namespace snapshot {

inline constexpr int kPictureWidth = 320;
inline constexpr int kPictureHeight = 240;
// The longest file prefix a 320 x 240 picture can need: the file header, the longest header with its
// colour table, and rows of 32 bits. Anything after it is never read.
inline constexpr size_t kMaxPictureFileBytes =
    cfx::kBitmapFileHeaderSize + cfx::kMaxPictureHeaderLength + 320u * 4u * 240u;

// Checks a file's bytes (`size` of them, all the file holds or the prefix above) as a 320 x 240
// picture: 0, or 23 (file header), 24 (info header or colour table), 26 (not 320 x 240), 22 (bits
// missing). With `albumFormat` the picture must also be uncompressed at 24 bits (else 24).
int CheckPictureBytes(const uint8_t* data, size_t size, bool albumFormat, cfx::BitmapFileLayout* layout = nullptr);

// The same for a file: 27 when it cannot be opened, 67 when its bytes cannot be held.
int CheckPictureFile(LPCSTR path, bool albumFormat);

}  // namespace snapshot
