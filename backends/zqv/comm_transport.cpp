/*
 * Moves media packets through streams of a DLL whose name comes from the registry, and chooses
 * which kind of transport a channel gets. MakeDefaultTransport tries an H.324 link first, then the
 * block's comm stream, then loopback. For a comm stream, BindCommModule loads the DLL once per
 * name and keeps its table of exports, which each CommTransport uses by reference. Received
 * packets come in through the static Heard, which numbers them and passes them to the sink under
 * the mutex.
 */
#include "comm_transport.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "backends/h323comm/qzh323comm_api.h"
#include "callcontrol/records.h"
#include "h324_transport.h"
#include "modules/modules.h"
#include "registry/registry.h"

namespace zqv {

// BindCommModule hands out a table only when all three pointers resolved, so CommTransport calls
// them without checking.
struct CommExports {
  H323SendPayload_fn send = nullptr;
  H323RegisterReceiveSink_fn registerSink = nullptr;
  H323GetStreamCounters_fn counters = nullptr;
};

bool IsBareModuleName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos;
}

namespace {

// Gives an empty string when the key or value is missing, is not REG_SZ or does not fit;
// IsBareModuleName then rejects it.
std::string ConfiguredName(const std::string& settingsPath) {
  const std::string key = "SOFTWARE\\" + settingsPath + "\\zqv";
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char value[260] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  const LONG r = RegQueryValueExA(k, "H.323 Comm Dll Name", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return {};
  // Registry text may be stored without its terminator. The size passed in is one short of the
  // array, so this index stays inside it even for 259 bytes.
  value[std::min<DWORD>(size, sizeof value - 1)] = '\0';
  return value;
}

class CommTransport : public MediaTransport {
 public:
  CommTransport(const CommExports& comm, H323STREAM stream, bool receive)
      : comm_(comm), stream_(stream), receive_(receive) {}
  ~CommTransport() override {
    // The module holds a pointer to this object, so it must be unregistered before the members go.
    if (receive_) SetSink(nullptr);
  }
  bool Send(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker) override {
    return !receive_ && comm_.send(stream_, payload, static_cast<DWORD>(size), timestamp, marker ? TRUE : FALSE) == 0;
  }
  bool SetSink(PacketSink sink) override {
    if (!receive_) return false;
    if (!sink) {
      // Called without the mutex, since a Heard call in progress may need it to finish. A late
      // packet then finds an empty sink and is dropped.
      const bool ok = comm_.registerSink(stream_, nullptr, nullptr) == 0;
      std::lock_guard lock(mutex_);
      sink_ = nullptr;
      return ok;
    }
    {
      std::lock_guard lock(mutex_);
      // Stored before registering, so the first packet already has a sink.
      sink_ = std::move(sink);
    }
    return comm_.registerSink(stream_, &CommTransport::Heard, this) == 0;
  }
  bool Stats(StreamStats& out) override {
    H323StreamCounters c{};
    c.size = sizeof c;
    if (comm_.counters(stream_, &c) != 0) return false;
    out.received = c.packetsReceived;
    out.lost = c.lost;
    out.jitter = c.jitter;
    return true;
  }

 private:
  static void Heard(void* context, H323STREAM, const void* payload, DWORD size, DWORD timestamp, BOOL marker) {
    auto* self = static_cast<CommTransport*>(context);
    // The counters already hold this packet: taken plus lost is its place in the stream.
    StreamStats s;
    // After 10 received, 3 lost and 1 more received, the number is 11 + 3 = 14, so 11 to 13 show
    // as missing. It wraps at 65536.
    const uint16_t sequence = self->Stats(s) ? static_cast<uint16_t>(s.received + s.lost) : self->fallback_++;
    std::lock_guard lock(self->mutex_);
    // The sink runs with the mutex held, so it must not call SetSink on this transport: the mutex
    // is not recursive.
    if (self->sink_) self->sink_(sequence, timestamp, marker != FALSE, static_cast<const uint8_t*>(payload), size);
  }

  const CommExports& comm_;
  H323STREAM stream_;
  bool receive_;
  std::mutex mutex_;
  PacketSink sink_;
  uint16_t fallback_ = 0;
};

}  // namespace

const CommExports* BindCommModule(const std::string& settingsPath) {
  static std::mutex mutex;
  // Map nodes do not move on insertion, so returned pointers stay valid as names are added.
  // Failures are not stored, so the next call tries again.
  static std::map<std::string, CommExports> names;  // the modules stay loaded
  auto* bound = &names;
  const std::string name = ConfiguredName(settingsPath);
  if (!IsBareModuleName(name)) return nullptr;
  std::lock_guard lock(mutex);
  if (auto it = bound->find(name); it != bound->end()) return &it->second;
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) return nullptr;
  CommExports e;
  e.send = reinterpret_cast<H323SendPayload_fn>(GetProcAddress(module, kH323SendPayload));
  e.registerSink = reinterpret_cast<H323RegisterReceiveSink_fn>(GetProcAddress(module, kH323RegisterReceiveSink));
  e.counters = reinterpret_cast<H323GetStreamCounters_fn>(GetProcAddress(module, kH323GetStreamCounters));
  if (e.send == nullptr || e.registerSink == nullptr || e.counters == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  return &bound->emplace(name, e).first->second;
}

// The cast is unchecked: channelBlock must really point to a cfx::ChannelBlock.
std::unique_ptr<MediaTransport> MakeCommTransport(const CommExports& comm, void* channelBlock, bool receive) {
  auto* block = static_cast<cfx::ChannelBlock*>(channelBlock);
  if (block == nullptr || block->stream == nullptr) return nullptr;
  return std::make_unique<CommTransport>(comm, block->stream, receive);
}

std::unique_ptr<MediaTransport> MakeDefaultTransport(const TransportRequest& request) {
  // A non-zero link wins even when the block also holds a stream.
  if (request.h324Link != 0) return MakeH324Transport(request.h324Link, request.receive);
  auto* block = static_cast<cfx::ChannelBlock*>(request.channelBlock);
  if (block != nullptr && block->stream != nullptr) {
    if (const CommExports* comm = BindCommModule(request.settingsPath)) {
      return MakeCommTransport(*comm, block, request.receive);
    }
  }
  return MakeLoopbackTransport(request.receive);
}

}  // namespace zqv
