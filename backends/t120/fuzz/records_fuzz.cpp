// The records come from the other end of a data call: whatever its bytes, in whatever pieces, the
// reader keeps every bound, and what it reads encodes back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backends/t120/t120_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qzt120::RecordReader whole, pieces;
  whole.Feed(bytes);
  for (size_t at = 0; at < bytes.size(); at += 7) pieces.Feed(std::string_view(bytes).substr(at, 7));
  const auto a = whole.Take();
  const auto b = pieces.Take();
  if (a.size() != b.size() || whole.Broken() != pieces.Broken()) std::abort();
  std::string again;
  for (const auto& r : a) {
    if (r.fields.size() > qzt120::kMaxFields) std::abort();
    again += qzt120::Encode(r);
    if (const auto name = r.Text(qzt120::FieldTag::Name)) (void)qzt120::ConfinedFileName(*name);
  }
  if (bytes.compare(0, again.size(), again) != 0) std::abort();
  return 0;
}
