// A lookup through the client library: from UlsResolveUser to its completion on this (UI) thread, over
// the component qzils.dll and a slapd started here. Its floor (over_floor) is a bare libldap search of
// the same entry on a connection already open to the same server, so the ratio is what the library,
// the component's I/O thread and the post back to the UI thread add to one round trip.
#include <benchmark/benchmark.h>
#include <ldap.h>

#include <string>
#include <vector>

#include "installer.h"
#include "registry/registry.h"
#include "slapd_server.h"
#include "support/bench_timing.h"
#include "uls_library.h"
#include "user/user.h"

namespace {

// Completion writes these two and the lookup below polls them between messages. Completions arrive
// on this same thread, so plain variables are enough.
bool g_done = false;
HRESULT g_result = S_OK;

// Other event types are ignored, so only the end of a lookup can release the waiting message loop.
int Completion(DWORD, int type, HRESULT result, LPCSTR, DWORD) {
  if (type == ULS_RESOLVE) {
    g_done = true;
    g_result = result;
  }
  return 0;
}

void SetDword(HKEY key, const char* name, DWORD v) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

void BM_LookupThroughTheLibrary(benchmark::State& state) {
  qztest::SlapdServer slapd("bench-slapd", 60);
  if (!slapd.Start()) {
    state.SkipWithError("no slapd");
    return;
  }
  const qztest::LdapEntry bo = {{"objectClass", {"qzUser", "dynamicObject"}}, {"qzUserId", {"bo@example.org"}},
                                {"qzFirstName", {"Bo"}}, {"qzLastName", {"Berg"}}, {"qzFullName", {"Bo Berg"}},
                                {"qzIpAddress", {"10.0.0.9"}}, {"qzListed", {"TRUE"}}, {"qzAppId", {"x-netrel"}},
                                {"qzAppMime", {"application/x-netrel"}}, {"qzProtocolName", {"h323"}},
                                {"qzProtocolMime", {"text/h323"}}, {"qzProtocolPort", {"1720"}},
                                {"qzRegistrationKey", {"0123456789abcdef"}}};
  std::vector<std::string> errors;
  HKEY key = nullptr;
  if (slapd.Add("qzUserId=bo@example.org", bo) != 0 ||
      RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}\\InprocServer32", REG_SZ,
                   "qzils.dll", 9) != 0 ||
      !installer::WriteDirectoryRecord(errors) ||
      RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\Directory", &key) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  SetDword(key, "RequestTimeout", 5);
  RegCloseKey(key);
  DWORD client = 0;
  if (FAILED(UlsInitialize("x-netrel", "Ann", "Lind", "ann@example.org", nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, "10.0.0.5", Completion, &client))) {
    state.SkipWithError("UlsInitialize failed");
    return;
  }
  const std::string address = slapd.Address();
  const LPCSTR servers[] = {address.c_str()};
  bool failed = false;
  // Clearing g_done first keeps the previous lookup's completion from ending this wait. A request
  // refused at once sets failed and skips the loop, as no completion may follow. The flag is never
  // cleared, so one failure spoils the whole run.
  auto lookup = [&] {
    g_done = false;
    DWORD handle = 0;
    if (FAILED(UlsResolveUser(client, "bo@example.org", servers, 1, &handle))) failed = true;
    MSG msg;
    while (!g_done && !failed && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    if (FAILED(g_result)) failed = true;
  };

  LDAP* ld = nullptr;
  const std::string uri = "ldap://" + address;
  // This only prepares the handle. libldap connects at the first operation, so the protocol
  // version has to be set before any search.
  ldap_initialize(&ld, uri.c_str());
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  const char filter[] =
      "(&(objectClass=qzUser)(qzAppId=x-netrel)(qzProtocolName=h323)(|(qzUserId=bo@example.org)"
      "(&(qzListed=TRUE)(qzFullName=bo@example.org))))";
  // The size limit is 2 although one entry is expected: a second match would then be counted and
  // fail the run instead of being cut off unseen. The answer is freed on either outcome, because
  // libldap can hand one back with an error too.
  auto bare = [&] {
    LDAPMessage* answer = nullptr;
    timeval t{5, 0};
    if (ldap_search_ext_s(ld, "ou=users,o=qzdir", LDAP_SCOPE_ONELEVEL, filter, nullptr, 0, nullptr, nullptr, &t, 2,
                          &answer) != LDAP_SUCCESS ||
        ldap_count_entries(ld, answer) != 1)
      failed = true;
    ldap_msgfree(answer);
  };
  qzbench::RunOverFloor(state, lookup, bare);
  if (failed) state.SkipWithError("a lookup failed");
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  UlsUninitialize(client);
}
// Wall-clock time is what counts here, since much of a lookup is spent waiting for the component's
// thread and the server, which this thread's CPU time would leave out.
BENCHMARK(BM_LookupThroughTheLibrary)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
