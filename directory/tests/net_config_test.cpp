// CNetConfig with the stand-in tools installed in the test's root, a simulated network and a resolver
// of the test's own: the adapter list, and forcing and restoring the default route on the session's
// routing table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_resolver.h"
#include "kernel/clock.h"
#include "net_config.h"
#include "netsim.h"
#include "network_install.h"
#include "rassim.h"

namespace {

using qz::netsim::Route;
using qztest::Ip;

// The check is non-fatal because the ASSERT macros of gtest need a function that returns void. A
// text that does not parse still fails the test.
uint32_t A(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(qz::netsim::ParseAddress(text, a)) << text;
  return a;
}

// Records every command line before running it.
class RecordingNetConfig : public CNetConfig {
 public:
  using CNetConfig::CNetConfig;
  // Route commands issued inside CNetConfig reach this override by virtual dispatch. That ends
  // once the derived part is destroyed, so anything the base destructor runs is not recorded.
  BOOL RunHidden(LPCSTR commandLine) override {
    // Recording comes first, so a command that fails is in the list too.
    commands.emplace_back(commandLine);
    return CNetConfig::RunHidden(commandLine);
  }
  std::vector<std::string> commands;
};

// The default routes of the session's table as "mask gateway" words.
std::vector<std::string> DefaultRoutes() {
  std::vector<std::string> list;
  for (const Route& r : qz::netsim::Routes()) {
    if (r.destination == 0)
      list.push_back(qz::netsim::AddressText(r.netmask) + " " + qz::netsim::AddressText(r.gateway));
  }
  return list;
}

// These are the two zero-destination routes from SetUp, in table order. Change both places
// together.
const std::vector<std::string> kOriginalDefaults = {"0.0.0.0 192.168.1.1", "128.0.0.0 10.0.0.1"};

// Gives each test the same interfaces, routes and live addresses. The tools are left for the tests
// to install, because one of them needs a system without tools.
class NetConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    qz::net::SetResolver(resolver_);
    ASSERT_TRUE(qz::netsim::SetInterfaces({{"eth0", "52-54-00-00-00-01", A("192.168.1.5"), A("255.255.255.0"), false},
                                           {"eth1", "52-54-00-00-00-02", A("10.0.0.7"), A("255.0.0.0"), false},
                                           {"eth2", "52-54-00-00-00-03", A("172.16.4.2"), A("255.255.0.0"), false},
                                           {"ppp0", "", A("10.64.0.9"), A("255.255.255.255"), true}}));
    // Two default routes with different masks and gateways make a restore that loses one, swaps
    // them or drops a mask visible. Only eth0 and eth1 have a gateway on their subnet; eth2 and
    // ppp0 have none.
    ASSERT_TRUE(qz::netsim::SetRoutes({{0, 0, A("192.168.1.1"), A("192.168.1.5"), 1},
                                       {A("192.168.1.0"), A("255.255.255.0"), A("192.168.1.5"), A("192.168.1.5"), 1},
                                       {0, A("128.0.0.0"), A("10.0.0.1"), A("10.0.0.7"), 2}}));
    // The host's own name lists three of the interfaces and one address the tool does not show.
    resolver_->SetAddresses({Ip(10, 0, 0, 7), Ip(172, 20, 0, 3), Ip(192, 168, 1, 5), Ip(172, 16, 4, 2)});
  }
  // The resolver is set outside the fixture, so it has to be taken out here or it would still be
  // in place for the next test.
  void TearDown() override { qz::net::SetResolver(nullptr); }

  std::shared_ptr<qztest::FakeResolver> resolver_ = std::make_shared<qztest::FakeResolver>();
};

std::vector<std::string> Adapters(CNetConfig& config) {
  std::vector<std::string> list;
  for (CAdapter* a = config.GetFirstAdapter(); a; a = config.GetNextAdapter()) {
    list.push_back(std::string(a->GetName()) + "|" + std::string(a->GetIPAddress()) + "|" +
                   std::string(a->GetDefaultGateway()) + (a->IsBound() ? "|bound" : "") +
                   (a->IsDialUp() ? "|ppp" : ""));
  }
  return list;
}

// The list has two sources. Adapters from the tool come first and are bound if their address is
// live; a live address that no adapter claims is then added under its own text as name.
TEST_F(NetConfigTest, RefreshListsToolAdaptersThenLiveAddresses) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  ASSERT_TRUE(qztest::InstallDialUpModules());
  ASSERT_TRUE(qz::rassim::AddEntry({"Office", "555-0100", "10.64.0.9", 0, 33600}));
  DWORD line = 0;
  ASSERT_EQ(qz::rassim::Connect("Office", &line), 0u);

  CNetConfig config("", TRUE);
  EXPECT_TRUE(config.Refresh());
  EXPECT_EQ(Adapters(config), (std::vector<std::string>{
                                  "eth0|192.168.1.5|192.168.1.1|bound", "eth1|10.0.0.7|10.0.0.1|bound",
                                  "eth2|172.16.4.2||bound", "PPP Adapter ppp0|10.64.0.9||bound|ppp",
                                  "172.20.0.3|172.20.0.3||bound",  // live, but not in the tool's list
                              }));
  CString address;
  EXPECT_TRUE(config.GetAdapterAddress("eth1", address));
  EXPECT_STREQ(address, "10.0.0.7");
  EXPECT_FALSE(config.HasAdapterAddress("ETH1"));  // names match exactly

  // Without the dial-up line the PPP adapter is listed, but not bound.
  ASSERT_TRUE(qz::rassim::Drop(line));
  resolver_->SetAddresses({Ip(192, 168, 1, 5)});
  config.Refresh();
  EXPECT_EQ(Adapters(config), (std::vector<std::string>{"eth0|192.168.1.5|192.168.1.1|bound", "eth1|10.0.0.7|10.0.0.1",
                                                        "eth2|172.16.4.2|", "PPP Adapter ppp0|10.64.0.9||ppp"}));
  // Being listed is not enough here: eth1 still has its address text, but it is not bound.
  EXPECT_FALSE(config.HasAdapterAddress("eth1"));
}

TEST_F(NetConfigTest, WithoutTheToolsOnlyLiveAddressesAreListedAndNothingIsForced) {
  CNetConfig config(nullptr, TRUE);
  config.Refresh();
  // Live addresses come out in the reverse of the order the resolver gives them.
  EXPECT_EQ(Adapters(config),
            (std::vector<std::string>{"172.16.4.2|172.16.4.2||bound", "192.168.1.5|192.168.1.5||bound",
                                      "172.20.0.3|172.20.0.3||bound", "10.0.0.7|10.0.0.7||bound"}));
  // This adapter is listed and bound, so the look-up is not what fails; without the route tool
  // nothing can be changed.
  EXPECT_FALSE(config.SetDefaultRoute("10.0.0.7"));
  EXPECT_FALSE(config.IsRouteForced());
  EXPECT_EQ(DefaultRoutes(), kOriginalDefaults);
}

TEST_F(NetConfigTest, ForcesTheRouteThroughTheAdapterAndRestoresBothSavedRoutesInOrder) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  RecordingNetConfig config("", TRUE);
  config.Refresh();
  // Drops whatever Refresh recorded, so that the counts below begin with SetDefaultRoute.
  config.commands.clear();

  ASSERT_TRUE(config.SetDefaultRoute("eth1"));
  EXPECT_TRUE(config.IsRouteForced());
  // A single delete removes both old default routes, which is why they have to be saved by the
  // print command before it.
  EXPECT_EQ(DefaultRoutes(), (std::vector<std::string>{"0.0.0.0 10.0.0.1"}));
  ASSERT_EQ(config.commands.size(), 3u);
  // Searching backwards from position 0 makes this a test of how the command begins. The output
  // file name after the quote is left open.
  EXPECT_EQ(config.commands[0].rfind("C:\\WINDOWS\\COMMAND.COM /c C:\\WINDOWS\\ROUTE.EXE print 0.0.0.0 > \"", 0), 0u)
      << config.commands[0];
  EXPECT_EQ(config.commands[1], "C:\\WINDOWS\\ROUTE.EXE delete 0.0.0.0");
  EXPECT_EQ(config.commands[2], "C:\\WINDOWS\\ROUTE.EXE add 0.0.0.0 mask 0.0.0.0 10.0.0.1");
  ASSERT_EQ(config.GetSavedRoutes().size(), 2u);

  config.commands.clear();
  // The call succeeds although the route still goes through eth1. To change adapters, restore
  // first and then force again.
  EXPECT_TRUE(config.SetDefaultRoute("eth0"));  // already forced: nothing runs
  EXPECT_TRUE(config.commands.empty());

  EXPECT_TRUE(config.RestoreDefaultRoute());
  EXPECT_FALSE(config.IsRouteForced());
  EXPECT_EQ(DefaultRoutes(), kOriginalDefaults);
  // The forced route has to go before the saved ones return. They are added in the order they were
  // saved, each with its own mask.
  EXPECT_EQ(config.commands, (std::vector<std::string>{"C:\\WINDOWS\\ROUTE.EXE delete 0.0.0.0",
                                                       "C:\\WINDOWS\\ROUTE.EXE add 0.0.0.0 mask 0.0.0.0 192.168.1.1",
                                                       "C:\\WINDOWS\\ROUTE.EXE add 0.0.0.0 mask 128.0.0.0 10.0.0.1"}));
  config.commands.clear();
  EXPECT_TRUE(config.RestoreDefaultRoute());  // not forced: nothing runs
  EXPECT_TRUE(config.commands.empty());
}

TEST_F(NetConfigTest, AdapterWithoutGatewayRoutesThroughItsOwnAddressAndUnboundOneRunsNothing) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  resolver_->SetAddresses({Ip(192, 168, 1, 5), Ip(172, 16, 4, 2)});
  RecordingNetConfig config("", TRUE);
  config.Refresh();
  config.commands.clear();
  EXPECT_FALSE(config.SetDefaultRoute("eth1"));  // listed, not bound
  EXPECT_FALSE(config.SetDefaultRoute("nowhere"));
  EXPECT_TRUE(config.commands.empty());

  ASSERT_TRUE(config.SetDefaultRoute("eth2"));
  EXPECT_EQ(config.commands.back(), "C:\\WINDOWS\\ROUTE.EXE add 0.0.0.0 mask 0.0.0.0 172.16.4.2");
  EXPECT_EQ(DefaultRoutes(), (std::vector<std::string>{"0.0.0.0 172.16.4.2"}));
}

TEST_F(NetConfigTest, FailedAddPutsTheSavedRoutesBackAtOnce) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  RecordingNetConfig config("", TRUE);
  config.Refresh();
  config.commands.clear();
  // 172.20.0.3 is live but on no interface: the route tool refuses a gateway it cannot reach.
  EXPECT_FALSE(config.SetDefaultRoute("172.20.0.3"));
  EXPECT_FALSE(config.IsRouteForced());
  EXPECT_EQ(DefaultRoutes(), kOriginalDefaults);
  // The five are print, delete, the refused add, and one add for each of the two saved routes. The
  // delete had already emptied the table of default routes, so no second one is needed.
  ASSERT_EQ(config.commands.size(), 5u);
  EXPECT_EQ(config.commands[2], "C:\\WINDOWS\\ROUTE.EXE add 0.0.0.0 mask 0.0.0.0 172.20.0.3");
  config.commands.clear();
  // The failed attempt has cleaned up after itself, so there is nothing left to restore and that
  // counts as success.
  EXPECT_TRUE(config.RestoreDefaultRoute());
  EXPECT_TRUE(config.commands.empty());
}

TEST_F(NetConfigTest, DestructorRestoresAForcedRoute) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  {
    // The inner block ends the object's life before the routing table is read again.
    CNetConfig config("", TRUE);
    config.Refresh();
    ASSERT_TRUE(config.SetDefaultRoute("eth0"));
    EXPECT_EQ(DefaultRoutes(), (std::vector<std::string>{"0.0.0.0 192.168.1.1"}));
  }
  EXPECT_EQ(DefaultRoutes(), kOriginalDefaults);
}

TEST_F(NetConfigTest, IgnoredAndLowAddressesAreNeitherListedNorBound) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  ASSERT_TRUE(qz::netsim::SetInterfaces(
      {{"eth0", "", A("192.168.1.5"), A("255.255.255.0"), false}, {"low", "", A("5.6.7.8"), A("255.0.0.0"), false}}));
  resolver_->SetAddresses({Ip(5, 6, 7, 8), Ip(192, 168, 1, 5), Ip(127, 0, 0, 1)});
  CNetConfig config("192.168.1.5", FALSE);
  config.Refresh();
  EXPECT_TRUE(Adapters(config).empty());
}

TEST(NetConfigRunHidden, ExitCodeAndTimeOutCount) {
  CNetConfig config(nullptr, TRUE);
  EXPECT_TRUE(config.RunHidden("Z:\\bin\\true"));
  EXPECT_FALSE(config.RunHidden("Z:\\bin\\false"));
  EXPECT_FALSE(config.RunHidden("C:\\WINDOWS\\NOSUCH.EXE"));

  // A tool still running at the time-out is ended and counts as failed.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  // Written by the worker and polled here, hence atomic. The value -1 means that RunHidden has not
  // returned yet.
  std::atomic<int> result{-1};
  std::thread run([&] { result = config.RunHidden("Z:\\bin\\sleep 120"); });
  // The clock moves in many small steps because the worker may begin its wait after the first of
  // them, and one big jump could then be missed. The real pause lets the worker run; 2000 rounds
  // of 5 ms limit the polling to about 10 seconds plus overhead.
  for (int i = 0; i < 2000 && result < 0; ++i) {
    qz::clock::Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.join();
  EXPECT_EQ(result, 0);
}

}  // namespace
