// The readers of records a back end hands over: call data, capability records, the program's
// non-standard message, address records, session-callback records and mode requests, each given the input with its length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfx::ReadCallData(data, size);
  cfx::ReadProgramMessageData(data, size);
  if (size >= 2) {
    size_t count = data[0] | static_cast<size_t>(data[1]) << 8;
    cfx::ReadCapabilityRecords(data + 2, size - 2, count);
  }
  if (size >= sizeof(cfx::SmAddress)) {
    cfx::SmAddress a;
    std::memcpy(a.bytes, data, sizeof a.bytes);
    cfx::AddressText(a);
    cfx::AddressRecordToWide(&a);
  }
  if (size >= sizeof(cfx::SmAddressWide)) {
    cfx::SmAddressWide w;
    std::memcpy(w.bytes, data, sizeof w.bytes);
    cfx::AddressRecordToNarrow(&w);
  }
  cfx::EvaluateModeRequest(data, size);
  cfx::ReadSessionRecord<cfx::SmFlowControl>(data, size);
  cfx::ReadSessionRecord<cfx::SmMiscCommand>(data, size);
  cfx::ReadSessionRecord<cfx::SmModeResponse>(data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  cfx::ParseDottedIPv4(text.c_str());
  return 0;
}
