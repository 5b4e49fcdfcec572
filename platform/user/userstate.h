// What the window and message code shares inside the platform: window classes, window objects and the
// per-thread queues.
//
// Locks: the user lock guards classes, windows (their fields, links and the top-level list) and the
// foreground window; the kernel lock (kernel/waitable.h) guards each queue's contents, because a queue
// is a wake source and its readiness is judged under that lock. Take the user lock before the kernel
// lock, never the reverse, and call no window procedure while holding either.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "kernel/waitable.h"
#include "user/user.h"

namespace qz::user {

std::mutex& UserLock();

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  LPCSTR menuName = nullptr;  // an integer resource id, or the copy below
  std::string menuNameText;
  int wndExtra = 0;
  std::vector<BYTE> extra;
  int windows = 0;
};

// Where the reply to a message from another process goes: the connection it came on and its id.
struct RemoteReply {
  uint64_t connection = 0;
  uint32_t requestId = 0;
};

// What a message from another process asks of the window's thread.
enum class SentAction { Message, Show, Activate };

// A message sent to another thread, waiting there to be served.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  class Queue* sender = nullptr;  // null for a notification; kept alive by senderRef
  std::shared_ptr<Queue> senderRef;
  LRESULT result = 0;
  bool replied = false;
  // From another process: where the reply goes (unset for a notification), the action, and the
  // WM_COPYDATA buffer that lParam then points at.
  std::shared_ptr<RemoteReply> remote;
  SentAction action = SentAction::Message;
  COPYDATASTRUCT copy{};
  std::vector<BYTE> copyData;
  // To another process: the error that ended the wait (the peer refused it or went away).
  DWORD remoteError = 0;
  // From another process: the sender's process id (0 for a message of this process).
  DWORD senderPid = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapseMs = 0;
  TIMERPROC proc = nullptr;
  int64_t dueNs = 0;
  bool fired = false;  // a WM_TIMER is pending for it
};

struct Invalid {
  HWND hwnd;
  RECT rect;
};

// A FIFO that keeps its storage: a ring of slots, grown by doubling and never shrunk while the queue
// lives, so a post and its retrieval allocate nothing once the queue has held as many at once. Slots out
// of use hold a default T (what a taken entry held is let go when it is taken). Under its owner's lock.
template <class T>
class Ring {
 public:
  template <class R, class V>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;
    Iter() = default;
    Iter(R* ring, size_t i) : ring_(ring), i_(i) {}
    reference operator*() const { return ring_->At(i_); }
    pointer operator->() const { return &ring_->At(i_); }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) { return Iter(ring_, i_++); }
    Iter& operator--() {
      --i_;
      return *this;
    }
    Iter operator--(int) { return Iter(ring_, i_--); }
    bool operator==(const Iter& o) const { return i_ == o.i_; }
    size_t Index() const { return i_; }

   private:
    R* ring_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = Iter<Ring, T>;
  using const_iterator = Iter<const Ring, const T>;

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& front() { return At(0); }

  void push_back(T&& v) {
    if (slots_.empty() || size_ > mask_) Grow();
    At(size_++) = std::move(v);
  }
  void pop_front() {
    front() = T{};
    head_ = (head_ + 1) & mask_;
    --size_;
  }
  // Puts `v` before `at`, moving the entries from there one on.
  iterator insert(iterator at, T&& v) {
    const size_t i = at.Index();
    push_back(std::move(v));
    for (size_t j = size_ - 1; j > i; --j) std::swap(At(j), At(j - 1));
    return iterator(this, i);
  }
  // Takes out the entry at `at`, moving those after it one back.
  iterator erase(iterator at) {
    const size_t i = at.Index();
    for (size_t j = i; j + 1 < size_; ++j) At(j) = std::move(At(j + 1));
    At(--size_) = T{};
    return iterator(this, i);
  }
  // Takes out the entries from `from` to the end (what remove_if left there).
  void erase(iterator from, iterator to) {
    for (size_t j = from.Index(); j < to.Index(); ++j) At(j) = T{};
    const size_t n = to.Index() - from.Index();
    for (size_t j = to.Index(); j < size_; ++j) At(j - n) = std::move(At(j));
    for (size_t j = size_ - n; j < size_; ++j) At(j) = T{};
    size_ -= n;
  }
  void clear() {
    while (!empty()) pop_front();
  }

 private:
  T& At(size_t i) { return slots_[(head_ + i) & mask_]; }
  const T& At(size_t i) const { return slots_[(head_ + i) & mask_]; }
  void Grow() {
    std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(At(i));
    slots_.swap(bigger);
    mask_ = slots_.size() - 1;
    head_ = 0;
  }

  std::vector<T> slots_;  // a power of two of them
  size_t mask_ = 0;
  size_t head_ = 0;
  size_t size_ = 0;
};

// One thread's message queue, and a wake source for that thread's message-aware waits.
// The state of every key (0x80 down, 0x01 toggled), indexed by virtual key.
using KeyBytes = std::array<BYTE, 256>;

// The key state GetKeyState reports on this thread follows the input messages it takes from its queue, so
// a key is read with the modifiers held when it was pressed, however late it is handled. Set from each
// key or button message taken; dropped (back to the live state) once a look finds no such message left.
void TakeThreadKeyState(std::shared_ptr<const KeyBytes> keys);
bool HoldsThreadKeyState();

class Queue : public kernel::Waitable {
 public:
  ObjectKind Kind() const override { return ObjectKind::Other; }
  ~Queue() override;
  bool Ready(kernel::ThreadObject&) override { return ReadyNow(); }
  bool TryTake(kernel::ThreadObject& t, bool&) override { return Ready(t); }
  // Under the kernel lock: whether the owner's wait can end now.
  bool ReadyNow() const;
  // Under the kernel lock: completes the owner's wait if it can now end (one in poll through WakeFd).
  void Wake() {
    Signalled();
    if (polling) WakePolling();
  }
  // The owner's eventfd, which Wake writes while `polling`: the owner then waits in poll on another
  // process's connection for a reply. Made by the owner on first use.
  int WakeFd();
  // Under the kernel lock: whether there is input of the kinds in `mask` that has not been looked at.
  bool NewInput(DWORD mask) const { return (changed & mask) != 0 || ((mask & QS_SENDMESSAGE) && !sent.empty()); }

  DWORD tid = 0;

  // Under the kernel lock.
  bool dead = false;
  // A posted message, for one from another process its poster's id. Input carries when and where it
  // happened from the start; any other message is given the time and the pointer's place when it is
  // first retrieved (`stamped`), so a post reads neither. Key and button messages carry the key state as
  // it was when they were queued.
  struct Posted {
    MSG msg;
    DWORD senderPid = 0;
    int64_t postedNs = 0;  // the platform clock's time of msg.time, once stamped
    std::shared_ptr<const KeyBytes> keys;
    bool input = false;  // keyboard or pointer input, which a character made from an earlier key goes ahead of
    bool stamped = false;
    bool toCapture = false;  // pointer input routed to its thread's capture window
  };
  Ring<Posted> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  DWORD changed = 0;  // QS_ bits of what arrived since the owner last looked
  std::vector<Timer> timers;
  std::vector<Invalid> invalid;
  int64_t lastLookNs = 0;  // when the owner last looked at its queue
  bool waiting = false;    // the owner is in a message-aware wait
  // How the owner waits now.
  DWORD waitMask = 0;
  bool waitSent = false;
  const SentMessage* waitReply = nullptr;
  bool rescan = false;   // a timer was set from another thread
  bool polling = false;  // the owner waits in poll, woken through WakeFd

  // The owner thread's window state, under the user lock.
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  // Read and written by the owner thread alone.
  DWORD lastMessageTime = 0;
  POINT lastMessagePos{0, 0};

 private:
  void WakePolling();
  int wakeFd_ = -1;
};

// The calling thread's queue, made on first use.
Queue& MyQueue();
std::shared_ptr<Queue> MyQueueShared();
// The queue of a thread that has one, else null.
std::shared_ptr<Queue> QueueOfThread(DWORD tid);

struct Window : HandleObject {
  ObjectKind Kind() const override { return ObjectKind::Window; }

  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  std::shared_ptr<Queue> queue;  // the owning thread's; null for the desktop
  DWORD tid = 0;
  std::atomic<bool> alive{true};  // cleared under the kernel lock when destroyed

  // Written under the user lock; read by dispatch without it.
  std::atomic<WNDPROC> proc{nullptr};
  // Under the user lock.
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;       // for child windows
  HWND owner = nullptr;        // for top-level windows
  std::vector<HWND> children;  // z-order, top first
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;
  std::string text;
  std::vector<std::pair<std::string, HANDLE>> props;
  RECT rect{};        // relative to the parent's client area; screen coordinates for top-level windows
  RECT normalRect{};  // the restored placement while minimized or maximized
  bool restoreToMaximized = false;
  POINT minPosition{-1, -1};  // where it sits while minimised, once known
  POINT maxPosition{-1, -1};  // as a placement last set it
  HWND lastActivePopup = nullptr;
  bool destroying = false;
  bool captionActive = false;  // the frame's look, as WM_NCACTIVATE last set it
};

// Window handles are the session's (session/window_table.h); this process keeps its own windows by
// slot. A new handle for `w`, set in w->hwnd; false when the session has no room.
bool InsertWindowHandle(const std::shared_ptr<Window>& w);
void RemoveWindowHandle(HWND hwnd);

// The live window a handle names (null for a stale or foreign handle).
std::shared_ptr<Window> GetWindowObject(HWND hwnd);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<Window> WindowOrError(HWND hwnd);

// Calls a window's current procedure on the calling thread (0 for a window gone).
LRESULT CallWindowProcOf(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The same for a window already looked up.
LRESULT CallProcOf(const Window& w, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Under the kernel lock: answers a sent message (wakes a sender here, or queues the reply to another
// process).
void ReplyLocked(SentMessage& m, LRESULT result);
// Hands a message from another process to a window's thread: a sent one (with or without a reply)
// or a posted one. False when the window or its thread is gone, or (with `abortIfHung`, ERROR_TIMEOUT)
// when the thread is hung.
bool DeliverSent(const std::shared_ptr<Window>& w, std::shared_ptr<SentMessage> m, bool abortIfHung = false);
// `senderPid` is the posting process's id, which the message carries to SenderProcessId.
bool DeliverPosted(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam, DWORD senderPid);

// Kernel-lock helpers of the queues.
void DropWindowFromQueueLocked(Queue& q, HWND hwnd);
void RemoveInvalidLocked(Queue& q, HWND hwnd);
// Releases every waiting sender and marks the queue dead (its thread ended).
void KillQueueLocked(Queue& q);
// Frees the windows of a thread that ended, without calling their procedures.
void FreeWindowsOfQueue(Queue* q);

// The atom of a registered name (never freed); 0 when the table is full or the name unusable.
ATOM RegisterNameAtom(const std::string& name);
// The text a property or class key stands for: the name, or an atom's name.
std::string AtomKeyText(LPCSTR nameOrAtom);

}  // namespace qz::user
