// Picture comparisons for the video control's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/convert.h"
#include "core/h263codec.h"
#include "core/synthcam.h"

namespace zqvtest {

// PSNR in dB of two equally long byte runs (99 for identical ones).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Luma PSNR of two top-down RGB pictures of one size (0 for pictures of different sizes).
inline double LumaPsnr(const zqv::RgbImage& a, const zqv::RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.width <= 0 || a.height <= 0) return 0;
  std::vector<uint8_t> ya(zqv::LayoutBytes(zqv::Layout::I420, a.width, a.height)), yb(ya.size());
  zqv::FromRgb(zqv::Layout::I420, a, ya.data());
  zqv::FromRgb(zqv::Layout::I420, b, yb.data());
  return Psnr(ya.data(), yb.data(), size_t(a.width) * a.height);
}

// The synthetic camera's frame n in I420.
inline zqv::I420Frame CameraFrame(uint32_t n, int w, int h, uint32_t periodUs) {
  zqv::I420Frame f;
  f.width = w;
  f.height = h;
  f.data = zqv::SyntheticFrame(n, w, h, zqv::Layout::I420, periodUs);
  return f;
}

}  // namespace zqvtest
