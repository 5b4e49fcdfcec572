/*
 * Turns a resource script and its includes into one flat token list, keeping a macro table beside
 * it. Run starts LexFile on the main file; LexFile moves a Scanner over the text, hands each
 * directive line to Directive and appends the remaining tokens to the output. Directive scans its
 * line with a second Scanner, updates the macros and the condition stack, and calls LexFile again
 * for an include. All files of a run therefore share the macros, conditions and output, and the
 * order of includes decides what is defined where. Faults surface as Error exceptions carrying
 * file and line.
 */
#include "rclexer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/codepage.h"

namespace qz::rc {
namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Only s is lowered, so tail must be given in lower case.
bool EndsWithCaseless(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Gives -1 for a character that is no hexadecimal digit; callers with a smaller base also compare
// the result with that base.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One file's text with a read position; comments and white space are skipped by the token reader.
struct Scanner {
  // Text and file are borrowed, so both must outlive the scanner.
  const std::string& text;
  const std::string& file;
  size_t pos = 0;
  int line = 1;

  bool AtEnd() const { return pos >= text.size(); }
  // Past the end this gives a zero character, which lets look-ahead go without bounds checks. A
  // zero byte in the text looks the same, so loops test AtEnd as well.
  char Peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }

  // Skips blanks and comments; stops before a newline when `stopAtNewline`. Returns true when a
  // newline was passed.
  bool SkipBlanks(bool stopAtNewline) {
    bool newline = false;
    while (!AtEnd()) {
      char c = Peek();
      if (c == '\n') {
        // The newline stays unread, so the caller still sees where the line ends.
        if (stopAtNewline) return newline;
        newline = true;
        ++line;
        ++pos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos;
      } else if (c == '\\' && (Peek(1) == '\n' || (Peek(1) == '\r' && Peek(2) == '\n'))) {
        // A continuation is two characters, or three with a carriage return. It counts a line but
        // does not report a newline, so a "#" after it does not start a directive.
        pos += Peek(1) == '\n' ? 2 : 3;
        ++line;
      } else if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') ++pos;
      } else if (c == '/' && Peek(1) == '*') {
        // Kept so that an unclosed comment is reported where it opens and not at the end of the
        // file.
        int startLine = line;
        pos += 2;
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) {
          if (Peek() == '\n') {
            if (stopAtNewline) throw Error(file, startLine, "a comment in a directive runs past its line");
            ++line;
            newline = true;
          }
          ++pos;
        }
        if (AtEnd()) throw Error(file, startLine, "comment not closed");
        pos += 2;
      } else {
        break;
      }
    }
    return newline;
  }

  // Expects blanks and comments to be skipped already and the position to be before the end; at
  // the end it would throw for an unexpected character.
  Token Next() {
    Token t;
    t.file = file;
    t.line = line;
    char c = Peek();
    // L is a prefix only when the quote follows directly; otherwise it starts an ordinary
    // identifier. Stepping over it here puts ReadString on the quote, from where it looks back for
    // the L.
    if ((c == 'L' || c == 'l') && Peek(1) == '"') {
      ++pos;
      ReadString(t);
      t.isLong = true;
    } else if (c == '"') {
      ReadString(t);
    } else if (IsIdentStart(c)) {
      size_t start = pos;
      while (!AtEnd() && IsIdentChar(Peek())) ++pos;
      t.kind = Token::kIdent;
      t.text = text.substr(start, pos - start);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      ReadNumber(t);
    } else {
      t.kind = Token::kPunct;
      // Pairs are tried before single characters, or "&&" would come out as two "&" tokens.
      static const char* const kTwo[] = {"&&", "||", "==", "!=", "<<", ">>"};
      for (const char* two : kTwo) {
        if (c == two[0] && Peek(1) == two[1]) {
          t.text.assign(two, 2);
          pos += 2;
          return t;
        }
      }
      // strchr also finds the terminator of its list, so a zero byte needs its own test to be
      // refused.
      if (!std::strchr(",()|&~+-*/!{}<>=%^", c) || c == '\0')
        throw Error(file, line,
                    std::string("unexpected character '") + (c >= 32 && c < 127 ? std::string(1, c) : "?") + "'");
      t.text = std::string(1, c);
      ++pos;
    }
    return t;
  }

  // Follows the C prefixes: 0x10 is 16, 010 is 8, and a lone 0 is read as octal. A minus sign is a
  // separate token, so the value is never negative.
  void ReadNumber(Token& t) {
    t.kind = Token::kNumber;
    uint64_t value = 0;
    size_t start = pos;
    int base = 10;
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      base = 16;
      pos += 2;
    } else if (Peek() == '0') {
      base = 8;
    }
    size_t digits = 0;
    while (!AtEnd()) {
      int d = HexValue(Peek());
      if (d < 0 || d >= base) break;
      // The sum is 64 bits wide and checked after each digit, so it cannot wrap before the 32-bit
      // limit is noticed.
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      if (value > 0xFFFFFFFFull) throw Error(file, line, "number does not fit 32 bits");
      ++pos;
      ++digits;
    }
    if (base == 16 && digits == 0) throw Error(file, line, "hexadecimal number without digits");
    while (!AtEnd() && std::strchr("lLuU", Peek()) && Peek() != '\0') {
      if (Peek() == 'l' || Peek() == 'L') t.isLong = true;
      ++pos;
    }
    // Whatever stopped the digits must not continue a word. In 09 the base is 8, the 9 ends the
    // loop and is caught here as bad number '09'.
    if (!AtEnd() && IsIdentChar(Peek()))
      throw Error(file, line, "bad number '" + text.substr(start, pos - start + 1) + "'");
    t.number = static_cast<uint32_t>(value);
    // The spelling is kept with its prefix and suffix, and macro redefinitions are compared by it.
    t.text = text.substr(start, pos - start);
  }

  // Strings: "" stands for one quote, and the C escapes apply. The decoded text is code page 1252;
  // a wide escape above 255 is kept as a private marker only in L"" strings (refused in narrow ones).
  void ReadString(Token& t) {
    // Entered on the opening quote. Characters are gathered as UTF-16 first and converted to code
    // page 1252 at the end, so the token carries both forms.
    t.kind = Token::kString;
    int startLine = line;
    ++pos;
    bool wide = pos >= 2 && (text[pos - 2] == 'L' || text[pos - 2] == 'l');
    std::u16string out;
    for (;;) {
      if (AtEnd() || Peek() == '\n') throw Error(file, startLine, "string not closed on its line");
      char c = Peek();
      if (c == '"') {
        // A doubled quote is tested before the closing one: "a""b" gives a"b, while a quote
        // followed by anything else ends the string.
        if (Peek(1) == '"') {
          out += u'"';
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      if (c != '\\') {
        out += static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c)));
        ++pos;
        continue;
      }
      // At the end of the text e is zero, which falls through to the unknown-escape error.
      char e = Peek(1);
      pos += 2;
      switch (e) {
        case 'n':
          out += u'\n';
          break;
        case 't':
          out += u'\t';
          break;
        case 'r':
          out += u'\r';
          break;
        case 'a':
          out += u'\a';
          break;
        case '\\':
          out += u'\\';
          break;
        case '"':
          out += u'"';
          break;
        case '\'':
          out += u'\'';
          break;
        case 'x':
        case 'X': {
          unsigned v = 0;
          int n = 0;
          // The digit limit decides where the escape ends: \x41B is the letter A followed by B in
          // a narrow string, but the single value 0x41B in a wide one.
          while (n < (wide ? 4 : 2) && HexValue(Peek()) >= 0) {
            v = v * 16 + static_cast<unsigned>(HexValue(Peek()));
            ++pos;
            ++n;
          }
          if (n == 0) throw Error(file, line, "\\x without hexadecimal digits");
          out += static_cast<char16_t>(wide ? v : Cp1252ToCodePoint(static_cast<unsigned char>(v)));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            // Takes at most two more digits, three in all: \101 is 65, the letter A. Three digits
            // can reach 511, hence the check that follows.
            for (int n = 0; n < 2 && Peek() >= '0' && Peek() <= '7'; ++n)
              v = v * 8 + static_cast<unsigned>(Peek() - '0'), ++pos;
            if (v > 255) throw Error(file, line, "octal escape above 255");
            out += static_cast<char16_t>(wide ? v : Cp1252ToCodePoint(static_cast<unsigned char>(v)));
          } else {
            throw Error(file, line, std::string("unknown escape \\") + (e >= 32 && e < 127 ? std::string(1, e) : "?"));
          }
      }
    }
    t.wide = out;
    bool lost = false;
    // A wide string may lose characters in this form without an error, so its exact content is in
    // t.wide.
    t.text = Utf16ToCp1252(out, &lost);
    if (lost && !wide) throw Error(file, startLine, "character outside code page 1252 in a narrow string");
  }
};

}  // namespace

// Output, conditions and the file count start fresh; the macro table is left in place after the
// run for Macros() to hand out.
std::vector<Token> Lexer::Run(const std::string& mainFile) {
  out_.clear();
  conds_.clear();
  filesRead_ = 0;
  LexFile(mainFile, "", 0, mainFile, 0);
  Token end;
  end.kind = Token::kEnd;
  // The end token borrows the place of the last real token, so an error about a script that stops
  // early still points into a file.
  end.file = out_.empty() ? mainFile : out_.back().file;
  end.line = out_.empty() ? 1 : out_.back().line;
  out_.push_back(end);
  return std::move(out_);
}

void Lexer::LexFile(const std::string& name, const std::string& from, int depth, const std::string& fromFile,
                    int fromLine) {
  if (depth > kMaxIncludeDepth) throw Error(fromFile, fromLine, "includes nest too deep");
  // Counts repeats too. The depth limit alone would not stop a few headers that include each other
  // many times from multiplying the work.
  if (++filesRead_ > kMaxFilesRead) throw Error(fromFile, fromLine, "too many files included");
  std::string path;
  auto text = loader_(name, from, &path);
  if (!text) throw Error(fromFile, fromLine, "cannot open '" + name + "'");
  if (text->size() > kMaxSourceBytes) throw Error(path, 1, "file too large");
  // Has to wait until the loader has run, because only then is the resolved path known, and that
  // path is what the list holds.
  if (std::find(onceFiles_.begin(), onceFiles_.end(), path) != onceFiles_.end()) return;
  // Only the directives of a C header matter, as its declarations are C++.
  bool headerOnly = EndsWithCaseless(path, ".h") || EndsWithCaseless(path, ".hpp");
  // Remembered so that an #if left open in this file is reported at its end instead of carrying
  // over into the including file.
  size_t condDepth = conds_.size();
  Scanner s{*text, path};
  bool lineStart = true;
  for (;;) {
    if (s.SkipBlanks(false)) lineStart = true;
    if (s.AtEnd()) break;
    // Only a "#" that is first on its line, blanks aside, opens a directive. Elsewhere in a script
    // it reaches Next and is refused.
    if (lineStart && s.Peek() == '#') {
      int lineNo = s.line;
      ++s.pos;
      // The directive's own line, with continuations, read as text for Directive().
      size_t start = s.pos;
      std::string line;
      while (!s.AtEnd() && s.Peek() != '\n') {
        if (s.Peek() == '\\' && (s.Peek(1) == '\n' || (s.Peek(1) == '\r' && s.Peek(2) == '\n'))) {
          // Pieces are copied without the backslash and newline, so Directive gets one logical
          // line while s.line keeps counting the physical ones.
          line += s.text.substr(start, s.pos - start);
          s.pos += s.Peek(1) == '\n' ? 2 : 3;
          ++s.line;
          start = s.pos;
          continue;
        }
        if (s.Peek() == '/' && s.Peek(1) == '*') {
          // A block comment may end the line and run on; leave it for the blank skipper.
          size_t close = s.text.find("*/", s.pos + 2);
          if (close == std::string::npos) throw Error(path, s.line, "comment not closed");
          // The comment becomes a single space, which keeps the words on both sides apart.
          line += s.text.substr(start, s.pos - start) + " ";
          for (size_t i = s.pos; i < close; ++i)
            if (s.text[i] == '\n') ++s.line;
          s.pos = close + 2;
          start = s.pos;
          continue;
        }
        ++s.pos;
      }
      line += s.text.substr(start, s.pos - start);
      if (line.starts_with("pragma") && line.find("once") != std::string::npos) {
        onceFiles_.push_back(path);
      } else {
        Directive(line, path, lineNo, depth);
      }
      // The position now rests on the newline or the end; passing that newline sets lineStart
      // again.
      lineStart = false;
      continue;
    }
    lineStart = false;
    // A header adds no tokens to the output. It acts only through its directives: macros,
    // conditions and further includes.
    if (headerOnly) {
      // C++ declarations are passed over; only quotes need care, so a "#" inside one is no directive.
      char c = s.Peek();
      ++s.pos;
      if (c == '"' || c == '\'') {
        while (!s.AtEnd() && s.Peek() != c && s.Peek() != '\n') s.pos += s.Peek() == '\\' ? 2 : 1;
        if (!s.AtEnd() && s.Peek() == c) ++s.pos;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        while (!s.AtEnd() && IsIdentChar(s.Peek())) ++s.pos;
      }
      continue;
    }
    // Text in a branch that is not taken is still read here and then dropped, so it too must
    // consist of valid tokens.
    Token t = s.Next();
    // Looking at the top level is enough, since a level is made live only when its parent is.
    bool live = conds_.empty() || conds_.back().live;
    if (live) {
      if (out_.size() >= kMaxTokens) throw Error(path, t.line, "too many tokens");
      out_.push_back(std::move(t));
    }
  }
  if (conds_.size() != condDepth) throw Error(conds_.back().file, conds_.back().line, "#if without #endif");
}

void Lexer::Directive(const std::string& lineText, const std::string& file, int lineNo, int depth) {
  Scanner s{lineText, file};
  // Continuations are already joined, so all tokens of the directive, macro bodies included, carry
  // the line of its "#".
  s.line = lineNo;
  std::vector<Token> toks;
  for (;;) {
    s.SkipBlanks(true);
    if (s.AtEnd()) break;
    toks.push_back(s.Next());
  }
  // A "#" alone on its line is allowed and does nothing.
  if (toks.empty()) return;
  if (toks[0].kind != Token::kIdent) throw Error(file, lineNo, "bad directive");
  const std::string& d = toks[0].text;
  bool live = conds_.empty() || conds_.back().live;
  auto needName = [&]() -> const std::string& {
    if (toks.size() < 2 || toks[1].kind != Token::kIdent) throw Error(file, lineNo, "#" + d + " needs a name");
    return toks[1].text;
  };
  if (d == "ifdef" || d == "ifndef") {
    bool defined = macros_.count(needName()) > 0;
    bool cond = d == "ifdef" ? defined : !defined;
    // The parent's state is stored with the level so a later #else can tell a false condition from
    // an enclosing branch that is dead.
    conds_.push_back({live && cond, cond, live, file, lineNo});
  } else if (d == "if" || d == "elif") {
    // Conditions: numbers, defined(NAME), macros of one number, !, && and ||.
    size_t i = 1;
    // Reads one operand and moves the shared cursor i past it; "!" applies to the operand right
    // after it.
    std::function<int64_t()> primary = [&]() -> int64_t {
      if (i >= toks.size()) throw Error(file, lineNo, "incomplete #" + d);
      const Token& t = toks[i++];
      if (t.kind == Token::kPunct && t.text == "!") return !primary();
      if (t.kind == Token::kPunct && t.text == "(") {
        int64_t v = primary();
        if (i >= toks.size() || toks[i].text != ")") throw Error(file, lineNo, "missing ) in #" + d);
        ++i;
        return v;
      }
      if (t.kind == Token::kNumber) return t.number;
      if (t.kind == Token::kIdent && t.text == "defined") {
        bool paren = i < toks.size() && toks[i].text == "(";
        if (paren) ++i;
        if (i >= toks.size() || toks[i].kind != Token::kIdent) throw Error(file, lineNo, "defined needs a name");
        bool v = macros_.count(toks[i++].text) > 0;
        if (paren) {
          if (i >= toks.size() || toks[i].text != ")") throw Error(file, lineNo, "missing ) after defined");
          ++i;
        }
        return v;
      }
      if (t.kind == Token::kIdent) {
        auto m = macros_.find(t.text);
        // An undefined name counts as 0, as in the C preprocessor. A defined one must stand
        // directly for a single number, as macros are not followed further here.
        if (m == macros_.end()) return 0;
        if (m->second.body.size() == 1 && m->second.body[0].kind == Token::kNumber) return m->second.body[0].number;
        throw Error(file, lineNo, "#" + d + " on macro " + t.text + " that is not one number");
      }
      throw Error(file, lineNo, "unsupported #" + d + " expression");
    };
    std::function<int64_t()> expr = [&]() -> int64_t {
      int64_t v = primary();
      while (i < toks.size() && (toks[i].text == "&&" || toks[i].text == "||")) {
        bool isAnd = toks[i++].text == "&&";
        // The right side is read before the operator is applied, because short-circuiting would
        // leave its tokens behind the cursor unread.
        int64_t r = primary();
        v = isAnd ? (v && r) : (v || r);
      }
      return v;
    };
    if (d == "if") {
      bool cond = live && expr() != 0;
      conds_.push_back({cond, cond, live, file, lineNo});
    } else {
      if (conds_.empty()) throw Error(file, lineNo, "#elif without #if");
      Cond& c = conds_.back();
      bool cond = !c.taken && c.parentLive && expr() != 0;
      c.live = cond;
      c.taken = c.taken || cond;
    }
    if (i != toks.size()) throw Error(file, lineNo, "junk after #" + d);
  } else if (d == "else") {
    if (conds_.empty()) throw Error(file, lineNo, "#else without #if");
    Cond& c = conds_.back();
    // Live only if no earlier branch was: after an #ifdef that held, taken is set and this branch
    // stays dead. Setting taken then closes the level to further branches.
    c.live = c.parentLive && !c.taken;
    c.taken = true;
  } else if (d == "endif") {
    if (conds_.empty()) throw Error(file, lineNo, "#endif without #if");
    conds_.pop_back();
  } else if (!live) {
    // Conditionals are handled above this test because a nested #ifdef and its #endif must still
    // push and pop in a dead branch. The directives below have no effect there, not even as
    // errors.
    return;
  } else if (d == "define") {
    const std::string& name = needName();
    // A function-like macro has its "(" right after the name; ids headers have none.
    size_t after = lineText.find(name, lineText.find("define") + 6) + name.size();
    if (after < lineText.size() && lineText[after] == '(')
      throw Error(file, lineNo, "function-like macros are not supported");
    // The body is stored unexpanded and may be empty, which is enough for #ifdef.
    Macro m{std::vector<Token>(toks.begin() + 2, toks.end()), file, lineNo};
    auto old = macros_.find(name);
    if (old != macros_.end()) {
      // Repeating a definition is accepted when kinds and spellings agree, as when two headers
      // give the same id. 16 and 0x10 have equal values but count as different.
      auto same = [](const std::vector<Token>& a, const std::vector<Token>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Token& x, const Token& y) { return x.kind == y.kind && x.text == y.text; });
      };
      if (!same(old->second.body, m.body))
        throw Error(file, lineNo,
                    name + " redefined (first at " + old->second.file + ":" + std::to_string(old->second.line) + ")");
    }
    macros_[name] = std::move(m);
  } else if (d == "undef") {
    macros_.erase(needName());
  } else if (d == "include") {
    std::string target;
    if (toks.size() == 2 && toks[1].kind == Token::kString) {
      // This is the decoded string, so backslashes in a quoted path have gone through the escapes.
      target = toks[1].text;
    } else {
      size_t lt = lineText.find('<'), gt = lineText.rfind('>');
      if (lt == std::string::npos || gt == std::string::npos || gt < lt)
        throw Error(file, lineNo, "#include needs a file name");
      target = lineText.substr(lt + 1, gt - lt - 1);
    }
    // The current file goes along as the origin for relative names, and the included text is read
    // completely before the line after the directive.
    LexFile(target, file, depth + 1, file, lineNo);
  } else if (d == "pragma" || d == "error" || d == "line") {
    if (d == "error") throw Error(file, lineNo, "#error" + lineText.substr(5));
  } else {
    throw Error(file, lineNo, "unknown directive #" + d);
  }
}

}  // namespace qz::rc
