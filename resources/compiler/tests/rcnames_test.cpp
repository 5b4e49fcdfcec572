// The compiler's table of Win32 constants against values typed independently: the platform's own
// window-style constants, and the control styles as typed here.
#include <string>

#include <gtest/gtest.h>

#include "rcnames.h"
#include "user/dialogs.h"
#include "user/userconst.h"

namespace {

using qz::rc::LookupConstant;

// Each row pairs a name as a script spells it with the platform's constant of that name, so the
// compiler's table and the window code cannot drift apart unnoticed. Extended styles reuse the
// bits of ordinary ones, since they live in a field of their own: WS_EX_APPWINDOW and
// WS_THICKFRAME are both 0x00040000.
TEST(ResourceNames, WindowStylesAgreeWithThePlatform) {
  struct Case {
    const char* name;
    DWORD value;
  } cases[] = {
      {"WS_POPUP", WS_POPUP},
      {"WS_CHILD", WS_CHILD},
      {"WS_VISIBLE", WS_VISIBLE},
      {"WS_DISABLED", WS_DISABLED},
      {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
      {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
      {"WS_CAPTION", WS_CAPTION},
      {"WS_BORDER", WS_BORDER},
      {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL},
      {"WS_HSCROLL", WS_HSCROLL},
      {"WS_SYSMENU", WS_SYSMENU},
      {"WS_THICKFRAME", WS_THICKFRAME},
      {"WS_GROUP", WS_GROUP},
      {"WS_TABSTOP", WS_TABSTOP},
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
      {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
      {"WS_POPUPWINDOW", WS_POPUPWINDOW},
      {"WS_EX_TOPMOST", WS_EX_TOPMOST},
      {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
      {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
      {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
      {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
      {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
  };
  // A mismatch does not stop the loop, so one run names all the wrong rows.
  for (const Case& c : cases) EXPECT_EQ(LookupConstant(c.name), c.value) << c.name;
}

// The values are typed as numbers, so a mistake shared by the table and a header would still show.
// Some are sums: DS_SHELLFONT is DS_SETFONT 0x40 with DS_FIXEDSYS 0x8, and LBS_STANDARD is
// LBS_NOTIFY 1 and LBS_SORT 2 with the window styles WS_VSCROLL 0x00200000 and WS_BORDER
// 0x00800000.
TEST(ResourceNames, ControlAndDialogStyles) {
  struct Case {
    const char* name;
    // Unsigned 32 bits are needed for IDC_STATIC, which is -1 and is compared as 0xFFFFFFFF.
    // Button types are not separate bits but numbers in the low four: BS_GROUPBOX is 7 and
    // BS_AUTORADIOBUTTON 9, so a button has one type, to which flags such as BS_MULTILINE are
    // added.
    uint32_t value;
  } cases[] = {
      {"DS_SETFONT", 0x40},
      {"DS_MODALFRAME", 0x80},
      {"DS_CENTER", 0x800},
      {"DS_CONTROL", 0x400},
      {"DS_3DLOOK", 0x4},
      {"DS_SHELLFONT", 0x48},
      {"BS_DEFPUSHBUTTON", 1},
      {"BS_AUTOCHECKBOX", 3},
      {"BS_AUTORADIOBUTTON", 9},
      {"BS_GROUPBOX", 7},
      {"BS_OWNERDRAW", 11},
      {"BS_BITMAP", 0x80},
      {"BS_PUSHLIKE", 0x1000},
      {"BS_MULTILINE", 0x2000},
      {"BS_NOTIFY", 0x4000},
      {"ES_MULTILINE", 4},
      {"ES_PASSWORD", 0x20},
      {"ES_AUTOHSCROLL", 0x80},
      {"ES_READONLY", 0x800},
      {"ES_WANTRETURN", 0x1000},
      {"ES_NUMBER", 0x2000},
      {"SS_ICON", 3},
      {"SS_BLACKFRAME", 7},
      {"SS_BITMAP", 14},
      {"SS_ETCHEDHORZ", 16},
      {"SS_NOPREFIX", 0x80},
      {"SS_CENTERIMAGE", 0x200},
      {"SS_SUNKEN", 0x1000},
      {"LBS_NOTIFY", 1},
      {"LBS_SORT", 2},
      {"LBS_OWNERDRAWFIXED", 0x10},
      {"LBS_HASSTRINGS", 0x40},
      {"LBS_NOINTEGRALHEIGHT", 0x100},
      {"LBS_STANDARD", 0x00A00003},
      {"CBS_DROPDOWNLIST", 3},
      {"CBS_SORT", 0x100},
      {"CBS_AUTOHSCROLL", 0x40},
      {"SBS_VERT", 1},
      {"TBS_AUTOTICKS", 1},
      {"TBS_VERT", 2},
      {"TBS_NOTICKS", 0x10},
      {"TBS_BOTH", 8},
      {"TCS_MULTILINE", 0x200},
      {"TCS_TOOLTIPS", 0x4000},
      {"ACS_TRANSPARENT", 2},
      {"ACS_AUTOPLAY", 4},
      {"TTS_ALWAYSTIP", 1},
      {"IDOK", 1},
      {"IDCANCEL", 2},
      {"IDHELP", 9},
      {"IDC_STATIC", 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupConstant(c.name), c.value) << c.name;
  EXPECT_FALSE(LookupConstant("ws_popup")) << "names are case-sensitive, as in C";
  // An unknown name must give a false result, so that a misspelt style can end in an error, as
  // WS_BOGUS does in the compiler's tests.
  EXPECT_FALSE(LookupConstant("WS_NONSENSE"));
}

// The dialog and control styles the platform's dialog manager defines for itself.
TEST(ResourceNames, ControlStylesAgreeWithTheDialogManager) {
// #n keeps the argument as it is written while the second n expands to its value, so one word
// fills both columns and they cannot disagree. The macro must be used directly: passed on by
// another macro, the argument would be expanded first and #n would spell the number.
#define QZ_ROW(n) \
  { #n, n }
  // Several rows have the value zero, among them SS_LEFT, BS_PUSHBUTTON, ES_LEFT and SBS_HORZ.
  // Such a style sets no bit, yet the table must know its name, or a script that spells it out
  // would not compile.
  struct Case {
    const char* name;
    DWORD value;
  } cases[] = {
      QZ_ROW(DS_ABSALIGN),
      QZ_ROW(DS_SYSMODAL),
      QZ_ROW(DS_LOCALEDIT),
      QZ_ROW(DS_SETFONT),
      QZ_ROW(DS_MODALFRAME),
      QZ_ROW(DS_NOIDLEMSG),
      QZ_ROW(DS_SETFOREGROUND),
      QZ_ROW(DS_3DLOOK),
      QZ_ROW(DS_FIXEDSYS),
      QZ_ROW(DS_NOFAILCREATE),
      QZ_ROW(DS_CONTROL),
      QZ_ROW(DS_CENTER),
      QZ_ROW(DS_CENTERMOUSE),
      QZ_ROW(DS_CONTEXTHELP),
      QZ_ROW(DS_SHELLFONT),
      QZ_ROW(SS_LEFT),
      QZ_ROW(SS_CENTER),
      QZ_ROW(SS_RIGHT),
      QZ_ROW(SS_ICON),
      QZ_ROW(SS_BLACKRECT),
      QZ_ROW(SS_GRAYRECT),
      QZ_ROW(SS_WHITERECT),
      QZ_ROW(SS_BLACKFRAME),
      QZ_ROW(SS_GRAYFRAME),
      QZ_ROW(SS_WHITEFRAME),
      QZ_ROW(SS_SIMPLE),
      QZ_ROW(SS_LEFTNOWORDWRAP),
      QZ_ROW(SS_OWNERDRAW),
      QZ_ROW(SS_BITMAP),
      QZ_ROW(SS_ETCHEDHORZ),
      QZ_ROW(SS_ETCHEDVERT),
      QZ_ROW(SS_ETCHEDFRAME),
      QZ_ROW(SS_TYPEMASK),
      QZ_ROW(SS_NOPREFIX),
      QZ_ROW(SS_NOTIFY),
      QZ_ROW(SS_CENTERIMAGE),
      QZ_ROW(SS_SUNKEN),
      QZ_ROW(BS_PUSHBUTTON),
      QZ_ROW(BS_DEFPUSHBUTTON),
      QZ_ROW(BS_CHECKBOX),
      QZ_ROW(BS_AUTOCHECKBOX),
      QZ_ROW(BS_RADIOBUTTON),
      QZ_ROW(BS_3STATE),
      QZ_ROW(BS_AUTO3STATE),
      QZ_ROW(BS_GROUPBOX),
      QZ_ROW(BS_USERBUTTON),
      QZ_ROW(BS_AUTORADIOBUTTON),
      QZ_ROW(BS_PUSHBOX),
      QZ_ROW(BS_OWNERDRAW),
      QZ_ROW(BS_TYPEMASK),
      QZ_ROW(BS_LEFTTEXT),
      QZ_ROW(BS_TEXT),
      QZ_ROW(BS_ICON),
      QZ_ROW(BS_BITMAP),
      QZ_ROW(BS_LEFT),
      QZ_ROW(BS_RIGHT),
      QZ_ROW(BS_CENTER),
      QZ_ROW(BS_TOP),
      QZ_ROW(BS_BOTTOM),
      QZ_ROW(BS_VCENTER),
      QZ_ROW(BS_PUSHLIKE),
      QZ_ROW(BS_MULTILINE),
      QZ_ROW(BS_NOTIFY),
      QZ_ROW(BS_FLAT),
      QZ_ROW(ES_LEFT),
      QZ_ROW(ES_CENTER),
      QZ_ROW(ES_RIGHT),
      QZ_ROW(ES_MULTILINE),
      QZ_ROW(ES_UPPERCASE),
      QZ_ROW(ES_LOWERCASE),
      QZ_ROW(ES_PASSWORD),
      QZ_ROW(ES_AUTOVSCROLL),
      QZ_ROW(ES_AUTOHSCROLL),
      QZ_ROW(ES_NOHIDESEL),
      QZ_ROW(ES_OEMCONVERT),
      QZ_ROW(ES_READONLY),
      QZ_ROW(ES_WANTRETURN),
      QZ_ROW(ES_NUMBER),
      QZ_ROW(LBS_NOTIFY),
      QZ_ROW(LBS_SORT),
      QZ_ROW(LBS_NOREDRAW),
      QZ_ROW(LBS_MULTIPLESEL),
      QZ_ROW(LBS_OWNERDRAWFIXED),
      QZ_ROW(LBS_OWNERDRAWVARIABLE),
      QZ_ROW(LBS_HASSTRINGS),
      QZ_ROW(LBS_USETABSTOPS),
      QZ_ROW(LBS_NOINTEGRALHEIGHT),
      QZ_ROW(LBS_WANTKEYBOARDINPUT),
      QZ_ROW(LBS_EXTENDEDSEL),
      QZ_ROW(LBS_DISABLENOSCROLL),
      QZ_ROW(LBS_NOSEL),
      QZ_ROW(LBS_STANDARD),
      QZ_ROW(CBS_SIMPLE),
      QZ_ROW(CBS_DROPDOWN),
      QZ_ROW(CBS_DROPDOWNLIST),
      QZ_ROW(CBS_OWNERDRAWFIXED),
      QZ_ROW(CBS_OWNERDRAWVARIABLE),
      QZ_ROW(CBS_AUTOHSCROLL),
      QZ_ROW(CBS_OEMCONVERT),
      QZ_ROW(CBS_SORT),
      QZ_ROW(CBS_HASSTRINGS),
      QZ_ROW(CBS_NOINTEGRALHEIGHT),
      QZ_ROW(CBS_DISABLENOSCROLL),
      QZ_ROW(CBS_UPPERCASE),
      QZ_ROW(CBS_LOWERCASE),
      QZ_ROW(SBS_HORZ),
      QZ_ROW(SBS_VERT),
  };
#undef QZ_ROW
  for (const Case& c : cases) EXPECT_EQ(LookupConstant(c.name), c.value) << c.name;
}

// The class name is matched without regard to case, as the three spellings show. The atoms 0x80 to
// 0x85 are the fixed ones of dialog templates, which the dialog tests expect after a 0xFFFF word.
TEST(ResourceNames, PredefinedClassAtoms) {
  EXPECT_EQ(qz::rc::PredefinedClassAtom("Button"), 0x80);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("EDIT"), 0x81);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("static"), 0x82);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("ListBox"), 0x83);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("ScrollBar"), 0x84);
  EXPECT_EQ(qz::rc::PredefinedClassAtom("ComboBox"), 0x85);
  // Zero means that the class has no atom; its name then goes into the template as text.
  EXPECT_EQ(qz::rc::PredefinedClassAtom("msctls_trackbar32"), 0);
}

}  // namespace
