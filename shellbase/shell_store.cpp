/*
 * Keeps one bare pointer, replaced without locking or freeing the old store.
 */
#include "shellbase/shell_store.h"

namespace {
CPropertyStore* g_pShellStore = nullptr;
}

CPropertyStore* GetShellStore() { return g_pShellStore; }

void SetShellStore(CPropertyStore* store) { g_pShellStore = store; }
