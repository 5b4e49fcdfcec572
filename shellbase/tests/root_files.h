// Files the skin tests write into their own root, named by Windows path.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace dib8test {

// Writes bytes into the test's root and answers the file's Windows path.
inline std::string WritePath(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string linux = qztest::Root() + "/" + name;
  std::ofstream(linux, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string windows = "Z:" + linux;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

}  // namespace dib8test
