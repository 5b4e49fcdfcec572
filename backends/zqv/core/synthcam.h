// The synthetic camera: frame n of a given size and layout is a pure function of n, the size, the
// layout and the frame period, so a test can rebuild any frame and read its number back. The picture:
// colour bars drifting one pixel every other frame, a grey bar sweeping down, and in the top-left corner the
// frame number and its capture time in milliseconds as seven-segment digits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/convert.h"

namespace zqv {

inline constexpr int kCameraNumberDigits = 6;
inline constexpr int kCameraTimeDigits = 8;

// The frame as top-down RGB.
RgbImage SyntheticFrameRgb(uint32_t n, int width, int height, uint32_t periodMicroseconds);
// The frame in the layout (RGB layouts bottom-up), LayoutBytes(layout, width, height) bytes.
std::vector<uint8_t> SyntheticFrame(uint32_t n, int width, int height, Layout layout, uint32_t periodMicroseconds);

// The receive-only source's own picture when it has nothing to show: a camera crossed out on slate.
RgbImage NoCameraPicture(int width, int height);
// Nearest-neighbour scaling of a top-down RGB picture.
RgbImage ScaleRgb(const RgbImage& in, int width, int height);

// Reads the frame number back from a picture of the camera (the digits survive coding); -1 when the
// digits do not read.
int64_t ReadFrameNumber(const RgbImage& image);

}  // namespace zqv
