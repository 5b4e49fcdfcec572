// The bit-rate dialog's rules, apart from its window: the rate stops, the slider's tick points and
// length, the placement beside the main window, and the filling of the resource module's rate formats.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/rect.h"
#include "base/wintypes.h"

namespace bitrate {

inline constexpr int kStopCount = 11;
inline constexpr std::array<int, kStopCount> kStops = {28800, 31200,  35200,  41300,  50400, 64000,
                                                       84600, 116300, 166500, 247900, 384000};
inline constexpr int kLowest = 28000;
inline constexpr int kHighest = 384000;

// -1 outside kLowest..kHighest, else the first stop not below the rate.
int StopIndex(int rate);
// The rate SetRate takes: 0 means 28800, a rate above the maximum is lowered to it; 0 when refused.
int AcceptedRate(int rate, int maximum);
// Whether SetMaximum takes the rate.
inline bool MaximumAccepted(int rate) { return rate >= kLowest && rate <= kHighest; }

// One tick per stop under a slider, from its rectangle, channel and thumb (all in the same coordinates).
std::array<POINT, kStopCount> TickPoints(const RECT& slider, const RECT& channel, const RECT& thumb);
// The slider's width that makes it end at stop `last`.
int SliderWidthForStop(int last, const RECT& slider, const RECT& channel, const RECT& thumb);

// The dialog's new top: below the main window when it fits above the lower limit, else above it when
// that stays below the upper limit, else against the lower limit. A taskbar (wider than high) at the
// screen's foot lowers the lower limit to its top; elsewhere it raises the upper limit to its bottom.
int PlacedTop(const RECT& dialog, const RECT& main, int screenHeight, const RECT* taskbar);

// The format with its one "%f" or "%.Nf" filled with the value ("%%" stays a percent sign); any other
// format, or one with no or more conversions, comes back unchanged. Resource text never reaches printf.
std::string FormatRate(std::string_view format, double value);

}  // namespace bitrate
