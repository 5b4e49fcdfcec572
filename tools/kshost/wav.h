// RIFF WAVE files as kshost takes and writes them: 16-bit PCM, one channel, 8000 Hz, nothing else.
// The reader is pure and bounded: every chunk must lie inside the bytes given, and the audio is refused
// with a message that says what the file holds when it is of another kind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kshost {

// Larger files are refused before they are read (some nine hours of audio).
inline constexpr uint64_t kMaxWavBytes = 512ull << 20;

struct WavFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

// The samples of a file's bytes. False, with `error` saying why, for a malformed file or a format
// other than 16-bit mono 8000 Hz PCM (`format` then holds what the file said, when it got that far).
bool ParseWav(std::span<const uint8_t> bytes, std::vector<int16_t>* samples, std::string* error,
              WavFormat* format = nullptr);
// A file of 16-bit mono 8000 Hz PCM: the 44-byte header and the samples.
std::vector<uint8_t> MakeWav(std::span<const int16_t> samples, uint32_t sampleRate = 8000, uint16_t channels = 1);

// Host files (UTF-8 paths), whole. False with `error` on failure; reading refuses a file larger than
// kMaxWavBytes.
bool ReadWavFile(const std::string& path, std::vector<int16_t>* samples, std::string* error);
bool WriteWavFile(const std::string& path, std::span<const int16_t> samples, std::string* error);

}  // namespace kshost
