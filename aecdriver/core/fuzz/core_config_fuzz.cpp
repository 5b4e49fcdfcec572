// The tuning values come from the registry as text, which anyone with administrator rights writes.
// Whatever the texts, loading gives finite values with no inverted pair, and echo control and the
// receive gain control then run on them without producing a non-finite number.
//
// The input is split at newlines: the n-th line is the text of the n-th value read; a line starting
// with '#' (or the input's end) leaves that value missing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "agc/receive_agc.h"
#include "core/core_config.h"
#include "core/echo_control.h"

namespace {

class LineSource final : public hwdsp::ConfigSource {
 public:
  explicit LineSource(std::string_view text) : text_(text) {}
  bool ReadText(const char*, char* buffer, size_t capacity) override {
    if (pos_ > text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (line.empty() || line[0] == '#' || capacity == 0) return false;
    const size_t n = line.size() < capacity - 1 ? line.size() : capacity - 1;
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return true;
  }
  void DebugPrint(const char*) override {}

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

void Check(float v) {
  if (!std::isfinite(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LineSource source(text);
  auto ec = std::make_unique<hwdsp::EchoControl>();
  ec->Init(&source);
  hwdsp::ReceiveAgc agc;
  agc.Init(&source);

  const hwdsp::EchoControlParams& p = ec->params();
  if (p.sgeExtGainMinGain > p.sgeExtGainMaxGain || p.sgeEcMinGain > p.sgeEcMaxGain || p.nfeSinMinNf > p.nfeSinMaxNf ||
      p.nfeRinMinNf > p.nfeRinMaxNf) {
    std::abort();
  }
  if (agc.params().minGain > agc.params().maxGain) std::abort();

  const float levels[] = {0.0f, 1.0f, 3.3e3f, 1.07e7f, 1.07e9f};
  for (int i = 0; i < 64; ++i) {
    hwdsp::EchoControlInputs in{};
    in.pr = levels[i % 5];
    in.pm = levels[(i / 5) % 5];
    in.pe = levels[(i / 2) % 5];
    in.px = levels[(i / 3) % 5];
    in.bn = levels[(i / 7) % 5];
    in.bf = 6875.0f;
    in.peakY = (i % 9) ? 0.0f : 20000.0f;
    in.peakM = (i % 9) ? 0.0f : 32767.0f;
    in.scaler = (i % 4) ? 1.0f : 10.0f;
    in.switchedGains = (i / 16) % 2;
    ec->Step(in);
    ec->LimitReceive(in.pr);
    const hwdsp::EchoControlState& s = ec->state();
    for (float v :
         {s.gx, s.gc, s.erle, s.logGx, s.nearLevel, s.maskingLevel, s.bandEchoFactor, s.mu0, s.scalerStep, s.sendFloor,
          s.recvFloor, s.notNear, ec->gains().receiveGain(), ec->gains().sendGain(), ec->gains().predictedResidual()}) {
      Check(v);
    }
    Check(agc.Update(levels[(i * 3) % 5]));
  }
  return 0;
}
