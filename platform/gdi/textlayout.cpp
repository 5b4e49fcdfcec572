// DrawText's layout.
#include "gdi/textlayout.h"

#include <algorithm>

#include "gdi/text.h"

namespace qz::gdi {
namespace {

// A character with its prefix mark resolved.
struct Mark {
  unsigned char c;
  bool underlined;
};

std::vector<Mark> ResolvePrefixes(std::string_view text, bool prefixes) {
  std::vector<Mark> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (prefixes && c == '&') {
      // "&&" is one ampersand; "&x" underlines x; a mark at the very end shows nothing.
      if (i + 1 == text.size()) break;
      const auto next = static_cast<unsigned char>(text[++i]);
      out.push_back({next, next != '&'});
      continue;
    }
    out.push_back({c, false});
  }
  return out;
}

class LineBuilder {
 public:
  LineBuilder(int tabWidth, bool expandTabs, const std::function<int(unsigned char)>& advance)
      : tabWidth_(std::max(1, tabWidth)), expandTabs_(expandTabs), advance_(advance) {}

  // The advance of c placed at x from the line's start.
  int AdvanceAt(unsigned char c, int x) const {
    if (c == '\t' && expandTabs_) return (x / tabWidth_ + 1) * tabWidth_ - x;
    return advance_(c);
  }

  void Add(LaidLine& line, const Mark& m) const {
    const int a = AdvanceAt(m.c, line.width);
    line.text.push_back(static_cast<char>(m.c));
    line.advances.push_back(a);
    line.underlined.push_back(m.underlined);
    line.width += a;
  }

  LaidLine Make(const std::vector<Mark>& marks, size_t from, size_t to) const {
    LaidLine line;
    for (size_t i = from; i < to; ++i) Add(line, marks[i]);
    return line;
  }

 private:
  int tabWidth_;
  bool expandTabs_;
  const std::function<int(unsigned char)>& advance_;
};

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Breaks one paragraph (no line breaks inside) into lines no wider than maxWidth where it can. Blanks
// never break a line themselves: they hang past its end and are dropped.
void WrapParagraph(const std::vector<Mark>& marks, size_t begin, size_t end, int maxWidth, const LineBuilder& b,
                   std::vector<LaidLine>& out) {
  size_t start = begin;
  while (true) {
    // Lines after the first of a paragraph start at a word, not at the blanks that ended the last one.
    if (start != begin)
      while (start < end && IsBlank(marks[start].c)) ++start;
    if (start >= end) {
      if (start == begin) out.push_back({});
      return;
    }
    int width = 0;
    size_t i = start;
    size_t wordEnd = start;  // the end of the last word followed by a blank
    bool visible = false;    // the line holds more than blanks; until then nothing breaks it
    for (; i < end; ++i) {
      const unsigned char c = marks[i].c;
      const int a = b.AdvanceAt(c, width);
      if (IsBlank(c)) {
        if (i > start && !IsBlank(marks[i - 1].c)) wordEnd = i;
      } else if (visible && width + a > maxWidth) {
        break;
      } else {
        visible = true;
      }
      width += a;
    }
    if (i >= end) {
      size_t last = end;
      while (last > start && IsBlank(marks[last - 1].c)) --last;
      out.push_back(b.Make(marks, start, last));
      return;
    }
    // Break after the last whole word; a word longer than the line breaks where it must.
    const size_t cut = wordEnd > start ? wordEnd : i;
    out.push_back(b.Make(marks, start, cut));
    start = cut;
  }
}

void AddEllipsis(LaidLine& line, int maxWidth, const LineBuilder& b) {
  if (line.width <= maxWidth) return;
  const int dots = 3 * b.AdvanceAt('.', 0);
  while (!line.text.empty() && line.width + dots > maxWidth) {
    line.width -= line.advances.back();
    line.text.pop_back();
    line.advances.pop_back();
    line.underlined.pop_back();
  }
  for (int k = 0; k < 3; ++k) b.Add(line, {'.', false});
}

}  // namespace

std::vector<LaidLine> LayOutText(std::string_view text, UINT format, int maxWidth, int tabWidth,
                                 const std::function<int(unsigned char)>& advance) {
  const std::vector<Mark> marks = ResolvePrefixes(text, (format & DT_NOPREFIX) == 0);
  const LineBuilder builder(tabWidth, (format & DT_EXPANDTABS) != 0, advance);
  std::vector<LaidLine> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(builder.Make(marks, 0, marks.size()));
  } else {
    size_t begin = 0;
    for (size_t i = 0; i <= marks.size(); ++i) {
      const bool atEnd = i == marks.size();
      if (!atEnd && marks[i].c != '\r' && marks[i].c != '\n') continue;
      // A text's final line break opens no empty line after it.
      if (atEnd && begin == marks.size() && !lines.empty()) break;
      if (format & DT_WORDBREAK)
        WrapParagraph(marks, begin, i, maxWidth, builder, lines);
      else
        lines.push_back(builder.Make(marks, begin, i));
      if (!atEnd && marks[i].c == '\r' && i + 1 < marks.size() && marks[i + 1].c == '\n') ++i;
      begin = i + 1;
    }
  }
  if (format & DT_END_ELLIPSIS)
    for (LaidLine& line : lines) AddEllipsis(line, maxWidth, builder);
  return lines;
}

}  // namespace qz::gdi
