// The capability store loaded as the program loads it: its 11 exports, the captable turned into
// 72-byte records, what it refuses, and which records work together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/winerror.h"
#include "callcontrol/backendapi.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "registry/registry.h"

namespace {

// Drives the loaded module through its function table, with the registry as the shared ground:
// tests write codec and captable keys directly, then check what the exports make of them. Table is
// the way to the record list; it also checks the outputs of a failed call and frees what a
// successful one returns. The comparison test needs no registry and builds its records in memory.
// Values written stay in the registry, and CaptableRefusals expects to start without a captable
// key.
constexpr char kCodecs[] = "SOFTWARE\\Velor\\QZRMS\\CodecCapabilities\\";
// Written here with "Services" but asked for by Table as "SERVICES"; registry key names ignore
// case, so both reach the same key.
constexpr char kCaptable[] = "SOFTWARE\\Velor\\QZRMS\\Services\\VelorNetrelVideoH2631.0Src\\captable";

// The overloads choose the registry type: a number is stored as REG_DWORD, a string as REG_SZ. A
// literal 0 would not compile, as it converts equally well to DWORD and to a null pointer.
void Set(const std::string& path, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
void Set(const std::string& path, const char* name, const char* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
}

struct Quenby : testing::Test {
  HMODULE module = LoadLibraryA(qz::ToWindowsPath(QZ_QUENBY).c_str());
  QuenbyApi api;
  void SetUp() override {
    ASSERT_NE(module, nullptr);
#define QZ_BIND(name, result, params) api.name = reinterpret_cast<QuenbyApi::name##_fn>(GetProcAddress(module, #name));
    QZ_QUENBY_REQUIRED(QZ_BIND)
#undef QZ_BIND
  }
  void TearDown() override { FreeLibrary(module); }

  // Calls GetRegCapTable for the test service and copies the records into vectors, so tests need
  // not release anything. The HRESULT goes to `*result`.
  std::vector<std::vector<uint8_t>> Table(LONG* result) {
    // Neither start value is a valid answer, so the null and 0 expected after a failure must have
    // been written by the call itself.
    void** table = reinterpret_cast<void**>(1);
    int count = -1;
    *result = api.GetRegCapTable("QZRMS\\SERVICES", "QZRMS", "VelorNetrelVideoH2631.0Src", &table, &count, 1);
    std::vector<std::vector<uint8_t>> records;
    if (*result != 0) {
      EXPECT_EQ(table, nullptr);
      EXPECT_EQ(count, 0);
      return records;
    }
    for (int i = 0; i < count; ++i) {
      const auto* r = static_cast<const uint8_t*>(table[i]);
      records.emplace_back(r, r + 72);
      // The table belongs to the caller: first each record, then the array that points to them.
      std::free(table[i]);
    }
    std::free(table);
    return records;
  }
};

uint32_t U32(const std::vector<uint8_t>& r, size_t at) {
  // The top byte is widened to unsigned before the shift; as an int, a byte of 0x80 or more would
  // be moved into the sign bit.
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }

TEST_F(Quenby, EveryExportIsThere) {
#define QZ_PRESENT(name, result, params) EXPECT_NE(api.name, nullptr) << #name;
  QZ_QUENBY_REQUIRED(QZ_PRESENT)
#undef QZ_PRESENT
}

TEST_F(Quenby, CaptableBecomesOneRecordPerH263Entry) {
  const std::string codecs = kCodecs;
  Set(codecs + "H263 QCIF", "CapabilityType", "H263");
  Set(codecs + "H263 QCIF", "QcifMPI", 2);
  Set(codecs + "H263 QCIF", "Frames", 1);
  Set(codecs + "H263 QCIF", "MaxBitrate", 3652);
  // Lower case on purpose: the type is compared without regard to case, so this entry must still
  // give a record.
  Set(codecs + "H263 CIF", "CapabilityType", "h263");
  Set(codecs + "H263 CIF", "CifMPI", 4);
  Set(codecs + "H263 CIF", "AdvancedPrediction", 3);
  Set(codecs + "H263 CIF", "MaxBitrate", 100);
  Set(codecs + "H261 QCIF", "CapabilityType", "H261");
  Set(codecs + "H261 QCIF", "QcifMPI", 1);
  Set(codecs + "No size", "CapabilityType", "H263");
  Set(codecs + "Huge interval", "CapabilityType", "H263");
  // One more than a byte holds; without the range check it would be stored as 0.
  Set(codecs + "Huge interval", "SqcifMPI", 256);
  // Covers Entry0 to Entry6. Of these only Entry0 and Entry5 give records; the others are of
  // another type, have no codec key, lack a size, are out of range or are not listed. They are
  // passed over without ending the list, so the records keep the order of the captable.
  Set(kCaptable, "NumEntries", 7);
  Set(kCaptable, "Entry0", "H263 QCIF");
  Set(kCaptable, "Entry1", "H261 QCIF");
  Set(kCaptable, "Entry2", "Not there");
  Set(kCaptable, "Entry3", "No size");
  Set(kCaptable, "Entry4", "Huge interval");
  Set(kCaptable, "Entry5", "H263 CIF");
  // Entry6 is missing; entries beyond NumEntries are not read.
  Set(kCaptable, "Entry7", "H263 QCIF");
  LONG r = 1;
  const auto records = Table(&r);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(records.size(), 2u);
  struct Expected {
    uint16_t options;
    uint16_t frames;
    uint16_t prediction;
    uint32_t maxBitrate;
    uint8_t intervals[5];
  };
  // Any non-zero Frames sets 0x8000 and any non-zero AdvancedPrediction sets 0x4000, while the
  // values themselves are kept at 18 and 20: the 3 stays 3. The intervals stand in size order, so
  // QcifMPI 2 is the second byte and CifMPI 4 the third.
  const Expected expected[] = {{0x8000, 1, 0, 3652, {0, 2, 0, 0, 0}}, {0x4000, 0, 3, 100, {0, 0, 4, 0, 0}}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& rec = records[i];
    EXPECT_EQ(U32(rec, 0), 2u) << "H.263";
    EXPECT_EQ(U32(rec, 8), 0x5A51u);
    // The word at 16 is shared: the first record holds 0x8020, which splits into the flag 0x8000
    // here and 0x0020 on the next line.
    EXPECT_EQ(U16(rec, 16) & 0xE000, expected[i].options);
    EXPECT_EQ(U16(rec, 16) & 0x1FFF, 0x0020) << "the maker's second value beside the flags";
    EXPECT_EQ(U16(rec, 18), expected[i].frames);
    EXPECT_EQ(U16(rec, 20), expected[i].prediction);
    EXPECT_EQ(U16(rec, 24), 0x0133);
    EXPECT_EQ(U32(rec, 28), expected[i].maxBitrate);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(rec[32 + s], expected[i].intervals[s]) << s;
  }
}

TEST_F(Quenby, CaptableRefusals) {
  LONG r = 0;
  // The comma makes Table run first, so `r` is read after the call has set it. The steps build on
  // each other: each one adds or replaces a value in the same captable key.
  EXPECT_LT((Table(&r), r), 0) << "no captable";
  Set(kCaptable, "Entry0", "x");
  EXPECT_LT((Table(&r), r), 0) << "no NumEntries";
  Set(kCaptable, "NumEntries", 257);
  EXPECT_LT((Table(&r), r), 0) << "more than 256";
  // The highest count accepted. Entry0 names a codec key that does not exist and the other 255
  // entries are missing, so all are passed over and the call still succeeds.
  Set(kCaptable, "NumEntries", 256);
  EXPECT_TRUE(Table(&r).empty());
  EXPECT_EQ(r, 0) << "256 entries, none usable: an empty table";
  // Replaces the number by a REG_SZ value of the same name, which is refused for its type; the
  // text is not converted.
  Set(kCaptable, "NumEntries", "3");
  EXPECT_LT((Table(&r), r), 0) << "NumEntries as text";
  void** table = nullptr;
  int count = 0;
  EXPECT_EQ(api.GetRegCapTable("QZRMS\\SERVICES", "QZRMS", "VelorNetrelVideoH2631.0Src", nullptr, &count, 1),
            E_INVALIDARG);
  EXPECT_EQ(api.GetRegCapTable("QZRMS\\SERVICES", nullptr, "VelorNetrelVideoH2631.0Src", &table, &count, 1),
            E_INVALIDARG);
}

TEST_F(Quenby, SubkeyStringNamesTheVideoService) {
  // Creating this key also creates its parents, and it is the key names that are tested; the value
  // "x" is not looked at.
  Set("SOFTWARE\\Velor\\QZRMS\\MEDIATYPES\\VIDEO\\H323\\VelorNetrelVideoH2631.0Src", "x", 1);
  char name[50] = {};
  DWORD size = sizeof name;
  ASSERT_EQ(api.GetSubkeyString("QZRMS\\MEDIATYPES", "VIDEO\\H323", 0, name, &size, 1), 0);
  EXPECT_STREQ(name, "VelorNetrelVideoH2631.0Src");
  // Set again because the successful call replaced it with the length of the name, 26, which is
  // less than the buffer can take.
  size = sizeof name;
  EXPECT_EQ(api.GetSubkeyString("QZRMS\\MEDIATYPES", "VIDEO\\H323", 1, name, &size, 1),
            HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  size = 10;
  EXPECT_LT(api.GetSubkeyString("QZRMS\\MEDIATYPES", "VIDEO\\H323", 0, name, &size, 1), 0) << "buffer too small";
  EXPECT_LT(api.GetSubkeyString("QZRMS\\MEDIATYPES", "AUDIO", 0, name, &size, 1), 0);
  DWORD count = 0;
  // Counts direct sub-keys only: VIDEO holds H323, and the service one level further down does not
  // add to it.
  ASSERT_EQ(api.GetNumSubkeys("QZRMS\\MEDIATYPES\\VIDEO", &count), 0);
  EXPECT_EQ(count, 1u);
}

TEST_F(Quenby, ValuesAndCapabilitiesRoundTrip) {
  ASSERT_EQ(api.CreateRegStringValue("Test\\Sub", "Text", "hello"), 0);
  ASSERT_EQ(api.CreateRegNumValue("Test\\Sub", "Number", 42), 0);
  char text[16] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(api.GetRegStringValue("Test\\Sub", "Text", text, &size), 0);
  EXPECT_STREQ(text, "hello");
  // "hello" takes 6 bytes with its terminator, so 3 is too small, and the size needed comes back
  // in `size`.
  size = 3;
  EXPECT_EQ(api.GetRegStringValue("Test\\Sub", "Text", text, &size), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(size, 6u);
  DWORD number = 0;
  ASSERT_EQ(api.GetRegNumValue("Test\\Sub", "Number", &number), 0);
  EXPECT_EQ(number, 42u);
  EXPECT_LT(api.GetRegNumValue("Test\\Sub", "Text", &number), 0) << "not a number";
  EXPECT_LT(api.GetRegNumValue("Test\\None", "Number", &number), 0);
  EXPECT_EQ(api.GetRegNumValue("Test\\Sub", nullptr, &number), E_INVALIDARG);

  uint8_t record[72];
  // The highest value is 71 * 3 = 213, which fits a byte, so all 72 bytes differ and a shifted or
  // shortened copy would show.
  for (int i = 0; i < 72; ++i) record[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(api.CreateRegCapability("Test\\Caps", "One", record), 0);
  uint8_t back[72] = {};
  ASSERT_EQ(api.GetRegCapability("Test\\Caps", "One", back), 0);
  EXPECT_EQ(std::memcmp(back, record, 72), 0);
  // Stored as a four-byte REG_DWORD, so it has both the wrong type and the wrong length for a
  // record.
  Set("SOFTWARE\\Velor\\Test\\Caps", "Short", 5);
  EXPECT_LT(api.GetRegCapability("Test\\Caps", "Short", back), 0) << "not 72 bytes";
}

// Builds a record with just the fields the comparison reads. `intervals` starts at SQCIF, and
// sizes left out stay 0; only the low byte of `kind` is stored. The 0x20 beside the options stands
// for a maker's value, which must not show up in the result.
std::vector<uint8_t> Video(std::initializer_list<uint8_t> intervals, uint16_t options, uint32_t kind = 2) {
  std::vector<uint8_t> r(72, 0);
  r[0] = static_cast<uint8_t>(kind);
  r[16] = static_cast<uint8_t>(options | 0x20);
  r[17] = static_cast<uint8_t>(options >> 8);
  size_t s = 0;
  for (uint8_t i : intervals) r[32 + s++] = i;
  return r;
}

TEST_F(Quenby, VideoRecordsWorkTogetherWhenTheyShareAPictureSize) {
  struct Row {
    const char* what;
    std::vector<uint8_t> local;
    std::vector<uint8_t> remote;
    int expected;
    uint16_t options;
  };
  const Row rows[] = {
      {"QCIF on both", Video({0, 2}, 0xC000), Video({1, 1}, 0x4000), 1, 0x4000},
      {"CIF on both, every flag", Video({0, 0, 3}, 0xE000), Video({0, 0, 1}, 0xE000), 1, 0xE000},
      {"no size in common", Video({1, 0}, 0), Video({0, 1}, 0), 0, 0},
      {"an interval of 0 is no size", Video({0, 0, 0, 0, 0}, 0), Video({1, 1, 1, 1, 1}, 0), 0, 0},
      {"remote not H.263", Video({1}, 0), Video({1}, 0, 5), 0, 0},
      {"local not H.263", Video({1}, 0, 4), Video({1}, 0), 0, 0},
  };
  for (const Row& r : rows) {
    // Starts as zeros, so the 0 expected for a refused pair shows that its options word was not
    // filled in. For the first row the word is 0xC020 & 0x4020 & 0xE000 = 0x4000: the flag both
    // hold, without the 0x20.
    std::vector<uint8_t> result(72, 0);
    EXPECT_EQ(api.IsVideoCapInteroperable(r.local.data(), r.remote.data(), result.data()), r.expected) << r.what;
    EXPECT_EQ(U16(result, 16), r.options) << r.what;
    // The general export must agree on every row, including those with one H.263 record, and must
    // accept a null result.
    EXPECT_EQ(api.IsCapInteroperable(r.local.data(), r.remote.data(), nullptr), r.expected) << r.what;
  }
  const auto v = Video({1}, 0);
  EXPECT_EQ(api.IsVideoCapInteroperable(nullptr, v.data(), nullptr), 0);
  // Has no picture size at all, so the 1 can only come from the two kinds being equal.
  const auto audio = Video({}, 0, 7);
  EXPECT_EQ(api.IsCapInteroperable(audio.data(), audio.data(), nullptr), 1) << "other kinds work with their own";
}

}  // namespace
