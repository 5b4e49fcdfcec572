// The capability registry over the registry store: codec entries, the captable, termcaps, the H.324
// settings and plain DWORD values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capregistry.h"
#include "cfxcodes.h"
#include "registry/registry.h"
#include "testregistry.h"

namespace {

// Parent of the codec entries: each is a subkey whose CapabilityType value tells its kind.
constexpr char kCodecs[] = "SOFTWARE\\Velor\\QZRMS\\CodecCapabilities";
// Holds NumEntries and the values Entry0, Entry1 and so on, whose texts are names of subkeys under
// kCodecs.
constexpr char kCaptable[] = "SOFTWARE\\Velor\\QZRMS\\Services\\VelorNetrelVideoH2631.0Src\\captable";
constexpr char kTermcaps[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";

// ASSERT leaves only the function it stands in, so a failed write marks the test as failed but the
// calling test carries on.
void PutDword(const std::string& path, const char* name, DWORD value) {
  ASSERT_TRUE(cfxtest::PutDword(path, name, value));
}
void PutText(const std::string& path, const char* name, const std::string& text) {
  ASSERT_TRUE(cfxtest::PutText(path, name, text));
}
using cfxtest::Dword;
using cfxtest::Text;

// Codec entries as an installation leaves them: two QCIF entries, one each of SQCIF and CIF, and an
// audio entry that the H.263 settings leave alone.
class CapabilityRegistry : public ::testing::Test {
 protected:
  // The lower-case "h263" checks that the type is matched without regard to case. The audio entry
  // carries a QcifMPI of 9, so a write that went by the size value and ignored the type would
  // show.
  void SetUp() override {
    AddEntry("H263_A_QCIF", "H263", "QcifMPI", 1);
    AddEntry("H263_B_SQCIF", "H263", "SqcifMPI", 1);
    AddEntry("H263_C_CIF", "h263", "CifMPI", 2);
    AddEntry("H263_D_QCIF", "H263", "QcifMPI", 1);
    AddEntry("G723", "G723", "QcifMPI", 9);
  }
  // The size argument is a value name such as QcifMPI. The presence of that value is what gives an
  // entry its picture size.
  static void AddEntry(const std::string& name, const char* type, const char* size, DWORD mpi) {
    std::string path = std::string(kCodecs) + "\\" + name;
    PutText(path, "CapabilityType", type);
    PutDword(path, size, mpi);
    PutDword(path, "Frames", 0);
  }
  static std::string Entry(const std::string& name) { return std::string(kCodecs) + "\\" + name; }
};

TEST_F(CapabilityRegistry, SettingsWriteEveryH263EntryOfTheSelectedSize) {
  // The setting and the entry name together pick the value: MPI with QCIF becomes QcifMPI, written
  // to both A and D, while the SQCIF and audio entries keep 1 and 9.
  EXPECT_EQ(CRegistry::PutH323Setting("Tx_MPI", "Lcl_H263QCIF_CAP", 2), 0);
  EXPECT_EQ(Dword(Entry("H263_A_QCIF"), "QcifMPI"), 2u);
  EXPECT_EQ(Dword(Entry("H263_D_QCIF"), "QcifMPI"), 2u);
  EXPECT_EQ(Dword(Entry("H263_B_SQCIF"), "SqcifMPI"), 1u);
  EXPECT_EQ(Dword(Entry("G723"), "QcifMPI"), 9u);
  // The prefix selects nothing: the receive value lands in the same place and wins.
  EXPECT_EQ(CRegistry::PutH323Setting("Rx_MPI", "Lcl_H263QCIF_CAP", 3), 0);
  EXPECT_EQ(Dword(Entry("H263_A_QCIF"), "QcifMPI"), 3u);

  // Shows how a setting becomes a value name once its Tx_ or Rx_ prefix is dropped: PBFrames is
  // stored as Frames, MPI gets the size in front, and the other two keep their names.
  struct Case {
    const char* setting;
    const char* entry;
    const char* value;
  } const cases[] = {
      {"Tx_PBFrames", "Lcl_H263CIF_CAP", "Frames"},
      {"Rx_AdvancedPrediction", "Lcl_H263CIF_CAP", "AdvancedPrediction"},
      {"Tx_MaxBitrate", "Lcl_H263CIF_CAP", "MaxBitrate"},
      {"Tx_MPI", "Lcl_H263SQCIF_CAP", "SqcifMPI"},
  };
  // Rises by one per row, from 40 to 43, so a number left by an earlier row cannot satisfy a later
  // one.
  DWORD value = 40;
  for (const Case& c : cases) {
    EXPECT_EQ(CRegistry::PutH323Setting(c.setting, c.entry, value), 0) << c.setting;
    std::string entry = std::string(c.entry) == "Lcl_H263CIF_CAP" ? "H263_C_CIF" : "H263_B_SQCIF";
    EXPECT_EQ(Dword(Entry(entry), c.value), value) << c.setting;
    ++value;
  }
  // An unknown setting is ignored without an error: the call returns 0 and no value of that name
  // appears.
  EXPECT_EQ(CRegistry::PutH323Setting("Tx_Unknown", "Lcl_H263CIF_CAP", 1), 0);
  EXPECT_FALSE(Dword(Entry("H263_C_CIF"), "Unknown"));
}

TEST_F(CapabilityRegistry, TermcapsAndFailures) {
  // The installation makes the termcaps key; keys the media layer makes itself are volatile, and no
  // persistent key can go below them.
  PutDword(std::string(kTermcaps) + "\\Rem_Caps", "Rem_MaxBitrate", 640);
  // These Lcl_ settings go to the termcaps key itself, whether the entry is null or, as in the
  // next write, a REM_ name. The read of Rem_MaxBitrate below does use its entry, as the subkey
  // Rem_Caps.
  EXPECT_EQ(CRegistry::PutH323Setting("Lcl_Cpu_Family", nullptr, 6), 0);
  EXPECT_EQ(Dword(kTermcaps, "Lcl_Cpu_Family"), 6u);
  EXPECT_EQ(CRegistry::PutH323Setting("Lcl_Velor_Version", "REM_anything", 7), 0);
  EXPECT_EQ(Dword(kTermcaps, "Lcl_Velor_Version"), 7u);
  EXPECT_EQ(CRegistry::GetH323Setting("Lcl_Cpu_Family", "", 99), 6u);
  EXPECT_EQ(CRegistry::GetH323Setting("Missing", nullptr, 99), 99u);
  EXPECT_EQ(CRegistry::GetH323Setting("Rem_MaxBitrate", "Rem_Caps", 0), 640u);

  // An H.263 entry without a picture size stops the walk with the write error.
  PutText(Entry("H263_0_NOSIZE"), "CapabilityType", "H263");
  // The new entry's name sorts ahead of the other H.263 entries, and the captable test shows the
  // walk going in name order.
  EXPECT_EQ(CRegistry::PutH323Setting("Tx_MPI", "Lcl_H263QCIF_CAP", 2), ZQV_ERR_REG_WRITE);
}

TEST_F(CapabilityRegistry, TheCaptableListsTheSizesStillOffered) {
  // The mask names the sizes to be listed, not those to be left out: SQCIF and QCIF give entries
  // A, B and D, numbered from Entry0 in walk order. The audio entry is never listed.
  CRegistry::DisableH323Format(CRegistry::kSqcif | CRegistry::kQcif);
  EXPECT_EQ(Dword(kCaptable, "NumEntries"), 3u);
  EXPECT_EQ(Text(kCaptable, "Entry0"), "H263_A_QCIF");
  EXPECT_EQ(Text(kCaptable, "Entry1"), "H263_B_SQCIF");
  EXPECT_EQ(Text(kCaptable, "Entry2"), "H263_D_QCIF");

  CRegistry::DisableH323Format(CRegistry::kCif);
  EXPECT_EQ(Dword(kCaptable, "NumEntries"), 1u);
  EXPECT_EQ(Text(kCaptable, "Entry0"), "H263_C_CIF");
  // Only Entry0 is rewritten when the list shrinks to one, so a reader must stop at NumEntries
  // rather than at the first missing value.
  EXPECT_EQ(Text(kCaptable, "Entry1"), "H263_B_SQCIF") << "entries past the count stay";

  // 7 covers all three sizes, which brings in all four H.263 entries.
  CRegistry::DisableH323Format(7);
  EXPECT_EQ(Dword(kCaptable, "NumEntries"), 4u);
}

TEST_F(CapabilityRegistry, ReadsGoThroughTheCaptable) {
  // The write goes straight to the codec entries, but a read finds its entry through the captable.
  // So 336 is stored here, yet the first read returns its default of 1 until the table has been
  // built.
  CRegistry::PutH323Setting("Tx_MaxBitrate", "Lcl_H263CIF_CAP", 336);
  EXPECT_EQ(CRegistry::GetH323Setting("Tx_MaxBitrate", "Lcl_H263CIF_CAP", 1), 1u) << "not listed yet";
  CRegistry::DisableH323Format(7);
  EXPECT_EQ(CRegistry::GetH323Setting("Tx_MaxBitrate", "Lcl_H263CIF_CAP", 1), 336u);
  EXPECT_EQ(CRegistry::GetH323Setting("Rx_MPI", "Lcl_H263SQCIF_CAP", 0), 1u);
  // No listed entry has this size, so the caller's default comes back.
  EXPECT_EQ(CRegistry::GetH323Setting("Rx_MPI", "Lcl_H263CIF16_CAP", 5), 5u);
  // A captable count beyond what is listed reads only the entries there are.
  PutDword(kCaptable, "NumEntries", 0xFFFFFFFF);
  EXPECT_EQ(CRegistry::GetH323Setting("Tx_MaxBitrate", "Lcl_H263CIF_CAP", 1), 336u);
}

TEST(CapabilityRegistryH324, SettingsPathComesFromTheAudioComponent) {
  // Until an audio component supplies a Config text there is no settings path: reads give the
  // caller's default and writes return -1.
  EXPECT_EQ(CRegistry::GetH324Setting("Tx_MPI", nullptr, 42), 42u);
  EXPECT_EQ(CRegistry::PutH324Setting("Tx_MPI", nullptr, 1), -1);
  EXPECT_EQ(CRegistry::GetH324WebSetting("Rate", 5), 5u);

  // Config holds the root path. Settings then live below it in Settings\H324, with the entry as a
  // subkey, and the web settings in Settings\H324WEB. Unlike the H.323 side, the Tx_ prefix stays
  // in the value name.
  PutText("SOFTWARE\\Velor\\Purasound\\Component1\\dsvd", "Config", "SOFTWARE\\Velor\\H324Cfg");
  EXPECT_EQ(CRegistry::PutH324Setting("Tx_MPI", "Lcl_H263QCIF_CAP", 3), 0);
  EXPECT_EQ(Dword("SOFTWARE\\Velor\\H324Cfg\\Settings\\H324\\Lcl_H263QCIF_CAP", "Tx_MPI"), 3u);
  EXPECT_EQ(CRegistry::GetH324Setting("Tx_MPI", "Lcl_H263QCIF_CAP", 0), 3u);
  // A null entry reads the H324 key itself. The 3 was written one level down, so the default of 8
  // is returned.
  EXPECT_EQ(CRegistry::GetH324Setting("Tx_MPI", nullptr, 8), 8u);
  EXPECT_EQ(CRegistry::PutH324WebSetting("Rate", 28800), 0);
  EXPECT_EQ(Dword("SOFTWARE\\Velor\\H324Cfg\\Settings\\H324WEB", "Rate"), 28800u);
  EXPECT_EQ(CRegistry::GetH324WebSetting("Rate", 0), 28800u);

  // Supporting only SQCIF writes a Tx_MPI of 0 for the other two sizes, replacing the 3 stored for
  // QCIF. Nothing is written for the size that is kept.
  CRegistry::SupportH324Format(CRegistry::kSqcif);
  std::string h324 = "SOFTWARE\\Velor\\H324Cfg\\Settings\\H324\\";
  EXPECT_EQ(Dword(h324 + "Lcl_H263QCIF_CAP", "Tx_MPI"), 0u);
  EXPECT_EQ(Dword(h324 + "Lcl_H263CIF_CAP", "Tx_MPI"), 0u);
  EXPECT_FALSE(Dword(h324 + "Lcl_H263SQCIF_CAP", "Tx_MPI"));
}

TEST(CapabilityRegistryH324, TextsLongerThanTheirFieldsAreNotUsed) {
  // The path is 169 characters, 9 for the prefix and 160 more. It is treated as no path at all,
  // not cut short.
  PutText("SOFTWARE\\Velor\\Purasound\\Component1\\dsvd", "Config", "SOFTWARE\\" + std::string(160, 'c'));
  EXPECT_EQ(CRegistry::PutH324Setting("Tx_MPI", nullptr, 1), -1);
  EXPECT_EQ(CRegistry::GetH324Setting("Tx_MPI", nullptr, 9), 9u);
  // The component's key name is read in at most 40 characters.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Purasound");
  PutText("SOFTWARE\\Velor\\Purasound\\" + std::string(41, 'k') + "\\dsvd", "Config", "SOFTWARE\\Velor\\H324Cfg");
  EXPECT_EQ(CRegistry::PutH324Setting("Tx_MPI", nullptr, 1), -1);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Purasound");
  // 40 characters is the longest name that still works, one less than the name refused above. It
  // also shows that the component key is found whatever it is called, not only as Component1.
  PutText("SOFTWARE\\Velor\\Purasound\\" + std::string(40, 'k') + "\\dsvd", "Config", "SOFTWARE\\Velor\\H324Cfg");
  EXPECT_EQ(CRegistry::PutH324Setting("Tx_MPI", nullptr, 1), 0);
}

TEST(CapabilityRegistryDword, ReadAndWrite) {
  EXPECT_EQ(CRegistry::GetHklDwordRegSetting("SOFTWARE\\Nowhere", "V", 3), 3u);
  // The results run the other way from the H.323 and H.324 setters: 1 means written and 0 means
  // not. A missing key is not created, which the failed open below confirms.
  EXPECT_EQ(CRegistry::PutHklDwordRegSetting("SOFTWARE\\Nowhere", "V", 1), 0) << "nothing was written";
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Another value is stored first just to make the key exist; V can then be added to it.
  PutDword("SOFTWARE\\Somewhere", "Other", 0);
  EXPECT_EQ(CRegistry::PutHklDwordRegSetting("SOFTWARE\\Somewhere", "V", 12), 1);
  EXPECT_EQ(CRegistry::GetHklDwordRegSetting("SOFTWARE\\Somewhere", "V", 0), 12u);
  EXPECT_EQ(CRegistry::GetHklDwordRegSetting("SOFTWARE\\Somewhere", "Missing", 4), 4u);
}

int gCallKind = 0;
// Reads the variable on each call, so a test can change the kind of call without registering the
// query again.
int CallKind() { return gCallKind; }

TEST(CapabilityRegistryRemote, ValuesOfTheConnectedCallsSide) {
  PutDword(kTermcaps, "Rem_Cpu_LXQ", 1);
  PutDword(kTermcaps, "Rem_Cpu_Genuine_Velor", 1);
  PutDword(kTermcaps, "Rem_Cpu_Family", 6);
  PutDword(kTermcaps, "Rem_Cpu_Model", 7);
  // The value 1 is already stored, but with no query registered there is no side to read from. A
  // query that answers 0 gives the same result.
  EXPECT_EQ(CRegistry::RemoteHasLXQ(), 0u) << "no call";
  CRegistry::SetCallQuery(CallKind);
  EXPECT_EQ(CRegistry::RemoteHasLXQ(), 0u);
  gCallKind = 1;
  EXPECT_EQ(CRegistry::RemoteHasLXQ(), 1u);
  EXPECT_EQ(CRegistry::RemoteHasSVQ(), 0u);
  EXPECT_EQ(CRegistry::RemoteIsGenuineVelor(), 1u);
  // Family 6 with model 7 counts as a match; changing only the model to 8 turns the answer to 0.
  EXPECT_EQ(CRegistry::RemoteIsLumaro(), 1u);
  PutDword(kTermcaps, "Rem_Cpu_Model", 8);
  EXPECT_EQ(CRegistry::RemoteIsLumaro(), 0u);
  gCallKind = 2;  // the H.324 side's values: none stored
  PutText("SOFTWARE\\Velor\\Purasound\\Component1\\dsvd", "Config", "SOFTWARE\\Velor\\H324Cfg");
  // The H.323 side still holds a 1 for this name. The 0 shows that one side's values never stand
  // in for the other's.
  EXPECT_EQ(CRegistry::RemoteHasLXQ(), 0u);
  PutDword("SOFTWARE\\Velor\\H324Cfg\\Settings\\H324", "Rem_Cpu_LXQ", 1);
  EXPECT_EQ(CRegistry::RemoteHasLXQ(), 1u);
  // The query is held by the class, not by an object, so it would outlast this test and affect
  // later ones if it stayed registered.
  CRegistry::SetCallQuery(nullptr);
  gCallKind = 0;
}

}  // namespace
