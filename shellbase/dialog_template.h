// CDialogTemplate: reads the layout of a dialog template of the resource module without making a
// dialog from it: the header's position and size, then each item's id, position and size.
//
// Both Win32 layouts are read (a template is extended when its second word is 0xFFFF). Load checks the
// whole template against the resource's size first, so a truncated or overstated template is refused
// and no read goes past the resource.
//
// Threading: one thread at a time per object.
#pragma once

#include <cstdint>
#include <vector>

#include "base/wintypes.h"

class CDialogTemplate {
 public:
  CDialogTemplate() = default;
  ~CDialogTemplate();
  CDialogTemplate(const CDialogTemplate&) = delete;
  CDialogTemplate& operator=(const CDialogTemplate&) = delete;

  // Finds dialog `templateId` in the framework's resource module and reads its layout: 1 on success, 0
  // when it is missing or malformed. A template loaded before is forgotten first.
  BOOL Load(UINT templateId);
  // Forgets the template and the count of items (the resource itself stays with its module).
  void Free();

  // The template's start, from which the caller reads the dialog's position and size; null when
  // nothing is loaded.
  const void* GetHeader() const { return data_; }
  // The first item, or null when the template has none; it restarts the count of items not returned.
  const void* GetFirstItem();
  // The item after `item`, or null when every item has been returned.
  const void* GetNextItem(const void* item);

  // The item's 16-bit values; 0 for a pointer that is not an item of the loaded template.
  WORD GetItemId(const void* item) const { return ItemWord(item, 8, 10); }
  WORD GetItemX(const void* item) const { return ItemWord(item, 4, 6); }
  WORD GetItemY(const void* item) const { return ItemWord(item, 5, 7); }
  WORD GetItemWidth(const void* item) const { return ItemWord(item, 6, 8); }
  WORD GetItemHeight(const void* item) const { return ItemWord(item, 7, 9); }

 private:
  WORD ItemWord(const void* item, int standardWord, int extendedWord) const;
  int IndexOf(const void* item) const;

  const uint8_t* data_ = nullptr;
  bool extended_ = false;
  std::vector<size_t> items_;  // item offsets, checked at Load
  size_t remaining_ = 0;       // items not yet returned
};
