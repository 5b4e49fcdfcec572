#include "core/transport.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace zqv {
namespace {

std::mutex g_factoryMutex;
TransportFactory& Override() {
  static TransportFactory f;
  return f;
}
TransportFactory& Default() {
  static TransportFactory f;
  return f;
}

class LoopbackReceiver;

// Every receive stream of the process, under one lock; a send delivers to each sink while holding it,
// so a sink that is removed is not running afterwards.
// Every receiver hears every sender, so the bus numbers its packets as one stream: a sender that stops
// and a new one that starts (a size change during a call) go on from where the last left, and a
// receiver never takes the new sender's first packets for old ones.
struct Bus {
  std::mutex mutex;
  std::vector<LoopbackReceiver*> receivers;
  uint16_t next = 1;
};
Bus& TheBus() {
  static Bus bus;
  return bus;
}

class LoopbackReceiver : public MediaTransport {
 public:
  LoopbackReceiver() {
    std::lock_guard lock(TheBus().mutex);
    TheBus().receivers.push_back(this);
  }
  ~LoopbackReceiver() override {
    std::lock_guard lock(TheBus().mutex);
    std::erase(TheBus().receivers, this);
  }
  bool Send(const uint8_t*, size_t, uint32_t, bool) override { return false; }
  bool SetSink(PacketSink sink) override {
    std::lock_guard lock(TheBus().mutex);
    sink_ = std::move(sink);
    return true;
  }
  bool Stats(StreamStats& out) override {
    std::lock_guard lock(TheBus().mutex);
    out = stats_;
    return true;
  }
  // Under the bus's lock.
  void Deliver(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload, size_t size) {
    if (!sink_) return;
    ++stats_.received;
    sink_(sequence, timestamp, marker, payload, size);
  }

 private:
  PacketSink sink_;
  StreamStats stats_;
};

class LoopbackSender : public MediaTransport {
 public:
  bool Send(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker) override {
    std::lock_guard lock(TheBus().mutex);
    const uint16_t sequence = TheBus().next++;
    for (LoopbackReceiver* r : TheBus().receivers) r->Deliver(sequence, timestamp, marker, payload, size);
    return true;
  }
  bool SetSink(PacketSink) override { return false; }
  bool Stats(StreamStats&) override { return false; }
};

}  // namespace

void SetTransportFactory(TransportFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  Override() = std::move(factory);
}

void SetDefaultTransportFactory(TransportFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  Default() = std::move(factory);
}

std::unique_ptr<MediaTransport> MakeTransport(const TransportRequest& request) {
  TransportFactory f;
  {
    std::lock_guard lock(g_factoryMutex);
    f = Override() ? Override() : Default();
  }
  if (f) return f(request);
  return MakeLoopbackTransport(request.receive);
}

void EnsureLoopback() { TheBus(); }

std::unique_ptr<MediaTransport> MakeLoopbackTransport(bool receive) {
  if (receive) return std::make_unique<LoopbackReceiver>();
  return std::make_unique<LoopbackSender>();
}

}  // namespace zqv
