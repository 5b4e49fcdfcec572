// Files the module tests put on the host disk.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace modtest {

// Writes `bytes` to the host path, creating the folders above it.
inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string folder = path.substr(0, path.rfind('/'));
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') mkdir(folder.substr(0, pos).c_str(), 0755);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace modtest
