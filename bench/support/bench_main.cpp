// The main of every benchmark program: it runs in a root folder of its own, removed afterwards, so a
// benchmark never reads or writes the user's settings and files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qztest {
// A benchmark that drives programs through the test support runs its child roles from there
// (tests/support/test_env.cpp); in the others it is absent.
[[gnu::weak]] bool RunRoleIfAsked(int argc, char** argv, int& exitCode);
}  // namespace qztest

int main(int argc, char** argv) {
  // A child role keeps the root its parent gave it.
  int childExit = 0;
  if (qztest::RunRoleIfAsked && qztest::RunRoleIfAsked(argc, argv, childExit)) return childExit;
  std::string root = (std::filesystem::temp_directory_path() / "qz30-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 2;
  setenv("QZ_ROOT", root.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    status = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
