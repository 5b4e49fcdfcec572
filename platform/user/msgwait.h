// A message-aware wait up to an absolute time, beside MsgWaitForMultipleObjectsEx's time-out. A loop
// that waits for an end it fixed once (a reply, a flag, a deadline) must wait until that end: a
// time-out taken afresh from the clock before each sleep ends late by whatever the clock moved between
// that reading and the sleep, which on a manual clock can be a whole step a test makes.
#pragma once

#include "base/wintypes.h"

namespace qz::user {

// As MsgWaitForMultipleObjectsEx, up to the time `untilTick` on GetTickCount64's clock instead of a
// time-out (a time already past: only what is ready now; ~0ull: no limit).
DWORD MsgWaitUntil(DWORD count, const HANDLE* handles, ULONGLONG untilTick, DWORD wakeMask, DWORD flags);

}  // namespace qz::user
