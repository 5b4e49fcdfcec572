/*
 * Keeps item pointers in a chain of heap nodes hanging from one head pointer. Apart from
 * destruction, the chain is walked under one mutex; nodes are allocated before it is taken and, on
 * removal, freed after it is released. The searches for video objects share one matching walk that
 * expects its caller to hold the lock already.
 */
#include "safeptrlist.h"

#include <new>

#include "videocontrol.h"

struct CSafePtrList::Node {
  void* item;
  Node* next;
};

// Takes no lock, so no other thread may still be using the list. The items themselves are left
// alone.
CSafePtrList::~CSafePtrList() {
  Node* n = head_;
  while (n != nullptr) {
    Node* next = n->next;
    delete n;
    n = next;
  }
}

BOOL CSafePtrList::AddTail(void* item) {
  Node* node = new (std::nothrow) Node{item, nullptr};
  if (node == nullptr) {
    return FALSE;
  }
  std::lock_guard lock(mutex_);
  // link addresses the pointer that will hold the new node: head_ itself when the list is empty,
  // otherwise the last node's next, so the empty list needs no case of its own.
  Node** link = &head_;
  while (*link != nullptr) {
    link = &(*link)->next;
  }
  *link = node;
  return TRUE;
}

BOOL CSafePtrList::Remove(void* item) {
  Node* found = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (Node** link = &head_; *link != nullptr; link = &(*link)->next) {
      if ((*link)->item == item) {
        found = *link;
        *link = found->next;
        break;
      }
    }
  }
  delete found;
  return found != nullptr;
}

void* CSafePtrList::GetHead(Position* next) const {
  std::lock_guard lock(mutex_);
  if (next != nullptr) {
    *next = head_ != nullptr ? head_->next : nullptr;
  }
  return head_ != nullptr ? head_->item : nullptr;
}

void* CSafePtrList::GetNext(Position* position) const {
  if (position == nullptr) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  // The caller's position may name a freed node, so it is compared against the live nodes and not
  // dereferenced until one matches.
  Node* wanted = *position;
  for (Node* n = head_; n != nullptr && wanted != nullptr; n = n->next) {
    if (n == wanted) {
      *position = n->next;
      return n->item;
    }
  }
  *position = nullptr;
  return nullptr;
}

void* CSafePtrList::Find(const void* item) const {
  std::lock_guard lock(mutex_);
  for (Node* n = head_; n != nullptr; n = n->next) {
    if (n->item == item) {
      return n->item;
    }
  }
  return nullptr;
}

std::vector<void*> CSafePtrList::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<void*> out;
  for (Node* n = head_; n != nullptr; n = n->next) {
    out.push_back(n->item);
  }
  return out;
}

CVideoControl* CSafePtrList::FindVideoLocked(const std::function<bool(const CVideoControl&)>& match) const {
  for (Node* n = head_; n != nullptr; n = n->next) {
    // The cast is right only for items stored as void* made from a CVideoControl*; a pointer to a
    // derived class with another base in front would give a wrong address.
    auto* video = static_cast<CVideoControl*>(n->item);
    if (video != nullptr && match(*video)) {
      return video;
    }
  }
  return nullptr;
}

CVideoControl* CSafePtrList::FindByName(LPCSTR name) const {
  std::lock_guard lock(mutex_);
  return FindVideoLocked([name](const CVideoControl& v) { return v.HasName(name); });
}

CVideoControl* CSafePtrList::FindActive() const {
  std::lock_guard lock(mutex_);
  return FindVideoLocked([](const CVideoControl& v) { return v.IsActive(); });
}

bool CSafePtrList::FindByNameThen(LPCSTR name, const std::function<void(CVideoControl&)>& use) const {
  std::lock_guard lock(mutex_);
  CVideoControl* video = FindVideoLocked([name](const CVideoControl& v) { return v.HasName(name); });
  if (video != nullptr) {
    use(*video);
  }
  return video != nullptr;
}

bool CSafePtrList::FindActiveThen(const std::function<void(CVideoControl&)>& use) const {
  std::lock_guard lock(mutex_);
  CVideoControl* video = FindVideoLocked([](const CVideoControl& v) { return v.IsActive(); });
  if (video != nullptr) {
    use(*video);
  }
  return video != nullptr;
}

void CSafePtrList::ForEach(const std::function<void(void*)>& use) const {
  std::lock_guard lock(mutex_);
  for (Node* n = head_; n != nullptr; n = n->next) {
    use(n->item);
  }
}
