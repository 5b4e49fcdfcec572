// Two data-conference controllers through the real conferencing module (qzt120.dll, built beside this
// test): each bridge's manager is made while the root's address names its own loopback address, so the
// two talk over TCP as two machines would. A's files reach B's receive folder; a stranger's call is
// turned away by B's bridge; a stop on A ends B's conference, and B listens again. The same between two
// processes, B a child of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "call_dialogs_test_support.h"
#include "data_conference.h"
#include "com/inproc.h"
#include "kernel/drivemap.h"
#include "net/rootaddress.h"
#include "shellbase/shell_ids.h"
#include "test_env.h"
#include "loopback.h"

namespace {

using namespace calltest;
using namespace shellid;
namespace fs = std::filesystem;

void SetText(HKEY root, const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Answers every send dialog that comes up, inside whatever loop runs it (its file name, then OK), and
// every message box (its text, then OK), so that a failure shows as one and never waits.
std::vector<std::string> g_offered, g_boxes;
void AnswerSendDialogs(HWND, UINT, UINT_PTR, DWORD) {
  const HWND dlg = ::GetActiveWindow();
  if (dlg == nullptr) return;
  if (Item(dlg, kMessageBoxTextId) != nullptr) {
    g_boxes.push_back(Text(dlg, kMessageBoxTextId));
    ::PostMessage(dlg, WM_COMMAND, IDOK, 0);
    return;
  }
  if (Item(dlg, 1167) == nullptr || Item(dlg, 1169) == nullptr) return;
  g_offered.push_back(Text(dlg, 1167));
  Click(dlg, IDOK);
}

class DataConfModule : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    CoInitialize(nullptr);
    g_offered.clear();
    g_boxes.clear();
    DeclareShellProperties(store, ShellCatalogueContext{});
    store.SetInt(nullptr, kDataConfEnabled, 1);
    store.SetInt(nullptr, kVerifyNetMeetingVersion, 0);
    store.SetString(nullptr, kUserFirstName, "Ann");
    store.SetString(nullptr, kUserLastName, "Lind");
    store.SetString(nullptr, kEmailAddress, "ann@example.org");
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{068B0700-718C-11D0-8B1A-00A0C91BC90E}\\InprocServer32", REG_SZ,
                           "qzt120.dll", 10),
              ERROR_SUCCESS);
    // The conferencing program set up already, so its start does not look for a sound card.
    SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\User Location Service\\Client", "User Name", "Ann Lind");
    SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\Conferencing\\Audio Control", "WaveIn Device Name", "Card");
    timer = SetTimer(nullptr, 0, 20, AnswerSendDialogs);
  }
  void TearDown() override {
    KillTimer(nullptr, timer);
    for (auto& c : confs) c.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
    EXPECT_EQ(g_boxes, std::vector<std::string>{});
    DialogTest::TearDown();
  }
  // A controller listening at 127.37.<net>.<host>, with `peer` as its call's other end and C:\desk<host>
  // as its desktop, where the conferencing settings put received files.
  CDataConference* Listen(int net, int host, const std::string& peer) {
    const std::string own = qztest::LoopbackAddress(qztest::LoopbackRange::T120, net, host);
    SetText(HKEY_LOCAL_MACHINE, qz::net::kRootNetworkKey, qz::net::kRootAddressValue, own);
    const std::string desk = "C:\\desk" + std::to_string(net) + "_" + std::to_string(host);
    CreateDirectoryA(desk.c_str(), nullptr);
    SetText(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop",
            desk);
    confs.push_back(std::make_unique<CDataConference>(main.GetSafeHwnd()));
    CDataConference* c = confs.back().get();
    c->SetAddress(peer.c_str());
    c->OnEvent(CDataConference::kInternetReady);
    EXPECT_EQ(c->GetState(), CDataConference::kListening);
    return c;
  }
  static std::string Address(int net, int host) {
    return qztest::LoopbackAddress(qztest::LoopbackRange::T120, net, host);
  }

  std::vector<std::unique_ptr<CDataConference>> confs;
  UINT_PTR timer = 0;
};

TEST_F(DataConfModule, FilesGoToThePeerAndAStopEndsItsConference) {
  const int net = 200;
  CDataConference* b = Listen(net, 2, Address(net, 1));
  CDataConference* a = Listen(net, 1, Address(net, 2));
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  { std::ofstream(qz::ToHostPath("C:\\report.bin"), std::ios::binary) << bytes; }
  const char list[] = "C:\\report.bin\0";
  EXPECT_EQ(a->SendFileList(list, sizeof list), 1);
  EXPECT_EQ(a->GetState(), CDataConference::kCalling);
  const std::string received = qz::ToHostPath("C:\\desk200_2\\report.bin");
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(received); }));
  EXPECT_EQ(a->GetState(), CDataConference::kActive);
  EXPECT_EQ(b->GetState(), CDataConference::kActive);
  EXPECT_EQ(g_offered, std::vector<std::string>{"report.bin"});
  std::ifstream in(received, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  a->OnEvent(CDataConference::kStop);
  EXPECT_EQ(a->GetState(), CDataConference::kIdle);
  // B hears the conference end and listens again.
  EXPECT_TRUE(PumpUntil([&] { return b->GetState() == CDataConference::kListening; }));
}

TEST_F(DataConfModule, AStrangersCallReachesNobody) {
  const int net = 201;
  // B expects its peer at .1; the stranger at .3 calls it.
  CDataConference* b = Listen(net, 2, Address(net, 1));
  CDataConference* stranger = Listen(net, 3, Address(net, 2));
  const char list[] = "C:\\stranger.bin\0";
  { std::ofstream(qz::ToHostPath("C:\\stranger.bin"), std::ios::binary) << "x"; }
  EXPECT_EQ(stranger->SendFileList(list, sizeof list), 1);
  // The stranger's call ends (B's bridge cancels it) and B stays listening with nothing received.
  EXPECT_TRUE(PumpUntil([&] { return stranger->GetState() != CDataConference::kCalling; }));
  EXPECT_NE(stranger->GetState(), CDataConference::kActive);
  EXPECT_EQ(b->GetState(), CDataConference::kListening);
  EXPECT_FALSE(fs::exists(qz::ToHostPath("C:\\desk201_2\\stranger.bin")));
}

// B in a process of its own: the fixture's set-up outside a test, then listening until the file came and
// the conference ended. 0 when B was active, kept the file and listens again.
class PeerProcess : public DataConfModule {
 public:
  void TestBody() override {}
  int Run(int net) {
    SetUp();
    CDataConference* b = Listen(net, 2, Address(net, 1));
    std::ofstream(qz::ToHostPath("C:\\peer_ready")) << "ready";
    bool active = false;
    const bool ended = PumpUntil(
        [&] {
          active |= b->GetState() == CDataConference::kActive;
          return active && b->GetState() == CDataConference::kListening;
        },
        60000);
    const bool kept = fs::exists(qz::ToHostPath("C:\\desk" + std::to_string(net) + "_2\\report.bin"));
    TearDown();
    return ended && kept && !HasFailure() ? 0 : 1;
  }
};

QZTEST_CHILD_ROLE(conference_peer) {
  PeerProcess peer;
  return peer.Run(std::stoi(args.at(0)));
}

TEST_F(DataConfModule, BetweenTwoProcessesTheFileArrivesAndBothConferencesEnd) {
  const int net = 202;
  fs::remove(qz::ToHostPath("C:\\peer_ready"));
  const int child = qztest::SpawnSelf("conference_peer", {std::to_string(net)});
  // B's manager has read the root's address before A's start writes its own.
  ASSERT_TRUE(PumpUntil([] { return fs::exists(qz::ToHostPath("C:\\peer_ready")); }, 30000));
  CDataConference* a = Listen(net, 1, Address(net, 2));
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  { std::ofstream(qz::ToHostPath("C:\\report.bin"), std::ios::binary) << bytes; }
  const char list[] = "C:\\report.bin\0";
  EXPECT_EQ(a->SendFileList(list, sizeof list), 1);
  const std::string received = qz::ToHostPath("C:\\desk202_2\\report.bin");
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(received); }, 30000));
  EXPECT_EQ(a->GetState(), CDataConference::kActive);
  std::ifstream in(received, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  a->OnEvent(CDataConference::kStop);
  const int status = qztest::WaitChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
