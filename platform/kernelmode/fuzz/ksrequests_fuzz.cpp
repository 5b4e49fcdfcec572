// Requests a client sends a streaming filter, through the library's checks: the first byte picks the
// kind (0 a property request, 1 a pin create's parameters, 2 stream headers, 3 stream headers into a
// buffer of the client's that the client rewrites between the probe and the use), the rest is the
// request (for a property: a 4-byte data length, then the property).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernelmode/ks/ks.h"

namespace {

// Drives the streaming library's request checks with arbitrary bytes, against a small fixed filter
// of two pins and one node described by the constant tables. LLVMFuzzerTestOneInput copies the
// input, picks a path by its first byte, builds an IRP with NewRequest and hands it straight to
// the library call under test, with no driver or device between. Most returned statuses are
// ignored, since a refusal is a fine answer and only a crash counts. RewrittenHeaders goes further
// and uses Check to trap when the probe's results do not hold together.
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
// Data enters the filter at pin 1, goes into pin 1 of node 0, leaves by the node's pin 0 and ends
// at filter pin 0. This agrees with the data flow directions in kPins.
const KSTOPOLOGY_CONNECTION kConnections[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, KSFILTER_NODE, 0}};
const KSTOPOLOGY kTopology = {1, &KSCATEGORY_DATATRANSFORM, 1, kNodes, 2, kConnections, nullptr, 0};

NTSTATUS Intersect(PIRP irp, PKSP_PIN, PKSDATARANGE range, PVOID data) {
  if (range->FormatSize < sizeof(KSDATARANGE)) return STATUS_NO_MATCH;
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  // The needed size is reported before the room is checked, so a caller with no buffer
  // (STATUS_BUFFER_OVERFLOW) learns how much to bring. A buffer that is present but short gets
  // STATUS_BUFFER_TOO_SMALL, and nothing is copied.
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

// After each handler come the smallest property and the smallest data size accepted. A data size
// of 0 leaves the length check to the handler, as the answer's length varies. The set handlers are
// null, so these properties can only be read.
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
// The counts 7 and 3 must match the lengths of the item arrays, or the library would miss items or
// read past the end.
const KSPROPERTY_SET kSets[] = {DEFINE_KSPROPERTY_SET(&KSPROPSETID_Pin, 7, kPinItems),
                                DEFINE_KSPROPERTY_SET(&KSPROPSETID_Topology, 3, kTopologyItems)};

// Returns an IRP whose single stack location is already current, as a driver would receive it, or
// null when none can be allocated. The caller fills in the buffers and frees it with IoFreeIrp.
PIRP NewRequest(UCHAR major, ULONG code) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  // No IoCallDriver runs here to advance the stack, so this step makes the filled location the
  // current one.
  IoSetNextIrpStackLocation(irp);
  return irp;
}

// Little-endian 16-bit words from the input, 0 once it runs out.
struct Words {
  const uint8_t* at;
  const uint8_t* end;
  // Bytes 34 12 (hex) give 0x1234; a single byte 34 left at the end gives 0x0034.
  uint32_t Next() {
    uint32_t v = 0;
    for (int i = 0; i < 2 && at < end; ++i) v |= static_cast<uint32_t>(*at++) << (8 * i);
    return v;
  }
};

void Check(bool ok) {
  // A trap ends the process in any build, so the fuzzer records the input as a crash.
  if (!ok) __builtin_trap();
}

// One to four headers whose frames lie in (or run past, or miss) a 512-byte buffer of the client's.
// After a successful probe the client rewrites every header, pointers and sizes; the driver then reads
// what the probe kept: the copy must be the headers as probed, and each frame's bytes are read through
// its MDL only as far as the locked bytes go.
void RewrittenHeaders(const uint8_t* data, size_t size) {
  Words w{data, data + size};
  const ULONG count = 1 + w.Next() % 4;
  std::vector<uint8_t> frames(512);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i);
  std::vector<KSSTREAM_HEADER> headers(count);
  for (KSSTREAM_HEADER& h : headers) {
    h.Size = sizeof(KSSTREAM_HEADER);
    // An extent can reach 599, more than the 512 bytes there are, and DataUsed can exceed the
    // extent, so the probe meets both bad and good headers.
    h.FrameExtent = w.Next() % 600;
    h.DataUsed = w.Next() % 700;
    const uint32_t place = w.Next();
    // Bit 15 of `place` picks a null pointer; otherwise the frame starts 0 to 599 bytes in. At
    // offset 500 with an extent of 100, it ends 88 bytes past the buffer.
    h.Data = (place & 0x8000) ? nullptr : frames.data() + place % 600;
  }
  const ULONG length = count * sizeof(KSSTREAM_HEADER);
  PIRP irp = NewRequest(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_WRITE_STREAM);
  if (!irp) return;
  IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength = length;
  irp->UserBuffer = headers.data();
  const NTSTATUS probed = KsProbeStreamIrp(
      irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK | KSPROBE_SYSTEMADDRESS, 0);
  if (NT_SUCCESS(probed)) {
    // Taken before the rewrite below, as the reference for what the probe saw.
    const std::vector<KSSTREAM_HEADER> asProbed = headers;
    for (KSSTREAM_HEADER& h : headers) {
      h.FrameExtent = w.Next() * 7;
      h.DataUsed = w.Next() * 9;
      // Page-aligned addresses unrelated to `frames`: code that went back to the client's headers
      // would follow one of these.
      h.Data = reinterpret_cast<PVOID>(static_cast<uintptr_t>(w.Next()) << 12);
    }
    const auto* copy = static_cast<const KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
    // The copy must be separate memory, or the rewrite would have changed it too.
    Check(copy != nullptr && copy != headers.data());
    PMDL mdl = irp->MdlAddress;
    uint32_t sum = 0;
    for (ULONG i = 0; i < count; ++i) {
      Check(std::memcmp(&copy[i], &asProbed[i], sizeof(KSSTREAM_HEADER)) == 0);
      // A frame of zero extent has no MDL in the chain, so `mdl` stays where it is: extents 100, 0
      // and 50 give two MDLs.
      if (copy[i].FrameExtent == 0) continue;
      // DataUsed within the extent, and the extent equal to the MDL's byte count, keep the read
      // loop below inside the locked bytes.
      Check(mdl != nullptr && MmGetMdlByteCount(mdl) == copy[i].FrameExtent && copy[i].DataUsed <= copy[i].FrameExtent);
      const auto* bytes = static_cast<const uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
      Check(bytes != nullptr);
      for (ULONG b = 0; b < copy[i].DataUsed; ++b) sum += bytes[b];
      mdl = mdl->Next;
    }
    // The chain must end with the last frame; a leftover MDL would belong to no header.
    Check(mdl == nullptr);
    // The volatile store keeps the compiler from dropping the frame reads as unused.
    volatile uint32_t sink = sum;
    (void)sink;
  }
  IoFreeIrp(irp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t kind = data[0];
  // Aligned copies, as a request's buffers are.
  std::vector<uint64_t> rest((size - 1 + 7) / 8 + 1);
  // The extra word in `rest` keeps its pointer valid when nothing follows the kind byte: size 1
  // still gives one word.
  std::memcpy(rest.data(), data + 1, size - 1);
  const ULONG restBytes = static_cast<ULONG>(size - 1);
  if (kind == 0) {
    if (restBytes < 4) return 0;
    ULONG dataBytes;
    std::memcpy(&dataBytes, rest.data(), 4);
    // Limits the answer buffer to 0 to 4096 bytes; a length of 4097 wraps to 0, which is a size
    // query.
    dataBytes %= 4097;
    std::vector<uint64_t> answer(dataBytes / 8 + 1);
    // The property starts 8 bytes in, so it is aligned like the caller's.
    const ULONG propertyBytes = restBytes >= 8 ? restBytes - 8 : 0;
    PIRP irp = NewRequest(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_PROPERTY);
    if (!irp) return 0;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // With at least 4 bytes of input, `rest` has two words or more, so this pointer is valid even
    // when propertyBytes is 0.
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
    // The input bytes become the parameters that follow the pin string in the file name, where the
    // validators below look for them.
    if (NT_SUCCESS(qz::ks::BuildCreateName(KSSTRING_Pin, rest.data(), restBytes, &file->FileName))) {
      PIRP irp = NewRequest(IRP_MJ_CREATE, 0);
      if (irp) {
        IoGetCurrentIrpStackLocation(irp)->FileObject = file;
        PKSPIN_CONNECT connect;
        KsValidateConnectRequest(irp, 2, kPins, &connect);
        PKSALLOCATOR_FRAMING framing;
        // Runs whatever the connect check returned, so the same name is also parsed as allocator
        // framing. Neither output pointer is read.
        KsValidateAllocatorCreateRequest(irp, &framing);
        IoFreeIrp(irp);
      }
    }
    // Closed only after the IRP is freed, because its stack location points at the file object.
    ZwClose(handle);
  } else if (kind == 2) {
    PIRP irp = NewRequest(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_WRITE_STREAM);
    if (!irp) return 0;
    // The length is whatever the input has, so it need not be a whole number of headers.
    IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength = restBytes;
    irp->UserBuffer = rest.data();
    KsProbeStreamIrp(irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK | KSPROBE_SYSTEMADDRESS, 0);
    IoFreeIrp(irp);  // frees the MDLs the probe made
  } else if (kind == 3) {
    RewrittenHeaders(data + 1, size - 1);
  }
  return 0;
}
