// The INI text model on its own: what it reads, that unedited text survives byte for byte, and where
// edits land.
#include <gtest/gtest.h>

#include "kernel/inidocument.h"

namespace {

using qz::IniDocument;
using namespace std::string_literals;

TEST(IniDocument, AnyTextSerialisesBackUnchanged) {
  // The s suffix on the binary text builds a std::string with its full length; as a plain C string
  // it would end at the embedded zero byte.
  const std::string texts[] = {
      "",
      "[A]\r\nk=v\r\n",
      "[A]\nk=v",  // no final line ending
      "\n\n\r\n",  // blank lines only
      "no section=here\r\n[A]\r\nmixed\nendings\r\n",
      "[unclosed\r\n = no key\r\n==\r\n;c=1\r\n",
      "bin\0ary\xff\x01=\x80\r\n"s,
      std::string(IniDocument::kMaxLine + 10, 'x') + "\n[B]\n",
  };
  for (const auto& text : texts) EXPECT_EQ(IniDocument::Parse(text).Serialize(), text);
}

TEST(IniDocument, ReadingRules) {
  IniDocument doc = IniDocument::Parse(
      "orphan=1\n"
      "  [ Spaced Name ]  trailing\n"
      "  key  =  value with spaces  \n"
      "; comment=1\n"
      "noequals\n"
      " = nokey\n"
      "dup=first\n"
      "dup=second\n"
      "quotes=\"x\"\n"
      "mismatched=\"x'\n"
      "single='\n"
      "[Unclosed\n"
      "u=1\n"
      "[spaced name]\n"
      "more=yes\n"
      "[\xC9T\xC9]\n"  // 1252 "ÉTÉ"
      "k=accented\n");
  // The repeated "[spaced name]" adds no second entry, and the first spelling wins. A header
  // without its closing bracket still starts a section.
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"Spaced Name", "Unclosed", "\xC9T\xC9"}));
  // Keys keep file order, "dup" appears once, and "more" joins from the section's second block.
  // Comments, lines without '=' and empty keys are left out.
  EXPECT_EQ(doc.KeyNames("SPACED NAME"),
            (std::vector<std::string>{"key", "dup", "quotes", "mismatched", "single", "more"}));
  struct Row {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  // Only a matching pair of quotes is stripped: "x" in quotes reads as x, while a lone quote stays
  // as it is. A key before the first header cannot be reached, not even through an empty section
  // name.
  const Row rows[] = {
      {"Spaced Name", "KEY", "value with spaces"},
      {"Spaced Name", "dup", "first"},
      {"Spaced Name", "quotes", "x"},
      {"Spaced Name", "mismatched", "\"x'"},
      {"Spaced Name", "single", "'"},
      {"Spaced Name", "more", "yes"},  // a section given twice reads as one
      {"Spaced Name", "; comment", std::nullopt},
      {"Spaced Name", "noequals", std::nullopt},
      {"Spaced Name", "orphan", std::nullopt},
      {"", "orphan", std::nullopt},
      {"unclosed", "u", "1"},
      {"\xE9t\xE9", "K", "accented"},  // code page 1252 letters fold
  };
  for (const auto& r : rows) EXPECT_EQ(doc.Value(r.section, r.key), r.value) << r.section << "/" << r.key;
}

TEST(IniDocument, EditsLandBesideTheirSectionAndTouchNothingElse) {
  struct Row {
    const char* before;
    const char* section;
    const char* key;
    const char* value;  // null: delete the key; key null: delete the section
    const char* after;
  };
  // New lines take the ending the text already uses, or CRLF when it is empty. A new key goes
  // after the last entry of the section's first block, before blank lines and comments; an
  // existing key is changed wherever it stands. Replacing a value drops everything after '=', so "
  // ;tail" goes but "x " keeps its space. Deleting removes duplicate keys, or all blocks of the
  // section.
  const Row rows[] = {
      {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"[A]\r\n;c\r\nx = 1 ;tail\r\n\r\n[B]\r\n", "a", "X", "9", "[A]\r\n;c\r\nx =9\r\n\r\n[B]\r\n"},
      {"[A]\n\n;c\n[B]\n", "A", "n", "1", "[A]\nn=1\n\n;c\n[B]\n"},
      {"[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A", "w", "4", "[A]\nx=1\nw=4\n[B]\ny=2\n[a]\nz=3\n"},
      {"[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A", "z", "5", "[A]\nx=1\n[B]\ny=2\n[a]\nz=5\n"},
      {"[A]\nx=1\nx=2\ny=3\n", "A", "x", nullptr, "[A]\ny=3\n"},
      {"[A]\nx=1\n", "A", "missing", nullptr, "[A]\nx=1\n"},
      {";top\n[A]\nx=1\n;in A\n[B]\ny=2\n[A]\nz=3\n", "a", nullptr, nullptr, ";top\n[B]\ny=2\n"},
  };
  for (const auto& r : rows) {
    IniDocument doc = IniDocument::Parse(r.before);
    // The key is tested first because a section deletion leaves the value null as well.
    if (!r.key) {
      doc.DeleteSection(r.section);
    } else if (!r.value) {
      doc.DeleteKey(r.section, r.key);
    } else {
      doc.Set(r.section, r.key, r.value);
    }
    EXPECT_EQ(doc.Serialize(), r.after) << r.before;
  }
}

}  // namespace
