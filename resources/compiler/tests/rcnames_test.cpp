// The compiler's table of Win32 constants against values typed independently: the platform's own
// window-style constants, and the control styles as typed here.
#include <string>

#include <gtest/gtest.h>

#include "rcnames.h"
#include "user/userconst.h"

namespace {

using qz::rc::LookupConstant;

TEST(ResourceNames, WindowStylesAgreeWithThePlatform) {
  struct Case {
    const char* name;
    DWORD value;
  } cases[] = {
      {"WS_POPUP", WS_POPUP},       {"WS_CHILD", WS_CHILD},           {"WS_VISIBLE", WS_VISIBLE},
      {"WS_DISABLED", WS_DISABLED}, {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
      {"WS_CAPTION", WS_CAPTION},   {"WS_BORDER", WS_BORDER},         {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL},   {"WS_HSCROLL", WS_HSCROLL},       {"WS_SYSMENU", WS_SYSMENU},
      {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP},       {"WS_TABSTOP", WS_TABSTOP},
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW}, {"WS_POPUPWINDOW", WS_POPUPWINDOW},
      {"WS_EX_TOPMOST", WS_EX_TOPMOST}, {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
      {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
      {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT}, {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupConstant(c.name), c.value) << c.name;
}

TEST(ResourceNames, ControlAndDialogStyles) {
  struct Case {
    const char* name;
    uint32_t value;
  } cases[] = {
      {"DS_SETFONT", 0x40},       {"DS_MODALFRAME", 0x80},       {"DS_CENTER", 0x800},
      {"DS_CONTROL", 0x400},      {"DS_3DLOOK", 0x4},            {"DS_SHELLFONT", 0x48},
      {"BS_DEFPUSHBUTTON", 1},    {"BS_AUTOCHECKBOX", 3},        {"BS_AUTORADIOBUTTON", 9},
      {"BS_GROUPBOX", 7},         {"BS_OWNERDRAW", 11},          {"BS_BITMAP", 0x80},
      {"BS_PUSHLIKE", 0x1000},    {"BS_MULTILINE", 0x2000},      {"BS_NOTIFY", 0x4000},
      {"ES_MULTILINE", 4},        {"ES_PASSWORD", 0x20},         {"ES_AUTOHSCROLL", 0x80},
      {"ES_READONLY", 0x800},     {"ES_WANTRETURN", 0x1000},     {"ES_NUMBER", 0x2000},
      {"SS_ICON", 3},             {"SS_BLACKFRAME", 7},          {"SS_BITMAP", 14},
      {"SS_ETCHEDHORZ", 16},      {"SS_NOPREFIX", 0x80},         {"SS_CENTERIMAGE", 0x200},
      {"SS_SUNKEN", 0x1000},      {"LBS_NOTIFY", 1},             {"LBS_SORT", 2},
      {"LBS_OWNERDRAWFIXED", 0x10}, {"LBS_HASSTRINGS", 0x40},    {"LBS_NOINTEGRALHEIGHT", 0x100},
      {"LBS_STANDARD", 0x00A00003}, {"CBS_DROPDOWNLIST", 3},     {"CBS_SORT", 0x100},
      {"CBS_AUTOHSCROLL", 0x40},  {"SBS_VERT", 1},               {"TBS_AUTOTICKS", 1},
      {"TBS_VERT", 2},            {"TBS_NOTICKS", 0x10},         {"TBS_BOTH", 8},
      {"TCS_MULTILINE", 0x200},   {"TCS_TOOLTIPS", 0x4000},      {"ACS_TRANSPARENT", 2},
      {"ACS_AUTOPLAY", 4},        {"TTS_ALWAYSTIP", 1},          {"IDOK", 1},
      {"IDCANCEL", 2},            {"IDHELP", 9},                 {"IDC_STATIC", 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupConstant(c.name), c.value) << c.name;
  EXPECT_FALSE(LookupConstant("ws_popup")) << "names are case-sensitive, as in C";
  EXPECT_FALSE(LookupConstant("WS_NONSENSE"));
}

TEST(ResourceNames, PredefinedClassAtoms) {
  EXPECT_EQ(qz::rc::PredefinedClassAtom("Button"), 0x80);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("EDIT"), 0x81);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("static"), 0x82);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("ListBox"), 0x83);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("ScrollBar"), 0x84);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("ComboBox"), 0x85);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("msctls_trackbar32"), 0);
}

}  // namespace
