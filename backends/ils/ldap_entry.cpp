/*
 * Converts between the directory's text and the program's records. On the way out, the two escape
 * functions make user text fit for a filter or a DN, which have different rules. On the way back,
 * `ReadUser` turns the raw attributes of an entry into a record, or into nothing if a single rule
 * is broken. `DecodeSearchEntry` builds the same raw form straight from the bytes of one message.
 */
#include "ldap_entry.h"

#include "net/addrtext.h"

#include <lber.h>

#include <cctype>
#include <cstdio>

namespace qz::ils {
namespace {

// `max` counts bytes, not characters. A field that is not required may be missing, but not
// repeated or too long.
struct Field {
  const char* name;
  std::string UserRecord::*member;
  size_t max;
  bool required;
};
const Field kFields[] = {
    {"qzUserId", &UserRecord::userId, 127, true},       {"qzFirstName", &UserRecord::firstName, 32, true},
    {"qzLastName", &UserRecord::lastName, 32, true},    {"qzCity", &UserRecord::city, 80, false},
    {"qzCountry", &UserRecord::country, 80, false},     {"qzComment", &UserRecord::comment, 256, false},
    {"qzIpAddress", &UserRecord::ipAddress, 15, true},  {"qzAppId", &UserRecord::appId, 64, true},
    {"qzAppMime", &UserRecord::appMime, 64, true},      {"qzProtocolName", &UserRecord::protocol, 64, true},
    {"qzProtocolMime", &UserRecord::protocolMime, 64, true},
};

std::string Hex(unsigned char c) {
  char b[4];
  std::snprintf(b, sizeof b, "\\%02x", c);
  return b;
}

// The one value of `name`: null when missing; false in `ok` when repeated or over `max`.
const std::string* One(const RawEntry& e, const char* name, size_t max, bool& ok) {
  auto it = e.find(name);
  if (it == e.end() || it->second.empty()) return nullptr;
  // `ok` is only ever cleared, so one flag can run through many calls. The value is returned even
  // then, and the caller must test the flag before using it.
  if (it->second.size() != 1 || it->second[0].size() > max) ok = false;
  return &it->second[0];
}

}  // namespace

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    // `a*` becomes `a\2a`, so it matches a star and not anything at all. Bytes from 0x80 are
    // escaped one by one.
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0 || c >= 0x80) out += Hex(c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string EscapeDnValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // A space needs escaping only at either end, and `#` only in front.
    const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
    // Tested first, so these always take the hex form: `a=b` gives `a\3db`.
    if (c < 0x20 || c >= 0x7f || c == '=') out += Hex(c);
    else if (edge || c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<ServerAddress> ParseServerName(std::string_view name) {
  // 389, the standard LDAP port, when the name has none.
  const auto a = qz::net::ParseHostPort(name, 389);
  if (!a) return std::nullopt;
  return ServerAddress{a->host, a->port};
}

bool IsStrictIpv4(std::string_view text) { return qz::net::IsStrictIpv4(text); }

std::optional<UserRecord> ReadUser(const RawEntry& entry) {
  UserRecord u;
  bool ok = true;
  for (const Field& f : kFields) {
    const std::string* v = One(entry, f.name, f.max, ok);
    if (v == nullptr) {
      if (f.required) return std::nullopt;
      continue;
    }
    u.*f.member = *v;
  }
  const std::string* listed = One(entry, "qzListed", 5, ok);
  const std::string* port = One(entry, "qzProtocolPort", 5, ok);
  // The tests for empty texts are needed because `One` accepts an empty value as present.
  if (!ok || listed == nullptr || port == nullptr || u.firstName.empty() || u.lastName.empty() || u.userId.empty())
    return std::nullopt;
  if (*listed != "TRUE" && *listed != "FALSE") return std::nullopt;
  u.listed = *listed == "TRUE";
  if (port->empty()) return std::nullopt;
  int value = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return std::nullopt;
    // Cannot overflow: `One` allowed five characters, so 99999 is the most. Leading zeros pass,
    // `00080` being 80.
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535 || !IsStrictIpv4(u.ipAddress)) return std::nullopt;
  u.port = value;
  return u;
}

std::optional<RawEntry> DecodeSearchEntry(const void* data, size_t size) {
  constexpr size_t kMaxMessage = 64 * 1024;
  constexpr ber_tag_t kSearchEntry = 0x64;  // [APPLICATION 4]
  if (data == nullptr || size == 0 || size > kMaxMessage) return std::nullopt;
  berval bytes{static_cast<ber_len_t>(size), const_cast<char*>(static_cast<const char*>(data))};
  // ber_init copies the bytes, so the caller's buffer is only read.
  BerElement* ber = ber_init(&bytes);
  if (ber == nullptr) return std::nullopt;
  RawEntry entry;
  bool ok = false;
  ber_int_t id = 0;
  ber_len_t len = 0;
  berval dn{};
  // Opens the message, reads its id, and goes on only if a search entry follows; then the DN,
  // which is read just to get past it.
  if (ber_scanf(ber, "{i", &id) != LBER_ERROR && ber_peek_tag(ber, &len) == kSearchEntry &&
      ber_scanf(ber, "{m", &dn) != LBER_ERROR) {
    ok = true;
    char* last = nullptr;
    for (ber_tag_t t = ber_first_element(ber, &len, &last); ok && t != LBER_DEFAULT;
         t = ber_next_element(ber, &len, last)) {
      berval type{};
      berval* values = nullptr;
      // `type` points into the buffer of `ber`, while `values` is allocated and has to be freed.
      if (ber_scanf(ber, "{m[W]}", &type, &values) == LBER_ERROR) {
        ok = false;
        break;
      }
      // An attribute sent twice adds to the same list, so `One` sees a repeated value and refuses
      // it.
      auto& list = entry[std::string(type.bv_val, type.bv_len)];
      for (berval* v = values; v != nullptr && v->bv_val != nullptr; ++v) list.emplace_back(v->bv_val, v->bv_len);
      ber_bvarray_free(values);
    }
  }
  // 1 frees the copied bytes too; all that `entry` holds was copied out before.
  ber_free(ber, 1);
  if (!ok) return std::nullopt;
  return entry;
}

}  // namespace qz::ils
