// The one trace function of the media layer. The trace mask ("DebugFlag") and the log file
// ("DebugLog") under HKCU\Software\Velor\Ombrel\Vfx are read once, at the first line of the process; a
// line is written only when its level shares a bit with the mask, to the log file when one could be
// opened, else to the debugger output. Lines may come from any thread; each is written whole.
#pragma once

namespace cfx {
inline constexpr int kTraceInfo = 1;
inline constexpr int kTraceError = 2;
// The longest line: a longer one is cut to this many characters.
inline constexpr int kTraceLineMax = 499;
}  // namespace cfx

// Formats with the placeholders of cfx::FormatTrace; returns the level it was given.
int VfxTrace(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

namespace cfx {
// Forgets the mask and closes the log file, so the next line reads the settings again (tests only).
void ResetTraceForTesting();
}  // namespace cfx
