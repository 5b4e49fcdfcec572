// The reader of the still exchange's messages from a peer: the program's non-standard message as the
// session manager's indication record hands it over (a data pointer and a length), and its 20 bytes as
// they stand. Each input is copied into a block of exactly its size, so a read past what the peer sent
// faults under the sanitizers; what is read must be exactly the bytes given.
//
// Input: the first 24 bytes are the indication record (its data pointer is replaced by the bytes that
// follow, and its length is kept within them); the whole input is also read as message data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../records.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The message read from `bytes` must hold exactly their first 20 bytes, and a message of the program's
// layout must build back to them.
void CheckMessage(const cfx::ProgramMessage& m, const uint8_t* bytes) {
  for (int i = 0; i < 5; ++i) {
    if (m.words[i] != Le32(bytes + 4 * i)) std::abort();
  }
  if (m.words[0] == 1 && m.words[1] == 8) {
    const auto built = cfx::BuildProgramMessage(m.words[2], m.words[3], m.words[4]);
    if (std::memcmp(built.data(), bytes, built.size()) != 0) std::abort();
  }
}

// A block of exactly `size` bytes (one byte for none, never read), so the sanitizers see its end.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* data, size_t size) {
  auto block = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
  if (size > 0) std::memcpy(block.get(), data, size);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto whole = Exact(data, size);
  const auto message = cfx::ReadProgramMessageData(size > 0 ? whole.get() : nullptr, size);
  if (message.has_value() != (size >= cfx::kProgramMessageSize)) std::abort();
  if (message) CheckMessage(*message, whole.get());

  constexpr size_t kRecord = sizeof(cfx::SmNonStandardIndication);
  // A record cut short is refused before anything in it is used.
  const auto shortRecord = Exact(data, size < kRecord ? size : kRecord - 1);
  if (cfx::ReadNonStandardIndication(shortRecord.get(), size < kRecord ? size : kRecord - 1)) std::abort();
  if (size < kRecord) return 0;

  const size_t restSize = size - kRecord;
  const auto rest = Exact(data + kRecord, restSize);
  cfx::SmNonStandardIndication record;
  std::memcpy(&record, data, kRecord);
  record.data = restSize > 0 ? rest.get() : nullptr;
  if (record.dataLength > restSize) record.dataLength = static_cast<uint32_t>(restSize);
  const auto indicated = cfx::ReadNonStandardIndication(&record, sizeof record);
  if (indicated.has_value() != (record.dataLength >= cfx::kProgramMessageSize)) std::abort();
  if (indicated) {
    CheckMessage(*indicated, rest.get());
    const cfx::T35Triple sender{record.t35Country, record.t35Extension, record.manufacturer};
    if (!(indicated->sender == sender)) std::abort();
  }
  return 0;
}
