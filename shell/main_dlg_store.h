// The shell properties as the main dialog's files read and write them: no store reads as `fallback`,
// and a write without one is dropped.
#pragma once

#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace maindlg {

inline int ShellInt(WORD id, int fallback = 0) {
  CPropertyStore* store = GetShellStore();
  return store ? store->GetInt(id) : fallback;
}

inline void SetShellInt(void* sender, WORD id, int value) {
  if (CPropertyStore* store = GetShellStore()) store->SetInt(sender, id, value);
}

}  // namespace maindlg
