/*
 * Exercises the handle table through its process-wide instance, using a small object that counts
 * its close notifications. Because the tests share that table, each one removes the tokens it
 * inserts, and live counts are compared with a starting value rather than with zero. Covered are
 * the token format, stale tokens, kind checks, shared ownership and concurrent use.
 */
#include "base/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Test object whose kind is chosen by the caller; the optional counter must outlive every handle
// to it, as it is written on close.
class Thing : public qz::HandleObject {
 public:
  explicit Thing(qz::ObjectKind k, int* closed = nullptr) : kind_(k), closed_(closed) {}
  qz::ObjectKind Kind() const override { return kind_; }
  void OnHandleClosed() override {
    if (closed_) ++*closed_;
  }

 private:
  qz::ObjectKind kind_;
  int* closed_;
};

using qz::HandleTable;
using qz::ObjectKind;

TEST(HandleTable, TokensAreNonZero32BitAndKeepBit31Clear) {
  auto& t = HandleTable::Instance();
  std::set<uint32_t> seen;
  std::vector<uint32_t> tokens;
  for (int i = 0; i < 1000; ++i) {
    uint32_t tok = t.Insert(std::make_shared<Thing>(ObjectKind::Event));
    ASSERT_NE(tok, 0u);
    ASSERT_EQ(tok & 0x80000000u, 0u);
    // All the tokens are still live at this point, so a repeated value would mean one slot was
    // issued twice.
    ASSERT_TRUE(seen.insert(tok).second);
    tokens.push_back(tok);
  }
  for (auto tok : tokens) t.Remove(tok);
}

TEST(HandleTable, StaleTokenResolvesToNothingEvenAfterSlotReuse) {
  auto& t = HandleTable::Instance();
  uint32_t first = t.Insert(std::make_shared<Thing>(ObjectKind::Event));
  ASSERT_TRUE(t.Remove(first));
  EXPECT_EQ(t.Lookup(first), nullptr);
  EXPECT_EQ(t.Remove(first), nullptr);
  // Churn until the slot comes back under a new generation.
  std::vector<uint32_t> live;
  bool reused = false;
  // Freed slots queue in FIFO order, so each round moves the first slot nearer the front; the
  // limit ends the loop if it never returns.
  for (int i = 0; i < 20000 && !reused; ++i) {
    uint32_t tok = t.Insert(std::make_shared<Thing>(ObjectKind::Mutex));
    // Compares the slot indices alone; the generation above them is expected to differ.
    reused = (tok & HandleTable::kIndexMask) == (first & HandleTable::kIndexMask);
    if (reused) {
      EXPECT_NE(tok, first);
    }
    t.Remove(tok);
  }
  EXPECT_TRUE(reused);
  EXPECT_EQ(t.Lookup(first), nullptr);
}

TEST(HandleTable, LookupChecksTheKindAndRejectsForeignValues) {
  auto& t = HandleTable::Instance();
  uint32_t tok = t.Insert(std::make_shared<Thing>(ObjectKind::RegistryKey));
  EXPECT_NE(t.Lookup(tok, ObjectKind::RegistryKey), nullptr);
  EXPECT_NE(t.Lookup(tok), nullptr);
  EXPECT_EQ(t.Lookup(tok, ObjectKind::Window), nullptr);
  // In turn: the null token, two values with bit 31 set, the right slot with a wrong generation,
  // and a value made from the bare index, without its generation bits, plus a large offset.
  for (uint32_t bogus : {0u, 0x80000002u, 0xFFFFFFFFu, tok ^ (1u << 25), (tok & HandleTable::kIndexMask) + 999999u}) {
    EXPECT_EQ(t.Lookup(bogus), nullptr) << bogus;
  }
  t.Remove(tok);
}

TEST(HandleTable, CloseNotifiesTheObjectOnceAndObjectOutlivesItsHandle) {
  auto& t = HandleTable::Instance();
  int closed = 0;
  auto obj = std::make_shared<Thing>(ObjectKind::File, &closed);
  uint32_t a = t.Insert(obj);
  uint32_t b = t.Insert(obj);  // a duplicated handle
  t.Remove(a);
  // The token is already dead, so this second close must not notify the object again.
  t.Remove(a);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(t.Lookup(b), obj);
  t.Remove(b);
  EXPECT_EQ(closed, 2);
  // Only the local pointer is left: the table dropped a reference with each of the two closes.
  EXPECT_EQ(obj.use_count(), 1);
}

TEST(HandleTable, ConcurrentInsertAndRemoveNeverHandOutOneTokenTwice) {
  auto& t = HandleTable::Instance();
  size_t before = t.LiveCount();
  std::vector<std::thread> threads;
  // One vector per thread, so the threads share only the table and need no lock of their own.
  std::vector<std::vector<uint32_t>> kept(4);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 5000; ++i) {
        uint32_t tok = t.Insert(std::make_shared<Thing>(ObjectKind::Other));
        // Keeping every second token mixes fresh slots with reused ones; 4 threads keep 2500 each,
        // 10000 in all.
        if (i % 2)
          kept[k].push_back(tok);
        else
          t.Remove(tok);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (auto& v : kept)
    for (auto tok : v) EXPECT_TRUE(all.insert(tok).second);
  EXPECT_EQ(t.LiveCount(), before + all.size());
  for (auto tok : all) t.Remove(tok);
  EXPECT_EQ(t.LiveCount(), before);
}

}  // namespace
