// qzt120.dll through COM as the program creates it: two managers in this process, each made while the
// root's address names a loopback address of its own, calling each other; and a raw peer that speaks
// the wire directly, for what a hostile caller may send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com/connpt.h"
#include "com/inproc.h"
#include "com/nm.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "modules/modules.h"
#include "backends/kesh/kesh_data.h"
#include "loopback.h"
#include "net/rootaddress.h"
#include "registry/registry.h"
#include "t120_wire.h"
#include "test_env.h"
#include "user/user.h"

namespace {

namespace fs = std::filesystem;
using qztest::LoopbackAddress;
using qztest::LoopbackRange;

constexpr char kClassKey[] = "CLSID\\{068B0700-718C-11D0-8B1A-00A0C91BC90E}\\InprocServer32";
constexpr char kOwnKey[] = "SOFTWARE\\Velor\\Ombrel\\Conferencing";
// The state the caller's CallSink records when the other end accepts, both over TCP and over the
// data channel.
constexpr int kCallAccepted = 3;

// Stores the terminating null as well, hence size + 1: "Card" is written as 5 bytes. A failed
// ASSERT_EQ returns only from this helper, so the test that called it goes on.
void SetText(HKEY root, const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}
void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
// A key that does not exist already means the value is absent, so that case returns quietly.
void DeleteValue(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

// Tests the condition before the deadline, so something already true succeeds even with ms at 0.
// Between tests it empties this thread's message queue, then sleeps 5 ms. The deadline uses
// steady_clock, so waits still run in real time when a test puts the platform clock in manual
// mode.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
// The condition is never true, so this pumps for the whole of ms; the false it gets back is
// expected and dropped.
void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Returns 0 when the source has no connection points or none for iid. The container and point are
// released here; only the connection made by Advise remains.
DWORD Advise(IUnknown* source, REFIID iid, IUnknown* sink) {
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (SUCCEEDED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    if (SUCCEEDED(container->FindConnectionPoint(iid, &point))) {
      point->Advise(sink, &cookie);
      point->Release();
    }
    container->Release();
  }
  return cookie;
}

// Records what one object tells; holds the calls and channels it hears of.
class CallSink : public qz::com::Object<INmCallNotify> {
 public:
  HRESULT NmUI(int) override { return S_OK; }
  HRESULT StateChanged(int state) override {
    states.push_back(state);
    if (state == NM_CALL_RING && onRing) onRing();
    return S_OK;
  }
  HRESULT Failed(ULONG) override { return S_OK; }
  HRESULT Accepted(INmConference*) override {
    ++accepted;
    return S_OK;
  }
  std::vector<int> states;
  int accepted = 0;
  std::function<void()> onRing;
};

// Keeps the first file channel and the first sharing channel a conference announces, so tests can
// use them after the callback has returned. QueryInterface takes the references and the destructor
// gives them back.
class ConfSink : public qz::com::Object<INmConferenceNotify> {
 public:
  ~ConfSink() override {
    if (files) files->Release();
    if (share) share->Release();
  }
  HRESULT NmUI(int) override { return S_OK; }
  HRESULT StateChanged(int state) override {
    states.push_back(state);
    return S_OK;
  }
  HRESULT MemberChanged(int notify, IUnknown*) override {
    // Only arrivals are counted and departures leave the number alone, so tests read the end of a
    // conference from states instead.
    if (notify == NM_MEMBER_ADDED) ++members;
    return S_OK;
  }
  HRESULT ChannelChanged(int notify, INmChannel* channel) override {
    IID iid{};
    // The announcement carries a plain INmChannel; the interface id it reports decides which of
    // the two pointers it may fill.
    channel->GetInterface(&iid);
    if (notify == NM_CHANNEL_ADDED && iid == INmChannelFt::kIid && !files)
      channel->QueryInterface(INmChannelFt::kIid, reinterpret_cast<void**>(&files));
    if (notify == NM_CHANNEL_ADDED && iid == INmChannelAppShare::kIid && !share)
      channel->QueryInterface(INmChannelAppShare::kIid, reinterpret_cast<void**>(&share));
    return S_OK;
  }
  std::vector<int> states;
  int members = 0;
  INmChannelFt* files = nullptr;
  INmChannelAppShare* share = nullptr;
};

// One manager, made while the root's address is `address`, with its sinks.
struct Side : public qz::com::Object<INmManagerNotify> {
  HRESULT NmUI(int) override { return S_OK; }
  HRESULT ConferenceCreated(INmConference* c) override {
    // Only the first conference is kept, with a reference of its own that Close releases. Later
    // ones are ignored, so confSink records the story of a single conference.
    if (conference == nullptr) {
      conference = c;
      c->AddRef();
      Advise(c, INmConferenceNotify::kIid, confSink);
    }
    return S_OK;
  }
  HRESULT CallCreated(INmCall* c) override {
    int state = 0;
    // The state is read during the announcement itself, so created holds what the call was at that
    // moment and callSink holds what came after.
    c->GetState(&state);
    created.push_back(state);
    // Only the latest call is held; the reference to an earlier one is dropped first.
    if (call) call->Release();
    call = c;
    c->AddRef();
    // Attached inside the announcement, so a ring that follows it is not missed: tests expect INIT
    // in created and then RING in callSink->states.
    Advise(c, INmCallNotify::kIid, callSink);
    return S_OK;
  }
  // Must run once only, because the sink pointers are released but not cleared. The conference,
  // call and manager go before the sinks that listen to them.
  void Close() {
    if (conference) conference->Release();
    if (call) call->Release();
    if (manager) manager->Release();
    conference = nullptr;
    call = nullptr;
    manager = nullptr;
    confSink->Release();
    callSink->Release();
  }
  INmManager* manager = nullptr;
  INmConference* conference = nullptr;
  INmCall* call = nullptr;
  ConfSink* confSink = new ConfSink;
  CallSink* callSink = new CallSink;
  std::vector<int> created;
  std::string address;
};

class T120Test : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    // The length 10 is that of "qzt120.dll" without its terminator. This entry lets
    // CoCreateInstance in Make find the module.
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, kClassKey, REG_SZ, "qzt120.dll", 10), ERROR_SUCCESS);
    SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\User Location Service\\Client", "User Name", "Ann Lind");
    SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\Conferencing\\Audio Control", "WaveIn Device Name", "Card");
    // Some tests change RingTimeoutMs or Disabled, or delete the two names above. Writing them all
    // again here keeps one test's settings from reaching the next.
    SetDword(HKEY_LOCAL_MACHINE, kOwnKey, "T120Port", 1503);
    SetDword(HKEY_LOCAL_MACHINE, kOwnKey, "RingTimeoutMs", 30000);
    DeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Conferencing\\Transports\\TCPIP", "Disabled");
    // A net of its own per test, the same in every process ctest runs it in.
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    for (int i = 0; i < suite->total_test_count(); ++i)
      if (suite->GetTestInfo(i) == testing::UnitTest::GetInstance()->current_test_info()) net_ = i + 1;
  }
  void TearDown() override {
    // Every Side is closed before its own reference goes, and the pump then lets messages still
    // queued be handled while COM is up. Unloading the module and CoUninitialize come last for
    // that reason.
    for (Side* s : sides_) {
      s->Close();
      s->Release();
    }
    Pump(50);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  // A manager at 127.37.<net>.<host>, receiving into C:\recv<host>.
  Side* Make(int host, bool initialize = true) {
    auto* s = new Side;
    // Listed before anything below can fail, so TearDown closes this Side even if no manager was
    // created.
    sides_.push_back(s);
    s->address = LoopbackAddress(LoopbackRange::T120, net_, host);
    // The address and the receive folder are registry values shared by the whole process, and each
    // Make overwrites them. They must therefore be written before the manager is created, and
    // managers must be made one after another.
    SetText(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey, qz::net::kRootAddressValue, s->address);
    // Net 3 and host 2 give C:\recv3_2, so neither two tests nor two sides of one test share a
    // folder.
    const std::string folder = "C:\\recv" + std::to_string(net_) + "_" + std::to_string(host);
    CreateDirectoryA(folder.c_str(), nullptr);
    SetText(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Conferencing\\File Transfer", "Receive Directory", folder);
    EXPECT_EQ(CoCreateInstance(CLSID_NmManager, nullptr, CLSCTX_INPROC_SERVER, INmManager::kIid,
                               reinterpret_cast<void**>(&s->manager)),
              S_OK);
    if (s->manager == nullptr) return s;
    Advise(s->manager, INmManagerNotify::kIid, static_cast<INmManagerNotify*>(s));
    ULONG options = 0, caps = 0x31;
    // With initialize false the manager is returned untouched, so that a test can call Initialize
    // itself and check its result.
    if (initialize) {
      EXPECT_EQ(s->manager->Initialize(&options, &caps), S_OK);
    }
    return s;
  }
  static std::string Folder(const Side* s) {
    const std::string host = s->address.substr(s->address.rfind('.') + 1);
    const std::string middle = s->address.substr(0, s->address.rfind('.'));
    return qztest::Root() + "/drive_c/recv" + middle.substr(middle.rfind('.') + 1) + "_" + host;
  }
  // A places a call to B; B's call rings.
  INmCall* Place(Side* a, Side* b) {
    // A second call from the same side reuses its conference. The sink is attached before the call
    // is placed, so the change to active cannot slip by.
    if (a->conference == nullptr) {
      EXPECT_EQ(a->manager->CreateConference(&a->conference, "Data", nullptr, 0x31), S_OK);
      Advise(a->conference, INmConferenceNotify::kIid, a->confSink);
    }
    INmCall* call = nullptr;
    EXPECT_EQ(a->manager->CreateCall(&call, NM_CALL_T120, NM_ADDR_IP, b->address.c_str(), a->conference), S_OK);
    if (call) Advise(call, INmCallNotify::kIid, a->callSink);
    // Returns as soon as B holds any call, so B must not have one left from earlier. The returned
    // reference belongs to the test, which releases it.
    EXPECT_TRUE(PumpUntil([&] { return b->call != nullptr; }));
    return call;
  }

  std::vector<Side*> sides_;
  int net_ = 0;
};

// Gives the 32 raw digest bytes, not hex text, which is the form the wire's Hash field carries.
std::string Sha256(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison that follows.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(T120Test, InitializeNeedsTheSetUpValues) {
  const struct {
    const char* key;
    const char* name;
  } kValues[] = {{"Software\\Microsoft\\User Location Service\\Client", "User Name"},
                 {"Software\\Microsoft\\Conferencing\\Audio Control", "WaveIn Device Name"}};
  for (const auto& missing : kValues) {
    // Both values are put back before one is deleted, so each round fails for the named value
    // alone.
    for (const auto& v : kValues) SetText(HKEY_CURRENT_USER, v.key, v.name, "v");
    DeleteValue(HKEY_CURRENT_USER, missing.key, missing.name);
    Side* s = Make(1, false);
    ULONG options = 0, caps = 0x31;
    EXPECT_EQ(s->manager->Initialize(&options, &caps), E_FAIL) << missing.name;
    INmConference* c = nullptr;
    // A manager whose Initialize failed must also refuse to make conferences.
    EXPECT_EQ(s->manager->CreateConference(&c, "x", nullptr, 0), E_FAIL);
    SetText(HKEY_CURRENT_USER, missing.key, missing.name, "v");
    // The same manager is tried again once the value is back: a failed Initialize must not spoil
    // the object for a later one.
    EXPECT_EQ(s->manager->Initialize(&options, &caps), S_OK) << missing.name;
  }
}

TEST_F(T120Test, AcceptedCallMakesBothConferencesActiveAndFilesArriveConfined) {
  Side* a = Make(1);
  Side* b = Make(2);
  INmCall* call = Place(a, b);
  ASSERT_NE(call, nullptr);
  ASSERT_NE(b->call, nullptr);
  // The callee hears of an initial call that rings, from the address its connection shows.
  EXPECT_EQ(b->created, std::vector<int>{NM_CALL_INIT});
  EXPECT_EQ(b->callSink->states, std::vector<int>{NM_CALL_RING});
  char address[64] = "";
  ASSERT_EQ(b->call->GetAddress(address, sizeof address), S_OK);
  EXPECT_EQ(std::string(address), a->address);
  ASSERT_EQ(b->call->Accept(), S_OK);
  // Waits for A only, so the loop below also requires that B's conference is active by the time A
  // hears of it.
  ASSERT_TRUE(PumpUntil([&] { return !a->confSink->states.empty(); }));
  for (Side* s : {a, b}) {
    ASSERT_NE(s->conference, nullptr);
    EXPECT_EQ(s->confSink->states, std::vector<int>{NM_CONFERENCE_ACTIVE});
    // One arrival is announced to each sink, while the member count below is 2, since it includes
    // both ends.
    EXPECT_EQ(s->confSink->members, 1);
    ASSERT_NE(s->confSink->files, nullptr);
    EXPECT_NE(s->confSink->share, nullptr);
    ULONG count = 0;
    s->conference->GetMemberCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(s->callSink->accepted, 1);
  }
  EXPECT_EQ(a->callSink->states, std::vector<int>{kCallAccepted});

  // Files: a large one in many chunks, then the same name again, which takes a numbered name.
  std::string bytes(200000, '\0');
  // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one, so byte 0
  // is 0 and byte 256 is 1. Chunks that are swapped, lost or repeated therefore change the hash,
  // as the pattern repeats only after 65536 bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  { std::ofstream(qztest::Root() + "/drive_c/send.bin", std::ios::binary) << bytes; }
  // The second send does not wait for the first to finish, so both transfers may be under way to
  // the same name at once.
  for (int i = 0; i < 2; ++i) {
    IUnknown* transfer = nullptr;
    ASSERT_EQ(a->confSink->files->SendFile(&transfer, nullptr, "C:\\send.bin", 0), S_OK);
    if (transfer) transfer->Release();
  }
  const std::string folder = Folder(b);
  // The hashes are read as soon as the second name appears, so a file may take its final name only
  // when it is whole.
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(folder + "/send (2).bin"); }));
  EXPECT_EQ(Sha256(ReadAll(folder + "/send.bin")), Sha256(bytes));
  EXPECT_EQ(Sha256(ReadAll(folder + "/send (2).bin")), Sha256(bytes));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  // Exactly two entries also means that no partial file was left beside the finished ones.
  EXPECT_EQ(files, 2u);

  // Sharing: what A shares B lists as shared, and A's next listing shows it shared, so A can take it
  // back, which B lists too. B's side reports each change in its root's log.
  IEnumNmSharableApp* apps = nullptr;
  ASSERT_EQ(a->confSink->share->EnumSharableApp(&apps), S_OK);
  apps->Release();
  // The title is what finds this window in both listings, and it is visible so that it counts as
  // something to share.
  const HWND window = CreateWindowExA(0, "STATIC", "Shared sheet", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                      nullptr, nullptr, nullptr);
  // The state each listing gives the sheet: A's own window, or what B heard of it (no window).
  const auto stateIn = [&](Side* s, bool own) {
    IEnumNmSharableApp* e = nullptr;
    // -1 means the sheet is not listed at all, which must stay apart from state 0, listed but not
    // shared.
    int found = -1;
    if (s->confSink->share->EnumSharableApp(&e) != S_OK) return found;
    INmSharableApp* x = nullptr;
    ULONG n = 0;
    while (e->Next(1, &x, &n) == S_OK && n == 1) {
      char name[261] = "";
      HWND hwnd = nullptr;
      int state = 0;
      x->GetName(name, sizeof name);
      x->GetHwnd(&hwnd);
      x->GetState(&state);
      // Both managers run in this process, so the window itself can turn up in B's listing too.
      // The handle separates the two: own true accepts only the entry with this window's handle,
      // own false only an entry of that name with another handle or none.
      if (std::string(name) == "Shared sheet" && (hwnd == window) == own) found = state;
      x->Release();
    }
    e->Release();
    return found;
  };
  const auto setState = [&](int state) {
    // Takes a fresh listing for each change, so the second call also proves that a window already
    // shared is still offered and can be taken back.
    ASSERT_EQ(a->confSink->share->EnumSharableApp(&apps), S_OK);
    INmSharableApp* app = nullptr;
    ULONG got = 0;
    bool set = false;
    while (apps->Next(1, &app, &got) == S_OK && got == 1) {
      HWND hwnd = nullptr;
      app->GetHwnd(&hwnd);
      if (hwnd == window) set = app->SetState(state) == S_OK;
      app->Release();
    }
    apps->Release();
    // Fails if the window was not in the listing or SetState refused; otherwise the waits below
    // would only time out without saying why.
    ASSERT_TRUE(set);
  };
  EXPECT_EQ(stateIn(a, true), 0);
  setState(1);
  EXPECT_TRUE(PumpUntil([&] { return stateIn(b, false) == 1; }));
  EXPECT_EQ(stateIn(a, true), 1);
  setState(0);
  EXPECT_TRUE(PumpUntil([&] { return stateIn(b, false) == 0; }));
  EXPECT_EQ(stateIn(a, true), 0);
  // The exact text shows one line per change, in order, with a tab before the state; a repeated
  // report would fail here.
  EXPECT_EQ(ReadAll(qztest::Root() + "/t120share.log"), "Shared sheet\t1\nShared sheet\t0\n");
  DestroyWindow(window);

  // A leaves: B's conference goes idle.
  EXPECT_EQ(a->conference->Leave(), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return b->confSink->states.size() == 2; }));
  EXPECT_EQ(b->confSink->states.back(), NM_CONFERENCE_IDLE);
  call->Release();
}

TEST_F(T120Test, UnansweredCallIsRejectedAfterTheRingTime) {
  Side* a = Make(1);
  // Written after A's manager exists and before B's, so that B, the side that rings, starts with
  // the short time.
  SetDword(HKEY_LOCAL_MACHINE, kOwnKey, "RingTimeoutMs", 300);
  Side* b = Make(2);
  INmCall* call = Place(a, b);
  ASSERT_NE(call, nullptr);
  ASSERT_NE(b->call, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !a->callSink->states.empty(); }));
  EXPECT_EQ(a->callSink->states, std::vector<int>{NM_CALL_REJECTED});
  // Both ends see the rejection, and B's Accept after it must fail rather than revive the call.
  EXPECT_EQ(b->callSink->states, (std::vector<int>{NM_CALL_RING, NM_CALL_REJECTED}));
  EXPECT_EQ(b->call->Accept(), E_FAIL);
  call->Release();
}

TEST_F(T120Test, CancelEndsTheCallOnBothSides) {
  // Table: what ends the ringing call → the caller's states, the callee's states.
  enum End { kCalleeCancels, kCallerCancels, kCallerLeaves };
  const struct {
    End end;
    std::vector<int> caller, callee;
  } kRows[] = {{kCalleeCancels, {NM_CALL_REJECTED}, {NM_CALL_RING, NM_CALL_CANCELED}},
               {kCallerCancels, {NM_CALL_CANCELED}, {NM_CALL_RING, NM_CALL_CANCELED}},
               {kCallerLeaves, {NM_CALL_CANCELED}, {NM_CALL_RING, NM_CALL_CANCELED}}};
  int host = 0;
  for (const auto& row : kRows) {
    // Each row takes a fresh pair of hosts, 1 and 2, then 3 and 4, then 5 and 6, because the sides
    // of earlier rows stay open until TearDown.
    Side* a = Make(++host);
    Side* b = Make(++host);
    INmCall* call = Place(a, b);
    ASSERT_NE(call, nullptr);
    ASSERT_NE(b->call, nullptr);
    if (row.end == kCallerLeaves) {
      // Leaving the conference must take down the call still ringing on its behalf.
      EXPECT_EQ(a->conference->Leave(), S_OK);
    } else {
      EXPECT_EQ((row.end == kCallerCancels ? call : b->call)->Cancel(), S_OK);
    }
    EXPECT_TRUE(PumpUntil([&] {
      return a->callSink->states.size() == row.caller.size() && b->callSink->states.size() == row.callee.size();
    }));
    EXPECT_EQ(a->callSink->states, row.caller) << row.end;
    EXPECT_EQ(b->callSink->states, row.callee) << row.end;
    // The call was never accepted, so A's conference must not have reported any state, not even
    // idle.
    EXPECT_TRUE(a->confSink->states.empty());
    call->Release();
  }
}

TEST_F(T120Test, DisabledTcpipNeitherListensNorCalls) {
  Side* a = Make(1);
  // A was initialized while TCP was still allowed and B comes after the change. A's call must fail
  // all the same.
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Conferencing\\Transports\\TCPIP", "Disabled", 1);
  Side* b = Make(2);
  INmConference* conference = nullptr;
  // Making a conference needs no transport and still succeeds; only placing the call fails, and it
  // leaves the out pointer null.
  ASSERT_EQ(a->manager->CreateConference(&conference, "x", nullptr, 0), S_OK);
  INmCall* call = nullptr;
  EXPECT_EQ(a->manager->CreateCall(&call, NM_CALL_T120, NM_ADDR_IP, b->address.c_str(), conference), E_FAIL);
  EXPECT_EQ(call, nullptr);
  conference->Release();
}

// A peer speaking the wire by hand, from an address of the test's choosing.
class RawPeer {
 public:
  // The outcome of connect is stored for the test to assert, since a fatal assertion cannot be
  // used in a constructor.
  RawPeer(const std::string& from, const std::string& to) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    // The port is still 0 here, so the system picks one; only the source address matters, as that
    // is what the callee reports. The same structure is then refilled with the target and port
    // 1503, the T120Port that SetUp writes.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    a.sin_port = htons(1503);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { close(fd_); }
  // Whether the other end closed within a few seconds.
  bool WaitClosed() {
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    // Only an orderly close makes recv return 0. A timeout after 5 s or a reset gives -1 and a
    // waiting byte gives 1, and all of these count as not closed.
    return recv(fd_, &byte, 1, 0) == 0;
  }
  bool connected() const { return connected_; }
  void SendRaw(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // signal that would end the test process.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void Send(const qzt120::Record& r) {
    const std::string bytes = qzt120::Encode(r);
    // An empty encoding means the record could not be encoded, so nothing would have been sent.
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Sends a whole transfer as start, one chunk at offset 0 and end. Size and hash are given apart
  // from the data so that a test can make them disagree, as "short.txt" does by announcing 5 bytes
  // and sending 1.
  void SendFile(uint64_t id, const std::string& name, const std::string& data, const std::string& hash, uint64_t size) {
    using qzt120::FieldTag;
    qzt120::Record start{qzt120::RecordType::FileStart, {}};
    start.AddNumber(FieldTag::FileId, id);
    start.AddText(FieldTag::Name, name);
    start.AddNumber(FieldTag::Size, size);
    Send(start);
    qzt120::Record chunk{qzt120::RecordType::FileChunk, {}};
    chunk.AddNumber(FieldTag::FileId, id);
    chunk.AddNumber(FieldTag::Offset, 0);
    chunk.fields.push_back({static_cast<uint16_t>(FieldTag::Data), data});
    Send(chunk);
    qzt120::Record end{qzt120::RecordType::FileEnd, {}};
    end.AddNumber(FieldTag::FileId, id);
    end.fields.push_back({static_cast<uint16_t>(FieldTag::Hash), hash});
    Send(end);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(T120Test, HostileCallerCannotPlaceFilesOutsideTheFolderNorClaimAnAddress) {
  Side* b = Make(2);
  const std::string stranger = LoopbackAddress(LoopbackRange::T120, net_, 9);
  RawPeer peer(stranger, b->address);
  ASSERT_TRUE(peer.connected());
  // Files before the call is accepted are out of order and ignored.
  peer.SendFile(1, "early.txt", "x", Sha256("x"), 1);
  qzt120::Record call{qzt120::RecordType::Call, {}};
  // The name claims another address; GetAddress must still give the one the connection comes from.
  call.AddText(qzt120::FieldTag::Name, "10.0.0.1");
  peer.Send(call);
  ASSERT_TRUE(PumpUntil([&] { return b->call != nullptr; }));
  char address[64] = "";
  b->call->GetAddress(address, sizeof address);
  EXPECT_EQ(std::string(address), stranger);
  ASSERT_EQ(b->call->Accept(), S_OK);
  // Table of transfers that must leave nothing behind, then one that is kept.
  const struct {
    const char* name;
    std::string data, hash;
    uint64_t size;
  } kRows[] = {
      {"..\\..\\evil.txt", "e", Sha256("e"), 1},      {"C:\\evil.txt", "e", Sha256("e"), 1},
      {"sub/evil.txt", "e", Sha256("e"), 1},          {"bad\x01name.txt", "e", Sha256("e"), 1},
      {"hash.txt", "e", Sha256("other"), 1},          {"short.txt", "e", Sha256("e"), 5},
      {"huge.txt", "e", Sha256("e"), (300ull << 20)}, {"..", "e", Sha256("e"), 1},
  };
  // The rows take ids 11 to 18 and the good file 19, so none of them meets the early transfer's id
  // 1.
  uint64_t id = 10;
  for (const auto& row : kRows) peer.SendFile(++id, row.name, row.data, row.hash, row.size);
  // Sent last on the same connection: once this file exists, the records before it have been
  // handled, and the refused transfers have not cost the peer its connection.
  peer.SendFile(++id, "fine.txt", "ok", Sha256("ok"), 2);
  const std::string folder = Folder(b);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(folder + "/fine.txt"); }));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // The full listing also rules out early.txt and any partial file.
  EXPECT_EQ(names, std::vector<std::string>{"fine.txt"});
  EXPECT_FALSE(fs::exists(qztest::Root() + "/drive_c/evil.txt"));
  EXPECT_FALSE(fs::exists(qztest::Root() + "/evil.txt"));
}

TEST_F(T120Test, BrokenFramingEndsTheRingingCall) {
  Side* b = Make(2);
  RawPeer peer(LoopbackAddress(LoopbackRange::T120, net_, 9), b->address);
  ASSERT_TRUE(peer.connected());
  // A call record without any fields is enough to make B ring.
  peer.Send(qzt120::Record{qzt120::RecordType::Call, {}});
  ASSERT_TRUE(PumpUntil([&] { return b->call != nullptr; }));
  // A header claiming more than a record may hold ends the connection, and the ringing call with it.
  std::string bad = qzt120::Encode(qzt120::Record{qzt120::RecordType::Leave, {}});
  bad[8] = bad[9] = bad[10] = '\xff';
  peer.SendRaw(bad);
  // Two states are expected, RING and then CANCELED, the same as when a caller cancels.
  ASSERT_TRUE(PumpUntil([&] { return b->callSink->states.size() == 2; }));
  EXPECT_EQ(b->callSink->states.back(), NM_CALL_CANCELED);
  EXPECT_EQ(b->call->Accept(), E_FAIL);
}

TEST_F(T120Test, StalledTransfersAndRecordsAreDroppedOnThePlatformClock) {
  // From here the module's time moves only through Advance, so the limits can be tested without
  // waiting them out. PumpUntil keeps to real time.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Side* b = Make(2);
  RawPeer peer(LoopbackAddress(LoopbackRange::T120, net_, 9), b->address);
  ASSERT_TRUE(peer.connected());
  peer.Send(qzt120::Record{qzt120::RecordType::Call, {}});
  ASSERT_TRUE(PumpUntil([&] { return b->call != nullptr; }));
  ASSERT_EQ(b->call->Accept(), S_OK);
  // A transfer that stops after its first chunk: its partial file goes once the stall time passed.
  using qzt120::FieldTag;
  qzt120::Record start{qzt120::RecordType::FileStart, {}};
  start.AddNumber(FieldTag::FileId, 1);
  start.AddText(FieldTag::Name, "stalled.bin");
  start.AddNumber(FieldTag::Size, 100);
  peer.Send(start);
  qzt120::Record chunk{qzt120::RecordType::FileChunk, {}};
  chunk.AddNumber(FieldTag::FileId, 1);
  chunk.AddNumber(FieldTag::Offset, 0);
  chunk.fields.push_back({static_cast<uint16_t>(FieldTag::Data), std::string(10, 'p')});
  peer.Send(chunk);
  const std::string folder = Folder(b);
  auto entries = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
  };
  // Measures the folder's contents by size, so the test does not depend on the name a partial file
  // has.
  auto partialBytes = [&] {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.file_size();
    return n;
  };
  // The chunk must be on disk before the clock moves; otherwise the stall time could start later
  // than the test assumes.
  ASSERT_TRUE(PumpUntil([&] { return entries() == 1 && partialBytes() == 10; }));
  // 29 s without data must keep the partial file; 2 s more makes 31 s and must remove it, so the
  // limit lies between the two. The 500 ms pump gives a removal that comes too early the chance to
  // show.
  qz::clock::Advance(29000);
  Pump(500);
  EXPECT_EQ(entries(), 1u) << "not stalled yet";
  qz::clock::Advance(2000);
  EXPECT_TRUE(PumpUntil([&] { return entries() == 0; }));

  // A record begun and never finished ends its connection after 10 s: the member leaves.
  peer.SendRaw(qzt120::Encode(qzt120::Record{qzt120::RecordType::Leave, {}}).substr(0, 5));
  Pump(1000);  // read before the clock moves, so the record's deadline counts from now
  qz::clock::Advance(9000);
  Pump(500);
  EXPECT_EQ(b->confSink->states, std::vector<int>{NM_CONFERENCE_ACTIVE});
  // 9 s and then 2 s make 11 s, past the 10 s limit; at 9 s the conference had to be still active.
  qz::clock::Advance(2000);
  EXPECT_TRUE(PumpUntil([&] { return b->confSink->states.size() == 2; }));
  EXPECT_EQ(b->confSink->states.back(), NM_CONFERENCE_IDLE);

  // A connection that never calls is closed after the same 10 s.
  RawPeer silent(LoopbackAddress(LoopbackRange::T120, net_, 10), b->address);
  ASSERT_TRUE(silent.connected());
  Pump(1000);
  qz::clock::Advance(11000);
  // WaitClosed blocks this thread without pumping messages, so the close must come without its
  // help.
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_EQ(b->created.size(), 1u) << "only the first peer's call was heard of";
}

// A stand-in for kesh20.dll's data channel, registered as a built-in "kesh20.dll": the first two users
// are its two ends, each end's bytes go to the other on a thread of its own, in order, and bytes for an
// end nobody holds wait for it, as over the line.
class FakeChannel {
 public:
  static FakeChannel& Get() {
    // Made on the heap and never destroyed, because the detached worker thread goes on using it
    // until the process ends.
    static FakeChannel* channel = new FakeChannel;
    return *channel;
  }
  static void Register() {
    qz::RegisterBuiltinModule("kesh20.dll", {{"KESH_DataAttach", reinterpret_cast<void*>(&Attach)},
                                             {"KESH_DataDetach", reinterpret_cast<void*>(&Detach)},
                                             {"KESH_DataSend", reinterpret_cast<void*>(&Send)}});
  }
  void SetOpen(bool open) {
    // Goes through the same queue as the deliveries, so a change of state reaches the sinks on the
    // worker thread and in order with the bytes.
    Post([this, open] {
      // Locks are taken in the order calls_, then mutex_. calls_ stays held while the sinks are
      // called, so a Detach on another thread waits for them. mutex_ is let go first, so that a
      // sink may call Send.
      std::lock_guard calls(calls_);
      std::vector<KeshDataSink> sinks;
      {
        std::lock_guard lock(mutex_);
        open_ = open;
        for (End& e : ends_) {
          // Closing the line loses what was not yet delivered, so a later opening starts with
          // nothing waiting.
          if (!open) e.waiting.clear();
          if (e.token != 0) sinks.push_back(e.sink);
        }
      }
      for (const KeshDataSink& s : sinks) s.state(s.context, open ? 1 : 0);
    });
  }

 private:
  struct End {
    DWORD token = 0;
    KeshDataSink sink{};
    std::vector<uint8_t> waiting;
  };
  FakeChannel() {
    std::thread([this] {
      for (;;) {
        std::function<void()> f;
        {
          std::unique_lock lock(queueMutex_);
          wake_.wait(lock, [&] { return !queue_.empty(); });
          // The job is moved out and run without queueMutex_, so it may post further jobs itself.
          f = std::move(queue_.front());
          queue_.pop_front();
        }
        f();
      }
    }).detach();
  }
  void Post(std::function<void()> f) {
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back(std::move(f));
    }
    wake_.notify_all();
  }
  void Deliver(int end) {
    std::lock_guard calls(calls_);
    KeshDataSink sink{};
    std::vector<uint8_t> bytes;
    bool open;
    {
      std::lock_guard lock(mutex_);
      open = open_;
      // With nobody at this end or the line closed, the bytes stay where they are; the job that
      // Attach posts delivers them later.
      if (ends_[end].token == 0 || !open) return;
      sink = ends_[end].sink;
      // Takes everything that is waiting. After two sends of 4096 and 100 bytes, the first
      // delivery may carry all 4196 and the second then finds nothing, which is why empty
      // deliveries are skipped.
      bytes.swap(ends_[end].waiting);
    }
    if (!bytes.empty()) sink.data(sink.context, bytes.data(), bytes.size());
  }
  static DWORD Attach(const KeshDataSink* sink) {
    FakeChannel& c = Get();
    std::lock_guard lock(c.mutex_);
    for (int end = 0; end < 2; ++end) {
      if (c.ends_[end].token != 0) continue;
      // Tokens start at 1 and count up, so 0 can mark a free end and an old token does not match a
      // new holder. A third user finds no free end and gets 0.
      c.ends_[end].token = ++c.next_;
      c.ends_[end].sink = *sink;
      // Runs on the worker and needs mutex_, so it cannot go ahead until the new end is filled in.
      // The sink hears that the line is open before it gets the bytes that waited for it.
      c.Post([&c, end] {
        bool open;
        KeshDataSink s{};
        {
          std::lock_guard held(c.mutex_);
          open = c.open_;
          s = c.ends_[end].sink;
        }
        if (open) s.state(s.context, 1);
        c.Deliver(end);
      });
      return c.ends_[end].token;
    }
    return 0;
  }
  static int Detach(DWORD token) {
    FakeChannel& c = Get();
    // Waits for a delivery in progress on the worker, so the owner may drop its sink's context
    // once this returns, as Deliver then finds the token 0. The mutex is recursive so that a sink
    // may detach from inside its own callback.
    std::lock_guard calls(c.calls_);
    std::lock_guard lock(c.mutex_);
    for (End& e : c.ends_)
      if (e.token == token && token != 0) {
        // Only the token is cleared; bytes sent from now on gather for whoever takes this end
        // next.
        e.token = 0;
        return 0;
      }
    return -1;
  }
  static int Send(DWORD token, const BYTE* bytes, DWORD size) {
    FakeChannel& c = Get();
    std::lock_guard lock(c.mutex_);
    const int from = c.ends_[0].token == token ? 0 : c.ends_[1].token == token ? 1 : -1;
    // Token 0 needs its own check, because it would match an end that nobody holds.
    if (from < 0 || token == 0 || !c.open_) return -1;
    const int to = 1 - from;
    // Takes at most 4096 bytes and returns how many, so the sender has to go on from there: 10000
    // bytes need three calls, of 4096, 4096 and 1808.
    const DWORD take = std::min<DWORD>(size, 4096);
    c.ends_[to].waiting.insert(c.ends_[to].waiting.end(), bytes, bytes + take);
    c.Post([&c, to] { c.Deliver(to); });
    return static_cast<int>(take);
  }

  std::mutex mutex_;  // the ends
  // Guards queue_ alone, so posting a job never waits for a sink that is running.
  std::mutex queueMutex_;
  std::recursive_mutex calls_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  End ends_[2];
  DWORD next_ = 0;
  bool open_ = false;
};

TEST_F(T120Test, OnTheCallsDataChannelCallsThatCrossJoinOneConferenceAndFilesArriveOverIt) {
  FakeChannel::Register();
  FakeChannel& line = FakeChannel::Get();
  Side* a = Make(1);
  ASSERT_EQ(a->manager->CreateConference(&a->conference, "Data", nullptr, 0x31), S_OK);
  Advise(a->conference, INmConferenceNotify::kIid, a->confSink);
  INmCall* call = nullptr;
  // Only the channel's port names it; placed before it opens, the call waits for it; one at a time.
  EXPECT_EQ(a->manager->CreateCall(&call, NM_CALL_T120, NM_ADDR_PORT, "COM9", a->conference), E_FAIL);
  // Place is not used here, since it dials an IP address and waits for a ring, and this call has
  // to wait for a line that is still closed.
  ASSERT_EQ(a->manager->CreateCall(&call, NM_CALL_T120, NM_ADDR_PORT, "COM8", a->conference), S_OK);
  Advise(call, INmCallNotify::kIid, a->callSink);
  INmCall* second = nullptr;
  EXPECT_EQ(a->manager->CreateCall(&second, NM_CALL_T120, NM_ADDR_PORT, "COM8", a->conference), E_FAIL);
  line.SetOpen(true);
  // Gives A time to put its call on the line. B has not attached yet, so those bytes wait at the
  // free end until it does.
  Pump(200);

  // B starts once the channel is open and calls at once, as the far end of a telephone call does:
  // A's call, which waited on the line, crosses B's, and each end sees its own accepted.
  Side* b = Make(2);
  ASSERT_EQ(b->manager->CreateConference(&b->conference, "Data", nullptr, 0x31), S_OK);
  Advise(b->conference, INmConferenceNotify::kIid, b->confSink);
  INmCall* bCall = nullptr;
  ASSERT_EQ(b->manager->CreateCall(&bCall, NM_CALL_T120, NM_ADDR_PORT, "COM8", b->conference), S_OK);
  Advise(bCall, INmCallNotify::kIid, b->callSink);
  // Both sides called and neither called Accept; the crossing alone must join them, so created
  // stays empty at both ends.
  ASSERT_TRUE(PumpUntil([&] { return a->confSink->members == 1 && b->confSink->members == 1; }));
  for (Side* s : {a, b}) {
    EXPECT_EQ(s->callSink->states, std::vector<int>{kCallAccepted});
    EXPECT_EQ(s->callSink->accepted, 1);
    EXPECT_EQ(s->confSink->states, std::vector<int>{NM_CONFERENCE_ACTIVE});
    EXPECT_TRUE(s->created.empty()) << "no call rang";
    ASSERT_NE(s->confSink->files, nullptr);
  }

  // A file goes over the line whole, confined to B's folder.
  std::string bytes(100000, '\0');
  // i / 300 steps out of time with the 256-byte repeat of i * 11, so misplaced pieces change the
  // hash. At 4096 bytes a call, the file takes at least 25 sends.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + i / 300);
  { std::ofstream(qztest::Root() + "/drive_c/line.bin", std::ios::binary) << bytes; }
  IUnknown* transfer = nullptr;
  ASSERT_EQ(a->confSink->files->SendFile(&transfer, nullptr, "C:\\line.bin", 0), S_OK);
  if (transfer) transfer->Release();
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(Folder(b) + "/line.bin"); }, 20000));
  EXPECT_EQ(Sha256(ReadAll(Folder(b) + "/line.bin")), Sha256(bytes));

  // B leaves; A's next call rings at B from the channel's port, and B's accept joins them again.
  ASSERT_EQ(b->conference->Leave(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return a->confSink->states.size() == 2 && b->confSink->states.size() == 2; }));
  EXPECT_EQ(a->confSink->states.back(), NM_CONFERENCE_IDLE);
  Pump(300);  // the ended connection is taken down at both ends
  // The first call's reference is released before the variable is used for the next call.
  call->Release();
  call = nullptr;
  ASSERT_EQ(a->manager->CreateCall(&call, NM_CALL_T120, NM_ADDR_PORT, "COM8", a->conference), S_OK);
  // B has held no call until now, because the crossed calls were not announced to it, so any call
  // here is the new one.
  ASSERT_TRUE(PumpUntil([&] { return b->call != nullptr; }));
  char address[16] = "";
  ASSERT_EQ(b->call->GetAddress(address, sizeof address), S_OK);
  EXPECT_EQ(std::string(address), "COM8");
  ASSERT_EQ(b->call->Accept(), S_OK);
  // The third state is the second ACTIVE, after ACTIVE and IDLE: the same two conference objects
  // are used again.
  ASSERT_TRUE(PumpUntil([&] { return a->confSink->states.size() == 3 && b->confSink->states.size() == 3; }));
  EXPECT_EQ(a->confSink->states.back(), NM_CONFERENCE_ACTIVE);

  // The channel closes with the telephone call's video: both conferences end.
  line.SetOpen(false);
  // Neither side leaves here; losing the line alone must bring the fourth state, IDLE, at both
  // ends.
  ASSERT_TRUE(PumpUntil([&] { return a->confSink->states.size() == 4 && b->confSink->states.size() == 4; }));
  EXPECT_EQ(a->confSink->states.back(), NM_CONFERENCE_IDLE);
  EXPECT_EQ(b->confSink->states.back(), NM_CONFERENCE_IDLE);
  call->Release();
  bCall->Release();
}

}  // namespace
