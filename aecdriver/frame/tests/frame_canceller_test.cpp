// The frame's use of the echo canceller, with a stand-in canceller that reports its calls: made at
// open when CALLCORE is set and given SETMODE, reset at close and destroyed; the vendor items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kshost.h"
#include "test_env.h"

namespace {

// The tests use item 2 of this set to hand the canceller a mode and item 3 to read a 16-byte
// record back.
const GUID kVendorSet = {0xE3DCA760, 0xACB2, 0x11D1, {0x95, 0xBF, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0x47}};
const char kServiceAnsi[] = "SYSTEM\\CurrentControlSet\\Services\\hushwell";

// Appends in print order, so the string compares as one exact sequence of calls. The context must
// be a std::string.
void Capture(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

class FrameCanceller : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attached before the load so that nothing the driver prints from then on is missed.
    qz::kernelmode::SetDebugSink(Capture, &calls_);
    const std::string self = qztest::SelfPath();
    // The driver module is looked for in the directory of the running test binary.
    ASSERT_EQ(host_.Load(self.substr(0, self.rfind('/')) + "/hushwell_testaec.sys"), STATUS_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceAnsi, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    // The loader keeps one bus driver object for the process, made at the first device added.
    for (const auto& [tag, count] : host_.Unload()) {
      // Exactly one such block is let through; a second one under the same tag would be reported.
      if (tag == qz::kernelmode::Tag("IoDr") && count == 1) continue;
      ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
    }
    EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u);
    // The sink holds a pointer to a member of this fixture, so it is detached before the fixture
    // is destroyed.
    qz::kernelmode::SetDebugSink(nullptr, nullptr);
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on with the
  // failure recorded.
  void SetDword(const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  }
  // Sends one item of the vendor set to the filter, with node 0, and returns its status. The byte
  // count is stored only when the caller passes a place for it.
  NTSTATUS Vendor(HANDLE filter, ULONG id, ULONG verb, void* data, ULONG length, ULONG_PTR* information = nullptr) {
    const KSP_NODE property = {{kVendorSet, id, verb}, 0, 0};
    const kshost::Answer a = host_.Property(filter, &property, sizeof property, data, length);
    if (information != nullptr) *information = a.information;
    return a.status;
  }
  std::string calls_;
  kshost::Host host_;
  HKEY key_ = nullptr;
};

TEST_F(FrameCanceller, MadeAtOpenWithTheConfiguredModeAndGoneAtClose) {
  struct Case {
    const char* label;
    DWORD callCore;
    DWORD setMode;
    std::string calls;  // at open, then at close
  };
  const std::string create = "create \\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\hushwell;";
  // The open must succeed in each row. SETMODE 0 means no mode call is made at all, 12 is passed
  // on and its refusal ignored, and with CALLCORE 0 the canceller is never touched, so nothing is
  // printed.
  const Case cases[] = {
      {"defaults", 1, 3, create + "mode 3;" + "reset;destroy;"},
      {"mode 0 keeps the canceller's own", 1, 0, create + "reset;destroy;"},
      {"a refused mode does not fail the open", 1, 12, create + "mode 12;" + "reset;destroy;"},
      {"no canceller", 0, 3, ""},
  };
  for (const Case& c : cases) {
    // Both values are written before the open, which is when the frame picks them up; each round
    // opens a new filter.
    SetDword("CALLCORE", c.callCore);
    SetDword("SETMODE", c.setMode);
    // Drops what was printed before this round, so the comparison sees one open and one close.
    calls_.clear();
    HANDLE filter = nullptr;
    ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS) << c.label;
    EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS) << c.label;
    EXPECT_EQ(calls_, c.calls) << c.label;
    EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u) << c.label;
  }
}

TEST_F(FrameCanceller, VendorItemsReachTheCanceller) {
  HANDLE filter = nullptr;
  ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS);
  struct Case {
    DWORD mode;
    NTSTATUS status;
    DWORD modeAfter;
  };
  // The rows share one filter, so modeAfter carries over: 10 is taken, 12 and 7 are refused and
  // leave 10 in force, then 2 replaces it.
  const Case cases[] = {
      {10, STATUS_SUCCESS, 10}, {12, STATUS_UNSUCCESSFUL, 10}, {7, STATUS_UNSUCCESSFUL, 10}, {2, STATUS_SUCCESS, 2}};
  for (const Case& c : cases) {
    DWORD mode = c.mode;
    EXPECT_EQ(Vendor(filter, 2, KSPROPERTY_TYPE_SET, &mode, 4), c.status) << c.mode;
    DWORD record[4] = {};
    ULONG_PTR information = 0;
    ASSERT_EQ(Vendor(filter, 3, KSPROPERTY_TYPE_GET, record, sizeof record, &information), STATUS_SUCCESS) << c.mode;
    EXPECT_EQ(information, 16u);
    // The first DWORD of the record is its own size and the second the mode in force, which shows
    // whether a refused set changed anything.
    EXPECT_EQ(record[0], 16u);
    EXPECT_EQ(record[1], c.modeAfter) << c.mode;
  }
  EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS);
}

}  // namespace
