// The byte pipe a multiplex session runs over: the data port of a modem call, or (for tests) one end of
// a socket pair. Only kesh20's event thread uses a link; nothing here waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/wintypes.h"

namespace kesh {

class Link {
 public:
  virtual ~Link() = default;
  // False while there is no carrier. A socket's never comes back; a modem call's comes back after a
  // retrain, at the rate SetRate is then given.
  virtual bool Carrier() = 0;
  // What has arrived, up to `max` bytes.
  virtual size_t Read(uint8_t* buffer, size_t max) = 0;
  // Bytes written and not yet sent: the session is given the next frame only when these are out
  // within a few milliseconds, so audio waits behind at most the one frame on the line.
  virtual size_t Queued() = 0;
  // Queues the bytes whole; false when the link cannot take them (it is then lost).
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // The line's rate in bits a second (0 when it has none).
  virtual uint32_t RateBps() = 0;
  virtual void SetRate(uint32_t /*rateBps*/) {}
};

// One end of a connected stream socket (the link owns it), with `rateBps` as its rate.
std::unique_ptr<Link> SocketLink(int fd, uint32_t rateBps);
// A call's data port (tapi/dataport.h; the link owns the handle): carrier while MS_RLSD_ON.
std::unique_ptr<Link> PortLink(HANDLE port, uint32_t rateBps);

}  // namespace kesh
