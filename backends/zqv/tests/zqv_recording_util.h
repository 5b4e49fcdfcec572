// Reading back an instance's test recording (recording.h) for tests between two programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "recording.h"

namespace zqvtest {

// The pictures a decode of the recorded payloads gives, in order; with `intra`, whether each is an intra
// picture.
inline std::vector<zqv::DecodedPicture> DecodeSent(const std::string& path, std::vector<bool>* intra = nullptr) {
  zqv::Reassembler reassembler;
  zqv::H263Decoder decoder;
  std::vector<zqv::DecodedPicture> out;
  uint16_t sequence = 0;
  for (const zqv::SentPayload& p : zqv::ReadSentLog(path)) {
    if (!reassembler.Add(sequence++, p.timestamp, p.marker, p.payload.data(), p.payload.size())) continue;
    std::vector<uint8_t> picture;
    uint32_t timestamp = 0;
    zqv::I420Frame frame;
    while (reassembler.Take(picture, timestamp)) {
      bool key = false;
      if (decoder.Decode(picture.data(), picture.size(), frame, &key)) {
        out.push_back({frame.width, frame.height, zqv::PictureDigest(frame)});
        if (intra != nullptr) intra->push_back(key);
      }
    }
  }
  return out;
}

}  // namespace zqvtest
