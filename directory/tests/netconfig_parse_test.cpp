/*
 * Feeds made-up tool output to the two parsers that read adapters and default routes, and compares
 * the results as joined strings. Block builds the text of one adapter and Summary flattens the
 * parsed records, so a table row can show input and outcome side by side. Both parsers are also
 * given more than their limits allow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netconfig_parse.h"

namespace {

using qz::directory::AdapterRecord;
using qz::directory::AddressRules;
using qz::directory::ParseAdapterList;
using qz::directory::ParseDefaultRoutes;

// One adapter block as the tool prints it.
std::string Block(const std::string& header, const std::string& description, const std::string& ip,
                  const std::string& mask = "255.255.255.0", const std::string& gateway = "") {
  // The header is passed whole because its number and wording are what several rows vary. The WINS
  // line at the end is not needed for a complete block: the CR LF row stops at the gateway and
  // still gives an adapter.
  return header + "\n\n" + "\tDescription . . . . . . . . : " + description +
         "\n"
         "\tPhysical Address. . . . . . : 44-45-53-54-00-00\n"
         "\tDHCP Enabled. . . . . . . . : No\n"
         "\tIP Address. . . . . . . . . : " +
         ip +
         "\n"
         "\tSubnet Mask . . . . . . . . : " +
         mask +
         "\n"
         "\tDefault Gateway . . . . . . : " +
         gateway +
         "\n"
         "\tPrimary WINS Server . . . . : \n\n";
}

// These lines are indented and have colons just like adapter values, but they stand before any
// header and must not produce an adapter.
const std::string kPreamble =
    "\nIP Configuration\n\n"
    "\tHost Name . . . . . . . . . : station\n"
    "\tNode Type . . . . . . . . . : Broadcast\n\n";

// Name, IP, mask, gateway and dial-up flag of each adapter, joined for a compact comparison.
std::vector<std::string> Summary(const std::vector<AdapterRecord>& list) {
  // Empty fields keep their bars, so "odd|||" is an adapter whose address, mask and gateway were
  // all emptied.
  std::vector<std::string> out;
  for (const auto& a : list) {
    out.push_back(a.description + "|" + a.ipAddress + "|" + a.subnetMask + "|" + a.gateway + (a.dialUp ? "|ppp" : ""));
  }
  return out;
}

TEST(ParseAdapterList, OutputsAndTheAdaptersTheyGive) {
  struct Case {
    const char* what;
    std::string output;
    // Accept-all comes first, then the ignored address.
    AddressRules rules;
    std::vector<std::string> expected;
  } cases[] = {
      {"two blocks in order",
       kPreamble + Block("0 Ethernet Adapter :", "eth0", "192.168.1.5", "255.255.255.0", "192.168.1.1") +
           Block("1 Ethernet Adapter :", "PPP Adapter.", "10.64.0.9", "255.0.0.0"),
       {},
       {"eth0|192.168.1.5|255.255.255.0|192.168.1.1", "PPP Adapter.|10.64.0.9|255.0.0.0||ppp"}},
      {"header by number alone, then by the word alone",
       Block("0 Token Ring Adapter :", "tr0", "10.1.1.1") + Block("Ethernet adapter 7:", "eth7", "10.2.2.2"),
       {},
       {"tr0|10.1.1.1|255.255.255.0|", "eth7|10.2.2.2|255.255.255.0|"}},
      {"a number out of turn is no header", Block("1 Token Ring Adapter :", "tr1", "10.1.1.1"), {}, {}},
      {"loopback and the ignored address are left out",
       Block("0 Ethernet Adapter :", "lo", "127.0.0.1") + Block("1 Ethernet Adapter :", "x", "10.9.9.9") +
           Block("2 Ethernet Adapter :", "y", "10.9.9.8"),
       {false, "10.9.9.9"},
       {"y|10.9.9.8|255.255.255.0|"}},
      {"first number below 8 only with accept-all; 0.0.0.0 always",
       Block("0 Ethernet Adapter :", "low", "5.6.7.8") + Block("1 Ethernet Adapter :", "none", "0.0.0.0"),
       {false, ""},
       {"none|0.0.0.0|255.255.255.0|"}},
      {"accept-all keeps the low address",
       Block("0 Ethernet Adapter :", "low", "5.6.7.8"),
       {true, ""},
       {"low|5.6.7.8|255.255.255.0|"}},
      {"values that are not addresses are emptied",
       Block("0 Ethernet Adapter :", "odd", "not an address", "255.255.255.999", "1.2.3.4 && reboot"),
       {},
       {"odd|||"}},
      {"a value line without ':' drops that adapter only",
       "0 Ethernet Adapter :\n\n\tDescription with no colon\n" + Block("1 Ethernet Adapter :", "eth1", "10.0.0.7"),
       {},
       {"eth1|10.0.0.7|255.255.255.0|"}},
      {"a block cut short is dropped",
       "0 Ethernet Adapter :\n\n\tDescription . . : eth0\n\tPhysical Address : 00\n",
       {},
       {}},
      {"CR LF line ends",
       "0 Ethernet Adapter :\r\n\r\n\tDescription : eth0\r\n\tPhysical : 00\r\n\tDHCP : No\r\n"
       "\tIP Address : 10.0.0.7\r\n\tSubnet Mask : 255.0.0.0\r\n\tDefault Gateway : 10.0.0.1\r\n",
       {},
       {"eth0|10.0.0.7|255.0.0.0|10.0.0.1"}},
      {"empty output", "", {}, {}},
      {"output without adapters", kPreamble, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Summary(ParseAdapterList(c.output, c.rules)), c.expected) << c.what;
}

TEST(ParseAdapterList, BoundsWhatItReads) {
  std::string many;
  // The header has no number, so every repeat is accepted by its wording and only the limit can
  // stop the list.
  for (int i = 0; i < 100; ++i) many += Block("Ethernet Adapter :", "e", "10.0.0.1");
  EXPECT_EQ(ParseAdapterList(many, {}).size(), qz::directory::kMaxAdapters);

  const std::string longName(1000, 'n');
  auto one = ParseAdapterList(Block("0 Ethernet Adapter :", longName, "10.0.0.1"), {});
  ASSERT_EQ(one.size(), 1u);
  // A name that is too long is cut to the limit; the adapter itself is kept.
  EXPECT_EQ(one[0].description.size(), qz::directory::kMaxToolValue);

  // The padding alone fills the limit, so the block pushes the text over it. The whole output is
  // then refused, although the adapter at its start is complete.
  std::string huge = Block("0 Ethernet Adapter :", "e", "10.0.0.1") + std::string(qz::directory::kMaxToolOutput, ' ');
  EXPECT_TRUE(ParseAdapterList(huge, {}).empty());
}

TEST(ParseDefaultRoutes, OutputsAndTheRoutesTheyGive) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> expected;  // "mask gateway"
  } cases[] = {
      {"two default routes in order",
       "Active Routes:\n\n  Network Address          Netmask  Gateway Address        Interface  Metric\n"
       "          0.0.0.0          0.0.0.0      192.168.1.1      192.168.1.5       1\n"
       "        127.0.0.0        255.0.0.0        127.0.0.1        127.0.0.1       1\n"
       "          0.0.0.0        128.0.0.0         10.0.0.1         10.0.0.7       2\n",
       {"0.0.0.0 192.168.1.1", "128.0.0.0 10.0.0.1"}},
      {"a line lacking words is skipped",
       "0.0.0.0 0.0.0.0\n0.0.0.0\n\t0.0.0.0\t0.0.0.0\t10.0.0.1\n",
       {"0.0.0.0 10.0.0.1"}},
      {"words that are not addresses never pass",
       "0.0.0.0 0.0.0.0 10.0.0.1&calc\n0.0.0.0 mask 10.0.0.1\n0.0.0.0 0.0.0.0 \"10.0.0.1\"\n",
       {}},
      {"nor does a word with a line end the validator would trim", "0.0.0.0 \r0.0.0.0 10.0.0.1\n", {}},
      {"the first word only has to begin with 0.0.0.0", "0.0.0.0/0 255.0.0.0 10.0.0.2\n", {"255.0.0.0 10.0.0.2"}},
      {"empty output", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : ParseDefaultRoutes(c.output)) got.push_back(r.netmask + " " + r.gateway);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  std::string many;
  for (int i = 0; i < 100; ++i) many += "0.0.0.0 0.0.0.0 10.0.0.1\n";
  // The same line repeated fills the list up to its limit, so duplicates are not merged.
  EXPECT_EQ(ParseDefaultRoutes(many).size(), qz::directory::kMaxSavedRoutes);
}

}  // namespace
