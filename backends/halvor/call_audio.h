// The audio of one call: an RTP pair of its own (RTP on an even port, RTCP on the next), G.711 mu-law
// (payload type 0) in 20 ms packets, and the machine's wave-in and wave-out devices held open while
// the call is connected.
//
// RTCP goes to the peer's RTP port + 1: a sender report (with a block on what this end receives, and
// the CNAME) every report interval, and a BYE when the call's audio stops.
//
// Threading: it has no thread of its own. The wave-in device's thread encodes and sends what the
// microphone gives, and the reports; the wave-out device's thread reads the packets and reports that
// arrived and plays the packets (or silence). Mute, volume and the rest are atomics any thread may set.
// Stop returns once neither device's callback runs; it is never called from one of them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framing.h"
#include "h323comm/udp.h"
#include "backends/support/wave_duplex.h"
#include "mm/mmsystem.h"
#include "rtp/stream.h"

namespace halvor {

class CallAudio {
 public:
  static constexpr uint32_t kSampleRate = 8000;
  static constexpr size_t kFrameSamples = 160;  // 20 ms

  // The indicator block's words this call writes: send and receive activity flags (bytes 8 and 12)
  // and levels 0-100 (bytes 20 and 24).
  using Indicators = backend::Indicators;

  // Binds the pair on `address` (host order); null when it cannot.
  static std::unique_ptr<CallAudio> Bind(uint32_t address);
  ~CallAudio();
  CallAudio(const CallAudio&) = delete;
  CallAudio& operator=(const CallAudio&) = delete;

  NetAddress LocalRtp() const { return {pair_.address, pair_.rtpPort}; }
  // Opens both devices and starts sending to `remote`'s RTP port; false when a device cannot be had
  // (the call goes on without sound).
  bool Start(NetAddress remote, Indicators* indicators, uint32_t reportIntervalMs, const std::string& cname);
  void Stop();

  void SetMuted(bool muted) { muted_ = muted; }
  void SetTransmitting(bool on) { transmitting_ = on; }
  void SetVolume(uint32_t volume) { volume_ = volume > 255 ? 255 : volume; }

 private:
  static constexpr size_t kBuffers = 4;
  static constexpr size_t kMaxQueued = 10;  // frames waiting to be played
  static constexpr size_t kPrebuffer = 2;   // frames queued before playback starts again

  CallAudio() = default;
  static void InProc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  static void OutProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  void Captured(WAVEHDR* header);
  void Played(WAVEHDR* header);
  void ReadArrived();
  void SendReport(bool bye);

  qz::media::UdpPair pair_;
  NetAddress remote_;
  Indicators* indicators_ = nullptr;
  HWAVEIN in_ = nullptr;
  HWAVEOUT out_ = nullptr;
  std::array<WAVEHDR, kBuffers> inHeaders_{}, outHeaders_{};
  std::array<std::array<int16_t, kFrameSamples>, kBuffers> inSamples_{}, outSamples_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> muted_{false}, transmitting_{true};
  std::atomic<uint32_t> volume_{255};
  // The wave-in thread's sender; the wave-out thread's receiver and queue.
  std::unique_ptr<qz::rtp::RtpSender> sender_;
  uint32_t timestamp_ = 0;
  int64_t reportIntervalNs_ = 0, nextReportNs_ = 0;
  std::string cname_;
  bool started_ = false;  // both devices were had: a BYE ends what was sent
  // The receiver takes packets and reports on the wave-out thread; its report block is read on the
  // wave-in thread.
  std::mutex receiverLock_;
  std::unique_ptr<qz::rtp::RtpReceiver> receiver_;
  std::deque<std::array<int16_t, kFrameSamples>> arrived_;
  bool playing_ = false;
};

}  // namespace halvor
