// Making an update: the package archive from files, and the manifest section that describes it. The
// manifest is then signed whole (update_crypto.h) and served with its signature beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzupdate {

struct PackFile {
  std::string path;  // relative, '/' between components
  std::string bytes;
};

// The ustar archive of the files; empty when a path does not fit a header.
std::string BuildArchive(const std::vector<PackFile>& files);
// "[product]" with Version, Package, Size and SHA256 of `archive`.
std::string BuildManifest(std::string_view product, std::string_view version, std::string_view packageUrl,
                          std::string_view archive);

}  // namespace qzupdate
