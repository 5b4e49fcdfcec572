// The process's one connection to the simulated exchange, shared by every line open in it. The
// exchange is named by the root's setting, HKLM
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Stand-in" "Exchange" (default "default"). When none of that name listens, one is started under a
// per-user lock file in the user's runtime folder, detached, with its log beside the lock, and waited
// for (at most 5 s).
//
// Requests are answered in order; each waits for its reply on the link's reader thread, which hands
// every other record to the event handler. A reply that does not come within 5 s, or a link that
// breaks, answers the request with no reply. When the link breaks the handler is told (Lost), and the
// next request connects again.
//
// Threading: any thread sends; the handler and the reply callbacks run on the reader thread, without
// the link's lock held.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tapi/exchange/wire.h"

namespace qz::tapi {

class ExchangeLink {
 public:
  using Events = std::function<void(const exchange::Message& message)>;
  using Lost = std::function<void()>;
  // The reply's error value, or nothing when none came.
  using OnReply = std::function<void(std::optional<uint32_t> error, const exchange::Message* reply)>;

  static ExchangeLink& Instance();
  void SetHandlers(Events events, Lost lost);

  // Connects (starting the exchange when needed); false when it cannot be reached.
  bool EnsureConnected();
  // Sends a request; onReply runs on the reader thread when the reply comes, or with nothing.
  // False (and onReply not called) when the link is not connected.
  bool Request(const exchange::Message& message, OnReply onReply);
  // Sends a record that has no reply (data).
  bool Post(const exchange::Message& message);

  // The exchange name of this root's setting, and this root's key.
  static std::string ExchangeName();
  static std::string RootKey();
};

// Where qzexchange is found: beside the platform library.
std::string ExchangeProgramPath();

}  // namespace qz::tapi
