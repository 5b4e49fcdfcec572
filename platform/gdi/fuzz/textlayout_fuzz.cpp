// Texts reach DrawText from resource strings, settings and peers. Whatever the bytes, flags and widths,
// the layout's lines are consistent, and drawing them stays inside the picture.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gdi/gdi.h"
#include "gdi/textlayout.h"

namespace {

int Advance(unsigned char c) { return c < 0x20 ? 0 : 1 + (c % 13); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const UINT format = static_cast<UINT>(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24));
  const int width = static_cast<int16_t>(data[4] | (data[5] << 8));
  const int tab = data[6];
  const std::string_view text(reinterpret_cast<const char*>(data + 7), size - 7);
  const auto lines = qz::gdi::LayOutText(text, format, width, tab, Advance);
  size_t shown = 0;
  for (const auto& l : lines) {
    if (l.advances.size() != l.text.size() || l.underlined.size() != l.text.size()) std::abort();
    int sum = 0;
    for (int a : l.advances) {
      if (a < 0) std::abort();
      sum += a;
    }
    if (sum != l.width) std::abort();
    shown += l.text.size();
    // A wrapped line overflows only when it holds one character after its leading blanks.
    const bool wrapped = (format & DT_WORDBREAK) && !(format & (DT_SINGLELINE | DT_END_ELLIPSIS));
    const size_t firstVisible = l.text.find_first_not_of(" \t");
    if (wrapped && firstVisible != std::string_view::npos && firstVisible + 1 < l.text.size() && l.width > width)
      std::abort();
  }
  if (!(format & DT_END_ELLIPSIS) && shown > text.size()) std::abort();

  // The same text drawn for real, with the fuzzed format, into a small picture at a fuzzed place.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(64, 32, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  RECT r{static_cast<int8_t>(data[4]), static_cast<int8_t>(data[5]), 40 + static_cast<int8_t>(data[6]), 30};
  DrawTextA(dc, text.data(), static_cast<int>(text.size()), &r, format & ~DT_CALCRECT);
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  return 0;
}
