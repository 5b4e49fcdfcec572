// Connect validation of pin creates, and the default allocator.
#include <cstring>
#include <type_traits>

#include "kernelmode/ks/ksinternal.h"

namespace {

// Checks the binary parameters that a client appends to a create name, and builds an allocator
// object from them. Both validators fetch the bytes through CreateParameters, check size and
// alignment before casting, and on success return a pointer into the request itself, not a copy.
// KsCreateDefaultAllocator validates first, then keeps its own copy of the framing in a pool block
// hung on the file object's FsContext. That block lives until AllocatorClose, and the address of
// kAllocatorDispatch is what identifies such a file object later.
const ULONG kAllocatorTag = qz::kernelmode::Tag("KSal");

// Largest pool an allocator may be asked to stand for (frames x frame size).
constexpr uint64_t kLargestAllocatorPool = uint64_t{64} << 20;

bool Aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// An empty list on the pin means that the standard identifier alone is accepted, not that
// everything is. Flags takes no part in the comparison.
bool InList(const KSIDENTIFIER& wanted, ULONG count, const KSIDENTIFIER* list, const KSIDENTIFIER& standard) {
  if (count == 0) return wanted.Set == standard.Set && wanted.Id == standard.Id;
  for (ULONG i = 0; i < count; ++i)
    if (wanted.Set == list[i].Set && wanted.Id == list[i].Id) return true;
  return false;
}

// GUID_NULL in the range is a wildcard for that field. GUID_NULL in the format is not, and fails
// against a concrete range.
bool FormatMeetsRange(const KSDATAFORMAT& format, const KSDATARANGE& range) {
  auto fits = [](const GUID& r, const GUID& f) { return r == GUID_NULL || r == f; };
  return fits(range.MajorFormat, format.MajorFormat) && fits(range.SubFormat, format.SubFormat) &&
         fits(range.Specifier, format.Specifier);
}

struct DefaultAllocator {
  KSOBJECT_HEADER header;  // first, as the dispatch expects
  KSALLOCATOR_FRAMING framing;
};

NTSTATUS AllocatorClose(PDEVICE_OBJECT, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto* allocator = static_cast<DefaultAllocator*>(file->FsContext);
  // Cleared before the memory goes, so ObjectHeaderOf returns null for this file object instead of
  // reading a freed block.
  file->FsContext = nullptr;
  KsFreeObjectHeader(allocator->header);
  ExFreePoolWithTag(allocator, kAllocatorTag);
  return qz::ks::Complete(irp, STATUS_SUCCESS);
}

const KSDISPATCH_TABLE kAllocatorDispatch = {KsDispatchInvalidDeviceRequest,
                                             KsDispatchInvalidDeviceRequest,
                                             KsDispatchInvalidDeviceRequest,
                                             KsDispatchInvalidDeviceRequest,
                                             AllocatorClose,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr};

}  // namespace

namespace qz::ks {

bool AllocatorFramingOf(PFILE_OBJECT allocator, KSALLOCATOR_FRAMING* framing) {
  KSIOBJECT_HEADER* header = ObjectHeaderOf(allocator);
  // The table address proves the type; without this test another object's FsContext would be cast
  // to DefaultAllocator.
  if (!header || DispatchTableOf(header) != &kAllocatorDispatch) return false;
  *framing = static_cast<DefaultAllocator*>(allocator->FsContext)->framing;
  return true;
}

}  // namespace qz::ks

extern "C" {

// descriptor must hold descriptorsCount entries. On failure *connect stays null; on success it
// points into the create name's buffer and is valid no longer than that buffer.
NTSTATUS KsValidateConnectRequest(PIRP irp, ULONG descriptorsCount, const KSPIN_DESCRIPTOR* descriptor,
                                  PKSPIN_CONNECT* connect) {
  *connect = nullptr;
  const BYTE* parameters;
  ULONG bytes;
  if (!qz::ks::CreateParameters(irp, &parameters, &bytes) || bytes < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT))
    return STATUS_INVALID_BUFFER_SIZE;
  // ParseCreateName rounds the offset up to 8 from the start of the name buffer, which aligns the
  // address only if the buffer itself is aligned.
  if (!Aligned8(parameters)) return STATUS_INVALID_PARAMETER;
  auto* request = reinterpret_cast<PKSPIN_CONNECT>(const_cast<BYTE*>(parameters));
  if (request->PinId >= descriptorsCount) return STATUS_INVALID_PARAMETER;
  const KSPIN_DESCRIPTOR& pin = descriptor[request->PinId];
  static constexpr KSIDENTIFIER kStandardInterface{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  static constexpr KSIDENTIFIER kStandardMedium{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
  if (!InList(request->Interface, pin.InterfacesCount, pin.Interfaces, kStandardInterface)) return STATUS_NO_MATCH;
  if (!InList(request->Medium, pin.MediumsCount, pin.Mediums, kStandardMedium)) return STATUS_NO_MATCH;

  const auto* format = reinterpret_cast<const KSDATAFORMAT*>(request + 1);
  // Cannot wrap, because the size check above already demanded more than a KSPIN_CONNECT.
  const ULONG room = bytes - static_cast<ULONG>(sizeof(KSPIN_CONNECT));
  if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > room) return STATUS_INVALID_BUFFER_SIZE;
  bool meets = false;
  // One matching range is enough; a pin without ranges matches nothing.
  for (ULONG i = 0; i < pin.DataRangesCount && !meets; ++i) meets = FormatMeetsRange(*format, *pin.DataRanges[i]);
  if (!meets) return STATUS_NO_MATCH;
  if (format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    // The wave fields, and the tail their cbSize announces, lie inside the format.
    if (format->FormatSize < kKsWaveFormatMinSize) return STATUS_INVALID_BUFFER_SIZE;
    WORD extra;
    std::memcpy(&extra, reinterpret_cast<const BYTE*>(format) + sizeof(KSDATAFORMAT) + offsetof(WAVEFORMATEX, cbSize),
                sizeof(extra));
    // With cbSize 22 the format must span at least kKsWaveFormatMinSize + 22 bytes.
    if (kKsWaveFormatMinSize + ULONG{extra} > format->FormatSize) return STATUS_INVALID_BUFFER_SIZE;
  }
  *connect = request;
  return STATUS_SUCCESS;
}

NTSTATUS KsValidateAllocatorCreateRequest(PIRP irp, PKSALLOCATOR_FRAMING* allocatorFraming) {
  *allocatorFraming = nullptr;
  const BYTE* parameters;
  ULONG bytes;
  if (!qz::ks::CreateParameters(irp, &parameters, &bytes) || bytes < sizeof(KSALLOCATOR_FRAMING))
    return STATUS_INVALID_BUFFER_SIZE;
  if (!Aligned8(parameters)) return STATUS_INVALID_PARAMETER;
  auto* framing = reinterpret_cast<PKSALLOCATOR_FRAMING>(const_cast<BYTE*>(parameters));
  constexpr ULONG kKnownFlags = KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                                KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY | KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE |
                                KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
  if (framing->OptionsFlags & ~kKnownFlags) return STATUS_INVALID_PARAMETER;
  // Read as the number the client wrote: a value outside the enumeration is no POOL_TYPE to load.
  std::underlying_type_t<POOL_TYPE> poolType;
  std::memcpy(&poolType, &framing->PoolType, sizeof poolType);
  if (poolType != NonPagedPool && poolType != PagedPool) return STATUS_INVALID_PARAMETER;
  // Widened before multiplying: 65536 frames of 65536 bytes would wrap to 0 in 32 bits and pass.
  // 16 frames of 4 MiB make exactly 64 MiB and are accepted; 17 are not.
  if (framing->Frames == 0 || framing->FrameSize == 0 ||
      uint64_t{framing->Frames} * framing->FrameSize > kLargestAllocatorPool)
    return STATUS_INVALID_PARAMETER;
  *allocatorFraming = framing;
  return STATUS_SUCCESS;
}

// Leaves irp uncompleted on success and failure alike, so the calling create routine has to
// complete it.
NTSTATUS KsCreateDefaultAllocator(PIRP irp) {
  PKSALLOCATOR_FRAMING framing;
  NTSTATUS status = KsValidateAllocatorCreateRequest(irp, &framing);
  if (!NT_SUCCESS(status)) return status;
  auto* allocator =
      static_cast<DefaultAllocator*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DefaultAllocator), kAllocatorTag));
  if (!allocator) return STATUS_INSUFFICIENT_RESOURCES;
  allocator->framing = *framing;
  status = KsAllocateObjectHeader(&allocator->header, 0, nullptr, irp, &kAllocatorDispatch);
  if (!NT_SUCCESS(status)) {
    // The file object does not hold the block yet, so no close would free it.
    ExFreePoolWithTag(allocator, kAllocatorTag);
    return status;
  }
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = allocator;
  return STATUS_SUCCESS;
}

}  // extern "C"
