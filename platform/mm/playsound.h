// PlaySound of a WAVE resource on the simulated card's playback device (the wave mapper), so what it
// plays is heard and measured at the loudspeaker like any other playback (MeasurePlayback).
//
// - SND_RESOURCE: `sound` names a resource of type "WAVE" in `module` (null: the program itself).
//   Other sources (files, aliases, memory images) are not provided: FALSE with ERROR_NOT_SUPPORTED.
// - A RIFF WAVE image of PCM, 8 or 16 bits, one or two channels, at any rate up to 96000 Hz, is taken
//   and played as the card's format (8000 Hz mono 16-bit); anything else is refused (FALSE).
// - SND_ASYNC returns once playing has begun; without it PlaySound returns when the sound has played.
//   SND_LOOP (with SND_ASYNC only) repeats it without a gap until stopped. A new sound stops the one
//   playing, unless SND_NOSTOP, which then fails. PlaySound(NULL, ...) stops whatever plays.
// - The device is the card's, held while the sound plays: when another opener holds it, FALSE.
// - There is no default sound: a missing resource gives FALSE whether or not SND_NODEFAULT is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/wintypes.h"

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_MEMORY = 0x0004;
inline constexpr DWORD SND_LOOP = 0x0008;
inline constexpr DWORD SND_NOSTOP = 0x0010;
inline constexpr DWORD SND_NOWAIT = 0x00002000;
inline constexpr DWORD SND_ALIAS = 0x00010000;
inline constexpr DWORD SND_FILENAME = 0x00020000;
inline constexpr DWORD SND_RESOURCE = 0x00040004;
inline constexpr DWORD SND_PURGE = 0x0040;

BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags);
inline BOOL PlaySound(LPCSTR sound, HMODULE module, DWORD flags) { return PlaySoundA(sound, module, flags); }

namespace qz::mm {

// The most a sound may hold once in the card's format: ten minutes.
inline constexpr size_t kMaxSoundSamples = 8000u * 600;

// The samples of a RIFF WAVE image in the card's format; false when the image is not one PlaySound
// takes. Every chunk is read within `size`.
bool DecodeWave(const uint8_t* image, size_t size, std::vector<int16_t>& samples);

// Whether a sound of PlaySound is playing in this process, and how many times a looping sound was
// queued again since the process began (tests wait on it).
bool SoundPlaying();
uint64_t SoundRepeats();

}  // namespace qz::mm
