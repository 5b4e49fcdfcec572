// QZ_SNAPSHOT_DIR: a PNG of each top-level window as it repaints, for a person on a headless machine.
//
// Painting only marks a window; one writer thread (not a platform thread, so it never holds virtual
// time back) copies the surface and writes the file, replacing it through a rename, so a reader never
// sees half a picture and repaints that come faster than files can be written are merged. What the
// writer needs of the window (class, title, region) is read on the painting thread, so the writer calls
// nothing of the window functions. A picture goes with its window, and index.txt lists the pictures.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "display/png.h"
#include "display/snapshots.h"
#include "display/surfaces.h"
#include "kernel/threads.h"
#include "user/windowdefaults.h"
#include "user/windowevents.h"

namespace qz::display {
namespace {

constexpr size_t kClassChars = 40, kTitleChars = 60;

// What names a picture and what of it is the window's.
struct WindowFacts {
  std::string cls, title;
  bool shaped = false;
  std::vector<RECT> region;  // window coordinates, when shaped
};

// The window's text, read only on its own thread: asking another thread's window would send it a
// message from inside a paint, and that thread may be waiting on this one.
std::optional<std::string> OwnTitle(HWND top) {
  if (GetWindowThreadProcessId(top, nullptr) != GetCurrentThreadId()) return std::nullopt;
  char text[256] = {};
  GetWindowTextA(top, text, sizeof text);
  return std::string(text);
}

WindowFacts FactsOf(HWND top, const std::string& knownTitle) {
  WindowFacts f;
  char text[256] = {};
  if (GetClassNameA(top, text, sizeof text) > 0) f.cls = text;
  f.title = OwnTitle(top).value_or(knownTitle);
  f.shaped = gdi::WindowRegionRects(top, f.region);
  return f;
}

// A file-name part: letters, digits, '-', '.' and '_' kept, anything else '_', at most `most` of them.
std::string Part(const std::string& text, size_t most) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() == most) break;
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out += plain ? static_cast<char>(c) : '_';
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';  // never a hidden file, never ".."
  return out;
}

std::string HandleText(HWND top) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(top)));
  return hex;
}

std::string BaseName(const WindowFacts& f) {
  std::string name = Part(f.cls, kClassChars);
  if (name.empty()) name = "window";
  const std::string title = Part(f.title, kTitleChars);
  if (!title.empty()) name += "-" + title;
  return name;
}

// Index lines carry the class and title as they are but for tabs and line breaks.
std::string IndexField(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

class SnapshotWriter : public Presenter, public user::WindowSink {
 public:
  SnapshotWriter() {
    AddPresenter(this);
    user::AddWindowSink(this);
  }

  void SurfaceUpdated(HWND top) override {
    const char* dir = std::getenv("QZ_SNAPSHOT_DIR");
    if (!dir || !*dir) return;
    WindowFacts facts = FactsOf(top, KnownTitle(top));
    std::lock_guard lock(lock_);
    titles_[top] = facts.title;
    for (Job& j : pending_)
      if (j.top == top && !j.gone) {
        j.facts = std::move(facts);
        return;
      }
    pending_.push_back(Job{top, dir, std::move(facts), false});
    Wake();
  }

  void WindowChanged(HWND hwnd, user::WindowChange change) override {
    if (change == user::WindowChange::Text) {
      const char* dir = std::getenv("QZ_SNAPSHOT_DIR");
      if (!dir || !*dir) return;
      if (std::optional<std::string> title = OwnTitle(hwnd)) {
        std::lock_guard lock(lock_);
        titles_[hwnd] = *title;
      }
      return;
    }
    if (change != user::WindowChange::Destroyed) return;
    std::lock_guard lock(lock_);
    titles_.erase(hwnd);
    if (!files_.count(hwnd) && !Pending(hwnd)) return;
    pending_.push_back(Job{hwnd, "", {}, true});
    Wake();
  }

  void Flush() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [&] { return pending_.empty() && !busy_; });
  }

  // The file a window's picture has, or would get now.
  std::string PathOf(const std::string& dir, HWND top) {
    {
      std::lock_guard lock(lock_);
      auto it = files_.find(top);
      if (it != files_.end() && it->second.dir == dir) return dir + "/" + it->second.file;
    }
    return dir + "/" + BaseName(FactsOf(top, KnownTitle(top))) + ".png";
  }

 private:
  struct Job {
    HWND top;
    std::string dir;
    WindowFacts facts;
    bool gone;
  };
  struct Entry {
    std::string dir, file, cls, title;
  };

  std::string KnownTitle(HWND top) {
    std::lock_guard lock(lock_);
    auto it = titles_.find(top);
    return it == titles_.end() ? std::string() : it->second;
  }

  bool Pending(HWND top) const {  // under lock_
    for (const Job& j : pending_)
      if (j.top == top) return true;
    return false;
  }

  void Wake() {  // under lock_
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_all();
  }

  void Run() {
    std::unique_lock lock(lock_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      Job job = std::move(pending_.front());
      pending_.pop_front();
      busy_ = true;
      if (job.gone) {
        Remove(job.top);
      } else {
        const std::string file = FileFor(job.top, job.dir, job.facts);
        lock.unlock();
        const bool written = Write(job.top, job.dir + "/" + file, job.facts);
        lock.lock();
        if (written) files_[job.top] = Entry{job.dir, file, job.facts.cls, job.facts.title};
        WriteIndex(job.dir);
      }
      busy_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }

  // The window's file: by class and title, with its handle added when another live window has that name.
  std::string FileFor(HWND top, const std::string& dir, const WindowFacts& facts) {  // under lock_
    const std::string base = BaseName(facts);
    std::string file = base + ".png";
    for (const auto& [other, e] : files_)
      if (other != top && e.dir == dir && e.file == file) file = base + "-" + HandleText(top) + ".png";
    auto it = files_.find(top);
    if (it != files_.end() && (it->second.file != file || it->second.dir != dir))
      std::remove((it->second.dir + "/" + it->second.file).c_str());  // renamed: the old picture goes
    return file;
  }

  void Remove(HWND top) {  // under lock_
    auto it = files_.find(top);
    if (it == files_.end()) return;
    const std::string dir = it->second.dir;
    std::remove((dir + "/" + it->second.file).c_str());
    files_.erase(it);
    WriteIndex(dir);
  }

  // One line a picture: handle, class, title and file, tab-separated.
  void WriteIndex(const std::string& dir) {  // under lock_
    std::string text;
    for (const auto& [top, e] : files_)
      if (e.dir == dir)
        text += HandleText(top) + "\t" + IndexField(e.cls) + "\t" + IndexField(e.title) + "\t" + e.file + "\n";
    const std::string path = dir + "/index.txt", temporary = path + ".part";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!ok || !f || std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "qz30: cannot write the snapshot index %s\n", path.c_str());
      std::remove(temporary.c_str());
    }
  }

  // Outside a shaped window's region the picture is transparent, as the window is on a screen.
  static bool Write(HWND top, const std::string& path, const WindowFacts& facts) {
    Picture picture;
    if (!CopySurface(top, picture)) return false;
    if (facts.shaped) {
      picture.alpha.assign(picture.pixels.size(), 0);
      for (const RECT& r : facts.region)
        for (LONG y = std::max<LONG>(0, r.top); y < std::min<LONG>(r.bottom, picture.height); ++y)
          for (LONG x = std::max<LONG>(0, r.left); x < std::min<LONG>(r.right, picture.width); ++x)
            picture.alpha[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)] = 255;
    }
    const std::string temporary = path + ".part";
    std::string error;
    if (!WritePng(temporary, picture, &error) || std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "qz30: cannot write the snapshot %s: %s\n", path.c_str(),
                   error.empty() ? "rename failed" : error.c_str());
      std::remove(temporary.c_str());
      return false;
    }
    return true;
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<Job> pending_;
  std::map<HWND, Entry> files_;
  std::map<HWND, std::string> titles_;  // as last read on the window's own thread
  bool busy_ = false;
  std::thread thread_;  // runs until the process ends
};

SnapshotWriter& Writer() {
  static auto* w = new SnapshotWriter;
  return *w;
}

}  // namespace

std::string SnapshotPath(const std::string& dir, HWND top) { return Writer().PathOf(dir, top); }

std::string ListedSnapshotPath(const std::string& dir, HWND top) {
  const std::string prefix = HandleText(top) + "\t";
  std::ifstream index(dir + "/index.txt");
  for (std::string line; std::getline(index, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return dir + "/" + line.substr(line.rfind('\t') + 1);
  return {};
}

void StartSnapshots() { Writer(); }

void FlushSnapshots() { Writer().Flush(); }

}  // namespace qz::display
