// The failure macros the shared test support reports through: gtest's in the tests. A benchmark that
// drives programs through the support is built without gtest (QZ_SUPPORT_NO_GTEST): there the same
// macros print the failure at once and count it, and the benchmark gives up the run when any came.
#pragma once

#ifndef QZ_SUPPORT_NO_GTEST
#include <gtest/gtest.h>
#else
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

namespace qztest {

inline std::atomic<int>& SupportFailures() {
  static std::atomic<int> failures{0};
  return failures;
}

class SupportFailure {
 public:
  SupportFailure(const char* file, int line) { text_ << file << ":" << line << ": failure\n"; }
  ~SupportFailure() {
    ++SupportFailures();
    const std::string text = text_.str();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  SupportFailure(const SupportFailure&) = delete;
  SupportFailure& operator=(const SupportFailure&) = delete;
  template <typename T>
  SupportFailure& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  std::ostringstream text_;
};

// Ends a void function once its failure is printed, as gtest's fatal checks do.
struct SupportFatal {
  void operator=(const SupportFailure&) const {}
};

}  // namespace qztest

#define ADD_FAILURE() ::qztest::SupportFailure(__FILE__, __LINE__)
   // The switch keeps a caller's own else from binding to this if.
#define QZ_SUPPORT_CHECK_(failed, text) \
  switch (0)                            \
  case 0:                               \
  default:                              \
    if (!(failed)) {                    \
    } else                              \
      ::qztest::SupportFailure(__FILE__, __LINE__) << text << "\n"
#define ASSERT_TRUE(condition)                                                       \
  switch (0)                                                                         \
  case 0:                                                                            \
  default:                                                                           \
    if (condition) {                                                                 \
    } else                                                                           \
      return ::qztest::SupportFatal() = ::qztest::SupportFailure(__FILE__, __LINE__) \
                                        << "expected true: " #condition "\n"
#define EXPECT_TRUE(condition) QZ_SUPPORT_CHECK_(!(condition), "expected true: " #condition)
#define EXPECT_FALSE(condition) QZ_SUPPORT_CHECK_((condition), "expected false: " #condition)
#endif
