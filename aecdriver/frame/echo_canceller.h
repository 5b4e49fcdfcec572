// The echo canceller as the frame drives it: made at filter open when CALLCORE is set, reset at every
// close, destroyed at the last. Results are HRESULT-style: 0 success.
#pragma once

#include "aecif/echo_canceller.h"
