// The directory end to end on the real clock: the layer drives the client library, which loads the
// component "qzils.dll", which talks LDAP to a slapd this test starts (or to a scripted responder);
// other programs of the session are this test program again, in a role of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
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
#include "test_env.h"
#include "user/dialogs.h"
#include "user/user.h"

using namespace shellid;

namespace {

// Written by SetUpDirectory with timings of a few seconds; several time limits in the tests below
// are sums of those values.
constexpr char kComponentKey[] = "SOFTWARE\\Velor\\Ombrel\\Directory";
constexpr char kClassKey[] = "CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}";

// Stands in for the user interface: what the layer asks for is recorded, so a test can tell from
// `calls` and `boxes` how a log-on or lookup ended. Both vectors grow until a test clears them,
// hence the clear() calls before each new attempt.
class Host : public IDirectoryHost {
 public:
  void PlaceCall(LPCSTR address) override { calls.push_back(address); }
  void HangUp() override { ++hangUps; }
  // Answers at once with No, so nothing waits for a user and the message loop keeps running. Only
  // the text id is kept, and the tests tell the outcomes apart by it.
  int MessageBox(DWORD, UINT id, UINT) override {
    boxes.push_back(id);
    return IDNO;
  }
  // The id itself serves as the text, so 61145 gives "<61145>" and no string resources are needed.
  CString LoadText(UINT id) override { return CString(("<" + std::to_string(id) + ">").c_str()); }
  CString LocalAddress() override { return CString("10.0.0.5"); }
  void Beep() override {}
  // Counts the call and then really probes the URL, which lets a test check both that the probe
  // was asked for and how its result was used.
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
  // A steady clock, so that setting the system time during a run neither shortens nor stretches
  // the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the deadline and before any message is taken, so one that
  // already holds returns true at once. With a condition that is always false the function is a
  // plain wait of `seconds` during which messages are still dispatched.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // Keeps the loop from spinning; a condition may therefore be noticed about 10 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An entry as another user's program would have published it, for tests that put it on the server
// directly. `id` must match the qzUserId in the name given to Add, and `ip` is passed through
// unchecked so that malformed addresses can be stored too.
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

// Holds bare pointers: the strings must live until SetUpDirectory has copied them into its
// `values`.
struct Person {
  const char* first;
  const char* last;
  const char* email;
  int unlisted;  // "ILSUnlisted": 1 unlisted, 2 listed
};
constexpr Person kAnn{"Ann", "Lind", "ann@example.org", 2};

// The layer, the library and the component set up for a server at `address`, as `who`.
bool SetUpDirectory(CPropertyStore& store, Host& host, const std::string& address, const Person& who) {
  const std::string server = std::string(kClassKey) + "\\InprocServer32";
  std::vector<std::string> errors;
  HKEY key = nullptr;
  // The 9 is the length of "qzils.dll" without its terminating null. The || chain stops at the
  // first failure, so `key` is open only when all three steps succeeded.
  if (RegSetValueA(HKEY_CLASSES_ROOT, server.c_str(), REG_SZ, "qzils.dll", 9) != 0 ||
      !installer::WriteDirectoryRecord(errors) || RegCreateKeyA(HKEY_LOCAL_MACHINE, kComponentKey, &key) != 0)
    return false;
  // Short timings keep the tests quick: an entry that is not refreshed lapses after 3 s, and a
  // dead server costs about 2 s to connect to plus 2 s per request. Raising one of them means
  // raising the limits that count on it, such as 2 + 2 + 1 and 3 + 1 + 2 seconds.
  SetDword(key, "TimeToLive", 3);
  SetDword(key, "RequestTimeout", 2);
  SetDword(key, "ConnectTimeout", 2);
  RegCloseKey(key);
  // Every property is created before the code below sets it. Those that `values` leaves out, such
  // as kSecondaryServerName, are created and nothing more.
  for (WORD id : {kInternetConnecting, kILSLogonState, kILSUnlisted}) store.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
  for (WORD id : {kUserFirstName, kUserLastName, kEmailAddress, kCountryCode, kAreaCityCode, kCityName, kCountryName,
                  kComment, kPrimaryServerName, kSecondaryServerName})
    store.CreateString(id, "", kScopeVolatile, nullptr, nullptr);
  // The comment text holds parentheses and a star, which have a meaning of their own in LDAP
  // search filters; the first end-to-end test checks that it reaches the server unchanged.
  const std::pair<WORD, std::string> values[] = {
      {kUserFirstName, who.first}, {kUserLastName, who.last},   {kEmailAddress, who.email},
      {kCityName, "Lund"},         {kCountryName, "Sweden"},    {kComment, "(hello) *"},
      {kPrimaryServerName, address}};
  for (const auto& [id, text] : values) store.SetString(nullptr, id, text.c_str());
  store.SetInt(nullptr, kILSUnlisted, who.unlisted);
  SetShellStore(&store);
  DirectorySetHost(&host);
  DirectorySetClient(nullptr);
  return true;
}

// Owns the store and the host that the layer works with and gives the tests their waiting helpers.
// A derived fixture starts its server first and then calls Prepare with the server's address from
// its SetUp.
class DirectoryFixture : public testing::Test {
 protected:
  void Prepare(const std::string& address, const Person& who = kAnn) {
    ASSERT_TRUE(SetUpDirectory(store_, host_, address, who));
  }
  // The order matters: logging off comes while the host and the store are still set, and both
  // pointers are cleared before the members they point to are destroyed. It also runs after a
  // failed assertion, so no test leaves a registration for the next one.
  void TearDown() override {
    DirectoryLogOff();
    DirectorySetHost(nullptr);
    SetShellStore(nullptr);
  }
  // The tests read this as 2 while a log-on is under way, 3 once it has succeeded and 6 when it
  // was refused or failed.
  int Connecting() const { return store_.GetInt(kInternetConnecting); }
  // Looks `text` up by name (also on `second` when given) and waits until the lookup has ended.
  void LookUp(const std::string& text, const std::string& second = "") {
    host_.calls.clear();
    host_.boxes.clear();
    ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, text.c_str(), second.c_str()), 0);
    ASSERT_TRUE(PumpUntil([] { return !DirectoryIsResolving(); }, 10));
  }
  // Logs on and waits for the outcome: "InternetConnecting" then.
  int LogOnAndWait(int seconds = 15) {
    if (DirectoryLogOn("10.0.0.5") != 0) return -1;
    PumpUntil([&] { return Connecting() != 2; }, seconds);
    return Connecting();
  }

  // The probe test writes "DirectoryProbeUrl" to this same path under HKEY_CURRENT_USER, so the
  // two strings must stay alike.
  CPropertyStore store_{"SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell"};
  Host host_;
};

// Runs the layer against a real slapd of its own for each test. As `slapd_` is a member, it still
// exists when TearDown logs off.
class DirectoryEndToEnd : public DirectoryFixture {
 protected:
  // The server has to be up before Prepare, which stores its address as the primary server.
  void SetUp() override {
    ASSERT_TRUE(slapd_.Start());
    Prepare(slapd_.Address());
  }
  // The server stopped, and stalled (SIGSTOP), each with its way back.
  struct Outage {
    const char* name;
    std::function<void()> make, undo;
  };
  // The two cases fail differently: a stopped server has no listener any more, while a paused one
  // still holds its sockets but never answers, so only a time-out can end the wait. The lambdas
  // keep `this` and must not outlive the fixture.
  std::vector<Outage> Outages() {
    return {{"stopped", [this] { slapd_.Stop(); }, [this] { ASSERT_TRUE(slapd_.Start()); }},
            {"stalled", [this] { slapd_.Pause(); }, [this] { slapd_.Resume(); }}};
  }
  qztest::SlapdServer slapd_{"slapd"};
};

TEST_F(DirectoryEndToEnd, LogOnPublishesRefreshesLooksUpAndLogOffRemoves) {
  // Bo is listed and Cy is not; the lookups further down depend on that difference.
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
    // Checked before the value is read, because operator[] gives an empty list for an attribute
    // the entry lacks and indexing that would be out of bounds.
    ASSERT_EQ(entries[0][name].size(), 1u) << name;
    EXPECT_EQ(entries[0][name][0], value) << name;
  }
  // Only the length is compared, as the test does not know the key that was published.
  EXPECT_EQ(entries[0]["qzRegistrationKey"][0].size(), 16u);

  // By name (listed), by exact id (unlisted too), and not by the name of an unlisted user.
  struct Case {
    // The texts differ in case from the entries, so "bo berg" must match "Bo Berg". The star must
    // find nobody: taken as a wildcard it would match listed users.
    const char* text;
    const char* address;  // null: not found
  } cases[] = {{"bo berg", "10.0.0.9"}, {"CY@example.org", "10.0.0.8"}, {"Cy Dahl", nullptr}, {"*", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LookUp(c.text);
    if (c.address) {
      EXPECT_EQ(host_.calls, std::vector<std::string>{c.address});
    } else {
      EXPECT_TRUE(host_.calls.empty());
      // 61145 is the box shown whenever a lookup ends without a user to call.
      EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
    }
  }

  // Many lifetimes (3 s) later the entry is still there: refreshed.
  PumpUntil([] { return false; }, 7);
  EXPECT_EQ(slapd_.Search("(qzUserId=ann@example.org)").size(), 1u);

  EXPECT_EQ(DirectoryLogOff(), 0);
  // Searched without waiting: the entry must be gone by the time DirectoryLogOff returns, not
  // merely expire later.
  EXPECT_TRUE(slapd_.Search("(qzUserId=ann@example.org)").empty());
}

TEST_F(DirectoryEndToEnd, ALiveRegistrationOfTheSameIdIsRefused) {
  // Same id as Ann's but another last name and address, so that the check at the end can tell
  // whether the log-on overwrote it.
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
  for (const Outage& c : Outages()) {
    SCOPED_TRACE(c.name);
    host_.boxes.clear();
    c.make();
    const auto start = std::chrono::steady_clock::now();
    // Starting succeeds even with the server down; the failure arrives later, through the property
    // and the box.
    ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Connecting() != 2; }, 15));
    EXPECT_EQ(Connecting(), 6);
    EXPECT_EQ(host_.boxes, std::vector<UINT>{62205});
    // Connecting and one request may take 2 s each, so 12 s leaves ample room and still catches a
    // log-on that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    // Logs off while the server is still out of reach, which must succeed too, and lets the next
    // round start from a logged-off state.
    EXPECT_EQ(DirectoryLogOff(), 0);
    c.undo();
  }
  // Back: the next log-on works.
  host_.boxes.clear();
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Connecting() != 2; }, 10));
  EXPECT_EQ(Connecting(), 3);
  // The streamed part is evaluated only when the expectation fails, and then `boxes` has a first
  // element.
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
}

TEST_F(DirectoryEndToEnd, AFailedLogOnIsShownAsNoInternetOnlyWhenTheProbeSaysSo) {
  // With the directory down for the whole test every log-on fails, and only the probe's result
  // decides which box is shown: 61194 or 62205.
  slapd_.Stop();
  qztest::ScriptedHttpServer web;
  // Takes the address of a server that is destroyed at the end of the block, which yields a port
  // where nothing listens any longer.
  std::string closed;
  {
    qztest::ScriptedHttpServer gone;
    closed = gone.Address();
  }
  struct Case {
    const char* what;
    int status;  // 0: no probe URL; -1: a URL nothing listens on
    UINT box;
  } cases[] = {{"the probe answers 503", 503, 61194},
               {"nothing listens at the probe URL", -1, 61194},
               {"the probe answers 200", 200, 62205},
               {"no probe URL", 0, 62205}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    // Written anew for each case, since the value stays in the registry between rounds; the case
    // without a probe stores an empty string.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell", &key), 0);
    const std::string url = c.status > 0 ? web.Url("/") : c.status < 0 ? "http://" + closed + "/" : "";
    RegSetValueExA(key, "DirectoryProbeUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                   static_cast<DWORD>(url.size() + 1));
    RegCloseKey(key);
    web.SetScript({.status = c.status > 0 ? c.status : 200});
    host_.boxes.clear();
    host_.probes = 0;
    // The server's request list grows over all cases, so each round counts only what was added
    // since this point.
    const size_t asked = web.Requests().size();
    EXPECT_EQ(LogOnAndWait(), 6);
    // The property may turn 6 before the box is up, as the probe has to finish first; the box
    // needs a wait of its own.
    ASSERT_TRUE(PumpUntil([&] { return !host_.boxes.empty(); }, 10));
    EXPECT_EQ(host_.boxes, std::vector<UINT>{c.box});
    // Asking for a probe and reaching the web server are counted apart: the closed address gives
    // one probe but no request, and the empty URL gives neither.
    EXPECT_EQ(host_.probes, c.status ? 1 : 0);
    EXPECT_EQ(web.Requests().size() - asked, c.status > 0 ? 1u : 0u);
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
}

TEST_F(DirectoryEndToEnd, AUserWhoseAddressIsNoPlainIpv4AddressIsNotFoundAndNothingIsDialled) {
  ASSERT_EQ(LogOnAndWait(), 3);
  // An overlong run of digits, an octet above 255, and a valid address with text behind it. Each
  // must be turned down before PlaceCall sees it.
  for (const std::string& ip : {std::string(64 * 1024, '1'), std::string("999.1.2.3"), std::string("127.0.0.1 x")}) {
    // Cut to 16 characters so that the 64 KiB case does not flood the failure output.
    SCOPED_TRACE(ip.substr(0, 16));
    ASSERT_EQ(slapd_.Add("qzUserId=bo@example.org", UserEntry("bo@example.org", "Bo", "Berg", ip, true)), 0);
    LookUp("bo@example.org");
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
    // The next round adds an entry of the same name, which the server would refuse while this one
    // exists.
    ASSERT_TRUE(slapd_.Delete("qzUserId=bo@example.org"));
  }
}

TEST_F(DirectoryEndToEnd, ALookupGivenASecondServerFindsWhoIsListedThereOnlyAndAnswersOnce) {
  // A second, independent server: Ann logs on to the fixture's one only, and Bo exists only here.
  qztest::SlapdServer second{"slapd-second"};
  ASSERT_TRUE(second.Start());
  ASSERT_EQ(second.Add("qzUserId=bo@example.org", UserEntry("bo@example.org", "Bo", "Berg", "10.0.0.9", true)), 0);
  ASSERT_EQ(LogOnAndWait(), 3);
  struct Case {
    const char* text;
    std::vector<std::string> calls;
    // In the second case neither server knows the user, yet just one box may appear rather than
    // one per server.
    std::vector<UINT> boxes;
  } cases[] = {{"Bo Berg", {"10.0.0.9"}, {}}, {"nobody@example.org", {}, {61145}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LookUp(c.text, second.Address());
    PumpUntil([] { return false; }, 1);  // a second answer would arrive meanwhile
    EXPECT_EQ(host_.calls, c.calls);
    EXPECT_EQ(host_.boxes, c.boxes);
  }
}

TEST_F(DirectoryEndToEnd, LookupsFailWhileTheServerIsDownOrStalledAndWorkWhenItIsBack) {
  ASSERT_EQ(slapd_.Add("qzUserId=bo@example.org", UserEntry("bo@example.org", "Bo", "Berg", "10.0.0.9", true)), 0);
  ASSERT_EQ(LogOnAndWait(), 3);
  for (const Outage& c : Outages()) {
    SCOPED_TRACE(c.name);
    c.make();
    const auto start = std::chrono::steady_clock::now();
    LookUp("bo@example.org");
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
    // Connect time-out, request time-out and one second to spare; a lookup that tried the dead
    // server twice would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2 + 2 + 1));
    c.undo();
    // Runs straight after the server returns, without a new log-on, so the layer has to recover
    // its connection by itself.
    LookUp("bo@example.org");
    EXPECT_EQ(host_.calls, std::vector<std::string>{"10.0.0.9"});
    // Ann's own entry is there again within a refresh period (refreshed, or added again).
    EXPECT_TRUE(PumpUntil([&] { return slapd_.Search("(qzUserId=ann@example.org)").size() == 1; }, 5));
  }
}

TEST_F(DirectoryEndToEnd, LoggingOnAgainAfterANameChangePublishesTheNewName) {
  ASSERT_EQ(LogOnAndWait(), 3);
  ASSERT_EQ(DirectoryLogOff(), 0);
  // Changed between log-off and log-on; the full name must follow, as it is made from the first
  // and last names.
  store_.SetString(nullptr, kUserFirstName, "Anna");
  ASSERT_EQ(LogOnAndWait(), 3);
  const auto entries = slapd_.Search("(qzUserId=ann@example.org)");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("qzFirstName")[0], "Anna");
  EXPECT_EQ(entries[0].at("qzFullName")[0], "Anna Lind");
}

// Another program of the session: logs on as args[1..4] (e-mail, first, last, "ILSUnlisted") from the
// address args[5] to the server args[0], says so in "<e-mail>.state", and, when args[6] names someone,
// looks them up by each text of args[6] (';' between) once "<e-mail>.go" exists, writing what it found
// ("-" for nobody) to "<e-mail>.found". It logs off and ends when "<e-mail>.stop" appears.
QZTEST_CHILD_ROLE(directory_peer) {
  // Exit codes tell the parent what went wrong: 2 for too few arguments, 3 when setting up or
  // starting the log-on failed.
  if (args.size() < 7) return 2;
  const std::string& email = args[1];
  CPropertyStore store{"SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell"};
  Host host;
  const Person who{args[2].c_str(), args[3].c_str(), email.c_str(), std::stoi(args[4])};
  if (!SetUpDirectory(store, host, args[0], who) || DirectoryLogOn(args[5].c_str()) != 0) return 3;
  PumpUntil([&] { return store.GetInt(kInternetConnecting) != 2; }, 15);
  const std::string base = qztest::Root() + "/" + email;
  // The temporary stream is closed at the end of the statement, so the text is in the file from
  // then on. A reader may still see the file empty for a moment, which ReadWhenThere allows for.
  std::ofstream(base + ".state") << store.GetInt(kInternetConnecting);
  auto exists = [](const std::string& path) { return std::ifstream(path).good(); };
  if (!args[6].empty()) {
    PumpUntil([&] { return exists(base + ".go"); }, 30);
    std::string found;
    for (size_t start = 0; start <= args[6].size();) {
      const size_t end = std::min(args[6].find(';', start), args[6].size());
      host.calls.clear();
      DirectoryResolve(DIR_RESOLVE_BY_NAME, args[6].substr(start, end - start).c_str(), "");
      PumpUntil([] { return !DirectoryIsResolving(); }, 10);
      found += (found.empty() ? "" : ";") + (host.calls.empty() ? std::string("-") : host.calls[0]);
      start = end + 1;
    }
    std::ofstream(base + ".found") << found;
  }
  // Gives up after 60 s and logs off all the same, so a parent that fails early does not leave
  // this process running for good.
  PumpUntil([&] { return exists(base + ".stop"); }, 60);
  DirectoryLogOff();
  DirectorySetHost(nullptr);
  SetShellStore(nullptr);
  return 0;
}

// Polls until the file has a non-empty first line, so one that was created but not yet written
// counts as absent. After `seconds` without one the result is an empty string, which fails the
// caller's comparison.
std::string ReadWhenThere(const std::string& path, int seconds) {
  std::string text;
  PumpUntil([&] {
    std::ifstream in(path);
    return in && std::getline(in, text) && !text.empty();
  }, seconds);
  return text;
}

TEST_F(DirectoryEndToEnd, TwoProgramsPublishFindEachOtherAndLeaveNoListingBehind) {
  // Replaces the 2 that Prepare stored, and has to come before the log-on that publishes it.
  store_.SetInt(nullptr, kILSUnlisted, 1);  // Ann is unlisted
  const int bo = qztest::SpawnSelf("directory_peer", {slapd_.Address(), "bo@example.org", "Bo", "Berg", "2", "10.0.0.6",
                                                      "Ann Lind;ann@example.org"});
  ASSERT_EQ(LogOnAndWait(), 3);
  ASSERT_EQ(ReadWhenThere(qztest::Root() + "/bo@example.org.state", 20), "3");

  // Each entry holds its program's own address and listing.
  const auto ann = slapd_.Search("(qzUserId=ann@example.org)");
  const auto boEntry = slapd_.Search("(qzUserId=bo@example.org)");
  ASSERT_EQ(ann.size(), 1u);
  ASSERT_EQ(boEntry.size(), 1u);
  EXPECT_EQ(ann[0].at("qzIpAddress")[0], "10.0.0.5");
  EXPECT_EQ(ann[0].at("qzListed")[0], "FALSE");
  EXPECT_EQ(boEntry[0].at("qzIpAddress")[0], "10.0.0.6");
  EXPECT_EQ(boEntry[0].at("qzListed")[0], "TRUE");
  EXPECT_EQ(boEntry[0].at("qzFullName")[0], "Bo Berg");

  // Ann finds Bo by name (he is listed); Bo finds Ann by her e-mail address only.
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "Bo Berg", ""), 0);
  ASSERT_TRUE(PumpUntil([] { return !DirectoryIsResolving(); }, 10));
  EXPECT_EQ(host_.calls, std::vector<std::string>{"10.0.0.6"});
  // Lets Bo's program begin its lookups only now, when Ann's entry is known to be on the server.
  std::ofstream(qztest::Root() + "/bo@example.org.go") << 1;
  EXPECT_EQ(ReadWhenThere(qztest::Root() + "/bo@example.org.found", 30), "-;10.0.0.5");

  // Bo's program ends: its entry is gone by the time the process has.
  std::ofstream(qztest::Root() + "/bo@example.org.stop") << 1;
  const int status = qztest::WaitChild(bo);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(slapd_.Search("(qzUserId=bo@example.org)").empty());

  // A program killed without logging off: its entry goes within a lifetime and a purge interval,
  // while Ann's, refreshed, stays.
  const int cy = qztest::SpawnSelf("directory_peer", {slapd_.Address(), "cy@example.org", "Cy", "Dahl", "2", "10.0.0.7", ""});
  ASSERT_EQ(ReadWhenThere(qztest::Root() + "/cy@example.org.state", 20), "3");
  ASSERT_EQ(slapd_.Search("(qzUserId=cy@example.org)").size(), 1u);
  // SIGKILL cannot be caught, so the peer never reaches DirectoryLogOff and only the server's own
  // expiry can remove the entry.
  kill(cy, SIGKILL);
  qztest::WaitChild(cy);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(PumpUntil([&] { return slapd_.Search("(qzUserId=cy@example.org)").empty(); }, 10));
  // A lifetime of 3 s, a purge interval of 1 s and 2 s to spare. The wait above allows 10 s, so a
  // removal that is merely late fails here and not there.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3 + 1 + 2));
  LookUp("cy@example.org");
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
  EXPECT_EQ(slapd_.Search("(qzUserId=ann@example.org)").size(), 1u);
}

// A responder that logs a user on and answers every lookup with the bytes of the case in hand.
class DirectoryResponder : public DirectoryFixture {
 protected:
  void SetUp() override {
    // `op` is the tag of the LDAP request. Each answer repeats the request's message id, by which
    // LDAP matches the two, and carries the response tag belonging to it, such as 0x69 for an add
    // (0x68).
    responder_.SetScript([this](int id, unsigned char op) -> qztest::ScriptedLdapResponder::Reply {
      namespace ber = qztest::ber;
      switch (op) {
        case 0x68: return {AddReply(id)};
        case 0x6e: return {ber::Result(id, 0x6f, 6)};  // the registration key is still ours
        // The answer to a refresh: it grants a lifetime of 3 s, the same as the TimeToLive that
        // SetUpDirectory writes.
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
  // Bo's valid entry with `changes` applied by attribute name: a known name gets the new values,
  // an unknown one such as qzComment is appended, and an empty list removes the attribute.
  // {"qzIpAddress", {}} thus yields an entry without an address.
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
    // Runs after all changes, since the empty value list is what marks an attribute for removal.
    std::erase_if(a, [](const auto& attribute) { return attribute.second.empty(); });
    return qztest::ber::SearchEntry(id, "qzUserId=bo@example.org,ou=users,o=qzdir", a);
  }
  // The result that closes a search; without it the client has to go on waiting for further
  // entries.
  static std::string Done(int id) { return qztest::ber::Result(id, 0x65, 0); }

  std::function<std::string(int)> addReply_;
  std::function<qztest::ScriptedLdapResponder::Reply(int)> searchReply_;
  std::string AddReply(int id) { return addReply_ ? addReply_(id) : qztest::ber::Result(id, 0x69, 0); }
  qztest::ScriptedLdapResponder::Reply SearchReply(int id) {
    return searchReply_ ? searchReply_(id) : qztest::ScriptedLdapResponder::Reply{Entry(id) + Done(id)};
  }
  // Declared last and so destroyed first: its script captures `this` and uses the two reply
  // functions above.
  qztest::ScriptedLdapResponder responder_;
};

// A fixed seed makes the bytes the same on every run, so a failure can be repeated. The unsigned
// arithmetic wraps by definition, and bits 16 to 23 of each step are used.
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
  // The log-on gets good answers; only the searches that follow are spoilt.
  ASSERT_EQ(LogOnAndWait(), 3);
  struct Case {
    const char* what;
    std::function<Reply(int)> reply;
  };
  const std::string longName(33, 'n');
  // In the 2^31 case 0x84 announces four length bytes and 80 00 00 00 is the length itself. The
  // string's size of 8 is passed explicitly because the bytes contain nulls, at which a plain
  // literal would end.
  const Case cases[] = {
      {"two IP addresses", [](int id) { return Reply{Entry(id, {{"qzIpAddress", {"10.0.0.9", "10.0.0.8"}}}) + Done(id)}; }},
      {"no IP address", [](int id) { return Reply{Entry(id, {{"qzIpAddress", {}}}) + Done(id)}; }},
      {"a first name over its bound", [&](int id) { return Reply{Entry(id, {{"qzFirstName", {longName}}}) + Done(id)}; }},
      {"a truncated message", [](int id) { return Reply{Entry(id).substr(0, 40), true}; }},
      {"a message cut short, then silence", [](int id) { return Reply{Entry(id).substr(0, 40)}; }},
      {"a length of 2^31", [](int id) { return Reply{std::string("\x30\x84\x80\x00\x00\x00\x02\x01", 8) + char(id)}; }},
      {"a wrong message id", [](int id) { return Reply{Entry(id + 100000) + Done(id + 100000)}; }},
      {"10,000 entries", [](int id) {
         std::string all;
         // All entries carry the same message id, so they form one search result that is far too
         // long for a lookup by id.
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
    // Refusing an answer may take a request time-out, as in the silent case, but hardly more.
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
    // These replies answer the add request, the step that publishes the user, so the log-on itself
    // has to fail.
    std::function<std::string(int)> reply;
  } cases[] = {
      {"random bytes", [](int) { return RandomBytes(512); }},
      {"a truncated message", [](int id) { return qztest::ber::Result(id, 0x69, 0).substr(0, 5); }},
      {"a wrong message id", [](int id) { return qztest::ber::Result(id + 100000, 0x69, 0); }},
      {"search entries", [](int id) {
         std::string all;
         // Entries in answer to an add: well formed and with the right id, but not the kind of
         // message the request calls for.
         for (int i = 0; i < 100; ++i) all += DirectoryResponder::Entry(id);
         return all;
       }},
      {"a length of 2^31", [](int) { return std::string("\x30\x84\x80\x00\x00\x00", 6); }},
      {"an answer of another kind", [](int id) { return qztest::ber::Result(id, 0x6b, 0); }},
      {"a 1 MiB message", [](int id) { return qztest::ber::Message(id, qztest::ber::Tlv(0x69, qztest::ber::Enumerated(0) +
                                                qztest::ber::Octets("") + qztest::ber::Octets(std::string(1 << 20, 'x')))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    addReply_ = c.reply;
    host_.boxes.clear();
    EXPECT_EQ(LogOnAndWait(), 6);
    // Not the 62205 of a server that cannot be reached: here one did answer, but with something
    // unusable.
    EXPECT_EQ(host_.boxes, std::vector<UINT>{62207});
    // Each case needs a fresh log-on, so the failed one is ended first.
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
}

}  // namespace
