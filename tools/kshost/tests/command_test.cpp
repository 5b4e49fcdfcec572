// The kshost command over the driver: a recording through it and back out, the summary line, the
// refusal of files of another format (by the program itself, for its exit code), command lines it
// cannot use, and settings that last for one run only.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "command.h"
#include "registry/registry.h"
#include "test_env.h"
#include "wav.h"

namespace kshost {
namespace {

std::string PathOf(const char* name) { return qztest::Root() + "/" + name; }

// The ASSERT macros need a function returning void, and a failure leaves only this helper: the
// calling test goes on and fails later for want of the file.
void Write(const char* name, const std::vector<int16_t>& samples, uint32_t rate = 8000) {
  const std::vector<uint8_t> bytes = MakeWav(samples, rate);
  std::FILE* f = std::fopen(PathOf(name).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Starts at its peak, so silence the driver puts before it stands out.
std::vector<int16_t> Tone(size_t n, double hz, double amplitude) {
  // The phase assumes 8000 samples a second whatever rate the file's header states. At 440 Hz the
  // tone is exactly 0 at samples 50, 150, 250 and so on (440 * 50 / 8000 = 2.75 periods), so zeros
  // in a recording need not be muting.
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(
        std::lround(amplitude * std::cos(6.283185307179586 * hz * static_cast<double>(i) / 8000.0)));
  return v;
}

std::string ReadAll(std::FILE* f) {
  std::string s;
  // The command leaves the position behind what it wrote, and C requires a reposition between
  // writing and reading the same stream.
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

struct Outcome {
  int code;
  std::string out, err;
};

// Runs the command inside the test process with the driver under test put in front of the
// arguments. Both streams are temporary files that vanish when closed, so their text is read
// first.
Outcome Command(std::vector<std::string> args) {
  args.insert(args.begin(), {"--driver", HUSHWELL_DRIVER});
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = RunCommand(args, out, err);
  Outcome r{code, ReadAll(out), ReadAll(err)};
  std::fclose(out);
  std::fclose(err);
  return r;
}

TEST(Command, RecordingComesThroughThePassThroughDriverWithASummary) {
  // The microphone is longer than the far end (16000 samples against 12000), so the size check
  // below shows that the output follows the microphone and does not stop with the speaker file.
  const std::vector<int16_t> mic = Tone(16000, 440.0, 8000.0);
  Write("mic.wav", mic);
  Write("far.wav", Tone(12000, 300.0, 4000.0));
  const Outcome r = Command(
      {"--mic", PathOf("mic.wav"), "--speaker", PathOf("far.wav"), "--out", PathOf("clean.wav"), "--mode", "4"});
  ASSERT_EQ(r.code, kExitDone) << r.err;
  std::vector<int16_t> clean;
  std::string error;
  ASSERT_TRUE(ReadWavFile(PathOf("clean.wav"), &clean, &error)) << error;
  ASSERT_EQ(clean.size(), mic.size());
  // Pass-through: the microphone as it came, behind whatever silence the driver leads with.
  size_t lead = 0;
  while (lead < clean.size() && clean[lead] == 0) ++lead;
  // Also guards the comparison that follows: an output of nothing but zeros would give a lead of
  // 16000 and leave an empty range, which always compares equal.
  ASSERT_LT(lead, 2000u);
  // The output has the microphone's length but starts late, so it is compared with the beginning
  // of the recording; the last `lead` microphone samples never come out.
  EXPECT_TRUE(std::equal(clean.begin() + static_cast<ptrdiff_t>(lead), clean.end(), mic.begin()))
      << "after " << lead << " leading zeros";
  // The starting values are ones the checks below would reject, so a number that was not parsed
  // cannot pass for a good result.
  unsigned long long under = 9, over = 9, refused = 9;
  double erle = 99;
  int end = 0;
  // sscanf does not count %n in its result. `end` stays 0 if the text after the last number
  // differs, and the second parse then starts at the first line again and fails.
  ASSERT_EQ(std::sscanf(r.out.c_str(),
                        "kshost: in 16000 mic + 12000 far samples, out 16000 samples; ring %llu underflows, %llu "
                        "overflows, %llu shifts refused; ERLE %lf dB\n%n",
                        &under, &over, &refused, &erle, &end),
            4)
      << r.out;
  unsigned long long farBlocks = 9, nearBlocks = 9, zeros = 9;
  double reduced = 99, changed = 99;
  int second = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + end,
                        "kshost: far end alone %llu blocks, echo reduced %lf dB; near end %llu blocks, level changed "
                        "%lf dB; %llu output samples exactly 0\n%n",
                        &farBlocks, &reduced, &nearBlocks, &changed, &zeros, &second),
            5)
      << r.out;
  // Together the two lines must use up the whole output, so an extra line printed by the command
  // fails here.
  EXPECT_EQ(static_cast<size_t>(end + second), r.out.size()) << r.out;
  // Pass-through mutes nothing: the zeros are the tone's own.
  EXPECT_EQ(zeros,
            static_cast<unsigned long long>(std::count(mic.begin(), mic.end() - static_cast<ptrdiff_t>(lead), 0)));
  // The level change is judged only when some near-end blocks were counted; without them there is
  // nothing it could have been measured on.
  if (nearBlocks != 0) {
    EXPECT_NEAR(changed, 0.0, 0.5) << "the near end comes through whole";
  }
  EXPECT_EQ(under + over, 0u) << "one clock for both sides: the ring neither runs dry nor over";
  EXPECT_EQ(refused, 0u);
  EXPECT_NEAR(erle, 0.0, 0.5) << "nothing is cancelled in pass-through";
}

TEST(Command, RefusesA16kHzFileWithAClearMessageAndExitCode) {
  // Only the header's rate makes this file unacceptable; it is otherwise 16-bit mono like the
  // others.
  Write("wide.wav", Tone(1600, 440.0, 1000.0), 16000);
  Write("far.wav", Tone(800, 300.0, 1000.0));
  // Goes through the shell and the built program, not RunCommand, so that the real exit code is
  // seen. Standard error is folded into standard output because popen passes on only the latter.
  const std::string command = std::string(KSHOST_EXE) + " --mic " + PathOf("wide.wav") + " --speaker " +
                              PathOf("far.wav") + " --out " + PathOf("clean.wav") + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) said.append(buffer, n);
  // pclose returns a wait status, not the exit code; WEXITSTATUS means something only after
  // WIFEXITED holds.
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitInput);
  EXPECT_NE(said.find("wide.wav: PCM, 1 channel, 16000 Hz, 16 bits: kshost takes 16-bit mono 8000 Hz PCM only"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::fopen(PathOf("clean.wav").c_str(), "rb"), nullptr) << "no output for a refused input";
}

TEST(Command, CommandLinesItCannotUseAreRefused) {
  Write("mic.wav", Tone(800, 440.0, 1000.0));
  // One valid file serves as both inputs, so that in each row only the argument under test is at
  // fault.
  const std::string mic = PathOf("mic.wav");
  // `says` is a fragment that must appear in the error text. Several values sit just past a limit:
  // 0x100000000 is one more than 32 bits hold, and a gain of 0 lies below 0.015625. The lower-case
  // `latency` and `nfesin.kcr` must be recognised as settings and refused for their values, not as
  // unknown names.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int code;
    const char* says;
  } const cases[] = {
      {"no output", {"--mic", mic, "--speaker", mic}, kExitUsage, "--mic, --speaker and --out are needed"},
      {"unknown", {"--mic", mic, "--speaker", mic, "--out", "x", "--loud"}, kExitUsage, "unknown argument \"--loud\""},
      {"no value", {"--mic", mic, "--speaker", mic, "--out"}, kExitUsage, "--out needs a value"},
      {"mode not a number",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--mode", "-3"},
       kExitUsage,
       "--mode takes one of the modes 2, 3, 4 and 10"},
      {"mode zero", {"--mic", mic, "--speaker", mic, "--out", "x", "--mode", "0"}, kExitUsage, "10, not 0"},
      {"mode that does not exist",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--mode", "99"},
       kExitUsage,
       "10, not 99"},
      {"config without =",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "CALLCORE"},
       kExitUsage,
       "--config takes NAME=VALUE"},
      {"32-bit value not a number",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "LATENCY=12ms"},
       kExitUsage,
       "LATENCY takes a 32-bit number"},
      {"32-bit value too big",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "latency=0x100000000"},
       kExitUsage,
       "takes a 32-bit number"},
      {"text longer than the driver reads",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "AEC_Mic_Gain=1.0000000000000000"},
       kExitUsage,
       "at most 16 characters"},
      {"a name the driver does not read",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "AEC_Mic_Gian=2"},
       kExitUsage,
       "\"AEC_Mic_Gian\" is no setting of the driver; its settings are:\n  CALLCORE SETMODE"},
      {"the list names the core's settings too",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "Latency=1", "X=1"},
       kExitUsage,
       " SgeEc.Kcr "},
      {"a gain the driver would not take",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "AEC_Mic_Gain=0"},
       kExitUsage,
       "AEC_Mic_Gain takes a value from 0.015625 to 64, not 0"},
      {"a core setting out of its range",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "nfesin.kcr=1.5"},
       kExitUsage,
       "nfesin.kcr takes a value from 0 to 1, not 1.5"},
      {"text that is no number",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--config", "AEC_Rcv_Gain=1,5"},
       kExitUsage,
       "AEC_Rcv_Gain takes a decimal number, not \"1,5\""},
      {"missing input",
       {"--mic", PathOf("none.wav"), "--speaker", mic, "--out", "x"},
       kExitInput,
       "none.wav: cannot be opened"},
      {"mode the driver does not implement",
       {"--mic", mic, "--speaker", mic, "--out", "x", "--mode", "12"},
       kExitUsage,
       "10, not 12"},
  };
  for (const Case& c : cases) {
    const Outcome r = Command(c.args);
    // Expectations, not assertions, so one failing row does not hide those after it; the label
    // tells which row it was.
    EXPECT_EQ(r.code, c.code) << c.label;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.label << ": " << r.err;
    // A refused command line prints its message to the error stream only, never a summary.
    EXPECT_TRUE(r.out.empty()) << c.label;
  }
}

TEST(Command, SettingsLastForTheRunOnly) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Put in the key before the run, so there is an earlier value to bring back. The run sets 0x200,
  // which is 512, and finding 240 afterwards shows that it was restored.
  const DWORD latency = 240;
  ASSERT_EQ(RegSetValueExA(key, "LATENCY", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&latency), 4), ERROR_SUCCESS);
  Write("mic.wav", Tone(800, 440.0, 1000.0));
  const Outcome r = Command({"--mic", PathOf("mic.wav"), "--speaker", PathOf("mic.wav"), "--out", PathOf("c.wav"),
                             "--config", "LATENCY=0x200", "AEC_Mic_Gain=0.5", "agcmaxgain=2"});
  // The run has to succeed first; a refused command line would leave the key alone and the checks
  // below would prove nothing.
  ASSERT_EQ(r.code, kExitDone) << r.err;
  // `size` goes in as the buffer's capacity and comes back as the value's length.
  DWORD type = 0, value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "LATENCY", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, latency) << "the value it found is back";
  char text[32];
  // Set again because the query above has overwritten it with the length of the 32-bit value.
  size = sizeof text;
  // This setting was not in the key before the run, so restoring means deleting it; an empty or
  // default value left behind would fail here.
  EXPECT_EQ(RegQueryValueExA(key, "AEC_Mic_Gain", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(key, "UNILOGSIZE", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

}  // namespace
}  // namespace kshost
