// Dialog templates: the standard layout (DLGTEMPLATE and DLGITEMTEMPLATE) and the extended one
// (signature 0xFFFF), every field read through a cursor that refuses to pass the end.
#include <cstring>
#include <string>
#include <vector>
#include <cstring>

#include "base/codepage.h"
#include "user/dlgtemplate.h"
#include "user/dialogs.h"

namespace qz::user {
namespace {

class Cursor {
 public:
  Cursor(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }

  template <typename T>
  T Read() {
    T v{};
    if (!ok_ || size_ - pos_ < sizeof(T)) {
      ok_ = false;
      return v;
    }
    memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  // Items start on a 4-byte boundary from the template's start.
  void AlignDword() {
    const size_t aligned = (pos_ + 3) & ~static_cast<size_t>(3);
    if (aligned > size_) {
      // Padding after the last item may be absent; only a field read past the end fails.
      pos_ = size_;
      return;
    }
    pos_ = aligned;
  }
  // A zero-terminated UTF-16 string.
  std::string String() {
    std::u16string wide;
    for (;;) {
      const auto c = Read<char16_t>();
      if (!ok_) return {};
      if (c == 0) break;
      wide.push_back(c);
    }
    return Utf16ToCp1252(wide);
  }
  // 0x0000: none; 0xFFFF then an ordinal; else a string.
  TemplateName NameOrOrdinal() {
    TemplateName n;
    const auto first = Read<WORD>();
    if (!ok_ || first == 0) return n;
    n.present = true;
    if (first == 0xFFFF) {
      n.isOrdinal = true;
      n.ordinal = Read<WORD>();
      return n;
    }
    pos_ -= sizeof(WORD);
    n.text = String();
    return n;
  }
  bool Bytes(size_t count, std::vector<BYTE>& out) {
    if (!ok_ || size_ - pos_ < count) {
      ok_ = false;
      return false;
    }
    out.assign(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return true;
  }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

const char* PredefinedClassName(WORD ordinal) {
  switch (ordinal) {
    case 0x80:
      return "BUTTON";
    case 0x81:
      return "EDIT";
    case 0x82:
      return "STATIC";
    case 0x83:
      return "LISTBOX";
    case 0x84:
      return "SCROLLBAR";
    case 0x85:
      return "COMBOBOX";
    default:
      return nullptr;
  }
}

bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo& out) {
  out = DialogTemplateInfo{};
  if (!data) return false;
  Cursor c(static_cast<const BYTE*>(data), size);
  const auto version = c.Read<WORD>();
  const auto signature = c.Read<WORD>();
  if (!c.ok()) return false;
  out.extended = version == 1 && signature == 0xFFFF;
  WORD count = 0;
  if (out.extended) {
    out.helpId = c.Read<DWORD>();
    out.exStyle = c.Read<DWORD>();
    out.style = c.Read<DWORD>();
  } else {
    Cursor again(static_cast<const BYTE*>(data), size);
    c = again;
    out.style = c.Read<DWORD>();
    out.exStyle = c.Read<DWORD>();
  }
  count = c.Read<WORD>();
  out.x = c.Read<short>();
  out.y = c.Read<short>();
  out.cx = c.Read<short>();
  out.cy = c.Read<short>();
  out.menu = c.NameOrOrdinal();
  out.windowClass = c.NameOrOrdinal();
  // The title is a plain string; an ordinal there is malformed.
  const TemplateName title = c.NameOrOrdinal();
  if (title.isOrdinal) return false;
  out.title = title.text;
  if (out.style & (DS_SETFONT | DS_SHELLFONT)) {
    out.hasFont = true;
    out.pointSize = c.Read<WORD>();
    if (out.extended) {
      out.weight = c.Read<WORD>();
      out.italic = c.Read<BYTE>();
      out.charset = c.Read<BYTE>();
    }
    out.face = c.String();
  }
  if (!c.ok()) return false;
  // Each item takes at least 24 bytes: a count beyond what the bytes can hold is refused before any
  // allocation.
  if (static_cast<size_t>(count) * 24 > size) return false;
  out.items.reserve(count);
  for (WORD i = 0; i < count; ++i) {
    c.AlignDword();
    TemplateItem item;
    if (out.extended) {
      item.helpId = c.Read<DWORD>();
      item.exStyle = c.Read<DWORD>();
      item.style = c.Read<DWORD>();
    } else {
      item.style = c.Read<DWORD>();
      item.exStyle = c.Read<DWORD>();
    }
    item.x = c.Read<short>();
    item.y = c.Read<short>();
    item.cx = c.Read<short>();
    item.cy = c.Read<short>();
    item.id = out.extended ? c.Read<DWORD>() : c.Read<WORD>();
    item.windowClass = c.NameOrOrdinal();
    item.title = c.NameOrOrdinal();
    if (!item.windowClass.present) return false;
    const auto extra = c.Read<WORD>();
    if (!c.ok()) return false;
    // In the standard layout the size word counts itself.
    size_t dataBytes = extra;
    if (!out.extended && dataBytes >= sizeof(WORD)) dataBytes -= sizeof(WORD);
    if (!c.Bytes(dataBytes, item.creationData)) return false;
    out.items.push_back(std::move(item));
  }
  return c.ok();
}

}  // namespace qz::user
