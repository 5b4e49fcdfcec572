// An internet-shortcut file as any program (or a damaged disk) may leave it for the stand-in browser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/qzbrowse/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto address = qzbrowse::ShortcutAddress(data, size);
  if (!address) return 0;
  if (address->empty() || address->size() > qzbrowse::kMaxAddress) std::abort();
  // An address that was read goes into its log line unchanged: it holds no control characters.
  if (qzbrowse::LogLine(*address) != *address) std::abort();
  return 0;
}
