#include "shellbase/busy_lock.h"

#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"

namespace {

DWORD s_counts[CBusyLock::kLevels];  // live shared holders per level
int s_nLevel = 0;

void WriteState(void* owner, int level, int value) {
  if (CPropertyStore* store = GetShellStore()) {
    store->SetInt(owner, static_cast<WORD>(CBusyLock::kFirstStateProperty + level), value);
  }
}

}  // namespace

CBusyLock::CBusyLock(void* owner, BOOL exclusive) : m_pOwner(owner), m_bExclusive(exclusive), m_nLevel(-1) {
  if (m_bExclusive) {
    if (s_nLevel < kLevels - 1) m_nLevel = ++s_nLevel;
    return;
  }
  m_nLevel = s_nLevel;
  if (++s_counts[m_nLevel] == 1) WriteState(m_pOwner, m_nLevel, 1);
}

CBusyLock::~CBusyLock() {
  if (m_bExclusive) {
    // Only a lock that raised the level lowers it. The level's count is left to its shared holders:
    // those still alive lower it themselves.
    if (m_nLevel > 0 && s_nLevel > 0) --s_nLevel;
    return;
  }
  if (s_counts[m_nLevel] > 0 && --s_counts[m_nLevel] == 0) WriteState(m_pOwner, m_nLevel, 0);
}

int CBusyLock::GetStateProperty() { return kFirstStateProperty + s_nLevel; }
