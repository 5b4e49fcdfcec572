// The Reg* functions through the ANSI and UTF-16 forms: keys, values, names, orders, sizes, rights.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/handles.h"
#include "kernel/clock.h"
#include "registry/registry.h"
#include "registry/tests/reg_helpers.h"

using namespace regtest;

namespace {

// Calls the registry functions from one process and checks each return code, then the state read
// back through the same API. Setup goes mostly through Create, Open, SetDword and SetRaw, while
// calls whose exact arguments or return code matter are made directly. GetDword turns every
// failure into 0xDEADBEEF, so a test that must tell a missing value from a deleted key or a
// refused right queries directly. Sizes and counts are in-out arguments and are set again before a
// call that depends on them. Exact listings, such as the one of Software after the second boot,
// hold only while no other test's keys are in the store.
TEST(RegistryKeys, CreateOnOpenReportsDispositionAndMakesEveryLevel) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // A real handle-table token: not zero, bit 31 clear, naming a registry key.
  uint32_t token = qz::TokenOf(key);
  EXPECT_NE(token, 0u);
  EXPECT_EQ(token & 0x80000000u, 0u);
  EXPECT_NE(qz::HandleTable::Instance().Lookup(token, qz::ObjectKind::RegistryKey), nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The variable still holds the old handle bits, because RegCloseKey takes the handle by value.
  // The second close must therefore fail on the token itself.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);  // stale now

  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velor\\Ombrel", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The variable still held REG_CREATED_NEW_KEY from the first call, so this also proves that the
  // second call wrote its disposition.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  HKEY mid = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Velor", mid), ERROR_SUCCESS);  // the middle level exists
  RegCloseKey(mid);
  HKEY other = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Velor\\Ombrel", other), ERROR_FILE_NOT_FOUND);  // other hive
  // A failed open must not leave something that looks like a handle; the variable was null before
  // the call and has to be null after it.
  EXPECT_EQ(other, nullptr);
}

// Tries the limits from the refused side: a name of 256 characters and a path of 513 levels. The
// accepted side is the 255-character name further down and the 512-level path of the next test.
TEST(RegistryKeys, BadPathsAndHandlesAreRefused) {
  HKEY key = nullptr;
  struct Case {
    const char* path;
    LONG expected;
  };
  const std::string longName(256, 'n');
  const std::string okName(255, 'n');
  std::string deep;
  // The first round adds "d" and each later one a backslash and "d", giving 513 levels in 1 + 512
  // * 2 = 1025 characters. A leading backslash would be refused for a different reason and hide
  // the depth check.
  for (int i = 0; i < 513; ++i) deep += i ? "\\d" : "d";
  // The rows keep pointers into longName and deep, so neither string may change or go away while
  // the table is in use.
  const Case cases[] = {
      {"\\Leading", ERROR_BAD_PATHNAME},
      {"Double\\\\Slash", ERROR_BAD_PATHNAME},
      {longName.c_str(), ERROR_INVALID_PARAMETER},
      {deep.c_str(), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.expected)
        << c.path;
    // The variable is not reset between rows, so a handle given out by any refused create would
    // show here.
    EXPECT_EQ(key, nullptr);
  }
  HKEY ok = Create(HKEY_CURRENT_USER, okName.c_str());
  RegCloseKey(ok);

  // Three kinds of unusable handle: null, a token that no call here returned, and a predefined
  // root that this registry does not serve.
  const HKEY bad[] = {nullptr, qz::HandleOf<HKEY>(12345), HKEY_PERFORMANCE_DATA};
  for (HKEY h : bad) {
    EXPECT_EQ(Open(h, "x", key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(h, "v", 1), ERROR_INVALID_HANDLE);
  }
  // Nothing here creates "x", yet the answer is not ERROR_FILE_NOT_FOUND: the missing out pointer
  // decides the result before the lookup does.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "x", 0, nullptr, 0x8, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);  // unknown option
}

// The accepted side of the depth limit, 512 levels, and the removal of the whole chain by deleting
// its top key.
TEST(RegistryKeys, DeepestAllowedKeyCanBeMadeAndDeleted) {
  std::string deep;
  for (int i = 0; i < 512; ++i) deep += i ? "\\d" : "d";
  HKEY key = Create(HKEY_CURRENT_USER, deep.c_str());
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(SetDword(key, "v", 7), ERROR_SUCCESS);
  HKEY child = nullptr;
  // The path is a single name, but depth counts from the root and not from the handle passed in:
  // "more" would be level 513.
  EXPECT_EQ(RegCreateKeyExA(key, "more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_INVALID_PARAMETER);  // one level too deep
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "d"), ERROR_SUCCESS);
  // The handle was opened before the delete and is 511 levels below the key named in it, so the
  // delete has to reach the very bottom. The fallback shows only that the read failed; the next
  // line pins down the code.
  EXPECT_EQ(GetDword(key, "v"), 0xDEADBEEFu);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

// Names differing only in case, code page 1252 letters included, name the same key or value.
TEST(RegistryNames, CompareWithoutCaseAndKeepTheirCase) {
  // One spelling to create with and one to look up with, both as code page 1252 bytes, and whether
  // the two must meet.
  struct Case {
    const char* created;
    const char* lookedUp;
    bool same;
  };
  const Case cases[] = {
      {"Software", "SOFTWARE", true},
      {"\xC9t\xE9", "\xE9T\xC9", true},        // Été / éTÉ
      {"\x8A\x8C\x8E", "\x9A\x9C\x9E", true},  // Š Œ Ž / š œ ž
      {"\x9F", "\xFF", true},                  // Ÿ / ÿ
      {"\xC0\xDE", "\xE0\xFE", true},          // À Þ / à þ
      {"\xD7", "\xF7", false},                 // × and ÷ are not a letter pair
      {"a", "b", false},
      {"e", "\xE9", false},  // no accent folding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    HKEY parent = Create(HKEY_CURRENT_USER, "Names");
    HKEY made = Create(parent, c.created);
    // The same string names the key and a value inside it, so one row tests both kinds of lookup.
    ASSERT_EQ(SetDword(made, c.created, 1), ERROR_SUCCESS);
    HKEY found = nullptr;
    LONG rc = Open(parent, c.lookedUp, found);
    EXPECT_EQ(rc, c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetDword(made, c.lookedUp), c.same ? 1u : 0xDEADBEEFu);
    // The stored names keep the case they were created with.
    EXPECT_EQ(SubKeys(parent), std::vector<std::string>{c.created});
    EXPECT_EQ(ValueNames(made), std::vector<std::string>{c.created});
    // For the rows that must not match, the open failed and there is no handle to close.
    if (found) RegCloseKey(found);
    RegCloseKey(made);
    // Every row shares the parent, and the listing above expects exactly one child. Without this
    // delete the second row would list the first row's key as well.
    ASSERT_EQ(RegDeleteKeyA(parent, c.created), ERROR_SUCCESS);
    RegCloseKey(parent);
  }
  // Setting a value again under another case keeps the first name and its one entry.
  HKEY key = Create(HKEY_CURRENT_USER, "Names");
  ASSERT_EQ(SetDword(key, "Volume", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "VOLUME", 2), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Volume"});
  // A third spelling finds the entry, and the 2 shows that the second write replaced the data even
  // though it did not replace the name.
  EXPECT_EQ(GetDword(key, "volume"), 2u);
  RegCloseKey(key);
}

// Volatile and persistent keys are mixed so that they alternate in the sorted result. A listing
// that gave all of one kind and then all of the other would fail.
TEST(RegistryOrder, SubKeysByNameWithoutCaseVolatileAndPersistentTogether) {
  HKEY parent = Create(HKEY_CURRENT_USER, "Order");
  struct Made {
    const char* name;
    DWORD options;
  };
  // The accented name is written as two literals because a \x escape takes every hex digit that
  // follows: joined, the c of "cole" would become part of the number.
  const Made made[] = {{"Zeta", REG_OPTION_VOLATILE},
                       {"alpha", 0},
                       {"\xC9"
                        "cole",
                        0},
                       {"Beta", REG_OPTION_VOLATILE},
                       {"gamma", 0},
                       {"beta2", REG_OPTION_VOLATILE},
                       {"ALPHA1", 0},
                       {"10", REG_OPTION_VOLATILE},
                       {"9", 0}};
  for (const Made& m : made) RegCloseKey(Create(parent, m.name, m.options));
  // The order goes character by character and not by number, so "10" precedes "9". A name that is
  // the start of another comes first, as alpha does before ALPHA1. The accented capital sorts
  // after Z, not beside E.
  const std::vector<std::string> expected = {"10",
                                             "9",
                                             "alpha",
                                             "ALPHA1",
                                             "Beta",
                                             "beta2",
                                             "gamma",
                                             "Zeta",
                                             "\xC9"
                                             "cole"};
  EXPECT_EQ(SubKeys(parent), expected);
  RegCloseKey(parent);
}

TEST(RegistryOrder, ValuesInCreationOrderAndResetKeepsPlace) {
  HKEY key = Create(HKEY_CURRENT_USER, "Order");
  // The empty name is the key's default value; it takes its place in creation order like the
  // others.
  for (const char* n : {"zz", "Aa", "mm", ""}) ASSERT_EQ(SetDword(key, n, 1), ERROR_SUCCESS);
  // The type changes from REG_DWORD to REG_SZ along with the data, and the place still stays. The
  // size 6 is five letters and the terminator.
  ASSERT_EQ(SetRaw(key, "zz", REG_SZ, std::string("again", 6)), ERROR_SUCCESS);  // keeps its place
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zz", "Aa", "mm", ""}));
  ASSERT_EQ(RegDeleteValueA(key, "AA"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "aa", 2), ERROR_SUCCESS);  // a new value, so last
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zz", "mm", "", "aa"}));
  EXPECT_EQ(RegDeleteValueA(key, "missing"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// Writes a value of each kind and reads them all back with type, bytes and size unchanged.
TEST(RegistryValues, KeptByteForByte) {
  HKEY key = Create(HKEY_CURRENT_USER, "Values");
  const DWORD dw = 0x12345678;
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  };
  // Lengths are given explicitly because a string built from a plain literal would stop at the
  // first NUL: "binary" starts with one and "multi" has one inside. The text rows count their
  // terminator, since text stored without it reads back one byte longer.
  const Case cases[] = {
      {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"binary", REG_BINARY, std::string("\x00\xFF\x01\x00\x80\x7F", 6)},
      {"empty binary", REG_BINARY, std::string()},
      {"text", REG_SZ, std::string("C:\\Progra~1\\Velor\\Ombrel~1", 27)},
      {"accented text", REG_SZ, std::string("\xC9t\xE9 \x80 \x9F", 8)},
      {"empty text", REG_SZ, std::string("", 1)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"odd type", 0x1234, std::string("xyz", 3)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetRaw(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
  }
  // Reading starts only after every row is written, so a write that damaged an earlier value is
  // caught too.
  for (const Case& c : cases) {
    DWORD type = 0;
    LONG rc = 0;
    EXPECT_EQ(Query(key, c.name, &type, &rc), c.data) << c.name;
    // Query returns an empty string on failure, so for "empty binary" the data comparison alone
    // would pass even if the read had failed.
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(type, c.type) << c.name;
  }
  DWORD read = 0, size = sizeof read;
  ASSERT_EQ(RegQueryValueExA(key, "dword", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  // The bytes 78 56 34 12, lowest first, make 0x12345678 when read straight into a little-endian
  // DWORD.
  EXPECT_EQ(read, dw);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
}

// ANSI text written without its terminator reads back with one, as the ANSI read always ends text.
TEST(RegistryValues, AnsiTextWithoutTerminatorReadsBackTerminated) {
  HKEY key = Create(HKEY_CURRENT_USER, "Values");
  ASSERT_EQ(SetRaw(key, "First Name", REG_SZ, "Ada"), ERROR_SUCCESS);
  // The length 4 takes in the literal's own NUL: three bytes were written and four come back.
  EXPECT_EQ(Query(key, "First Name"), std::string("Ada", 4));
  RegCloseKey(key);
}

TEST(RegistryValues, ShortBufferGivesMoreDataAndTheSizeAndWritesNothing) {
  HKEY key = Create(HKEY_CURRENT_USER, "Values");
  ASSERT_EQ(SetRaw(key, "bin", REG_BINARY, std::string(10, '\x5A')), ERROR_SUCCESS);
  ASSERT_EQ(SetRaw(key, "text", REG_SZ, std::string("h\xE9llo", 6)), ERROR_SUCCESS);
  // bufferSize goes into the call and sizeAfter must come out. On ERROR_MORE_DATA that is the size
  // needed, not the size given.
  struct Case {
    const char* name;
    DWORD bufferSize;
    LONG expected;
    DWORD sizeAfter;
  };
  // Each value is tried one byte short and at its exact size; "bin" also gets no room at all and
  // more room than it needs.
  const Case cases[] = {
      {"bin", 0, ERROR_MORE_DATA, 10}, {"bin", 9, ERROR_MORE_DATA, 10}, {"bin", 10, ERROR_SUCCESS, 10},
      {"bin", 64, ERROR_SUCCESS, 10},  {"text", 5, ERROR_MORE_DATA, 6}, {"text", 6, ERROR_SUCCESS, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bufferSize));
    // Eight guard bytes in front, up to 64 for the call and eight behind make 80. Passing data() +
    // 8 lets the check below see writes on either side of the buffer.
    std::array<BYTE, 80> buffer;
    buffer.fill(0xEE);
    DWORD size = c.bufferSize, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, buffer.data() + 8, &size), c.expected);
    EXPECT_EQ(size, c.sizeAfter);
    // A refused read must write nothing, so all 80 bytes have to keep 0xEE. For "bin" with 64
    // bytes of room only bytes 8 to 17 may change, and the unused rest of the buffer must stay
    // untouched.
    size_t written = c.expected == ERROR_SUCCESS ? c.sizeAfter : 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (i < 8 || i >= 8 + written) {
        ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
      }
    }
  }
  // Null data asks only for the size.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  size = 0;
  // The same text in the UTF-16 form: five letters and the terminator at two bytes each make 12.
  EXPECT_EQ(RegQueryValueExW(key, u"text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  // Data without a size is refused rather than guessed at.
  BYTE b[4];
  // With no size the call cannot know how much room there is, so it must not write into the
  // buffer.
  EXPECT_EQ(RegQueryValueExA(key, "bin", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// Tests name and data buffers separately: the name count includes room for the terminator on the
// way in and leaves it out on the way out, while data is counted in bytes.
TEST(RegistryValues, EnumerationBuffersAreBounded) {
  HKEY key = Create(HKEY_CURRENT_USER, "Enum");
  ASSERT_EQ(SetRaw(key, "LongerName", REG_BINARY, std::string(8, '\x01')), ERROR_SUCCESS);
  RegCloseKey(Create(key, "SubKeyName"));

  char name[32];
  std::memset(name, 0x7E, sizeof name);
  DWORD chars = 10;  // "LongerName" needs 11 with its terminator
  BYTE data[16];
  DWORD size = sizeof data;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  // Index 10 is the first byte past the ten that were offered, so a terminator written there would
  // replace the fill.
  EXPECT_EQ(name[10], 0x7E);
  // The name now fits and the data is one byte short, so this time the failure comes from the
  // data, and the size must come back as 8.
  chars = 11;
  size = 7;
  DWORD type = 0;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  chars = 11;
  size = 8;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "LongerName");
  // Eleven went in as room and ten come out as length, because the terminator is not counted in
  // the result.
  EXPECT_EQ(chars, 10u);
  EXPECT_EQ(type, REG_BINARY);

  std::memset(name, 0x7E, sizeof name);
  chars = 10;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(name[10], 0x7E);
  chars = 11;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "SubKeyName");
  // The key has a single subkey, so index 1 is already past the end. EnumNames relies on this code
  // to know that a listing finished properly.
  EXPECT_EQ(RegEnumKeyExA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // This older form takes the room by value, terminator included, and so reports no length.
  EXPECT_EQ(RegEnumKeyA(key, 0, name, 11), ERROR_SUCCESS);

  char16_t wide[16];
  // The wide form counts characters and not bytes: 16 here stands for 32 bytes of buffer.
  chars = 16;
  EXPECT_EQ(RegEnumKeyExW(key, 0, wide, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"SubKeyName");
  chars = 16;
  size = sizeof data;
  EXPECT_EQ(RegEnumValueW(key, 0, wide, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"LongerName");
  RegCloseKey(key);
}

// Takes each limit at the last accepted size and one past it: names of 16383 and 16384 characters,
// data of 1048576 bytes and one more.
TEST(RegistryValues, LimitsOnNamesAndSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, "Limits");
  const std::string maxName(16383, 'v'), tooLong(16384, 'v');
  EXPECT_EQ(SetDword(key, maxName.c_str(), 1), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, tooLong.c_str(), 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetRaw(key, "big", REG_BINARY, std::string(1u << 20, 'b')), ERROR_SUCCESS);
  EXPECT_EQ(SetRaw(key, "too big", REG_BINARY, std::string((1u << 20) + 1, 'b')), ERROR_INVALID_PARAMETER);
  // A null pointer is refused only when the size claims there are bytes behind it; with size 0, on
  // the next line, it stores an empty value.
  EXPECT_EQ(RegSetValueExA(key, "null", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(key, "null empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "big").size(), 1u << 20);
  RegCloseKey(key);
}

// Text written through the ANSI functions is stored as UTF-16: the kernel side reads it so.
// Reads served again from the process's cache find the same values as the first, through either form,
// for names that differ only late, only in case, past eight bytes, or in their non-ASCII letters.
TEST(RegistryNames, CachedReadsFindEachNameAndOnlyIt) {
  struct Case {
    std::string created, lookedUp;
  };
  // No two created names may be equal once case is ignored, or the later write would replace the
  // earlier value and its row would fail. A value is 100 plus its row's index, so a wrong number
  // tells which row was found instead.
  std::vector<Case> cases = {
      {"Setting1", "SETTING1"},
      {"Setting17", "setting17"},
      {"Setting170", "SeTTiNG170"},
      {"abcdefgh", "ABCDEFGH"},
      {"abcdefghi", "abcdefgHI"},
      {"ABCDEFGH\xC0", "abcdefgh\xE0"},  // À after a whole word of ASCII
      {"ABC\xC0", "abc\xE0"},
      // Just outside A-Z, so not the same names as those of their bytes plus 0x20.
      {"@@@@@@@@", "@@@@@@@@"},
      {"````````", "````````"},
      {"[[[[[[[[", "[[[[[[[["},
      {"{{{{{{{{", "{{{{{{{{"},
      {"\xC9t\xE9", "\xE9T\xC9"},
      {"\x80", "\x80"},  // €, three bytes as UTF-8
      {"\x80\x80", "\x80\x80"},
      {"x", "X"},
      {"", ""},
      {std::string(100, 'L'), std::string(100, 'l')},
      {std::string(99, 'L') + "M", std::string(99, 'l') + "m"},
      {std::string(50, '\x8A'), std::string(50, '\x9A')},  // Š / š, beyond the names kept on the stack
  };
  // The table above has 19 rows, so n0 is index 19 with the value 119, and n29 is index 48 with
  // 148.
  for (int i = 0; i < 30; ++i) cases.push_back({"n" + std::to_string(i), "N" + std::to_string(i)});
  HKEY key = Create(HKEY_CURRENT_USER, "CachedNames");
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(SetDword(key, cases[i].created.c_str(), static_cast<DWORD>(100 + i)), ERROR_SUCCESS) << i;
  }
  // The second pass asks for names that have all been read before, so an answer kept from the
  // first pass must be as right as a fresh one.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " case " << i);
      EXPECT_EQ(GetDword(key, cases[i].lookedUp.c_str()), 100 + i);
      // The wide name is converted from the same bytes, so both forms have to reach one value. The
      // value starts from 0 each time so that a call which wrote nothing cannot pass.
      const std::u16string wide = qz::Cp1252ToUtf16(cases[i].lookedUp);
      DWORD value = 0, size = sizeof value;
      ASSERT_EQ(RegQueryValueExW(key, wide.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(value, 100 + i);
    }
    LONG rc = 0;
    // "Setting" is the beginning of three stored names and must match none of them. It is asked
    // for in both passes, so the second may be answered from a remembered absence, which the write
    // after the loop must then override.
    EXPECT_EQ(Query(key, "Setting", nullptr, &rc), "");
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  }
  // A name first missing, then written, is read as written.
  ASSERT_EQ(SetDword(key, "Setting", 7), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(key, "setting"), 7u);
  RegCloseKey(key);
}

// Writes through one form and reads through the other, in both directions, then checks that binary
// data passes through unchanged.
TEST(RegistryText, AnsiAndUtf16FormsMeet) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell");
  ASSERT_EQ(SetRaw(key, "Name", REG_SZ, std::string("\xC9t\xE9 \x80", 6)), ERROR_SUCCESS);
  BYTE wide[32];
  DWORD size = sizeof wide, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, wide, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // É t é space € NUL as UTF-16LE
  const std::string expected("\xC9\x00t\x00\xE9\x00 \x00\xAC\x20\x00\x00", 12);
  EXPECT_EQ(Bytes(wide, size), expected);

  const char16_t fromKernel[] = u"\u0178es \u4E2D";  // Ÿes, then a character with no 1252 form
  // sizeof counts the terminator: six UTF-16 units, twelve bytes.
  ASSERT_EQ(RegSetValueExW(key, u"Kernel", 0, REG_SZ, reinterpret_cast<const BYTE*>(fromKernel), sizeof fromKernel),
            ERROR_SUCCESS);
  // The last character has no 1252 form and reads as a question mark. The literal is split so that
  // the e of "es" is not taken into the hex escape, and the 6 counts the terminator.
  EXPECT_EQ(Query(key, "kernel"), std::string("\x9F"
                                              "es ?\0",
                                              6));
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, u"Kernel", nullptr, &type, wide, &size), ERROR_SUCCESS);
  // The wide read gives the original character back: the question mark was made while reading, and
  // the stored text never lost anything.
  EXPECT_EQ(Bytes(wide, size), Bytes(fromKernel, sizeof fromKernel));

  // Binary values are never converted.
  ASSERT_EQ(SetRaw(key, "Blob", REG_BINARY, "ab"), ERROR_SUCCESS);
  // The previous read left 12 in size, so the full room is offered again.
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, wide, &size), ERROR_SUCCESS);
  // Two bytes stay two; treated as text they would have become four or more.
  EXPECT_EQ(Bytes(wide, size), "ab");

  HKEY viaWide = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\services\\HUSHWELL", 0, KEY_READ, &viaWide),
            ERROR_SUCCESS);
  RegCloseKey(viaWide);
  RegCloseKey(key);
}

// Under a volatile key a persistent one is refused, whether the path starts at the volatile key's
// handle or passes through it from a root.
TEST(RegistryVolatile, ChildOfVolatileMustBeVolatile) {
  HKEY vol = Create(HKEY_CURRENT_USER, "Session", REG_OPTION_VOLATILE);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(vol, "Keep\\Deeper", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child,
                            nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(SubKeys(vol).empty());  // nothing half made
  EXPECT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "Session\\Keep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
      ERROR_CHILD_MUST_BE_VOLATILE);
  // The same path that was refused above now succeeds and makes both levels, so the option alone
  // was the reason.
  EXPECT_EQ(
      RegCreateKeyExA(vol, "Keep\\Deeper", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(child);
  // An existing key opens whatever option is asked for.
  DWORD disposition = 0;
  EXPECT_EQ(
      RegCreateKeyExA(vol, "Keep", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(child);
  RegCloseKey(vol);
}

// Reboot changes the boot id and reopens the store inside this process, so handles opened before
// it stay in use and can be checked afterwards.
TEST(RegistryVolatile, VolatileKeysVanishWithANewBoot) {
  // Sets a known id before any key is made, so that the volatile keys below belong to "boot-one"
  // and the next call with that id really repeats the same boot.
  Reboot("boot-one");
  HKEY persistent = Create(HKEY_CURRENT_USER, "Software\\Kept");
  ASSERT_EQ(SetDword(persistent, "v", 5), ERROR_SUCCESS);
  HKEY vol = Create(HKEY_CURRENT_USER, "Software\\Gone", REG_OPTION_VOLATILE);
  ASSERT_EQ(SetDword(vol, "v", 6), ERROR_SUCCESS);
  RegCloseKey(Create(vol, "Inner", REG_OPTION_VOLATILE));

  Reboot("boot-one");  // the same boot: a new process sees the volatile key
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Gone\\Inner", key), ERROR_SUCCESS);
  RegCloseKey(key);

  // The store was reopened above too, without loss. Only the id differs this time, so the id is
  // what makes the volatile keys go.
  Reboot("boot-two");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Gone", key), ERROR_FILE_NOT_FOUND);
  // This handle was opened before both reopenings and still reaches its key, because the key is
  // persistent.
  EXPECT_EQ(GetDword(persistent, "v"), 5u);
  // The handle itself is still valid, so the answer is that its key was deleted, not that the
  // handle is invalid.
  EXPECT_EQ(RegQueryValueExA(vol, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(vol, "v", 1), ERROR_KEY_DELETED);
  HKEY software = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software", software), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(software), std::vector<std::string>{"Kept"});
  RegCloseKey(software);
  RegCloseKey(vol);
  RegCloseKey(persistent);
}

// Writes through one root and reads through the other path, in different case, to show that both
// lead to the same key.
TEST(RegistryRoots, ClassesRootIsLocalMachineSoftwareClasses) {
  HKEY type = Create(HKEY_CLASSES_ROOT, ".jjq");
  ASSERT_EQ(SetRaw(type, "", REG_SZ, std::string("jjqfile", 8)), ERROR_SUCCESS);
  RegCloseKey(type);
  HKEY same = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\.JJQ", same), ERROR_SUCCESS);
  EXPECT_EQ(Query(same, ""), std::string("jjqfile", 8));
  RegCloseKey(same);

  char text[16];
  LONG size = sizeof text;
  EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ".jjq", text, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(text), "jjqfile");
  // This form counts the terminator in the size it returns: seven letters and the NUL.
  EXPECT_EQ(size, 8);
}

// The same path gets a different number under each root, and reading starts only after all are
// written. If two roots shared a tree, the later write would win: with the first two joined, root
// 0 would read 1.
TEST(RegistryRoots, EachRootIsItsOwnTree) {
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG};
  for (size_t i = 0; i < std::size(roots); ++i) {
    HKEY key = Create(roots[i], "Software\\Mine");
    ASSERT_EQ(SetDword(key, "root", static_cast<DWORD>(i)), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  for (size_t i = 0; i < std::size(roots); ++i) {
    HKEY key = nullptr;
    ASSERT_EQ(Open(roots[i], "Software\\Mine", key), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, "root"), i);
    RegCloseKey(key);
  }
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // closing a root is harmless
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Mine", key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryRoots, DynDataIsReadOnlyToCallers) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum\\C29A0", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_DYN_DATA, "Config Manager\\Enum\\C29A0", key), ERROR_FILE_NOT_FOUND);  // nothing made
  // Asking for write rights fails at the open, though the key exists; the next line opens the same
  // key with read rights only.
  EXPECT_EQ(Open(HKEY_DYN_DATA, "Config Manager\\Enum", key, KEY_WRITE), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Open(HKEY_DYN_DATA, "Config Manager\\Enum", key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_DYN_DATA, "Config Manager\\Enum"), ERROR_ACCESS_DENIED);
  // The root constant also works as a handle, without any open that could have checked rights, so
  // the refusal has to come from the write itself.
  EXPECT_EQ(SetDword(HKEY_DYN_DATA, "v", 1), ERROR_ACCESS_DENIED);
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_DYN_DATA, "Config Manager", &opened), ERROR_SUCCESS);  // reads are fine
  // RegOpenKeyA has no access argument, so the handle it gives must not allow writes under this
  // root either.
  EXPECT_EQ(SetDword(opened, "v", 1), ERROR_ACCESS_DENIED);
  RegCloseKey(opened);
  RegCloseKey(key);
}

TEST(RegistryRights, HandleKeepsTheAccessItWasOpenedWith) {
  HKEY made = Create(HKEY_CURRENT_USER, "Rights");
  ASSERT_EQ(SetDword(made, "v", 3), ERROR_SUCCESS);
  RegCloseKey(made);
  HKEY readOnly = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Rights", readOnly, KEY_QUERY_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(readOnly, "v"), 3u);
  EXPECT_EQ(SetDword(readOnly, "v", 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
  char name[16];
  DWORD chars = sizeof name;
  // The right to query values does not cover listing subkeys. The key has none, so the rights must
  // be checked first, or the answer would be ERROR_NO_MORE_ITEMS.
  EXPECT_EQ(RegEnumKeyExA(readOnly, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  HKEY writeOnly = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Rights", writeOnly, KEY_SET_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(writeOnly, "v", 4), ERROR_SUCCESS);
  // Rights are separate: being allowed to set does not allow reading. The value exists, so the
  // fallback here means the query was refused.
  EXPECT_EQ(GetDword(writeOnly, "v"), 0xDEADBEEFu);
  RegCloseKey(writeOnly);
}

// A thread remembers the last key handle it used: the memory must never outlive the handle, wherever it
// was closed, nor lend one handle's rights to another.
TEST(RegistryRights, ARememberedHandleNeverOutlivesItsCloseNorLendsItsRights) {
  HKEY full = Create(HKEY_CURRENT_USER, "Remembered");
  ASSERT_EQ(SetDword(full, "v", 5), ERROR_SUCCESS);
  HKEY readOnly = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Remembered", readOnly, KEY_QUERY_VALUE), ERROR_SUCCESS);
  // The order matters: this read makes the full handle the last one used, and the next line then
  // writes through the other handle to the same key.
  EXPECT_EQ(GetDword(full, "v"), 5u);
  EXPECT_EQ(SetDword(readOnly, "v", 6), ERROR_ACCESS_DENIED) << "the full handle's rights were lent";
  EXPECT_EQ(GetDword(readOnly, "v"), 5u);
  // The opposite direction: the read-only handle was used last, and the full one must still be
  // able to write.
  EXPECT_EQ(SetDword(full, "v", 6), ERROR_SUCCESS);

  // Closed on another thread right after this one used it.
  EXPECT_EQ(GetDword(readOnly, "v"), 6u);
  // Joining at once makes sure that the close is finished before the read below, which reuses the
  // handle this thread had just used.
  std::thread([&] { EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS); }).join();
  DWORD value = 0, size = sizeof value;
  // Called directly, since GetDword would hide which error came back.
  EXPECT_EQ(RegQueryValueExA(readOnly, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_INVALID_HANDLE);
  // And on this one.
  EXPECT_EQ(GetDword(full, "v"), 6u);
  EXPECT_EQ(RegCloseKey(full), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(full, "v", 7), ERROR_INVALID_HANDLE);

  // Names past the lengths read on the stack take the long way to the same values.
  HKEY key = Create(HKEY_CURRENT_USER, "Remembered");
  // The lengths sit on both sides of 128 and 256. Each name is the beginning of the next longer
  // one and stores its own length, so a comparison that stopped early would return another name's
  // number.
  for (const size_t length : {size_t{128}, size_t{129}, size_t{255}, size_t{256}, size_t{300}}) {
    const std::string name(length, 'n');
    ASSERT_EQ(SetDword(key, name.c_str(), static_cast<DWORD>(length)), ERROR_SUCCESS);
    // Reading in the other case makes the long names go through case folding as well, not just a
    // comparison of bytes.
    std::string upper(length, 'N');
    EXPECT_EQ(GetDword(key, upper.c_str()), length) << length;
    EXPECT_EQ(GetDword(key, upper.c_str()), length) << length << ", from the cache";
  }
  RegCloseKey(key);
}

// Holds a handle four levels below the deleted key and one on its parent, to see the delete from
// both sides.
TEST(RegistryDelete, KeyGoesWithItsSubtreeAndOpenHandlesSeeItDeleted) {
  HKEY app = Create(HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call\\Velor Ombrel\\Shell\\open\\command");
  ASSERT_EQ(SetRaw(app, "", REG_SZ, std::string("qz30.exe", 9)), ERROR_SUCCESS);
  HKEY clients = Create(HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call");
  RegCloseKey(Create(clients, "Other"));
  // The name is given in another case than it was created with; the sibling "Other" must survive,
  // as the listing below checks.
  ASSERT_EQ(RegDeleteKeyA(clients, "velor ombrel"), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(clients), std::vector<std::string>{"Other"});
  EXPECT_EQ(RegQueryValueExA(app, "", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY again = nullptr;
  // A deleted key cannot be brought back by creating something beneath it through an old handle.
  EXPECT_EQ(RegCreateKeyExA(app, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, nullptr), ERROR_KEY_DELETED);
  // A key made again under the old name is a new key; the old handle still names the deleted one.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call\\Velor Ombrel\\Shell\\open\\command"));
  EXPECT_EQ(RegQueryValueExA(app, "", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyA(clients, "Missing"), ERROR_FILE_NOT_FOUND);
  // An empty path names the key of the handle itself, which here is the root.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root stays
  EXPECT_EQ(RegDeleteKeyA(clients, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(clients);
  RegCloseKey(app);
}

TEST(RegistryInfo, QueryInfoKeyCountsAndSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, "Info");
  RegCloseKey(Create(key, "ab"));
  // One subkey is volatile and the other persistent, and both must count. The volatile one has the
  // longer name, so leaving it out would also give 2 instead of 6 for the longest name.
  RegCloseKey(Create(key, "abcdef", REG_OPTION_VOLATILE));
  ASSERT_EQ(SetRaw(key, "n", REG_BINARY, std::string(9, 'x')), ERROR_SUCCESS);
  ASSERT_EQ(SetRaw(key, "longest", REG_SZ, std::string("abc", 4)), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxValue = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxValue,
                             nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSub, 6u);
  EXPECT_EQ(values, 2u);
  // "longest" has seven characters; the name lengths reported here leave out the terminator.
  EXPECT_EQ(maxName, 7u);
  // Large enough for either form of each value: 9 binary bytes; the text is 8 bytes as UTF-16.
  EXPECT_EQ(maxValue, 9u);
  // The high half counts steps of 2^32 * 100 ns, about 430 seconds, from the start of 1601, so any
  // present-day time makes it non-zero.
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(key);
}

TEST(RegistryInfo, LastWriteTimeComesFromThePlatformClock) {
  // The clock has to be manual before the key is made, since the time of its creation is compared
  // exactly.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const uint64_t when = 0x01D0123456789ABCull;
  qz::Clock::SetWallTime(when);
  HKEY key = Create(HKEY_CURRENT_USER, "Timed");
  FILETIME created{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &created),
            ERROR_SUCCESS);
  // A FILETIME holds its 64 bits as two halves, joined here to compare them with the value that
  // was set.
  EXPECT_EQ((uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime, when);
  qz::Clock::Advance(1000);  // a value written a second later moves the key's time with it
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  FILETIME written{};
  char name[8];
  DWORD chars = sizeof name;
  HKEY parent = nullptr;
  // An empty path opens the root itself, giving an ordinary handle to list from.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "", parent), ERROR_SUCCESS);
  // The count is reset on every round because the call overwrites it with the name's length. The
  // buffer holds seven characters and a terminator, so a longer name listed before "Timed" would
  // end the loop early.
  for (DWORD i = 0; RegEnumKeyExA(parent, i, name, &chars, nullptr, nullptr, nullptr, &written) == ERROR_SUCCESS;
       ++i, chars = sizeof name) {
    // Stopping here leaves the time of "Timed" in written, before the next round could replace it.
    if (std::string(name) == "Timed") break;
  }
  // Advance takes milliseconds and a FILETIME counts 100 ns units: 1000 ms is 10000000 of them.
  EXPECT_EQ((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime, when + 10000000);
  RegCloseKey(parent);
  RegCloseKey(key);
}

TEST(RegistryShortForms, QueryAndSetValueUseTheDefaultValueOfASubKey) {
  // The length 99 does not fit the text; the size of 5 read back below shows that the text's own
  // terminator decides. The call also creates both missing levels.
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Short\\Form", REG_SZ, "text", 99), ERROR_SUCCESS);
  char buf[16];
  LONG size = sizeof buf;
  ASSERT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Short\\Form", buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buf), "text");
  EXPECT_EQ(size, 5);
  size = 3;
  EXPECT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Short\\Form", buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5);
  size = sizeof buf;
  // "Short" exists only as the level above "Form". A key without a default value reads as an empty
  // string, whose size 1 is the terminator.
  EXPECT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Short", buf, &size), ERROR_SUCCESS);  // no default: empty
  EXPECT_EQ(size, 1);
  // The short form stores text only, so any type but REG_SZ is an invalid argument.
  EXPECT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Short", REG_DWORD, "x", 1), ERROR_INVALID_PARAMETER);

  HKEY a = nullptr, b = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Short", &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyA(a, "", &b), ERROR_SUCCESS);
  EXPECT_NE(a, b);  // a new handle, never the one passed in
  RegCloseKey(a);
  // The handle must keep working after the one it was opened from is closed.
  EXPECT_EQ(SetDword(b, "still", 1), ERROR_SUCCESS);
  RegCloseKey(b);
}

// Threads of one process share its one connection; each call stays whole.
TEST(RegistryThreads, ConcurrentCallsFromSeveralThreads) {
  constexpr int kThreads = 4, kValues = 60;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the counts are read after
  // the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The number t is captured by value because the loop goes on changing it while the threads
    // run.
    threads.emplace_back([t, &failures] {
      std::string path = "Threads\\T" + std::to_string(t);
      HKEY key = nullptr;
      // ERROR_SUCCESS is zero, so any other result enters the branch.
      if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kValues; ++i) {
        std::string name = "v" + std::to_string(i);
        // Each thread has its own range, 3000 to 3059 for the last one, so a value that came from
        // another thread's write is counted as a failure.
        if (SetDword(key, name.c_str(), static_cast<DWORD>(t * 1000 + i)) != ERROR_SUCCESS) ++failures[t];
        if (GetDword(key, name.c_str()) != static_cast<DWORD>(t * 1000 + i)) ++failures[t];
      }
      RegCloseKey(key);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Threads", parent), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(parent), (std::vector<std::string>{"T0", "T1", "T2", "T3"}));
  HKEY last = nullptr;
  ASSERT_EQ(Open(parent, "T3", last), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(last).size(), static_cast<size_t>(kValues));
  RegCloseKey(last);
  RegCloseKey(parent);
}

TEST(RegistryCalls, EveryApiCallIsCounted) {
  HKEY key = Create(HKEY_CURRENT_USER, "Counted");
  // Taken after Create, whose own call must not be in the difference.
  uint64_t before = qz::registry::CallCount();
  SetDword(key, "v", 1);
  GetDword(key, "v");
  RegCloseKey(key);
  EXPECT_EQ(qz::registry::CallCount() - before, 3u);
  EXPECT_EQ(qz::registry::CallCount() - before, 3u);  // reading the count is no call
  // Calls of threads that have ended still count.
  before = qz::registry::CallCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([] {
      // Closing a root changes nothing but is still a call, so it can be repeated from any thread
      // without setup.
      for (int i = 0; i < 5; ++i) RegCloseKey(HKEY_CURRENT_USER);
    });
  }
  for (auto& th : threads) th.join();
  // Three threads with five calls each, all read after the joins, when the threads have ended.
  EXPECT_EQ(qz::registry::CallCount() - before, 15u);
}

}  // namespace
