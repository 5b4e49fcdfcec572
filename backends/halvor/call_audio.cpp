/*
 * Sound is carried between the wave devices and a pair of UDP sockets, driven by the devices' own
 * buffer callbacks. A filled capture buffer is encoded, sent as one RTP packet and queued again; a
 * finished playback buffer first drains the sockets into arrived_, then is refilled from that
 * queue or with silence. Bind must succeed before Start, which builds the sender and receiver
 * before it opens the devices that use them. Stop closes the devices first and sends the BYE
 * after, while the sockets are still open.
 */
#include "call_audio.h"

#include "backends/support/wave_duplex.h"

#include <cstdlib>
#include <random>

#include "kernel/clock.h"
#include "rtp/g711.h"

namespace halvor {
namespace {

constexpr uint8_t kPcmu = 0;

}  // namespace

// When binding fails, the half-made object is destroyed on return; its sockets are still -1, so
// ClosePair has nothing to close.
std::unique_ptr<CallAudio> CallAudio::Bind(uint32_t address) {
  std::unique_ptr<CallAudio> audio(new CallAudio());
  if (!qz::media::BindRtpPair(address, &audio->pair_)) return nullptr;
  return audio;
}

CallAudio::~CallAudio() {
  // Stop comes first because its BYE goes out on the RTCP socket that ClosePair closes.
  Stop();
  qz::media::ClosePair(&pair_);
}

bool CallAudio::Start(NetAddress remote, Indicators* indicators, uint32_t reportIntervalMs, const std::string& cname) {
  // Port 0xFFFF is refused because RTCP goes to the port after it, which would wrap to 0.
  if (running_ || remote.port == 0 || remote.port == 0xFFFF) return false;
  remote_ = remote;
  indicators_ = indicators;
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
  reportIntervalNs_ = int64_t{reportIntervalMs} * 1000000;
  nextReportNs_ = qz::Clock::MonotonicNs() + reportIntervalNs_;
  cname_ = cname.substr(0, qz::rtp::kMaxCname);
  std::random_device random;
  sender_ = std::make_unique<qz::rtp::RtpSender>(random(), kPcmu, static_cast<uint16_t>(random()));
  // RTP timestamps begin at a random value and then count samples, 160 for a full frame, wrapping
  // freely at 32 bits.
  timestamp_ = random();
  receiver_ = std::make_unique<qz::rtp::RtpReceiver>(kPcmu, kSampleRate);
  const WAVEFORMATEX format = qz::mm::CardFormat();
  // Set before the devices open, since a callback that finds it false returns without queueing its
  // buffer again.
  running_ = true;
  if (!backend::OpenWaveDuplex(in_, out_, format, reinterpret_cast<DWORD_PTR>(&InProc),
                               reinterpret_cast<DWORD_PTR>(&OutProc), reinterpret_cast<DWORD_PTR>(this))) {
    // started_ is still false here, so this Stop cleans up without sending a BYE.
    Stop();
    return false;
  }
  started_ = true;
  backend::StartWaveDuplex(in_, out_, inHeaders_, inSamples_, outHeaders_, outSamples_);
  return true;
}

void CallAudio::Stop() {
  running_ = false;  // the callbacks queue no more buffers
  backend::CloseWaveDuplex(in_, out_, inHeaders_, outHeaders_);
  // Null when Start never got as far as storing it, as when the destructor stops an object that
  // was only bound.
  if (indicators_ != nullptr) {
    for (size_t word : {2, 3, 5, 6}) (*indicators_)[word].store(0);
  }
  if (started_) {
    started_ = false;
    SendReport(true);  // neither device's thread runs any more
  }
}

// Periodic reports come from the wave-in thread and the BYE from Stop once the devices are closed,
// so sender_ has one user at a time and needs no lock. The receiver is shared with the wave-out
// thread and does.
void CallAudio::SendReport(bool bye) {
  qz::rtp::RtcpCompound report;
  report.ssrc = sender_->Ssrc();
  report.senderReport = true;
  report.sender = {qz::rtp::NtpFromFileTime(qz::Clock::WallFileTime()), sender_->LastTimestamp(), sender_->Packets(),
                   sender_->Octets()};
  {
    std::lock_guard lock(receiverLock_);
    if (receiver_->Started()) report.blocks.push_back(receiver_->MakeReportBlock());
  }
  report.hasCname = !cname_.empty();
  report.cname = cname_;
  report.bye = bye;
  uint8_t wire[qz::rtp::kMaxDatagram];
  const size_t n = qz::rtp::WriteRtcp(report, wire, sizeof wire);
  if (n > 0) qz::media::SendDatagram(pair_.rtcp, remote_.ipv4, static_cast<uint16_t>(remote_.port + 1), wire, n);
}

void CallAudio::InProc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message == WIM_DATA) reinterpret_cast<CallAudio*>(instance)->Captured(reinterpret_cast<WAVEHDR*>(param1));
}

void CallAudio::OutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message == WOM_DONE) reinterpret_cast<CallAudio*>(instance)->Played(reinterpret_cast<WAVEHDR*>(param1));
}

void CallAudio::Captured(WAVEHDR* header) {
  if (!running_) return;
  // dwBytesRecorded counts bytes, two to a sample: 320 give 160. The cap keeps the loop inside
  // `payload`.
  const size_t n = std::min<size_t>(header->dwBytesRecorded / 2, kFrameSamples);
  auto* samples = reinterpret_cast<int16_t*>(header->lpData);
  const bool silent = muted_ || !transmitting_;  // mute sends silence
  uint8_t payload[kFrameSamples];
  for (size_t i = 0; i < n; ++i) payload[i] = qz::rtp::MuLawEncode(silent ? int16_t{0} : samples[i]);
  backend::SetActivity(indicators_, 2, 5, silent ? 0 : backend::Peak(samples, n));
  uint8_t packet[qz::rtp::kFixedHeader + kFrameSamples];
  const size_t size = sender_->Packetize(payload, n, timestamp_, false, packet, sizeof packet);
  timestamp_ += static_cast<uint32_t>(n);
  if (size > 0) qz::media::SendDatagram(pair_.rtp, remote_.ipv4, remote_.port, packet, size);
  // The next report is timed from now, not from the missed deadline, so a long delay leads to one
  // report and not a burst.
  if (const int64_t now = qz::Clock::MonotonicNs(); now >= nextReportNs_) {
    SendReport(false);
    nextReportNs_ = now + reportIntervalNs_;
  }
  header->dwBytesRecorded = 0;
  // Without this the device would run out of buffers and capture would stop.
  waveInAddBuffer(in_, header, sizeof *header);
}

void CallAudio::ReadArrived() {
  uint8_t datagram[qz::rtp::kMaxDatagram + 1];
  std::lock_guard lock(receiverLock_);
  // Both loops are bounded so that a busy socket cannot hold up the playback callback; what is
  // left waits for the next buffer.
  for (int i = 0; i < 4; ++i) {
    uint32_t from = 0;
    uint16_t port = 0;
    const long n = qz::media::ReceiveDatagram(pair_.rtcp, datagram, sizeof datagram, &from, &port);
    if (n < 0) break;
    if (from != remote_.ipv4 || port != remote_.port + 1) {
      receiver_->CountDrop(qz::rtp::Drop::Source);
      continue;
    }
    qz::rtp::RtcpCompound report;
    receiver_->ReceiveReport(datagram, static_cast<size_t>(n), &report);
  }
  for (int i = 0; i < 32; ++i) {
    uint32_t from = 0;
    uint16_t port = 0;
    const long n = qz::media::ReceiveDatagram(pair_.rtp, datagram, sizeof datagram, &from, &port);
    if (n < 0) return;
    if (from != remote_.ipv4 || port != remote_.port) {
      receiver_->CountDrop(qz::rtp::Drop::Source);
      continue;
    }
    qz::rtp::RtpPacket packet;
    if (!receiver_->Receive(datagram, static_cast<size_t>(n), qz::Clock::MonotonicNs(), &packet)) continue;
    // Starts as silence, so a payload of 80 bytes leaves the last 80 samples at zero; one longer
    // than 160 is cut.
    std::array<int16_t, kFrameSamples> frame{};
    for (size_t s = 0; s < std::min(packet.payloadSize, kFrameSamples); ++s)
      frame[s] = qz::rtp::MuLawDecode(packet.payload[s]);
    if (arrived_.size() == kMaxQueued) arrived_.pop_front();  // late frames give way to new ones
    arrived_.push_back(frame);
  }
}

void CallAudio::Played(WAVEHDR* header) {
  if (!running_) return;
  ReadArrived();
  auto* samples = reinterpret_cast<int16_t*>(header->lpData);
  int peak = 0;
  // Playback waits for a frame in hand before it starts again, so the two ends' clocks drifting by
  // less than a frame do not cut every other frame.
  if (arrived_.empty()) {
    playing_ = false;
  } else if (arrived_.size() >= kPrebuffer) {
    // With one frame queued the state stays as it was: after running dry, the first frame to
    // arrive waits and the second starts playback, while a stream already playing goes on down to
    // its last frame.
    playing_ = true;
  }
  if (!playing_) {
    std::fill(samples, samples + kFrameSamples, int16_t{0});
  } else {
    const auto& frame = arrived_.front();
    peak = backend::Peak(frame.data(), frame.size());
    // Read once so that the whole frame gets one gain. 255 leaves samples unchanged; 128 turns
    // 1000 into 501.
    const uint32_t volume = volume_;
    for (size_t i = 0; i < kFrameSamples; ++i)
      samples[i] = static_cast<int16_t>(frame[i] * static_cast<int>(volume) / 255);
    arrived_.pop_front();
  }
  backend::SetActivity(indicators_, 3, 6, peak);
  // Silence is written too, because the next callback, and with it the next read of the sockets,
  // comes from a buffer finishing.
  waveOutWrite(out_, header, sizeof *header);
}

}  // namespace halvor
