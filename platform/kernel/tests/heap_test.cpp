// The process heap: zeroed blocks, growth that keeps contents, the block list and the failure hook.
#include "kernel/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/handles.h"
#include "base/winerror.h"

namespace {

// Looks for a block in a fresh copy of the heap's list. Address and size must both match, so a
// block listed with an outdated size does not count.
bool Listed(const void* block, SIZE_T size) {
  auto blocks = qz::HeapBlocks();
  return std::any_of(blocks.begin(), blocks.end(),
                     [&](const qz::HeapBlock& b) { return b.address == block && b.size == size; });
}

TEST(ProcessHeap, BlocksAreZeroedGrownWithTheirContentsAndListed) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 40));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 40, [](unsigned char c) { return c == 0; }));
  EXPECT_EQ(HeapSize(heap, 0, block), 40u);
  EXPECT_TRUE(Listed(block, 40));
  // A pattern other than zero lets the checks below tell kept bytes from newly zeroed ones.
  std::memset(block, 0xAB, 40);

  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 400), nullptr) << "cannot grow in place";
  EXPECT_EQ(HeapSize(heap, 0, block), 40u) << "the old block stays valid";
  // The zero flag covers only the growth, bytes 40 to 399. From here on the old pointer must not
  // be used.
  auto* grown = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 400));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(std::all_of(grown, grown + 40, [](unsigned char c) { return c == 0xAB; })) << "contents kept";
  EXPECT_TRUE(std::all_of(grown + 40, grown + 400, [](unsigned char c) { return c == 0; })) << "growth zeroed";
  EXPECT_TRUE(Listed(grown, 400));
  EXPECT_EQ(HeapReAlloc(heap, 0, grown, 10), grown) << "shrinking keeps the block";
  EXPECT_EQ(HeapSize(heap, 0, grown), 10u);

  EXPECT_TRUE(HeapFree(heap, 0, grown));
  // The size must be 10, the one after the shrink; asking for 400 would give false even with the
  // block still listed.
  EXPECT_FALSE(Listed(grown, 10));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_EQ(HeapCompact(heap, 0), 0u);
}

TEST(ProcessHeap, RefusesBlocksAndHeapsItDidNotGive) {
  HANDLE heap = GetProcessHeap();
  int local = 0;
  SetLastError(0);
  EXPECT_FALSE(HeapFree(heap, 0, &local));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Failure is the largest SIZE_T value, not 0.
  EXPECT_EQ(HeapSize(heap, 0, &local), static_cast<SIZE_T>(-1));
  EXPECT_EQ(HeapReAlloc(heap, 0, &local, 8), nullptr);
  // A handle value one above the real token, so it does not name this heap.
  HANDLE other = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(qz::TokenOf(heap) + 1));
  EXPECT_EQ(HeapAlloc(other, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessHeap, TheHookFailsTheChosenAllocationOnly) {
  HANDLE heap = GetProcessHeap();
  // Counting starts here: the HeapAlloc below is the first allocation, the growth the second, and
  // the third passes again.
  qz::FailNthHeapAllocation(2);
  void* first = HeapAlloc(heap, 0, 16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(HeapReAlloc(heap, 0, first, 64), nullptr) << "the second allocation, a growth, fails";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(HeapSize(heap, 0, first), 16u) << "and leaves the old block";
  void* third = HeapAlloc(heap, 0, 16);
  EXPECT_NE(third, nullptr) << "only that one";
  qz::FailNthHeapAllocation(1);
  // Clears the hook before the armed allocation happens, so the next HeapAlloc must succeed.
  qz::FailNthHeapAllocation(0);
  void* fourth = HeapAlloc(heap, 0, 16);
  EXPECT_NE(fourth, nullptr) << "0 clears the hook";
  for (void* b : {first, third, fourth}) HeapFree(heap, 0, b);
}

}  // namespace
