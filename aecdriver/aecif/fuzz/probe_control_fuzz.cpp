// What an outside tool may write into the probe's control block, between the canceller's calls: the
// first byte picks whether signal logging is allowed; then each step is a step code and nine words
// for the block. Whatever the words, requests are answered and cleared, the mode stays one the
// canceller runs, no audio is written unless logging is allowed, and everything is given back. Dumps
// go to a queue that runs them every few steps, as the driver's work items would, and the canceller's
// calls allocate nothing and make, dump or destroy no log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "aecif/echo_canceller.h"
#include "aecif/probe.h"
#include "host/testing/fake_host.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

ULONG* ControlBlock(hwdsp::testing::FakeHost& host) {
  for (int i = 0; i < hwdsp::kSharedBlockCount; ++i) {
    const hwdsp::SharedBlockEntry& e = host.BlockTable()[i];
    if (e.size != 0 && e.block != nullptr && e.identifier == hwframe::kProbeControlId)
      return static_cast<ULONG*>(e.block);
  }
  return nullptr;
}

std::vector<std::pair<hwframe::AecDumpWork, void*>> g_dumps;

bool QueueDump(hwframe::AecDumpWork work, void* argument) {
  g_dumps.emplace_back(work, argument);
  return true;
}

void RunDumps() {
  std::vector<std::pair<hwframe::AecDumpWork, void*>> work;
  work.swap(g_dumps);
  for (const auto& [run, argument] : work) run(argument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool loggingAllowed = (data[0] & 1) != 0;
  hwdsp::testing::FakeHost host;
  hwframe::AecSetDumpQueue(QueueDump);
  host.AddKey(hwdsp::testing::kTestKeyPath);
  host.SetSetting("AEC_Probe_Enabled", "1");
  if (loggingAllowed) host.SetSetting("AEC_Logging_Enabled", "1");
  hwframe::AecInstance* aec = nullptr;
  Check(hwframe::AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec) == 0);
  ULONG* control = ControlBlock(host);
  Check(control != nullptr);

  int16_t mic[3 * hwframe::kAecBlockLength], ref[3 * hwframe::kAecBlockLength], out[3 * hwframe::kAecBlockLength];
  for (int i = 0; i < 3 * hwframe::kAecBlockLength; ++i) {
    mic[i] = static_cast<int16_t>(i * 91 % 2000 - 1000);
    ref[i] = static_cast<int16_t>(i * 37 % 3000 - 1500);
  }
  constexpr size_t kStep = 1 + 9 * 4;
  for (size_t at = 1; at + kStep <= size && at < 1 + 64 * kStep; at += kStep) {
    const uint8_t code = data[at];
    for (int w = 0; w < 9; ++w) {
      ULONG v;
      std::memcpy(&v, data + at + 1 + 4 * w, 4);
      // Most words keep what the driver left, so that sequences of real requests come about.
      if (code & (1u << (w % 8))) control[w] = v;
    }
    const bool idle = control[0] == 0;
    // The driver reports its mode when asked for one, and when nothing at all is asked.
    const bool reportsMode = control[1] != 99 || (control[5] == 99 && control[7] == 99);
    const ULONG blocks = 1 + code % 3;
    if (code % 5 == 0) RunDumps();
    int produced = 0;
    hwdsp::testing::FakeHost::MarkAudioThread(true);
    if (code & 0x80) {
      Check(hwframe::AecProcessReceive(aec, mic, out, blocks * hwframe::kAecBlockLength, &produced) == 0);
      hwdsp::testing::FakeHost::MarkAudioThread(false);
      continue;
    }
    Check(hwframe::AecProcessSend(aec, mic, ref, out, blocks * hwframe::kAecBlockLength, &produced) == 0);
    hwdsp::testing::FakeHost::MarkAudioThread(false);
    if (!idle) continue;
    Check(control[0] == 0);
    Check(control[1] == 99 && control[5] == 99 && control[7] == 99);
    const ULONG mode = control[2];
    if (reportsMode) Check(mode == 2 || mode == 3 || mode == 4 || mode == 10);
  }
  Check(host.AudioPathAllocations() == 0 && host.AudioPathLogCalls() == 0);
  RunDumps();
  Check(hwframe::AecDestroy(aec) == 0);
  hwframe::AecSetDumpQueue(nullptr);
  if (!loggingAllowed) Check(host.Dumps().empty());
  Check(host.LiveAllocations() == 0);
  Check(host.LiveLogs() == 0);
  Check(host.LiveBlocks() == 0);
  return 0;
}
