/*
 * Draws the series into a fixed-size SVG by streaming elements as text. SVG paints in document
 * order, so the background and grid come first and the curves end up on top of them. Two lambdas
 * map data values to pixels and clamp them, so a point beyond the axes lands on the edge of the
 * frame instead of outside it. Caller text passes through Escape, and positions computed from data
 * pass through Num.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace roomsim {
namespace {

// The margins leave 960 - 70 - 220 = 670 by 540 - 40 - 60 = 440 for the plot; the wide right one
// holds the legend.
constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 70, kRight = 220, kTop = 40, kBottom = 60;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#17becf"};

// Quotes pass unchanged, so the result belongs between tags, not inside an attribute.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// One decimal serves both pixels and tick labels, so ticks closer than 0.1 would repeat a label.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

bool WriteSvgPlot(const std::string& path, const PlotAxes& a, const std::vector<Series>& series) {
  std::ofstream out(path);
  if (!out) return false;
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  // The x axis starts at 0, and xMax must be positive: half of xMax gives 70 + 335 = 405.
  auto px = [&](double x) { return kLeft + plotW * std::clamp(x / a.xMax, 0.0, 1.0); };
  // SVG's y grows downwards, hence the inversion: yMin lands at 480 and yMax at 40. The two must
  // differ.
  auto py = [&](double y) { return kTop + plotH * (1.0 - std::clamp((y - a.yMin) / (a.yMax - a.yMin), 0.0, 1.0)); };

  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"15\">" << Escape(a.title) << "</text>\n";
  // The slack keeps the last grid line when repeated addition overshoots yMax slightly. The step
  // must be positive or the loop does not end.
  for (double y = a.yMin; y <= a.yMax + 1e-9; y += a.yStep) {
    out << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + plotW << "\" y1=\"" << Num(py(y)) << "\" y2=\"" << Num(py(y))
        << "\" stroke=\"#ddd\"/>\n";
    out << "<text x=\"" << kLeft - 8 << "\" y=\"" << Num(py(y) + 4) << "\" text-anchor=\"end\">" << Num(y)
        << "</text>\n";
  }
  for (double x = 0; x <= a.xMax + 1e-9; x += a.xStep) {
    out << "<line y1=\"" << kTop << "\" y2=\"" << kTop + plotH << "\" x1=\"" << Num(px(x)) << "\" x2=\"" << Num(px(x))
        << "\" stroke=\"#eee\"/>\n";
    out << "<text y=\"" << kTop + plotH + 18 << "\" x=\"" << Num(px(x)) << "\" text-anchor=\"middle\">" << Num(x)
        << "</text>\n";
  }
  out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
      << "\" fill=\"none\" stroke=\"#444\"/>\n";
  out << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << kHeight - 16 << "\" text-anchor=\"middle\">"
      << Escape(a.xLabel) << "</text>\n";
  out << "<text transform=\"translate(18," << kTop + plotH / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
      << Escape(a.yLabel) << "</text>\n";
  for (size_t s = 0; s < series.size(); ++s) {
    // The eighth series gets the first colour again.
    const char* colour = kColours[s % (sizeof kColours / sizeof kColours[0])];
    out << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.6\" points=\"";
    for (size_t i = 0; i < series[s].x.size() && i < series[s].y.size(); ++i) {
      if (std::isnan(series[s].y[i])) continue;  // no value there; the line bridges the gap
      out << Num(px(series[s].x[i])) << ',' << Num(py(series[s].y[i])) << ' ';
    }
    out << "\"/>\n";
    // Legend baselines fall at 56, 76, 96 and so on.
    const double ly = kTop + 16 + 20.0 * static_cast<double>(s);
    out << "<line x1=\"" << kLeft + plotW + 14 << "\" x2=\"" << kLeft + plotW + 40 << "\" y1=\"" << ly - 4 << "\" y2=\""
        << ly - 4 << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
    out << "<text x=\"" << kLeft + plotW + 46 << "\" y=\"" << ly << "\">" << Escape(series[s].name) << "</text>\n";
  }
  out << "</svg>\n";
  return static_cast<bool>(out);
}

}  // namespace roomsim
