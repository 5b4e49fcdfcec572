// The multiplex's line reader, deframer and reassembler under a session, given what a peer or a noisy
// line might send: the input is cut into reads at the lengths its own bytes suggest.
#include <cstddef>
#include <cstdint>

#include "mux/session.h"

namespace {
struct Sink : keshmux::SessionEvents {
  keshmux::Session* session = nullptr;
  void OnReady() override {
    session->SendAudio(keshmux::Bytes(24, 1));
    session->SendVideo(keshmux::Bytes(600, 2));
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sink sink;
  keshmux::Session s(keshmux::SessionConfig{}, sink);
  sink.session = &s;
  s.Start(0);
  size_t at = 0;
  uint64_t now = 0;
  keshmux::Bytes out;
  while (at < size) {
    size_t chunk = 1 + data[at] % 64 * 8;
    if (chunk > size - at) chunk = size - at;
    s.Receive(data + at, chunk, now);
    at += chunk;
    now += 100;
    s.Tick(now);
    out.clear();
    while (out.size() < 4096 && s.NextFrame(out)) {
    }
  }
  return 0;
}
