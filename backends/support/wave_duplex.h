// The back ends' duplex sound: the wave mapper's microphone and loudspeaker opened together, every
// capture buffer queued and playback started on silence, and both devices closed so that no callback
// writes into buffers that are gone.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mm/mmsystem.h"

namespace backend {

// The indicator block a call's audio writes its activity into (flags and levels by word).
using Indicators = std::array<std::atomic<uint32_t>, 13>;
// A frame with a larger peak counts as sound.
inline constexpr int kActivityPeak = 64;

inline int Peak(const int16_t* samples, size_t n) {
  int peak = 0;
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return peak;
}

// One direction's activity flag and level (0-100 of full scale) from a frame's peak; nothing without a block.
inline void SetActivity(Indicators* indicators, size_t flagWord, size_t levelWord, int peak) {
  if (indicators == nullptr) return;
  (*indicators)[flagWord].store(peak >= kActivityPeak ? 1 : 0);
  (*indicators)[levelWord].store(static_cast<uint32_t>(std::min(100, peak * 100 / 32767)));
}

// Opens both devices with callbacks to `inProc` and `outProc`; false (neither left open) when either fails.
inline bool OpenWaveDuplex(HWAVEIN& in, HWAVEOUT& out, const WAVEFORMATEX& format, DWORD_PTR inProc, DWORD_PTR outProc,
                           DWORD_PTR instance) {
  if (waveInOpen(&in, WAVE_MAPPER, &format, inProc, instance, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) in = nullptr;
  if (waveOutOpen(&out, WAVE_MAPPER, &format, outProc, instance, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    out = nullptr;
  }
  return in != nullptr && out != nullptr;
}

// Queues every capture buffer and starts capture, then queues every playback buffer as silence; each
// finished one comes back through the callbacks.
template <size_t N, class Buffer>
void StartWaveDuplex(HWAVEIN in, HWAVEOUT out, std::array<WAVEHDR, N>& inHeaders, std::array<Buffer, N>& inBuffers,
                     std::array<WAVEHDR, N>& outHeaders, std::array<Buffer, N>& outBuffers) {
  for (size_t i = 0; i < N; ++i) {
    WAVEHDR& h = inHeaders[i];
    h = {};
    h.lpData = reinterpret_cast<LPSTR>(inBuffers[i].data());
    h.dwBufferLength = sizeof inBuffers[i];
    waveInPrepareHeader(in, &h, sizeof h);
    waveInAddBuffer(in, &h, sizeof h);
  }
  waveInStart(in);
  for (size_t i = 0; i < N; ++i) {
    WAVEHDR& h = outHeaders[i];
    h = {};
    outBuffers[i].fill(0);
    h.lpData = reinterpret_cast<LPSTR>(outBuffers[i].data());
    h.dwBufferLength = sizeof outBuffers[i];
    waveOutPrepareHeader(out, &h, sizeof h);
    waveOutWrite(out, &h, sizeof h);
  }
}

// Closes whichever device is open. A callback already running may queue its buffer once more while
// the first reset runs, so each device is reset until it closes.
template <size_t N>
void CloseWaveDuplex(HWAVEIN& in, HWAVEOUT& out, std::array<WAVEHDR, N>& inHeaders,
                     std::array<WAVEHDR, N>& outHeaders) {
  if (in != nullptr) {
    for (int i = 0; i < 8; ++i) {
      waveInReset(in);
      for (WAVEHDR& h : inHeaders) {
        if (h.dwFlags & WHDR_PREPARED) waveInUnprepareHeader(in, &h, sizeof h);
      }
      if (waveInClose(in) == MMSYSERR_NOERROR) break;
    }
    in = nullptr;
  }
  if (out != nullptr) {
    for (int i = 0; i < 8; ++i) {
      waveOutReset(out);
      for (WAVEHDR& h : outHeaders) {
        if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(out, &h, sizeof h);
      }
      if (waveOutClose(out) == MMSYSERR_NOERROR) break;
    }
    out = nullptr;
  }
}

}  // namespace backend
