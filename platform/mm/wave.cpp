/*
 * Emulates a sound card with one wave input and one wave output: programs open a direction, queue
 * prepared WAVEHDR buffers and get them back through callbacks. Each open device has its own
 * thread, and the monotonic clock sets the pace: Pump moves as many samples as time has made due,
 * from a tone source into capture buffers or from playback buffers into a measuring sink. Finished
 * buffers go from queue_ to done_, and the device's thread makes their callbacks outside the
 * device's lock. Open enters a device in the handle table and in the shared list; Close needs an
 * empty queue, then joins the thread.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/handles.h"
#include "kernel/clock.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "mm/mixer.h"
#include "mm/mmsystem.h"
#include "mm/soundsim/soundsim.h"
#include "registry/registry.h"
#include "session/shared_map.h"
#include "user/user.h"

namespace qz::mm {

namespace {
// Leaves *value alone unless the entry is a REG_DWORD of exactly four bytes, so the caller's
// default survives a missing or mistyped entry.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD type = 0;
  DWORD size = sizeof(DWORD);
  DWORD v = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(DWORD)) {
    return false;
  }
  *value = v;
  return true;
}
}  // namespace

// Starts from the struct's defaults and replaces a field only with a value that passes its check.
// Nothing is cached, so a registry change shows at the next open or capability query.
SoundCardSettings ReadSoundCardSettings() {
  SoundCardSettings s;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSoundCardKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return s;
  DWORD v = 0;
  // A tone at or above half the sample rate would alias to another frequency, so such a value is
  // ignored.
  if (ReadDword(key, "MicToneFrequency", &v) && v > 0 && v < kCardSampleRate / 2) s.toneFrequency = v;
  if (ReadDword(key, "MicToneLevel", &v) && v <= 32767) s.toneLevel = static_cast<int>(v);
  if (ReadDword(key, "MicrophoneLine", &v)) s.microphoneLine = v != 0;
  char name[256] = {};
  DWORD type = 0;
  DWORD size = sizeof name;
  if (RegQueryValueExA(key, "ProductName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // A registry string may be stored without its terminator, so the last byte is forced to zero
    // before strnlen measures it. The name is cut to leave room for a terminator in szPname.
    name[sizeof name - 1] = '\0';
    s.productName.assign(name, strnlen(name, MAXPNAMELEN - 1));
  }
  RegCloseKey(key);
  return s;
}

}  // namespace qz::mm

namespace {

using qz::mm::WaveDirection;
using qz::mm::ReadSoundCardSettings;
using qz::mm::SoundCardSettings;

constexpr int64_t kNsPerSecond = 1000000000;
// Pump copies 16-bit samples without any conversion, so only mono PCM at the card's own rate
// passes, and the two derived fields must agree with it as well.
bool IsCardFormat(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == qz::mm::kCardSampleRate &&
         f.wBitsPerSample == 16 && f.nBlockAlign == 2 && f.nAvgBytesPerSec == 2 * qz::mm::kCardSampleRate;
}

class WaveDevice;

// What the devices' threads share. It is made once and never destroyed, so what runs during the
// process's end (a device closed by a static's destructor, a thread that would not stop) still finds it.
struct Shared {
  // The mixer hook; callers run it shared, so replacing it waits for running calls.
  std::shared_mutex hookLock;
  // The hook and its context are replaced together under the exclusive lock, so a call never pairs
  // one with the other's predecessor.
  qz::mm::WaveMixerHook hook = nullptr;
  void* hookContext = nullptr;
  std::mutex sinkLock;
  // Belongs to the process rather than to a device: measurements run on across a close and a new
  // open until ResetPlaybackMeasurement. Guarded by sinkLock.
  qz::sound::MeasuringSink sink{qz::mm::kCardSampleRate, qz::mm::kCardSampleRate / 2};
  std::mutex devicesLock;
  std::vector<std::shared_ptr<WaveDevice>> devices;  // every open device, for measurements and the end
};
Shared& Card() {
  static Shared* shared = new Shared;
  return *shared;
}

// The session's loudspeaker: what the last block played in any process of the session left measured,
// so another process (a test's probe) hears what this one plays.
struct SpeakerRecord {
  // The reader checks this before it uses the rest. The record crosses processes as raw bytes, so
  // it must hold no pointers and have the same layout in each of them.
  uint32_t magic;
  uint32_t pid;
  uint64_t tick;  // GetTickCount64 of the block
  uint64_t samples;
  int64_t peak;
  double rms, frequency;
};
constexpr uint32_t kSpeakerMagic = 0x4B505351;  // "QSPK"

constexpr char kSpeakerFile[] = "speaker";
constexpr int64_t kSpeakerTellNs = 50 * 1000 * 1000;

// The result of the first open is kept for the life of the process, null included, so a failed
// open is not tried again.
qz::session::SharedMap* SpeakerMap() {
  static qz::session::SharedMap* map = qz::session::SharedMap::Open(kSpeakerFile, sizeof(SpeakerRecord));
  return map;
}

// The map only once someone in the session listens (made by the first MeasureSessionPlayback): a
// process that only plays keeps no descriptor of it.
qz::session::SharedMap* SpeakerMapIfHeard() {
  static std::atomic<bool> heard{false};
  // The flag only goes from false to true, which spares a file lookup for each block once a
  // listener has appeared.
  if (!heard.load(std::memory_order_acquire)) {
    if (access((qz::SessionRuntimeDir() + "/" + kSpeakerFile).c_str(), F_OK) != 0) return nullptr;
    heard.store(true, std::memory_order_release);
  }
  return SpeakerMap();
}

void PublishPlayback(const qz::sound::Measurement& m) {
  qz::session::SharedMap* map = SpeakerMapIfHeard();
  if (!map) return;
  const SpeakerRecord r{kSpeakerMagic, GetCurrentProcessId(), GetTickCount64(), m.samples, m.peak, m.rms, m.frequency};
  // Writer and reader both copy under the map's lock, so a reader gets one whole record and not
  // parts of two.
  qz::session::MapLock lock(*map);
  std::memcpy(map->Data(), &r, sizeof r);
}

// The hook may change the samples in place, since Pump uses them after it returns. It runs with
// the device's mu_ and a shared hookLock held, so it must not call SetWaveMixerHook or queue
// buffers on the same device.
void RunHook(WaveDirection direction, int16_t* samples, size_t count) {
  Shared& card = Card();
  std::shared_lock lock(card.hookLock);
  if (card.hook) card.hook(card.hookContext, direction, samples, count);
}

class WaveDevice : public qz::HandleObject {
 public:
  WaveDevice(WaveDirection direction, DWORD callbackType, DWORD_PTR callback, DWORD_PTR instance,
             const SoundCardSettings& settings)
      : direction_(direction),
        callbackType_(callbackType),
        callback_(callback),
        instance_(instance),
        tone_(qz::mm::kCardSampleRate, settings.toneFrequency, settings.toneLevel) {}
  // The thread holds a bare pointer to this object, so Join must have run before the last
  // reference goes. Join closes the thread's handle, which leaves only the events.
  ~WaveDevice() override {
    if (wake_) CloseHandle(wake_);
    if (delivered_) CloseHandle(delivered_);
    if (opened_) CloseHandle(opened_);
  }
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
  WaveDirection Direction() const { return direction_; }

  // Starts the device's thread, which takes the card's device for the session; MMSYSERR_ALLOCATED when
  // another holds it.
  MMRESULT Start(uint32_t token) {
    token_ = token;
    // wake_ is auto-reset: a signal raised while the thread is busy stays until its next wait.
    // delivered_ is manual-reset because AwaitDelivery clears it itself.
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    delivered_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    opened_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake_ || !delivered_ || !opened_) return MMSYSERR_NOMEM;
    thread_ = CreateThread(nullptr, 0, &WaveDevice::Run, this, 0, nullptr);
    if (!thread_) return MMSYSERR_NOMEM;
    // A mutex belongs to the thread that takes it, so the device's thread must claim the card and
    // Start waits for the outcome. openResult_ is written before opened_ is set, so it can be read
    // here without the lock.
    WaitForSingleObject(opened_, INFINITE);
    if (openResult_ != MMSYSERR_NOERROR) Join();
    return openResult_;
  }

  // Tells a call made from inside a callback, which must not wait for the thread it is running on.
  bool OnOwnThread() const { return threadId_.load() == GetCurrentThreadId(); }

  // Close: refused while buffers are queued; otherwise the thread ends after the close callback.
  MMRESULT BeginClose() {
    if (OnOwnThread()) return MMSYSERR_HANDLEBUSY;
    std::lock_guard lock(mu_);
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    quit_ = true;
    return MMSYSERR_NOERROR;
  }
  void Join() {
    // Gets the thread out of a wait that may have no deadline, so that it sees quit_.
    SetEvent(wake_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

  MMRESULT Queue(WAVEHDR* h) {
    if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    {
      std::lock_guard lock(mu_);
      const int64_t now = qz::Clock::MonotonicNs();
      // Settles the past before the buffer joins. For capture, samples that came due with no
      // buffer queued are dropped and do not land in this one; for playback, buffers already
      // played out are finished, so the check below sees whether the device ran dry.
      Pump(now);
      if (direction_ == WaveDirection::Playback && queue_.empty()) {
        // After running dry, playback times itself from this buffer on.
        startNs_ = now;
        position_ = 0;
        headOffset_ = 0;
      }
      // WHDR_INQUEUE marks the header as the device's until Finish. Only the pointer is queued, so
      // the caller must keep the header and its data alive until then.
      h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
      if (direction_ == WaveDirection::Capture) h->dwBytesRecorded = 0;
      queue_.push_back(h);
    }
    // The thread may be sleeping without a deadline; waking it makes it work out one for the new
    // buffer.
    SetEvent(wake_);
    return MMSYSERR_NOERROR;
  }

  void StartCapture() {
    {
      std::lock_guard lock(mu_);
      // A second start must not move startNs_, or samples due since the first but not yet pumped
      // would be lost.
      if (running_) return;
      running_ = true;
      startNs_ = qz::Clock::MonotonicNs();
      position_ = 0;
    }
    SetEvent(wake_);
  }

  // Stop returns the buffer being filled, if it holds anything; Reset returns every buffer.
  MMRESULT Stop(bool all) {
    // A reset waits for callbacks that this very thread would have to make. A plain stop does not
    // wait, so it is allowed from a callback.
    if (all && OnOwnThread()) return MMSYSERR_HANDLEBUSY;
    uint64_t target = 0;
    {
      std::lock_guard lock(mu_);
      // Must come before running_ is cleared, since Pump does nothing for a stopped capture and
      // the head buffer would miss its latest samples.
      Pump(qz::Clock::MonotonicNs());
      if (direction_ == WaveDirection::Capture) running_ = false;
      // Only the head can be partly filled. With three buffers holding 320, 0 and 0 bytes, a stop
      // returns the first and keeps the other two, while a reset returns all three.
      while (!queue_.empty() && (all || queue_.front()->dwBytesRecorded > 0)) {
        Finish(queue_.front());
        queue_.pop_front();
        if (!all) break;
      }
      headOffset_ = 0;
      // A running total, so the target also covers buffers finished earlier whose callbacks are
      // still to come.
      target = finished_;
    }
    SetEvent(wake_);
    if (all) AwaitDelivery(target);
    return MMSYSERR_NOERROR;
  }

  // The process is ending: the thread stops at once, making no further callback (as when a process
  // ends and its threads with it), and gives the card's device up. EndedBy waits for that, in real
  // time, until `until`; false when the thread is held (in a callback that does not return).
  void EndForExit() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    SetEvent(wake_);
  }
  bool EndedBy(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    return loopEnded_.wait_until(lock, until, [this] { return loopDone_; });
  }

  // Brings the device up to the present (the measurement's and the thread's one path).
  void CatchUp() {
    bool finishedAny = false;
    {
      std::lock_guard lock(mu_);
      const uint64_t before = finished_;
      Pump(qz::Clock::MonotonicNs());
      finishedAny = finished_ != before;
    }
    // The caller may be any thread, so finished buffers stay in done_ and the device's own thread
    // is woken to make their callbacks.
    if (finishedAny) SetEvent(wake_);
  }

 private:
  static DWORD Run(void* self) {
    static_cast<WaveDevice*>(self)->Loop();
    return 0;
  }

  void Loop() {
    threadId_.store(GetCurrentThreadId());
    const bool capture = direction_ == WaveDirection::Capture;
    // The name differs by direction, so capture and playback can be open together. Each device
    // claims the mutex from a new thread, so a second open in the same process is refused too.
    HANDLE card = CreateMutexA(nullptr, FALSE, capture ? "qz.mm.soundcard.wavein" : "qz.mm.soundcard.waveout");
    const DWORD taken = card ? WaitForSingleObject(card, 0) : WAIT_FAILED;
    // A holder that died leaves the device abandoned: it is free.
    openResult_ = !card                                                   ? MMSYSERR_NOMEM
                  : (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED_0) ? MMSYSERR_NOERROR
                                                                          : MMSYSERR_ALLOCATED;
    if (openResult_ != MMSYSERR_NOERROR) {
      if (card) CloseHandle(card);
      SetEvent(opened_);
      // A device refused here never enters the shared list, so nobody waits for its loopDone_.
      return;
    }
    // The opener is released before the open callback is made, so that callback may run before the
    // program has received its handle.
    SetEvent(opened_);
    const std::shared_ptr<qz::kernel::Waitable> wake = qz::kernel::ResolveWaitable(wake_);
    qz::kernel::Waitable* waitOn = wake.get();
    bool ending = false;
    Notify(capture ? MM_WIM_OPEN : MM_WOM_OPEN, 0);
    for (;;) {
      std::vector<WAVEHDR*> batch;
      int64_t deadline = qz::kernel::kNoDeadline;
      bool quit = false;
      {
        std::lock_guard lock(mu_);
        ending = ending_;
        if (ending) break;
        const int64_t now = qz::Clock::MonotonicNs();
        Pump(now);
        // The finished buffers are taken under the same lock as quit_, so those finished before a
        // close get their callbacks before the loop ends.
        batch.swap(done_);
        quit = quit_;
        deadline = NextDeadline(now);
        // While the session listens to its loudspeaker, what is played is told as it plays, not only at
        // each buffer's end.
        if (!capture && SpeakerMapIfHeard()) deadline = std::min(deadline, now + kSpeakerTellNs);
      }
      // Callbacks run without mu_, so a program can queue the buffer again from inside one.
      for (WAVEHDR* h : batch) {
        // Looked at before each callback, because the process may start to end while an earlier
        // one of the batch is running.
        if (Ending()) break;
        Notify(capture ? MM_WIM_DATA : MM_WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
      }
      {
        std::lock_guard lock(mu_);
        // Counted only after the callbacks have returned, so a reset that waits for this number
        // knows they are over.
        delivered_count_ += batch.size();
      }
      SetEvent(delivered_);
      if (quit) break;
      // Up to a time computed from the clock's reading: a clock moved since must not push it out.
      qz::kernel::WaitUntil(std::span<qz::kernel::Waitable* const>(&waitOn, 1), false, deadline);
    }
    // The card is given up before the close callback, so a program told of the close can have the
    // device opened again.
    ReleaseMutex(card);
    CloseHandle(card);
    if (!ending) Notify(capture ? MM_WIM_CLOSE : MM_WOM_CLOSE, 0);
    {
      std::lock_guard lock(mu_);
      loopDone_ = true;
    }
    loopEnded_.notify_all();
  }

  bool Ending() {
    std::lock_guard lock(mu_);
    return ending_;
  }

  void AwaitDelivery(uint64_t target) {
    for (;;) {
      // Cleared before the count is read: a delivery in between sets the event again and the wait
      // returns at once. Clearing it after the check could wipe out that signal.
      ResetEvent(delivered_);
      {
        std::lock_guard lock(mu_);
        if (delivered_count_ >= target || ending_) return;
      }
      WaitForSingleObject(delivered_, INFINITE);
    }
  }

  // Runs on the device's thread. Windows and threads get the handle as wParam and the header as
  // lParam; an event is merely set, for open and close too, so its owner must look at WHDR_DONE to
  // learn which buffer finished.
  void Notify(UINT message, DWORD_PTR param) {
    const DWORD_PTR device = token_;
    switch (callbackType_) {
      case CALLBACK_FUNCTION:
        if (direction_ == WaveDirection::Capture) {
          reinterpret_cast<WaveInProc>(callback_)(reinterpret_cast<HWAVEIN>(device), message, instance_, param, 0);
        } else {
          reinterpret_cast<WaveOutProc>(callback_)(reinterpret_cast<HWAVEOUT>(device), message, instance_, param, 0);
        }
        break;
      case CALLBACK_EVENT:
        SetEvent(reinterpret_cast<HANDLE>(callback_));
        break;
      case CALLBACK_WINDOW:
        PostMessageA(reinterpret_cast<HWND>(callback_), message, device, static_cast<LPARAM>(param));
        break;
      case CALLBACK_THREAD:
        PostThreadMessageA(static_cast<DWORD>(callback_), message, device, static_cast<LPARAM>(param));
        break;
      default:
        break;
    }
  }

  // Needs mu_ held, and the caller takes the header off queue_. WHDR_DONE shows at once, so a
  // program that polls the flag may see it before the callback.
  void Finish(WAVEHDR* h) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    done_.push_back(h);
    ++finished_;
  }

  // Whole samples due since startNs_, rounded down: at a rate of 8000, 1.1 ms is 8.8 samples and
  // gives 8. A time before the start gives zero and not a huge unsigned number.
  uint64_t Due(int64_t now) const {
    return now <= startNs_ ? 0 : static_cast<uint64_t>((now - startNs_)) * qz::mm::kCardSampleRate / kNsPerSecond;
  }

  // Moves samples between the card and the queued buffers up to `now`. Called with mu_ held.
  void Pump(int64_t now) {
    // A running capture goes on without buffers, since its time passes anyway; playback stands
    // still while nothing is queued.
    if (direction_ == WaveDirection::Capture ? !running_ : queue_.empty()) return;
    const uint64_t due = Due(now);
    const qz::mm::CardGains gains = qz::mm::ReadCardGains();
    std::vector<int16_t> block;
    for (;;) {
      // A buffer with no room for a sample is done at once, whatever the time.
      while (!queue_.empty() && queue_.front()->dwBufferLength < 2) {
        Finish(queue_.front());
        queue_.pop_front();
      }
      if (position_ >= due) break;
      if (queue_.empty()) {
        tone_.Skip(due - position_);  // nobody listening: those samples are lost
        position_ = due;
        break;
      }
      WAVEHDR* h = queue_.front();
      // An odd last byte is left out: a length of 7 gives 3 samples.
      const size_t total = h->dwBufferLength / 2;
      const size_t offset = direction_ == WaveDirection::Capture ? h->dwBytesRecorded / 2 : headOffset_;
      // Limited by the room left and by the samples due. With total 100, offset 40, position 200
      // and due 250, that is the smaller of 60 and 50: 50 samples move, the offset becomes 90 and
      // the buffer stays at the head.
      const size_t n = std::min<uint64_t>(total - offset, due - position_);
      block.resize(n);
      char* at = h->lpData + offset * 2;
      if (direction_ == WaveDirection::Capture) {
        tone_.Fill(block.data(), n);
        qz::mm::ApplyCardGain(gains.capture, block.data(), n);
        RunHook(WaveDirection::Capture, block.data(), n);
        std::memcpy(at, block.data(), n * 2);
        h->dwBytesRecorded += static_cast<DWORD>(n * 2);
      } else {
        // Gain and hook work on this copy, so the program's own playback data stays unchanged.
        std::memcpy(block.data(), at, n * 2);
        qz::mm::ApplyCardGain(gains.playback, block.data(), n);
        RunHook(WaveDirection::Playback, block.data(), n);
        // Locks are taken in the order devicesLock, mu_, sinkLock. Calling into a device with
        // sinkLock held would turn that round and could deadlock.
        std::lock_guard sinkLock(Card().sinkLock);
        Card().sink.Feed(block.data(), n);
        PublishPlayback(Card().sink.Measure());
        headOffset_ += n;
      }
      position_ += n;
      if (offset + n == total) {
        queue_.pop_front();
        headOffset_ = 0;
        Finish(h);
      }
    }
  }

  // Until when the thread may sleep: the time the head buffer is due. Called with mu_ held.
  int64_t NextDeadline(int64_t now) const {
    if (quit_ || !done_.empty()) return now;
    if (queue_.empty() || (direction_ == WaveDirection::Capture && !running_)) return qz::kernel::kNoDeadline;
    const WAVEHDR* h = queue_.front();
    const size_t offset = direction_ == WaveDirection::Capture ? h->dwBytesRecorded / 2 : headOffset_;
    const uint64_t endSample = position_ + (h->dwBufferLength / 2 - offset);
    // Rounded up to match Due, which rounds down. At 11025 Hz the first sample ends at 90702.9 ns:
    // waking at 90702 would find 0 samples due, waking at 90703 finds 1.
    const int64_t endNs = startNs_ + static_cast<int64_t>((endSample * kNsPerSecond + qz::mm::kCardSampleRate - 1) /
                                                          qz::mm::kCardSampleRate);
    return std::max(endNs, now);
  }

  const WaveDirection direction_;
  const DWORD callbackType_;
  const DWORD_PTR callback_;
  const DWORD_PTR instance_;
  uint32_t token_ = 0;
  HANDLE thread_ = nullptr;
  HANDLE wake_ = nullptr;
  HANDLE delivered_ = nullptr;
  HANDLE opened_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  MMRESULT openResult_ = MMSYSERR_ERROR;

  // Guards the tone source, queue, counters, flags and position below. It is held while samples
  // move but not during program callbacks.
  std::mutex mu_;
  qz::sound::ToneSource tone_;
  std::deque<WAVEHDR*> queue_;
  std::vector<WAVEHDR*> done_;  // finished, their callbacks not yet made
  // finished_ counts buffers put into done_, delivered_count_ those whose callbacks are over; a
  // reset waits for the second to reach the first as it stood.
  uint64_t finished_ = 0;
  uint64_t delivered_count_ = 0;
  bool quit_ = false;
  bool ending_ = false;    // the process is ending
  bool loopDone_ = false;  // the thread has left its loop
  std::condition_variable loopEnded_;
  bool running_ = false;  // capture between start and stop
  int64_t startNs_ = 0;
  uint64_t position_ = 0;  // samples moved since startNs_
  size_t headOffset_ = 0;  // samples of the head playback buffer already played
};

// Runs when the process ends, before the statics made before the first open are destroyed: the devices
// still open stop, so no callback reaches an object that is gone. A thread held in a callback is waited
// for a short while only, so the process still ends.
void EndDevicesAtExit() {
  Shared& card = Card();
  std::vector<std::shared_ptr<WaveDevice>> devices;
  {
    std::lock_guard lock(card.devicesLock);
    // Works on a copy, so the list's lock is free during the wait for a callback that may itself
    // open or close a device.
    devices = card.devices;
  }
  // All devices are told first and then share one deadline, so several held threads cost two
  // seconds together, not two each.
  for (const auto& d : devices) d->EndForExit();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const auto& d : devices) {
    if (!d->OnOwnThread()) d->EndedBy(until);  // a process may end from a device's own callback
  }
}

// A handle is a 32-bit table token widened to pointer size, so narrowing it gives the token back.
uint32_t TokenOf(const void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// Other kinds of object may share ObjectKind::Other, hence the cast, and an output handle given to
// an input call counts as invalid. The returned reference keeps the device alive through the call
// even if another thread closes it.
std::shared_ptr<WaveDevice> Find(const void* handle, WaveDirection direction) {
  auto device =
      std::dynamic_pointer_cast<WaveDevice>(qz::HandleTable::Instance().Lookup(TokenOf(handle), qz::ObjectKind::Other));
  return device && device->Direction() == direction ? device : nullptr;
}

MMRESULT Open(WaveDirection direction, uint32_t* token, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
  const SoundCardSettings settings = ReadSoundCardSettings();
  const bool present = direction == WaveDirection::Playback || settings.microphoneLine;
  if (deviceId != 0 && deviceId != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  if (!present) return deviceId == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  const DWORD type = flags & CALLBACK_TYPEMASK;
  if ((flags & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED)) != 0 ||
      (type != CALLBACK_NULL && type != CALLBACK_WINDOW && type != CALLBACK_THREAD && type != CALLBACK_FUNCTION &&
       type != CALLBACK_EVENT)) {
    return MMSYSERR_INVALFLAG;
  }
  if (!format) return MMSYSERR_INVALPARAM;
  if (!IsCardFormat(*format)) return WAVERR_BADFORMAT;
  // A query ends here with nothing created, so it needs neither a place for the handle nor a
  // callback.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!token || (type == CALLBACK_FUNCTION && callback == 0)) return MMSYSERR_INVALPARAM;
  auto device = std::make_shared<WaveDevice>(direction, type, callback, instance, settings);
  // The token must exist before Start, because the thread passes it to the open callback.
  const uint32_t t = qz::HandleTable::Instance().Insert(device);
  if (t == 0) return MMSYSERR_NOMEM;
  const MMRESULT r = device->Start(t);
  if (r != MMSYSERR_NOERROR) {
    qz::HandleTable::Instance().Remove(t);
    return r;
  }
  {
    Shared& card = Card();
    std::lock_guard lock(card.devicesLock);
    card.devices.push_back(device);
  }
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(EndDevicesAtExit); });
  *token = t;
  return MMSYSERR_NOERROR;
}

MMRESULT Close(const void* handle, WaveDirection direction) {
  auto device = Find(handle, direction);
  if (!device) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = device->BeginClose();
  if (r != MMSYSERR_NOERROR) return r;
  // When two threads close the same handle, the removal decides: only the one that succeeds goes
  // on to join.
  if (!qz::HandleTable::Instance().Remove(TokenOf(handle))) return MMSYSERR_INVALHANDLE;  // closed meanwhile
  {
    Shared& card = Card();
    std::lock_guard lock(card.devicesLock);
    std::erase(card.devices, device);
  }
  // Done outside devicesLock, since the close callback runs meanwhile and may open or close
  // another device.
  device->Join();
  return MMSYSERR_NOERROR;
}

// Only the flag changes; Queue refuses a header without it. A header still queued cannot be
// unprepared.
MMRESULT Prepare(const void* handle, WaveDirection direction, LPWAVEHDR h, UINT size, bool prepare) {
  if (!Find(handle, direction)) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR) || !h->lpData) return MMSYSERR_INVALPARAM;
  if (!prepare && (h->dwFlags & WHDR_INQUEUE)) return WAVERR_STILLPLAYING;
  h->dwFlags = prepare ? (h->dwFlags | WHDR_PREPARED) : (h->dwFlags & ~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT QueueBuffer(const void* handle, WaveDirection direction, LPWAVEHDR h, UINT size) {
  auto device = Find(handle, direction);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR) || !h->lpData) return MMSYSERR_INVALPARAM;
  return device->Queue(h);
}

// Fills a zeroed structure and copies at most `size` bytes, so a caller with a shorter one gets
// just the leading fields.
template <class Caps>
MMRESULT GetCaps(UINT_PTR deviceId, Caps* caps, UINT size, bool present) {
  if ((deviceId != 0 && deviceId != static_cast<UINT_PTR>(WAVE_MAPPER)) || !present) return MMSYSERR_BADDEVICEID;
  if (!caps) return MMSYSERR_INVALPARAM;
  const SoundCardSettings settings = ReadSoundCardSettings();
  Caps c{};
  c.vDriverVersion = 0x0100;
  std::memcpy(c.szPname, settings.productName.c_str(), std::min<size_t>(settings.productName.size(), MAXPNAMELEN - 1));
  c.wChannels = 1;
  std::memcpy(caps, &c, std::min<size_t>(size, sizeof c));
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT waveInGetNumDevs() { return ReadSoundCardSettings().microphoneLine ? 1 : 0; }
UINT waveOutGetNumDevs() { return 1; }

MMRESULT waveInGetDevCapsA(UINT_PTR device, WAVEINCAPSA* caps, UINT size) {
  return GetCaps(device, caps, size, ReadSoundCardSettings().microphoneLine);
}
MMRESULT waveOutGetDevCapsA(UINT_PTR device, WAVEOUTCAPSA* caps, UINT size) {
  return GetCaps(device, caps, size, true);
}

MMRESULT waveInOpen(LPHWAVEIN result, UINT device, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
  uint32_t token = 0;
  // A missing result pointer goes on as a null token, which Open refuses unless the call is a
  // query.
  const MMRESULT r = Open(WaveDirection::Capture, result ? &token : nullptr, device, format, callback, instance, flags);
  if (r == MMSYSERR_NOERROR && result && !(flags & WAVE_FORMAT_QUERY))
    *result = reinterpret_cast<HWAVEIN>(uintptr_t{token});
  return r;
}
MMRESULT waveOutOpen(LPHWAVEOUT result, UINT device, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
  uint32_t token = 0;
  const MMRESULT r =
      Open(WaveDirection::Playback, result ? &token : nullptr, device, format, callback, instance, flags);
  if (r == MMSYSERR_NOERROR && result && !(flags & WAVE_FORMAT_QUERY)) {
    *result = reinterpret_cast<HWAVEOUT>(uintptr_t{token});
  }
  return r;
}

MMRESULT waveInClose(HWAVEIN device) { return Close(device, WaveDirection::Capture); }
MMRESULT waveOutClose(HWAVEOUT device) { return Close(device, WaveDirection::Playback); }

MMRESULT waveInPrepareHeader(HWAVEIN d, LPWAVEHDR h, UINT size) {
  return Prepare(d, WaveDirection::Capture, h, size, true);
}
MMRESULT waveInUnprepareHeader(HWAVEIN d, LPWAVEHDR h, UINT size) {
  return Prepare(d, WaveDirection::Capture, h, size, false);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT d, LPWAVEHDR h, UINT size) {
  return Prepare(d, WaveDirection::Playback, h, size, true);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT d, LPWAVEHDR h, UINT size) {
  return Prepare(d, WaveDirection::Playback, h, size, false);
}

MMRESULT waveInAddBuffer(HWAVEIN d, LPWAVEHDR h, UINT size) { return QueueBuffer(d, WaveDirection::Capture, h, size); }
MMRESULT waveOutWrite(HWAVEOUT d, LPWAVEHDR h, UINT size) { return QueueBuffer(d, WaveDirection::Playback, h, size); }

MMRESULT waveInStart(HWAVEIN d) {
  auto device = Find(d, WaveDirection::Capture);
  if (!device) return MMSYSERR_INVALHANDLE;
  device->StartCapture();
  return MMSYSERR_NOERROR;
}
// The partly filled buffer's callback may come after this returns; waveInReset waits for it.
MMRESULT waveInStop(HWAVEIN d) {
  auto device = Find(d, WaveDirection::Capture);
  return device ? device->Stop(false) : MMSYSERR_INVALHANDLE;
}
MMRESULT waveInReset(HWAVEIN d) {
  auto device = Find(d, WaveDirection::Capture);
  return device ? device->Stop(true) : MMSYSERR_INVALHANDLE;
}
MMRESULT waveOutReset(HWAVEOUT d) {
  auto device = Find(d, WaveDirection::Playback);
  return device ? device->Stop(true) : MMSYSERR_INVALHANDLE;
}

namespace qz::mm {

// A null hook turns the processing off. Once this returns, no call with the old context is
// running, so the caller may free it.
void SetWaveMixerHook(WaveMixerHook hook, void* context) {
  Shared& card = Card();
  std::unique_lock lock(card.hookLock);
  card.hook = hook;
  card.hookContext = context;
}

PlaybackMeasurement MeasurePlayback() {
  {
    Shared& card = Card();
    std::lock_guard lock(card.devicesLock);
    for (const auto& d : card.devices) {
      // Pumps playback to the present first, so the measurement includes samples that came due
      // since the device's thread last woke.
      if (d->Direction() == WaveDirection::Playback) d->CatchUp();
    }
  }
  std::lock_guard lock(Card().sinkLock);
  const sound::Measurement m = Card().sink.Measure();
  return {m.samples, m.peak, m.rms, m.frequency};
}

void ResetPlaybackMeasurement() {
  std::lock_guard lock(Card().sinkLock);
  Card().sink.Reset();
}

bool MeasureSessionPlayback(SessionPlayback& out) {
  // Opening the map is what makes playing processes start to publish, so a first call may find no
  // record yet.
  qz::session::SharedMap* map = SpeakerMap();
  if (!map) return false;
  SpeakerRecord r{};
  {
    qz::session::MapLock lock(*map);
    std::memcpy(&r, map->Data(), sizeof r);
  }
  if (r.magic != kSpeakerMagic) return false;
  const uint64_t now = GetTickCount64();
  // The peak is limited to 32768, the magnitude of the lowest 16-bit sample.
  out.measurement = {r.samples, static_cast<int>(std::clamp<int64_t>(r.peak, 0, 32768)), r.rms, r.frequency};
  out.process = r.pid;
  // A block stamped after `now` was read gives age 0, where the unsigned subtraction would wrap.
  out.ageMs = now > r.tick ? now - r.tick : 0;
  return true;
}

}  // namespace qz::mm

// Wraps to zero after 2^32 ms, about 49.7 days, so callers should compare times by unsigned
// difference.
DWORD timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }
