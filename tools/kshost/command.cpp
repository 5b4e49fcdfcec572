/*
 * Runs two recordings through the driver and writes what comes out, with a summary of the run.
 * RunCommand has Parse check the whole command line, reads both WAV files, then opens, starts,
 * pumps and stops a Session before it writes the output and measures it. Nothing touches the
 * driver until the arguments and inputs have been accepted. The summary goes to the out stream;
 * errors, warnings and progress go to err, and each kind of failure returns its own exit code.
 */
#include "command.h"

#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "kernel/clock.h"
#include "run_figures.h"
#include "session.h"
#include "wav.h"

#ifndef KSHOST_DRIVER
// The fallback of DefaultDriver, used when no readable module lies beside the program; a build can
// define its own path.
#define KSHOST_DRIVER "hushwell.sys"
#endif

namespace kshost {

namespace {

constexpr const char* kUsage =
    "usage: kshost --mic MIC.wav --speaker FAR.wav --out CLEAN.wav [--mode N] [--config NAME=VALUE ...]\n"
    "              [--driver FILE]\n"
    "  Streams MIC.wav into the driver's capture input and FAR.wav into its loudspeaker input, and writes\n"
    "  what the driver gives at its capture output to CLEAN.wav. WAV files are 16-bit mono 8000 Hz PCM.\n"
    "  --mode N             echo-canceller mode, set after the start: 2 cancelling with switched\n"
    "                       suppression, 3 full-duplex cancelling, 4 pass-through (audio untouched), 10 the\n"
    "                       filter bypassed (no echo subtracted); without --mode a run stays in the mode the\n"
    "                       driver starts in (its SETMODE setting, 3 unless set)\n"
    "  --config NAME=VALUE  a driver setting for this run: its 32-bit values as numbers (decimal or 0x hex),\n"
    "                       the others as decimal text of at most 16 characters inside what the setting\n"
    "                       holds; a name the driver does not read is refused, with the list of its names\n"
    "  --driver FILE        the driver module (default: hushwell.sys beside kshost, else the build's)\n"
    "  The summary: samples in and out; the ring's underflows, overflows and refused delay shifts; ERLE,\n"
    "  the microphone's energy over the output's for the whole run (near-end talk keeps it low). Then,\n"
    "  by the echo canceller's own talk detection over the recording in 60-sample blocks, the output set\n"
    "  against the microphone at the driver's delay: the echo reduction over the blocks where only the\n"
    "  far end talks, the level change over the blocks where the near end talks (0 dB: kept whole), and\n"
    "  the output samples that are exactly 0 after the driver's delay (muted stretches).\n"
    "  exit codes: 0 done, 1 an input refused or the output not written, 2 bad command line, 3 driver failure\n";

// Files longer than this get a progress line every so many seconds of audio.
constexpr uint64_t kProgressAbove = 30 * kSampleRate;
// A 40 s recording reports near 10, 20 and 30 s, but not at its end; one of 30 s or less reports
// nothing.
constexpr uint64_t kProgressEvery = 10 * kSampleRate;

struct Arguments {
  std::string mic, speaker, out, driver;
  std::optional<DWORD> mode;
  std::vector<std::pair<std::string, std::string>> config;
};

// Returns false in every case, so that Parse can report a problem and give up in one statement.
bool Usage(std::FILE* err, const std::string& why) {
  std::fprintf(err, "kshost: %s\n%s", why.c_str(), kUsage);
  return false;
}

// Stops at the first problem. An option given twice keeps its last value, except --config, whose
// entries add up.
bool Parse(const std::vector<std::string>& args, Arguments* a, std::FILE* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves i on to the value, so the loop's own increment then lands on the next option.
    const auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return Usage(err, arg + " needs a value");
      *into = args[++i];
      return true;
    };
    if (arg == "--mic") {
      if (!value(&a->mic)) return false;
    } else if (arg == "--speaker") {
      if (!value(&a->speaker)) return false;
    } else if (arg == "--out") {
      if (!value(&a->out)) return false;
    } else if (arg == "--driver") {
      if (!value(&a->driver)) return false;
    } else if (arg == "--mode") {
      std::string text;
      if (!value(&text)) return false;
      // Only the modes the driver has: any other ends as a usage error, not as a failed start.
      constexpr const char* kModes = "--mode takes one of the modes 2, 3, 4 and 10";
      char* end = nullptr;
      const unsigned long long m = std::strtoull(text.c_str(), &end, 10);
      // strtoull alone would let too much through: "3x" stops at the x, "-3" wraps to a huge
      // number, and an empty text gives 0. A number too large for it comes back as the largest
      // value, which the 32-bit limit refuses.
      if (text.empty() || *end || text[0] == '-' || m > 0xFFFFFFFFull) return Usage(err, kModes);
      if (m != 2 && m != 3 && m != 4 && m != 10) return Usage(err, kModes + std::string(", not ") + text);
      a->mode = static_cast<DWORD>(m);
    } else if (arg == "--config") {
      // One or more NAME=VALUE up to the next option.
      size_t taken = 0;
      // In "--config A=1 B=2 --mode 3" this takes two entries and leaves --mode for the outer
      // loop.
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        const std::string& entry = args[++i];
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) return Usage(err, "--config takes NAME=VALUE, not \"" + entry + "\"");
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c.
        std::string name = entry.substr(0, eq), text = entry.substr(eq + 1);
        // An empty answer means the setting is accepted; otherwise it is the text to show.
        // Checking here makes a bad setting a usage error before the driver is loaded.
        const std::string problem = Session::CheckConfig(name, text);
        if (!problem.empty()) return Usage(err, problem);
        a->config.emplace_back(std::move(name), std::move(text));
        ++taken;
      }
      if (!taken) return Usage(err, "--config needs NAME=VALUE");
    } else {
      return Usage(err, "unknown argument \"" + arg + "\"");
    }
  }
  // Emptiness stands for "not given", so an option passed with an empty string is refused here
  // too.
  if (a->mic.empty() || a->speaker.empty() || a->out.empty())
    return Usage(err, "--mic, --speaker and --out are needed");
  return true;
}

// Looks beside the running program, not in the current directory: /opt/bin/kshost leads to
// /opt/bin/hushwell.sys.
std::string DefaultDriver() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the string is built from the returned length.
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + "hushwell.sys";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return KSHOST_DRIVER;
}

// The cast to 32 unsigned bits matches the format, so that STATUS_INVALID_HANDLE prints as
// 0xC0000008 and not as a negative number.
int DriverFailed(std::FILE* err, const char* what, NTSTATUS status) {
  std::fprintf(err, "kshost: the driver failed to %s: status 0x%08" PRIX32 "\n", what, static_cast<uint32_t>(status));
  return kExitDriver;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  Arguments a;
  if (!Parse(args, &a, err)) return kExitUsage;
  std::vector<int16_t> mic, far;
  std::string why;
  if (!ReadWavFile(a.mic, &mic, &why)) {
    std::fprintf(err, "kshost: %s: %s\n", a.mic.c_str(), why.c_str());
    return kExitInput;
  }
  if (!ReadWavFile(a.speaker, &far, &why)) {
    std::fprintf(err, "kshost: %s: %s\n", a.speaker.c_str(), why.c_str());
    return kExitInput;
  }

  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  SessionOptions options;
  options.driverFile = a.driver.empty() ? DefaultDriver() : a.driver;
  options.config = a.config;
  options.mode = a.mode;
  // The sources and the vectors behind them are declared outside the session's block, so they
  // outlive the session that is given pointers to them.
  BufferSource micSource(mic), farSource(far);
  std::vector<int16_t> clean;
  RingEvents ring;
  {
    Session session(options);
    NTSTATUS status = session.Open(&micSource, &farSource);
    if (!NT_SUCCESS(status)) return DriverFailed(err, "open", status);
    status = session.Start();
    if (!NT_SUCCESS(status)) return DriverFailed(err, "start", status);
    // The microphone alone sets the length of the run; the loudspeaker file may be shorter or
    // longer.
    const uint64_t total = mic.size();
    uint64_t nextProgress = kProgressEvery;
    // The driver's own delay comes out first: run until as much came out as went in.
    while (session.out().size() < total) {
      const uint64_t before = session.out().size();
      session.Pump(kSampleRate / 10);
      // Ends a run that would otherwise loop forever. Both conditions are needed: a step without
      // output is normal while the driver's delay fills, so it counts as failure only once the
      // clock is 10 s past the recording's length, at 15 s for a 5 s file.
      if (session.out().size() == before && session.clock().now() > total + 10 * kSampleRate) {
        std::fprintf(err, "kshost: the driver stopped giving audio after %zu of %" PRIu64 " samples\n",
                     session.out().size(), total);
        return kExitDriver;
      }
      if (total > kProgressAbove && session.out().size() >= nextProgress && session.out().size() < total) {
        std::fprintf(err, "kshost: %.1f s of %.1f s\n", static_cast<double>(session.out().size()) / kSampleRate,
                     static_cast<double>(total) / kSampleRate);
        nextProgress += kProgressEvery;
      }
    }
    status = session.Stop();
    if (!NT_SUCCESS(status)) return DriverFailed(err, "stop", status);
    // The last step can bring more than was asked for, so the output is cut to the microphone's
    // length. The loop has ensured that at least that many samples exist.
    clean.assign(session.out().begin(), session.out().begin() + static_cast<ptrdiff_t>(total));
    session.Close();
    ring = session.ring();
  }
  if (!WriteWavFile(a.out, clean, &why)) {
    std::fprintf(err, "kshost: %s: %s\n", a.out.c_str(), why.c_str());
    return kExitInput;
  }
  // Only a warning: the output is already written, and the exit code stays 0.
  if (!ring.traced) std::fprintf(err, "kshost: the driver left no trace of its ring: underflows are not counted\n");
  const RunFigures f = MeasureRun(mic, far, clean, a.config);
  std::fprintf(out,
               "kshost: in %zu mic + %zu far samples, out %zu samples; ring %" PRIu64 " underflows, %" PRIu64
               " overflows, %" PRIu64 " shifts refused; ERLE %.1f dB\n",
               mic.size(), far.size(), clean.size(), ring.underflows, ring.overflows, ring.refusedShifts, f.erle);
  std::fprintf(out,
               "kshost: far end alone %" PRIu64 " blocks, echo reduced %.1f dB; near end %" PRIu64
               " blocks, level changed %+.1f dB; %" PRIu64 " output samples exactly 0\n",
               f.farOnlyBlocks, f.farOnlyReduction, f.nearBlocks, f.nearChange, f.zeroSamples);
  return kExitDone;
}

}  // namespace kshost
