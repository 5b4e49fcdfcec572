// The running threads of CreateThread by identifier (internal to the platform's kernel part).
#pragma once

#include "base/wintypes.h"

namespace qz::kernel {
// The priority recorded for a thread of this process by its identifier: set through its handle for a
// thread of CreateThread or the calling thread, else THREAD_PRIORITY_NORMAL.
int RecordedThreadPriority(DWORD tid);
}  // namespace qz::kernel
