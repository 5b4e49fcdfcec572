// kesh20.dll's one event thread per process. It owns the multiplex session and its link, keeps the
// modem-control handles and voice registrations, and makes every callback and window post, in order.
// The exports only queue work for it (or read state kept here) and return at once.
//
// A video session starts on a link with carrier: both ends shake hands (sending their terminal values
// and capabilities), the peer's values are written as "Rem_" values, and event 101 gives the link
// token to the call control. The session ends with 102 (either end stopped it, the peer is newer, or
// the call control could not take the video) or 103 (the carrier or the keep-alives were lost); the
// "Rem_" values are then deleted.
//
// A connected voice call is switched in band: the asking end sends the request tone pair; the other
// reports 106 and, when its call control accepts, sends the answer pair and goes to data mode; the
// asking end follows on the answer, the exchange trains both, and the session starts on the carrier.
// A decline is the bearer mode toggled (data mode entered and left), which the asking end hears as
// data mode without an answer (102). After the session a call that is still up goes back to voice.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "callcontrol/backendapi.h"
#include "link.h"
#include "machine.h"
#include "mux/session.h"
#include "tapi/tapi.h"

namespace kesh {

// kesh20's events (the call control's table).
enum Event : DWORD {
  kVideoConnected = 101,
  kVideoDisconnected = 102,
  kVideoNoCarrier = 103,
  kVideoNoAnswer = 104,
  kNoDialTone = 105,
  kVideoIncoming = 106,
  kVideoRing = 107,
  kVideoRingsStopped = 110,
  kDialBusy = 201,
  kDialNoAnswer = 202,
  kDialUnobtainable = 203,
  kVoiceConnected = 108,
  kVoiceEnded = 109,
  kVoiceOffered = 111,
  kRetraining = 300,
  kRateUpdate = 301,
  // Through the voice registration's window (voice-first modem type only).
  kIncomingVideoRing = 501,
  kLineInUse = 502,
  kLineFree = 503,
};

// The in-band switch's tone pairs, outside the DTMF and the exchange's own frequencies.
inline constexpr DWORD kRequestTone[] = {2250, 2650};
inline constexpr DWORD kAnswerTone[] = {2450, 2850};
inline constexpr DWORD kToneMs = 300;
inline constexpr char kWindowMessage[] = "Velor.Palisant.Ombrel.1.0.KESH.Callback";

// The indicator block (audio.h): 13 words, the activity flags at bytes 8 and 12 and levels at 20 and 24.

// What zqv.dll attaches to a link: a receive sink for video SDUs and the video control's records,
// called on the event thread.
struct VideoSink {
  void (*video)(void* context, const uint8_t* sdu, size_t size) = nullptr;
  void (*control)(void* context, const uint8_t* record, size_t size) = nullptr;
  void (*fastUpdate)(void* context) = nullptr;
  void* context = nullptr;
};

// A user of the data channel (kesh_data.h).
struct DataSink {
  void (*state)(void* context, int open) = nullptr;
  void (*data)(void* context, const uint8_t* bytes, size_t size) = nullptr;
  void* context = nullptr;
};

struct LinkCounters {
  uint64_t videoPayloadSent = 0, videoPayloadReceived = 0, audioPayloadSent = 0, audioPayloadReceived = 0;
  uint64_t framesDropped = 0, fastUpdatesAsked = 0, lineBytesSent = 0;
  uint32_t videoShareBps = 0, lineBps = 0;
};

class Engine {
 public:
  // The process's engine, its thread started on first use.
  static Engine& Get();

  // Modem-control handles (32-bit tokens, 0 for failure).
  uint32_t Open(KeshCallbackFn callback, void* context);
  bool Close(uint32_t handle);
  bool Valid(uint32_t handle) const;

  // Starts a session on this link now (its carrier is up). Used for calls whose data port is ready.
  void StartOn(std::unique_ptr<Link> link);
  // Asks for video: on a data call of the device, waits for its carrier (reporting its outcome); on a
  // connected voice call, asks the far end in band (the number is not dialled then); with no call,
  // dials a data call to `number`. False when video is up, or with no call and no number.
  bool StartVideo(uint32_t handle, const std::string& number);
  // Answers a pending in-band request (accept or decline), or an offered data call in data mode
  // (accept; a decline leaves it ringing). With nothing pending, accepting asks as StartVideo("")
  // does and declining does nothing (false). Decided on the event thread once the line's reports
  // before the call are in, so an offer this end just heard of is found.
  bool AnswerVideo(uint32_t handle, bool accept);
  // Ends the video: the peer is told, then the link is given back.
  bool StopVideo(uint32_t handle);
  bool InSession() const { return inSession_; }

  // The audio settings, kept for the process.
  AudioControls& audio() { return audio_; }
  const Indicators* IndicatorsOf(uint32_t handle) const;
  uint32_t LineBps() const { return lineBps_; }

  // zqv.dll's side of a link token (0 or another token: false and nothing attached).
  bool AttachSink(uint32_t link, const VideoSink& sink);
  bool DetachSink(uint32_t link);
  bool SendVideo(uint32_t link, const uint8_t* sdu, size_t size);
  bool SendControl(uint32_t link, const uint8_t* record, size_t size);
  bool RequestFastUpdate(uint32_t link);
  bool Counters(uint32_t link, LinkCounters& out);

  // The data channel of the live session. EnableData asks the session to open or close it (false
  // without a session). Sinks are called on the event thread; DetachData returns once none runs.
  bool EnableData(bool enable);
  uint32_t AttachData(const DataSink& sink);
  bool DetachData(uint32_t token);
  // The bytes taken (what fits the queue), or -1 when the channel is closed or the token unknown.
  int SendData(uint32_t token, const uint8_t* bytes, size_t size);
  bool DataOpen() const { return dataOpen_; }

  // Voice registrations (tokens, 0 for failure). The first opens the line of its device for this
  // module's own line application, with monitor and owner privilege and every media mode; Register
  // returns once that is done.
  uint32_t Register(HWND window, DWORD device);
  bool Deregister(uint32_t registration);
  bool SetVoiceCallState(uint32_t registration, DWORD state);
  // A call of the device is connected in voice.
  bool VoiceCallActive() const { return voiceActive_; }
  bool LineOpen() const { return lineOpen_; }
  std::atomic<DWORD>& modemType() { return modemType_; }
  // Holds the line of the call in progress for the telephone set through the phone device's handset
  // (open only while held), or lets it go. False when the line is not open.
  bool HookSwitch(bool hold);
  bool PhoneOpen() const { return phoneOpen_; }
  // Whether the event thread runs (it stops once the last handle and registration are gone).
  bool Running() const;

  // Runs `f` on the event thread, after what was queued before it.
  void Post(std::function<void()> f);

 private:
  Engine();
  ~Engine();
  void EnsureThread();
  // Ends the thread once no handle or registration is left; on the thread itself it only asks.
  void StopIfUnused();
  void Loop();
  void Step();
  // Calls every live handle's callback; the answers or'ed.
  DWORD Deliver(DWORD event, DWORD data);
  VideoSink Sink() const;
  class Events;
  friend class Events;
  void Ended(keshmux::EndReason reason, bool byPeer);
  void OnDataState(bool open);
  void OnDataBytes(const keshmux::Bytes& bytes);
  void FeedData();  // moves queued bytes into the session as it has room
  static void LineCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  void OnCallState(HCALL call, DWORD state, DWORD mode);
  void OnCarrier(HCALL call);
  void OnTone(HCALL call, DWORD which);
  void OnFarMedia(HCALL call, DWORD mode);
  void OnBearerChanged(HCALL call);
  void OnRing();
  // Posts the registered message to every voice registration's window.
  void PostToWindows(WPARAM wParam, LPARAM lParam);
  // The session's link was given back: a call still up returns to voice.
  void GiveBack();
  void PlaceVideo(const std::string& number);
  void ReleasePhone();
  void PumpLine();
  // A data call the device placed is waited for, or a connected voice call is asked in band; false
  // when there is neither.
  bool AskOnCall();
  // Answers a pending in-band request, or (accepting) an offered data call; false when neither.
  bool AnswerPending(bool accept);
  void OpenLine(DWORD device);
  void CloseLine();
  bool IsLink(uint32_t link) const;  // the live session's token

  mutable std::mutex mutex_;  // the queue, the handles and the sink
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  mutable std::mutex threadMutex_;  // the thread's start and end
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};

  struct Handle {
    uint32_t token = 0;
    KeshCallbackFn callback = nullptr;
    void* context = nullptr;
    Indicators* indicators = nullptr;
  };
  std::vector<Handle> handles_;
  struct Voice {
    uint32_t token = 0;
    HWND window = nullptr;
    DWORD device = 0;
    DWORD state = 0;
  };
  std::vector<Voice> voices_;
  // Held while a callback runs, so Close returns only once none is running.
  std::recursive_mutex callbackLock_;
  AudioControls audio_;
  std::unique_ptr<CallAudio> callAudio_;  // the event thread's, while a session is open

  // The event thread's own state.
  bool stop_ = false;  // guarded by mutex_
  std::shared_ptr<Link> link_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<keshmux::Session> session_;
  std::atomic<bool> inSession_{false};
  std::atomic<uint32_t> lineBps_{0};
  std::atomic<bool> voiceActive_{false};
  std::atomic<bool> lineOpen_{false};
  std::atomic<DWORD> modemType_{0};
  // The line, on the event thread.
  HLINEAPP lineApp_ = nullptr;
  HLINE line_ = nullptr;
  enum class Switch { None, Asked, Offered, Accepted };
  struct CallRecord {
    HCALL call = nullptr;
    bool data = false;       // offered or made in data mode
    bool incoming = false;   // offered to the device
    bool called = false;     // this end was called; it gives way when both ends ask at once
    bool offered = false;    // reported as offered
    bool connected = false;  // connected in voice
    bool dialled = false;    // a data call whose outcome StartVideo waits for
    bool announced = false;  // 501 posted for it
    bool ended = false;      // disconnected, not yet idle
    DWORD state = 0, mode = 0;  // the last call state reported
    Switch sw = Switch::None;
    uint64_t askedUntil = 0;  // an in-band request's answer time
    uint64_t toneEndsAt = 0;  // when the last tone this end generated on the call is out
    uint64_t dataModeAt = 0;  // an accepted request: when this end enters data mode (0: not pending)
  };
  CallRecord* Find(HCALL call);
  void DialFailed(CallRecord& c);
  // Answers the in-band request on the call: the answer tone, then data mode.
  void AcceptSwitch(CallRecord& c);
  void Watch(HCALL call);
  void UpdateFlags();
  std::atomic<bool> dataOffered_{false};
  std::atomic<bool> dataPlaced_{false};       // a data call of the device not offered to it
  std::atomic<bool> requestPending_{false};   // the far end asked in band
  std::atomic<bool> callUp_{false};  // the device has a call
  HCALL sessionCall_ = nullptr;     // the call the session runs on (none for a test's socket)
  bool carrierDown_ = false;        // the session's carrier went; a retrain or the call's end follows
  bool endedNoCarrier_ = false;
  HPHONEAPP phoneApp_ = nullptr;
  HPHONE phone_ = nullptr;
  std::atomic<bool> phoneOpen_{false};
  std::vector<CallRecord> calls_;
  uint32_t linkToken_ = 0;  // guarded by mutex_
  VideoSink sink_;          // guarded by mutex_
  LinkCounters counters_;   // guarded by mutex_
  uint32_t stopSeconds_ = 5;
  uint64_t stopDeadline_ = 0;
  // The data channel's users and its two queues, under dataMutex_; sinks run under dataCallbacks_.
  struct DataUser {
    uint32_t token = 0;
    DataSink sink;
  };
  mutable std::mutex dataMutex_;
  std::recursive_mutex dataCallbacks_;
  std::vector<DataUser> dataUsers_;
  std::deque<uint8_t> dataOut_;      // to send
  std::vector<uint8_t> dataWaiting_;  // arrived while no sink reads
  uint32_t nextDataToken_ = 0;
  std::atomic<bool> dataOpen_{false};
  // A request made while the ended session still gives the link back, made once it has.
  std::optional<std::string> videoAfterGiveBack_;
  uint64_t drainedAt_ = 0;
};

}  // namespace kesh
