// The reader of the clips the animation control plays: a RIFF AVI file whose first video stream holds
// 8-bit DIB frames, uncompressed or run-length coded (RLE8, key and delta frames). Pure and bounded: every
// chunk is read inside its parent, every run inside its frame; anything else is refused with a reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::user::avi {

// What a clip may hold, so a small file cannot ask for a great deal of memory.
inline constexpr int kMaxSide = 2048;
inline constexpr size_t kMaxFrames = 10000;
inline constexpr size_t kMaxDecodedBytes = 64u << 20;

enum class Result {
  Ok,
  NotAvi,       // no RIFF "AVI " form
  Malformed,    // a chunk or a frame that does not fit what holds it
  NoVideo,      // no video stream, or one without frames
  Unsupported,  // a depth, compression, orientation or palette change this reader does not take
  TooLarge,     // past the bounds above
};
const char* Describe(Result result);

struct Clip {
  int width = 0;
  int height = 0;
  int stride = 0;        // bytes per row, a multiple of 4
  uint32_t frameMs = 0;  // at least 1
  // The colour table as in a DIB: blue, green, red, 0 for each of `colours` entries.
  std::array<uint8_t, 1024> palette{};
  int colours = 0;
  // Each frame whole (delta frames applied), rows bottom-up as in a DIB, stride x height bytes.
  std::vector<std::vector<uint8_t>> frames;
  // The first sound stream when it is PCM: its format and all its bytes in order. Other sound formats
  // are left out (`soundChannels` 0), as the animation control plays no sound at all.
  int soundChannels = 0;
  int soundRate = 0;
  int soundBits = 0;
  std::vector<uint8_t> sound;
};

// Reads `size` bytes of a clip; on anything but Ok, `clip` is left empty.
Result Read(const uint8_t* data, size_t size, Clip& clip);

// Applies one RLE8 frame to `pixels` (bottom-up rows of `stride` bytes), over what is there already, so a
// delta frame leaves the skipped pixels as they were. Runs past a row's end are cut there; false when the
// code ends inside a run or an escape.
bool DecodeRle8(const uint8_t* code, size_t size, int width, int height, int stride, uint8_t* pixels);

}  // namespace qz::user::avi
