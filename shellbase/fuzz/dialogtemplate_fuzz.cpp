// Dialog templates come from the resource module: whatever the bytes, reading their layout stays
// inside them, and every item it reports has its fixed part inside them.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shellbase/dialog_template_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto layout = qz::shell::ReadDialogTemplateLayout(std::span<const uint8_t>(data, size));
  if (layout) {
    size_t fixed = layout->extended ? qz::shell::kExtendedItemSize : qz::shell::kStandardItemSize;
    size_t last = 0;
    for (size_t at : layout->items) {
      if (at % 4 || at < last || at + fixed > size) std::abort();
      last = at + fixed;
    }
  }
  return 0;
}
