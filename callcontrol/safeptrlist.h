// CSafePtrList: a singly linked list of object pointers with its own lock, shared between the UI
// thread and the back ends' callback threads. The list does not own the objects.
//
// Every operation takes the list's lock for its whole duration. A walk with GetHead/GetNext locks per
// step; a position names a node, and GetNext checks that the node is still in the list, so a walk that
// races a Remove ends early instead of touching a freed node. A relay that must see one consistent
// list walks a Snapshot and calls into the objects holding no lock; one that must keep the objects
// from leaving the list meanwhile (a relay from a back-end thread while the UI thread destroys a video
// object) uses ForEach or the Find...Then forms, which call under the lock. The lock is recursive, so
// an object called under it may use the same list.
//
// The lists of video objects hold CVideoControl pointers (as void*, converted from CVideoControl*).
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/wintypes.h"

class CVideoControl;

class CSafePtrList {
 public:
  struct Node;
  using Position = Node*;

  CSafePtrList() = default;
  CSafePtrList(const CSafePtrList&) = delete;
  CSafePtrList& operator=(const CSafePtrList&) = delete;
  ~CSafePtrList();

  // 1, or 0 when no node could be allocated.
  BOOL AddTail(void* item);
  // Unlinks and frees the first node holding the pointer; 0 when there is none.
  BOOL Remove(void* item);
  // The first pointer and the position of the next node (null at the end); null and null when
  // empty. The output may be null.
  void* GetHead(Position* next) const;
  // The pointer at the position and the position advanced; null and null for a null position or one
  // whose node has left the list.
  void* GetNext(Position* position) const;
  // The pointer when the list holds it, else null.
  void* Find(const void* item) const;
  std::vector<void*> Snapshot() const;

  // Lists of video objects: the first object whose name equals the text (byte-wise, case-sensitive),
  // or whose state word has bit 31 set; null when none.
  CVideoControl* FindByName(LPCSTR name) const;
  CVideoControl* FindActive() const;
  // The same, calling `use` with the object under the list's lock; false when none was found.
  bool FindByNameThen(LPCSTR name, const std::function<void(CVideoControl&)>& use) const;
  bool FindActiveThen(const std::function<void(CVideoControl&)>& use) const;
  // Calls `use` with every pointer in list order, under the list's lock.
  void ForEach(const std::function<void(void*)>& use) const;

 private:
  CVideoControl* FindVideoLocked(const std::function<bool(const CVideoControl&)>& match) const;

  Node* head_ = nullptr;
  mutable std::recursive_mutex mutex_;
};
