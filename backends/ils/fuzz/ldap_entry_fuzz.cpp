// What a directory server sends: whatever the bytes, the decoder stays within them and the entry
// reader hands back only users whose every value is within its bound and whose address is valid; and
// the server-name reader gives only bounded names and ports.
#include <cstdint>
#include <cstdlib>

#include "../ldap_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes as a server name from the registry.
  if (const auto server = qz::ils::ParseServerName(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (server->host.empty() || server->host.size() > 255 || server->port < 1 || server->port > 65535) std::abort();
  }
  const auto entry = qz::ils::DecodeSearchEntry(data, size);
  if (!entry) return 0;
  const auto user = qz::ils::ReadUser(*entry);
  if (!user) return 0;
  if (user->userId.empty() || user->userId.size() > 127 || user->firstName.size() > 32 ||
      user->lastName.size() > 32 || user->comment.size() > 256 || user->port < 1 || user->port > 65535 ||
      !qz::ils::IsStrictIpv4(user->ipAddress))
    std::abort();
  return 0;
}
