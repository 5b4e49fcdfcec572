// The stand-in H.323 comm module "qzh323comm.dll": a media session per call, and per channel an RTP
// stream over a UDP pair of its own (RTP on an even port, RTCP on the next).
//
// - Each session has one I/O thread (a host thread, so the sockets' real-time waits never hold up the
//   platform's virtual time); it reads every stream's sockets, gives taken payloads to the receive
//   sink, and sends each stream's reports every "ReportInterval" milliseconds of the platform clock
//   (HKLM "SOFTWARE\Velor\H323Comm\Stand-in", default 5000, 100-60000), read at H323Init.
// - A stream reads only the fixed part of its channel block: the local address to bind (4), the remote
//   address (8) and ports (20, 24) and the payload type (28); it writes the address it bound and both
//   ports (4, 12, 16) when it opens. A send stream fixes its remote when sending starts; a receive
//   stream hears only the block's remote (RTP from its RTP port, RTCP from its RTCP port).
// - Closing a stream sends an RTCP BYE and closes its sockets; H323ShutDown closes every stream still
//   open and returns once the I/O thread has ended. Stale handles give E_INVALIDARG.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/winerror.h"
#include "callcontrol/backendapi.h"
#include "h323comm/qzh323comm_api.h"
#include "h323comm/udp.h"
#include "kernel/clock.h"
#include "modules/export.h"
#include "registry/registry.h"
#include "rtp/rtcp.h"
#include "rtp/stream.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Velor\\H323Comm\\Stand-in";
constexpr DWORD kDefaultReportIntervalMs = 5000;
constexpr DWORD kMinReportIntervalMs = 100;
constexpr DWORD kMaxReportIntervalMs = 60000;
constexpr size_t kMaxCname = 255;
// The I/O thread looks at the platform clock at least this often, so a test's manual clock is seen.
constexpr int kClockCheckMs = 100;
// Datagrams read from one socket per turn, so one busy stream cannot starve the others.
constexpr int kReadsPerTurn = 32;
constexpr size_t kMaxPayload = qz::rtp::kMaxDatagram - qz::rtp::kFixedHeader;

static_assert(kH323DropReasons == static_cast<int>(qz::rtp::Drop::kCount));

// Offsets in the channel block's fixed part.
constexpr size_t kLocalAddress = 4;
constexpr size_t kRemoteAddress = 8;
constexpr size_t kLocalRtpPort = 12;
constexpr size_t kLocalRtcpPort = 16;
constexpr size_t kRemoteRtpPort = 20;
constexpr size_t kRemoteRtcpPort = 24;
constexpr size_t kPayloadType = 28;

// The call control may fill a block's remote from another thread while a stream runs.
uint32_t LoadWord(const uint8_t* block, size_t at) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(block + at), __ATOMIC_ACQUIRE);
}
void StoreWord(uint8_t* block, size_t at, uint32_t v) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(block + at), v, __ATOMIC_RELEASE);
}

struct Remote {
  uint32_t address = 0;
  uint16_t rtp = 0;
  uint16_t rtcp = 0;
  bool Known() const { return address != 0 && rtp != 0 && rtcp != 0; }
};

Remote BlockRemote(const uint8_t* block) {
  return {LoadWord(block, kRemoteAddress), static_cast<uint16_t>(LoadWord(block, kRemoteRtpPort)),
          static_cast<uint16_t>(LoadWord(block, kRemoteRtcpPort))};
}

uint32_t ClockRate(uint8_t payloadType) { return payloadType == 0 || payloadType == 8 ? 8000 : 90000; }

uint32_t RandomWord() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  return generator();
}

// NTP time from the platform's wall clock.
uint64_t NtpNow() { return qz::rtp::NtpFromFileTime(qz::Clock::WallFileTime()); }

DWORD ReadReportInterval() {
  HKEY key = nullptr;
  DWORD value = kDefaultReportIntervalMs;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD v = 0;
    DWORD size = sizeof v;
    DWORD type = 0;
    if (RegQueryValueExA(key, "ReportInterval", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof v && v >= kMinReportIntervalMs && v <= kMaxReportIntervalMs) {
      value = v;
    }
    RegCloseKey(key);
  }
  return value;
}

struct Session;

struct Stream {
  Stream(uint64_t id, std::shared_ptr<Session> session, bool receive, uint8_t* block, qz::media::UdpPair pair,
         uint8_t payloadType)
      : id(id),
        session(std::move(session)),
        receive(receive),
        block(block),
        pair(pair),
        payloadType(payloadType),
        ssrc(RandomWord()),
        sender(ssrc, payloadType, static_cast<uint16_t>(RandomWord())),
        receiver(payloadType, ClockRate(payloadType)) {}

  const uint64_t id;
  const std::shared_ptr<Session> session;
  const bool receive;
  uint8_t* const block;
  qz::media::UdpPair pair;
  const uint8_t payloadType;
  const uint32_t ssrc;
  // Guarded by the session's lock from here on.
  qz::rtp::RtpSender sender;
  qz::rtp::RtpReceiver receiver;
  bool remoteFixed = false;
  Remote fixed;
  uint64_t packetsSent = 0;
  uint64_t bytesSent = 0;
  uint64_t reportsSent = 0;
  int64_t nextReportNs = 0;
  bool closing = false;
  bool closed = false;
  H323ReceiveSinkFn sink = nullptr;
  void* sinkContext = nullptr;
  bool inSink = false;

  // Where reports go and whom this stream hears.
  Remote Peer() const { return remoteFixed ? fixed : BlockRemote(block); }
};

struct Session {
  uint64_t id = 0;
  DWORD reportIntervalMs = kDefaultReportIntervalMs;
  int wake = -1;
  std::thread thread;
  std::thread::id threadId;

  std::mutex mu;
  std::condition_variable changed;  // a stream closed, a sink call ended
  std::string cname;
  std::vector<std::shared_ptr<Stream>> streams;
  bool stopping = false;

  // A session never shut down (a program ending without hanging up) still ends its thread.
  ~Session() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
        for (const std::shared_ptr<Stream>& s : streams) s->closing = true;
      }
      Wake();
      thread.join();
    }
    if (wake >= 0) close(wake);
  }
  bool OnThread() const { return std::this_thread::get_id() == threadId; }
  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
  }
  void Run();
  void SendReport(Stream& s, bool bye);
  void Finish(Stream& s);
  void Read(const std::shared_ptr<Stream>& s, bool rtcp);
};

std::mutex g_lock;
uint64_t g_nextId = 1;
std::map<uint64_t, std::shared_ptr<Session>> g_sessions;
std::map<uint64_t, std::shared_ptr<Stream>> g_streams;

uint64_t IdOf(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

std::shared_ptr<Session> FindSession(H323SESSION handle) {
  std::lock_guard lock(g_lock);
  auto it = g_sessions.find(IdOf(handle));
  return it == g_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Stream> FindStream(H323STREAM handle) {
  std::lock_guard lock(g_lock);
  auto it = g_streams.find(IdOf(handle));
  return it == g_streams.end() ? nullptr : it->second;
}

// Called with the session's lock held.
void Session::SendReport(Stream& s, bool bye) {
  const Remote peer = s.Peer();
  if (!peer.Known()) return;
  qz::rtp::RtcpCompound report;
  report.ssrc = s.ssrc;
  if (s.receive) {
    report.receiverReport = true;
    if (s.receiver.Started()) report.blocks.push_back(s.receiver.MakeReportBlock());
  } else {
    report.senderReport = true;
    report.sender = {NtpNow(), s.sender.LastTimestamp(), s.sender.Packets(), s.sender.Octets()};
  }
  report.hasCname = !cname.empty();
  report.cname = cname;
  report.bye = bye;
  uint8_t wire[qz::rtp::kMaxDatagram];
  const size_t n = qz::rtp::WriteRtcp(report, wire, sizeof wire);
  if (n && qz::media::SendDatagram(s.pair.rtcp, peer.address, peer.rtcp, wire, n)) ++s.reportsSent;
}

// Called with the session's lock held.
void Session::Finish(Stream& s) {
  SendReport(s, true);
  qz::media::ClosePair(&s.pair);
  s.closed = true;
  std::erase_if(streams, [&](const std::shared_ptr<Stream>& p) { return p.get() == &s; });
  changed.notify_all();
}

void Session::Read(const std::shared_ptr<Stream>& s, bool rtcp) {
  uint8_t data[qz::rtp::kMaxDatagram + 1];
  for (int i = 0; i < kReadsPerTurn; ++i) {
    std::unique_lock lock(mu);
    if (s->closing) return;
    uint32_t from = 0;
    uint16_t port = 0;
    const long n = qz::media::ReceiveDatagram(rtcp ? s->pair.rtcp : s->pair.rtp, data, sizeof data, &from, &port);
    if (n < 0) return;
    const Remote peer = s->Peer();
    if (from != peer.address || port != (rtcp ? peer.rtcp : peer.rtp)) {
      s->receiver.CountDrop(qz::rtp::Drop::Source);
      continue;
    }
    const size_t size = static_cast<size_t>(n);  // a size over the buffer is refused as oversize
    if (rtcp) {
      qz::rtp::RtcpCompound report;
      s->receiver.ReceiveReport(data, size, &report);
      continue;
    }
    qz::rtp::RtpPacket packet;
    if (!s->receiver.Receive(data, size, qz::Clock::MonotonicNs(), &packet) || !s->sink) continue;
    const H323ReceiveSinkFn sink = s->sink;
    void* context = s->sinkContext;
    s->inSink = true;
    lock.unlock();
    sink(context, reinterpret_cast<H323STREAM>(static_cast<uintptr_t>(s->id)), packet.payload,
         static_cast<DWORD>(packet.payloadSize), packet.timestamp, packet.marker ? TRUE : FALSE);
    lock.lock();
    s->inSink = false;
    changed.notify_all();
  }
}

void Session::Run() {
  for (;;) {
    std::vector<pollfd> fds{{wake, POLLIN, 0}};
    std::vector<std::pair<std::shared_ptr<Stream>, bool>> owners;
    int timeout = kClockCheckMs;
    {
      std::lock_guard lock(mu);
      for (const std::shared_ptr<Stream>& s : std::vector(streams)) {
        if (s->closing && !s->closed) Finish(*s);
      }
      if (stopping && streams.empty()) return;
      const int64_t now = qz::Clock::MonotonicNs();
      for (const std::shared_ptr<Stream>& s : streams) {
        if (now >= s->nextReportNs) {
          SendReport(*s, false);
          s->nextReportNs = now + int64_t{reportIntervalMs} * 1000000;
        }
        timeout = static_cast<int>(std::min<int64_t>(timeout, (s->nextReportNs - now + 999999) / 1000000));
        if (s->receive) {
          fds.push_back({s->pair.rtp, POLLIN, 0});
          owners.emplace_back(s, false);
        }
        fds.push_back({s->pair.rtcp, POLLIN, 0});
        owners.emplace_back(s, true);
      }
    }
    poll(fds.data(), fds.size(), std::max(timeout, 0));
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = read(wake, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) Read(owners[i - 1].first, owners[i - 1].second);
    }
  }
}

}  // namespace

QZ_EXPORT LONG H323Init(LPCSTR /*settingsPath*/, const void* /*commBlock*/, DWORD /*a*/, DWORD /*b*/,
                        H323SESSION* result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  auto session = std::make_shared<Session>();
  session->reportIntervalMs = ReadReportInterval();
  session->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->wake < 0) return E_FAIL;
  {
    std::lock_guard lock(g_lock);
    session->id = g_nextId++;
    g_sessions[session->id] = session;
  }
  Session* s = session.get();
  session->thread = std::thread([s] { s->Run(); });
  session->threadId = session->thread.get_id();
  *result = reinterpret_cast<H323SESSION>(static_cast<uintptr_t>(session->id));
  return 0;
}

QZ_EXPORT LONG H323SessionIOControl(H323SESSION handle, DWORD code, const void* data, DWORD /*size*/) {
  auto session = FindSession(handle);
  if (!session) return E_INVALIDARG;
  if (code != 1) return E_NOTIMPL;
  if (!data) return E_INVALIDARG;
  const char* text = static_cast<const char*>(data);
  std::lock_guard lock(session->mu);
  session->cname.assign(text, strnlen(text, kMaxCname));
  return 0;
}

QZ_EXPORT LONG H323OpenStream(H323SESSION handle, DWORD receive, void* channelBlock, H323STREAM* result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  auto session = FindSession(handle);
  if (!session || receive > 1 || !channelBlock) return E_INVALIDARG;
  auto* block = static_cast<uint8_t*>(channelBlock);
  const uint32_t payloadType = LoadWord(block, kPayloadType);
  if (payloadType > 127) return E_INVALIDARG;
  qz::media::UdpPair pair;
  if (!qz::media::BindRtpPair(LoadWord(block, kLocalAddress), &pair)) return E_FAIL;
  StoreWord(block, kLocalAddress, pair.address);
  // The ports are 16-bit fields; written as whole words, so a reader of either width sees the port.
  StoreWord(block, kLocalRtpPort, pair.rtpPort);
  StoreWord(block, kLocalRtcpPort, pair.rtcpPort);
  uint64_t id = 0;
  {
    std::lock_guard lock(g_lock);
    id = g_nextId++;
  }
  auto stream = std::make_shared<Stream>(id, session, receive == 1, block, pair, static_cast<uint8_t>(payloadType));
  {
    std::lock_guard lock(session->mu);
    if (session->stopping) {
      qz::media::ClosePair(&stream->pair);
      return E_INVALIDARG;
    }
    stream->nextReportNs = qz::Clock::MonotonicNs() + int64_t{session->reportIntervalMs} * 1000000;
    session->streams.push_back(stream);
  }
  {
    std::lock_guard lock(g_lock);
    g_streams[id] = stream;
  }
  session->Wake();
  *result = reinterpret_cast<H323STREAM>(static_cast<uintptr_t>(id));
  return 0;
}

QZ_EXPORT LONG H323CloseStream(H323STREAM handle) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(g_lock);
    auto it = g_streams.find(IdOf(handle));
    if (it == g_streams.end()) return E_INVALIDARG;
    stream = it->second;
    g_streams.erase(it);
  }
  Session& session = *stream->session;
  std::unique_lock lock(session.mu);
  stream->closing = true;
  if (session.OnThread()) {
    if (!stream->closed) session.Finish(*stream);
    return 0;
  }
  session.Wake();
  session.changed.wait(lock, [&] { return stream->closed; });
  return 0;
}

QZ_EXPORT LONG H323ShutDown(H323SESSION handle) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(g_lock);
    auto it = g_sessions.find(IdOf(handle));
    if (it == g_sessions.end()) return E_INVALIDARG;
    if (it->second->OnThread()) return E_FAIL;  // the I/O thread cannot wait for its own end
    session = it->second;
    g_sessions.erase(it);
    std::erase_if(g_streams, [&](const auto& entry) { return entry.second->session == session; });
  }
  {
    std::lock_guard lock(session->mu);
    for (const std::shared_ptr<Stream>& s : session->streams) s->closing = true;
    session->stopping = true;
  }
  session->Wake();
  session->thread.join();
  return 0;
}

QZ_EXPORT LONG H323SendPayload(H323STREAM handle, const void* payload, DWORD size, DWORD timestamp, BOOL marker) {
  auto stream = FindStream(handle);
  if (!stream || stream->receive || (size && !payload) || size > kMaxPayload) return E_INVALIDARG;
  std::lock_guard lock(stream->session->mu);
  if (stream->closing) return E_INVALIDARG;
  if (!stream->remoteFixed) {
    const Remote remote = BlockRemote(stream->block);
    if (!remote.Known()) return E_FAIL;
    stream->fixed = remote;
    stream->remoteFixed = true;
  }
  uint8_t wire[qz::rtp::kMaxDatagram];
  const size_t n = stream->sender.Packetize(static_cast<const uint8_t*>(payload), size, timestamp, marker != FALSE,
                                            wire, sizeof wire);
  if (n == 0 || !qz::media::SendDatagram(stream->pair.rtp, stream->fixed.address, stream->fixed.rtp, wire, n)) {
    return E_FAIL;
  }
  ++stream->packetsSent;
  stream->bytesSent += size;
  return 0;
}

QZ_EXPORT LONG H323RegisterReceiveSink(H323STREAM handle, H323ReceiveSinkFn sink, void* context) {
  auto stream = FindStream(handle);
  if (!stream || !stream->receive) return E_INVALIDARG;
  Session& session = *stream->session;
  std::unique_lock lock(session.mu);
  stream->sink = sink;
  stream->sinkContext = context;
  if (!session.OnThread()) session.changed.wait(lock, [&] { return !stream->inSink; });
  return 0;
}

QZ_EXPORT LONG H323GetStreamCounters(H323STREAM handle, H323StreamCounters* out) {
  auto stream = FindStream(handle);
  if (!stream || !out || out->size != sizeof(H323StreamCounters)) return E_INVALIDARG;
  std::lock_guard lock(stream->session->mu);
  const qz::rtp::StreamCounters& c = stream->receiver.Counters();
  H323StreamCounters r{};
  r.size = sizeof r;
  r.receive = stream->receive ? 1 : 0;
  r.packetsSent = stream->packetsSent;
  r.bytesSent = stream->bytesSent;
  r.packetsReceived = c.packets;
  r.bytesReceived = c.bytes;
  r.lost = c.lost;
  r.jitter = c.jitter;
  r.reportsSent = stream->reportsSent;
  r.reportsReceived = c.reports;
  for (int i = 0; i < kH323DropReasons; ++i) r.drops[i] = c.drops[static_cast<size_t>(i)];
  *out = r;
  return 0;
}

#define QZ_COMM_SIGNATURE(name, result, params) \
  static_assert(std::is_same_v<decltype(&name), CommApi::name##_fn>, #name " differs from backendapi.h");
QZ_COMM_REQUIRED(QZ_COMM_SIGNATURE)
#undef QZ_COMM_SIGNATURE
static_assert(std::is_same_v<decltype(&H323SendPayload), H323SendPayload_fn>);
static_assert(std::is_same_v<decltype(&H323RegisterReceiveSink), H323RegisterReceiveSink_fn>);
static_assert(std::is_same_v<decltype(&H323GetStreamCounters), H323GetStreamCounters_fn>);
