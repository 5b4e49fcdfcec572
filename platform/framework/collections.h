// The framework's collections: doubly linked lists walked by POSITION, hash maps, and the growable
// array. A list POSITION names one element and stays valid until that element is removed, whatever else
// is added or removed; a map POSITION likewise names one association, so the association just returned
// by GetNextAssoc may be removed while walking. Map keys compare exactly (a string key is case
// sensitive); a map walks its associations in the order they were added.
//
// Bounds: a position or index that names no element is the caller's error. A debug build stops at it
// with a message; otherwise an accessor that has to return an element still stops the process, and a
// change that names no element is skipped. Neither ever touches memory outside the collection.
//
// Threading: none; a collection is used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "framework/object.h"

struct tagPOSITION;
using POSITION = tagPOSITION*;

namespace afx_detail {

// Reports an operation given a position or index that names no element, and stops the process.
[[noreturn]] void InvalidElement(const char* operation);

// For changes that name no element: true when the change is to be skipped (a debug build stops here).
inline bool Reject(const char* operation) {
#ifndef NDEBUG
  InvalidElement(operation);
#else
  (void)operation;
  return true;
#endif
}

template <class TYPE, class ARG_TYPE>
class List {
  struct Node {
    Node* next;
    Node* prev;
    TYPE data;
  };

 public:
  // The block size of the classic allocator is accepted and not needed: nodes are allocated singly.
  explicit List(INT_PTR /*blockSize*/ = 10) {}
  ~List() { RemoveAll(); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  TYPE& GetHead() { return Need(m_pHead, "GetHead")->data; }
  const TYPE& GetHead() const { return Need(m_pHead, "GetHead")->data; }
  TYPE& GetTail() { return Need(m_pTail, "GetTail")->data; }
  const TYPE& GetTail() const { return Need(m_pTail, "GetTail")->data; }

  TYPE RemoveHead() { return Take(Need(m_pHead, "RemoveHead")); }
  TYPE RemoveTail() { return Take(Need(m_pTail, "RemoveTail")); }

  POSITION AddHead(ARG_TYPE element) { return Link(new Node{nullptr, nullptr, TYPE(element)}, m_pHead); }
  POSITION AddTail(ARG_TYPE element) { return Link(new Node{nullptr, nullptr, TYPE(element)}, nullptr); }

  void RemoveAll() {
    for (Node* n = m_pHead; n;) {
      Node* next = n->next;
      delete n;
      n = next;
    }
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
  }

  POSITION GetHeadPosition() const { return ToPos(m_pHead); }
  POSITION GetTailPosition() const { return ToPos(m_pTail); }

  // The element at pos; pos moves to the next (previous) one, null past the end.
  TYPE& GetNext(POSITION& pos) { return Step(pos, true, "GetNext")->data; }
  const TYPE& GetNext(POSITION& pos) const { return Step(pos, true, "GetNext")->data; }
  TYPE& GetPrev(POSITION& pos) { return Step(pos, false, "GetPrev")->data; }
  const TYPE& GetPrev(POSITION& pos) const { return Step(pos, false, "GetPrev")->data; }

  TYPE& GetAt(POSITION pos) { return Need(FromPos(pos), "GetAt")->data; }
  const TYPE& GetAt(POSITION pos) const { return Need(FromPos(pos), "GetAt")->data; }

  void SetAt(POSITION pos, ARG_TYPE element) {
    if (!pos && Reject("SetAt")) return;
    FromPos(pos)->data = element;
  }

  void RemoveAt(POSITION pos) {
    if (!pos && Reject("RemoveAt")) return;
    Unlink(FromPos(pos));
    delete FromPos(pos);
  }

  // A null position inserts at the head (before) or the tail (after).
  POSITION InsertBefore(POSITION pos, ARG_TYPE element) {
    return Link(new Node{nullptr, nullptr, TYPE(element)}, pos ? FromPos(pos) : m_pHead);
  }
  POSITION InsertAfter(POSITION pos, ARG_TYPE element) {
    return Link(new Node{nullptr, nullptr, TYPE(element)}, pos ? FromPos(pos)->next : nullptr);
  }

  // The first element equal to value after startAfter (from the head when null), or null.
  POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const {
    for (Node* n = startAfter ? FromPos(startAfter)->next : m_pHead; n; n = n->next) {
      if (n->data == value) return ToPos(n);
    }
    return nullptr;
  }

  // The position of the index'th element from the head; null when there is none.
  POSITION FindIndex(INT_PTR index) const {
    if (index < 0 || index >= m_nCount) return nullptr;
    Node* n = m_pHead;
    while (index-- > 0) n = n->next;
    return ToPos(n);
  }

 private:
  static POSITION ToPos(Node* n) { return reinterpret_cast<POSITION>(n); }
  static Node* FromPos(POSITION pos) { return reinterpret_cast<Node*>(pos); }
  static Node* Need(Node* n, const char* operation) {
    if (!n) InvalidElement(operation);
    return n;
  }
  static Node* Step(POSITION& pos, bool forward, const char* operation) {
    Node* n = Need(FromPos(pos), operation);
    pos = ToPos(forward ? n->next : n->prev);
    return n;
  }

  // Links n in before `before` (at the tail when null).
  POSITION Link(Node* n, Node* before) {
    n->next = before;
    n->prev = before ? before->prev : m_pTail;
    (n->prev ? n->prev->next : m_pHead) = n;
    (before ? before->prev : m_pTail) = n;
    ++m_nCount;
    return ToPos(n);
  }
  void Unlink(Node* n) {
    (n->prev ? n->prev->next : m_pHead) = n->next;
    (n->next ? n->next->prev : m_pTail) = n->prev;
    --m_nCount;
  }
  TYPE Take(Node* n) {
    Unlink(n);
    TYPE value(std::move(n->data));
    delete n;
    return value;
  }

  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  INT_PTR m_nCount = 0;
};

template <class KEY, class ARG_KEY, class VALUE, class Hash>
class Map {
  struct Assoc {
    Assoc* next;
    Assoc* prev;
    KEY key;
    VALUE value;
  };

 public:
  explicit Map(INT_PTR /*blockSize*/ = 10) {}
  ~Map() { RemoveAll(); }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  INT_PTR GetCount() const { return static_cast<INT_PTR>(m_index.size()); }
  INT_PTR GetSize() const { return GetCount(); }
  BOOL IsEmpty() const { return m_index.empty(); }

  BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
    auto it = m_index.find(KEY(key));
    if (it == m_index.end()) return FALSE;
    rValue = it->second->value;
    return TRUE;
  }

  // The value of key, made (zero) when the key is new.
  VALUE& operator[](ARG_KEY key) {
    KEY k(key);
    auto it = m_index.find(k);
    if (it != m_index.end()) return it->second->value;
    auto* a = new Assoc{nullptr, m_pTail, k, VALUE()};
    (m_pTail ? m_pTail->next : m_pHead) = a;
    m_pTail = a;
    m_index.emplace(std::move(k), a);
    return a->value;
  }
  void SetAt(ARG_KEY key, VALUE newValue) { (*this)[key] = newValue; }

  BOOL RemoveKey(ARG_KEY key) {
    auto it = m_index.find(KEY(key));
    if (it == m_index.end()) return FALSE;
    Assoc* a = it->second;
    m_index.erase(it);
    (a->prev ? a->prev->next : m_pHead) = a->next;
    (a->next ? a->next->prev : m_pTail) = a->prev;
    delete a;
    return TRUE;
  }

  void RemoveAll() {
    for (Assoc* a = m_pHead; a;) {
      Assoc* next = a->next;
      delete a;
      a = next;
    }
    m_pHead = m_pTail = nullptr;
    m_index.clear();
  }

  // Null for an empty map.
  POSITION GetStartPosition() const { return reinterpret_cast<POSITION>(m_pHead); }
  // The association at pos; pos moves to the next one, null after the last.
  void GetNextAssoc(POSITION& pos, KEY& rKey, VALUE& rValue) const {
    auto* a = reinterpret_cast<Assoc*>(pos);
    if (!a) InvalidElement("GetNextAssoc");
    rKey = a->key;
    rValue = a->value;
    pos = reinterpret_cast<POSITION>(a->next);
  }

 private:
  std::unordered_map<KEY, Assoc*, Hash> m_index;
  Assoc* m_pHead = nullptr;  // order of addition
  Assoc* m_pTail = nullptr;
};

struct CStringHash {
  size_t operator()(const CString& s) const { return std::hash<std::string_view>()(s.View()); }
};

}  // namespace afx_detail

// A list of framework object pointers; Find compares the pointers.
class CObList : public CObject, public afx_detail::List<CObject*, CObject*> {
  DECLARE_DYNAMIC(CObList)
  explicit CObList(INT_PTR nBlockSize = 10) : List(nBlockSize) {}
};

// A list of untyped pointers.
class CPtrList : public CObject, public afx_detail::List<void*, void*> {
  DECLARE_DYNAMIC(CPtrList)
  explicit CPtrList(INT_PTR nBlockSize = 10) : List(nBlockSize) {}
};

// A list of texts, held by value; Find compares the text exactly.
class CStringList : public CObject, public afx_detail::List<CString, const CString&> {
  DECLARE_DYNAMIC(CStringList)
  explicit CStringList(INT_PTR nBlockSize = 10) : List(nBlockSize) {}
};

// Text keys (compared exactly, case sensitive) to untyped pointers.
class CMapStringToPtr : public CObject, public afx_detail::Map<CString, LPCSTR, void*, afx_detail::CStringHash> {
  DECLARE_DYNAMIC(CMapStringToPtr)
  explicit CMapStringToPtr(INT_PTR nBlockSize = 10) : Map(nBlockSize) {}
};

// Pointer keys to untyped pointers.
class CMapPtrToPtr : public CObject, public afx_detail::Map<void*, void*, void*, std::hash<void*>> {
  DECLARE_DYNAMIC(CMapPtrToPtr)
  explicit CMapPtrToPtr(INT_PTR nBlockSize = 10) : Map(nBlockSize) {}
};

// A growable array of TYPE passed as ARG_TYPE. Elements added by growing are value-initialised (zero for
// plain types). An element passed in may be one of the array's own: it is copied before the array moves.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  CArray() = default;

  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_data.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return m_data.empty(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }

  // The growth step of the classic allocator is accepted and not needed.
  void SetSize(INT_PTR nNewSize, INT_PTR /*nGrowBy*/ = -1) {
    if (nNewSize < 0 && afx_detail::Reject("CArray::SetSize")) return;
    m_data.resize(static_cast<size_t>(nNewSize));
  }
  void RemoveAll() { m_data.clear(); }

  const TYPE& GetAt(INT_PTR nIndex) const { return m_data[Need(nIndex, "CArray::GetAt")]; }
  TYPE& GetAt(INT_PTR nIndex) { return m_data[Need(nIndex, "CArray::GetAt")]; }
  TYPE& ElementAt(INT_PTR nIndex) { return m_data[Need(nIndex, "CArray::ElementAt")]; }
  const TYPE& ElementAt(INT_PTR nIndex) const { return m_data[Need(nIndex, "CArray::ElementAt")]; }
  TYPE& operator[](INT_PTR nIndex) { return m_data[Need(nIndex, "CArray::operator[]")]; }
  const TYPE& operator[](INT_PTR nIndex) const { return m_data[Need(nIndex, "CArray::operator[]")]; }

  void SetAt(INT_PTR nIndex, ARG_TYPE newElement) {
    if (!InRange(nIndex) && afx_detail::Reject("CArray::SetAt")) return;
    m_data[static_cast<size_t>(nIndex)] = newElement;
  }

  // Null for an empty array.
  TYPE* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
  const TYPE* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

  // Sets the element, growing the array to hold it.
  void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
    if (nIndex < 0 && afx_detail::Reject("CArray::SetAtGrow")) return;
    TYPE value(newElement);
    if (nIndex >= GetSize()) m_data.resize(static_cast<size_t>(nIndex) + 1);
    m_data[static_cast<size_t>(nIndex)] = std::move(value);
  }

  // The index of the new element.
  INT_PTR Add(ARG_TYPE newElement) {
    TYPE value(newElement);
    m_data.push_back(std::move(value));
    return GetSize() - 1;
  }

  // Adds src's elements at the end; the index of the first of them.
  INT_PTR Append(const CArray& src) {
    INT_PTR old = GetSize();
    if (&src == this) {
      std::vector<TYPE> copy(m_data);
      m_data.insert(m_data.end(), copy.begin(), copy.end());
    } else {
      m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
    }
    return old;
  }

  void Copy(const CArray& src) {
    if (&src != this) m_data = src.m_data;
  }

  // Inserts nCount copies at nIndex; an index past the end first grows the array to it.
  void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1) {
    if ((nIndex < 0 || nCount < 0) && afx_detail::Reject("CArray::InsertAt")) return;
    if (nCount == 0) return;
    TYPE value(newElement);
    if (nIndex > GetSize()) m_data.resize(static_cast<size_t>(nIndex));
    m_data.insert(m_data.begin() + nIndex, static_cast<size_t>(nCount), value);
  }
  // Inserts all of another array's elements at nStartIndex.
  void InsertAt(INT_PTR nStartIndex, const CArray* pNewArray) {
    if ((nStartIndex < 0 || !pNewArray) && afx_detail::Reject("CArray::InsertAt")) return;
    std::vector<TYPE> copy(pNewArray->m_data);
    if (nStartIndex > GetSize()) m_data.resize(static_cast<size_t>(nStartIndex));
    m_data.insert(m_data.begin() + nStartIndex, copy.begin(), copy.end());
  }

  // Removes nCount elements from nIndex; the whole range must lie inside the array.
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
    bool inside = nIndex >= 0 && nCount >= 0 && nIndex <= GetSize() && nCount <= GetSize() - nIndex;
    if (!inside && afx_detail::Reject("CArray::RemoveAt")) return;
    m_data.erase(m_data.begin() + nIndex, m_data.begin() + nIndex + nCount);
  }

 private:
  bool InRange(INT_PTR nIndex) const { return nIndex >= 0 && nIndex < GetSize(); }
  size_t Need(INT_PTR nIndex, const char* operation) const {
    if (!InRange(nIndex)) afx_detail::InvalidElement(operation);
    return static_cast<size_t>(nIndex);
  }

  std::vector<TYPE> m_data;
};
