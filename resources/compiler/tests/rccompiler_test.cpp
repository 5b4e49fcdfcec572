// The resource compiler: the Win32 binary layouts it writes (checked byte by byte against layouts
// typed here), the preprocessor and the errors it reports with their place.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rccompiler.h"
#include "resources/container.h"
#include "resources/restypes.h"

namespace {

using qz::rc::Compile;
using qz::rc::CompiledModule;
using qz::res::ResourceId;

// The loader finds a name by its exact text and ignores the second argument, so a script can reach
// only the files its test listed. The map moves into the closure, which keeps the texts alive for
// the whole compile.
qz::rc::FileLoader Files(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& name, const std::string&,
                                    std::string* resolved) -> std::optional<std::string> {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    if (resolved) *resolved = name;
    return it->second;
  };
}

CompiledModule CompileText(const std::string& script, std::map<std::string, std::string> more = {}) {
  more["main.rc"] = script;
  return Compile("main.rc", Files(std::move(more)));
}

// Catches only the compiler's own error type; another exception would leave the function and fail
// the running test. A script that compiles gives a plain text, in which the caller's search for
// the expected message then fails.
std::string ErrorOf(const std::string& script, std::map<std::string, std::string> more = {}) {
  try {
    CompileText(script, std::move(more));
  } catch (const qz::rc::Error& e) {
    return e.what();
  }
  return "no error";
}

// The reference points into m.resources, so the module must outlive it. A second match marks the
// test as failed but the search goes on, and the last one is returned. With no match there is
// nothing to refer to, so it throws.
const qz::rc::Compiled& Only(const CompiledModule& m, WORD type) {
  const qz::rc::Compiled* found = nullptr;
  for (const auto& r : m.resources)
    if (r.type.IsId() && r.type.id() == type) {
      EXPECT_EQ(found, nullptr) << "more than one resource of type " << type;
      found = &r;
    }
  if (!found) throw std::runtime_error("no resource of that type");
  return *found;
}

// Little-endian building blocks for the expected layouts.
struct Bytes {
  // Must hold the expected resource from its first byte, since Align counts from the start of this
  // buffer.
  std::vector<uint8_t> b;
  Bytes& W(uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
    return *this;
  }
  Bytes& D(uint32_t v) {
    W(v & 0xFFFF);
    return W(v >> 16);
  }
  Bytes& B(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& Sz(const std::u16string& s) {
    for (char16_t c : s) W(c);
    return W(0);
  }
  Bytes& Align() {
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
};

TEST(ResourceCompiler, StandardDialogHasTheDlgTemplateLayout) {
  auto m = CompileText(R"(
#define IDD_TEST 300
#define IDC_NAME 1001
IDD_TEST DIALOG 10, 20, 200, 100
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Hello"
FONT 8, "MS Sans Serif"
BEGIN
  LTEXT "&Name:", -1, 7, 9, 40, 8
  EDITTEXT IDC_NAME, 50, 7, 100, 14, ES_AUTOHSCROLL
  DEFPUSHBUTTON "OK", IDOK, 90, 80, 50, 14
  CONTROL "", 1002, "msctls_trackbar32", TBS_AUTOTICKS | WS_TABSTOP, 7, 30, 100, 15
END
)");
  const auto& d = Only(m, kRtDialog);
  EXPECT_EQ(d.name.id(), 300);
  Bytes e;
  // 0x40 is DS_SETFONT, which the STYLE line leaves out: the FONT statement brings it in. After
  // the style come the extended style, the number of controls and the rectangle.
  e.D(0x80000000 | 0x00C00000 | 0x00080000 | 0x80 | 0x40).D(0).W(4).W(10).W(20).W(200).W(100);
  e.W(0).W(0).Sz(u"Hello").W(8).Sz(u"MS Sans Serif");
  // Static: child, visible, group; id -1 kept as 0xFFFF; class by atom.
  e.Align().D(0x50020000).D(0).W(7).W(9).W(40).W(8).W(0xFFFF).W(0xFFFF).W(0x82).Sz(u"&Name:").W(0);
  // Edit: the defaults (border, tab stop) plus the given style; no text.
  e.Align().D(0x50810080).D(0).W(50).W(7).W(100).W(14).W(1001).W(0xFFFF).W(0x81).Sz(u"").W(0);
  // The style is child, visible and tab stop plus BS_DEFPUSHBUTTON (1), and the id 1 is IDOK. The
  // 0xFFFF before 0x80 marks a class atom, and the closing zero word says that no creation data
  // follows.
  e.Align().D(0x50010001).D(0).W(90).W(80).W(50).W(14).W(1).W(0xFFFF).W(0x80).Sz(u"OK").W(0);
  // A common control keeps its class name as text.
  e.Align().D(0x50010001).D(0).W(7).W(30).W(100).W(15).W(1002).Sz(u"msctls_trackbar32").Sz(u"").W(0);
  EXPECT_EQ(d.data, e.b);
}

TEST(ResourceCompiler, ExtendedDialogHasTheDlgTemplateExLayout) {
  auto m = CompileText(R"(
260 DIALOGEX 0, 0, 320, 200, 77
STYLE DS_SETFONT | WS_CHILD | NOT WS_VISIBLE
EXSTYLE WS_EX_TOOLWINDOW
FONT 9, "Tahoma", 700, 1, 0
CLASS "MainClass"
BEGIN
  CONTROL "Go", 1159, "Button", BS_OWNERDRAW | NOT WS_VISIBLE, 1, 2, 3, 4, WS_EX_CLIENTEDGE, 55
  PUSHBUTTON "Data", 1160, 5, 6, 7, 8 BEGIN 1, 2 END
END
)");
  const auto& d = Only(m, kRtDialog);
  Bytes e;
  // The extended header opens with version 1 and the mark 0xFFFF, then has the help id and the
  // extended style before the style, where the plain layout has the style first. NOT WS_VISIBLE
  // leaves WS_CHILD and DS_SETFONT: 0x40000040.
  e.W(1).W(0xFFFF).D(77).D(0x80).D(0x40000040).W(2).W(0).W(0).W(320).W(200);
  // The zero word says no menu; the class is given as text and the title is empty. FONT puts
  // weight 700, italic 1 and character set 0 between the size and the face.
  e.W(0).Sz(u"MainClass").Sz(u"").W(9).W(700).B(1).B(0).Sz(u"Tahoma");
  // Extended items begin with a help id and have a 32-bit control id. CONTROL starts as a visible
  // child; NOT WS_VISIBLE takes that bit away again, which leaves 0x40000000 plus BS_OWNERDRAW
  // (0xB).
  e.Align().D(55).D(0x200).D(0x4000000B).W(1).W(2).W(3).W(4).D(1159).W(0xFFFF).W(0x80).Sz(u"Go").W(0);
  // The numbers between BEGIN and END become creation data: two words, counted in bytes, so the
  // size before them is 4.
  e.Align().D(0).D(0).D(0x50010000).W(5).W(6).W(7).W(8).D(1160).W(0xFFFF).W(0x80).Sz(u"Data").W(4).W(1).W(2);
  EXPECT_EQ(d.data, e.b);
  ASSERT_EQ(m.controls.size(), 2u);
  EXPECT_EQ(m.controls[1].second, 1160u);
}

TEST(ResourceCompiler, MenuHasTheMenuTemplateLayout) {
  auto m = CompileText(R"(
128 MENU
BEGIN
  POPUP "&Call"
  BEGIN
    MENUITEM "&Dial...\tCtrl+D", 32771
    MENUITEM SEPARATOR
    MENUITEM "&Hang up", 32772, GRAYED, CHECKED
    POPUP "More", HELP
    BEGIN
      MENUITEM "Deep", 32773 INACTIVE MENUBARBREAK
    END
  END
  MENUITEM "E&xit", 32774, MENUBREAK
END
)");
  const auto& r = Only(m, kRtMenu);
  Bytes e;
  // The header is version 0 with no extra header bytes. Items follow depth first, and a popup has
  // flags and text but no id.
  e.W(0).W(0);
  e.W(0x10).Sz(u"&Call");
  e.W(0).W(32771).Sz(u"&Dial...\tCtrl+D");
  e.W(0).W(0).Sz(u"");
  e.W(0x1 | 0x8).W(32772).Sz(u"&Hang up");
  // 0x80 marks the last item of its own level: More ends the &Call popup, Deep ends More, and
  // E&xit ends the bar. 0x4000 comes from HELP.
  e.W(0x10 | 0x4000 | 0x80).Sz(u"More");
  e.W(0x2 | 0x20 | 0x80).W(32773).Sz(u"Deep");
  e.W(0x40 | 0x80).W(32774).Sz(u"E&xit");
  EXPECT_EQ(r.data, e.b);
  EXPECT_EQ(m.commands.size(), 4u);
}

TEST(ResourceCompiler, StringsFallIntoBlocksOfSixteen) {
  auto m = CompileText(R"(
STRINGTABLE
BEGIN
  1, "one"
  15 "fifteen"
  16 "sixteen ""quoted"""
  62174 L"caf\x00e9\n"
END
STRINGTABLE BEGIN 2 "two" END
)");
  // An id lives in block id / 16 + 1 at slot id % 16. Id 15 is the last slot of block 1, 16 the
  // first of block 2, and 62174 falls into block 3886, slot 14.
  std::map<int, std::vector<uint8_t>> blocks;
  for (const auto& r : m.resources) {
    ASSERT_EQ(r.type.id(), kRtString);
    // A second resource with the same block number would replace the first here, so finding both
    // "one" and "two" below shows that the two tables were merged.
    blocks[r.name.id()] = r.data;
  }
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(*qz::res::StringFromBlock(blocks.at(1), 1), u"one");
  EXPECT_EQ(*qz::res::StringFromBlock(blocks.at(1), 2), u"two");
  EXPECT_EQ(*qz::res::StringFromBlock(blocks.at(1), 15), u"fifteen");
  EXPECT_EQ(*qz::res::StringFromBlock(blocks.at(1), 0), u"");
  EXPECT_EQ(*qz::res::StringFromBlock(blocks.at(2), 0), u"sixteen \"quoted\"");
  EXPECT_EQ(*qz::res::StringFromBlock(blocks.at(62174 / 16 + 1), 62174 % 16), u"caf\u00e9\n");
  // 16 counts and 16 characters of 2 bytes each make 64: strings have no terminator, and a doubled
  // quote counts as one character.
  EXPECT_EQ(blocks.at(2).size(), 16u * 2 + 2 * 16) << "sixteen counts and one 16-character string";
  EXPECT_EQ(m.strings, (std::vector<uint16_t>{1, 2, 15, 16, 62174}));
}

TEST(ResourceCompiler, HeadersNamesFilesAndRawData) {
  // Fourteen bytes of file header come before the information header, whose first field is its own
  // size, 40. The explicit length keeps the zero bytes of the literal, which would otherwise end
  // it.
  std::string bmp = std::string("BM") + std::string(12, '\x01') + std::string("\x28\0\0\0", 4) + "pixels and more";
  std::string cur =
      std::string("\0\0\2\0\1\0", 6) + std::string(8, '\0') + std::string("\4\0\0\0\x16\0\0\0", 8) + "data";
  auto m = CompileText(R"(
#include "ids.h"
#ifdef NOT_DEFINED
this is skipped
#else
IDB_SPLASH BITMAP "splash.bmp"
#endif
#if defined(IDR_RING) && !0
IDR_RING WAVE "ring.wav"
#endif
IDC_OPENED_HAND CURSOR "hand.cur"
"LOGO" RCDATA BEGIN 0x0102, 3L, "ab", L"c" END
LANGUAGE 0, 0
7 300 MOVEABLE PURE BEGIN 1 END
)",
                       {{"ids.h", "#pragma once\n#define IDR_RING 392 // ring\nint Declaration();\n/* c */\n"},
                        {"splash.bmp", bmp},
                        {"ring.wav", "RIFF"},
                        {"hand.cur", cur}});
  ASSERT_EQ(m.resources.size(), 5u);
  EXPECT_EQ(m.resources[0].type.id(), kRtBitmap);
  EXPECT_EQ(m.resources[0].name.name(), "IDB_SPLASH");
  EXPECT_EQ(std::string(m.resources[0].data.begin(), m.resources[0].data.end()), bmp.substr(14))
      << "a bitmap resource has no file header";
  EXPECT_EQ(m.resources[1].type.name(), "WAVE");
  EXPECT_EQ(m.resources[1].name.id(), 392);
  EXPECT_EQ(m.resources[2].type.id(), kRtCursor);
  EXPECT_EQ(m.resources[2].data.size(), cur.size());
  // Plain numbers take two bytes, low first, and 3L takes four. "ab" gives single bytes and L"c"
  // one 16-bit unit, with no terminator after either.
  EXPECT_EQ(m.resources[3].data, (std::vector<uint8_t>{2, 1, 3, 0, 0, 0, 'a', 'b', 'c', 0}));
  EXPECT_EQ(m.resources[4].type.id(), 300);
  EXPECT_EQ(m.resources[4].language, 0);
  // LANGUAGE applies from where it stands, so this earlier resource keeps the default.
  EXPECT_EQ(m.resources[0].language, 0x0409);
  // The container holds them all, found the platform's way.
  auto container = qz::res::ResourceContainer::Parse(qz::rc::BuildContainer(m));
  ASSERT_TRUE(container);
  LONG err = 0;
  EXPECT_GE(container->Find(ResourceId::Name("WAVE"), ResourceId::Id(392), std::nullopt, &err), 0);
  std::string ids = qz::rc::ListIds(m);
  EXPECT_NE(ids.find("res 2 name:IDB_SPLASH\n"), std::string::npos);
  EXPECT_NE(ids.find("define IDR_RING 392\n"), std::string::npos);
}

TEST(ResourceCompiler, FaultsAreReportedWithTheirPlace) {
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      {"1 DIALOG 0,0,10,10\nBEGIN\n  LTEXT \"a\", 5, 1, 2, 3\nEND\n", "main.rc:4: expected ','"},
      {"STRINGTABLE\nBEGIN\n  5 \"a\"\n  5 \"b\"\nEND\n", "main.rc:4: string 5 defined twice"},
      {"\n1 RCDATA { 1 }\n1 RCDATA { 2 }\n", "main.rc:3: resource defined twice"},
      {"1 DIALOG 0,0,10,10 STYLE WS_BOGUS BEGIN END\n", "main.rc:1: unknown name WS_BOGUS"},
      {"#include \"nowhere.h\"\n", "main.rc:1: cannot open 'nowhere.h'"},
      {"1 BITMAP \"missing.bmp\"\n", "main.rc:1: cannot open 'missing.bmp'"},
      {"1 BITMAP \"ids.h\"\n", "main.rc:1: 'ids.h' is not a BMP file"},
      {"1 CURSOR \"ids.h\"\n", "main.rc:1: 'ids.h' is not a cursor file"},
      {"STRINGTABLE BEGIN 1 \"open\nEND\n", "main.rc:1: string not closed on its line"},
      {"/* never closed\n", "main.rc:1: comment not closed"},
      {"#ifdef X\n", "main.rc:1: #if without #endif"},
      {"#endif\n", "main.rc:1: #endif without #if"},
      {"#define A 1\n#define A 2\n", "main.rc:2: A redefined (first at main.rc:1)"},
      {"#define F(x) x\n", "main.rc:1: function-like macros are not supported"},
      {"#define LOOP LOOP2\n#define LOOP2 LOOP\nLOOP RCDATA {1}\n", "main.rc:3: macro LOOP expands too deep"},
      {"#include \"main.rc\"\n", "includes nest too deep"},
      {"1 MENU BEGIN POPUP \"a\" BEGIN END END\n", "main.rc:1: an empty menu"},
      {"1 MENU BEGIN MENUITEM \"a\", 70000 END\n", "main.rc:1: menu command id does not fit 16 bits"},
      {"1 DIALOG 0, 0, 40000, 10 BEGIN END\n", "main.rc:1: coordinate out of range"},
      {"70000 RCDATA { 1 }\n", "main.rc:1: resource id out of range 1..65535"},
      {"1 DIALOG 0,0,1,1 BEGIN CONTROL \"\", 1, Widget, 0, 0,0,1,1 END\n", "main.rc:1: unknown control class Widget"},
      {"1 ACCELERATORS BEGIN END\n", "main.rc:1: ACCELERATORS resources are not supported"},
      {"1 RCDATA { 70000 }\n", "main.rc:1: value does not fit 16 bits"},
      {"1 RCDATA { 1 / 0 }\n", "main.rc:1: division by zero"},
      {"1 RCDATA { 0x1FFFFFFFF }\n", "main.rc:1: number does not fit 32 bits"},
      {"STRINGTABLE BEGIN 1 \"\\q\" END\n", "main.rc:1: unknown escape \\q"},
      {"1 DIALOG 0,0,1,1 BEGIN LTEXT \"a\",1,0,0,1,1,0,0,9 END\n", "main.rc:1: a help id needs DIALOGEX"},
      {"1 DIALOG 0,0,1,1 STYLE DS_SETFONT BEGIN END\n", "main.rc:1: DS_SETFONT without a FONT statement"},
      {"STRINGTABLE BEGIN\n", "main.rc:1: STRINGTABLE not closed"},
      {"#error stop here\n", "main.rc:1: #error stop here"},
      {"#define de(x) x\n", "main.rc:1: function-like macros are not supported"},
      {"#define A B B B B\n#define B C C C C\n#define C D D D D\n#define D E E E E\n#define E F F F F\n"
       "#define F G G G G\n#define G H H H H\n#define H I I I I\n#define I J J J J\n#define J K K K K\n"
       "#define K 1 1 1 1\n1 RCDATA { A }\n",
       "main.rc:12: macro expansion too large"},
      {"#include \"fan.rc\"\n", "too many files included"},
  };
  std::string fan;  // shallow, but more inclusions than one run may read
  for (int i = 0; i < 1100; ++i) fan += "#include \"empty.h\"\n";
  // The chain of macros A to K multiplies by four at each of its eleven names, so one A stands for
  // 4^11, about 4.2 million, values although the nesting is shallow.
  for (const Case& c : cases) {
    std::string got = ErrorOf(c.script, {{"ids.h", "#define X 1\n"}, {"empty.h", ""}, {"fan.rc", fan}});
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.script << "\n  gave: " << got;
  }
}

TEST(ResourceCompiler, ExpressionsFollowCPrecedence) {
  auto m = CompileText("1 RCDATA BEGIN 1 + 2 * 3L, (1 | 2) & ~1, 0x10 >> 2 - 1, -1 END\n");
  // The values are 7, 2, 8 and -1. One L makes the whole sum 32 bits wide; minus binds tighter
  // than the shift, which leaves 0x10 >> 1; and -1 fits 16 bits as 0xFFFF.
  EXPECT_EQ(Only(m, kRtRcData).data, (std::vector<uint8_t>{7, 0, 0, 0, 2, 0, 8, 0, 0xFF, 0xFF}));
}

}  // namespace
