// The shell store as the options pages read and write it: by id, with nothing done while there is no
// store. UI thread only.
#pragma once

#include "framework/cstring.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"

namespace optionsstore {

using namespace shellid;

inline int Int(WORD id) {
  const CPropertyStore* store = GetShellStore();
  return store != nullptr ? store->GetInt(id) : 0;
}
inline CString Str(WORD id) {
  const CPropertyStore* store = GetShellStore();
  const char* text = store != nullptr ? store->GetString(id) : nullptr;
  return text != nullptr ? text : "";
}
inline void SetInt(void* sender, WORD id, int value) {
  if (CPropertyStore* store = GetShellStore()) store->SetInt(sender, id, value);
}
inline void SetInt(void* sender, WORD id, bool value) { SetInt(sender, id, value ? 1 : 0); }
inline void SetStr(void* sender, WORD id, LPCSTR text) {
  if (CPropertyStore* store = GetShellStore()) store->SetString(sender, id, text);
}

}  // namespace optionsstore
