/*
 * Runs CRegistryKey against the registry and checks the status codes, the data that comes back and
 * what happens to a caller's variable when a read fails. The tests that write do so at or below
 * the key named by kBase and leave their values there, so a new test should pick value names of
 * its own. Whether a key exists is judged by KeyExists, which calls Windows directly, so that a
 * wrong answer from the class cannot confirm itself.
 */
#include "shellbase/registry_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kBase[] = "Software\\QzShellTest";

// Opens without creating, so asking does not change the answer. Any failure counts as absent, a
// refused access included.
bool KeyExists(HKEY root, LPCSTR path) {
  HKEY h = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

TEST(RegistryKey, OpenCreatesMissingKeysExceptUnderDynData) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const std::string path = std::string(kBase) + "\\Made\\Deep";
    // Creation only shows if the key is absent beforehand. Nothing here deletes it afterwards, so
    // the test needs a registry without this key from an earlier run.
    ASSERT_FALSE(KeyExists(root, path.c_str()));
    CRegistryKey key;
    EXPECT_EQ(key.Open(root, path.c_str()), ERROR_SUCCESS);
    EXPECT_NE(key.GetHandle(), nullptr);
    EXPECT_STREQ(key.GetPath(), path.c_str());
    EXPECT_TRUE(KeyExists(root, path.c_str()));
  }
  CRegistryKey dyn;
  EXPECT_NE(dyn.Open(HKEY_DYN_DATA, "QzShellTestMissing"), ERROR_SUCCESS);
  // A failed open must leave the handle null, and the check below shows that no key was made on
  // the way.
  EXPECT_EQ(dyn.GetHandle(), nullptr);
  EXPECT_FALSE(KeyExists(HKEY_DYN_DATA, "QzShellTestMissing"));
}

TEST(RegistryKey, OpensDynDataReadOnly) {
  // The platform writes HKEY_DYN_DATA at boot; find one of its keys to open.
  char name[256];
  ASSERT_EQ(RegEnumKey(HKEY_DYN_DATA, 0, name, sizeof name), ERROR_SUCCESS);
  CRegistryKey key(HKEY_DYN_DATA, name);
  ASSERT_NE(key.GetHandle(), nullptr);
  // A valid handle under this root does not imply that writing works. The test only rules out
  // success and does not fix the error code.
  EXPECT_NE(key.SetDWORD("QzShellTest", 1), ERROR_SUCCESS);
}

TEST(RegistryKey, CloseTwiceAndOperationsWithoutAKey) {
  CRegistryKey key(HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  EXPECT_EQ(key.GetHandle(), nullptr);
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  // The values 7 and "keep" are markers: reads on a closed key must report the bad handle and
  // leave both untouched.
  DWORD v = 7;
  CString text("keep");
  EXPECT_EQ(key.SetDWORD("A", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(key.GetDWORD("A", &v), ERROR_INVALID_HANDLE);
  EXPECT_EQ(key.GetString("A", text), ERROR_INVALID_HANDLE);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(text, "keep");
}

TEST(RegistryKey, ValuesRoundTripInTheirRegistryFormats) {
  CRegistryKey key(HKEY_CURRENT_USER, kBase);
  ASSERT_EQ(key.SetDWORD("Count", 0x89ABCDEFu), ERROR_SUCCESS);
  // The bytes above 0x7F must come back unchanged, with no conversion to another character set.
  ASSERT_EQ(key.SetString("Name", "Caf\xE9 \x80"), ERROR_SUCCESS);
  const BYTE blob[] = {0, 1, 0, 0xFF, 7};
  ASSERT_EQ(key.SetBinary("Blob", blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("Empty", ""), ERROR_SUCCESS);

  // Sizes are stored bytes, so text counts its terminator: six characters plus one make 7, and the
  // empty string still takes 1.
  struct {
    const char* name;
    DWORD type, size;
  } formats[] = {{"Count", REG_DWORD, 4}, {"Name", REG_SZ, 7}, {"Blob", REG_BINARY, 5}, {"Empty", REG_SZ, 1}};
  for (auto f : formats) {
    DWORD type = 0, size = 0;
    // With no buffer given, the call reports only size and type.
    EXPECT_EQ(key.GetValue(f.name, nullptr, &size, &type), ERROR_SUCCESS) << f.name;
    EXPECT_EQ(type, f.type) << f.name;
    EXPECT_EQ(size, f.size) << f.name;
  }

  DWORD v = 0;
  EXPECT_EQ(key.GetDWORD("Count", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 0x89ABCDEFu);
  CString text;
  EXPECT_EQ(key.GetString("Name", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Caf\xE9 \x80");
  EXPECT_EQ(key.GetString("Empty", text), ERROR_SUCCESS);
  EXPECT_TRUE(text.IsEmpty());
  BYTE back[8] = {};
  // The size goes in as the buffer's capacity, 8, and comes back as the bytes read, 5.
  DWORD size = sizeof back;
  EXPECT_EQ(key.GetValue("Blob", back, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof blob);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size), std::string(reinterpret_cast<const char*>(blob), 5));

  // A reopened key sees the same values.
  CRegistryKey again(HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(again.GetDWORD("Count", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 0x89ABCDEFu);
}

TEST(RegistryKey, ReadsOverADefaultAndLeavesItWhenMissing) {
  CRegistryKey key(HKEY_CURRENT_USER, kBase);
  DWORD v = 42;
  CString dir("C:\\Progra~1\\Velor\\Ombrel~1");
  EXPECT_EQ(key.GetDWORD("Missing", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.GetString("InstallDirectory", dir), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(dir, "C:\\Progra~1\\Velor\\Ombrel~1");

  // A binary value shorter than 4 bytes fills the low bytes; a longer one does not fit.
  const BYTE two[] = {0x34, 0x12};
  key.SetBinary("Two", two, 2);
  EXPECT_EQ(key.GetDWORD("Two", &v), ERROR_SUCCESS);
  // The low byte comes first: 0x12 * 256 + 0x34 = 0x1234.
  EXPECT_EQ(v, 0x1234u);
  const BYTE six[6] = {1, 2, 3, 4, 5, 6};
  key.SetBinary("Six", six, 6);
  v = 42;
  EXPECT_EQ(key.GetDWORD("Six", &v), ERROR_MORE_DATA);
  EXPECT_EQ(v, 42u);
}

TEST(RegistryKey, StringReadsStopAt1024Bytes) {
  CRegistryKey key(HKEY_CURRENT_USER, kBase);
  const std::string fits(1023, 'f');    // 1024 bytes with the terminator
  const std::string longer(1024, 'l');  // 1025 bytes
  key.SetString("Fits", fits.c_str());
  key.SetString("Longer", longer.c_str());
  CString text("default");
  EXPECT_EQ(key.GetString("Fits", text), ERROR_SUCCESS);
  EXPECT_EQ(text.GetLength(), 1023);
  text = "default";
  EXPECT_EQ(key.GetString("Longer", text), ERROR_MORE_DATA);
  EXPECT_EQ(text, "default");
  // The text ends at the first zero of what was read.
  const char withZero[] = "ab\0cd";
  // Six bytes are stored, both zeros included, but the text read back stops after "ab".
  key.SetBinary("Zero", withZero, sizeof withZero);
  EXPECT_EQ(key.GetString("Zero", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "ab");
}

TEST(RegistryKey, EnumeratesValuesInCreationOrderAsText) {
  // A subkey of its own keeps the other tests' values out of the numbering. "Zeta" is written
  // before "Alpha", so an alphabetical listing would fail.
  CRegistryKey key(HKEY_CURRENT_USER, std::string(std::string(kBase) + "\\Enum").c_str());
  key.SetString("Zeta", "last letter");
  key.SetString("Alpha", "first letter");
  key.SetString("LongestValueNameHere", "x");
  CString name, data;
  const char* want[][2] = {{"Zeta", "last letter"}, {"Alpha", "first letter"}, {"LongestValueNameHere", "x"}};
  for (DWORD i = 0; i < 3; ++i) {
    ASSERT_EQ(key.EnumValue(name, data, i), ERROR_SUCCESS) << i;
    EXPECT_EQ(name, want[i][0]);
    EXPECT_EQ(data, want[i][1]);
  }
  EXPECT_EQ(key.EnumValue(name, data, 3), ERROR_NO_MORE_ITEMS);
}

TEST(RegistryKey, DeletesSubKeysAndKeepsLongPaths) {
  CRegistryKey key(HKEY_CURRENT_USER, kBase);
  { CRegistryKey child(HKEY_CURRENT_USER, (std::string(kBase) + "\\Child").c_str()); }
  EXPECT_EQ(key.DeleteSubKey("Child"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, (std::string(kBase) + "\\Child").c_str()));
  EXPECT_NE(key.DeleteSubKey("Child"), ERROR_SUCCESS);

  // Longer than 199 characters: opened and kept in full.
  const std::string path = std::string(kBase) + "\\" + std::string(150, 'a') + "\\" + std::string(150, 'b');
  // The path has 20 + 1 + 150 + 1 + 150 = 322 characters, while each single key name stays within
  // the registry's limit of 255.
  CRegistryKey deep;
  EXPECT_EQ(deep.Open(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(std::string(deep.GetPath()), path);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path.c_str()));
}

}  // namespace
