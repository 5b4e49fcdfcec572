/*
 * Generates test signals and passes them block by block through a simulated echo. NextFarEnd draws
 * a far-end block; Play takes the block that was really played, stores it sample by sample in a
 * ring, convolves the ring with the echo path and adds noise and near end to form the microphone
 * signal. The reference is read from the same ring, at an offset that ShiftReference moves. Random
 * values come from seeded generators, so the order of draws shapes the result: one extra draw
 * changes what that generator gives afterwards. ErleMeter stands apart and compares the powers of
 * two signals.
 */
#include "testing/room.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hwdsp::room {
namespace {

// XORed into the one room seed. With equal salts, far end, near end and noise would draw the same
// number sequence and be correlated.
constexpr uint64_t kFarSalt = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kNearSalt = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kNoiseSalt = 0x165667B19E3779F9ull;

// The near-end talker's colour: a resonance near 500 Hz.
constexpr double kSpeechPole = 0.9;
constexpr double kSpeechHz = 500.0;
// Syllable-like bursts and pauses of 0.1 to 0.4 s, with 10 ms edges.
constexpr double kSegmentMin = 0.1;
constexpr double kSegmentSpan = 0.3;
constexpr double kEdgeSeconds = 0.01;

// Rounds before clamping, so 32767.6 becomes 32768 and then 32767 and the cast can't overflow.
// Callers choose the lower bound: -32768 or the symmetric -32767.
int16_t ClampTo16(double v, double lo) {
  const double r = std::nearbyint(v);
  return static_cast<int16_t>(std::clamp(r, lo, 32767.0));
}

}  // namespace

double DbfsToRms(double dbfs) { return kFullScale * std::pow(10.0, dbfs / 20.0); }

double PowerRatioDb(double numerator, double denominator) {
  constexpr double kFloor = 1e-20;
  return 10.0 * std::log10(std::max(numerator, kFloor) / std::max(denominator, kFloor));
}

uint64_t Prng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so the largest
// result stays just below 1.
double Prng::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

double Prng::Normal() {
  double s = 0.0;
  for (int i = 0; i < 12; ++i) s += Uniform();
  return s - 6.0;
}

std::vector<float> MakeEchoPath(const EchoPathSpec& spec) {
  const int bulk = std::max(0, spec.bulkDelay);
  const int tail = std::max(1, spec.tailTaps);
  std::vector<double> h(static_cast<size_t>(bulk + tail), 0.0);
  Prng prng(spec.seed);
  double peak = 0.0;
  // Tap 0 of the tail is left for the direct sound. The exponent reaches -3 at t = rt60: an
  // amplitude factor of 0.001, which is 60 dB.
  for (int i = 1; i < tail; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double v = prng.Normal() * std::pow(10.0, -3.0 * t / spec.rt60);
    h[bulk + i] = v;
    peak = std::max(peak, std::fabs(v));
  }
  // At least 1.5 even without a tail, so the energy divided by below can't be zero.
  h[bulk] = 1.5 * std::max(peak, 1.0);
  double energy = 0.0;
  for (double v : h) energy += v * v;
  // White input leaves with its power times the sum of squared taps, so that sum is set to the
  // gain: -6 dB gives about 0.251.
  const double scale = std::sqrt(std::pow(10.0, spec.gainDb / 10.0) / energy);
  std::vector<float> out(h.size());
  for (size_t i = 0; i < h.size(); ++i) out[i] = static_cast<float>(h[i] * scale);
  return out;
}

SignalSource::SignalSource(Source kind, double levelDbfs, uint64_t seed)
    : kind_(kind), rms_(DbfsToRms(levelDbfs)), prng_(seed) {}

void SignalSource::Next(float* out, int n) {
  switch (kind_) {
    case Source::kSilence:
      std::fill(out, out + n, 0.0f);
      return;
    case Source::kWhite:
      for (int i = 0; i < n; ++i) out[i] = static_cast<float>(rms_ * prng_.Normal());
      return;
    case Source::kFullScale:
      for (int i = 0; i < n; ++i) out[i] = static_cast<float>(std::floor(prng_.Uniform() * 65536.0) - 32768.0);
      return;
    case Source::kClipped:
      for (int i = 0; i < n; ++i) {
        out[i] = static_cast<float>(std::clamp(4.0 * rms_ * prng_.Normal(), -32768.0, 32767.0));
      }
      return;
    case Source::kDc:
      // 0 dBFS is 32768, one more than 16 bits can hold.
      std::fill(out, out + n, static_cast<float>(std::min(rms_, 32767.0)));
      return;
    case Source::kSpeechLike: {
      const double a1 = 2.0 * kSpeechPole * std::cos(2.0 * std::numbers::pi * kSpeechHz / kRate);
      const double a2 = -kSpeechPole * kSpeechPole;
      // Variance of the resonator's output for unit white input.
      const double gain = (1.0 - a2) / ((1.0 + a2) * ((1.0 - a2) * (1.0 - a2) - a1 * a1));
      // With a1 about 1.663 and a2 = -0.81 the gain is about 18.7, so the raw output is divided by
      // about 4.3 to reach unit RMS.
      const double norm = rms_ / std::sqrt(gain);
      const double edge = 1.0 / (kEdgeSeconds * kRate);
      for (int i = 0; i < n; ++i) {
        if (segmentLeft_ <= 0) {
          // Starting inactive with no samples left, the first sample flips this to active, so the
          // signal opens with a burst.
          active_ = !active_;
          segmentLeft_ = static_cast<int>((kSegmentMin + kSegmentSpan * prng_.Uniform()) * kRate);
        }
        --segmentLeft_;
        // One-pole smoothing closes 1/80 of the gap per sample, about 63 % after 10 ms. The
        // resonator below keeps running in pauses; only its output is faded.
        envelope_ += ((active_ ? 1.0 : 0.0) - envelope_) * edge;
        const double y = a1 * colour_[0] + a2 * colour_[1] + prng_.Normal();
        colour_[1] = colour_[0];
        colour_[0] = y;
        out[i] = static_cast<float>(norm * envelope_ * y);
      }
      return;
    }
  }
}

Room::Room(const RoomConfig& config)
    : config_(config),
      path_(MakeEchoPath(config.path)),
      far_(config.farSource, config.farLevelDbfs, config.seed ^ kFarSalt),
      nearSource_(config.nearSource, config.nearLevelDbfs, config.seed ^ kNearSalt),
      noisePrng_(config.seed ^ kNoiseSalt),
      noiseRms_(DbfsToRms(config.sensorNoiseDbfs)),
      played_(kHistory, 0.0f) {}

void Room::NextFarEnd(int16_t* far) {
  float block[kBlock];
  far_.Next(block, kBlock);
  for (int i = 0; i < kBlock; ++i) far[i] = ClampTo16(block[i], -32768.0);
}

// `back` counts from the newest sample, which is 0. Masking the index works as a modulo because
// kHistory is a power of two.
float Room::Played(int64_t back) const {
  const int64_t index = written_ - 1 - back;
  // Before the start, or further back than the history holds (a path or delay longer than it).
  if (index < 0 || back >= kHistory) return 0.0f;
  return played_[static_cast<size_t>(index & (kHistory - 1))];
}

void Room::Play(const int16_t* played, int16_t* mic, int16_t* reference) {
  nearSource_.Next(near_, kBlock);
  const int taps = static_cast<int>(path_.size());
  for (int i = 0; i < kBlock; ++i) {
    // Stored before the reads below, so that a delay of 0 yields the current sample.
    played_[static_cast<size_t>(written_ & (kHistory - 1))] = played[i];
    ++written_;
    double e = 0.0;
    for (int t = 0; t < taps; ++t) e += static_cast<double>(path_[t]) * Played(speakerDelay_ + t);
    echo_[i] = static_cast<float>(e);
    noise_[i] = static_cast<float>(noiseRms_ * noisePrng_.Normal());
    mic[i] = ClampTo16(static_cast<double>(echo_[i]) + noise_[i] + near_[i], -32768.0);
    // The sum is max(0, refOffset_), so the reference never asks for a sample not yet played.
    reference[i] = static_cast<int16_t>(Played(speakerDelay_ + refOffset_));
  }
}

void Room::SetPath(const EchoPathSpec& spec) {
  config_.path = spec;
  path_ = MakeEchoPath(spec);
}

void Room::ShiftReference(int shift) {
  // Shifts add up, limited to 2048 samples either way. A total of -10 can't read the future, so
  // the loudspeaker is delayed by 10 instead.
  refOffset_ = std::clamp(refOffset_ + shift, -kHistory / 4, kHistory / 4);
  speakerDelay_ = std::max(0, -refOffset_);
}

void Room::SetFarEnd(Source kind, double levelDbfs) {
  // Mixing in the position keeps a later switch from replaying the sequence from the start; the +1
  // makes the seed differ even before the first block.
  far_ = SignalSource(kind, levelDbfs, config_.seed ^ kFarSalt ^ (written_ + 1));
}

void Room::SetNearEnd(Source kind, double levelDbfs) {
  nearSource_ = SignalSource(kind, levelDbfs, config_.seed ^ kNearSalt ^ (written_ + 1));
}

void Room::SetSensorNoise(double levelDbfs) { noiseRms_ = DbfsToRms(levelDbfs); }

void ErleMeter::Push(double m2, double o2) {
  micSum_ += m2;
  outSum_ += o2;
  // A window may span several Add calls; an unfinished one isn't reported.
  if (++filled_ == window_) {
    values_.push_back(PowerRatioDb(micSum_, outSum_));
    filled_ = 0;
    micSum_ = 0.0;
    outSum_ = 0.0;
  }
}

void ErleMeter::Add(const float* mic, const float* out, int n) {
  for (int i = 0; i < n; ++i) {
    Push(static_cast<double>(mic[i]) * mic[i], static_cast<double>(out[i]) * out[i]);
  }
}

void ErleMeter::Add(const int16_t* mic, const int16_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    Push(static_cast<double>(mic[i]) * mic[i], static_cast<double>(out[i]) * out[i]);
  }
}

double ErleMeter::At(double seconds) const {
  // With a window of 4 samples, sample time 8 gives 2 - 1 = 1, the second window; time 3 gives -1,
  // as no window has finished.
  const int64_t i = static_cast<int64_t>(std::floor(seconds * kRate / window_)) - 1;
  if (i < 0 || i >= static_cast<int64_t>(values_.size())) return -1000.0;
  return values_[static_cast<size_t>(i)];
}

double ErleMeter::TimeTo(double db) const {
  for (size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] >= db) return static_cast<double>(i + 1) * windowSeconds();
  }
  return -1.0;
}

void RoundTo16(const float* in, int16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = ClampTo16(in[i], -32767.0);
}

}  // namespace hwdsp::room
