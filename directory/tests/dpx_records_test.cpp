// The application and user records over the shared application area in the test's registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpx_records.h"
#include "dpx_registry.h"
#include "installer.h"
#include "registry/registry.h"

namespace {

// Registry-backed tests of the application record, with tests of the user record, which is filled
// from arguments instead. The usual path is that the value helpers build raw registry data, Write
// stores it under the application key, and CDPXAppInfo or CDPXRegistry reads it back, with the
// result code or the loaded fields checked. The tests share the area key, so each one depends on
// TearDown having removed what the one before it wrote. One test takes its record from the
// installer instead of Write, to check that the two sides agree on the layout.
constexpr char kArea[] = "Software\\Velor\\Configuration_Manager";
// The last part of the path is the id that the tests pass to InitFromDPX and to the store's reads.
constexpr char kApp[] = "Software\\Velor\\Configuration_Manager\\App\\x-netrel";

// The name is a borrowed pointer, so it must outlive the value; the tests pass string literals.
// The data is a std::string because it carries its own length and may hold zero bytes.
struct Value {
  const char* name;
  DWORD type;
  std::string data;  // as stored; REG_SZ with its terminator
};

// The extra byte is the terminator: "h323" is stored as 5 bytes and "" as 1, so an empty string is
// still a value that exists, unlike a missing one.
Value Sz(const char* name, const char* text) { return {name, REG_SZ, std::string(text, std::strlen(text) + 1)}; }
Value Dword(const char* name, DWORD v) { return {name, REG_DWORD, std::string(reinterpret_cast<char*>(&v), 4)}; }

// Eight of these nine values are required. UlsId is the optional one, and it is empty here so that
// a full load also proves that an empty one is accepted.
std::vector<Value> FullRecord() {
  return {Sz("Name", "Ombrel"),      Sz("Mime", "application/x-netrel"), Sz("PathandExe", "C:\\QZ\\QZ30.EXE"),
          Sz("FileExt", ".323"),     Sz("ProtocolId", "h323"),          Sz("ProtocolMime", "text/h323"),
          Sz("ProtocolFileExt", ".323"), Sz("UlsId", ""),               Dword("Port", 1720)};
}

class DpxRecordsTest : public testing::Test {
 protected:
  // The second key comes from the installer test; for the other tests there is nothing there to
  // delete.
  void TearDown() override {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Velor\\Configuration_Manager");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}");
  }

  // Creating a key that exists just opens it, so a second Write adds or replaces the named values
  // and keeps the rest. Several tests rely on this to change one value of a full record. An empty
  // list leaves a key without values.
  static void Write(const std::vector<Value>& values, const char* key = kApp) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    for (const Value& v : values) {
      // The size is exactly that of the data, so a terminator is stored only where the test put
      // one.
      ASSERT_EQ(RegSetValueExA(h, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                               static_cast<DWORD>(v.data.size())),
                0)
          << v.name;
    }
    RegCloseKey(h);
  }

  static std::string Read(LPCSTR object, LPCSTR attribute, WORD* rc) {
    CDPXRegistry store;
    // Both outputs start with junk, so the checks on failure prove that ReadString itself sets
    // them to null and 0.
    char* buffer = reinterpret_cast<char*>(1);
    DWORD length = 99;
    *rc = store.ReadString(object, attribute, &buffer, &length);
    if (*rc != CDPXRegistry::kOk) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(length, 0u);
      return {};
    }
    // The length leaves out the terminator, but the buffer must still have one right after the
    // counted bytes.
    EXPECT_EQ(buffer[length], '\0');
    std::string text(buffer, length);
    // The text has been copied by now, as the buffer must not be used once it is given back to the
    // store.
    store.FreeBuffer(buffer);
    return text;
  }
};

TEST_F(DpxRecordsTest, FullRecordLoadsWithItsPortAndAnEmptyDirectoryId) {
  Write(FullRecord());
  CDPXAppInfo app;
  ASSERT_TRUE(app.InitFromDPX("x-netrel"));
  EXPECT_TRUE(app.IsValid());
  EXPECT_STREQ(app.GetAppId(), "x-netrel");
  EXPECT_STREQ(app.GetName(), "Ombrel");
  EXPECT_STREQ(app.GetMimeType(), "application/x-netrel");
  EXPECT_STREQ(app.GetPath(), "C:\\QZ\\QZ30.EXE");
  EXPECT_STREQ(app.GetFileExt(), ".323");
  EXPECT_STREQ(app.GetProtocolId(), "h323");
  EXPECT_STREQ(app.GetProtocolMime(), "text/h323");
  EXPECT_STREQ(app.GetProtocolFileExt(), ".323");
  EXPECT_STREQ(app.GetUlsId(), "");
  EXPECT_EQ(app.GetPort(), 1720u);
  EXPECT_TRUE(app.IsKindOf(RUNTIME_CLASS(CDPXInfoObj)));

  // Another id has no key; a reload for it leaves nothing of the first.
  EXPECT_FALSE(app.InitFromDPX("x-other"));
  EXPECT_FALSE(app.InitFromDPX(""));
  EXPECT_FALSE(app.InitFromDPX(nullptr));
  EXPECT_STREQ(app.GetAppId(), "");
  EXPECT_STREQ(app.GetName(), "");
  EXPECT_EQ(app.GetPort(), 0u);
}

TEST_F(DpxRecordsTest, EachRequiredValueMissingOrEmptyMakesTheRecordInvalid) {
  for (const char* name :
       {"Name", "Mime", "PathandExe", "FileExt", "ProtocolId", "ProtocolMime", "ProtocolFileExt", "Port"}) {
    for (bool empty : {false, true}) {
      // Port is a DWORD and has no empty text form, so the rounds are 8 missing and 7 empty, 15 in
      // all.
      if (empty && std::strcmp(name, "Port") == 0) continue;
      SCOPED_TRACE(std::string(name) + (empty ? " empty" : " missing"));
      // Without this, a value written in the round before would still be there and hide the
      // missing one.
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, kArea);
      std::vector<Value> values;
      for (Value& v : FullRecord()) {
        if (std::strcmp(v.name, name) != 0) values.push_back(v);
        else if (empty) values.push_back(Sz(name, ""));
      }
      Write(values);
      CDPXAppInfo app;
      EXPECT_FALSE(app.InitFromDPX("x-netrel"));
      EXPECT_FALSE(app.IsValid());
      // One bad value must empty the whole record. With only Port missing, the seven good strings
      // must not show through either.
      EXPECT_STREQ(app.GetAppId(), "");
      EXPECT_STREQ(app.GetMimeType(), "");
      EXPECT_STREQ(app.GetProtocolId(), "");
      EXPECT_EQ(app.GetPort(), 0u);
    }
  }
}

TEST_F(DpxRecordsTest, StoreResultCodes) {
  Write(FullRecord());
  // Two and eight bytes lie on either side of the four that a DWORD needs, so both a short and a
  // long value must give 18.
  Write({{"Short", REG_BINARY, std::string("\x01\x02", 2)}, {"Long", REG_BINARY, std::string(8, 'x')}});
  // A key without values tells a missing value apart from a missing key; both give 16 as text and
  // 18 as a number.
  Write({}, "Software\\Velor\\Configuration_Manager\\App\\empty");
  // Each case holds the code expected from ReadString and then the one from ReadDword, as the same
  // value can succeed for one and fail for the other.
  struct Case {
    LPCSTR object, attribute;
    WORD text, dword;
  } cases[] = {
      {"x-netrel", "Name", 0, 18},    // a string is no 4-byte value
      {"x-netrel", "Port", 0, 0},     // a DWORD reads as text too
      {nullptr, "Name", 19, 19},      {"", "Name", 19, 19},
      {"x-netrel", nullptr, 20, 20},  {"x-netrel", "", 20, 20},
      {"x-none", "Name", 16, 18},     // no key for the object
      {"empty", "Name", 16, 18},      // no such value
      {"x-netrel", "Short", 0, 18},   {"x-netrel", "Long", 0, 18},
  };
  CDPXRegistry store;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object ? c.object : "(null)") + "/" + (c.attribute ? c.attribute : "(null)"));
    WORD rc = 0;
    Read(c.object, c.attribute, &rc);
    EXPECT_EQ(rc, c.text);
    // The 77 shows that a failed read writes 0 instead of leaving the caller's number alone.
    DWORD v = 77;
    EXPECT_EQ(store.ReadDword(c.object, c.attribute, &v), c.dword);
    if (c.dword != 0) {
      EXPECT_EQ(v, 0u);
    }
  }
  DWORD port = 0;
  EXPECT_EQ(store.ReadDword("x-netrel", "Port", &port), 0);
  EXPECT_EQ(port, 1720u);

  // Without the area key every read fails with 23, though the object's key would open.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kArea);
  HKEY h = nullptr;
  // A sibling whose name merely starts with the area's name must not pass for the area.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Velor\\Configuration_ManagerX", &h), 0);
  RegCloseKey(h);
  WORD rc = 0;
  Read("x-netrel", "Name", &rc);
  EXPECT_EQ(rc, 23);
  EXPECT_EQ(store.ReadDword("x-netrel", "Port", &port), 23);
  CDPXAppInfo app;
  EXPECT_FALSE(app.InitFromDPX("x-netrel"));
  // TearDown does not know the sibling key, so it is removed here.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Velor\\Configuration_ManagerX");
}

TEST_F(DpxRecordsTest, ValuesOfAnyTypeReadWithinTheirSizeAndTheBound) {
  Write(FullRecord());
  Write({
      {"Bin", REG_BINARY, "h323"},                       // no terminator
      {"Expand", REG_EXPAND_SZ, std::string("h3\0", 3)},
      {"Inner", REG_BINARY, std::string("ab\0cd", 5)},   // stops at the first zero
      {"Max", REG_BINARY, std::string(1024, 'm')},
      {"Over", REG_BINARY, std::string(1025, 'o')},
      {"OverSz", REG_SZ, std::string(2000, 's') + '\0'},
  });
  // The bound is 1024 bytes: "Max" fills it exactly and reads whole, while one byte more gives 22
  // and no text.
  struct Case {
    const char* name;
    WORD rc;
    std::string text;
  } cases[] = {
      {"Bin", 0, "h323"},   {"Expand", 0, "h3"},  {"Inner", 0, "ab"},
      {"Max", 0, std::string(1024, 'm')},         {"Over", 22, ""}, {"OverSz", 22, ""},
  };
  CDPXAppInfo app;
  ASSERT_TRUE(app.InitFromDPX("x-netrel"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WORD rc = 99;
    EXPECT_EQ(Read("x-netrel", c.name, &rc), c.text);
    EXPECT_EQ(rc, c.rc);
    // GetDPXVal gives back text without a code, so an over-long value shows only as an empty
    // string.
    EXPECT_EQ(std::string(app.GetDPXVal("x-netrel", c.name)), c.text);
  }
  // A required string stored as binary still loads the record.
  Write({{"ProtocolId", REG_BINARY, "h323"}});
  ASSERT_TRUE(app.InitFromDPX("x-netrel"));
  EXPECT_STREQ(app.GetProtocolId(), "h323");
  // An over-long required string reads as missing.
  Write({{"Mime", REG_BINARY, std::string(1025, 'x')}});
  EXPECT_FALSE(app.InitFromDPX("x-netrel"));
}

TEST_F(DpxRecordsTest, InstalledRecordLoadsAndIsNotWrittenOver) {
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::WriteDirectoryRecord(errors)) << (errors.empty() ? "" : errors[0]);
  CDPXAppInfo app;
  ASSERT_TRUE(app.InitFromDPX("x-netrel"));
  EXPECT_STREQ(app.GetPath(), "C:\\Program Files\\Velor\\Ombrel\\qz30.exe");
  EXPECT_STREQ(app.GetProtocolId(), "h323");
  EXPECT_EQ(app.GetPort(), 1720u);
  char module[64] = "";
  // The size goes in as the room in the buffer and comes back as the bytes used.
  LONG size = sizeof module;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "CLSID\\{A4AD47C0-20EA-11D0-8796-444553540000}\\InprocServer32",
                           module, &size),
            0);
  EXPECT_STREQ(module, "qzils.dll");
  // Only Port changes, from 1720 to 1731. If the second install wrote its record again, the port
  // would be back at 1720.
  Write({Dword("Port", 1731)});
  ASSERT_TRUE(installer::WriteDirectoryRecord(errors));
  ASSERT_TRUE(app.InitFromDPX("x-netrel"));
  EXPECT_EQ(app.GetPort(), 1731u);
}

TEST(DpxUserInfo, InitNeedsNamesAndAddressAndKeepsOptionalFieldsEmpty) {
  CDPXUserInfo user;
  EXPECT_FALSE(user.InitFromDPX("x-netrel"));
  // The last name comes before the first name. Null is accepted for the optional fields and reads
  // back as an empty string.
  ASSERT_TRUE(user.Init("Lind", "Ann", "46", "8", nullptr, nullptr, "ann@example.org", nullptr, nullptr, nullptr,
                        "10.0.0.5"));
  EXPECT_TRUE(user.IsValid());
  EXPECT_STREQ(user.GetUserId(), "ann@example.org");
  EXPECT_STREQ(user.GetFlagText(), "1");
  EXPECT_STREQ(user.GetFirstName(), "Ann");
  EXPECT_STREQ(user.GetLastName(), "Lind");
  EXPECT_STREQ(user.GetCountryCode(), "46");
  EXPECT_STREQ(user.GetAreaCode(), "8");
  EXPECT_STREQ(user.GetLocalNumber(), "");
  EXPECT_STREQ(user.GetCity(), "");
  EXPECT_STREQ(user.GetCountry(), "");
  EXPECT_STREQ(user.GetComment(), "");
  EXPECT_STREQ(user.GetIpAddress(), "10.0.0.5");

  user.SetEmailIdentity(FALSE);
  EXPECT_STREQ(user.GetFlagText(), "0");
  user.SetEmailIdentity(TRUE);
  EXPECT_STREQ(user.GetFlagText(), "1");

  // The last name, first name and IP address are required, and each is tried both empty and null,
  // which gives six cases.
  struct Case {
    LPCSTR last, first, ip;
  } refused[] = {{"", "Ann", "10.0.0.5"}, {"Lind", "", "10.0.0.5"}, {"Lind", "Ann", ""}, {nullptr, "Ann", "10.0.0.5"},
                 {"Lind", nullptr, "10.0.0.5"}, {"Lind", "Ann", nullptr}};
  for (const Case& c : refused) {
    // Filling the record before each refused call makes the empty fields afterwards prove that the
    // failed Init cleared the old data.
    ASSERT_TRUE(user.Init("Lind", "Ann", "46", "8", "555", "12", "ann@example.org", "Lund", "SE", "hi", "10.0.0.5"));
    EXPECT_FALSE(user.Init(c.last, c.first, "46", "8", "555", "12", "ann@example.org", "Lund", "SE", "hi", c.ip));
    EXPECT_FALSE(user.IsValid());
    EXPECT_STREQ(user.GetUserId(), "");
    EXPECT_STREQ(user.GetFirstName(), "");
    EXPECT_STREQ(user.GetLastName(), "");
    EXPECT_STREQ(user.GetCountryCode(), "");
    EXPECT_STREQ(user.GetLocalNumber(), "");
    EXPECT_STREQ(user.GetExtension(), "");
  }
  // An empty e-mail address is a valid record with no user id to register under.
  ASSERT_TRUE(user.Init("Lind", "Ann", nullptr, nullptr, nullptr, nullptr, "", "Lund", "SE", "hi", "10.0.0.5"));
  EXPECT_STREQ(user.GetUserId(), "");
  EXPECT_STREQ(user.GetCity(), "Lund");
}

}  // namespace
