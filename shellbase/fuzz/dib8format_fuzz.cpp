// The skin's picture files and bitmap resources come from outside the program. Whatever the bytes, a
// picture is refused or its header and pixels are exactly as large as its sizes say, read from inside
// the input after the colour table.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shellbase/dib8format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::shell;
  auto check = [](const Dib8& d) {
    if (d.header.size() != kDib8HeaderSize) std::abort();
    int32_t w, h;
    std::memcpy(&w, d.header.data() + 4, 4);
    std::memcpy(&h, d.header.data() + 8, 4);
    if (w <= 0 || h <= 0 || d.pixels.size() != Dib8RowLength(w) * static_cast<size_t>(h)) std::abort();
  };
  Dib8 file;
  auto read = [&](uint64_t offset, void* out, size_t n) {
    if (offset > size || n > size - offset) return false;
    std::memcpy(out, data + offset, n);
    return true;
  };
  if (ReadDib8File(read, file)) {
    check(file);
    // The pixels come from after the colour table, never from the headers or the table.
    uint32_t offset, used;
    std::memcpy(&offset, data + 10, 4);
    std::memcpy(&used, data + 14 + 32, 4);
    if (offset < 14 + kDib8InfoSize + size_t{used ? used : 256} * 4) std::abort();
  }
  Dib8 resource;
  if (ReadDib8Resource(data, size, resource)) check(resource);
  return 0;
}
