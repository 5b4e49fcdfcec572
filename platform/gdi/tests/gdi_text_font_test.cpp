// Fonts: the mapper's choice of face, the height rules, metrics and extents, the stock fonts, and where
// the face files are found.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gdi/fontmapper.h"
#include "gdi/gdi.h"
#include "gdi/gdiobjects.h"
#include "test_env.h"

namespace {

using qz::gdi::FaceFamily;

// Every field the caller does not pass stays zero from the braces. The copy stops at LF_FACESIZE -
// 1 characters, so the last zeroed byte still ends a face name that fills the array.
LOGFONTA Log(LONG height, const char* face, LONG weight = FW_NORMAL, BYTE pitch = 0) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = pitch;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

// A memory context with a font selected, and its metrics.
struct FontDc {
  // Members are initialised before a constructor's body runs, so the context already exists when
  // the body selects the font into it, and the body's value for ok is not overwritten by its
  // default.
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = nullptr;
  HGDIOBJ old = nullptr;
  TEXTMETRICA tm{};
  // This form owns the font it creates, and the destructor deletes it.
  explicit FontDc(const LOGFONTA& lf) : font(CreateFontIndirectA(&lf)) {
    old = SelectObject(dc, font);
    ok = GetTextMetricsA(dc, &tm);
  }
  // Stock objects are shared, so font stays null here and the destructor leaves the stock font
  // alone.
  explicit FontDc(HGDIOBJ stock) {
    old = SelectObject(dc, stock);
    ok = GetTextMetricsA(dc, &tm);
  }
  // The old font goes back first, so that the created font is no longer selected when it is
  // deleted.
  ~FontDc() {
    SelectObject(dc, old);
    if (font) DeleteObject(font);
    DeleteDC(dc);
  }
  // Besides measuring, this checks that the extent's height is the cell height from the metrics,
  // so each test that asks for a width tests that rule too.
  LONG Width(const char* text) const {
    SIZE s{};
    EXPECT_TRUE(GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s));
    EXPECT_EQ(s.cy, tm.tmHeight);
    return s.cx;
  }
  BOOL ok = FALSE;
};

// The first three fields are what the font asks for; the last two are what the mapper must answer.
struct MapCase {
  const char* face;
  LONG weight;
  BYTE pitch;
  FaceFamily family;
  bool bold;
};

// Each row is checked twice: on the mapper's answer alone, then on a font made from the same
// fields and selected into a context.
TEST(GdiFont, MapperAnswersEachAskedFaceWithTheNearestDejaVuFace) {
  const MapCase cases[] = {
      {"Arial", FW_NORMAL, 0, FaceFamily::Sans, false},
      {"Tahoma", FW_BOLD, 0, FaceFamily::Sans, true},
      {"MS Sans Serif", FW_NORMAL, 0, FaceFamily::Sans, false},
      {"ms sans serif", FW_SEMIBOLD, 0, FaceFamily::Sans, true},
      {"System", FW_BOLD, VARIABLE_PITCH, FaceFamily::Sans, true},
      {"Courier New", FW_NORMAL, 0, FaceFamily::Mono, false},
      {"Courier", 599, 0, FaceFamily::Mono, false},
      {"Terminal", FW_NORMAL, 0, FaceFamily::Mono, false},
      {"Fixedsys", FW_HEAVY, 0, FaceFamily::Mono, true},
      {"Times New Roman", FW_NORMAL, 0, FaceFamily::Serif, false},
      // Unknown names go by the pitch and family bits; without them, the proportional face.
      {"Wingbats", FW_NORMAL, 0, FaceFamily::Sans, false},
      {"", FW_DONTCARE, 0, FaceFamily::Sans, false},
      {"Some Mono", FW_NORMAL, FIXED_PITCH, FaceFamily::Mono, false},
      {"Some Modern", FW_NORMAL, FF_MODERN | VARIABLE_PITCH, FaceFamily::Mono, false},
      {"Some Roman", FW_NORMAL, FF_ROMAN, FaceFamily::Serif, false},
      // A known name outweighs contrary bits.
      {"Arial", FW_NORMAL, FIXED_PITCH, FaceFamily::Sans, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    const auto choice = qz::gdi::ChooseFace(Log(-12, c.face, c.weight, c.pitch));
    EXPECT_EQ(choice.family, c.family);
    EXPECT_EQ(choice.bold, c.bold);
    // The realised font says the same through its metrics.
    FontDc f(Log(-12, c.face, c.weight, c.pitch));
    ASSERT_TRUE(f.ok);
    // The metrics report one of two weights, not the one asked for: the row with 599 must give
    // FW_NORMAL, while FW_SEMIBOLD, which is 600, must give FW_BOLD.
    EXPECT_EQ(f.tm.tmWeight, c.bold ? FW_BOLD : FW_NORMAL);
    const bool fixed = c.family == FaceFamily::Mono;
    EXPECT_EQ((f.tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, fixed) << "the bit is set for proportional fonts";
    // The upper four bits hold the family; the lower four are flags such as the pitch bit tested
    // above.
    EXPECT_EQ(f.tm.tmPitchAndFamily & 0xF0, fixed ? FF_MODERN : c.family == FaceFamily::Serif ? FF_ROMAN : FF_SWISS);
    // In a fixed-pitch face narrow and wide letters advance alike, so the two widths are equal
    // exactly when the face is the mono one.
    EXPECT_EQ(f.Width("iiii") == f.Width("MMMM"), fixed);
  }
}

// Each face is tried with heights of both signs and with zero, because the sign chooses which
// measure of the font must match.
TEST(GdiFont, HeightRulesAndMetricsHoldTogether) {
  for (const char* face : {"Arial", "Courier New", "Times New Roman"}) {
    for (LONG h : {-8, -11, -13, -16, -30, 8, 13, 16, 20, 31, 0}) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(h));
      FontDc f(Log(h, face));
      ASSERT_TRUE(f.ok);
      const TEXTMETRICA& tm = f.tm;
      EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
      // Internal leading is the part of the cell beyond the character height. For -13 the cell
      // less its leading must be 13; for 13 the whole cell must be; for 0 the cell takes the
      // default height.
      const LONG expected = h < 0 ? tm.tmHeight - tm.tmInternalLeading : tm.tmHeight;
      // A negative height is the character height, a positive one the cell height.
      EXPECT_EQ(expected, h < 0 ? -h : h > 0 ? h : qz::gdi::kDefaultCellHeight);
      EXPECT_GT(tm.tmDescent, 0);
      EXPECT_GE(tm.tmInternalLeading, 0);
      EXPECT_GE(tm.tmExternalLeading, 0);
      EXPECT_GT(tm.tmAveCharWidth, 0);
      EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
      EXPECT_LE(f.Width("W"), tm.tmMaxCharWidth);
      EXPECT_EQ(tm.tmFirstChar, 0x20);
      EXPECT_EQ(tm.tmLastChar, 0xFF);
      EXPECT_NE(tm.tmPitchAndFamily & TMPF_TRUETYPE, 0);
    }
  }
  // Larger heights give larger glyphs.
  FontDc small(Log(-11, "Arial")), large(Log(-22, "Arial"));
  EXPECT_GT(large.Width("Hello"), small.Width("Hello"));
  EXPECT_GT(large.tm.tmAveCharWidth, small.tm.tmAveCharWidth);
}

// The widths of single characters are fetched once, then every prefix of the text is measured and
// compared with their running sum.
TEST(GdiFont, ExtentIsTheSumOfCharacterWidthsAndGrowsWithTheString) {
  FontDc f(Log(-11, "MS Sans Serif"));
  ASSERT_TRUE(f.ok);
  INT widths[256] = {};
  ASSERT_TRUE(GetCharWidth32A(f.dc, 0, 255, widths));
  // A hex escape takes in all hex digits that follow it; the "t" and the blanks after the escapes
  // end them here.
  const std::string text = "The quick brown fox, \xE9t\xE9 \x80 10";
  LONG previous = 0, sum = 0;
  for (size_t n = 1; n <= text.size(); ++n) {
    // The cast matters for 0xE9 and 0x80: where char is signed they would be negative indexes.
    sum += widths[static_cast<unsigned char>(text[n - 1])];
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32A(f.dc, text.c_str(), static_cast<int>(n), &s));
    EXPECT_EQ(s.cx, sum);
    EXPECT_GE(s.cx, previous);
    previous = s.cx;
  }
  EXPECT_GT(widths[0xE9], 0) << "code page 1252 letters have glyphs";
  EXPECT_GT(widths[0x80], 0) << "the euro sign";
  EXPECT_EQ(widths[0x81], 0) << "an undefined byte is a control: no room";
  EXPECT_EQ(widths[0x0A], 0);

  // How many characters fit, and the extent after each (0x61 and 0x62 are "a" and "b").
  INT fit = -1, dx[5] = {};
  SIZE s{};
  // The limit is exactly the width of "ab", so this also shows that a character ending right on
  // the limit still fits. The extents are filled for all five characters, not just the two that
  // fit.
  ASSERT_TRUE(GetTextExtentExPointA(f.dc, "abcde", 5, widths[0x61] + widths[0x62], &fit, dx, &s));
  EXPECT_EQ(fit, 2);
  EXPECT_EQ(dx[0], widths[0x61]);
  EXPECT_EQ(dx[4], s.cx);
  // An empty text has no width but keeps the height of a line.
  ASSERT_TRUE(GetTextExtentPoint32A(f.dc, "", 0, &s));
  EXPECT_EQ(s.cx, 0);
  EXPECT_EQ(s.cy, f.tm.tmHeight);
  // Bold text is wider.
  FontDc bold(Log(-11, "MS Sans Serif", FW_BOLD));
  EXPECT_GT(bold.Width("Bold headline"), f.Width("Bold headline"));
}

TEST(GdiFont, StockFontsHaveTheirHeightsAndFaces) {
  struct Case {
    int stock;
    // Positive values are cell heights and negative ones character heights, as in a LOGFONT.
    LONG cellOrChar;  // as in the stock font's description
    bool fixed;
    LONG weight;
  } cases[] = {
      {SYSTEM_FONT, 16, false, FW_BOLD},     {DEFAULT_GUI_FONT, -11, false, FW_NORMAL},
      {ANSI_VAR_FONT, 12, false, FW_NORMAL}, {ANSI_FIXED_FONT, 12, true, FW_NORMAL},
      {OEM_FIXED_FONT, 12, true, FW_NORMAL}, {SYSTEM_FIXED_FONT, 15, true, FW_NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stock);
    FontDc f(GetStockObject(c.stock));
    ASSERT_TRUE(f.ok);
    // The measured height takes the sign of the expected one, so one comparison serves both kinds:
    // -11 is matched by a cell that is 11 once its internal leading is taken off.
    const LONG measured = c.cellOrChar > 0 ? f.tm.tmHeight : -(f.tm.tmHeight - f.tm.tmInternalLeading);
    EXPECT_EQ(measured, c.cellOrChar);
    EXPECT_EQ((f.tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixed);
    EXPECT_EQ(f.tm.tmWeight, c.weight);
  }
  // A fresh context writes with the system font.
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  char face[LF_FACESIZE] = {};
  // The answer counts the terminator: six letters and one more.
  EXPECT_EQ(GetTextFaceA(dc, sizeof face, face), 7);
  EXPECT_STREQ(face, "System");
  DeleteDC(dc);
}

TEST(GdiFont, FaceNameAndCreateFontFields) {
  HFONT font = CreateFontA(-13, 0, 0, 0, FW_BOLD, TRUE, TRUE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH | FF_SWISS, "Tahoma");
  ASSERT_NE(font, nullptr);
  LOGFONTA lf{};
  ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  // The face the font asked for, cut to the buffer; the size needed without one.
  char name[LF_FACESIZE] = {};
  // With no buffer the call only tells the size needed, terminator included.
  EXPECT_EQ(GetTextFaceA(dc, 0, nullptr), 7);
  EXPECT_EQ(GetTextFaceA(dc, sizeof name, name), 7);
  EXPECT_STREQ(name, "Tahoma");
  // Four bytes hold three letters and the terminator, and the answer is the count written, not the
  // size needed.
  EXPECT_EQ(GetTextFaceA(dc, 4, name), 4);
  EXPECT_STREQ(name, "Tah");
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmItalic, 1);
  EXPECT_EQ(tm.tmUnderlined, 1);
  EXPECT_EQ(tm.tmStruckOut, 0);
  SelectObject(dc, old);
  // A font that names no face reports the DejaVu face it draws with.
  HFONT plain = CreateFontA(-13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  // The original font was put back just above, so old receives that same font again and the later
  // restore is right.
  old = SelectObject(dc, plain);
  EXPECT_EQ(GetTextFaceA(dc, sizeof name, name), 12);
  EXPECT_STREQ(name, "DejaVu Sans");
  SelectObject(dc, old);
  DeleteObject(plain);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST(GdiFont, FontsThatMapAlikeShareOneFaceAndWildHeightsAreBounded) {
  // The face is looked up under the GDI lock, as the drawing calls do it; the handle is resolved
  // to its font object first.
  auto faceOf = [](HFONT h) {
    auto font = qz::HandleTable::Instance().LookupAs<qz::gdi::Font>(qz::TokenOf(h), qz::ObjectKind::Font);
    std::lock_guard lock(qz::gdi::GdiLock());
    return qz::gdi::FaceOf(*font);
  };
  const LOGFONTA a = Log(-11, "Arial"), b = Log(-11, "Tahoma"), c = Log(-12, "Arial");
  HFONT fa = CreateFontIndirectA(&a), fb = CreateFontIndirectA(&b), fc = CreateFontIndirectA(&c);
  // Arial and Tahoma both map to the regular sans face, so at one height they must yield the same
  // face object; a height of -12 needs another.
  EXPECT_EQ(faceOf(fa), faceOf(fb));
  EXPECT_NE(faceOf(fa), faceOf(fc));
  for (HFONT h : {fa, fb, fc}) DeleteObject(h);

  FontDc huge(Log(-2000000000, "Arial"));
  ASSERT_TRUE(huge.ok);
  // The bound is on the character height for a negative request, and on the whole cell for the
  // positive one below.
  EXPECT_LE(huge.tm.tmHeight - huge.tm.tmInternalLeading, 1024);
  FontDc hugeCell(Log(2000000000, "Arial"));
  ASSERT_TRUE(hugeCell.ok);
  EXPECT_LE(hugeCell.tm.tmHeight, 1300);
  EXPECT_EQ(hugeCell.tm.tmAscent + hugeCell.tm.tmDescent, hugeCell.tm.tmHeight);
}

TEST(GdiFont, FaceFilesAreFoundInTheFirstFolderThatHoldsThem) {
  EXPECT_EQ(qz::gdi::FaceFileName(FaceFamily::Sans, false), "DejaVuSans.ttf");
  EXPECT_EQ(qz::gdi::FaceFileName(FaceFamily::Mono, true), "DejaVuSansMono-Bold.ttf");
  EXPECT_EQ(qz::gdi::FaceFileName(FaceFamily::Serif, false), "DejaVuSerif.ttf");
  const std::string empty = qztest::Root() + "/nofonts", full = qztest::Root() + "/fonts";
  ::mkdir(empty.c_str(), 0700);
  ::mkdir(full.c_str(), 0700);
  // The stream is a temporary, closed at the end of this statement, so the file exists before the
  // search. Its content is no font: the search only has to find the name.
  std::ofstream(full + "/DejaVuSans.ttf") << "x";
  EXPECT_EQ(qz::gdi::FindFontFile({empty}, "DejaVuSans.ttf"), "");
  EXPECT_EQ(qz::gdi::FindFontFile({empty, full}, "DejaVuSans.ttf"), full + "/DejaVuSans.ttf");
  EXPECT_EQ(qz::gdi::FindFontFile({full}, "DejaVuSerif.ttf"), "");
  EXPECT_EQ(qz::gdi::FindFontFile({empty + "/DejaVuSans.ttf/.."}, "DejaVuSans.ttf"), "");
  // The Debian folder is on the built-in list.
  const auto path = qz::gdi::FontSearchPath();
  EXPECT_NE(std::find(path.begin(), path.end(), "/usr/share/fonts/truetype/dejavu"), path.end());
}

// Each call has one bad argument, so a refusal can only come from that one.
TEST(GdiFont, BadArgumentsAreRefused) {
  HDC dc = CreateCompatibleDC(nullptr);
  TEXTMETRICA tm{};
  SIZE s{};
  INT w[2];
  EXPECT_FALSE(GetTextMetricsA(nullptr, &tm));
  EXPECT_FALSE(GetTextMetricsA(dc, nullptr));
  EXPECT_FALSE(GetTextExtentPoint32A(dc, nullptr, 3, &s));
  EXPECT_FALSE(GetTextExtentPoint32A(dc, "abc", -1, &s));
  EXPECT_FALSE(GetTextExtentPoint32A(dc, "abc", 3, nullptr));
  EXPECT_FALSE(GetCharWidth32A(dc, 2, 1, w));
  // The array has two elements, so the refusal must come before any width is written.
  EXPECT_FALSE(GetCharWidth32A(dc, 0, 256, w)) << "code page 1252 has 256 characters";
  EXPECT_EQ(GetTextFaceA(dc, -1, nullptr), 0);
  DeleteDC(dc);
  // The text arguments are good here; only the stale handle can make the call fail.
  EXPECT_FALSE(GetTextExtentPoint32A(dc, "abc", 3, &s)) << "a deleted context";
}

}  // namespace
