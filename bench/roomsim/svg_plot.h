// A small line plot written as SVG: one polyline per series over a shared time axis.
#pragma once

#include <string>
#include <vector>

namespace roomsim {

struct Series {
  std::string name;
  std::vector<double> x;
  std::vector<double> y;
};

struct PlotAxes {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  double xMax = 1.0;
  double yMin = 0.0;
  double yMax = 1.0;
  double xStep = 1.0;
  double yStep = 1.0;
};

// Writes the plot; false when the file cannot be written.
bool WriteSvgPlot(const std::string& path, const PlotAxes& axes, const std::vector<Series>& series);

}  // namespace roomsim
