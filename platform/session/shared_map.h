// A fixed-size file in the session's runtime folder, mapped by every process of the session and
// changed under a lock that holds across processes (flock, which the kernel drops when a holder dies)
// and across this process's threads (a mutex: flock is per open file, not per thread).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace qz::session {

class SharedMap {
 public:
  // Maps `name` in the session's runtime folder, `size` bytes, zero-filled when new. Null on failure.
  static SharedMap* Open(const std::string& name, size_t size);
  SharedMap(const SharedMap&) = delete;
  SharedMap& operator=(const SharedMap&) = delete;

  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  void Lock();
  void Unlock();

 private:
  SharedMap(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {}
  std::mutex mutex_;
  int fd_;
  void* data_;
  size_t size_;
};

class MapLock {
 public:
  explicit MapLock(SharedMap& map) : map_(map) { map_.Lock(); }
  ~MapLock() { map_.Unlock(); }
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;

 private:
  SharedMap& map_;
};

}  // namespace qz::session
