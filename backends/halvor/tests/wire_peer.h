// A peer of the tests' own that speaks the session manager's framing by hand: one TCP connection to an
// instance's signalling port, from an address of the test's own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framing.h"

namespace halvortest {

inline constexpr uint16_t kPort = 1720;

class WirePeer {
 public:
  WirePeer(const std::string& from, const std::string& to) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{}, peer{};
    own.sin_family = peer.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &own.sin_addr);
    inet_pton(AF_INET, to.c_str(), &peer.sin_addr);
    peer.sin_port = htons(kPort);
    bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~WirePeer() { close(fd_); }
  bool connected() const { return connected_; }

  void Send(const std::vector<uint8_t>& bytes) {
    [[maybe_unused]] ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void Send(const halvor::Record& r) { Send(halvor::Encode(r)); }

  // The next record, nullopt when the connection closes or nothing comes within a generous limit.
  std::optional<halvor::Record> Next() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      const halvor::ReadResult r = halvor::ReadRecord(in_.data(), in_.size());
      if (r.status == halvor::ReadStatus::Complete) {
        in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(r.consumed));
        return r.record;
      }
      if (r.status != halvor::ReadStatus::NeedMore) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      uint8_t chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      in_.insert(in_.end(), chunk, chunk + n);
    }
  }
  // The next record other than a keep-alive.
  std::optional<halvor::Record> NextCall() {
    for (std::optional<halvor::Record> r = Next();; r = Next()) {
      if (!r || r->type != halvor::RecordType::KeepAlive) return r;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::vector<uint8_t> in_;
};

}  // namespace halvortest
