// What the store writes at the first start after a boot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry/bootkeys.h"
#include "registry/registry.h"
#include "registry/tests/reg_helpers.h"

using namespace regtest;

namespace {

// Checks the keys written at boot in two ways. The first two tests pass fixed processor text to
// BootKeysFrom and inspect the keys it returns, with no store involved. The last one works through
// the registry API on a live store: it opens the keys, deletes one, reopens the store and then
// simulates a boot to see when the key comes back.
const char kCpuinfo[] =
    "processor\t: 0\n"
    "vendor_id\t: GenuineVelor\n"
    "cpu family\t: 6\n"
    "model\t\t: 7\n"
    "model name\t: Velor Lumaro\n"
    "stepping\t: 3\n"
    "cpu MHz\t\t: 499.871\n"
    "fpu\t\t: yes\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: SecondVendor\n"
    "cpu family\t: 15\n";

// The terminator is pushed before the loop ends, so it is part of the result: "V" gives the four
// bytes 56 00 00 00. The high byte is always zero, so this holds for ASCII input only.
std::string Utf16Text(const char* ascii) {
  std::string out;
  for (const char* p = ascii;; ++p) {
    out.push_back(*p);
    out.push_back('\0');
    if (!*p) break;
  }
  return out;
}

// Names must match exactly, including case. The pointer refers into key.values, so the key must
// outlive it.
const qz::registry::BootValue* Find(const qz::registry::BootKey& key, const std::u16string& name) {
  for (const auto& v : key.values) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

TEST(RegistryBootKeys, ProcessorDescriptionFromTheFirstProcessor) {
  auto keys = qz::registry::BootKeysFrom(kCpuinfo);
  ASSERT_EQ(keys.size(), 3u);
  const auto& cpu = keys[0];
  EXPECT_EQ(cpu.path, (std::vector<std::u16string>{u"HARDWARE", u"DESCRIPTION", u"System", u"CentralProcessor", u"0"}));
  const auto* vendor = Find(cpu, u"VendorIdentifier");
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->type, REG_SZ);
  // The second processor block names another vendor and family 15, so letting later blocks
  // overwrite the first would fail here and at Identifier.
  EXPECT_EQ(vendor->data, Utf16Text("GenuineVelor"));
  const auto* id = Find(cpu, u"Identifier");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->data, Utf16Text("x86 Family 6 Model 7 Stepping 3"));
  const auto* mhz = Find(cpu, u"~MHz");
  ASSERT_NE(mhz, nullptr);
  EXPECT_EQ(mhz->type, REG_DWORD);
  // 499.871 is rounded, not cut to 499: 500 is 0x1F4, stored low byte first. The explicit length
  // keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(mhz->data, std::string("\xF4\x01\x00\x00", 4));  // 500

  EXPECT_EQ(keys[1].path,
            (std::vector<std::u16string>{u"HARDWARE", u"DESCRIPTION", u"System", u"FloatingPointProcessor", u"0"}));
  EXPECT_EQ(keys[2].root, qz::registry::BootRoot::DynData);
  EXPECT_EQ(keys[2].path, (std::vector<std::u16string>{u"Config Manager", u"Enum"}));
}

TEST(RegistryBootKeys, SparseOrOddProcessorTextStillGivesTheKeys) {
  struct Case {
    const char* cpuinfo;
    const char* identifier;
    size_t keys;  // without a floating-point unit there is no FloatingPointProcessor key
    bool hasMhz;
  };
  // Only an explicit "fpu : no" drops a key; text without that line still gives three. A negative
  // or huge clock speed yields no ~MHz value, and a model number too large to hold reads as 0.
  const Case cases[] = {
      {"", "x86 Family 0 Model 0 Stepping 0", 3, false},
      {"processor : 0\nBogoMIPS : 50.00\n", "x86 Family 0 Model 0 Stepping 0", 3, false},
      {"vendor_id : V\ncpu family : 5\nfpu : no\ncpu MHz : -3\n", "x86 Family 5 Model 0 Stepping 0", 2, false},
      {"cpu MHz : 1e300\nmodel : 99999999999999999999\n", "x86 Family 0 Model 0 Stepping 0", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuinfo);
    auto keys = qz::registry::BootKeysFrom(c.cpuinfo);
    ASSERT_EQ(keys.size(), c.keys);
    const auto* id = Find(keys[0], u"Identifier");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->data, Utf16Text(c.identifier));
    EXPECT_EQ(Find(keys[0], u"~MHz") != nullptr, c.hasMhz);
    ASSERT_NE(Find(keys[0], u"VendorIdentifier"), nullptr);
  }
}

TEST(RegistryBootKeys, WrittenAtOpenAsVolatileKeysAndAgainAfterABoot) {
  HKEY fpu = nullptr;
  // What processor identification opens to learn that a floating-point unit is there.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\FloatingPointProcessor", fpu), ERROR_SUCCESS);
  RegCloseKey(fpu);
  HKEY cpu = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", cpu), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_FALSE(Query(cpu, "VendorIdentifier", &type).empty());
  EXPECT_EQ(type, REG_SZ);
  // rfind with position 0 tests for a prefix only, as the numbers that follow depend on the
  // machine.
  EXPECT_EQ(Query(cpu, "Identifier").rfind("x86 Family ", 0), 0u);
  RegCloseKey(cpu);
  HKEY dyn = nullptr;
  ASSERT_EQ(Open(HKEY_DYN_DATA, "Config Manager\\Enum", dyn), ERROR_SUCCESS);
  RegCloseKey(dyn);

  // HARDWARE is volatile, as the system's boot-time description is.
  HKEY hw = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hw, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);

  // A caller's change lasts until the next boot, which writes the description again.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\FloatingPointProcessor"), ERROR_SUCCESS);
  // Reopening alone keeps the same boot, so the deleted key must stay away.
  qz::registry::ReopenForTesting();
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\FloatingPointProcessor", fpu),
            ERROR_FILE_NOT_FOUND);
  Reboot("the next boot");
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\FloatingPointProcessor", fpu), ERROR_SUCCESS);
  RegCloseKey(fpu);
}

}  // namespace
