#include "tapi/tapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tapi/tests/tapi_settings.h"

namespace {

using namespace tapitest;

template <class Fixed>
Fixed Header(const std::vector<uint8_t>& buf) {
  Fixed f;
  std::memcpy(&f, buf.data(), sizeof f);
  return f;
}

template <class Entry>
Entry EntryAt(const std::vector<uint8_t>& buf, DWORD offset) {
  Entry e;
  std::memcpy(&e, buf.data() + offset, sizeof e);
  return e;
}

std::vector<uint8_t> Buffer(DWORD total) {
  std::vector<uint8_t> buf(total, 0xCD);
  std::memcpy(buf.data(), &total, 4);
  return buf;
}

TEST(TapiConstants, ValuesAndRecordSizes) {
  struct Row {
    LONG value;
    uint32_t expected;
  };
  const Row rows[] = {
      {LINEERR_INCOMPATIBLEAPIVERSION, 0x8000000C},
      {LINEERR_INIFILECORRUPT, 0x8000000E},
      {LINEERR_INVALAPPHANDLE, 0x80000014},
      {LINEERR_INVALAPPNAME, 0x80000015},
      {LINEERR_INVALCOUNTRYCODE, 0x80000022},
      {LINEERR_INVALPOINTER, 0x80000035},
      {LINEERR_NOMEM, 0x80000044},
      {LINEERR_OPERATIONFAILED, 0x80000048},
      {LINEERR_OPERATIONUNAVAIL, 0x80000049},
      {LINEERR_STRUCTURETOOSMALL, 0x8000004D},
      {TAPIERR_REQUESTFAILED, 0xFFFFFFF0},
  };
  for (const Row& r : rows) EXPECT_EQ(static_cast<uint32_t>(r.value), r.expected);
  EXPECT_EQ(TAPI_VERSION_1_4, 0x00010004u);
  EXPECT_EQ(sizeof(LINELOCATIONENTRY), 68u);
  EXPECT_EQ(sizeof(LINECOUNTRYENTRY), 44u);
}

TEST(TapiLineApp, HandlesAndArgumentChecks) {
  auto ignore = [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
  HLINEAPP app = nullptr;
  DWORD devices = 99;
  ASSERT_EQ(lineInitialize(&app, nullptr, ignore, "ilsinfo", &devices), 0);
  EXPECT_NE(app, nullptr);
  EXPECT_EQ(devices, 0u);
  EXPECT_EQ(lineInitialize(nullptr, nullptr, ignore, "x", &devices), LINEERR_INVALPOINTER);

  auto caps = Buffer(sizeof(LINETRANSLATECAPS));
  auto* p = reinterpret_cast<LPLINETRANSLATECAPS>(caps.data());
  EXPECT_EQ(lineGetTranslateCaps(app, 0x00020000, p), LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, nullptr), LINEERR_INVALPOINTER);
  p->dwTotalSize = sizeof(LINETRANSLATECAPS) - 1;
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, p), LINEERR_STRUCTURETOOSMALL);
  p->dwTotalSize = sizeof(LINETRANSLATECAPS);
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, p), 0);

  EXPECT_EQ(lineShutdown(app), 0);
  EXPECT_EQ(lineShutdown(app), LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, p), LINEERR_INVALAPPHANDLE);

  auto list = Buffer(sizeof(LINECOUNTRYLIST) - 4);
  EXPECT_EQ(lineGetCountry(0, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(list.data())),
            LINEERR_STRUCTURETOOSMALL);
}

TEST(TapiTranslateCaps, TooSmallGivesFixedPartThenWholeRecordInside) {
  AddCountry(44, 44, "United Kingdom");
  AddCountry(49, 49, "Germany");
  AddLocation(3, "Home", "20", 44);
  AddLocation(7, "Office", "", 49);
  SetCurrentLocation(7);

  auto small = Buffer(sizeof(LINETRANSLATECAPS));
  ASSERT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(small.data())), 0);
  auto head = Header<LINETRANSLATECAPS>(small);
  EXPECT_EQ(head.dwTotalSize, sizeof(LINETRANSLATECAPS));
  EXPECT_EQ(head.dwUsedSize, sizeof(LINETRANSLATECAPS));
  EXPECT_GE(head.dwNeededSize, sizeof(LINETRANSLATECAPS) + 2 * sizeof(LINELOCATIONENTRY) + 5 + 3 + 7);
  EXPECT_EQ(head.dwNumLocations, 0u);
  EXPECT_EQ(head.dwLocationListSize, 0u);
  EXPECT_EQ(head.dwCurrentLocationID, 7u);

  // One byte short still gets only the fixed part; the needed size gets everything.
  auto shortBy1 = Buffer(head.dwNeededSize - 1);
  ASSERT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(shortBy1.data())), 0);
  EXPECT_EQ(Header<LINETRANSLATECAPS>(shortBy1).dwUsedSize, sizeof(LINETRANSLATECAPS));

  auto full = Buffer(head.dwNeededSize + 16);
  ASSERT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(full.data())), 0);
  auto caps = Header<LINETRANSLATECAPS>(full);
  EXPECT_EQ(caps.dwTotalSize, head.dwNeededSize + 16);
  EXPECT_EQ(caps.dwUsedSize, head.dwNeededSize);
  EXPECT_EQ(caps.dwNumCards, 0u);
  ASSERT_EQ(caps.dwNumLocations, 2u);
  ASSERT_TRUE(ListInside(caps.dwUsedSize, sizeof caps, caps.dwNumLocations, sizeof(LINELOCATIONENTRY),
                         caps.dwLocationListSize, caps.dwLocationListOffset));
  struct Want {
    DWORD id;
    const char* name;
    const char* area;
    DWORD countryId;
  };
  const Want want[] = {{3, "Home", "20", 44}, {7, "Office", "", 49}};
  for (DWORD i = 0; i < 2; ++i) {
    auto e = EntryAt<LINELOCATIONENTRY>(full, caps.dwLocationListOffset + i * sizeof(LINELOCATIONENTRY));
    EXPECT_EQ(e.dwPermanentLocationID, want[i].id);
    EXPECT_EQ(TextAt(full, caps.dwUsedSize, e.dwLocationNameSize, e.dwLocationNameOffset), want[i].name);
    EXPECT_EQ(TextAt(full, caps.dwUsedSize, e.dwCityCodeSize, e.dwCityCodeOffset), want[i].area);
    EXPECT_EQ(e.dwCountryID, want[i].countryId);
    EXPECT_EQ(e.dwCountryCode, want[i].countryId);
    EXPECT_GE(e.dwLocationNameOffset, caps.dwLocationListOffset + caps.dwLocationListSize);
  }
}

TEST(TapiCountryList, AllChainedOneByIdUnknownRefused) {
  AddCountry(1, 1, "United States of America");
  AddCountry(44, 44, "United Kingdom");
  AddCountry(107, 7, "Kazakhstan");

  auto small = Buffer(sizeof(LINECOUNTRYLIST));
  ASSERT_EQ(lineGetCountry(0, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(small.data())), 0);
  auto head = Header<LINECOUNTRYLIST>(small);
  EXPECT_EQ(head.dwUsedSize, sizeof(LINECOUNTRYLIST));
  EXPECT_EQ(head.dwNumCountries, 0u);
  EXPECT_GT(head.dwNeededSize, sizeof(LINECOUNTRYLIST) + 3 * sizeof(LINECOUNTRYENTRY));

  auto full = Buffer(head.dwNeededSize);
  ASSERT_EQ(lineGetCountry(0, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(full.data())), 0);
  auto list = Header<LINECOUNTRYLIST>(full);
  ASSERT_EQ(list.dwNumCountries, 3u);
  ASSERT_TRUE(ListInside(list.dwUsedSize, sizeof list, 3, sizeof(LINECOUNTRYENTRY), list.dwCountryListSize,
                         list.dwCountryListOffset));
  struct Want {
    DWORD id, code, next;
    const char* name;
  };
  const Want want[] = {
      {1, 1, 44, "United States of America"}, {44, 44, 107, "United Kingdom"}, {107, 7, 0, "Kazakhstan"}};
  for (DWORD i = 0; i < 3; ++i) {
    auto e = EntryAt<LINECOUNTRYENTRY>(full, list.dwCountryListOffset + i * sizeof(LINECOUNTRYENTRY));
    EXPECT_EQ(e.dwCountryID, want[i].id);
    EXPECT_EQ(e.dwCountryCode, want[i].code);
    EXPECT_EQ(e.dwNextCountryID, want[i].next);
    EXPECT_EQ(TextAt(full, list.dwUsedSize, e.dwCountryNameSize, e.dwCountryNameOffset), want[i].name);
  }

  auto one = Buffer(256);
  ASSERT_EQ(lineGetCountry(107, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(one.data())), 0);
  auto single = Header<LINECOUNTRYLIST>(one);
  ASSERT_EQ(single.dwNumCountries, 1u);
  auto e = EntryAt<LINECOUNTRYENTRY>(one, single.dwCountryListOffset);
  EXPECT_EQ(TextAt(one, single.dwUsedSize, e.dwCountryNameSize, e.dwCountryNameOffset), "Kazakhstan");
  EXPECT_EQ(e.dwCountryCode, 7u);
  EXPECT_EQ(lineGetCountry(55, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(one.data())),
            LINEERR_INVALCOUNTRYCODE);
}

TEST(TapiLocationInfo, CurrentLocationCodesWithDefaultsAndEightByteBuffers) {
  char country[8];
  char city[8];
  // Nothing configured: country code 1, no area code.
  ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
  EXPECT_STREQ(country, "1");
  EXPECT_STREQ(city, "");

  // A current id naming no location keeps the defaults.
  AddLocation(2, "Cottage", "1865", 44);
  SetCurrentLocation(9);
  ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
  EXPECT_STREQ(country, "1");
  EXPECT_STREQ(city, "");

  // The country's dialling code, not its id; the id itself when the list lacks the country.
  AddCountry(107, 7, "Kazakhstan");
  AddLocation(5, "Almaty", "727", 107);
  SetCurrentLocation(5);
  ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
  EXPECT_STREQ(country, "7");
  EXPECT_STREQ(city, "727");
  SetCurrentLocation(2);
  ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
  EXPECT_STREQ(country, "44");
  EXPECT_STREQ(city, "1865");

  // Long codes stop at the 8-byte buffers' end.
  AddLocation(6, "Far", "123456789012", 4294967295u);
  SetCurrentLocation(6);
  char guarded[3][8];
  std::memset(guarded, 'G', sizeof guarded);
  ASSERT_EQ(tapiGetLocationInfo(guarded[0], guarded[1]), 0);
  EXPECT_STREQ(guarded[0], "4294967");
  EXPECT_STREQ(guarded[1], "1234567");
  for (char c : guarded[2]) EXPECT_EQ(c, 'G');

  EXPECT_EQ(tapiGetLocationInfo(nullptr, city), TAPIERR_REQUESTFAILED);
}

TEST(TapiSettings, MalformedSettingsFailEveryQuery) {
  struct Case {
    const char* what;
    void (*spoil)();
  };
  const Case cases[] = {
      {"name too long",
       [] { SetText(std::string(kLocations) + "\\L1", "Name", std::string(kTapiMaxNameChars + 1, 'n')); }},
      {"area code too long",
       [] { SetText(std::string(kLocations) + "\\L1", "AreaCode", std::string(kTapiMaxCodeChars + 1, '9')); }},
      {"country as text", [] { SetText(std::string(kLocations) + "\\L1", "Country", "44"); }},
      {"id missing", [] { SetText(std::string(kLocations) + "\\L2", "Name", "No id"); }},
      {"current id as text", [] { SetText(kLocations, "CurrentID", "1"); }},
      {"too many locations",
       [] {
         for (DWORD i = 0; i <= kTapiMaxLocations; ++i)
           SetDword(std::string(kLocations) + "\\X" + std::to_string(i), "ID", i + 10);
       }},
      {"country key not a number", [] { SetText(std::string(kCountries) + "\\abc", "Name", "Nowhere"); }},
      {"country code as text", [] { SetText(std::string(kCountries) + "\\44", "CountryCode", "44"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLocations);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kCountries);
    AddLocation(1, "Home", "20", 44);
    AddCountry(44, 44, "United Kingdom");
    SetCurrentLocation(1);
    c.spoil();
    char country[8] = "x";
    char city[8] = "x";
    EXPECT_EQ(tapiGetLocationInfo(country, city), TAPIERR_REQUESTFAILED);
    auto caps = Buffer(4096);
    EXPECT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(caps.data())),
              LINEERR_INIFILECORRUPT);
  }
  // The country list alone fails only on its own settings.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kCountries);
  SetText(std::string(kCountries) + "\\44", "Name", std::string(kTapiMaxNameChars + 1, 'n'));
  auto list = Buffer(4096);
  EXPECT_EQ(lineGetCountry(0, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(list.data())),
            LINEERR_INIFILECORRUPT);
}

}  // namespace
