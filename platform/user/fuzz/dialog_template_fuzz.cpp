// Dialog templates come from resource modules: whatever their bytes, the reader stays within them and
// what it accepts is consistent with the bytes it had.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "user/dlgtemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so a read past them is caught by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  qz::user::DialogTemplateInfo info;
  if (!qz::user::ParseDialogTemplate(bytes.data(), bytes.size(), info)) return 0;
  size_t dataBytes = 0;
  for (const auto& item : info.items) {
    if (!item.windowClass.present) std::abort();
    dataBytes += item.creationData.size();
  }
  // Every item took at least its fixed fields from the bytes.
  if (info.items.size() * 18 + dataBytes > size) std::abort();
  return 0;
}
