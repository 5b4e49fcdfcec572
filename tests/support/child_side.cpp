#include "child_side.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace qztest {

void PrintLine(const std::string& line) {
  static std::mutex lock;
  std::lock_guard hold(lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int CountOwnEntries(const char* folder, const char* linkPrefix) {
  const std::string path = std::string("/proc/self/") + folder;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (linkPrefix == nullptr) {
      ++n;
      continue;
    }
    char link[256] = {};
    const std::string entry = path + "/" + e->d_name;
    if (readlink(entry.c_str(), link, sizeof link - 1) > 0 &&
        std::strncmp(link, linkPrefix, std::strlen(linkPrefix)) == 0)
      ++n;
  }
  closedir(d);
  return n;
}

}  // namespace qztest
