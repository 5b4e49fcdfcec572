/*
 * Checks the Winsock name and address functions in two ways. WinsockTest starts the library and
 * puts a FakeResolver in the place of the host's, so the answers are fixed and a test can see
 * whether a look-up was made at all; the HostResolver tests use the real one and steer it with
 * registry keys. Start-ups are counted and the keys outlive a test, so a start-up is paired with a
 * clean-up and the keys are deleted at the end. Addresses travel as 32-bit numbers in network
 * order, which Ip builds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/winerror.h"
#include "kernel/clock.h"
#include "kernel/sysinfo.h"
#include "net/resolver.h"
#include "net/rootaddress.h"
#include "registry/registry.h"
#include "net/winsock.h"

namespace {

// Puts `a` in the lowest byte, so on a little-endian machine the bytes lie in memory as a, b, c,
// d, which is network order: Ip(127, 0, 0, 1) is 0x0100007F.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// Answers from its fields and notes the name it was asked for; an empty lastName therefore means
// that no look-up came this far.
class FakeResolver : public qz::net::Resolver {
 public:
  std::string host = "station";
  std::vector<uint32_t> addresses;
  int error = 0;
  std::string lastName;
  bool HostName(std::string& name) override {
    name = host;
    return !host.empty();
  }
  int Resolve(const std::string& name, std::string& canonical, std::vector<uint32_t>& out) override {
    lastName = name;
    // The suffix makes the canonical name differ from the one asked for, so h_name shows which of
    // the two the record took.
    canonical = name + ".example";
    out = addresses;
    return error;
  }
};

class WinsockTest : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    qz::net::SetResolver(fake_);
  }
  void TearDown() override {
    // Later tests that call gethostbyname without this fixture would otherwise get the fake's
    // answers.
    qz::net::SetResolver(nullptr);
    WSACleanup();
  }
  std::shared_ptr<FakeResolver> fake_ = std::make_shared<FakeResolver>();
};

TEST_F(WinsockTest, HostNameFitsOrFailsWithFault) {
  // Seven letters and the closing zero fill these 8 bytes exactly.
  char name[8];
  ASSERT_EQ(gethostname(name, static_cast<int>(sizeof name)), 0);
  EXPECT_STREQ(name, "station");
  char small[7];  // "station" needs 8 with its zero
  EXPECT_EQ(gethostname(small, static_cast<int>(sizeof small)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, ResolvedRecordListsEveryAddressInOrder) {
  fake_->addresses = {Ip(192, 168, 1, 5), Ip(10, 0, 0, 7)};
  hostent* h = gethostbyname("station");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "station.example");
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  std::vector<std::string> texts;
  for (char** p = h->h_addr_list; *p; ++p) {
    in_addr a;
    std::memcpy(&a, *p, 4);
    // inet_ntoa reuses its buffer, so each text is copied into a string before the next call.
    texts.push_back(inet_ntoa(a));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"192.168.1.5", "10.0.0.7"}));
}

TEST_F(WinsockTest, ResolverErrorsReachTheCaller) {
  for (int error : {WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSAEINPROGRESS}) {
    fake_->error = error;
    EXPECT_EQ(gethostbyname("station"), nullptr);
    EXPECT_EQ(WSAGetLastError(), error);
  }
  // A look-up that succeeds without an address gets an error of its own, not an empty record.
  fake_->error = 0;
  fake_->addresses.clear();
  EXPECT_EQ(gethostbyname("station"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
}

TEST_F(WinsockTest, OverlongNameIsRefusedBeforeTheResolver) {
  // The fake would succeed here, so the failure must come from the check on the name's length.
  fake_->addresses = {Ip(1, 2, 3, 4)};
  std::string longName(300, 'a');
  EXPECT_EQ(gethostbyname(longName.c_str()), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_TRUE(fake_->lastName.empty());
}

TEST_F(WinsockTest, DottedAddressIsAnsweredWithoutLookUp) {
  hostent* h = gethostbyname("10.1.2.3");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(fake_->lastName.empty());
  in_addr a;
  std::memcpy(&a, h->h_addr_list[0], 4);
  EXPECT_STREQ(inet_ntoa(a), "10.1.2.3");
  EXPECT_EQ(h->h_addr_list[1], nullptr);
}

TEST_F(WinsockTest, RecordBelongsToTheCallingThread) {
  fake_->addresses = {Ip(1, 1, 1, 1)};
  hostent* mine = gethostbyname("station");
  ASSERT_NE(mine, nullptr);
  std::thread([this] {
    fake_->addresses = {Ip(2, 2, 2, 2), Ip(3, 3, 3, 3)};
    ASSERT_NE(gethostbyname("other"), nullptr);
  }).join();
  in_addr a;
  std::memcpy(&a, mine->h_addr_list[0], 4);
  EXPECT_STREQ(inet_ntoa(a), "1.1.1.1");
  EXPECT_EQ(mine->h_addr_list[1], nullptr);
}

TEST(WinsockStartup, CallsNeedAStartedLibraryAndCountStartups) {
  // There is no fixture here: these first calls fail as expected if earlier start-ups were matched
  // by clean-ups.
  char name[64];
  EXPECT_EQ(gethostname(name, static_cast<int>(sizeof name)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(gethostbyname("x"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  WSADATA data;
  // A refused version does not count as a start-up: the two that follow are used up by two
  // clean-ups, and the third clean-up fails.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(gethostname(name, static_cast<int>(sizeof name)), 0);  // one start-up still holds
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockText, InetAddrReadsTheBsdForms) {
  struct Case {
    const char* text;
    uint32_t expected;  // network order
  } cases[] = {
      {"192.168.0.1", Ip(192, 168, 0, 1)},
      {"127.1", Ip(127, 0, 0, 1)},
      {"10.1.258", Ip(10, 1, 1, 2)},
      {"0x7f.0.0.01", Ip(127, 0, 0, 1)},
      {"3232235521", Ip(192, 168, 0, 1)},
      {"255.255.255.255", INADDR_NONE},
      {"256.1.1.1", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},
      {"1..2.3", INADDR_NONE},
      {"08.1.1.1", INADDR_NONE},
      {"1.2.3.4x", INADDR_NONE},
      {"", INADDR_NONE},
      {"0x", INADDR_NONE},
      {"99999999999", INADDR_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.expected) << c.text;
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

// The host's resolver answers the machine's own name with its interfaces (at least loopback).
TEST(HostResolver, OwnNameGivesInterfaceAddresses) {
  auto host = qz::net::HostResolver();
  std::string name;
  ASSERT_TRUE(host->HostName(name));
  std::string canonical;
  std::vector<uint32_t> addresses;
  ASSERT_EQ(host->Resolve(name, canonical, addresses), 0);
  EXPECT_FALSE(addresses.empty());
  EXPECT_EQ(host->Resolve(std::string(300, 'a'), canonical, addresses), WSAHOST_NOT_FOUND);
}

// Null removes the whole network key, and with it any look-up delay stored there.
void SetRootAddress(const char* text) {
  if (!text) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey);
    return;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, qz::net::kRootAddressValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A root with an address of its own answers the machine's name with that one address, through
// gethostbyname as the programs ask.
TEST(HostResolver, OwnNameGivesTheRootsAddressWhenTheRootHasOne) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  SetRootAddress("127.0.0.2");
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  hostent* own = gethostbyname(name);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->h_addr_list[0], nullptr);
  uint32_t first = 0;
  std::memcpy(&first, own->h_addr_list[0], 4);
  EXPECT_EQ(first, Ip(127, 0, 0, 2));
  EXPECT_EQ(own->h_addr_list[1], nullptr) << "the root's one address only";

  // A value the root may not take leaves the host's interfaces in use.
  SetRootAddress("127.0.0.1");
  // The next call on a thread may reuse its record, so `own` is taken again before it is read.
  own = gethostbyname(name);
  ASSERT_NE(own, nullptr);
  std::memcpy(&first, own->h_addr_list[0], 4);
  // The interface addresses vary between machines, so the test can just rule out the address set
  // before.
  EXPECT_NE(first, Ip(127, 0, 0, 2));
  SetRootAddress(nullptr);
  WSACleanup();
}

TEST(RootAddress, OnlyStrictLoopbackTextOtherThanTheMachinesOwnIsTaken) {
  struct Case {
    const char* text;
    bool taken;
    uint32_t address;
  };
  const Case cases[] = {
      {"127.0.0.2", true, Ip(127, 0, 0, 2)},        {"127.19.4.200", true, Ip(127, 19, 4, 200)},
      {"127.255.255.254", true, Ip(127, 255, 255, 254)}, {"127.0.0.1", false, 0},
      {"127.0.0.0", false, 0},                      {"127.255.255.255", false, 0},
      {"10.0.0.2", false, 0},                       {"127.0.0", false, 0},
      {"127.0.0.2.5", false, 0},                    {"127.0.0.02", false, 0},
      {"127.0.0.256", false, 0},                    {" 127.0.0.2", false, 0},
      {"127..0.2", false, 0},                       {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(qz::net::ParseRootAddress(c.text, address), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
}

void SetHosts(const std::vector<std::pair<std::string, std::string>>& hosts, DWORD delay) {
  // Clears the names of an earlier table, which would otherwise mix with the new ones.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootHostsKey);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, qz::net::kRootHostsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, text] : hosts)
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, qz::net::kLookupDelayValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&delay), sizeof delay);
  RegCloseKey(key);
}

// The root's hosts table answers the names it holds, in its order, and only with well-formed
// addresses; every other name still goes to the host's resolver.
TEST(HostResolver, TheRootsHostsTableAnswersItsNames) {
  std::string many;
  // Nine entries of 10 characters and 27 of 11 make 387 characters, with each address well-formed;
  // the entry is refused whole, not cut to its first addresses.
  for (int i = 0; i < 36; ++i) many += "127.0.1." + std::to_string(i + 1) + " ";
  SetHosts({{"bee", "127.0.0.5  127.0.0.6"},
            {"lo", "127.0.0.1"},
            {"junk", "127.0.0.5 127.0.0.x"},
            {"empty", ""},
            {"many", many},
            {"far", std::string(1100, '1')}},
           0);
  struct Case {
    const char* name;
    int rc;
    std::vector<uint32_t> addresses;
  };
  // "BEE" finds "bee", as registry value names ignore case. In "junk" one bad address spoils the
  // entry, though the first is well-formed.
  const Case cases[] = {
      {"bee", 0, {Ip(127, 0, 0, 5), Ip(127, 0, 0, 6)}},
      {"BEE", 0, {Ip(127, 0, 0, 5), Ip(127, 0, 0, 6)}},
      {"lo", 0, {Ip(127, 0, 0, 1)}},
      {"junk", WSAHOST_NOT_FOUND, {}},
      {"empty", WSAHOST_NOT_FOUND, {}},
      {"many", WSAHOST_NOT_FOUND, {}},
      {"far", WSAHOST_NOT_FOUND, {}},
      {"localhost", 0, {Ip(127, 0, 0, 1)}},  // not in the table: the host's answer
  };
  auto host = qz::net::HostResolver();
  for (const Case& c : cases) {
    std::string canonical;
    std::vector<uint32_t> addresses;
    EXPECT_EQ(host->Resolve(c.name, canonical, addresses), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(addresses, c.addresses) << c.name;
    }
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootHostsKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey);
}

// "LookupDelay" holds each lookup on the platform's clock, at most a minute; the machine's own name is
// answered at once.
TEST(HostResolver, TheRootsLookupDelayHoldsEachLookupOnTheClock) {
  // On the virtual clock the hold appears as an exact step of GetTickCount64, so the test can ask
  // for equality.
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  // Made before SetHosts writes the tables below, yet it answers from each new one: the registry
  // is read at look-up, not when the resolver is made.
  auto host = qz::net::HostResolver();
  std::string own;
  ASSERT_TRUE(host->HostName(own));
  for (const DWORD delay : {DWORD{0}, DWORD{2000}, DWORD{4000000}}) {
    SCOPED_TRACE(delay);
    SetHosts({{"bee", "127.0.0.5"}}, delay);
    std::string canonical;
    std::vector<uint32_t> addresses;
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(host->Resolve("bee", canonical, addresses), 0);
    // 2000 passes unchanged, while 4000000 is cut to 60000, one minute.
    EXPECT_EQ(GetTickCount64() - before, std::min<ULONGLONG>(delay, 60000));
    const ULONGLONG ownBefore = GetTickCount64();
    EXPECT_EQ(host->Resolve(own, canonical, addresses), 0);
    EXPECT_EQ(GetTickCount64(), ownBefore) << "the machine's own name, at once";
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootHostsKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey);
}

}  // namespace
