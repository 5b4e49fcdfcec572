// The audio media stack loaded as the program loads it: its stack type from its setting, the override
// kept where another process can see it.
#include <gtest/gtest.h>

#include <cstring>

#include "callcontrol/backendapi.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "registry/registry.h"

namespace {

// Runs the loaded module against the real registry calls: the tests write the stack-type setting
// or read back the override under one HKLM key, while the module's exports work on the same key.
// The fixture loads the module and fills the function table by export name before a test body
// runs. Nothing here removes the values afterwards.
constexpr char kSettings[] = "SOFTWARE\\Velor\\Morvek\\Stand-in";

struct Morvek : testing::Test {
  HMODULE module = LoadLibraryA(qz::ToWindowsPath(QZ_MORVEK).c_str());
  MorvekApi api;
  void SetUp() override {
    ASSERT_NE(module, nullptr);
#define QZ_BIND(name, result, params) api.name = reinterpret_cast<MorvekApi::name##_fn>(GetProcAddress(module, #name));
    QZ_MORVEK_REQUIRED(QZ_BIND)
#undef QZ_BIND
    ASSERT_NE(api.GetAudioMediaStackType, nullptr);
    ASSERT_NE(api.SetAudioMediaOverride, nullptr);
  }
  void TearDown() override { FreeLibrary(module); }
};

void SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

// Starts from 0xDEAD, which is neither 0 nor 1, so a key or value that is absent cannot pass for a
// recorded override.
DWORD Recorded() {
  HKEY key = nullptr;
  DWORD value = 0xDEAD;
  DWORD size = sizeof value;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  RegQueryValueExA(key, "AudioMediaOverride", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

TEST_F(Morvek, StackTypeComesFromItsSetting) {
  EXPECT_EQ(api.GetAudioMediaStackType(), 0) << "no setting";
  struct Row {
    DWORD type;
    DWORD value;
    int expected;
  };
  // The REG_BINARY row holds the same four bytes as the first one, so only the module's type check
  // can turn its 1 into 0.
  const Row rows[] = {{REG_DWORD, 1, 1}, {REG_DWORD, 0, 0}, {REG_DWORD, 2, 0}, {REG_BINARY, 1, 0}};
  for (const Row& r : rows) {
    SetRaw("AudioMediaStackType", r.type, &r.value, sizeof r.value);
    EXPECT_EQ(api.GetAudioMediaStackType(), r.expected) << r.type << " " << r.value;
  }
}

TEST_F(Morvek, OverrideIsKeptAndOnlyZeroOrOneTaken) {
  EXPECT_EQ(api.SetAudioMediaOverride(1), 0);
  EXPECT_EQ(Recorded(), 1u);
  // The 1 stored just before must survive both refusals, which shows that the range check comes
  // ahead of the write.
  EXPECT_EQ(api.SetAudioMediaOverride(5), -1);
  EXPECT_EQ(api.SetAudioMediaOverride(-1), -1);
  EXPECT_EQ(Recorded(), 1u) << "a refused value changes nothing";
  EXPECT_EQ(api.SetAudioMediaOverride(0), 0);
  EXPECT_EQ(Recorded(), 0u);
}

}  // namespace
