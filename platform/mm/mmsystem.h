// The wave audio API over the simulated sound card: one wave-in and one wave-out device (device 0,
// also reached as WAVE_MAPPER), 8000 Hz mono 16-bit PCM only.
//
// - Capture plays the card's microphone tone (or silence); playback is counted and measured
//   (MeasurePlayback). Both run on the platform clock, each open device on a platform thread of its
//   own, which also makes every callback: open, each finished buffer in order, close.
// - The card's settings are read at each open from HKLM "SOFTWARE\Stand-in\Sound Card" (docs/).
// - A device is in use while any process of the session holds it open: a second open anywhere gives
//   MMSYSERR_ALLOCATED. A holder that ends, however it ends, frees it.
// - Samples captured while no buffer is queued are lost. After playback runs dry it starts timing
//   afresh with the next buffer written.
// - Reset and Close return once every finished buffer's callback has run. Close and Reset from inside a
//   callback give MMSYSERR_HANDLEBUSY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/wintypes.h"

QZ_DECLARE_HANDLE(HWAVEIN);
QZ_DECLARE_HANDLE(HWAVEOUT);
using LPHWAVEIN = HWAVEIN*;
using LPHWAVEOUT = HWAVEOUT*;
using MMRESULT = UINT;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr UINT MAXPNAMELEN = 32;

inline constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_WINDOW = 0x00010000;
inline constexpr DWORD CALLBACK_THREAD = 0x00020000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr DWORD CALLBACK_EVENT = 0x00050000;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
inline constexpr DWORD WAVE_MAPPED = 0x0004;

inline constexpr UINT MM_WOM_OPEN = 0x3BB;
inline constexpr UINT MM_WOM_CLOSE = 0x3BC;
inline constexpr UINT MM_WOM_DONE = 0x3BD;
inline constexpr UINT MM_WIM_OPEN = 0x3BE;
inline constexpr UINT MM_WIM_CLOSE = 0x3BF;
inline constexpr UINT MM_WIM_DATA = 0x3C0;
inline constexpr UINT WOM_OPEN = MM_WOM_OPEN;
inline constexpr UINT WOM_CLOSE = MM_WOM_CLOSE;
inline constexpr UINT WOM_DONE = MM_WOM_DONE;
inline constexpr UINT WIM_OPEN = MM_WIM_OPEN;
inline constexpr UINT WIM_CLOSE = MM_WIM_CLOSE;
inline constexpr UINT WIM_DATA = MM_WIM_DATA;

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

struct WAVEINCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};
struct WAVEOUTCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};

// A CALLBACK_FUNCTION callback: (device, message, instance, first parameter (the WAVEHDR* of a
// finished buffer), second parameter).
using WaveInProc = void (*)(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
using WaveOutProc = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR device, WAVEINCAPSA* caps, UINT size);
MMRESULT waveInOpen(LPHWAVEIN result, UINT device, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInReset(HWAVEIN device);

// Milliseconds on the platform clock, wrapping as a DWORD does (the same count as GetTickCount).
DWORD timeGetTime();

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR device, WAVEOUTCAPSA* caps, UINT size);
MMRESULT waveOutOpen(LPHWAVEOUT result, UINT device, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutReset(HWAVEOUT device);

inline MMRESULT waveInGetDevCaps(UINT_PTR d, WAVEINCAPSA* c, UINT s) { return waveInGetDevCapsA(d, c, s); }
inline MMRESULT waveOutGetDevCaps(UINT_PTR d, WAVEOUTCAPSA* c, UINT s) { return waveOutGetDevCapsA(d, c, s); }

namespace qz::mm {

inline constexpr DWORD kCardSampleRate = 8000;
// The one format the stand-in card records and plays: 8000 Hz mono 16-bit PCM.
inline WAVEFORMATEX CardFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = kCardSampleRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = kCardSampleRate * 2;
  return f;
}
inline constexpr const char* kSoundCardKey = "SOFTWARE\\Stand-in\\Sound Card";

enum class WaveDirection { Capture, Playback };

// The card's settings under kSoundCardKey, read afresh by each caller (docs/). Values out of range keep
// their defaults: a tone must lie below half the sample rate, its level within 16 bits.
struct SoundCardSettings {
  double toneFrequency = 1000;
  int toneLevel = 8000;
  bool microphoneLine = true;
  std::string productName = "Stand-in Sound Card";  // at most MAXPNAMELEN - 1 characters
};
SoundCardSettings ReadSoundCardSettings();

// Sees every block the card captures (before it reaches the program's buffer) and every block it plays
// (before it is measured), on the device's thread; it may change the samples (volumes, mutes). One
// hook per process; null removes it. Once this returns, the previous hook is no longer running.
using WaveMixerHook = void (*)(void* context, WaveDirection direction, int16_t* samples, size_t count);
void SetWaveMixerHook(WaveMixerHook hook, void* context);

// What this process's wave-out device has played: every sample counted since the last reset, and the
// level and tone frequency of the most recent half second. Brings an open device up to the present first.
struct PlaybackMeasurement {
  uint64_t samples = 0;
  int peak = 0;
  double rms = 0;
  double frequency = 0;
};
PlaybackMeasurement MeasurePlayback();
void ResetPlaybackMeasurement();

// The session's loudspeaker as another process hears it: the measurement that the last block played by
// any process of the session left (as MeasurePlayback gives it there), which process played it and how
// long ago. The first call in a session starts the listening: only blocks played after it are heard.
// False while nothing heard has played.
struct SessionPlayback {
  PlaybackMeasurement measurement;
  DWORD process = 0;
  uint64_t ageMs = 0;
};
bool MeasureSessionPlayback(SessionPlayback& out);

}  // namespace qz::mm
