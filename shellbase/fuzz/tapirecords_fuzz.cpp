// Telephony records come from the telephony service: whatever their sizes, counts and offsets say, the
// location helpers read only inside them. The first byte picks the record kind and the country sought.
#include <cstdint>
#include <cstring>
#include <vector>

#include "shellbase/tapi_location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // An exact-size copy, so any read past the record is caught.
  std::vector<uint8_t> record(data + 1, data + size);
  DWORD countryId = data[0] >> 1;
  if (data[0] & 1) {
    CString name = tapilocation::CountryName(record, countryId);
    if (static_cast<size_t>(name.GetLength()) > record.size()) __builtin_trap();
  } else {
    tapilocation::CurrentCountryId(record, countryId);
  }
  // The grow loop over the same bytes as a service's answer.
  size_t calls = 0;
  tapilocation::FetchRecord(24, [&](uint8_t* p) -> LONG {
    ++calls;
    DWORD total;
    std::memcpy(&total, p, 4);
    size_t n = record.size() < total ? record.size() : total;
    if (n > 4) std::memcpy(p + 4, record.data() + 4, n - 4);
    return 0;
  });
  if (calls > 4) __builtin_trap();
  return 0;
}
