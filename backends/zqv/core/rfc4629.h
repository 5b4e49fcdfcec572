// H.263 pictures in RTP payloads with the RFC 4629 header (P, V, PLEN, PEBIT). A picture is split at
// its picture and GOB start codes into payloads of at most a given size; a payload that begins at a
// start code has P set and leaves out the code's two zero bytes. The reassembler collects a
// timestamp's payloads in sequence order and gives the picture once its marker packet and every
// packet before it are there; anything else is dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zqv {

inline constexpr size_t kMaxPayloadBytes = 1200;
inline constexpr size_t kMaxPictureBytes = 256 * 1024;
inline constexpr uint32_t kRtpClockHz = 90000;

// The payloads of one coded picture (each at most maxPayload bytes, header included).
std::vector<std::vector<uint8_t>> PacketisePicture(const uint8_t* picture, size_t size,
                                                   size_t maxPayload = kMaxPayloadBytes);

struct Rfc4629Header {
  bool p = false;
  bool v = false;
  int plen = 0;
  int pebit = 0;
  size_t dataOffset = 0;  // where the picture bytes start in the payload
};
// False for a payload shorter than its header says.
bool ParseRfc4629Header(const uint8_t* payload, size_t size, Rfc4629Header& out);

struct ReassemblyCounters {
  uint64_t pictures = 0;
  uint64_t dropped = 0;    // pictures that never completed, or were too big
  uint64_t malformed = 0;  // payloads refused
  uint64_t duplicates = 0;
  uint64_t late = 0;  // payloads of a timestamp already finished or dropped
};

class Reassembler {
 public:
  // Feeds one packet; true when it completed a picture, which Take then gives.
  bool Add(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload, size_t size);
  bool Take(std::vector<uint8_t>& picture, uint32_t& timestamp);
  const ReassemblyCounters& Counters() const { return counters_; }
  // True once something was dropped since the last call (the receiver then asks for a key frame),
  // and when packets went missing between two pictures: a picture lost whole leaves no other trace.
  bool TakeLoss();

 private:
  struct Part {
    bool marker;
    std::vector<uint8_t> data;  // start code restored when P was set
    bool startsPicture;
  };
  void DropCurrent();
  bool TryComplete();

  bool active_ = false;
  uint32_t timestamp_ = 0;
  bool haveFinished_ = false;
  uint32_t finished_ = 0;           // the last timestamp completed or dropped
  std::map<uint16_t, Part> parts_;  // by sequence offset from base_
  uint16_t base_ = 0;
  size_t bytes_ = 0;
  std::vector<uint8_t> ready_;
  uint32_t readyTimestamp_ = 0;
  bool hasReady_ = false;
  bool loss_ = false;
  // The sequence number that follows the last picture completed (none after a drop).
  bool haveNext_ = false;
  uint16_t next_ = 0;
  ReassemblyCounters counters_;
};

}  // namespace zqv
