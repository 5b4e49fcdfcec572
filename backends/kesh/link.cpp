/*
 * Provides the two kinds of Link, one over a non-blocking socket and one over a modem's comm
 * handle, which callers get as base pointers from SocketLink and PortLink. Both own what they are
 * given and close it when destroyed. The socket keeps its carrier as a flag that a failed read or
 * write clears for good, while the port asks the modem status afresh on every call.
 */
#include "link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kesh {
namespace {

class Socket : public Link {
 public:
  Socket(int fd, uint32_t rate) : fd_(fd), rate_(rate) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  ~Socket() override { close(fd_); }
  bool Carrier() override { return up_; }
  size_t Read(uint8_t* buffer, size_t max) override {
    if (!up_) return 0;
    ssize_t n = recv(fd_, buffer, max, 0);
    if (n > 0) return static_cast<size_t>(n);
    // A result of 0 means the peer closed. EAGAIN and EINTR merely mean nothing to read yet, so
    // they leave the carrier up.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) up_ = false;
    return 0;
  }
  size_t Queued() override {
    int n = 0;
    return ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
  }
  bool Write(const uint8_t* data, size_t size) override {
    while (up_ && size > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
      // default end the process. A send may also take part of the frame, so the loop goes on with
      // the rest.
      ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        up_ = false;
      } else {
        // A socket pair's buffer is far larger than a frame; waiting here is brief.
        usleep(200);
      }
    }
    return up_;
  }
  uint32_t RateBps() override { return rate_; }

 private:
  int fd_;
  uint32_t rate_;
  bool up_ = true;
};

}  // namespace

std::unique_ptr<Link> SocketLink(int fd, uint32_t rateBps) { return std::make_unique<Socket>(fd, rateBps); }

}  // namespace kesh

#include "kernel/comm.h"
#include "kernel/files.h"
#include "kernel/sync.h"

namespace kesh {
namespace {

class Port : public Link {
 public:
  Port(HANDLE port, uint32_t rate) : port_(port), rate_(rate) {
    // The zeroed read totals matter: MAXDWORD makes reads return at once just when both are 0.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // a read gives what is there at once
    t.WriteTotalTimeoutConstant = 2000;
    SetCommTimeouts(port_, &t);
  }
  ~Port() override { CloseHandle(port_); }
  bool Carrier() override {
    DWORD status = 0;
    return GetCommModemStatus(port_, &status) && (status & MS_RLSD_ON);
  }
  size_t Read(uint8_t* buffer, size_t max) override {
    DWORD n = 0;
    if (!ReadFile(port_, buffer, static_cast<DWORD>(max), &n, nullptr)) return 0;
    return n;
  }
  size_t Queued() override {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(port_, &errors, &stat) ? stat.cbOutQue : 0;
  }
  // A frame cut short by a carrier that went is lost, as on the line; the session goes on.
  bool Write(const uint8_t* data, size_t size) override {
    // A write that runs into the 2000 ms limit can succeed with fewer bytes, hence the comparison
    // with size.
    DWORD n = 0;
    return WriteFile(port_, data, static_cast<DWORD>(size), &n, nullptr) && n == size;
  }
  uint32_t RateBps() override { return rate_; }
  // Changes just the figure RateBps reports; the port itself is not touched.
  void SetRate(uint32_t rateBps) override { rate_ = rateBps; }

 private:
  HANDLE port_;
  uint32_t rate_;
};

}  // namespace

std::unique_ptr<Link> PortLink(HANDLE port, uint32_t rateBps) { return std::make_unique<Port>(port, rateBps); }

}  // namespace kesh
