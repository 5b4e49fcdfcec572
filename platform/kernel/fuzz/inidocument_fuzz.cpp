// INI files come from installers, users and other programs: whatever their bytes, parsing keeps the
// text intact, and an edit reads back as written without disturbing the rest.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/inidocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qz::IniDocument doc = qz::IniDocument::Parse(text);
  if (doc.Serialize() != text) std::abort();
  for (const auto& section : doc.SectionNames()) {
    for (const auto& key : doc.KeyNames(section)) {
      if (!doc.Value(section, key)) std::abort();
    }
    (void)doc.Entries(section);
  }
  doc.Set("Fuzz", "key", "value");
  qz::IniDocument again = qz::IniDocument::Parse(doc.Serialize());
  if (again.Value("fuzz", "KEY") != "value") std::abort();
  again.DeleteKey("Fuzz", "key");
  if (again.Value("Fuzz", "key")) std::abort();
  again.DeleteSection("Fuzz");
  if (!again.KeyNames("Fuzz").empty()) std::abort();
  return 0;
}
