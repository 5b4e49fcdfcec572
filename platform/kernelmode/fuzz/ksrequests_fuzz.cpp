// Requests a client sends a streaming filter, through the library's checks: the first byte picks the
// kind (0 a property request, 1 a pin create's parameters, 2 stream headers), the rest is the request
// (for a property: a 4-byte data length, then the property).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernelmode/ks/ks.h"

namespace {

const KSDATARANGE_AUDIO kRange = {
    {88, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    1,
    16,
    16,
    8000,
    8000};
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kRange.DataRange)};
const KSPIN_DESCRIPTOR kPins[] = {
    {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, nullptr, nullptr},
    {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SOURCE, nullptr, nullptr},
};
const GUID kNodes[] = {KSNODETYPE_ACOUSTIC_ECHO_CANCEL};
const KSTOPOLOGY_CONNECTION kConnections[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, KSFILTER_NODE, 0}};
const KSTOPOLOGY kTopology = {1, &KSCATEGORY_DATATRANSFORM, 1, kNodes, 2, kConnections, nullptr, 0};

NTSTATUS Intersect(PIRP irp, PKSP_PIN, PKSDATARANGE range, PVOID data) {
  if (range->FormatSize < sizeof(KSDATARANGE)) return STATUS_NO_MATCH;
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  irp->IoStatus.Information = sizeof(kRange);
  if (room < sizeof(kRange)) return room ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
  std::memcpy(data, &kRange, sizeof(kRange));
  return STATUS_SUCCESS;
}
NTSTATUS PinItem(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsPinPropertyHandler(irp, request, data, 2, kPins);
}
NTSTATUS IntersectItem(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsPinDataIntersection(irp, reinterpret_cast<PKSP_PIN>(request), data, 2, kPins, Intersect);
}
NTSTATUS TopologyItem(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsTopologyPropertyHandler(irp, request, data, &kTopology);
}

const KSPROPERTY_ITEM kPinItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_CTYPES, PinItem, 24, 4, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATAFLOW, PinItem, 32, 4, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATARANGES, PinItem, 32, 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATAINTERSECTION, IntersectItem, 40, 0, nullptr, nullptr, 0, nullptr, nullptr,
                           0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_INTERFACES, PinItem, 32, 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_MEDIUMS, PinItem, 32, 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_COMMUNICATION, PinItem, 32, 4, nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_ITEM kTopologyItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TOPOLOGY_CATEGORIES, TopologyItem, 24, 0, nullptr, nullptr, 0, nullptr, nullptr,
                           0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TOPOLOGY_NODES, TopologyItem, 24, 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TOPOLOGY_CONNECTIONS, TopologyItem, 24, 0, nullptr, nullptr, 0, nullptr, nullptr,
                           0),
};
const KSPROPERTY_SET kSets[] = {DEFINE_KSPROPERTY_SET(&KSPROPSETID_Pin, 7, kPinItems),
                                DEFINE_KSPROPERTY_SET(&KSPROPSETID_Topology, 3, kTopologyItems)};

PIRP NewRequest(UCHAR major, ULONG code) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  IoSetNextIrpStackLocation(irp);
  return irp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t kind = data[0];
  // Aligned copies, as a request's buffers are.
  std::vector<uint64_t> rest((size - 1 + 7) / 8 + 1);
  std::memcpy(rest.data(), data + 1, size - 1);
  const ULONG restBytes = static_cast<ULONG>(size - 1);
  if (kind == 0) {
    if (restBytes < 4) return 0;
    ULONG dataBytes;
    std::memcpy(&dataBytes, rest.data(), 4);
    dataBytes %= 4097;
    std::vector<uint64_t> answer(dataBytes / 8 + 1);
    // The property starts 8 bytes in, so it is aligned like the caller's.
    const ULONG propertyBytes = restBytes >= 8 ? restBytes - 8 : 0;
    PIRP irp = NewRequest(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_PROPERTY);
    if (!irp) return 0;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.Type3InputBuffer = rest.data() + 1;
    stack->Parameters.DeviceIoControl.InputBufferLength = propertyBytes;
    stack->Parameters.DeviceIoControl.OutputBufferLength = dataBytes;
    irp->UserBuffer = answer.data();
    KsPropertyHandler(irp, 2, kSets);
    IoFreeIrp(irp);
  } else if (kind == 1) {
    PFILE_OBJECT file;
    HANDLE handle;
    if (!NT_SUCCESS(qz::kernelmode::CreateFileObject(nullptr, nullptr, &file, &handle))) return 0;
    if (NT_SUCCESS(qz::ks::BuildCreateName(KSSTRING_Pin, rest.data(), restBytes, &file->FileName))) {
      PIRP irp = NewRequest(IRP_MJ_CREATE, 0);
      if (irp) {
        IoGetCurrentIrpStackLocation(irp)->FileObject = file;
        PKSPIN_CONNECT connect;
        KsValidateConnectRequest(irp, 2, kPins, &connect);
        PKSALLOCATOR_FRAMING framing;
        KsValidateAllocatorCreateRequest(irp, &framing);
        IoFreeIrp(irp);
      }
    }
    ZwClose(handle);
  } else if (kind == 2) {
    PIRP irp = NewRequest(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_WRITE_STREAM);
    if (!irp) return 0;
    IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength = restBytes;
    irp->UserBuffer = rest.data();
    KsProbeStreamIrp(irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK | KSPROBE_SYSTEMADDRESS, 0);
    IoFreeIrp(irp);  // frees the MDLs the probe made
  }
  return 0;
}
