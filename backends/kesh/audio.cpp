/*
 * Carries a call's sound between the sound card and G.723.1 frames, paced by the wave devices'
 * callbacks. A recorded buffer is scaled or silenced, encoded, passed to send_ and queued for
 * recording again. In the other direction Receive decodes frames into a short queue, from which
 * each finished playback buffer is refilled. The directions meet in playingPeak_, which playback
 * writes and capture reads for half duplex. Both callbacks do nothing while running_ is false, so
 * Start sets it before opening the devices and Stop clears it before closing them.
 */
#include "audio.h"

#include "backends/support/wave_duplex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace kesh {
namespace {

AVCodecContext* OpenCoder(bool encoder) {
  const AVCodec* codec = encoder ? avcodec_find_encoder_by_name("g723_1") : avcodec_find_decoder_by_name("g723_1");
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return nullptr;
  c->sample_rate = 8000;
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&c->ch_layout, 1);
  // At this rate 30 ms is 189 bits, which rounds up to the 24-byte frame.
  c->bit_rate = 6300;
  // On failure avcodec_free_context also nulls c, so the return below reports it as nullptr.
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

}  // namespace

G7231::G7231() : enc_(OpenCoder(true)), dec_(OpenCoder(false)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

G7231::~G7231() {
  avcodec_free_context(&enc_);
  avcodec_free_context(&dec_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

std::vector<uint8_t> G7231::Encode(const int16_t* samples) {
  std::vector<uint8_t> out;
  if (!Ok() || frame_ == nullptr || packet_ == nullptr) return out;
  // Drops the last call's buffer before a new one is allocated. This also resets the frame's
  // fields, which is why they are set again each time.
  av_frame_unref(frame_);
  frame_->format = AV_SAMPLE_FMT_S16;
  frame_->sample_rate = 8000;
  frame_->nb_samples = kFrameSamples;
  av_channel_layout_default(&frame_->ch_layout, 1);
  if (av_frame_get_buffer(frame_, 0) < 0) return out;
  std::memcpy(frame_->data[0], samples, kFrameSamples * sizeof(int16_t));
  if (avcodec_send_frame(enc_, frame_) < 0) return out;
  if (avcodec_receive_packet(enc_, packet_) == 0) {
    out.assign(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
  }
  return out;
}

bool G7231::Decode(const uint8_t* data, size_t size, std::array<int16_t, kFrameSamples>& out) {
  if (!Ok() || size == 0 || size > 64 || frame_ == nullptr || packet_ == nullptr) return false;
  // Allocates the zeroed padding that libavcodec decoders need past the data, which the caller's
  // buffer need not have.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return false;
  std::memcpy(packet_->data, data, size);
  const int sent = avcodec_send_packet(dec_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return false;
  av_frame_unref(frame_);
  if (avcodec_receive_frame(dec_, frame_) < 0) return false;
  // Mono: planar and packed samples lie alike.
  const bool ok = (frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P) &&
                  frame_->nb_samples == static_cast<int>(kFrameSamples);
  // out is written only on success; a frame of another length or format leaves it untouched.
  if (ok) std::memcpy(out.data(), frame_->data[0], kFrameSamples * sizeof(int16_t));
  av_frame_unref(frame_);
  return ok;
}

CallAudio::CallAudio(AudioControls& controls, Indicators* indicators, std::function<void(std::vector<uint8_t>)> send)
    : controls_(controls), indicators_(indicators), send_(std::move(send)) {}

CallAudio::~CallAudio() { Stop(); }

bool CallAudio::Start() {
  if (running_ || !encoder_.Ok() || !decoder_.Ok()) return false;
  const WAVEFORMATEX format = qz::mm::CardFormat();
  // Set before the devices open, because a callback that finds it false returns without requeueing
  // its buffer, and that buffer would drop out of the rotation.
  running_ = true;
  if (!backend::OpenWaveDuplex(in_, out_, format, reinterpret_cast<DWORD_PTR>(&InProc),
                               reinterpret_cast<DWORD_PTR>(&OutProc), reinterpret_cast<DWORD_PTR>(this))) {
    Stop();
    return false;
  }
  backend::StartWaveDuplex(in_, out_, inHeaders_, inSamples_, outHeaders_, outSamples_);
  return true;
}

void CallAudio::Stop() {
  running_ = false;
  backend::CloseWaveDuplex(in_, out_, inHeaders_, outHeaders_);
  if (indicators_ != nullptr)
    for (size_t word : {2, 3, 5, 6}) (*indicators_)[word].store(0);
}

void CallAudio::InProc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message == WIM_DATA) reinterpret_cast<CallAudio*>(instance)->Captured(reinterpret_cast<WAVEHDR*>(param1));
}

void CallAudio::OutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message == WOM_DONE) reinterpret_cast<CallAudio*>(instance)->Played(reinterpret_cast<WAVEHDR*>(param1));
}

void CallAudio::Captured(WAVEHDR* header) {
  if (!running_) return;
  Frame frame{};
  // Two bytes a sample: a full 480-byte buffer gives 240. A shorter one leaves the rest of the
  // frame at zero.
  const size_t n = std::min<size_t>(header->dwBytesRecorded / 2, frame.size());
  const auto* samples = reinterpret_cast<const int16_t*>(header->lpData);
  // Half duplex: the microphone is off while the loudspeaker plays above the vox threshold (0-255
  // of the full scale).
  const bool voxed = controls_.duplex == 1 && playingPeak_ > static_cast<int>(controls_.vox * 32767 / 255);
  // At the default vox of 128 the threshold is 128 * 32767 / 255 = 16447. A silenced frame is
  // still encoded and sent, as zeros, so the outgoing pace does not change.
  const bool silent = controls_.muted || voxed;
  const int gain = static_cast<int>(controls_.micGain);
  if (!silent)
    for (size_t i = 0; i < n; ++i) frame[i] = static_cast<int16_t>(samples[i] * gain / 255);
  backend::SetActivity(indicators_, 2, 5, backend::Peak(frame.data(), frame.size()));
  std::vector<uint8_t> coded = encoder_.Encode(frame.data());
  if (!coded.empty()) send_(std::move(coded));
  header->dwBytesRecorded = 0;
  waveInAddBuffer(in_, header, sizeof *header);
}

void CallAudio::Receive(const uint8_t* data, size_t size) {
  Frame frame;
  {
    // Decoding has its own lock, so the playback thread waits on queueLock_ only for a queue
    // update, not for the decoder.
    std::lock_guard lock(decodeLock_);
    if (!decoder_.Decode(data, size, frame)) return;
  }
  std::lock_guard lock(queueLock_);
  // Ten frames of 30 ms cap the queued delay at 300 ms.
  if (arrived_.size() == kMaxQueued) arrived_.pop_front();  // late frames give way to new ones
  arrived_.push_back(frame);
}

void CallAudio::Played(WAVEHDR* header) {
  if (!running_) return;
  auto* samples = reinterpret_cast<int16_t*>(header->lpData);
  int peak = 0;
  bool have = false;
  Frame frame;
  {
    std::lock_guard lock(queueLock_);
    // Playback waits for two frames in hand before it starts again, so clocks drifting by less than a
    // frame do not cut every other one.
    if (arrived_.empty()) {
      playing_ = false;
    } else if (arrived_.size() >= kPrebuffer) {
      playing_ = true;
    }
    // With exactly one frame queued neither branch above applies: playback under way uses it,
    // while stopped playback stays silent until a second arrives.
    if (playing_) {
      frame = arrived_.front();
      arrived_.pop_front();
      have = true;
    }
  }
  if (!have) {
    std::fill(samples, samples + G7231::kFrameSamples, int16_t{0});
  } else {
    const int volume = static_cast<int>(controls_.volume);
    for (size_t i = 0; i < frame.size(); ++i) samples[i] = static_cast<int16_t>(frame[i] * volume / 255);
    peak = backend::Peak(samples, frame.size());
  }
  // Measured after the volume is applied, so turning the loudspeaker down also makes it less
  // likely to silence the microphone.
  playingPeak_ = peak;
  backend::SetActivity(indicators_, 3, 6, peak);
  // Written back even when silent, since the next WOM_DONE depends on buffers staying in the
  // device's queue.
  waveOutWrite(out_, header, sizeof *header);
}

}  // namespace kesh
