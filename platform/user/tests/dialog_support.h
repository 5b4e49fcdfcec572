// Dialog tests' helpers: templates written field by field in the standard and extended layouts, a
// message pump, and a parent that records the notifications it gets.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "gdi/gdi.h"
#include "user/dialogs.h"
#include "user/userinput.h"

// Serialises dialog templates into raw bytes and adds small tools for comparing rectangles and
// moving messages. A caller describes controls as TemplateWriter::Item values, usually through
// Control, and Build writes header and items in the layout fixed at construction. The byte vector
// promises no DWORD alignment, so AlignedTemplate copies it into DWORD storage before it is used
// as a template pointer.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace dlgtest {

// Writes a template's bytes in order; items go on 4-byte boundaries.
class TemplateWriter {
 public:
  explicit TemplateWriter(bool extended) : extended_(extended) {}

  struct Item {
    DWORD style = WS_VISIBLE;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    WORD classOrdinal = 0;  // 0x80.. or 0 for classText
    std::string classText;
    std::string title;
    bool titleOrdinal = false;
    WORD titleId = 0;
    std::vector<BYTE> data;
  };

  // Dialog header. `font` empty means no DS_SETFONT.
  std::vector<BYTE> Build(DWORD style, short x, short y, short cx, short cy, const std::string& title,
                          const std::vector<Item>& items, const std::string& face = "", WORD points = 8,
                          const std::string& className = "") const {
    std::vector<BYTE> b;
    if (!face.empty()) style |= DS_SETFONT;
    if (extended_) {
      // The word 1 followed by 0xFFFF marks the extended layout. These fields put the item count
      // at byte 16, against byte 8 in the standard layout.
      Word(b, 1);
      Word(b, 0xFFFF);
      Dword(b, 0x1234);  // help id
      Dword(b, 0);       // extended style
      Dword(b, style);
    } else {
      Dword(b, style);
      Dword(b, 0);
    }
    Word(b, static_cast<WORD>(items.size()));
    Word(b, static_cast<WORD>(x));
    Word(b, static_cast<WORD>(y));
    Word(b, static_cast<WORD>(cx));
    Word(b, static_cast<WORD>(cy));
    Word(b, 0);  // no menu
    if (className.empty())
      Word(b, 0);
    else
      Wide(b, className);
    Wide(b, title);
    if (!face.empty()) {
      Word(b, points);
      if (extended_) {
        Word(b, 700);    // weight
        b.push_back(1);  // italic
        b.push_back(0);  // charset
      }
      Wide(b, face);
    }
    // Padding is counted from the start of the buffer and comes before an item, never after the
    // last one. A 26-byte header gets two zero bytes, so the first item starts at 28.
    for (const Item& it : items) {
      while (b.size() % 4) b.push_back(0);
      // The two layouts store style and extended style in opposite orders.
      if (extended_) {
        Dword(b, 0);  // help id
        Dword(b, it.exStyle);
        Dword(b, it.style);
      } else {
        Dword(b, it.style);
        Dword(b, it.exStyle);
      }
      Word(b, static_cast<WORD>(it.x));
      Word(b, static_cast<WORD>(it.y));
      Word(b, static_cast<WORD>(it.cx));
      Word(b, static_cast<WORD>(it.cy));
      // The standard layout has only a word for the id, so 0x12345 is stored as 0x2345.
      if (extended_)
        Dword(b, it.id);
      else
        Word(b, static_cast<WORD>(it.id));
      if (it.classOrdinal) {
        Word(b, 0xFFFF);
        Word(b, it.classOrdinal);
      } else {
        Wide(b, it.classText);
      }
      if (it.titleOrdinal) {
        Word(b, 0xFFFF);
        Word(b, it.titleId);
      } else {
        Wide(b, it.title);
      }
      if (extended_) {
        Word(b, static_cast<WORD>(it.data.size()));
      } else {
        // The standard size word counts itself: three data bytes are written as 5 here but as 3 in
        // the extended layout. Without data both write 0.
        Word(b, static_cast<WORD>(it.data.empty() ? 0 : it.data.size() + 2));
      }
      b.insert(b.end(), it.data.begin(), it.data.end());
    }
    return b;
  }

  static void Word(std::vector<BYTE>& b, WORD v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
  }
  static void Dword(std::vector<BYTE>& b, DWORD v) {
    Word(b, static_cast<WORD>(v));
    Word(b, static_cast<WORD>(v >> 16));
  }
  // Widens each byte to one UTF-16 unit and ends with a zero word. Reading through unsigned char
  // keeps 0xE9 as 0x00E9 instead of sign-extending it.
  static void Wide(std::vector<BYTE>& b, const std::string& s) {
    for (unsigned char c : s) Word(b, c);
    Word(b, 0);
  }

 private:
  bool extended_;
};

// Templates are read from DWORD-aligned memory.
struct AlignedTemplate {
  std::vector<DWORD> words;
  // Rounds up to whole DWORDs and adds a zero one: 26 bytes take 7 + 1.
  explicit AlignedTemplate(const std::vector<BYTE>& bytes) : words((bytes.size() + 3) / 4 + 1, 0) {
    memcpy(words.data(), bytes.data(), bytes.size());
  }
  // The pointer is valid only while this object lives.
  LPCDLGTEMPLATEA get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(words.data()); }
};

inline void Pump() {
  MSG msg;
  // The cap ends the loop even if a window keeps producing messages.
  for (int i = 0; i < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// With cls 0 the item's class comes from classText, which the caller fills in afterwards.
inline TemplateWriter::Item Control(WORD cls, DWORD id, DWORD style, short x, short y, short cx, short cy,
                                    const std::string& title) {
  TemplateWriter::Item it;
  it.classOrdinal = cls;
  it.id = id;
  it.style = style | WS_VISIBLE | WS_CHILD;
  it.x = x;
  it.y = y;
  it.cx = cx;
  it.cy = cy;
  it.title = title;
  return it;
}

inline constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kScrollBar = 0x84,
                      kComboBox = 0x85;

inline MSG Key(HWND hwnd, WPARAM vk) { return MSG{hwnd, WM_KEYDOWN, vk, 1, 0, {0, 0}}; }

}  // namespace dlgtest
