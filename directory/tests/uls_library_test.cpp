// The directory client library over a recording component loaded as an in-process server: the
// argument and handle tables, the registration's states, lookups over two servers, the order of calls
// on the user object, and every object released at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/inproc.h"
#include "installer.h"
#include "modules/modules.h"
#include "recording_ils.h"
#include "registry/registry.h"
#include "uls_library.h"

namespace {

using recording_ils::S;

struct Done {
  DWORD handle;
  int kind;
  HRESULT hr;
  std::string text;
};
// Global because the completion function is a plain function pointer and can carry no test object.
std::vector<Done> g_done;

int Record(DWORD handle, int kind, HRESULT hr, LPCSTR text, DWORD) {
  g_done.push_back({handle, kind, hr, text ? text : "(null)"});
  return 0;
}

const std::string kClassKey = "CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}";

// Each test starts with the recording module registered, a fresh script and no session, and ends
// by checking that the module was unloaded. `client_` holds the token of the session that TearDown
// closes.
class UlsLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The built-in module must exist before the first Init, since the class key names it and
    // CoCreateInstance loads it by that name.
    ASSERT_TRUE(qz::RegisterBuiltinModule(
        "qzils.dll", {{"DllGetClassObject", reinterpret_cast<void*>(&recording_ils::DllGetClassObject)},
                      {"DllCanUnloadNow", reinterpret_cast<void*>(&recording_ils::DllCanUnloadNow)}}));
    RegisterServer("qzils.dll");
    std::vector<std::string> errors;
    ASSERT_TRUE(installer::WriteDirectoryRecord(errors));
    S() = recording_ils::Script{};
    g_done.clear();
    baseline_ = qz::com::LiveObjectCount();
  }
  // The order matters: the session has to let go of its objects before DllCanUnloadNow answers
  // S_OK, and the library has to be freed before its module is unregistered. With no session
  // running UlsUninitialize just returns S_OK, whatever the token.
  void TearDown() override {
    UlsUninitialize(client_);
    CoFreeUnusedLibraries();
    EXPECT_EQ(qz::com::LoadedServerCount(), 0);
    EXPECT_EQ(qz::BuiltinModuleLoadCounters("qzils.dll").live(), 0);
    qz::UnregisterBuiltinModule("qzils.dll");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Velor\\Configuration_Manager");
  }
  static void RegisterServer(const char* module) {
    const std::string key = kClassKey + "\\InprocServer32";
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, module, static_cast<DWORD>(strlen(module))), 0);
  }
  // The defaults give a session that can register. An empty email still starts one, but leaves it
  // without a user id.
  HRESULT Init(LPCSTR email = "ann@example.org", LPCSTR first = "Ann", LPCSTR ip = "10.0.0.5") {
    return UlsInitialize("x-netrel", first, "Lind", email, "46", "8", nullptr, nullptr, "Lund", "Sweden", "hi", ip,
                         Record, &client_);
  }
  // The newest user the component made. It can be used until the component's Uninitialize, since
  // the component holds a reference of its own.
  recording_ils::User* LastUser() { return recording_ils::g_main->users.back(); }

  DWORD client_ = 0;
  int64_t baseline_ = 0;
};

// The cases change one argument at a time from a good set. An empty IP address gets past the
// argument check and fails in the user record with E_FAIL; an unknown application id fails in the
// application record.
TEST_F(UlsLibraryTest, InitializeChecksItsArgumentsAndTheApplicationRecord) {
  struct Case {
    LPCSTR app, first, last, ip;
    bool completion;
    HRESULT hr;
  } cases[] = {
      {"x-netrel", "", "Lind", "10.0.0.5", true, ULS_E_ARGUMENT},
      {"x-netrel", "Ann", "", "10.0.0.5", true, ULS_E_ARGUMENT},
      {"x-netrel", nullptr, "Lind", "10.0.0.5", true, ULS_E_ARGUMENT},
      {"", "Ann", "Lind", "10.0.0.5", true, ULS_E_ARGUMENT},
      {"x-netrel", "Ann", "Lind", "10.0.0.5", false, ULS_E_ARGUMENT},
      {"x-netrel", "Ann", "Lind", "", true, E_FAIL},
      {"x-other", "Ann", "Lind", "10.0.0.5", true, ULS_E_APP_RECORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + "/" + (c.first ? c.first : "null") + "/" + c.last + "/" + c.ip);
    // Not 0 at the start, so the check below shows that a refused call clears it.
    DWORD client = 77;
    EXPECT_EQ(UlsInitialize(c.app, c.first, c.last, "a@b", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, c.ip, c.completion ? Record : nullptr, &client),
              c.hr);
    EXPECT_EQ(client, 0u);
  }
  EXPECT_TRUE(S().log.empty());  // nothing was created
  // The component's own failure is passed on.
  S().failures["initialize"] = ILS_E_START;
  EXPECT_EQ(Init(), ILS_E_START);
  EXPECT_EQ(qz::com::LiveObjectCount(), baseline_);
  S().failures.clear();
  ASSERT_EQ(Init(), S_OK);
  EXPECT_NE(client_, 0u);
  // A second start while the session runs, and once a primary registration exists.
  DWORD other = 0;
  // Refused before any argument is looked at, because the session is running; no registration is
  // needed for that.
  EXPECT_EQ(UlsInitialize("x-netrel", "Bo", "Berg", "b@c", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, "10.0.0.6", Record, &other),
            ULS_E_REGISTERED);
  DWORD reg = 0;
  ASSERT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), S_OK);
  EXPECT_EQ(Init(), ULS_E_REGISTERED);
}

// Tokens of the wrong type are refused like unknown ones, and a refused call leaves the session
// and its lookup as they were.
TEST_F(UlsLibraryTest, ForeignHandlesAndAMissingUserIdAreRefused) {
  ASSERT_EQ(Init(""), S_OK);
  // Preset to 5 to show that a refused registration writes 0 here.
  DWORD reg = 5;
  EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), ULS_E_ARGUMENT);
  EXPECT_EQ(reg, 0u);
  EXPECT_EQ(UlsCancel(reg), ULS_E_HANDLE);  // no registration was left
  UlsUninitialize(client_);
  client_ = 0;
  ASSERT_EQ(Init(), S_OK);
  ASSERT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), S_OK);
  const LPCSTR servers[] = {"ils.one"};
  DWORD lookup = 0;
  ASSERT_EQ(UlsResolveUser(client_, "bo", servers, 1, &lookup), S_OK);
  // The last two are live tokens, of a registration and a lookup, so they are turned down for
  // their type and not for being unknown.
  for (DWORD foreign : {DWORD{0}, DWORD{0x12345}, reg, lookup}) {
    SCOPED_TRACE(foreign);
    DWORD out = 0;
    EXPECT_EQ(UlsRegisterUserOnServer(TRUE, foreign, "ils.two", &out), ULS_E_HANDLE);
    EXPECT_EQ(UlsResolveUser(foreign, "bo", servers, 1, &out), ULS_E_HANDLE);
    EXPECT_EQ(UlsUninitialize(foreign), ULS_E_HANDLE);
  }
  EXPECT_EQ(UlsUnregisterUserOnServer(reg), ULS_E_HANDLE);  // the primary is not a further one
  EXPECT_EQ(UlsUnregisterUser(lookup), ULS_E_HANDLE);
  EXPECT_EQ(UlsCancel(client_), ULS_E_HANDLE);
  // Unreadable lookup arguments.
  const LPCSTR nullServer[] = {nullptr};
  // 128 characters is the shortest length refused; 127 would still pass.
  const std::string longName(128, 's');
  const LPCSTR longServer[] = {longName.c_str()};
  DWORD out = 0;
  // These refusals come before the old lookup is deleted, which is why `lookup` can still be
  // cancelled at the end.
  EXPECT_EQ(UlsResolveUser(client_, "", servers, 1, &out), ULS_E_ARGUMENT);
  EXPECT_EQ(UlsResolveUser(client_, "bo", nullServer, 1, &out), ULS_E_ARGUMENT);
  EXPECT_EQ(UlsResolveUser(client_, "bo", longServer, 1, &out), ULS_E_ARGUMENT);
  EXPECT_EQ(UlsResolveUser(client_, "bo", servers, 0, &out), ULS_E_ARGUMENT);
  EXPECT_EQ(UlsResolveUser(client_, "bo", servers, 1, nullptr), ULS_E_ARGUMENT);
  // The session still works after every refusal.
  EXPECT_EQ(UlsCancel(lookup), S_OK);
}

TEST_F(UlsLibraryTest, TheUserObjectIsSetUpInOrder) {
  ASSERT_EQ(Init(), S_OK);
  S().log.clear();
  DWORD reg = 0;
  ASSERT_EQ(UlsRegisterUser(FALSE, client_, "ils.one:389", &reg), S_OK);
  // The full order is compared. The visible flag is 0 because listed is FALSE, and the MIME type
  // is set after it, while the other attributes come before.
  const std::vector<std::string> expected = {
      "server ils.one:389", "user ann@example.org x-netrel", "attr 3 ann@example.org", "attr 2 10.0.0.5",
      "attr 4 Ann",         "attr 5 Lind",                   "attr 6 Lund",            "attr 7 Sweden",
      "attr 8 hi",          "visible 0",                     "attr 11 application/x-netrel",
      "create-protocol h323 1720 text/h323",                 "add-protocol",           "advise",
      "register ann@example.org on ils.one:389"};
  EXPECT_EQ(S().log, expected);
  // A failing step leaves no registration behind and releases what was made.
  UlsUninitialize(client_);
  client_ = 0;
  ASSERT_EQ(Init(), S_OK);
  const int64_t before = qz::com::LiveObjectCount();
  // Each step fails inside AddUser, and UlsRegisterUser turns that into ULS_E_ARGUMENT whatever
  // code the component gave. A failure of "register" comes from Start and keeps its own code, as
  // the last check shows.
  for (const char* step : {"attr 6", "visible", "create-protocol", "add-protocol", "advise"}) {
    SCOPED_TRACE(step);
    S().failures = {{step, E_UNEXPECTED}};
    EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), ULS_E_ARGUMENT);
    recording_ils::g_main->Uninitialize();  // the component's own hold on its users
    EXPECT_EQ(qz::com::LiveObjectCount(), before);
  }
  S().failures = {{"register", E_UNEXPECTED}};
  EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), E_UNEXPECTED);
}

// Walks a primary registration through registering, registered, unregistering and back to idle,
// checking what is refused on the way.
TEST_F(UlsLibraryTest, RegistrationStates) {
  ASSERT_EQ(Init(), S_OK);
  DWORD reg = 0;
  ASSERT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), S_OK);
  recording_ils::User* user = LastUser();
  DWORD again = 0;
  EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &again), ULS_E_BUSY);  // registering
  EXPECT_EQ(UlsUnregisterUser(reg), ULS_E_NOT_REGISTERED);
  EXPECT_TRUE(g_done.empty());
  user->Respond(S_OK, true);
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].handle, reg);
  EXPECT_EQ(g_done[0].kind, ULS_LOGON);
  EXPECT_EQ(g_done[0].hr, S_OK);
  EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &again), ULS_E_BUSY);  // registered
  // A result of an id nobody waits for is ignored.
  user->Respond(E_FAIL, true);
  EXPECT_EQ(g_done.size(), 1u);
  // Respond has just set the component's user to unregistered, so its state is put back by hand to
  // match the library's.
  user->state = ILS_REGISTERED;

  ASSERT_EQ(UlsUnregisterUser(reg), S_OK);
  EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &again), ULS_E_BUSY);  // unregistering
  EXPECT_EQ(UlsUnregisterUser(reg), ULS_E_NOT_REGISTERED);
  user->Respond(S_OK, false);
  ASSERT_EQ(g_done.size(), 2u);
  EXPECT_EQ(g_done[1].kind, ULS_LOGOFF);
  EXPECT_EQ(g_done[1].hr, S_OK);

  // Back in state 0 it is replaced, and the old handle is stale.
  ASSERT_EQ(UlsRegisterUser(TRUE, client_, "ils.two", &again), S_OK);
  EXPECT_NE(again, reg);
  EXPECT_EQ(UlsCancel(reg), ULS_E_HANDLE);

  // A cancelled unregistration reports E_ABORT through the log-off kind, once.
  LastUser()->Respond(S_OK, true);
  ASSERT_EQ(UlsUnregisterUser(again), S_OK);
  EXPECT_EQ(UlsCancel(again), S_OK);
  ASSERT_EQ(g_done.size(), 4u);
  EXPECT_EQ(g_done[3].kind, ULS_LOGOFF);
  EXPECT_EQ(g_done[3].hr, E_ABORT);
  LastUser()->Respond(S_OK, false);  // the late result
  EXPECT_EQ(g_done.size(), 4u);

  // A failed registration goes back to 0 and may be replaced.
  ASSERT_EQ(UlsRegisterUser(TRUE, client_, "ils.three", &reg), S_OK);
  // With one user in the registration, this failure is also its last answer, so it ends at once
  // with the component's code.
  LastUser()->Respond(ILS_E_REFUSED, true);
  ASSERT_EQ(g_done.size(), 5u);
  EXPECT_EQ(g_done[4].hr, ILS_E_REFUSED);
  EXPECT_EQ(UlsRegisterUser(TRUE, client_, "ils.three", &reg), S_OK);
}

// Builds a CUlsRegistration directly, because the library's functions put one user in a
// registration and this needs two.
TEST_F(UlsLibraryTest, TheFirstFailureCancelsTheRestAndIsReported) {
  ASSERT_EQ(Init(), S_OK);
  std::vector<HRESULT> results;
  {
    // The inner block destroys the registration, which holds a reference to the component, before
    // TearDown counts what is left.
    CUlsRegistration r(recording_ils::g_main);
    // The thunk is a plain function pointer, so the lambda cannot capture; a static pointer leads
    // it to `results`.
    static std::vector<HRESULT>* sink = nullptr;
    sink = &results;
    r.m_pfnThunk = [](CUlsRegistration*, HRESULT hr) { sink->push_back(hr); };
    for (const char* server : {"ils.one", "ils.two"}) {
      ASSERT_EQ(r.AddUser(server, "ann@example.org", "Ann", "Lind", "", "", "", TRUE, "x-netrel",
                          "application/x-netrel", "h323", "text/h323", 1720, "10.0.0.5"),
                S_OK);
    }
    // Refused before a user is made, so Start still waits for two answers.
    EXPECT_EQ(r.AddUser("ils.three", "ann@example.org", "Ann", "Lind", "", "", "", TRUE, "x-netrel", "", "h323",
                        "text/h323", 1720, "10.0.0.5"),
              E_FAIL);  // no MIME type
    ASSERT_EQ(r.Start(), S_OK);
    auto& users = recording_ils::g_main->users;
    recording_ils::User* first = users[users.size() - 2];
    recording_ils::User* second = users.back();
    // Saved now because the cancel calls Unregister on the second user, which overwrites
    // lastRequest.
    const ULONG secondRegister = second->lastRequest;
    S().log.clear();
    // The first user is already unregistered when its failure arrives, so the cancel passes over
    // it and asks the second, which is still registering.
    first->Respond(ILS_E_TIMEOUT, true);
    EXPECT_EQ(S().log, std::vector<std::string>{"unregister ann@example.org"});  // only the second was live
    EXPECT_TRUE(results.empty());
    second->state = ILS_UNREGISTERED;
    // Sent by hand with the saved id: Respond would use the id of the unregister request, which
    // the sink does not wait for.
    second->sinks.ForEach([&](IIlsUserNotify* s) { s->RequestResult(secondRegister, E_ABORT); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], ILS_E_TIMEOUT);
    EXPECT_EQ(r.m_nState, CUlsRegistration::kIdle);
  }
}

TEST_F(UlsLibraryTest, LookupsOverTwoServers) {
  ASSERT_EQ(Init(), S_OK);
  struct Answer {
    const char* server;
    HRESULT hr;
    const char* address;  // null: no user object
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    HRESULT hr;
    const char* text;
    // Whether the first call logged after the start is an abort.
    bool aborted;
  } cases[] = {
      {"second finds", {{"ils.one", E_FAIL, nullptr}, {"ils.two", S_OK, "10.1.2.3"}}, S_OK, "10.1.2.3", false},
      {"first finds", {{"ils.one", S_OK, "10.1.2.4"}, {"ils.two", S_OK, "10.9.9.9"}}, S_OK, "10.1.2.4", false},
      {"both fail", {{"ils.one", E_FAIL, nullptr}, {"ils.two", E_FAIL, nullptr}}, E_FAIL, "(null)", false},
      {"a bad address is not found", {{"ils.one", S_OK, "999.1.2.3"}, {"ils.two", E_FAIL, nullptr}}, E_FAIL,
       "(null)", false},
      {"a bad address, the other good", {{"ils.one", S_OK, "127.0.0.1 x"}, {"ils.two", S_OK, "10.1.2.5"}}, S_OK,
       "10.1.2.5", false},
      {"success without a user cancels", {{"ils.one", S_OK, nullptr}}, E_FAIL, "(null)", true},
  };
  const LPCSTR servers[] = {"ils.one", "ils.two"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_done.clear();
    DWORD lookup = 0;
    ASSERT_EQ(UlsResolveUser(client_, "Bo Berg", servers, 2, &lookup), S_OK);
    S().log.clear();
    // Each result reaches the sink once per advised entry: twice.
    for (const Answer& a : c.answers) recording_ils::g_main->Respond(a.server, a.hr, a.address);
    // One completion per lookup, although two servers may answer and each answer is sent to both
    // advised entries.
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].handle, lookup);
    EXPECT_EQ(g_done[0].kind, ULS_RESOLVE);
    EXPECT_EQ(g_done[0].hr, c.hr);
    EXPECT_EQ(g_done[0].text, c.text);
    EXPECT_EQ(!S().log.empty() && S().log[0].rfind("abort", 0) == 0, c.aborted);
  }
  // One server asks once; a cancel completes the lookup once with E_FAIL and later results are ignored.
  g_done.clear();
  DWORD lookup = 0;
  S().log.clear();
  ASSERT_EQ(UlsResolveUser(client_, "bo@example.org", servers, 1, &lookup), S_OK);
  // The old lookup is unadvised, not aborted.
  const std::vector<std::string> asked = {"unadvise", "unadvise", "server ils.one", "advise",
                                          "get ils.one bo@example.org x-netrel h323"};
  // The last case's lookup had two entries, hence two unadvise calls; the new one has a single
  // entry and advises once.
  EXPECT_EQ(S().log, asked);
  ASSERT_EQ(UlsCancel(lookup), S_OK);
  // The component still remembers the id after the abort, so this sends a real late result.
  recording_ils::g_main->Respond("ils.one", S_OK, "10.1.2.3");
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].hr, E_FAIL);
  // A start the component refuses leaves no lookup.
  S().failures = {{"get ils.two", E_UNEXPECTED}};
  EXPECT_EQ(UlsResolveUser(client_, "bo", servers, 2, &lookup), E_UNEXPECTED);
  // ils.one was asked before ils.two refused; deleting the lookup withdrew both entries from the
  // component's sinks.
  EXPECT_EQ(recording_ils::g_main->sinks.Count(), 0u);
}

TEST_F(UlsLibraryTest, UninitializeReleasesEveryObjectAndTheModuleCanUnload) {
  ASSERT_EQ(Init(), S_OK);
  EXPECT_EQ(qz::com::LoadedServerCount(), 1);
  DWORD reg = 0, further = 0, lookup = 0;
  ASSERT_EQ(UlsRegisterUser(TRUE, client_, "ils.one", &reg), S_OK);
  ASSERT_EQ(UlsRegisterUserOnServer(TRUE, client_, "ils.two", &further), S_OK);
  const LPCSTR servers[] = {"ils.one", "ils.two"};
  ASSERT_EQ(UlsResolveUser(client_, "bo", servers, 2, &lookup), S_OK);
  EXPECT_EQ(recording_ils::DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(UlsUninitialize(client_), S_OK);
  // The registrations and the lookup unadvise before this, so "uninitialize" is the last call
  // logged.
  EXPECT_EQ(S().log.back(), "uninitialize");
  EXPECT_EQ(S().live, 0);
  EXPECT_EQ(qz::com::LiveObjectCount(), baseline_);
  EXPECT_EQ(UlsUninitialize(client_), S_OK);  // not initialised: nothing to do
  for (DWORD h : {reg, further, lookup}) EXPECT_EQ(UlsCancel(h), ULS_E_HANDLE);
  client_ = 0;
  CoFreeUnusedLibraries();
  EXPECT_EQ(qz::com::LoadedServerCount(), 0);
}

TEST_F(UlsLibraryTest, ServersAreLoadedByBareModuleNameOnly) {
  // A path, a drive or a parent directory in the registered name is refused with CO_E_BAD_PATH,
  // while the bare but unknown name further down is looked for and not found.
  for (const char* module : {"C:\\WINDOWS\\SYSTEM\\qzils.dll", "Z:qzils.dll", "../qzils.dll"}) {
    SCOPED_TRACE(module);
    RegisterServer(module);
    EXPECT_EQ(Init(), CO_E_BAD_PATH);
  }
  RegisterServer("qzmissing.dll");
  EXPECT_EQ(Init(), CO_E_DLLNOTFOUND);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey.c_str());
  EXPECT_EQ(Init(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(qz::com::LoadedServerCount(), 0);
}

}  // namespace
