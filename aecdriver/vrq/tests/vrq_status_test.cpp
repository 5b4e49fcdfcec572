/*
 * Checks the error reporting and the pool blocks underneath the transforms. A report keeps its
 * status in the context and goes to the installed handler, whose result becomes the return value;
 * statuses 0, -1 and -8 depart from that path. TestContext records the reports and the pool
 * requests that the tests compare.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vrq/tests/vrq_test_support.h"
#include "vrq/vrq.h"

namespace hwdsp::vrq {
namespace {

using testing::TestContext;

TEST(VrqStatus, TextOfEveryCode) {
  struct Case {
    int32_t status;
    const char* text;
  };
  // Codes outside the known ones share the text of -2. INT32_MIN is included because its negation
  // does not fit an int32_t.
  const Case cases[] = {
      {0, "No Error"},
      {-1, "Backtrace"},
      {-2, "Unknown error or status code"},
      {-3, "Internal error (bad state)"},
      {-4, "Out of memory"},
      {-5, "Bad argument"},
      {-6, "Unsupported function"},
      {-7, "Iteration convergence failed"},
      {-8, "Autotrace call"},
      {-9, "Unknown error or status code"},
      {1, "Unknown error or status code"},
      {INT32_MIN, "Unknown error or status code"},
  };
  for (const Case& c : cases) EXPECT_STREQ(vrqStatusText(c.status), c.text) << c.status;
}

TEST(VrqStatus, ReportStoresStatusAndCallsHandler) {
  TestContext t;
  EXPECT_EQ(vrqReportError(t.ctx, -5, "fn", "msg", "unit", 12), -5);
  EXPECT_EQ(t.ctx.status, -5);
  ASSERT_EQ(t.reports.size(), 1u);
  EXPECT_EQ(t.reports[0].function, "fn");
  EXPECT_EQ(t.reports[0].message, "msg");
  EXPECT_EQ(t.reports[0].unit, "unit");

  // Backtrace and autotrace reach the handler but leave the stored status alone.
  EXPECT_EQ(vrqReportError(t.ctx, -1, "fn", "bt", "unit", 1), -1);
  EXPECT_EQ(vrqReportError(t.ctx, -8, "fn", "at", "unit", 1), -8);
  EXPECT_EQ(t.ctx.status, -5);
  EXPECT_EQ(t.reports.size(), 3u);

  // Status 0 is stored, returns 0 and calls nobody.
  EXPECT_EQ(vrqReportError(t.ctx, 0, "fn", "ok", "unit", 1), 0);
  EXPECT_EQ(t.ctx.status, 0);
  EXPECT_EQ(t.reports.size(), 3u);
}

TEST(VrqStatus, HandlerResultIsReturnedAndDefaultReturnsStatus) {
  VrqContext ctx;
  EXPECT_EQ(vrqReportError(ctx, -4, "f", "m", "u", 1), -4);  // default handler
  auto seven = [](int32_t, const char*, const char*, const char*, int) -> int32_t { return 7; };
  // The setter hands back the previous handler, which is needed to restore it below.
  const VrqErrorHandler old = vrqSetErrorHandler(ctx, seven);
  EXPECT_EQ(vrqReportError(ctx, -6, "f", "m", "u", 1), 7);
  // The context keeps the reported status, not the 7 that the handler returned.
  EXPECT_EQ(ctx.status, -6);
  vrqSetErrorHandler(ctx, old);
  EXPECT_EQ(vrqReportError(ctx, -6, "f", "m", "u", 1), -6);
}

TEST(VrqPoolBlocks, AlignedWithTagAndOverhead) {
  TestContext t;
  for (size_t payload : {size_t{1}, size_t{8}, size_t{100}, size_t{4096}}) {
    void* block = VrqAllocBlock(t.ctx, payload);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    // The pool is asked for 36 bytes beyond the payload: 136 for a payload of 100.
    EXPECT_EQ(t.pool.sizes.back(), payload + 36);
    EXPECT_EQ(t.pool.tags.back(), 0x206D6457u);  // "Wdm "
    std::memset(block, 0xA5, payload);           // the whole payload is usable (ASan checks)
    VrqFreeBlock(t.ctx, block);
  }
  EXPECT_EQ(t.pool.allocations, t.pool.frees);
  // One byte over the limit yields null, so callers have to check the result.
  EXPECT_EQ(VrqAllocBlock(t.ctx, kVrqMaxAllocation + 1), nullptr);
}

}  // namespace
}  // namespace hwdsp::vrq
