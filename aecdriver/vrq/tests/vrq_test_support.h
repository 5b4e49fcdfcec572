// Test helpers: a context whose reports are recorded and whose pool counts and can refuse allocations.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "vrq/vrq.h"

namespace hwdsp::vrq::testing {

struct Report {
  int32_t status;
  std::string function;
  std::string message;
  std::string unit;
};

// Handlers are plain functions, so the recorder is reached through one pointer per test.
inline std::vector<Report>* g_reports = nullptr;

inline int32_t RecordReport(int32_t status, const char* function, const char* message, const char* unit, int) {
  if (g_reports != nullptr) g_reports->push_back({status, function, message, unit});
  return status;
}

struct CountingPool {
  long allocations = 0;
  long frees = 0;
  long refuseAfter = -1;  // allocations still granted; -1 never refuses
  long refuseNext = 0;    // allocations refused before granting again
  std::vector<size_t> sizes;
  std::vector<uint32_t> tags;
  VrqPool pool;

  CountingPool() {
    pool.user = this;
    pool.alloc = [](size_t bytes, uint32_t tag, void* user) -> void* {
      auto* self = static_cast<CountingPool*>(user);
      if (self->refuseNext > 0) {
        --self->refuseNext;
        return nullptr;
      }
      if (self->refuseAfter == 0) return nullptr;
      if (self->refuseAfter > 0) --self->refuseAfter;
      ++self->allocations;
      self->sizes.push_back(bytes);
      self->tags.push_back(tag);
      return std::malloc(bytes);
    };
    pool.free = [](void* block, void* user) {
      ++static_cast<CountingPool*>(user)->frees;
      std::free(block);
    };
  }
};

// A context with recorded reports and a counting pool, cleaned up at the end of the test.
class TestContext {
 public:
  TestContext() {
    ctx.pool = &pool.pool;
    ctx.handler = RecordReport;
    g_reports = &reports;
  }
  ~TestContext() {
    VrqResetContext(ctx);
    g_reports = nullptr;
  }
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  VrqContext ctx;
  CountingPool pool;
  std::vector<Report> reports;
};

}  // namespace hwdsp::vrq::testing
