// Outside text reaches the code page conversions from files, X11 and peers: whatever the bytes, the
// conversions must stay in bounds and keep their round-trip promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Any 1252 text survives UTF-8 and UTF-16.
  if (qz::Utf8ToCp1252(qz::Cp1252ToUtf8(bytes)) != bytes) std::abort();
  if (qz::Utf16ToCp1252(qz::Cp1252ToUtf16(bytes)) != bytes) std::abort();
  // Any bytes taken as UTF-8 convert without fault, and folding is idempotent.
  std::string ansi = qz::Utf8ToCp1252(bytes);
  std::u16string wide = qz::Utf8ToUtf16(bytes);
  (void)qz::Utf16ToUtf8(wide);
  if (qz::FoldCp1252(qz::FoldCp1252(ansi)) != qz::FoldCp1252(ansi)) std::abort();
  if (qz::CompareNoCase1252(ansi, qz::UpperCp1252(ansi)) != 0) std::abort();
  return 0;
}
