/*
 * Runs TCP connections and adopted streams on one I/O thread while other threads connect, send and
 * close. Loop polls a wake eventfd, the listener and a snapshot of the connections; Read feeds
 * what arrives to the connection's RecordReader, hands file records to OnFileRecord and queues the
 * others through Post until Take collects them. mutex_ guards the connection list, the event
 * queue, the id counter and the stop flag. Reader state and transfers belong to the I/O thread and
 * carry no lock of their own. Close only flags a connection and shuts its socket down; removal is
 * left to Read on the I/O thread.
 */
#include "t120_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/files.h"

namespace qzt120 {

namespace {

// A FileStart beyond this many open transfers is ignored, which bounds the partial files one peer
// can hold open.
constexpr size_t kMaxTransfersPerConnection = 4;
// Limits one wait for room in the socket, not a whole Send: after any progress the next wait gets
// the full time again.
constexpr int kSendStallMs = 10000;
constexpr int kConnectMs = 10000;
constexpr size_t kMaxConnections = 64;
constexpr int kMaxNumberedNames = 999;

// `address` is already in network byte order and is stored as it is; `port` is in host order and
// is converted here.
sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// A failed lookup counts as absent whatever its reason; a folder of that name counts as present.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

// "name.ext", then "name (2).ext", "name (3).ext", ...: the first that does not exist; empty if none.
std::string FreeName(const std::string& folder, const std::string& name) {
  if (!Exists(Join(folder, name))) return name;
  // Only the last dot splits the name, so "a.tar.gz" becomes "a.tar (2).gz". A dot in first place
  // does not split: ".profile" becomes ".profile (2)".
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 2; n <= kMaxNumberedNames; ++n) {
    const std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    // An overlong candidate is skipped, not shortened, so a taken name of 255 bytes ends with no
    // free name at all.
    if (candidate.size() <= kMaxFileNameBytes && !Exists(Join(folder, candidate))) return candidate;
  }
  return {};
}

}  // namespace

// While an entry is in the map between records, its file is open and its hash covers exactly the
// first `received` bytes. There is no destructor, so every path that erases an entry must close
// the file, free the hash and move or delete the partial file.
struct Net::Transfer {
  std::string name;      // the confined base name
  std::string partPath;  // where the bytes go until the end record checks them
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t size = 0;
  uint64_t received = 0;
  uint64_t lastMs = 0;
  EVP_MD_CTX* hash = nullptr;
};

// Held by shared_ptr: the descriptor is closed when the last holder lets go, so a Send in progress
// keeps its socket even after the I/O thread has removed the connection from the list.
struct Net::Conn {
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  int id = 0;
  int fd = -1;
  bool incoming = false;
  bool called = false;  // an incoming connection has sent its call
  std::atomic<bool> placed{false};  // this end sent a call on it, so the other end's acceptance admits
  std::string address;  // an adopted stream's other end
  uint64_t openedMs = 0;
  std::atomic<bool> admitted{false};
  // Set by Close or by a missed deadline; the loop then calls Read for the teardown even when poll
  // reports nothing.
  std::atomic<bool> closing{false};
  // Guarded by mutex_; when set, the teardown posts no Closed event.
  bool ownerClosed = false;
  RecordReader reader;
  uint64_t recordStartMs = 0;
  std::mutex sendMutex;
  // Keyed by the sender's file id, so equal ids on two connections do not clash.
  std::map<uint64_t, Transfer> transfers;
};

Net::Net(NetSettings settings, std::function<void()> wake) : settings_(std::move(settings)), wake_(std::move(wake)) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (settings_.listen) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = SocketAddress(settings_.ownAddress, settings_.port);
    // If a step fails, listenFd_ stays -1 and the loop leaves the listener out; outgoing and
    // adopted connections still work.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 16) == 0) {
      listenFd_ = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  // Started last, because Loop reads the descriptors set above.
  thread_ = std::thread([this] { Loop(); });
}

Net::~Net() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  // Once joined, the I/O thread can no longer touch the transfers or the list, so the cleanup
  // below needs no lock.
  thread_.join();
  for (auto& conn : conns_) DropTransfers(*conn);
  conns_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(wakeFd_);
}

// The new Conn owns `fd` from here on. Ids count up from 1, which leaves 0 free to mean failure
// for the callers.
int Net::Add(int fd, bool incoming, std::string address) {
  auto conn = std::make_shared<Conn>();
  conn->fd = fd;
  conn->incoming = incoming;
  conn->address = std::move(address);
  conn->openedMs = GetTickCount64();
  std::lock_guard lock(mutex_);
  conn->id = ++nextId_;
  conns_.push_back(conn);
  // Rouses poll, whose descriptor set was built before this connection was in the list.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  return conn->id;
}

int Net::Connect(const std::string& address) {
  in_addr to{};
  if (inet_pton(AF_INET, address.c_str(), &to) != 1) return 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // From the own address, so the other side sees the address it would call back.
  if (settings_.ownAddress != 0) {
    // Port 0 lets the system pick the local port; only the address is fixed.
    sockaddr_in own = SocketAddress(settings_.ownAddress, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
      ::close(fd);
      return 0;
    }
  }
  // Bounded, so an address that never answers does not hold the caller's thread for minutes.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in a = SocketAddress(to.s_addr, settings_.port);
  // A pending connect reports EINPROGRESS. poll then shows the socket ready on failure as well as
  // on success, so SO_ERROR decides. The socket stays non-blocking afterwards, since Read depends
  // on EAGAIN to know that it has drained it.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || poll(&p, 1, kConnectMs) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return 0;
    }
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Add(fd, false);
}

int Net::Adopt(int fd, bool incoming, std::string address) {
  {
    std::lock_guard lock(mutex_);
    // On 0 the descriptor is still the caller's to close.
    if (conns_.size() >= kMaxConnections) return 0;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return Add(fd, incoming, std::move(address));
}

std::shared_ptr<Net::Conn> Net::Find(int connection) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : conns_)
    if (c->id == connection) return c;
  return nullptr;
}

std::string Net::PeerAddress(int connection) const {
  const auto conn = Find(connection);
  if (!conn) return {};
  if (!conn->address.empty()) return conn->address;
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (getpeername(conn->fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
  return Dotted(a);
}

bool Net::Send(int connection, const Record& record) {
  const auto conn = Find(connection);
  if (!conn || conn->closing) return false;
  const std::string bytes = Encode(record);
  if (bytes.empty()) return false;
  // Set before the bytes go out, so that a quick Accept from the other end cannot reach Read ahead
  // of the flag.
  if (record.type == RecordType::Call) conn->placed = true;
  // Held for the whole record, waits included, so that two senders cannot mix their bytes. Close
  // takes mutex_ while this is held; code that locks sendMutex with mutex_ already held could
  // deadlock.
  std::lock_guard lock(conn->sendMutex);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(conn->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{conn->fd, POLLOUT, 0};
      if (poll(&p, 1, kSendStallMs) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
    }
    // Part of the record may already be out, so the stream cannot carry another one. Close also
    // marks the end as the owner's, so the false returned here stands in for a Closed event.
    Close(connection);
    return false;
  }
  return true;
}

void Net::Admit(int connection) {
  if (const auto conn = Find(connection)) conn->admitted = true;
}

void Net::Close(int connection) {
  const auto conn = Find(connection);
  if (!conn) return;
  {
    std::lock_guard lock(mutex_);
    conn->ownerClosed = true;
  }
  conn->closing = true;
  // Shut down, not closed: the I/O thread may be polling this descriptor, and its number must not
  // be reused while a Conn still refers to it.
  shutdown(conn->fd, SHUT_RDWR);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

std::vector<NetEvent> Net::Take() {
  std::lock_guard lock(mutex_);
  return std::move(events_);
}

void Net::Post(NetEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Called with mutex_ released, so the callback can call Take without deadlock.
  wake_();
}

void Net::Loop() {
  for (;;) {
    std::vector<std::shared_ptr<Conn>> conns;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // The copied pointers keep these descriptors open during poll, which runs without the lock.
      conns = conns_;
    }
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
    // This is 2 with a listener and 1 without, so conns[i] always belongs to fds[first + i].
    const size_t first = fds.size();
    for (const auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
    // The 200 ms limit lets CheckDeadlines run even when nothing arrives.
    poll(fds.data(), fds.size(), 200);
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      // One read resets the eventfd counter, however many wakes have piled up.
      [[maybe_unused]] const ssize_t n = read(wakeFd_, &value, sizeof value);
    }
    if (listenFd_ >= 0 && (fds[1].revents & POLLIN)) Accept();
    for (size_t i = 0; i < conns.size(); ++i) {
      // Any event counts, as poll reports hang-ups and errors without being asked; Read learns the
      // cause from recv.
      if (fds[first + i].revents != 0 || conns[i]->closing) Read(conns[i]);
    }
    CheckDeadlines();
  }
}

void Net::Accept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    size_t open = 0;
    {
      std::lock_guard lock(mutex_);
      open = conns_.size();
    }
    // Connections that could all be calls at once are few; beyond them a caller is turned away unheard.
    if (open >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Add(fd, true);
  }
}

void Net::Read(const std::shared_ptr<Conn>& conn) {
  // A connection marked closing goes straight to the teardown, and bytes still unread are
  // discarded.
  bool ended = conn->closing;
  char buffer[64 * 1024];
  while (!ended) {
    const ssize_t n = recv(conn->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (!conn->reader.InRecord()) conn->recordStartMs = GetTickCount64();
    if (!conn->reader.Feed(std::string_view(buffer, static_cast<size_t>(n)))) {
      ended = true;
      break;
    }
    for (Record& r : conn->reader.Take()) {
      // The called side's acceptance lets its files through at once: they may follow in the same read.
      if ((!conn->incoming || conn->placed) && r.type == RecordType::Accept) conn->admitted = true;
      if (r.type == RecordType::Call) conn->called = true;
      if (r.type == RecordType::FileStart || r.type == RecordType::FileChunk || r.type == RecordType::FileEnd) {
        // File records count only on an accepted call; before that they are out of order.
        if (conn->admitted) OnFileRecord(*conn, r);
        continue;
      }
      Post({EventKind::Record, conn->id, std::move(r)});
    }
    if (conn->reader.InRecord()) conn->recordStartMs = GetTickCount64();
  }
  if (!ended) return;
  DropTransfers(*conn);
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    tell = !conn->ownerClosed;
    std::erase(conns_, conn);
  }
  // Posted by the thread that posted the connection's records, after all of them, so it is the
  // last event for this id.
  if (tell) Post({EventKind::Closed, conn->id, {}});
}

void Net::OnFileRecord(Conn& conn, const Record& r) {
  const auto id = r.Number(FieldTag::FileId);
  if (!id) return;
  auto it = conn.transfers.find(*id);
  // Erases the entry, so `it` and any reference to the transfer are dead afterwards; callers
  // return at once.
  auto drop = [&] {
    if (it == conn.transfers.end()) return;
    Transfer& t = it->second;
    if (t.file != INVALID_HANDLE_VALUE) CloseHandle(t.file);
    DeleteFileA(t.partPath.c_str());
    EVP_MD_CTX_free(t.hash);
    conn.transfers.erase(it);
  };
  if (r.type == RecordType::FileStart) {
    const auto name = r.Text(FieldTag::Name);
    const auto size = r.Number(FieldTag::Size);
    const auto confined = name ? ConfinedFileName(*name) : std::nullopt;
    // A refused start makes no entry and sends no answer; later chunks and the end for that id
    // find nothing and are ignored.
    if (it != conn.transfers.end() || !confined || !size || *size > settings_.maxFileBytes ||
        conn.transfers.size() >= kMaxTransfersPerConnection || settings_.receiveDirectory.empty())
      return;
    Transfer t;
    t.name = *confined;
    // A hidden partial name of our own, unique per connection and transfer, never the sender's.
    t.partPath =
        Join(settings_.receiveDirectory, "~qzt120-" + std::to_string(getpid()) + "-" + std::to_string(conn.id) + "-" +
                                             std::to_string(*id % 1000000) + ".part");
    // CREATE_NEW settles a clash of reduced ids: 7 and 1000007 both give 7 in the partial name,
    // and the second start is ignored while the first file exists.
    t.file = CreateFileA(t.partPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (t.file == INVALID_HANDLE_VALUE) return;
    t.size = *size;
    t.lastMs = GetTickCount64();
    t.hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(t.hash, EVP_sha256(), nullptr);
    conn.transfers.emplace(*id, std::move(t));
    return;
  }
  if (it == conn.transfers.end()) return;
  Transfer& t = it->second;
  if (r.type == RecordType::FileChunk) {
    // Chunks must follow one another without gap or repeat. With size 40000 and 32768 received,
    // the next offset must be 32768 and the data at most 7232 bytes. As received never exceeds
    // size, the subtraction cannot wrap.
    const auto offset = r.Number(FieldTag::Offset);
    const std::string* data = r.Find(FieldTag::Data);
    if (!offset || !data || *offset != t.received || data->size() > kMaxChunkBytes ||
        data->size() > t.size - t.received)
      return drop();
    DWORD written = 0;
    if (!WriteFile(t.file, data->data(), static_cast<DWORD>(data->size()), &written, nullptr) ||
        written != data->size())
      return drop();
    // Hashing in step with the writes spares reading the file back at the end.
    EVP_DigestUpdate(t.hash, data->data(), data->size());
    t.received += data->size();
    t.lastMs = GetTickCount64();
    return;
  }
  // The end: kept only whole and with the sender's hash, under a name nothing else holds.
  const std::string* hash = r.Find(FieldTag::Hash);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(t.hash, digest, &length);
  // Closed before the move, because the file was opened without sharing; the handle is then reset
  // so that drop does not close it twice.
  CloseHandle(t.file);
  t.file = INVALID_HANDLE_VALUE;
  if (hash == nullptr || t.received != t.size || hash->size() != length ||
      std::memcmp(hash->data(), digest, length) != 0)
    return drop();
  const std::string name = FreeName(settings_.receiveDirectory, t.name);
  if (name.empty() || !MoveFileA(t.partPath.c_str(), Join(settings_.receiveDirectory, name).c_str())) return drop();
  EVP_MD_CTX_free(t.hash);
  conn.transfers.erase(it);
}

void Net::DropTransfers(Conn& conn) {
  for (auto& [id, t] : conn.transfers) {
    if (t.file != INVALID_HANDLE_VALUE) CloseHandle(t.file);
    DeleteFileA(t.partPath.c_str());
    EVP_MD_CTX_free(t.hash);
  }
  conn.transfers.clear();
}

void Net::CheckDeadlines() {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(mutex_);
    conns = conns_;
  }
  // Read after the list is copied, so no copied connection has a later openedMs and the unsigned
  // differences cannot wrap.
  const uint64_t now = GetTickCount64();
  for (const auto& conn : conns) {
    // A record begun must arrive whole in time; a stalled transfer loses its partial file.
    // So does a caller that connects and never calls.
    const bool silent = conn->incoming && !conn->called && now - conn->openedMs > kRecordDeadlineMs;
    if (silent || (conn->reader.InRecord() && now - conn->recordStartMs > kRecordDeadlineMs)) {
      // ownerClosed is left alone, so unless the owner has closed it too, the next pass through
      // Read reports Closed.
      conn->closing = true;
      shutdown(conn->fd, SHUT_RDWR);
    }
    for (auto it = conn->transfers.begin(); it != conn->transfers.end();) {
      Transfer& t = it->second;
      // Only the stalled transfer goes; its connection and the other transfers carry on.
      if (now - t.lastMs <= settings_.stallMs) {
        ++it;
        continue;
      }
      CloseHandle(t.file);
      DeleteFileA(t.partPath.c_str());
      EVP_MD_CTX_free(t.hash);
      it = conn->transfers.erase(it);
    }
  }
}

}  // namespace qzt120
