#include "t120_phone.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "modules/modules.h"

namespace qzt120 {

namespace {

constexpr int kWriteStallMs = 10000;

void Wake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

std::unique_ptr<PhoneLine> PhoneLine::Make(Net& net) {
  HMODULE module = LoadLibraryA("kesh20.dll");
  if (module == nullptr) return nullptr;
  std::unique_ptr<PhoneLine> line(new PhoneLine(net, module));
  if (line->token_ == 0) return nullptr;
  return line;
}

PhoneLine::PhoneLine(Net& net, HMODULE module) : net_(net), module_(module) {
  attach_ = reinterpret_cast<KESH_DataAttach_fn>(GetProcAddress(module, "KESH_DataAttach"));
  detach_ = reinterpret_cast<KESH_DataDetach_fn>(GetProcAddress(module, "KESH_DataDetach"));
  send_ = reinterpret_cast<KESH_DataSend_fn>(GetProcAddress(module, "KESH_DataSend"));
  if (attach_ == nullptr || detach_ == nullptr || send_ == nullptr) return;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { Loop(); });
  const KeshDataSink sink{&PhoneLine::OnState, &PhoneLine::OnData, this};
  token_ = attach_(&sink);
}

PhoneLine::~PhoneLine() {
  if (thread_.joinable()) {
    stop_ = true;
    Wake(wakeFd_);
    thread_.join();
  }
  if (token_ != 0) detach_(token_);
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  FreeLibrary(module_);
}

bool PhoneLine::Carries(int connection) const {
  std::lock_guard lock(mutex_);
  return connection != 0 && connection == connection_;
}

int PhoneLine::Connection() {
  std::lock_guard lock(mutex_);
  return ConnectionLocked(false);
}

int PhoneLine::ConnectionLocked(bool incoming) {
  if (connection_ != 0) return connection_;
  if (fd_ >= 0) return 0;  // the last one is still being taken down by the loop
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int id = net_.Adopt(pair[1], incoming, kPhonePort);
  if (id == 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
  }
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  fd_ = pair[0];
  connection_ = id;
  Wake(wakeFd_);
  return id;
}

void PhoneLine::OnState(void* self, int open) {
  auto* line = static_cast<PhoneLine*>(self);
  line->open_ = open != 0;
  if (open != 0) {
    Wake(line->wakeFd_);
    return;
  }
  // The channel closed: the connection over it ends, and whatever it carried with it.
  std::lock_guard lock(line->mutex_);
  if (line->fd_ >= 0) shutdown(line->fd_, SHUT_RDWR);
  Wake(line->wakeFd_);
}

void PhoneLine::OnData(void* self, const uint8_t* bytes, size_t size) {
  auto* line = static_cast<PhoneLine*>(self);
  std::lock_guard lock(line->mutex_);
  // The far end's bytes with no connection start one, as the called end.
  if (line->ConnectionLocked(true) == 0) return;
  size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteStallMs);
  while (sent < size) {
    const ssize_t n = ::send(line->fd_, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{line->fd_, POLLOUT, 0};
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && std::chrono::steady_clock::now() < until &&
        poll(&p, 1, 100) >= 0 && !(p.revents & (POLLERR | POLLHUP)))
      continue;
    // A reader that takes nothing for so long loses the stream.
    shutdown(line->fd_, SHUT_RDWR);
    return;
  }
}

void PhoneLine::Loop() {
  std::vector<uint8_t> pending;
  uint8_t buffer[4096];
  bool ended = false;
  std::chrono::steady_clock::time_point drainUntil;
  std::chrono::steady_clock::time_point stopBy{};
  bool gotBytes = false;
  for (;;) {
    // Told to stop, what was written last (a leave) still goes while the channel is open, briefly.
    if (stop_) {
      const auto now = std::chrono::steady_clock::now();
      if (stopBy == std::chrono::steady_clock::time_point{}) {
        stopBy = now + std::chrono::seconds(1);
        gotBytes = true;  // one more look at what waits in the pair
      }
      if (!open_ || now >= stopBy || (!gotBytes && pending.empty())) return;
    }
    gotBytes = false;
    int fd;
    {
      std::lock_guard lock(mutex_);
      fd = fd_;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, static_cast<short>(pending.size() < sizeof buffer ? POLLIN : 0), 0}};
    // While bytes wait for the channel's room, it is tried again soon.
    poll(fds, fd >= 0 && !ended ? 2 : 1, pending.empty() ? 500 : 10);
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      [[maybe_unused]] const ssize_t n = read(wakeFd_, &value, sizeof value);
    }
    if (fd < 0) continue;
    if (!ended && fds[1].revents != 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        pending.insert(pending.end(), buffer, buffer + n);
        gotBytes = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended = true;
        drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      }
    }
    if (open_ && !pending.empty()) {
      const int taken = send_(token_, pending.data(), static_cast<DWORD>(pending.size()));
      if (taken > 0) pending.erase(pending.begin(), pending.begin() + taken);
    }
    if (!ended) continue;
    // Net closed its end (its last record, a leave or a cancel, still goes out) or the channel went:
    // the next call or the far end's next bytes start anew.
    if (open_ && !pending.empty() && std::chrono::steady_clock::now() < drainUntil) continue;
    pending.clear();
    ended = false;
    std::lock_guard lock(mutex_);
    ::close(fd_);
    fd_ = -1;
    connection_ = 0;
  }
}

}  // namespace qzt120
