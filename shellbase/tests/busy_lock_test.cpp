/*
 * Checks how CBusyLock turns nested locks into writes of the busy properties 1200 to 1209. Shared
 * locks are expected to mark the current level busy, with a write only for the first holder and
 * the last, while exclusive locks move the current level up and write nothing. The fixture puts
 * its own store in the process-wide slot and logs what an observer is told, so the tests compare
 * writes, stored values and the current level after each step. The level outlives a single store,
 * so each case has to release its locks and end at 1200.
 */
#include "shellbase/busy_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"

namespace {

// A root apart from kShellStoreRoot, so the test does not use the shell's own key.
constexpr char kRoot[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QzBusyTest";

// A shell store holding the ten busy properties, and an observer that logs every write it is told of.
class BusyLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int level = 0; level < 10; ++level) {
      std::string name = "BusyState" + std::to_string(level);
      ASSERT_TRUE(store.CreateInt(static_cast<WORD>(1200 + level), 0, 2, name.c_str(), nullptr));
    }
    ASSERT_TRUE(store.AddCallback(this, &Observe, this, FALSE));
    SetShellStore(&store);
    // The current level is not part of the fixture, so locks left over from an earlier case would
    // shift every expected id.
    ASSERT_EQ(CBusyLock::GetStateProperty(), 1200) << "an earlier case left a level open";
  }
  // Clears the global pointer before the store, a member of the fixture, is destroyed.
  void TearDown() override { SetShellStore(nullptr); }

  // Static, because the store takes a plain function; the fixture comes back through context. The
  // value is read from the store during the callback, so the log shows what an observer would find
  // there, for example "1200=1 1201=1" for two writes.
  static int Observe(void* sender, int id, void* context) {
    auto* self = static_cast<BusyLockTest*>(context);
    self->writes += (self->writes.empty() ? "" : " ") + std::to_string(id) + "=" +
                    std::to_string(self->store.GetInt(static_cast<WORD>(id)));
    self->senders.push_back(sender);
    ++self->callbacks;
    return 1;
  }

  // The ten properties' values as digits, level 0 first.
  std::string Values() const {
    std::string out;
    for (int level = 0; level < 10; ++level) out += std::to_string(store.GetInt(static_cast<WORD>(1200 + level)));
    return out;
  }
  // Empties the log as it returns it, so each check sees only the writes since the last one.
  std::string TakeWrites() { return std::exchange(writes, std::string()); }

  CPropertyStore store{kRoot};
  std::string writes;
  std::vector<void*> senders;
  int callbacks = 0;
};

struct Step {
  const char* op;      // "S" shared lock, "E" exclusive lock, "~" destroy the newest alive, "~N" destroy lock N
  int state;           // GetStateProperty() afterwards
  const char* writes;  // the writes observers saw during the step, "id=value" in order
  const char* values;  // BusyState0..9 afterwards
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Runs each script step by step against real locks. In the third script a shared lock writes
// 1200=1, an exclusive one moves the level to 1201, and the next shared lock writes 1201=1 while
// 1200 stays 1. Two scripts release an exclusive lock before the shared one taken inside it: the
// shared lock must still clear 1201, the level it was taken at, although the current level is 1200
// by then.
TEST_F(BusyLockTest, ScriptsOfSharedAndExclusiveHolders) {
  const Script scripts[] = {
      {"two nested shared locks",
       {{"S", 1200, "1200=1", "1000000000"},
        {"S", 1200, "", "1000000000"},
        {"~", 1200, "", "1000000000"},
        {"~", 1200, "1200=0", "0000000000"}}},
      {"a shared lock inside an exclusive one",
       {{"E", 1201, "", "0000000000"},
        {"S", 1201, "1201=1", "0100000000"},
        {"~", 1201, "1201=0", "0000000000"},
        {"~", 1200, "", "0000000000"}}},
      {"shared work at level 0 blocks, a sheet's work marks only level 1",
       {{"S", 1200, "1200=1", "1000000000"},
        {"E", 1201, "", "1000000000"},
        {"S", 1201, "1201=1", "1100000000"},
        {"S", 1201, "", "1100000000"},
        {"~3", 1201, "", "1100000000"},
        {"~2", 1201, "1201=0", "1000000000"},
        {"~1", 1200, "", "1000000000"},
        {"~0", 1200, "1200=0", "0000000000"}}},
      {"a shared holder outliving an exclusive open and close",
       {{"S", 1200, "1200=1", "1000000000"},
        {"E", 1201, "", "1000000000"},
        {"~0", 1201, "1200=0", "0000000000"},
        {"~1", 1200, "", "0000000000"}}},
      {"a shared holder outliving the close of its own level",
       {{"E", 1201, "", "0000000000"},
        {"S", 1201, "1201=1", "0100000000"},
        {"~0", 1200, "", "0100000000"},
        {"S", 1200, "1200=1", "1100000000"},
        {"~1", 1200, "1201=0", "1000000000"},
        {"~2", 1200, "1200=0", "0000000000"}}},
      {"a reopened level counts the holder left from its last opening",
       {{"E", 1201, "", "0000000000"},
        {"S", 1201, "1201=1", "0100000000"},
        {"~0", 1200, "", "0100000000"},
        {"E", 1201, "", "0100000000"},
        {"S", 1201, "", "0100000000"},
        {"~1", 1201, "", "0100000000"},
        {"~3", 1201, "1201=0", "0000000000"},
        {"~2", 1200, "", "0000000000"}}},
      {"nested sheets",
       {{"E", 1201, "", "0000000000"},
        {"E", 1202, "", "0000000000"},
        {"S", 1202, "1202=1", "0010000000"},
        {"~", 1202, "1202=0", "0000000000"},
        {"~", 1201, "", "0000000000"},
        {"S", 1201, "1201=1", "0100000000"},
        {"~", 1201, "1201=0", "0000000000"},
        {"~", 1200, "", "0000000000"}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    std::vector<std::unique_ptr<CBusyLock>> locks;  // in creation order; destroyed ones are null
    // Sized up front so that the addresses handed out as owners stay valid; a script cannot create
    // more locks than it has steps.
    std::vector<int> owners(script.steps.size());
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      SCOPED_TRACE(std::to_string(i) + ": " + step.op);
      std::string op = step.op;
      void* owner = nullptr;
      if (op == "S" || op == "E") {
        // Taken before the push, so the owner has the same index as its lock.
        owner = &owners[locks.size()];
        locks.push_back(std::make_unique<CBusyLock>(owner, op == "E"));
      } else {
        size_t which = locks.size() - 1;
        while (which > 0 && !locks[which]) --which;  // the newest one alive
        // A number after "~" replaces the search result, so "~3" destroys the fourth lock created.
        if (op.size() > 1) which = std::stoul(op.substr(1));
        ASSERT_LT(which, locks.size());
        ASSERT_TRUE(locks[which]);
        owner = &owners[which];
        // Leaves a null in place instead of erasing the entry, so the numbers of later locks do
        // not shift.
        locks[which].reset();
      }
      EXPECT_EQ(TakeWrites(), step.writes);
      // When a step writes nothing the list is empty and there is nothing to compare.
      for (void* sender : senders) EXPECT_EQ(sender, owner) << "the writer passes its owner as the sender";
      senders.clear();
      EXPECT_EQ(CBusyLock::GetStateProperty(), step.state);
      EXPECT_EQ(Values(), step.values);
    }
    // The next script starts from level 0, so going on with a raised level would make its results
    // meaningless.
    ASSERT_EQ(CBusyLock::GetStateProperty(), 1200);
  }
}

// Takes a shared lock at each level before raising it, so all ten properties are 1 at once, then
// unwinds in the opposite order.
TEST_F(BusyLockTest, EveryLevelFromZeroToNineHasItsOwnProperty) {
  std::vector<std::unique_ptr<CBusyLock>> sheets;
  std::vector<std::unique_ptr<CBusyLock>> work;
  for (int level = 0; level < 10; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(CBusyLock::GetStateProperty(), 1200 + level);
    work.push_back(std::make_unique<CBusyLock>(nullptr, FALSE));
    EXPECT_EQ(TakeWrites(), std::to_string(1200 + level) + "=1");
    // Nine exclusive locks are enough to go from level 0 to level 9.
    if (level < 9) sheets.push_back(std::make_unique<CBusyLock>(nullptr, TRUE));
  }
  EXPECT_EQ(Values(), "1111111111");
  for (int level = 9; level >= 0; --level) {
    SCOPED_TRACE(level);
    work.pop_back();
    EXPECT_EQ(TakeWrites(), std::to_string(1200 + level) + "=0");
    if (level > 0) sheets.pop_back();
  }
  EXPECT_EQ(Values(), "0000000000");
  // Ten writes of 1 and ten of 0; the exclusive locks add none.
  EXPECT_EQ(callbacks, 20);
  EXPECT_EQ(CBusyLock::GetStateProperty(), 1200);
}

// Depth 9 just reaches the top level, while 10 and 11 go one and two locks past it.
TEST_F(BusyLockTest, NestedExclusiveLocksBeyondNineKeepTheLevelInRange) {
  for (int depth : {9, 10, 11}) {
    SCOPED_TRACE(depth);
    std::vector<std::unique_ptr<CBusyLock>> sheets;
    for (int i = 0; i < depth; ++i) sheets.push_back(std::make_unique<CBusyLock>(nullptr, TRUE));
    EXPECT_EQ(CBusyLock::GetStateProperty(), 1209);
    {
      CBusyLock work(nullptr, FALSE);  // the innermost sheets share level 9
      EXPECT_EQ(TakeWrites(), "1209=1");
    }
    EXPECT_EQ(TakeWrites(), "1209=0");
    // Does not run for depth 9, and runs once for 10 and twice for 11, which leaves nine locks in
    // each case.
    for (int i = depth; i > 9; --i) {
      sheets.pop_back();  // locks that could not raise the level do not lower it
      EXPECT_EQ(CBusyLock::GetStateProperty(), 1209);
    }
    // The nine locks that did raise the level now lower it one by one, from 1208 to 1200.
    for (int level = 8; level >= 0; --level) {
      sheets.pop_back();
      EXPECT_EQ(CBusyLock::GetStateProperty(), 1200 + level);
    }
    {
      CBusyLock work(nullptr, FALSE);  // back at level 0, not below it
      EXPECT_EQ(TakeWrites(), "1200=1");
    }
    EXPECT_EQ(TakeWrites(), "1200=0");
    EXPECT_EQ(Values(), "0000000000");
  }
}

// Both locks are taken while no store is set, so property 1200 stays 0 although the level has two
// holders.
TEST_F(BusyLockTest, WithoutAStoreTheCountsAreStillKept) {
  SetShellStore(nullptr);
  auto first = std::make_unique<CBusyLock>(nullptr, FALSE);
  auto second = std::make_unique<CBusyLock>(nullptr, FALSE);
  SetShellStore(&store);
  EXPECT_EQ(TakeWrites(), "");
  first.reset();
  EXPECT_EQ(TakeWrites(), "") << "one holder is still alive";
  second.reset();
  // The last release writes 0 over a value that is already 0, and the observer is still told,
  // which makes it the only callback of the test.
  EXPECT_EQ(TakeWrites(), "1200=0");
  EXPECT_EQ(callbacks, 1);
}

}  // namespace
