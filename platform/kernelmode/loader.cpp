// The driver loader and the stand-in bus driver under a loaded driver's device.
#include "kernelmode/loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "kernelmode/internal.h"

namespace {

// Loads a driver module, runs its entry point and puts its device on a physical device owned by a
// small bus driver. DriverImage carries the state between the calls: LoadDriver fills module and
// driver, AddDevice the two devices, and RemoveDevice and UnloadDriver clear them again. Pool
// counts taken before the load are compared with those after the unload to show what the driver
// kept. The mutex guards only the making of the bus driver.
std::mutex gBusMutex;
PDRIVER_OBJECT gBusDriver = nullptr;  // kept for the process, as devices of it may outlive a test's use

// Ends requests at the bottom of the stack, where there is no lower device to pass them to.
NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp) {
  const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  const NTSTATUS status = major == IRP_MJ_PNP || major == IRP_MJ_POWER || major == IRP_MJ_SYSTEM_CONTROL ||
                                  major == IRP_MJ_CREATE || major == IRP_MJ_CLOSE
                              ? STATUS_SUCCESS
                              : STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

PDRIVER_OBJECT BusDriver() {
  std::lock_guard lock(gBusMutex);
  if (!gBusDriver) {
    std::u16string name = u"\\Driver\\QzBus";
    UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    if (!NT_SUCCESS(IoCreateDriverObject(&n, &gBusDriver))) return nullptr;
    for (auto& f : gBusDriver->MajorFunction) f = BusDispatch;
  }
  return gBusDriver;
}

// Sends to the top of the stack, so the driver's device sees the request before the bus driver
// does. It must not return while the IRP is pending, as the event and status block are on its own
// stack.
NTSTATUS SendPnp(PDEVICE_OBJECT device, UCHAR minor) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT done;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp->UserEvent = &done;
  irp->UserIosb = &iosb;
  // The plug-and-play convention for a new IRP: a driver that does not handle the request leaves
  // this status unchanged.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = minor;
  NTSTATUS status = IoCallDriver(top, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  qz::kernelmode::ClearWaitHandle(&done);
  IoFreeIrp(irp);
  return status;
}

// Lists tags with more blocks than before, and by how many. With 2 blocks of one tag before and 3
// after, it reports 1; a tag new since then counts in full, and one that shrank is left out.
std::vector<std::pair<ULONG, size_t>> Grown(const std::vector<std::pair<ULONG, size_t>>& before,
                                            const std::vector<std::pair<ULONG, size_t>>& after) {
  std::map<ULONG, size_t> was(before.begin(), before.end());
  std::vector<std::pair<ULONG, size_t>> grown;
  for (const auto& [tag, count] : after) {
    const size_t old = was.count(tag) ? was[tag] : 0;
    if (count > old) grown.emplace_back(tag, count - old);
  }
  return grown;
}

}  // namespace

namespace qz::kernelmode {

// The first character is the lowest byte: 0x206D6457 gives 57, 64, 6D, 20, which reads "Wdm ".
// Bytes outside printable ASCII become '?'.
std::string TagText(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return text;
}

NTSTATUS LoadDriver(const std::string& file, std::string_view service, DriverImage* image) {
  *image = DriverImage{};
  // The bus driver lives for the process; made first, it is not counted against the driver.
  if (!BusDriver()) return STATUS_INSUFFICIENT_RESOURCES;
  image->poolAtLoad = PoolLiveTags();
  image->registryPath = InstallServiceKey(service);
  if (image->registryPath.empty()) return STATUS_OBJECT_NAME_INVALID;
  // RTLD_NOW makes an unresolved symbol fail the load here and not at a later call. RTLD_LOCAL
  // keeps each driver's exports, DriverEntry among them, out of the global scope.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry"));
  if (!entry) {
    dlclose(module);
    return STATUS_INVALID_IMAGE_FORMAT;
  }
  std::u16string name = u"\\Driver\\";
  // Through unsigned char, so a byte of 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
  for (char c : service) name.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  UNICODE_STRING driverName{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  PDRIVER_OBJECT driver;
  NTSTATUS status = IoCreateDriverObject(&driverName, &driver);
  if (!NT_SUCCESS(status)) {
    dlclose(module);
    return status;
  }
  driver->DriverInit = entry;
  UNICODE_STRING path{static_cast<USHORT>(image->registryPath.size() * 2),
                      static_cast<USHORT>(image->registryPath.size() * 2), image->registryPath.data()};
  status = entry(driver, &path);
  if (!NT_SUCCESS(status)) {
    // Deleted before the module is closed, as it holds pointers into the driver's code.
    IoDeleteDriverObject(driver);
    dlclose(module);
    return status;
  }
  image->module = module;
  image->driver = driver;
  return status;
}

NTSTATUS AddDevice(DriverImage* image) {
  if (!image->driver || image->physicalDevice) return STATUS_INVALID_DEVICE_STATE;
  PDRIVER_ADD_DEVICE add = image->driver->DriverExtension->AddDevice;
  if (!add) return STATUS_INVALID_DEVICE_REQUEST;
  PDRIVER_OBJECT bus = BusDriver();
  if (!bus) return STATUS_INSUFFICIENT_RESOURCES;
  PDEVICE_OBJECT pdo;
  NTSTATUS status = IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
  if (!NT_SUCCESS(status)) return status;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  status = add(image->driver, pdo);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(pdo);
    return status;
  }
  // Set before the start request, because RemoveDevice, which undoes a failed start, needs it. The
  // caller gets the start's status, not the removal's.
  image->physicalDevice = pdo;
  image->device = IoGetAttachedDevice(pdo);
  status = SendPnp(pdo, IRP_MN_START_DEVICE);
  if (!NT_SUCCESS(status)) RemoveDevice(image);
  return status;
}

NTSTATUS RemoveDevice(DriverImage* image) {
  if (!image->physicalDevice) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = STATUS_SUCCESS;
  // Skipped when the driver attached nothing. A failed removal is reported, but the device is
  // deleted and the image cleared all the same.
  if (image->physicalDevice->AttachedDevice) status = SendPnp(image->physicalDevice, IRP_MN_REMOVE_DEVICE);
  // A driver that did not detach is detached here, so the physical device can go.
  IoDetachDevice(image->physicalDevice);
  IoDeleteDevice(image->physicalDevice);
  image->physicalDevice = nullptr;
  image->device = nullptr;
  return status;
}

// The order matters: the device goes while the driver can still answer its removal, DriverUnload
// runs while the driver object exists, and the module closes once no code of it can be running.
// The pool is counted last, so blocks freed along the way are not reported.
std::vector<std::pair<ULONG, size_t>> UnloadDriver(DriverImage* image) {
  if (image->physicalDevice) RemoveDevice(image);
  if (image->driver) {
    if (image->driver->DriverUnload) image->driver->DriverUnload(image->driver);
    // Devices the driver left behind go with it.
    while (image->driver->DeviceObject) IoDeleteDevice(image->driver->DeviceObject);
    IoDeleteDriverObject(image->driver);
    image->driver = nullptr;
  }
  // A work item of the driver may still be returning into its code.
  DrainWorkItems();
  if (image->module) dlclose(image->module);
  image->module = nullptr;
  return Grown(image->poolAtLoad, PoolLiveTags());
}

}  // namespace qz::kernelmode
