// The session's window table: window handles unique in the session, the processes that own windows,
// and the top-level windows as every process of the session sees them (class, title, properties,
// styles and show state, place, owner window, last active pop-up, z-order) with the foreground window.
//
// A window handle is a slot of the table and the slot's generation: bits 0-13 the slot, bits 14-29
// the generation mixed with a value drawn from the session id, so a handle of another session seldom
// names a live slot here; bits 30 and 31 are clear, and a handle is never 0. Freeing a slot bumps its
// generation, so a stale handle resolves to nothing. A slot records its owner's pid, start time and
// thread: a window whose process died resolves to nothing and its slot is taken back by the next
// allocation that meets it. Slot 0 is the desktop window.
//
// The table is one mapped file (session/shared_map.h); every count, length and index read from it is
// bounded before use. The owning process writes a top-level window's record when the window changes;
// other processes only read it, except the foreground window and the z-order, which any process sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/wintypes.h"

namespace qz::session {

inline constexpr uint32_t kMaxWindows = 1u << 14;
inline constexpr uint32_t kMaxTopLevel = 512;
inline constexpr uint32_t kMaxSessionProcesses = 256;
inline constexpr size_t kMaxClassName = 255;
inline constexpr size_t kMaxTitle = 511;
inline constexpr size_t kMaxPropName = 255;
inline constexpr uint32_t kMaxSharedProps = 16;

// A top-level window as the session sees it.
struct TopLevelInfo {
  uint32_t hwnd = 0;
  uint32_t owner = 0;
  uint32_t lastActivePopup = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  uint16_t classAtom = 0;
  std::string className;
  std::string title;
  std::vector<std::pair<std::string, uint64_t>> props;
  // Its place on the screen, so another process's drag finds the window under the pointer.
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowOwner {
  int32_t pid = 0;
  uint32_t tid = 0;
  uint64_t start = 0;
};

// The owners of the handles this process resolved, one place a slot: only a hint, taken while the slot
// keeps the handle's generation, so resolving a window needs no lock of the table.
struct WindowCache {
  struct Entry {
    uint32_t hwnd = 0;
    WindowOwner owner;
  };
  std::mutex lock;
  std::unique_ptr<Entry[]> entries;  // kMaxWindows, made on first use
  bool Find(uint32_t hwnd, uint32_t slot, WindowOwner& owner);
  void Keep(uint32_t hwnd, uint32_t slot, const WindowOwner& owner);
};

class WindowTable {
 public:
  // The session's table, opened on first use; null when the runtime folder cannot hold it. Opening
  // records this process among the session's processes.
  static WindowTable* Get();

  // The desktop window's handle in this session.
  uint32_t DesktopHandle() const;
  // A new handle owned by this process and `tid`; 0 when the table is full.
  uint32_t Allocate(uint32_t tid);
  // Frees a handle of this process (and its top-level record).
  void Free(uint32_t hwnd);
  // The owner of a live handle of a live process (this one included); false otherwise.
  // With `checkAlive` false another process's liveness is left to the caller (one holding an open
  // connection to the owner knows it from that connection: the owner's end closes it). A handle
  // resolved before is found without the table's lock while its slot keeps the handle's generation.
  bool Resolve(uint32_t hwnd, WindowOwner& owner, bool checkAlive = true);

  // This process's top-level windows: writes (or, with `topLevel` false, removes) the record.
  void Publish(const TopLevelInfo& info, bool topLevel);
  // The record of a live top-level window of a live process.
  bool Read(uint32_t hwnd, TopLevelInfo& info);
  // Live top-level windows of live processes, topmost first, then in z-order.
  std::vector<uint32_t> ZOrder();
  // Puts a top-level window above all others (of its band), or below all.
  void Raise(uint32_t hwnd);
  void Lower(uint32_t hwnd);

  // The foreground window (0 when none, or when it is gone).
  uint32_t Foreground();
  void SetForeground(uint32_t hwnd);
  // Clears the foreground window when it is `hwnd`.
  void ClearForeground(uint32_t hwnd);

  // Whether `pid`, as a socket reported it when its process connected, is a process that opened this
  // session's table: alive, or ended since (what it sent before it ended still counts), but not a
  // pid another process has taken since.
  bool KnownPeer(int32_t pid);

 private:
  explicit WindowTable(class SharedMap* map) : map_(map) {}
  class SharedMap* map_;
  uint32_t salt_ = 0;
  WindowCache owners_;
};

}  // namespace qz::session
