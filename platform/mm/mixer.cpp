/*
 * Implements the mixer calls for one sound card whose control values live in a file shared by the
 * processes of a session. Fixed tables describe the lines and controls, while the settings decide
 * whether the microphone lines are present. A call first resolves the mixer object, then checks
 * its arguments against the tables, and reads or changes values under the session-wide lock. Open
 * handles are kept per process; callback windows are kept in the shared state, so a change made in
 * one process is posted to windows of others. Playback and capture use the same values as gains.
 */
#include "mm/mixer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/environment.h"
#include "session/shared_map.h"
#include "user/user.h"

namespace qz::mm {
namespace {

constexpr uint32_t kMagic = 0x584D5A51;  // "QZMX"
// The magic and the version take the first eight bytes. Values, windows and handles follow as
// arrays of 32-bit words, so control 3 is stored at 8 + 4 * 2 = 16. A change to this layout needs
// a new kMixerStateVersion, or older files would be misread.
constexpr size_t kValuesAt = 8;
constexpr size_t kWindowsAt = kValuesAt + 4 * kMixerControls;
constexpr size_t kHandlesAt = kWindowsAt + 4 * kMixerCallbackWindows;
static_assert(kHandlesAt + 4 * kMixerCallbackWindows <= kMixerStateSize);
constexpr uint32_t kVolumeStart = 0xFFFF;
constexpr uint32_t kVolumeMax = 0xFFFF;

// Ids start at 1, which leaves 0 free to mean "not found" in FindMixerControl. The id less one
// indexes both kControlInfo and the stored values, so the order here, the table's order and the
// file layout must change together.
enum Control : DWORD {
  kSpeakerVolume = 1,
  kSpeakerMute,
  kWaveOutVolume,
  kMonitorVolume,
  kMonitorMute,
  kMonitorOnOff,
  kWaveInVolume,
  kRecordVolume,
  kRecordMute,
  kRecordOnOff,
};

struct ControlInfo {
  DWORD type;
  const char* name;
};
constexpr ControlInfo kControlInfo[kMixerControls] = {
    {MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume"}, {MIXERCONTROL_CONTROLTYPE_MUTE, "Mute"},
    {MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume"}, {MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume"},
    {MIXERCONTROL_CONTROLTYPE_MUTE, "Mute"},     {MIXERCONTROL_CONTROLTYPE_ONOFF, "On"},
    {MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume"}, {MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume"},
    {MIXERCONTROL_CONTROLTYPE_MUTE, "Mute"},     {MIXERCONTROL_CONTROLTYPE_ONOFF, "On"},
};
// The id must already be known to be in 1 to kMixerControls; nothing is checked here.
bool IsVolume(DWORD id) { return kControlInfo[id - 1].type == MIXERCONTROL_CONTROLTYPE_VOLUME; }

// One line of the card, either a destination or a source feeding it. Only the first controlCount
// entries of `controls` count; the rest are zero.
struct LineInfo {
  DWORD destination;
  int source;  // -1 for the destination itself
  DWORD componentType;
  const char* name;
  DWORD controls[3];
  DWORD controlCount;
  // Set on the lines that disappear when the settings have no microphone line.
  bool microphone;
};
// Order matters: searches take the first match and sources are numbered as they come, so the
// sources of a destination stay in ascending order.
constexpr LineInfo kLines[] = {
    {0, -1, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Speakers", {kSpeakerVolume, kSpeakerMute}, 2, false},
    {0, 0, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "Wave", {kWaveOutVolume}, 1, false},
    {0,
     1,
     MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
     "Microphone",
     {kMonitorVolume, kMonitorMute, kMonitorOnOff},
     3,
     true},
    {1, -1, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Recording", {kWaveInVolume}, 1, false},
    {1, 0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "Microphone", {kRecordVolume, kRecordMute, kRecordOnOff}, 3, true},
};

// A destination's id is its own number. A source puts its index plus one in the high word, so that
// source 0 does not collide with its destination: source 1 of destination 0 is 0x20000, and source
// 0 of destination 1 is 0x10001.
DWORD LineId(const LineInfo& l) {
  return l.source < 0 ? l.destination : ((static_cast<DWORD>(l.source) + 1) << 16) | l.destination;
}

// Returns the first line present that matches, or null. The predicate is not called for hidden
// microphone lines, which lets a caller count lines inside it.
const LineInfo* FindLine(const SoundCardSettings& s, const std::function<bool(const LineInfo&)>& match) {
  for (const LineInfo& l : kLines)
    if ((s.microphoneLine || !l.microphone) && match(l)) return &l;
  return nullptr;
}

// Null also for a control on a hidden microphone line, so such a control is refused as if it did
// not exist.
const LineInfo* LineOfControl(const SoundCardSettings& s, DWORD id) {
  return FindLine(s, [id](const LineInfo& l) {
    return std::find(l.controls, l.controls + l.controlCount, id) != l.controls + l.controlCount;
  });
}

// Counts the sources that are present. Destination 0 has two with the microphone line and one
// without; destination 1 has one or none.
DWORD Connections(const SoundCardSettings& s, DWORD destination) {
  DWORD n = 0;
  for (const LineInfo& l : kLines)
    if (l.destination == destination && l.source >= 0 && (s.microphoneLine || !l.microphone)) ++n;
  return n;
}

// Copies the bytes instead of casting the pointer, so the address need not be aligned. The word is
// in the machine's own byte order, as Put32 writes it.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// This process's open mixers: handle token -> callback window.
std::mutex g_lock;
// Guarded by g_lock. The window is null for a mixer opened without a callback.
std::map<uint32_t, HWND> g_open;
// Counted separately in each process, so two processes can hold equal tokens; mixerClose allows
// for that.
uint32_t g_next = 0x4D580001;

constexpr char kStateFile[] = "mixer";

// Opened once, at first use, and kept for the life of the process. A failed open is remembered too
// and not tried again.
session::SharedMap* Map() {
  static session::SharedMap* map = session::SharedMap::Open(kStateFile, kMixerStateSize);
  return map;
}

// The state only once the session has one: a card whose mixer nobody has opened is at its defaults, and
// a process that only plays and captures keeps no descriptor of it.
session::SharedMap* MapIfMade() {
  static std::atomic<bool> made{false};
  // Once the file has been seen the flag spares later calls the file system check. Until then each
  // call looks again, so a mixer opened later by another process is noticed.
  if (!made.load(std::memory_order_acquire)) {
    if (access((SessionRuntimeDir() + "/" + kStateFile).c_str(), F_OK) != 0) return nullptr;
    made.store(true, std::memory_order_release);
  }
  return Map();
}

// Runs `f` on the state under the session-wide lock and stores what it leaves. A file that is new or
// unreadable starts from the defaults.
template <class F>
bool WithState(F&& f) {
  session::SharedMap* map = Map();
  // False means there is no shared state and `f` was not run, so callers must not use what it
  // would have set.
  if (!map) return false;
  session::MapLock lock(*map);
  MixerState state = ReadMixerState(map->Data(), map->Size()).value_or(DefaultMixerState());
  // `f` works on a private copy, which is written back whole afterwards even if it changed
  // nothing. A plain read through here therefore also replaces an unreadable file with the
  // defaults.
  f(state);
  WriteMixerState(state, map->Data(), map->Size());
  return true;
}

// With the handle flag the object must be a mixer this process has open; without it the object is
// taken as a device number, and 0 is the one card there is.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags) {
  if (flags & MIXER_OBJECTF_HANDLE) {
    std::lock_guard lock(g_lock);
    return g_open.count(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object))) ? MMSYSERR_NOERROR
                                                                                    : MMSYSERR_INVALHANDLE;
  }
  return reinterpret_cast<uintptr_t>(object) == 0 ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

void FillLine(const SoundCardSettings& s, const LineInfo& l, MIXERLINEA* line) {
  // The caller's size is kept across the clearing, since the record is both input and output.
  const DWORD size = line->cbStruct;
  std::memset(line, 0, sizeof *line);
  line->cbStruct = size;
  line->dwDestination = l.destination;
  // The table's index for now; mixerGetLineInfoA replaces it with the index among the lines
  // present.
  line->dwSource = l.source < 0 ? 0 : static_cast<DWORD>(l.source);
  line->dwLineID = LineId(l);
  line->fdwLine = 1;  // active
  line->dwComponentType = l.componentType;
  line->cChannels = 1;
  line->cConnections = l.source < 0 ? Connections(s, l.destination) : 0;
  line->cControls = l.controlCount;
  // The record was cleared and one character less than the field is copied, so a long name is cut
  // and still ends in a zero.
  std::strncpy(line->szShortName, l.name, MIXER_SHORT_NAME_CHARS - 1);
  std::strncpy(line->szName, l.name, MIXER_LONG_NAME_CHARS - 1);
  std::strncpy(line->Target.szPname, s.productName.c_str(), MAXPNAMELEN - 1);
}

void FillControl(DWORD id, MIXERCONTROLA* c) {
  std::memset(c, 0, sizeof *c);
  c->cbStruct = sizeof *c;
  c->dwControlID = id;
  c->dwControlType = kControlInfo[id - 1].type;
  std::strncpy(c->szShortName, kControlInfo[id - 1].name, MIXER_SHORT_NAME_CHARS - 1);
  std::strncpy(c->szName, kControlInfo[id - 1].name, MIXER_LONG_NAME_CHARS - 1);
  c->Bounds.lMinimum = 0;
  // The same limits that mixerSetControlDetails and ReadMixerState enforce: 0 to 65,535 for a
  // volume, 0 or 1 for a switch.
  c->Bounds.lMaximum = IsVolume(id) ? static_cast<LONG>(kVolumeMax) : 1;
  c->Metrics.cSteps = IsVolume(id) ? 0 : 2;
}

MMRESULT CheckDetails(const SoundCardSettings& s, const MIXERCONTROLDETAILS* d) {
  // Exactly one 32-bit value for one channel is supported, matching the single channel FillLine
  // reports.
  if (!d || d->cbStruct < sizeof(MIXERCONTROLDETAILS) || !d->paDetails || d->cbDetails != 4 || d->cChannels != 1 ||
      d->cMultipleItems != 0)
    return MMSYSERR_INVALPARAM;
  // The range test makes the id fit for indexing the tables and the stored values, which the
  // callers do straight afterwards.
  if (d->dwControlID < 1 || d->dwControlID > kMixerControls || !LineOfControl(s, d->dwControlID))
    return MIXERR_INVALCONTROL;
  return MMSYSERR_NOERROR;
}

}  // namespace

// Two volumes in series multiply. The largest product, 65,535 * 65,535 = 4,294,836,225, still fits
// in 32 unsigned bits. Mute gives 0, and capture also needs its record switch on. The monitor
// controls play no part in either gain.
CardGains GainsOf(const MixerState& s) {
  auto v = [&](DWORD id) { return s.values[id - 1]; };
  CardGains g;
  g.playback = v(kSpeakerMute) ? 0 : v(kSpeakerVolume) * v(kWaveOutVolume);
  g.capture = (v(kRecordMute) || !v(kRecordOnOff)) ? 0 : v(kWaveInVolume) * v(kRecordVolume);
  return g;
}

// Reads without writing back and without creating the state, unlike WithState. A missing or
// unreadable state gives the gains of the defaults.
CardGains ReadCardGains() {
  session::SharedMap* map = MapIfMade();
  if (!map) return GainsOf(DefaultMixerState());
  session::MapLock lock(*map);
  return GainsOf(ReadMixerState(map->Data(), map->Size()).value_or(DefaultMixerState()));
}

// Scales samples in place, with `gain` as a fraction of kUnityCardGain. The gain must not exceed
// unity, or a result may leave the 16-bit range.
void ApplyCardGain(uint32_t gain, int16_t* samples, size_t count) {
  if (gain == kUnityCardGain) return;
  constexpr int64_t kHalf = static_cast<int64_t>(kUnityCardGain) / 2;
  for (size_t i = 0; i < count; ++i) {
    // A 16-bit sample times a 32-bit gain needs up to 48 bits, hence the 64-bit product. Half the
    // divisor is added away from zero before the truncating division, so 2.7 becomes 3 and -2.7
    // becomes -3.
    const int64_t x = static_cast<int64_t>(samples[i]) * gain;
    samples[i] = static_cast<int16_t>((x >= 0 ? x + kHalf : x - kHalf) / static_cast<int64_t>(kUnityCardGain));
  }
}

// Full volumes, no mutes and both microphone switches on, so a card nobody has adjusted plays and
// records at full level.
MixerState DefaultMixerState() {
  MixerState s;
  for (DWORD id = 1; id <= kMixerControls; ++id) s.values[id - 1] = IsVolume(id) ? kVolumeStart : 0;
  s.values[kMonitorOnOff - 1] = 1;
  s.values[kRecordOnOff - 1] = 1;
  return s;
}

// Accepts a state as a whole or not at all: the size must match exactly, and one value out of
// range discards the rest. Values in a returned state are therefore within their controls' limits,
// which GainsOf relies on.
std::optional<MixerState> ReadMixerState(const void* data, size_t size) {
  if (!data || size != kMixerStateSize) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(data);
  if (Get32(p) != kMagic || Get32(p + 4) != kMixerStateVersion) return std::nullopt;
  MixerState s;
  for (DWORD id = 1; id <= kMixerControls; ++id) {
    const uint32_t v = Get32(p + kValuesAt + 4 * (id - 1));
    if (v > (IsVolume(id) ? kVolumeMax : 1u)) return std::nullopt;
    s.values[id - 1] = v;
  }
  for (size_t i = 0; i < kMixerCallbackWindows; ++i) {
    s.windows[i] = Get32(p + kWindowsAt + 4 * i);
    s.handles[i] = Get32(p + kHandlesAt + 4 * i);
  }
  return s;
}

// A buffer that is too small is left untouched; in a larger one only the first kMixerStateSize
// bytes are written.
void WriteMixerState(const MixerState& state, void* data, size_t size) {
  if (!data || size < kMixerStateSize) return;
  auto* p = static_cast<uint8_t*>(data);
  // Clearing first gives the bytes behind the last field a fixed content.
  std::memset(p, 0, kMixerStateSize);
  Put32(p, kMagic);
  Put32(p + 4, kMixerStateVersion);
  for (size_t i = 0; i < kMixerControls; ++i) Put32(p + kValuesAt + 4 * i, state.values[i]);
  for (size_t i = 0; i < kMixerCallbackWindows; ++i) {
    Put32(p + kWindowsAt + 4 * i, state.windows[i]);
    Put32(p + kHandlesAt + 4 * i, state.handles[i]);
  }
}

}  // namespace qz::mm

using namespace qz::mm;

UINT mixerGetNumDevs() { return 1; }

MMRESULT mixerGetDevCapsA(UINT_PTR device, MIXERCAPSA* caps, UINT size) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  const SoundCardSettings s = ReadSoundCardSettings();
  std::memset(caps, 0, sizeof *caps);
  std::strncpy(caps->szPname, s.productName.c_str(), MAXPNAMELEN - 1);
  // The speakers and the recording destination, numbers 0 and 1 in kLines.
  caps->cDestinations = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(LPHMIXER result, UINT device, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (!result) return MMSYSERR_INVALPARAM;
  if (device != 0) return MMSYSERR_BADDEVICEID;
  const DWORD type = flags & CALLBACK_TYPEMASK;
  // Notification goes to a window or nowhere; other callback kinds and other flag bits are
  // refused.
  if ((flags & ~CALLBACK_TYPEMASK) != 0 || (type != CALLBACK_NULL && type != CALLBACK_WINDOW))
    return MMSYSERR_INVALFLAG;
  HWND window = type == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
  if (type == CALLBACK_WINDOW && !IsWindow(window)) return MMSYSERR_INVALPARAM;
  uint32_t token;
  {
    // The handle is registered before the shared state is touched and taken out again if that
    // fails. The block ends the local lock first, so it is not held while waiting for the
    // session-wide one.
    std::lock_guard lock(g_lock);
    token = g_next++;
    g_open[token] = window;
  }
  bool full = false;
  // Done even without a callback window: it brings the shared state into being, and its failure is
  // what reports MMSYSERR_NODRIVER.
  if (!WithState([&](MixerState& s) {
        if (!window) return;
        // Entries of windows that are gone make room first.
        for (size_t i = 0; i < kMixerCallbackWindows; ++i)
          if (s.windows[i] && !IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(s.windows[i])))) s.windows[i] = 0;
        // A zero window marks a free slot. The slots are shared by the whole session, so another
        // process's mixers can fill them.
        auto* free = std::find(std::begin(s.windows), std::end(s.windows), 0u);
        if (free == std::end(s.windows)) {
          full = true;
          return;
        }
        *free = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
        // Windows and handles are parallel arrays: a slot's token is the one its own opener
        // received.
        s.handles[free - std::begin(s.windows)] = token;
      }) ||
      full) {
    std::lock_guard lock(g_lock);
    g_open.erase(token);
    return full ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
  }
  *result = reinterpret_cast<HMIXER>(static_cast<uintptr_t>(token));
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  HWND window = nullptr;
  {
    std::lock_guard lock(g_lock);
    auto it = g_open.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mixer)));
    // Removal from the map happens under the lock, so of two closes of one handle the second gets
    // MMSYSERR_INVALHANDLE.
    if (it == g_open.end()) return MMSYSERR_INVALHANDLE;
    window = it->second;
    g_open.erase(it);
  }
  if (window) {
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
    const auto token = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mixer));
    // Both window and token must match: one window may have several mixers open, and another
    // process may use the same token. The result is ignored because the handle is already gone and
    // the close counts as done.
    WithState([&](MixerState& s) {
      for (size_t i = 0; i < kMixerCallbackWindows; ++i)
        if (s.windows[i] == value && s.handles[i] == token) s.windows[i] = s.handles[i] = 0;
    });
  }
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags) {
  if (const MMRESULT r = Resolve(mixer, flags); r != MMSYSERR_NOERROR) return r;
  if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  const SoundCardSettings s = ReadSoundCardSettings();
  const LineInfo* found = nullptr;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      found = FindLine(s, [&](const LineInfo& l) { return l.source < 0 && l.destination == line->dwDestination; });
      break;
    case MIXER_GETLINEINFOF_SOURCE: {
      // Sources are counted among those the card has.
      DWORD n = 0;
      // The counter moves only for a present source of the wanted destination, as the tests before
      // it fail first. For destination 0, Wave is source 0 and the microphone, if present, is
      // source 1.
      found = FindLine(s, [&](const LineInfo& l) {
        return l.source >= 0 && l.destination == line->dwDestination && n++ == line->dwSource;
      });
      break;
    }
    case MIXER_GETLINEINFOF_LINEID:
      found = FindLine(s, [&](const LineInfo& l) { return LineId(l) == line->dwLineID; });
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      // The first line in table order wins, so asking for a microphone finds the one under the
      // speakers, not the recording one.
      found = FindLine(s, [&](const LineInfo& l) { return l.componentType == line->dwComponentType; });
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (!found) return MIXERR_INVALLINE;
  DWORD source = 0;
  // Source 0 keeps index 0. For a later one the present sources before it are counted, so the
  // index returned can be used again in a query by source.
  if (found->source > 0) {
    // The source's index among the lines present.
    for (const LineInfo& l : kLines)
      if (&l != found && l.destination == found->destination && l.source >= 0 && l.source < found->source &&
          (s.microphoneLine || !l.microphone))
        ++source;
  }
  FillLine(s, *found, line);
  line->dwSource = source;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags) {
  if (const MMRESULT r = Resolve(mixer, flags); r != MMSYSERR_NOERROR) return r;
  if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA) || !controls->pamxctrl ||
      controls->cbmxctrl < sizeof(MIXERCONTROLA))
    return MMSYSERR_INVALPARAM;
  const SoundCardSettings s = ReadSoundCardSettings();
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
      const LineInfo* l = FindLine(s, [&](const LineInfo& x) { return LineId(x) == controls->dwLineID; });
      if (!l) return MIXERR_INVALLINE;
      // The caller must ask for exactly the number of controls the line has, as given in cControls
      // by mixerGetLineInfoA, and provide that many entries.
      if (controls->cControls != l->controlCount) return MMSYSERR_INVALPARAM;
      // Entries are stepped by the caller's entry size, not by sizeof, because that size may be
      // larger than the structure used here.
      auto* out = reinterpret_cast<uint8_t*>(controls->pamxctrl);
      for (DWORD i = 0; i < l->controlCount; ++i)
        FillControl(l->controls[i], reinterpret_cast<MIXERCONTROLA*>(out + i * controls->cbmxctrl));
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const DWORD id = controls->dwControlID;
      if (id < 1 || id > kMixerControls || !LineOfControl(s, id)) return MIXERR_INVALCONTROL;
      // A query by id also tells the caller which line the control belongs to.
      controls->dwLineID = LineId(*LineOfControl(s, id));
      FillControl(id, controls->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      const LineInfo* l = FindLine(s, [&](const LineInfo& x) { return LineId(x) == controls->dwLineID; });
      if (!l) return MIXERR_INVALLINE;
      // The first control of that type on the line is returned; a line in the table has at most
      // one of a type.
      for (DWORD i = 0; i < l->controlCount; ++i)
        if (kControlInfo[l->controls[i] - 1].type == controls->dwControlType) {
          FillControl(l->controls[i], controls->pamxctrl);
          return MMSYSERR_NOERROR;
        }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (const MMRESULT r = Resolve(mixer, flags); r != MMSYSERR_NOERROR) return r;
  if ((flags & 0xF) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  // Must pass before the id is used as an index below; it also covers a null record.
  if (const MMRESULT r = CheckDetails(ReadSoundCardSettings(), details); r != MMSYSERR_NOERROR) return r;
  uint32_t value = 0;
  if (!WithState([&](MixerState& s) { value = s.values[details->dwControlID - 1]; })) return MMSYSERR_NODRIVER;
  std::memcpy(details->paDetails, &value, 4);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (const MMRESULT r = Resolve(mixer, flags); r != MMSYSERR_NOERROR) return r;
  if ((flags & 0xF) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (const MMRESULT r = CheckDetails(ReadSoundCardSettings(), details); r != MMSYSERR_NOERROR) return r;
  uint32_t value;
  std::memcpy(&value, details->paDetails, 4);
  const DWORD id = details->dwControlID;
  // A value beyond the limit must not reach the file, since ReadMixerState would then reject the
  // whole state and the other controls would fall back to defaults.
  if (value > (IsVolume(id) ? kVolumeMax : 1u)) return MIXERR_INVALVALUE;
  bool changed = false;
  MixerState seen;
  if (!WithState([&](MixerState& s) {
        changed = s.values[id - 1] != value;
        s.values[id - 1] = value;
        // A copy of the state, callback list included, is taken under the lock so that the
        // messages can be posted after it is released.
        seen = s;
      }))
    return MMSYSERR_NODRIVER;
  // Setting the value a control already has sends nothing. Otherwise each registered window gets
  // its own mixer handle and the control's id, whichever process made the change.
  if (changed) {
    for (size_t i = 0; i < kMixerCallbackWindows; ++i)
      if (seen.windows[i])
        PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(seen.windows[i])), MM_MIXM_CONTROL_CHANGE,
                     seen.handles[i], id);
  }
  return MMSYSERR_NOERROR;
}

namespace qz::mm {

namespace {
HMIXEROBJ Obj(HMIXER m) { return reinterpret_cast<HMIXEROBJ>(m); }

// Builds the one-channel, one-value record CheckDetails demands. `value` is read when setting and
// written when getting; a failed get leaves it as it was.
MMRESULT OneValue(HMIXER mixer, DWORD control, DWORD* value, bool set) {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = control;
  d.cChannels = 1;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = value;
  return set ? mixerSetControlDetails(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
             : mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
}
}  // namespace

MMRESULT GetMixerControlValue(HMIXER mixer, DWORD control, DWORD* value) {
  return OneValue(mixer, control, value, false);
}

MMRESULT SetMixerControlValue(HMIXER mixer, DWORD control, DWORD value) {
  return OneValue(mixer, control, &value, true);
}

// Finds a control in three steps: the destination line by its component type, then the wanted
// source under it, then the control by type. Speakers, wave output and volume lead to id 3.
// Failure at a step gives 0, which is no control's id.
DWORD FindMixerControl(HMIXER mixer, DWORD destination, DWORD component, DWORD controlType) {
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = destination;
  if (mixerGetLineInfoA(Obj(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR)
    return 0;
  // Passing the same type twice asks for a control on the destination line itself, so the search
  // through the sources is skipped.
  if (component != destination) {
    // `line` is reused for the sources in the loop, so the destination and its source count are
    // saved first.
    const DWORD dest = line.dwDestination, sources = line.cConnections;
    bool found = false;
    for (DWORD s = 0; s < sources && !found; ++s) {
      line = MIXERLINEA{};
      line.cbStruct = sizeof line;
      line.dwDestination = dest;
      line.dwSource = s;
      if (mixerGetLineInfoA(Obj(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
        return 0;
      found = line.dwComponentType == component;
    }
    if (!found) return 0;
  }
  if (line.cControls == 0) return 0;
  // Sized from the line just found, because mixerGetLineControlsA insists on the exact count.
  std::vector<MIXERCONTROLA> controls(line.cControls);
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line.dwLineID;
  lc.cControls = line.cControls;
  lc.cbmxctrl = sizeof(MIXERCONTROLA);
  lc.pamxctrl = controls.data();
  if (mixerGetLineControlsA(Obj(mixer), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return 0;
  for (const MIXERCONTROLA& c : controls)
    if (c.dwControlType == controlType) return c.dwControlID;
  return 0;
}

}  // namespace qz::mm
