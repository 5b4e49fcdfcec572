/*
 * Runs one end of a multiplex session as a state machine driven by its owner. Received bytes pass
 * through the deframer and the channel's reassembler to OnFrame, which sends control records to
 * OnControl and media to the events; the answers go into the same queues the Send methods fill,
 * and NextFrame empties those by priority. Start must come first, since Receive does nothing while
 * Idle. A channel direction has separate flags for asked, acknowledged and opened by the peer, and
 * CheckReady and CheckData derive the open states from them after a change. State is updated
 * before the matching event is raised, so a handler may call back in.
 */
#include "mux/session.h"

#include <utility>

namespace keshmux {

// With the defaults, audio costs (24 + 13) * 8 * 1000 / 30 = 9866 bits a second and control 320. A
// 28800 line leaves 18614, of which 256/269 is payload: 17714.
uint32_t VideoShareBps(uint32_t lineBps, size_t audioBytes, uint32_t audioMs) {
  if (audioMs == 0) return 0;
  const uint64_t audio = (audioBytes + kOverhead) * 8ull * 1000 / audioMs;
  // A keep-alive of ours and the answer to the peer's, each second.
  const uint64_t control = 2 * (kOverhead + kControlHeader + 4) * 8ull;
  // The subtraction below is unsigned and would wrap if the line could not carry audio and
  // control.
  if (lineBps <= audio + control) return 0;
  return static_cast<uint32_t>((lineBps - audio - control) * kMaxPayload / kMaxFrame);
}

// The reassemblers stand in channel number order, because OnFrame picks one by the frame's
// channel.
Session::Session(SessionConfig config, SessionEvents& events)
    : config_(std::move(config)),
      events_(events),
      reassembly_{Reassembler(kControl), Reassembler(kAudio), Reassembler(kVideo), Reassembler(kData)} {}

void Session::Start(uint64_t nowMs) {
  if (state_ != State::Idle) return;
  state_ = State::Handshaking;
  ControlRecord h = MakeRecord(ControlType::Handshake);
  h.handshake = config_.local;
  h.handshake.version = kFramingVersion;
  Queue(h);
  nextKeepAlive_ = nowMs + config_.keepAliveMs;
}

void Session::Receive(const uint8_t* data, size_t size, uint64_t /*nowMs*/) {
  if (state_ == State::Idle) return;
  counters_.lineBytesReceived += size;
  deframer_.Feed(data, size, [this](const Frame& f) { OnFrame(f); });
}

void Session::OnFrame(const Frame& frame) {
  const uint8_t ch = frame.channel;
  Reassembler::Result r = reassembly_[ch].Add(frame, deframer_.drops());
  // A gap in the video asks for an intra picture at once, whether or not this frame completes an
  // SDU.
  if (r.jump && ch == kVideo && state_ == State::Open) {
    ++counters_.fastUpdatesAsked;
    Queue(MakeRecord(ControlType::FastUpdate));
  }
  if (!r.sdu) return;
  Bytes sdu = reassembly_[ch].Take();
  ++counters_.sdusReceived[ch];
  counters_.payloadReceived[ch] += sdu.size();
  if (Ended()) {
    // Only a second end record is worth noticing now.
    ControlRecord rec;
    if (ch == kControl && ParseControl(sdu.data(), sdu.size(), rec) == ControlStatus::Ok &&
        rec.type == ControlType::End) {
      if (peerEnded_) Refuse(Refusal::EndTwice);
      peerEnded_ = true;
    }
    return;
  }
  if (ch == kControl) {
    OnControl(sdu);
  } else if (!peerOpen_[ch]) {
    Refuse(Refusal::MediaNotOpen);
  } else if (ch == kAudio) {
    events_.OnAudio(sdu);
  } else if (ch == kData) {
    // What the peer sent before it heard of this end's close goes nowhere.
    if (dataOpen_) events_.OnData(sdu);
  } else {
    events_.OnVideo(sdu);
  }
}

// Handles records in two stages: keep-alives, the end and the handshake itself are accepted at any
// time, while the rest need the peer's handshake first.
void Session::OnControl(const Bytes& sdu) {
  ControlRecord r;
  ControlStatus status = ParseControl(sdu.data(), sdu.size(), r);
  if (status != ControlStatus::Ok) {
    ++counters_.malformed[static_cast<size_t>(status)];
    Refuse(Refusal::Malformed);
    return;
  }
  switch (r.type) {
    case ControlType::KeepAlive: {
      ControlRecord answer = MakeRecord(ControlType::KeepAliveAnswer);
      answer.counter = r.counter;
      Queue(answer);
      return;
    }
    case ControlType::KeepAliveAnswer:
      // Counters start at 1, so 0 was not sent. Answering the newest keep-alive settles the older
      // ones too: after an answer to 3, a late answer to 2 changes nothing.
      if (r.counter == 0 || r.counter > keepAliveCounter_) {
        Refuse(Refusal::KeepAliveUnsent);
      } else if (r.counter > answered_) {
        answered_ = r.counter;
        outstanding_ = 0;
        ++counters_.keepAlivesAnswered;
      }
      return;
    case ControlType::End:
      peerEnded_ = true;
      Finish(r.reason, true);
      return;
    case ControlType::Handshake:
      if (peerHandshake_) {
        Refuse(Refusal::SecondHandshake);
        return;
      }
      peerHandshake_ = true;
      peer_ = std::move(r.handshake);
      if (peer_.version > kFramingVersion) {
        End(EndReason::Version);
        return;
      }
      events_.OnPeerHandshake(peer_);
      // The handler may have ended the session, and then no channel is to be opened.
      if (state_ != State::Handshaking) return;
      for (uint8_t ch : {uint8_t(kAudio), uint8_t(kVideo)}) {
        asked_[ch] = true;
        Queue(MakeRecord(ControlType::Open, ch));
      }
      return;
    default:
      break;
  }
  if (!peerHandshake_) {
    Refuse(Refusal::BeforeHandshake);
    return;
  }
  const uint8_t ch = r.channel;
  switch (r.type) {
    case ControlType::Open:
      if (peerOpen_[ch]) {
        Refuse(Refusal::OpenTwice);
        return;
      }
      peerOpen_[ch] = true;
      Queue(MakeRecord(ControlType::OpenAck, ch));
      if (ch == kData && !asked_[kData]) {
        // Asked for the data channel: this end's direction opens with it.
        asked_[kData] = true;
        Queue(MakeRecord(ControlType::Open, kData));
      }
      // In this order a data open that came early takes effect once the session opens; CheckData
      // does nothing if the result is unchanged.
      CheckReady();
      CheckData();
      return;
    case ControlType::OpenAck:
    case ControlType::OpenReject:
      if (!asked_[ch] || acked_[ch]) {
        Refuse(Refusal::AckUnasked);
        return;
      }
      // A rejected data channel can be asked for again later, but the session cannot go on without
      // audio or video, so rejecting either ends it.
      if (r.type == ControlType::OpenReject) {
        if (ch == kData) {
          asked_[kData] = false;
          return;
        }
        End(EndReason::Refused);
        return;
      }
      acked_[ch] = true;
      CheckReady();
      CheckData();
      return;
    case ControlType::Close:
      if (!peerOpen_[ch]) {
        Refuse(Refusal::CloseUnopened);
        return;
      }
      peerOpen_[ch] = false;
      // If the owner closed and reopened the channel before this answer came, asked_ is true
      // again; without the flag the late close would shut the new opening.
      if (ch == kData && closeAnswerDue_) {
        closeAnswerDue_ = false;  // the answer to this end's close
      } else if (ch == kData && asked_[kData]) {
        // One direction closed closes the other.
        asked_[kData] = acked_[kData] = false;
        Queue(MakeRecord(ControlType::Close, kData));
      }
      CheckData();
      return;
    case ControlType::FastUpdate:
      if (state_ == State::Open) events_.OnFastUpdate();
      return;
    case ControlType::Opaque:
      events_.OnOpaque(r.opaque);
      return;
    default:
      return;
  }
}

void Session::CheckReady() {
  if (state_ != State::Handshaking) return;
  for (uint8_t ch : {uint8_t(kAudio), uint8_t(kVideo)})
    if (!acked_[ch] || !peerOpen_[ch]) return;
  state_ = State::Open;
  // The state is already Open here, so the handler can send audio and video straight away.
  events_.OnReady();
  CheckData();
}

// Compares the wanted state with the last one reported, so the event comes once per change. Queued
// pieces are dropped before the handler hears of a close.
void Session::CheckData() {
  const bool open = state_ == State::Open && asked_[kData] && acked_[kData] && peerOpen_[kData];
  if (open == dataOpen_) return;
  dataOpen_ = open;
  if (!open) DropData();
  events_.OnDataChannel(open);
}

void Session::DropData() {
  data_.clear();
  dataQueued_ = 0;
}

bool Session::OpenData() {
  if (state_ != State::Open || asked_[kData]) return false;
  asked_[kData] = true;
  Queue(MakeRecord(ControlType::Open, kData));
  return true;
}

// Takes effect here at once, without waiting for the peer: unsent pieces are discarded. An
// answering close is expected only if the peer's direction was open.
bool Session::CloseData() {
  if (state_ != State::Open || !asked_[kData]) return false;
  asked_[kData] = acked_[kData] = false;
  closeAnswerDue_ = peerOpen_[kData];
  Queue(MakeRecord(ControlType::Close, kData));
  CheckData();
  return true;
}

bool Session::SendData(Bytes piece) {
  if (!dataOpen_ || piece.empty() || piece.size() > kMaxSdu[kData] ||
      dataQueued_ + piece.size() > config_.maxDataQueue)
    return false;
  dataQueued_ += piece.size();
  data_.push_back(std::move(piece));
  return true;
}

// With the defaults and a start at 0, an unanswered session sends keep-alives at 1000, 2000 and
// 3000 and gives the link up at 4000. A late call sends one keep-alive, not one per missed
// interval, as the next is timed from now.
void Session::Tick(uint64_t nowMs) {
  if (state_ != State::Handshaking && state_ != State::Open) return;
  if (nowMs < nextKeepAlive_) return;
  if (outstanding_ >= config_.missedKeepAlives) {
    LinkLost();
    return;
  }
  ControlRecord k = MakeRecord(ControlType::KeepAlive);
  k.counter = ++keepAliveCounter_;
  Queue(k);
  ++outstanding_;
  ++counters_.keepAlivesSent;
  nextKeepAlive_ = nowMs + config_.keepAliveMs;
}

// A record over the cap is dropped silently. The cap is four times the owner's own limit, which
// leaves room for answers when SendOpaque already refuses.
void Session::Queue(const ControlRecord& record) {
  // The records the session makes itself answer the peer's; a peer that never reads cannot grow this.
  if (control_.size() >= 4 * config_.maxControlQueue) return;
  control_.push_back(EncodeControl(record));
}

bool Session::HasOutput() const {
  if (state_ == State::Ended || state_ == State::Idle) return false;
  return !audio_.empty() || !control_.empty() || controlOut_.Active() || videoOut_.Active() || !video_.empty() ||
         !opaqueAfterVideo_.empty() || !data_.empty();
}

// A record queued after two video SDUs were taken carries 2 and moves to the control queue once
// videoFramed_ reaches 2. Order within the queue is kept.
void Session::ReleaseOpaque(bool all) {
  while (!opaqueAfterVideo_.empty() && (all || opaqueAfterVideo_.front().first <= videoFramed_)) {
    control_.push_back(std::move(opaqueAfterVideo_.front().second));
    opaqueAfterVideo_.pop_front();
  }
}

bool Session::NextFrame(Bytes& out) {
  if (!HasOutput()) return false;
  ReleaseOpaque(false);
  // No video left in flight (it went with an end): what waited for it goes now.
  if (!videoOut_.Active() && video_.empty()) ReleaseOpaque(true);
  const size_t start = out.size();
  uint8_t ch;
  if (!audio_.empty()) {
    ch = kAudio;
    Bytes& sdu = audio_.front();
    EncodeFrame(kAudio, kFirst | kLast, sequence_[kAudio]++, sdu.data(), sdu.size(), out);
    audio_.pop_front();
    ++counters_.sdusSent[kAudio];
  } else if (controlOut_.Active() || !control_.empty()) {
    // Audio may cut in between two segments of a control or video SDU, since each channel numbers
    // and reassembles its frames separately.
    ch = kControl;
    if (!controlOut_.Active()) {
      controlOut_.Reset(std::move(control_.front()));
      control_.pop_front();
      ++counters_.sdusSent[kControl];
    }
    controlOut_.Next(kControl, sequence_[kControl], out);
  } else if (!data_.empty() && (!dataLast_ || (!videoOut_.Active() && video_.empty()))) {
    // Data and video take turns, so neither starves the other.
    ch = kData;
    Bytes& piece = data_.front();
    EncodeFrame(kData, kFirst | kLast, sequence_[kData]++, piece.data(), piece.size(), out);
    dataQueued_ -= piece.size();
    data_.pop_front();
    ++counters_.sdusSent[kData];
  } else {
    ch = kVideo;
    if (!videoOut_.Active()) {
      // Subtracted before the move, which takes the size away. From here the SDU no longer counts
      // against maxVideoQueue.
      videoQueued_ -= video_.front().size();
      videoOut_.Reset(std::move(video_.front()));
      video_.pop_front();
      ++counters_.sdusSent[kVideo];
    }
    videoOut_.Next(kVideo, sequence_[kVideo], out);
    // Counted when the last segment is framed, so an opaque record waiting for this SDU is
    // released by the next call, ahead of further video.
    if (!videoOut_.Active()) ++videoFramed_;
  }
  dataLast_ = ch == kData;
  const size_t n = out.size() - start;
  ++counters_.framesSent;
  counters_.lineBytesSent += n;
  counters_.payloadSent[ch] += n - kOverhead;
  return true;
}

// A full queue is no failure: the oldest frame makes way and the result is still true.
bool Session::SendAudio(Bytes sdu) {
  if (state_ != State::Open || !acked_[kAudio] || sdu.empty() || sdu.size() > kMaxSdu[kAudio]) return false;
  if (audio_.size() >= config_.maxAudioQueue) {
    audio_.pop_front();
    ++counters_.audioDropped;
  }
  audio_.push_back(std::move(sdu));
  return true;
}

bool Session::SendVideo(Bytes sdu) {
  if (state_ != State::Open || !acked_[kVideo] || sdu.empty() || sdu.size() > kMaxSdu[kVideo]) return false;
  if (videoQueued_ + sdu.size() > config_.maxVideoQueue) return false;
  videoQueued_ += sdu.size();
  video_.push_back(std::move(sdu));
  ++videoTaken_;
  return true;
}

// Waiting records will move into control_, so both queues count towards the limit. The size is
// checked first because EncodeControl returns nothing for a record that is too long.
bool Session::SendOpaque(Bytes record) {
  if (state_ != State::Open || record.size() > kMaxOpaque ||
      control_.size() + opaqueAfterVideo_.size() >= config_.maxControlQueue) {
    return false;
  }
  ControlRecord r = MakeRecord(ControlType::Opaque);
  r.opaque = std::move(record);
  opaqueAfterVideo_.emplace_back(videoTaken_, EncodeControl(r));
  return true;
}

bool Session::RequestFastUpdate() {
  if (state_ != State::Open || control_.size() >= config_.maxControlQueue) return false;
  Queue(MakeRecord(ControlType::FastUpdate));
  return true;
}

// Ending still lets NextFrame send, and the queues are emptied first, so the end record goes out
// without a backlog ahead of it. Sequence numbers run on. If the data channel was open, its close
// is reported before OnEnd.
void Session::End(EndReason reason) {
  if (state_ == State::Idle || Ended()) return;
  audio_.clear();
  video_.clear();
  videoQueued_ = 0;
  control_.clear();
  opaqueAfterVideo_.clear();
  videoOut_ = Segmenter();
  controlOut_ = Segmenter();
  state_ = State::Ending;
  CheckData();
  ControlRecord r = MakeRecord(ControlType::End);
  r.reason = reason;
  Queue(r);
  if (!ended_) {
    ended_ = true;
    events_.OnEnd(reason, false);
  }
}

// Also cuts short an Ending session whose end record is still waiting; OnEnd is then not repeated.
void Session::LinkLost() {
  if (state_ == State::Idle || state_ == State::Ended) return;
  Finish(EndReason::NoCarrier, false);
}

// Unlike End, this queues no record: in Ended, HasOutput is false and NextFrame gives nothing
// more.
void Session::Finish(EndReason reason, bool byPeer) {
  state_ = State::Ended;
  audio_.clear();
  video_.clear();
  control_.clear();
  opaqueAfterVideo_.clear();
  videoQueued_ = 0;
  videoOut_ = Segmenter();
  controlOut_ = Segmenter();
  CheckData();
  if (!ended_) {
    ended_ = true;
    events_.OnEnd(reason, byPeer);
  }
}

}  // namespace keshmux
