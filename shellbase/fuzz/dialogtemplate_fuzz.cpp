// Dialog templates come from the resource module: whatever the bytes, reading their layout stays
// inside them, every item it reports has its fixed part inside them, and a template is extended only
// with version 1 and signature 0xFFFF.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shellbase/dialog_template_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto layout = qz::shell::ReadDialogTemplateLayout(std::span<const uint8_t>(data, size));
  if (layout) {
    if (layout->extended && (data[0] != 1 || data[1] != 0 || data[2] != 0xFF || data[3] != 0xFF)) std::abort();
    size_t fixed = layout->extended ? qz::shell::kExtendedItemSize : qz::shell::kStandardItemSize;
    size_t last = 0;
    for (size_t at : layout->items) {
      if (at % 4 || at < last || at + fixed > size) std::abort();
      last = at + fixed;
    }
  }
  return 0;
}
