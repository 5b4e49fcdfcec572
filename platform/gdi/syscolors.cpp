// The classic desktop's system colours and their stock brushes. USER answers GetSysColor and
// GetSysColorBrush from here, so drawing code finds them without climbing into USER.
#include "gdi/syscolors.h"

#include "gdi/gdiobjects.h"

namespace qz::gdi {
namespace {

// The classic scheme, in COLOR_* order.
constexpr COLORREF kColors[kSysColorCount] = {
    RGB(192, 192, 192),  // scroll bar
    RGB(0, 128, 128),    // desktop
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(192, 192, 192),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(0, 0, 0),        // 3D dark shadow
    RGB(192, 192, 192),  // 3D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
};

struct SysBrushes {
  uint32_t tokens[kSysColorCount] = {};
  std::shared_ptr<Brush> brushes[kSysColorCount];
};

// Made without the GDI lock (the handle table has its own), so brush lookups under it can use them.
const SysBrushes& TheSysBrushes() {
  static const SysBrushes* b = [] {
    auto* s = new SysBrushes;
    for (int i = 0; i < kSysColorCount; ++i) {
      s->brushes[i] = std::make_shared<Brush>();
      s->brushes[i]->log = {BS_SOLID, kColors[i], 0};
      s->brushes[i]->stock = true;
      s->tokens[i] = HandleTable::Instance().Insert(s->brushes[i]);
    }
    return s;
  }();
  return *b;
}

}  // namespace

DWORD SysColorValue(int index) { return index >= 0 && index < kSysColorCount ? kColors[index] : 0; }

std::shared_ptr<Brush> SysColorBrush(int index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  return TheSysBrushes().brushes[index];
}

uint32_t SysColorBrushHandle(int index) {
  return index >= 0 && index < kSysColorCount ? TheSysBrushes().tokens[index] : 0;
}

}  // namespace qz::gdi
