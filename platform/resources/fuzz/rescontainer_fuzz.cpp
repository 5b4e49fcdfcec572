// Resource containers come from files beside the program and from the sections of binaries: whatever
// the bytes, parsing them, reading the string blocks and walking the version record found in them,
// parsing the menu templates and icon directories, and finding a section in them as an ELF file must stay in bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/versionrecord.h"
#include "resources/container.h"
#include "resources/elfsection.h"
#include "resources/iconfile.h"
#include "resources/menutemplate.h"

namespace {

void WalkRecord(std::span<const uint8_t> record) {
  static const char* const kQueries[] = {"\\", "\\VarFileInfo\\Translation",
                                         "\\StringFileInfo\\040904E4\\ProductVersion",
                                         "\\StringFileInfo\\040904E4\\FileVersion", "\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j"};
  for (const char* q : kQueries) {
    auto block = qz::ver::FindBlock(record, q);
    if (block && (block->end > record.size() || block->valueOffset + block->valueBytes > block->end)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (auto container = qz::res::ResourceContainer::Parse(bytes)) {
    for (const auto& entry : container->Entries()) {
      if (uint64_t{entry.offset} + entry.size > size) std::abort();
      auto span = container->Data(entry);
      if (entry.type.IsId() && entry.type.id() == kRtVersion) WalkRecord(span);
      if (entry.type.IsId() && (entry.type.id() == kRtIcon || entry.type.id() == kRtCursor)) {
        if (auto images = qz::res::ParseIconFile(span, entry.type.id() == kRtCursor)) {
          size_t pick = qz::res::PickIconImage(*images, 32, 32);
          if (pick >= images->size() || uint64_t{(*images)[pick].offset} + (*images)[pick].size > span.size())
            std::abort();
        }
      }
      if (entry.type.IsId() && entry.type.id() == kRtMenu) {
        auto menu = qz::res::ParseMenuTemplate(span);
        if (menu && menu->size() * 4 > span.size()) std::abort();
      }
      if (entry.type.IsId() && entry.type.id() == kRtString) {
        for (unsigned i = 0; i < qz::res::kStringsPerBlock; ++i) {
          auto text = qz::res::StringFromBlock(span, i);
          if (text && text->size() * 2 > span.size()) std::abort();
        }
      }
    }
  }
  WalkRecord(bytes);
  qz::res::ReadAt read = [&bytes](uint64_t offset, size_t length, uint8_t* out) {
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, length);
    return true;
  };
  if (auto place = qz::res::FindElfSection(read, bytes.size(), qz::res::kResourceSectionName)) {
    if (place->offset + place->size > bytes.size()) std::abort();
  }
  return 0;
}
