// The shared pointer list, the media layer's registry key and the dotted-address parser.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "records.h"
#include "registry/registry.h"
#include "safeptrlist.h"
#include "vfxregkey.h"

namespace {

// Exercises three helpers in isolation: a pointer list walked through a position that the caller
// holds, a registry key wrapper and the dotted-address parser. The list tests cover
// single-threaded order, a removal in the middle of a walk, and a reader racing a writer. The
// registry tests write through the wrapper and read back, partly with plain registry calls. These
// three integers serve only as distinct addresses, since the list deals in pointers and their
// values are not read.
int a, b, c;

TEST(SafePtrList, AddWalkFindRemove) {
  CSafePtrList list;
  // Starts non-null so that the null seen after GetHead proves that an empty list writes the
  // position too.
  CSafePtrList::Position pos = reinterpret_cast<CSafePtrList::Position>(&a);
  EXPECT_EQ(list.GetHead(&pos), nullptr);
  EXPECT_EQ(pos, nullptr);
  EXPECT_FALSE(list.Remove(&a));
  ASSERT_TRUE(list.AddTail(&a));
  ASSERT_TRUE(list.AddTail(&b));
  ASSERT_TRUE(list.AddTail(&c));
  EXPECT_EQ(list.GetHead(nullptr), &a);
  EXPECT_EQ(list.GetHead(&pos), &a);
  EXPECT_EQ(list.GetNext(&pos), &b);
  EXPECT_EQ(list.GetNext(&pos), &c);
  // The position names the node after the one just returned, so it is already null while &c comes
  // back as a valid item.
  EXPECT_EQ(pos, nullptr);
  EXPECT_EQ(list.GetNext(&pos), nullptr);
  EXPECT_EQ(list.GetNext(nullptr), nullptr);
  EXPECT_EQ(list.Find(&b), &b);

  int outsider = 0;
  EXPECT_FALSE(list.Remove(&outsider));
  EXPECT_EQ(list.Snapshot(), (std::vector<void*>{&a, &b, &c}));
  ASSERT_TRUE(list.AddTail(&a));  // a second node for the same pointer
  EXPECT_TRUE(list.Remove(&a));   // the first one goes
  EXPECT_EQ(list.Snapshot(), (std::vector<void*>{&b, &c, &a}));
  EXPECT_EQ(list.Find(&outsider), nullptr);
}

TEST(SafePtrList, AWalkWhoseNextNodeWasRemovedEndsSafely) {
  CSafePtrList list;
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  CSafePtrList::Position pos = nullptr;
  EXPECT_EQ(list.GetHead(&pos), &a);
  list.Remove(&b);  // the node pos names is freed
  // The walk ends early here: &c is still in the list but is not reached, so a walk during
  // removals may miss items.
  EXPECT_EQ(list.GetNext(&pos), nullptr);
  EXPECT_EQ(pos, nullptr);
}

TEST(SafePtrList, WalkersAndWritersOnSeveralThreads) {
  CSafePtrList list;
  int items[16];
  for (int& i : items) {
    list.AddTail(&i);
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; round < 300; ++round) {
      // Each round takes out one item and puts it back, so a reader sees 15 or 16 items and the
      // list ends with 16.
      list.Remove(&items[round % 16]);
      list.AddTail(&items[round % 16]);
    }
    stop = true;
  });
  size_t walked = 0;
  do {  // at least one walk, even when the writer is done before this thread gets here
    CSafePtrList::Position pos = nullptr;
    // Stopping on a null position leaves the last item uncounted, and a concurrent removal can end
    // the walk at once. The snapshot below keeps the total above zero.
    for (void* p = list.GetHead(&pos); p != nullptr && pos != nullptr; p = list.GetNext(&pos)) {
      ++walked;
    }
    walked += list.Snapshot().size();
  } while (!stop);
  writer.join();
  EXPECT_EQ(list.Snapshot().size(), 16u);
  EXPECT_GT(walked, 0u);
}

TEST(VfxRegKey, CreatesMissingKeysVolatile) {
  CVfxRegKey key;
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\video"), ERROR_SUCCESS);
  EXPECT_STREQ(key.GetPath(), "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\video");
  HKEY child = nullptr;
  // Windows refuses a non-volatile child under a volatile key, so this error reveals how Create
  // made the parent.
  EXPECT_EQ(RegCreateKeyExA(key.GetHandle(), "Persistent", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &child, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  // An existing key is opened as it is.
  HKEY persistent = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &persistent, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(persistent);
  CVfxRegKey kept(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept");
  EXPECT_EQ(RegCreateKeyExA(kept.GetHandle(), "Persistent", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &child, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(child);
}

TEST(VfxRegKey, ValuesAndTheirBounds) {
  CVfxRegKey key(HKEY_CURRENT_USER, "Software\\Velor\\Test");
  ASSERT_NE(key.GetHandle(), nullptr);
  // The 77 must survive the failed read below.
  DWORD d = 77;
  EXPECT_EQ(key.GetDWORD("Missing", &d), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(d, 77u);
  EXPECT_EQ(key.SetDWORD("D", 0x01020304), ERROR_SUCCESS);
  EXPECT_EQ(key.GetDWORD("D", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0x01020304u);

  CString text = "unchanged";
  EXPECT_EQ(key.SetString("Long", std::string(250, 'x').c_str()), ERROR_SUCCESS);
  EXPECT_NE(key.GetString("Long", text), ERROR_SUCCESS);
  EXPECT_STREQ(text, "unchanged");
  // 199 characters plus the terminator take 200 bytes and are read back whole, while the 250 above
  // are refused without touching the output.
  EXPECT_EQ(key.SetString("Fits", std::string(199, 'y').c_str()), ERROR_SUCCESS);
  EXPECT_EQ(key.GetString("Fits", text), ERROR_SUCCESS);
  EXPECT_EQ(text.GetLength(), 199);

  const BYTE blob[3] = {1, 2, 3};
  EXPECT_EQ(key.SetBinary("B", blob, 3), ERROR_SUCCESS);
  BYTE back[8] = {};
  // Passes the buffer's capacity in and receives the stored length, 3, back.
  DWORD size = sizeof back;
  EXPECT_EQ(key.GetBinary("B", back, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(key.DeleteValue("B"), ERROR_SUCCESS);
  EXPECT_EQ(key.GetBinary("B", back, &size), ERROR_FILE_NOT_FOUND);
}

TEST(DottedIPv4, Parse) {
  struct Case {
    const char* text;
    uint32_t expected;
  } const cases[] = {
      {"10.1.2.3", 0x0A010203u},     {"300.1.1.1", 0x2C010101u},
      {"1.2", 0x01020000u},          {"", 0},
      {" 7. +8.9x.10", 0x0708090Au}, {"1.2.3.4.5", 0x01020304u},
      {"-1.0.0.0", 0xFF000000u},     {"99999999999999999999.1.1.1", 0xFF010101u},
  };
  // Each part keeps its low byte: 300 is 0x12C and gives 0x2C, and -1 gives 0xFF. Absent parts
  // count as 0, a fifth is ignored, and in "9x" the text after the digits is skipped up to the
  // dot.
  for (const Case& c : cases) {
    EXPECT_EQ(cfx::ParseDottedIPv4(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(cfx::ParseDottedIPv4(nullptr), 0u);
}

}  // namespace
