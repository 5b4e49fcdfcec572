// Reading a PDF back with an independent reader (poppler-utils): its page count and page size from
// pdfinfo, a page's pixels from pdftoppm. Header-only, for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qztest {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows from the top, 3 bytes per pixel
  const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

inline std::string RunCapture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct PdfInfo {
  int pages = 0;
  double widthPts = 0;
  double heightPts = 0;
};

// pdfinfo's page count and first page size; pages 0 when the file does not read as a PDF.
inline PdfInfo ReadPdfInfo(const std::string& hostPath) {
  PdfInfo info;
  std::string text = RunCapture("pdfinfo '" + hostPath + "' 2>/dev/null");
  if (size_t at = text.find("Pages:"); at != std::string::npos) info.pages = std::stoi(text.substr(at + 6));
  if (size_t at = text.find("Page size:"); at != std::string::npos) {
    std::sscanf(text.c_str() + at + 10, "%lf x %lf", &info.widthPts, &info.heightPts);
  }
  return info;
}

// Renders page `page` (from 1) at `dpi` with pdftoppm; false when it cannot.
inline bool RenderPdfPage(const std::string& hostPath, int page, int dpi, RgbImage& out) {
  const std::string prefix = hostPath + ".render";
  const std::string command = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                              std::to_string(page) + " -singlefile '" + hostPath + "' '" + prefix + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream in(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> out.width >> out.height >> maxValue;
  in.get();
  if (magic != "P6" || maxValue != 255 || out.width <= 0 || out.height <= 0) return false;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  const bool whole = in.gcount() == static_cast<std::streamsize>(out.rgb.size());
  in.close();
  std::remove((prefix + ".ppm").c_str());
  return whole;
}

}  // namespace qztest
