// Writes small AVI clips chunk by chunk for the clip reader's and the animation control's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avitest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
inline Bytes Chunk(const char* id, const Bytes& body) {
  Bytes b;
  PutId(b, id);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}
inline Bytes List(const char* type, const std::vector<Bytes>& chunks) {
  Bytes body;
  PutId(body, type);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("LIST", body);
}

struct Spec {
  int width = 8;
  int height = 6;
  uint16_t depth = 8;
  uint32_t compression = 0;  // 0 uncompressed, 1 RLE8, or a four-character code
  uint32_t scale = 1;
  uint32_t rate = 10;  // frames per second with scale 1
  // Colour table entries as 0x00RRGGBB.
  std::vector<uint32_t> colours = {0xFF00FF, 0xFF0000, 0x00FF00, 0x0000FF};
  // Frame chunks' bodies in order, as they go into the file.
  std::vector<Bytes> frames;
  bool audioFirst = false;  // an audio stream before the video one (its data in chunks "00wb")
  bool videoStream = true;
  std::vector<Bytes> extraMovi;  // more chunks in the movie list, after the frames
  // 16-bit mono PCM at `soundRate`, as a stream after the video one (its data in one chunk "01wb").
  std::vector<int16_t> sound;
  uint32_t soundRate = 8000;
};

inline int Stride(int width) { return (width + 3) & ~3; }

// An uncompressed frame with every pixel `index` but the top-left one, which is `corner`.
inline Bytes SolidFrame(const Spec& s, uint8_t index, uint8_t corner) {
  Bytes f(static_cast<size_t>(Stride(s.width) * s.height), index);
  f[static_cast<size_t>((s.height - 1) * Stride(s.width))] = corner;  // rows are bottom-up
  return f;
}

inline Bytes Build(const Spec& s) {
  const int stream = s.audioFirst ? 1 : 0;
  const std::string prefix =
      std::string(1, static_cast<char>('0' + stream / 10)) + static_cast<char>('0' + stream % 10);
  Bytes avih;
  Put32(avih, 1000000u * s.scale / (s.rate ? s.rate : 1));
  for (int i = 0; i < 3; ++i) Put32(avih, 0);
  Put32(avih, static_cast<uint32_t>(s.frames.size()));
  Put32(avih, 0);
  Put32(avih, (s.videoStream ? 1u : 0u) + (s.audioFirst ? 1u : 0u) + (s.sound.empty() ? 0u : 1u));
  Put32(avih, 0);
  Put32(avih, static_cast<uint32_t>(s.width));
  Put32(avih, static_cast<uint32_t>(s.height));
  for (int i = 0; i < 4; ++i) Put32(avih, 0);

  auto streamHeader = [&](const char* type) {
    Bytes h;
    PutId(h, type);
    Put32(h, 0);  // handler
    Put32(h, 0);  // flags
    Put16(h, 0);
    Put16(h, 0);
    Put32(h, 0);  // initial frames
    Put32(h, s.scale);
    Put32(h, s.rate);
    Put32(h, 0);
    Put32(h, static_cast<uint32_t>(s.frames.size()));
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, 0);
    for (int i = 0; i < 4; ++i) Put16(h, 0);
    return h;
  };
  std::vector<Bytes> hdrl{Chunk("avih", avih)};
  if (s.audioFirst) {
    Bytes wave(16, 0);
    hdrl.push_back(List("strl", {Chunk("strh", streamHeader("auds")), Chunk("strf", wave)}));
  }
  if (s.videoStream) {
    Bytes f;
    Put32(f, 40);
    Put32(f, static_cast<uint32_t>(s.width));
    Put32(f, static_cast<uint32_t>(s.height));
    Put16(f, 1);
    Put16(f, s.depth);
    Put32(f, s.compression);
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, static_cast<uint32_t>(s.colours.size()));
    Put32(f, 0);
    for (uint32_t c : s.colours) Put32(f, c);
    hdrl.push_back(List("strl", {Chunk("strh", streamHeader("vids")), Chunk("strf", f)}));
  }
  if (!s.sound.empty()) {
    Bytes wave;
    Put16(wave, 1);  // PCM
    Put16(wave, 1);
    Put32(wave, s.soundRate);
    Put32(wave, s.soundRate * 2);
    Put16(wave, 2);
    Put16(wave, 16);
    hdrl.push_back(List("strl", {Chunk("strh", streamHeader("auds")), Chunk("strf", wave)}));
  }
  std::vector<Bytes> movi;
  if (s.audioFirst) movi.push_back(Chunk("00wb", Bytes(10, 0x80)));
  const std::string id = prefix + (s.compression ? "dc" : "db");
  for (const Bytes& frame : s.frames) movi.push_back(Chunk(id.c_str(), frame));
  movi.insert(movi.end(), s.extraMovi.begin(), s.extraMovi.end());
  if (!s.sound.empty()) {
    Bytes pcm;
    for (int16_t v : s.sound) Put16(pcm, static_cast<uint16_t>(v));
    movi.push_back(Chunk("01wb", pcm));
  }
  Bytes body;
  PutId(body, "AVI ");
  for (const Bytes& part : {List("hdrl", hdrl), Chunk("JUNK", Bytes(6, 0)), List("movi", movi)}) {
    body.insert(body.end(), part.begin(), part.end());
  }
  return Chunk("RIFF", body);
}

}  // namespace avitest
