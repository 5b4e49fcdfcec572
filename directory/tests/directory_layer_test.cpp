// The directory layer and its callback queue over a scripted client library and a recording host, on
// virtual time: status lines, the error records and boxes, log-on and log-off, "InternetConnecting",
// the retry prompts, delivery order, the probe and the delivery wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "callback_queue.h"
#include "directory_host.h"
#include "directory_layer.h"
#include "kernel/clock.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "uls_client.h"
#include "user/dialogs.h"
#include "user/user.h"

using namespace shellid;

namespace {

using namespace qz::directory;

// TearDown deletes both keys, so a value found under them was written by the running test.
constexpr char kServersKey[] = "SOFTWARE\\Velor\\Ombrel\\qzv20\\323Servers";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";

// Null and empty must look different in the log, because the tests check which of the two the
// layer passes.
std::string Text(LPCSTR s) { return s ? s : "(null)"; }

// One log the client and the host both write, so the order across them shows.
std::vector<std::string> g_log;

// Plays the client library. Each call is logged and answers with the result the test has set.
// Log-ons and lookups stay open until the test calls Complete, while unregistering and cancelling
// complete inside the call. The client handle it gives out is 0x5000, which the log lines show as
// 20480.
class ScriptedClient : public IUlsClient {
 public:
  HRESULT UlsInitialize(LPCSTR appId, LPCSTR first, LPCSTR last, LPCSTR email, LPCSTR countryCode, LPCSTR areaCode,
                        LPCSTR localNumber, LPCSTR extension, LPCSTR city, LPCSTR country, LPCSTR comment, LPCSTR ip,
                        UlsCompletionFn fn, DWORD* client) override {
    g_log.push_back("init " + Text(appId) + " " + Text(first) + " " + Text(last) + " " + Text(email) + " " +
                    Text(countryCode) + " " + Text(areaCode) + " " + Text(localNumber) + " " + Text(extension) + " " +
                    Text(city) + " " + Text(country) + " " + Text(comment) + " " + Text(ip));
    email_ = Text(email);
    completion = fn;
    // A failing start returns before the client handle is written, so the caller gets no handle to
    // use.
    if (FAILED(initResult)) return initResult;
    *client = 0x5000;
    return S_OK;
  }
  HRESULT UlsUninitialize(DWORD client) override {
    g_log.push_back("uninit " + std::to_string(client));
    return uninitResult;
  }
  // Shared by both register calls, which differ only in the logged word. An empty e-mail address
  // is refused first, then the result scripted for that server applies, and otherwise a new handle
  // is given out.
  HRESULT Register(const char* what, BOOL listed, DWORD client, LPCSTR server, DWORD* out) {
    g_log.push_back(std::string(what) + " " + std::to_string(listed) + " " + std::to_string(client) + " " +
                    Text(server));
    if (email_.empty()) return ULS_E_ARGUMENT;
    auto it = registerResults.find(Text(server));
    if (it != registerResults.end() && FAILED(it->second)) return it->second;
    *out = ++next_;
    // A retry overwrites the entry, so the map holds the handle of the latest registration on each
    // server.
    handles[Text(server)] = *out;
    return S_OK;
  }
  HRESULT UlsRegisterUser(BOOL listed, DWORD client, LPCSTR server, DWORD* out) override {
    return Register("register", listed, client, server, out);
  }
  HRESULT UlsRegisterUserOnServer(BOOL listed, DWORD client, LPCSTR server, DWORD* out) override {
    return Register("register-on", listed, client, server, out);
  }
  HRESULT UlsUnregisterUser(DWORD h) override {
    g_log.push_back("unregister " + std::to_string(h));
    // The completion arrives before this call returns, so the layer sees the event while it is
    // still inside its own log-off.
    if (completeUnregister) completion(h, ULS_LOGOFF, S_OK, nullptr, 0);
    return S_OK;
  }
  HRESULT UlsUnregisterUserOnServer(DWORD h) override {
    g_log.push_back("unregister-on " + std::to_string(h));
    if (completeUnregister) completion(h, ULS_LOGOFF, S_OK, nullptr, 0);
    return S_OK;
  }
  HRESULT UlsResolveUser(DWORD client, LPCSTR name, const LPCSTR* servers, int count, DWORD* out) override {
    std::string line = "resolve " + std::to_string(client) + " " + Text(name);
    for (int i = 0; i < count; ++i) line += " " + Text(servers[i]);
    g_log.push_back(line);
    if (FAILED(resolveResult)) return resolveResult;
    *out = ++next_;
    return S_OK;
  }
  // Cancelling a lookup or a registration completes it at once, as the library does.
  HRESULT UlsCancel(DWORD h) override {
    g_log.push_back("cancel " + std::to_string(h));
    // The layer's pending lookup tells the two kinds of handle apart: a lookup ends as a failed
    // resolve, anything else as an aborted log-on.
    if (h == State().pendingLookup) completion(h, ULS_RESOLVE, E_FAIL, nullptr, 0);
    else completion(h, ULS_LOGON, E_ABORT, nullptr, 0);
    return S_OK;
  }

  void Complete(DWORD h, int kind, HRESULT hr, LPCSTR text = nullptr) { completion(h, kind, hr, text, 0); }

  HRESULT initResult = S_OK;
  HRESULT uninitResult = S_OK;
  HRESULT resolveResult = S_OK;
  bool completeUnregister = true;
  std::map<std::string, HRESULT> registerResults;
  std::map<std::string, DWORD> handles;
  UlsCompletionFn completion = nullptr;

 private:
  std::string email_;
  DWORD next_ = 0x100;
};

// Replaces the shell's user interface. Actions go into the shared log, and message boxes return at
// once with a scripted answer, so no test waits for a user.
class RecordingHost : public IDirectoryHost {
 public:
  void PlaceCall(LPCSTR address) override { g_log.push_back("place " + Text(address)); }
  void HangUp() override {
    g_log.push_back("hangup");
    // Lets a test log off from inside the handling of an event, while the queue is still walking
    // its list.
    if (logOffOnHangUp) DirectoryLogOff();
  }
  int MessageBox(DWORD dismiss, UINT id, UINT type) override {
    g_log.push_back("box " + std::to_string(id) + (type & MB_YESNO ? " yesno" : " ok") +
                    " dismiss " + std::to_string(dismiss));
    boxes.push_back(id);
    if (type & MB_YESNO) {
      // Without a scripted answer a yes/no box is answered No, so a failed log-on is not retried.
      // Each scripted answer is used once, in order.
      if (answers.empty()) return IDNO;
      const int a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    return IDOK;
  }
  // Texts appear as their number in angle brackets, so 62122 reads "<62122>" and the status lines
  // can be compared without any resources.
  CString LoadText(UINT id) override { return CString(("<" + std::to_string(id) + ">").c_str()); }
  CString LocalAddress() override { return CString(localAddress.c_str()); }
  void Beep() override { g_log.push_back("beep"); }
  BOOL Probe(LPCSTR url) override {
    probes.fetch_add(1);
    probedUrl = Text(url);
    return probeAnswer.load();
  }

  std::vector<UINT> boxes;
  std::vector<int> answers;
  std::string localAddress = "10.0.0.5";
  bool logOffOnHangUp = false;
  std::atomic<int> probes{0};
  std::atomic<bool> probeAnswer{false};
  std::string probedUrl;
};

std::string ReadValue(const char* keyPath, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[300] = "<none>";
  // One byte less than the buffer, so the last zero of the zero-filled array still ends a text
  // that fills the rest.
  DWORD size = sizeof text - 1;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

std::string Line(int n) { return ReadValue(kServersKey, ("Actual" + std::to_string(n)).c_str()); }
// The counters hold the number of the line written last, so this reads the text the user would see
// now.
std::string Newest(bool primary) {
  return Line(primary ? State().primaryCounter : State().secondaryCounter);
}

// Gives each test the same user, one primary server, listing mode 2 and a fresh log. The layer's
// state, host, client and store are global, so whatever SetUp installs TearDown has to take out
// again.
class DirectoryLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    for (WORD id : {kInternetConnecting, kILSLogonState, kILSUnlisted})
      store_.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
    for (WORD id : {kUserFirstName, kUserLastName, kEmailAddress, kCountryCode, kAreaCityCode, kCityName,
                    kCountryName, kComment, kPrimaryServerName, kSecondaryServerName})
      store_.CreateString(id, "", kScopeVolatile, nullptr, nullptr);
    Set(kUserFirstName, "Ann");
    Set(kUserLastName, "Lind");
    Set(kEmailAddress, "ann@example.org");
    Set(kCountryCode, "46");
    Set(kAreaCityCode, "8");
    Set(kCityName, "Lund");
    Set(kCountryName, "Sweden");
    Set(kComment, "hello");
    Set(kPrimaryServerName, "ils.one:389");
    store_.SetInt(nullptr, kILSUnlisted, 2);
    SetShellStore(&store_);
    DirectorySetHost(&host_);
    DirectorySetClient(&client_);
    // Fixed starting points for the two line counters: the first primary line written is then
    // number 3 and the first secondary line number 4.
    State().primaryCounter = 1;
    State().secondaryCounter = 2;
  }
  void TearDown() override {
    // Cleared first, or a hang-up during the log-off below would start a second log-off inside it.
    host_.logOffOnHangUp = false;
    // Must run while the client, host and store are still installed, since logging off calls all
    // three.
    DirectoryLogOff();
    DirectorySetClient(nullptr);
    DirectorySetHost(nullptr);
    SetShellStore(nullptr);
    RegDeleteKeyA(HKEY_CURRENT_USER, kServersKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, kShellKey);
  }

  void Set(WORD id, const char* text) { store_.SetString(nullptr, id, text); }
  int Connecting() const { return store_.GetInt(kInternetConnecting); }
  DWORD Handle(const char* server) { return client_.handles[server]; }
  void Deliver() {
    ASSERT_NE(State().queue, nullptr);
    State().queue->Deliver();
  }
  // Matches a whole log line, while IndexOf matches a beginning and gives the first position or
  // -1. IndexOf("register") therefore also finds "register-on ..." but not "unregister ...".
  bool Logged(const std::string& line) const {
    for (const auto& l : g_log)
      if (l == line) return true;
    return false;
  }
  static int IndexOf(const std::string& prefix) {
    for (size_t i = 0; i < g_log.size(); ++i)
      if (g_log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

  // Declared before the other members, so virtual time is in force when they are built and ends
  // only after they are destroyed.
  qz::Clock::Scope clock_{qz::ClockMode::Virtual};
  CPropertyStore store_{"SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell"};
  ScriptedClient client_;
  RecordingHost host_;
};

// The primary server uses the odd lines and the secondary the even ones, each a ring of five. From
// 1 the primary goes to 3, 5, 7, 9 and back to 1; the sixth round shows the ring starting over.
// Writing the two in turn shows that neither moves the other, and that the log-on state setting
// holds the number of the line just written.
TEST_F(DirectoryLayerTest, StatusLinesRotateThroughTheirFiveValues) {
  const int primary[] = {3, 5, 7, 9, 1, 3};
  const int secondary[] = {4, 6, 8, 10, 2, 4};
  for (int i = 0; i < 6; ++i) {
    WriteStatusLine(true, ("p" + std::to_string(i)).c_str());
    EXPECT_EQ(store_.GetInt(kILSLogonState), primary[i]);
    EXPECT_EQ(Line(primary[i]), "p" + std::to_string(i));
    WriteStatusLine(false, ("s" + std::to_string(i)).c_str());
    EXPECT_EQ(store_.GetInt(kILSLogonState), secondary[i]);
    EXPECT_EQ(Line(secondary[i]), "s" + std::to_string(i));
  }
}

// Slot 0 has the primary line to itself, while slots 1 to 3 share the secondary line. A secondary
// slot that is not logged on therefore gives way to another one that is busy: slot 1 reporting
// while slot 2 is logging on shows "two<62122>", and slot 3 reporting while slot 1 is logged on
// shows "one". Only when there is no such slot does the idle text 62118 appear.
TEST_F(DirectoryLayerTest, StatusKindsBySlot) {
  struct Case {
    int slot, kind;
    int otherSlot, otherState;  // another secondary slot's state, or 0
    const char* text;
  } cases[] = {
      {0, kStatusNotLoggedOn, 0, 0, "<62117>"},
      {1, kStatusNotLoggedOn, 0, 0, "<62118>"},
      {1, kStatusNotLoggedOn, 2, kSlotLoggingOn, "two<62122>"},
      {3, kStatusNotLoggedOn, 1, kSlotLoggedOn, "one"},
      {2, kStatusNotLoggedOn, 2, kSlotLoggingOn, "<62118>"},  // itself is not another
      {0, kStatusCancelled, 0, 0, "zero<62119>"},
      {2, kStatusCancelled, 0, 0, "two<62119>"},
      {0, kStatusLoggedOn, 0, 0, "zero"},
      {3, kStatusLoggingOn, 0, 0, "three<62122>"},
      {0, kStatusFailed, 0, 0, "zero<62120>"},
      {1, kStatusFailed, 0, 0, "one<62120>"},
  };
  const char* names[] = {"zero", "one", "two", "three"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "/" + std::to_string(c.kind));
    // All slots are set back for each case, so a state given to one in an earlier case cannot
    // change the text expected now.
    for (int i = 0; i < kSlotCount; ++i) State().slots[i] = Slot{CString(names[i]), 0, kSlotIdle};
    if (c.otherState) State().slots[c.otherSlot].state = c.otherState;
    ReportStatus(c.slot, c.kind);
    EXPECT_EQ(Newest(c.slot == 0), c.text);
  }
  // The slots are global, so the made-up names and states must not reach the log-off in TearDown
  // or the next test.
  for (Slot& s : State().slots) s = Slot{};
}

// The record is the returned code written as 32-bit hexadecimal: -12 becomes fffffff4. Unreachable
// and timed out share the code -13. A failed start leaves no session and no queue, which is why
// the log-off at the end of each round answers -8 and the next round can log on again.
TEST_F(DirectoryLayerTest, LibraryStartFailuresAreMappedRecordedAndShown) {
  struct Case {
    HRESULT hr;
    int code;
    const char* record;
  } cases[] = {{ILS_E_START, -12, "fffffff4"},
               {ILS_E_UNREACHABLE, -13, "fffffff3"},
               {ILS_E_TIMEOUT, -13, "fffffff3"},
               {ILS_E_BAD_ANSWER, -14, "fffffff2"},
               {ULS_E_APP_RECORD, -1, "ffffffff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    host_.boxes.clear();
    client_.initResult = c.hr;
    EXPECT_EQ(DirectoryLogOn("10.0.0.5"), c.code);
    EXPECT_EQ(ReadValue(kShellKey, "DirectoryError"), c.record);
    EXPECT_EQ(host_.boxes, std::vector<UINT>{62193});
    EXPECT_FALSE(State().started);
    EXPECT_EQ(State().queue, nullptr);
    EXPECT_EQ(Newest(true), "<62117>");
    EXPECT_EQ(Newest(false), "<62118>");
    EXPECT_EQ(DirectoryLogOff(), -8);
  }
  // The program's own library finds no application record in this root.
  DirectorySetClient(nullptr);
  EXPECT_EQ(DirectoryLogOn("10.0.0.5"), -1);
}

TEST_F(DirectoryLayerTest, RegisterFailuresAreMappedRecordedAndShown) {
  struct Case {
    bool primary;
    HRESULT hr;
    int code;
    const char* record;
    UINT box;
  } cases[] = {
      {true, E_FAIL, -4, "Primary: fffffffc", 62194},
      {true, ULS_E_HANDLE, -10, "Primary: fffffff6", 62194},
      {true, ULS_E_BUSY, -6, "Primary: fffffffa", 62194},
      {true, ULS_E_ARGUMENT, -2, "Primary: fffffffe", 62195},
      {true, E_OUTOFMEMORY, -1, "Primary: ffffffff", 62194},
      {false, ULS_E_ARGUMENT, -2, "Secondary: fffffffe", 62196},
      {false, ULS_E_HANDLE, -10, "Secondary: fffffff6", 62194},
  };
  // Only one server is configured in each case, so the other line must show its idle text and the
  // record's prefix must name the configured server.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Set(kPrimaryServerName, c.primary ? "ils.one" : "");
    Set(kSecondaryServerName, c.primary ? "" : "ils.two");
    client_.registerResults = {{c.primary ? "ils.one" : "ils.two", c.hr}};
    host_.boxes.clear();
    // The library itself started, so the log-on answers 0 and a session exists even though the one
    // server refused. The refusal shows in the record, the box and the status line instead.
    ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
    EXPECT_EQ(ReadValue(kShellKey, "DirectoryError"), c.record);
    EXPECT_EQ(host_.boxes, std::vector<UINT>{c.box});
    EXPECT_EQ(Connecting(), 6);
    // The failed server's own line says so; the other line is the idle text.
    EXPECT_EQ(Newest(c.primary), "<62120>");
    EXPECT_EQ(Newest(!c.primary), c.primary ? "<62118>" : "<62117>");
    for (const Slot& s : State().slots) EXPECT_EQ(s.state, kSlotIdle);
    // Ends the session before the next case, because a log-on while one is running answers -1.
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
  // The secondary refused while the primary's log-on runs: the secondary line reads the failure alone,
  // never the primary's name, and the primary line still says it is logging on.
  Set(kPrimaryServerName, "ils.one");
  Set(kSecondaryServerName, "ils.two");
  // Only the secondary is scripted to refuse; a server missing from the map accepts, so the
  // primary's log-on stays open.
  client_.registerResults = {{"ils.two", ULS_E_BUSY}};
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  EXPECT_EQ(ReadValue(kShellKey, "DirectoryError"), "Secondary: fffffffa");
  EXPECT_EQ(Newest(false), "<62120>");
  EXPECT_EQ(Newest(true), "ils.one<62122>");
  EXPECT_EQ(State().slots[0].state, kSlotLoggingOn);
}

TEST_F(DirectoryLayerTest, LogOnPassesTheUserAndRegistersOnBothServers) {
  Set(kSecondaryServerName, "ils.two");
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  // The two "(null)" words are the local number and the extension, which the layer does not pass.
  // The address given to DirectoryLogOn comes last.
  EXPECT_EQ(g_log[0], "init x-netrel Ann Lind ann@example.org 46 8 (null) (null) Lund Sweden hello 10.0.0.5");
  // The first number is the listed flag, 1 because the mode is 2, and 20480 is the client handle.
  // The primary is registered through UlsRegisterUser and the secondary through
  // UlsRegisterUserOnServer, logged as "register-on".
  EXPECT_TRUE(Logged("register 1 20480 ils.one:389"));
  EXPECT_TRUE(Logged("register-on 1 20480 ils.two"));
  EXPECT_EQ(State().slots[0].state, kSlotLoggingOn);
  EXPECT_EQ(State().slots[1].state, kSlotLoggingOn);
  EXPECT_EQ(State().secondaryIndex, 1);
  EXPECT_EQ(Connecting(), 2);
  EXPECT_EQ(Newest(true), "ils.one:389<62122>");
  EXPECT_EQ(Newest(false), "ils.two<62122>");
  EXPECT_TRUE(host_.boxes.empty());

  // A second log-on, or one without an address, changes nothing.
  const size_t calls = g_log.size();
  const int counter = State().primaryCounter;
  // Refused because a session is already running; the two calls after the log-off are refused for
  // the missing address.
  EXPECT_EQ(DirectoryLogOn("10.0.0.5"), -1);
  EXPECT_EQ(DirectoryLogOff(), 0);
  EXPECT_EQ(DirectoryLogOn(""), -1);
  EXPECT_EQ(DirectoryLogOn(nullptr), -1);
  EXPECT_GT(g_log.size(), calls);  // the log-off's own calls
  EXPECT_NE(State().primaryCounter, counter);
  // Taken after the log-off, which writes a status line and so moves the counter itself. An
  // unchanged value then proves that the refused log-on wrote no line.
  const int after = State().primaryCounter;
  EXPECT_EQ(DirectoryLogOn(""), -1);
  EXPECT_EQ(State().primaryCounter, after);
}

// Only mode 2 registers the user as listed. Mode 1 and the values outside the range, -1 and 7,
// register as unlisted, so an unexpected setting does not publish the user. Mode 0 makes no
// register call, yet the session starts and DirectoryLogOn answers 0.
TEST_F(DirectoryLayerTest, ListingModes) {
  struct Case {
    int mode;
    const char* call;  // null: no register call
    int connecting;
  } cases[] = {{2, "register 1 20480 ils.one:389", 2},
               {1, "register 0 20480 ils.one:389", 2},
               {-1, "register 0 20480 ils.one:389", 2},
               {7, "register 0 20480 ils.one:389", 2},
               {0, nullptr, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    g_log.clear();
    host_.boxes.clear();
    store_.SetInt(nullptr, kILSUnlisted, c.mode);
    ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
    if (c.call) EXPECT_TRUE(Logged(c.call));
    else EXPECT_EQ(IndexOf("register"), -1);
    EXPECT_EQ(Connecting(), c.connecting);
    EXPECT_TRUE(host_.boxes.empty());  // mode 0 fails quietly
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
  // Starts at a value the layer does not give back here, so that the 0 expected below must have
  // been written by it.
  int slot = 5;
  // The mode is still 0 from the last case and is checked before the session: the answer is -4,
  // not the -8 that the same call gives below with mode 2.
  EXPECT_EQ(DirectoryLogOnServer("ils.one", TRUE, &slot), -4);
  store_.SetInt(nullptr, kILSUnlisted, 2);
  EXPECT_EQ(DirectoryLogOnServer("ils.one", TRUE, &slot), -8);  // no session: no record, no box
  EXPECT_EQ(slot, 0);
  EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(DirectoryLayerTest, TheNoAddressTextIsSentAsEmpty) {
  // This is what the recording host returns for text 61157, so the stored address equals the
  // layer's own "no address" text. It must reach the library as an empty string, seen as two
  // blanks in a row in the line below. The scripted client refuses an empty address with
  // ULS_E_ARGUMENT, which becomes -2, record fffffffe and box 62195.
  Set(kEmailAddress, "<61157>");
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  EXPECT_EQ(g_log[0], "init x-netrel Ann Lind  46 8 (null) (null) Lund Sweden hello 10.0.0.5");
  EXPECT_EQ(host_.boxes, std::vector<UINT>{62195});
  EXPECT_EQ(ReadValue(kShellKey, "DirectoryError"), "Primary: fffffffe");
}

TEST_F(DirectoryLayerTest, LogOffWithoutSessionWritesNothing) {
  EXPECT_EQ(DirectoryLogOff(), -8);
  // With the counter at 1, the first primary line would be number 3. Not even the key exists, so
  // no line was written at all.
  EXPECT_EQ(ReadValue(kServersKey, "Actual3"), "<no key>");
  EXPECT_EQ(State().primaryCounter, 1);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(DirectoryLayerTest, LogOffUnregistersCancelsAndEndsTheLibrary) {
  Set(kSecondaryServerName, "ils.two");
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  // Only the primary's log-on completes; the secondary's stays open. The log-off therefore has one
  // server to unregister and one log-on to cancel.
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, S_OK);
  Deliver();
  EXPECT_EQ(State().slots[0].state, kSlotLoggedOn);
  EXPECT_EQ(Connecting(), 3);
  EXPECT_TRUE(Logged("beep"));
  EXPECT_EQ(Newest(true), "ils.one:389");
  g_log.clear();
  // The library's failure to end makes the log-off answer -1, but the session is cleared all the
  // same: the second log-off finds none and answers -8.
  client_.uninitResult = E_FAIL;
  EXPECT_EQ(DirectoryLogOff(), -1);
  // The order counts: both servers are dealt with before the library is ended, since their handles
  // belong to that client.
  const std::vector<std::string> expected = {"unregister " + std::to_string(Handle("ils.one:389")),
                                             "cancel " + std::to_string(Handle("ils.two")), "uninit 20480"};
  EXPECT_EQ(g_log, expected);
  EXPECT_FALSE(State().started);
  EXPECT_EQ(State().client, 0u);
  for (const Slot& s : State().slots) EXPECT_EQ(s.state, kSlotIdle);
  EXPECT_TRUE(host_.boxes.empty());  // the cancelled log-on asks nothing while logging off
  EXPECT_EQ(DirectoryLogOff(), -8);
}

TEST_F(DirectoryLayerTest, LogOffWithAPendingLookupHangsUpBeforeLoggingOff) {
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, S_OK);
  Deliver();
  // The lookup is left open, so the log-off has to end it as a failed call before it turns to the
  // servers.
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "Bo Berg", ""), 0);
  EXPECT_TRUE(DirectoryIsResolving());
  g_log.clear();
  EXPECT_EQ(DirectoryLogOff(), 0);
  const int box = IndexOf("box 61145");
  ASSERT_GE(box, 0);
  // The hang-up stands directly before the box in the log, so the call is given up before the user
  // is told. The next check puts both ahead of the unregistering.
  EXPECT_EQ(IndexOf("hangup") + 1, box);
  EXPECT_LT(box, IndexOf("unregister"));
  EXPECT_FALSE(DirectoryIsResolving());
}

// The second server is left out when it is null, empty or exactly the primary's name. The
// comparison is case-sensitive, so "ILS.ONE:389" is asked as well as "ils.one:389". No lookup is
// completed between the rounds, so this also shows that a new lookup is accepted while an earlier
// one is open.
TEST_F(DirectoryLayerTest, ResolveAsksTheSecondServerOnlyWhenItDiffers) {
  EXPECT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo@example.org", ""), -8);
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  struct Case {
    const char* second;
    const char* call;
  } cases[] = {{"", "resolve 20480 bo ils.one:389"},
               {nullptr, "resolve 20480 bo ils.one:389"},
               {"ils.one:389", "resolve 20480 bo ils.one:389"},
               {"ILS.ONE:389", "resolve 20480 bo ils.one:389 ILS.ONE:389"},
               {"ils.two", "resolve 20480 bo ils.one:389 ils.two"}};
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", c.second), 0);
    EXPECT_EQ(g_log, std::vector<std::string>{c.call});
  }
  g_log.clear();
  // Any log line would show a call, so an empty log means that this kind answers 0 without
  // reaching the library.
  EXPECT_EQ(DirectoryResolve(1, "bo", ""), 0);  // only lookups by name are made
  EXPECT_TRUE(g_log.empty());
  client_.resolveResult = E_FAIL;
  EXPECT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), -3);
}

TEST_F(DirectoryLayerTest, LookupEventsPlaceTheCallOrHangUpAndCancelledOnesAreDropped) {
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), 0);
  DWORD lookup = State().pendingLookup;
  client_.Complete(lookup, ULS_RESOLVE, S_OK, "10.1.2.3");
  Deliver();
  EXPECT_TRUE(Logged("place 10.1.2.3"));
  EXPECT_EQ(std::string(State().resolved), "10.1.2.3");
  EXPECT_FALSE(DirectoryIsResolving());

  // Cancelled: the late result is dropped without a word.
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), 0);
  // Kept, because after the cancel the layer no longer holds this handle, and the late result has
  // to be sent for it.
  lookup = State().pendingLookup;
  EXPECT_EQ(DirectoryCancelResolve(), 0);
  // Nothing is pending any more, so a second cancel answers -4.
  EXPECT_EQ(DirectoryCancelResolve(), -4);
  g_log.clear();
  client_.Complete(lookup, ULS_RESOLVE, S_OK, "10.9.9.9");
  Deliver();
  // The dropped event must leave the queue too; one that stayed would be looked at again on each
  // delivery.
  EXPECT_EQ(State().queue->GetCount(), 0);
  EXPECT_EQ(IndexOf("place"), -1);
  EXPECT_EQ(IndexOf("box"), -1);

  // A failure of another lookup than the pending one is dropped too; the pending one's is shown.
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), 0);
  // This is the handle cancelled above, not the pending one. Of the two failures only the next may
  // show a box, so exactly one 61145 is expected.
  client_.Complete(lookup, ULS_RESOLVE, E_FAIL);
  client_.Complete(State().pendingLookup, ULS_RESOLVE, E_FAIL);
  Deliver();
  EXPECT_EQ(host_.boxes, std::vector<UINT>{61145});
  EXPECT_TRUE(Logged("hangup"));
}

// The shell's own host hands a found address to the main dialog's call command set as its target.
TEST_F(DirectoryLayerTest, TheShellHostPlacesTheCallThroughItsTarget) {
  struct Target {
    std::vector<std::string> calls;
    // The target is a plain function with a context pointer, so the object comes back as self and
    // has to be cast.
    static void Place(void* self, LPCSTR address) { static_cast<Target*>(self)->calls.push_back(address); }
  } target;
  // With no host set, the layer falls back to the shell's own, which is the one under test here.
  DirectorySetHost(nullptr);
  DirectorySetCallTarget({&target, &Target::Place, nullptr});
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), 0);
  client_.Complete(State().pendingLookup, ULS_RESOLVE, S_OK, "10.1.2.3");
  Deliver();
  // The target points at a local object and must be removed before that object goes.
  DirectorySetCallTarget({});
  EXPECT_EQ(target.calls, std::vector<std::string>{"10.1.2.3"});
}

// "InternetConnecting" after each log-on event, with and without a secondary server.
TEST_F(DirectoryLayerTest, InternetConnectingFollowsTheCompletions) {
  struct Step {
    const char* server;
    HRESULT hr;
    int connecting;
  };
  const char* one = "ils.one:389";
  const char* two = "ils.two";
  // Each case lists the setting right after the log-on and after each completion. With two servers
  // asked, the first failure keeps 2 because the other is still open, and the second gives 6. Once
  // one server has succeeded the value is 3, and a later failure of the other does not take it
  // back.
  struct Case {
    const char* name;
    const char* primary;  // "": none configured
    bool secondary;
    const char* refused;  // refused when asked, so it never completes; null: none
    int afterLogOn;
    std::vector<Step> steps;
  } cases[] = {
      {"primary fails alone", one, false, nullptr, 2, {{one, ILS_E_REFUSED, 6}}},
      {"first of two fails", one, true, nullptr, 2, {{one, ILS_E_REFUSED, 2}, {two, ILS_E_REFUSED, 6}}},
      {"success then failure keeps 3", one, true, nullptr, 2, {{two, S_OK, 3}, {one, ILS_E_REFUSED, 3}}},
      {"failure then success", one, true, nullptr, 2, {{one, ILS_E_REFUSED, 2}, {two, S_OK, 3}}},
      // The one server that was asked fails: nothing else is pending, so not "logging on" for ever.
      {"secondary refused at once, primary fails", one, true, two, 6, {{one, ILS_E_REFUSED, 6}}},
      {"primary refused at once, secondary fails", one, true, one, 2, {{two, ILS_E_REFUSED, 6}}},
      {"primary refused at once, secondary logs on", one, true, one, 2, {{two, S_OK, 3}}},
      {"no primary, secondary fails", "", true, nullptr, 2, {{two, ILS_E_REFUSED, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(kPrimaryServerName, c.primary);
    Set(kSecondaryServerName, c.secondary ? two : "");
    // Clears the refusal of the case before; otherwise that server would go on refusing.
    client_.registerResults.clear();
    if (c.refused) client_.registerResults[c.refused] = ULS_E_BUSY;
    ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
    EXPECT_EQ(Connecting(), c.afterLogOn);
    for (const Step& s : c.steps) {
      // A server refused when asked got no handle in this round, so the steps name only servers
      // whose log-on was really started.
      client_.Complete(Handle(s.server), ULS_LOGON, s.hr);
      Deliver();
      EXPECT_EQ(Connecting(), s.connecting) << s.server;
    }
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
}

TEST_F(DirectoryLayerTest, YesRetriesTheLogOnAndARefusedRetryDoesNotStickAtLoggingOn) {
  Set(kSecondaryServerName, "ils.two");
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  // The primary fails; Yes starts the retry: logging on again, and the completion is taken back.
  host_.answers = {IDYES};
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, ILS_E_UNREACHABLE);
  // Read before the delivery, because the retry made inside it registers again and replaces the
  // handle in the map.
  const DWORD first = Handle("ils.one:389");
  Deliver();
  EXPECT_EQ(host_.boxes, std::vector<UINT>{62205});
  EXPECT_NE(Handle("ils.one:389"), first);
  EXPECT_EQ(State().slots[0].state, kSlotLoggingOn);
  EXPECT_EQ(Connecting(), 2);
  // The failure was counted when it was handled. The retry opens the log-on again, so the count
  // goes from 1 back to 0; otherwise the secondary's completion would look like the last one.
  EXPECT_EQ(State().completions, 0);
  EXPECT_EQ(Newest(true), "ils.one:389<62122>");

  // It fails again and its retry is refused at once: the count stays, and the secondary's failure
  // ends "logging on".
  host_.answers = {IDYES};
  // Set before the completion is delivered, since the Yes answer registers again during Deliver
  // and must meet the refusal there.
  client_.registerResults = {{"ils.one:389", ILS_E_REFUSED}};
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, ILS_E_TIMEOUT);
  Deliver();
  EXPECT_EQ(State().completions, 1);
  EXPECT_EQ(Connecting(), 2);
  client_.Complete(Handle("ils.two"), ULS_LOGON, ILS_E_REFUSED);
  Deliver();
  EXPECT_EQ(Connecting(), 6);
  // Two retry prompts for the primary, then 62194 for the retry refused when asked, then 62198 for
  // the secondary's refusal by completion. The same result code gives different boxes on the two
  // paths.
  const std::vector<UINT> boxes = {62205, 62205, 62194, 62198};
  EXPECT_EQ(host_.boxes, boxes);
}

// Each result has one box for the primary and one for the secondary. Refusal and an unreachable
// Internet are only reported, while the others offer a retry. The dismiss value is the answer
// taken when the box is closed for the user: 7 is IDNO for a yes/no box and 1 is IDOK for a plain
// one.
TEST_F(DirectoryLayerTest, FailedLogOnBoxes) {
  struct Case {
    HRESULT hr;
    UINT primary, secondary;
    bool yesNo;
  } cases[] = {{DIR_E_INTERNET_UNREACHABLE, 61194, 61195, false},
               {ILS_E_REFUSED, 62197, 62198, false},
               {ILS_E_UNREACHABLE, 62205, 62206, true},
               {ILS_E_TIMEOUT, 62205, 62206, true},
               {ILS_E_BAD_ANSWER, 62207, 62208, true},
               {E_FAIL, 61142, 61143, true}};
  Set(kSecondaryServerName, "ils.two");
  for (const Case& c : cases) {
    for (bool primary : {true, false}) {
      SCOPED_TRACE(std::to_string(c.primary) + (primary ? " primary" : " secondary"));
      ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
      // Drops the log-on's own calls, so the comparison below proves that the box is the only
      // thing the failure caused.
      g_log.clear();
      client_.Complete(Handle(primary ? "ils.one:389" : "ils.two"), ULS_LOGON, c.hr);
      Deliver();
      const std::string box = "box " + std::to_string(primary ? c.primary : c.secondary) +
                              (c.yesNo ? " yesno dismiss 7" : " ok dismiss 1");
      EXPECT_EQ(g_log, std::vector<std::string>{box});
      EXPECT_EQ(Newest(primary), std::string(primary ? "ils.one:389" : "ils.two") + "<62120>");
      EXPECT_EQ(State().slots[primary ? 0 : 1].state, kSlotIdle);
      EXPECT_EQ(DirectoryLogOff(), 0);
    }
  }
  // No box without a local address; a cancelled log-on reads "cancelled".
  host_.localAddress = "";
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  g_log.clear();
  // An aborted log-on is reported as cancelled (62119), not as failed (62120), and the empty log
  // shows that no box came up.
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, E_ABORT);
  Deliver();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(Newest(true), "ils.one:389<62119>");
}

// The log-on completes before the lookup, but the queue hands out the newest event first, so the
// call is placed before the beep.
TEST_F(DirectoryLayerTest, EventsOfOnePeriodAreHandledNewestFirstByTheTimer) {
  Set(kSecondaryServerName, "ils.two");
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), 0);
  g_log.clear();
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, S_OK);
  client_.Complete(State().pendingLookup, ULS_RESOLVE, S_OK, "10.1.2.3");
  // Completions are only queued, not handled inside the library's callback, so both are still
  // waiting here.
  EXPECT_EQ(State().queue->GetCount(), 2);
  // The window's timer delivers within one period.
  EXPECT_EQ(WaitForDelivery(Handle("ils.one:389"), 1000), 1);
  const std::vector<std::string> expected = {"place 10.1.2.3", "beep"};
  EXPECT_EQ(g_log, expected);
}

TEST_F(DirectoryLayerTest, AFailedLogOnWaitsForTheProbe) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kShellKey, &key), 0);
  const char url[] = "http://127.0.0.1:1/";
  // The size includes the closing zero, as a REG_SZ value needs. The host's Probe is scripted, so
  // nothing is sent to this URL.
  RegSetValueExA(key, "DirectoryProbeUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(url), sizeof url);
  RegCloseKey(key);
  struct Case {
    bool reachable;
    UINT box;
  } cases[] = {{false, 61194}, {true, 62197}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reachable);
    host_.boxes.clear();
    host_.probeAnswer = c.reachable;
    ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
    const DWORD h = Handle("ils.one:389");
    client_.Complete(h, ULS_LOGON, ILS_E_REFUSED);
    // The failure itself asks for the probe, before anything is delivered.
    EXPECT_EQ(State().queue->GetProbeState(), CCallbackQueue::kProbeRequested);
    Deliver();
    EXPECT_EQ(State().queue->GetCount(), 1);  // held for the verdict
    // Returns 1 only once the held failure has been handled, which needs the probe's verdict. If
    // the Internet is not reachable, box 61194 replaces the server's own box 62197.
    EXPECT_EQ(WaitForDelivery(h, 5000), 1);
    EXPECT_EQ(host_.boxes, std::vector<UINT>{c.box});
    EXPECT_EQ(host_.probedUrl, url);
    EXPECT_EQ(DirectoryLogOff(), 0);
  }
  // Without a URL nothing is probed and the failure shows its own box.
  RegDeleteKeyA(HKEY_CURRENT_USER, kShellKey);
  host_.boxes.clear();
  // Counted from here, because the two cases above have already probed.
  const int probes = host_.probes.load();
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, ILS_E_REFUSED);
  // Without a URL the state is "reachable" at once, so the failure is not held and the plain
  // Deliver below shows its box.
  EXPECT_EQ(State().queue->GetProbeState(), CCallbackQueue::kReachable);
  Deliver();
  EXPECT_EQ(host_.boxes, std::vector<UINT>{62197});
  EXPECT_EQ(host_.probes.load(), probes);
}

TEST_F(DirectoryLayerTest, DeliveryWaitOfZeroMakesOnePassAndKeepsTheQuit) {
  EXPECT_EQ(WaitForDelivery(0x1234, 0), 0);
  PostQuitMessage(3);
  // The quit ends the wait early with 0. It must be posted again with its exit code, or the
  // program's main loop would never see it; the next lines find it with code 3.
  EXPECT_EQ(WaitForDelivery(0x1234, 1000), 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  // With nothing delivered the wait ends at its time-out.
  const DWORD start = GetTickCount();
  EXPECT_EQ(WaitForDelivery(0x1234, 300), 0);
  EXPECT_GE(GetTickCount() - start, 300u);
  // The one pass of a time-out of 0 still dispatches what is queued: a delivery due now is made.
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  const DWORD h = Handle("ils.one:389");
  client_.Complete(h, ULS_LOGON, S_OK);
  // Posts the timer message by hand, so the single pass has a delivery to dispatch without waiting
  // for the timer's period.
  PostMessageA(State().queue->GetSafeHwnd(), WM_TIMER, CCallbackQueue::kTimerId, 0);
  EXPECT_EQ(WaitForDelivery(h, 0), 1);
  EXPECT_EQ(State().slots[0].state, kSlotLoggedOn);
}

// Newest first means that the failed lookup is handled before the log-on's success. Its hang-up
// logs off, which removes the queue in the middle of its own walk. The walk has to stop there:
// going on to the older event would use a queue that is gone and would beep for a session that has
// ended.
TEST_F(DirectoryLayerTest, ALogOffInsideAHandledEventEndsTheWalk) {
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  ASSERT_EQ(DirectoryResolve(DIR_RESOLVE_BY_NAME, "bo", ""), 0);
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, S_OK);  // older: still queued behind
  client_.Complete(State().pendingLookup, ULS_RESOLVE, E_FAIL);
  host_.logOffOnHangUp = true;
  Deliver();
  EXPECT_FALSE(State().started);
  EXPECT_EQ(State().queue, nullptr);
  EXPECT_FALSE(Logged("beep"));
  // A relogon afterwards gets a new queue that works.
  host_.logOffOnHangUp = false;
  // The new session must build its own queue, and the beep below shows that events reach it; the
  // log held none before this point.
  ASSERT_EQ(DirectoryLogOn("10.0.0.5"), 0);
  client_.Complete(Handle("ils.one:389"), ULS_LOGON, S_OK);
  Deliver();
  EXPECT_TRUE(Logged("beep"));
}

}  // namespace
