// The property handler over set tables, the pin and topology property handlers over their
// descriptors, and data intersection.
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "kernelmode/ks/ksinternal.h"

namespace {

const ULONG kPropertyTag = qz::kernelmode::Tag("KSpr");

// Largest property plus data the handler takes in one request (a real request is a few hundred
// bytes; a data-intersection list of ranges a few kilobytes).
constexpr size_t kLargestRequest = size_t{1} << 20;
// Longest name a pin or node answers, in bytes.
constexpr ULONG kLargestName = 512;

// Adds 7 and clears the low three bits, so 13 becomes 16 while 16 stays 16.
constexpr size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

struct Lengths {
  ULONG input;
  ULONG output;
};

// Property handlers are passed a data pointer but no lengths, so each reads them again from the
// current stack location.
Lengths LengthsOf(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  return {stack->Parameters.DeviceIoControl.InputBufferLength, stack->Parameters.DeviceIoControl.OutputBufferLength};
}

// A fixed-size answer: length 0 asks for the size.
NTSTATUS Fixed(PIRP irp, PVOID data, ULONG output, const void* value, ULONG bytes) {
  // A short buffer is either a size query (length 0) or a mistake. STATUS_BUFFER_OVERFLOW is a
  // warning, not a success, so the cut to the buffer's length in KsPropertyHandler leaves the size
  // reported here alone.
  if (output < bytes) {
    if (output == 0) {
      irp->IoStatus.Information = bytes;
      return STATUS_BUFFER_OVERFLOW;
    }
    irp->IoStatus.Information = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  // First use of `data`, which KsPropertyHandler passes as null when the output length is 0; the
  // branch above has already answered that case.
  std::memcpy(data, value, bytes);
  irp->IoStatus.Information = bytes;
  return STATUS_SUCCESS;
}

// A list answer headed by a KSMULTIPLE_ITEM, its items of `itemBytes` each.
NTSTATUS SizedList(PIRP irp, PVOID data, ULONG output, ULONG count, const void* items, ULONG itemBytes) {
  // The product is widened to size_t before the range check. Three GUIDs give 8 + 3 * 16 = 56
  // bytes.
  const size_t total = sizeof(KSMULTIPLE_ITEM) + size_t{count} * itemBytes;
  if (total > 0xFFFFFFFFu) return STATUS_INTEGER_OVERFLOW;
  const KSMULTIPLE_ITEM head{static_cast<ULONG>(total), count};
  auto* out = static_cast<BYTE*>(data);
  if (output == 0) {
    irp->IoStatus.Information = total;
    return STATUS_BUFFER_OVERFLOW;
  }
  // Tested before the two short forms, so an empty list, whose total is just the 8-byte header, is
  // answered here as a complete list.
  if (output >= total) {
    std::memcpy(out, &head, sizeof(head));
    // An empty list may come with a null `items`, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(out + sizeof(head), items, size_t{count} * itemBytes);
    irp->IoStatus.Information = total;
    return STATUS_SUCCESS;
  }
  // Two short lengths still succeed: 4 bytes receive the total size, 8 bytes the size and the
  // count, enough for a client to allocate and ask again. Other lengths below the total, such as
  // 20 of 56, are refused.
  if (output == sizeof(ULONG)) {
    std::memcpy(out, &head.Size, sizeof(ULONG));
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  if (output == sizeof(KSMULTIPLE_ITEM)) {
    std::memcpy(out, &head, sizeof(head));
    irp->IoStatus.Information = sizeof(head);
    return STATUS_SUCCESS;
  }
  irp->IoStatus.Information = 0;
  return STATUS_BUFFER_TOO_SMALL;
}

// The data ranges of a pin, each 8-byte aligned after the header.
NTSTATUS RangeList(PIRP irp, PVOID data, ULONG output, const KSPIN_DESCRIPTOR& pin) {
  size_t total = sizeof(KSMULTIPLE_ITEM);
  // Rounding comes before each range, not after it, so the total carries no padding at its end.
  // Two ranges of 84 bytes give 8 + 84 = 92, rounded to 96, then 96 + 84 = 180.
  for (ULONG i = 0; i < pin.DataRangesCount; ++i) total = RoundUp8(total) + pin.DataRanges[i]->FormatSize;
  if (total > 0xFFFFFFFFu) return STATUS_INTEGER_OVERFLOW;
  const KSMULTIPLE_ITEM head{static_cast<ULONG>(total), pin.DataRangesCount};
  auto* out = static_cast<BYTE*>(data);
  if (output == 0) {
    irp->IoStatus.Information = total;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (output >= total) {
    std::memcpy(out, &head, sizeof(head));
    size_t at = sizeof(head);
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
      // The same steps as in the sum above; the two must stay alike, or the copy would run past
      // the total that was checked against `output`.
      const size_t aligned = RoundUp8(at);
      // Clears the gap before an aligned range, bytes 92 to 95 in the example of two 84-byte
      // ranges, so the answer holds no leftover bytes.
      std::memset(out + at, 0, aligned - at);
      std::memcpy(out + aligned, pin.DataRanges[i], pin.DataRanges[i]->FormatSize);
      at = aligned + pin.DataRanges[i]->FormatSize;
    }
    irp->IoStatus.Information = total;
    return STATUS_SUCCESS;
  }
  // The size is the header's first field, so copying `output` bytes of it serves both short forms.
  if (output == sizeof(ULONG) || output == sizeof(KSMULTIPLE_ITEM)) {
    std::memcpy(out, &head, output);
    irp->IoStatus.Information = output;
    return STATUS_SUCCESS;
  }
  irp->IoStatus.Information = 0;
  return STATUS_BUFFER_TOO_SMALL;
}

// The name registered for a category or node type under the media categories, with its terminator.
NTSTATUS NameOfCategory(PIRP irp, PVOID data, ULONG output, const GUID& category) {
  const std::string guid = qz::GuidToString(category);
  std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\";
  for (char c : guid) path.push_back(static_cast<char16_t>(c));
  // The UNICODE_STRING points into `path` and its length counts bytes without a terminator, so
  // `path` must stay unchanged until the key is open.
  UNICODE_STRING keyName{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key;
  if (!NT_SUCCESS(ZwOpenKey(&key, 0x20019, &attributes))) return STATUS_NOT_FOUND;
  std::u16string valueText = u"Name";
  // Four UTF-16 characters take 8 bytes.
  UNICODE_STRING valueName{8, 8, valueText.data()};
  // A value too long for this buffer makes the query return a status that is not a success, so the
  // caller sees STATUS_NOT_FOUND and not a cut name.
  alignas(8) BYTE answer[kKeyValuePartialHeader + kLargestName + 2];
  ULONG got = 0;
  const NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, answer, sizeof(answer), &got);
  // Closed before the status is looked at, so a failed query does not leak the handle.
  ZwClose(key);
  if (!NT_SUCCESS(status)) return STATUS_NOT_FOUND;
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(answer);
  if (info->Type != 1 /* REG_SZ */ || info->DataLength % 2) return STATUS_NOT_FOUND;
  // Registry strings may be stored with no terminator, one or several. They are all stripped and
  // exactly one is put back, so a three-letter name answers (3 + 1) * 2 = 8 bytes however it was
  // stored.
  std::u16string text(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  const ULONG bytes = static_cast<ULONG>((text.size() + 1) * 2);
  text.push_back(0);
  return Fixed(irp, data, output, text.data(), bytes);
}

// Answered for a pin whose descriptor lists no interfaces; the medium below does the same for
// mediums.
constexpr KSPIN_INTERFACE kStandardInterface{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
constexpr KSPIN_MEDIUM kStandardMedium{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};

// GUID_NULL on either side is a wildcard.
bool GuidMatches(const GUID& range, const GUID& offered) {
  return range == GUID_NULL || offered == GUID_NULL || range == offered;
}

// Whether a client's range could meet one of the pin's ranges at all.
bool MeetsPin(const KSDATARANGE& offered, const KSPIN_DESCRIPTOR& pin) {
  // All three GUIDs must match within the same pin range; a major format from one and a subformat
  // from another do not count. A pin without ranges meets nothing, so its intersection handler is
  // never called.
  for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
    const KSDATARANGE& mine = *pin.DataRanges[i];
    if (GuidMatches(mine.MajorFormat, offered.MajorFormat) && GuidMatches(mine.SubFormat, offered.SubFormat) &&
        GuidMatches(mine.Specifier, offered.Specifier))
      return true;
  }
  return false;
}

}  // namespace

extern "C" {

// Picks the set and item, settles the verb and the sizes, then runs the item's handler on a pool
// copy of the request and copies the result back. Refusals before the handler runs leave no
// allocation behind.
NTSTATUS KsPropertyHandler(PIRP irp, ULONG propertySetsCount, const KSPROPERTY_SET* propertySet) {
  const Lengths lengths = LengthsOf(irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
  irp->IoStatus.Information = 0;
  if (lengths.input < sizeof(KSPROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
  // A null output buffer is allowed when its length is 0, which is how a client asks for a size.
  if (!input || (lengths.output && !irp->UserBuffer)) return STATUS_INVALID_USER_BUFFER;
  // Added as size_t so that two large lengths cannot wrap to a small sum; this also bounds the
  // pool allocation made below.
  if (size_t{lengths.input} + lengths.output > kLargestRequest) return STATUS_INVALID_BUFFER_SIZE;

  KSPROPERTY head;
  std::memcpy(&head, input, sizeof(head));
  const KSPROPERTY_SET* set = nullptr;
  // The first set with the GUID wins. If a table repeats a GUID, items in the later set are not
  // found.
  for (ULONG i = 0; i < propertySetsCount && !set; ++i)
    if (*propertySet[i].Set == head.Set) set = &propertySet[i];
  if (!set) return STATUS_NOT_FOUND;
  const KSPROPERTY_ITEM* item = nullptr;
  for (ULONG i = 0; i < set->PropertiesCount && !item; ++i)
    if (set->PropertyItem[i].PropertyId == head.Id) item = &set->PropertyItem[i];
  if (!item) return STATUS_NOT_FOUND;

  // With the topology flag removed, the rest must equal exactly one verb; get and set combined, or
  // any further flag, is refused.
  const ULONG verb = head.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT)
    return STATUS_INVALID_PARAMETER;
  if (lengths.input < item->MinProperty) return STATUS_INVALID_BUFFER_SIZE;

  // An item without a support handler gets a default description, its access flags derived from
  // which of the get and set handlers are present.
  if (verb == KSPROPERTY_TYPE_BASICSUPPORT && !item->SupportHandler) {
    KSPROPERTY_DESCRIPTION d{};
    d.AccessFlags = KSPROPERTY_TYPE_BASICSUPPORT | (item->GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                    (item->SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    d.DescriptionSize = sizeof(d);
    d.PropTypeSet = KSIDENTIFIER{KSPROPTYPESETID_General, KS_VT_ILLEGAL, 0};
    if (lengths.output >= sizeof(d)) return Fixed(irp, irp->UserBuffer, lengths.output, &d, sizeof(d));
    // A buffer of at least 4 bytes but too small for the description receives just its first
    // field, the access flags. Below that, the last call reports the full size for length 0 and
    // refuses lengths 1 to 3.
    if (lengths.output >= sizeof(ULONG)) return Fixed(irp, irp->UserBuffer, lengths.output, &d, sizeof(ULONG));
    return Fixed(irp, irp->UserBuffer, lengths.output, &d, sizeof(d));
  }
  const PFNKSHANDLER handler = verb == KSPROPERTY_TYPE_GET   ? item->GetPropertyHandler
                               : verb == KSPROPERTY_TYPE_SET ? item->SetPropertyHandler
                                                             : item->SupportHandler;
  if (!handler) return STATUS_INVALID_PARAMETER;
  // Basic support is exempt, since its answer is not the property's value and MinData does not
  // describe it.
  if (verb != KSPROPERTY_TYPE_BASICSUPPORT && lengths.output < item->MinData) {
    if (lengths.output == 0) {
      irp->IoStatus.Information = item->MinData;
      return STATUS_BUFFER_OVERFLOW;
    }
    return STATUS_BUFFER_TOO_SMALL;
  }

  // The handler works on a copy of both buffers, aligned, so that what it reads cannot change under
  // it and what it writes lands in the caller's buffer only up to the length the caller gave.
  const size_t dataRoom = RoundUp8(lengths.output);
  // The data comes first and the request follows at the next 8-byte boundary. With 20 bytes of
  // output and 24 of input, the request starts at 24 and the block is 48 bytes.
  auto* block = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, dataRoom + lengths.input, kPropertyTag));
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(block, 0, dataRoom);
  std::memcpy(block + dataRoom, input, lengths.input);
  if (lengths.output) std::memcpy(block, irp->UserBuffer, lengths.output);
  // Preset for a get handler that leaves Information alone. One whose item states a MinData of 0
  // must set it, or nothing is copied back.
  irp->IoStatus.Information = verb == KSPROPERTY_TYPE_GET ? item->MinData : 0;
  const NTSTATUS status =
      handler(irp, reinterpret_cast<PKSIDENTIFIER>(block + dataRoom), lengths.output ? block : nullptr);
  // A handler that reports more than the caller's buffer holds is held to the buffer.
  if (NT_SUCCESS(status) && irp->IoStatus.Information > lengths.output) irp->IoStatus.Information = lengths.output;
  // Tests for an error rather than for success, so data sent with a warning such as
  // STATUS_BUFFER_OVERFLOW still reaches the caller. A set never writes back.
  if (verb != KSPROPERTY_TYPE_SET && !NT_ERROR(status) && lengths.output) {
    // The cut above covers successes alone; on a warning Information may exceed the buffer and is
    // left so, and the copy needs its own bound.
    const size_t n = irp->IoStatus.Information < lengths.output ? irp->IoStatus.Information : lengths.output;
    std::memcpy(irp->UserBuffer, block, n);
  }
  // Both pointers given to the handler end here, so it must not keep them after returning.
  ExFreePoolWithTag(block, kPropertyTag);
  return status;
}

NTSTATUS KsPinPropertyHandler(PIRP irp, PKSPROPERTY property, PVOID data, ULONG descriptorsCount,
                              const KSPIN_DESCRIPTOR* descriptor) {
  const Lengths lengths = LengthsOf(irp);
  // The pin count belongs to no single pin, so it is answered before a KSP_PIN is required.
  if (property->Id == KSPROPERTY_PIN_CTYPES) return Fixed(irp, data, lengths.output, &descriptorsCount, sizeof(ULONG));
  // Unknown ids are turned away first, giving STATUS_NOT_FOUND whatever the input length or pin
  // number.
  switch (property->Id) {
    case KSPROPERTY_PIN_DATAFLOW:
    case KSPROPERTY_PIN_DATARANGES:
    case KSPROPERTY_PIN_INTERFACES:
    case KSPROPERTY_PIN_MEDIUMS:
    case KSPROPERTY_PIN_COMMUNICATION:
    case KSPROPERTY_PIN_CATEGORY:
    case KSPROPERTY_PIN_NAME:
      break;
    default:
      return STATUS_NOT_FOUND;
  }
  if (lengths.input < sizeof(KSP_PIN)) return STATUS_INVALID_BUFFER_SIZE;
  // The cast holds only after the length check above, as a bare KSPROPERTY ends before PinId.
  const ULONG pinId = reinterpret_cast<PKSP_PIN>(property)->PinId;
  if (pinId >= descriptorsCount) return STATUS_INVALID_PARAMETER;
  const KSPIN_DESCRIPTOR& pin = descriptor[pinId];
  switch (property->Id) {
    case KSPROPERTY_PIN_DATAFLOW: {
      const ULONG flow = static_cast<ULONG>(pin.DataFlow);
      return Fixed(irp, data, lengths.output, &flow, sizeof(flow));
    }
    case KSPROPERTY_PIN_COMMUNICATION: {
      const ULONG communication = static_cast<ULONG>(pin.Communication);
      return Fixed(irp, data, lengths.output, &communication, sizeof(communication));
    }
    case KSPROPERTY_PIN_DATARANGES:
      return RangeList(irp, data, lengths.output, pin);
    case KSPROPERTY_PIN_INTERFACES:
      return pin.InterfacesCount
                 ? SizedList(irp, data, lengths.output, pin.InterfacesCount, pin.Interfaces, sizeof(KSPIN_INTERFACE))
                 : SizedList(irp, data, lengths.output, 1, &kStandardInterface, sizeof(KSPIN_INTERFACE));
    case KSPROPERTY_PIN_MEDIUMS:
      return pin.MediumsCount
                 ? SizedList(irp, data, lengths.output, pin.MediumsCount, pin.Mediums, sizeof(KSPIN_MEDIUM))
                 : SizedList(irp, data, lengths.output, 1, &kStandardMedium, sizeof(KSPIN_MEDIUM));
    case KSPROPERTY_PIN_CATEGORY:
      if (!pin.Category) return STATUS_NOT_FOUND;
      return Fixed(irp, data, lengths.output, pin.Category, sizeof(GUID));
    // The first switch lets no other id through; a new id added there needs its own case here, or
    // it would be answered as a name.
    default: {  // KSPROPERTY_PIN_NAME
      const GUID* name = pin.Name ? pin.Name : pin.Category;
      if (!name) return STATUS_NOT_FOUND;
      return NameOfCategory(irp, data, lengths.output, *name);
    }
  }
}

NTSTATUS KsPinDataIntersection(PIRP irp, PKSP_PIN pin, PVOID data, ULONG descriptorsCount,
                               const KSPIN_DESCRIPTOR* descriptor, PFNKSINTERSECTHANDLER intersectHandler) {
  const Lengths lengths = LengthsOf(irp);
  if (lengths.input < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_BUFFER_SIZE;
  if (pin->PinId >= descriptorsCount) return STATUS_INVALID_PARAMETER;
  if (!intersectHandler) return STATUS_NOT_FOUND;
  // The client's list follows the KSP_PIN directly, in the same input buffer.
  auto* list = reinterpret_cast<const BYTE*>(pin + 1);
  KSMULTIPLE_ITEM head;
  std::memcpy(&head, list, sizeof(head));
  // The subtraction cannot wrap, because the first check guarantees more input than a KSP_PIN.
  if (head.Size < sizeof(head) || head.Size > lengths.input - sizeof(KSP_PIN)) return STATUS_INVALID_BUFFER_SIZE;
  const KSPIN_DESCRIPTOR& mine = descriptor[pin->PinId];
  size_t at = sizeof(head);
  for (ULONG i = 0; i < head.Count; ++i) {
    at = RoundUp8(at);
    // Every range offered holds at least a range header inside the list; one that states a smaller
    // size is still stepped over by its header, for the handler refuses it.
    if (at > head.Size || head.Size - at < sizeof(KSDATARANGE)) return STATUS_INVALID_BUFFER_SIZE;
    auto* range = reinterpret_cast<KSDATARANGE*>(const_cast<BYTE*>(list + at));
    if (range->FormatSize > head.Size - at) return STATUS_INVALID_BUFFER_SIZE;
    if (MeetsPin(*range, mine)) {
      const NTSTATUS status = intersectHandler(irp, pin, range, data);
      // Any status but STATUS_NO_MATCH, failures included, ends the search, so the client's order
      // of ranges decides which match wins.
      if (status != STATUS_NO_MATCH) return status;
    }
    // Stepping by at least a header keeps the walk moving even when a range states a size of 0.
    at += range->FormatSize < sizeof(KSDATARANGE) ? sizeof(KSDATARANGE) : range->FormatSize;
  }
  // Clears whatever a handler that found no match may have left in Information.
  irp->IoStatus.Information = 0;
  return STATUS_NO_MATCH;
}

NTSTATUS KsTopologyPropertyHandler(PIRP irp, PKSPROPERTY property, PVOID data, const KSTOPOLOGY* topology) {
  const Lengths lengths = LengthsOf(irp);
  switch (property->Id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
      return SizedList(irp, data, lengths.output, topology->CategoriesCount, topology->Categories, sizeof(GUID));
    case KSPROPERTY_TOPOLOGY_NODES:
      return SizedList(irp, data, lengths.output, topology->TopologyNodesCount, topology->TopologyNodes, sizeof(GUID));
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
      return SizedList(irp, data, lengths.output, topology->TopologyConnectionsCount, topology->TopologyConnections,
                       sizeof(KSTOPOLOGY_CONNECTION));
    case KSPROPERTY_TOPOLOGY_NAME: {
      if (lengths.input < sizeof(KSP_NODE)) return STATUS_INVALID_BUFFER_SIZE;
      const ULONG node = reinterpret_cast<PKSP_NODE>(property)->NodeId;
      if (node >= topology->TopologyNodesCount) return STATUS_INVALID_PARAMETER;
      // Without a table of names, the node's type GUID serves as its name. A table that is present
      // is indexed by the same node number, so it needs an entry for every node.
      const GUID& name =
          topology->TopologyNodesNames ? topology->TopologyNodesNames[node] : topology->TopologyNodes[node];
      return NameOfCategory(irp, data, lengths.output, name);
    }
    default:
      return STATUS_NOT_FOUND;
  }
}

}  // extern "C"
