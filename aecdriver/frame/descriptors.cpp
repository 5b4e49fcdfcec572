/*
 * Constant tables describe an echo-cancelling filter with one node and four pins, and two small
 * functions deal with wave formats. The pins share one interface, one medium and one data range,
 * and differ only in direction and in who sends the requests. The default format is built from
 * that same range, so a change to the range carries into it, apart from the wave header's own
 * numbers.
 */
#include "frame/descriptors.h"

namespace hwframe {

const KSDATARANGE_AUDIO kAecDataRange = {
    {sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
     KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    1,
    16,
    16,
    8000,
    8000,
};

namespace {

const KSPIN_INTERFACE kInterface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
const KSPIN_MEDIUM kMedium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
// The list points at the leading DataRange member; its FormatSize tells a reader that the larger
// audio range follows. The cast only fits the pointer type, as the range itself is const.
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kAecDataRange.DataRange)};

constexpr KSPIN_DESCRIPTOR Pin(KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication) {
  return {1, &kInterface, 1, &kMedium, 1, kRanges, flow, communication, nullptr, nullptr};
}

const GUID kCategories[] = {KSCATEGORY_DATATRANSFORM};
const GUID kNodes[] = {KSNODETYPE_ACOUSTIC_ECHO_CANCEL};
// The node's pin 1 takes loudspeaker audio from pin 3 and gives it out at its pin 0 to pin 2; its pin
// 2 takes microphone audio from pin 1 and gives it out at its pin 3 to pin 0.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 3, 0, 1},
    {0, 0, KSFILTER_NODE, 2},
    {KSFILTER_NODE, 1, 0, 2},
    {0, 3, KSFILTER_NODE, 0},
};

}  // namespace

// The array index is the pin id used in kConnections, so the order must not change. Pins 1 and 3
// take audio in, pins 0 and 2 give it out; pins 0 and 3 are sinks that receive requests, pins 1
// and 2 are sources that send them.
const KSPIN_DESCRIPTOR kAecPins[4] = {
    Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK),
    Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SOURCE),
    Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SOURCE),
    Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK),
};

// The counts 1, 1 and 4 are written by hand and must follow the lengths of the arrays beside them.
const KSTOPOLOGY kAecTopology = {1, kCategories, 1, kNodes, 4, kConnections, nullptr, 0};

const KSALLOCATOR_FRAMING kAecFraming = {
    {KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY}, PagedPool, 2, 480, 0, 0};

bool IsAcceptedWaveFormat(const KSDATAFORMAT_WAVEFORMATEX& format) {
  const WAVEFORMATEX& w = format.WaveFormatEx;
  return format.DataFormat.FormatSize >= kKsWaveFormatMinSize && (w.nChannels == 1 || w.nChannels == 2) &&
         w.wBitsPerSample == 16 && w.nSamplesPerSec == 8000;
}

KSDATAFORMAT_WAVEFORMATEX DefaultWaveFormat() {
  KSDATAFORMAT_WAVEFORMATEX f{};
  f.DataFormat = kAecDataRange.DataRange;
  // The copied header carries the size of the range structure, so it is replaced with the size of
  // the wave format.
  f.DataFormat.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
  f.WaveFormatEx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  return f;
}

}  // namespace hwframe
