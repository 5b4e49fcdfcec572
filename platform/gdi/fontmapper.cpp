// The font mapper and the FreeType faces behind it.
#include "gdi/fontmapper.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "base/codepage.h"
#include "base/winerror.h"
#include "gdi/gdiobjects.h"
#include "gdi/text.h"

namespace qz::gdi {

namespace {

// Heights past this are drawn at it, so a wild height cannot make glyphs of unbounded size.
constexpr double kMaxEm = 1024.0;

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return EqualNoCase1252(name, n); });
}

// Initialised on first call and kept for the life of the process. A failed start is remembered as
// null, which OpenFile tests before it uses the library.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

}  // namespace

FaceChoice ChooseFace(const LOGFONTA& font) {
  FaceChoice c;
  c.bold = font.lfWeight >= FW_SEMIBOLD;
  c.italic = font.lfItalic != 0;
  // The name may fill the whole array with no terminator, so its length is bounded by LF_FACESIZE.
  const std::string_view name(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE));
  if (IsOneOf(name, {"Courier New", "Courier", "Terminal", "Fixedsys", "Lucida Console", "DejaVu Sans Mono"})) {
    c.family = FaceFamily::Mono;
  } else if (IsOneOf(name, {"Times New Roman", "Times", "MS Serif", "DejaVu Serif"})) {
    c.family = FaceFamily::Serif;
  } else if (IsOneOf(name, {"Arial", "Tahoma", "MS Sans Serif", "MS Shell Dlg", "System", "Helvetica", "Verdana",
                            "DejaVu Sans"})) {
    c.family = FaceFamily::Sans;
  } else if ((font.lfPitchAndFamily & 0x03) == FIXED_PITCH || (font.lfPitchAndFamily & 0xF0) == FF_MODERN) {
    c.family = FaceFamily::Mono;
  } else if ((font.lfPitchAndFamily & 0xF0) == FF_ROMAN) {
    c.family = FaceFamily::Serif;
  }
  return c;
}

double EmForHeight(LONG lfHeight, double cellPerEm) {
  // With a cell-to-em ratio of 1.25, a height of -20 gives an em of 20, 20 gives 16 and 0 gives
  // 12.8. The conversion to double comes before the negation, so the most negative LONG does not
  // overflow.
  double em = lfHeight < 0   ? -static_cast<double>(lfHeight)
              : lfHeight > 0 ? lfHeight / cellPerEm
                             : kDefaultCellHeight / cellPerEm;
  return std::clamp(em, 1.0, kMaxEm);
}

std::string FaceFileName(FaceFamily family, bool bold) {
  const char* base = family == FaceFamily::Mono    ? "DejaVuSansMono"
                     : family == FaceFamily::Serif ? "DejaVuSerif"
                                                   : "DejaVuSans";
  return std::string(base) + (bold ? "-Bold.ttf" : ".ttf");
}

std::vector<std::string> FontSearchPath() {
  std::vector<std::string> path;
  // An empty variable is skipped; otherwise FindFontFile would join it to "/" and look in the root
  // folder.
  if (const char* dir = std::getenv("QZ_FONT_DIR"); dir && *dir) path.emplace_back(dir);
  for (const char* d : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu", "/usr/share/fonts/TTF",
                        "/usr/share/fonts/truetype", "/usr/local/share/fonts", "/usr/share/fonts"})
    path.emplace_back(d);
  return path;
}

std::string FindFontFile(const std::vector<std::string>& path, std::string_view file) {
  for (const std::string& dir : path) {
    std::string candidate = dir + "/" + std::string(file);
    struct stat st {};
    // A folder or device with the right name is passed over and the search goes on to the next
    // folder.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return {};
}

// One font file opened once; its sizes are FontFaces.
class FaceFile {
 public:
  FT_Face face = nullptr;
  ~FaceFile() {
    if (face) FT_Done_Face(face);
  }
};

namespace {

std::shared_ptr<FaceFile> OpenFile(const std::string& path) {
  if (path.empty() || !Library()) return nullptr;
  auto f = std::make_shared<FaceFile>();
  if (FT_New_Face(Library(), path.c_str(), 0, &f->face) != 0) {
    // The destructor calls FT_Done_Face on a non-null face, so the field must be null when nothing
    // was opened. The later failure return relies on that same destructor to close a face that did
    // open.
    f->face = nullptr;
    return nullptr;
  }
  // Glyphs are found by Unicode code point.
  if (FT_Select_Charmap(f->face, FT_ENCODING_UNICODE) != 0 || !FT_IS_SCALABLE(f->face)) return nullptr;
  return f;
}

void ReportMissing(const std::vector<std::string>& path) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::string dirs;
  for (const auto& d : path) dirs += (dirs.empty() ? "" : ", ") + d;
  std::fprintf(stderr, "qz30: no usable DejaVu font (%s) in any of: %s; install fonts-dejavu-core or set QZ_FONT_DIR\n",
               FaceFileName(FaceFamily::Sans, false).c_str(), dirs.c_str());
}

// The file of a choice, falling back to the regular weight and then to the sans face.
std::shared_ptr<FaceFile> FileFor(FaceFamily family, bool bold) {
  static std::map<std::pair<FaceFamily, bool>, std::shared_ptr<FaceFile>> files;
  static std::map<std::pair<FaceFamily, bool>, bool> tried;
  const auto key = std::make_pair(family, bold);
  // Failures are remembered too: a file that was not found or could not be used is not looked for
  // again in this process, even if it is installed later.
  if (!tried[key]) {
    tried[key] = true;
    files[key] = OpenFile(FindFontFile(FontSearchPath(), FaceFileName(family, bold)));
  }
  if (files[key]) return files[key];
  // Each step recurses with a simpler key, so the chain ends: bold serif tries regular serif, then
  // regular sans, then gives null.
  if (bold) return FileFor(family, false);
  if (family != FaceFamily::Sans) return FileFor(FaceFamily::Sans, false);
  return nullptr;
}

LONG Round(double v) { return static_cast<LONG>(std::lround(v)); }

std::shared_ptr<FontFace> Realize(const LOGFONTA& log) {
  const FaceChoice choice = ChooseFace(log);
  auto file = FileFor(choice.family, choice.bold);
  if (!file) {
    ReportMissing(FontSearchPath());
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  FT_Face ft = file->face;
  const double upem = ft->units_per_EM;
  // Starting values in font units, used when the OS/2 table is absent or its ascent and descent
  // are both zero. FreeType gives the descender as negative below the baseline, hence the sign
  // change.
  double winAscent = ft->ascender, winDescent = -ft->descender;
  double xAvg = 0, strikePos = upem * 0.25, strikeSize = ft->underline_thickness;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    if (os2->usWinAscent + os2->usWinDescent > 0) winAscent = os2->usWinAscent, winDescent = os2->usWinDescent;
    xAvg = os2->xAvgCharWidth;
    strikePos = os2->yStrikeoutPosition;
    strikeSize = os2->yStrikeoutSize;
  }
  // The floor of 1 keeps the divisions by the cell height below defined.
  const double cellUnits = std::max(1.0, winAscent + winDescent);
  const double em = EmForHeight(log.lfHeight, cellUnits / upem);
  const double scale = em / upem;

  auto face = std::make_shared<FontFace>();
  face->file = file;
  // This is the choice as requested; after a fallback in FileFor the opened file can be of another
  // family or weight.
  face->choice = choice;
  face->faceName = ft->family_name ? ft->family_name : "DejaVu Sans";
  face->underline = log.lfUnderline != 0;
  face->strikeOut = log.lfStrikeOut != 0;
  // The upper limit is where EmForHeight starts to cap the em. Past it the requested cell no
  // longer matches the glyphs, so the metrics are scaled from the capped em instead.
  if (log.lfHeight > 0 && log.lfHeight <= kMaxEm * cellUnits / upem) {
    // The cell height is what was asked for; the ascent takes its share of it.
    face->ascent = Round(log.lfHeight * winAscent / cellUnits);
    // Taking the remainder keeps the sum exact. For a height of 10 split 7.5 to 2.5, the ascent
    // rounds to 8 and the descent is 2; rounding both would give 11.
    face->descent = log.lfHeight - face->ascent;
  } else {
    face->ascent = Round(winAscent * scale);
    face->descent = Round(winDescent * scale);
  }
  face->internalLeading = std::max<LONG>(0, face->Height() - Round(em));
  const double lineUnits = ft->height;  // the face's own line spacing, gap included
  face->externalLeading = std::max<LONG>(0, Round((lineUnits - cellUnits) * scale));
  face->underlineThickness = std::max<LONG>(1, Round(ft->underline_thickness * scale));
  // The position is negative below the baseline, so it is negated. The upper bound keeps the line
  // inside the descent where there is room, and its own floor of 1 keeps the clamp's bounds in
  // order for shallow descents.
  face->underlineOffset = std::clamp<LONG>(Round(-ft->underline_position * scale), 1,
                                           std::max<LONG>(1, face->descent - face->underlineThickness));
  face->strikeThickness = std::max<LONG>(1, Round(strikeSize * scale));
  face->strikeOffset = std::clamp<LONG>(Round(strikePos * scale), 0, face->ascent);

  FT_Size size = nullptr;
  if (FT_New_Size(ft, &size) != 0) return nullptr;
  // Stored at once so that the destructor frees it if a later step returns early.
  face->size = size;
  // FT_Set_Char_Size acts on the active size of the face, which other FontFaces of the same file
  // share.
  FT_Activate_Size(size);
  // The size is in 64ths of a point, and at 72 dpi a point is a pixel: an em of 12.8 becomes 819.
  if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return nullptr;
  // Advance renders the glyph through Render, so this has to follow the size setup. Render
  // activates the same size, which leaves it in place for the loop below.
  face->aveCharWidth = xAvg > 0 ? std::max<LONG>(1, Round(xAvg * scale)) : std::max<LONG>(1, face->Advance('x'));
  // The hinted outlines of the code page's characters: the widest advance, and how far they reach up
  // and down. Snapped to the pixel grid, accents on capitals can stand a row above the scaled ascent; a
  // font sized by its characters grows its cell to hold them (its internal leading takes the growth),
  // while one sized by its cell keeps it and lets them stand out.
  LONG top = 0, bottom = 0;
  for (int c = 0x20; c <= 0xFF; ++c) {
    const char32_t cp = Cp1252ToCodePoint(static_cast<unsigned char>(c));
    // The test is on the code point, not the byte: 0x80 is the euro sign, U+20AC, and is measured.
    if (cp >= 0x7F && cp < 0xA0) continue;
    if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, cp), FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) continue;
    // Rounds 64ths to the nearest pixel, as Render does for the advance: 595 (about 9.3) gives 9.
    face->maxCharWidth = std::max<LONG>(face->maxCharWidth, static_cast<LONG>((ft->glyph->advance.x + 32) >> 6));
    if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft->glyph->outline.n_points == 0) continue;
    FT_BBox box;
    FT_Outline_Get_CBox(&ft->glyph->outline, &box);
    // Rounds up, so a partly covered row counts: 705 (just over 11) gives 12.
    top = std::max<LONG>(top, static_cast<LONG>((box.yMax + 63) >> 6));
    bottom = std::max<LONG>(bottom, static_cast<LONG>((-box.yMin + 63) >> 6));
  }
  // A height of 0 is treated like a cell height here and keeps its cell. The internal leading must
  // be worked out again because Height() has grown.
  if (log.lfHeight < 0) {
    face->ascent = std::max(face->ascent, top);
    face->descent = std::max(face->descent, bottom);
    face->internalLeading = std::max<LONG>(0, face->Height() - Round(em));
  }
  return face;
}

}  // namespace

// This body runs before the members are destroyed, so the size is released while the shared file
// still holds its face open.
FontFace::~FontFace() {
  if (size) FT_Done_Size(static_cast<FT_Size>(size));
}

const Glyph& FontFace::Render(unsigned char c) {
  std::optional<Glyph>& slot = glyphs_[c];
  // Filled before anything can fail, so a character that cannot be loaded is kept as an empty
  // glyph of zero advance and GlyphOf does not try it again.
  slot.emplace();
  const char32_t cp = Cp1252ToCodePoint(c);
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return *slot;
  FT_Face ft = file->face;
  // Another FontFace on the same file may have left its own size active.
  FT_Activate_Size(static_cast<FT_Size>(size));
  const FT_UInt index = FT_Get_Char_Index(ft, cp);
  if (FT_Load_Glyph(ft, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return *slot;
  // The slant is made here from the upright outline, since FaceFileName has no italic files; it
  // must come before the outline is turned into a bitmap.
  if (choice.italic && ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(ft->glyph);
  slot->advance = static_cast<int>((ft->glyph->advance.x + 32) >> 6);
  if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_MONO) != 0) return *slot;
  const FT_Bitmap& bm = ft->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_MONO) return *slot;
  // Runs of set pixels row by row; a run equal to one that ended on the row above extends it.
  std::vector<size_t> above, here;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const unsigned char* bits = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
    auto on = [&](unsigned x) { return (bits[x >> 3] >> (7 - (x & 7))) & 1; };
    // bitmap_top counts rows up from the baseline, so with a top of 12, row 0 is y = -12 and row
    // 12 is y = 0.
    const int y = static_cast<int>(row) - ft->glyph->bitmap_top;
    here.clear();
    unsigned col = 0;
    while (col < bm.width) {
      while (col < bm.width && !on(col)) ++col;
      const unsigned start = col;
      while (col < bm.width && on(col)) ++col;
      // Unset pixels at the end of a row leave start at the row's width, which is no run.
      if (col == start) continue;
      const int x0 = ft->glyph->bitmap_left + static_cast<int>(start);
      const int x1 = ft->glyph->bitmap_left + static_cast<int>(col);
      auto same = std::find_if(above.begin(), above.end(),
                               [&](size_t i) { return slot->runs[i].x0 == x0 && slot->runs[i].x1 == x1; });
      if (same != above.end()) {
        // A stem 12 rows tall with equal edges thus ends as one run from -12 to 0. The lists hold
        // indices because push_back may move the runs.
        slot->runs[*same].y1 = y + 1;
        here.push_back(*same);
      } else {
        here.push_back(slot->runs.size());
        slot->runs.push_back({y, y + 1, x0, x1});
      }
    }
    // A blank row leaves the list empty, so runs never join across a gap.
    std::swap(above, here);
  }
  return *slot;
}

FontFace* FaceOf(Font& font) {
  // Once a font has its face, its log is not looked at again here.
  if (font.face) return font.face.get();
  using Key = std::tuple<int, bool, bool, bool, bool, LONG>;
  static std::map<Key, std::shared_ptr<FontFace>> cache;
  const FaceChoice c = ChooseFace(font.log);
  // Names are reduced to their family first, so Arial and Tahoma of equal height and style share
  // an entry. The height is the raw request: -16 and 16 stay apart.
  const Key key{static_cast<int>(c.family), c.bold,           c.italic, font.log.lfUnderline != 0,
                font.log.lfStrikeOut != 0,  font.log.lfHeight};
  auto it = cache.find(key);
  if (it == cache.end()) {
    auto face = Realize(font.log);
    if (!face) return nullptr;
    // Faces no font uses any more go once the cache grows; those in use stay shared.
    if (cache.size() >= 64) std::erase_if(cache, [](const auto& entry) { return entry.second.use_count() == 1; });
    it = cache.emplace(key, std::move(face)).first;
  }
  // The font's own share keeps the returned pointer valid even if the cache later drops the entry.
  font.face = it->second;
  return font.face.get();
}

}  // namespace qz::gdi
