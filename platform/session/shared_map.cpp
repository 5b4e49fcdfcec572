/*
 * Maps a runtime file shared between processes and guards it with a mutex and a flock taken
 * together.
 */
#include "session/shared_map.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/environment.h"

namespace qz::session {

SharedMap* SharedMap::Open(const std::string& name, size_t size) {
  const std::string path = SessionRuntimeDir() + "/" + name;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Growing the file to its size is done once, by whoever comes first; the new bytes read as zero.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // A file already larger than asked is left at its size; only the first `size` bytes are mapped.
  const bool sized =
      fstat(fd, &st) == 0 && (static_cast<size_t>(st.st_size) >= size || ftruncate(fd, static_cast<off_t>(size)) == 0);
  flock(fd, LOCK_UN);
  void* data = sized ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  return new SharedMap(fd, data, size);
}

void SharedMap::Lock() {
  // The mutex comes first because threads share fd_, and flock would let a second thread straight
  // through.
  mutex_.lock();
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void SharedMap::Unlock() {
  // Released before the mutex; otherwise this call could drop the flock the next thread relies on.
  flock(fd_, LOCK_UN);
  mutex_.unlock();
}

}  // namespace qz::session
