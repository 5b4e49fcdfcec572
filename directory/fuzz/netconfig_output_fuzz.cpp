// The network tools' output is read from files another program wrote: whatever the bytes, the readers
// stay in bounds and hand back only values that are bounded and, for addresses, valid.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../ip_text.h"
#include "shellbase/field_validators.h"
#include "../netconfig_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool acceptAll : {false, true}) {
    qz::directory::AddressRules rules;
    rules.acceptAll = acceptAll;
    rules.ignored = "10.0.0.1";
    const auto adapters = qz::directory::ParseAdapterList(text, rules);
    if (adapters.size() > qz::directory::kMaxAdapters) std::abort();
    for (const auto& a : adapters) {
      if (a.description.size() > qz::directory::kMaxToolValue) std::abort();
      for (const auto* address : {&a.ipAddress, &a.subnetMask, &a.gateway}) {
        if (!address->empty() && ValidateIPAddress(address->c_str()) != 0) std::abort();
      }
      if (!a.ipAddress.empty() && !qz::directory::IsUsableAddressText(a.ipAddress, acceptAll, rules.ignored))
        std::abort();
    }
  }
  const auto routes = qz::directory::ParseDefaultRoutes(text);
  if (routes.size() > qz::directory::kMaxSavedRoutes) std::abort();
  for (const auto& r : routes) {
    if (r.netmask.find_first_not_of("0123456789.") != std::string::npos ||
        r.gateway.find_first_not_of("0123456789.") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
