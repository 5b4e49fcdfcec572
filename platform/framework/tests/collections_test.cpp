/*
 * Checks the list, map and array collections through their public calls: lists of text and of
 * pointers, maps keyed by text and by pointer, and an array that grows. Two helpers copy a list
 * out by walking its positions from either end, so the forward and the back links are both held
 * against the expected order. Each test builds its own collections and carries them through a run
 * of edits, so an expectation depends on the edits above it. The death tests expect a call that
 * names no element to stop the program with the method's name in its message, for some calls in a
 * debug build only.
 */
#include "framework/collections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GetNext returns the element at pos and moves pos on; it becomes null after the tail, which ends
// the loop. An empty list starts with null and gives an empty vector.
std::vector<std::string> Forward(const CStringList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos;) out.emplace_back(list.GetNext(pos).View());
  return out;
}

// Walks from the tail but puts each text at the front, so the result reads head to tail and can be
// compared with the same expected texts as Forward.
std::vector<std::string> Backward(const CStringList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetTailPosition(); pos;) out.insert(out.begin(), std::string(list.GetPrev(pos).View()));
  return out;
}

using Texts = std::vector<std::string>;

TEST(CStringList, InsertionsLandWhereTheyAreAsked) {
  CStringList list;
  POSITION b = list.AddTail("b");
  list.AddHead("a");
  POSITION d = list.AddTail(CString("d"));
  list.InsertBefore(d, "c");
  list.InsertAfter(d, "e");
  // b was taken before five other insertions and must still name "b", so "b2" lands between "b"
  // and "c".
  list.InsertAfter(b, "b2");
  list.InsertBefore(nullptr, "head");  // no position: before the head
  list.InsertAfter(nullptr, "tail");   // no position: after the tail
  const Texts expected = {"head", "a", "b", "b2", "c", "d", "e", "tail"};
  EXPECT_EQ(Forward(list), expected);
  EXPECT_EQ(Backward(list), expected);  // the back links agree with the forward ones
  EXPECT_EQ(list.GetCount(), 8);
  EXPECT_EQ(list.GetHead(), "head");
  EXPECT_EQ(list.GetTail(), "tail");
}

TEST(CStringList, PositionsSurviveTheRemovalOfOtherElements) {
  CStringList list;
  std::vector<POSITION> pos;
  for (const char* t : {"0", "1", "2", "3", "4", "5"}) pos.push_back(list.AddTail(t));
  // pos[2] names nothing from here on, and neither do pos[0] and pos[5] after the next two
  // removals. The code below uses only pos[1], pos[3] and pos[4].
  list.RemoveAt(pos[2]);
  EXPECT_EQ(list.RemoveHead(), "0");
  EXPECT_EQ(list.RemoveTail(), "5");
  list.AddHead("new head");
  list.AddTail("new tail");
  EXPECT_EQ(list.GetAt(pos[1]), "1");
  EXPECT_EQ(list.GetAt(pos[3]), "3");
  list.SetAt(pos[4], "four");
  EXPECT_EQ(Forward(list), (Texts{"new head", "1", "3", "four", "new tail"}));

  // Removing the element just walked past, the classic idiom, keeps the walk going.
  for (POSITION p = list.GetHeadPosition(); p;) {
    // GetNext moves p on before the removal, so the position must be saved first. The texts longer
    // than one character go: "new head", "four" and "new tail".
    POSITION current = p;
    if (list.GetNext(p).GetLength() > 1) list.RemoveAt(current);
  }
  EXPECT_EQ(Forward(list), (Texts{"1", "3"}));
  EXPECT_EQ(Backward(list), (Texts{"1", "3"}));

  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  list.AddTail("again");  // usable after emptying
  EXPECT_EQ(Forward(list), (Texts{"again"}));
}

TEST(CStringList, FindComparesTextExactlyAndFindIndexStaysInside) {
  CStringList list;
  POSITION first = list.AddTail("Alpha");
  list.AddTail("beta");
  POSITION second = list.AddTail("Alpha");
  EXPECT_EQ(list.Find("Alpha"), first);
  EXPECT_EQ(list.Find("Alpha", first), second);  // the search starts after the position given
  // second is the tail, so there is nothing left to search after it.
  EXPECT_EQ(list.Find("Alpha", second), nullptr);
  EXPECT_EQ(list.Find("alpha"), nullptr);
  EXPECT_EQ(list.Find("Alph"), nullptr);

  struct Case {
    INT_PTR index;
    const char* text;  // null: no position
  };
  // With three elements the valid indexes are 0 to 2; 3 and -1 are the nearest ones outside.
  for (const Case& c : {Case{0, "Alpha"}, Case{1, "beta"}, Case{2, "Alpha"}, Case{3, nullptr}, Case{-1, nullptr}}) {
    POSITION p = list.FindIndex(c.index);
    if (c.text) {
      // This has to be an ASSERT: GetAt on a null position stops the program.
      ASSERT_NE(p, nullptr) << c.index;
      EXPECT_EQ(list.GetAt(p), c.text) << c.index;
    } else {
      EXPECT_EQ(p, nullptr) << c.index;
    }
  }
  CStringList empty;
  EXPECT_EQ(empty.FindIndex(0), nullptr);
  EXPECT_EQ(empty.Find(""), nullptr);
}

class Item : public CObject {
 public:
  explicit Item(int v) : value(v) {}
  int value;
};

TEST(CObList, HoldsObjectPointersAndFindsByIdentity) {
  // a and b hold equal values, so a search that compared values would stop at a.
  Item a(1), b(1), c(3);
  CObList list;
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddHead(&c);
  EXPECT_EQ(list.GetAt(list.Find(&b)), &b);  // b, not the equal-valued a
  // c went in at the head, so the order is c, a, b and b has index 2.
  EXPECT_EQ(list.Find(&b), list.FindIndex(2));
  EXPECT_TRUE(list.IsKindOf(RUNTIME_CLASS(CObList)));
  EXPECT_FALSE(list.IsKindOf(RUNTIME_CLASS(CPtrList)));

  CPtrList ptrs;
  // Null is an element that can be stored, and Find must return its position, not null for "not
  // found".
  ptrs.AddTail(nullptr);
  ptrs.AddTail(&a);
  EXPECT_EQ(ptrs.Find(nullptr), ptrs.GetHeadPosition());
  EXPECT_EQ(ptrs.Find(&c), nullptr);
  EXPECT_STREQ(ptrs.GetRuntimeClass()->m_lpszClassName, "CPtrList");
}

TEST(ListDeathTest, NoElementAtAPositionStopsTheProgram) {
  CStringList list;
  // A variable is needed because GetNext changes the position it is given.
  POSITION none = nullptr;
  EXPECT_DEATH(list.GetHead(), "GetHead");
  EXPECT_DEATH(list.GetTail(), "GetTail");
  EXPECT_DEATH(list.RemoveHead(), "RemoveHead");
  EXPECT_DEATH(list.RemoveTail(), "RemoveTail");
  EXPECT_DEATH(list.GetNext(none), "GetNext");
  EXPECT_DEATH(list.GetAt(none), "GetAt");
  // These two changes must stop a debug build. In other builds the statement runs in this process
  // and has to return, leaving the list alone.
  EXPECT_DEBUG_DEATH(list.RemoveAt(none), "RemoveAt");
  EXPECT_DEBUG_DEATH(list.SetAt(none, "x"), "SetAt");
  // Holds in every build: a statement that dies runs in a child process, so this list is never
  // touched by it.
  EXPECT_TRUE(list.IsEmpty());
}

TEST(CMapStringToPtr, KeysCompareExactly) {
  CMapStringToPtr map;
  int one = 1, two = 2, three = 3;
  map.SetAt("Key", &one);
  map.SetAt("key", &two);
  // operator[] returns a reference to the value, adding the key first if it is absent, so it can
  // be assigned through.
  map["KEY"] = &three;
  map.SetAt("Caf\xE9", &one);
  map.SetAt("Caf\xC9", &two);  // the 1252 capital is another key too
  EXPECT_EQ(map.GetCount(), 5);

  struct Case {
    const char* key;
    void* value;  // null: absent
  };
  for (const Case& c : {Case{"Key", &one}, Case{"key", &two}, Case{"KEY", &three}, Case{"kEY", nullptr},
                        Case{"Ke", nullptr}, Case{"Caf\xE9", &one}, Case{"Caf\xC9", &two}, Case{"", nullptr}}) {
    void* v = &one;
    EXPECT_EQ(map.Lookup(c.key, v), c.value != nullptr) << c.key;
    if (c.value) {
      EXPECT_EQ(v, c.value) << c.key;
    }
  }

  map.SetAt("Key", &three);  // a second set replaces
  void* v = nullptr;
  EXPECT_TRUE(map.Lookup("Key", v));
  EXPECT_EQ(v, &three);
  EXPECT_EQ(map.GetCount(), 5);

  EXPECT_EQ(map["new"], nullptr);  // operator[] makes a new key with a null value
  EXPECT_EQ(map.GetCount(), 6);
  EXPECT_TRUE(map.RemoveKey("new"));
  EXPECT_FALSE(map.RemoveKey("new"));
  EXPECT_FALSE(map.RemoveKey("kEY"));
  EXPECT_EQ(map.GetCount(), 5);

  map.SetAt(nullptr, &one);  // a null key is the empty text
  EXPECT_TRUE(map.Lookup("", v));
  map.RemoveAll();
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_FALSE(map.Lookup("Key", v));
  EXPECT_EQ(map.GetStartPosition(), nullptr);
}

TEST(CMapStringToPtr, WalkVisitsEachAssociationOnceAndMayRemoveTheOneReturned) {
  CMapStringToPtr map;
  // Sized once and never resized, so the element addresses stored in the map stay valid.
  std::vector<int> values(50);
  for (int i = 0; i < 50; ++i) map.SetAt(CString(std::to_string(i)), &values[i]);
  std::vector<int> seen(50, 0);
  POSITION pos = map.GetStartPosition();
  while (pos) {
    CString key;
    void* value = nullptr;
    // Fills key and value and moves pos to the next association, so the one returned can be
    // removed without losing the walk.
    map.GetNextAssoc(pos, key, value);
    // The number is read back from the key, so the test depends on no particular order of the
    // walk.
    int i = std::stoi(std::string(key.View()));
    ASSERT_EQ(value, &values[i]);
    ++seen[i];
    // Removes the 25 even keys during the walk; "10" is gone afterwards and "11" remains.
    if (i % 2 == 0) map.RemoveKey(key);
  }
  EXPECT_EQ(seen, std::vector<int>(50, 1));
  EXPECT_EQ(map.GetCount(), 25);
  void* v = nullptr;
  EXPECT_FALSE(map.Lookup("10", v));
  EXPECT_TRUE(map.Lookup("11", v));
}

TEST(CMapPtrToPtr, PositionsSurviveGrowthOfTheMap) {
  CMapPtrToPtr map;
  // Only the addresses matter: they give 2000 distinct pointer keys. With the null key that makes
  // 2001 associations.
  std::vector<char> keys(2000);
  map.SetAt(nullptr, &keys[0]);  // a null key is a key like any other
  map.SetAt(&keys[0], &keys[1]);
  POSITION start = map.GetStartPosition();
  for (size_t i = 1; i < keys.size(); ++i) map[&keys[i]] = &keys[i];  // enough to rehash many times
  EXPECT_EQ(map.GetCount(), 2001);
  // Starts as something other than null, so that the null key returned below is seen to have been
  // written.
  void* key = &keys[5];
  void* value = nullptr;
  map.GetNextAssoc(start, key, value);  // the position taken before the growth still names the first
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(value, &keys[0]);
  map.GetNextAssoc(start, key, value);
  EXPECT_EQ(key, &keys[0]);
  EXPECT_EQ(value, &keys[1]);
  EXPECT_TRUE(map.Lookup(&keys[1999], value));
  EXPECT_EQ(value, &keys[1999]);
  POSITION none = nullptr;
  EXPECT_DEATH(map.GetNextAssoc(none, key, value), "GetNextAssoc");
}

std::vector<std::string> Contents(const CArray<CString, const CString&>& a) {
  std::vector<std::string> out;
  for (INT_PTR i = 0; i < a.GetSize(); ++i) out.emplace_back(a[i].View());
  return out;
}

TEST(CArray, GrowsInsertsAndRemoves) {
  CArray<int, int> a;
  EXPECT_EQ(a.GetUpperBound(), -1);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.Add(7), 0);
  EXPECT_EQ(a.Add(8), 1);
  a.SetSize(4);  // new elements are zero
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_EQ(a.GetUpperBound(), 3);
  EXPECT_EQ(std::vector<int>(a.GetData(), a.GetData() + 4), (std::vector<int>{7, 8, 0, 0}));
  // Index 6 lies past the size of 4, so the array grows to 7 and elements 4 and 5 are zero.
  a.SetAtGrow(6, 9);
  EXPECT_EQ(std::vector<int>(a.GetData(), a.GetData() + a.GetSize()), (std::vector<int>{7, 8, 0, 0, 0, 0, 9}));
  // Two copies of 5 go in before the 8, making nine elements. The 1 then lands at index 9, and
  // inserting at 11 leaves a zero at index 10, for twelve in all.
  a.InsertAt(1, 5, 2);
  a.InsertAt(a.GetSize(), 1);  // at the end
  a.InsertAt(11, 3);           // past the end: grows to the index first
  EXPECT_EQ(std::vector<int>(a.GetData(), a.GetData() + a.GetSize()),
            (std::vector<int>{7, 5, 5, 8, 0, 0, 0, 0, 9, 1, 0, 3}));
  // Takes out five elements from index 3, the 8 and the four zeros, leaving 7, 5, 5, 9, 1, 0, 3.
  // Dropping the 7 puts the 9 at index 2, where adding 10 makes 19.
  a.RemoveAt(3, 5);
  a.RemoveAt(0);
  a.ElementAt(0) = 4;
  a.SetAt(1, 6);
  a[2] += 10;
  EXPECT_EQ(std::vector<int>(a.GetData(), a.GetData() + a.GetSize()), (std::vector<int>{4, 6, 19, 1, 0, 3}));
  a.RemoveAt(a.GetSize(), 0);  // an empty range at the end removes nothing
  a.SetSize(2);
  EXPECT_EQ(a.GetSize(), 2);
  EXPECT_EQ(a.GetAt(1), 6);
  a.RemoveAll();
  EXPECT_TRUE(a.IsEmpty());
}

TEST(CArray, ElementsOfTheArrayItselfMayBePassedIn) {
  // Each of these passes a reference into the array to a call that moves the array's storage; the
  // sanitizers see any use of the old storage.
  CArray<CString, const CString&> a;
  a.Add("first element, long enough to live on the heap");
  for (int i = 0; i < 6; ++i) a.Add(a[0]);
  a.SetAtGrow(40, a[1]);
  // There are 41 elements before this call. The 30 copies in front move the old element 40 to 70,
  // and move the old element 8, one of the empty ones left between 7 and 39, to 38.
  a.InsertAt(0, a[40], 30);
  EXPECT_EQ(a.GetSize(), 71);
  EXPECT_EQ(a[0], a[70]);
  EXPECT_EQ(a[29], "first element, long enough to live on the heap");
  EXPECT_TRUE(a[31 + 7].IsEmpty());

  CArray<CString, const CString&> b;
  b.Add("x");
  b.Add("y");
  // Source and target are the same array, so the count to copy must be fixed before the array
  // grows.
  b.Append(b);
  EXPECT_EQ(Contents(b), (Texts{"x", "y", "x", "y"}));
  // The four elements x, y, x, y go in after the first x, as they were before the insertion
  // shifted them.
  b.InsertAt(1, &b);
  EXPECT_EQ(Contents(b), (Texts{"x", "x", "y", "x", "y", "y", "x", "y"}));
  b.Copy(b);
  EXPECT_EQ(b.GetSize(), 8);

  CArray<CString, const CString&> c;
  c.Add("c");
  // Append returns the index of the first element it added.
  EXPECT_EQ(c.Append(b), 1);
  EXPECT_EQ(c.GetSize(), 9);
  c.Copy(a);
  EXPECT_EQ(c.GetSize(), 71);
  // The array grows from 71 to 75 first, then takes the eight elements of b, which makes 83.
  c.InsertAt(75, &b);
  EXPECT_EQ(c.GetSize(), 83);
  EXPECT_EQ(c[75], "x");
}

TEST(CArrayDeathTest, OutOfRangeIndexesNeverReachMemory) {
  CArray<int, int> a;
  a.SetSize(3);
  // The brackets are escaped because the expected text is a regular expression.
  EXPECT_DEATH(a[3], "operator\\[\\]");
  EXPECT_DEATH(a[-1], "operator\\[\\]");
  EXPECT_DEATH(a.GetAt(3), "GetAt");
  EXPECT_DEATH(a.ElementAt(-1), "ElementAt");
  // The const operator[] is a separate overload and needs its own check.
  const CArray<int, int>& ca = a;
  EXPECT_DEATH(ca[100], "operator\\[\\]");
  // Changes naming no element stop a debug build; elsewhere they are skipped.
  EXPECT_DEBUG_DEATH(a.SetAt(3, 1), "SetAt");
  // Starts inside the array, but three elements from index 1 would end past the size of 3.
  EXPECT_DEBUG_DEATH(a.RemoveAt(1, 3), "RemoveAt");
  EXPECT_DEBUG_DEATH(a.RemoveAt(-1), "RemoveAt");
  EXPECT_DEBUG_DEATH(a.RemoveAt(0, -1), "RemoveAt");
  EXPECT_DEBUG_DEATH(a.InsertAt(-1, 1), "InsertAt");
  EXPECT_DEBUG_DEATH(a.SetAtGrow(-1, 1), "SetAtGrow");
  EXPECT_DEBUG_DEATH(a.SetSize(-1), "SetSize");
  EXPECT_EQ(a.GetSize(), 3);
  EXPECT_EQ(a[0] + a[1] + a[2], 0);
}

}  // namespace
