/*
 * Exercises the helpers that give the current location's country name, country code and area code,
 * and the record routines beneath them. The TapiLocation tests put countries, locations and a
 * current id into the settings, call the helpers and compare the strings; they need the module in
 * the system folder, which a global environment copies there before the first test. The
 * TapiLocationRecords tests go without settings: they feed hand-built byte records or scripted
 * answers straight to tapilocation, to pin down which sizes, offsets and counts are refused.
 */
#include "shellbase/tapi_location.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "tapi/binding/tapibinding.h"
#include "tapi/tapi.h"
#include "tapi/tests/tapi_settings.h"

namespace {

using namespace tapitest;

// The helpers bind TAPI32.DLL at run time: the module goes into the system folder, as installed.
std::string ModulePath() { return qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TAPI32.DLL"); }
// Can be called repeatedly: the existence check matters because copy_file without options fails on
// an existing target, and this runs at start-up as well as after a test has removed the module.
void InstallModule() {
  std::filesystem::create_directories(std::filesystem::path(ModulePath()).parent_path());
  if (!std::filesystem::exists(ModulePath())) std::filesystem::copy_file(QZ_MODULE_TAPI32, ModulePath());
}
struct InstalledModule : ::testing::Environment {
  void SetUp() override { InstallModule(); }
};
// Registered during static initialisation, so SetUp runs before the first test; the framework owns
// and deletes the object.
[[maybe_unused]] auto* const kInstalled = ::testing::AddGlobalTestEnvironment(new InstalledModule);

TEST(TapiLocation, WithoutTheModuleTheHelpersGiveNothingAndCallNothing) {
  AddCountry(49, 49, "Germany");
  AddLocation(1, "Office", "30", 49);
  SetCurrentLocation(1);
  // Unbinding comes before the removal, so a binding left by an earlier test can't go on answering
  // once the file is gone.
  qztapi::Unbind();
  std::filesystem::remove(ModulePath());
  EXPECT_EQ(InitLocationTapi(), LINEERR_OPERATIONUNAVAIL);
  // Preset to "stale" so that a helper which returns without writing its output is told apart from
  // one that clears it.
  CString name = "stale", country = "stale", area = "stale";
  GetTapiCountryName(name);
  GetTapiCountryCode(country);
  GetTapiAreaCode(area);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(country, "");
  EXPECT_STREQ(area, "");
  qztapi::Unbind();
  InstallModule();
  GetTapiCountryName(name);
  EXPECT_STREQ(name, "Germany") << "bound again once installed";
}

// With no location the name and area code are empty, but the country code falls back to "1".
TEST(TapiLocation, MachineWithoutLocationsGivesEmptyNameAndCountryCodeOne) {
  CString name = "stale";
  GetTapiCountryName(name);
  EXPECT_STREQ(name, "");
  CString country, area = "stale";
  GetTapiCountryCode(country);
  GetTapiAreaCode(area);
  EXPECT_STREQ(country, "1");
  EXPECT_STREQ(area, "");

  // Countries known but no location, or a current id that names none: still empty.
  AddCountry(44, 44, "United Kingdom");
  GetTapiCountryName(name);
  EXPECT_STREQ(name, "");
  AddLocation(2, "Home", "20", 44);
  SetCurrentLocation(3);
  GetTapiCountryName(name);
  EXPECT_STREQ(name, "");
}

TEST(TapiLocation, CurrentLocationsCountryNameAndCodes) {
  AddCountry(1, 1, "United States of America");
  AddCountry(49, 49, "Germany");
  // Id and code differ here (107 and 7), so the "7" expected below proves that the code is looked
  // up through the country's id, not copied from the location.
  AddCountry(107, 7, "Kazakhstan");
  AddLocation(1, "Office", "30", 49);
  AddLocation(4, "Home", "727", 107);
  SetCurrentLocation(4);
  CString name, country, area;
  GetTapiCountryName(name);
  GetTapiCountryCode(country);
  GetTapiAreaCode(area);
  EXPECT_STREQ(name, "Kazakhstan");
  EXPECT_STREQ(country, "7");
  EXPECT_STREQ(area, "727");

  // The location's country missing from the list: no name, the id stands in for the code.
  AddLocation(8, "Elsewhere", "5", 999);
  SetCurrentLocation(8);
  GetTapiCountryName(name);
  GetTapiCountryCode(country);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(country, "999");

  // The helpers give their line-application handle back each time.
  EXPECT_EQ(ShutdownLocationTapi(), LINEERR_INVALAPPHANDLE);
}

// Both results keep seven characters: "123456789" becomes "1234567", and the unlisted country id
// 4294967295, standing in for its code, becomes "4294967".
TEST(TapiLocation, LongCodesStopAtTheQuerysBuffers) {
  AddLocation(1, "Far", "123456789", 4294967295u);
  SetCurrentLocation(1);
  CString country, area;
  GetTapiCountryCode(country);
  GetTapiAreaCode(area);
  EXPECT_STREQ(country, "4294967");
  EXPECT_STREQ(area, "1234567");
}

TEST(TapiLocation, CorruptSettingsGiveEmptyResults) {
  AddCountry(44, 44, "United Kingdom");
  AddLocation(1, "Home", "20", 44);
  SetCurrentLocation(1);
  // Overwrites the country with text. The code then comes back empty, not as the "1" given when
  // there are no locations.
  SetText(std::string(kLocations) + "\\Location1", "Country", "44");
  CString name = "stale", country = "stale";
  GetTapiCountryName(name);
  GetTapiCountryCode(country);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(country, "");
}

// What a fake query answers in dwNeededSize and dwUsedSize, one call after another.
struct Script {
  DWORD needed;
  DWORD used;
};

// A record is accepted once the needed size fits the buffer and the used size covers at least the
// fixed 44 bytes without passing the buffer's end. In "grown once" the answer 300 to an offer of
// 44 causes a second call with 300 bytes, which completes.
TEST(TapiLocationRecords, FetchGrowsToTheNeededSizeAndRefusesInconsistentAnswers) {
  struct Case {
    const char* what;
    std::vector<Script> answers;
    // Buffer sizes expected in call order, so this also fixes the number of calls: four at most,
    // even if the needed size keeps growing.
    std::vector<DWORD> offered;
    // Zero means the answer was refused and an empty record returned.
    size_t resultSize;
  };
  const Case cases[] = {
      {"fits at once", {{44, 44}}, {44}, 44},
      {"used less than the fixed part", {{40, 40}}, {44}, 0},
      {"grown once", {{300, 44}, {300, 300}}, {44, 300}, 300},
      {"grows again when the answer grew", {{100, 44}, {200, 100}, {200, 200}}, {44, 100, 200}, 200},
      {"used beyond the buffer", {{44, 45}}, {44}, 0},
      {"needed no larger yet incomplete", {{44, 20}}, {44}, 0},
      {"needed beyond the bound", {{(1u << 20) + 1, 44}}, {44}, 0},
      {"never completes", {{100, 44}, {200, 100}, {300, 200}, {400, 300}, {500, 400}}, {44, 100, 200, 300}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DWORD> offered;
    size_t call = 0;
    auto result = tapilocation::FetchRecord(44, [&](uint8_t* p) -> LONG {
      // FetchRecord must have stored the buffer's size in the first four bytes before each call;
      // the answers go into the next two fields.
      DWORD total;
      std::memcpy(&total, p, 4);
      offered.push_back(total);
      // Running past the script throws and fails the test. "never completes" has a fifth answer to
      // spare, so a fifth call would show up in the offered sizes.
      const Script& s = c.answers.at(call++);
      std::memcpy(p + 4, &s.needed, 4);
      std::memcpy(p + 8, &s.used, 4);
      return 0;
    });
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(result.size(), c.resultSize);
  }
  EXPECT_TRUE(tapilocation::FetchRecord(44, [](uint8_t*) { return LINEERR_NOMEM; }).empty());
}

// Builds a record of `size` bytes, at least the 44 of the fixed part, claiming `num` entries of 68
// bytes at `listOffset`. At most one entry is really written, whatever the count says.
std::vector<uint8_t> Caps(DWORD current, DWORD num, DWORD listOffset, DWORD size, DWORD entryId, DWORD countryId) {
  std::vector<uint8_t> rec(size, 0);
  LINETRANSLATECAPS head{};
  head.dwTotalSize = head.dwNeededSize = head.dwUsedSize = size;
  head.dwNumLocations = num;
  head.dwLocationListSize = num * 68;
  head.dwLocationListOffset = listOffset;
  head.dwCurrentLocationID = current;
  std::memcpy(rec.data(), &head, sizeof head);
  // Added in 64 bits: in 32 bits 0xFFFFFFF0 + 68 would wrap to 52, pass the check against 112 and
  // let the copy write outside the vector.
  if (uint64_t(listOffset) + 68 <= size) {
    LINELOCATIONENTRY e{};
    e.dwPermanentLocationID = entryId;
    e.dwCountryID = countryId;
    std::memcpy(rec.data() + listOffset, &e, sizeof e);
  }
  return rec;
}

TEST(TapiLocationRecords, HostileOffsetsAndCountsStayInsideTheRecord) {
  DWORD id = 0;
  // The entry ends exactly at the record's end, 44 + 68 = 112; moving the offset to 45 below is
  // enough to be refused.
  EXPECT_TRUE(tapilocation::CurrentCountryId(Caps(5, 1, 44, 112, 5, 49), id));
  EXPECT_EQ(id, 49u);
  struct Bad {
    const char* what;
    std::vector<uint8_t> rec;
  };
  const Bad bad[] = {
      {"shorter than the fixed part", std::vector<uint8_t>(43, 0)},
      {"list past the end", Caps(5, 1, 45, 112, 5, 49)},
      {"huge count", Caps(5, 0x04000000, 44, 112, 5, 49)},
      {"offset wraps", Caps(5, 1, 0xFFFFFFF0u, 112, 5, 49)},
      {"no current entry", Caps(6, 1, 44, 112, 5, 49)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(tapilocation::CurrentCountryId(b.rec, id));
  }

  // Country names: a good entry, then its name's size or offset pushed outside the record.
  auto list = [](DWORD nameSize, DWORD nameOffset, DWORD count) {
    // Header 24, one entry 44, then "Germany" with its terminator 8: 76 bytes, with the name at
    // offset 68.
    std::vector<uint8_t> rec(24 + 44 + 8, 0);
    LINECOUNTRYLIST head{};
    head.dwTotalSize = head.dwNeededSize = head.dwUsedSize = static_cast<DWORD>(rec.size());
    head.dwNumCountries = count;
    head.dwCountryListSize = count * 44;
    head.dwCountryListOffset = 24;
    std::memcpy(rec.data(), &head, sizeof head);
    LINECOUNTRYENTRY e{};
    e.dwCountryID = 49;
    e.dwCountryCode = 49;
    e.dwCountryNameSize = nameSize;
    e.dwCountryNameOffset = nameOffset;
    std::memcpy(rec.data() + 24, &e, sizeof e);
    std::memcpy(rec.data() + 68, "Germany", 8);
    return rec;
  };
  EXPECT_STREQ(tapilocation::CountryName(list(8, 68, 1), 49), "Germany");
  EXPECT_STREQ(tapilocation::CountryName(list(8, 68, 1), 44), "");
  // One byte too many: 68 + 9 = 77 against 76. The next line gets the same 77 from the offset.
  EXPECT_STREQ(tapilocation::CountryName(list(9, 68, 1), 49), "");
  EXPECT_STREQ(tapilocation::CountryName(list(8, 69, 1), 49), "");
  // In 32 bits this size plus 68 wraps to 67, which would look as if it fitted.
  EXPECT_STREQ(tapilocation::CountryName(list(0xFFFFFFFFu, 68, 1), 49), "");
  // Two entries would end at 24 + 88 = 112, past the 76 bytes, so the list is refused although its
  // first entry matches.
  EXPECT_STREQ(tapilocation::CountryName(list(8, 68, 2), 49), "");
  // A name without its terminator stops at its size.
  auto unterminated = list(4, 68, 1);
  EXPECT_STREQ(tapilocation::CountryName(unterminated, 49), "Germ");
}

}  // namespace
