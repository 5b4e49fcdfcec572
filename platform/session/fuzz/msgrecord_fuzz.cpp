// Records from other processes reach the message parser straight off the socket: whatever the bytes,
// parsing stays in bounds, and what it accepts encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "session/msgrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::session::MessageRecord record;
  if (qz::session::ParseRecord(data, size, record) != qz::session::RecordError::None) return 0;
  if (record.data.size() > qz::session::kMaxCopyData) std::abort();
  const std::vector<uint8_t> again = qz::session::EncodeRecord(record);
  if (again.size() != size) std::abort();
  for (size_t i = 0; i < size; ++i) {
    if (again[i] != data[i]) std::abort();
  }
  return 0;
}
