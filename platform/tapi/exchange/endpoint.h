// The exchange's socket: an abstract Unix socket named by the user id and the exchange's name, so
// one exchange of that name serves every root of the user on this machine and no file is involved.
// Only processes of the exchange's own user are served (checked from the peer's credentials).
//
// RecordReader collects one client's bytes into whole records; a record that stays incomplete past
// the stall limit counts as broken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tapi/exchange/wire.h"

namespace qz::exchange {

// 1 to 64 characters of letters, digits, '.', '_' and '-'.
bool ValidExchangeName(const std::string& name);
// The socket's abstract name (without the leading zero byte) for this user.
std::string SocketName(const std::string& exchangeName);
// A listening socket (non-blocking, close-on-exec), or -1 (errno set; EADDRINUSE when one listens).
int Listen(const std::string& exchangeName);
// A connected socket (close-on-exec), or -1.
int Connect(const std::string& exchangeName);
// Whether the peer of a connected socket runs as this process's user.
bool PeerIsOwnUser(int fd);
// Writes the whole record (waiting while the socket is full, at most timeoutMs); false on failure.
bool SendRecord(int fd, const Message& message, int timeoutMs = 5000);

class RecordReader {
 public:
  // Appends what arrived at nowMs.
  void Feed(const uint8_t* bytes, size_t size, uint64_t nowMs);
  // The next whole record, or nothing yet; a refused record sets error() and reads no further.
  std::optional<Message> Next();
  WireError error() const { return error_; }
  // Whether a record has been incomplete for longer than stallMs.
  bool Stalled(uint64_t nowMs, uint64_t stallMs) const;

 private:
  std::vector<uint8_t> buffer_;
  uint64_t partialSince_ = 0;
  uint64_t lastFeed_ = 0;
  bool partial_ = false;
  WireError error_ = WireError::None;
};

}  // namespace qz::exchange
