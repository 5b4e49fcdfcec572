// Text: fonts from their fields, metrics and extents, TextOut, ExtTextOut and DrawText. Glyph pixels
// are written as rectangles through the context's fill, so they take its clip, its bitmap's bounds and
// its colour rules like every other drawing.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/winerror.h"
#include "gdi/fontmapper.h"
#include "gdi/gdiobjects.h"
#include "gdi/text.h"
#include "gdi/textlayout.h"

namespace qz::gdi {
namespace {

// Texts longer than this are refused rather than walked; it also keeps every line's width in range.
constexpr size_t kMaxTextLength = 1u << 16;

// Positions are worked out in 64 bits, so text placed anywhere cannot overflow, and cut to a range far
// beyond any bitmap before they become rectangles.
using Coord = int64_t;
// Two to the 30th, which fits a LONG with room to spare.
constexpr Coord kFar = Coord{1} << 30;
// Clamps before narrowing, so 3000000000 becomes 1073741824 instead of wrapping to a negative
// number.
LONG Near(Coord v) { return static_cast<LONG>(std::clamp(v, -kFar, kFar)); }
RECT Box(Coord left, Coord top, Coord right, Coord bottom) {
  return {Near(left), Near(top), Near(right), Near(bottom)};
}

// Rectangles that do not meet give one with its edges crossed: spans 10 to 20 and 30 to 40 give
// left 30 and right 20. Callers must test the result with Empty before using it.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
// Covers both zero size and the crossed edges that Intersect can return.
bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// The context's face, or null with the last error set.
FontFace* FaceOfDc(const DcState& s) { return s.font ? FaceOf(*s.font.object) : nullptr; }

// A line to draw: its characters, their advances, and those to underline as prefixed.
struct Line {
  // All three members are borrowed and must outlive the Line. The two arrays, where given, need
  // one entry for each character of text.
  std::string_view text;
  const int* advances = nullptr;                  // null: the glyphs' own
  const std::vector<bool>* underlined = nullptr;  // null: none
};

// Uses the same choice of advances as DrawLine, so the measured width is where its pen ends.
Coord LineWidth(FontFace& face, const Line& line) {
  Coord w = 0;
  for (size_t i = 0; i < line.text.size(); ++i)
    w += line.advances ? line.advances[i] : face.Advance(static_cast<unsigned char>(line.text[i]));
  return w;
}

// Fills r (device) through the context and the optional extra clip.
void Fill(const SolidPainter& painter, RECT r, const RECT* clip) {
  // The extra clip can only shrink the rectangle; the painter applies the context's own limits.
  if (clip) r = Intersect(r, *clip);
  if (!Empty(r)) painter.Fill(r);
}

// Draws a line with its cell's top-left corner at device (x, top). Glyphs that overhang the cell are
// drawn whole.
void DrawLine(const DcState& s, FontFace& face, Coord x, Coord top, const Line& line, const RECT* clip, bool opaque) {
  const Coord width = LineWidth(face, line);
  // The background goes down before any glyph. Filling it character by character would wipe out
  // the parts of a glyph that reach into its neighbour's cell.
  if (opaque) Fill(SolidPainter(s, s.bkColor), Box(x, top, x + width, top + face.Height()), clip);
  // Without a clip the limit is the widest range that coordinates are cut to, so the painter below
  // needs no special case.
  const RECT limit = clip ? *clip : Box(-kFar, -kFar, kFar, kFar);
  if (Empty(limit)) return;
  const RunPainter ink(s, s.textColor, limit);
  const Coord baseline = top + face.ascent;
  Coord pen = x;
  for (size_t i = 0; i < line.text.size(); ++i) {
    const auto c = static_cast<unsigned char>(line.text[i]);
    // Runs are stored relative to the pen and the baseline, so the same glyph serves at any
    // position.
    const Glyph& g = face.GlyphOf(c);
    const Coord advance = line.advances ? line.advances[i] : g.advance;
    for (const Glyph::Run& run : g.runs) ink.Fill(pen + run.x0, baseline + run.y0, pen + run.x1, baseline + run.y1);
    // A prefix mark underlines just this character, over its own advance.
    if (line.underlined && (*line.underlined)[i]) {
      const Coord y = baseline + face.underlineOffset;
      ink.Fill(pen, y, pen + advance, y + face.underlineThickness);
    }
    pen += advance;
  }
  // The font's own underline is one bar across the whole line, apart from the prefix marks above.
  if (face.underline) {
    const Coord y = baseline + face.underlineOffset;
    ink.Fill(x, y, x + width, y + face.underlineThickness);
  }
  if (face.strikeOut) {
    // This offset counts upwards from the baseline, whereas the underline's counts downwards,
    // hence the minus.
    const Coord y = baseline - face.strikeOffset;
    ink.Fill(x, y, x + width, y + face.strikeThickness);
  }
}

// The count is 64 bits wide so that both int and UINT callers pass it unchanged: -1 stays negative
// and 4000000000 is seen as too long. A null text is accepted only with a count of zero.
bool TextArgsValid(LPCSTR text, int64_t count) {
  return count >= 0 && static_cast<uint64_t>(count) <= kMaxTextLength && (count == 0 || text != nullptr);
}

// Logical lengths from device ones along x or y (the mapping's scale; 1 in MM_TEXT).
LONG LogicalWidth(const DcState& s, Coord device) {
  // Subtracting the mapped zero point removes the mapping's origin, which would otherwise shift a
  // length as if it were a position.
  return Near(Coord{ToLogical(s, device, 0).x} - ToLogical(s, 0, 0).x);
}
// As for widths, but along y; the result is negative under a mapping whose y axis points up.
LONG LogicalHeight(const DcState& s, Coord device) {
  return Near(Coord{ToLogical(s, 0, device).y} - ToLogical(s, 0, 0).y);
}

// The caller must hold the GDI lock and have checked the text; dx, when given, needs one entry per
// character.
BOOL ExtTextOutLocked(DcState& s, int x, int y, UINT options, const RECT* rect, std::string_view text, const INT* dx) {
  RECT box{};
  const bool hasBox = rect && (options & (ETO_OPAQUE | ETO_CLIPPED));
  if (hasBox) box = RectToDevice(s, *rect);
  // The box is filled before the text is looked at, so an empty text with ETO_OPAQUE still paints
  // a plain rectangle, with no face needed.
  if (hasBox && (options & ETO_OPAQUE)) Fill(SolidPainter(s, s.bkColor), box, nullptr);
  if (text.empty() && !(s.textAlign & TA_UPDATECP)) return TRUE;
  FontFace* face = FaceOfDc(s);
  if (!face) return FALSE;
  std::vector<int> advances;
  if (dx) advances.assign(dx, dx + text.size());
  const Line line{text, dx ? advances.data() : nullptr, nullptr};
  const Coord width = LineWidth(*face, line);
  const bool updateCp = (s.textAlign & TA_UPDATECP) != 0;
  // With TA_UPDATECP the current position replaces x and y, which are then ignored.
  const POINT p = ToDevice(s, updateCp ? s.position.x : x, updateCp ? s.position.y : y);
  Coord left = p.x, top = p.y;
  // TA_CENTER contains the TA_RIGHT bit, so it serves as the mask for the horizontal choice. A
  // centred text 25 wide starts 12 to the left of the point.
  switch (s.textAlign & TA_CENTER) {
    case TA_RIGHT:
      left -= width;
      break;
    case TA_CENTER:
      left -= width / 2;
      break;
    default:
      break;
  }
  // TA_BASELINE likewise contains the TA_BOTTOM bit and masks the vertical choice. DrawLine wants
  // the cell's top, so the other two reference points are moved up to it.
  switch (s.textAlign & TA_BASELINE) {
    case TA_BASELINE:
      top -= face->ascent;
      break;
    case TA_BOTTOM:
      top -= face->Height();
      break;
    default:
      break;
  }
  if (updateCp) {
    // The current position moves past the text in the direction it is written from.
    const UINT h = s.textAlign & TA_CENTER;
    // The start point was worked out above from the old position, so moving it now does not shift
    // this text. Centred text leaves the position where it was.
    if (h == TA_LEFT) s.position.x = Near(Coord{s.position.x} + LogicalWidth(s, width));
    if (h == TA_RIGHT) s.position.x = Near(Coord{s.position.x} - LogicalWidth(s, width));
  }
  const bool clipped = hasBox && (options & ETO_CLIPPED);
  // The line's own background depends on the background mode and is separate from the ETO_OPAQUE
  // box, so both may be painted.
  DrawLine(s, *face, left, top, line, clipped ? &box : nullptr, s.bkMode == OPAQUE);
  return TRUE;
}

// Runs f with the context's state and face while the GDI lock is held. On failure it returns the
// result type's zero value, which is FALSE or 0 for the callers here.
template <class F>
auto WithDcFace(HDC hdc, F f) -> decltype(f(std::declval<DcState&>(), std::declval<FontFace&>())) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  FontFace* face = FaceOfDc(dc->state);
  if (!face) return {};
  return f(dc->state, *face);
}

}  // namespace
}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

// Packs the arguments into a LOGFONT and leaves the rest to CreateFontIndirectA. The DWORD
// arguments keep only their low byte.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // The zeroed structure supplies the terminator when a long name is cut. A null name leaves the
  // field empty, and GetTextFaceA then reports the name of the face in use.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) {
  if (!tm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDcFace(hdc, [&](DcState& s, FontFace& f) -> BOOL {
    *tm = {};
    tm->tmHeight = f.Height();
    tm->tmAscent = f.ascent;
    tm->tmDescent = f.descent;
    tm->tmInternalLeading = f.internalLeading;
    tm->tmExternalLeading = f.externalLeading;
    tm->tmAveCharWidth = f.aveCharWidth;
    tm->tmMaxCharWidth = f.maxCharWidth;
    // These values describe the face that was chosen, not the one asked for, so the weight is one
    // of two.
    tm->tmWeight = f.choice.bold ? FW_BOLD : FW_NORMAL;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = f.choice.italic ? 1 : 0;
    tm->tmUnderlined = f.underline ? 1 : 0;
    tm->tmStruckOut = f.strikeOut ? 1 : 0;
    const BYTE family = f.choice.family == FaceFamily::Mono    ? FF_MODERN
                        : f.choice.family == FaceFamily::Serif ? FF_ROMAN
                                                               : FF_SWISS;
    // Despite its name, TMPF_FIXED_PITCH is set for proportional fonts, so the mono face leaves it
    // out.
    tm->tmPitchAndFamily = static_cast<BYTE>(family | TMPF_TRUETYPE | TMPF_VECTOR |
                                             (f.choice.family == FaceFamily::Mono ? 0 : TMPF_FIXED_PITCH));
    tm->tmCharSet = ANSI_CHARSET;
    (void)s;
    return TRUE;
  });
}

// Measures the whole text even when only part of it fits: dx and size cover all the characters,
// and fit alone depends on maxExtent.
BOOL GetTextExtentExPointA(HDC hdc, LPCSTR text, int count, int maxExtent, INT* fit, INT* dx, SIZE* size) {
  if (!TextArgsValid(text, count) || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDcFace(hdc, [&](DcState& s, FontFace& f) -> BOOL {
    Coord w = 0;
    int fits = 0;
    for (int i = 0; i < count; ++i) {
      w += f.Advance(static_cast<unsigned char>(text[i]));
      // Converts the running total rather than each advance, so rounding does not add up along the
      // text.
      if (dx) dx[i] = LogicalWidth(s, w);
      // The second test stops the count at the first character that does not fit. With advances of
      // 10 and a limit of 25 the totals are 10, 20 and 30, so fits stays at 2.
      if (w <= maxExtent && fits == i) ++fits;
    }
    if (fit) *fit = fits;
    *size = {LogicalWidth(s, w), LogicalHeight(s, f.Height())};
    return TRUE;
  });
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size) {
  // The limit of 0 has no effect, since no fit count is asked for.
  return GetTextExtentExPointA(hdc, text, count, 0, nullptr, nullptr, size);
}

// The array needs last - first + 1 entries. A last of 0xFF is allowed, and the UINT counter can
// step past it to end the loop.
BOOL GetCharWidth32A(HDC hdc, UINT first, UINT last, INT* widths) {
  if (!widths || first > last || last > 0xFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDcFace(hdc, [&](DcState& s, FontFace& f) -> BOOL {
    for (UINT c = first; c <= last; ++c) widths[c - first] = LogicalWidth(s, f.Advance(static_cast<unsigned char>(c)));
    return TRUE;
  });
}

int GetTextFaceA(HDC hdc, int count, LPSTR face) {
  // A count of zero is good only without a buffer, as a question for the size; a buffer must have
  // room for the terminator.
  if (count < 0 || (face && count == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return WithDcFace(hdc, [&](DcState& s, FontFace& f) -> int {
    // The face the font asked for, which the mapper answers invisibly; a font that named none has the
    // DejaVu face's name.
    const LOGFONTA& log = s.font->log;
    // The length is bounded by the array, so a name without a terminator is not read past its end.
    std::string_view name(log.lfFaceName, strnlen(log.lfFaceName, LF_FACESIZE));
    if (name.empty()) name = f.faceName;
    const int needed = static_cast<int>(name.size()) + 1;
    if (!face) return needed;
    // For "Tahoma" and a count of 4, n is 3, so "Tah" and the terminator are written and 4 is
    // returned.
    const int n = std::min(count - 1, static_cast<int>(name.size()));
    std::memcpy(face, name.data(), static_cast<size_t>(n));
    face[n] = '\0';
    return n + 1;
  });
}

// Returns the previous alignment. Bits outside TA_MASK are dropped before storing, so later code
// meets known bits only.
UINT SetTextAlign(HDC hdc, UINT align) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return GDI_ERROR;
  return std::exchange(dc->state.textAlign, align & TA_MASK);
}

UINT GetTextAlign(HDC hdc) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  return dc ? dc->state.textAlign : GDI_ERROR;
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx) {
  if (!TextArgsValid(text, count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The face is not required up front here, because the locked part can fill a box without one. A
  // null text reaches this line only with a count of zero, where an empty string stands in for it.
  return ExtTextOutLocked(dc->state, x, y, options, rect, std::string_view(text ? text : "", count), dx);
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
  // Refused before the cast, which would turn -1 into 4294967295.
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

int DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format) {
  // Looking one character past the limit is enough to tell a text that is too long: it measures
  // 65537 and the next check refuses it.
  if (count == -1 && text) count = static_cast<int>(strnlen(text, kMaxTextLength + 1));
  if (!rect || !TextArgsValid(text, count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return WithDcFace(hdc, [&](DcState& s, FontFace& f) -> int {
    const RECT box = RectToDevice(s, *rect);
    const POINT origin = ToDevice(s, rect->left, rect->top);
    const Coord lineHeight = f.Height() + ((format & DT_EXTERNALLEADING) ? f.externalLeading : 0);
    const Coord boxWidth = Coord{box.right} - box.left, boxHeight = Coord{box.bottom} - box.top;
    const bool single = (format & DT_SINGLELINE) != 0;
    std::vector<LaidLine> lines;
    if (count > 0) {
      // Tab stops stand eight average character widths apart. The layout works in device pixels,
      // with the box width and the face's advances.
      lines = LayOutText(std::string_view(text, static_cast<size_t>(count)), format, Near(boxWidth), 8 * f.aveCharWidth,
                         [&](unsigned char c) { return static_cast<int>(f.Advance(c)); });
    }
    // An empty text has no height, unless DT_SINGLELINE is set, in which case it counts as one
    // line.
    const Coord textHeight =
        count == 0 && !single ? 0 : lineHeight * static_cast<Coord>(std::max<size_t>(lines.size(), 1));
    Coord widest = 0;
    for (const auto& l : lines) widest = std::max<Coord>(widest, l.width);
    // Vertical placement applies to a single line only.
    Coord top = box.top;
    if (single && (format & DT_VCENTER)) top = box.top + (boxHeight - lineHeight) / 2;
    // Tested after DT_VCENTER, so DT_BOTTOM wins when both are set.
    if (single && (format & DT_BOTTOM)) top = box.bottom - lineHeight;
    // For a line placed in the box the answer runs from the box's top to the line's bottom: 12 +
    // 16 = 28 in the centred example. Otherwise it is the height of the text.
    const int answer = (single && (format & (DT_VCENTER | DT_BOTTOM))) ? LogicalHeight(s, top + lineHeight - box.top)
                                                                       : LogicalHeight(s, textHeight);
    // Measuring only: the right and bottom edges are moved to enclose the text, left and top stay,
    // and nothing is drawn.
    if (format & DT_CALCRECT) {
      rect->right = ToLogical(s, Coord{origin.x} + widest, 0).x;
      rect->bottom = ToLogical(s, 0, Coord{origin.y} + textHeight).y;
      return answer;
    }
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : &box;
    for (const LaidLine& l : lines) {
      Coord x = box.left;
      if (format & DT_CENTER)
        x = box.left + (boxWidth - l.width) / 2;
      else if (format & DT_RIGHT)
        x = box.right - l.width;
      // The advances come from the layout rather than the glyphs, so expanded tabs keep the widths
      // they were measured with.
      const Line line{l.text, l.advances.data(), &l.underlined};
      DrawLine(s, f, x, top, line, clip, s.bkMode == OPAQUE);
      top += lineHeight;
    }
    return answer;
  });
}
