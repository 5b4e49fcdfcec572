/*
 * Owns the driver's single canceller instance and carries 16-bit audio through it: a block is
 * widened into float work buffers, run through the core, rounded back and, on the send side,
 * handed to the noise reducer in place. Creation builds the core, picks a mode and then adds the
 * noise reducer, which it can do without. The processing, mode, reset and query calls check the
 * handle and then take the instance's lock, so core, reducer and probe state have one user at a
 * time. The mode is settled before a call's block loop starts, and a send call may first change it
 * at the probe's request.
 */
#include "aecif/echo_canceller.h"

#include "aecif/probe.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "aecif/block_observer.h"
#include "base/winerror.h"
#include "core/core.h"
#include "core/core_config.h"
#include "host/config_number.h"
#include "nr/noise_reducer.h"

namespace hwframe {

using hwdsp::AecCoreRecord;

namespace {

// A mark for Valid to compare, not an allocation size: AecCreate allocates sizeof(AecInstance) and
// stores this number in the instance.
constexpr DWORD kInstanceSize = 312;
constexpr char kTag[4] = {'A', '-', 'O', 'K'};
// Room for 255 characters and the closing zero.
constexpr size_t kPathRoom = 256;
const HKEY kLocalMachine = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr int kTailMs = 90;
// Each float work block: 4L + 2 bytes.
constexpr SIZE_T kWorkBlockBytes = 4 * kAecBlockLength + 2;

// Core error words, kept in the record.
constexpr int32_t kCoreErrorInit = 1001;
constexpr int32_t kCoreErrorRate = 1002;
constexpr int32_t kCoreErrorBlock = 1003;
constexpr int32_t kCoreErrorMemory = 1006;

// What Init builds behind the handle. It is placed in host memory, so FreeControl has to run its
// destructor by hand. The null and false defaults let FreeControl clean up after a creation that
// stopped at any step.
struct AecControl {
  AecCoreRecord core;
  bool coreLive = false;  // CoreInit succeeded: CoreDestroy before the memory goes
  DWORD mode = kAecModePassThrough;
  // The two gains apply where the core processes a block; the pass-through measurements take the
  // samples unscaled.
  float receiveGain = 1.0f;
  float micGain = 1.0f;
  float* mic = nullptr;
  float* sendOut = nullptr;
  float* reference = nullptr;
  float* receiveIn = nullptr;
  float* receiveOut = nullptr;
  // True when the setting asks for the probe and all its shared blocks were obtained.
  bool probeEnabled = false;
  bool loggingEnabled = false;
  bool useNoiseReducer = true;
  bool noiseReducerLogging = false;
  // The mode AecReset returns to; ApplyDefaultMode replaces it with pass-through if it cannot be
  // run.
  DWORD defaultMode = kAecModePassThrough;
  AecProbe probe;
};

}  // namespace

struct AecInstance {
  DWORD size = 0;
  char tag[4] = {};
  hwdsp::IHostMemory* memory = nullptr;
  hwdsp::IHostDebug* debug = nullptr;
  hwdsp::IHostLog* log = nullptr;
  hwdsp::IHostRegistry* registry = nullptr;
  hwdsp::IHostBlocks* blocks = nullptr;
  HKEY root = nullptr;
  char path[kPathRoom] = {};
  AecControl* control = nullptr;
  hwdsp::NoiseReducer* nr = nullptr;
  // Serialises every operation on the one core and noise reducer.
  std::mutex lock;
};

namespace {

// Driver-wide: the one instance. Guarded by its own lock; create and destroy come from filter open and
// close, which the frame serialises anyway.
std::mutex g_driverLock;
AecInstance* g_instance = nullptr;
bool g_created = false;
bool g_initialised = false;
// A test's observer of the calls; null in every other use.
std::atomic<AecBlockObserver*> g_observer{nullptr};

// Init sets control and FreeControl clears it, so the two marks alone do not make a handle usable.
bool Valid(const AecInstance* a) {
  return a != nullptr && a->size == kInstanceSize && std::memcmp(a->tag, kTag, sizeof kTag) == 0 &&
         a->control != nullptr;
}

float ReadNumber(const AecInstance& a, const char* name, float fallback) {
  return hwdsp::ReadConfigNumber(a.registry, a.path, name, fallback);
}

// A gain setting: a factor from 1/64 to 64, or the default 1 with a debug line, as the core's own
// settings are replaced (a negative, zero or huge gain would silence or wreck its direction).
float ReadGain(const AecInstance& a, const char* name) {
  const float gain = ReadNumber(a, name, 1.0f);
  // A NaN fails both comparisons and so takes the default as well.
  if (gain >= kAecGainMin && gain <= kAecGainMax) return gain;
  if (a.debug != nullptr) {
    char line[96];
    std::snprintf(line, sizeof line, "hushwell: value \"%s\" is out of range; its default is used\n", name);
    a.debug->PrintString(line);
  }
  return 1.0f;
}

// Samples keep their 16-bit scale: 1000 becomes 1000.0f, or 2000.0f with a gain of 2. Reads and
// writes one whole block of 60, whatever the caller's count.
void ToFloat(const int16_t* in, float* out, float gain) {
  for (int i = 0; i < kAecBlockLength; ++i) out[i] = static_cast<float>(in[i]) * gain;
}

void ToFloat(const int16_t* in, float* out) {
  for (int i = 0; i < kAecBlockLength; ++i) out[i] = static_cast<float>(in[i]);
}

// The noise reducer's mode from its two settings. Logging records raw near-end audio, so the noise
// reducer takes it only where its owner allowed it; refused, it stays active.
void ApplyNoiseReducerMode(AecInstance& a) {
  // Both callers make sure there is a noise reducer first.
  AecControl& c = *a.control;
  // Read from the registry on each call, so a reset picks up changes to these two settings, while
  // the gains and the default mode stay as creation read them.
  c.noiseReducerLogging = ReadNumber(a, "NR_Logging_Enabled", 0.0f) != 0.0f;
  c.useNoiseReducer = ReadNumber(a, "AEC_Use_NR_Capabilities", 1.0f) != 0.0f;
  if (!c.useNoiseReducer) c.noiseReducerLogging = false;
  // While the probe runs, logging is not asked for here; the tool can request a reducer mode
  // through the control block.
  if (!c.probeEnabled && c.useNoiseReducer && c.noiseReducerLogging &&
      hwdsp::NrControl(a.nr, hwdsp::kNrModeLogging) == hwdsp::kNrOk) {
    return;
  }
  hwdsp::NrControl(a.nr, c.useNoiseReducer ? hwdsp::kNrModeActive : hwdsp::kNrModeBypass);
}

// The caller holds the instance's lock, or, during creation, has not handed the instance out yet.
// A refused mode returns before the core is touched, so the previous mode stays in force.
HRESULT SetModeLocked(AecInstance& a, DWORD mode) {
  AecCoreRecord* core = &a.control->core;
  switch (mode) {
    case kAecModeSwitched:
      hwdsp::CoreReset(core);
      hwdsp::CoreSetSuppressionMode(core, hwdsp::kCoreSuppressSwitched);
      hwdsp::CoreEnable(core);
      break;
    case kAecModeFullDuplex:
      // No reset here, unlike the other three modes, so a change from switched to full duplex
      // keeps the core's state. A caller that wants a fresh start resets the core itself, as
      // AecReset does.
      hwdsp::CoreSetSuppressionMode(core, hwdsp::kCoreSuppressFullDuplex);
      hwdsp::CoreEnable(core);
      break;
    case kAecModePassThrough:
      hwdsp::CoreReset(core);
      hwdsp::CoreDisable(core);
      break;
    case kAecModeNoCancel:
      hwdsp::CoreReset(core);
      hwdsp::CoreSetSuppressionMode(core, hwdsp::kCoreSuppressBypass);
      hwdsp::CoreEnable(core);
      break;
    case kAecModeNotImplemented:
      return E_NOTIMPL;
    default:
      // This code is 1007, a positive number, which a sign test would take for success; results
      // have to be compared with S_OK.
      return kAecUnsupportedMode;
  }
  a.control->mode = mode;
  return S_OK;
}

// The probe's way to change the mode. It runs inside AecProcessSend, which already holds the lock;
// going through AecSetMode would lock the same std::mutex twice.
HRESULT SetModeOf(void* instance, DWORD mode) { return SetModeLocked(*static_cast<AecInstance*>(instance), mode); }

void ApplyDefaultMode(AecInstance& a) {
  // For example, a configured 12 answers E_NOTIMPL and a 5 answers 1007; both end in pass-through,
  // which is remembered so that later resets go straight there.
  if (SetModeLocked(a, a.control->defaultMode) != S_OK) {
    a.control->defaultMode = kAecModePassThrough;
    SetModeLocked(a, kAecModePassThrough);
  }
}

void FreeIf(hwdsp::IHostMemory* memory, void* block) {
  if (block != nullptr) memory->Free(block);
}

// Ends the core's life and returns all the memory the instance took but the instance itself.
void FreeControl(AecInstance& a) {
  AecControl* c = a.control;
  // AecDestroy calls this under the lock and FreeInstance calls it again; the cleared pointer
  // makes the second call do nothing.
  if (c == nullptr) return;
  hwdsp::IHostMemory* m = a.memory;
  AecCoreRecord& core = c->core;
  DestroySignalLogs(c->probe);
  // When the flag is false there is nothing to return: AllocateProbeBlocks gives back a partial
  // set itself.
  if (c->probeEnabled) FreeProbeBlocks(c->probe, a.blocks);
  // Has to come before the frees below, because the core's record still points at those blocks.
  if (c->coreLive) hwdsp::CoreDestroy(&core);
  FreeIf(m, core.state);
  FreeIf(m, core.coefficients);
  FreeIf(m, core.spectra);
  FreeIf(m, core.taps);
  FreeIf(m, core.tailTaps);
  for (float* block : {c->mic, c->sendOut, c->reference, c->receiveIn, c->receiveOut}) FreeIf(m, block);
  c->~AecControl();
  m->Free(c);
  a.control = nullptr;
}

// Frees nothing on failure: what was obtained stays in the record, and FreeControl returns it.
HRESULT CreateCore(AecInstance& a) {
  AecCoreRecord& core = a.control->core;
  hwdsp::IHostMemory* m = a.memory;
  core.state = static_cast<hwdsp::AecCore*>(m->Alloc(hwdsp::CoreStateSize(1)));
  core.spectra = static_cast<float*>(m->Alloc(hwdsp::CoreRingSize(1)));
  core.coefficients = static_cast<float*>(m->Alloc(hwdsp::CoreRingSize(1)));
  if (core.state == nullptr || core.spectra == nullptr || core.coefficients == nullptr) {
    core.errorCode = kCoreErrorMemory;
    return E_OUTOFMEMORY;
  }
  constexpr int L = kAecBlockLength;
  if (L < hwdsp::kCoreMinBlock || L > hwdsp::kCoreMaxBlock) {
    core.errorCode = kCoreErrorBlock;
    return E_INVALIDARG;
  }
  core.taps = static_cast<float*>(m->Alloc(sizeof(float) * hwdsp::CoreTapFloats(L)));
  core.tailTaps = static_cast<float*>(m->Alloc(sizeof(float) * hwdsp::CoreTailTapFloats(L)));
  if (core.taps == nullptr || core.tailTaps == nullptr) {
    core.errorCode = kCoreErrorMemory;
    return E_OUTOFMEMORY;
  }
  core.blockLength = L;
  // The tail in partitions of one block, rounded to nearest: 90 ms at 8 samples per ms is 720
  // samples, 720 / 60 is 12, and 12.5 truncates to 12. Changing the tail or the block length
  // without the core stops the build here.
  static_assert(static_cast<int>(0.5 + kTailMs * 8.0 / 60.0) == hwdsp::kCorePartitions);
  hwdsp::RegistryConfigSource source(a.registry, a.path, a.debug);
  if (hwdsp::CoreInit(&core, &source) != S_OK) {
    core.errorCode = kCoreErrorInit;
    return E_FAIL;
  }
  // Set before the next check, so that a failure there still ends the core properly.
  a.control->coreLive = true;
  if (kAecSampleRate != 8000) {
    core.errorCode = kCoreErrorRate;
    return E_INVALIDARG;
  }
  return S_OK;
}

// Any failure returns at once and leaves the partly built control for FreeInstance to take down.
HRESULT Init(AecInstance& a) {
  void* block = a.memory->Alloc(sizeof(AecControl));
  if (block == nullptr) return E_OUTOFMEMORY;
  a.control = new (block) AecControl();
  AecControl& c = *a.control;
  c.receiveGain = ReadGain(a, "AEC_Rcv_Gain");
  c.micGain = ReadGain(a, "AEC_Mic_Gain");
  c.loggingEnabled = ReadNumber(a, "AEC_Logging_Enabled", 0.0f) != 0.0f;
  // Truncated toward zero; anything outside the 32-bit range is no mode at all.
  const float mode = ReadNumber(a, "AEC_Default_Mode", 4.0f);
  // The bounds keep the cast defined. For example, 3.7 gives 3, while -1 or a NaN gives 0, which
  // SetModeLocked refuses, so the instance starts in pass-through.
  c.defaultMode = (mode >= 0.0f && mode < 4294967296.0f) ? static_cast<DWORD>(mode) : 0u;
  c.probe.loggingAllowed = c.loggingEnabled;
  // Needed before MakeSignalLogs, which does nothing without a log service.
  c.probe.signals.log = a.log;
  // The blocks are requested only if the setting is on. Failing to get them is no error: the
  // canceller runs without the probe.
  c.probeEnabled = ReadNumber(a, "AEC_Probe_Enabled", 0.0f) != 0.0f && AllocateProbeBlocks(c.probe, a.blocks);
  // Made now, whether or not the tool ever starts them: the audio path never makes one.
  if (c.loggingEnabled) MakeSignalLogs(c.probe.signals);
  for (float** w : {&c.mic, &c.sendOut, &c.reference, &c.receiveIn, &c.receiveOut}) {
    *w = static_cast<float*>(a.memory->Alloc(kWorkBlockBytes));
    if (*w == nullptr) return E_OUTOFMEMORY;
  }
  return CreateCore(a);
}

void FreeInstance(AecInstance* a) {
  // Copied out first, since the instance is destroyed before its own memory is returned.
  hwdsp::IHostMemory* m = a->memory;
  FreeControl(*a);
  if (a->nr != nullptr) hwdsp::NrDestroy(a->nr);
  a->size = 0;
  std::memset(a->tag, 0, sizeof a->tag);
  a->~AecInstance();
  m->Free(a);
}

}  // namespace

// Rounds without relying on the thread's floating-point mode, so the same input gives the same
// samples on any thread.
void AecFloatTo16(const float* in, int16_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    const float v = in[i];
    // Written as a negation so that a NaN, for which every comparison is false, is caught here and
    // does not reach the cast.
    if (!(v > -32767.0f)) {
      // Also a NaN, which has no integer.
      out[i] = v != v ? 0 : -32767;
    } else if (v >= 32767.0f) {
      out[i] = 32767;
    } else {
      // Half to even by integer steps, whatever rounding mode the thread is in: the truncation and
      // the fraction (v less its integer part) are exact.
      const int32_t whole = static_cast<int32_t>(v);
      const float fraction = v - static_cast<float>(whole);
      // In two's complement the low bit is 1 for negative odd numbers too, so ties work alike on
      // both sides of zero.
      const int32_t odd = whole & 1;
      // For example, 2.5 has whole 2, which is even, and stays 2; 3.5 has whole 3, which is odd,
      // and becomes 4; -3.5 becomes -4. The largest whole part here is 32766, so adding one still
      // fits in 16 bits.
      out[i] = static_cast<int16_t>(whole + (fraction > 0.5f) - (fraction < -0.5f) + ((fraction == 0.5f) & odd) -
                                    ((fraction == -0.5f) & odd));
    }
  }
}

HRESULT AecCreate(hwdsp::IHostMemory* services, const char* keyPath, AecInstance** instance) {
  return AecCreate(services, instance, nullptr, keyPath);
}

HRESULT AecCreate(hwdsp::IHostMemory* services, AecInstance** instance, HKEY root, const char* keyPath) {
  std::lock_guard<std::mutex> driver(g_driverLock);
  // This comes before the check of services, so an existing instance is answered even when
  // services is null, and the path given is ignored. No count is kept: one AecDestroy ends the
  // instance for all its holders.
  if (g_instance != nullptr && instance != nullptr) {
    *instance = g_instance;
    return S_OK;
  }
  if (services == nullptr || instance == nullptr) return E_FAIL;
  *instance = nullptr;

  void* block = services->Alloc(sizeof(AecInstance));
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* a = new (block) AecInstance();
  a->memory = services;
  a->debug = hwdsp::HostQuery<hwdsp::IHostDebug>(services);
  a->log = hwdsp::HostQuery<hwdsp::IHostLog>(services);
  a->registry = hwdsp::HostQuery<hwdsp::IHostRegistry>(services);
  a->blocks = hwdsp::HostQuery<hwdsp::IHostBlocks>(services);
  a->root = root != nullptr ? root : kLocalMachine;
  if (keyPath != nullptr) {
    // A length of 256 means no terminator was found within the room; the path then stays all
    // zeros, that is, empty. A shorter path is closed by the zeros already there.
    const size_t length = strnlen(keyPath, kPathRoom);
    if (length < kPathRoom) std::memcpy(a->path, keyPath, length);
  }
  a->size = kInstanceSize;
  std::memcpy(a->tag, kTag, sizeof kTag);

  // Each cause of failure, lack of memory included, reaches the caller as E_FAIL.
  if (Init(*a) != S_OK) {
    FreeInstance(a);
    return E_FAIL;
  }
  ApplyDefaultMode(*a);

  hwdsp::NoiseReducer* nr = nullptr;
  // Failure here does not fail the creation: nr stays null and the send path leaves out that step.
  const int32_t made = hwdsp::NrCreate(services, &nr, &hwdsp::kNrDefaultParams);
  if (made == hwdsp::kNrOk) {
    a->nr = nr;
    ApplyNoiseReducerMode(*a);
  } else if (nr != nullptr) {
    hwdsp::NrDestroy(nr);
  }

  // Without the probe no tool can start the logs, so recording runs from the first block. With it,
  // ProbeLoggingSwitch decides before each block.
  if (!a->control->probeEnabled && a->control->loggingEnabled) a->control->probe.loggingEnabled = true;
  *instance = a;
  g_instance = a;
  g_initialised = g_created = true;
  return S_OK;
}

HRESULT AecDestroy(AecInstance* instance) {
  std::lock_guard<std::mutex> driver(g_driverLock);
  if (!g_initialised || !Valid(instance)) return E_FAIL;
  // A queued dump works on logs and a state word that live inside this instance, so it has to end
  // before anything is freed. The queue must be able to run its work while this waits.
  AecWaitForDumps();
  {
    std::lock_guard<std::mutex> hold(instance->lock);
    AecControl& c = *instance->control;
    // With no probe there is no dump command, so what was recorded goes to its files now, before
    // the logs are destroyed.
    if (!c.probeEnabled && c.loggingEnabled) DumpSignalLogsNow(c.probe.signals);
    if (!c.probeEnabled && c.useNoiseReducer && c.noiseReducerLogging) {
      hwdsp::NrControl(instance->nr, hwdsp::kNrCmdDumpLogs);
    }
    // If the reducer does not confirm, the pointer stays and FreeInstance asks once more.
    if (instance->nr != nullptr && hwdsp::NrDestroy(instance->nr) == hwdsp::kNrOk) instance->nr = nullptr;
    FreeControl(*instance);
  }
  // The inner scope has released the instance's lock by now; destroying a std::mutex that is still
  // held is undefined.
  FreeInstance(instance);
  if (g_instance == instance) g_instance = nullptr;
  g_initialised = g_created = false;
  return S_OK;
}

// The release store pairs with the acquire loads in the calls, so a call that sees the pointer
// also sees the observer fully built.
void AecSetBlockObserver(AecBlockObserver* observer) { g_observer.store(observer, std::memory_order_release); }

HRESULT AecReset(AecInstance* instance) {
  if (!Valid(instance)) return E_FAIL;
  std::lock_guard<std::mutex> hold(instance->lock);
  if (AecBlockObserver* o = g_observer.load(std::memory_order_acquire)) o->Reset();
  AecCoreRecord& core = instance->control->core;
  core.returnLossOk = core.talkCode = core.adaptationFlag = core.lastDelayShift = 0;
  // Not left to the mode change below, because full duplex does not reset the core.
  hwdsp::CoreReset(&core);
  ApplyDefaultMode(*instance);
  if (instance->nr != nullptr && hwdsp::NrReset(instance->nr) == hwdsp::kNrOk) ApplyNoiseReducerMode(*instance);
  return S_OK;
}

HRESULT AecSetMode(AecInstance* instance, DWORD mode) {
  if (!Valid(instance)) return E_FAIL;
  std::lock_guard<std::mutex> hold(instance->lock);
  const HRESULT result = SetModeLocked(*instance, mode);
  // Refused modes are reported too, with their result.
  if (AecBlockObserver* o = g_observer.load(std::memory_order_acquire)) o->ModeSet(mode, result);
  return result;
}

HRESULT AecGetInformation(AecInstance* instance, BYTE (&record)[kAecInformationSize]) {
  if (!Valid(instance)) return E_FAIL;
  // Copied out under the lock; the caller's record is then filled without holding up the audio
  // calls.
  float levels[hwdsp::kCoreLevelCount];
  {
    std::lock_guard<std::mutex> hold(instance->lock);
    hwdsp::CoreGetLevels(&instance->control->core, levels);
  }
  const DWORD size = kAecInformationSize;
  // Bytes 0 to 3 hold the size and bytes 4 to 15 the three levels. The byte array promises no
  // alignment, hence the copies.
  std::memcpy(record, &size, sizeof size);
  std::memcpy(record + sizeof size, levels, sizeof levels);
  static_assert(sizeof size + sizeof levels == kAecInformationSize);
  return S_OK;
}

HRESULT AecProcessReceive(AecInstance* instance, const int16_t* in, int16_t* out, ULONG count, int* produced) {
  if (produced != nullptr) *produced = 0;
  if (!Valid(instance)) return E_FAIL;
  // 90 samples are refused, 120 run as two blocks, and 0 succeeds without running any.
  if (count % kAecBlockLength != 0) return E_INVALIDARG;
  if (count != 0 && (in == nullptr || out == nullptr)) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(instance->lock);
  if (AecBlockObserver* o = g_observer.load(std::memory_order_acquire)) o->Receive(in, count);
  AecControl& c = *instance->control;
  for (ULONG at = 0; at < count; at += kAecBlockLength) {
    ProbeLoggingSwitch(c.probe);
    // Logged before processing, because `out` may be the same buffer and is about to be
    // overwritten.
    WriteSignal(c.probe, kLogReceiveIn, in + at);
    if (c.mode == kAecModePassThrough) {
      ToFloat(in + at, c.receiveIn);
      hwdsp::CoreMeasureReceive(&c.core, c.receiveIn);
    } else {
      ToFloat(in + at, c.receiveIn, c.receiveGain);
      hwdsp::CoreProcessReceive(&c.core, c.receiveIn, c.receiveOut);
      AecFloatTo16(c.receiveOut, out + at, kAecBlockLength);
    }
    WriteSignal(c.probe, kLogReceiveOut, out + at);
  }
  if (produced != nullptr) *produced = c.mode == kAecModePassThrough ? 0 : 1;
  return S_OK;
}

HRESULT AecProcessSend(AecInstance* instance, const int16_t* mic, const int16_t* ref, int16_t* out, ULONG count,
                       int* produced) {
  if (produced != nullptr) *produced = 0;
  if (!Valid(instance)) return E_FAIL;
  if (count % kAecBlockLength != 0) return E_INVALIDARG;
  if (count != 0 && (mic == nullptr || ref == nullptr || out == nullptr)) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(instance->lock);
  AecControl& c = *instance->control;
  // Runs once per call, ahead of the block loop, since it may change the mode that the loop reads.
  ProbeSendCall(c.probe, {&c.core, instance->nr, &c.mode, SetModeOf, instance});
  if (AecBlockObserver* o = g_observer.load(std::memory_order_acquire)) o->Send(mic, ref, count);
  for (ULONG at = 0; at < count; at += kAecBlockLength) {
    ProbeLoggingSwitch(c.probe);
    WriteSignal(c.probe, kLogSendIn, mic + at);
    WriteSignal(c.probe, kLogSendRef, ref + at);
    // Keeps the canceller's output for the log, as the noise reducer then overwrites `out` in
    // place.
    int16_t nrIn[kAecBlockLength] = {};
    if (c.mode == kAecModePassThrough) {
      ToFloat(mic + at, c.mic);
      hwdsp::CoreMeasureSend(&c.core, c.mic);
    } else {
      ToFloat(mic + at, c.mic, c.micGain);
      // The microphone gain is not applied to the reference.
      ToFloat(ref + at, c.reference);
      hwdsp::CoreSetReference(&c.core, c.reference);
      hwdsp::CoreProcessSend(&c.core, c.mic, c.sendOut);
      hwdsp::CoreAdapt(&c.core);
      // Updates the figure on every processed block; the shared record shows it when the next send
      // call refreshes it.
      ProbeQuality(c.probe, &c.core);
      AecFloatTo16(c.sendOut, out + at, kAecBlockLength);
      std::memcpy(nrIn, out + at, sizeof nrIn);
      // A missing noise reducer leaves the block as it is.
      if (instance->nr != nullptr) hwdsp::NrProcess(instance->nr, out + at, out + at, kAecBlockLength, nullptr);
    }
    WriteMetrics(c.probe, &c.core, c.mode);
    WriteSignal(c.probe, kLogSendOut, out + at);
    WriteSignal(c.probe, kLogNrIn, c.mode == kAecModePassThrough ? out + at : nrIn);
  }
  if (produced != nullptr) *produced = c.mode == kAecModePassThrough ? 0 : 1;
  return S_OK;
}

HRESULT AecGetDelayShift(AecInstance* instance, int resetRequest, int32_t* shift) {
  if (!Valid(instance) || shift == nullptr) return E_FAIL;
  std::lock_guard<std::mutex> hold(instance->lock);
  AecCoreRecord& core = instance->control->core;
  hwdsp::CoreTrackDelay(&core, resetRequest, shift);
  // Zeros are not stored, so the record keeps the latest real move: shifts of 8, 0, 0 leave 8
  // until AecReset clears it.
  if (*shift != 0) core.lastDelayShift = *shift;
  if (AecBlockObserver* o = g_observer.load(std::memory_order_acquire)) o->DelayShift(resetRequest, *shift);
  return S_OK;
}

}  // namespace hwframe
