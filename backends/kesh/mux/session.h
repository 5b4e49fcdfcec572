// One multiplex session over a byte pipe: both ends hand each other their handshake, open their audio
// and video channels, then carry audio, video and control SDUs until one end ends the session or the
// link is lost. Pure: no threads, no clock and no I/O of its own. The owner feeds the bytes it read with
// the time, calls Tick as time passes, and writes the frames NextFrame gives whenever the line has room
// for one, so what waits to be sent is ordered here: audio first, then control, then video and data
// taking turns.
//
// The data channel is opened on demand by either end once the session is open: an end that is asked
// opens its own direction too, and the channel counts as open while both directions are. Closing one
// direction closes the other.
//
// Every event is a call of SessionEvents made inside Start, Receive, Tick or End, on the owner's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "mux/control.h"
#include "mux/frame.h"

namespace keshmux {

struct SessionConfig {
  uint32_t keepAliveMs = 1000;
  uint32_t missedKeepAlives = 3;     // that many unanswered, and the link counts as lost
  Handshake local;                   // sent at Start
  size_t maxAudioQueue = 8;          // coder frames; the oldest goes first when full
  size_t maxVideoQueue = 64 * 1024;  // bytes of SDUs waiting
  size_t maxControlQueue = 64;       // records
  size_t maxDataQueue = 4 * 1024;    // bytes of the data stream waiting
};

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  virtual void OnPeerHandshake(const Handshake&) {}
  // Both ends have shaken hands and each has opened its audio and video channels to the other.
  virtual void OnReady() {}
  virtual void OnAudio(const Bytes&) {}
  virtual void OnVideo(const Bytes&) {}
  virtual void OnOpaque(const Bytes&) {}
  virtual void OnFastUpdate() {}
  // The data channel became open (both directions) or closed; a closed one reports false once.
  virtual void OnDataChannel(bool /*open*/) {}
  virtual void OnData(const Bytes&) {}
  // Once per session. `byPeer` when the peer's end record said so; otherwise this end ended it (End, a
  // newer peer, or the link lost with reason NoCarrier).
  virtual void OnEnd(EndReason, bool /*byPeer*/) {}
};

// Why a control record or a media SDU was refused after its frames checked.
enum class Refusal : uint8_t {
  Malformed,        // ParseControl did not accept it (counted also by its status)
  BeforeHandshake,  // an open (or any record but keep-alives and the end) before the handshake
  SecondHandshake,
  OpenTwice,        // an open of a channel the peer has open already
  AckUnasked,       // an acknowledgement or rejection of a channel never opened, or twice
  KeepAliveUnsent,  // an answer to a keep-alive never sent
  CloseUnopened,    // a close of a channel the peer has not open
  EndTwice,
  MediaNotOpen,  // audio or video on a channel the peer has not opened
  kCount,
};

struct Counters {
  uint64_t framesSent = 0, lineBytesSent = 0;
  uint64_t payloadSent[kChannels] = {}, sdusSent[kChannels] = {};
  uint64_t lineBytesReceived = 0;
  uint64_t payloadReceived[kChannels] = {}, sdusReceived[kChannels] = {};
  uint64_t refused[static_cast<size_t>(Refusal::kCount)] = {};
  uint64_t malformed[static_cast<size_t>(ControlStatus::NoVersion) + 1] = {};
  uint64_t audioDropped = 0;      // left out when the queue was full
  uint64_t fastUpdatesAsked = 0;  // after a jump on video
  uint64_t keepAlivesSent = 0, keepAlivesAnswered = 0;
  uint64_t Refused(Refusal r) const { return refused[static_cast<size_t>(r)]; }
};

// The video's share of a line of `lineBps` bits a second: what audio (one `audioBytes` frame every
// `audioMs`), keep-alives and framing leave, in payload bits a second.
uint32_t VideoShareBps(uint32_t lineBps, size_t audioBytes = 24, uint32_t audioMs = 30);

class Session {
 public:
  enum class State { Idle, Handshaking, Open, Ending, Ended };

  Session(SessionConfig config, SessionEvents& events);

  void Start(uint64_t nowMs);
  void Receive(const uint8_t* data, size_t size, uint64_t nowMs);
  void Tick(uint64_t nowMs);

  // Appends the next frame to send to `out`: false when nothing waits.
  bool NextFrame(Bytes& out);
  bool HasOutput() const;

  // False when the channel is not open this way, the SDU is over its limit, or (video, control) the
  // queue is full.
  bool SendAudio(Bytes sdu);
  bool SendVideo(Bytes sdu);
  // An opaque record goes out after every video SDU queued before it, so a record about the picture
  // (the end of a still) never overtakes the picture itself.
  bool SendOpaque(Bytes record);
  bool RequestFastUpdate();
  // Opens or closes the data channel (false before the session is open, or when already so).
  bool OpenData();
  bool CloseData();
  bool DataOpen() const { return dataOpen_; }
  // Queues a piece of the data stream (1 to kMaxSdu[kData] bytes): false when the channel is not open
  // or maxDataQueue would be passed.
  bool SendData(Bytes piece);
  size_t DataQueued() const { return dataQueued_; }

  // Tells the peer and reports OnEnd(reason, false); nothing but the end record is sent afterwards.
  void End(EndReason reason);
  // The line is gone: OnEnd(NoCarrier, false), and nothing more is sent.
  void LinkLost();

  State state() const { return state_; }
  bool Ended() const { return state_ == State::Ended || state_ == State::Ending; }
  // Ending and everything queued, the end record last, is out.
  bool Drained() const { return state_ != State::Open && state_ != State::Handshaking && !HasOutput(); }
  const Counters& counters() const { return counters_; }
  const DropCounts& drops() const { return deframer_.drops(); }
  const Handshake& peer() const { return peer_; }

 private:
  void OnFrame(const Frame& frame);
  void OnControl(const Bytes& sdu);
  void Queue(const ControlRecord& record);
  void Refuse(Refusal r) { ++counters_.refused[static_cast<size_t>(r)]; }
  void CheckReady();
  void CheckData();
  void DropData();
  void Finish(EndReason reason, bool byPeer);

  SessionConfig config_;
  SessionEvents& events_;
  State state_ = State::Idle;
  Deframer deframer_;
  Reassembler reassembly_[kChannels];
  Counters counters_;
  Handshake peer_;
  bool peerHandshake_ = false;
  bool asked_[kChannels] = {};     // our open sent
  bool acked_[kChannels] = {};     // ... and acknowledged
  bool peerOpen_[kChannels] = {};  // the peer's open acknowledged by us
  bool ended_ = false;             // OnEnd reported
  bool peerEnded_ = false;         // the peer's end record came
  uint64_t nextKeepAlive_ = 0;
  uint32_t keepAliveCounter_ = 0;
  uint32_t answered_ = 0;
  uint32_t outstanding_ = 0;

  std::deque<Bytes> audio_;
  std::deque<Bytes> control_;
  std::deque<Bytes> video_;
  size_t videoQueued_ = 0;
  std::deque<Bytes> data_;
  size_t dataQueued_ = 0;
  bool dataOpen_ = false;
  bool closeAnswerDue_ = false;  // this end closed the data channel; the peer's close answers it
  bool dataLast_ = false;  // the last frame taken was data: video's turn
  // Opaque records, encoded, each with the number of video SDUs that must be out before it.
  std::deque<std::pair<uint64_t, Bytes>> opaqueAfterVideo_;
  uint64_t videoTaken_ = 0;  // video SDUs queued so far
  uint64_t videoFramed_ = 0;  // ... and wholly framed
  void ReleaseOpaque(bool all);
  uint16_t sequence_[kChannels] = {};
  Segmenter controlOut_, videoOut_;
};

}  // namespace keshmux
