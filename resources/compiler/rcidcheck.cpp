/*
 * Cross-checks the ids that C++ sources mention against what a compiled resource module holds, and
 * words each mismatch as a fault. CheckIds first turns the compiler's listing into an Inventory of
 * sets, then walks each source once with a small scanner that passes over comments and separates
 * quoted text from bare words. A bare word found among the header numbers goes to Missing, which
 * picks the set to search by the word's prefix. Quoted text shaped like a resource name is looked
 * up by name instead, directly or through NamesFamily. The Inventory is built once and only read
 * afterwards.
 */
#include "rcidcheck.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace qz::rc {
namespace {

// Both sides of a name lookup pass through here, which makes the comparison caseless. The cast
// matters: toupper is undefined for negative char values.
std::string Fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Ids are pooled over the whole module: the dialog or menu that owns a control or command is read
// and dropped, so an id counts as present when any of them has it.
struct Inventory {
  std::map<std::string, std::set<std::string>> byType;  // type text -> name texts
  std::set<std::string> names;                          // every resource name given by text (folded)
  std::set<std::string> numbered;                       // every resource id of any type
  std::set<uint32_t> strings, controls, commands;

  explicit Inventory(const std::string& list) {
    std::istringstream in(list);
    std::string kind;
    while (in >> kind) {
      std::string a, b;
      if (kind == "res") {
        in >> a >> b;
        // The "name:" mark stays in the stored text, so a resource named "5" is kept as "name:5"
        // and cannot pass for number 5.
        byType[a].insert(b.starts_with("name:") ? "name:" + Fold(b.substr(5)) : b);
        if (b.starts_with("name:"))
          names.insert(Fold(b.substr(5)));
        else
          numbered.insert(b);
      } else if (kind == "string" || kind == "control" || kind == "command") {
        if (kind != "string") in >> a;
        uint32_t id = 0;
        in >> id;
        (kind == "string" ? strings : kind == "control" ? controls : commands).insert(id);
      } else {
        // Kinds not checked here, such as "define", have the rest of their line dropped so the
        // next read starts on a new item.
        std::getline(in, a);
      }
    }
  }
  // The type is the listing's text for it, such as "5" for dialogs, and the id is compared in
  // decimal.
  bool Has(const std::string& type, uint32_t id) const {
    auto it = byType.find(type);
    return it != byType.end() && it->second.count(std::to_string(id));
  }
};

// The message for a header id the module lacks, or empty.
std::string Missing(const Inventory& inv, const std::string& name, uint32_t v) {
  const std::string n = std::to_string(v);
  if (name.starts_with("IDS_")) return inv.strings.count(v) ? "" : "no string " + n;
  if (name.starts_with("IDD_")) return inv.Has("5", v) ? "" : "no dialog " + n;
  if (name.starts_with("IDM_")) return inv.Has("4", v) ? "" : "no menu " + n;
  if (name.starts_with("IDB_")) return inv.Has("2", v) ? "" : "no bitmap " + n;
  if (name.starts_with("IDI_")) return inv.Has("3", v) ? "" : "no icon " + n;
  if (name.starts_with("IDR_")) return inv.numbered.count(n) ? "" : "no resource " + n;
  if (name.starts_with("IDC_")) return inv.controls.count(v) || inv.Has("1", v) ? "" : "no control or cursor " + n;
  if (name.starts_with("ID_")) return inv.commands.count(v) ? "" : "no menu command " + n;
  // An id with none of these prefixes passes unchecked.
  return "";
}

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Pictures loaded as a family name the family by its base: the skin frames' nine pieces, the
// sliders' eight and the call-state pictures' size words. A base names a resource when the module
// holds it with one of its family's suffixes.
bool NamesFamily(const Inventory& inv, const std::string& base) {
  // Tried by appending: base IDB_X is accepted when IDB_XTLC exists. The base must come in folded,
  // as the names are stored folded.
  static const char* const kSuffixes[] = {
      "TLC",    "TRC",    "BLC",    "BRC",   "BRCX",       "TB",          "BB",          "LB",    "RB",     "_UPBAR",
      "_DNBAR", "_UPCAP", "_DNCAP", "_GRIP", "_GRIPFOCUS", "_DNCAPFOCUS", "_UPCAPFOCUS", "SMALL", "MEDIUM", "LARGE"};
  for (const char* suffix : kSuffixes)
    if (inv.names.count(base + suffix)) return true;
  return false;
}

}  // namespace

std::vector<std::string> CheckIds(const std::string& idList,
                                  const std::vector<std::pair<std::string, uint32_t>>& headerNumbers,
                                  const std::vector<SourceFile>& sources) {
  Inventory inv(idList);
  // Lookup is by whole word, so a header id inside a longer identifier does not match.
  std::map<std::string, uint32_t> header(headerNumbers.begin(), headerNumbers.end());
  std::vector<std::string> faults;
  for (const SourceFile& f : sources) {
    const std::string& t = f.text;
    int line = 1;
    for (size_t i = 0; i < t.size();) {
      char c = t[i];
      if (c == '\n') {
        ++line;
        ++i;
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
        while (i < t.size() && t[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        // An unclosed comment runs to the end of the text, and its newlines are still counted to
        // keep later fault lines right.
        size_t end = t.find("*/", i + 2);
        end = end == std::string::npos ? t.size() : end + 2;
        for (; i < end; ++i) line += t[i] == '\n';
      } else if (c == '"' || c == '\'') {
        size_t start = ++i;
        while (i < t.size() && t[i] != c && t[i] != '\n') i += t[i] == '\\' ? 2 : 1;
        // Skipping an escape moves two characters and can step past the end, hence the min.
        std::string text = t.substr(start, std::min(i, t.size()) - start);
        if (i < t.size() && t[i] == c) ++i;
        // Only all-capital names are tested, so a format such as "IDB_%d" or the bare prefix
        // "IDB_" is left alone.
        bool looksNamed = c == '"' && (text.starts_with("IDB_") || text.starts_with("IDC_")) && text.size() > 4 &&
                          std::all_of(text.begin(), text.end(), [](char x) {
                            return std::isupper(static_cast<unsigned char>(x)) ||
                                   std::isdigit(static_cast<unsigned char>(x)) || x == '_';
                          });
        if (looksNamed && !inv.names.count(Fold(text)) && !NamesFamily(inv, Fold(text)))
          faults.push_back(f.path + ":" + std::to_string(line) + ": \"" + text + "\" names no resource of the module");
      } else if (IsIdent(c) && (i == 0 || !IsIdent(t[i - 1]))) {
        size_t start = i;
        while (i < t.size() && IsIdent(t[i])) ++i;
        std::string word = t.substr(start, i - start);
        auto it = header.find(word);
        if (it != header.end()) {
          std::string why = Missing(inv, word, it->second);
          if (!why.empty())
            faults.push_back(f.path + ":" + std::to_string(line) + ": " + word +
                             " is used, but the resource module has " + why);
        }
      } else {
        ++i;
      }
    }
  }
  // Faults come out in source order, one for each use, so an id used twice is reported twice.
  return faults;
}

}  // namespace qz::rc
