/*
 * Compiles a Windows resource script into binary resources such as dialog and menu templates,
 * string blocks and bitmaps. Compile runs the lexer to the end first, then Parser reads the tokens
 * by recursive descent, one statement at a time, and gathers the results in module_. Macros are
 * expanded only as tokens are peeked at, through the pending_ stack, so the parser can also look
 * at a name before it is replaced. Strings wait in strings_ until the last statement, because one
 * block can draw on several tables. The finished module goes to BuildContainer for packing or to
 * ListIds for a text listing. Bad input ends in a thrown Error with its file and line.
 */
#include "rccompiler.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/codepage.h"
#include "rcnames.h"
#include "resources/lebytes.h"
#include "resources/restypes.h"

namespace qz::rc {
namespace {

using res::ResourceId;

constexpr uint32_t kWsChild = 0x40000000, kWsVisible = 0x10000000, kWsPopup = 0x80000000;
// kWsCaption is two bits and one of them is kWsBorder (0x00C00000 contains 0x00800000), so a
// script that clears the caption with NOT clears the border as well.
constexpr uint32_t kWsBorder = 0x00800000, kWsSysMenu = 0x00080000, kWsCaption = 0x00C00000;
constexpr uint32_t kWsTabStop = 0x00010000, kWsGroup = 0x00020000;
constexpr uint32_t kDsSetFont = 0x40;
// Menu item flags of the template.
constexpr uint16_t kMfGrayed = 0x0001, kMfDisabled = 0x0002, kMfChecked = 0x0008, kMfPopup = 0x0010;
// kMfEnd does not come from the script: WriteMenu sets it on the last item of each level.
constexpr uint16_t kMfMenuBarBreak = 0x0020, kMfMenuBreak = 0x0040, kMfEnd = 0x0080, kMfHelp = 0x4000;

// A text or an ordinal, as dialog templates hold them.
struct SzOrOrd {
  bool isOrdinal = false;
  uint16_t ordinal = 0;
  std::u16string text;
};

// Writes UTF-16 code units and a closing zero word. An empty string is therefore just the zero
// word.
void PutSz(std::vector<uint8_t>& out, const std::u16string& s) {
  for (char16_t c : s) le::Put16(out, c);
  le::Put16(out, 0);
}
// The word 0xFFFF announces an ordinal, so a reader can tell it from text by the first word.
// Ordinal 0x80 becomes the words 0xFFFF 0x0080, while the text "OK" becomes 'O' 'K' 0.
void PutSzOrOrd(std::vector<uint8_t>& out, const SzOrOrd& v) {
  if (v.isOrdinal) {
    le::Put16(out, 0xFFFF);
    le::Put16(out, v.ordinal);
  } else {
    PutSz(out, v.text);
  }
}

// One parsed control, held until Dialog knows how many there are, since the count is written
// before the first of them. The id keeps 32 bits because the extended template stores that many.
struct Control {
  SzOrOrd text;
  uint32_t id = 0;
  SzOrOrd cls;
  uint32_t style = 0, exStyle = 0, helpId = 0;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::vector<uint8_t> creationData;
};

// A node of the menu tree. Separators have neither text nor id, and popups keep id 0 because the
// template has no id field for them.
struct MenuItem {
  std::u16string text;
  uint16_t flags = 0;
  uint16_t id = 0;
  std::vector<MenuItem> children;
};

class Parser {
 public:
  // Macros and loader are held by reference and must outlive the parser. The token list must not
  // be empty: reading clamps to its last element, which has to be the end token for Run to stop.
  Parser(std::vector<Token> tokens, const std::map<std::string, Macro>& macros, const FileLoader& loader)
      : tokens_(std::move(tokens)), macros_(macros), loader_(loader) {}

  CompiledModule Run() {
    while (Peek().kind != Token::kEnd) Statement();
    // This must follow the last statement, since any later STRINGTABLE may still add to a block.
    FlushStrings();
    // Only macros whose whole body is one number are reported: a body of 5 is listed, while (5) or
    // -1 has more than one token and is left out.
    for (const auto& [name, m] : macros_)
      if (m.body.size() == 1 && m.body[0].kind == Token::kNumber) module_.numbers.emplace_back(name, m.body[0].number);
    return std::move(module_);
  }

 private:
  // --- Tokens, with macros expanded as they are read.
  struct Pending {
    Token token;
    // How many expansions led to this token: 0 for one from the script, one more than the macro it
    // came from otherwise.
    int depth;
  };

  // The reference points into pending_, so it holds only until the next token is taken or pushed.
  // Callers that need the token after parsing on must copy it.
  const Token& Peek() {
    Fill();
    return pending_.back().token;
  }
  Token Take() {
    Fill();
    Token t = std::move(pending_.back().token);
    pending_.pop_back();
    return t;
  }
  // Leaves a token on top of pending_ that is no macro. A macro may expand to another macro or to
  // nothing at all, hence the loop.
  void Fill() {
    for (;;) {
      if (pending_.empty()) {
        // The position stops at the last token, so reading past the end keeps giving the end token
        // and no caller has to check a bound.
        pending_.push_back({tokens_[std::min(pos_, tokens_.size() - 1)], 0});
        if (pos_ < tokens_.size() - 1) ++pos_;
      }
      Pending& p = pending_.back();
      if (p.token.kind != Token::kIdent) return;
      auto m = macros_.find(p.token.text);
      if (m == macros_.end()) return;
      // A macro that names itself, directly or through others, would expand for ever. Each round
      // raises the depth by one until this limit ends it.
      if (p.depth >= kMaxExpansionDepth)
        throw Error(p.token.file, p.token.line, "macro " + p.token.text + " expands too deep");
      Pending used = std::move(p);
      pending_.pop_back();
      // The depth limit alone does not bound the size: if each macro uses the next one twice, 20
      // levels already give about a million tokens. This total runs over the whole script.
      expanded_ += m->second.body.size();
      if (expanded_ > kMaxExpandedTokens) throw Error(used.token.file, used.token.line, "macro expansion too large");
      // Pushed from last to first, so that the first token of the body is on top and is read next.
      for (auto it = m->second.body.rbegin(); it != m->second.body.rend(); ++it) {
        Token t = *it;
        // Expanded tokens take the position of the use, not of the definition. Errors then point
        // to where the macro was written, and a file name that comes from a macro is resolved from
        // the script that uses it.
        t.file = used.token.file;
        t.line = used.token.line;
        pending_.push_back({std::move(t), used.depth + 1});
      }
    }
  }
  // An identifier as written, before macro expansion (for resource names and keywords).
  const Token& PeekRaw() {
    if (pending_.empty()) {
      pending_.push_back({tokens_[std::min(pos_, tokens_.size() - 1)], 0});
      if (pos_ < tokens_.size() - 1) ++pos_;
    }
    return pending_.back().token;
  }
  Token TakeRaw() {
    PeekRaw();
    Token t = std::move(pending_.back().token);
    pending_.pop_back();
    return t;
  }

  [[noreturn]] void Fail(const Token& at, const std::string& message) { throw Error(at.file, at.line, message); }
  bool IsWord(const Token& t, std::string_view w) const { return t.kind == Token::kIdent && t.text == w; }
  bool IsPunct(const Token& t, std::string_view p) const { return t.kind == Token::kPunct && t.text == p; }
  bool AcceptPunct(std::string_view p) {
    if (!IsPunct(Peek(), p)) return false;
    Take();
    return true;
  }
  void ExpectPunct(std::string_view p) {
    if (!AcceptPunct(p)) Fail(Peek(), "expected '" + std::string(p) + "'" + Found());
  }
  // Gives the tail of an "expected ..." message. It only peeks, so the token it describes is still
  // unread.
  std::string Found() {
    const Token& t = Peek();
    if (t.kind == Token::kEnd) return ", found the end of the file";
    if (t.kind == Token::kString) return ", found a string";
    return ", found '" + t.text + "'";
  }
  bool AtBegin() { return IsWord(Peek(), "BEGIN") || IsPunct(Peek(), "{"); }
  bool AtEndWord() { return IsWord(Peek(), "END") || IsPunct(Peek(), "}"); }
  void ExpectBegin() {
    if (!AtBegin()) Fail(Peek(), "expected BEGIN" + Found());
    Take();
  }
  std::u16string ExpectString(const char* what) {
    if (Peek().kind != Token::kString) Fail(Peek(), std::string("expected ") + what + Found());
    return Take().wide;
  }

  // --- Numeric expressions: C operators on 32-bit unsigned values; names are macros or constants.
  uint32_t Primary() {
    Token t = Take();
    if (t.kind == Token::kNumber) {
      // Only ever switched on here, so one L operand anywhere makes the whole expression long.
      // RawData clears it before each value.
      sawLong_ = sawLong_ || t.isLong;
      return t.number;
    }
    if (IsPunct(t, "(")) {
      uint32_t v = Expr();
      ExpectPunct(")");
      return v;
    }
    if (IsPunct(t, "-")) return 0u - Primary();
    if (IsPunct(t, "+")) return Primary();
    if (IsPunct(t, "~")) return ~Primary();
    if (IsPunct(t, "!")) return Primary() == 0 ? 1 : 0;
    if (t.kind == Token::kIdent) {
      // Macros were replaced when the token was read, so a name that arrives here can only be a
      // built-in constant.
      if (auto v = LookupConstant(t.text)) return *v;
      Fail(t, "unknown name " + t.text);
    }
    if (t.kind == Token::kEnd) Fail(t, "expected a number, found the end of the file");
    Fail(t,
         "expected a number" + std::string(t.kind == Token::kString ? ", found a string" : ", found '" + t.text + "'"));
  }
  // Precedence climbing: a level reads its operands from the next tighter one and loops over its
  // own operators, which makes them group to the left. 1 | 2 + 3 * 4 reads 3 * 4 at level 5, adds
  // 2 at level 4 and gives 1 | 14 = 15. Division is unsigned, so -4 / 2 is 0xFFFFFFFC / 2 =
  // 0x7FFFFFFE.
  uint32_t Binary(int level) {
    static const std::vector<std::vector<std::string_view>> kLevels = {{"|"},        {"^"},      {"&"},
                                                                       {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == static_cast<int>(kLevels.size())) return Primary();
    uint32_t v = Binary(level + 1);
    for (;;) {
      const Token& t = Peek();
      auto& ops = kLevels[static_cast<size_t>(level)];
      if (t.kind != Token::kPunct || std::find(ops.begin(), ops.end(), t.text) == ops.end()) return v;
      Token op = Take();
      uint32_t r = Binary(level + 1);
      if ((op.text == "/" || op.text == "%") && r == 0) Fail(op, "division by zero");
      if (op.text == "|")
        v |= r;
      else if (op.text == "^")
        v ^= r;
      else if (op.text == "&")
        v &= r;
      else if (op.text == "<<")
        v = r >= 32 ? 0 : v << r;
      else if (op.text == ">>")
        v = r >= 32 ? 0 : v >> r;
      else if (op.text == "+")
        v += r;
      else if (op.text == "-")
        v -= r;
      else if (op.text == "*")
        v *= r;
      else if (op.text == "/")
        v /= r;
      else
        v %= r;
    }
  }
  uint32_t Expr() { return Binary(0); }
  // A style: terms joined by "|", where "NOT term" clears the term's bits from what came before
  // (the defaults included).
  uint32_t Style(uint32_t value) {
    do {
      if (IsWord(Peek(), "NOT")) {
        Take();
        value &= ~Binary(1);
      } else {
        value |= Binary(1);
      }
    } while (AcceptPunct("|"));
    return value;
  }
  uint16_t Word(const char* what) {
    const Token at = Peek();
    uint32_t v = Expr();
    // Accepts 0 to 65535 and, as wrapped values, -32768 to -1. So -1 (0xFFFFFFFF) is stored as
    // 0xFFFF, while -32769 (0xFFFF7FFF) is refused.
    if (v > 0xFFFF && v < 0xFFFF8000u) Fail(at, std::string(what) + " does not fit 16 bits");
    return static_cast<uint16_t>(v);
  }
  int16_t Coordinate() {
    const Token at = Peek();
    // The value is read as signed here, so unlike in Word 40000 is out of range, while 0xFFFFFFF6
    // is a valid -10.
    auto v = static_cast<int32_t>(Expr());
    if (v < -32768 || v > 32767) Fail(at, "coordinate out of range");
    return static_cast<int16_t>(v);
  }

  // --- Statements.
  void Statement() {
    const Token& first = PeekRaw();
    if (IsWord(first, "LANGUAGE")) {
      TakeRaw();
      uint16_t primary = Word("language");
      ExpectPunct(",");
      uint16_t sub = Word("sub-language");
      if (primary > 0x3FF || sub > 0x3F) Fail(first, "language out of range");
      // The primary language takes the low 10 bits and the sub-language the 6 above: LANGUAGE 9, 1
      // gives (1 << 10) | 9 = 0x409. It applies to the statements that follow.
      language_ = static_cast<uint16_t>((sub << 10) | primary);
      return;
    }
    if (IsWord(first, "STRINGTABLE")) {
      TakeRaw();
      StringTable();
      return;
    }
    // A copy, because the token is consumed at once while its position is needed for the resource
    // and for the size error at the end.
    Token nameTok = PeekRaw();
    ResourceId name = ResourceName();
    Token typeTok = TakeRaw();
    SkipMemoryOptions();
    Compiled r;
    r.name = name;
    r.language = language_;
    r.file = nameTok.file;
    r.line = nameTok.line;
    if (IsWord(typeTok, "DIALOG") || IsWord(typeTok, "DIALOGEX")) {
      r.type = ResourceId::Id(kRtDialog);
      r.data = Dialog(IsWord(typeTok, "DIALOGEX"), name);
    } else if (IsWord(typeTok, "MENU")) {
      r.type = ResourceId::Id(kRtMenu);
      r.data = Menu(name);
    } else if (IsWord(typeTok, "BITMAP")) {
      r.type = ResourceId::Id(kRtBitmap);
      // Take, not TakeRaw, so that the file name may come from a macro.
      r.data = BitmapFile(Take());
    } else if (IsWord(typeTok, "CURSOR") || IsWord(typeTok, "ICON")) {
      bool cursor = IsWord(typeTok, "CURSOR");
      r.type = ResourceId::Id(cursor ? kRtCursor : kRtIcon);
      r.data = ImageFile(Take(), cursor);
    } else if (IsWord(typeTok, "MENUEX") || IsWord(typeTok, "ACCELERATORS") || IsWord(typeTok, "VERSIONINFO") ||
               IsWord(typeTok, "TEXTINCLUDE") || IsWord(typeTok, "DLGINIT") || IsWord(typeTok, "TOOLBAR")) {
      // Known types without support are refused by name. Otherwise they would reach the last
      // branch and be stored as raw data under a custom type name.
      Fail(typeTok, typeTok.text + " resources are not supported");
    } else {
      r.type = TypeOf(typeTok);
      r.data = RawData();
    }
    if (r.data.size() > kMaxResourceBytes) Fail(nameTok, "resource too large");
    Add(std::move(r));
  }

  // The sole way into module_.resources, for statements and string blocks alike, so the check for
  // duplicates covers both. The same type and name may appear again in another language.
  void Add(Compiled r) {
    std::string key = r.type.Key() + "/" + r.name.Key() + "/" + std::to_string(r.language);
    if (!seen_.insert(key).second) throw Error(r.file, r.line, "resource defined twice");
    module_.resources.push_back(std::move(r));
  }

  ResourceId ResourceName() {
    Token t = PeekRaw();
    if (t.kind == Token::kString) {
      TakeRaw();
      return NamedId(t, t.text);
    }
    // An identifier that is no macro is itself the name. With IDD_MAIN defined as 101, "IDD_MAIN
    // DIALOG" makes resource 101; without the definition it makes a resource named IDD_MAIN.
    if (t.kind == Token::kIdent && !macros_.count(t.text)) {
      TakeRaw();
      return NamedId(t, t.text);
    }
    if (t.kind == Token::kEnd) Fail(t, "expected a resource");
    // Zero is refused along with anything above 16 bits. A full expression is allowed, so 100 + 1
    // is a valid id.
    uint32_t v = Expr();
    if (v == 0 || v > 0xFFFF) Fail(t, "resource id out of range 1..65535");
    return ResourceId::Id(static_cast<uint16_t>(v));
  }
  ResourceId NamedId(const Token& t, const std::string& text) {
    if (text.empty() || text.size() > res::kMaxNameLength) Fail(t, "resource name empty or too long");
    return ResourceId::Name(text);
  }
  ResourceId TypeOf(const Token& t) {
    if (t.kind == Token::kString) return NamedId(t, t.text);
    if (t.kind == Token::kIdent && t.text == "RCDATA") return ResourceId::Id(kRtRcData);
    if (t.kind == Token::kIdent && t.text == "HTML") return ResourceId::Id(kRtHtml);
    if (t.kind == Token::kIdent && !macros_.count(t.text)) return NamedId(t, t.text);
    // A numeric type: the token was taken raw, so evaluate it in place.
    pending_.push_back({t, 0});
    uint32_t v = Expr();
    if (v == 0 || v > 0xFFFF) Fail(t, "resource type out of range 1..65535");
    return ResourceId::Id(static_cast<uint16_t>(v));
  }
  // These words are accepted and dropped; they have no effect on the resource.
  void SkipMemoryOptions() {
    static const std::set<std::string> kOptions = {"PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED",    "DISCARDABLE",
                                                   "PURE",    "IMPURE",     "SHARED",   "NONSHARED"};
    while (PeekRaw().kind == Token::kIdent && kOptions.count(PeekRaw().text)) TakeRaw();
  }

  // --- Files referenced by path, relative to the script that names them.
  std::vector<uint8_t> ReadFile(const Token& t) {
    if (t.kind != Token::kString) Fail(t, "expected a file name");
    std::string resolved;
    auto text = loader_(t.text, t.file, &resolved);
    if (!text) Fail(t, "cannot open '" + t.text + "'");
    if (text->size() > kMaxResourceBytes) Fail(t, "'" + t.text + "' is too large");
    return std::vector<uint8_t>(text->begin(), text->end());
  }
  // A bitmap resource is the BMP file without its 14-byte file header.
  std::vector<uint8_t> BitmapFile(const Token& t) {
    std::vector<uint8_t> bytes = ReadFile(t);
    // 14 bytes of file header and 12 for the smallest accepted info header must exist before the
    // size field at offset 14 is read.
    if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M') Fail(t, "'" + t.text + "' is not a BMP file");
    uint32_t headerSize = le::U32(bytes, 14);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
      Fail(t, "'" + t.text + "' has an unknown bitmap header");
    return std::vector<uint8_t>(bytes.begin() + 14, bytes.end());
  }
  // Cursors and icons keep their file (directory and images); the loader picks an image from it.
  std::vector<uint8_t> ImageFile(const Token& t, bool cursor) {
    std::vector<uint8_t> bytes = ReadFile(t);
    // The directory starts with a zero word, the kind (1 for icons, 2 for cursors) and the number
    // of images. At least one 16-byte entry must follow those 6 bytes.
    if (bytes.size() < 6 + 16 || le::U16(bytes, 0) != 0 || le::U16(bytes, 2) != (cursor ? 2 : 1) ||
        le::U16(bytes, 4) == 0)
      Fail(t, "'" + t.text + "' is not " + (cursor ? "a cursor" : "an icon") + " file");
    uint32_t count = le::U16(bytes, 4);
    for (uint32_t i = 0; i < count; ++i) {
      // Entry 0 starts at byte 6 and entry 1 at 22. Each holds the image's size at offset 8 and
      // its file offset at 12, and both are checked against the file so that a reader can follow
      // them.
      size_t entry = 6 + 16 * static_cast<size_t>(i);
      if (!le::Fits(entry, 16, bytes.size())) Fail(t, "'" + t.text + "' is cut short");
      if (!le::Fits(le::U32(bytes, entry + 12), le::U32(bytes, entry + 8), bytes.size()))
        Fail(t, "'" + t.text + "' has an image outside the file");
    }
    return bytes;
  }

  // Inline data: numbers (16 bits, 32 with an L suffix) and strings (narrow as code page 1252,
  // L"" as UTF-16; neither gets a terminator unless written), or one file.
  std::vector<uint8_t> RawData() {
    if (Peek().kind == Token::kString && !AtBegin()) return ReadFile(Take());
    ExpectBegin();
    std::vector<uint8_t> out;
    while (!AtEndWord()) {
      const Token& t = Peek();
      if (t.kind == Token::kEnd) Fail(t, "data block not closed");
      if (t.kind == Token::kString) {
        Token s = Take();
        if (s.isLong) {
          for (char16_t c : s.wide) le::Put16(out, c);
        } else {
          out.insert(out.end(), s.text.begin(), s.text.end());
        }
      } else {
        // Copied because reading the expression removes the token that t refers to.
        const Token at = t;
        sawLong_ = false;
        uint32_t v = Expr();
        if (sawLong_) {
          le::Put32(out, v);
        } else {
          if (v > 0xFFFF && v < 0xFFFF8000u) Fail(at, "value does not fit 16 bits (write it with L)");
          le::Put16(out, static_cast<uint16_t>(v));
        }
      }
      // Checked after each item, so that a huge block is stopped while it grows and not once it is
      // complete.
      if (out.size() > kMaxResourceBytes) Fail(Peek(), "data block too large");
      AcceptPunct(",");
    }
    Take();
    return out;
  }

  // --- String tables.
  void StringTable() {
    SkipMemoryOptions();
    while (IsWord(PeekRaw(), "LANGUAGE") || IsWord(PeekRaw(), "CHARACTERISTICS") || IsWord(PeekRaw(), "VERSION")) {
      Token w = TakeRaw();
      uint32_t a = Expr();
      if (w.text == "LANGUAGE") {
        ExpectPunct(",");
        uint32_t b = Expr();
        if (a > 0x3FF || b > 0x3F) Fail(w, "language out of range");
        language_ = static_cast<uint16_t>((b << 10) | a);
      }
    }
    ExpectBegin();
    while (!AtEndWord()) {
      const Token at = Peek();
      if (at.kind == Token::kEnd) Fail(at, "STRINGTABLE not closed");
      uint32_t id = Expr();
      if (id > 0xFFFF) Fail(at, "string id out of range 0..65535");
      AcceptPunct(",");
      std::u16string text = ExpectString("the string's text");
      // FlushStrings writes the length as a 16-bit word in front of the text.
      if (text.size() > 0xFFFF) Fail(at, "string too long");
      auto& table = strings_[language_];
      if (!table.emplace(static_cast<uint16_t>(id), text).second)
        Fail(at, "string " + std::to_string(id) + " defined twice");
      // The first definition of an id keeps its place here, as emplace does not overwrite.
      stringWhere_.emplace(static_cast<uint16_t>(id), at);
    }
    Take();
  }
  // Packs strings into blocks of 16 consecutive ids, each block a resource named id / 16 + 1.
  // String 35 is in block 2, so it goes into resource 3 at slot 35 - 32 = 3.
  void FlushStrings() {
    for (const auto& [lang, table] : strings_) {
      std::map<uint16_t, std::vector<uint8_t>> blocks;
      for (const auto& [id, text] : table) {
        module_.strings.push_back(id);
        // Merely indexing the map creates the block, so only blocks with at least one string are
        // written.
        blocks[static_cast<uint16_t>(id / 16)];
      }
      for (auto& [block, bytes] : blocks) {
        for (unsigned i = 0; i < 16; ++i) {
          auto it = table.find(static_cast<uint16_t>(block * 16 + i));
          // Absent ids still take a slot of length 0. A reader finds a string by counting over the
          // slots before it, so none may be left out.
          std::u16string text = it == table.end() ? std::u16string() : it->second;
          le::Put16(bytes, static_cast<uint16_t>(text.size()));
          for (char16_t c : text) le::Put16(bytes, c);
        }
        Compiled r;
        r.type = ResourceId::Id(kRtString);
        r.name = ResourceId::Id(static_cast<uint16_t>(block + 1));
        r.language = lang;
        r.data = std::move(bytes);
        // A block exists only because some string is in it, so lower_bound finds its lowest id.
        // Errors about the block point to where that id was first defined.
        const Token& where = stringWhere_.at(table.lower_bound(static_cast<uint16_t>(block * 16))->first);
        r.file = where.file;
        r.line = where.line;
        Add(std::move(r));
      }
    }
    // An id present in several languages was added once for each; sorting brings the copies
    // together so that unique can drop them.
    std::sort(module_.strings.begin(), module_.strings.end());
    module_.strings.erase(std::unique(module_.strings.begin(), module_.strings.end()), module_.strings.end());
  }

  // --- Dialogs.
  SzOrOrd TextOrOrdinal() {
    SzOrOrd v;
    if (Peek().kind == Token::kString) {
      v.text = Take().wide;
    } else {
      v.isOrdinal = true;
      v.ordinal = Word("ordinal");
    }
    return v;
  }
  // Predefined classes become their atom whether quoted or not. Another quoted name is kept as
  // text, another bare word is an error, and anything else is read as a numeric atom.
  SzOrOrd ClassName(const Token& at) {
    SzOrOrd v;
    if (Peek().kind == Token::kString) {
      Token t = Take();
      if (uint16_t atom = PredefinedClassAtom(t.text)) {
        v.isOrdinal = true;
        v.ordinal = atom;
      } else {
        v.text = t.wide;
      }
    } else if (Peek().kind == Token::kIdent && PredefinedClassAtom(Peek().text)) {
      v.isOrdinal = true;
      v.ordinal = PredefinedClassAtom(Take().text);
    } else if (Peek().kind == Token::kIdent) {
      Fail(at, "unknown control class " + Peek().text);
    } else {
      v.isOrdinal = true;
      v.ordinal = Word("class atom");
    }
    return v;
  }

  // Reads the whole dialog first and writes the template afterwards, because style bits and the
  // control count at its start depend on what comes later. The optional statements may come in any
  // order, and a repeated one replaces the earlier value.
  std::vector<uint8_t> Dialog(bool extended, const ResourceId& dialogName) {
    const Token start = Peek();
    int16_t x = Coordinate();
    ExpectPunct(",");
    int16_t y = Coordinate();
    ExpectPunct(",");
    int16_t cx = Coordinate();
    ExpectPunct(",");
    int16_t cy = Coordinate();
    uint32_t helpId = 0;
    if (extended && AcceptPunct(",")) helpId = Expr();
    // Used only when there is no STYLE statement, since STYLE starts again from 0 and does not add
    // to these bits.
    uint32_t style = kWsPopup | kWsBorder | kWsSysMenu, exStyle = 0;
    bool hasCaption = false, hasFont = false;
    std::u16string caption, face;
    SzOrOrd menu, cls;
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 1;
    for (;;) {
      const Token& w = PeekRaw();
      if (IsWord(w, "STYLE")) {
        TakeRaw();
        style = Style(0);
      } else if (IsWord(w, "EXSTYLE")) {
        TakeRaw();
        exStyle = Style(0);
      } else if (IsWord(w, "CAPTION")) {
        TakeRaw();
        caption = ExpectString("the caption");
        hasCaption = true;
      } else if (IsWord(w, "FONT")) {
        Token f = TakeRaw();
        pointSize = Word("point size");
        ExpectPunct(",");
        face = ExpectString("the typeface");
        if (AcceptPunct(",")) {
          if (!extended) Fail(f, "FONT takes a weight only in DIALOGEX");
          weight = Word("weight");
          if (AcceptPunct(",")) {
            italic = static_cast<uint8_t>(Expr() != 0);
            if (AcceptPunct(",")) charset = static_cast<uint8_t>(Word("character set"));
          }
        }
        hasFont = true;
      } else if (IsWord(w, "MENU")) {
        TakeRaw();
        // Kept because ResourceName consumes the token, and a named menu needs its text again for
        // the conversion to UTF-16.
        Token m = PeekRaw();
        ResourceId id = ResourceName();
        menu.isOrdinal = id.IsId();
        menu.ordinal = id.id();
        if (!id.IsId()) menu.text = Cp1252ToUtf16(m.text);
      } else if (IsWord(w, "CLASS")) {
        TakeRaw();
        cls = TextOrOrdinal();
      } else if (IsWord(w, "LANGUAGE")) {
        TakeRaw();
        uint16_t p = Word("language");
        ExpectPunct(",");
        uint16_t s = Word("sub-language");
        (void)p, (void)s;  // the dialog's own language tag is not stored separately
      } else if (IsWord(w, "CHARACTERISTICS") || IsWord(w, "VERSION")) {
        TakeRaw();
        Expr();
      } else {
        break;
      }
    }
    // Added after the loop, so a STYLE written after CAPTION or FONT cannot wipe these bits. The
    // default 0x80880000 with both statements ends as 0x80C80040.
    if (hasCaption) style |= kWsCaption;
    if (hasFont) style |= kDsSetFont;
    // The bit tells a reader that font fields follow the caption, so it must not be set without a
    // font to write.
    if ((style & kDsSetFont) && !hasFont) Fail(start, "DS_SETFONT without a FONT statement");

    std::vector<Control> controls;
    ExpectBegin();
    while (!AtEndWord()) {
      if (Peek().kind == Token::kEnd) Fail(Peek(), "dialog not closed");
      controls.push_back(ControlStatement(extended));
      module_.controls.emplace_back(dialogName, controls.back().id);
      // The template stores the count in 16 bits.
      if (controls.size() > 0xFFFF) Fail(start, "too many controls");
    }
    Take();

    std::vector<uint8_t> out;
    if (extended) {
      // The words 1 and 0xFFFF mark the extended template. It also swaps the order of the two
      // styles: extended has exStyle before style, the plain one style before exStyle. The control
      // entries below differ in the same way.
      le::Put16(out, 1);
      le::Put16(out, 0xFFFF);
      le::Put32(out, helpId);
      le::Put32(out, exStyle);
      le::Put32(out, style);
    } else {
      le::Put32(out, style);
      le::Put32(out, exStyle);
    }
    le::Put16(out, static_cast<uint16_t>(controls.size()));
    for (int16_t v : {x, y, cx, cy}) le::Put16(out, static_cast<uint16_t>(v));
    if (!menu.isOrdinal && menu.text.empty())
      le::Put16(out, 0);
    else
      PutSzOrOrd(out, menu);
    if (!cls.isOrdinal && cls.text.empty())
      le::Put16(out, 0);
    else
      PutSzOrOrd(out, cls);
    PutSz(out, caption);
    if (style & kDsSetFont) {
      le::Put16(out, pointSize);
      if (extended) {
        le::Put16(out, weight);
        out.push_back(italic);
        out.push_back(charset);
      }
      PutSz(out, face);
    }
    for (const Control& c : controls) {
      // The template format wants every control entry on a 4-byte boundary, and the texts before
      // it can end on any even offset.
      le::PadTo(out, 4);
      if (extended) {
        le::Put32(out, c.helpId);
        le::Put32(out, c.exStyle);
        le::Put32(out, c.style);
      } else {
        le::Put32(out, c.style);
        le::Put32(out, c.exStyle);
      }
      for (int32_t v : {c.x, c.y, c.cx, c.cy}) le::Put16(out, static_cast<uint16_t>(v));
      // The plain template has a 16-bit id, so an id of -1 is written as 0xFFFF there and as
      // 0xFFFFFFFF in the extended one.
      if (extended)
        le::Put32(out, c.id);
      else
        le::Put16(out, static_cast<uint16_t>(c.id));
      PutSzOrOrd(out, c.cls);
      PutSzOrOrd(out, c.text);
      // This length word is written even when there is no creation data, as a reader needs it to
      // find the next control.
      le::Put16(out, static_cast<uint16_t>(c.creationData.size()));
      out.insert(out.end(), c.creationData.begin(), c.creationData.end());
    }
    return out;
  }

  // CONTROL spells out class and style, while the shorthand words take both from the table. Either
  // way the styles start from child and visible, which a script can remove only with NOT.
  Control ControlStatement(bool extended) {
    struct Shorthand {
      std::string_view word;
      uint16_t atom;
      uint32_t style;
      // Whether the statement starts with a text. EDITTEXT, LISTBOX, COMBOBOX and SCROLLBAR start
      // with the id instead.
      bool hasText;
    };
    static constexpr Shorthand kShorthands[] = {
        {"LTEXT", 0x82, 0x0 | kWsGroup, true},
        {"RTEXT", 0x82, 0x2 | kWsGroup, true},
        {"CTEXT", 0x82, 0x1 | kWsGroup, true},
        {"ICON", 0x82, 0x3, true},
        {"PUSHBUTTON", 0x80, 0x0 | kWsTabStop, true},
        {"DEFPUSHBUTTON", 0x80, 0x1 | kWsTabStop, true},
        {"CHECKBOX", 0x80, 0x2 | kWsTabStop, true},
        {"AUTOCHECKBOX", 0x80, 0x3 | kWsTabStop, true},
        {"RADIOBUTTON", 0x80, 0x4, true},
        {"STATE3", 0x80, 0x5 | kWsTabStop, true},
        {"AUTO3STATE", 0x80, 0x6 | kWsTabStop, true},
        {"GROUPBOX", 0x80, 0x7, true},
        {"AUTORADIOBUTTON", 0x80, 0x9, true},
        {"PUSHBOX", 0x80, 0xA | kWsTabStop, true},
        {"EDITTEXT", 0x81, 0x0 | kWsBorder | kWsTabStop, false},
        {"LISTBOX", 0x83, 0x1 | kWsBorder, false},
        {"COMBOBOX", 0x85, 0x1 | kWsTabStop, false},
        {"SCROLLBAR", 0x84, 0x0, false},
    };
    Token word = TakeRaw();
    Control c;
    uint32_t base = kWsChild | kWsVisible;
    if (IsWord(word, "CONTROL")) {
      c.text = TextOrOrdinal();
      ExpectPunct(",");
      c.id = ControlId();
      ExpectPunct(",");
      c.cls = ClassName(word);
      ExpectPunct(",");
      c.style = Style(base);
      ExpectPunct(",");
      Rect(c);
      if (AcceptPunct(",")) {
        c.exStyle = Style(0);
        if (AcceptPunct(",")) {
          if (!extended) Fail(word, "a help id needs DIALOGEX");
          c.helpId = Expr();
        }
      }
    } else {
      const Shorthand* s = nullptr;
      for (const Shorthand& h : kShorthands)
        if (IsWord(word, h.word)) s = &h;
      if (!s) Fail(word, "unknown control statement" + std::string(word.kind == Token::kIdent ? " " + word.text : ""));
      c.cls.isOrdinal = true;
      c.cls.ordinal = s->atom;
      if (s->hasText) {
        c.text = TextOrOrdinal();
        ExpectPunct(",");
      }
      c.id = ControlId();
      ExpectPunct(",");
      // The size is optional for ICON alone and stays 0 by 0 when left out. Styles can only follow
      // a size.
      if (word.text == "ICON") {
        // ICON text, id, x, y [, cx, cy [, style [, exstyle]]]
        c.x = Coordinate();
        ExpectPunct(",");
        c.y = Coordinate();
        c.style = base | s->style;
        if (AcceptPunct(",")) {
          c.cx = Coordinate();
          ExpectPunct(",");
          c.cy = Coordinate();
          OptionalStyles(c, base | s->style, extended);
        }
      } else {
        Rect(c);
        // Set even if no style is given, since OptionalStyles returns without touching it when
        // there is no comma. A plain PUSHBUTTON gets 0x50010000, and "NOT WS_TABSTOP" makes that
        // 0x50000000.
        c.style = base | s->style;
        OptionalStyles(c, base | s->style, extended);
      }
    }
    // A BEGIN right after a control can only open its creation data, because the dialog's own
    // block is already open.
    if (AtBegin()) c.creationData = RawData();
    if (c.creationData.size() > 0xFFFF) Fail(word, "creation data too large");
    return c;
  }
  // Each part is possible only if the one before it was given, so the first missing comma ends the
  // list. The base is the control's default style, which the script's terms are merged into.
  void OptionalStyles(Control& c, uint32_t base, bool extended) {
    if (!AcceptPunct(",")) return;
    c.style = Style(base);
    if (!AcceptPunct(",")) return;
    c.exStyle = Style(0);
    if (!AcceptPunct(",")) return;
    if (!extended) Fail(Peek(), "a help id needs DIALOGEX");
    c.helpId = Expr();
  }
  uint32_t ControlId() { return Expr(); }
  void Rect(Control& c) {
    c.x = Coordinate();
    ExpectPunct(",");
    c.y = Coordinate();
    ExpectPunct(",");
    c.cx = Coordinate();
    ExpectPunct(",");
    c.cy = Coordinate();
  }

  // --- Menus.
  std::vector<uint8_t> Menu(const ResourceId& menuName) {
    std::vector<MenuItem> items = MenuItems(menuName, 0);
    std::vector<uint8_t> out;
    le::Put16(out, 0);  // version
    le::Put16(out, 0);  // header size
    WriteMenu(out, items);
    return out;
  }
  std::vector<MenuItem> MenuItems(const ResourceId& menuName, int depth) {
    const Token start = Peek();
    // MenuItems calls itself for each POPUP, so this bounds the recursion here and in WriteMenu.
    // The top level has depth 0, which allows 17 levels.
    if (depth > 16) Fail(start, "menus nest too deep");
    ExpectBegin();
    std::vector<MenuItem> items;
    while (!AtEndWord()) {
      Token w = TakeRaw();
      MenuItem item;
      if (IsWord(w, "MENUITEM")) {
        // A separator keeps the defaults: no text, no flags and id 0. It is not listed among the
        // commands.
        if (IsWord(PeekRaw(), "SEPARATOR")) {
          TakeRaw();
        } else {
          item.text = ExpectString("the item's text");
          ExpectPunct(",");
          const Token at = Peek();
          uint32_t id = Expr();
          if (id > 0xFFFF) Fail(at, "menu command id does not fit 16 bits");
          item.id = static_cast<uint16_t>(id);
          module_.commands.emplace_back(menuName, item.id);
          item.flags = MenuFlags();
        }
      } else if (IsWord(w, "POPUP")) {
        item.text = ExpectString("the popup's text");
        item.flags = static_cast<uint16_t>(MenuFlags() | kMfPopup);
        item.children = MenuItems(menuName, depth + 1);
      } else if (w.kind == Token::kEnd) {
        Fail(w, "menu not closed");
      } else {
        Fail(w, "expected MENUITEM or POPUP");
      }
      items.push_back(std::move(item));
    }
    Take();
    // The end of a level is marked on its last item, so a level without items could not be
    // written.
    if (items.empty()) Fail(start, "an empty menu");
    return items;
  }
  // Reads flag words until something else comes and leaves that token unread. Commas between them
  // are optional; GRAYED, CHECKED gives 0x0001 | 0x0008 = 0x0009.
  uint16_t MenuFlags() {
    uint16_t flags = 0;
    for (;;) {
      AcceptPunct(",");
      const Token& t = PeekRaw();
      if (IsWord(t, "GRAYED"))
        flags |= kMfGrayed;
      else if (IsWord(t, "INACTIVE"))
        flags |= kMfDisabled;
      else if (IsWord(t, "CHECKED"))
        flags |= kMfChecked;
      else if (IsWord(t, "MENUBARBREAK"))
        flags |= kMfMenuBarBreak;
      else if (IsWord(t, "MENUBREAK"))
        flags |= kMfMenuBreak;
      else if (IsWord(t, "HELP"))
        flags |= kMfHelp;
      else
        return flags;
      TakeRaw();
    }
  }
  // Writes the tree depth first, each popup followed at once by its children. A last popup with
  // two plain items gives the flags 0x0090, 0x0000 and 0x0080: the first end bit closes the outer
  // level, the last one the popup.
  void WriteMenu(std::vector<uint8_t>& out, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItem& item = items[i];
      uint16_t flags = item.flags;
      if (i + 1 == items.size()) flags |= kMfEnd;
      le::Put16(out, flags);
      // A popup entry has no id field, and a reader uses the popup flag to know that the text
      // follows directly.
      if (!(flags & kMfPopup)) le::Put16(out, item.id);
      PutSz(out, item.text);
      if (flags & kMfPopup) WriteMenu(out, item.children);
    }
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  // A stack whose last element is the next token. It is refilled from tokens_ only when empty, so
  // an expansion is used up before the script goes on.
  std::vector<Pending> pending_;
  size_t expanded_ = 0;
  const std::map<std::string, Macro>& macros_;
  const FileLoader& loader_;
  uint16_t language_ = kDefaultLanguage;
  bool sawLong_ = false;  // an operand of the expression just read had an L suffix
  CompiledModule module_;
  std::set<std::string> seen_;
  // Language, then string id, then text. The ordered maps make the output the same whatever order
  // the tables have in the script.
  std::map<uint16_t, std::map<uint16_t, std::u16string>> strings_;
  std::map<uint16_t, Token> stringWhere_;
};

// The prefix keeps a resource named "100" apart from the one with id 100.
std::string IdText(const ResourceId& id) { return id.IsId() ? std::to_string(id.id()) : "name:" + id.name(); }

}  // namespace

// The parser gets the macros as they stand after the lexer has read the whole script, and lexer
// stays alive until Run returns.
CompiledModule Compile(const std::string& mainFile, const FileLoader& loader) {
  Lexer lexer(loader);
  std::vector<Token> tokens = lexer.Run(mainFile);
  Parser parser(std::move(tokens), lexer.Macros(), loader);
  return parser.Run();
}

// Packs the resources in the order in which they were compiled. One that the builder refuses is
// reported at its place in the script.
std::vector<uint8_t> BuildContainer(const CompiledModule& module) {
  res::ResourceContainerBuilder builder;
  for (const Compiled& r : module.resources)
    if (!builder.Add(r.type, r.name, r.language, r.data)) throw Error(r.file, r.line, "resource cannot be stored");
  return builder.Build();
}

// Writes one line per id, each starting with its kind. String blocks are skipped because their
// strings are listed one by one. The language is not shown, so a resource that exists in two
// languages gives two equal lines.
std::string ListIds(const CompiledModule& module) {
  std::ostringstream out;
  for (const Compiled& r : module.resources)
    if (!(r.type.IsId() && r.type.id() == kRtString)) out << "res " << IdText(r.type) << ' ' << IdText(r.name) << '\n';
  for (uint16_t id : module.strings) out << "string " << id << '\n';
  for (const auto& [dialog, id] : module.controls) out << "control " << IdText(dialog) << ' ' << id << '\n';
  for (const auto& [menu, id] : module.commands) out << "command " << IdText(menu) << ' ' << id << '\n';
  for (const auto& [name, value] : module.numbers) out << "define " << name << ' ' << value << '\n';
  return out.str();
}

// The returned function owns its copy of the search directories. The first usable candidate wins:
// the directory of the naming file, then the search directories in the given order; an absolute
// path is tried alone.
FileLoader FileSystemLoader(std::vector<std::string> searchDirs) {
  return [dirs = std::move(searchDirs)](const std::string& name, const std::string& from,
                                        std::string* resolved) -> std::optional<std::string> {
    namespace fs = std::filesystem;
    std::string unixName = name;
    // Scripts often use Windows separators; with forward slashes the path also works on other
    // systems.
    std::replace(unixName.begin(), unixName.end(), '\\', '/');
    std::vector<fs::path> candidates;
    if (fs::path(unixName).is_absolute()) {
      candidates.emplace_back(unixName);
    } else {
      if (!from.empty())
        candidates.push_back(fs::path(from).parent_path() / unixName);
      else
        candidates.emplace_back(unixName);
      for (const std::string& d : dirs) candidates.push_back(fs::path(d) / unixName);
    }
    for (const fs::path& p : candidates) {
      // With an error code the filesystem calls do not throw, so a candidate that cannot be
      // examined is passed over and the next one is tried.
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) continue;
      auto size = fs::file_size(p, ec);
      if (ec || size > kMaxSourceBytes * 2) continue;
      // Binary mode, because bitmaps and icons are loaded through here as well and must arrive
      // byte for byte.
      std::ifstream in(p, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) continue;
      // Tells the caller which candidate was used, with "." and ".." parts folded away. It is left
      // untouched when no file is found.
      if (resolved) *resolved = p.lexically_normal().string();
      return text;
    }
    return std::nullopt;
  };
}

}  // namespace qz::rc
