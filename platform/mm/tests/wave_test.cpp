// The wave devices of the simulated sound card: formats and devices refused, capture and playback on
// the manual clock (samples, timing, lost samples, callbacks in order), the settings read at each
// open, the mixer hook, and the device held for the whole session.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/process.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "mm/mixer.h"
#include "mm/mmsystem.h"
#include "mm/soundsim/soundsim.h"
#include "registry/registry.h"
#include "test_env.h"

namespace {

constexpr WAVEFORMATEX kCardFormat = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

void SetCardValue(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stand-in\\Sound Card", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void SetCardText(const char* name, const char* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stand-in\\Sound Card", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

// Records every callback of a device, in order, and wakes a waiting test.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<UINT, WAVEHDR*>> calls;
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ~Recorder() { CloseHandle(changed); }

  static void Proc(void* /*device*/, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR /*param2*/) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    {
      std::lock_guard lock(self->mu);
      self->calls.emplace_back(message, reinterpret_cast<WAVEHDR*>(param1));
    }
    SetEvent(self->changed);
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
  // Waits (on an event, no time-out: ctest's bounds a hang) until `n` callbacks have come.
  void Await(size_t n) {
    while (Count() < n) WaitForSingleObject(changed, INFINITE);
  }
  std::vector<UINT> Messages() {
    std::lock_guard lock(mu);
    std::vector<UINT> m;
    for (auto& c : calls) m.push_back(c.first);
    return m;
  }
};

DWORD_PTR InProc() {
  return reinterpret_cast<DWORD_PTR>(reinterpret_cast<WaveInProc>(
      +[](HWAVEIN d, UINT m, DWORD_PTR i, DWORD_PTR p1, DWORD_PTR p2) { Recorder::Proc(d, m, i, p1, p2); }));
}
DWORD_PTR OutProc() {
  return reinterpret_cast<DWORD_PTR>(reinterpret_cast<WaveOutProc>(
      +[](HWAVEOUT d, UINT m, DWORD_PTR i, DWORD_PTR p1, DWORD_PTR p2) { Recorder::Proc(d, m, i, p1, p2); }));
}

// A buffer with its header.
struct Buffer {
  explicit Buffer(size_t samples) : data(samples) {
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = static_cast<DWORD>(samples * 2);
  }
  std::vector<int16_t> data;
  WAVEHDR header{};
};

TEST(WaveConstants, MatchWin32) {
  struct Row {
    const char* name;
    unsigned actual;
    unsigned expected;
  };
  const Row rows[] = {
      {"MMSYSERR_ALLOCATED", MMSYSERR_ALLOCATED, 4},
      {"MMSYSERR_INVALHANDLE", MMSYSERR_INVALHANDLE, 5},
      {"MMSYSERR_BADDEVICEID", MMSYSERR_BADDEVICEID, 2},
      {"MMSYSERR_NODRIVER", MMSYSERR_NODRIVER, 6},
      {"MMSYSERR_INVALFLAG", MMSYSERR_INVALFLAG, 10},
      {"MMSYSERR_INVALPARAM", MMSYSERR_INVALPARAM, 11},
      {"MMSYSERR_HANDLEBUSY", MMSYSERR_HANDLEBUSY, 12},
      {"WAVERR_BADFORMAT", WAVERR_BADFORMAT, 32},
      {"WAVERR_STILLPLAYING", WAVERR_STILLPLAYING, 33},
      {"WAVERR_UNPREPARED", WAVERR_UNPREPARED, 34},
      {"WAVE_MAPPER", WAVE_MAPPER, 0xFFFFFFFFu},
      {"CALLBACK_WINDOW", CALLBACK_WINDOW, 0x10000},
      {"CALLBACK_THREAD", CALLBACK_THREAD, 0x20000},
      {"CALLBACK_FUNCTION", CALLBACK_FUNCTION, 0x30000},
      {"CALLBACK_EVENT", CALLBACK_EVENT, 0x50000},
      {"WAVE_FORMAT_QUERY", WAVE_FORMAT_QUERY, 1},
      {"MM_WOM_OPEN", MM_WOM_OPEN, 0x3BB},
      {"MM_WOM_CLOSE", MM_WOM_CLOSE, 0x3BC},
      {"MM_WOM_DONE", MM_WOM_DONE, 0x3BD},
      {"MM_WIM_OPEN", MM_WIM_OPEN, 0x3BE},
      {"MM_WIM_CLOSE", MM_WIM_CLOSE, 0x3BF},
      {"MM_WIM_DATA", MM_WIM_DATA, 0x3C0},
      {"WHDR_DONE", WHDR_DONE, 1},
      {"WHDR_PREPARED", WHDR_PREPARED, 2},
      {"WHDR_INQUEUE", WHDR_INQUEUE, 0x10},
      {"sizeof(WAVEFORMATEX)", sizeof(WAVEFORMATEX), 18},
      {"offsetof(WAVEHDR, dwFlags)", offsetof(WAVEHDR, dwFlags), 24},
  };
  for (const Row& r : rows) EXPECT_EQ(r.actual, r.expected) << r.name;
}

TEST(MultimediaTime, FollowsThePlatformClockAsTheTickCountDoes) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const DWORD start = timeGetTime();
  EXPECT_EQ(start, GetTickCount());
  qz::clock::Advance(1234);
  EXPECT_EQ(timeGetTime() - start, 1234u);
  EXPECT_EQ(timeGetTime(), GetTickCount());
}

TEST(WaveDevices, OpensRefused) {
  struct Row {
    const char* what;
    UINT device;
    WAVEFORMATEX format;
    DWORD flags;
    MMRESULT expected;
  };
  const Row rows[] = {
      {"device 1", 1, kCardFormat, 0, MMSYSERR_BADDEVICEID},
      {"stereo", 0, {WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0}, 0, WAVERR_BADFORMAT},
      {"16 kHz", 0, {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0}, 0, WAVERR_BADFORMAT},
      {"8-bit", WAVE_MAPPER, {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0}, 0, WAVERR_BADFORMAT},
      {"not PCM", 0, {2, 1, 8000, 16000, 2, 16, 0}, 0, WAVERR_BADFORMAT},
      {"bad block align", 0, {WAVE_FORMAT_PCM, 1, 8000, 16000, 4, 16, 0}, 0, WAVERR_BADFORMAT},
      {"unknown callback kind", 0, kCardFormat, 0x40000, MMSYSERR_INVALFLAG},
      {"function without one", 0, kCardFormat, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
  };
  for (const Row& r : rows) {
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    EXPECT_EQ(waveInOpen(&in, r.device, &r.format, 0, 0, r.flags), r.expected) << r.what;
    EXPECT_EQ(waveOutOpen(&out, r.device, &r.format, 0, 0, r.flags), r.expected) << r.what;
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &kCardFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutOpen(nullptr, 0, &kCardFormat, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutOpen(nullptr, 0, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);

  // Stale and foreign handles name no device.
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &kCardFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(reinterpret_cast<HWAVEIN>(out)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
  Buffer b(10);
  EXPECT_EQ(waveOutPrepareHeader(out, &b.header, sizeof b.header), MMSYSERR_INVALHANDLE);
}

TEST(WaveDevices, SettingsAreReadAtEachOpen) {
  WAVEINCAPSA in{};
  WAVEOUTCAPSA out{};
  ASSERT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, "Stand-in Sound Card");
  EXPECT_EQ(in.wChannels, 1);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_EQ(waveOutGetNumDevs(), 1u);

  SetCardText("ProductName", "A card whose name is longer than thirty-one characters");
  ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_STREQ(out.szPname, "A card whose name is longer tha");
  EXPECT_EQ(waveOutGetDevCapsA(1, &out, sizeof out), MMSYSERR_BADDEVICEID);

  // No microphone line: no wave-in device at all.
  SetCardValue("MicrophoneLine", 0);
  HWAVEIN h = nullptr;
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveInOpen(&h, 0, &kCardFormat, 0, 0, 0), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kCardFormat, 0, 0, 0), MMSYSERR_NODRIVER);
  SetCardValue("MicrophoneLine", 1);
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &kCardFormat, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// Opens the wave-in device on the manual clock, its callbacks recorded.
struct Capture {
  Recorder rec;
  HWAVEIN in = nullptr;
  Capture() {
    EXPECT_EQ(
        waveInOpen(&in, WAVE_MAPPER, &kCardFormat, InProc(), reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    rec.Await(1);
  }
  void Add(Buffer& b) {
    ASSERT_EQ(waveInPrepareHeader(in, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  }
};

TEST(WaveDevices, CaptureDeliversTheTonePacedByTheClockAndLosesWhatNoBufferTakes) {
  SetCardValue("MicToneFrequency", 500);
  SetCardValue("MicToneLevel", 10000);
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  std::vector<int16_t> tone(2000);
  qz::sound::ToneSource(8000, 500, 10000).Fill(tone.data(), tone.size());
  auto span = [&](size_t from, size_t n) { return std::vector<int16_t>(tone.begin() + from, tone.begin() + from + n); };

  Capture c;
  Buffer a(160), b(160), d(160), e(160);
  c.Add(a);
  c.Add(b);
  ASSERT_EQ(waveInStart(c.in), MMSYSERR_NOERROR);
  qz::clock::Advance(19);
  qz::mm::MeasurePlayback();  // a sync point: nothing of the capture is due yet
  EXPECT_EQ(c.rec.Count(), 1u);
  EXPECT_FALSE(a.header.dwFlags & WHDR_DONE);
  qz::clock::Advance(1);
  c.rec.Await(2);
  EXPECT_EQ(a.header.dwBytesRecorded, 320u);
  EXPECT_EQ(a.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(a.data, span(0, 160));
  qz::clock::Advance(100);  // b fills at 40 ms; 40-120 ms has no buffer
  c.rec.Await(3);
  EXPECT_EQ(b.data, span(160, 160));
  c.Add(d);
  c.Add(e);
  qz::clock::Advance(30);  // d fills at 140 ms, e is half full at 150 ms when capture stops
  c.rec.Await(4);
  EXPECT_EQ(d.data, span(960, 160));
  ASSERT_EQ(waveInStop(c.in), MMSYSERR_NOERROR);
  c.rec.Await(5);
  EXPECT_EQ(e.header.dwBytesRecorded, 160u);
  EXPECT_EQ(std::vector<int16_t>(e.data.begin(), e.data.begin() + 80), span(1120, 80));

  EXPECT_EQ(waveInClose(c.in), MMSYSERR_NOERROR);
  EXPECT_EQ(c.rec.Messages(), (std::vector<UINT>{WIM_OPEN, WIM_DATA, WIM_DATA, WIM_DATA, WIM_DATA, WIM_CLOSE}));
  EXPECT_EQ(c.rec.calls[1].second, &a.header);
  EXPECT_EQ(c.rec.calls[4].second, &e.header);
}

TEST(WaveDevices, SilenceWhenTheLevelIsZero) {
  SetCardValue("MicToneLevel", 0);
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Capture c;
  Buffer a(80);
  std::fill(a.data.begin(), a.data.end(), int16_t{7});
  c.Add(a);
  waveInStart(c.in);
  qz::clock::Advance(10);
  c.rec.Await(2);
  EXPECT_EQ(a.data, std::vector<int16_t>(80, 0));
  EXPECT_EQ(waveInClose(c.in), MMSYSERR_NOERROR);
}

TEST(WaveDevices, PlaybackIsCountedAndMeasuredAtTheCardsPace) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::mm::ResetPlaybackMeasurement();
  qz::mm::SessionPlayback heard;
  EXPECT_FALSE(qz::mm::MeasureSessionPlayback(heard)) << "nothing heard yet; listening from now on";
  Recorder rec;
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &kCardFormat, OutProc(), reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  qz::sound::ToneSource tone(8000, 1250, 6000);
  std::vector<Buffer> buffers;
  buffers.reserve(4);
  for (int i = 0; i < 4; ++i) {
    buffers.emplace_back(800);
    tone.Fill(buffers.back().data.data(), 800);
  }
  Buffer unprepared(10);
  EXPECT_EQ(waveOutWrite(out, &unprepared.header, sizeof unprepared.header), WAVERR_UNPREPARED);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(waveOutPrepareHeader(out, &buffers[i].header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &buffers[i].header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutWrite(out, &buffers[0].header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(out, &buffers[0].header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  qz::clock::Advance(50);
  EXPECT_EQ(qz::mm::MeasurePlayback().samples, 400u) << "a measurement brings playback up to the present";
  qz::clock::Advance(250);  // 2400 samples: all three played
  rec.Await(4);
  const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
  EXPECT_EQ(m.samples, 2400u);
  EXPECT_NEAR(m.frequency, 1250, 1250 * 0.01);
  EXPECT_NEAR(m.peak, 6000, 100);
  // The session's loudspeaker tells another process the same, from this one, as of the last block.
  qz::clock::Advance(70);
  ASSERT_TRUE(qz::mm::MeasureSessionPlayback(heard));
  EXPECT_EQ(heard.measurement.samples, 2400u);
  EXPECT_EQ(heard.measurement.peak, m.peak);
  EXPECT_DOUBLE_EQ(heard.measurement.frequency, m.frequency);
  EXPECT_EQ(heard.process, GetCurrentProcessId());
  EXPECT_EQ(heard.ageMs, 70u);

  // Run dry for a second: the next buffer is played from when it is written, none of it skipped.
  qz::clock::Advance(1000);
  ASSERT_EQ(waveOutPrepareHeader(out, &buffers[3].header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &buffers[3].header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  qz::clock::Advance(50);
  EXPECT_EQ(qz::mm::MeasurePlayback().samples, 2800u);
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  // Reset hands the rest back, its callback made before it returns.
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Count(), 5u);
  EXPECT_EQ(buffers[3].header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(waveOutUnprepareHeader(out, &buffers[3].header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Messages(), (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE, WOM_DONE, WOM_CLOSE}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rec.calls[1 + i].second, &buffers[i].header);
}

// The hook sees both directions and what it does to the samples is what the program and the
// measurement get.
TEST(WaveDevices, MixerHookSeesAndChangesEveryBlock) {
  struct Seen {
    size_t captured = 0;
    size_t played = 0;
  } seen;
  qz::mm::SetWaveMixerHook(
      [](void* context, qz::mm::WaveDirection direction, int16_t* samples, size_t count) {
        auto* s = static_cast<Seen*>(context);
        (direction == qz::mm::WaveDirection::Capture ? s->captured : s->played) += count;
        if (direction == qz::mm::WaveDirection::Playback) std::fill(samples, samples + count, int16_t{0});
        if (direction == qz::mm::WaveDirection::Capture) std::fill(samples, samples + count, int16_t{5});
      },
      &seen);
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::mm::ResetPlaybackMeasurement();
  Capture c;
  Buffer in(160);
  c.Add(in);
  waveInStart(c.in);
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &kCardFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Buffer loud(160);
  qz::sound::ToneSource(8000, 1000, 20000).Fill(loud.data.data(), 160);
  waveOutPrepareHeader(out, &loud.header, sizeof(WAVEHDR));
  waveOutWrite(out, &loud.header, sizeof(WAVEHDR));
  qz::clock::Advance(20);
  c.rec.Await(2);
  EXPECT_EQ(in.data, std::vector<int16_t>(160, 5));
  const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
  EXPECT_EQ(m.samples, 160u);
  EXPECT_EQ(m.peak, 0);
  qz::mm::SetWaveMixerHook(nullptr, nullptr);
  EXPECT_EQ(seen.captured, 160u);
  EXPECT_EQ(seen.played, 160u);
  waveOutReset(out);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(c.in), MMSYSERR_NOERROR);
}

// The loudspeakers play, and the recording side captures, at the mixer's levels: what the sink
// measures and what the program's buffer holds follow the volumes, mutes and the microphone switch.
TEST(WaveDevices, TheMixersLevelsAreWhatIsPlayedAndCaptured) {
  SetCardValue("MicrophoneLine", 1);
  SetCardValue("MicToneLevel", 8000);
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  auto control = [&](DWORD destination, DWORD component, DWORD type) {
    const DWORD id = qz::mm::FindMixerControl(mixer, destination, component, type);
    EXPECT_NE(id, 0u);
    return id;
  };
  constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
                  kWaveOut = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                  kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME, kMute = MIXERCONTROL_CONTROLTYPE_MUTE,
                  kOnOff = MIXERCONTROL_CONTROLTYPE_ONOFF;
  const DWORD speaker = control(kSpeakers, kSpeakers, kVolume), speakerMute = control(kSpeakers, kSpeakers, kMute),
              waveOut = control(kSpeakers, kWaveOut, kVolume), waveIn = control(kWaveIn, kWaveIn, kVolume),
              record = control(kWaveIn, kMic, kVolume), recordMute = control(kWaveIn, kMic, kMute),
              recordOn = control(kWaveIn, kMic, kOnOff), monitorMute = control(kSpeakers, kMic, kMute);
  struct Case {
    const char* what;
    std::vector<std::pair<DWORD, DWORD>> set;  // control, value
    int played;                                // peak of a 20000 tone at the sink
    int captured;                              // peak of the 8000 microphone tone in the buffer
  } const cases[] = {
      {"the card's defaults pass the sound as it is", {}, 20000, 8000},
      {"half the loudspeaker volume halves what is played", {{speaker, 0x8000}}, 10000, 8000},
      {"the wave-out source's volume multiplies in", {{speaker, 0x8000}, {waveOut, 0x4000}}, 2500, 8000},
      {"the loudspeaker mute silences it", {{speakerMute, 1}}, 0, 8000},
      {"the microphone's monitor mute is not what is played", {{monitorMute, 1}}, 20000, 8000},
      {"wave-in and microphone volumes scale the capture", {{waveIn, 0x8000}, {record, 0x8000}}, 20000, 2000},
      {"the microphone's recording mute silences the capture", {{recordMute, 1}}, 20000, 0},
      {"so does switching the microphone off", {{recordOn, 0}}, 20000, 0},
  };
  const qz::mm::MixerState defaults = qz::mm::DefaultMixerState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (DWORD id = 1; id <= qz::mm::kMixerControls; ++id)
      ASSERT_EQ(qz::mm::SetMixerControlValue(mixer, id, defaults.values[id - 1]), MMSYSERR_NOERROR);
    for (auto [id, value] : c.set) ASSERT_EQ(qz::mm::SetMixerControlValue(mixer, id, value), MMSYSERR_NOERROR);

    qz::Clock::Scope manual(qz::ClockMode::Manual);
    qz::mm::ResetPlaybackMeasurement();
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &kCardFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Buffer loud(800);
    qz::sound::ToneSource(8000, 1000, 20000).Fill(loud.data.data(), loud.data.size());
    waveOutPrepareHeader(out, &loud.header, sizeof(WAVEHDR));
    waveOutWrite(out, &loud.header, sizeof(WAVEHDR));
    Capture cap;
    Buffer in(800);
    cap.Add(in);
    waveInStart(cap.in);
    qz::clock::Advance(100);
    cap.rec.Await(2);
    EXPECT_NEAR(qz::mm::MeasurePlayback().peak, c.played, 2);
    int peak = 0;
    for (int16_t v : in.data) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_NEAR(peak, c.captured, 2);
    waveOutReset(out);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    waveInReset(cap.in);
    EXPECT_EQ(waveInClose(cap.in), MMSYSERR_NOERROR);
  }
  for (DWORD id = 1; id <= qz::mm::kMixerControls; ++id)
    qz::mm::SetMixerControlValue(mixer, id, defaults.values[id - 1]);
  mixerClose(mixer);
}

// A buffer without room for one sample comes back at once, on a clock that stands still.
TEST(WaveDevices, BuffersWithoutRoomComeBackAtOnce) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Recorder rec;
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &kCardFormat, OutProc(), reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Buffer empty(0);
  int16_t spare = 0;
  empty.header.lpData = reinterpret_cast<LPSTR>(&spare);
  ASSERT_EQ(waveOutPrepareHeader(out, &empty.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &empty.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  rec.Await(2);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

  Capture c;
  Buffer oneByte(1);
  oneByte.header.dwBufferLength = 1;
  c.Add(oneByte);
  waveInStart(c.in);
  c.rec.Await(2);
  EXPECT_EQ(oneByte.header.dwBytesRecorded, 0u);
  EXPECT_EQ(waveInClose(c.in), MMSYSERR_NOERROR);
}

TEST(WaveDevices, EventCallbackIsSignalledOnOpenAndClose) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &kCardFormat, reinterpret_cast<DWORD_PTR>(e), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

std::string Marker(const std::string& what) { return qztest::Root() + "/" + what; }

// Holds the wave-out device until killed, or until told to close it.
QZTEST_CHILD_ROLE(wave_holder) {
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, 0, &kCardFormat, 0, 0, 0) != MMSYSERR_NOERROR) return 10;
  std::ofstream(Marker("held")) << "1";
  while (access(Marker("go").c_str(), F_OK) != 0) usleep(1000);
  return waveOutClose(out) == MMSYSERR_NOERROR ? 0 : 11;
}

bool AwaitMarker(const std::string& what) {
  for (int i = 0; i < 30000; ++i) {
    if (access(Marker(what).c_str(), F_OK) == 0) return true;
    usleep(1000);
  }
  return false;
}

// A device is in use while any process of the session holds it, and free once its holder closes it
// or dies.
TEST(WaveDevices, InUseAcrossTheSession) {
  HWAVEOUT mine = nullptr;
  HWAVEOUT other = nullptr;
  ASSERT_EQ(waveOutOpen(&mine, 0, &kCardFormat, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutOpen(&other, WAVE_MAPPER, &kCardFormat, 0, 0, 0), MMSYSERR_ALLOCATED);
  EXPECT_EQ(waveOutOpen(nullptr, 0, &kCardFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(mine), MMSYSERR_NOERROR);

  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder closes");
    unlink(Marker("held").c_str());
    unlink(Marker("go").c_str());
    const int child = qztest::SpawnSelf("wave_holder");
    ASSERT_TRUE(AwaitMarker("held"));
    EXPECT_EQ(waveOutOpen(&other, 0, &kCardFormat, 0, 0, 0), MMSYSERR_ALLOCATED);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &kCardFormat, 0, 0, 0), MMSYSERR_NOERROR) << "wave-in is a device of its own";
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    if (killed) {
      kill(child, SIGKILL);
    } else {
      std::ofstream(Marker("go")) << "1";
    }
    const int status = qztest::WaitChild(child);
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(waveOutOpen(&other, 0, &kCardFormat, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(other), MMSYSERR_NOERROR);
  }
}

// Plays one-sample buffers, so the device's thread feeds the measuring sink every millisecond, and
// returns from the role (the process exits) with the device still open and playing.
QZTEST_CHILD_ROLE(exit_while_playing) {
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, 0, &kCardFormat, 0, 0, 0) != MMSYSERR_NOERROR) return 10;
  // The buffers stay for the process's whole life, as a program's would while its device plays.
  static auto* buffers = new std::vector<Buffer>;
  buffers->reserve(4000);
  for (int i = 0; i < 4000; ++i) {
    buffers->emplace_back(1);
    buffers->back().data[0] = 1000;
    waveOutPrepareHeader(out, &buffers->back().header, sizeof(WAVEHDR));
    if (waveOutWrite(out, &buffers->back().header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 11;
  }
  usleep(20000);
  return 0;
}

// What the card's thread touches outlives the process's own teardown: exiting with a device that is
// playing ends cleanly (under the sanitizers, a sink destroyed under the thread fails the child).
TEST(WaveDevices, AProcessMayExitWhilePlaying) {
  for (int run = 0; run < 3; ++run) {
    const int status = qztest::WaitChild(qztest::SpawnSelf("exit_while_playing"));
    ASSERT_TRUE(WIFEXITED(status)) << run;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run;
  }
}

// What the callbacks of the role below write to: a static of the program, destroyed as it ends.
struct ExitNotes {
  std::mutex mu;
  std::vector<UINT> messages;
  size_t Count() {
    std::lock_guard lock(mu);
    return messages.size();
  }
};
// Made before the notes, so destroyed after them: its pause gives a device thread that still calls
// back the time to meet the notes gone.
struct ExitPause {
  ~ExitPause() { usleep(200000); }
};
ExitPause g_exitPause;
ExitNotes g_exitNotes;

void NoteAndRequeue(UINT message, DWORD_PTR param, const std::function<void(WAVEHDR*)>& requeue) {
  {
    std::lock_guard lock(g_exitNotes.mu);
    g_exitNotes.messages.push_back(message);
  }
  if (message == WIM_DATA || message == WOM_DONE) requeue(reinterpret_cast<WAVEHDR*>(param));
}

// Captures and plays one-millisecond buffers that its callbacks queue again, so both device threads
// call back every millisecond, and returns from the role with both devices open.
QZTEST_CHILD_ROLE(exit_with_callbacks) {
  HWAVEIN in = nullptr;
  HWAVEOUT out = nullptr;
  auto inProc = +[](HWAVEIN d, UINT m, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
    NoteAndRequeue(m, p1, [d](WAVEHDR* h) { waveInAddBuffer(d, h, sizeof(WAVEHDR)); });
  };
  auto outProc = +[](HWAVEOUT d, UINT m, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
    NoteAndRequeue(m, p1, [d](WAVEHDR* h) { waveOutWrite(d, h, sizeof(WAVEHDR)); });
  };
  if (waveInOpen(&in, 0, &kCardFormat, reinterpret_cast<DWORD_PTR>(inProc), 0, CALLBACK_FUNCTION) != 0 ||
      waveOutOpen(&out, 0, &kCardFormat, reinterpret_cast<DWORD_PTR>(outProc), 0, CALLBACK_FUNCTION) != 0) {
    return 10;
  }
  static auto* buffers = new std::vector<Buffer>;
  buffers->reserve(4);
  for (int i = 0; i < 4; ++i) {
    Buffer& b = buffers->emplace_back(8);
    if (i < 2) {
      waveInPrepareHeader(in, &b.header, sizeof(WAVEHDR));
      waveInAddBuffer(in, &b.header, sizeof(WAVEHDR));
    } else {
      waveOutPrepareHeader(out, &b.header, sizeof(WAVEHDR));
      waveOutWrite(out, &b.header, sizeof(WAVEHDR));
    }
  }
  waveInStart(in);
  for (int i = 0; i < 20000 && g_exitNotes.Count() < 40; ++i) usleep(1000);
  return g_exitNotes.Count() >= 40 ? 0 : 12;
}

// A process that ends with devices open stops their threads before its statics go: no callback
// reaches an object already destroyed (under the sanitizers such a callback fails the child).
TEST(WaveDevices, AProcessMayExitWithDevicesCallingBack) {
  for (int run = 0; run < 3; ++run) {
    const int status = qztest::WaitChild(qztest::SpawnSelf("exit_with_callbacks"));
    ASSERT_TRUE(WIFEXITED(status)) << run;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run;
  }
  // The devices came free with the process.
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, 0, &kCardFormat, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

}  // namespace
