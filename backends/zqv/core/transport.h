// The media transport the video streams travel on: one send or receive stream of payloads with their
// 90 kHz timestamps and marker bits. The module's default makes the comm module's stream for a channel
// block that holds one, and otherwise the process's loopback, where every receive stream hears every
// send stream of the process; tests put a factory of their own in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zqv {

struct StreamStats {
  uint64_t received = 0;  // packets taken
  uint64_t lost = 0;      // packets the sequence numbers say never came
  uint32_t jitter = 0;    // interarrival jitter, in timestamp units
};

// Called for each packet a receive stream takes, in order, on the transport's thread; it only queues.
using PacketSink = std::function<void(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload,
                                      size_t size)>;

class MediaTransport {
 public:
  virtual ~MediaTransport() = default;
  // Send streams: one payload; false when it could not go.
  virtual bool Send(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker) = 0;
  // Receive streams: the sink, or null to stop; once this returns the old sink is not called again.
  virtual bool SetSink(PacketSink sink) = 0;
  // Receive streams: what came and what was lost so far.
  virtual bool Stats(StreamStats& out) = 0;
  // Send streams: the most the line leaves the video, in bits a second, read before each picture (0:
  // no ceiling beyond the rate asked).
  virtual uint32_t RateCapBps() { return 0; }
  // Send streams: true once after the far end asked this transport itself for an intra picture.
  virtual bool TakeKeyFrameRequest() { return false; }
  // Receive streams: asks the far end for an intra picture on the transport's own control path; false
  // when it has none (the call's control entry is used then).
  virtual bool AskKeyFrame() { return false; }
};

struct TransportRequest {
  bool receive = false;
  void* channelBlock = nullptr;  // the call's channel block, or null
  void* commBlock = nullptr;     // the comm block communication started with, or null
  std::string settingsPath;      // the instance's "<company>\<product>"
  uint32_t h324Link = 0;         // an H.324 call's multiplex link token (0: not an H.324 call)
};
using TransportFactory = std::function<std::unique_ptr<MediaTransport>(const TransportRequest&)>;

// Replaces the way streams are made (null: the default again). Streams made before keep running.
void SetTransportFactory(TransportFactory factory);
// The module installs its default here once; SetTransportFactory overrides it.
void SetDefaultTransportFactory(TransportFactory factory);
std::unique_ptr<MediaTransport> MakeTransport(const TransportRequest& request);

// Builds the loopback now, so that it outlives a table of streams built after this call.
void EnsureLoopback();
// A stream of the process's loopback.
std::unique_ptr<MediaTransport> MakeLoopbackTransport(bool receive);

}  // namespace zqv
