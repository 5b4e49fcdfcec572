// The directory end to end in one process, on the real clock: the layer drives the client library,
// which loads the component "qzils.dll", which talks LDAP to a slapd this test starts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "directory_host.h"
#include "directory_layer.h"
#include "installer.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "slapd_server.h"
#include "user/dialogs.h"
#include "user/user.h"

using namespace shellid;

namespace {

constexpr char kComponentKey[] = "SOFTWARE\\Velor\\Ombrel\\Directory";
constexpr char kClassKey[] = "CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}";

class Host : public IDirectoryHost {
 public:
  void PlaceCall(LPCSTR address) override { calls.push_back(address); }
  void HangUp() override { ++hangUps; }
  int MessageBox(DWORD, UINT id, UINT) override {
    boxes.push_back(id);
    return IDNO;
  }
  CString LoadText(UINT id) override { return CString(("<" + std::to_string(id) + ">").c_str()); }
  CString LocalAddress() override { return CString("10.0.0.5"); }
  void Beep() override {}
  BOOL Probe(LPCSTR) override { return TRUE; }
  std::vector<std::string> calls;
  std::vector<UINT> boxes;
  int hangUps = 0;
};

void SetDword(HKEY key, const char* name, DWORD v) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// Runs the thread's messages until `done` holds or `seconds` passed.
bool PumpUntil(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

qztest::LdapEntry UserEntry(const std::string& id, const std::string& first, const std::string& last,
                            const std::string& ip, bool listed) {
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

class DirectoryEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(slapd_.Start());
    const std::string server = std::string(kClassKey) + "\\InprocServer32";
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, server.c_str(), REG_SZ, "qzils.dll", 9), 0);
    std::vector<std::string> errors;
    ASSERT_TRUE(installer::WriteDirectoryRecord(errors));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kComponentKey, &key), 0);
    SetDword(key, "TimeToLive", 3);
    SetDword(key, "RequestTimeout", 2);
    SetDword(key, "ConnectTimeout", 2);
    RegCloseKey(key);
    for (WORD id : {kInternetConnecting, kILSLogonState, kILSUnlisted})
      store_.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
    for (WORD id : {kUserFirstName, kUserLastName, kEmailAddress, kCountryCode, kAreaCityCode, kCityName,
                    kCountryName, kComment, kPrimaryServerName, kSecondaryServerName})
      store_.CreateString(id, "", kScopeVolatile, nullptr, nullptr);
    const std::pair<WORD, std::string> values[] = {
        {kUserFirstName, "Ann"}, {kUserLastName, "Lind"},    {kEmailAddress, "ann@example.org"},
        {kCityName, "Lund"},     {kCountryName, "Sweden"},   {kComment, "(hello) *"},
        {kPrimaryServerName, slapd_.Address()}};
    for (const auto& [id, text] : values) store_.SetString(nullptr, id, text.c_str());
    store_.SetInt(nullptr, kILSUnlisted, 2);
    SetShellStore(&store_);
    DirectorySetHost(&host_);
    DirectorySetClient(nullptr);
  }
  void TearDown() override {
    DirectoryLogOff();
    DirectorySetHost(nullptr);
    SetShellStore(nullptr);
  }
  int Connecting() const { return store_.GetInt(kInternetConnecting); }

  qztest::SlapdServer slapd_{"slapd"};
  CPropertyStore store_{"SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell"};
  Host host_;
};

TEST_F(DirectoryEndToEnd, LogOnPublishesRefreshesLooksUpAndLogOffRemoves) {
  ASSERT_EQ(slapd_.Add("qzUserId=bo@example.org", UserEntry("bo@example.org", "Bo", "Berg", "10.0.0.9", true)), 0);
  ASSERT_EQ(slapd_.Add("qzUserId=cy@example.org", UserEntry("cy@example.org", "Cy", "Dahl", "10.0.0.8", false)), 0);
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Connecting() != 2; }, 10));
  EXPECT_EQ(Connecting(), 3);
  EXPECT_TRUE(host_.boxes.empty());
  auto entries = slapd_.Search("(qzUserId=ann@example.org)");
  ASSERT_EQ(entries.size(), 1u);
  const std::pair<const char*, const char*> expected[] = {
      {"qzFirstName", "Ann"},          {"qzLastName", "Lind"},        {"qzFullName", "Ann Lind"},
      {"qzCity", "Lund"},              {"qzCountry", "Sweden"},       {"qzComment", "(hello) *"},
      {"qzIpAddress", "10.0.0.5"},     {"qzListed", "TRUE"},          {"qzAppId", "x-netrel"},
      {"qzAppMime", "application/x-netrel"}, {"qzProtocolName", "h323"}, {"qzProtocolMime", "text/h323"},
      {"qzProtocolPort", "1720"}};
  for (const auto& [name, value] : expected) {
    ASSERT_EQ(entries[0][name].size(), 1u) << name;
    EXPECT_EQ(entries[0][name][0], value) << name;
  }
  EXPECT_EQ(entries[0]["qzRegistrationKey"][0].size(), 16u);

  // By name (listed), by exact id (unlisted too), and not by the name of an unlisted user.
  struct Case {
    const char* text;
    const char* address;  // null: not found
  } cases[] = {{"bo berg", "10.0.0.9"}, {"CY@example.org", "10.0.0.8"}, {"Cy Dahl", nullptr}, {"*", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host_.calls.clear();
    host_.boxes.clear();
    ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, c.text, ""), 0);
    ASSERT_TRUE(PumpUntil([&] { return !DirectoryIsResolving(); }, 10));
    if (c.address) {
      EXPECT_EQ(host_.calls, std::vector<std::string>{c.address});
    } else {
      EXPECT_TRUE(host_.calls.empty());
      EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
    }
  }

  // Many lifetimes (3 s) later the entry is still there: refreshed.
  PumpUntil([] { return false; }, 7);
  EXPECT_EQ(slapd_.Search("(qzUserId=ann@example.org)").size(), 1u);

  EXPECT_EQ(DirectoryLogOff(), 0);
  EXPECT_TRUE(slapd_.Search("(qzUserId=ann@example.org)").empty());
}

TEST_F(DirectoryEndToEnd, ALiveRegistrationOfTheSameIdIsRefused) {
  ASSERT_EQ(slapd_.Add("qzUserId=ann@example.org", UserEntry("ann@example.org", "Ann", "Other", "10.0.0.7", true)),
            0);
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Connecting() != 2; }, 10));
  EXPECT_EQ(Connecting(), 6);
  EXPECT_EQ(host_.boxes, std::vector<UINT>{62197});
  // The other's entry is left as it was.
  auto entries = slapd_.Search("(qzUserId=ann@example.org)");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["qzLastName"][0], "Other");
}

TEST_F(DirectoryEndToEnd, AStoppedOrStalledServerIsReportedWithinTheTimeOut) {
  struct Case {
    const char* name;
    std::function<void()> make, undo;
  } cases[] = {
      {"stopped", [&] { slapd_.Stop(); }, [&] { ASSERT_TRUE(slapd_.Start()); }},
      {"stalled", [&] { slapd_.Pause(); }, [&] { slapd_.Resume(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.boxes.clear();
    c.make();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Connecting() != 2; }, 15));
    EXPECT_EQ(Connecting(), 6);
    EXPECT_EQ(host_.boxes, std::vector<UINT>{62205});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_EQ(DirectoryLogOff(), 0);
    c.undo();
  }
  // Back: the next log-on works.
  host_.boxes.clear();
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Connecting() != 2; }, 10));
  EXPECT_EQ(Connecting(), 3);
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
}

}  // namespace
