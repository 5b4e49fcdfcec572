// The component's entry reader, wire decoder, escaping and server-name reader on their own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ldap_entry.h"

namespace {

// Builds an entry that ReadUser accepts, for the cases below to spoil one attribute at a time. It
// has no qzComment and two objectClass values, so its acceptance shows that the comment is
// optional and that the single-value rule does not reach objectClass.
std::map<std::string, std::vector<std::string>> UserEntry(const std::string& id, const std::string& first,
                                                          const std::string& last, const std::string& ip,
                                                          bool listed) {
  return {{"objectClass", {"qzUser", "dynamicObject"}},
          {"qzUserId", {id}},
          {"qzFirstName", {first}},
          {"qzLastName", {last}},
          {"qzFullName", {first + " " + last}},
          {"qzIpAddress", {ip}},
          {"qzListed", {listed ? "TRUE" : "FALSE"}},
          {"qzAppId", {"x-netrel"}},
          {"qzAppMime", {"application/x-netrel"}},
          {"qzProtocolName", {"h323"}},
          {"qzProtocolMime", {"text/h323"}},
          {"qzProtocolPort", {"1720"}},
          {"qzRegistrationKey", {"0123456789abcdef"}}};
}

TEST(IlsEntryReader, EntriesAreUsersOnlyWithinTheirBounds) {
  auto good = [] {
    qz::ils::RawEntry e;
    for (const auto& [k, v] : UserEntry("bo@example.org", "Bo", "Berg", "10.0.0.9", true)) e[k] = v;
    return e;
  };
  // Fatal on failure: the next line dereferences the result, and a refusal below proves something
  // only if the unspoiled entry is accepted.
  ASSERT_TRUE(qz::ils::ReadUser(good()));
  EXPECT_EQ(qz::ils::ReadUser(good())->port, 1720);
  // Each case changes one attribute of the good entry. Both addresses in the first are well
  // formed, so it is their number that refuses them.
  struct Case {
    const char* name;
    std::vector<std::string> values;  // empty: removed
  } bad[] = {
      {"qzIpAddress", {"10.0.0.9", "10.0.0.10"}}, {"qzIpAddress", {}},           {"qzIpAddress", {"999.1.2.3"}},
      {"qzIpAddress", {"127.0.0.1 x"}},           {"qzIpAddress", {std::string(65536, '1')}},
      {"qzFirstName", {std::string(33, 'a')}},    {"qzUserId", {}},              {"qzComment", {std::string(257, 'c')}},
      {"qzProtocolPort", {"0"}},                  {"qzProtocolPort", {"65536"}}, {"qzProtocolPort", {"12a"}},
      {"qzListed", {"yes"}},                      {"qzAppId", {}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    auto e = good();
    // An empty list stands for a missing attribute, so the name itself is erased rather than kept
    // with no values.
    if (c.values.empty()) e.erase(c.name);
    else e[c.name] = c.values;
    EXPECT_FALSE(qz::ils::ReadUser(e));
  }
  EXPECT_EQ(qz::ils::EscapeFilterValue("a*(b)\\"), "a\\2a\\28b\\29\\5c");
  // The outer spaces, the comma and the plus take a backslash, while '=' becomes its hex code 3d;
  // the c after it is plain text, since a hex escape has two digits.
  EXPECT_EQ(qz::ils::EscapeDnValue(" a,b=c+ "), "\\ a\\,b\\3dc\\+\\ ");
  struct Name {
    const char* text;
    bool ok;
    int port;
  } names[] = {{"ils.example.org", true, 389}, {"127.0.0.1:38900", true, 38900}, {"h:0", false, 0},
               {"h:65536", false, 0},          {"", false, 0},                   {"a b", false, 0},
               {"h:", false, 0},               {"h:12x", false, 0}};
  for (const Name& n : names) {
    auto a = qz::ils::ParseServerName(n.text);
    EXPECT_EQ(a.has_value(), n.ok) << n.text;
    // The port is compared only for accepted names; the 0 in refused rows is filler.
    if (a) {
      EXPECT_EQ(a->port, n.port);
    }
  }
  EXPECT_FALSE(qz::ils::ParseServerName(std::string(256, 'h')));

  // The wire decoder: a search entry's attributes; nothing for other, malformed or oversized messages.
  const std::string head = "\x30\x1c\x02\x01\x02\x64\x17\x04\x03o=x\x30\x10\x30\x0e\x04\x06qzCity\x31\x04\x04\x02LA";
  auto decoded = qz::ils::DecodeSearchEntry(head.data(), head.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["qzCity"], std::vector<std::string>{"LA"});
  // The header announces 28 bytes of content; cutting three leaves 25, so the message is
  // incomplete.
  EXPECT_FALSE(qz::ils::DecodeSearchEntry(head.data(), head.size() - 3));
  const std::string done = "\x30\x0c\x02\x01\x02\x65\x07\x0a\x01\x00\x04\x00\x04\x00";
  EXPECT_FALSE(qz::ils::DecodeSearchEntry(done.data(), done.size()));
  const std::string big(64 * 1024 + 1, '\x30');
  EXPECT_FALSE(qz::ils::DecodeSearchEntry(big.data(), big.size()));
}

}  // namespace
