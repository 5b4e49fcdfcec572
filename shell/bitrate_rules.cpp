/*
 * Turns bit rates into slider stops, stops into pixel positions and rate formats into text, and
 * finds where the dialog fits on the screen. The functions work from their arguments and the
 * header's constants, so they share no changing state and need no order of calls.
 */
#include "bitrate_rules.h"

#include <cstdio>

namespace bitrate {

int StopIndex(int rate) {
  if (rate < kLowest || rate > kHighest) return -1;
  for (int i = 0; i < kStopCount; ++i)
    if (kStops[i] >= rate) return i;
  return kStopCount - 1;
}

int AcceptedRate(int rate, int maximum) {
  // Zero is replaced before the range check, which would refuse it. With a maximum of 64000, 0
  // gives 28800 and 116300 gives 64000.
  if (rate == 0) rate = kStops[0];
  if (rate < kLowest || rate > kHighest) return 0;
  return rate > maximum ? maximum : rate;
}

std::array<POINT, kStopCount> TickPoints(const RECT& slider, const RECT& channel, const RECT& thumb) {
  std::array<POINT, kStopCount> ticks{};
  const LONG half = (thumb.right - thumb.left) / 2;
  const LONG left = channel.left + half;
  for (int i = 0; i < kStopCount; ++i) {
    const LONG percent = 10 * i;
    // Ticks are evenly spaced, whatever the gaps between the rates. With a channel from 10 to 210
    // and a thumb 10 wide, left is 15 and the span 189, so stop 5 lies at 15 + 94 = 109.
    ticks[i].x = left + (channel.right - half - left - 1) * percent / 100;
    ticks[i].y = slider.bottom + 1;
  }
  return ticks;
}

int SliderWidthForStop(int last, const RECT& slider, const RECT& channel, const RECT& thumb) {
  if (last < 0 || last >= kStopCount) last = kStopCount - 1;
  const LONG half = (thumb.right - thumb.left) / 2;
  // For the last stop the terms cancel out to the slider's present width.
  return TickPoints(slider, channel, thumb)[last].x + half + (slider.right - channel.right) - slider.left + 1;
}

int PlacedTop(const RECT& dialog, const RECT& main, int screenHeight, const RECT* taskbar) {
  const LONG height = dialog.bottom - dialog.top;
  LONG lower = screenHeight, upper = 0;
  if (taskbar && taskbar->right - taskbar->left > taskbar->bottom - taskbar->top) {
    if (taskbar->bottom >= screenHeight) {
      lower = taskbar->top;
    } else {
      upper = taskbar->bottom;
    }
  }
  if (main.bottom + height <= lower) return main.bottom;
  if (main.top - height >= upper) return main.top - height;
  return lower - height;
}

std::string FormatRate(std::string_view format, double value) {
  std::string out;
  bool filled = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    int digits = 6;
    size_t j = i + 1;
    if (j < format.size() && format[j] == '.') {
      ++j;
      // The precision is a single digit, so "%.10f" fails at the next test and comes back
      // unchanged.
      if (j >= format.size() || format[j] < '0' || format[j] > '9') return std::string(format);
      digits = format[j] - '0';
      ++j;
    }
    if (filled || j >= format.size() || format[j] != 'f') return std::string(format);
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", digits, value);
    out += number;
    filled = true;
    i = j;
  }
  return filled ? out : std::string(format);
}

}  // namespace bitrate
