// The surface store: one 32-bit bitmap per top-level window, dropped with the window.
#include "display/surfaces.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "display/snapshots.h"
#include "display/x11.h"
#include "gdi/gdiobjects.h"
#include "user/windowevents.h"

namespace qz::display {
namespace {

// Beyond this a window is refused a surface rather than asking for gigabytes.
constexpr LONG kMaxSide = 16384;

struct Store {
  std::unordered_map<HWND, std::shared_ptr<gdi::Bitmap>> surfaces;  // under the GDI lock
  std::shared_ptr<gdi::Bitmap> screen;
  std::mutex presentersLock;
  std::vector<Presenter*> presenters;
};

Store& TheStore() {
  static auto* s = new Store;  // outlives threads still drawing at exit
  return *s;
}

std::shared_ptr<gdi::Bitmap> NewSurface(LONG width, LONG height) {
  auto b = std::make_shared<gdi::Bitmap>();
  b->width = width;
  b->height = height;
  b->bitCount = 32;
  b->stride = static_cast<size_t>(width) * 4;
  b->pixels.assign(b->stride * static_cast<size_t>(height), 0);
  return b;
}

// Keeps the pixels that still fit; new area starts black.
void Resize(gdi::Bitmap& b, LONG width, LONG height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4 * static_cast<size_t>(height), 0);
  const size_t keep = static_cast<size_t>(std::min(width, static_cast<LONG>(b.width))) * 4;
  for (LONG y = 0; y < std::min(height, static_cast<LONG>(b.height)); ++y)
    std::memcpy(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                b.pixels.data() + static_cast<size_t>(y) * b.stride, keep);
  b.pixels = std::move(pixels);
  b.width = width;
  b.height = height;
  b.stride = static_cast<size_t>(width) * 4;
}

class DropOnDestroy : public user::WindowSink {
 public:
  DropOnDestroy() { user::AddWindowSink(this); }
  void WindowChanged(HWND hwnd, user::WindowChange change) override {
    if (change != user::WindowChange::Destroyed) return;
    std::shared_ptr<gdi::Bitmap> gone;  // freed after the lock is let go
    std::lock_guard lock(gdi::GdiLock());
    auto& map = TheStore().surfaces;
    auto it = map.find(hwnd);
    if (it == map.end()) return;
    gone = std::move(it->second);
    map.erase(it);
  }
};
DropOnDestroy& Dropper() {
  static auto* d = new DropOnDestroy;
  return *d;
}

// The presenters a process starts with: the snapshot writer always (it writes only while
// QZ_SNAPSHOT_DIR is set), the X11 presenter with QZ_DISPLAY=x11.
struct Boot {
  Boot() {
    StartSnapshots();
    const char* display = std::getenv("QZ_DISPLAY");
    // A display asked for and not reached ends the program: running on with no window shows nothing.
    if (display && std::strcmp(display, "x11") == 0 && !StartX11()) std::exit(2);
  }
} boot;

}  // namespace

std::shared_ptr<gdi::Bitmap> SurfaceLocked(HWND top, SIZE size) {
  Store& s = TheStore();
  if (!top) {
    if (!s.screen) s.screen = NewSurface(kScreenWidth, kScreenHeight);
    return s.screen;
  }
  if (size.cx <= 0 || size.cy <= 0 || size.cx > kMaxSide || size.cy > kMaxSide) return nullptr;
  Dropper();
  auto& slot = s.surfaces[top];
  if (!slot) {
    slot = NewSurface(size.cx, size.cy);
  } else if (slot->width != size.cx || slot->height != size.cy) {
    Resize(*slot, size.cx, size.cy);
  }
  return slot;
}

bool CopySurface(HWND top, Picture& out) {
  std::lock_guard lock(gdi::GdiLock());
  auto& map = TheStore().surfaces;
  auto it = map.find(top);
  if (it == map.end()) return false;
  const gdi::Bitmap& b = *it->second;
  out.width = b.width;
  out.height = b.height;
  out.pixels.resize(static_cast<size_t>(b.width) * static_cast<size_t>(b.height));
  for (int y = 0; y < b.height; ++y) {
    const uint8_t* row = b.pixels.data() + static_cast<size_t>(y) * b.stride;
    for (int x = 0; x < b.width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      out.pixels[static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(x)] =
          p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
  }
  return true;
}

void SurfaceUpdated(HWND top) {
  Store& s = TheStore();
  std::vector<Presenter*> list;
  {
    std::lock_guard lock(s.presentersLock);
    list = s.presenters;
  }
  for (Presenter* p : list) p->SurfaceUpdated(top);
}

void AddPresenter(Presenter* presenter) {
  Store& s = TheStore();
  std::lock_guard lock(s.presentersLock);
  if (std::find(s.presenters.begin(), s.presenters.end(), presenter) == s.presenters.end())
    s.presenters.push_back(presenter);
}

void RemovePresenter(Presenter* presenter) {
  Store& s = TheStore();
  std::lock_guard lock(s.presentersLock);
  s.presenters.erase(std::remove(s.presenters.begin(), s.presenters.end(), presenter), s.presenters.end());
}

}  // namespace qz::display
