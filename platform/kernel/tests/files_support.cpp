/*
 * Sets up and inspects test files at their Linux paths with plain streams and system calls.
 */
#include "files_support.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kernel/drivemap.h"
#include "kernel/sync.h"

namespace filetest {

std::string DriveC() { return qz::DriveHostFolder('C'); }

void WriteRaw(const std::string& hostPath, const std::string& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + hostPath);
  out << bytes;
}

std::string ReadRaw(const std::string& hostPath) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(hostPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(hostPath.c_str(), &st) == 0;
}

// The result is ignored, so an existing folder is fine.
void MakeDir(const std::string& hostPath) { mkdir(hostPath.c_str(), 0755); }

bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }

}  // namespace filetest
