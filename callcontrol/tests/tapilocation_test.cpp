// Location and calling-card views over a hand-built LINETRANSLATECAPS from the scripted fake.
#include <gtest/gtest.h>

#include "tapi_fixture.h"
#include "tapilocation.h"

namespace {

using namespace tapitest;

// Two locations and two cards, texts behind the lists as TAPI places them.
std::vector<uint8_t> TranslateCaps(const std::string& tollList) {
  // One row per location. The numbers are copied straight into the entry, while the six texts are
  // appended behind the lists and reached by size and offset.
  struct Loc {
    DWORD id;
    std::string name, city, local, longDistance, toll, cancel;
    DWORD country, countryId, card, options;
  };
  // The rows differ in every field that the tests read back. Office has an empty toll list, and
  // its preferred card 0xFFFFFFFF matches neither card below, while Home names card 2.
  const Loc locs[] = {{7, "Home", "206", "9,", "8", tollList, "*70", 1, 1, 2, 0},
                      {8, "Office", "425", "", "", "", "", 44, 44, 0xFFFFFFFF, LINELOCATIONOPTION_PULSEDIAL}};
  struct Card {
    DWORD id;
    std::string name, same, ld, intl;
    DWORD digits, options;
  };
  const Card cards[] = {{2, "Card A", "G", "1FG", "011EFG", 10, 0}, {3, "Card B", "G", "0FG", "00EFG", 8, 1}};
  // The header and both arrays are reserved, zero-filled, before any text is added. The first text
  // therefore lands right behind the second card entry, and out.size() is already its final
  // offset.
  std::vector<uint8_t> out(sizeof(LINETRANSLATECAPS) + 2 * sizeof(LINELOCATIONENTRY) + 2 * sizeof(LINECARDENTRY));
  // Appends a text with its terminator and records where it went, relative to the start of the
  // record. The size counts the terminator, so "Home" is stored with size 5. Appending may move
  // the vector's storage, so size and offset must refer to a local entry and not to one inside
  // out.
  auto text = [&](const std::string& s, DWORD& size, DWORD& offset) {
    size = static_cast<DWORD>(s.size() + 1);
    offset = static_cast<DWORD>(out.size());
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  };
  // Filled in a local and copied in last, because its three size fields are known only once the
  // last text has been appended.
  LINETRANSLATECAPS head{};
  head.dwNumLocations = 2;
  head.dwLocationListSize = 2 * sizeof(LINELOCATIONENTRY);
  head.dwLocationListOffset = sizeof head;
  // The current location is the second entry, as is the preferred card 3 below. A selection that
  // simply took the first entry would show up as the wrong name.
  head.dwCurrentLocationID = 8;
  head.dwNumCards = 2;
  head.dwCardListSize = 2 * sizeof(LINECARDENTRY);
  head.dwCardListOffset = sizeof head + head.dwLocationListSize;
  head.dwCurrentPreferredCardID = 3;
  for (int i = 0; i < 2; ++i) {
    LINELOCATIONENTRY e{};
    e.dwPermanentLocationID = locs[i].id;
    text(locs[i].name, e.dwLocationNameSize, e.dwLocationNameOffset);
    text(locs[i].city, e.dwCityCodeSize, e.dwCityCodeOffset);
    text(locs[i].local, e.dwLocalAccessCodeSize, e.dwLocalAccessCodeOffset);
    text(locs[i].longDistance, e.dwLongDistanceAccessCodeSize, e.dwLongDistanceAccessCodeOffset);
    // An empty toll list leaves size and offset 0, so the entry has no list at all. The other
    // empty texts are still stored as a lone terminator of size 1.
    if (!locs[i].toll.empty()) text(locs[i].toll, e.dwTollPrefixListSize, e.dwTollPrefixListOffset);
    text(locs[i].cancel, e.dwCancelCallWaitingSize, e.dwCancelCallWaitingOffset);
    e.dwCountryCode = locs[i].country;
    e.dwCountryID = locs[i].countryId;
    e.dwPreferredCardID = locs[i].card;
    e.dwOptions = locs[i].options;
    // The address is worked out from out.data() after this entry's texts are in, since an earlier
    // pointer could be stale by now. Entry i goes i entry sizes behind the list offset.
    std::memcpy(out.data() + head.dwLocationListOffset + i * sizeof e, &e, sizeof e);
  }
  for (int i = 0; i < 2; ++i) {
    LINECARDENTRY e{};
    e.dwPermanentCardID = cards[i].id;
    text(cards[i].name, e.dwCardNameSize, e.dwCardNameOffset);
    text(cards[i].same, e.dwSameAreaRuleSize, e.dwSameAreaRuleOffset);
    text(cards[i].ld, e.dwLongDistanceRuleSize, e.dwLongDistanceRuleOffset);
    text(cards[i].intl, e.dwInternationalRuleSize, e.dwInternationalRuleOffset);
    e.dwCardNumberDigits = cards[i].digits;
    e.dwOptions = cards[i].options;
    std::memcpy(out.data() + head.dwCardListOffset + i * sizeof e, &e, sizeof e);
  }
  head.dwTotalSize = head.dwNeededSize = head.dwUsedSize = static_cast<DWORD>(out.size());
  std::memcpy(out.data(), &head, sizeof head);
  return out;
}

// The handler reads caps through this at the time of each call. A test can therefore assign a new
// record and have the next uncached read return it.
struct Locations : ::testing::Test {
  FakeTapi fake;
  std::vector<uint8_t> caps = TranslateCaps("1425,1206");
  std::unique_ptr<CNamedTapiApplication> app;
  void SetUp() override {
    fake.SetHandler("lineGetTranslateCaps", [this](const FakeCall& c) -> int64_t {
      auto* dest = c.Pointer<LINETRANSLATECAPS>(2);
      // A block that is too small still gets 0, with the needed size filled in. The caller has to
      // compare the sizes, grow the block and ask again.
      if (dest->dwTotalSize < caps.size()) {
        dest->dwNeededSize = static_cast<DWORD>(caps.size());
        dest->dwUsedSize = sizeof(LINETRANSLATECAPS);
        return 0;
      }
      // The copy overwrites dwTotalSize with the record's own length. The field describes the
      // caller's block, which may be larger, so its value is kept and put back.
      const DWORD total = dest->dwTotalSize;
      std::memcpy(dest, caps.data(), caps.size());
      dest->dwTotalSize = total;
      return 0;
    });
    app = std::make_unique<CNamedTapiApplication>();
    ASSERT_TRUE(app->Init("qz30.exe", kTapiHandleProgramKey));
  }
  void TearDown() override { app->Shutdown(); }
};

TEST(TollNumbers, TheLocalPartDecides) {
  struct Row {
    const char* number;
    const char* prefixes;
    bool toll;
  };
  // A number is a toll number when its local part begins with one of the comma-separated prefixes.
  // "+1 (206) 5550101" has the local part 5550101, so "800,555" matches at its second item. The
  // empty item in "800,,900" matches nothing, although every text begins with an empty one.
  const Row rows[] = {
      {"1 (206) 5550101", "555", false},  // no "+"
      {"+1", "555", false},               // nothing after the country code
      {"+1 (206) 5550101", "555", true},  // area code in parentheses, blank after it
      {"+1 (206)5550101", "555", false},  // no blank after ")"
      {"+1 206 5550101", "555", false},   // the same digits without parentheses: 206 begins the local part
      {"+1 206 5550101", "206", true},
      {"+1 (206) 5550101", "", false},    // empty prefix list
      {"+1 (206 5550101", "206", false},  // missing ")"
      {"+1 (206) 5550101", "800,555", true},
      {"+1 (206) 5550101", "800,,900", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsTollNumberFor(row.number, row.prefixes), row.toll) << row.number;
}

TEST_F(Locations, SelectedEveryWayAndReadThroughEveryAccessor) {
  CTapiLocation location;
  EXPECT_EQ(location.GetPermanentId(), 0xFFFFFFFFu) << "the defaults without an entry";
  EXPECT_EQ(location.GetCountryCode(), 0u);
  EXPECT_EQ(location.GetPreferredCardId(), 0xFFFFFFFFu);
  // The defaults are not uniform: the country ID starts at 1, the country code at 0, and the two
  // permanent IDs at all ones.
  EXPECT_EQ(location.GetCountryId(), 1u);
  EXPECT_EQ(location.GetOptions(), 0u);
  EXPECT_STREQ(location.GetName(), "");

  ASSERT_TRUE(location.SelectCurrent());
  EXPECT_STREQ(location.GetName(), "Office");
  EXPECT_EQ(location.GetOptions(), LINELOCATIONOPTION_PULSEDIAL);
  EXPECT_EQ(location.GetTollPrefixCount(), 0);
  EXPECT_FALSE(location.IsTollNumber("+1 (206) 5550101"));
  ASSERT_TRUE(location.SelectById(7));
  EXPECT_STREQ(location.GetName(), "Home");
  EXPECT_STREQ(location.GetCityCode(), "206");
  EXPECT_STREQ(location.GetLocalAccessCode(), "9,");
  EXPECT_STREQ(location.GetLongDistanceAccessCode(), "8");
  EXPECT_STREQ(location.GetCancelCallWaiting(), "*70");
  EXPECT_EQ(location.GetCountryCode(), 1u);
  EXPECT_EQ(location.GetPreferredCardId(), 2u);
  EXPECT_EQ(location.GetTollPrefixCount(), 2);
  char item[8];
  EXPECT_TRUE(location.GetTollPrefix(1, item, sizeof item));
  EXPECT_STREQ(item, "1206");
  // Three bytes hold two characters and the terminator, so "1425" comes back as "14". The call
  // still reports success, so a caller can't detect the cut from the result.
  EXPECT_TRUE(location.GetTollPrefix(0, item, 3));
  EXPECT_STREQ(item, "14") << "cut to size - 1";
  EXPECT_FALSE(location.GetTollPrefix(2, item, sizeof item));
  // The area code is left out of the comparison. The local part is 1425000, which begins with the
  // first prefix 1425.
  EXPECT_TRUE(location.IsTollNumber("+1 (206) 1425000"));
  ASSERT_TRUE(location.SelectByIndex(1));
  EXPECT_EQ(location.GetPermanentId(), 8u);
  EXPECT_FALSE(location.SelectByIndex(2));
  ASSERT_TRUE(location.SelectByName("Home"));
  // Names are compared with case, so "home" does not find "Home".
  EXPECT_FALSE(location.SelectByName("home"));
  EXPECT_FALSE(location.SelectById(9));

  CTapiCallingCard card;
  EXPECT_EQ(card.GetPermanentId(), 0xFFFFFFFFu);
  EXPECT_EQ(card.GetCardNumberDigits(), 0u);
  ASSERT_TRUE(card.SelectCurrentPreferred());
  EXPECT_STREQ(card.GetName(), "Card B");
  EXPECT_EQ(card.GetOptions(), 1u);
  ASSERT_TRUE(card.SelectById(2));
  EXPECT_STREQ(card.GetSameAreaRule(), "G");
  EXPECT_STREQ(card.GetLongDistanceRule(), "1FG");
  EXPECT_STREQ(card.GetInternationalRule(), "011EFG");
  EXPECT_EQ(card.GetCardNumberDigits(), 10u);
  ASSERT_TRUE(card.SelectByIndex(1));
  EXPECT_EQ(card.GetPermanentId(), 3u);
  EXPECT_FALSE(card.SelectByIndex(2));
  EXPECT_TRUE(card.SelectByName("Card A"));
  // The two calls are the one that learned the needed size and the one that fetched the record.
  // Every later selection, those of the card view included, is served from the application's one
  // cached copy.
  EXPECT_EQ(fake.CallsTo("lineGetTranslateCaps").size(), 2u) << "grown once, then cached";
}

TEST_F(Locations, AViewSelectedBeforeAFlushMustBeSelectedAgain) {
  CTapiLocation location;
  CTapiCallingCard card;
  ASSERT_TRUE(location.SelectById(7));
  ASSERT_TRUE(card.SelectById(2));
  // The new record must be in place before the flush, so that selecting again can be told from
  // reading old data: the list goes from two prefixes to one.
  caps = TranslateCaps("800");
  ASSERT_EQ(app->SetCurrentLocation(7), 0);
  EXPECT_FALSE(location.IsSelected());
  EXPECT_STREQ(location.GetName(), "") << "nothing read from the freed cache";
  EXPECT_EQ(location.GetPermanentId(), 0xFFFFFFFFu);
  EXPECT_STREQ(card.GetName(), "");
  ASSERT_TRUE(location.SelectById(7));
  EXPECT_EQ(location.GetTollPrefixCount(), 1);
  EXPECT_TRUE(location.IsTollNumber("+1 (206) 8001234"));
  ASSERT_EQ(app->SetTollList(0, "+1 (206) 8001234", LINETOLLLISTOPTION_REMOVE), 0);
  EXPECT_FALSE(location.IsSelected()) << "a toll list change flushes too";
}

TEST_F(Locations, ACardPassesItsIdWithTheOverrideToTranslateAddress) {
  ScriptedModem modem;
  modem.Install(fake);
  // The application was initialized before the modem's handlers were installed, so it has to start
  // again before device 0 can be selected.
  ASSERT_EQ(app->ReinitializeLine(), 0);
  CTapiLine* line = new CTapiLine;
  ASSERT_TRUE(line->SelectDevice(0));
  fake.SetHandler("lineTranslateAddress", [](const FakeCall& c) -> int64_t {
    LINETRANSLATEOUTPUT head{};
    return Record(head)
        .Text(QZ_FIELD(LINETRANSLATEOUTPUT, dwDialableStringSize), "T0FG 5550101")
        .Into(c.Pointer<void>(6));
  });
  CTapiCallingCard card;
  ASSERT_TRUE(card.SelectById(3));
  // The result block passes to the caller, who frees it with TapiFree. The later call passes null
  // instead of an output pointer and so has nothing to free.
  LINETRANSLATEOUTPUT* out = nullptr;
  ASSERT_EQ(line->TranslateAddress("+1 (206) 5550101", &card, 0, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(tapirec::Text(out, sizeof *out, out->dwDialableStringSize, out->dwDialableStringOffset), "T0FG 5550101");
  TapiFree(out);
  ASSERT_EQ(line->TranslateAddress("+1 (206) 5550101", nullptr, 0, nullptr), 0);
  auto calls = fake.CallsTo("lineTranslateAddress");
  ASSERT_EQ(calls.size(), 4u) << "each grown once from 40 bytes";
  // Two calls belong to each translation, so calls 0 and 1 carry card 3 and calls 2 and 3 carry no
  // card. The override option goes out with the card's ID, and without a card both arguments are
  // 0.
  EXPECT_EQ(calls[0].args[4], 3u);
  EXPECT_EQ(calls[0].args[5], LINETRANSLATEOPTION_CARDOVERRIDE);
  EXPECT_EQ(calls[3].args[4], 0u);
  EXPECT_EQ(calls[3].args[5], 0u);
}

}  // namespace
