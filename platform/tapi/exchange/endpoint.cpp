/*
 * Provides the local-socket layer under the exchange: naming, listening, connecting, a peer check
 * and the framing of records on a byte stream. Listen and Connect derive the same abstract address
 * from the exchange's name, so both ends meet without a file. SendRecord writes one encoded
 * record, and RecordReader collects bytes through Feed and yields complete records through Next.
 */
#include "tapi/exchange/endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qz::exchange {
namespace {

bool Address(const std::string& exchangeName, sockaddr_un& addr, socklen_t& length) {
  if (!ValidExchangeName(exchangeName)) return false;
  const std::string name = SocketName(exchangeName);
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The longest name fits Linux's 108-byte sun_path: 11 for the prefix, up to 10 for the user id,
  // 1 for the dash and 64 for the name make 86, plus the leading zero.
  if (name.size() + 1 > sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: a leading zero byte
  // The exact length matters: in an abstract address every counted byte is part of the name, so
  // trailing zeros would name another socket.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

}  // namespace

bool ValidExchangeName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string SocketName(const std::string& exchangeName) {
  return "qzexchange-" + std::to_string(geteuid()) + "-" + exchangeName;
}

int Listen(const std::string& exchangeName) {
  sockaddr_un addr;
  socklen_t length;
  if (!Address(exchangeName, addr, length)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 64) != 0) {
    // close may overwrite errno, and the caller needs the reason bind or listen failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int Connect(const std::string& exchangeName) {
  sockaddr_un addr;
  socklen_t length;
  if (!Address(exchangeName, addr, length)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool PeerIsOwnUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  // A failed or short answer counts as another user.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof(cred) && cred.uid == geteuid();
}

// MSG_DONTWAIT makes this work alike on blocking and non-blocking sockets, with one deadline for
// the whole record rather than for each piece. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE.
bool SendRecord(int fd, const Message& message, int timeoutMs) {
  const std::vector<uint8_t> bytes = Encode(message);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

void RecordReader::Feed(const uint8_t* bytes, size_t size, uint64_t nowMs) {
  if (error_ != WireError::None || size == 0) return;
  // The clock starts with the first byte of an incomplete record; later pieces do not restart it,
  // so a slow trickle still counts as stalled.
  if (!partial_) {
    partial_ = true;
    partialSince_ = nowMs;
  }
  lastFeed_ = nowMs;
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

std::optional<Message> RecordReader::Next() {
  if (error_ != WireError::None || buffer_.empty()) return std::nullopt;
  Decoded d = Decode(buffer_.data(), buffer_.size());
  if (d.error == WireError::NeedMore) return std::nullopt;
  if (d.error != WireError::None) {
    // The error is final: the start of the next record can no longer be found, so later Feed and
    // Next calls do nothing.
    error_ = d.error;
    buffer_.clear();
    return std::nullopt;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(d.consumed));
  // What is left began arriving with the last bytes fed, at the earliest.
  partial_ = !buffer_.empty();
  partialSince_ = lastFeed_;
  return d.message;
}

bool RecordReader::Stalled(uint64_t nowMs, uint64_t stallMs) const {
  // With stallMs 5000 and a start at 1000, 6000 is still in time and 6001 is not. Complete records
  // not yet taken count as partial too, so drain Next first.
  return partial_ && nowMs - partialSince_ > stallMs;
}

}  // namespace qz::exchange
