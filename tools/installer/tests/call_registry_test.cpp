// The registry values of H.323 calls that the installation writes: all of them, surviving a reboot
// (persistent keys), and never over a value already there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdlib>

#include "callcontrol/backendapi.h"
#include "installer.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "registry/tests/reg_helpers.h"

namespace {

constexpr char kCodecs[] = "SOFTWARE\\Velor\\QZRMS\\CodecCapabilities\\";
constexpr char kCaptable[] = "SOFTWARE\\Velor\\QZRMS\\Services\\VelorNetrelVideoH2631.0Src\\captable";
constexpr char kTermcaps[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
constexpr char kZqv[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv";

DWORD Dword(const std::string& path, const char* name) {
  HKEY key = nullptr;
  DWORD value = 0xDEAD;
  DWORD size = sizeof value;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xBAD;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

std::string Text(const std::string& path, const char* name) {
  HKEY key = nullptr;
  char text[300] = "<none>";
  DWORD size = sizeof text;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

TEST(CallRegistry, WrittenWholeAndKeptAcrossAReboot) {
  regtest::Reboot("installed");
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::WriteCallRegistry(errors)) << (errors.empty() ? "" : errors[0]);
  regtest::Reboot("next-day");

  EXPECT_EQ(Text(kZqv, "H.323 Comm Dll Name"), "qzh323comm.dll");
  HKEY h323 = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\QZRMS\\MEDIATYPES\\VIDEO\\H323", 0, KEY_READ, &h323),
            ERROR_SUCCESS);
  EXPECT_EQ(regtest::SubKeys(h323), std::vector<std::string>{"VelorNetrelVideoH2631.0Src"});
  RegCloseKey(h323);
  ASSERT_EQ(Dword(kCaptable, "NumEntries"), 3u);
  const char* sizeValues[] = {"SqcifMPI", "QcifMPI", "CifMPI"};
  for (int i = 0; i < 3; ++i) {
    const std::string entry = kCodecs + Text(kCaptable, ("Entry" + std::to_string(i)).c_str());
    SCOPED_TRACE(entry);
    EXPECT_EQ(Text(entry, "CapabilityType"), "H263");
    EXPECT_EQ(Dword(entry, sizeValues[i]), 1u);
    EXPECT_EQ(Dword(entry, "MaxBitrate"), 3652u);
    for (const char* other : sizeValues) {
      if (other != sizeValues[i]) {
        EXPECT_EQ(Dword(entry, other), 0xDEADu) << "one size per entry";
      }
    }
  }
  EXPECT_EQ(Dword(kTermcaps, "Lcl_Velor_Version"), 0x000B0002u) << "2.11";
}

TEST(CallRegistry, ValuesAlreadyThereAreKept) {
  // As the program and a test of an older peer leave them.
  HKEY zqv = regtest::Create(HKEY_LOCAL_MACHINE, kZqv);
  regtest::SetRaw(zqv, "H.323 Comm Dll Name", REG_SZ, std::string("other.dll", 10));
  RegCloseKey(zqv);
  HKEY termcaps = regtest::Create(HKEY_LOCAL_MACHINE, kTermcaps);
  regtest::SetDword(termcaps, "Lcl_Velor_Version", 2 | 10u << 16);
  RegCloseKey(termcaps);
  HKEY captable = regtest::Create(HKEY_LOCAL_MACHINE, kCaptable);
  regtest::SetDword(captable, "NumEntries", 2);
  RegCloseKey(captable);

  std::vector<std::string> errors;
  ASSERT_TRUE(installer::WriteCallRegistry(errors));
  const std::string qcif = std::string(kCodecs) + Text(kCaptable, "Entry1");
  HKEY entry = regtest::Create(HKEY_LOCAL_MACHINE, qcif.c_str());
  regtest::SetDword(entry, "QcifMPI", 4);  // what the program's terminal capabilities write
  RegCloseKey(entry);
  ASSERT_TRUE(installer::WriteCallRegistry(errors));

  EXPECT_EQ(Text(kZqv, "H.323 Comm Dll Name"), "other.dll");
  EXPECT_EQ(Dword(kTermcaps, "Lcl_Velor_Version"), 0x000A0002u);
  EXPECT_EQ(Dword(kCaptable, "NumEntries"), 2u);
  EXPECT_EQ(Text(kCaptable, "Entry2"), "H263 CIF") << "missing values are still written";
  EXPECT_EQ(Dword(qcif, "QcifMPI"), 4u);
}

// The H.324 settings are found as the call control finds them: through the first sub-key of the audio
// component's key, its "dsvd" key's "Config" path; every key there survives a reboot.
TEST(CallRegistry, TheH324SettingsChainIsInstalledPersistent) {
  regtest::Reboot("h324-installed");
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::WriteCallRegistry(errors)) << (errors.empty() ? "" : errors[0]);
  regtest::Reboot("h324-next-day");
  HKEY purasound = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Purasound", 0, KEY_READ, &purasound), ERROR_SUCCESS);
  const std::vector<std::string> components = regtest::SubKeys(purasound);
  RegCloseKey(purasound);
  ASSERT_FALSE(components.empty());
  const std::string config = Text("SOFTWARE\\Velor\\Purasound\\" + components[0] + "\\dsvd", "Config");
  const std::string h324 = config + "\\Settings\\H324";
  EXPECT_EQ(Dword(h324, "Lcl_Velor_Version"), 0x000B0002u) << "2.11";
  for (const char* entry : {"Lcl_H263SQCIF_CAP", "Lcl_H263QCIF_CAP", "Lcl_H263CIF_CAP"}) {
    EXPECT_NE(Dword(h324 + "\\" + entry, "Tx_MPI"), 0xBADu) << entry << ": the key is there";
  }
  EXPECT_NE(Dword(config + "\\Settings\\H324WEB", "AudioMute"), 0xBADu);
  EXPECT_NE(Dword("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\video", "FruTarget"), 0xBADu);
  // A version the program or a peer test left is kept.
  HKEY key = regtest::Create(HKEY_LOCAL_MACHINE, h324.c_str());
  regtest::SetDword(key, "Lcl_Velor_Version", 2 | 10u << 16);
  RegCloseKey(key);
  ASSERT_TRUE(installer::WriteCallRegistry(errors));
  EXPECT_EQ(Dword(h324, "Lcl_Velor_Version"), 0x000A0002u);
}

// The capability store finds the video service and turns the installed entries into its records.
TEST(CallRegistry, TheCapabilityStoreReadsWhatWasInstalled) {
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::WriteCallRegistry(errors));
  HMODULE quenby = LoadLibraryA(qz::ToWindowsPath(QZ_QUENBY).c_str());
  ASSERT_NE(quenby, nullptr);
  auto getSubkey = reinterpret_cast<QuenbyApi::GetSubkeyString_fn>(GetProcAddress(quenby, "GetSubkeyString"));
  auto getTable = reinterpret_cast<QuenbyApi::GetRegCapTable_fn>(GetProcAddress(quenby, "GetRegCapTable"));
  ASSERT_TRUE(getSubkey && getTable);
  char service[50] = {};
  DWORD size = sizeof service;
  ASSERT_EQ(getSubkey("QZRMS\\MEDIATYPES", "VIDEO\\H323", 0, service, &size, 1), 0);
  void** table = nullptr;
  int count = 0;
  ASSERT_EQ(getTable("QZRMS\\SERVICES", "QZRMS", service, &table, &count, 1), 0);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    const auto* record = static_cast<const uint8_t*>(table[i]);
    EXPECT_EQ(record[0], 2) << "H.263";
    for (int s = 0; s < 5; ++s) EXPECT_EQ(record[32 + s], s == i ? 1 : 0) << i << " " << s;
    EXPECT_EQ(record[28] | record[29] << 8, 3652);
    std::free(table[i]);
  }
  std::free(table);
  FreeLibrary(quenby);
}

// A key the program's media layer made volatile before any installation cannot hold persistent keys.
TEST(CallRegistry, AVolatileKeyInTheWayIsReported) {
  RegCloseKey(regtest::Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor"));
  HKEY qzrms = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\QZRMS", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &qzrms, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(qzrms);
  std::vector<std::string> errors;
  EXPECT_FALSE(installer::WriteCallRegistry(errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("QZRMS"), std::string::npos) << errors[0];
  EXPECT_EQ(Text(kZqv, "H.323 Comm Dll Name"), "qzh323comm.dll") << "what can be written still is";
}

}  // namespace
