// Windows of other processes: the session's record of this process's windows, and the message
// socket that carries messages between the processes of the session.
#include "user/remote.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_set>

#include "base/environment.h"
#include "kernel/clock.h"
#include "kernel/threads.h"
#include "session/msgrecord.h"
#include "session/named_objects.h"
#include "session/noticebytes.h"
#include "user/sysnotices.h"
#include "user/windowevents.h"
#include "user/windowtable.h"

namespace qz::user {
namespace {

using session::MessageRecord;
using session::RecordKind;
using session::WindowOwner;

// A post or notify with an id wants only the word that it was queued.
bool WantsConfirmOnly(const MessageRecord& r) {
  return (r.kind == RecordKind::Post || r.kind == RecordKind::Notify) && r.requestId != 0;
}
// What the sender waits on an answer for.
bool WantsReply(const MessageRecord& r) {
  return r.kind == RecordKind::Send || r.kind == RecordKind::Show || WantsConfirmOnly(r);
}

// A peer whose socket stays full this long (real time) is treated as hung.
constexpr int kSendRoomMs = 2000;
// How long (real time) a post waits for the receiver to say it queued the message.
constexpr auto kPostConfirmWait = std::chrono::seconds(5);
// A peer that leaves this many replies unread is cut off rather than let this process grow.
constexpr size_t kMaxUnreadReplies = 4096;

using session::SelfPid;

socklen_t SocketAddress(int32_t pid, sockaddr_un& addr) {
  const std::string name = "qz30-" + SessionId() + "-" + std::to_string(pid);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Abstract: the name starts with a zero byte and lives as long as the socket.
  std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 1));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

struct Connection {
  uint64_t id = 0;
  int fd = -1;
  bool outgoing = false;  // made by this process: only replies come back on it
  int32_t peerPid = 0;
  uint64_t peerStart = 0;
  std::deque<std::vector<uint8_t>> outbox;  // replies waiting for room; under the hub lock
  // On a connection we made: the requests whose answers the I/O thread reads, under the hub lock.
  // With none it watches the connection only for its close, and the waiting threads read it.
  int ioReaders = 0;
  // On a connection we accepted, which several threads may read: held from a record's read to its
  // delivery, so the records of one sender reach the queues in the order they were sent.
  std::mutex readLock;
  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

// The receiver's answer to a post: the message queued (0) or why not. Waited for in real time, off
// the message machinery, as a post never serves sent messages.
struct PostConfirm {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  DWORD status = 0;
  void Answer(DWORD s) {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    status = s;
    answered.notify_all();
  }
};

struct Pending {
  std::shared_ptr<SentMessage> message;
  std::shared_ptr<PostConfirm> confirm;  // instead of `message`, for a post
  std::shared_ptr<Connection> connection;
  bool direct = false;  // its waiter reads the connection itself
};

// The process's socket state. Its lock is taken after the kernel lock, never before it, and nothing
// that takes the kernel or user lock runs under it.
class Hub {
 public:
  static Hub& Get() {
    static Hub* hub = new Hub;  // never destroyed: the I/O thread runs until the process ends
    return *hub;
  }

  bool StartIo();
  bool Listen();
  std::shared_ptr<Connection> Connect(const WindowOwner& owner);
  // Sends a record; one that is answered is registered first, its answer read by the I/O thread unless
  // `direct` (the waiter reads it through ReadOne). The connection it went on, or null (last error set).
  std::shared_ptr<Connection> Transmit(const WindowOwner& owner, MessageRecord& record,
                                       const std::shared_ptr<SentMessage>& waiter,
                                       const std::shared_ptr<PostConfirm>& confirm = nullptr, bool direct = false);
  void Forget(uint32_t requestId);
  // Reads one record from a connection we made, for a thread waiting on it.
  void ReadOne(const std::shared_ptr<Connection>& c);
  // Whether a connection to the owner's process is open: it closes when the process ends.
  bool Connected(const WindowOwner& owner) {
    std::lock_guard<std::mutex> lock(lock_);
    return PeerLocked(owner) != nullptr;
  }
  void QueueReply(uint64_t connection, uint32_t requestId, LRESULT result, DWORD status);

  // Whether another process is connected to this one, so a waiting thread may read its requests.
  bool HasIncoming() const { return incoming_.load(std::memory_order_relaxed) > 0; }
  // A thread's epoll set that waits for requests itself: every accepted connection is put in it (and
  // in each later one) ahead of the I/O thread's.
  bool AddReader(int epoll);
  void RemoveReader(int epoll);
  // Reads one record from the accepted connection `id`, for a thread waiting on it.
  void ReadIncoming(uint64_t id);

 private:
  // Under lock_: the open connection to the owner's process, or null.
  std::shared_ptr<Connection> PeerLocked(const WindowOwner& owner) const {
    auto it = byPeer_.find(owner.pid);
    return it != byPeer_.end() && it->second->peerStart == owner.start ? it->second : nullptr;
  }
  // Under lock_: gives the record its id and registers its waiter; whether the I/O thread must look.
  bool RegisterLocked(MessageRecord& record, Pending pending);
  void Run();
  void Accept();
  bool ReadFrom(const std::shared_ptr<Connection>& c, std::vector<uint8_t>& buffer);
  void Handle(const std::shared_ptr<Connection>& c, const uint8_t* bytes, size_t size);
  void Complete(const Connection& connection, uint32_t requestId, LRESULT result, DWORD status);
  // Under lock_: takes a request off the pending list (and off its connection's I/O readers).
  Pending TakePendingLocked(std::map<uint32_t, Pending>::iterator it);
  // Under lock_: an accepted connection joins or leaves the epoll sets that read requests.
  void WatchIncomingLocked(const Connection& c);
  void UnwatchIncomingLocked(const Connection& c);
  void Drop(const std::shared_ptr<Connection>& c);
  void FlushAll();
  void WakeIo() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
  }

  std::mutex startLock_;
  std::mutex connectLock_;
  std::mutex lock_;
  std::map<uint64_t, std::shared_ptr<Connection>> connections_;
  std::map<int32_t, std::shared_ptr<Connection>> byPeer_;
  std::map<uint32_t, Pending> pending_;
  uint64_t nextConnection_ = 1;
  uint32_t nextRequest_ = 1;
  int wake_ = -1;
  int listener_ = -1;
  // The accepted connections' epoll set that the I/O thread polls. Each is in it as an exclusive
  // waiter behind those of the threads in readers_, so a request wakes a thread that waits for it
  // itself when there is one, and this thread only when none waits.
  int ioEpoll_ = -1;
  std::vector<int> readers_;
  std::atomic<int> incoming_{0};
  bool running_ = false;
  // Set under lock_ when what the I/O thread polls changed (connections, their readers, their outboxes,
  // the listener): it builds its poll list again only then. A change it must see at once also wakes it.
  std::atomic<bool> dirty_{true};
  // Set under lock_ when a reply waits in an outbox for room.
  std::atomic<bool> unsent_{false};
};

bool Hub::StartIo() {
  std::lock_guard<std::mutex> start(startLock_);
  if (running_) return true;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return false;
  ioEpoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (ioEpoll_ < 0) {
    close(wake_);
    wake_ = -1;
    return false;
  }
  running_ = true;
  std::thread([this] { Run(); }).detach();
  return true;
}

bool Hub::Listen() {
  if (!StartIo()) return false;
  std::lock_guard<std::mutex> start(startLock_);
  if (listener_ >= 0) return true;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  const socklen_t len = SocketAddress(SelfPid(), addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 128) != 0) {
    close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    listener_ = fd;
    dirty_ = true;
  }
  WakeIo();
  return true;
}

std::shared_ptr<Connection> Hub::Connect(const WindowOwner& owner) {
  if (!StartIo()) return nullptr;
  std::lock_guard<std::mutex> connecting(connectLock_);
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (auto c = PeerLocked(owner)) return c;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr;
  const socklen_t len = SocketAddress(owner.pid, addr);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  // The socket's owner must be the window's process, of this user.
  ucred cred{};
  socklen_t credLen = sizeof cred;
  if (rc != 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0 || cred.pid != owner.pid ||
      cred.uid != getuid()) {
    close(fd);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  c->outgoing = true;
  c->peerPid = owner.pid;
  c->peerStart = owner.start;
  {
    std::lock_guard<std::mutex> lock(lock_);
    c->id = nextConnection_++;
    connections_[c->id] = c;
    byPeer_[owner.pid] = c;
    dirty_ = true;
  }
  WakeIo();
  return c;
}

std::shared_ptr<Connection> Hub::Transmit(const WindowOwner& owner, MessageRecord& record,
                                          const std::shared_ptr<SentMessage>& waiter,
                                          const std::shared_ptr<PostConfirm>& confirm, bool direct) {
  const bool answered = waiter || confirm;
  // One look under the lock finds the connection and registers the answer's waiter on it.
  std::shared_ptr<Connection> c;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    c = PeerLocked(owner);
    if (c && answered) wake = RegisterLocked(record, Pending{waiter, confirm, c, direct});
  }
  if (!c) {
    c = Connect(owner);
    if (!c) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (answered) {
      std::lock_guard<std::mutex> lock(lock_);
      wake = RegisterLocked(record, Pending{waiter, confirm, c, direct});
    }
  }
  // The I/O thread watches the connection for answers from its next look; an answer that comes before
  // that waits in the socket.
  if (wake) WakeIo();
  const std::vector<uint8_t> bytes = session::EncodeRecord(record);
  for (;;) {
    const ssize_t n = send(c->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(bytes.size())) return c;
    if (n < 0 && errno == EINTR) continue;
    DWORD error = ERROR_INVALID_WINDOW_HANDLE;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{c->fd, POLLOUT, 0};
      if (poll(&p, 1, kSendRoomMs) > 0 && (p.revents & POLLOUT)) continue;
      error = ERROR_TIMEOUT;
    }
    if (answered) Forget(record.requestId);
    SetLastError(error);
    return nullptr;
  }
}

bool Hub::RegisterLocked(MessageRecord& record, Pending pending) {
  if (nextRequest_ == 0) nextRequest_ = 1;
  record.requestId = nextRequest_++;
  const bool io = !pending.direct;
  Connection& c = *pending.connection;
  pending_[record.requestId] = std::move(pending);
  if (!io || c.ioReaders++ > 0) return false;
  dirty_ = true;
  return true;
}

Pending Hub::TakePendingLocked(std::map<uint32_t, Pending>::iterator it) {
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (!p.direct && p.connection && --p.connection->ioReaders == 0) dirty_ = true;
  return p;
}

void Hub::Forget(uint32_t requestId) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = pending_.find(requestId);
  if (it != pending_.end()) TakePendingLocked(it);
}

void Hub::ReadOne(const std::shared_ptr<Connection>& c) {
  thread_local std::vector<uint8_t> buffer;
  if (buffer.empty()) buffer.resize(session::kMaxRecord + 1);
  const ssize_t n = recv(c->fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Drop(c);
    return;
  }
  // A record longer than any we accept was cut short by the read: refuse it whole.
  if (n > 0 && static_cast<size_t>(n) < buffer.size()) Handle(c, buffer.data(), static_cast<size_t>(n));
}

void Hub::QueueReply(uint64_t connection, uint32_t requestId, LRESULT result, DWORD status) {
  MessageRecord reply;
  reply.kind = RecordKind::Reply;
  reply.requestId = requestId;
  reply.status = status;
  reply.lParam = static_cast<uint64_t>(result);
  std::vector<uint8_t> bytes = session::EncodeRecord(reply);
  std::shared_ptr<Connection> c;
  bool now = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;  // the sender went away
    c = it->second;
    if (c->outbox.size() >= kMaxUnreadReplies) {
      // The I/O thread drops the connection when it sees it shut.
      c->outbox.clear();
      shutdown(c->fd, SHUT_RDWR);
      dirty_ = true;
    } else if (!c->outbox.empty()) {
      c->outbox.push_back(std::move(bytes));  // after those waiting for room
    } else {
      now = true;
    }
  }
  // Straight onto the socket when it has room (a reply is small), and outside the lock, so the sender
  // it wakes never finds it held; replies need no order among themselves. Else the I/O thread sends it
  // when there is room.
  if (now) {
    const ssize_t n = send(c->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    std::lock_guard<std::mutex> lock(lock_);
    c->outbox.push_back(std::move(bytes));
    dirty_ = unsent_ = true;
  }
  WakeIo();
}

void Hub::Run() {
  std::vector<uint8_t> buffer(session::kMaxRecord + 1);
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> order;
  epoll_event events[64];
  int listener = -1;
  constexpr size_t kFirst = 3;  // the wake, the accepted connections' set and the listener come first
  for (;;) {
    if (dirty_.exchange(false)) {
      fds.clear();
      order.clear();
      std::lock_guard<std::mutex> lock(lock_);
      listener = listener_;
      fds.push_back(pollfd{wake_, POLLIN, 0});
      fds.push_back(pollfd{ioEpoll_, POLLIN, 0});
      fds.push_back(pollfd{listener, POLLIN, 0});  // a negative descriptor is skipped
      for (auto& [id, c] : connections_) {
        const short out = c->outbox.empty() ? 0 : POLLOUT;
        // An accepted connection's records come through the set; one we made with no answer for us to
        // read is watched for its close alone (POLLHUP is always reported), so a reply its waiter reads
        // does not wake this thread too.
        if (!c->outgoing && !out) continue;
        const short in = !c->outgoing || c->ioReaders == 0 ? 0 : POLLIN;
        fds.push_back(pollfd{c->fd, static_cast<short>(in | out), 0});
        order.push_back(c);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
    }
    if (listener >= 0 && (fds[2].revents & POLLIN)) Accept();
    if (fds[1].revents & POLLIN) {
      const int n = epoll_wait(ioEpoll_, events, 64, 0);
      for (int i = 0; i < n; ++i) ReadIncoming(events[i].data.u64);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      const short revents = fds[kFirst + i].revents;
      // What came before a close is still read (then the read meets the close and drops it).
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!ReadFrom(order[i], buffer)) Drop(order[i]);
      } else if (revents & POLLNVAL) {
        Drop(order[i]);
      }
    }
    FlushAll();
  }
}

void Hub::Accept() {
  auto* table = session::WindowTable::Get();
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Only a process of this user that joined this session may talk to us. The credentials are the
    // ones taken when it connected: one that has ended since is still heard (its records are queued),
    // a pid taken by another process since is not.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid() || !table ||
        !table->KnownPeer(cred.pid)) {
      close(fd);
      continue;
    }
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->peerPid = cred.pid;
    std::lock_guard<std::mutex> lock(lock_);
    c->id = nextConnection_++;
    connections_[c->id] = c;
    WatchIncomingLocked(*c);
    ++incoming_;
  }
}

namespace {
void WatchIn(int epoll, const Connection& c) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLEXCLUSIVE;
  e.data.u64 = c.id;
  epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &e);
}
}  // namespace

void Hub::WatchIncomingLocked(const Connection& c) {
  for (int r : readers_) WatchIn(r, c);
  WatchIn(ioEpoll_, c);
}

void Hub::UnwatchIncomingLocked(const Connection& c) {
  for (int r : readers_) epoll_ctl(r, EPOLL_CTL_DEL, c.fd, nullptr);
  epoll_ctl(ioEpoll_, EPOLL_CTL_DEL, c.fd, nullptr);
}

bool Hub::AddReader(int epoll) {
  std::lock_guard<std::mutex> lock(lock_);
  readers_.push_back(epoll);
  for (auto& [id, c] : connections_) {
    if (c->outgoing) continue;
    WatchIn(epoll, *c);
    // The I/O thread's place goes behind the new reader's; a record that comes meanwhile is found by
    // the add's own look at the connection.
    epoll_ctl(ioEpoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    WatchIn(ioEpoll_, *c);
  }
  return true;
}

void Hub::RemoveReader(int epoll) {
  std::lock_guard<std::mutex> lock(lock_);
  readers_.erase(std::remove(readers_.begin(), readers_.end(), epoll), readers_.end());
}

void Hub::ReadIncoming(uint64_t id) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;  // dropped since it was reported
    c = it->second;
  }
  thread_local std::vector<uint8_t> buffer;
  if (buffer.empty()) buffer.resize(session::kMaxRecord + 1);
  if (!ReadFrom(c, buffer)) Drop(c);
}

// One record a look: a connection with more stays readable, and the next poll comes back at once, so
// a lone record costs no read that finds nothing.
bool Hub::ReadFrom(const std::shared_ptr<Connection>& c, std::vector<uint8_t>& buffer) {
  std::unique_lock<std::mutex> reading(c->readLock, std::defer_lock);
  if (!c->outgoing) reading.lock();
  const ssize_t n = recv(c->fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // A record longer than any we accept was cut short by the read: refuse it whole.
  if (static_cast<size_t>(n) < buffer.size()) Handle(c, buffer.data(), static_cast<size_t>(n));
  return true;
}

void Hub::Handle(const std::shared_ptr<Connection>& c, const uint8_t* bytes, size_t size) {
  MessageRecord r;
  const session::RecordError error = session::ParseRecord(bytes, size, r);
  if (c->outgoing) {
    if (error == session::RecordError::None && r.kind == RecordKind::Reply) {
      Complete(*c, r.requestId, static_cast<LRESULT>(r.lParam), r.status);
    }
    return;  // nothing but replies comes back on a connection we made
  }
  if (error != session::RecordError::None) {
    // A refused send still gets an answer when its id can be read, so its sender need not wait.
    MessageRecord head;
    if (size >= session::kRecordHeader) {
      std::vector<uint8_t> copy(bytes, bytes + session::kRecordHeader);
      copy[48] = copy[49] = copy[50] = copy[51] = 0;  // as a record without data
      copy[16] = copy[17] = copy[18] = copy[19] = 0;  // and with a harmless message
      if (session::ParseRecord(copy.data(), copy.size(), head) == session::RecordError::None && WantsReply(head)) {
        QueueReply(c->id, head.requestId, 0, ERROR_INVALID_PARAMETER);
      }
    }
    return;
  }
  const bool confirmOnly = WantsConfirmOnly(r);
  const bool wantsReply = WantsReply(r);
  if (r.kind == RecordKind::Reply) return;  // we asked nothing on a connection we accepted
  const HWND hwnd = HandleOf<HWND>(r.hwnd);
  auto w = GetWindowObject(hwnd);
  if (!w || !w->queue) {
    if (wantsReply) QueueReply(c->id, r.requestId, 0, ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  // The controls' own messages from WM_USER up take pointers: refused like those below it.
  if (r.message >= WM_USER && r.message < session::kFirstAppMessage && r.kind != RecordKind::Show &&
      r.kind != RecordKind::Activate && w->cls && IsPlatformControlProc(w->cls->proc)) {
    if (wantsReply) QueueReply(c->id, r.requestId, 0, ERROR_INVALID_PARAMETER);
    return;
  }
  if (r.kind == RecordKind::Post) {
    const bool queued = DeliverPosted(w, r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam),
                                      static_cast<DWORD>(c->peerPid));
    if (wantsReply) QueueReply(c->id, r.requestId, 0, queued ? ERROR_SUCCESS : GetLastError());
    return;
  }
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->msg = r.message;
  m->wParam = static_cast<WPARAM>(r.wParam);
  m->lParam = static_cast<LPARAM>(r.lParam);
  if (r.kind == RecordKind::Show) m->action = SentAction::Show;
  if (r.kind == RecordKind::Activate) m->action = SentAction::Activate;
  if (r.kind == RecordKind::Send && r.message == WM_COPYDATA) {
    m->copyData = std::move(r.data);
    m->copy.dwData = static_cast<ULONG_PTR>(r.copyDataTag);
    m->copy.cbData = static_cast<DWORD>(m->copyData.size());
    m->copy.lpData = m->copyData.empty() ? nullptr : m->copyData.data();
    m->lParam = reinterpret_cast<LPARAM>(&m->copy);
  } else if (r.kind == RecordKind::Send && session::CarriesNoticeBytes(r.message) && !r.data.empty()) {
    m->copyData = std::move(r.data);
    m->lParam = reinterpret_cast<LPARAM>(m->copyData.data());
  }
  m->senderPid = static_cast<DWORD>(c->peerPid);
  if (wantsReply && !confirmOnly) m->remote = std::make_shared<RemoteReply>(RemoteReply{c->id, r.requestId});
  const bool queued =
      DeliverSent(w, std::move(m), r.kind == RecordKind::Send && (r.status & session::kSendAbortIfHung) != 0);
  if (confirmOnly)
    QueueReply(c->id, r.requestId, 0, queued ? ERROR_SUCCESS : GetLastError());
  else if (!queued && wantsReply)
    QueueReply(c->id, r.requestId, 0, GetLastError());
}

void Hub::Complete(const Connection& connection, uint32_t requestId, LRESULT result, DWORD status) {
  std::shared_ptr<SentMessage> m;
  std::shared_ptr<PostConfirm> confirm;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = pending_.find(requestId);
    if (it == pending_.end() || it->second.connection.get() != &connection) return;  // late: the sender gave up
    Pending p = TakePendingLocked(it);
    m = std::move(p.message);
    confirm = std::move(p.confirm);
  }
  if (confirm) {
    confirm->Answer(status);
    return;
  }
  std::lock_guard lock(kernel::KernelLock());
  m->remoteError = status;
  ReplyLocked(*m, result);
}

void Hub::Drop(const std::shared_ptr<Connection>& c) {
  std::vector<std::shared_ptr<SentMessage>> orphans;
  std::vector<std::shared_ptr<PostConfirm>> unconfirmed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (connections_.erase(c->id) && !c->outgoing) {
      UnwatchIncomingLocked(*c);
      --incoming_;
    }
    dirty_ = true;
    auto peer = byPeer_.find(c->peerPid);
    if (peer != byPeer_.end() && peer->second == c) byPeer_.erase(peer);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.connection == c) {
        Pending p = TakePendingLocked(it++);
        if (p.confirm)
          unconfirmed.push_back(std::move(p.confirm));
        else
          orphans.push_back(std::move(p.message));
      } else {
        ++it;
      }
    }
  }
  shutdown(c->fd, SHUT_RDWR);                                          // closed when the last user lets go
  for (auto& p : unconfirmed) p->Answer(ERROR_INVALID_WINDOW_HANDLE);  // the peer went away
  std::lock_guard lock(kernel::KernelLock());
  for (auto& m : orphans) {
    m->remoteError = ERROR_INVALID_WINDOW_HANDLE;  // the peer went away
    ReplyLocked(*m, 0);
  }
}

void Hub::FlushAll() {
  if (!unsent_.exchange(false)) return;
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& [id, c] : connections_) {
    while (!c->outbox.empty()) {
      const auto& bytes = c->outbox.front();
      const ssize_t n = send(c->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        unsent_ = true;
        break;
      }
      c->outbox.pop_front();  // sent, or the connection is broken and will be dropped
      // Drained: the connection no longer waits for room.
      if (c->outbox.empty()) dirty_ = true;
    }
  }
}

// Keeps the session's records of this process's windows current.
class Publisher : public WindowSink {
 public:
  void WindowChanged(HWND hwnd, WindowChange change) override {
    switch (change) {
      case WindowChange::Created:
      case WindowChange::Visibility:
      case WindowChange::Geometry:
      case WindowChange::Text:
      case WindowChange::Properties:
        PublishWindow(hwnd);
        break;
      case WindowChange::ZOrder:
        PublishZOrder(hwnd);
        break;
      case WindowChange::Activation: {
        // The top owner's last active pop-up may have changed with it.
        HWND cur = hwnd;
        for (int depth = 0; cur && depth < 64; ++depth) {
          PublishWindow(cur);
          auto w = GetWindowObject(cur);
          std::lock_guard<std::mutex> lock(UserLock());
          cur = w && !(w->style & WS_CHILD) ? w->owner : nullptr;
        }
        PublishZOrder(hwnd);
        break;
      }
      default:
        break;
    }
  }
};

bool CheckSendable(UINT msg) {
  if (!session::CrossesProcesses(msg)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

MessageRecord RecordFor(RecordKind kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MessageRecord r;
  r.kind = kind;
  r.hwnd = TokenOf(hwnd);
  r.message = msg;
  r.wParam = static_cast<uint64_t>(wParam);
  r.lParam = static_cast<uint64_t>(lParam);
  r.senderTid = GetCurrentThreadId();
  return r;
}

class Channel final : public ReplyChannel {
 public:
  explicit Channel(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  int Fd() const override { return c_->fd; }
  uint64_t Id() const override { return c_->id; }
  void ReadOne() override { Hub::Get().ReadOne(c_); }

 private:
  std::shared_ptr<Connection> c_;
};

// Sends a record that wants a reply and waits for it. On the real clock the waiting thread reads the
// reply itself, so a round trip wakes one thread at each end; a wait on a manual or virtual clock waits
// as any platform wait does (virtual time may jump over it) and the I/O thread reads the reply.
bool Call(const WindowOwner& owner, HWND hwnd, MessageRecord& r, UINT flags, DWORD timeoutMs, LRESULT& result) {
  auto me = MyQueueShared();
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->msg = r.message;
  m->sender = me.get();
  m->senderRef = me;
  const bool direct = Clock::Mode() == ClockMode::Real && me->WakeFd() >= 0;
  auto c = Hub::Get().Transmit(owner, r, m, nullptr, direct);
  if (!c) return false;
  Channel channel(std::move(c));
  const bool ok = WaitForReply(me, m, flags, timeoutMs, nullptr, result, direct ? &channel : nullptr);
  if (!ok) {
    const DWORD error = GetLastError();
    Hub::Get().Forget(r.requestId);
    SetLastError(error);
  }
  return ok;
}

// The owner of another process's window, with ERROR_INVALID_WINDOW_HANDLE when there is none.
bool OwnerOrError(HWND hwnd, WindowOwner& owner) {
  if (RemoteWindow(hwnd, &owner)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// A message that carries nothing but its scalars, sent without waiting for its handling. A post or a
// notify comes back with `confirm`, answered when the receiver has queued it (or refused it), so a full
// queue is the sender's failure as within a process.
bool Launch(HWND hwnd, RecordKind kind, UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<PostConfirm>& confirm,
            uint32_t& requestId) {
  WindowOwner owner;
  if (!OwnerOrError(hwnd, owner)) return false;
  if (kind != RecordKind::Activate &&
      (msg == WM_COPYDATA || !CheckSendable(msg) || (session::CarriesNoticeBytes(msg) && lParam != 0))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  MessageRecord r = RecordFor(kind, hwnd, msg, wParam, lParam);
  if (kind == RecordKind::Activate) return Hub::Get().Transmit(owner, r, nullptr) != nullptr;
  confirm = std::make_shared<PostConfirm>();
  if (!Hub::Get().Transmit(owner, r, nullptr, confirm)) return false;
  requestId = r.requestId;
  return true;
}

bool AwaitConfirm(PostConfirm& confirm, uint32_t requestId, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> wait(confirm.lock);
  if (!confirm.answered.wait_until(wait, deadline, [&] { return confirm.done; })) {
    wait.unlock();
    Hub::Get().Forget(requestId);
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  if (confirm.status != ERROR_SUCCESS) {
    SetLastError(confirm.status);
    return false;
  }
  return true;
}

bool Tell(HWND hwnd, RecordKind kind, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<PostConfirm> confirm;
  uint32_t requestId = 0;
  if (!Launch(hwnd, kind, msg, wParam, lParam, confirm, requestId)) return false;
  return !confirm || AwaitConfirm(*confirm, requestId, std::chrono::steady_clock::now() + kPostConfirmWait);
}

}  // namespace

namespace {

// The calling thread's epoll set for waiting on its queue while reading other processes' requests: the
// queue's eventfd (as 0) and every accepted connection (by id).
struct RequestReader {
  int epoll = -1;
  int wakeFd = -1;
};
thread_local RequestReader t_reader;

int ReaderFor(Queue& q) {
  const int wakeFd = q.WakeFd();
  if (wakeFd < 0) return -1;
  if (t_reader.epoll >= 0 && t_reader.wakeFd == wakeFd) return t_reader.epoll;
  ReleaseRequestReader();  // made for an earlier queue of this thread
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return -1;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = 0;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, wakeFd, &e) != 0 || !Hub::Get().AddReader(epoll)) {
    close(epoll);
    return -1;
  }
  t_reader = {epoll, wakeFd};
  return epoll;
}

}  // namespace

bool RequestsToRead(Queue& q) {
  return Clock::Mode() == ClockMode::Real && Hub::Get().HasIncoming() && ReaderFor(q) >= 0;
}

void WaitReadingRequests(Queue& q, int timeoutMs) {
  epoll_event events[16];
  int n = timeoutMs == 0 ? 0 : epoll_wait(t_reader.epoll, events, 16, timeoutMs);
  {
    // Before anything is read, so the read's own wake of this queue writes nothing.
    std::lock_guard lock(kernel::KernelLock());
    q.polling = false;
  }
  if (n < 0) n = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == 0) {
      uint64_t count;
      [[maybe_unused]] const ssize_t r = read(t_reader.wakeFd, &count, sizeof count);
    } else {
      Hub::Get().ReadIncoming(events[i].data.u64);
    }
  }
}

void ReleaseRequestReader() {
  if (t_reader.epoll < 0) return;
  Hub::Get().RemoveReader(t_reader.epoll);
  close(t_reader.epoll);
  t_reader = {};
}

void QueueRemoteReply(const RemoteReply& to, LRESULT result, DWORD status) {
  Hub::Get().QueueReply(to.connection, to.requestId, result, status);
}

bool RemoteWindow(HWND hwnd, WindowOwner* owner) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
  if (!value || (value >> 30)) return false;
  auto* table = session::WindowTable::Get();
  WindowOwner o;
  if (!table || !table->Resolve(TokenOf(hwnd), o, false) || o.pid == SelfPid()) return false;
  // An open connection to the owner says it lives, without reading /proc on every message.
  if (!Hub::Get().Connected(o) && !session::ProcessAlive(o.pid, o.start)) return false;
  if (owner) *owner = o;
  return true;
}

bool RemoteTopLevel(HWND hwnd, session::TopLevelInfo& info) {
  auto* table = session::WindowTable::Get();
  return RemoteWindow(hwnd) && table->Read(TokenOf(hwnd), info);
}

bool RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs, LRESULT& result) {
  result = 0;
  WindowOwner owner;
  if (!OwnerOrError(hwnd, owner)) return false;
  MessageRecord r = RecordFor(RecordKind::Send, hwnd, msg, wParam, lParam);
  if (msg == WM_COPYDATA) {
    // The buffer goes with the message; the pointer does not.
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || cds->cbData > session::kMaxCopyData || (cds->cbData && !cds->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    r.lParam = 0;
    r.copyDataTag = static_cast<uint64_t>(cds->dwData);
    const auto* data = static_cast<const uint8_t*>(cds->lpData);
    r.data.assign(data, data + cds->cbData);
  } else if (session::CarriesNoticeBytes(msg)) {
    if (!SendingNoticeBlock(msg, reinterpret_cast<const void*>(lParam), r.data)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    r.lParam = 0;
  } else if (!CheckSendable(msg)) {
    return false;
  }
  if (flags & SMTO_ABORTIFHUNG) r.status = session::kSendAbortIfHung;
  return Call(owner, hwnd, r, flags, timeoutMs, result);
}

bool RemoteNotify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Tell(hwnd, RecordKind::Notify, msg, wParam, lParam);
}

bool RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Tell(hwnd, RecordKind::Post, msg, wParam, lParam);
}

size_t RemotePostAll(const std::vector<HWND>& hwnds, UINT msg, WPARAM wParam, LPARAM lParam) {
  struct Launched {
    std::shared_ptr<PostConfirm> confirm;
    uint32_t requestId;
  };
  std::vector<Launched> launched;
  std::unordered_set<int32_t> stalled;  // a peer whose socket stayed full gets no more of this broadcast
  for (HWND h : hwnds) {
    WindowOwner owner;
    if (!RemoteWindow(h, &owner) || stalled.count(owner.pid)) continue;
    Launched l;
    if (Launch(h, RecordKind::Post, msg, wParam, lParam, l.confirm, l.requestId)) {
      launched.push_back(std::move(l));
    } else if (GetLastError() == ERROR_TIMEOUT) {
      stalled.insert(owner.pid);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kPostConfirmWait;
  size_t queued = 0;
  for (auto& l : launched) queued += AwaitConfirm(*l.confirm, l.requestId, deadline) ? 1 : 0;
  return queued;
}

bool RemoteShow(HWND hwnd, int cmd, BOOL& wasVisible) {
  WindowOwner owner;
  if (!OwnerOrError(hwnd, owner)) return false;
  MessageRecord r = RecordFor(RecordKind::Show, hwnd, 0, static_cast<WPARAM>(cmd), 0);
  LRESULT result = 0;
  if (!Call(owner, hwnd, r, SMTO_NORMAL, INFINITE, result)) return false;
  wasVisible = result ? TRUE : FALSE;
  return true;
}

bool RemoteActivate(HWND hwnd) { return Tell(hwnd, RecordKind::Activate, 0, 0, 0); }

bool EnsureListening() {
  static Publisher* publisher = [] {
    auto* p = new Publisher;
    AddWindowSink(p);
    return p;
  }();
  (void)publisher;
  return Hub::Get().Listen();
}

void PublishWindow(HWND hwnd) {
  auto* table = session::WindowTable::Get();
  auto w = GetWindowObject(hwnd);
  if (!table || !w || !w->queue) return;
  session::TopLevelInfo info;
  bool topLevel;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    topLevel = w->parent == nullptr;
    info.hwnd = TokenOf(hwnd);
    info.owner = TokenOf(w->owner);
    info.lastActivePopup = TokenOf(w->lastActivePopup);
    info.style = w->style;
    info.exStyle = w->exStyle;
    info.classAtom = w->cls ? w->cls->atom : 0;
    info.className = w->cls ? w->cls->name : std::string();
    info.title = w->text;
    for (const auto& [name, value] : w->props) {
      info.props.emplace_back(name, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
    }
    const RECT place = ScreenRectLocked(*w);
    info.left = place.left;
    info.top = place.top;
    info.right = place.right;
    info.bottom = place.bottom;
  }
  table->Publish(info, topLevel);
}

void PublishZOrder(HWND hwnd) {
  auto* table = session::WindowTable::Get();
  if (!table) return;
  std::vector<HWND> local;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    local = TopLevel();
  }
  auto it = std::find(local.begin(), local.end(), hwnd);
  if (it == local.end()) return;
  const size_t at = static_cast<size_t>(it - local.begin());
  if (at + 1 == local.size() && local.size() > 1) {
    table->Lower(TokenOf(hwnd));
    return;
  }
  // The window and those of this process above it go above everything else, in their order.
  for (size_t i = at + 1; i-- > 0;) table->Raise(TokenOf(local[i]));
}

std::vector<HWND> SessionTopLevel() {
  std::vector<HWND> local;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    local = TopLevel();
  }
  auto* table = session::WindowTable::Get();
  if (!table) return local;
  std::unordered_set<uint32_t> mine;
  for (HWND h : local) mine.insert(TokenOf(h));
  std::vector<HWND> out;
  size_t next = 0;
  for (uint32_t token : table->ZOrder()) {
    if (mine.count(token)) {
      if (next < local.size()) out.push_back(local[next++]);
    } else {
      WindowOwner owner;
      if (table->Resolve(token, owner) && owner.pid != SelfPid()) out.push_back(HandleOf<HWND>(token));
    }
  }
  while (next < local.size()) out.push_back(local[next++]);
  return out;
}

}  // namespace qz::user
