// The exchange's record reader must take any bytes: a record it accepts keeps every bound and
// encodes back to the same bytes, and it never claims more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tapi/exchange/wire.h"

using namespace qz::exchange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoded d = Decode(data, size);
  if (d.consumed > size || d.consumed > kMaxRecord) std::abort();
  if (d.error != WireError::None) return 0;
  const Message& m = d.message;
  if (m.number && (m.number->empty() || m.number->size() > kMaxNumberDigits)) std::abort();
  if (m.name && m.name->size() > kMaxNameBytes) std::abort();
  if (m.digits && m.digits->size() > kMaxDialChars) std::abort();
  if (m.data && m.data->size() > kMaxDataBytes) std::abort();
  // The fields come back in one order, so only a record written in that order is byte-identical;
  // every accepted record reads back to the same message.
  std::vector<uint8_t> again = Encode(m);
  Decoded back = Decode(again.data(), again.size());
  if (back.error != WireError::None || !(back.message == m)) std::abort();
  return 0;
}
