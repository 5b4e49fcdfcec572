// The application object's helpers: skin colours, the call-capability predicates, the capture driver
// count, the set-up wizard launcher, the disk check and the forwarding record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../backends/qzwzrd/qzwzrd_api.h"
#include "kernel/profile.h"
#include "phone_app_forward.h"
#include "phone_app_helpers.h"
#include "phone_app_test_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"

namespace {

// The expected values lay a colour out as 0x02BBGGRR: red in the lowest byte, then green, then
// blue, with 02 on top. "255,128,0" gives FF, 80, 00 and so 0x020080FF. The 02 is there even for
// empty or unreadable text, so a parsed black is 0x02000000 and not 0.
TEST(SkinColor, StringsReadAsThreeTruncatedNumbersOfEightBits) {
  struct Case {
    const char* text;
    COLORREF expected;
  } cases[] = {
      {"255,128,0", 0x020080FFu},
      {"  12, 34 ,\t56", 0x0238220Cu},
      {"1.9,2.99,-0.5", 0x02000201u},  // truncated toward zero
      {"256,257,-1", 0x02FF0100u},     // the low 8 bits
      {"1e12,0,0", 0x02000000u},       // 10^12 is a multiple of 256
      {"10,20", 0x0200140Au},          // a missing number counts as 0
      {"", 0x02000000u},
      {"red,green,blue", 0x02000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSkinColor(c.text), c.expected) << c.text;
}

TEST(SkinColor, AResourceStringIsReadAndAMissingOneGivesZero) {
  qz::res::ResourceContainerBuilder builder;
  apptest::AddStrings(builder, {{134, "10, 20, 30"}});
  ASSERT_TRUE(apptest::WriteWindowsFile("C:\\skin.lrc", builder.Build()));
  HMODULE module = LoadLibraryExA("C:\\skin.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  AfxSetResourceHandle(module);
  EXPECT_EQ(GetSkinColor(134), 0x021E140Au);
  // No string 135 exists, and the answer is a plain 0 without the 02 in the top byte, which keeps
  // a missing resource distinct from a string that spells black.
  EXPECT_EQ(GetSkinColor(135), 0u);
  // The handle is cleared before the module is freed, since it would otherwise go on naming an
  // unloaded module for later string lookups.
  AfxSetResourceHandle(nullptr);
  FreeLibrary(module);
}

TEST(CallCapability, PredicatesFollowModemCapability) {
  CPropertyStore store(kShellStoreRoot);
  ASSERT_TRUE(store.CreateInt(5000, 0, 2, "ModemCapability", nullptr));
  SetShellStore(&store);
  struct Case {
    int capability;
    // In all five rows internetOnly is the opposite of potsVideo: capabilities 2 and 3 allow POTS
    // video, while 0, 1 and 4 leave only internet calls.
    BOOL switchModem, tvcf, potsVideo, internetOnly;
  } cases[] = {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {2, 0, 1, 1, 0}, {3, 1, 0, 1, 0}, {4, 0, 0, 0, 1}};
  for (const Case& c : cases) {
    // The value changes under a store that is already installed, so the predicates have to read
    // property 5000 at each call; an answer kept from the row before would fail here.
    store.SetInt(nullptr, 5000, c.capability);
    EXPECT_TRUE(IsInternetCallingAvailable());
    EXPECT_EQ(IsSwitchModem(), c.switchModem) << c.capability;
    EXPECT_EQ(IsTvcfModem(), c.tvcf) << c.capability;
    EXPECT_EQ(IsPotsVideoAvailable(), c.potsVideo) << c.capability;
    EXPECT_EQ(IsInternetOnly(), c.internetOnly) << c.capability;
  }
  // The store is a local whose address was handed over, so it must be withdrawn before the
  // destructor runs.
  SetShellStore(nullptr);
}

TEST(CallCapability, ChangeTestRemembersTheLastValueItSawForItsOwnIdOnly) {
  CPropertyStore store(kShellStoreRoot);
  ASSERT_TRUE(store.CreateInt(5000, 2, 2, "ModemCapability", nullptr));
  SetShellStore(&store);
  // The remembered value outlives any one store, so it is put back to -1 first; what an earlier
  // test left behind could otherwise hide the first change.
  ResetModemCapabilityMemory();
  EXPECT_TRUE(HasModemCapabilityChanged(5000)) << "the first look after start sees a change from -1";
  EXPECT_FALSE(HasModemCapabilityChanged(5000));
  EXPECT_FALSE(HasModemCapabilityChanged(1500)) << "other ids never report a change";
  store.SetInt(nullptr, 5000, 3);
  // Asking about another id must not use up the pending change: the remembered value stays 2 here,
  // so the next question about 5000 still sees 2 become 3.
  EXPECT_FALSE(HasModemCapabilityChanged(1500));
  EXPECT_TRUE(HasModemCapabilityChanged(5000));
  EXPECT_FALSE(HasModemCapabilityChanged(5000));
  store.SetInt(nullptr, 5000, -1);
  ResetModemCapabilityMemory();
  EXPECT_FALSE(HasModemCapabilityChanged(5000)) << "-1 at the first look is no change";
  SetShellStore(nullptr);
}

TEST(CaptureDrivers, CountsTheNineIndicesThatAnswer) {
  EXPECT_EQ(CountCaptureDrivers(), 0);
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  const char* ini = "C:\\WINDOWS\\SYSTEM.INI";
  // The plain "msvideo" is index 0 and "msvideo8" is index 8, the last one asked. The gaps at 1
  // and 3 to 7 show that the count goes on past an index without a driver.
  for (const char* key : {"msvideo", "msvideo2", "msvideo8", "msvideo9"}) {
    ASSERT_TRUE(WritePrivateProfileStringA("drivers", key, "cam.drv", ini));
  }
  EXPECT_EQ(CountCaptureDrivers(), 3) << "index 9 is past the nine indices asked";
}

TEST(SetupWizard, CallsFollowTheModulesAnswersAndTheLibraryIsAlwaysFreed) {
  apptest::Recorder::Install();
  qz::res::ResourceContainerBuilder builder;
  apptest::AddStrings(builder, {{61174, "Set-up could not start"}});
  ASSERT_TRUE(apptest::WriteWindowsFile("C:\\wizard.lrc", builder.Build()));
  HMODULE strings = LoadLibraryExA("C:\\wizard.lrc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  AfxSetResourceHandle(strings);

  // Zero means success for both init and start. A failed start is still followed by deinit, a
  // failed init is not, and a module lacking the start function is given up before init is called.
  struct Case {
    bool withStart;
    int init, start;
    BOOL result;
    std::vector<std::string> calls;
  } cases[] = {
      {true, 0, 0, TRUE, {"init", "start 8", "deinit"}},
      {true, 0, 5, FALSE, {"init", "start 8", "deinit"}},
      {true, 1, 0, FALSE, {"init"}},
      {false, 0, 0, FALSE, {}},
  };
  for (const Case& c : cases) {
    apptest::FakeWizard::Register(c.withStart);
    apptest::FakeWizard::initResult = c.init;
    apptest::FakeWizard::startResult = c.start;
    apptest::Recorder::messages.clear();
    EXPECT_EQ(RunSetupWizard(nullptr, 8), c.result);
    EXPECT_EQ(apptest::FakeWizard::calls, c.calls);
    EXPECT_EQ(qz::BuiltinModuleLoadCounters(kQzwzrdModule).live(), 0) << "the module is always freed";
    EXPECT_EQ(apptest::Recorder::messages,
              c.result ? std::vector<std::string>{} : std::vector<std::string>{"Set-up could not start"});
    // The name is released so that the next row can register its own variant, and so that after
    // the last row no module is left for the final check.
    ASSERT_TRUE(qz::UnregisterBuiltinModule(kQzwzrdModule));
  }

  // No module at all, and no string to say so: nothing is shown.
  AfxSetResourceHandle(nullptr);
  FreeLibrary(strings);
  apptest::Recorder::messages.clear();
  EXPECT_FALSE(RunSetupWizard(nullptr, 0));
  EXPECT_TRUE(apptest::Recorder::messages.empty());
}

TEST(DiskSpace, FreeSpaceOfDriveCAgainstTheLimitInKilobytes) {
  // The limit is 15360 KB, or 15 MB, and only less than that is low. 30719 blocks of 512 bytes
  // make 15359.5 KB, which must not be rounded up to the limit. 64 TB is 2^46 bytes, whose low 32
  // bits are all zero, so arithmetic cut to 32 bits would see an empty drive.
  struct Case {
    uint64_t blockSize, freeBlocks;
    BOOL low;
  } cases[] = {
      {1024, 15360, FALSE},                // exactly the limit starts
      {1024, 15359, TRUE},                 // a kilobyte less does not
      {4096, 3840, FALSE},                 // the same 15 MB in bigger clusters
      {512, 30719, TRUE},                  // half a kilobyte short
      {4096, (5ull << 30) / 4096, FALSE},  // more than 4 GB free
      {65536, (64ull << 40) / 65536, FALSE},
  };
  for (const Case& c : cases) {
    qz::SetVolumeSpaceSourceForTesting([&c](const std::string&, qz::VolumeSpace& space) {
      space.blockSize = c.blockSize;
      // The total is kept above the free count so that the two can't be confused: in the second
      // row the total of 15459 KB would pass the limit, while the free 15359 KB does not.
      space.totalBlocks = c.freeBlocks + 100;
      space.freeBlocks = space.availableBlocks = c.freeBlocks;
      return 0;
    });
    EXPECT_EQ(IsDiskSpaceLow(15360), c.low) << c.blockSize << " x " << c.freeBlocks;
  }
  // A drive that cannot answer does not keep the program from starting.
  qz::SetVolumeSpaceSourceForTesting([](const std::string&, qz::VolumeSpace&) { return EIO; });
  EXPECT_FALSE(IsDiskSpaceLow(15360));
  // An empty source takes the failing one out again, so it does not stay in place for later tests.
  qz::SetVolumeSpaceSourceForTesting({});
}

TEST(ForwardedCall, RecordCarriesTheAddressAndTypeAndRefusesALongerAddress) {
  // The record is a 256-byte address field followed by a four-byte type, lowest byte first, so -2
  // appears at offset 256 as FE FF FF FF. The address used here has 17 characters, which puts its
  // terminator at index 17.
  ForwardedCallRecord record;
  ASSERT_TRUE(BuildForwardedCall("ils.example/alice", -2, record));
  EXPECT_EQ(record.size(), 260u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data())), "ils.example/alice");
  EXPECT_EQ(record[17], 0);
  EXPECT_EQ(std::vector<BYTE>(record.begin() + 256, record.end()), (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));

  // The address field needs one byte for the terminator, so 255 characters are the most it holds
  // and 256 are one too many.
  const std::string fits(255, 'a'), tooLong(256, 'a');
  ASSERT_TRUE(BuildForwardedCall(fits.c_str(), 3, record));
  EXPECT_EQ(record[255], 0);
  record.fill(0x55);
  EXPECT_FALSE(BuildForwardedCall(tooLong.c_str(), 3, record)) << "refused, not cut";
  EXPECT_EQ(record[0], 0x55) << "a refused call leaves the record as it was";
}

TEST(ForwardedCall, OnlyAWholeTerminatedRecordTaggedTwoTwentyFourIsTaken) {
  ForwardedCallRecord good;
  ASSERT_TRUE(BuildForwardedCall("10.0.0.7", 2, good));
  std::vector<BYTE> unterminated(260, 'x');
  // This copy really has 261 bytes, so its stated size is true and the excess length is the only
  // reason to refuse it.
  std::vector<BYTE> longer(good.begin(), good.end());
  longer.push_back(0);
  struct Case {
    const char* what;
    ULONG_PTR tag;
    DWORD size;
    void* data;
    bool taken;
  } cases[] = {
      {"sound", 224, 260, good.data(), true},  {"other tag", 223, 260, good.data(), false},
      {"short", 224, 259, good.data(), false}, {"long", 224, 261, longer.data(), false},
      {"no data", 224, 260, nullptr, false},   {"no terminator in the address", 224, 260, unterminated.data(), false},
  };
  for (const Case& c : cases) {
    COPYDATASTRUCT data{c.tag, c.size, c.data};
    ForwardedCall call;
    call.address = "untouched";
    EXPECT_EQ(ParseForwardedCall(&data, call) != 0, c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(std::string(call.address), "10.0.0.7");
      EXPECT_EQ(call.type, 2);
    }
  }
  // Here the structure itself is missing, unlike the "no data" row, where a structure is present
  // but its data pointer is null.
  ForwardedCall call;
  EXPECT_FALSE(ParseForwardedCall(nullptr, call));
}

}  // namespace
