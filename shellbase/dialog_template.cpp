/*
 * Loads the offsets of a dialog template's items and hands out pointers into the resource bytes
 * themselves. A walk must start with GetFirstItem, which sets remaining_; until then GetNextItem
 * answers null. Item pointers passed back in are checked through IndexOf, which refuses them once
 * Free has run.
 */
#include "shellbase/dialog_template.h"

#include <algorithm>

#include "shellbase/dialog_template_layout.h"
#include "framework/winapp.h"
#include "resources/resourceapi.h"

CDialogTemplate::~CDialogTemplate() { Free(); }

BOOL CDialogTemplate::Load(UINT templateId) {
  Free();
  // MAKEINTRESOURCEA keeps only the low word, so a larger id would name another dialog.
  if (templateId == 0 || templateId > 0xFFFF) return FALSE;
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(templateId), RT_DIALOG);
  if (!found) return FALSE;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  DWORD size = SizeofResource(module, found);
  if (!bytes) return FALSE;
  auto layout = qz::shell::ReadDialogTemplateLayout({bytes, size});
  if (!layout) return FALSE;
  data_ = bytes;
  extended_ = layout->extended;
  items_ = std::move(layout->items);
  return TRUE;
}

void CDialogTemplate::Free() {
  data_ = nullptr;
  extended_ = false;
  items_.clear();
  remaining_ = 0;
}

const void* CDialogTemplate::GetFirstItem() {
  if (!data_ || items_.empty()) return nullptr;
  remaining_ = items_.size() - 1;
  return data_ + items_[0];
}

const void* CDialogTemplate::GetNextItem(const void* item) {
  if (remaining_ == 0) return nullptr;
  int index = IndexOf(item);
  if (index < 0 || static_cast<size_t>(index) + 1 >= items_.size()) return nullptr;
  --remaining_;
  return data_ + items_[static_cast<size_t>(index) + 1];
}

int CDialogTemplate::IndexOf(const void* item) const {
  if (!data_ || !item) return -1;
  const auto* p = static_cast<const uint8_t*>(item);
  if (p < data_) return -1;
  auto offset = static_cast<size_t>(p - data_);
  // Offsets are stored in template order and so ascend, as the binary search needs. A pointer into
  // the middle of an item is refused.
  auto it = std::lower_bound(items_.begin(), items_.end(), offset);
  if (it == items_.end() || *it != offset) return -1;
  return static_cast<int>(it - items_.begin());
}

WORD CDialogTemplate::ItemWord(const void* item, int standardWord, int extendedWord) const {
  if (IndexOf(item) < 0) return 0;
  // Word 8 is byte 16, the id of a standard item; an extended item has it in word 10, byte 20.
  const auto* p = static_cast<const uint8_t*>(item) + 2 * (extended_ ? extendedWord : standardWord);
  return static_cast<WORD>(p[0] | (p[1] << 8));
}
