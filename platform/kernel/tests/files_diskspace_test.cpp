// Disk space: the classic call's fields stay within what a DWORD product can hold, the Ex call reports
// full sizes, for huge and tiny volumes alike.
#include <gtest/gtest.h>

#include <cerrno>

#include "kernel/files.h"

namespace {

class DiskSpace : public testing::Test {
 protected:
  void TearDown() override { qz::SetVolumeSpaceSourceForTesting(nullptr); }
  static void Use(qz::VolumeSpace space, int error = 0) {
    qz::SetVolumeSpaceSourceForTesting([space, error](const std::string&, qz::VolumeSpace& out) {
      out = space;
      return error;
    });
  }
};

TEST_F(DiskSpace, ClassicFieldsAreCappedBelowTwoGigabytesAndExtendedOnesAreExact) {
  constexpr uint64_t GB = 1ull << 30;
  struct Row {
    const char* name;
    qz::VolumeSpace space;
    DWORD sectors, bytes, freeClusters, totalClusters;
    uint64_t exAvailable, exTotal, exFree;
  };
  const Row rows[] = {
      // 4 KB blocks, 4000 KB of 40000 KB free: nothing to cap.
      {"small", {4096, 10000, 1500, 1000}, 8, 512, 1000, 10000, 1000 * 4096ull, 10000 * 4096ull, 1500 * 4096ull},
      // 1 TB with 100 GB free: both capped to 2 GB less a cluster (524287 clusters of 4 KB).
      {"large",
       {4096, 256 * 1024 * 1024, 25 * 1024 * 1024, 25 * 1024 * 1024},
       8,
       512,
       524287,
       524287,
       100 * GB,
       1024 * GB,
       100 * GB},
      // Exactly 2 GB free is still one cluster too many.
      {"two gigabytes", {4096, 1024 * 1024, 512 * 1024, 512 * 1024}, 8, 512, 524287, 524287, 2 * GB, 4 * GB, 2 * GB},
      // 1 MB blocks make 64 KB clusters at most.
      {"big blocks", {1 << 20, 100, 10, 10}, 128, 512, 160, 1600, 10ull << 20, 100ull << 20, 10ull << 20},
      // Blocks smaller than a sector count in whole sectors.
      {"tiny blocks", {1, 5000, 1100, 1100}, 1, 512, 2, 9, 1100, 5000, 1100},
      {"empty", {4096, 0, 0, 0}, 8, 512, 0, 0, 0, 0, 0},
      // Sizes that overflow 64 bits saturate in the Ex call.
      {"overflowing",
       {1ull << 40, 1ull << 40, 1ull << 40, 1ull << 40},
       128,
       512,
       32767,
       32767,
       UINT64_MAX,
       UINT64_MAX,
       UINT64_MAX},
      // Free counts larger than the volume are taken as the volume.
      {"inconsistent", {4096, 100, 200, 300}, 8, 512, 100, 100, 409600, 409600, 409600},
  };
  for (const auto& r : rows) {
    Use(r.space);
    DWORD sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &freeClusters, &totalClusters)) << r.name;
    EXPECT_EQ(sectors, r.sectors) << r.name;
    EXPECT_EQ(bytes, r.bytes) << r.name;
    EXPECT_EQ(freeClusters, r.freeClusters) << r.name;
    EXPECT_EQ(totalClusters, r.totalClusters) << r.name;
    // What callers compute from the fields fits a LONG.
    EXPECT_LE(uint64_t{sectors} * bytes * freeClusters, 0x7FFFFFFFull) << r.name;
    EXPECT_LE(uint64_t{sectors} * bytes * totalClusters, 0x7FFFFFFFull) << r.name;

    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, &free)) << r.name;
    EXPECT_EQ(available.QuadPart, r.exAvailable) << r.name;
    EXPECT_EQ(total.QuadPart, r.exTotal) << r.name;
    EXPECT_EQ(free.QuadPart, r.exFree) << r.name;
  }
}

TEST_F(DiskSpace, PathsAndSourceFailuresGiveErrors) {
  Use({4096, 100, 50, 50});
  DWORD s, b, f, t;
  EXPECT_TRUE(GetDiskFreeSpaceA(nullptr, &s, &b, &f, &t));  // the current drive
  EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", nullptr, nullptr, &f, nullptr));
  EXPECT_EQ(f, 50u);
  EXPECT_FALSE(GetDiskFreeSpaceA("C:\\no\\such\\folder", &s, &b, &f, &t));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(GetDiskFreeSpaceExA("\\\\server\\share\\", nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  Use({}, EIO);
  EXPECT_FALSE(GetDiskFreeSpaceA("C:\\", &s, &b, &f, &t));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(DiskSpace, TheRealVolumeAnswersConsistently) {
  DWORD sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &freeClusters, &totalClusters));
  EXPECT_GE(sectors, 1u);
  EXPECT_EQ(bytes, 512u);
  EXPECT_LE(freeClusters, totalClusters);
  EXPECT_LE(uint64_t{sectors} * bytes * totalClusters, 0x7FFFFFFFull);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, &free));
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_GT(total.QuadPart, 0u);
}

}  // namespace
