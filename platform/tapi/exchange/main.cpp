// qzexchange: the simulated telephone exchange of one user, and its control commands.
//
//   qzexchange serve [--name N] [--log FILE] [--linger-ms N] [--stall-ms N] [--dial-digit-ms N]
//                    [--route-ms N] [--ring-on-ms N] [--ring-off-ms N] [--caller-id-ms N]
//                    [--no-answer-ms N] [--training-ms N] [--latency-ms N] [--rate BITS]
//   qzexchange status|stop [--name N]
//   qzexchange cut NUMBER [--name N]
//   qzexchange retrain NUMBER RATE [--name N]
//   qzexchange set NUMBER lift|down|dial DIGITS|tone HZ DBFS [--name N]
//   qzexchange errors NUMBER PER_MILLION [--name N]
//   qzexchange nocarrier NUMBER on|off [--name N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tapi/exchange/control.h"
#include "tapi/exchange/server.h"

namespace {

using namespace qz::exchange;

// Returns 64, the EX_USAGE status of sysexits.h, so a caller can end with return Usage() and a
// script can tell a malformed command line from a command that failed, which exits with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: qzexchange serve [--name N] [--log FILE] [--<duration>-ms N ...] [--rate BITS]\n"
               "       qzexchange status|stop [--name N]\n"
               "       qzexchange cut NUMBER [--name N]\n"
               "       qzexchange retrain NUMBER RATE [--name N]\n"
               "       qzexchange set NUMBER lift|down|dial DIGITS|tone HZ DBFS [--name N]\n"
               "       qzexchange errors NUMBER PER_MILLION [--name N]\n"
               "       qzexchange nocarrier NUMBER on|off [--name N]\n");
  return 64;
}

// Takes a decimal number of at most limit and leaves out alone on failure. Parsing must reach the
// end of the text: "12x" stops at the x and an empty text stops at its start, and both are
// refused.
bool ParseNumber(const char* text, uint64_t limit, uint64_t& out) {
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success, so an older
  // error would otherwise refuse a good number.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > limit) return false;
  out = v;
  return true;
}

// Turns the options into ServeOptions and runs the exchange until it ends; its result becomes the
// exit status. The options are checked before the log is opened, so a bad command line creates no
// file.
int Serve(const std::map<std::string, std::string>& options, const std::string& name) {
  ServeOptions o;
  o.name = name;
  // Maps each duration option to the field it sets, so a new duration needs one more row here. The
  // pointers lead into o, which must stay in place while the map is used.
  std::map<std::string, uint64_t*> durations = {
      {"--linger-ms", &o.lingerMs},
      {"--stall-ms", &o.stallMs},
      {"--dial-digit-ms", &o.timings.dialDigitMs},
      {"--route-ms", &o.timings.routeMs},
      {"--ring-on-ms", &o.timings.ringOnMs},
      {"--ring-off-ms", &o.timings.ringOffMs},
      {"--caller-id-ms", &o.timings.callerIdMs},
      {"--no-answer-ms", &o.timings.noAnswerMs},
      {"--training-ms", &o.timings.trainingMs},
      {"--latency-ms", &o.timings.latencyMs},
  };
  for (const auto& [key, value] : options) {
    // main has already taken the name, and the log is opened below.
    if (key == "--name" || key == "--log") continue;
    uint64_t v = 0;
    if (key == "--rate") {
      if (!ParseNumber(value.c_str(), 33600, v) || v < 2400) return Usage();
      o.timings.maxRate = static_cast<uint32_t>(v);
      continue;
    }
    auto it = durations.find(key);
    // A duration may be up to 24 hours, 86400000 ms. An option that is not in the map is refused
    // here instead of being ignored.
    if (it == durations.end() || !ParseNumber(value.c_str(), 24ull * 3600 * 1000, v)) return Usage();
    *it->second = v;
  }
  FILE* log = nullptr;
  if (auto it = options.find("--log"); it != options.end()) {
    log = std::fopen(it->second.c_str(), "a");
    if (!log) {
      std::perror(it->second.c_str());
      return 1;
    }
  }
  o.log = log ? log : stderr;
  int rc = qz::exchange::Serve(o);
  if (log) std::fclose(log);
  return rc;
}

// The values are TAPI's LINECALLSTATE bits, of which an end has one at a time; 0 is what the
// switchboard stores for an end that has hung up.
const char* StateName(uint32_t state) {
  switch (state) {
    case 0:
      return "-";
    case 0x1:
      return "idle";
    case 0x2:
      return "offering";
    case 0x8:
      return "dialtone";
    case 0x10:
      return "dialing";
    case 0x20:
      return "ringback";
    case 0x40:
      return "busy";
    case 0x100:
      return "connected";
    case 0x200:
      return "proceeding";
    case 0x4000:
      return "disconnected";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    // Every option takes a value, so the next word is consumed whatever it looks like; "--name" as
    // the last word is a usage error. A repeated option keeps its last value.
    if (std::strncmp(argv[i], "--", 2) == 0) {
      if (i + 1 >= argc) return Usage();
      options[argv[i]] = argv[i + 1];
      ++i;
    } else {
      words.push_back(argv[i]);
    }
  }
  const std::string name = options.count("--name") ? options["--name"] : "default";
  if (!ValidExchangeName(name)) return Usage();
  // serve must branch off before the ControlClient, which needs an exchange that is already
  // running.
  if (command == "serve") return words.empty() ? Serve(options, name) : Usage();

  ControlClient control(name);
  if (!control.Connected()) {
    std::fprintf(stderr, "qzexchange: no exchange \"%s\" is running\n", name.c_str());
    return 1;
  }
  if (command == "status" && words.empty()) {
    auto status = control.Status();
    if (!status) return 1;
    for (const auto& l : status->lines) {
      std::printf("line %s: %u client(s)%s\n", l.number.c_str(), l.clients, l.setLifted ? ", set lifted" : "");
      for (const SinkView* v : {&l.earpiece, &l.loudspeaker}) {
        std::printf("  %s: %.1f dBFS, %.1f Hz, %llu samples", v == &l.earpiece ? "earpiece" : "loudspeaker", v->levelDb,
                    v->frequency, static_cast<unsigned long long>(v->samples));
        if (!v->digits.empty()) std::printf(", digits %s", v->digits.c_str());
        for (uint32_t hz : v->tones) std::printf(", tone %u Hz", hz);
        std::printf("\n");
      }
    }
    for (const auto& c : status->calls)
      std::printf("call %u: %s (%s) -> %s (%s), %s, %u bit/s\n", c.id, c.caller.c_str(), StateName(c.callerState),
                  c.callee.empty() ? "-" : c.callee.c_str(), StateName(c.calleeState), c.dataMode ? "data" : "voice",
                  c.rate);
    return 0;
  }
  if (command == "stop" && words.empty()) return control.Stop() ? 0 : 1;
  if (command == "cut" && words.size() == 1) return control.Cut(words[0]) ? 0 : 1;
  uint64_t rate = 0;
  // Only the upper limit is checked here; the exchange refuses a rate below 2400 itself. A number
  // that does not parse falls through to the usage text at the end.
  if (command == "retrain" && words.size() == 2 && ParseNumber(words[1].c_str(), 33600, rate))
    return control.Retrain(words[0], static_cast<uint32_t>(rate)) ? 0 : 1;
  if (command == "set" && words.size() == 2 && (words[1] == "lift" || words[1] == "down"))
    return control.Set(words[0], words[1]) ? 0 : 1;
  if (command == "set" && words.size() == 3 && words[1] == "dial")
    return control.Set(words[0], "dial " + words[2]) ? 0 : 1;
  // The frequency and level go on as text, for example "tone 440 -20", and Switchboard::SetCommand
  // parses and checks them.
  if (command == "set" && words.size() == 4 && words[1] == "tone")
    return control.Set(words[0], "tone " + words[2] + " " + words[3]) ? 0 : 1;
  uint64_t perMillion = 0;
  if (command == "errors" && words.size() == 2 && ParseNumber(words[1].c_str(), 1000000, perMillion))
    return control.Errors(words[0], static_cast<uint32_t>(perMillion)) ? 0 : 1;
  if (command == "nocarrier" && words.size() == 2 && (words[1] == "on" || words[1] == "off"))
    return control.NoCarrier(words[0], words[1] == "on") ? 0 : 1;
  return Usage();
}
