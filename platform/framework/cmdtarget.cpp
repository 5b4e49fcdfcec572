/*
 * Finds the handler for a message or command by walking the chain of message maps, from the
 * object's most derived class to the root map defined here. GetMessageMap is virtual and picks the
 * start; each map's pfnGetBaseMap leads to the next. The first match wins, in table order within a
 * map.
 */
#include "framework/cmdtarget.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY kEntries[] = {{qz::afx::EntryKind::End, 0, 0, 0, 0, nullptr, nullptr}};
  // The null base getter is what ends every lookup's walk.
  static const AFX_MSGMAP kMap = {nullptr, &kEntries[0]};
  return &kMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT msg) const {
  using qz::afx::EntryKind;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->kind != EntryKind::End; ++e) {
      if (e->kind == EntryKind::Message && e->nMessage == msg) return e;
      // A registration that failed leaves 0, which must not catch WM_NULL.
      if (e->kind == EntryKind::Registered && *e->pnRegistered != 0 && *e->pnRegistered == msg) return e;
    }
  }
  return nullptr;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindCommandEntry(UINT nID, UINT nCode) const {
  return FindControlEntry(qz::afx::EntryKind::Command, nID, nCode);
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindControlEntry(qz::afx::EntryKind kind, UINT nID, UINT nCode) const {
  using qz::afx::EntryKind;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->kind != EntryKind::End; ++e) {
      // The id range is inclusive at both ends; a single-id entry has nID equal to nLastID.
      if (e->kind == kind && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID) return e;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
  const AFX_MSGMAP_ENTRY* e = FindCommandEntry(nID, static_cast<UINT>(nCode));
  if (!e) return FALSE;
  // The id travels as wParam, where CommandRangeThunk reads it. The thunk's result is dropped:
  // finding an entry is what counts as handled.
  e->pfn(this, WM_COMMAND, nID, 0);
  return TRUE;
}
