/*
 * Plays WAVE resources on the card's playback device. PlaySoundA, holding the mutex from Lock(),
 * stops the sound in Current(), has the resource decoded to the card's format and gives the
 * samples to a Player, whose thread owns the device from then on. Asynchronous sounds are kept in
 * Current(), where later calls and the exit handler find them; a synchronous one stays local to
 * its call. A Player must be stopped or waited for before it is destroyed, as its thread works on
 * its members.
 */
#include "mm/playsound.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/winerror.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "mm/mmsystem.h"
#include "resources/resourceapi.h"

namespace qz::mm {
namespace {

// Headers queued again by looping sounds, summed over the process; nothing here resets it.
std::atomic<uint64_t> g_repeats{0};

// The top byte is cast before its shift because a value of 128 or more would reach the sign bit of
// an int. Bytes 40 1F 00 00 (hex) give 8000.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Format {
  uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
};

// One source frame as a mono 16-bit sample.
int Frame(const uint8_t* p, const Format& f) {
  // Channels are averaged in an int, so two full-scale samples can't overflow. 8-bit samples are
  // unsigned around 128: 0 becomes -32768 and 255 becomes 32512. DecodeWave has already limited
  // channels to 1 or 2, so the division holds.
  int sum = 0;
  for (int c = 0; c < f.channels; ++c) {
    sum += f.bits == 8 ? (static_cast<int>(p[c]) - 128) << 8
                       : static_cast<int16_t>(Le16(p + 2 * static_cast<size_t>(c)));
  }
  return sum / f.channels;
}

// Holds the card's playback device while a sound plays, on a thread of its own that keeps the sound's
// buffers queued and ends when it has played or is stopped.
class Player {
 public:
  ~Player() {
    if (thread_) CloseHandle(thread_);
    if (stop_) CloseHandle(stop_);
    if (done_) CloseHandle(done_);
  }

  // Opens the device and starts playing; false (with the device closed) when it cannot.
  bool Start(std::vector<int16_t> samples, bool loop) {
    samples_ = std::move(samples);
    loop_ = loop;
    // done_ resets itself with each wake of the thread; stop_ stays set, so a stop requested
    // before the thread first waits isn't lost.
    done_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!done_ || !stop_) return false;
    const WAVEFORMATEX format = CardFormat();
    const MMRESULT rc =
        waveOutOpen(&out_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done_), 0, CALLBACK_EVENT);
    if (rc != MMSYSERR_NOERROR) {
      out_ = nullptr;
      SetLastError(rc == MMSYSERR_ALLOCATED ? ERROR_BUSY : ERROR_NOT_READY);
      return false;
    }
    // A loop keeps two headers over the one sound queued, so it repeats without a gap.
    const int count = loop_ ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      WAVEHDR& h = headers_[i];
      h = WAVEHDR{};
      // The headers point into samples_, which must stay unchanged until Finish has taken them
      // back.
      h.lpData = reinterpret_cast<LPSTR>(samples_.data());
      h.dwBufferLength = static_cast<DWORD>(samples_.size() * sizeof(int16_t));
      if (waveOutPrepareHeader(out_, &h, sizeof h) != MMSYSERR_NOERROR ||
          waveOutWrite(out_, &h, sizeof h) != MMSYSERR_NOERROR) {
        Finish();
        SetLastError(ERROR_NOT_READY);
        return false;
      }
      ++queued_;
    }
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &Player::Run, this, 0, &id);
    if (!thread_) {
      Finish();
      return false;
    }
    return true;
  }

  // Callers may hold Lock() here, because the player's thread never takes it.
  void Stop() {
    if (stop_) SetEvent(stop_);
    Wait();
  }
  void Wait() {
    if (thread_) WaitForSingleObject(thread_, INFINITE);
  }
  bool Playing() const { return thread_ && !finished_.load(); }

 private:
  static DWORD Run(LPVOID self) {
    static_cast<Player*>(self)->Loop();
    return 0;
  }

  void Loop() {
    const HANDLE events[2] = {stop_, done_};
    for (;;) {
      // With both events set the lower index wins, so a stop goes before refilling. done_ is also
      // signalled for the device's opening, and several signals can merge into one, so each wake
      // checks the flags of every header instead of counting.
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0 + 1) break;  // stopped, or the wait failed
      bool allDone = true;
      for (int i = 0; i < queued_; ++i) {
        WAVEHDR& h = headers_[i];
        if (!(h.dwFlags & WHDR_DONE)) {
          allDone = false;
          continue;
        }
        if (loop_) {
          h.dwFlags &= ~WHDR_DONE;
          if (waveOutWrite(out_, &h, sizeof h) != MMSYSERR_NOERROR) {
            // Putting the flag back keeps allDone true once no header can be queued, so the thread
            // ends instead of waiting for a signal that won't come.
            h.dwFlags |= WHDR_DONE;
          } else {
            g_repeats.fetch_add(1);
          }
          allDone = allDone && (h.dwFlags & WHDR_DONE);
        }
      }
      if (allDone) break;
    }
    Finish();
    // Set only after the device is closed, so Playing() turns false when the device is free again.
    finished_ = true;
  }

  void Finish() {
    if (!out_) return;
    // Reset first returns the queued buffers; a header still in the queue can't be unprepared.
    waveOutReset(out_);
    for (int i = 0; i < queued_; ++i) waveOutUnprepareHeader(out_, &headers_[i], sizeof headers_[i]);
    waveOutClose(out_);
    out_ = nullptr;
  }

  std::vector<int16_t> samples_;
  bool loop_ = false;
  HWAVEOUT out_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  WAVEHDR headers_[2] = {};
  int queued_ = 0;
  std::atomic<bool> finished_{false};
};

std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
// Never destroyed: the exit handler stops it before the wave devices' own handler runs.
std::unique_ptr<Player>& Current() {
  static auto* p = new std::unique_ptr<Player>;
  return *p;
}

// The caller holds Lock(). Stop joins the thread before reset frees the memory it uses.
void StopCurrentLocked() {
  if (auto& p = Current()) {
    p->Stop();
    p.reset();
  }
}

void StopAtExit() {
  std::lock_guard lock(Lock());
  StopCurrentLocked();
}

bool LoadResourceSound(LPCSTR name, HMODULE module, std::vector<int16_t>& samples) {
  HRSRC found = FindResourceA(module, name, "WAVE");
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, found);
  if (!bytes || size == 0) return false;
  if (!DecodeWave(static_cast<const uint8_t*>(bytes), size, samples)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

}  // namespace

// On false, samples is left empty: it is resized only after every check has passed.
bool DecodeWave(const uint8_t* image, size_t size, std::vector<int16_t>& samples) {
  samples.clear();
  if (!image || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) {
    return false;
  }
  // The RIFF size may claim less than the image; never more than it holds.
  const size_t end = std::min<size_t>(size, 8 + static_cast<size_t>(Le32(image + 4)));
  Format f;
  bool haveFormat = false;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  for (size_t at = 12; at + 8 <= end;) {
    const uint8_t* chunk = image + at;
    const size_t length = Le32(chunk + 4);
    const size_t room = end - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > room) return false;
      f.tag = Le16(chunk + 8);
      f.channels = Le16(chunk + 10);
      f.rate = Le32(chunk + 12);
      f.blockAlign = Le16(chunk + 20);
      f.bits = Le16(chunk + 22);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      dataSize = std::min(length, room);  // a cut data chunk plays what is there
      // The scan ends here, so a format chunk counts only when it comes before the data.
      break;
    }
    if (length > room) break;
    // Chunks are padded to an even length: one of 5 bytes advances 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  if (!haveFormat || !data || f.tag != 1 || f.channels < 1 || f.channels > 2 || (f.bits != 8 && f.bits != 16) ||
      f.rate == 0 || f.rate > 96000 || f.blockAlign != f.channels * f.bits / 8) {
    return false;
  }
  const size_t frames = dataSize / f.blockAlign;
  if (frames == 0) return false;
  // Rounded down: 22050 frames at 22050 Hz give 8000 samples, while 3 frames at 44100 Hz give 0
  // and are refused.
  const uint64_t out = static_cast<uint64_t>(frames) * kCardSampleRate / f.rate;
  if (out == 0 || out > kMaxSoundSamples) return false;
  samples.resize(static_cast<size_t>(out));
  for (size_t i = 0; i < samples.size(); ++i) {
    // Linear interpolation between the two source frames around the output sample's time.
    const uint64_t position = static_cast<uint64_t>(i) * f.rate * 256 / kCardSampleRate;
    const size_t first = static_cast<size_t>(position >> 8);
    const int weight = static_cast<int>(position & 0xFF);
    const int a = Frame(data + first * f.blockAlign, f);
    const int b = first + 1 < frames ? Frame(data + (first + 1) * f.blockAlign, f) : a;
    samples[i] = static_cast<int16_t>((a * (256 - weight) + b * weight) / 256);
  }
  return true;
}

uint64_t SoundRepeats() { return g_repeats.load(); }

// A synchronous sound is never in Current(), so it isn't reported.
bool SoundPlaying() {
  std::lock_guard lock(Lock());
  return Current() && Current()->Playing();
}

}  // namespace qz::mm

BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags) {
  using namespace qz::mm;
  std::unique_lock lock(Lock());
  if (!sound) {
    StopCurrentLocked();
    return TRUE;
  }
  if ((flags & SND_NOSTOP) && Current() && Current()->Playing()) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  // The device allows one open at a time, so the old sound must release it first. It stays stopped
  // even if the request fails below.
  StopCurrentLocked();
  // SND_RESOURCE has more than one bit, so all of them are compared.
  if ((flags & SND_RESOURCE) != SND_RESOURCE || (flags & (SND_FILENAME | SND_ALIAS))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const bool async = (flags & SND_ASYNC) != 0;
  const bool loop = (flags & SND_LOOP) != 0;
  // A synchronous loop would keep the caller waiting without end.
  if (loop && !async) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<int16_t> samples;
  if (!LoadResourceSound(sound, module, samples)) return FALSE;
  auto player = std::make_unique<Player>();
  if (!player->Start(std::move(samples), loop)) return FALSE;
  static std::once_flag registered;
  // Exit handlers run in reverse order, so registering after a successful Start places this one
  // ahead of those set up while the device was opened.
  std::call_once(registered, [] { std::atexit(StopAtExit); });
  if (!async) {
    // Waiting without the lock lets other threads call in meanwhile; a sound they start finds the
    // device in use and fails with ERROR_BUSY.
    lock.unlock();
    player->Wait();
    return TRUE;
  }
  Current() = std::move(player);
  return TRUE;
}
