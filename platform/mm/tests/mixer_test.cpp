// The mixer over the simulated card: its lines and controls with and without the microphone line, values
// and refused writes, change messages to the callback windows, and the shared state's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mm/mixer.h"
#include "registry/registry.h"
#include "user/user.h"

namespace {

using qz::mm::kMixerStateSize;

// Opens the card's registry key, creating it when absent, and stores the switch. The tests call
// this before mixerOpen. A failed ASSERT_EQ returns from this helper alone, so the calling test
// would run on with the old setting.
void SetMicrophoneLine(DWORD on) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, qz::mm::kSoundCardKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExA(key, "MicrophoneLine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
}

HMIXEROBJ Obj(HMIXER m) { return reinterpret_cast<HMIXEROBJ>(m); }

// A control searched as a program does; 0 when there is none.
DWORD FindControl(HMIXER m, DWORD destination, DWORD component, DWORD type) {
  return qz::mm::FindMixerControl(m, destination, component, type);
}

// `value` serves both ways: a set reads the number from it, a get writes the control's number to
// it.
MMRESULT Details(HMIXER m, DWORD id, DWORD* value, bool set) {
  return set ? qz::mm::SetMixerControlValue(m, id, *value) : qz::mm::GetMixerControlValue(m, id, value);
}

// kSpeakers and kWaveIn are used as destination and as line component alike: a row naming the same
// one twice asks for a control of the destination line itself.
constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
                kWaveOut = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME, kMute = MIXERCONTROL_CONTROLTYPE_MUTE,
                kOnOff = MIXERCONTROL_CONTROLTYPE_ONOFF;

// The ten kinds a program asks for: (destination, line, control type), with the value the card starts at.
struct Kind {
  DWORD destination, component, type, start;
  // Marks the six rows that exist while MicrophoneLine is 1; with 0 a search for them must give 0,
  // and the other four must still be found.
  bool microphone;
} const kKinds[] = {
    {kSpeakers, kSpeakers, kVolume, 0xFFFF, false},
    {kWaveIn, kWaveIn, kVolume, 0xFFFF, false},
    {kSpeakers, kWaveOut, kVolume, 0xFFFF, false},
    {kSpeakers, kMic, kVolume, 0xFFFF, true},
    {kSpeakers, kMic, kMute, 0, true},
    {kSpeakers, kMic, kOnOff, 1, true},
    {kWaveIn, kMic, kVolume, 0xFFFF, true},
    {kWaveIn, kMic, kMute, 0, true},
    {kWaveIn, kMic, kOnOff, 1, true},
    {kSpeakers, kSpeakers, kMute, 0, false},
};

// Both settings are tried with a mixer opened after the registry write and closed before the next
// one.
TEST(Mixer, TheTenKindsAreFoundWithAndWithoutTheMicrophoneLine) {
  for (DWORD mic : {1u, 0u}) {
    SCOPED_TRACE(mic ? "with microphone" : "without microphone");
    SetMicrophoneLine(mic);
    HMIXER m = nullptr;
    ASSERT_EQ(mixerOpen(&m, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<DWORD> ids;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      const Kind& kind = kKinds[k];
      const DWORD id = FindControl(m, kind.destination, kind.component, kind.type);
      SCOPED_TRACE(k);
      if (kind.microphone && !mic) {
        EXPECT_EQ(id, 0u);
        continue;
      }
      ASSERT_NE(id, 0u);
      // Rows may share a control type, such as the mute of the speakers and the mute of the
      // microphone under them, so equal ids would mean that one switch answers for two lines.
      EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "one control per kind";
      ids.push_back(id);
    }
    EXPECT_EQ(mixerClose(m), MMSYSERR_NOERROR);
  }
  // The registry value outlives the test, and the last pass left it at 0.
  SetMicrophoneLine(1);
}

TEST(Mixer, ValuesAreSharedAndRefusedWritesChangeNothing) {
  SetMicrophoneLine(1);
  HMIXER a = nullptr, b = nullptr;
  ASSERT_EQ(mixerOpen(&a, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerOpen(&b, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  const DWORD volume = FindControl(a, kSpeakers, kSpeakers, kVolume);
  const DWORD mute = FindControl(a, kWaveIn, kMic, kMute);
  DWORD v = 65535;
  EXPECT_EQ(Details(a, volume, &v, true), MMSYSERR_NOERROR);
  v = 0;
  EXPECT_EQ(Details(b, volume, &v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 65535u) << "another handle sees one card";
  // One past the largest volume, 0xFFFF, and then one past the largest switch value, 1: both are
  // refused as values, not as bad controls.
  v = 65536;
  EXPECT_EQ(Details(a, volume, &v, true), MIXERR_INVALVALUE);
  v = 2;
  EXPECT_EQ(Details(a, mute, &v, true), MIXERR_INVALVALUE);
  // Cleared first, so that the 65535 below must come from the card and not from what `v` held
  // before.
  v = 0;
  Details(b, volume, &v, false);
  EXPECT_EQ(v, 65535u);
  // Bad requests.
  EXPECT_EQ(Details(a, 99, &v, false), MIXERR_INVALCONTROL);
  // Asks for two channels while `paDetails` points at a single DWORD, so the request must be
  // refused as a parameter error.
  MIXERCONTROLDETAILS two{};
  two.cbStruct = sizeof two;
  two.dwControlID = volume;
  two.cChannels = 2;
  two.cbDetails = 4;
  two.paDetails = &v;
  EXPECT_EQ(mixerGetControlDetailsA(Obj(a), &two, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
  // The request still has its bad channel count, so this result also shows that the handle is
  // checked first.
  EXPECT_EQ(mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(uintptr_t{77}), &two, MIXER_OBJECTF_HMIXER),
            MMSYSERR_INVALHANDLE);
  v = 0xFFFF;
  Details(a, volume, &v, true);
  mixerClose(a);
  mixerClose(b);
  // The handle was closed just above; a second close must be reported, not accepted again.
  EXPECT_EQ(mixerClose(a), MMSYSERR_INVALHANDLE);
  MIXERCAPSA caps{};
  EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Stand-in Sound Card");
  // There is one mixer device, so id 0 answers and id 1 is already out of range.
  EXPECT_EQ(mixerGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST(Mixer, AChangeIsPostedToEveryCallbackWindowOnce) {
  SetMicrophoneLine(1);
  HWND one = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND two = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HMIXER a = nullptr, b = nullptr;
  ASSERT_EQ(mixerOpen(&a, 0, reinterpret_cast<DWORD_PTR>(one), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerOpen(&b, 0, reinterpret_cast<DWORD_PTR>(two), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  const DWORD volume = FindControl(a, kSpeakers, kWaveOut, kVolume);
  // Takes out the change messages waiting for one window. PM_REMOVE empties the queue of them, so
  // the next call counts just what was posted since.
  auto take = [](HWND w) {
    std::vector<MSG> got;
    MSG m;
    while (PeekMessageA(&m, w, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE)) got.push_back(m);
    return got;
  };
  // Must differ from the volume now set, since a write of the same value posts nothing.
  DWORD v = 1234;
  ASSERT_EQ(Details(a, volume, &v, true), MMSYSERR_NOERROR);
  // The write was made through `a`, yet the window of `b` must hear of it too, with `b` in wParam.
  for (auto [w, h] : {std::pair{one, a}, std::pair{two, b}}) {
    const auto got = take(w);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, static_cast<LPARAM>(volume));
    EXPECT_EQ(got[0].wParam, reinterpret_cast<WPARAM>(h)) << "the receiver's own handle";
  }
  // `v` is still 1234. The write succeeds without a message; the queue of `two` is looked at
  // further down, where a message from this write would show as well.
  ASSERT_EQ(Details(a, volume, &v, true), MMSYSERR_NOERROR);
  EXPECT_TRUE(take(one).empty()) << "the same value again changes nothing";
  mixerClose(b);
  v = 4321;
  Details(a, volume, &v, true);
  EXPECT_EQ(take(one).size(), 1u);
  EXPECT_TRUE(take(two).empty()) << "a closed mixer is not told";
  // Puts the volume back to its starting value while `a` is still open, because the setting is
  // shared and would carry over to later tests.
  v = 0xFFFF;
  Details(a, volume, &v, true);
  mixerClose(a);
  // The open is refused, so there is no handle to close afterwards.
  EXPECT_EQ(mixerOpen(&a, 0, reinterpret_cast<DWORD_PTR>(one), 0, CALLBACK_FUNCTION), MMSYSERR_INVALFLAG);
  DestroyWindow(one);
  DestroyWindow(two);
}

TEST(MixerState, OnlyAWholeStateOfThisVersionWithValuesInRangeIsRead) {
  uint8_t good[kMixerStateSize];
  qz::mm::MixerState s = qz::mm::DefaultMixerState();
  // Slot 3 gets a window and a handle, so the round trip covers an entry that is not the first and
  // differs from its neighbours.
  s.windows[3] = 0x1234;
  s.handles[3] = 9;
  qz::mm::WriteMixerState(s, good, sizeof good);
  const auto read = qz::mm::ReadMixerState(good, sizeof good);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::memcmp(read->values, s.values, sizeof s.values), 0);
  EXPECT_EQ(read->windows[3], 0x1234u);
  EXPECT_EQ(read->handles[3], 9u);
  EXPECT_FALSE(qz::mm::ReadMixerState(good, sizeof good - 1)) << "short";
  EXPECT_FALSE(qz::mm::ReadMixerState(nullptr, sizeof good));
  // Four bytes written over a good state at offset `at`. The volume 0x10000 and the switch value 2
  // are each one past their range.
  struct Damage {
    size_t at;
    uint32_t value;
  } damages[] = {{0, 0}, {4, 2}, {8, 0x10000}, {12, 2}};  // magic, version, a volume, a switch
  for (const Damage& d : damages) {
    uint8_t bad[kMixerStateSize];
    // Starting from the good bytes again leaves one wrong field per round, so a refusal can be put
    // down to that field.
    std::memcpy(bad, good, sizeof bad);
    std::memcpy(bad + d.at, &d.value, 4);
    EXPECT_FALSE(qz::mm::ReadMixerState(bad, sizeof bad)) << d.at;
  }
}

}  // namespace
