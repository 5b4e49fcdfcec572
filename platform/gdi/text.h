// Fonts and text: the font mapper, metrics, TextOut and DrawText.
#pragma once

#include "base/wintypes.h"
