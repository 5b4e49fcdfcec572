/*
 * Exercises pool and contiguous allocation by watching live counts: a pool block raises the count
 * of its tag until freed, while contiguous memory has a count of its own. Failures are injected by
 * number, counted from the call that arms them. The counts and an armed failure outlive a single
 * test, so tests free what they take, and the checks for absolute counts hold only if nothing with
 * that tag is left over.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/handles.h"
#include "kernelmode/kernel.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

TEST(KernelPool, LiveCountsPerTag) {
  const ULONG wdm = Tag("Wdm "), ddk = Tag("Ddk ");
  EXPECT_EQ(wdm, 0x206D6457u);  // "Wdm " as it reads in memory
  void* a = ExAllocatePoolWithTag(NonPagedPool, 100, wdm);
  // A request for 0 bytes still yields a block of its own, which counts as live and has to be
  // freed.
  void* b = ExAllocatePoolWithTag(NonPagedPool, 0, wdm);
  void* c = ExAllocatePoolWithTag(PagedPool, 8, ddk);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_EQ(PoolLiveCount(wdm), 2u);
  EXPECT_EQ(PoolLiveCount(ddk), 1u);
  ExFreePoolWithTag(a, wdm);
  // Freed without naming a tag, yet the count of the tag given at allocation falls.
  ExFreePool(b);
  EXPECT_EQ(PoolLiveCount(wdm), 0u);
  EXPECT_EQ(PoolLiveCount(ddk), 1u);
  ExFreePoolWithTag(c, ddk);
  EXPECT_EQ(PoolLiveCount(ddk), 0u);
}

TEST(KernelPool, ContiguousMemoryIsZeroFilledAndCounted) {
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = -1;
  const size_t before = qz::kernelmode::ContiguousLiveCount();
  auto* p = static_cast<unsigned char*>(MmAllocateContiguousMemory(4096, highest));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), before + 1);
  MmFreeContiguousMemory(p);
  EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), before);
}

// An open that takes three blocks and gives back what it took when one fails, the shape the
// driver's open follows.
bool OpenLike(std::vector<void*>& taken) {
  for (int i = 0; i < 3; ++i) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, 32, Tag("Wdm "));
    if (!p) {
      // Hands back the blocks taken before the failure, so a failed call leaves the live count as
      // it was. The caller must pass an empty vector, since everything in it is freed.
      for (void* q : taken) ExFreePoolWithTag(q, Tag("Wdm "));
      taken.clear();
      return false;
    }
    taken.push_back(p);
  }
  return true;
}

TEST(KernelPool, OversizedRequestsFail) {
  PHYSICAL_ADDRESS any;
  any.QuadPart = -1;
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, SIZE_T{1} << 40, Tag("Wdm ")), nullptr);
  // One byte more than 32 bits can express, 4 GiB. The next line shows that a size of 0 is refused
  // here, unlike in the pool.
  EXPECT_EQ(MmAllocateContiguousMemory(SIZE_T{0xFFFFFFFF} + 1, any), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(0, any), nullptr);
  EXPECT_EQ(PoolLiveCount(Tag("Wdm ")), 0u);
}

TEST(KernelPool, TheNthAllocationFailsOnce) {
  const uint64_t start = qz::kernelmode::AllocationAttempts();
  std::vector<void*> taken;
  ASSERT_TRUE(OpenLike(taken));
  // Measures how many attempts one open makes, so the loop below fails each of them in turn.
  const uint64_t perOpen = qz::kernelmode::AllocationAttempts() - start;
  EXPECT_EQ(perOpen, 3u);
  for (void* q : taken) ExFreePool(q);
  taken.clear();
  for (uint64_t n = 1; n <= perOpen; ++n) {
    // With n = 2 the first block succeeds, the second fails and the first is given back. The
    // failure is then used up, so the following open succeeds.
    qz::kernelmode::FailAllocation(n);
    EXPECT_FALSE(OpenLike(taken)) << n;
    EXPECT_EQ(PoolLiveCount(Tag("Wdm ")), 0u) << n;
    ASSERT_TRUE(OpenLike(taken)) << "only one allocation fails, at " << n;
    for (void* q : taken) ExFreePool(q);
    taken.clear();
  }
  qz::kernelmode::FailAllocation(2);
  // Zero disarms the pending failure; otherwise the second block of the next open would fail.
  qz::kernelmode::FailAllocation(0);
  ASSERT_TRUE(OpenLike(taken));
  for (void* q : taken) ExFreePool(q);
  PHYSICAL_ADDRESS any;
  any.QuadPart = -1;
  // Contiguous requests count as attempts too, so this one uses up the armed failure.
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(MmAllocateContiguousMemory(16, any), nullptr);
}

TEST(KernelPool, FreeingABlockEndsTheKernelObjectsInside) {
  const size_t events = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event);
  auto* e = static_cast<KEVENT*>(ExAllocatePoolWithTag(NonPagedPool, 2 * sizeof(KEVENT), Tag("Wdm ")));
  KeInitializeEvent(&e[0], NotificationEvent, FALSE);
  KeInitializeEvent(&e[1], SynchronizationEvent, TRUE);
  KeInitializeEvent(&e[1], SynchronizationEvent, FALSE);  // again: replaces, does not add
  EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event), events + 2);
  ExFreePool(e);
  EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Event), events);
}

using KernelPoolDeathTest = testing::Test;

// Each EXPECT_DEATH statement runs in a child process, so the blocks it allocates never reach this
// process's counts. The text is matched against what the child writes to stderr.
TEST_F(KernelPoolDeathTest, BadFreesStopTheKernel) {
  EXPECT_DEATH(
      {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, Tag("Wdm "));
        ExFreePool(p);
        ExFreePool(p);
      },
      "not a live block");
  EXPECT_DEATH(ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, Tag("Wdm ")), Tag("Ddk ")), "another tag");
  EXPECT_DEATH(
      {
        PHYSICAL_ADDRESS any;
        any.QuadPart = -1;
        ExFreePool(MmAllocateContiguousMemory(8, any));
      },
      "contiguous memory as a pool block");
  int local = 0;
  EXPECT_DEATH(ExFreePool(&local), "not a live block");
}

}  // namespace
