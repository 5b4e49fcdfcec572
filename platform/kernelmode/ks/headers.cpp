// Device and object headers, create names, the create-item and object dispatch, plug-and-play and
// power defaults, software-bus references.
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/codepage.h"
#include "kernelmode/ks/ksinternal.h"

// Routes IRPs to the handlers of devices and of the objects opened on them, and manages the
// headers that carry the routing data. A create is matched by class name against the items of the
// parent object or, without a parent, of the device; later requests go through the dispatch table
// in the object's header. A header is found as the first pointer in a device extension or in
// FsContext, and is used once its address turns up in a mutex-guarded registry that allocation
// fills and freeing empties. Plug-and-play and power requests go to the lower device recorded in
// the device header.
struct KSIDEVICE_HEADER {
  ULONG itemsCount;
  PKSOBJECT_CREATE_ITEM items;  // follow the header in its block
  PDEVICE_OBJECT pnpDevice;
  PDEVICE_OBJECT baseDevice;
  // A plain LONG, so reads and updates go through the atomic builtins. It starts at 0 from the
  // zero fill and must not drop below it.
  LONG busReferences;
};

struct KSIOBJECT_HEADER {
  ULONG itemsCount;
  PKSOBJECT_CREATE_ITEM items;  // follow the header in its block
  // Kept by pointer, not copied, so the table must outlive the header.
  const KSDISPATCH_TABLE* table;
  PFILE_OBJECT file;
  PKSOBJECT_CREATE_ITEM createdBy;
};

namespace {

const ULONG kDeviceHeaderTag = qz::kernelmode::Tag("KSdh");
const ULONG kObjectHeaderTag = qz::kernelmode::Tag("KSoh");
const ULONG kNameTag = qz::kernelmode::Tag("KSnm");

// Addresses of the headers allocated and not yet freed. A pointer can be looked up here without
// being dereferenced, which is how a stale or foreign value is turned down. The mutex covers the
// lookup, not later use of the header, so callers must not race with the free.
struct Live {
  std::mutex mutex;
  std::unordered_set<const void*> deviceHeaders;
  std::unordered_set<const void*> objectHeaders;
};

Live& TheLive() {
  // Never deleted, so the registry stays usable while other statics are being destroyed at exit.
  static Live* l = new Live;
  return *l;
}

// One-shot: KsReferenceSoftwareBusObject swaps it back to STATUS_SUCCESS as it reads it, so a set
// failure hits a single call.
std::atomic<NTSTATUS> gFailBusReference{STATUS_SUCCESS};

// 9 becomes 16, while 16 stays 16.
constexpr size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

// One zero-filled block: the header, then a copy of the create items.
template <typename Header>
Header* AllocateWithItems(ULONG count, const KSOBJECT_CREATE_ITEM* items, ULONG tag) {
  if (count && !items) return nullptr;
  // Both allocation routines report this null as STATUS_INSUFFICIENT_RESOURCES, so a count of
  // 65536 looks to the caller like lack of memory.
  if (count > 0xFFFF) return nullptr;
  const size_t bytes = RoundUp8(sizeof(Header)) + size_t{count} * sizeof(KSOBJECT_CREATE_ITEM);
  auto* block = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, bytes, tag));
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  auto* header = reinterpret_cast<Header*>(block);
  header->itemsCount = count;
  header->items = count ? reinterpret_cast<PKSOBJECT_CREATE_ITEM>(block + RoundUp8(sizeof(Header))) : nullptr;
  // A shallow copy: the ObjectClass text is still the caller's buffer and must last as long as the
  // header.
  for (ULONG i = 0; i < count; ++i) header->items[i] = items[i];
  return header;
}

std::u16string_view ClassText(const UNICODE_STRING& s) {
  if (!s.Buffer || s.Length % 2) return {};
  std::u16string_view text(s.Buffer, s.Length / 2);
  // One leading backslash is dropped, so items registered as "\Pin" and "Pin" both match the class
  // "Pin" that ParseCreateName yields.
  if (!text.empty() && text.front() == u'\\') text.remove_prefix(1);
  return text;
}

// An exact class match wins over a wildcard wherever the two stand in the list. Among several
// wildcards the first counts, and items without a Create routine are passed over.
PKSOBJECT_CREATE_ITEM FindItem(PKSOBJECT_CREATE_ITEM items, ULONG count, std::u16string_view objectClass) {
  PKSOBJECT_CREATE_ITEM wildcard = nullptr;
  for (ULONG i = 0; i < count; ++i) {
    PKSOBJECT_CREATE_ITEM item = &items[i];
    if (!item->Create) continue;
    if (item->Flags & KSCREATE_ITEM_WILDCARD) {
      if (!wildcard) wildcard = item;
      continue;
    }
    const std::u16string_view mine = ClassText(item->ObjectClass);
    if (mine.size() == objectClass.size() && qz::CompareNoCaseUtf16(mine, objectClass) == 0) return item;
  }
  return wildcard;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack) {
  PFILE_OBJECT file = stack->FileObject;
  if (!file) return qz::ks::Complete(irp, STATUS_INVALID_PARAMETER);
  PKSOBJECT_CREATE_ITEM items = nullptr;
  ULONG count = 0;
  // A relative open searches the parent's items and does not fall back to the device's, so a
  // parent without a live header fails the create.
  if (file->RelatedFileObject) {
    KSIOBJECT_HEADER* parent = qz::ks::ObjectHeaderOf(file->RelatedFileObject);
    if (!parent) return qz::ks::Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    qz::ks::CreateItemsOf(parent, &items, &count);
  } else {
    KSIDEVICE_HEADER* header = qz::ks::DeviceHeaderOf(device);
    if (!header) return qz::ks::Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    qz::ks::CreateItemsOf(header, &items, &count);
  }
  qz::ks::CreateName name;
  if (!qz::ks::ParseCreateName(&file->FileName, &name)) return qz::ks::Complete(irp, STATUS_OBJECT_NAME_INVALID);
  PKSOBJECT_CREATE_ITEM item = FindItem(items, count, name.objectClass);
  if (!item) return qz::ks::Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
  // A bare trailing separator counts as parameters here, so "\Pin\" is refused by such an item
  // even though no bytes follow.
  if ((item->Flags & KSCREATE_ITEM_NOPARAMETERS) && name.hasParameters)
    return qz::ks::Complete(irp, STATUS_INVALID_PARAMETER);
  // Must be set before Create runs: KsAllocateObjectHeader picks the item up again through
  // KSCREATE_ITEM_IRP_STORAGE. From here on, completing irp is up to the Create routine.
  irp->Tail.Overlay.DriverContext[3] = item;
  return item->Create(device, irp);
}

// Null means that the object does not handle the request, either because the table slot is empty
// or because the major function has no slot; KsDispatchIrp then fails it.
PDRIVER_DISPATCH TableEntry(const KSDISPATCH_TABLE* table, UCHAR major) {
  switch (major) {
    case IRP_MJ_DEVICE_CONTROL:
      return table->DeviceIoControl;
    case IRP_MJ_READ:
      return table->Read;
    case IRP_MJ_WRITE:
      return table->Write;
    case IRP_MJ_FLUSH_BUFFERS:
      return table->Flush;
    case IRP_MJ_CLOSE:
      return table->Close;
    case 0x14:
      return table->QuerySecurity;
    case 0x15:
      return table->SetSecurity;
    default:
      return nullptr;
  }
}

// withoutPnp is the completion status when there is no lower device, which includes a device whose
// header is gone.
NTSTATUS ForwardToPnp(PDEVICE_OBJECT device, PIRP irp, NTSTATUS withoutPnp) {
  KSIDEVICE_HEADER* header = qz::ks::DeviceHeaderOf(device);
  PDEVICE_OBJECT pnp = header ? header->pnpDevice : nullptr;
  if (!pnp) return qz::ks::Complete(irp, withoutPnp);
  // Lets the lower driver see this same stack location. irp belongs to that driver after the call
  // and must not be touched here.
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(pnp, irp);
}

}  // namespace

namespace qz::ks {

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returns the argument rather than irp->IoStatus.Status, since irp may be gone once it is
  // completed.
  return status;
}

// Splits a name of the form \Class\parameters, where the parameters are raw bytes starting at the
// next multiple of 8. For "\Pin\" the second backslash is at index 4, so the text ends at byte 10
// and the parameters begin at byte 16. BuildCreateName must keep to the same layout.
bool ParseCreateName(PCUNICODE_STRING name, CreateName* out) {
  *out = CreateName{};
  // No name is valid and gives an empty class without parameters.
  if (!name || !name->Length) return true;
  if (!name->Buffer || name->Length % 2 || name->Length > name->MaximumLength) return false;
  std::u16string_view text(name->Buffer, name->Length / 2);
  size_t start = !text.empty() && text.front() == u'\\' ? 1 : 0;
  // The search stops at the first backslash after the class, so parameter bytes that happen to
  // look like one do no harm.
  const size_t separator = text.find(u'\\', start);
  out->objectClass =
      text.substr(start, separator == std::u16string_view::npos ? std::u16string_view::npos : separator - start);
  if (separator == std::u16string_view::npos) return true;
  const size_t offset = RoundUp8((separator + 1) * 2);
  out->hasParameters = true;
  // The separator is there but nothing follows the padding: hasParameters is true while the
  // pointer stays null and bytes stays 0.
  if (offset >= name->Length) return true;
  // Points into the name's own buffer, so the result must not outlive it.
  out->parameters = reinterpret_cast<const BYTE*>(name->Buffer) + offset;
  out->bytes = static_cast<ULONG>(name->Length - offset);
  return true;
}

// True means that a separator was found, not that there is data: bytes can still be 0 and the
// pointer null, so callers must check the size.
bool CreateParameters(PIRP irp, const BYTE** parameters, ULONG* bytes) {
  *parameters = nullptr;
  *bytes = 0;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  CreateName name;
  if (!file || !ParseCreateName(&file->FileName, &name) || !name.hasParameters) return false;
  *parameters = name.parameters;
  *bytes = name.bytes;
  return true;
}

// objectClass comes without a leading backslash and must contain none, or parsing would split it
// early. The buffer comes from paged pool under kNameTag and passes to the caller to free. It has
// no terminator, as Length and MaximumLength are equal.
NTSTATUS BuildCreateName(std::u16string_view objectClass, const void* parameters, size_t bytes, UNICODE_STRING* name) {
  *name = UNICODE_STRING{};
  const bool withParameters = parameters != nullptr;
  const size_t classBytes = (1 + objectClass.size()) * 2;
  const size_t offset = withParameters ? RoundUp8(classBytes + 2) : classBytes;
  // The length is rounded up to whole UTF-16 units, so a reader may get one zero byte more than
  // was passed: 5 bytes after class "Pin" give 16 + 6 = 22, and parsing reports 6.
  const size_t total = offset + (withParameters ? (bytes + 1) & ~size_t{1} : 0);
  // Length is a USHORT and must be even, which makes 0xFFFE the largest value it can hold.
  if (total > 0xFFFE) return STATUS_NAME_TOO_LONG;
  auto* buffer = static_cast<BYTE*>(ExAllocatePoolWithTag(PagedPool, total ? total : 2, kNameTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(buffer, 0, total ? total : 2);
  auto* text = reinterpret_cast<char16_t*>(buffer);
  text[0] = u'\\';
  std::memcpy(text + 1, objectClass.data(), objectClass.size() * 2);
  if (withParameters) {
    text[1 + objectClass.size()] = u'\\';
    std::memcpy(buffer + offset, parameters, bytes);
  }
  name->Buffer = text;
  name->Length = static_cast<USHORT>(total);
  name->MaximumLength = static_cast<USHORT>(total);
  return STATUS_SUCCESS;
}

bool IsLiveObjectHeader(const void* header) {
  auto& live = TheLive();
  std::lock_guard lock(live.mutex);
  return live.objectHeaders.count(header) != 0;
}

bool IsLiveDeviceHeader(const void* header) {
  auto& live = TheLive();
  std::lock_guard lock(live.mutex);
  return live.deviceHeaders.count(header) != 0;
}

// A non-null FsContext must point to memory whose first field is the header pointer, because that
// field is read before the registry is asked.
KSIOBJECT_HEADER* ObjectHeaderOf(PFILE_OBJECT file) {
  if (!file || !file->FsContext) return nullptr;
  auto* header = *static_cast<KSIOBJECT_HEADER**>(file->FsContext);
  return IsLiveObjectHeader(header) ? header : nullptr;
}

const KSDISPATCH_TABLE* DispatchTableOf(KSIOBJECT_HEADER* header) { return header->table; }

KSIDEVICE_HEADER* DeviceHeaderOf(PDEVICE_OBJECT device) {
  if (!device || !device->DeviceExtension) return nullptr;
  auto* header = *static_cast<KSIDEVICE_HEADER**>(device->DeviceExtension);
  return IsLiveDeviceHeader(header) ? header : nullptr;
}

void CreateItemsOf(KSIDEVICE_HEADER* header, PKSOBJECT_CREATE_ITEM* items, ULONG* count) {
  *items = header->items;
  *count = header->itemsCount;
}

void CreateItemsOf(KSIOBJECT_HEADER* header, PKSOBJECT_CREATE_ITEM* items, ULONG* count) {
  *items = header->items;
  *count = header->itemsCount;
}

LONG SoftwareBusReferences(KSDEVICE_HEADER header) {
  // A header that is no longer live reads as 0 instead of being dereferenced.
  return IsLiveDeviceHeader(header) ? __atomic_load_n(&header->busReferences, __ATOMIC_SEQ_CST) : 0;
}

void FailNextBusReference(NTSTATUS status) { gFailBusReference = status; }

}  // namespace qz::ks

extern "C" {

NTSTATUS KsAllocateDeviceHeader(KSDEVICE_HEADER* header, ULONG itemsCount, PKSOBJECT_CREATE_ITEM itemsList) {
  *header = nullptr;
  if (itemsCount && !itemsList) return STATUS_INVALID_PARAMETER;
  auto* h = AllocateWithItems<KSIDEVICE_HEADER>(itemsCount, itemsList, kDeviceHeaderTag);
  if (!h) return STATUS_INSUFFICIENT_RESOURCES;
  {
    auto& live = TheLive();
    std::lock_guard lock(live.mutex);
    // Registered before the pointer is handed out, so the caller never holds a header that lookups
    // would reject.
    live.deviceHeaders.insert(h);
  }
  *header = h;
  return STATUS_SUCCESS;
}

void KsFreeDeviceHeader(KSDEVICE_HEADER header) {
  {
    auto& live = TheLive();
    std::lock_guard lock(live.mutex);
    // Erased before the memory is freed, so a lookup cannot accept an address already back in the
    // pool. A second free finds nothing to erase and ends in Stop.
    if (!live.deviceHeaders.erase(header)) qz::kernelmode::Stop("freeing a device header that is not live", header);
  }
  ExFreePoolWithTag(header, kDeviceHeaderTag);
}

// irp must be the create being handled, since the file object and the create item are taken from
// it. The caller stores the returned header as the first field of what FsContext points to, or
// dispatch will not find it.
NTSTATUS KsAllocateObjectHeader(KSOBJECT_HEADER* header, ULONG itemsCount, PKSOBJECT_CREATE_ITEM itemsList, PIRP irp,
                                const KSDISPATCH_TABLE* table) {
  *header = nullptr;
  if ((itemsCount && !itemsList) || !irp || !table) return STATUS_INVALID_PARAMETER;
  auto* h = AllocateWithItems<KSIOBJECT_HEADER>(itemsCount, itemsList, kObjectHeaderTag);
  if (!h) return STATUS_INSUFFICIENT_RESOURCES;
  h->table = table;
  h->file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  h->createdBy = KSCREATE_ITEM_IRP_STORAGE(irp);
  {
    auto& live = TheLive();
    std::lock_guard lock(live.mutex);
    live.objectHeaders.insert(h);
  }
  *header = h;
  return STATUS_SUCCESS;
}

void KsFreeObjectHeader(PVOID header) {
  {
    auto& live = TheLive();
    std::lock_guard lock(live.mutex);
    if (!live.objectHeaders.erase(header)) qz::kernelmode::Stop("freeing an object header that is not live", header);
  }
  ExFreePoolWithTag(header, kObjectHeaderTag);
}

// Until this is called both pointers are null from the zero fill, and the default handlers
// complete requests themselves instead of passing them down.
void KsSetDevicePnpAndBaseObject(KSDEVICE_HEADER header, PDEVICE_OBJECT pnpDeviceObject, PDEVICE_OBJECT baseObject) {
  header->pnpDevice = pnpDeviceObject;
  header->baseDevice = baseObject;
}

PDEVICE_OBJECT KsQueryDevicePnpObject(KSDEVICE_HEADER header) { return header->pnpDevice; }

NTSTATUS KsReferenceSoftwareBusObject(KSDEVICE_HEADER header) {
  const NTSTATUS fail = gFailBusReference.exchange(STATUS_SUCCESS);
  // A forced failure takes no reference, so the caller must not drop one.
  if (!NT_SUCCESS(fail)) return fail;
  __atomic_add_fetch(&header->busReferences, 1, __ATOMIC_SEQ_CST);
  return STATUS_SUCCESS;
}

void KsDereferenceSoftwareBusObject(KSDEVICE_HEADER header) {
  if (__atomic_sub_fetch(&header->busReferences, 1, __ATOMIC_SEQ_CST) < 0)
    qz::kernelmode::Stop("a software-bus reference dropped that was never taken", header);
}

NTSTATUS KsDispatchIrp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_CREATE) return DispatchCreate(device, irp, stack);
  // Creates are handled above because their file object has no header yet; other requests need one
  // to find their table.
  KSIOBJECT_HEADER* header = qz::ks::ObjectHeaderOf(stack->FileObject);
  if (!header) {
    // A file object of the device itself, or one whose object is gone: only its close is answered.
    return qz::ks::Complete(irp, stack->MajorFunction == IRP_MJ_CLOSE ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST);
  }
  PDRIVER_DISPATCH routine = TableEntry(header->table, stack->MajorFunction);
  if (!routine) return qz::ks::Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  return routine(device, irp);
}

// Covers just the major functions that KsDispatchIrp can route. Plug-and-play and power are
// refused with STATUS_INVALID_PARAMETER, so a driver has to install handlers for those itself.
NTSTATUS KsSetMajorFunctionHandler(PDRIVER_OBJECT driver, ULONG majorFunction) {
  constexpr ULONG kFastIo = 0x80000000;
  const ULONG major = majorFunction & ~kFastIo;
  switch (major) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_DEVICE_CONTROL:
    case 0x14:
    case 0x15:
      // With the high bit set, the major function is still checked but the driver's table is left
      // unchanged.
      if (!(majorFunction & kFastIo)) driver->MajorFunction[major] = KsDispatchIrp;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS KsDispatchInvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  return qz::ks::Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS KsDefaultDeviceIoCompletion(PDEVICE_OBJECT, PIRP irp) {
  return qz::ks::Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Passes the request down first and, on a remove, then dismantles this device whatever status came
// back.
NTSTATUS KsDefaultDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  // Read before forwarding, as are the header and the lower device, because irp and its stack
  // location may be gone after the call below.
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  KSIDEVICE_HEADER* header = qz::ks::DeviceHeaderOf(device);
  PDEVICE_OBJECT pnp = header ? header->pnpDevice : nullptr;
  NTSTATUS status;
  if (pnp) {
    IoSkipCurrentIrpStackLocation(irp);
    status = IoCallDriver(pnp, irp);
  } else {
    // With no lower device the status already in irp is kept, so a request that nobody handled
    // keeps its initial status.
    status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  if (minor == IRP_MN_REMOVE_DEVICE) {
    // pnp was copied out earlier, so the detach still works after the header is freed. The device
    // itself goes last, because its extension and the attachment depend on it.
    if (header) KsFreeDeviceHeader(header);
    if (pnp) IoDetachDevice(pnp);
    IoDeleteDevice(device);
  }
  return status;
}

// Without a lower device a power request succeeds, whereas KsDefaultForwardIrp fails in the same
// case.
NTSTATUS KsDefaultDispatchPower(PDEVICE_OBJECT device, PIRP irp) { return ForwardToPnp(device, irp, STATUS_SUCCESS); }

NTSTATUS KsDefaultForwardIrp(PDEVICE_OBJECT device, PIRP irp) {
  return ForwardToPnp(device, irp, STATUS_INVALID_DEVICE_REQUEST);
}

}  // extern "C"
