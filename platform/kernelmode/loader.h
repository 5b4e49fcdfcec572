// Loading a driver: its ELF file opened with dlopen, its driver object made and DriverEntry run with
// its service key, its device added on a stand-in physical device and started, then removed and the
// driver unloaded, with the pool tags it still holds reported.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernelmode/kernel.h"

namespace qz::kernelmode {

struct DriverImage {
  void* module = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  std::u16string registryPath;  // \Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>
  PDEVICE_OBJECT physicalDevice = nullptr;
  PDEVICE_OBJECT device = nullptr;  // the top of the device stack once added
  std::vector<std::pair<ULONG, size_t>> poolAtLoad;
};

// `file` is a host path. The service key is installed (InstallServiceKey) when missing. Fails with
// STATUS_OBJECT_NAME_NOT_FOUND when the file cannot be loaded, STATUS_INVALID_IMAGE_FORMAT when it
// has no DriverEntry, or DriverEntry's failure (the module is then closed again).
QZ_KERNEL_API NTSTATUS LoadDriver(const std::string& file, std::string_view service, DriverImage* image);
// Makes the stand-in physical device (its bus driver answers plug-and-play and power requests with
// success), runs the driver's add-device routine on it and sends IRP_MN_START_DEVICE to the stack.
QZ_KERNEL_API NTSTATUS AddDevice(DriverImage* image);
// IRP_MN_REMOVE_DEVICE to the top of the stack, then the physical device is deleted.
QZ_KERNEL_API NTSTATUS RemoveDevice(DriverImage* image);
// Removes the device when still there, runs DriverUnload, frees the driver object and closes the
// module. Returns the pool tags that hold more blocks than when the driver was loaded.
QZ_KERNEL_API std::vector<std::pair<ULONG, size_t>> UnloadDriver(DriverImage* image);
// A tag as text ("Wdm "), for reports.
QZ_KERNEL_API std::string TagText(ULONG tag);

}  // namespace qz::kernelmode
