// The driver module's one export.
#include "frame/aec_frame.h"
#include "modules/export.h"

QZ_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  return hwframe::AecDriverEntry(driver, registryPath);
}
