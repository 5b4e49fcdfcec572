// The stand-in Win32 API as one include, as the system's code expects it. Each area's API header
// declares the functions that area implements.
#pragma once

#include "base/guid.h"
#include "base/winerror.h"
#include "base/wintypes.h"
