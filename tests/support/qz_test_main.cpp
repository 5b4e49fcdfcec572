#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_env.h"

namespace qztest {
bool RunRoleIfAsked(int argc, char** argv, int& exitCode);
}

int main(int argc, char** argv) {
  // A child role inherits its parent's root and session through the environment.
  int childExit = 0;
  if (qztest::RunRoleIfAsked(argc, argv, childExit)) return childExit;

  std::string tmpl = (std::filesystem::temp_directory_path() / "qz30-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 2;
  }
  setenv("QZ_ROOT", tmpl.c_str(), 1);
  if (!std::getenv("QZ_DISPLAY")) setenv("QZ_DISPLAY", "headless", 1);

  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && !std::getenv("QZTEST_KEEP_ROOT")) {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  } else {
    fprintf(stderr, "test root kept at %s\n", tmpl.c_str());
  }
  return rc;
}
