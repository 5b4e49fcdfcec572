// The text of an INI file as lines, read and edited without touching anything the edit does not name:
// comments, blank lines, unknown lines, line endings and the order of everything are kept as they were.
//
// Reading rules: a line whose first non-blank character is '[' starts a section (its name runs to ']'
// or the line's end); ';' starts a comment; "key=value" is an entry; any other line is kept but not
// read. Names and values are trimmed of spaces and tabs, names compare case-insensitively (code page
// 1252), and a value wrapped in a matching pair of quotes loses them. Lines before the first section
// belong to none. A name given twice: the first entry wins; a section given twice reads as one.
// Lines longer than kMaxLine are kept verbatim but not read, so no parse depends on unbounded input.
//
// Pure: no file system, no platform state, so it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

class IniDocument {
 public:
  static constexpr size_t kMaxLine = 16 * 1024;
  static constexpr size_t kMaxFile = 1024 * 1024;

  static IniDocument Parse(std::string_view text);
  std::string Serialize() const;

  // Section names in file order, each once, spelled as first written.
  std::vector<std::string> SectionNames() const;
  // Key names of a section in file order, each once.
  std::vector<std::string> KeyNames(std::string_view section) const;
  // The section's entries as "key=value" (trimmed, quotes stripped), in file order.
  std::vector<std::string> Entries(std::string_view section) const;
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  // Sets a key's value: the first entry of that key is rewritten (keeping its name's spelling); a new
  // key goes after the section's last entry; a new section goes at the end of the text.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every entry of the key in the section; false when there was none.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes the section's header and every line up to the next section; false when there was none.
  bool DeleteSection(std::string_view section);

 private:
  enum class Kind { Other, Blank, Comment, Section, Entry };
  struct Line {
    std::string text;  // as in the file, with its line ending
    Kind kind = Kind::Other;
    std::string name;       // section or key name, trimmed
    size_t valueStart = 0;  // entries: offset of the text after '='
    int section = -1;       // index of the section header line this line belongs to
  };
  static Line ParseLine(std::string text, int section);
  std::string ValueOf(const Line& line) const;
  bool InSection(const Line& line, std::string_view section) const;
  void EnsureLastLineEnds();
  void Reindex();
  // Drops the lines marked; true when any was.
  bool RemoveLines(const std::vector<bool>& remove);

  std::vector<Line> lines_;
  std::string eol_ = "\r\n";  // for lines the edits add: the file's own ending, CR LF for a new file
};

}  // namespace qz
