// The directory component's texts on the wire: escaping for LDAP filters (RFC 4515) and DN values
// (RFC 4514), the server-name reader, and the reader that turns an entry the server sent into a user,
// refusing anything missing, repeated or over its bound.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::ils {

std::string EscapeFilterValue(std::string_view value);
std::string EscapeDnValue(std::string_view value);

struct ServerAddress {
  std::string host;
  int port = 389;
};
// "host" or "host:port": host 1-255 characters of letters, digits, '-', '.' and '_'; port 1-65535.
std::optional<ServerAddress> ParseServerName(std::string_view name);

// One published user as the component holds it.
struct UserRecord {
  std::string userId, firstName, lastName, city, country, comment, ipAddress, appId, appMime, protocol,
      protocolMime;
  bool listed = false;
  int port = 0;
};

// An entry's attributes as received: each name with its values.
using RawEntry = std::map<std::string, std::vector<std::string>, std::less<>>;

// The user an entry holds, or nothing when a required value is missing, any value is repeated or
// over its bound, or the IP address is not a strict dotted IPv4 address.
std::optional<UserRecord> ReadUser(const RawEntry& entry);
bool IsStrictIpv4(std::string_view text);

// A whole LDAP message as it comes off the wire, decoded with libldap's BER decoder: the attributes of
// a search result entry, or nothing for any other message, a malformed one, or one over 64 KiB.
std::optional<RawEntry> DecodeSearchEntry(const void* data, size_t size);

}  // namespace qz::ils
