/*
 * Lays files out as header, data and padding, then describes the finished archive in INI text. The
 * manifest's size and hash cover the exact archive bytes, so the archive must be final first.
 */
#include "update_pack.h"

#include <cstdio>

#include "update_crypto.h"
#include "update_formats.h"

namespace qzupdate {

std::string BuildArchive(const std::vector<PackFile>& files) {
  std::string archive;
  for (const PackFile& f : files) {
    // A fixed time of 0 makes equal input give equal bytes, and so an equal hash.
    const std::string header = UstarHeader(f.path, f.bytes.size(), 0);
    if (header.empty()) return {};
    archive += header;
    archive += f.bytes;
    // The outer remainder avoids a spare block: 512 bytes need 0 padding, 10 need 502.
    archive.append((kUstarBlock - f.bytes.size() % kUstarBlock) % kUstarBlock, '\0');
  }
  archive.append(2 * kUstarBlock, '\0');
  return archive;
}

std::string BuildManifest(std::string_view product, std::string_view version, std::string_view packageUrl,
                          std::string_view archive) {
  std::string hex;
  char byte[3];
  for (uint8_t b : Sha256(archive)) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  return "[" + std::string(product) + "]\r\nVersion=" + std::string(version) +
         "\r\nPackage=" + std::string(packageUrl) + "\r\nSize=" + std::to_string(archive.size()) + "\r\nSHA256=" + hex +
         "\r\n";
}

}  // namespace qzupdate
