// The stand-in network tools as the program runs them: child processes found by full path in the
// Windows folder, working on the session's simulated routing table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/environment.h"
#include "kernel/drivemap.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "net/rootaddress.h"
#include "netsim.h"
#include "registry/registry.h"
#include "network_install.h"

namespace {

using qz::netsim::Interface;
using qz::netsim::Route;

// Turns dotted text into the number the tables hold. A misspelt address marks the test as failed
// but does not stop it.
uint32_t A(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(qz::netsim::ParseAddress(text, a)) << text;
  return a;
}

// Runs a command line and returns its exit code (-1 when it could not start).
int RunTool(const std::string& commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into its command line, so it is given a writable copy.
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  // The exit code is final only once the process has ended; before that the query reports it as
  // still active.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  // Both handles belong to the caller, and the thread's must be closed even though it is not used.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// Takes a host path as it is, while ReadWindowsFile maps a Windows path first. In both, a file
// that cannot be opened reads as empty text.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadWindowsFile(const char* path) {
  std::ifstream in(qz::ToHostPath(path));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SysToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qztest::InstallNetworkTools());
    // The order matters: the adapters are numbered by it in the WINIPCFG listing, eth0 as 0 and
    // ppp0 as 1.
    ASSERT_TRUE(qz::netsim::SetInterfaces({{"eth0", "52-54-00-12-34-56", A("192.168.1.5"), A("255.255.255.0"), false},
                                           {"ppp0", "", A("10.64.0.9"), A("255.255.255.255"), true}}));
    // A route is given as destination, netmask, gateway, interface address and metric.
    ASSERT_TRUE(qz::netsim::SetRoutes({{0, 0, A("192.168.1.1"), A("192.168.1.5"), 1},
                                       {A("192.168.1.0"), A("255.255.255.0"), A("192.168.1.5"), A("192.168.1.5"), 1}}));
  }
  static std::string DefaultGateways() {
    std::string list;
    for (const Route& r : qz::netsim::Routes()) {
      if (r.destination == 0)
        list += qz::netsim::AddressText(r.netmask) + " " + qz::netsim::AddressText(r.gateway) + ";";
    }
    return list;
  }
};

// The steps of a test share one table, so each expected list builds on the steps before it and
// their order cannot be changed.
struct RouteStep {
  const char* arguments;
  int exitCode;
  const char* defaultsAfter;
};

TEST_F(SysToolsTest, RouteAddTakesOnlyReachableNewRoutes) {
  const RouteStep steps[] = {
      {"add 0.0.0.0 mask 0.0.0.0 192.168.1.254", 0, "0.0.0.0 192.168.1.1;0.0.0.0 192.168.1.254;"},
      {"add 0.0.0.0 mask 0.0.0.0 192.168.1.254", 1, "0.0.0.0 192.168.1.1;0.0.0.0 192.168.1.254;"},  // repeated
      {"add 0.0.0.0 mask 0.0.0.0 172.16.0.1", 1, "0.0.0.0 192.168.1.1;0.0.0.0 192.168.1.254;"},     // unreachable
      {"add 0.0.0.0 mask 0.0.0.0 10.64.0.9", 0, "0.0.0.0 192.168.1.1;0.0.0.0 192.168.1.254;0.0.0.0 10.64.0.9;"},
      {"add 0.0.0.0 mask 0.0.0.0 192.168.1.300", 1, "0.0.0.0 192.168.1.1;0.0.0.0 192.168.1.254;0.0.0.0 10.64.0.9;"},
      {"add 0.0.0.0 0.0.0.0 192.168.1.9", 1, "0.0.0.0 192.168.1.1;0.0.0.0 192.168.1.254;0.0.0.0 10.64.0.9;"},
  };
  for (const RouteStep& s : steps) {
    EXPECT_EQ(RunTool(std::string("C:\\WINDOWS\\ROUTE.EXE ") + s.arguments), s.exitCode) << s.arguments;
    // The table is compared after refused steps too, so a step that fails and still changes a
    // route is caught.
    EXPECT_EQ(DefaultGateways(), s.defaultsAfter) << s.arguments;
  }
}

TEST_F(SysToolsTest, RouteDeleteTakesEveryDefaultRouteAndNothingElse) {
  // Taken before the first tool runs, to compare with the same file at the end.
  const std::string machineRoutes = ReadHostFile("/proc/net/route");
  const RouteStep steps[] = {
      {"delete 0.0.0.0", 0, ""},
      {"delete 0.0.0.0", 0, ""},  // nothing left to delete is not a failure
      {"add 0.0.0.0 mask 128.0.0.0 192.168.1.1 metric 3", 0, "128.0.0.0 192.168.1.1;"},
      {"frobnicate", 1, "128.0.0.0 192.168.1.1;"},
  };
  for (const RouteStep& s : steps) {
    EXPECT_EQ(RunTool(std::string("C:\\WINDOWS\\ROUTE.EXE ") + s.arguments), s.exitCode) << s.arguments;
    EXPECT_EQ(DefaultGateways(), s.defaultsAfter) << s.arguments;
  }
  // With the default route gone, the local net's route has moved to the front, and the one added
  // later stands behind it.
  EXPECT_EQ(qz::netsim::Routes().front().destination, A("192.168.1.0"));
  EXPECT_EQ(ReadHostFile("/proc/net/route"), machineRoutes) << "the machine's own table is never changed";
}

TEST_F(SysToolsTest, CommandInterpreterRedirectsTheRouteListingAndPassesTheExitCode) {
  // The redirection is part of the command line handed to COMMAND.COM, with no other shell
  // between, so the interpreter itself has to split off the quoted target.
  ASSERT_EQ(RunTool("C:\\WINDOWS\\COMMAND.COM /c C:\\WINDOWS\\ROUTE.EXE print 0.0.0.0 > \"C:\\routes.txt\""), 0);
  const std::string text = ReadWindowsFile("C:\\routes.txt");
  // Each address is right-aligned in 17 columns and the metric in 8, so the test fixes the spacing
  // as well as the values.
  EXPECT_NE(text.find("          0.0.0.0          0.0.0.0      192.168.1.1      192.168.1.5       1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("192.168.1.0 "), std::string::npos) << "only the default routes were asked for";

  EXPECT_EQ(RunTool("C:\\WINDOWS\\COMMAND.COM /c C:\\WINDOWS\\ROUTE.EXE add 0.0.0.0 mask 0.0.0.0 8.8.8.8"), 1);
  EXPECT_EQ(RunTool("C:\\WINDOWS\\COMMAND.COM /c C:\\WINDOWS\\NOSUCH.EXE"), 1);
  EXPECT_EQ(RunTool("C:\\WINDOWS\\COMMAND.COM /c C:\\WINDOWS\\ROUTE.EXE print > \"C:\\a.txt\" extra"), 1);
}

// The block under each adapter's header: the lines a reader counts on, as label and value.
std::vector<std::pair<std::string, std::string>> BlockAfter(const std::string& text, const std::string& header) {
  std::vector<std::pair<std::string, std::string>> block;
  std::istringstream in(text);
  std::string line;
  // Reads up to and including the header. If the header never comes, the text is used up and the
  // block stays empty.
  while (std::getline(in, line) && line != header) {
  }
  // Takes at most seven lines, enough for the blank line under the header and the six labelled
  // ones.
  while (std::getline(in, line) && block.size() < 7) {
    const size_t colon = line.find(':');
    // The label ends at the first dot or colon, which drops any dot leaders, while the value is
    // what follows the first colon with its leading space kept. A line with neither becomes a
    // label with an empty value.
    std::string label = line.substr(0, line.find_first_of(".:"));
    label.erase(0, label.find_first_not_of("\t "));
    // For a label with nothing left in it the search gives npos, and adding one wraps to 0, so it
    // simply stays empty.
    label.erase(label.find_last_not_of(' ') + 1);
    block.emplace_back(label, colon == std::string::npos ? "" : line.substr(colon + 1));
  }
  return block;
}

TEST_F(SysToolsTest, IpConfigurationListsEveryInterfaceWithItsGateway) {
  ASSERT_EQ(RunTool("C:\\WINDOWS\\WINIPCFG.EXE /all /batch \"C:\\ipcfg.out\""), 0);
  const std::string text = ReadWindowsFile("C:\\ipcfg.out");
  using Block = std::vector<std::pair<std::string, std::string>>;
  // The gateway comes from the default route that goes out through this adapter's address,
  // 192.168.1.5.
  EXPECT_EQ(BlockAfter(text, "0 Ethernet Adapter :"), (Block{{"", ""},
                                                             {"Description", " eth0"},
                                                             {"Physical Address", " 52-54-00-12-34-56"},
                                                             {"DHCP Enabled", " No"},
                                                             {"IP Address", " 192.168.1.5"},
                                                             {"Subnet Mask", " 255.255.255.0"},
                                                             {"Default Gateway", " 192.168.1.1"}}))
      << text;
  // No default route uses the PPP adapter and it was set up without a physical address, so both
  // values are just the space after the colon.
  EXPECT_EQ(BlockAfter(text, "1 PPP Adapter :"), (Block{{"", ""},
                                                        {"Description", " PPP Adapter ppp0"},
                                                        {"Physical Address", " "},
                                                        {"DHCP Enabled", " No"},
                                                        {"IP Address", " 10.64.0.9"},
                                                        {"Subnet Mask", " 255.255.255.255"},
                                                        {"Default Gateway", " "}}))
      << text;
  // The batch switch needs a file name after it.
  EXPECT_EQ(RunTool("C:\\WINDOWS\\WINIPCFG.EXE /batch"), 1);
}

TEST(NetSim, StateFilesOutOfBoundsAreRefused) {
  // One route more than the table may hold.
  std::vector<Route> many(qz::netsim::kMaxRoutes + 1);
  EXPECT_FALSE(qz::netsim::SetRoutes(many));
  EXPECT_FALSE(qz::netsim::SetInterfaces({{"bad name", "", 1, 1, false}}));
  uint32_t a = 0;
  // An address needs exactly four parts, none empty, over-long or above 255, and no space in
  // front.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "01234.1.1.1", " 1.2.3.4"}) {
    EXPECT_FALSE(qz::netsim::ParseAddress(bad, a)) << bad;
  }
}

// A root with an address of its own is a machine with one adapter: the tools list that address alone
// (not the machine's interfaces), and its routing table starts with the route to the loopback net.
TEST(NetSim, ARootWithItsOwnAddressHasThatOneAdapter) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  ASSERT_TRUE(qz::netsim::SetInterfaces({}));
  // Routes stored by an earlier run would otherwise be returned in place of the starting table.
  unlink((qz::SessionRuntimeDir() + "/netsim/routes").c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const char address[] = "127.0.0.7";
  // The array's size counts the terminating zero, which belongs to a REG_SZ value.
  ASSERT_EQ(RegSetValueExA(key, qz::net::kRootAddressValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(address),
                           sizeof address),
            ERROR_SUCCESS);
  RegCloseKey(key);

  const std::vector<Interface> interfaces = qz::netsim::Interfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].address, A("127.0.0.7"));
  EXPECT_EQ(interfaces[0].netmask, A("255.0.0.0"));
  const std::vector<Route> routes = qz::netsim::Routes();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].destination, A("127.0.0.0"));
  EXPECT_EQ(routes[0].interfaceAddress, A("127.0.0.7"));

  ASSERT_EQ(RunTool("C:\\WINDOWS\\WINIPCFG.EXE /all /batch \"C:\\ipcfg.out\""), 0);
  const std::string text = ReadWindowsFile("C:\\ipcfg.out");
  using Block = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(BlockAfter(text, "0 Ethernet Adapter :"), (Block{{"", ""},
                                                             {"Description", " Root Loopback Adapter"},
                                                             {"Physical Address", " 02-00-7F-00-00-07"},
                                                             {"DHCP Enabled", " No"},
                                                             {"IP Address", " 127.0.0.7"},
                                                             {"Subnet Mask", " 255.0.0.0"},
                                                             {"Default Gateway", " "}}))
      << text;
  EXPECT_EQ(text.find("1 Ethernet Adapter"), std::string::npos) << "one adapter only: " << text;
  EXPECT_EQ(text.find("1 PPP Adapter"), std::string::npos) << "one adapter only: " << text;
  // Left in place, the key would give its address to whatever ran next in the same root.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey), ERROR_SUCCESS);
}

}  // namespace
