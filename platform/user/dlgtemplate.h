// The dialog manager's reader of dialog templates (standard and extended), bounded by the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace qz::user {

// A class, menu or title field: absent, an ordinal, or a name (code page 1252).
struct TemplateName {
  bool present = false;
  bool isOrdinal = false;
  WORD ordinal = 0;
  std::string text;
};

struct TemplateItem {
  DWORD helpId = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  TemplateName windowClass;
  TemplateName title;
  std::vector<BYTE> creationData;  // the bytes after the size word
};

struct DialogTemplateInfo {
  bool extended = false;
  DWORD helpId = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  TemplateName menu;
  TemplateName windowClass;
  std::string title;
  bool hasFont = false;
  WORD pointSize = 0;
  WORD weight = 0;
  BYTE italic = 0;
  BYTE charset = 0;
  std::string face;
  std::vector<TemplateItem> items;
};

// Largest template the address-only forms read.
inline constexpr size_t kMaxDialogTemplateBytes = 256 * 1024;

// Reads a template from `size` bytes; false (nothing read past them) when it is truncated, claims more
// than it holds, or a field is malformed.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo& out);

// The class name of a predefined class ordinal (0x80 "BUTTON" ... 0x85 "COMBOBOX"); null for others.
const char* PredefinedClassName(WORD ordinal);

}  // namespace qz::user
