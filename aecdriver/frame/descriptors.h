// What the filter says of itself: its one data range, the four pin descriptors, the topology and the
// allocator framing every pin answers.
#pragma once

#include "kernelmode/ks/ks.h"

namespace hwframe {

// 8000 Hz 16-bit PCM with a wave-format specifier; one channel at most, as the range states it.
extern const KSDATARANGE_AUDIO kAecDataRange;
extern const KSPIN_DESCRIPTOR kAecPins[4];
extern const KSTOPOLOGY kAecTopology;
// 2 frames of 480 bytes (30 ms of 8000 Hz 16-bit mono), system memory, preferences only, paged pool.
extern const KSALLOCATOR_FRAMING kAecFraming;

// The wave formats a pin takes: PCM at 8000 Hz, 16 bits, one or two channels, with the whole wave
// header inside FormatSize.
bool IsAcceptedWaveFormat(const KSDATAFORMAT_WAVEFORMATEX& format);

// The format data intersection answers while no pin has one: the range's own values as a whole wave
// format (mono), FormatSize 88.
KSDATAFORMAT_WAVEFORMATEX DefaultWaveFormat();

}  // namespace hwframe
