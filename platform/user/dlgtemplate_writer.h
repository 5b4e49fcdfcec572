// A dialog template written in memory, for modules and dialogs that have no resources: the dialog's
// header with its caption and font, then each item on its DWORD boundary with a predefined class
// (0x0080 button, 0x0081 edit, 0x0082 static, 0x0083 list box, 0x0085 combo box) and its text.
#pragma once

#include <cstring>
#include <vector>

#include "user/dialogs.h"

namespace qz::user {

class DialogTemplateWriter {
 public:
  static constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kListBox = 0x0083, kComboBox = 0x0085;

  void Dialog(const char* caption, short cx, short cy, WORD items) {
    Put(DLGTEMPLATE{DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, items, 0, 0, cx, cy});
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the dialog class
    Text(caption);
    words_.push_back(8);
    Text("MS Sans Serif");
  }
  void Item(WORD atom, DWORD style, short x, short y, short cx, short cy, WORD id, const char* text) {
    if (words_.size() % 2 != 0) words_.push_back(0);
    Put(DLGITEMTEMPLATE{WS_CHILD | WS_VISIBLE | style, 0, x, y, cx, cy, id});
    words_.push_back(0xFFFF);
    words_.push_back(atom);
    Text(text);
    words_.push_back(0);  // no creation data
  }
  LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(words_.data()); }

 private:
  void Text(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) words_.push_back(static_cast<BYTE>(*p));
    words_.push_back(0);
  }
  template <class T>
  void Put(const T& record) {
    const size_t at = words_.size();
    words_.resize(at + sizeof record / 2);
    std::memcpy(&words_[at], &record, sizeof record);
  }
  std::vector<WORD> words_;
};

}  // namespace qz::user
