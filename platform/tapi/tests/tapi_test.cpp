/*
 * Writes telephony settings into the registry store, queries them through the line and location
 * functions, and checks the returned records field by field. A record is a buffer whose first four
 * bytes give its size; the tests copy out its fixed part, then follow size and offset pairs to the
 * lists and texts behind it, checking bounds against the used size. Settings must be written
 * before the query that is to see them, and several tests count on finding none but their own. The
 * translation tests share one set of settings, in which the home location is the current one.
 */
#include "tapi/tapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tapi/tests/tapi_settings.h"

namespace {

using namespace tapitest;

// Copies the fixed part out of the bytes, so the buffer needs no particular alignment but must be
// at least that long.
template <class Fixed>
Fixed Header(const std::vector<uint8_t>& buf) {
  Fixed f;
  std::memcpy(&f, buf.data(), sizeof f);
  return f;
}

// The offset counts from the start of the record, not of the list. Nothing is checked against the
// buffer's end, so the caller must know that a whole entry lies there.
template <class Entry>
Entry EntryAt(const std::vector<uint8_t>& buf, DWORD offset) {
  Entry e;
  std::memcpy(&e, buf.data() + offset, sizeof e);
  return e;
}

// Makes a record buffer that states its own size in the first four bytes, so total must be at
// least 4. The rest is 0xCD, not zero, so that a terminator or a count the call forgot to write is
// noticed.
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
  // The codes are negative as LONG, so they are compared as unsigned: TAPIERR_REQUESTFAILED, for
  // example, is -16, which reads as 0xFFFFFFF0.
  for (const Row& r : rows) EXPECT_EQ(static_cast<uint32_t>(r.value), r.expected);
  EXPECT_EQ(TAPI_VERSION_1_4, 0x00010004u);
  // Callers step through the lists by these sizes, so a field added or padded would shift every
  // entry after the first.
  EXPECT_EQ(sizeof(LINELOCATIONENTRY), 68u);
  EXPECT_EQ(sizeof(LINECOUNTRYENTRY), 44u);
}

TEST(TapiLineApp, HandlesAndArgumentChecks) {
  auto ignore = [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
  HLINEAPP app = nullptr;
  // Starts at 99 so that the zero expected below must have been written by the call.
  DWORD devices = 99;
  ASSERT_EQ(lineInitialize(&app, nullptr, ignore, "ilsinfo", &devices), 0);
  EXPECT_NE(app, nullptr);
  EXPECT_EQ(devices, 0u);
  EXPECT_EQ(lineInitialize(nullptr, nullptr, ignore, "x", &devices), LINEERR_INVALPOINTER);

  auto caps = Buffer(sizeof(LINETRANSLATECAPS));
  auto* p = reinterpret_cast<LPLINETRANSLATECAPS>(caps.data());
  EXPECT_EQ(lineGetTranslateCaps(app, 0x00020000, p), LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, nullptr), LINEERR_INVALPOINTER);
  // The buffer itself keeps its length; only the size it states drops by one. The call goes by
  // what the record says, and the exact size is accepted again below.
  p->dwTotalSize = sizeof(LINETRANSLATECAPS) - 1;
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, p), LINEERR_STRUCTURETOOSMALL);
  p->dwTotalSize = sizeof(LINETRANSLATECAPS);
  EXPECT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, p), 0);

  EXPECT_EQ(lineShutdown(app), 0);
  EXPECT_EQ(lineShutdown(app), LINEERR_INVALAPPHANDLE);
  // A null application is accepted by this query in other tests, but a handle that has been shut
  // down is not.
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

  // Has room for the fixed part alone, so the call succeeds but can only report how much the whole
  // record needs.
  auto small = Buffer(sizeof(LINETRANSLATECAPS));
  ASSERT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(small.data())), 0);
  auto head = Header<LINETRANSLATECAPS>(small);
  EXPECT_EQ(head.dwTotalSize, sizeof(LINETRANSLATECAPS));
  EXPECT_EQ(head.dwUsedSize, sizeof(LINETRANSLATECAPS));
  // A lower bound: two entries of 68 bytes, then "Home", "20" and "Office" with their terminators,
  // 5 + 3 + 7 = 15 bytes. The record may need more for its other texts.
  EXPECT_GE(head.dwNeededSize, sizeof(LINETRANSLATECAPS) + 2 * sizeof(LINELOCATIONENTRY) + 5 + 3 + 7);
  EXPECT_EQ(head.dwNumLocations, 0u);
  EXPECT_EQ(head.dwLocationListSize, 0u);
  // The current location is known even when the list did not fit, as its id belongs to the fixed
  // part.
  EXPECT_EQ(head.dwCurrentLocationID, 7u);

  // One byte short still gets only the fixed part; the needed size gets everything.
  auto shortBy1 = Buffer(head.dwNeededSize - 1);
  ASSERT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(shortBy1.data())), 0);
  EXPECT_EQ(Header<LINETRANSLATECAPS>(shortBy1).dwUsedSize, sizeof(LINETRANSLATECAPS));

  // The 16 spare bytes keep total and used size apart: the total stays what the caller gave, while
  // the used size is what was filled.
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
    // Entry i starts i times 68 bytes into the list, so the second is 68 bytes after the first.
    auto e = EntryAt<LINELOCATIONENTRY>(full, caps.dwLocationListOffset + i * sizeof(LINELOCATIONENTRY));
    EXPECT_EQ(e.dwPermanentLocationID, want[i].id);
    EXPECT_EQ(TextAt(full, caps.dwUsedSize, e.dwLocationNameSize, e.dwLocationNameOffset), want[i].name);
    EXPECT_EQ(TextAt(full, caps.dwUsedSize, e.dwCityCodeSize, e.dwCityCodeOffset), want[i].area);
    EXPECT_EQ(e.dwCountryID, want[i].countryId);
    // Both countries here have a code equal to their id, so one expected value serves for the two
    // fields. The country list test has one where they differ.
    EXPECT_EQ(e.dwCountryCode, want[i].countryId);
    // Texts come after the whole list, so none may start among the entries.
    EXPECT_GE(e.dwLocationNameOffset, caps.dwLocationListOffset + caps.dwLocationListSize);
  }
}

TEST(TapiCountryList, AllChainedOneByIdUnknownRefused) {
  AddCountry(1, 1, "United States of America");
  AddCountry(44, 44, "United Kingdom");
  // Its id 107 and its code 7 differ, which would show up a mix-up of the two fields.
  AddCountry(107, 7, "Kazakhstan");

  auto small = Buffer(sizeof(LINECOUNTRYLIST));
  ASSERT_EQ(lineGetCountry(0, TAPI_VERSION_1_4, reinterpret_cast<LPLINECOUNTRYLIST>(small.data())), 0);
  auto head = Header<LINECOUNTRYLIST>(small);
  EXPECT_EQ(head.dwUsedSize, sizeof(LINECOUNTRYLIST));
  EXPECT_EQ(head.dwNumCountries, 0u);
  EXPECT_GT(head.dwNeededSize, sizeof(LINECOUNTRYLIST) + 3 * sizeof(LINECOUNTRYENTRY));

  // Exactly the needed size, without spare bytes, must be enough for the whole list.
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
  // Each entry names the id of the one after it, and 0 ends the chain: 1 leads to 44, 44 to 107,
  // and 107 to nothing.
  const Want want[] = {
      {1, 1, 44, "United States of America"}, {44, 44, 107, "United Kingdom"}, {107, 7, 0, "Kazakhstan"}};
  for (DWORD i = 0; i < 3; ++i) {
    auto e = EntryAt<LINECOUNTRYENTRY>(full, list.dwCountryListOffset + i * sizeof(LINECOUNTRYENTRY));
    EXPECT_EQ(e.dwCountryID, want[i].id);
    EXPECT_EQ(e.dwCountryCode, want[i].code);
    EXPECT_EQ(e.dwNextCountryID, want[i].next);
    EXPECT_EQ(TextAt(full, list.dwUsedSize, e.dwCountryNameSize, e.dwCountryNameOffset), want[i].name);
  }

  // Asking by id gives a list of the same form with a single entry. The argument is the country's
  // id 107, not its code 7.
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
  // Eight bytes hold seven characters and the terminator.
  char country[8];
  char city[8];
  // Nothing configured: country code 1, no area code.
  ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
  EXPECT_STREQ(country, "1");
  EXPECT_STREQ(city, "");

  // A current id naming no location keeps the defaults.
  AddLocation(2, "Cottage", "1865", 44);
  // Location 2 exists, yet it is not used in place of the missing 9.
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
  // Location 2 lies in country 44, which was never added to the list, so its id is given as the
  // code.
  SetCurrentLocation(2);
  ASSERT_EQ(tapiGetLocationInfo(country, city), 0);
  EXPECT_STREQ(country, "44");
  EXPECT_STREQ(city, "1865");

  // Long codes stop at the 8-byte buffers' end.
  AddLocation(6, "Far", "123456789012", 4294967295u);
  SetCurrentLocation(6);
  // The rows lie next to each other in memory, so a city code written past its eight bytes would
  // change the third row, which has to keep its filling.
  char guarded[3][8];
  std::memset(guarded, 'G', sizeof guarded);
  ASSERT_EQ(tapiGetLocationInfo(guarded[0], guarded[1]), 0);
  // The largest DWORD has ten digits, 4294967295, of which the first seven fit.
  EXPECT_STREQ(guarded[0], "4294967");
  EXPECT_STREQ(guarded[1], "1234567");
  for (char c : guarded[2]) EXPECT_EQ(c, 'G');

  EXPECT_EQ(tapiGetLocationInfo(nullptr, city), TAPIERR_REQUESTFAILED);
}

TEST(TapiSettings, MalformedSettingsFailEveryQuery) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below capture nothing and reach the settings by
    // their full paths.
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
         // Runs up to and including the limit, which makes one location more than allowed. The ids
         // start at 10 so that they do not repeat the id of location 1.
         for (DWORD i = 0; i <= kTapiMaxLocations; ++i)
           SetDword(std::string(kLocations) + "\\X" + std::to_string(i), "ID", i + 10);
       }},
      {"country key not a number", [] { SetText(std::string(kCountries) + "\\abc", "Name", "Nowhere"); }},
      {"country code as text", [] { SetText(std::string(kCountries) + "\\44", "CountryCode", "44"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row begins by removing both keys and writing good settings again, so that what the row
    // before spoiled is not carried over. There may be nothing to remove the first time, and the
    // result is not looked at.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLocations);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kCountries);
    AddLocation(1, "Home", "20", 44);
    AddCountry(44, 44, "United Kingdom");
    SetCurrentLocation(1);
    c.spoil();
    // Both texts start as "x", so they are valid strings whatever the failing call does with them.
    char country[8] = "x";
    char city[8] = "x";
    // The same bad settings give a different code from each function: the location query has one
    // general failure, while the capabilities query reports corrupt settings.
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

namespace {

// A home location in area 20 of country 44 with access codes, a toll prefix and a preferred card, a
// second location abroad, two cards with rules of their own, and one modem for the device identifier.
void TranslateSettings() {
  AddCountry(44, 44, "United Kingdom");
  // In a rule E stands for the country code, F for the area code and G for the rest of the number;
  // digits are copied. With "00EFG", +1 (212) 555-0100 becomes 00, 1, 212 and 5550100, that is
  // 0012125550100.
  SetText(std::string(kCountries) + "\\44", "SameAreaRule", "G");
  SetText(std::string(kCountries) + "\\44", "LongDistanceRule", "0FG");
  SetText(std::string(kCountries) + "\\44", "InternationalRule", "00EFG");
  AddCountry(1, 1, "United States");
  AddLocation(3, "Home", "20", 44);
  const std::string home = std::string(kLocations) + "\\Location3";
  // This is put before local calls and the code below before long distance and international ones.
  // The differing digits let a translated number show which was chosen.
  SetText(home, "LocalAccessCode", "9,");
  SetText(home, "LongDistanceAccessCode", "8,");
  // A number in the home area that begins with 555 is dialled by the long distance rule and access
  // code instead of the local ones.
  SetText(home, "TollList", "555");
  SetText(home, "CancelCallWaiting", "*70,");
  // Naming a preferred card does not put its rules to use: translations below that pass no
  // override option still follow the country's rules.
  SetDword(home, "PreferredCard", 12);
  SetDword(home, "Options", 1);
  AddLocation(7, "Away", "212", 1);
  SetCurrentLocation(3);
  const std::string cards = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Cards";
  // The cards differ in the digits they insert, 144 for card 11 and 7 for card 12, so a result
  // shows whose rule was applied.
  for (auto [id, name, local, distance, abroad] :
       {std::tuple{11u, "Office card", "G", "144FG", "144EFG"}, std::tuple{12u, "Travel card", "7G", "7FG", "7EFG"}}) {
    const std::string path = cards + "\\Card" + std::to_string(id);
    SetDword(path, "ID", id);
    SetText(path, "Name", name);
    SetDword(path, "CardNumberDigits", 10);
    SetText(path, "SameAreaRule", local);
    SetText(path, "LongDistanceRule", distance);
    SetText(path, "InternationalRule", abroad);
  }
  // The translation functions take a line device id. This one modem makes 0 valid and leaves 1 as
  // an id that is refused.
  SetText("System\\CurrentControlSet\\Services\\Class\\Modem\\0000", "FriendlyName", "Modem");
}

// Serves both as the result and as the expected value. A row that expects an error gives only rc;
// its other members stay empty or zero, as they do in Translate after a failure.
struct Translated {
  LONG rc;
  std::string dialable;
  DWORD results = 0, destCountry = 0;
};

Translated Translate(HLINEAPP app, const char* number, DWORD card, DWORD options) {
  auto buf = Buffer(512);
  Translated t;
  t.rc = lineTranslateAddress(app, 0, TAPI_VERSION_1_4, number, card, options,
                              reinterpret_cast<LPLINETRANSLATEOUTPUT>(buf.data()));
  // On an error the buffer is not read, since it may still hold its filling.
  if (t.rc != 0) return t;
  auto out = Header<LINETRANSLATEOUTPUT>(buf);
  t.dialable = TextAt(buf, out.dwUsedSize, out.dwDialableStringSize, out.dwDialableStringOffset);
  // No card number is hidden in these translations, so the text for display has to equal the one
  // to dial.
  EXPECT_EQ(TextAt(buf, out.dwUsedSize, out.dwDisplayableStringSize, out.dwDisplayableStringOffset), t.dialable);
  // Fixed to the home location's country, so this helper only suits settings in which that
  // location is current.
  EXPECT_EQ(out.dwCurrentCountry, 44u);
  t.results = out.dwTranslateResults;
  t.destCountry = out.dwDestCountry;
  return t;
}

// The caller owns the handle and has to pass it to lineShutdown.
HLINEAPP LineApp() {
  HLINEAPP app = nullptr;
  DWORD devices = 0;
  EXPECT_EQ(lineInitialize(&app, nullptr, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, "t",
                           &devices),
            0);
  return app;
}

}  // namespace

TEST(TapiTranslateAddress, CanonicalNumbersByTheLocationsCountryRulesOrACardsRules) {
  TranslateSettings();
  HLINEAPP app = LineApp();
  constexpr DWORD kCanonical = LINETRANSLATERESULT_CANONICAL, kOverride = LINETRANSLATEOPTION_CARDOVERRIDE;
  struct Case {
    // The leading plus marks a number as canonical. Without it, as in "5550102", the digits come
    // back untouched, with no access code, no result bits and no destination country.
    const char* number;
    DWORD card, options;
    Translated want;
  };
  // Country and area are compared with the home location's 44 and 20. The first row matches both,
  // so rule G leaves 79460000 behind "9,"; the second leaves out the area and counts as local too.
  // The third is local but on the toll list, so rule 0FG gives 0, 20 and 5551234 behind "8,",
  // while its result still says local. Area 161 differs, so that row is long distance. Card 11
  // turns the same number into 144, 161 and 4960000, behind the location's own access code. The
  // call waiting code precedes everything else.
  const Case cases[] = {
      {"+44 (20) 7946 0000", 0, 0, {0, "9,79460000", kCanonical | LINETRANSLATERESULT_LOCAL | LINETRANSLATERESULT_NOTINTOLLLIST, 44}},
      {"+44 79460000", 0, 0, {0, "9,79460000", kCanonical | LINETRANSLATERESULT_LOCAL | LINETRANSLATERESULT_NOTINTOLLLIST, 44}},
      {"+44 (20) 5551234", 0, 0, {0, "8,0205551234", kCanonical | LINETRANSLATERESULT_LOCAL | LINETRANSLATERESULT_INTOLLLIST, 44}},
      {"+44 (161) 496 0000", 0, 0, {0, "8,01614960000", kCanonical | LINETRANSLATERESULT_LONGDISTANCE, 44}},
      {"+1 (212) 555-0100", 0, 0, {0, "8,0012125550100", kCanonical | LINETRANSLATERESULT_INTERNATIONAL, 1}},
      {"+44 (20) 7946 0000", 12, kOverride, {0, "9,779460000", kCanonical | LINETRANSLATERESULT_LOCAL | LINETRANSLATERESULT_NOTINTOLLLIST, 44}},
      {"+44 (161) 496 0000", 11, kOverride, {0, "8,1441614960000", kCanonical | LINETRANSLATERESULT_LONGDISTANCE, 44}},
      {"+1 (212) 555-0100", 11, kOverride, {0, "8,14412125550100", kCanonical | LINETRANSLATERESULT_INTERNATIONAL, 1}},
      {"+44 (20) 7946 0000", 0, LINETRANSLATEOPTION_CANCELCALLWAITING, {0, "*70,9,79460000", kCanonical | LINETRANSLATERESULT_LOCAL | LINETRANSLATERESULT_NOTINTOLLLIST, 44}},
      {"5550102", 0, 0, {0, "5550102", 0, 0}},
      {"+44 (20) 7946 0000", 99, kOverride, {LINEERR_INVALCARD}},
      {"+44 (20 79460000", 0, 0, {LINEERR_INVALADDRESS}},
      {"+44", 0, 0, {LINEERR_INVALADDRESS}},
      {"+4x 123", 0, 0, {LINEERR_INVALADDRESS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " card " + std::to_string(c.card));
    Translated t = Translate(app, c.number, c.card, c.options);
    EXPECT_EQ(t.rc, c.want.rc);
    EXPECT_EQ(t.dialable, c.want.dialable);
    EXPECT_EQ(t.results, c.want.results);
    EXPECT_EQ(t.destCountry, c.want.destCountry);
  }
  // One byte less than the fixed part of the output.
  auto small = Buffer(sizeof(LINETRANSLATEOUTPUT) - 1);
  EXPECT_EQ(lineTranslateAddress(app, 0, TAPI_VERSION_1_4, "+44 1", 0, 0,
                                 reinterpret_cast<LPLINETRANSLATEOUTPUT>(small.data())),
            LINEERR_STRUCTURETOOSMALL);
  // The buffer is still too small, yet the device is what gets reported, so the device id is
  // checked before the size.
  EXPECT_EQ(lineTranslateAddress(app, 1, TAPI_VERSION_1_4, "+44 1", 0, 0,
                                 reinterpret_cast<LPLINETRANSLATEOUTPUT>(small.data())),
            LINEERR_BADDEVICEID);
  // Overlong input is refused as an invalid address rather than cut to fit.
  const std::string tooLong(300, '1');
  EXPECT_EQ(Translate(app, tooLong.c_str(), 0, 0).rc, LINEERR_INVALADDRESS);
  lineShutdown(app);
}

TEST(TapiTranslateCaps, CardsAndTheLocationsCodesAreListedInsideTheRecord) {
  TranslateSettings();
  auto buf = Buffer(2048);
  ASSERT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(buf.data())), 0);
  auto caps = Header<LINETRANSLATECAPS>(buf);
  EXPECT_EQ(caps.dwCurrentPreferredCardID, 12u) << "the current location's preferred card";
  ASSERT_EQ(caps.dwNumCards, 2u);
  ASSERT_TRUE(ListInside(caps.dwUsedSize, sizeof caps, caps.dwNumCards, sizeof(LINECARDENTRY), caps.dwCardListSize,
                         caps.dwCardListOffset));
  // Skips one entry to reach the second card, the preferred one.
  auto card = EntryAt<LINECARDENTRY>(buf, caps.dwCardListOffset + sizeof(LINECARDENTRY));
  EXPECT_EQ(card.dwPermanentCardID, 12u);
  EXPECT_EQ(card.dwCardNumberDigits, 10u);
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, card.dwCardNameSize, card.dwCardNameOffset), "Travel card");
  // The rules are returned as they were written, with their letters not yet replaced.
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, card.dwSameAreaRuleSize, card.dwSameAreaRuleOffset), "7G");
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, card.dwLongDistanceRuleSize, card.dwLongDistanceRuleOffset), "7FG");
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, card.dwInternationalRuleSize, card.dwInternationalRuleOffset), "7EFG");
  // The first entry is the home location, whose id 3 is below the other's 7.
  auto home = EntryAt<LINELOCATIONENTRY>(buf, caps.dwLocationListOffset);
  EXPECT_EQ(home.dwPermanentLocationID, 3u);
  EXPECT_EQ(home.dwPreferredCardID, 12u);
  EXPECT_EQ(home.dwOptions, 1u);
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, home.dwLocalAccessCodeSize, home.dwLocalAccessCodeOffset), "9,");
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, home.dwLongDistanceAccessCodeSize, home.dwLongDistanceAccessCodeOffset), "8,");
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, home.dwTollPrefixListSize, home.dwTollPrefixListOffset), "555");
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, home.dwCancelCallWaitingSize, home.dwCancelCallWaitingOffset), "*70,");

  // A card's rule longer than a text may be fails the query; nothing is cut.
  SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Cards\\Card11", "SameAreaRule",
          std::string(128, 'G'));
  // Card 11 is not the preferred one, but its bad rule still fails the whole query.
  EXPECT_EQ(lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(buf.data())),
            LINEERR_INIFILECORRUPT);
}

TEST(TapiTollList, AddingAndRemovingAPrefixRewritesTheCurrentLocationsList) {
  TranslateSettings();
  HLINEAPP app = LineApp();
  // The prefix is the first three digits after the area code, so 7946 0000 adds 794 to the list
  // next to 555.
  EXPECT_EQ(lineSetTollList(app, 0, "+44 (20) 7946 0000", LINETOLLLISTOPTION_ADD), 0);
  EXPECT_EQ(Translate(app, "+44 (20) 7946 0000", 0, 0).results & LINETRANSLATERESULT_INTOLLLIST,
            LINETRANSLATERESULT_INTOLLLIST);
  // Takes 555 out again, so 794 alone is left.
  EXPECT_EQ(lineSetTollList(app, 0, "+44 (20) 5550000", LINETOLLLISTOPTION_REMOVE), 0);
  EXPECT_EQ(lineSetTollList(app, 0, "+44 (20) 7946 0000", LINETOLLLISTOPTION_ADD), 0) << "already there: kept once";
  auto buf = Buffer(2048);
  ASSERT_EQ(lineGetTranslateCaps(app, TAPI_VERSION_1_4, reinterpret_cast<LPLINETRANSLATECAPS>(buf.data())), 0);
  auto caps = Header<LINETRANSLATECAPS>(buf);
  auto home = EntryAt<LINELOCATIONENTRY>(buf, caps.dwLocationListOffset);
  // Shows both effects at once: 555 is gone, and adding 794 twice has not doubled it.
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, home.dwTollPrefixListSize, home.dwTollPrefixListOffset), "794");
  // Two digits after the area code are too few for a three-digit prefix.
  EXPECT_EQ(lineSetTollList(app, 0, "+44 (20) 79", LINETOLLLISTOPTION_ADD), LINEERR_INVALADDRESS);
  // The number has to be canonical; without a country and area there is nothing to compare with
  // the location.
  EXPECT_EQ(lineSetTollList(app, 0, "79460000", LINETOLLLISTOPTION_ADD), LINEERR_INVALADDRESS);
  // An option that is neither adding nor removing is refused.
  EXPECT_EQ(lineSetTollList(app, 0, "+44 (20) 7946 0000", 3), LINEERR_INVALPARAM);
  lineShutdown(app);
}
