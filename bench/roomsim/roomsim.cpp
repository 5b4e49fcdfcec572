// Room simulation: runs the echo canceller through the simulated rooms (far-end single talk with noise
// and with speech, double talk, an echo-path change, a misplaced bulk delay) and reports ERLE over time,
// the time to 20 dB, near-end attenuation in double talk, delay shifts and CPU time per 60-sample block.
// Each scenario runs three times: the adaptive filter alone, the whole core with its gain management
// off (linear ERLE), and the core with its default settings followed by the noise reducer. The noise
// reducer's attenuation of stationary noise is measured on its own. Writes roomsim.csv (every run) and
// roomsim.svg (the linear ERLE over time) into the output folder.
//
// Usage: aec_roomsim [--out DIR] [--far-speech FILE] [--near-speech FILE] [--seconds S], S from 4 to 600.
// A bad argument ends it with code 2; a speech file that cannot be read or an output folder that cannot
// be written, with code 1, before any run.
// ERLE is left out (nan) in windows where the echo is within 10 dB of the sensor noise.
// Speech files are raw signed 16-bit little-endian mono at 8000 Hz (bench/roomsim/run.sh makes them).
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/adaptive_filter.h"
#include "core/delay_tracker.h"
#include "sim_core.h"
#include "svg_plot.h"
#include "testing/room.h"

namespace {

namespace room = hwdsp::room;
using room::kBlock;
using room::kRate;

constexpr double kWindowSeconds = 0.25;
constexpr int kWindow = static_cast<int>(kWindowSeconds * kRate);
// Ten minutes at most from a speech file.
constexpr size_t kMaxSpeechSamples = 10u * 60u * kRate;

// What the simulation drives: a receive block in, the played block out; a send block with its reference.
class Canceller {
 public:
  virtual ~Canceller() = default;
  virtual void Receive(const int16_t* in, int16_t* out) = 0;
  virtual void Send(const int16_t* mic, const int16_t* ref, int16_t* out) = 0;
  // After each send block: the shift for the reference (0 for none).
  virtual int DelayShift() = 0;
};

// The linear part alone: the adaptive filter at its start step, adapting whenever the reference is not
// silent, with the delay tracker fed a smoothed ERLE.
class LinearCanceller : public Canceller {
 public:
  LinearCanceller() {
    filter_.Init(kBlock, stores_->view());
    tracker_.Init({});
  }
  void Receive(const int16_t* in, int16_t* out) override { std::memcpy(out, in, sizeof(int16_t) * kBlock); }
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out) override {
    float x[kBlock], m[kBlock];
    px_ = pm_ = pe_ = 0;
    for (int i = 0; i < kBlock; ++i) {
      x[i] = ref[i];
      m[i] = mic[i];
      px_ += x[i] * x[i];
      pm_ += m[i] * m[i];
    }
    filter_.Filter(x, m, false);
    for (int i = 0; i < kBlock; ++i) pe_ += filter_.error()[i] * filter_.error()[i];
    pm_ /= kBlock;
    pe_ /= kBlock;
    room::RoundTo16(filter_.error(), out, kBlock);
    filter_.SetAdaptation(px_ > 0);
    filter_.Adapt();
  }
  int DelayShift() override {
    pmSmooth_ = 0.9f * pmSmooth_ + 0.1f * pm_;
    peSmooth_ = 0.9f * peSmooth_ + 0.1f * pe_;
    const float erle = std::log10((pmSmooth_ + 1.0f) / (peSmooth_ + 1.0f));
    const hwdsp::DelayDecision d =
        tracker_.Track({px_ > 0, pm_, pe_, erle}, filter_.taps(), hwdsp::BlockFilter::kMaxTaps, false);
    if (d.restart) filter_.RequestReset();
    return d.shift;
  }

 private:
  std::unique_ptr<hwdsp::FilterStoreArrays> stores_ = std::make_unique<hwdsp::FilterStoreArrays>();
  hwdsp::BlockFilter filter_;
  hwdsp::DelayTracker tracker_;
  float px_ = 0, pm_ = 0, pe_ = 0, pmSmooth_ = 0, peSmooth_ = 0;
};

// The whole core (and the noise reducer after it when asked), as the interface drives them.
class CoreCanceller : public Canceller {
 public:
  CoreCanceller(const std::map<std::string, std::string>& settings, bool withNoiseReducer)
      : unit_(settings, withNoiseReducer) {}
  bool ok() const { return unit_.ok(); }
  void Receive(const int16_t* in, int16_t* out) override { unit_.Receive(in, out); }
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out) override { unit_.Send(mic, ref, out); }
  int DelayShift() override { return unit_.DelayShift(); }

 private:
  roomsim::CoreUnit unit_;
};

enum class Kind { kFilter, kCoreLinear, kCoreDefault };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kFilter:
      return "linear filter alone (start step, adapting while the reference is active)";
    case Kind::kCoreLinear:
      return "core with gain management, silence detection and receive gain control off (linear ERLE)";
    case Kind::kCoreDefault:
      return "core with default settings, noise reducer after it";
  }
  return "";
}

std::unique_ptr<Canceller> MakeCanceller(Kind k) {
  if (k == Kind::kFilter) return std::make_unique<LinearCanceller>();
  std::map<std::string, std::string> settings;
  if (k == Kind::kCoreLinear) {
    settings = {{"EnableGainManagement", "0"}, {"DoSilenceDetection", "0"}, {"EnableAgc", "0"}};
  }
  auto c = std::make_unique<CoreCanceller>(settings, k == Kind::kCoreDefault);
  if (!c->ok()) {
    std::fprintf(stderr, "roomsim: the core could not be created\n");
    std::exit(1);
  }
  return c;
}

struct Scenario {
  std::string name;
  room::RoomConfig room;
  const std::vector<int16_t>* farSpeech = nullptr;   // replaces the room's far end when set
  const std::vector<int16_t>* nearSpeech = nullptr;  // added at the microphone from nearStart on
  double nearStart = -1;                             // seconds; < 0: no near end
  double nearLevelDbfs = -26;
  double pathChange = -1;  // seconds; < 0: none
};

struct Result {
  std::string name;
  std::vector<double> erle;      // per window: microphone over output
  std::vector<double> echoErle;  // per window: echo over the output's echo part
  double timeTo20 = -1;
  double recoveryTo20 = -1;    // after the path change or the delay shift, seconds
  double nearAttenuation = 0;  // dB, over the near-end windows
  std::vector<std::pair<double, int>> shifts;
  double microsPerBlock = 0;
};

// False, with the reason said, when the file cannot be read or holds no sample.
bool LoadRaw16(const std::string& path, std::vector<int16_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "roomsim: cannot open %s\n", path.c_str());
    return false;
  }
  unsigned char pair[2];
  while (out->size() < kMaxSpeechSamples && in.read(reinterpret_cast<char*>(pair), 2)) {
    out->push_back(static_cast<int16_t>(static_cast<uint16_t>(pair[0] | (pair[1] << 8))));
  }
  if (in.bad()) {
    std::fprintf(stderr, "roomsim: cannot read %s\n", path.c_str());
    return false;
  }
  if (out->empty()) {
    std::fprintf(stderr, "roomsim: %s holds no 16-bit sample\n", path.c_str());
    return false;
  }
  if (out->size() == kMaxSpeechSamples) std::fprintf(stderr, "roomsim: %s cut to ten minutes\n", path.c_str());
  return true;
}

// Makes (or empties) an output file before any run, so that a folder that cannot be written ends the
// program at once and not after the report.
bool CanWrite(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "roomsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fclose(f);
  return true;
}

// Scales speech so that its RMS over the louder half of its 30 ms frames is at `dbfs`.
std::vector<float> ScaleSpeech(const std::vector<int16_t>& s, double dbfs) {
  std::vector<double> frames;
  const int frame = 240;
  for (size_t i = 0; i + frame <= s.size(); i += frame) {
    double p = 0;
    for (int j = 0; j < frame; ++j) p += static_cast<double>(s[i + j]) * s[i + j];
    frames.push_back(p / frame);
  }
  std::vector<double> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  double active = 0;
  for (size_t i = sorted.size() / 2; i < sorted.size(); ++i) active += sorted[i];
  active /= std::max<size_t>(1, sorted.size() - sorted.size() / 2);
  const double gain = active > 0 ? room::DbfsToRms(dbfs) / std::sqrt(active) : 0.0;
  std::vector<float> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i] * gain);
  return out;
}

Result Run(const Scenario& sc, double seconds, Kind kind) {
  Result r;
  r.name = sc.name;
  room::Room rm(sc.room);
  std::unique_ptr<Canceller> cancellerPtr = MakeCanceller(kind);
  Canceller& canceller = *cancellerPtr;
  std::vector<float> far, nearS;
  if (sc.farSpeech != nullptr) far = ScaleSpeech(*sc.farSpeech, sc.room.farLevelDbfs);
  if (sc.nearSpeech != nullptr) nearS = ScaleSpeech(*sc.nearSpeech, sc.nearLevelDbfs);
  room::SignalSource nearNoise(room::Source::kSpeechLike, sc.nearLevelDbfs, sc.room.seed + 7);

  const int blocks = static_cast<int>(std::ceil(seconds * kRate / kBlock));
  double m2 = 0, o2 = 0, e2 = 0, re2 = 0, n2 = 0, nearIn = 0, nearOut = 0;
  int filled = 0;
  size_t farPos = 0, nearPos = 0;
  std::chrono::steady_clock::duration busy{};
  double eventAt = -1;  // the path change or the last delay shift
  for (int b = 0; b < blocks; ++b) {
    const double t = static_cast<double>(b) * kBlock / kRate;
    if (sc.pathChange >= 0 && t >= sc.pathChange && t - sc.pathChange < static_cast<double>(kBlock) / kRate) {
      room::EchoPathSpec second = sc.room.path;
      second.seed = sc.room.path.seed + 1000;
      rm.SetPath(second);
      eventAt = t;
    }
    int16_t in[kBlock], played[kBlock], mic[kBlock], ref[kBlock], out[kBlock];
    if (!far.empty()) {
      float f[kBlock];
      for (int i = 0; i < kBlock; ++i) f[i] = far[(farPos++) % far.size()];
      room::RoundTo16(f, in, kBlock);
    } else {
      rm.NextFarEnd(in);
    }
    const auto start = std::chrono::steady_clock::now();
    canceller.Receive(in, played);
    busy += std::chrono::steady_clock::now() - start;
    rm.Play(played, mic, ref);
    float nearBlock[kBlock] = {};
    const bool talking = sc.nearStart >= 0 && t >= sc.nearStart;
    if (talking) {
      if (!nearS.empty()) {
        for (int i = 0; i < kBlock; ++i) nearBlock[i] = nearS[(nearPos++) % nearS.size()];
      } else {
        nearNoise.Next(nearBlock, kBlock);
      }
      for (int i = 0; i < kBlock; ++i) {
        const double v = std::nearbyint(mic[i] + static_cast<double>(nearBlock[i]));
        mic[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
    }
    const auto start2 = std::chrono::steady_clock::now();
    canceller.Send(mic, ref, out);
    const int shift = canceller.DelayShift();
    busy += std::chrono::steady_clock::now() - start2;
    if (shift != 0) {
      rm.ShiftReference(shift);
      r.shifts.emplace_back(t, shift);
      eventAt = t;
      r.recoveryTo20 = -1;
    }
    for (int i = 0; i < kBlock; ++i) {
      const double echo = rm.echo()[i];
      const double residual = out[i] - nearBlock[i] - rm.noise()[i];
      m2 += static_cast<double>(mic[i]) * mic[i];
      o2 += static_cast<double>(out[i]) * out[i];
      e2 += echo * echo;
      re2 += residual * residual;
      n2 += static_cast<double>(rm.noise()[i]) * rm.noise()[i];
      if (talking) {
        nearIn += static_cast<double>(nearBlock[i]) * nearBlock[i];
        nearOut += static_cast<double>(out[i]) * out[i];
      }
      if (++filled == kWindow) {
        // One unit of energy per window on both sides (about -93 dBFS), so a muted output reads as a large
        // finite figure rather than the floor of the arithmetic.
        // A window whose echo is within 10 dB of the sensor noise (a pause in far-end speech) has no ERLE.
        const bool echoAudible = e2 > 10.0 * n2;
        r.erle.push_back(echoAudible ? room::PowerRatioDb(m2 + 1.0, o2 + 1.0) : NAN);
        r.echoErle.push_back(echoAudible ? room::PowerRatioDb(e2 + 1.0, re2 + 1.0) : NAN);
        const double end = static_cast<double>(r.erle.size()) * kWindowSeconds;
        if (r.timeTo20 < 0 && r.erle.back() >= 20.0) r.timeTo20 = end;
        if (eventAt >= 0 && r.recoveryTo20 < 0 && end > eventAt + kWindowSeconds && r.erle.back() >= 20.0) {
          r.recoveryTo20 = end - eventAt;
        }
        m2 = o2 = e2 = re2 = n2 = 0;
        filled = 0;
      }
    }
  }
  r.nearAttenuation = nearIn > 0 ? room::PowerRatioDb(nearIn, nearOut) : 0.0;
  r.microsPerBlock = std::chrono::duration<double, std::micro>(busy).count() / blocks;
  return r;
}

double At(const std::vector<double>& v, double seconds) {
  const long i = std::lround(seconds / kWindowSeconds) - 1;
  return (i >= 0 && i < static_cast<long>(v.size())) ? v[static_cast<size_t>(i)] : NAN;
}

}  // namespace

double LastValue(const std::vector<double>& v) {
  for (size_t i = v.size(); i-- > 0;) {
    if (!std::isnan(v[i])) return v[i];
  }
  return NAN;
}

void PrintTable(Kind kind, const std::vector<Result>& results, double seconds) {
  const double half = seconds / 2;
  std::printf("\n%s\n", KindName(kind));
  std::printf("%-20s %9s %9s %9s %9s %9s %11s\n", "scenario", "t(20dB)", "1.5s", "5s", "mid", "end", "us/block");
  for (const Result& r : results) {
    std::printf("%-20s %9.2f %9.1f %9.1f %9.1f %9.1f %11.2f\n", r.name.c_str(), r.timeTo20, At(r.erle, 1.5),
                At(r.erle, 5.0), At(r.erle, half), At(r.erle, seconds), r.microsPerBlock);
    if (r.erle.size() > 4 && std::isnan(At(r.erle, seconds))) {
      std::printf("  (end: far end silent in the last window; last ERLE %.1f dB)\n", LastValue(r.erle));
    }
    if (r.nearAttenuation != 0.0) {
      std::printf("  double talk: output %.1f dB below the near-end input (residual echo included)\n",
                  r.nearAttenuation);
    }
    for (const auto& [t, s] : r.shifts) std::printf("  delay shift %+d at %.2f s\n", s, t);
    if (r.name == "echo path change" || !r.shifts.empty()) {
      std::printf("  back to 20 dB %.2f s after the %s\n", r.recoveryTo20,
                  r.shifts.empty() ? "path change" : "last shift");
    }
  }
}

// The noise reducer alone on stationary white noise: attenuation over the last two of five seconds.
void PrintNoiseReducer() {
  std::printf("\nnoise reducer on stationary white noise (last 2 of 5 s):\n");
  for (double level : {-30.0, -40.0, -50.0}) {
    roomsim::NoiseReducerUnit nr;
    if (!nr.ok()) {
      std::printf("  the noise reducer could not be created\n");
      return;
    }
    room::SignalSource noise(room::Source::kWhite, level, 3);
    double in = 0, out = 0;
    const int blocks = 5 * kRate / kBlock;
    for (int b = 0; b < blocks; ++b) {
      float x[kBlock];
      int16_t s[kBlock];
      noise.Next(x, kBlock);
      room::RoundTo16(x, s, kBlock);
      double pin = 0;
      for (int16_t v : s) pin += static_cast<double>(v) * v;
      nr.Process(s, kBlock);
      if (b >= blocks - 2 * kRate / kBlock) {
        in += pin;
        for (int16_t v : s) out += static_cast<double>(v) * v;
      }
    }
    std::printf("  %.0f dBFS: %.1f dB attenuation\n", level, room::PowerRatioDb(in, out));
  }
}

int main(int argc, char** argv) {
  std::string outDir = ".", farPath, nearPath;
  double seconds = 20.0;
  const auto usage = [&](const std::string& why) {
    std::fprintf(stderr,
                 "roomsim: %s\nusage: %s [--out DIR] [--far-speech FILE] [--near-speech FILE] [--seconds S]\n"
                 "  S from 4 to 600 (default 20); speech files are raw signed 16-bit mono 8000 Hz\n",
                 why.c_str(), argv[0]);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool known = a == "--out" || a == "--far-speech" || a == "--near-speech" || a == "--seconds";
    if (!known) return usage("unknown argument \"" + a + "\"");
    if (i + 1 >= argc) return usage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--out") {
      outDir = v;
    } else if (a == "--far-speech") {
      farPath = v;
    } else if (a == "--near-speech") {
      nearPath = v;
    } else {
      char* end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(s) || s < 4.0 || s > 600.0)
        return usage("--seconds takes a number of seconds from 4 to 600, not \"" + v + "\"");
      seconds = s;
    }
  }
  std::vector<int16_t> farSpeech, nearSpeech;
  if (!farPath.empty() && !LoadRaw16(farPath, &farSpeech)) return 1;
  if (!nearPath.empty() && !LoadRaw16(nearPath, &nearSpeech)) return 1;
  const std::string csv = outDir + "/roomsim.csv";
  const std::string svg = outDir + "/roomsim.svg";
  if (!CanWrite(csv) || !CanWrite(svg)) return 1;

  const double half = seconds / 2;
  std::vector<Scenario> scenarios;
  scenarios.push_back({"white single talk", {}});
  if (!farSpeech.empty()) {
    Scenario s{"speech single talk", {}};
    s.farSpeech = &farSpeech;
    scenarios.push_back(s);
  }
  {
    Scenario s{"double talk", {}};
    s.nearStart = half;
    if (!nearSpeech.empty()) s.nearSpeech = &nearSpeech;
    scenarios.push_back(s);
  }
  {
    Scenario s{"echo path change", {}};
    s.pathChange = half;
    scenarios.push_back(s);
  }
  {
    Scenario s{"bulk delay 200", {}};
    s.room.path.bulkDelay = 200;
    scenarios.push_back(s);
  }

  const Kind kinds[] = {Kind::kFilter, Kind::kCoreLinear, Kind::kCoreDefault};
  const char* const kindTags[] = {"filter", "core linear", "core default"};
  std::vector<std::vector<Result>> all;
  for (Kind kind : kinds) {
    std::vector<Result> results;
    for (const Scenario& s : scenarios) results.push_back(Run(s, seconds, kind));
    PrintTable(kind, results, seconds);
    all.push_back(std::move(results));
  }
  PrintNoiseReducer();
  if (!all[2].empty()) {
    std::printf("\nCPU per 60-sample block, core and noise reducer: %.2f us (%.0fx faster than real time)\n",
                all[2][0].microsPerBlock, 7500.0 / std::max(1e-3, all[2][0].microsPerBlock));
  }

  std::FILE* f = std::fopen(csv.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "roomsim: cannot write %s\n", csv.c_str());
    return 1;
  }
  std::fprintf(f, "time_s");
  for (size_t k = 0; k < all.size(); ++k) {
    for (const Result& r : all[k]) {
      std::fprintf(f, ",%s: %s erle_db,%s: %s echo_erle_db", kindTags[k], r.name.c_str(), kindTags[k], r.name.c_str());
    }
  }
  std::fprintf(f, "\n");
  for (size_t i = 0; i < all[0][0].erle.size(); ++i) {
    std::fprintf(f, "%.2f", static_cast<double>(i + 1) * kWindowSeconds);
    for (const auto& results : all) {
      for (const Result& r : results) std::fprintf(f, ",%.2f,%.2f", r.erle[i], r.echoErle[i]);
    }
    std::fprintf(f, "\n");
  }
  std::fclose(f);

  // The plot: the core's linear ERLE in every scenario, and the filter alone on white noise for reference.
  std::vector<roomsim::Series> series;
  auto add = [&](const Result& r, const std::string& name) {
    roomsim::Series s{name, {}, r.erle};
    for (size_t i = 0; i < r.erle.size(); ++i) s.x.push_back(static_cast<double>(i + 1) * kWindowSeconds);
    series.push_back(std::move(s));
  };
  for (const Result& r : all[1]) add(r, "core: " + r.name);
  add(all[0][0], "filter alone: " + all[0][0].name);
  roomsim::PlotAxes axes{"Linear ERLE over time (gain management off; microphone over output, 0.25 s windows)",
                         "time (s)",
                         "ERLE (dB)",
                         seconds,
                         -10.0,
                         50.0,
                         2.0,
                         10.0};
  if (!roomsim::WriteSvgPlot(svg, axes, series)) {
    std::fprintf(stderr, "roomsim: cannot write %s\n", svg.c_str());
    return 1;
  }
  std::printf("wrote %s and %s\n", csv.c_str(), svg.c_str());
  return 0;
}
