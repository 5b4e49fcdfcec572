/*
 * Splits coded pictures into RTP payloads and puts received payloads back together. Add checks the
 * header, turns away late and repeated packets, stores the payload by sequence offset and lets
 * TryComplete look for a full run, which Take then hands over. One picture is collected at a time,
 * and a newer timestamp drops an unfinished one. One finished picture is held, so Take has to
 * follow an Add that returned true before the next picture replaces it.
 */
#include "core/rfc4629.h"

#include <algorithm>

namespace zqv {
namespace {

// A picture or GOB start code at i: 16 zero bits then a one.
bool StartCodeAt(const uint8_t* d, size_t size, size_t i) {
  return i + 2 < size && d[i] == 0 && d[i + 1] == 0 && (d[i + 2] & 0x80) != 0;
}

// Serial-number order of RTP timestamps.
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

std::vector<std::vector<uint8_t>> PacketisePicture(const uint8_t* picture, size_t size, size_t maxPayload) {
  std::vector<std::vector<uint8_t>> out;
  if (picture == nullptr || size == 0 || maxPayload < 8) return out;
  size_t at = 0;
  while (at < size) {
    const bool p = StartCodeAt(picture, size, at);
    const size_t dataStart = p ? at + 2 : at;
    const size_t room = maxPayload - 2;
    // The two zero bytes left out under P cost no room: with maxPayload 1200, the first payload
    // covers picture bytes 0 to 1199 and carries 1198 of them.
    size_t end = std::min(size, dataStart + room);
    if (end < size) {
      // Prefer to end just before the last start code within reach.
      for (size_t i = end; i > dataStart + 1; --i) {
        if (StartCodeAt(picture, size, i)) {
          end = i;
          break;
        }
      }
    }
    std::vector<uint8_t> payload(2 + (end - dataStart));
    payload[0] = p ? 0x04 : 0x00;
    payload[1] = 0;
    std::copy(picture + dataStart, picture + end, payload.begin() + 2);
    out.push_back(std::move(payload));
    at = end;
  }
  return out;
}

bool ParseRfc4629Header(const uint8_t* payload, size_t size, Rfc4629Header& out) {
  if (payload == nullptr || size < 2) return false;
  out.p = (payload[0] & 0x04) != 0;
  out.v = (payload[0] & 0x02) != 0;
  // PLEN straddles both bytes: 0x01 0x0A gives plen 33 and pebit 2, and without V the data starts
  // at 35.
  out.plen = ((payload[0] & 0x01) << 5) | (payload[1] >> 3);
  out.pebit = payload[1] & 0x07;
  out.dataOffset = 2 + (out.v ? 1 : 0) + static_cast<size_t>(out.plen);
  // Extra picture headers are not kept (the picture carries its own): only the data counts.
  return out.dataOffset <= size && (out.plen != 0 || out.pebit == 0);
}

void Reassembler::DropCurrent() {
  if (active_) {
    ++counters_.dropped;
    loss_ = true;
    // Marking the timestamp finished makes its remaining packets count as late instead of starting
    // the picture again. haveNext_ is cleared because this loss is already noted, and the next
    // picture has no valid number to follow.
    haveFinished_ = true;
    finished_ = timestamp_;
    haveNext_ = false;
  }
  active_ = false;
  parts_.clear();
  bytes_ = 0;
}

bool Reassembler::Add(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* payload, size_t size) {
  Rfc4629Header h;
  if (!ParseRfc4629Header(payload, size, h)) {
    ++counters_.malformed;
    loss_ = true;
    return false;
  }
  if (haveFinished_ && !After(timestamp, finished_)) {
    ++counters_.late;
    return false;
  }
  if (active_ && timestamp != timestamp_) {
    if (!After(timestamp, timestamp_)) {
      ++counters_.late;
      return false;
    }
    DropCurrent();  // a new picture began before the last one completed
  }
  if (!active_) {
    active_ = true;
    timestamp_ = timestamp;
    base_ = static_cast<uint16_t>(sequence - 0x8000);  // room for packets before this one
  }
  // The first packet to arrive gets key 32768 and the one before it 32767. The order survives
  // sequence wrap: 65535 and then 0 become 32768 and 32769.
  const auto key = static_cast<uint16_t>(sequence - base_);
  if (parts_.count(key) != 0) {
    ++counters_.duplicates;
    return false;
  }
  Part part{marker, {}, h.p};
  if (h.p) part.data = {0, 0};
  part.data.insert(part.data.end(), payload + h.dataOffset, payload + size);
  bytes_ += part.data.size();
  if (bytes_ > kMaxPictureBytes || parts_.size() >= 1024) {
    DropCurrent();
    return false;
  }
  parts_.emplace(key, std::move(part));
  return TryComplete();
}

bool Reassembler::TryComplete() {
  // While the lowest payload held lacks P, an earlier one is still to come.
  if (parts_.empty() || !parts_.begin()->second.startsPicture) return false;
  // Contiguous from the first packet up to a marker.
  uint16_t expect = parts_.begin()->first;
  auto it = parts_.begin();
  for (; it != parts_.end(); ++it, ++expect) {
    if (it->first != expect) return false;
    if (it->second.marker) break;
  }
  if (it == parts_.end()) return false;
  const auto first = static_cast<uint16_t>(base_ + parts_.begin()->first);
  // A complete picture can still follow a gap: if the last one ended at 20 and this one starts at
  // 23, loss_ is set although this picture is delivered.
  if (haveNext_ && first != next_) loss_ = true;
  haveNext_ = true;
  next_ = static_cast<uint16_t>(base_ + it->first + 1);
  ready_.clear();
  for (auto j = parts_.begin(); j != std::next(it); ++j)
    ready_.insert(ready_.end(), j->second.data.begin(), j->second.data.end());
  readyTimestamp_ = timestamp_;
  hasReady_ = true;
  ++counters_.pictures;
  haveFinished_ = true;
  finished_ = timestamp_;
  active_ = false;
  parts_.clear();
  bytes_ = 0;
  return true;
}

bool Reassembler::Take(std::vector<uint8_t>& picture, uint32_t& timestamp) {
  if (!hasReady_) return false;
  // The swap avoids a copy and leaves the caller's old buffer in ready_, which is cleared before
  // the next picture fills it.
  picture.swap(ready_);
  timestamp = readyTimestamp_;
  hasReady_ = false;
  return true;
}

bool Reassembler::TakeLoss() {
  bool l = loss_;
  loss_ = false;
  return l;
}

}  // namespace zqv
