// The test signals of the loudspeaker path and the one-second timer that takes a tool's commands
// from the test block.
#include <span>

#include "frame/diag_state.h"

namespace hwframe {

namespace {

constexpr ULONG kBurstPeriodMask = 0xFFF;
constexpr int kBurstPeriod = 15;
constexpr int kBurstHigh = 7;  // samples at +A in each period, the rest at -A
// Near full scale on the loudspeaker: a measurement signal, sent only when INJECTCOUNT or the test
// block's command 1 (which needs IOTIMER) asks for it.
constexpr SHORT kBurstLoud = 32000;
constexpr SHORT kBurstSoft = 8000;

// The driver's built-in wave table: it holds no samples.
constexpr std::span<const SHORT> kWaveTable{};

ULONG InjectCount(AecDeviceExtension* device) {
  return __atomic_load_n(&device->settings.injectCount, __ATOMIC_ACQUIRE);
}

void SetInjectCount(AecDeviceExtension* device, ULONG value) {
  __atomic_store_n(&device->settings.injectCount, value, __ATOMIC_RELEASE);
}

}  // namespace

void DiagInjectWave(AecDeviceExtension* device, SHORT* block, ULONG count) {
  DiagState* d = DiagOf(device);
  if (d == nullptr || block == nullptr || kWaveTable.empty()) return;
  const LONG playWave = static_cast<LONG>(device->settings.playWave);
  if (playWave <= 0) return;
  const SHORT gain = static_cast<SHORT>(playWave & 0xFFFF);
  for (ULONG i = 0; i < count; ++i) {
    block[i] = static_cast<SHORT>(gain * kWaveTable[d->wavePosition]);
    d->wavePosition = (d->wavePosition + 1) % kWaveTable.size();
  }
}

void DiagInjectBurst(AecDeviceExtension* device, SHORT* block, ULONG count) {
  DiagState* d = DiagOf(device);
  if (d == nullptr || block == nullptr) return;
  const ULONG inject = InjectCount(device);
  if (inject == 0) return;
  const ULONG period = inject & kBurstPeriodMask;
  bool burst = period == 1;
  bool silence = false;
  SHORT amplitude = 0;
  KIRQL old;
  KeAcquireSpinLock(&d->burstLock, &old);
  if (!burst) {
    if (d->countdown > 0) {
      --d->countdown;
      silence = (inject & ~kBurstPeriodMask) != 0;
    } else {
      burst = true;
      d->countdown = period;
    }
  }
  if (burst) amplitude = d->burstCounter++ % 4 == 0 ? kBurstLoud : kBurstSoft;
  KeReleaseSpinLock(&d->burstLock, old);
  if (burst) {
    for (ULONG i = 0; i < count; ++i) {
      block[i] = (i % kBurstPeriod) < kBurstHigh ? amplitude : static_cast<SHORT>(-amplitude);
    }
  } else if (silence) {
    for (ULONG i = 0; i < count; ++i) block[i] = 0;
  }
}

void DiagRenderRun(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr) return;
  KIRQL old;
  KeAcquireSpinLock(&d->burstLock, &old);
  d->countdown = 0;
  d->burstCounter = 0;
  KeReleaseSpinLock(&d->burstLock, old);
}

void DiagTimer(AecDeviceExtension* device) {
  DiagState* d = DiagOf(device);
  if (d == nullptr || d->testBlock == nullptr) return;
  ULONG* block = d->testBlock;
  // One command per tick: a tool that runs ahead is caught up one second at a time.
  const ULONG acknowledged = LoadWord(block, kTestWordAcknowledged);
  if (LoadWord(block, kTestWordRequest) == acknowledged) return;
  StoreWord(block, kTestWordAcknowledged, acknowledged + 1);
  switch (LoadWord(block, kTestWordCommand)) {
    case 1: {
      DiagResetCorrelation(*d);
      SetInjectCount(device, kBurstInjectCount);
      KIRQL old;
      KeAcquireSpinLock(&d->burstLock, &old);
      d->countdown = 0;
      d->burstCounter = 0;
      KeReleaseSpinLock(&d->burstLock, old);
      StoreWord(block, kTestWordResult, 0);
      break;
    }
    case 2:
      SetInjectCount(device, 0);
      StoreWord(block, kTestWordResult, 0);
      break;
    default:
      StoreWord(block, kTestWordResult, 1);
      break;
  }
  StoreWord(block, kTestWordCarriedOut, LoadWord(block, kTestWordCarriedOut) + 1);
  StoreWord(block, kTestWordFlags, LoadWord(block, kTestWordFlags) & ~0xFFu);
}

}  // namespace hwframe
