// Device contexts of windows (window, client and paint DCs), window regions and the surfaces that top-level
// windows paint into.
#pragma once

#include "base/wintypes.h"
