/*
 * Makes and measures the audio of one line in frames of 160 samples. Station::Send sums the
 * microphones and the queued bursts into 32-bit samples; Station::Play clamps a frame to 16 bits,
 * scales it and feeds the sinks that are on. Sources, bursts and meters carry state from frame to
 * frame, so Send and Play belong once in each frame period. ProgressTone instead takes its cadence
 * from the elapsed time it is given. Heard digits and tones are handed in by the caller, not
 * detected in the audio.
 */
#include "tapi/exchange/voice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace qz::exchange {
namespace {

// Separate values compared for equality, not bits to be combined: microphone with speaker is 8,
// not 2 | 4.
constexpr uint32_t kModeMic = 0x2, kModeSpeaker = 0x4, kModeMicSpeaker = 0x8;
constexpr uint32_t kToneLevel = 3277;  // -20 dBFS a component, for tones the line itself makes
constexpr size_t kDigitSamples = kVoiceRate / 10, kDigitGapSamples = kVoiceRate / 20;

int16_t Clamp(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// Adds to what the frame already holds. The count may not exceed kFrameSamples, the size of the
// buffer, and from + count must stay inside the frame.
void AddSources(std::vector<qz::sound::ToneSource>& sources, Frame& frame, size_t from, size_t count) {
  int16_t buffer[kFrameSamples];
  for (auto& source : sources) {
    source.Fill(buffer, count);
    for (size_t i = 0; i < count; ++i) frame[from + i] += buffer[i];
  }
}

std::vector<qz::sound::ToneSource> Sources(const uint32_t* frequencies, size_t count) {
  std::vector<qz::sound::ToneSource> out;
  for (size_t i = 0; i < count; ++i) out.emplace_back(kVoiceRate, frequencies[i], kToneLevel);
  return out;
}

// The two frequencies of a touch-tone key, or none.
bool KeyTones(char key, uint32_t (&out)[2]) {
  static constexpr char kKeys[] = "123A456B789C*0#D";
  static constexpr uint32_t kRows[] = {697, 770, 852, 941}, kColumns[] = {1209, 1336, 1477, 1633};
  // strchr also finds the terminating zero, hence the test of *at. For '6' the index is 6: row 1
  // and column 2, so 770 and 1477 Hz.
  const char* at = std::strchr(kKeys, std::toupper(static_cast<unsigned char>(key)));
  if (!at || !*at) return false;
  const size_t i = static_cast<size_t>(at - kKeys);
  out[0] = kRows[i / 4];
  out[1] = kColumns[i % 4];
  return true;
}

}  // namespace

uint32_t PeakOfDb(double db) {
  // -20 dB gives 3277. The lower clamp of -90 still gives 1, so silence cannot be asked for
  // through this function.
  return static_cast<uint32_t>(std::lround(32767.0 * std::pow(10.0, std::clamp(db, -90.0, 0.0) / 20.0)));
}

// The root of 2 turns the RMS of a sine into its peak, so about 23170 reads as 0 dB. Zero gets a
// floor of -120, as its logarithm would be minus infinity.
double DbOfRms(double rms) { return rms <= 0 ? -120.0 : 20.0 * std::log10(rms * std::sqrt(2.0) / 32767.0); }

void ToneBursts::Digits(const std::string& keys) {
  for (char key : keys) {
    uint32_t pair[2];
    // An unknown character is dropped with its gap, so it takes no time.
    if (!KeyTones(key, pair)) continue;
    bursts_.push_back({Sources(pair, 2), kDigitSamples});
    bursts_.push_back({{}, kDigitGapSamples});
  }
}

void ToneBursts::Tones(const std::vector<uint32_t>& frequencies, uint64_t ms) {
  bursts_.push_back({Sources(frequencies.data(), frequencies.size()), static_cast<size_t>(ms * kVoiceRate / 1000)});
}

void ToneBursts::AddTo(Frame& frame) {
  size_t at = 0;
  // One frame may span several bursts. A digit fills 5 frames and its gap two and a half, so the
  // next digit starts at sample 80 of the eighth frame. A burst of zero length is popped without
  // moving on.
  while (at < kFrameSamples && !bursts_.empty()) {
    Burst& burst = bursts_.front();
    const size_t count = std::min(burst.left, kFrameSamples - at);
    AddSources(burst.sources, frame, at, count);
    at += count;
    burst.left -= count;
    if (burst.left == 0) bursts_.pop_front();
  }
}

Station::Station(MicTone set, MicTone speaker)
    : setMic_(kVoiceRate, set.frequency, static_cast<int>(set.level)),
      speakerMic_(kVoiceRate, speaker.frequency, static_cast<int>(speaker.level)) {}

void Station::SetMic(bool ofSet, MicTone tone) {
  (ofSet ? setMic_ : speakerMic_) = qz::sound::ToneSource(kVoiceRate, tone.frequency, static_cast<int>(tone.level));
}

void Station::SetSpeaker(uint32_t mode, uint32_t gain, uint32_t volume) {
  speakerMode_ = mode;
  // Capped at unity, so scaling can only make a sample quieter.
  gain_ = std::min(gain, kUnityGain);
  volume_ = std::min(volume, kUnityGain);
}

bool Station::SpeakerPlays() const { return speakerMode_ == kModeSpeaker || speakerMode_ == kModeMicSpeaker; }

Frame Station::Send(bool setLifted) {
  Frame frame(kFrameSamples, 0);
  int16_t buffer[kFrameSamples];
  if (setLifted) {
    setMic_.Fill(buffer, kFrameSamples);
    for (size_t i = 0; i < kFrameSamples; ++i) frame[i] += buffer[i];
  } else {
    // A microphone that is off is still moved on by a frame, so its tone keeps pace with the
    // line's time.
    setMic_.Skip(kFrameSamples);
  }
  if (speakerMode_ == kModeMic || speakerMode_ == kModeMicSpeaker) {
    speakerMic_.Fill(buffer, kFrameSamples);
    // The 64-bit product keeps the sign: a negative sample times a uint32_t would be computed as
    // unsigned.
    for (size_t i = 0; i < kFrameSamples; ++i)
      frame[i] += static_cast<int32_t>(static_cast<int64_t>(buffer[i]) * gain_ / kUnityGain);
  } else {
    speakerMic_.Skip(kFrameSamples);
  }
  bursts_.AddTo(frame);
  return frame;
}

void Station::Sink::Play(const Frame& frame, uint32_t scale) {
  int16_t buffer[kFrameSamples];
  // The sum is clamped before the volume applies, so overload stays audible at low volume: 40000
  // at half volume plays as 16383, not 19999.
  for (size_t i = 0; i < kFrameSamples; ++i)
    buffer[i] = Clamp(static_cast<int32_t>(static_cast<int64_t>(Clamp(frame[i])) * scale / kUnityGain));
  meter.Feed(buffer, kFrameSamples);
  played += kFrameSamples;
  playing = true;
}

void Station::Sink::Stop() {
  // A sink that stops playing measures silence, not what it heard last.
  if (playing) meter.Reset();
  playing = false;
}

void Station::Play(const Frame& frame, bool setLifted) {
  if (setLifted)
    earpiece_.Play(frame, kUnityGain);
  else
    earpiece_.Stop();
  if (SpeakerPlays())
    loudspeaker_.Play(frame, volume_);
  else
    loudspeaker_.Stop();
}

void Station::HeardDigits(const std::string& keys, bool setLifted) {
  for (Sink* sink : {&earpiece_, &loudspeaker_}) {
    // The earpiece depends on the lifted set, the loudspeaker on its mode; a sink that is not
    // playing misses the digits for good.
    if (sink == &earpiece_ ? !setLifted : !SpeakerPlays()) continue;
    std::string& digits = sink->heard.digits;
    digits += keys;
    // The oldest go first: 30 held and 5 new leave the last 32.
    if (digits.size() > kMaxHeardDigits) digits.erase(0, digits.size() - kMaxHeardDigits);
  }
}

void Station::HeardTones(const std::vector<uint32_t>& tones, bool setLifted) {
  for (Sink* sink : {&earpiece_, &loudspeaker_}) {
    if (sink == &earpiece_ ? !setLifted : !SpeakerPlays()) continue;
    std::vector<uint32_t>& heard = sink->heard.tones;
    heard.insert(heard.end(), tones.begin(), tones.end());
    if (heard.size() > kMaxHeardTones) heard.erase(heard.begin(), heard.end() - kMaxHeardTones);
  }
}

SinkView Station::View(const Sink& sink) {
  // The copy brings only digits and tones; level, frequency and samples are filled in below from
  // the meter and the counter.
  SinkView view = sink.heard;
  const qz::sound::Measurement m = sink.meter.Measure();
  view.levelDb = DbOfRms(m.rms);
  view.frequency = m.frequency;
  view.samples = sink.played;
  return view;
}

ProgressTone::ProgressTone(const uint32_t* frequencies, size_t count, uint64_t onMs, uint64_t offMs)
    : sources_(Sources(frequencies, count)), onMs_(onMs), offMs_(offMs) {}

void ProgressTone::AddTo(Frame& frame, uint64_t sinceStartMs) {
  // With 2000 ms on and 4000 off, 6500 ms falls 500 into the second cycle and sounds. Testing
  // offMs_ first also keeps a default tone from dividing by zero. The choice holds for the whole
  // frame.
  const bool on = offMs_ == 0 || sinceStartMs % (onMs_ + offMs_) < onMs_;
  if (on) {
    AddSources(sources_, frame, 0, kFrameSamples);
  } else {
    for (auto& source : sources_) source.Skip(kFrameSamples);
  }
}

}  // namespace qz::exchange
