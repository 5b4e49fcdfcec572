/*
 * Drives the kernel registry calls against a service key that is also open through the ANSI
 * registry API, so that what one side writes can be read on the other. The fixture installs the
 * key, keeps its kernel path and holds the ANSI handle for the length of a test. Kernel handles
 * are opened by the tests themselves and closed with ZwClose. The cases pin down exact statuses,
 * byte counts and which bytes of a caller's buffer may be touched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernelmode/kernel.h"
#include "km_support.h"

namespace {

// The key of path_ as the ANSI API names it: HKEY_LOCAL_MACHINE takes the place of
// \Registry\Machine.
const char kServiceAnsi[] = "SYSTEM\\CurrentControlSet\\Services\\hushwell";

using kmtest::Counted;

// The counted name points into path, and the attributes point at the local name, so both need to
// live only until ZwOpenKey returns. The default access is for reading; tests that write or create
// pass KEY_ALL_ACCESS.
NTSTATUS Open(const std::u16string& path, HANDLE& key, ACCESS_MASK access = KEY_READ | SYNCHRONIZE) {
  UNICODE_STRING name = Counted(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwOpenKey(&key, access, &attributes);
}

// InstallServiceKey has to run before the ANSI open, which expects the key to exist. Tests pass
// path_ to the kernel calls and ansi_ to the Reg functions.
class KernelRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = qz::kernelmode::InstallServiceKey("hushwell");
    ASSERT_EQ(path_, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\hushwell");
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceAnsi, 0, KEY_ALL_ACCESS, &ansi_), ERROR_SUCCESS);
  }
  void TearDown() override {
    // SetUp may stop at a failed assertion before the handle is set, and TearDown still runs then.
    if (ansi_) RegCloseKey(ansi_);
  }
  std::u16string path_;
  HKEY ansi_ = nullptr;
};

TEST_F(KernelRegistry, PartialInformationStatusForEveryBufferLength) {
  const DWORD latency = 240;
  ASSERT_EQ(RegSetValueExA(ansi_, "LATENCY", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&latency), 4), ERROR_SUCCESS);
  HANDLE key = nullptr;
  ASSERT_EQ(Open(path_, key), STATUS_SUCCESS);
  const std::u16string valueName = u"LATENCY";
  UNICODE_STRING name = Counted(valueName);

  // Fixed part 12 bytes (title index, type, data length), then 4 bytes of data: 16 needed.
  struct Case {
    ULONG length;
    NTSTATUS status;
  };
  // The lengths sit on both sides of the two limits: 11 and 12 around the fixed part, 15 and 16
  // around the whole answer. Too small means that not even the fixed part fits; overflow means
  // that it fits but the data does not.
  const Case cases[] = {
      {0, STATUS_BUFFER_TOO_SMALL}, {1, STATUS_BUFFER_TOO_SMALL}, {11, STATUS_BUFFER_TOO_SMALL},
      {12, STATUS_BUFFER_OVERFLOW}, {15, STATUS_BUFFER_OVERFLOW}, {16, STATUS_SUCCESS},
      {17, STATUS_SUCCESS},         {64, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // Eight spare bytes beyond the length told to the call, filled with a marker, reveal a write
    // past the end.
    std::vector<UCHAR> buffer(c.length + 8, 0xCC);
    ULONG result = 0;
    // A null buffer is allowed when the length is 0, which is how a caller asks for the needed
    // size.
    EXPECT_EQ(
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, c.length ? buffer.data() : nullptr, c.length, &result),
        c.status)
        << "length " << c.length;
    // The needed size is reported whatever the status, so a caller can allocate 16 bytes and ask
    // again.
    EXPECT_EQ(result, 16u) << "length " << c.length;
    // On overflow the fixed part is already valid: with a length of 12 the type and the data
    // length of 4 can be read, though no data follows.
    if (c.length >= 12) {
      ULONG fixed[3];
      std::memcpy(fixed, buffer.data(), sizeof fixed);
      EXPECT_EQ(fixed[1], REG_DWORD) << "length " << c.length;
      EXPECT_EQ(fixed[2], 4u) << "length " << c.length;
    }
    if (c.status == STATUS_SUCCESS) {
      DWORD value = 0;
      std::memcpy(&value, buffer.data() + 12, 4);
      EXPECT_EQ(value, 240u);
    }
    // Nothing is written past the fixed part unless all the data fits, and never past the buffer.
    const size_t untouchedFrom = c.status == STATUS_SUCCESS ? 16 : (c.length >= 12 ? 12 : 0);
    // For a length of 15 this starts at byte 12: the three bytes of data that would fit must stay
    // untouched too.
    for (size_t i = untouchedFrom; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xCC) << "length " << c.length << " byte " << i;
    }
  }
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(KernelRegistry, AnsiTextReadsBackAsUtf16) {
  // "1,5 €é" in code page 1252 with its terminating zero.
  const char text[] = "1,5 \x80\xE9";
  // sizeof counts the terminating zero, so 7 bytes are stored.
  ASSERT_EQ(RegSetValueExA(ansi_, "AEC_Mic_Gain", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  HANDLE key = nullptr;
  ASSERT_EQ(Open(path_, key), STATUS_SUCCESS);
  const std::u16string valueName = u"aec_mic_gain";  // names compare case-insensitively
  UNICODE_STRING name = Counted(valueName);
  std::vector<UCHAR> buffer(64);
  ULONG result = 0;
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), 64, &result), STATUS_SUCCESS);
  const std::u16string expected = u"1,5 \u20AC\u00E9";
  // Six characters and the zero make 14 bytes in UTF-16, so the whole answer is 12 + 14 = 26
  // bytes. The length refers to the converted text, not to the 7 bytes written.
  const ULONG dataLength = static_cast<ULONG>((expected.size() + 1) * 2);
  EXPECT_EQ(result, 12 + dataLength);
  ULONG fixed[3];
  std::memcpy(fixed, buffer.data(), sizeof fixed);
  EXPECT_EQ(fixed[1], REG_SZ);
  EXPECT_EQ(fixed[2], dataLength);
  std::u16string read(expected.size() + 1, u'?');
  std::memcpy(read.data(), buffer.data() + 12, dataLength);
  EXPECT_EQ(read, expected + u'\0');
  ZwClose(key);
}

TEST_F(KernelRegistry, KernelWritesReadBackThroughAnsi) {
  HANDLE key = nullptr;
  ASSERT_EQ(Open(path_, key, KEY_ALL_ACCESS), STATUS_SUCCESS);
  const std::u16string valueName = u"AEC_Rcv_Gain";
  const std::u16string text = u"0.25";
  UNICODE_STRING name = Counted(valueName);
  // The size is in bytes and includes the zero: (4 + 1) * 2 = 10. The ANSI side then reads 5.
  ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(text.c_str()),
                          static_cast<ULONG>((text.size() + 1) * 2)),
            STATUS_SUCCESS);
  char read[16] = {};
  DWORD size = sizeof read;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(ansi_, "AEC_Rcv_Gain", nullptr, &type, reinterpret_cast<BYTE*>(read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(read, "0.25");

  // A key opened for reading refuses writes.
  HANDLE readOnly = nullptr;
  ASSERT_EQ(Open(path_, readOnly), STATUS_SUCCESS);
  const DWORD one = 1;
  // Access is fixed when the handle is opened: the same write would be allowed through key, which
  // is still open with full access.
  EXPECT_EQ(ZwSetValueKey(readOnly, &name, 0, REG_DWORD, const_cast<DWORD*>(&one), 4), STATUS_ACCESS_DENIED);
  ZwClose(readOnly);
  ZwClose(key);
}

TEST_F(KernelRegistry, KeyPathsAndTheirStatuses) {
  struct Case {
    std::u16string path;
    NTSTATUS status;
  };
  // Case does not matter, and a component must match as a whole, so MachineX is not Machine. A
  // path outside \Registry is not found, while one without a leading backslash, or an empty one,
  // is a syntax error. The last path needs its explicit length of 25, because the zero inside
  // would otherwise end the text.
  const Case cases[] = {
      {u"\\registry\\machine\\system\\currentcontrolset\\services\\HUSHWELL", STATUS_SUCCESS},
      {u"\\Registry\\Machine", STATUS_SUCCESS},
      {u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\absent", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Registry\\MachineX\\SYSTEM", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Registry\\Elsewhere\\SYSTEM", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Device\\hushwell", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"Registry\\Machine\\SYSTEM", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {std::u16string(u"\\Registry\\Machine\\SYS\0TEM", 25), STATUS_OBJECT_NAME_INVALID},
  };
  for (const Case& c : cases) {
    // Starts as a value that is not null, so the check below proves that a failed open writes null
    // to the handle.
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(Open(c.path, key), c.status) << std::string(c.path.begin(), c.path.end());
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    } else {
      EXPECT_EQ(key, nullptr);
    }
  }

  // An odd byte length or one beyond the buffer is a malformed name.
  UNICODE_STRING bad = Counted(path_);
  bad.Length = 3;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &bad, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_INVALID);
  // The attributes hold a pointer to bad, so changing it in place is enough for the next call. The
  // path has 60 characters: Length is 120 and MaximumLength becomes 118.
  bad = Counted(path_);
  bad.MaximumLength = static_cast<USHORT>(bad.Length - 2);
  EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(ZwOpenKey(&key, KEY_READ, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(KernelRegistry, CreateRelativeToAnOpenKeyAndClose) {
  HANDLE service = nullptr;
  ASSERT_EQ(Open(path_, service, KEY_ALL_ACCESS), STATUS_SUCCESS);
  const std::u16string sub = u"Parameters";
  UNICODE_STRING name = Counted(sub);
  OBJECT_ATTRIBUTES attributes;
  // With service as the root, the name is resolved below that key and therefore has no leading
  // backslash.
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, service, nullptr);
  HANDLE created = nullptr;
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&created, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(ZwClose(created), STATUS_SUCCESS);
  // The same call again opens the existing key, and the disposition is what tells the two outcomes
  // apart. It yields a new handle, since the first was closed.
  ASSERT_EQ(ZwCreateKey(&created, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY check = nullptr;
  // Seen from the ANSI side under another case, the new key is the same one.
  EXPECT_EQ(RegOpenKeyExA(ansi_, "PARAMETERS", 0, KEY_READ, &check), ERROR_SUCCESS);
  RegCloseKey(check);

  // A relative name that starts at the root, and a root that is no key.
  const std::u16string absolute = u"\\Parameters";
  UNICODE_STRING absoluteName = Counted(absolute);
  InitializeObjectAttributes(&attributes, &absoluteName, OBJ_CASE_INSENSITIVE, service, nullptr);
  HANDLE other = nullptr;
  EXPECT_EQ(ZwOpenKey(&other, KEY_READ, &attributes), STATUS_OBJECT_PATH_SYNTAX_BAD);
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, reinterpret_cast<HANDLE>(0x7777), nullptr);
  EXPECT_EQ(ZwOpenKey(&other, KEY_READ, &attributes), STATUS_INVALID_HANDLE);

  // A closed key is gone for every call.
  EXPECT_EQ(ZwClose(created), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(created), STATUS_INVALID_HANDLE);
  const std::u16string valueName = u"x";
  UNICODE_STRING value = Counted(valueName);
  ULONG result = 0;
  EXPECT_EQ(ZwQueryValueKey(created, &value, KeyValuePartialInformation, nullptr, 0, &result), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ZwSetValueKey(created, &value, 0, REG_DWORD, &result, 4), STATUS_INVALID_HANDLE);
  ZwClose(service);
}

TEST_F(KernelRegistry, QueryErrors) {
  HANDLE key = nullptr;
  ASSERT_EQ(Open(path_, key), STATUS_SUCCESS);
  const std::u16string missing = u"NOSUCHVALUE";
  UNICODE_STRING name = Counted(missing);
  UCHAR buffer[32];
  ULONG result = 0;
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // This information class is refused even though the value is missing as well, so the class is
  // checked before the value is looked up.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueBasicInformation, buffer, sizeof buffer, &result),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, nullptr),
            STATUS_INVALID_PARAMETER);
  // Null with a length of 32 is refused, whereas null with a length of 0 is a valid size query.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, sizeof buffer, &result),
            STATUS_INVALID_PARAMETER);
  ZwClose(key);
}

// An empty path is the sign of refusal. The name must be a single component of 1 to 255
// characters, so a backslash or a 256th character rules it out.
TEST(KernelServiceKey, InstallRefusesNamesThatAreNoPlainKey) {
  EXPECT_TRUE(qz::kernelmode::InstallServiceKey("").empty());
  EXPECT_TRUE(qz::kernelmode::InstallServiceKey("a\\b").empty());
  EXPECT_TRUE(qz::kernelmode::InstallServiceKey(std::string(256, 'k')).empty());
  EXPECT_FALSE(qz::kernelmode::InstallServiceKey(std::string(255, 'k')).empty());
}

}  // namespace
