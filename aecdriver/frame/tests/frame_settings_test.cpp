// The frame's settings read from the service key on the real kernel registry.
#include "frame/frame_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "host/kernel_host.h"
#include "kernelmode/kernel.h"

namespace hwframe {
namespace {

// The Win32 form of the path, used to write values; kKernelPath names the same key in the form the
// kernel's registry calls take.
const char kServiceAnsi[] = "SYSTEM\\CurrentControlSet\\Services\\hushwell";
const char kKernelPath[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\hushwell";

struct Expected {
  const char* name;
  // A pointer to member lets one loop check each setting through `s.*e.field`.
  DWORD FrameSettings::*field;
  DWORD byDefault;
};
// Typed from the settings table, independent of the reader's own.
const Expected kDefaults[] = {
    {"CALLCORE", &FrameSettings::callCore, 1},
    {"SETMODE", &FrameSettings::setMode, 3},
    {"IOTIMER", &FrameSettings::ioTimer, 0},
    {"LATENCY", &FrameSettings::latency, 180},
    {"INJECTCOUNT", &FrameSettings::injectCount, 0},
    {"PLAYWAVE", &FrameSettings::playWave, 0},
    {"CORRLOG", &FrameSettings::corrLog, 0},
    {"UNILOGSIZE", &FrameSettings::uniLogSize, 0},
    {"UNILOGMASK", &FrameSettings::uniLogMask, 0xFFFFFFFF},
    {"SYSSPEED", &FrameSettings::sysSpeed, 1},
    {"XTHDPRI", &FrameSettings::xthdPri, 24},
    {"OPLBASE", &FrameSettings::oplBase, 0},
    {"OPLMICGAIN", &FrameSettings::oplMicGain, 0},
    {"OVERFLOWLEVEL", &FrameSettings::overflowLevel, 800},
};

class FrameSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key has to exist before it can be opened below; an empty result means it could not be
    // set up.
    ASSERT_FALSE(qz::kernelmode::InstallServiceKey("hushwell").empty());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceAnsi, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }
  // Type and size are the caller's choice, so that values the reader must turn down can be written
  // too.
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  hwdsp::KernelHostServices host_;
  HKEY key_ = nullptr;
};

TEST_F(FrameSettingsTest, MissingValuesGiveTheirDefaults) {
  // Zeroed first, so a nonzero default such as 180 can only have come from the reader.
  FrameSettings s{};
  ASSERT_TRUE(ReadFrameSettings(host_.Registry(), kKernelPath, s));
  for (const Expected& e : kDefaults) EXPECT_EQ(s.*e.field, e.byDefault) << e.name;
}

TEST_F(FrameSettingsTest, EachValueIsTakenOnlyAsAWholeDword) {
  for (const Expected& e : kDefaults) {
    // Each name gets its own number, 7000 plus its place in the table (LATENCY, the fourth, gets
    // 7003), so two settings swapped in the reader would show.
    const DWORD value = 7000 + static_cast<DWORD>(&e - kDefaults);
    Set(e.name, REG_DWORD, &value, 4);
  }
  FrameSettings s{};
  ASSERT_TRUE(ReadFrameSettings(host_.Registry(), kKernelPath, s));
  for (const Expected& e : kDefaults) EXPECT_EQ(s.*e.field, 7000 + static_cast<DWORD>(&e - kDefaults)) << e.name;

  // Values of the wrong type or size read as missing.
  struct Case {
    const char* label;
    DWORD type;
    std::string data;
  };
  // Some rows differ from a good value in one respect only: four bytes of REG_BINARY have the
  // right size but the wrong type, two bytes of REG_DWORD the reverse. Explicit lengths keep the
  // embedded zeros.
  const Case cases[] = {
      {"text", REG_SZ, std::string("5\0", 2)},
      {"binary of four bytes", REG_BINARY, std::string("\5\0\0\0", 4)},
      {"dword of two bytes", REG_DWORD, std::string("\5\0", 2)},
      {"binary of eight bytes", REG_BINARY, std::string(8, '\5')},
      {"empty", REG_DWORD, std::string()},
  };
  for (const Case& c : cases) {
    // Both settings have nonzero defaults, so a field merely left at zero would fail the checks
    // below.
    Set("LATENCY", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    Set("UNILOGMASK", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    FrameSettings t{};
    ASSERT_TRUE(ReadFrameSettings(host_.Registry(), kKernelPath, t)) << c.label;
    EXPECT_EQ(t.latency, 180u) << c.label;
    EXPECT_EQ(t.uniLogMask, 0xFFFFFFFFu) << c.label;
    // CALLCORE still holds the value written above: a bad value costs only its own setting.
    EXPECT_EQ(t.callCore, 7000u) << c.label;
  }
}

TEST_F(FrameSettingsTest, WithoutTheKeyOnlyTheLatencyIsSet) {
  FrameSettings s{};
  // Marks put in beforehand tell a field the reader wrote from one it left alone.
  s.callCore = 5;
  s.latency = 9;
  EXPECT_FALSE(
      ReadFrameSettings(host_.Registry(), "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\none", s));
  // With the key missing the call returns false, yet the 9 has become 180, while callCore keeps
  // its 5 and setMode its zero.
  EXPECT_EQ(s.latency, 180u);
  EXPECT_EQ(s.callCore, 5u);
  EXPECT_EQ(s.setMode, 0u);
  // Having no registry service is reported the same way, as false.
  EXPECT_FALSE(ReadFrameSettings(nullptr, kKernelPath, s));
}

}  // namespace
}  // namespace hwframe
