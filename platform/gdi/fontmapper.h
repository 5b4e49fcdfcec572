// The font mapper: which DejaVu face answers a logical font, at which pixel size, and the realised faces
// with their monochrome glyphs. Internal to platform/gdi; everything here runs under the GDI lock.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdi/gdi.h"

namespace qz::gdi {

enum class FaceFamily { Sans, Mono, Serif };

// The nearest face to a logical font: the family from the face name (known names first, then the pitch
// and family bits), bold from a weight of 600 or more.
struct FaceChoice {
  FaceFamily family = FaceFamily::Sans;
  bool bold = false;
  bool italic = false;
};
FaceChoice ChooseFace(const LOGFONTA& font);

// The character height in pixels (the em) a logical height asks for, given the face's cell-to-em ratio:
// a negative height is the character height, a positive one the cell height (ascent plus descent), 0 the
// default cell height of kDefaultCellHeight.
inline constexpr int kDefaultCellHeight = 16;
double EmForHeight(LONG lfHeight, double cellPerEm);

// The file name of a family's face ("DejaVuSans-Bold.ttf").
std::string FaceFileName(FaceFamily family, bool bold);
// The folders searched for the faces: $QZ_FONT_DIR when set, then the known places of the DejaVu files.
std::vector<std::string> FontSearchPath();
// The first folder of `path` holding `file`, joined with it; empty when none has it.
std::string FindFontFile(const std::vector<std::string>& path, std::string_view file);

// A glyph as horizontal runs of set pixels, relative to the pen position on the baseline.
struct Glyph {
  // Rows y0 to y1 (exclusive; below the baseline positive), columns x0 to x1 (exclusive). Equal runs of
  // neighbouring rows are one.
  struct Run {
    int y0;
    int y1;
    int x0;
    int x1;
  };
  int advance = 0;
  std::vector<Run> runs;
};

class FaceFile;
class Font;

// A face realised at one size and style, shared by every font that maps to it.
struct FontFace {
  std::shared_ptr<FaceFile> file;
  void* size = nullptr;  // the FreeType size object of this face, owned
  FaceChoice choice;
  std::string faceName;  // the DejaVu face's own name
  bool underline = false;
  bool strikeOut = false;
  LONG ascent = 0;
  LONG descent = 0;
  LONG internalLeading = 0;
  LONG externalLeading = 0;
  LONG aveCharWidth = 0;
  LONG underlineOffset = 1;  // rows below the baseline
  LONG underlineThickness = 1;
  LONG strikeOffset = 0;  // rows above the baseline
  LONG strikeThickness = 1;

  ~FontFace();
  LONG Height() const { return ascent + descent; }
  // The glyph of a code page 1252 character, rendered on first use. Control characters draw nothing
  // and take no room.
  const Glyph& GlyphOf(unsigned char c) {
    const std::optional<Glyph>& slot = glyphs_[c];
    return slot ? *slot : Render(c);
  }
  LONG Advance(unsigned char c) { return GlyphOf(c).advance; }
  LONG maxCharWidth = 0;

 private:
  const Glyph& Render(unsigned char c);

  std::array<std::optional<Glyph>, 256> glyphs_;
};

// The face a font draws with, realised and cached on first use; null (with the last error set and a
// message on standard error, once) when no DejaVu file can be found or read.
FontFace* FaceOf(Font& font);

}  // namespace qz::gdi
