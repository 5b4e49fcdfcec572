// A forwarded call is a peer's record: whatever its size and bytes, the check reads only inside it
// and takes an address that fits the record's field. The first byte picks the tag, 224 or another.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../phone_app_forward.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> record(data + 1, data + size);  // exact size, so a read past it is caught
  COPYDATASTRUCT copy{(data[0] & 1) ? kForwardedCallTag : data[0], static_cast<DWORD>(record.size()),
                      record.empty() ? nullptr : record.data()};
  ForwardedCall call;
  if (ParseForwardedCall(&copy, call)) {
    if (record.size() != kForwardedCallBytes || call.address.GetLength() >= static_cast<int>(kForwardedAddressBytes))
      __builtin_trap();
    ForwardedCallRecord again;
    if (!BuildForwardedCall(call.address, call.type, again)) __builtin_trap();
    if (std::memcmp(again.data() + kForwardedAddressBytes, record.data() + kForwardedAddressBytes, 4) != 0)
      __builtin_trap();
  }
  return 0;
}
