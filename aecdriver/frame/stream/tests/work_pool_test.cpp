// Capture work records: one owner at a time, back on every outcome, flushed at STOP.
#include "frame/stream/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kernelmode/ntstatus.h"

namespace hwstream {
namespace {

// The request pointers are made-up numbers, different for each n. The pool copies them but never
// follows them, so they serve as identities.
WorkItem Item(int n) { return WorkItem{nullptr, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + n))}; }

TEST(WorkPool, EveryCompletionOutcomeBringsTheRecordBackOrListsIt) {
  struct Case {
    NTSTATUS status;
    bool listed;
  };
  // NT_SUCCESS tests for a non-negative status. STATUS_BUFFER_OVERFLOW has the warning bits set
  // and is negative, so its record comes back unlisted just as for an error.
  const Case cases[] = {
      {STATUS_SUCCESS, true},    {STATUS_BUFFER_OVERFLOW, false},  // a warning is not a filled read
      {STATUS_CANCELLED, false}, {STATUS_UNSUCCESSFUL, false},    {STATUS_DEVICE_NOT_CONNECTED, false},
  };
  CaptureWorkPool pool;
  for (const Case& c : cases) {
    // More reads than records: a leak on any outcome would run the pool dry.
    for (ULONG i = 0; i < 2 * kWorkRecords; ++i) {
      CaptureWorkRecord* r = pool.Take(Item(int(i)));
      ASSERT_NE(r, nullptr) << std::hex << c.status << " read " << i;
      EXPECT_EQ(pool.Completed(r, c.status), c.listed);
      if (c.listed) {
        CaptureWorkRecord* w = pool.NextForWorker();
        ASSERT_EQ(w, r);
        // The item has to be checked before Release, which clears it.
        EXPECT_EQ(w->item.request, Item(int(i)).request);
        EXPECT_TRUE(pool.Release(w));
      }
    }
    EXPECT_EQ(pool.Outstanding(), 0u) << std::hex << c.status;
  }
}

TEST(WorkPool, RunsOutAtSixteenAndRefusesStepsOutOfTurn) {
  CaptureWorkPool pool;
  std::vector<CaptureWorkRecord*> out;
  for (ULONG i = 0; i < kWorkRecords; ++i) out.push_back(pool.Take(Item(int(i))));
  EXPECT_EQ(pool.Take(Item(99)), nullptr);

  CaptureWorkRecord* down = out[0];
  CaptureWorkRecord* listed = out[1];
  CaptureWorkRecord* worker = out[2];
  ASSERT_TRUE(pool.Completed(listed, STATUS_SUCCESS));
  ASSERT_TRUE(pool.Completed(worker, STATUS_SUCCESS));
  ASSERT_EQ(pool.NextForWorker(), listed);  // oldest first
  // The worker got the record first called listed, so the names are swapped to match the states
  // again.
  std::swap(listed, worker);
  // Its index is 0, the same as that of a real record, so the pool can tell it apart by address
  // alone.
  CaptureWorkRecord stranger;

  EXPECT_FALSE(pool.Release(down)) << "a record still with the capture pin";
  EXPECT_FALSE(pool.Release(listed)) << "a listed record";
  EXPECT_FALSE(pool.Completed(listed, STATUS_SUCCESS)) << "completed twice";
  EXPECT_FALSE(pool.Completed(worker, STATUS_CANCELLED));
  EXPECT_FALSE(pool.Release(&stranger));
  EXPECT_FALSE(pool.Completed(nullptr, STATUS_SUCCESS));
  EXPECT_TRUE(pool.Release(worker));
  EXPECT_FALSE(pool.Release(worker)) << "given back twice";

  // Of 16 records two were completed, so 14 are still down; one of the two is listed and the other
  // is free again.
  EXPECT_EQ(pool.Count(WorkState::kDown), kWorkRecords - 2);
  EXPECT_EQ(pool.Count(WorkState::kListed), 1u);
  EXPECT_EQ(pool.Count(WorkState::kFree), 1u);
  EXPECT_NE(pool.Take(Item(100)), nullptr);
  EXPECT_EQ(pool.Take(Item(101)), nullptr);
}

TEST(WorkPool, FlushAtStopHandsBackListedRequestsAndLeavesOthersWithTheirOwners) {
  CaptureWorkPool pool;
  CaptureWorkRecord* a = pool.Take(Item(1));
  CaptureWorkRecord* b = pool.Take(Item(2));
  CaptureWorkRecord* c = pool.Take(Item(3));
  CaptureWorkRecord* d = pool.Take(Item(4));
  ASSERT_TRUE(pool.Completed(a, STATUS_SUCCESS));
  ASSERT_TRUE(pool.Completed(b, STATUS_SUCCESS));
  ASSERT_TRUE(pool.Completed(c, STATUS_SUCCESS));
  CaptureWorkRecord* working = pool.NextForWorker();
  ASSERT_EQ(working, a);

  std::vector<void*> dropped;
  // Record a is with the worker and d is still down, so the flush takes only b and c, in the order
  // they were listed.
  EXPECT_EQ(pool.Flush([&](const WorkItem& w) { dropped.push_back(w.request); }), 2u);
  EXPECT_EQ(dropped, (std::vector<void*>{Item(2).request, Item(3).request}));
  // The semaphore still holds counts for the flushed records: the worker finds nothing.
  EXPECT_EQ(pool.NextForWorker(), nullptr);
  EXPECT_EQ(pool.Outstanding(), 2u);  // the worker's and the one still down

  EXPECT_TRUE(pool.Release(working));
  EXPECT_FALSE(pool.Completed(d, STATUS_CANCELLED));
  EXPECT_EQ(pool.Outstanding(), 0u);
  // An empty callback is accepted; the pool tests it before calling.
  EXPECT_EQ(pool.Flush(nullptr), 0u);
}

TEST(WorkPool, CompletionsAndWorkerOnTwoThreadsLoseAndRepeatNothing) {
  CaptureWorkPool pool;
  const int reads = 20000;
  std::atomic<int> listedTotal{0};
  std::atomic<bool> producing{true};
  std::thread capture([&] {
    // The counter moves on only once a record was obtained, so a dry pool delays a read but never
    // skips it.
    for (int i = 0; i < reads;) {
      CaptureWorkRecord* r = pool.Take(Item(i));
      if (!r) {
        std::this_thread::yield();
        continue;
      }
      if (pool.Completed(r, i % 3 == 0 ? STATUS_CANCELLED : STATUS_SUCCESS)) ++listedTotal;
      ++i;
    }
    // Cleared after the last completion. The worker's loop tests this flag before it counts listed
    // records, so once it sees false, that count covers everything still to be fetched.
    producing = false;
  });
  std::set<void*> seen;
  bool repeated = false;
  while (producing || pool.Count(WorkState::kListed) > 0) {
    CaptureWorkRecord* w = pool.NextForWorker();
    if (!w) {
      std::this_thread::yield();
      continue;
    }
    // The request is noted before Release, because the other thread may take the record and
    // overwrite its item straight after.
    repeated = repeated || !seen.insert(w->item.request).second;
    ASSERT_TRUE(pool.Release(w));
  }
  capture.join();
  EXPECT_FALSE(repeated);
  EXPECT_EQ(static_cast<int>(seen.size()), listedTotal.load());
  // Every third read is cancelled, starting with read 0: (20000 + 2) / 3 = 6667, which leaves
  // 13333 listed.
  EXPECT_EQ(listedTotal.load(), reads - (reads + 2) / 3);
  EXPECT_EQ(pool.Outstanding(), 0u);
}

}  // namespace
}  // namespace hwstream
