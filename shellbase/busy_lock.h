// A scoped guard that marks the program busy while a long operation runs on the UI thread, through the
// shell properties BusyState0 to BusyState9 (one per level). A shared holder marks the current level busy
// while it lives; an exclusive holder (a modal sheet that runs long work of its own) opens the next level,
// so that its work marks only that level.
//
// The level stays within 0..9: an exclusive lock opened at level 9 does not raise it, and its destruction
// does not lower it. A shared lock belongs to the level it was created at and, when destroyed, lowers
// that level's count and writes that level's property even when an exclusive lock opened or closed in
// between, so a level's count is always the number of its live shared holders.
//
// Properties are written through the shell store (shell_store.h), so their observers run inside the
// constructor or destructor; with no store set, the counts are kept and nothing is written.
//
// Threading: UI thread only; no synchronisation.
#pragma once

#include "base/wintypes.h"

class CBusyLock {
 public:
  static constexpr int kLevels = 10;
  // The id of level 0's property; level n's is this plus n.
  static constexpr WORD kFirstStateProperty = 1200;

  // owner: passed as the sender of the property writes. exclusive: open a new level instead of holding
  // the current one.
  CBusyLock(void* owner, BOOL exclusive);
  virtual ~CBusyLock();
  CBusyLock(const CBusyLock&) = delete;
  CBusyLock& operator=(const CBusyLock&) = delete;

  // The id of the current level's property: the one an exclusive holder watches to learn whether work
  // inside its level is running.
  static int GetStateProperty();

 private:
  void* m_pOwner;
  BOOL m_bExclusive;
  // Shared: the level it holds. Exclusive: the level it opened, or -1 when it could not raise the level.
  int m_nLevel;
};
