// The modules and resources constants, against their Win32 values typed here independently.
#include <gtest/gtest.h>

#include "modules/modules.h"
#include "modules/version.h"
#include "resources/restypes.h"

namespace {

// The expected column holds literal numbers, since comparing one macro with another would let a
// shared mistake pass. Both columns are uintptr_t, so pointer-typed RT_ values and plain integers
// fit in one table. The language rows follow the Win32 layout, with the sublanguage above the low
// ten bits: English is 0x09 and US is 1, so 1 << 10 | 0x09 gives 0x0409, and taking the primary
// part of 0x0809 gives back 0x09.
TEST(ModuleConstants, HaveTheirWin32Values) {
  struct Case {
    const char* name;
    uintptr_t value;
    uintptr_t expected;
  } cases[] = {
      {"RT_CURSOR", reinterpret_cast<uintptr_t>(RT_CURSOR), 1},
      {"RT_BITMAP", reinterpret_cast<uintptr_t>(RT_BITMAP), 2},
      {"RT_ICON", reinterpret_cast<uintptr_t>(RT_ICON), 3},
      {"RT_MENU", reinterpret_cast<uintptr_t>(RT_MENU), 4},
      {"RT_DIALOG", reinterpret_cast<uintptr_t>(RT_DIALOG), 5},
      {"RT_STRING", reinterpret_cast<uintptr_t>(RT_STRING), 6},
      {"RT_FONTDIR", reinterpret_cast<uintptr_t>(RT_FONTDIR), 7},
      {"RT_FONT", reinterpret_cast<uintptr_t>(RT_FONT), 8},
      {"RT_ACCELERATOR", reinterpret_cast<uintptr_t>(RT_ACCELERATOR), 9},
      {"RT_RCDATA", reinterpret_cast<uintptr_t>(RT_RCDATA), 10},
      {"RT_MESSAGETABLE", reinterpret_cast<uintptr_t>(RT_MESSAGETABLE), 11},
      {"RT_GROUP_CURSOR", reinterpret_cast<uintptr_t>(RT_GROUP_CURSOR), 12},
      {"RT_GROUP_ICON", reinterpret_cast<uintptr_t>(RT_GROUP_ICON), 14},
      {"RT_VERSION", reinterpret_cast<uintptr_t>(RT_VERSION), 16},
      {"RT_DLGINCLUDE", reinterpret_cast<uintptr_t>(RT_DLGINCLUDE), 17},
      {"RT_PLUGPLAY", reinterpret_cast<uintptr_t>(RT_PLUGPLAY), 19},
      {"RT_VXD", reinterpret_cast<uintptr_t>(RT_VXD), 20},
      {"RT_ANICURSOR", reinterpret_cast<uintptr_t>(RT_ANICURSOR), 21},
      {"RT_ANIICON", reinterpret_cast<uintptr_t>(RT_ANIICON), 22},
      {"RT_HTML", reinterpret_cast<uintptr_t>(RT_HTML), 23},
      {"kRtString", kRtString, 6},
      {"kRtVersion", kRtVersion, 16},
      {"DONT_RESOLVE_DLL_REFERENCES", DONT_RESOLVE_DLL_REFERENCES, 0x1},
      {"LOAD_LIBRARY_AS_DATAFILE", LOAD_LIBRARY_AS_DATAFILE, 0x2},
      {"VS_FFI_SIGNATURE", VS_FFI_SIGNATURE, 0xFEEF04BD},
      {"VS_FFI_STRUCVERSION", VS_FFI_STRUCVERSION, 0x00010000},
      {"VS_FFI_FILEFLAGSMASK", VS_FFI_FILEFLAGSMASK, 0x3F},
      {"VOS__WINDOWS32", VOS__WINDOWS32, 0x4},
      {"VFT_APP", VFT_APP, 0x1},
      {"VFT_DLL", VFT_DLL, 0x2},
      {"MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0x0409},
      {"MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), 0x0000},
      {"PRIMARYLANGID(0x0809)", PRIMARYLANGID(0x0809), 0x09},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the name tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  // 0xFFFF is the largest value that still counts as an id.
  EXPECT_TRUE(IS_INTRESOURCE(MAKEINTRESOURCEA(0xFFFF)));
  // A real string's address lies above that range, so it must be taken as a name.
  EXPECT_FALSE(IS_INTRESOURCE("name"));
}

}  // namespace
