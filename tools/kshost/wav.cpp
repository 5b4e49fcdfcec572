/*
 * Turns the bytes of a WAVE file into samples and back, in memory or through a host file. ParseWav
 * walks the chunks in order, keeps the format when it meets it and returns at the first data
 * chunk, so the format has to come earlier. ReadWavFile gathers a whole file under the size limit
 * and hands it to ParseWav; WriteWavFile checks the length and then writes what MakeWav builds.
 * Failures go through Fail, which sets the message and yields the false that callers return.
 */
#include "wav.h"

#include <cstdio>
#include <cstring>

namespace kshost {

namespace {

// Built from single bytes, so neither the alignment of `p` nor the host's byte order matters.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
// The array type admits just four characters and the terminator, so an id of another length does
// not compile; the terminator is not written.
void PutId(std::vector<uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool ParseWav(std::span<const uint8_t> bytes, std::vector<int16_t>* samples, std::string* error, WavFormat* format) {
  // Cleared before the first check, so that every refusal leaves the caller with no samples.
  samples->clear();
  if (bytes.size() > kMaxWavBytes) return Fail(error, "the file is larger than 512 MiB");
  // The length is tested first because the comparisons read up to byte 12.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF WAVE file");
  // The RIFF size may be stated short or long by writers that stream; the chunks inside the bytes
  // given are what counts.
  WavFormat f;
  bool haveFormat = false;
  size_t at = 12;
  // Skipping a pad byte that is not there leaves `at` one past the size, hence `<` and not `!=`;
  // inside the loop the subtractions cannot wrap.
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return Fail(error, "a chunk header is cut short");
    const uint8_t* chunk = bytes.data() + at;
    const uint32_t size = U32(chunk + 4);
    // Compared with what remains rather than added to `at`, so no stated size can overflow the
    // check. At least 8 bytes remain here, which keeps the right side from going below zero.
    if (size > bytes.size() - at - 8) return Fail(error, "a chunk runs past the end of the file");
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (haveFormat) return Fail(error, "the file has two format chunks");
      // The fields read below end at byte 16 of the body; a longer chunk is taken and its extra
      // bytes are skipped.
      if (size < 16) return Fail(error, "the format chunk is cut short");
      f.formatTag = U16(body);
      f.channels = U16(body + 2);
      f.sampleRate = U32(body + 4);
      f.blockAlign = U16(body + 12);
      f.bitsPerSample = U16(body + 14);
      haveFormat = true;
      // Handed over before the format is judged, so a caller can see what a refused file held.
      if (format) *format = f;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "the data chunk comes before the format chunk");
      // Judged at the data chunk and not at the format chunk: a 16000 Hz file without data is
      // reported as having no data chunk.
      if (f.formatTag != 1 || f.channels != 1 || f.sampleRate != 8000 || f.bitsPerSample != 16 || f.blockAlign != 2) {
        char text[200];
        std::snprintf(text, sizeof text, "%s, %u channel%s, %u Hz, %u bits: kshost takes 16-bit mono 8000 Hz PCM only",
                      f.formatTag == 1 ? "PCM" : "not PCM", f.channels, f.channels == 1 ? "" : "s", f.sampleRate,
                      f.bitsPerSample);
        return Fail(error, text);
      }
      if (size % 2) return Fail(error, "the data chunk ends inside a sample");
      samples->resize(size / 2);
      // The cast restores the sign: the bytes FF FF read as 65535 and become -1.
      for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<int16_t>(U16(body + 2 * i));
      return true;
    }
    // Chunks are padded to an even size; a pad byte missing at the very end is forgiven.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return Fail(error, haveFormat ? "the file has no data chunk" : "the file has no format chunk");
}

std::vector<uint8_t> MakeWav(std::span<const int16_t> samples, uint32_t sampleRate, uint16_t channels) {
  // The count must fit 32 bits here, as nothing in this function checks it. Five samples give 10
  // data bytes, a RIFF size of 46 and a file of 54 bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  PutId(out, "RIFF");
  Put32(out, 36 + dataBytes);
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, channels);
  Put32(out, sampleRate);
  Put32(out, sampleRate * 2u * channels);
  Put16(out, static_cast<uint16_t>(2 * channels));
  Put16(out, 16);
  PutId(out, "data");
  Put32(out, dataBytes);
  for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
  return out;
}

bool ReadWavFile(const std::string& path, std::vector<int16_t>* samples, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot be opened");
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Tested before the bytes are added, so the vector never holds more than the limit.
    if (bytes.size() + n > kMaxWavBytes) {
      std::fclose(f);
      return Fail(error, "the file is larger than 512 MiB");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // A read of 0 bytes means either the end or an error, and the stream can be asked which only
  // before it is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Fail(error, "cannot be read");
  return ParseWav(bytes, samples, error);
}

bool WriteWavFile(const std::string& path, std::span<const int16_t> samples, std::string* error) {
  // The RIFF size field holds 36 plus the data bytes and must fit 32 bits, so the longest audio is
  // 2147483629 samples.
  if (samples.size() * 2 > 0xFFFFFFFFull - 36) return Fail(error, "too long for a WAVE file");
  const std::vector<uint8_t> bytes = MakeWav(samples);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(error, "cannot be created");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes what is still buffered, so a write can fail as late as here; the file is
  // closed even when the write fell short.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return Fail(error, "cannot be written");
  return true;
}

}  // namespace kshost
