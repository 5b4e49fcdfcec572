// Costs of the kernel-streaming library on the paths a filter takes per request: a property get
// through the set tables, the probe of a one-frame stream request with its MDL, and a request through
// a cancelable queue. Each prints its ratio (over_floor) to a floor beside it: a search of the same two
// tables by GUID and id with the handler called through its pointer, a malloc and free of an MDL-sized
// block after a bounds check, a spin-locked list push and pop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>

#include "kernelmode/ks/ks.h"
#include "support/bench_timing.h"

namespace {

NTSTATUS GetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
  *static_cast<PKSSTATE>(data) = KSSTATE_RUN;
  irp->IoStatus.Information = sizeof(KSSTATE);
  return STATUS_SUCCESS;
}
const KSPROPERTY_ITEM kItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_STATE, GetState, sizeof(KSPROPERTY), sizeof(KSSTATE), nullptr, nullptr,
                           0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, GetState, sizeof(KSPROPERTY), 24, nullptr, nullptr,
                           0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kSets[] = {DEFINE_KSPROPERTY_SET(&KSPROPSETID_Stream, 0, nullptr),
                                DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, 2, kItems)};

PIRP NewRequest(ULONG code) {
  PIRP irp = IoAllocateIrp(2, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  IoSetNextIrpStackLocation(irp);
  return irp;
}

void BM_PropertyGet(benchmark::State& state) {
  PIRP irp = NewRequest(IOCTL_KS_PROPERTY);
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  KSSTATE answer;
  auto& io = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  io.Type3InputBuffer = &p;
  io.InputBufferLength = sizeof(p);
  io.OutputBufferLength = sizeof(answer);
  irp->UserBuffer = &answer;
  qzbench::RunOverFloor(
      state, [&] { benchmark::DoNotOptimize(KsPropertyHandler(irp, 2, kSets)); },
      [&] {
        for (const KSPROPERTY_SET& set : kSets) {
          if (std::memcmp(set.Set, &p.Set, sizeof(GUID)) != 0) continue;
          for (ULONG i = 0; i < set.PropertiesCount; ++i)
            if (set.PropertyItem[i].PropertyId == p.Id)
              benchmark::DoNotOptimize(set.PropertyItem[i].GetPropertyHandler(irp, &p, &answer));
        }
      });
  IoFreeIrp(irp);
}
BENCHMARK(BM_PropertyGet);

void BM_StreamProbeOneFrame(benchmark::State& state) {
  static BYTE frame[480];
  KSSTREAM_HEADER header{};
  header.Size = sizeof(header);
  header.FrameExtent = sizeof(frame);
  header.DataUsed = sizeof(frame);
  header.Data = frame;
  PIRP irp = NewRequest(IOCTL_KS_WRITE_STREAM);
  IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength = sizeof(header);
  irp->UserBuffer = &header;
  qzbench::RunOverFloor(
      state,
      [&] {
        benchmark::DoNotOptimize(KsProbeStreamIrp(
            irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK | KSPROBE_SYSTEMADDRESS,
            sizeof(KSSTREAM_HEADER)));
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = nullptr;
      },
      [&] {
        const auto* h = static_cast<const KSSTREAM_HEADER*>(irp->UserBuffer);
        if (h->Size == sizeof(KSSTREAM_HEADER) && h->DataUsed <= h->FrameExtent) {
          void* mdl = std::malloc(sizeof(MDL));
          benchmark::DoNotOptimize(mdl);
          std::free(mdl);
        }
      });
  IoFreeIrp(irp);
}
BENCHMARK(BM_StreamProbeOneFrame);

void BM_CancelableQueueInAndOut(benchmark::State& state) {
  LIST_ENTRY head;
  InitializeListHead(&head);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  PIRP irp = NewRequest(IOCTL_KS_WRITE_STREAM);
  std::atomic_flag flag;
  LIST_ENTRY floorHead;
  InitializeListHead(&floorHead);
  LIST_ENTRY entry;
  auto locked = [&](auto f) {
    while (flag.test_and_set(std::memory_order_acquire)) {
    }
    f();
    flag.clear(std::memory_order_release);
  };
  qzbench::RunOverFloor(
      state,
      [&] {
        KsAddIrpToCancelableQueue(&head, &lock, irp, KsListEntryTail, nullptr);
        benchmark::DoNotOptimize(KsRemoveIrpFromCancelableQueue(&head, &lock, KsListEntryHead, KsAcquireAndRemove));
      },
      [&] {
        locked([&] { InsertTailList(&floorHead, &entry); });
        locked([&] { benchmark::DoNotOptimize(RemoveHeadList(&floorHead)); });
      });
  IoFreeIrp(irp);
}
BENCHMARK(BM_CancelableQueueInAndOut);

}  // namespace
