// QZ_SNAPSHOT_DIR: a PNG of each top-level window as it repaints, for a person on a headless machine.
//
// Painting only marks a window; one writer thread (not a platform thread, so it never holds virtual
// time back) copies the surface and writes the file, replacing it through a rename, so a reader never
// sees half a picture and repaints that come faster than files can be written are merged.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "display/png.h"
#include "display/snapshots.h"
#include "display/surfaces.h"

namespace qz::display {
namespace {

class SnapshotWriter : public Presenter {
 public:
  SnapshotWriter() { AddPresenter(this); }

  void SurfaceUpdated(HWND top) override {
    const char* dir = std::getenv("QZ_SNAPSHOT_DIR");
    if (!dir || !*dir) return;
    std::lock_guard lock(lock_);
    for (const auto& p : pending_)
      if (p.first == top) return;
    pending_.emplace_back(top, dir);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_all();
  }

  void Flush() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [&] { return pending_.empty() && !busy_; });
  }

 private:
  void Run() {
    std::unique_lock lock(lock_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      auto [top, dir] = pending_.front();
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      Write(top, dir);
      lock.lock();
      busy_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }

  static void Write(HWND top, const std::string& dir) {
    Picture picture;
    if (!CopySurface(top, picture)) return;
    const std::string path = SnapshotPath(dir, top);
    const std::string temporary = path + ".part";
    std::string error;
    if (!WritePng(temporary, picture, &error) || std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "qz30: cannot write the snapshot %s: %s\n", path.c_str(),
                   error.empty() ? "rename failed" : error.c_str());
      std::remove(temporary.c_str());
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<std::pair<HWND, std::string>> pending_;
  bool busy_ = false;
  std::thread thread_;  // runs until the process ends
};

SnapshotWriter& Writer() {
  static auto* w = new SnapshotWriter;
  return *w;
}

}  // namespace

std::string SnapshotPath(const std::string& dir, HWND top) {
  char name[32];
  std::snprintf(name, sizeof name, "window-%08x.png", static_cast<unsigned>(reinterpret_cast<uintptr_t>(top)));
  return dir + "/" + name;
}

void StartSnapshots() { Writer(); }

void FlushSnapshots() { Writer().Flush(); }

}  // namespace qz::display
