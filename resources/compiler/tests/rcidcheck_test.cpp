// The build check of resource ids: what counts as a use, and which kind of resource each prefix asks for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rccompiler.h"
#include "rcidcheck.h"

namespace {

// Compiles a small script and returns its id list as text, the form in which CheckIds takes it.
// The kinds have separate numbers: string 100, dialog 200 with control 1159, menu 300 with command
// 32771, and raw data 400. The bitmaps have names only.
std::string ModuleIds() {
  auto m = qz::rc::Compile(
      "m.rc", [](const std::string& name, const std::string&, std::string* resolved) -> std::optional<std::string> {
        if (resolved) *resolved = name;
        // A picture of headers alone: 14 bytes of file header and 40 of information header, with
        // no pixels.
        if (name == "s.bmp")
          return std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(36, '\0');
        if (name != "m.rc") return std::nullopt;
        return std::string(R"(
STRINGTABLE BEGIN 100 "text" END
200 DIALOG 0,0,10,10 BEGIN LTEXT "a", 1159, 0,0,1,1 END
300 MENU BEGIN MENUITEM "x", 32771 END
400 RCDATA { 1 }
"IDB_SPLASH" BITMAP "s.bmp"
"IDB_VFRTLC" BITMAP "s.bmp"
"IDB_SLIDER_VOL_GRIP" BITMAP "s.bmp"
"IDB_STATE_CONNECTING_SMALL" BITMAP "s.bmp"
)");
      });
  return qz::rc::ListIds(m);
}

TEST(ResourceIdCheck, EachPrefixAsksForItsKind) {
  // Some absent ids are numbers the module does hold, but as another kind: 100 is a string and not
  // a dialog, 200 a dialog and not a menu, 400 raw data and not a bitmap. A check that ignored the
  // kind would pass them.
  const std::vector<std::pair<std::string, uint32_t>> header = {
      {"IDS_PRESENT", 100}, {"IDS_ABSENT", 101}, {"IDD_PRESENT", 200}, {"IDD_ABSENT", 100}, {"IDM_PRESENT", 300},
      {"IDM_ABSENT", 200},  {"IDC_VIDEO", 1159}, {"IDC_ABSENT", 1160}, {"ID_CALL", 32771},  {"ID_ABSENT", 32772},
      {"IDR_ANY", 400},     {"IDB_ABSENT", 400}, {"OTHER_NUMBER", 9}};
  // Quoted names are checked too, in upper or lower case. The stem IDB_VFR is accepted because
  // IDB_VFRTLC exists, while the shorter IDB_VF is not: to begin like a resource name is not
  // enough.
  struct Case {
    std::string code;
    std::string fault;  // empty: no fault
  } cases[] = {
      {"f(IDS_PRESENT);", ""},
      {"f(IDS_ABSENT);", "a.cpp:1: IDS_ABSENT is used, but the resource module has no string 101"},
      {"f(IDD_PRESENT, IDM_PRESENT, IDC_VIDEO, ID_CALL, IDR_ANY);", ""},
      {"\n\nf(IDD_ABSENT);", "a.cpp:3: IDD_ABSENT is used, but the resource module has no dialog 100"},
      {"f(IDM_ABSENT);", "no menu 200"},
      {"f(IDC_ABSENT);", "no control or cursor 1160"},
      {"f(ID_ABSENT);", "no menu command 32772"},
      {"f(IDB_ABSENT);", "no bitmap 400"},
      {"f(OTHER_NUMBER);", ""},
      {"// IDS_ABSENT in a comment\n/* IDD_ABSENT */ f(\"IDS_ABSENT\", MY_IDS_ABSENT, IDS_ABSENT_2);", ""},
      {"Load(\"IDB_SPLASH\"); Load(\"idb_splash\");", ""},
      {"Load(\"IDB_VELOR\");", "a.cpp:1: \"IDB_VELOR\" names no resource of the module"},
      {"Load(\"IDC_OPENED_HAND\");", "\"IDC_OPENED_HAND\" names no resource"},
      // Family bases: a frame prefix, a slider base, a call-state picture's stem.
      {"Frame(\"IDB_VFR\"); Slider(\"IDB_SLIDER_VOL\"); State(\"IDB_STATE_CONNECTING_\");", ""},
      {"Frame(\"IDB_VF\");", "\"IDB_VF\" names no resource"},
      {"Slider(\"IDB_SLIDER_VID\");", "\"IDB_SLIDER_VID\" names no resource"},
  };
  std::string ids = ModuleIds();
  for (const Case& c : cases) {
    auto faults = qz::rc::CheckIds(ids, header, {{"a.cpp", c.code}});
    if (c.fault.empty()) {
      EXPECT_TRUE(faults.empty()) << c.code << "\n  gave: " << (faults.empty() ? "" : faults[0]);
    } else {
      // Ends the whole test when the count is wrong, since the next line reads the first fault.
      ASSERT_EQ(faults.size(), 1u) << c.code;
      EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
    }
  }
}

}  // namespace
