/*
 * Splits INI text into lines, labels each with its kind, name and section, and answers queries by
 * scanning them in file order. The raw text of each line is kept, so joining the lines again gives
 * back the input. Edits replace, insert or drop whole lines and pass new text through the same
 * ParseLine as the input. A line refers to its section by the index of the header line, so after
 * lines are inserted or removed Reindex must run before the next lookup.
 */
#include "kernel/inidocument.h"

#include "base/codepage.h"

namespace qz {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Takes off one line ending at most, LF first and then a CR before it. Set uses the length of the
// result to find where the ending starts.
std::string_view WithoutEnding(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (EqualNoCase1252(n, name)) return true;
  }
  return false;
}

}  // namespace

IniDocument::Line IniDocument::ParseLine(std::string text, int section) {
  Line line;
  line.section = section;
  std::string_view body = WithoutEnding(text);
  std::string_view trimmed = Trim(body);
  // Tested before the content, so an overlong line starting with '[' does not open a section. The
  // count includes the line ending.
  if (text.size() > kMaxLine) {
    line.kind = Kind::Other;
  } else if (trimmed.empty()) {
    line.kind = Kind::Blank;
  } else if (trimmed[0] == '[') {
    line.kind = Kind::Section;
    std::string_view name = trimmed.substr(1);
    size_t close = name.find(']');
    // Without a ']' the name runs to the end of the line, so "[Fonts" and "[Fonts] x" both name
    // Fonts.
    if (close != std::string_view::npos) name = name.substr(0, close);
    line.name = std::string(Trim(name));
  } else if (trimmed[0] == ';') {
    line.kind = Kind::Comment;
  } else if (size_t eq = body.find('='); eq != std::string_view::npos && !Trim(body.substr(0, eq)).empty()) {
    line.kind = Kind::Entry;
    line.name = std::string(Trim(body.substr(0, eq)));
    // Counts from the start of the raw text, not the trimmed one: in " Width = 100" the '=' is at
    // 7, so the value starts at 8. A line with nothing before '=' does not get here and stays
    // Other.
    line.valueStart = eq + 1;
  }
  // Moved last, because body and trimmed are views into text.
  line.text = std::move(text);
  return line;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  size_t pos = 0;
  int section = -1;
  bool endingFound = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The newline belongs to its line, which is what lets Serialize simply join the texts. The
    // last line may have none.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string raw(text.substr(pos, end - pos));
    // The first newline in the text decides the ending for added lines; text without one keeps the
    // CR LF default.
    if (!endingFound && nl != std::string_view::npos) {
      doc.eol_ = (nl > pos && text[nl - 1] == '\r') ? "\r\n" : "\n";
      endingFound = true;
    }
    Line line = ParseLine(std::move(raw), section);
    if (line.kind == Kind::Section) {
      section = static_cast<int>(doc.lines_.size());
      // A header belongs to its own section, so DeleteSection removes it together with the lines
      // below it.
      line.section = section;
    }
    doc.lines_.push_back(std::move(line));
    pos = end;
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const auto& line : lines_) out += line.text;
  return out;
}

std::string IniDocument::ValueOf(const Line& line) const {
  std::string_view value = Trim(WithoutEnding(std::string_view(line.text).substr(line.valueStart)));
  // The length test keeps a lone quote from counting as both ends. Only one pair is taken off, and
  // blanks inside it survive the trim above.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

bool IniDocument::InSection(const Line& line, std::string_view section) const {
  // Compares the header's name, not its index, which is why a section given twice reads as one.
  // Lines before the first header have -1 and match no section.
  return line.section >= 0 && EqualNoCase1252(lines_[static_cast<size_t>(line.section)].name, section);
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const auto& line : lines_) {
    if (line.kind == Kind::Section && !Contains(names, line.name)) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  for (const auto& line : lines_) {
    if (line.kind == Kind::Entry && InSection(line, section) && !Contains(names, line.name)) {
      names.push_back(line.name);
    }
  }
  return names;
}

std::vector<std::string> IniDocument::Entries(std::string_view section) const {
  std::vector<std::string> entries;
  for (const auto& line : lines_) {
    if (line.kind == Kind::Entry && InSection(line, section)) entries.push_back(line.name + "=" + ValueOf(line));
  }
  return entries;
}

std::optional<std::string> IniDocument::Value(std::string_view section, std::string_view key) const {
  for (const auto& line : lines_) {
    if (line.kind == Kind::Entry && InSection(line, section) && EqualNoCase1252(line.name, key)) {
      return ValueOf(line);
    }
  }
  return std::nullopt;
}

void IniDocument::EnsureLastLineEnds() {
  // back() needs a non-empty text, which holds because no line is ever stored without at least one
  // character.
  if (!lines_.empty() && lines_.back().text.back() != '\n') lines_.back().text += eol_;
}

void IniDocument::Reindex() {
  int section = -1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section) section = static_cast<int>(i);
    lines_[i].section = section;
  }
}

// Looks for the key and for the insertion place in one pass. A match is rewritten on the spot;
// otherwise the new entry goes to the place found, or a new section is appended.
void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  int header = -1;
  size_t insertAt = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (line.kind == Kind::Section && header < 0 && EqualNoCase1252(line.name, section)) {
      header = static_cast<int>(i);
      insertAt = i + 1;
    }
    // Every section of that name is searched, so a key found only in a repeated section is
    // rewritten there.
    if (line.kind != Kind::Entry || !InSection(line, section)) continue;
    if (EqualNoCase1252(line.name, key)) {
      std::string ending = line.text.substr(WithoutEnding(line.text).size());
      // Keeps the text up to '=' and the old line ending: setting "Width = 100" to 200 gives
      // "Width =200". The number of lines stays the same, so no Reindex is needed.
      std::string text = line.text.substr(0, line.valueStart) + std::string(value) + ending;
      line = ParseLine(std::move(text), line.section);
      return;
    }
    // Follows the entries of the first header with that name, so the new key lands after its last
    // entry and before any blank lines or comments that follow.
    if (line.section == header) insertAt = i + 1;
  }
  std::string entry = std::string(key) + "=" + std::string(value) + eol_;
  if (header >= 0) {
    // Without an ending on the last line, the new entry would run on in the same line.
    if (insertAt == lines_.size()) EnsureLastLineEnds();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), ParseLine(std::move(entry), header));
  } else {
    EnsureLastLineEnds();
    // The -1 is provisional here; Reindex below gives both new lines their section.
    lines_.push_back(ParseLine("[" + std::string(section) + "]" + eol_, -1));
    lines_.push_back(ParseLine(std::move(entry), -1));
  }
  Reindex();
}

bool IniDocument::RemoveLines(const std::vector<bool>& remove) {
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    // Needs one flag per line, so remove must be as long as lines_.
    if (!remove[i]) kept.push_back(std::move(lines_[i]));
  }
  bool removed = kept.size() != lines_.size();
  lines_ = std::move(kept);
  Reindex();
  return removed;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  std::vector<bool> remove(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Marks repeated entries as well; if only the first went, Value would start returning the next
    // one.
    remove[i] = line.kind == Kind::Entry && InSection(line, section) && EqualNoCase1252(line.name, key);
  }
  return RemoveLines(remove);
}

bool IniDocument::DeleteSection(std::string_view section) {
  std::vector<bool> remove(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) remove[i] = InSection(lines_[i], section);
  return RemoveLines(remove);
}

}  // namespace qz
