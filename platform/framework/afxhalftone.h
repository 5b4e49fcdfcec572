// The framework's halftone brush: an 8 x 8 monochrome checker of single pixels, painting in a context's
// text and background colours. Made once, kept for the process; UI thread only.
#pragma once

#include "framework/afxgdi.h"

CBrush* AfxGetHalftoneBrush();
