// Costs of the kernel-streaming library on the paths a filter takes per request: a property get
// through the set tables, the probe of a one-frame stream request with its MDL, and a request through
// a cancelable queue.
#include <benchmark/benchmark.h>

#include "kernelmode/ks/ks.h"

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
  for (auto _ : state) benchmark::DoNotOptimize(KsPropertyHandler(irp, 2, kSets));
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
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KsProbeStreamIrp(irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK | KSPROBE_SYSTEMADDRESS,
                         sizeof(KSSTREAM_HEADER)));
    IoFreeMdl(irp->MdlAddress);
    irp->MdlAddress = nullptr;
  }
  IoFreeIrp(irp);
}
BENCHMARK(BM_StreamProbeOneFrame);

void BM_CancelableQueueInAndOut(benchmark::State& state) {
  LIST_ENTRY head;
  InitializeListHead(&head);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  PIRP irp = NewRequest(IOCTL_KS_WRITE_STREAM);
  for (auto _ : state) {
    KsAddIrpToCancelableQueue(&head, &lock, irp, KsListEntryTail, nullptr);
    benchmark::DoNotOptimize(KsRemoveIrpFromCancelableQueue(&head, &lock, KsListEntryHead, KsAcquireAndRemove));
  }
  IoFreeIrp(irp);
}
BENCHMARK(BM_CancelableQueueInAndOut);

}  // namespace
