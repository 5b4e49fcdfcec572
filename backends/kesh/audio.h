// The audio of a video call: G.723.1 at 6.3 kbit/s through libavcodec's own coder, one 24-byte frame
// every 30 ms each way, on the machine's sound card (the wave mapper's microphone and loudspeaker), as
// a software terminal does while its line carries the multiplex.
//
// Threading: no thread of its own. The wave-in device's thread encodes what the microphone gives and
// hands each frame to `send`; Receive (any one thread) decodes a frame for the wave-out device's
// thread, which plays it. Volume, gain, mute, duplex and vox are read from the engine's atomics.
// Stop returns once neither device's callback runs; it is never called from one of them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "backends/support/wave_duplex.h"
#include "mm/mmsystem.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kesh {

using Indicators = backend::Indicators;

struct AudioControls {
  std::atomic<uint32_t> volume{255}, micGain{255}, duplex{0}, vox{128};
  std::atomic<bool> muted{false};
};

// One G.723.1 coder each way (libavcodec "g723_1").
class G7231 {
 public:
  static constexpr size_t kFrameSamples = 240;  // 30 ms at 8000 Hz
  static constexpr size_t kFrameBytes = 24;     // at 6.3 kbit/s
  G7231();
  ~G7231();
  G7231(const G7231&) = delete;
  G7231& operator=(const G7231&) = delete;
  bool Ok() const { return enc_ != nullptr && dec_ != nullptr; }
  // One frame of samples to its coded bytes (empty on failure).
  std::vector<uint8_t> Encode(const int16_t* samples);
  // One coded frame to samples; false when it does not decode.
  bool Decode(const uint8_t* data, size_t size, std::array<int16_t, kFrameSamples>& out);

 private:
  AVCodecContext* enc_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

class CallAudio {
 public:

  CallAudio(AudioControls& controls, Indicators* indicators, std::function<void(std::vector<uint8_t>)> send);
  ~CallAudio();
  CallAudio(const CallAudio&) = delete;
  CallAudio& operator=(const CallAudio&) = delete;

  // Opens both devices; false when a device or the coder cannot be had (the video goes on silent).
  bool Start();
  void Stop();
  void Receive(const uint8_t* frame, size_t size);

 private:
  static constexpr size_t kBuffers = 4;
  static constexpr size_t kMaxQueued = 10;
  static constexpr size_t kPrebuffer = 2;
  using Frame = std::array<int16_t, G7231::kFrameSamples>;

  static void InProc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR);
  static void OutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR);
  void Captured(WAVEHDR* header);
  void Played(WAVEHDR* header);

  AudioControls& controls_;
  Indicators* indicators_;
  std::function<void(std::vector<uint8_t>)> send_;
  G7231 encoder_;  // the wave-in thread's
  std::mutex decodeLock_;
  G7231 decoder_;  // Receive's
  HWAVEIN in_ = nullptr;
  HWAVEOUT out_ = nullptr;
  std::array<WAVEHDR, kBuffers> inHeaders_{}, outHeaders_{};
  std::array<Frame, kBuffers> inSamples_{}, outSamples_{};
  std::atomic<bool> running_{false};
  std::atomic<int> playingPeak_{0};  // the loudspeaker's last frame, for half duplex
  std::mutex queueLock_;
  std::deque<Frame> arrived_;
  bool playing_ = false;
};

}  // namespace kesh
