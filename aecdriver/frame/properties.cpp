// The property sets of the filter (pins, topology, the vendor set) and of the pins (connection state,
// framing, allocator), and the format answer of data intersection.
#include <cstring>

#include "base/handles.h"
#include "frame/aec_frame.h"
#include "frame/descriptors.h"
#include "frame/echo_canceller.h"
#include "frame/engine.h"

namespace hwframe {
namespace {

const GUID kVendorSet = {0xE3DCA760, 0xACB2, 0x11D1, {0x95, 0xBF, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0x47}};
constexpr ULONG kVendorSetMode = 2;
constexpr ULONG kVendorGetInformation = 3;
constexpr ULONG kNoNode = sizeof(KSP_NODE);  // the vendor items take a node request; its node id is not read

// Handlers are given only the IRP, so they reach their object through the file object of the
// current stack location: the filter's in the filter sets, the pin's in the pin sets.
PFILE_OBJECT FileOf(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->FileObject; }

// Holds the filter mutex for the life of the guard.
class FilterLock {
 public:
  explicit FilterLock(AecFilterObject* filter) : filter_(filter) {
    KeWaitForSingleObject(&filter_->mutex, Executive, KernelMode, FALSE, nullptr);
  }
  // Runs on each return path, which lets the handlers return from the middle. The thread that took
  // a kernel mutex must also release it.
  ~FilterLock() { KeReleaseMutex(&filter_->mutex, FALSE); }
  FilterLock(const FilterLock&) = delete;
  FilterLock& operator=(const FilterLock&) = delete;

 private:
  AecFilterObject* filter_;
};

// The wildcard counts on the client's side only: a GUID_NULL in range accepts whatever known is,
// while a GUID_NULL in known is matched only by another GUID_NULL.
bool SameOrWildcard(const GUID& range, const GUID& known) { return range == known || range == GUID_NULL; }

NTSTATUS PinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  // The cast holds because the row in kPinItems demands at least sizeof(KSP_PIN) of request. PinId
  // comes from the client and indexes instances, so it is checked first.
  const ULONG pinId = reinterpret_cast<PKSP_PIN>(request)->PinId;
  if (pinId >= kPinCount) return STATUS_INVALID_PARAMETER;
  AecFilterObject* filter = FilterOf(FileOf(irp));
  // The whole structure is copied under the mutex so that its counts belong together.
  FilterLock lock(filter);
  *static_cast<KSPIN_CINSTANCES*>(data) = filter->instances[pinId];
  irp->IoStatus.Information = sizeof(KSPIN_CINSTANCES);
  return STATUS_SUCCESS;
}

NTSTATUS PinDescriptorProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsPinPropertyHandler(irp, request, data, kPinCount, kAecPins);
}

// One range the client offers against the format a pin of the pair already has.
NTSTATUS AecIntersectFormat(PIRP irp, PKSP_PIN request, PKSDATARANGE range, PVOID data) {
  // KsPinDataIntersection calls this for one range after another and goes on only while the answer
  // is STATUS_NO_MATCH. A range too short to hold its GUIDs is therefore skipped, whereas the bad
  // pin id below ends the search.
  if (range->FormatSize < sizeof(KSDATARANGE)) return STATUS_NO_MATCH;
  const ULONG pinId = request->PinId;
  if (pinId >= kPinCount) return STATUS_INVALID_PARAMETER;
  AecFilterObject* filter = FilterOf(FileOf(irp));
  FilterLock lock(filter);
  // The pin's own format wins, then its partner's, so the second pin of a pair is offered exactly
  // the format the first one holds.
  PFILE_OBJECT known = filter->pins[pinId] != nullptr ? filter->pins[pinId] : filter->pins[PartnerOf(pinId)];
  KSDATAFORMAT_WAVEFORMATEX fallback;
  const void* answer = nullptr;
  ULONG size = 0;
  if (known != nullptr) {
    const KSDATAFORMAT& format = PinOf(known)->format->DataFormat;
    if (!SameOrWildcard(range->MajorFormat, format.MajorFormat) ||
        !SameOrWildcard(range->SubFormat, format.SubFormat) || !SameOrWildcard(range->Specifier, format.Specifier)) {
      return STATUS_NO_MATCH;
    }
    answer = &format;
    size = format.FormatSize;
  } else {
    // No pin of the pair has a format yet: a whole wave format of the driver's own range.
    const KSDATARANGE& own = kAecDataRange.DataRange;
    if (!SameOrWildcard(range->MajorFormat, own.MajorFormat) || !SameOrWildcard(range->SubFormat, own.SubFormat) ||
        !SameOrWildcard(range->Specifier, own.Specifier)) {
      return STATUS_NO_MATCH;
    }
    fallback = DefaultWaveFormat();
    answer = &fallback;
    size = sizeof fallback;
  }
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  irp->IoStatus.Information = size;
  // An empty output buffer is a size query: the warning status goes back with the needed size in
  // Information. A buffer that is merely too short gets an error and no count.
  if (room == 0) return STATUS_BUFFER_OVERFLOW;
  if (room < size) {
    irp->IoStatus.Information = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  // Copied with the mutex still held, since answer may point into the format of a live pin.
  std::memcpy(data, answer, size);
  return STATUS_SUCCESS;
}

NTSTATUS PinIntersection(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsPinDataIntersection(irp, reinterpret_cast<PKSP_PIN>(request), data, kPinCount, kAecPins, AecIntersectFormat);
}

NTSTATUS TopologyProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return KsTopologyPropertyHandler(irp, request, data, &kAecTopology);
}

NTSTATUS VendorSetMode(PIRP irp, PKSIDENTIFIER, PVOID data) {
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  AecFilterObject* filter = FilterOf(FileOf(irp));
  DWORD mode = 0;
  std::memcpy(&mode, data, sizeof mode);
  if (filter->instance == nullptr || AecSetMode(filter->instance, mode) != 0) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

NTSTATUS VendorGetInformation(PIRP irp, PKSIDENTIFIER, PVOID data) {
  AecFilterObject* filter = FilterOf(FileOf(irp));
  // The engine fills a zeroed local record that is copied out only on success, so a failed call
  // leaves the client's buffer as it was and reports no bytes.
  BYTE record[kAecInformationSize] = {};
  if (filter->instance == nullptr || AecGetInformation(filter->instance, record) != 0) {
    irp->IoStatus.Information = 0;
    return STATUS_UNSUCCESSFUL;
  }
  std::memcpy(data, record, sizeof record);
  irp->IoStatus.Information = sizeof record;
  return STATUS_SUCCESS;
}

// The two sizes in a row are the least request and data lengths, which KsPropertyHandler checks
// before it calls the handler. Handlers that copy fixed-size values rely on this, so one that
// writes more needs a larger size in its row. A data size of 0 leaves the sizing of a variable
// answer to the callee.
const KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_PIN_CINSTANCES, PinInstances, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES), nullptr, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_PIN_CTYPES, PinDescriptorProperty, sizeof(KSPROPERTY), sizeof(ULONG), nullptr, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_PIN_DATAFLOW, PinDescriptorProperty, sizeof(KSP_PIN), sizeof(KSPIN_DATAFLOW), nullptr, nullptr, 0,
     nullptr, nullptr, 0},
    {KSPROPERTY_PIN_DATARANGES, PinDescriptorProperty, sizeof(KSP_PIN), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_PIN_INTERFACES, PinDescriptorProperty, sizeof(KSP_PIN), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_PIN_MEDIUMS, PinDescriptorProperty, sizeof(KSP_PIN), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_PIN_COMMUNICATION, PinDescriptorProperty, sizeof(KSP_PIN), sizeof(KSPIN_COMMUNICATION), nullptr,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_PIN_CATEGORY, PinDescriptorProperty, sizeof(KSP_PIN), sizeof(GUID), nullptr, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_PIN_NAME, PinDescriptorProperty, sizeof(KSP_PIN), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_PIN_DATAINTERSECTION, PinIntersection, sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0, nullptr, nullptr,
     0, nullptr, nullptr, 0},
};

const KSPROPERTY_ITEM kTopologyItems[] = {
    {KSPROPERTY_TOPOLOGY_CATEGORIES, TopologyProperty, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_TOPOLOGY_NODES, TopologyProperty, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_TOPOLOGY_CONNECTIONS, TopologyProperty, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr,
     0},
    {KSPROPERTY_TOPOLOGY_NAME, TopologyProperty, sizeof(KSP_NODE), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
};

const KSPROPERTY_ITEM kVendorItems[] = {
    {kVendorSetMode, nullptr, kNoNode, sizeof(DWORD), VendorSetMode, nullptr, 0, nullptr, nullptr, 0},
    {kVendorGetInformation, VendorGetInformation, kNoNode, kAecInformationSize, nullptr, nullptr, 0, nullptr, nullptr,
     0},
};

const KSPROPERTY_SET kFilterSets[] = {
    {&KSPROPSETID_Pin, sizeof kPinItems / sizeof kPinItems[0], kPinItems, 0, nullptr},
    {&KSPROPSETID_Topology, sizeof kTopologyItems / sizeof kTopologyItems[0], kTopologyItems, 0, nullptr},
    {&kVendorSet, sizeof kVendorItems / sizeof kVendorItems[0], kVendorItems, 0, nullptr},
};

// ---- Pin properties ----

NTSTATUS PinState(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  // Serves both get and set, as its row names it twice; the Flags of the request tell which.
  AecPinObject* pin = PinOf(FileOf(irp));
  FilterLock lock(FilterOfPin(pin));
  // Get and set are both refused until the pair is complete, so a pin without its partner has no
  // readable state either.
  if (PartnerPin(pin) == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  if (request->Flags & KSPROPERTY_TYPE_GET) {
    const LONG state = pin->state;
    std::memcpy(data, &state, sizeof state);
    irp->IoStatus.Information = sizeof state;
    return STATUS_SUCCESS;
  }
  LONG state = 0;
  std::memcpy(&state, data, sizeof state);
  // Checked as a signed LONG before the cast, so -1 and 4 are both turned away, KSSTATE_STOP being
  // 0 and KSSTATE_RUN 3.
  if (state < KSSTATE_STOP || state > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
  // The engine is told first, while pin->state still holds the old state. A jump from stop to run,
  // or a repeat of the current state, is passed on as it comes.
  EngineStateChange(pin, pin->state, static_cast<KSSTATE>(state));
  pin->state = static_cast<KSSTATE>(state);
  return STATUS_SUCCESS;
}

NTSTATUS PinFraming(PIRP irp, PKSIDENTIFIER, PVOID data) {
  std::memcpy(data, &kAecFraming, sizeof kAecFraming);
  irp->IoStatus.Information = sizeof kAecFraming;
  return STATUS_SUCCESS;
}

// The allocator travels as a 32-bit handle, as every handle fits one.
NTSTATUS PinAllocator(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  // A get answers 0 whatever allocator is set, and so needs no lock.
  if (request->Flags & KSPROPERTY_TYPE_GET) {
    const ULONG none = 0;
    std::memcpy(data, &none, sizeof none);
    irp->IoStatus.Information = sizeof none;
    return STATUS_SUCCESS;
  }
  AecPinObject* pin = PinOf(FileOf(irp));
  FilterLock lock(FilterOfPin(pin));
  // The check and the exchange share one hold of the mutex, so PinState cannot start the pin
  // between them.
  if (pin->state != KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
  ULONG token = 0;
  std::memcpy(&token, data, sizeof token);
  // The old reference is dropped before the new handle is looked at. Token 0 thus just clears the
  // allocator, and a bad handle leaves the pin with none rather than with the old one.
  if (pin->allocator != nullptr) ObDereferenceObject(pin->allocator);
  pin->allocator = nullptr;
  if (token == 0) return STATUS_SUCCESS;
  PFILE_OBJECT allocator = nullptr;
  // The object type makes the cast to PFILE_OBJECT hold, and RequestorMode has a user caller's
  // handle checked as such. On success the pin owns the reference, and the next set releases it.
  const NTSTATUS status =
      ObReferenceObjectByHandle(qz::HandleOf(token), FILE_READ_DATA | SYNCHRONIZE, *IoFileObjectType,
                                irp->RequestorMode, reinterpret_cast<PVOID*>(&allocator), nullptr);
  if (NT_SUCCESS(status)) pin->allocator = allocator;
  return status;
}

const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_STATE, PinState, sizeof(KSPROPERTY), sizeof(ULONG), PinState, nullptr, 0, nullptr, nullptr,
     0},
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING, PinFraming, sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING), nullptr,
     nullptr, 0, nullptr, nullptr, 0},
};

const KSPROPERTY_ITEM kStreamItems[] = {
    {KSPROPERTY_STREAM_ALLOCATOR, PinAllocator, sizeof(KSPROPERTY), sizeof(ULONG), PinAllocator, nullptr, 0, nullptr,
     nullptr, 0},
};

const KSPROPERTY_SET kPinSets[] = {
    {&KSPROPSETID_Connection, sizeof kConnectionItems / sizeof kConnectionItems[0], kConnectionItems, 0, nullptr},
    {&KSPROPSETID_Stream, sizeof kStreamItems / sizeof kStreamItems[0], kStreamItems, 0, nullptr},
};

}  // namespace

NTSTATUS HandleFilterProperty(PIRP irp) {
  return KsPropertyHandler(irp, sizeof kFilterSets / sizeof kFilterSets[0], kFilterSets);
}

NTSTATUS HandlePinProperty(PIRP irp) { return KsPropertyHandler(irp, sizeof kPinSets / sizeof kPinSets[0], kPinSets); }

}  // namespace hwframe
