// Client requests of any shape through take-in, block cutting and filling, some cancelled while listed:
// nothing written outside a request's buffer nor into a cancelled one, and every request given back
// holds exactly its own samples.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "frame/stream/take_in.h"

using namespace hwstream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputList input;
  ProcessedList processed;
  RequestList requests;
  struct Sent {
    std::vector<SHORT> buf;
    int first;  // the ramp value of its first sample
    bool cancelled = false;
    std::vector<SHORT> atCancel;  // its buffer when it was cancelled
  };
  std::deque<Sent> sent;  // stable addresses
  std::deque<Sent*> waiting;
  int next = 0;
  for (size_t at = 0; at + 5 <= size && sent.size() < 64; at += 5) {
    const ULONG channels = data[at] & 3;
    const ULONG dataUsed = (ULONG{data[at + 1]} | ULONG{data[at + 2]} << 8) * ((data[at + 3] & 1) ? 1 : 4);
    // The extent is sometimes a little short of DataUsed.
    const ULONG slack = data[at + 4] & 7;
    const ULONG extent = slack >= 3 ? dataUsed + slack - 3 : dataUsed - std::min(dataUsed, 3 - slack);
    Sent& s = sent.emplace_back(Sent{std::vector<SHORT>((extent + 1) / 2), next});
    ULONG samples = 0;
    const bool sane = NT_SUCCESS(RequestSamples(dataUsed, extent, channels, &samples));
    for (ULONG i = 0; sane && i < samples; ++i)
      for (ULONG ch = 0; ch < channels; ++ch) s.buf[i * channels + ch] = static_cast<SHORT>(next + i);
    if (NT_SUCCESS(TakeInRequest(input, requests, &s, s.buf.data(), dataUsed, extent, channels))) {
      next += static_cast<int>(samples);
      waiting.push_back(&s);
    }
    // Bit 2 of the first byte cancels a listed request.
    if ((data[at] & 4) && !waiting.empty()) {
      Sent* victim = waiting[(data[at + 4] >> 3) % waiting.size()];
      if (!victim->cancelled) {
        if (!requests.Forget(victim)) std::abort();
        victim->cancelled = true;
        victim->atCancel = victim->buf;
      }
    }
    while (ProcessBlock* b = processed.CutBlock(input)) {
      processed.Append(b);
      FilledRequest f;
      while (requests.FillOldest(processed, &f)) {
        if (waiting.empty()) std::abort();
        Sent& w = *waiting.front();
        waiting.pop_front();
        if (w.cancelled) {
          if (!f.forgotten || f.request != nullptr || f.data != nullptr) std::abort();
          continue;
        }
        if (f.forgotten || f.request != &w) std::abort();
        if (f.channels == 2) ExpandMonoInPlace(f.data, f.samples);
        for (ULONG i = 0; i < f.samples; ++i)
          for (ULONG ch = 0; ch < f.channels; ++ch)
            if (w.buf[i * f.channels + ch] != static_cast<SHORT>(w.first + i)) std::abort();
      }
    }
  }
  for (const Sent& s : sent)
    if (s.cancelled && s.buf != s.atCancel) std::abort();
  return 0;
}
