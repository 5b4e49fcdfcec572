// The system colours (COLOR_* order) of the classic desktop and their never-deleted brushes.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

namespace qz::gdi {

inline constexpr int kSysColorCount = 25;

// 0 out of range.
DWORD SysColorValue(int index);
// The brush object's handle-table token; 0 out of range.
uint32_t SysColorBrushHandle(int index);

}  // namespace qz::gdi
