// The dial-up binding of the H.323 call control over the stand-in dial-up service: the connect rate
// and the local address of the active connection.
#include <gtest/gtest.h>

#include <string>

#include "fakebackends.h"
#include "internetcallcontrol.h"
#include "network_install.h"
#include "rassim.h"
#include "testregistry.h"

namespace {

constexpr char kConnection[] = "SOFTWARE\\Velor\\Ombrel\\H323\\Connection";

TEST(InternetDialUp, TheActiveConnectionGivesTheRateAndTheAddress) {
  ASSERT_TRUE(qztest::InstallDialUpModules());
  ASSERT_TRUE(qz::rassim::AddEntry({"Office", "555-0100", "10.64.0.9", 0, 33600}));
  std::string address;
  EXPECT_FALSE(cfx::DialUpBound());
  EXPECT_EQ(cfx::GetDialUpConnectSpeed(), 0u) << "unbound";
  ASSERT_TRUE(cfx::AcquireDialUp());
  EXPECT_EQ(cfx::GetDialUpConnectSpeed(), 0u) << "no connection";
  EXPECT_EQ(cfx::GetDialUpAddress(&address), 0);
  DWORD handle = 0;
  ASSERT_EQ(qz::rassim::Connect("Office", &handle), 0u);
  EXPECT_EQ(cfx::GetDialUpConnectSpeed(), 33600u);
  EXPECT_EQ(cfx::GetDialUpAddress(&address), 1);
  EXPECT_EQ(address, "10.64.0.9");
  cfx::ReleaseDialUp();
  EXPECT_FALSE(cfx::DialUpBound());

  // Created with the dial-up flag: the connect rates come from the connection, the address too.
  ASSERT_TRUE(
      cfxtest::PutText("SOFTWARE\\Velor\\Ombrel\\zqv", "H.323 Comm Dll Name", cfxtest::FakeBackends::kCommFileName));
  cfxtest::FakeBackends fakes;
  uint32_t listened = 0;
  fakes.SetHandler(cfx::Backend::Halvor, "smStartListen", [&](const cfxtest::FakeCall& c) {
    listened = cfx::AddressIpv4(*c.Pointer<cfx::SmAddress>(1));
    return int64_t{0};
  });
  {
    CInternetCallControl cc;
    ASSERT_EQ(cc.CreateWithFlags(kCreateDialUpRate, "Ombrel", "Velor"), 0);
    EXPECT_TRUE(cfx::DialUpBound());
    EXPECT_EQ(cfxtest::Dword(kConnection, "TxConnectRate"), 33600u);
    EXPECT_EQ(cc.GetConnectRate(true), 148u);
    CString local;
    EXPECT_EQ(cc.GetIPAddress(local), 0);
    EXPECT_STREQ(local, "10.64.0.9");
    EXPECT_EQ(listened, 0x0A400009u) << "listening on the connection's address";
  }
  EXPECT_FALSE(cfx::DialUpBound()) << "released with the call control";
  qz::rassim::Drop(handle);
}

TEST(InternetDialUp, AMissingServiceLeavesTheBindingUnbound) {
  EXPECT_FALSE(cfx::AcquireDialUp());  // nothing installed in this root
  EXPECT_FALSE(cfx::DialUpBound());
  std::string address;
  EXPECT_EQ(cfx::GetDialUpAddress(&address), 0);
}

}  // namespace
