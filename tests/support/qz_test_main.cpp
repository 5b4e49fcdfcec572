#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_env.h"

namespace qztest {
bool RunRoleIfAsked(int argc, char** argv, int& exitCode);
}

namespace {

constexpr char kRolePrefix[] = "--qztest-role=";
char g_root[4096];

// Runs before the other static initialisers of the test program (and after those of the libraries,
// which do not read the root), so a name registered with the session before main already belongs to
// this process's own root and session. A child role inherits its parent's root through the
// environment. (An earlier .preinit_array entry would lose its setenv: the C library sets up the
// environment after it.)
[[gnu::constructor(101)]] void MakeTestRoot(int argc, char** argv, char**) {
  if (argc >= 2 && std::strncmp(argv[1], kRolePrefix, sizeof kRolePrefix - 1) == 0) return;
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  if (std::snprintf(g_root, sizeof g_root, "%s/qz30-test-XXXXXX", tmp) >= static_cast<int>(sizeof g_root) ||
      !mkdtemp(g_root)) {
    g_root[0] = '\0';
    return;
  }
  setenv("QZ_ROOT", g_root, 1);
  if (!std::getenv("QZ_DISPLAY")) setenv("QZ_DISPLAY", "headless", 1);
}

}  // namespace

int main(int argc, char** argv) {
  // A child role inherits its parent's root and session through the environment.
  int childExit = 0;
  if (qztest::RunRoleIfAsked(argc, argv, childExit)) return childExit;

  if (!g_root[0]) {
    perror("mkdtemp");
    return 2;
  }
  const std::string root = g_root;

  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && !std::getenv("QZTEST_KEEP_ROOT")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  } else {
    fprintf(stderr, "test root kept at %s\n", root.c_str());
  }
  return rc;
}
