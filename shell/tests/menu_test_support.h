// What the menus' tests share: the program's own resource module, a shell store with every property
// the menus read (all 0 unless a test sets them), a host answering from plain fields, and readers of
// a menu's items.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/afxwin.h"
#include "menu_host.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace menutest {

// The defaults describe a host with no connection that still permits snapshots, removing video and
// full screen. Changing a field does not touch the store, so a test that reopens a menu afterwards
// must also change a property or call BumpChangeCount.
struct FakeHost : IMenuHost {
  bool internet = false, active = false, activeInternet = false, activePots = false, notVoice = false,
       callActive = false, canSnapshot = true, cameraDuringVideo = false, canRemoveVideo = true, canAdjust = false,
       fullScreen = true;
  DWORD maxBandwidth = 0;
  // Collects addresses in the order they were requested, and nothing is really opened. A test with
  // several steps clears it itself.
  std::vector<std::string> opened;
  int positioned = 0;

  bool HasInternetConnection() const override { return internet; }
  bool HasActiveConnection() const override { return active; }
  bool IsActiveInternet() const override { return activeInternet; }
  bool IsActivePots() const override { return activePots; }
  bool IsNotVoiceCall() const override { return notVoice; }
  bool IsCallActive() const override { return callActive; }
  bool CanEnterSnapshotView() const override { return canSnapshot; }
  bool AllowCameraControlsDuringVideo() const override { return cameraDuringVideo; }
  bool ActiveCanRemoveVideo() const override { return canRemoveVideo; }
  bool InternetCanAdjustBandwidth() const override { return canAdjust; }
  DWORD InternetMaxBandwidth() const override { return maxBandwidth; }
  bool RemoteCanShowFullScreen() const override { return fullScreen; }
  // A value-initialized result, so the speed-dial menu is built from empty facts.
  SpeedDialMenuFacts SpeedDialFacts() const override { return {}; }
  int OpenUrl(LPCSTR address) override {
    opened.emplace_back(address);
    return 1;
  }
  void PositionMenuFrame() override { ++positioned; }
};

// The menus' properties; the web pages' addresses as strings.
inline constexpr WORD kIntProperties[] = {
    1,    2,    3,    16,   18,   19,   1001, 1012, 1013, 1020, 1032, 1200, 1500, 1600, 1700, 2102,
    2202, 2402, 2410, 4010, 4011, 5000, 5101, 10005, 10060, 10095, 30030};
// The flags are created as integers like the rest and start at 0, so no item is disabled by them
// until a test sets one.
inline constexpr WORD kFlagProperties[] = {30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008,
                                           30009, 30010, 30011, 30012, 30013, 30014, 30015, 30016, 30017};

// Owns the store and the host that the tests share. gtest builds a new fixture object for each
// test, so property values and host fields do not leak from one to the next.
class MenuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA((std::string("Z:") + QZRESEN_FILE).c_str());
    ASSERT_TRUE(module_) << QZRESEN_FILE;
    // From here on, resource lookups such as ResourceString read from the loaded module, so
    // expected texts come from the same place as the menus.
    AfxSetResourceHandle(module_);
    for (WORD id : kIntProperties) store_.CreateInt(id, 0, 0, nullptr, nullptr);
    for (WORD id : kFlagProperties) store_.CreateInt(id, 0, 0, nullptr, nullptr);
    // State 1 is the idle state, the starting point for tests that set no call state.
    store_.SetInt(nullptr, shellid::kCallState, 1);
    store_.CreateString(shellid::kHomePageURL, "http://home.example/", 0, nullptr, nullptr);
    store_.CreateString(shellid::kGetCameraURL, "http://camera.example/", 0, nullptr, nullptr);
    store_.CreateString(shellid::kLatestHelpURL, "http://help.example/", 0, nullptr, nullptr);
    store_.CreateString(shellid::kProcessorHomePageURL, "http://processor.example/", 0, nullptr, nullptr);
    // Published only after the properties exist, so whoever asks for the shell store finds it
    // filled. TearDown withdraws the pointer before store_ is destroyed.
    SetShellStore(&store_);
  }
  void TearDown() override {
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
  }
  // Fails the test when the store refuses the value. A gtest assertion leaves only the function it
  // stands in, so the calling test carries on after such a failure.
  void Set(WORD id, int value) { ASSERT_TRUE(store_.SetInt(nullptr, id, value)) << id; }

  HMODULE module_ = nullptr;
  CPropertyStore store_{"SOFTWARE\\Qz\\MenuTest"};
  FakeHost host_;
};

// The program's application object, whose main window the menus report to.
inline CWinApp& App() {
  static CWinApp app("menus");
  return app;
}

// The item's state bits (MF_GRAYED, MF_CHECKED) by command; 0xFFFFFFFF when it is not there.
inline UINT State(HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND); }
inline bool Present(HMENU menu, UINT id) { return State(menu, id) != 0xFFFFFFFFu; }
// Also false for a missing item, so a test that cares about the difference checks Present as well.
inline bool Enabled(HMENU menu, UINT id) { return Present(menu, id) && !(State(menu, id) & MF_GRAYED); }
// The check for presence matters here: the missing-item value has all bits set, MF_CHECKED among
// them, and would otherwise read as checked.
inline bool Checked(HMENU menu, UINT id) { return Present(menu, id) && (State(menu, id) & MF_CHECKED); }
// A position that does not exist gives all bits set and so counts as not enabled. For a sub-menu
// the item count sits in the high byte, clear of the grey bit.
inline bool EnabledAt(HMENU menu, UINT position) {
  return !(GetMenuState(menu, position, MF_BYPOSITION) & MF_GRAYED);
}
inline std::string TextAt(HMENU menu, UINT position) {
  char text[256] = {};
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}
// The buffer starts zeroed, so an identifier without a string yields an empty text.
inline std::string ResourceString(UINT id) {
  char text[256] = {};
  LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

}  // namespace menutest
