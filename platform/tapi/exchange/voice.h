// The voice path of one line at the exchange: its telephone set and its modem's speakerphone, each a
// microphone (a tone source of the simulated sound card) and an earpiece or loudspeaker (a measuring
// sink), at 8000 Hz in 20 ms frames. The switchboard mixes what each line sends into what its far end
// plays; the program processes never carry audio frames.
//
// Threading: the exchange's loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mm/soundsim/soundsim.h"

namespace qz::exchange {

inline constexpr uint32_t kVoiceRate = 8000;
inline constexpr uint64_t kFrameMs = 20;
inline constexpr size_t kFrameSamples = kVoiceRate * kFrameMs / 1000;
inline constexpr uint32_t kUnityGain = 0xFFFF;

using Frame = std::vector<int32_t>;  // kFrameSamples, summed before the clamp to 16 bits

// A microphone's tone: frequency (Hz) and peak level (0-32767, 0 is silence).
struct MicTone {
  uint32_t frequency = 0;
  uint32_t level = 0;
};

// What an earpiece or loudspeaker measures over its last 200 ms.
struct SinkView {
  double levelDb = -120;  // dBFS, a full-scale sine being 0
  double frequency = 0;   // the dominant tone, 0 when there is none
  uint64_t samples = 0;   // every sample played
  std::string digits;     // the last touch tones heard, at most kMaxHeardDigits
  std::vector<uint32_t> tones;  // the last tone frequencies heard, at most kMaxHeardTones
};
inline constexpr size_t kMaxHeardDigits = 32;
inline constexpr size_t kMaxHeardTones = 8;

// A peak level from dBFS (clamped to -90..0).
uint32_t PeakOfDb(double db);
double DbOfRms(double rms);

// The tones that sound for a while in what a line sends: touch tones and generated tones.
class ToneBursts {
 public:
  // Each touch tone sounds 100 ms, then 50 ms of silence.
  void Digits(const std::string& keys);
  void Tones(const std::vector<uint32_t>& frequencies, uint64_t ms);
  void AddTo(Frame& frame);
  bool Empty() const { return bursts_.empty(); }

 private:
  struct Burst {
    std::vector<qz::sound::ToneSource> sources;  // none: a pause
    size_t left = 0;                             // samples
  };
  std::deque<Burst> bursts_;
};

class Station {
 public:
  Station(MicTone set, MicTone speaker);
  void SetMic(bool ofSet, MicTone tone);
  // The speaker's hook mode (PHONEHOOKSWITCHMODE_), gain and volume (linear, 0xFFFF unity).
  void SetSpeaker(uint32_t mode, uint32_t gain, uint32_t volume);
  // What the line sends in the next frame, the set counting while lifted.
  Frame Send(bool setLifted);
  // Plays a frame to the lifted set and to the loudspeaker while its mode includes the speaker.
  void Play(const Frame& frame, bool setLifted);
  // Digits and tones that arrived at the line, kept by the sinks that play.
  void HeardDigits(const std::string& keys, bool setLifted);
  void HeardTones(const std::vector<uint32_t>& tones, bool setLifted);
  SinkView Earpiece() const { return View(earpiece_); }
  SinkView Loudspeaker() const { return View(loudspeaker_); }
  ToneBursts& bursts() { return bursts_; }
  bool SpeakerPlays() const;

 private:
  struct Sink {
    qz::sound::MeasuringSink meter{kVoiceRate, kVoiceRate / 5};
    uint64_t played = 0;
    bool playing = false;
    SinkView heard;
    void Play(const Frame& frame, uint32_t scale);
    void Stop();
  };
  static SinkView View(const Sink& sink);
  qz::sound::ToneSource setMic_, speakerMic_;
  uint32_t speakerMode_ = 1;  // on hook
  uint32_t gain_ = kUnityGain / 2, volume_ = kUnityGain / 2;
  Sink earpiece_, loudspeaker_;
  ToneBursts bursts_;
};

// A call-progress tone (the Hz of its components) in its cadence: on for onMs, then off for offMs
// (offMs 0: continuous), from the moment it started.
class ProgressTone {
 public:
  ProgressTone() = default;
  ProgressTone(const uint32_t* frequencies, size_t count, uint64_t onMs, uint64_t offMs);
  void AddTo(Frame& frame, uint64_t sinceStartMs);
  bool Sounding() const { return !sources_.empty(); }

 private:
  std::vector<qz::sound::ToneSource> sources_;
  uint64_t onMs_ = 0, offMs_ = 0;
};

}  // namespace qz::exchange
