// Per-thread message queues: posting, sending between threads, retrieval with filters, dispatch,
// message-aware waits, and the painting and timer state that makes WM_PAINT and WM_TIMER.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <utility>

#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/process.h"
#include "kernel/threads.h"
#include "user/userinput.h"
#include "user/remote.h"
#include "user/msgwait.h"
#include "user/sender.h"
#include "user/windowevents.h"
#include "user/windowtable.h"

namespace qz::user {

namespace {

// A queue with this many posted messages refuses more, so a runaway sender cannot eat the memory.
constexpr size_t kMaxPosted = 10000;
// A thread that has not looked at its queue for this long, and is not waiting on it, is hung.
constexpr int64_t kHungNs = 5000LL * 1000000;

struct QueueRegistry {
  std::mutex lock;
  std::unordered_map<DWORD, std::weak_ptr<Queue>> byThread;
};
QueueRegistry& Registry() {
  static QueueRegistry* r = new QueueRegistry;
  return *r;
}

// The platform library is loaded with the program, so its thread-local words can sit in the static TLS
// block and be reached without a call on every message.
#define QZ_MESSAGES_TLS __attribute__((tls_model("initial-exec")))

// The calling thread's epoll set for its waits on replies from other processes: its queue's eventfd (as
// 0) and the connection of its last such wait (as 1), kept from one send to the next, so a wait on the
// same connection registers nothing. The connection is known by its id: a closed one leaves the set by
// itself, and a later one may be given the same descriptor. Let go with the queue whose eventfd it holds.
struct ReplySet {
  int epoll = -1;
  int wakeFd = -1;
  uint64_t connection = 0;
  int fd = -1;
  void Reset() {
    if (epoll >= 0) close(epoll);
    *this = {-1, -1, 0, -1};
  }
};
thread_local ReplySet t_replySet QZ_MESSAGES_TLS;

void EndQueue(std::shared_ptr<Queue> queue) {
  if (!queue) return;
  ReleaseRequestReader();
  t_replySet.Reset();
  FreeWindowsOfQueue(queue.get());
  {
    std::lock_guard lock(kernel::KernelLock());
    KillQueueLocked(*queue);
  }
  std::lock_guard<std::mutex> lock(Registry().lock);
  auto it = Registry().byThread.find(queue->tid);
  if (it != Registry().byThread.end() && it->second.lock() == queue) Registry().byThread.erase(it);
}

// Ends the calling thread's queue when the thread ends: its windows go, waiting senders are released.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() { EndQueue(std::move(queue)); }
};

thread_local QueueHolder t_queue QZ_MESSAGES_TLS;

// A thread of CreateThread ends its queue before its handle is signalled.
void EndCallingThreadsQueue() { EndQueue(std::move(t_queue.queue)); }
const bool kThreadEndHooked = (kernel::SetThreadEndHook(EndCallingThreadsQueue), true);

// The cross-thread messages this thread is serving, innermost last.
thread_local std::vector<SentMessage*> t_inbound QZ_MESSAGES_TLS;
thread_local bool t_inboundNotify QZ_MESSAGES_TLS = false;
// The posted message this thread last took from its queue, with its poster's id; DispatchMessage hands
// that id on for the same message.
thread_local Queue::Posted t_retrieved QZ_MESSAGES_TLS;
// The posted message DispatchMessage is handing over: its poster's id, and how many sent messages were
// being served when it began (one served on top of it answers for itself).
thread_local DWORD t_dispatchedPid QZ_MESSAGES_TLS = 0;
thread_local size_t t_dispatchedDepth QZ_MESSAGES_TLS = 0;

// The window of this process this thread last posted or dispatched to, so a run of messages to one window
// finds it without the window table's lock. Held strongly, it is taken only while alive and named by the
// same generation-tagged handle; a failed look-up lets it go. Emptied when the thread's locals go, so a
// post from an exit handler after that looks the window up afresh.
struct WindowCache {
  std::shared_ptr<Window> window;
  ~WindowCache() { window.reset(); }
};
thread_local WindowCache t_lastWindow QZ_MESSAGES_TLS;

const std::shared_ptr<Window>& LocalWindow(HWND hwnd) {
  std::shared_ptr<Window>& w = t_lastWindow.window;
  if (!w || w->hwnd != hwnd || !w->alive.load(std::memory_order_acquire)) w = GetWindowObject(hwnd);
  return w;
}

bool SameMessage(const MSG& a, const MSG& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam &&
         a.time == b.time && a.pt.x == b.pt.x && a.pt.y == b.pt.y;
}

int64_t NowNs() { return kernel::ClockNowNs(); }

// The kernel lock is one object for the process's life: found once, not through a call on every post
// and retrieval.
kernel::KernelMutex& QueueLock() {
  static kernel::KernelMutex& lock = kernel::KernelLock();
  return lock;
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (m.hwnd) return false;
  } else if (hwnd && m.hwnd != hwnd) {
    return false;
  }
  return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

void MarkDueTimersLocked(Queue& q, int64_t now) {
  for (Timer& t : q.timers) {
    if (!t.fired && t.dueNs <= now) {
      t.fired = true;
      q.changed |= QS_TIMER;
    }
  }
}

// When the next timer of the queue comes due on the platform clock, or kernel::kNoDeadline.
int64_t NextTimerDueLocked(const Queue& q) {
  int64_t next = kernel::kNoDeadline;
  for (const Timer& t : q.timers) {
    if (!t.fired) next = std::min(next, t.dueNs);
  }
  return next;
}

// The end of a wait of `timeoutMs` begun at `start`, or kernel::kNoDeadline.
int64_t WaitEnd(int64_t start, DWORD timeoutMs) {
  return timeoutMs == INFINITE ? kernel::kNoDeadline : start + static_cast<int64_t>(timeoutMs) * 1000000;
}

// Answers a message as ReplyLocked does (false when it was answered already), but an answer to another
// process leaves after the kernel lock is let go: the thread that send wakes there may take this CPU at
// once, and this process's other threads must not wait for the lock behind it.
bool Reply(SentMessage& m, LRESULT result) {
  std::shared_ptr<RemoteReply> remote;
  {
    std::lock_guard lock(kernel::KernelLock());
    if (m.replied) return false;
    remote = std::move(m.remote);
    ReplyLocked(m, result);
  }
  if (remote) QueueRemoteReply(*remote, result, ERROR_SUCCESS);
  return true;
}

void ServeSent(Queue& q) {
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard lock(kernel::KernelLock());
      if (q.sent.empty()) return;
      m = std::move(q.sent.front());
      q.sent.pop_front();
      q.lastLookNs = NowNs();
    }
    const bool notify = m->sender == nullptr && m->remote == nullptr;
    t_inbound.push_back(m.get());
    const bool outerNotify = t_inboundNotify;
    t_inboundNotify = notify;
    LRESULT r = 0;
    switch (m->action) {
      case SentAction::Message:
        r = CallWindowProcOf(m->hwnd, m->msg, m->wParam, m->lParam);
        break;
      case SentAction::Show:
        r = ShowWindow(m->hwnd, static_cast<int>(m->wParam));
        break;
      case SentAction::Activate:
        r = SetForegroundWindow(m->hwnd);
        break;
    }
    t_inboundNotify = outerNotify;
    t_inbound.pop_back();
    Reply(*m, r);
  }
}

// Looks for a message as PeekMessage does, after serving the messages sent to this thread.
bool PeekCore(Queue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, UINT flags, int* taken = nullptr) {
  const bool remove = (flags & PM_REMOVE) != 0;
  std::unique_lock lock(QueueLock(), std::defer_lock);
  for (;;) {
    lock.lock();
    // Sent messages are served first; finding none costs no lock of its own.
    if (q.sent.empty()) break;
    lock.unlock();
    ServeSent(q);
  }
  // The clock is read once a look, and only when something needs it: due timers, a message to stamp, or a
  // message made here. Input found with no timer to mark costs no read: the look is known to come after the
  // input happened, which is what the hung check is told.
  int64_t now = 0;
  bool haveNow = false;
  const auto clockNow = [&] {
    if (!haveNow) {
      now = NowNs();
      haveNow = true;
    }
    return now;
  };
  if (!q.timers.empty()) MarkDueTimersLocked(q, clockNow());
  q.changed = 0;
  // Caught up with the keyboard: no key or button message is left to move this thread's key state on.
  if (HoldsThreadKeyState() &&
      std::none_of(q.posted.begin(), q.posted.end(), [](const Queue::Posted& p) { return p.keys != nullptr; }))
    TakeThreadKeyState(nullptr);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(it->msg, hwnd, lo, hi)) continue;
    DWORD time = it->msg.time;
    POINT pt = it->msg.pt;
    if (!it->stamped) {
      // Kept in the entry, so a peek and the get after it see the same time and place.
      it->postedNs = clockNow();
      time = static_cast<DWORD>(now / 1000000);
      GetCursorPos(&pt);
      it->msg.time = time;
      it->msg.pt = pt;
      it->stamped = true;
    }
    // Field by field: a copy of the whole entry just stamped would wait on those stores.
    const auto put = [&](MSG& to) {
      to.hwnd = it->msg.hwnd;
      to.message = it->msg.message;
      to.wParam = it->msg.wParam;
      to.lParam = it->msg.lParam;
      to.time = time;
      to.pt = pt;
    };
    put(*out);
    q.lastLookNs = haveNow ? now : std::max(q.lastLookNs, it->postedNs);
    put(t_retrieved.msg);
    t_retrieved.senderPid = it->senderPid;
    t_retrieved.postedNs = it->postedNs;
    if (remove) {
      // -1: not input; 0 input routed where the pointer was; 1 input routed to a capture window.
      if (taken) *taken = it->input ? (it->toCapture ? 1 : 0) : -1;
      if (it->keys) TakeThreadKeyState(std::move(it->keys));
      if (it == q.posted.begin())
        q.posted.pop_front();
      else
        q.posted.erase(it);
    }
    return true;
  }
  q.lastLookNs = clockNow();
  // Messages made here rather than posted carry where the pointer is now.
  POINT cursor{};
  GetCursorPos(&cursor);
  const DWORD tick = static_cast<DWORD>(now / 1000000);
  // WM_QUIT is a thread message: a window filter does not see it.
  const bool threadMessages = !hwnd || hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
  if (q.quit && threadMessages && InRange(WM_QUIT, lo, hi)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, tick, cursor};
    if (remove) q.quit = false;
    return true;
  }
  if (InRange(WM_PAINT, lo, hi)) {
    for (const Invalid& inv : q.invalid) {
      if (hwnd && hwnd != inv.hwnd) continue;
      *out = MSG{inv.hwnd, WM_PAINT, 0, 0, tick, cursor};
      return true;
    }
  }
  if (InRange(WM_TIMER, lo, hi)) {
    for (Timer& t : q.timers) {
      if (!t.fired || (hwnd && hwnd != t.hwnd)) continue;
      *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), tick, cursor};
      if (remove) {
        t.fired = false;
        t.dueNs = now + static_cast<int64_t>(t.elapseMs) * 1000000;
      }
      return true;
    }
  }
  return false;
}

// Milliseconds of a wait on the real clock that reads requests of other processes: in slices, so a
// change of the clock's mode is seen and the wait goes through the wait primitive again.
int ReadingSliceMs(int64_t until) {
  constexpr int64_t kSliceNs = 200 * 1000000LL;
  const int64_t left = until == kernel::kNoDeadline ? kSliceNs : std::min(kSliceNs, until - NowNs());
  return static_cast<int>(std::max<int64_t>(0, (left + 999999) / 1000000));
}

// Waits for the queue alone (the wait's fields set) until `until`: WAIT_OBJECT_0 when it may be ready,
// WAIT_TIMEOUT when the time came first.
DWORD WaitQueueUntil(Queue& q, int64_t until) {
  if (RequestsToRead(q)) {
    bool ready;
    {
      std::lock_guard lock(kernel::KernelLock());
      ready = q.ReadyNow();
      q.polling = !ready;
    }
    WaitReadingRequests(q, ready ? 0 : ReadingSliceMs(until));
    std::lock_guard lock(kernel::KernelLock());
    return q.ReadyNow() || NowNs() < until ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  kernel::Waitable* self = &q;
  return kernel::WaitUntil(std::span<kernel::Waitable* const>(&self, 1), false, until);
}

// Waits until new input of `mask` kinds, a message sent to this thread, a due timer or `timeoutMs`.
// Returns false on the time-out.
bool WaitForInput(Queue& q, DWORD mask, DWORD timeoutMs) {
  const int64_t start = NowNs();
  for (;;) {
    int64_t until;
    {
      std::lock_guard lock(kernel::KernelLock());
      const int64_t now = NowNs();
      MarkDueTimersLocked(q, now);
      if (q.NewInput(mask)) return true;
      const int64_t end = WaitEnd(start, timeoutMs);
      if (now >= end) return false;
      until = std::min(end, (mask & QS_TIMER) ? NextTimerDueLocked(q) : kernel::kNoDeadline);
      q.waitMask = mask;
      q.waitSent = (mask & QS_SENDMESSAGE) != 0;
      q.waiting = true;
      q.rescan = false;
    }
    WaitQueueUntil(q, until);
    std::lock_guard lock(kernel::KernelLock());
    q.waitMask = 0;
    q.waitSent = false;
    q.waiting = false;
    q.lastLookNs = NowNs();
  }
}

bool HungLocked(const Queue& q) { return !q.waiting && NowNs() - q.lastLookNs > kHungNs; }

std::shared_ptr<Queue> NewQueue() {
  auto q = std::make_shared<Queue>();
  q->tid = GetCurrentThreadId();
  q->lastLookNs = NowNs();
  std::lock_guard<std::mutex> lock(Registry().lock);
  Registry().byThread[q->tid] = q;
  return q;
}

// Where a message joins the queue: behind everything, as input (behind everything too, but known as
// input), or ahead of the input still queued (a character made from a key taken just before).
enum class Place { Last, Input, AheadOfInput };

// Input (`at` given) carries where and when it happened; any other message is stamped when first
// retrieved, so a post reads neither the clock nor the pointer.
bool PostTo(Queue& q, HWND hwnd, const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam,
            const POINT* at = nullptr, DWORD senderPid = 0, std::shared_ptr<const KeyBytes> keys = nullptr,
            Place place = Place::Last, bool toCapture = false) {
  const bool stamped = at != nullptr;
  const POINT pt = stamped ? *at : POINT{};
  const int64_t now = stamped ? NowNs() : 0;
  std::lock_guard lock(QueueLock());
  if (q.dead || (w && !w->alive.load())) {
    SetLastError(q.dead ? ERROR_INVALID_THREAD_ID : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (q.posted.size() >= kMaxPosted) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  const MSG m{hwnd, msg, wParam, lParam, static_cast<DWORD>(now / 1000000), pt};
  if (place == Place::AheadOfInput) {
    // Keys typed while the thread was busy are all queued already: the character of the first must come
    // before the next key (a Return that closes the field must not overtake the text typed before it).
    auto it = std::find_if(q.posted.begin(), q.posted.end(), [](const Queue::Posted& p) { return p.input; });
    q.posted.insert(it, Queue::Posted{m, senderPid, now, std::move(keys), false, stamped});
  } else {
    q.posted.push_back(Queue::Posted{m, senderPid, now, std::move(keys), place == Place::Input, stamped, toCapture});
  }
  q.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  q.Wake();
  return true;
}

}  // namespace

void ReplyLocked(SentMessage& m, LRESULT result) {
  if (m.replied) return;
  m.result = result;
  m.replied = true;
  if (m.sender) m.sender->Wake();
  if (m.remote) QueueRemoteReply(*m.remote, result, ERROR_SUCCESS);
}

bool DeliverSent(const std::shared_ptr<Window>& w, std::shared_ptr<SentMessage> m, bool abortIfHung) {
  if (!w->queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::lock_guard lock(kernel::KernelLock());
  if (w->queue->dead || !w->alive.load()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (abortIfHung && HungLocked(*w->queue)) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  // Senders of this process wait for their answers, so only other processes' notifies can pile up.
  if (w->queue->sent.size() >= kMaxPosted) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  w->queue->sent.push_back(std::move(m));
  w->queue->changed |= QS_SENDMESSAGE;
  w->queue->Wake();
  return true;
}

bool DeliverPosted(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam, DWORD senderPid) {
  return w->queue && PostTo(*w->queue, w->hwnd, w, msg, wParam, lParam, nullptr, senderPid);
}

Queue::~Queue() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool Queue::ReadyNow() const {
  if (dead || rescan) return true;
  if (waitReply && waitReply->replied) return true;
  if (waitSent && !sent.empty()) return true;
  return (changed & waitMask) != 0;
}

void Queue::WakePolling() {
  if (ReadyNow()) {
    polling = false;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

int Queue::WakeFd() {
  if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wakeFd_;
}

Queue& MyQueue() {
  if (!t_queue.queue) t_queue.queue = NewQueue();
  return *t_queue.queue;
}

std::shared_ptr<Queue> MyQueueShared() {
  if (!t_queue.queue) t_queue.queue = NewQueue();
  return t_queue.queue;
}

std::shared_ptr<Queue> QueueOfThread(DWORD tid) {
  std::lock_guard<std::mutex> lock(Registry().lock);
  auto it = Registry().byThread.find(tid);
  return it == Registry().byThread.end() ? nullptr : it->second.lock();
}

void DropWindowFromQueueLocked(Queue& q, HWND hwnd) {
  q.posted.erase(
      std::remove_if(q.posted.begin(), q.posted.end(), [&](const Queue::Posted& m) { return m.msg.hwnd == hwnd; }),
      q.posted.end());
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 q.timers.end());
  RemoveInvalidLocked(q, hwnd);
}

void RemoveInvalidLocked(Queue& q, HWND hwnd) {
  q.invalid.erase(std::remove_if(q.invalid.begin(), q.invalid.end(), [&](const Invalid& i) { return i.hwnd == hwnd; }),
                  q.invalid.end());
}

void KillQueueLocked(Queue& q) {
  q.dead = true;
  for (auto& m : q.sent) ReplyLocked(*m, 0);
  q.sent.clear();
  q.posted.clear();
  q.timers.clear();
  q.invalid.clear();
}

LRESULT CallWindowProcOf(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = GetWindowObject(hwnd);
  if (!w) return 0;
  return CallProcOf(*w, hwnd, msg, wParam, lParam);
}

LRESULT CallProcOf(const Window& w, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const WNDPROC proc = w.proc.load(std::memory_order_acquire);
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessageA(hwnd, msg, wParam, lParam); }

namespace {
// A window and its visible descendants in the order they paint: each parent before its children, the
// lowest sibling first, so what is on top is drawn last.
void PaintOrderLocked(HWND hwnd, std::vector<HWND>& out) {
  auto w = GetWindowObject(hwnd);
  if (!w || !IsVisibleLocked(*w)) return;
  out.push_back(hwnd);
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) PaintOrderLocked(*it, out);
}
}  // namespace

// A window shown, sized or redrawn whole is drawn again with everything in it, as Win32 does: the
// children's earlier update areas move behind their parent's, so the parent's face never covers them.
void InvalidateWhole(HWND hwnd) {
  std::vector<HWND> order;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    PaintOrderLocked(hwnd, order);
  }
  for (HWND h : order) {
    auto w = GetWindowObject(h);
    if (!w || !w->queue) continue;
    {
      std::lock_guard lock(kernel::KernelLock());
      RemoveInvalidLocked(*w->queue, h);
    }
    InvalidateRect(h, nullptr, TRUE);
  }
}

namespace {

// Milliseconds of a poll that waits at most until `deadline` on the platform clock: all of it on the real
// clock, a slice at a time on another, whose time moves apart from the poll.
int PollTimeoutMs(int64_t deadline) {
  if (deadline == kernel::kNoDeadline) return -1;
  const int64_t left = std::max<int64_t>(0, (deadline - NowNs() + 999999) / 1000000);
  return static_cast<int>(std::min<int64_t>(left, Clock::Mode() == ClockMode::Real ? INT_MAX : 10));
}

// The set holding `wakeFd` and the channel's connection, or -1 when it cannot be made.
int ReplySetFor(int wakeFd, const ReplyChannel& channel) {
  ReplySet& s = t_replySet;
  if (s.epoll >= 0 && s.wakeFd != wakeFd) s.Reset();  // made for an earlier queue of this thread
  if (s.epoll < 0) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return -1;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = 0;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, wakeFd, &e) != 0) {
      close(epoll);
      return -1;
    }
    s.epoll = epoll;
    s.wakeFd = wakeFd;
  }
  if (s.connection != channel.Id()) {
    // The old one's descriptor names it still while it is open; once closed it is out of the set.
    if (s.fd >= 0) epoll_ctl(s.epoll, EPOLL_CTL_DEL, s.fd, nullptr);
    s.connection = 0;
    s.fd = -1;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = 1;
    if (epoll_ctl(s.epoll, EPOLL_CTL_ADD, channel.Fd(), &e) != 0) return -1;
    s.connection = channel.Id();
    s.fd = channel.Fd();
  }
  return s.epoll;
}

// Waits on the channel and on the queue's eventfd, then reads what came on either.
void PollChannel(Queue& me, ReplyChannel& channel, int wakeFd, bool ready, int64_t deadline) {
  bool woken = false;
  bool answered = false;
  if (!ready) {
    if (const int set = ReplySetFor(wakeFd, channel); set >= 0) {
      epoll_event events[2];
      const int n = epoll_wait(set, events, 2, PollTimeoutMs(deadline));
      for (int i = 0; i < n; ++i) (events[i].data.u64 == 0 ? woken : answered) = true;
    } else {
      pollfd fds[2] = {{channel.Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, PollTimeoutMs(deadline)) > 0) {
        answered = fds[0].revents != 0;
        woken = (fds[1].revents & POLLIN) != 0;
      }
    }
  }
  {
    std::lock_guard lock(kernel::KernelLock());
    me.polling = false;
    me.waitReply = nullptr;
    me.waitSent = false;
    me.waiting = false;
    me.rescan = false;
    me.lastLookNs = NowNs();
  }
  if (woken) {
    uint64_t count;
    [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
  }
  if (answered) channel.ReadOne();
}

}  // namespace

bool WaitForReply(const std::shared_ptr<Queue>& me, const std::shared_ptr<SentMessage>& m, UINT flags, DWORD timeoutMs,
                  Queue* target, LRESULT& result, ReplyChannel* channel) {
  const bool serve = !(flags & SMTO_BLOCK);
  int64_t deadline = WaitEnd(NowNs(), timeoutMs);
  const int wakeFd = channel ? me->WakeFd() : -1;  // made by the caller already
  for (;;) {
    bool ready = false;
    {
      std::lock_guard lock(kernel::KernelLock());
      if (m->replied) {
        result = m->result;
        if (m->remoteError) {
          SetLastError(m->remoteError);
          return false;
        }
        return true;
      }
      const int64_t now = NowNs();
      if (now >= deadline) {
        // Only a thread of this process is known to be hung or not.
        if (target && (flags & SMTO_NOTIMEOUTIFNOTHUNG) && !HungLocked(*target)) {
          deadline = WaitEnd(now, timeoutMs);
        } else {
          // A message not yet begun is withdrawn, so its arguments are never read after we return.
          if (target) {
            auto& list = target->sent;
            list.erase(std::remove(list.begin(), list.end(), m), list.end());
          }
          m->sender = nullptr;
          SetLastError(ERROR_TIMEOUT);
          return false;
        }
      }
      me->waitReply = m.get();
      me->waitSent = serve;
      me->waitMask = 0;
      me->waiting = true;
      if (channel) {
        ready = me->ReadyNow();
        me->polling = !ready;
      }
    }
    if (channel) {
      PollChannel(*me, *channel, wakeFd, ready, deadline);
      if (serve) ServeSent(*me);
      continue;
    }
    kernel::Waitable* self = me.get();
    kernel::WaitUntil(std::span<kernel::Waitable* const>(&self, 1), false, deadline);
    {
      std::lock_guard lock(kernel::KernelLock());
      me->waitReply = nullptr;
      me->waitSent = false;
      me->waiting = false;
      me->rescan = false;
      me->lastLookNs = NowNs();
    }
    if (serve) ServeSent(*me);
  }
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

namespace {

// Sends to a window; false (with the last error set) when it fails or times out.
bool SendCore(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs, LRESULT& result) {
  result = 0;
  auto w = GetWindowObject(hwnd);
  if (!w) return RemoteSend(hwnd, msg, wParam, lParam, flags, timeoutMs, result);
  if (!w->queue || w->queue.get() == t_queue.queue.get()) {
    result = CallWindowProcOf(hwnd, msg, wParam, lParam);
    return true;
  }
  auto me = MyQueueShared();
  if (w->queue == me) {
    result = CallWindowProcOf(hwnd, msg, wParam, lParam);
    return true;
  }
  Queue& target = *w->queue;
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->msg = msg;
  m->wParam = wParam;
  m->lParam = lParam;
  m->sender = me.get();
  m->senderRef = me;
  {
    std::lock_guard lock(kernel::KernelLock());
    if (target.dead || !w->alive.load()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if ((flags & SMTO_ABORTIFHUNG) && HungLocked(target)) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    target.sent.push_back(m);
    target.changed |= QS_SENDMESSAGE;
    target.Wake();
  }
  return WaitForReply(me, m, flags, timeoutMs, &target, result);
}

}  // namespace

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  SendCore(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, r);
  return r;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result) {
  LRESULT r = 0;
  const bool ok = SendCore(hwnd, msg, wParam, lParam, flags, timeoutMs, r);
  if (result) *result = ok ? static_cast<DWORD_PTR>(r) : 0;
  return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = GetWindowObject(hwnd);
  if (!w) return RemoteNotify(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
  if (!w->queue || w->queue.get() == t_queue.queue.get()) {
    CallWindowProcOf(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->msg = msg;
  m->wParam = wParam;
  m->lParam = lParam;
  std::lock_guard lock(kernel::KernelLock());
  if (w->queue->dead || !w->alive.load()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->queue->sent.push_back(std::move(m));
  w->queue->changed |= QS_SENDMESSAGE;
  w->queue->Wake();
  return TRUE;
}

BOOL InSendMessage() { return t_inbound.empty() ? FALSE : TRUE; }

namespace qz::user {
DWORD SenderProcessId() {
  if (t_inbound.size() > t_dispatchedDepth) {
    return t_inbound.back()->senderPid != 0 ? t_inbound.back()->senderPid : GetCurrentProcessId();
  }
  return t_dispatchedPid != 0 ? t_dispatchedPid : GetCurrentProcessId();
}
}  // namespace qz::user

DWORD InSendMessageEx(LPVOID) {
  if (t_inbound.empty()) return ISMEX_NOSEND;
  std::lock_guard lock(kernel::KernelLock());
  DWORD r = t_inboundNotify ? ISMEX_NOTIFY : ISMEX_SEND;
  if (t_inbound.back()->replied) r |= ISMEX_REPLIED;
  return r;
}

BOOL ReplyMessage(LRESULT result) {
  if (t_inbound.empty() || t_inboundNotify) return FALSE;
  return Reply(*t_inbound.back(), result) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
  if (hwnd == HWND_BROADCAST) {
    std::vector<HWND> others;
    for (HWND h : SessionTopLevel()) {
      if (auto w = GetWindowObject(h)) {
        PostTo(*w->queue, h, w, msg, wParam, lParam);
      } else {
        others.push_back(h);
      }
    }
    RemotePostAll(others, msg, wParam, lParam);
    return TRUE;
  }
  const auto& w = LocalWindow(hwnd);
  if (!w) return RemotePost(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
  if (!w->queue) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return PostTo(*w->queue, hwnd, w, msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto q = threadId == GetCurrentThreadId() ? MyQueueShared() : QueueOfThread(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(*q, nullptr, nullptr, msg, wParam, lParam) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  Queue& q = MyQueue();
  std::lock_guard lock(kernel::KernelLock());
  q.quit = true;
  q.quitCode = exitCode;
  q.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !WindowOrError(hwnd)) return FALSE;
  Queue& q = MyQueue();
  int taken = -1;
  if (!PeekCore(q, msg, hwnd, filterMin, filterMax, removeFlags, &taken)) return FALSE;
  if (taken >= 0) qz::user::RetargetInput(*msg, taken == 1);
  // The last message's time and place are the queue's own thread's alone: no lock.
  q.lastMessageTime = msg->time;
  q.lastMessagePos = msg->pt;
  return TRUE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !WindowOrError(hwnd)) return -1;
  Queue& q = MyQueue();
  int taken = -1;
  while (!PeekCore(q, msg, hwnd, filterMin, filterMax, PM_REMOVE, &taken)) {
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !IsWindow(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    WaitForInput(q, QS_ALLINPUT, INFINITE);
  }
  if (taken >= 0) qz::user::RetargetInput(*msg, taken == 1);
  q.lastMessageTime = msg->time;
  q.lastMessagePos = msg->pt;
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

DWORD GetMessageTime() { return MyQueue().lastMessageTime; }

DWORD GetMessagePos() {
  const Queue& q = MyQueue();
  return static_cast<DWORD>(static_cast<WORD>(q.lastMessagePos.x)) |
         (static_cast<DWORD>(static_cast<WORD>(q.lastMessagePos.y)) << 16);
}

namespace qz::user {
BOOL PostInputMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT screen,
                      std::shared_ptr<const KeyBytes> keys, bool toCapture) {
  auto w = GetWindowObject(hwnd);
  if (!w) return RemotePost(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
  if (!w->queue) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const bool character = msg == WM_CHAR || msg == WM_SYSCHAR;
  return PostTo(*w->queue, hwnd, w, msg, wParam, lParam, &screen, 0, std::move(keys),
                character ? Place::AheadOfInput : Place::Input, toCapture)
             ? TRUE
             : FALSE;
}
}  // namespace qz::user

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // F1 (without Alt) is a request for help, which the window's default procedure turns into WM_HELP.
      if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && msg->hwnd) PostMessageA(msg->hwnd, WM_KEYF1, 0, 0);
      qz::user::TranslateKey(*msg);
      return TRUE;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a timer procedure this thread set is called: a posted WM_TIMER cannot name any address.
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool known = false;
    {
      Queue& q = MyQueue();
      std::lock_guard lock(kernel::KernelLock());
      for (const Timer& t : q.timers) {
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) known = true;
      }
    }
    if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  const Window* w = LocalWindow(msg->hwnd).get();
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Read before the call, so nothing of the window is touched after the procedure may have posted to
  // another window, which lets this one's object go.
  const WNDPROC proc = w->proc.load(std::memory_order_acquire);
  const DWORD poster = t_retrieved.senderPid != 0 && SameMessage(*msg, t_retrieved.msg) ? t_retrieved.senderPid : 0;
  const DWORD outerPid = std::exchange(t_dispatchedPid, poster);
  const size_t outerDepth = std::exchange(t_dispatchedDepth, t_inbound.size());
  const LRESULT r = proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam)
                         : DefWindowProcA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  t_dispatchedPid = outerPid;
  t_dispatchedDepth = outerDepth;
  return r;
}

DWORD GetQueueStatus(UINT flags) {
  Queue& q = MyQueue();
  std::lock_guard lock(kernel::KernelLock());
  MarkDueTimersLocked(q, NowNs());
  DWORD now = 0;
  if (!q.posted.empty() || q.quit) now |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q.sent.empty()) now |= QS_SENDMESSAGE;
  if (!q.invalid.empty()) now |= QS_PAINT;
  for (const Timer& t : q.timers) {
    if (t.fired) now |= QS_TIMER;
  }
  const DWORD changed = q.changed & flags;
  q.changed &= ~flags;
  return ((now & flags) << 16) | changed;
}

namespace qz::user {
namespace {

DWORD MsgWaitUntilNs(DWORD count, const HANDLE* handles, int64_t endNs, DWORD wakeMask, DWORD flags) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<kernel::Waitable>> held;
  std::vector<kernel::Waitable*> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto o = kernel::ResolveWaitable(handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(o.get());
    held.push_back(std::move(o));
  }
  auto q = MyQueueShared();
  objects.push_back(q.get());
  const bool all = (flags & MWMO_WAITALL) != 0;
  for (;;) {
    int64_t until;
    {
      std::lock_guard lock(kernel::KernelLock());
      const int64_t now = NowNs();
      MarkDueTimersLocked(*q, now);
      if ((flags & MWMO_INPUTAVAILABLE) && !all) {
        if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q->posted.empty() || q->quit))
          q->changed |= QS_POSTMESSAGE;
        if ((wakeMask & QS_PAINT) && !q->invalid.empty()) q->changed |= QS_PAINT;
      }
      until = std::min(endNs, (wakeMask & QS_TIMER) ? NextTimerDueLocked(*q) : kernel::kNoDeadline);
      q->waitMask = wakeMask;
      q->waitSent = (wakeMask & QS_SENDMESSAGE) != 0;
      q->waiting = true;
      q->rescan = false;
    }
    // Only the queue: its wait may read other processes' requests itself.
    DWORD r = count == 0 ? WaitQueueUntil(*q, until) : kernel::WaitUntil(objects, all, until);
    bool spurious = false;
    {
      std::lock_guard lock(kernel::KernelLock());
      const bool input = q->NewInput(wakeMask) || q->dead;
      if (r == WAIT_OBJECT_0 + count && !all && !input) spurious = true;  // a timer set from elsewhere
      q->waitMask = 0;
      q->waitSent = false;
      q->waiting = false;
      q->lastLookNs = NowNs();
    }
    if (spurious) continue;
    if (r == WAIT_TIMEOUT) {
      if (NowNs() >= endNs) return WAIT_TIMEOUT;
      continue;  // a timer came due: the next round reports it
    }
    return r;
  }
}

}  // namespace

DWORD MsgWaitUntil(DWORD count, const HANDLE* handles, ULONGLONG untilTick, DWORD wakeMask, DWORD flags) {
  constexpr ULONGLONG kLast = static_cast<ULONGLONG>(kernel::kNoDeadline / 1000000);
  const int64_t endNs = untilTick >= kLast ? kernel::kNoDeadline : static_cast<int64_t>(untilTick) * 1000000;
  return MsgWaitUntilNs(count, handles, endNs, wakeMask, flags);
}

}  // namespace qz::user

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
  return qz::user::MsgWaitUntilNs(count, handles, WaitEnd(NowNs(), milliseconds), wakeMask, flags);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

BOOL WaitMessage() {
  WaitForInput(MyQueue(), QS_ALLINPUT, INFINITE);
  return TRUE;
}

// Painting state.

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL /*erase*/) {
  if (!hwnd) {
    std::vector<HWND> all;
    {
      std::lock_guard<std::mutex> lock(UserLock());
      all = TopLevel();
    }
    for (HWND h : all) InvalidateRect(h, nullptr, TRUE);
    return TRUE;
  }
  auto w = WindowOrError(hwnd);
  if (!w) return FALSE;
  if (!w->queue) return TRUE;
  RECT area;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    if (!IsVisibleLocked(*w)) return TRUE;
    const SIZE s = ClientSizeLocked(*w);
    const RECT client{0, 0, s.cx, s.cy};
    if (rect) {
      if (!IntersectRect(&area, rect, &client)) return TRUE;
    } else {
      area = client;
    }
  }
  {
    std::lock_guard lock(kernel::KernelLock());
    if (!w->alive.load()) return TRUE;
    Queue& q = *w->queue;
    auto inv = std::find_if(q.invalid.begin(), q.invalid.end(), [&](const Invalid& i) { return i.hwnd == hwnd; });
    if (inv != q.invalid.end()) {
      UnionRect(&inv->rect, &inv->rect, &area);
    } else {
      q.invalid.push_back(Invalid{hwnd, area});
      q.changed |= QS_PAINT;
      q.Wake();
    }
  }
  NotifyWindowChange(hwnd, WindowChange::Invalidated);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, LPCRECT rect) {
  auto w = WindowOrError(hwnd);
  if (!w) return FALSE;
  if (!w->queue) return TRUE;
  std::lock_guard lock(kernel::KernelLock());
  Queue& q = *w->queue;
  for (auto it = q.invalid.begin(); it != q.invalid.end(); ++it) {
    if (it->hwnd != hwnd) continue;
    RECT both;
    // Without regions a partial validation leaves the whole bounding area invalid.
    if (!rect || (IntersectRect(&both, rect, &it->rect) && EqualRect(&both, &it->rect))) q.invalid.erase(it);
    break;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL /*erase*/) {
  auto w = WindowOrError(hwnd);
  if (!w || !w->queue) return FALSE;
  std::lock_guard lock(kernel::KernelLock());
  for (const Invalid& inv : w->queue->invalid) {
    if (inv.hwnd == hwnd) {
      if (rect) *rect = inv.rect;
      return TRUE;
    }
  }
  if (rect) SetRectEmpty(rect);
  return FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  RECT r;
  if (!WindowOrError(hwnd)) return FALSE;
  if (GetUpdateRect(hwnd, &r, FALSE)) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Timers.

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto w = WindowOrError(hwnd);
    if (!w) return 0;
    q = w->queue;
    if (!q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else {
    q = MyQueueShared();
  }
  elapseMs = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const int64_t due = NowNs() + static_cast<int64_t>(elapseMs) * 1000000;
  static std::atomic<UINT_PTR> nextId{0x7F00};
  std::lock_guard lock(kernel::KernelLock());
  if (q->dead) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return 0;
  }
  Timer* slot = nullptr;
  if (hwnd || id) {
    for (Timer& t : q->timers) {
      if (t.hwnd == hwnd && t.id == id) slot = &t;
    }
  }
  if (!slot) {
    UINT_PTR newId = id;
    if (!hwnd) {
      do {
        newId = nextId.fetch_add(1);
      } while (newId == 0);
    }
    q->timers.push_back(Timer{hwnd, newId, 0, nullptr, 0, false});
    slot = &q->timers.back();
  }
  slot->elapseMs = elapseMs;
  slot->proc = proc;
  slot->dueNs = due;
  slot->fired = false;
  if (q.get() != t_queue.queue.get()) {
    q->rescan = true;
    q->Wake();
  }
  return hwnd ? (slot->id ? slot->id : 1) : slot->id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto w = WindowOrError(hwnd);
    if (!w || !w->queue) return FALSE;
    q = w->queue;
  } else {
    q = MyQueueShared();
  }
  std::lock_guard lock(kernel::KernelLock());
  auto& list = q->timers;
  auto it = std::find_if(list.begin(), list.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == list.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  list.erase(it);
  return TRUE;
}
