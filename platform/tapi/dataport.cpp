/*
 * Models each line's data port as a pair of byte queues shared by the handles opened on it. Write
 * fills the transmit queue, a detached pacing thread drains it to the exchange at the carrier's
 * rate, and DataPortReceived fills the receive queue that Read empties. Blocked readers and
 * writers leave a Wake on the port; whoever changes the port takes the whole list under its lock
 * and fires it after letting go. Carrier reports are matched by call number, so late ones for an
 * earlier call change nothing.
 */
#include "tapi/dataport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/comm.h"
#include "kernel/waitable.h"
#include "tapi/exchange/wire.h"
#include "tapi/exchangelink.h"

namespace qz::tapi {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr auto kPacingStep = std::chrono::milliseconds(10);
// Sending credit is kept in bit-milliseconds (rate x elapsed ms); a byte costs 8000. A pacing thread
// held up catches up at most this much of the line's time at once.
constexpr uint64_t kMaxCatchUpMs = 100;

// One wait of a reader or writer: fired when anything changes on the port.
class Wake final : public kernel::Waitable {
 public:
  ObjectKind Kind() const override { return ObjectKind::Other; }
  // Stays true once fired and is not reset by a take, so a change that comes between registering
  // the wake and starting the wait is not lost. Each pass of a wait loop makes a fresh Wake.
  bool Ready(kernel::ThreadObject&) override { return fired_; }
  bool TryTake(kernel::ThreadObject&, bool&) override { return fired_; }
  // The bytes come from the exchange, another process: virtual time must not run past them.
  bool External() const override { return true; }
  void Fire() {
    std::lock_guard lock(kernel::KernelLock());
    fired_ = true;
    Signalled();
  }

 private:
  bool fired_ = false;
};

struct Port {
  std::string number;
  std::mutex mutex;
  uint32_t call = 0;  // the exchange call of the carrier (kept after it goes, for its late bytes)
  uint32_t rate = 0;  // 0: no carrier
  // Counters rather than flags: a waiting call compares them with the values it saw at its start,
  // so it notices a loss or abort even when carrier is already back by the time it runs.
  uint64_t carrierLosses = 0, rxAborts = 0, txAborts = 0;
  std::deque<uint8_t> rx, tx;
  DWORD errors = 0;
  uint64_t credit = 0;
  std::vector<std::shared_ptr<Wake>> wakes;

  // Under the port's lock: the waits to fire once it is let go.
  std::vector<std::shared_ptr<Wake>> TakeWakes() {
    // Empties the list, so a wake is fired by one change only; a call that must go on waiting
    // registers a new one.
    std::vector<std::shared_ptr<Wake>> out;
    out.swap(wakes);
    return out;
  }
  // Needs the port's lock. Does nothing without carrier, so repeated reports count as one loss.
  // The receive queue is left alone, since received bytes stay readable.
  void LoseCarrierLocked() {
    if (rate == 0) return;
    rate = 0;
    ++carrierLosses;
    tx.clear();
    credit = 0;
  }
};

// Called with no port lock held, because Fire takes the kernel lock and the two are not to be
// nested.
void FireAll(const std::vector<std::shared_ptr<Wake>>& wakes) {
  for (const auto& w : wakes) w->Fire();
}

struct Ports {
  std::mutex mutex;  // taken before a port's, never after
  std::condition_variable work;
  std::map<std::string, std::shared_ptr<Port>> ports;
  bool pacing = false;
};

Ports& P() {
  static Ports* ports = new Ports;  // the pacing thread may outlive static destruction
  return *ports;
}

std::shared_ptr<Port> PortOf(const std::string& number) {
  std::lock_guard lock(P().mutex);
  // Ports are made on first mention and stay in the map, so reports and handles for a number share
  // one object, whichever comes first.
  auto& port = P().ports[number];
  if (!port) {
    port = std::make_shared<Port>();
    port->number = number;
  }
  return port;
}

// Sends what each port's credit allows, every pacing step, while some port has bytes and carrier.
void PacingLoop() {
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    struct Chunk {
      exchange::Message message;
      std::vector<std::shared_ptr<Wake>> wakes;
    };
    std::vector<Chunk> chunks;
    {
      std::unique_lock lock(P().mutex);
      auto busy = [] {
        for (auto& [number, port] : P().ports) {
          std::lock_guard portLock(port->mutex);
          if (port->rate != 0 && !port->tx.empty()) return true;
        }
        return false;
      };
      if (!busy()) {
        P().work.wait(lock, busy);
        // The idle time is skipped; otherwise the first bytes after a pause would be credited with
        // line time that passed before they were written.
        last = std::chrono::steady_clock::now();
      }
      lock.unlock();
      std::this_thread::sleep_for(kPacingStep);
      lock.lock();
      const auto now = std::chrono::steady_clock::now();
      const uint64_t elapsedMs = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      // Advances by the whole milliseconds counted, not to now, so the fraction carries over:
      // after 10.7 ms, 10 are credited and 0.7 counts towards the next step.
      last += std::chrono::milliseconds(elapsedMs);
      for (auto& [number, port] : P().ports) {
        std::lock_guard portLock(port->mutex);
        if (port->rate == 0 || port->tx.empty()) {
          // Credit is not saved up while there is nothing to send, so a later write does not leave
          // in a burst.
          port->credit = 0;
          continue;
        }
        // At 33600 bit/s a 10 ms step adds 336000, which pays for 42 bytes. The cap is 3360000, or
        // 420 bytes, however long the thread was held up.
        port->credit = std::min<uint64_t>(port->credit + uint64_t(port->rate) * elapsedMs,
                                          uint64_t(port->rate) * kMaxCatchUpMs);
        const size_t n = std::min<size_t>({port->credit / 8000, port->tx.size(), exchange::kMaxDataBytes});
        if (n == 0) continue;
        // Only whole bytes are paid for; the remainder stays as credit for the next step.
        port->credit -= n * 8000;
        Chunk chunk;
        chunk.message.type = exchange::MessageType::Data;
        chunk.message.call = port->call;
        chunk.message.number = port->number;
        chunk.message.data = std::vector<uint8_t>(port->tx.begin(), port->tx.begin() + static_cast<ptrdiff_t>(n));
        port->tx.erase(port->tx.begin(), port->tx.begin() + static_cast<ptrdiff_t>(n));
        chunk.wakes = port->TakeWakes();
        chunks.push_back(std::move(chunk));
      }
    }
    // Sent after both locks are released, so a slow link does not hold up readers, writers or
    // reports.
    for (const Chunk& chunk : chunks) {
      ExchangeLink::Instance().Post(chunk.message);  // a broken link loses the bytes, as the carrier does
      FireAll(chunk.wakes);
    }
  }
}

void StartPacing() {
  // Writers add their bytes before coming here. Taking this mutex before notifying means the
  // pacing thread either sees those bytes in its check or is already waiting and gets the signal.
  std::lock_guard lock(P().mutex);
  if (!P().pacing) {
    P().pacing = true;
    std::thread(PacingLoop).detach();
  }
  P().work.notify_all();
}

class PortHandle final : public CommDevice {
 public:
  explicit PortHandle(std::shared_ptr<Port> port) : port_(std::move(port)) {}

  // Loops over three steps: take what is queued, decide whether that is enough, else register a
  // wake and wait. Ending on a time-out, an abort or a lost carrier is still success, with the
  // shorter count in read.
  DWORD Read(void* buffer, DWORD size, DWORD& read) override {
    read = 0;
    const COMMTIMEOUTS t = Timeouts();
    const int64_t start = kernel::ClockNowNs();
    // The two special COMMTIMEOUTS forms: atOnce returns whatever is queued, even nothing;
    // firstByte returns as soon as there is at least one byte, or when the constant runs out.
    const bool atOnce =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    const bool firstByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    int64_t total = kernel::kNoDeadline;
    if (firstByte)
      total = start + int64_t(t.ReadTotalTimeoutConstant) * kNsPerMs;
    else if (!atOnce && (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0))
      total = start + (int64_t(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant) * kNsPerMs;
    const int64_t interval =
        atOnce || firstByte || t.ReadIntervalTimeout == MAXDWORD ? 0 : int64_t(t.ReadIntervalTimeout) * kNsPerMs;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t lastByte = start;
    uint64_t losses, aborts;
    {
      std::lock_guard lock(port_->mutex);
      losses = port_->carrierLosses;
      aborts = port_->rxAborts;
    }
    for (bool timedOut = false;; ) {
      auto wake = std::make_shared<Wake>();
      {
        std::lock_guard lock(port_->mutex);
        const size_t n = std::min<size_t>(port_->rx.size(), size - read);
        std::copy_n(port_->rx.begin(), n, out + read);
        port_->rx.erase(port_->rx.begin(), port_->rx.begin() + static_cast<ptrdiff_t>(n));
        read += static_cast<DWORD>(n);
        if (n > 0) lastByte = kernel::ClockNowNs();
        // Tested after the copy, so a pass entered because of a time-out, close or abort still
        // hands over bytes that came in the meantime.
        if (read == size || atOnce || timedOut || (firstByte && read > 0) || closed_ ||
            port_->carrierLosses != losses || port_->rxAborts != aborts)
          return 0;
        // Registered under the same lock as the checks above, so no change can fall between
        // deciding to wait and being listed.
        port_->wakes.push_back(wake);
      }
      int64_t deadline = total;
      // The gap limit applies only once a byte has arrived and restarts with each batch; until
      // then only the total limit counts.
      if (interval != 0 && read > 0) deadline = std::min(deadline, lastByte + interval);
      timedOut = !WaitFor(wake, deadline);
    }
  }

  // Accepts bytes into the transmit queue as room appears and returns once the last is queued, not
  // once it is sent. With a multiplier of 1 and a constant of 50, 1000 bytes may wait 1050 ms for
  // room.
  DWORD Write(const void* buffer, DWORD size, DWORD& written) override {
    written = 0;
    const COMMTIMEOUTS t = Timeouts();
    int64_t deadline = kernel::kNoDeadline;
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0)
      deadline = kernel::ClockNowNs() +
                 (int64_t(t.WriteTotalTimeoutMultiplier) * size + t.WriteTotalTimeoutConstant) * kNsPerMs;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t losses, aborts;
    {
      std::lock_guard lock(port_->mutex);
      losses = port_->carrierLosses;
      aborts = port_->txAborts;
    }
    for (bool timedOut = false;; ) {
      auto wake = std::make_shared<Wake>();
      bool queued = false;
      {
        std::lock_guard lock(port_->mutex);
        // Checked before the rate, so a carrier lost during the wait ends the write with the
        // partial count instead of reporting the rest as written.
        if (closed_ || port_->carrierLosses != losses || port_->txAborts != aborts) return 0;
        if (port_->rate == 0) {
          written = size;  // no carrier: nothing carries the bytes, and they are dropped
          return 0;
        }
        // Room never underflows, since this is the only place that adds to the queue and it stops
        // at kPortTransmitBytes.
        const size_t n = std::min<size_t>(kPortTransmitBytes - port_->tx.size(), size - written);
        port_->tx.insert(port_->tx.end(), in + written, in + written + n);
        written += static_cast<DWORD>(n);
        queued = n > 0;
        if (written < size && !timedOut) port_->wakes.push_back(wake);
      }
      // Outside the port's lock, because StartPacing takes the map's mutex, which must come first.
      if (queued) StartPacing();
      if (written == size || timedOut) return 0;
      timedOut = !WaitFor(wake, deadline);
    }
  }

  DWORD ModemStatus() override {
    std::lock_guard lock(port_->mutex);
    return MS_CTS_ON | MS_DSR_ON | (port_->rate != 0 ? MS_RLSD_ON : 0);
  }

  void Status(DWORD& errors, DWORD& inQueue, DWORD& outQueue) override {
    std::lock_guard lock(port_->mutex);
    errors = port_->errors;
    // Reading the errors clears them, so an overrun is reported once.
    port_->errors = 0;
    inQueue = static_cast<DWORD>(port_->rx.size());
    outQueue = static_cast<DWORD>(port_->tx.size());
  }

  void Purge(DWORD flags) override {
    std::vector<std::shared_ptr<Wake>> wakes;
    {
      std::lock_guard lock(port_->mutex);
      // The abort counts belong to the port, so they end waiting calls on its other handles too.
      // The clear flags alone end none, but the wake-up lets writers use the freed room.
      if (flags & PURGE_TXABORT) ++port_->txAborts;
      if (flags & PURGE_RXABORT) ++port_->rxAborts;
      if (flags & PURGE_TXCLEAR) port_->tx.clear();
      if (flags & PURGE_RXCLEAR) port_->rx.clear();
      wakes = port_->TakeWakes();
    }
    FireAll(wakes);
  }

  // A read or write that waits on this handle ends when it is closed.
  void OnHandleClosed() override {
    std::vector<std::shared_ptr<Wake>> wakes;
    {
      std::lock_guard lock(port_->mutex);
      closed_ = true;
      wakes = port_->TakeWakes();
    }
    FireAll(wakes);
  }

 private:
  // Waits for the port to change; false when the deadline came first.
  bool WaitFor(const std::shared_ptr<Wake>& wake, int64_t deadline) {
    kernel::Waitable* w = wake.get();
    const DWORD result = kernel::WaitUntil(std::span<kernel::Waitable* const>(&w, 1), false, deadline);
    std::lock_guard lock(port_->mutex);
    // After a time-out the wake is still listed and would pile up; if a change already took it,
    // this removes nothing.
    std::erase(port_->wakes, wake);
    return result != WAIT_TIMEOUT;
  }

  std::shared_ptr<Port> port_;
  bool closed_ = false;  // under the port's lock
};

}  // namespace

HANDLE OpenDataPort(const std::string& number) {
  auto handle = std::make_shared<PortHandle>(PortOf(number));
  const uint32_t token = HandleTable::Instance().Insert(handle);
  return token == 0 ? nullptr : HandleOf(token);
}

void DataPortCarrier(const std::string& number, uint32_t call, uint32_t rate) {
  auto port = PortOf(number);
  std::vector<std::shared_ptr<Wake>> wakes;
  {
    std::lock_guard lock(port->mutex);
    if (rate == 0) {
      // A late report about an earlier call must not drop the carrier of the current one.
      if (call == port->call) port->LoseCarrierLocked();
    } else {
      if (call != port->call) {
        port->LoseCarrierLocked();
        port->rx.clear();  // a new call's bytes never follow an old one's
      }
      // For the same call only the rate changes: queued bytes stay and waiting calls go on, as no
      // loss is counted.
      port->call = call;
      port->rate = rate;
    }
    wakes = port->TakeWakes();
  }
  FireAll(wakes);
}

void DataPortReceived(const std::string& number, uint32_t call, const std::vector<uint8_t>& data) {
  auto port = PortOf(number);
  std::vector<std::shared_ptr<Wake>> wakes;
  {
    std::lock_guard lock(port->mutex);
    if (call != port->call) return;
    const size_t room = kPortReceiveBytes - port->rx.size();
    // Keeps what fits and drops the tail: with 65530 bytes queued, 10 more leave room for 6, so 4
    // are lost and CE_RXOVER is set.
    if (data.size() > room) port->errors |= CE_RXOVER;
    port->rx.insert(port->rx.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min(room, data.size())));
    wakes = port->TakeWakes();
  }
  FireAll(wakes);
}

void DataPortCallEnded(const std::string& number, uint32_t call) { DataPortCarrier(number, call, 0); }

void DataPortsLost() {
  std::vector<std::shared_ptr<Port>> ports;
  {
    std::lock_guard lock(P().mutex);
    // The pointers are copied so that the map's mutex is free again before waits are fired.
    for (auto& [number, port] : P().ports) ports.push_back(port);
  }
  for (auto& port : ports) {
    std::vector<std::shared_ptr<Wake>> wakes;
    {
      std::lock_guard lock(port->mutex);
      port->LoseCarrierLocked();
      port->call = 0;  // a new exchange numbers its calls afresh
      wakes = port->TakeWakes();
    }
    FireAll(wakes);
  }
}

}  // namespace qz::tapi
