#include "shellbase/dialog_template_layout.h"

namespace qz::shell {
namespace {

// A read cursor that fails, instead of reading, past the end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> b) : b_(b) {}
  size_t pos() const { return pos_; }
  bool Seek(size_t at) {
    if (at > b_.size()) return false;
    pos_ = at;
    return true;
  }
  bool Skip(size_t n) { return n <= b_.size() - pos_ && Seek(pos_ + n); }
  std::optional<uint16_t> Word() {
    if (b_.size() - pos_ < 2) return std::nullopt;
    uint16_t v = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  // A zero-terminated UTF-16 string, terminator included.
  bool SkipString() {
    for (;;) {
      auto w = Word();
      if (!w) return false;
      if (*w == 0) return true;
    }
  }
  // A field that is 0 (empty), 0xFFFF and an ordinal, or a string.
  bool SkipSzOrOrd() {
    if (b_.size() - pos_ < 2) return false;
    uint16_t first = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
    if (first == 0xFFFF) return Skip(4);
    return SkipString();
  }
  bool AlignTo4() { return Seek((pos_ + 3) & ~size_t{3}); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::optional<DialogTemplateLayout> ReadDialogTemplateLayout(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  DialogTemplateLayout layout;
  // A standard template's style may hold 0xFFFF in its high word: only the version says "extended".
  layout.extended = bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
  const size_t headerSize = layout.extended ? kExtendedHeaderSize : kStandardHeaderSize;
  if (bytes.size() < headerSize) return std::nullopt;
  const uint32_t style = U32(bytes, layout.extended ? 12 : 0);
  const size_t countAt = layout.extended ? 16 : 8;
  const uint16_t count = static_cast<uint16_t>(bytes[countAt] | (bytes[countAt + 1] << 8));

  Cursor c(bytes);
  c.Seek(headerSize);
  if (!c.SkipSzOrOrd() || !c.SkipSzOrOrd() || !c.SkipSzOrOrd()) return std::nullopt;  // menu, class, title
  if (style & kDsSetFont) {
    if (!c.Skip(layout.extended ? 6 : 2) || !c.SkipString()) return std::nullopt;  // size [weight italic charset], face
  }
  const size_t itemSize = layout.extended ? kExtendedItemSize : kStandardItemSize;
  // Each item takes at least its fixed part and three words (class, title, creation-data size).
  if (count > (bytes.size() - c.pos()) / (itemSize + 6)) return std::nullopt;
  layout.items.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    if (!c.AlignTo4()) return std::nullopt;
    size_t item = c.pos();
    if (!c.Skip(itemSize) || !c.SkipSzOrOrd() || !c.SkipSzOrOrd()) return std::nullopt;  // class, title
    auto extra = c.Word();
    if (!extra || !c.Skip(*extra)) return std::nullopt;
    layout.items.push_back(item);
  }
  return layout;
}

}  // namespace qz::shell
