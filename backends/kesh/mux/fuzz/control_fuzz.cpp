// The multiplex's control record reader and the session's order checks, given any records a peer
// might send: the input is a list of records, each led by a 16-bit length, framed onto the control
// channel in turn.
#include <cstddef>
#include <cstdint>

#include "mux/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keshmux::SessionEvents events;
  keshmux::Session s(keshmux::SessionConfig{}, events);
  s.Start(0);
  uint16_t seq = 0;
  size_t at = 0;
  keshmux::Bytes frames, out;
  while (size - at >= 2) {
    size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % (keshmux::kMaxSdu[keshmux::kControl] + 8);
    at += 2;
    if (n > size - at) n = size - at;
    keshmux::ControlRecord record;
    if (keshmux::ParseControl(data + at, n, record) == keshmux::ControlStatus::Ok) keshmux::EncodeControl(record);
    frames.clear();
    keshmux::Segmenter seg;
    seg.Reset(keshmux::Bytes(data + at, data + at + n));
    while (seg.Active()) seg.Next(keshmux::kControl, seq, frames);
    s.Receive(frames.data(), frames.size(), 0);
    out.clear();
    while (out.size() < 8192 && s.NextFrame(out)) {
    }
    at += n;
  }
  return 0;
}
