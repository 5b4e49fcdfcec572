// A simulated room for the echo-canceller tests and the room simulation: a seeded far-end signal, an echo
// path of a bulk delay followed by an exponentially decaying diffuse tail, sensor noise, an optional
// near-end talker, and the echo-reference read point that the delay tracker's shift moves.
//
// The caller runs the far-end block through the receive side, rounds it to 16 bits and hands it to Play,
// which uses that one signal as both the loudspeaker signal and the reference. Everything is computed
// from our own seeded generator, so a run is the same on every library and machine.
#pragma once

#include <cstdint>
#include <vector>

namespace hwdsp::room {

inline constexpr int kRate = 8000;
inline constexpr int kBlock = 60;
inline constexpr int kPathTaps = 720;
inline constexpr int kDefaultBulkDelay = 64;
inline constexpr double kFullScale = 32768.0;

// RMS of a level in dB relative to full scale (a full-scale square wave is 0 dBFS).
double DbfsToRms(double dbfs);
// Power ratio in dB with both sides floored, so silence gives a finite value.
double PowerRatioDb(double numerator, double denominator);

// splitmix64: tiny, seedable, the same output everywhere.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  double Uniform();  // [0, 1)
  double Normal();   // zero mean, unit variance (sum of 12 uniforms, so bounded by +-6)

 private:
  uint64_t state_;
};

struct EchoPathSpec {
  uint64_t seed = 1;
  int bulkDelay = kDefaultBulkDelay;             // samples before the direct sound
  int tailTaps = kPathTaps - kDefaultBulkDelay;  // taps from the direct sound on
  double rt60 = 0.150;                           // seconds for the tail to fall by 60 dB
  double gainDb = -6.0;                          // echo power relative to a white loudspeaker signal
};

// The impulse response: bulkDelay zeros, then a direct tap and a decaying white-noise tail. The direct
// tap is the largest, so the path has one well-defined main peak at the bulk delay.
std::vector<float> MakeEchoPath(const EchoPathSpec& spec);

enum class Source {
  kSilence,
  kWhite,       // Gaussian white noise at the level
  kSpeechLike,  // coloured noise in syllable-like bursts; the level is its RMS while active
  kFullScale,   // uniform noise over the whole 16-bit range
  kClipped,     // white noise 12 dB above the level, clipped to 16 bits
  kDc,          // a constant at the level
};

// A signal of one kind, block after block.
class SignalSource {
 public:
  SignalSource(Source kind, double levelDbfs, uint64_t seed);
  // `n` samples on the 16-bit scale (not rounded).
  void Next(float* out, int n);

 private:
  Source kind_;
  double rms_;
  Prng prng_;
  double colour_[2] = {};
  double envelope_ = 0.0;
  bool active_ = false;
  int segmentLeft_ = 0;
};

struct RoomConfig {
  uint64_t seed = 1;  // far end, noise and near end derive their seeds from it
  EchoPathSpec path;
  Source farSource = Source::kWhite;
  double farLevelDbfs = -20.0;
  double sensorNoiseDbfs = -65.0;
  Source nearSource = Source::kSilence;
  double nearLevelDbfs = -26.0;
};

class Room {
 public:
  explicit Room(const RoomConfig& config);

  // The next far-end block (kBlock samples), rounded to 16 bits, as the receive side gets it.
  void NextFarEnd(int16_t* far);
  // One played block: the receive output rounded to 16 bits. Writes the microphone block (echo, noise
  // and near end, rounded and clipped to 16 bits) and the reference block.
  void Play(const int16_t* played, int16_t* mic, int16_t* reference);

  // The parts of the last microphone block, before rounding.
  const float* echo() const { return echo_; }
  const float* nearEnd() const { return near_; }
  const float* noise() const { return noise_; }

  // A new echo path from the next sample on.
  void SetPath(const EchoPathSpec& spec);
  const std::vector<float>& path() const { return path_; }
  // Moves the reference read point by a shift the canceller asked for (positive: the reference is read
  // that many samples further back).
  void ShiftReference(int shift);
  int referenceOffset() const { return refOffset_; }

  void SetFarEnd(Source kind, double levelDbfs);
  void SetNearEnd(Source kind, double levelDbfs);
  void SetSensorNoise(double levelDbfs);

 private:
  static constexpr int kHistory = 8192;  // played samples kept, a power of two
  float Played(int64_t back) const;

  RoomConfig config_;
  std::vector<float> path_;
  SignalSource far_;
  SignalSource nearSource_;
  Prng noisePrng_;
  double noiseRms_;
  std::vector<float> played_;
  int64_t written_ = 0;
  int refOffset_ = 0;
  int speakerDelay_ = 0;
  float echo_[kBlock] = {};
  float near_[kBlock] = {};
  float noise_[kBlock] = {};
};

// ERLE over consecutive windows: 10 log10 of the microphone power over the output power.
class ErleMeter {
 public:
  explicit ErleMeter(int windowSamples) : window_(windowSamples) {}
  // `mic` and `out` are the same samples before and after cancellation (or any two signals to compare).
  void Add(const float* mic, const float* out, int n);
  void Add(const int16_t* mic, const int16_t* out, int n);
  // One value per finished window, in dB.
  const std::vector<double>& windows() const { return values_; }
  double windowSeconds() const { return static_cast<double>(window_) / kRate; }
  // The value of the window that holds time `seconds` (the last finished one before it), or -1000.
  double At(double seconds) const;
  // The first time a window reached `db`, in seconds at the window's end, or -1 when none did.
  double TimeTo(double db) const;

 private:
  void Push(double m2, double o2);

  int window_;
  int filled_ = 0;
  double micSum_ = 0.0;
  double outSum_ = 0.0;
  std::vector<double> values_;
};

// Rounds a float block to 16 bits as the interface does: to nearest, clipped to +-32767.
void RoundTo16(const float* in, int16_t* out, int n);

}  // namespace hwdsp::room
