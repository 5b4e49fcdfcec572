// The directory end to end in one process, on the real clock: the layer drives the client library,
// which loads the component "qzils.dll", which talks LDAP to a slapd this test starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "callback_queue.h"
#include "directory_host.h"
#include "directory_layer.h"
#include "installer.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "scripted_server.h"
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
  BOOL Probe(LPCSTR url) override {
    ++probes;
    return ProbeUrl(url);
  }
  std::vector<std::string> calls;
  int probes = 0;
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

// The layer, the library and the component set up for a server at `address`.
class DirectoryFixture : public testing::Test {
 protected:
  void Prepare(const std::string& address) {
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
        {kPrimaryServerName, address}};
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
  // Logs on and waits for the outcome: "InternetConnecting" then.
  int LogOnAndWait(int seconds = 15) {
    if (DirectoryLogOn("10.0.0.5") != 0) return -1;
    PumpUntil([&] { return Connecting() != 2; }, seconds);
    return Connecting();
  }

  CPropertyStore store_{"SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell"};
  Host host_;
};

class DirectoryEndToEnd : public DirectoryFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(slapd_.Start());
    Prepare(slapd_.Address());
  }
  qztest::SlapdServer slapd_{"slapd"};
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

TEST_F(DirectoryEndToEnd, AFailedLogOnIsShownAsNoInternetOnlyWhenTheProbeSaysSo) {
  slapd_.Stop();
  qztest::ScriptedHttpServer web;
  struct Case {
    const char* what;
    int status;  // 0: no probe URL
    UINT box;
  } cases[] = {{"the probe answers 503", 503, 61194}, {"the probe answers 200", 200, 62205}, {"no probe URL", 0, 62205}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell", &key), 0);
    const std::string url = c.status ? web.Url("/") : "";
    RegSetValueExA(key, "DirectoryProbeUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                   static_cast<DWORD>(url.size() + 1));
    RegCloseKey(key);
    web.SetScript({.status = c.status ? c.status : 200});
    host_.boxes.clear();
    host_.probes = 0;
    const size_t asked = web.Requests().size();
    EXPECT_EQ(LogOnAndWait(), 6);
    ASSERT_TRUE(PumpUntil([&] { return !host_.boxes.empty(); }, 10));
    EXPECT_EQ(host_.boxes, std::vector<UINT>{c.box});
    EXPECT_EQ(host_.probes, c.status ? 1 : 0);
    EXPECT_EQ(web.Requests().size() - asked, c.status ? 1u : 0u);
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
}

TEST_F(DirectoryEndToEnd, AUserWhoseAddressIsNoPlainIpv4AddressIsNotFoundAndNothingIsDialled) {
  ASSERT_EQ(LogOnAndWait(), 3);
  for (const std::string& ip : {std::string(64 * 1024, '1'), std::string("999.1.2.3"), std::string("127.0.0.1 x")}) {
    SCOPED_TRACE(ip.substr(0, 16));
    ASSERT_EQ(slapd_.Add("qzUserId=bo@example.org", UserEntry("bo@example.org", "Bo", "Berg", ip, true)), 0);
    host_.calls.clear();
    host_.boxes.clear();
    ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo@example.org", ""), 0);
    ASSERT_TRUE(PumpUntil([&] { return !DirectoryIsResolving(); }, 10));
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
    ASSERT_TRUE(slapd_.Delete("qzUserId=bo@example.org"));
  }
}

// A responder that logs a user on and answers every lookup with the bytes of the case in hand.
class DirectoryResponder : public DirectoryFixture {
 protected:
  void SetUp() override {
    responder_.SetScript([this](int id, unsigned char op) -> qztest::ScriptedLdapResponder::Reply {
      namespace ber = qztest::ber;
      switch (op) {
        case 0x68: return {AddReply(id)};
        case 0x6e: return {ber::Result(id, 0x6f, 6)};  // the registration key is still ours
        case 0x77: {
          const std::string value = ber::Tlv(0x30, ber::Integer(3, 0x81));
          return {ber::Message(id, ber::Tlv(0x78, ber::Enumerated(0) + ber::Octets("") + ber::Octets("") +
                                                      ber::Octets(value, 0x8b)))};
        }
        case 0x4a: return {ber::Result(id, 0x6b, 0)};
        case 0x63: return SearchReply(id);
        default: return {};
      }
    });
    Prepare(responder_.Address());
  }
  static std::string Entry(int id, const std::vector<std::pair<std::string, std::vector<std::string>>>& changes = {}) {
    std::vector<std::pair<std::string, std::vector<std::string>>> a = {
        {"objectClass", {"qzUser", "dynamicObject"}}, {"qzUserId", {"bo@example.org"}}, {"qzFirstName", {"Bo"}},
        {"qzLastName", {"Berg"}}, {"qzFullName", {"Bo Berg"}}, {"qzIpAddress", {"10.0.0.9"}}, {"qzListed", {"TRUE"}},
        {"qzAppId", {"x-netrel"}}, {"qzAppMime", {"application/x-netrel"}}, {"qzProtocolName", {"h323"}},
        {"qzProtocolMime", {"text/h323"}}, {"qzProtocolPort", {"1720"}}};
    for (const auto& [name, values] : changes) {
      auto same = std::find_if(a.begin(), a.end(), [&](const auto& attribute) { return attribute.first == name; });
      if (same == a.end()) {
        a.emplace_back(name, values);
      } else {
        same->second = values;
      }
    }
    std::erase_if(a, [](const auto& attribute) { return attribute.second.empty(); });
    return qztest::ber::SearchEntry(id, "qzUserId=bo@example.org,ou=users,o=qzdir", a);
  }
  static std::string Done(int id) { return qztest::ber::Result(id, 0x65, 0); }

  std::function<std::string(int)> addReply_;
  std::function<qztest::ScriptedLdapResponder::Reply(int)> searchReply_;
  std::string AddReply(int id) { return addReply_ ? addReply_(id) : qztest::ber::Result(id, 0x69, 0); }
  qztest::ScriptedLdapResponder::Reply SearchReply(int id) {
    return searchReply_ ? searchReply_(id) : qztest::ScriptedLdapResponder::Reply{Entry(id) + Done(id)};
  }
  qztest::ScriptedLdapResponder responder_;
};

std::string RandomBytes(size_t n) {
  std::string bytes(n, '\0');
  uint32_t x = 12345;
  for (char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

TEST_F(DirectoryResponder, AnswersThatAreNoRecordOfOursFailTheLookupAndDialNothing) {
  using Reply = qztest::ScriptedLdapResponder::Reply;
  ASSERT_EQ(LogOnAndWait(), 3);
  struct Case {
    const char* what;
    std::function<Reply(int)> reply;
  };
  const std::string longName(33, 'n');
  const Case cases[] = {
      {"two IP addresses", [](int id) { return Reply{Entry(id, {{"qzIpAddress", {"10.0.0.9", "10.0.0.8"}}}) + Done(id)}; }},
      {"no IP address", [](int id) { return Reply{Entry(id, {{"qzIpAddress", {}}}) + Done(id)}; }},
      {"a first name over its bound", [&](int id) { return Reply{Entry(id, {{"qzFirstName", {longName}}}) + Done(id)}; }},
      {"a truncated message", [](int id) { return Reply{Entry(id).substr(0, 40), true}; }},
      {"a length of 2^31", [](int id) { return Reply{std::string("\x30\x84\x80\x00\x00\x00\x02\x01", 8) + char(id)}; }},
      {"a wrong message id", [](int id) { return Reply{Entry(id + 100000) + Done(id + 100000)}; }},
      {"10,000 entries", [](int id) {
         std::string all;
         for (int i = 0; i < 10000; ++i) all += Entry(id);
         return Reply{all + Done(id)};
       }},
      {"a 1 MiB message", [](int id) { return Reply{Entry(id, {{"qzComment", {std::string(1 << 20, 'c')}}}) + Done(id)}; }},
      {"random bytes", [](int) { return Reply{RandomBytes(4096)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    searchReply_ = c.reply;
    host_.calls.clear();
    host_.boxes.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo@example.org", ""), 0);
    ASSERT_TRUE(PumpUntil([&] { return !DirectoryIsResolving(); }, 10));
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // A good answer after them all is found: the component reconnects after what it refused.
  searchReply_ = nullptr;
  host_.boxes.clear();
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo@example.org", ""), 0);
  ASSERT_TRUE(PumpUntil([&] { return !DirectoryIsResolving(); }, 10));
  EXPECT_EQ(host_.calls, std::vector<std::string>{"10.0.0.9"});
}

TEST_F(DirectoryResponder, ALogOnAnsweredWithGarbageIsShownAsABadAnswer) {
  struct Case {
    const char* what;
    std::function<std::string(int)> reply;
  } cases[] = {
      {"random bytes", [](int) { return RandomBytes(512); }},
      {"a length of 2^31", [](int) { return std::string("\x30\x84\x80\x00\x00\x00", 6); }},
      {"a 1 MiB message", [](int id) { return qztest::ber::Message(id, qztest::ber::Tlv(0x69, qztest::ber::Enumerated(0) +
                                                qztest::ber::Octets("") + qztest::ber::Octets(std::string(1 << 20, 'x')))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    addReply_ = c.reply;
    host_.boxes.clear();
    EXPECT_EQ(LogOnAndWait(), 6);
    EXPECT_EQ(host_.boxes, std::vector<UINT>{62207});
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
}

}  // namespace
