// The surfaces top-level windows paint into, and the presenters that show them.
//
// Every top-level window has a 32-bit top-down surface the size of its window rectangle, made on first
// drawing and resized (keeping its top-left pixels) as the window changes size; it goes with the window.
// The screen has one more, 1024x768, for DCs of no window. Headless is the default: surfaces are all
// there is. Presenters (the PNG snapshot writer, the X11 presenter) are told when a window's surface has
// new pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gdi/gdi.h"
#include "user/user.h"

namespace qz::gdi {
class Bitmap;
}

namespace qz::display {

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

// A copy of a surface: 0x00RRGGBB values, rows from the top. `alpha`, when it holds one value a pixel,
// says how opaque each is (0 transparent, 255 opaque); empty, every pixel is opaque.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> alpha;
  COLORREF At(int x, int y) const {
    const uint32_t v = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
};

// Under the GDI lock: the surface of a top-level window, made or resized to `size`; the screen's for
// a NULL window. Null when the size is empty or too large.
std::shared_ptr<gdi::Bitmap> SurfaceLocked(HWND top, SIZE size);

// Copies a top-level window's surface; false when it has none yet.
bool CopySurface(HWND top, Picture& out);

// Told after drawing into a top-level window's surface ends (EndPaint, ReleaseDC). Called with no lock
// held, on the drawing thread.
void SurfaceUpdated(HWND top);

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void SurfaceUpdated(HWND top) = 0;
};
void AddPresenter(Presenter* presenter);
void RemovePresenter(Presenter* presenter);

}  // namespace qz::display
