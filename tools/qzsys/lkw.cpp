#include "lkw.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "../../backends/lkw2/lkw2_api.h"
#include "base/environment.h"

namespace {

// Copies the file to stdout; false when it cannot be opened. Each part is at most the report's limit,
// so a longer file is cut there.
bool Print(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  char buffer[8192];
  size_t total = 0;
  for (size_t n; total < kLkwLogLimit && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0; total += n)
    std::fwrite(buffer, 1, std::min<size_t>(n, kLkwLogLimit - total), stdout);
  std::fclose(in);
  return true;
}

}  // namespace

int Lkw(int argc, char**) {
  if (argc != 0) {
    std::fprintf(stderr, "usage: qzsys lkw\n");
    return 2;
  }
  const std::string root = qz::RootDir();
  const bool older = Print(root + "/" + kLkwOldLogName);
  const bool current = Print(root + "/" + kLkwLogName);
  if (!older && !current) {
    std::fprintf(stderr, "qzsys: no diagnosis report in %s\n", root.c_str());
    return 1;
  }
  return 0;
}
