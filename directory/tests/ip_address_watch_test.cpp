// The local-address rules and the polling watcher, with a resolver of the test's own and the
// stand-in dial-up service; the watcher runs in virtual time, so its 2.5 s period costs no real time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_resolver.h"
#include "ip_address_watch.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "net/winsock.h"
#include "network_install.h"
#include "shellbase/property_store.h"
#include "rassim.h"
#include "registry/registry.h"
#include "shellbase/shell_store.h"
#include "user/user.h"

namespace {

using qztest::Ip;

// Tests of how the local address is chosen and how a change of it reaches the owner. The choice is
// tested by calling CIpAddressWnd directly, with the host's list from the fake resolver and the
// rules from a shell store. The watcher tests start a worker that polls the same resolver, and its
// notifications reach Owner only while the test thread serves messages. So a test changes the
// list, pumps for some virtual time and then counts the calls. The resolver and Windows Sockets
// must be set up before any query.
constexpr char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The shell store with the two address settings, set before a watcher reads them.
class ShellSettings {
 public:
  // The store gets a raw pointer to a member, so this object must outlive every object that reads
  // the settings. Both properties are created with defaults first and then set to the values of
  // the case.
  ShellSettings(int ignoreBroadcast, const char* ignored) : store_("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell") {
    store_.CreateInt(1601, 1, 4, "IgnoreBroadcastInterfaces", nullptr);
    store_.CreateString(1602, "", 4, "IgnoreInterface", nullptr);
    store_.SetInt(nullptr, 1601, ignoreBroadcast);
    store_.SetString(nullptr, 1602, ignored);
    SetShellStore(&store_);
  }
  // The pointer is withdrawn before store_ is destroyed, as a destructor's body runs ahead of its
  // members' destructors.
  ~ShellSettings() { SetShellStore(nullptr); }

 private:
  CPropertyStore store_;
};

// The program starts Windows Sockets once for the process; queries of objects without Init rely on it.
class IpAddressTest : public testing::Test {
 protected:
  void SetUp() override {
    qz::net::SetResolver(resolver_);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override {
    WSACleanup();
    qz::net::SetResolver(nullptr);
  }
  // Ownership is shared with the network layer, and the test keeps this handle to change the list
  // while a worker is running.
  std::shared_ptr<qztest::FakeResolver> resolver_ = std::make_shared<qztest::FakeResolver>();
};

TEST_F(IpAddressTest, LocalAddressRules) {
  struct Case {
    const char* what;
    std::vector<uint32_t> list;
    int ignoreBroadcast;
    const char* ignored;
    const char* expected;
  } cases[] = {
      {"loopback is never the address", {Ip(192, 168, 1, 5), Ip(127, 0, 0, 1)}, 1, "", "192.168.1.5"},
      {"the one listed last wins", {Ip(192, 168, 1, 5), Ip(10, 0, 0, 7)}, 1, "", "10.0.0.7"},
      {"0.0.0.0 skipped while broadcast interfaces are ignored", {Ip(0, 0, 0, 0)}, 1, "", ""},
      {"a first number below 8 skipped likewise", {Ip(10, 0, 0, 7), Ip(5, 1, 2, 3)}, 1, "", "10.0.0.7"},
      {"both are candidates otherwise", {Ip(5, 1, 2, 3)}, 0, "", "5.1.2.3"},
      {"0.0.0.0 too", {Ip(0, 0, 0, 0)}, 0, "", "0.0.0.0"},
      {"the ignored address as the only other one", {Ip(127, 0, 0, 1), Ip(10, 0, 0, 7)}, 1, "10.0.0.7", ""},
      {"no addresses", {}, 1, "", ""},
  };
  for (const Case& c : cases) {
    ShellSettings settings(c.ignoreBroadcast, c.ignored);
    resolver_->SetAddresses(c.list);
    CIpAddressWnd wnd;
    // The junk shows that a search without a result empties the string.
    CString address = "junk";
    wnd.GetLocalAddress(address);
    EXPECT_STREQ(address, c.expected) << c.what;
  }
}

TEST_F(IpAddressTest, DialUpAddressWinsAndAddressesAreCounted) {
  ASSERT_TRUE(qztest::InstallDialUpModules());
  ASSERT_TRUE(qz::rassim::AddEntry({"Office", "555-0100", "10.64.0.9", 0, 33600}));
  resolver_->SetAddresses({Ip(10, 64, 0, 9), Ip(127, 0, 0, 1), Ip(192, 168, 1, 5)});
  CIpAddressWnd wnd;
  ASSERT_TRUE(wnd.Init());
  CString address;
  EXPECT_TRUE(wnd.GetDialUpAddress(address));
  EXPECT_STREQ(address, "");  // no connection is a success with no address
  wnd.GetLocalAddress(address);
  EXPECT_STREQ(address, "192.168.1.5");

  ASSERT_EQ(qz::rassim::Connect("Office", nullptr), 0u);
  EXPECT_TRUE(wnd.GetDialUpAddress(address));
  EXPECT_STREQ(address, "10.64.0.9");
  // The host list has not changed since the last query; only the connection makes this address win
  // over the one listed last.
  wnd.GetLocalAddress(address);
  EXPECT_STREQ(address, "10.64.0.9");
  EXPECT_TRUE(wnd.HasAddress());
  // Three addresses are listed, loopback among them, and the count must be 2 although the dial-up
  // address is also one of those listed.
  EXPECT_EQ(wnd.CountAddresses(), 2);
  wnd.Cleanup();
}

TEST_F(IpAddressTest, InitFailsWithoutTheDialUpService) {
  CIpAddressWatch watch(nullptr);
  EXPECT_FALSE(watch.Init());
  EXPECT_FALSE(watch.Start());
}

// Reads EnableAutodial as a resolution sees it.
std::string AutodialNow() {
  // The result is the number as text, or a word that tells a missing key from a missing value, so
  // one string comparison covers all outcomes.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != 0) return "no key";
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExA(key, "EnableAutodial", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == 0 ? std::to_string(value) : "missing";
}

TEST_F(IpAddressTest, AutodialIsOffOnlyWhileTheHostNameResolves) {
  // Only a stored 1 is switched to 0 and put back. Other numbers stay as they are, and a missing
  // value must not be created.
  struct Case {
    const char* stored;  // null: no value
    const char* during;
    const char* after;
  } cases[] = {{"1", "0", "1"}, {"0", "0", "0"}, {"2", "2", "2"}, {nullptr, "missing", "missing"}};
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        0);
    // The value left by the case before must go, or the case without a value would not test
    // anything.
    RegDeleteValueA(key, "EnableAutodial");
    if (c.stored) {
      const DWORD v = static_cast<DWORD>(std::stoul(c.stored));
      RegSetValueExA(key, "EnableAutodial", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    RegCloseKey(key);
    std::string seen;
    // The hook runs inside Resolve, the one moment when the temporary value can be seen.
    resolver_->OnResolve([&] { seen = AutodialNow(); });
    resolver_->SetAddresses({Ip(192, 168, 1, 5)});
    CIpAddressWnd wnd;
    CString address;
    wnd.GetLocalAddress(address);
    EXPECT_EQ(seen, c.during) << (c.stored ? c.stored : "none");
    EXPECT_EQ(AutodialNow(), c.after) << (c.stored ? c.stored : "none");
    {
      // Two holders at once: the value comes back only when the last one goes.
      CAutodialGuard outer;
      { CAutodialGuard inner; }
      // The inner guard has gone but the outer one still holds, so the value must not be back at 1
      // yet.
      if (c.stored && std::string(c.stored) == "1") {
        EXPECT_EQ(AutodialNow(), "0");
      }
    }
    EXPECT_EQ(AutodialNow(), c.after);
    // The hook refers to a local of this round, so it must be removed before the round ends.
    resolver_->OnResolve(nullptr);
  }
}

// The main dialog's side: records each notification with the thread and the time it came on.
class Owner : public IIpAddressNotify {
 public:
  struct Call {
    std::string address;
    DWORD thread;
    ULONGLONG at;
  };
  BOOL OnLocalAddressChanged(LPCSTR address) override {
    calls.push_back({address, GetCurrentThreadId(), GetTickCount64()});
    // With refusals at 2, the answers are FALSE, FALSE and then TRUE from there on; the count
    // going below zero does no harm.
    return refusals-- > 0 ? FALSE : TRUE;
  }
  std::vector<Call> calls;
  int refusals = 0;
};

class RecordingWatch : public CIpAddressWatch {
 public:
  using CIpAddressWatch::CIpAddressWatch;
  std::vector<WPARAM> wParams;

 protected:
  LRESULT OnIpCallback(WPARAM wParam) override {
    // Recorded before the base class acts, so a callback that never reaches the owner still leaves
    // a trace.
    wParams.push_back(wParam);
    return CIpAddressWatch::OnIpCallback(wParam);
  }
};

// Serves the UI thread's messages for `ms` of platform time.
void PumpFor(DWORD ms) {
  // Without a window the system picks the timer's id, so the returned one is needed to recognise
  // the message below.
  const UINT_PTR timer = SetTimer(nullptr, 0, ms, nullptr);
  MSG msg;
  // Messages sent by another thread are delivered inside this call, which is how a worker's
  // notification gets in while the loop waits.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.wParam == timer) break;
    DispatchMessageA(&msg);
  }
  // The timer would go on firing and leave stray messages for the next pump.
  KillTimer(nullptr, timer);
}

class IpAddressWatchTest : public IpAddressTest {
 protected:
  void SetUp() override {
    IpAddressTest::SetUp();
    ASSERT_TRUE(qztest::InstallDialUpModules());
    resolver_->SetAddresses({Ip(192, 168, 1, 5)});
  }
  // As a member, the virtual clock is in force before SetUp and until after TearDown, so all of a
  // watcher's life falls within it.
  qz::Clock::Scope clock_{qz::ClockMode::Virtual};
  Owner owner_;
};

TEST_F(IpAddressWatchTest, ReportsAChangedAddressOnceOnTheUiThread) {
  RecordingWatch watch(&owner_);
  const ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(watch.Start());
  PumpFor(10000);
  EXPECT_TRUE(owner_.calls.empty());

  resolver_->SetAddresses({Ip(10, 0, 0, 7)});
  PumpFor(10000);
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(owner_.calls[0].address, "10.0.0.7");
  EXPECT_EQ(owner_.calls[0].thread, GetCurrentThreadId());
  EXPECT_EQ((owner_.calls[0].at - start) % 2500, 0u) << "on a poll";

  resolver_->SetAddresses({});
  PumpFor(10000);
  ASSERT_EQ(owner_.calls.size(), 2u);
  EXPECT_EQ(owner_.calls[1].address, "");
  // The parameter is 1 when there is an address and 0 when there is none.
  EXPECT_EQ(watch.wParams, (std::vector<WPARAM>{1, 0}));
  watch.Stop();
  // Three pumps of 10000 ms make up the whole time, so Stop must not use any.
  EXPECT_EQ(GetTickCount64() - start, 30000u);
}

TEST_F(IpAddressWatchTest, RefusedChangeComesAgainEveryPollUntilTaken) {
  owner_.refusals = 2;
  CIpAddressWatch watch(&owner_);
  ASSERT_TRUE(watch.Start());
  PumpFor(1000);  // the worker's first look
  resolver_->SetAddresses({Ip(10, 0, 0, 7)});
  // This is time for six polls, but two refusals and one acceptance make three calls; once taken,
  // the change is not reported again.
  PumpFor(15000);
  ASSERT_EQ(owner_.calls.size(), 3u);
  EXPECT_EQ(owner_.calls[1].at - owner_.calls[0].at, 2500u);
  EXPECT_EQ(owner_.calls[2].at - owner_.calls[1].at, 2500u);
  for (const auto& c : owner_.calls) EXPECT_EQ(c.address, "10.0.0.7");
  watch.Stop();
}

TEST_F(IpAddressWatchTest, ChangedHostListWithTheSameAddressIsReported) {
  CIpAddressWatch watch(&owner_);
  ASSERT_TRUE(watch.Start());
  PumpFor(5000);
  resolver_->SetAddresses({Ip(127, 0, 0, 1), Ip(192, 168, 1, 5)});
  PumpFor(10000);
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(owner_.calls[0].address, "192.168.1.5");
  watch.Stop();
}

TEST_F(IpAddressWatchTest, StopIsPromptWhileANotificationWaitsForTheUiThread) {
  RecordingWatch watch(&owner_);
  ASSERT_TRUE(watch.Start());
  PumpFor(1000);
  resolver_->SetAddresses({Ip(10, 0, 0, 7)});
  // The UI thread does not serve messages: the worker's notification waits in its send.
  Sleep(3000);
  // The list changed at 1000 ms and the sleep lasted until 4000, so the poll at 2500 has found the
  // change and its notification is pending.
  const ULONGLONG before = GetTickCount64();
  watch.Stop();
  EXPECT_LT(GetTickCount64() - before, 100u);
  EXPECT_EQ(watch.wParams, (std::vector<WPARAM>{1})) << "the pending notification was answered by Stop";
  EXPECT_TRUE(owner_.calls.empty()) << "a stopping watcher tells its owner nothing";

  // It can start again, and reports the address it now finds changed from its first look.
  ASSERT_TRUE(watch.Start());
  PumpFor(1000);
  resolver_->SetAddresses({Ip(10, 0, 0, 8)});
  PumpFor(5000);
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(owner_.calls[0].address, "10.0.0.8");
  watch.Stop();
}

}  // namespace
