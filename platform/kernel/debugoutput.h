// The debugger output: OutputDebugString hands a text to the attached debugger, and nowhere else when
// none is attached (as on Windows without a debugger). The platform's "debugger" is a sink that a test
// or a developer tool attaches.
#pragma once

#include <functional>
#include <string_view>

#include "base/wintypes.h"

// A null text is ignored.
void OutputDebugStringA(LPCSTR text);
inline void OutputDebugString(LPCSTR text) { OutputDebugStringA(text); }

namespace qz {
// Attaches (or, with an empty function, detaches) the process's debugger. The sink is called under a
// lock, one text at a time, on the thread that wrote it.
void AttachDebugger(std::function<void(std::string_view text)> sink);
}  // namespace qz
