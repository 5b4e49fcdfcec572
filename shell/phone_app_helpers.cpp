/*
 * Answers what the shell asks of the machine and its settings: skin colours, a running instance,
 * modem capability, capture drivers and free disk space. It also runs the set-up wizard from its
 * own module. The modem answers read the shell store afresh on each call, and one global keeps the
 * last value seen so that a change can be noticed.
 */
#include "phone_app_helpers.h"

#include <cmath>
#include <cstdlib>

#include "../backends/qzwzrd/qzwzrd_api.h"
#include "kernel/files.h"
#include "mm/vfw.h"
#include "modules/modules.h"
#include "phone_app_parts.h"
#include "shellbase/property_store.h"
#include "resource_ids.h"
#include "resources/resourceapi.h"
#include "shellbase/shell_store.h"

namespace {

constexpr WORD kModemCapability = 5000;

// The low 8 bits of a decimal number truncated toward zero, for any size of number.
int LowByte(double value) {
  if (!std::isfinite(value)) return 0;
  // Reduced before the cast, because converting a double beyond int's range is undefined: 300
  // gives 44, and -1 stays -1 here and becomes 255 below.
  double m = std::fmod(std::trunc(value), 256.0);
  if (m < 0) m += 256.0;
  return static_cast<int>(m);
}

int ModemCapability() {
  const CPropertyStore* store = GetShellStore();
  return store ? store->GetInt(kModemCapability) : -1;
}

int g_lastModemCapability = -1;

}  // namespace

COLORREF ParseSkinColor(LPCSTR text) {
  int parts[3] = {0, 0, 0};
  const char* p = text ? text : "";
  for (int i = 0; i < 3; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // A field without a number keeps 0 and the scan still moves past the next comma: "10,,30"
    // gives 10, 0, 30.
    if (end != p) {
      parts[i] = LowByte(v);
      p = end;
    }
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return 0x02000000u | static_cast<COLORREF>(parts[2]) << 16 | static_cast<COLORREF>(parts[1]) << 8 |
         static_cast<COLORREF>(parts[0]);
}

COLORREF GetSkinColor(UINT stringId) {
  char text[256];
  if (LoadStringA(AfxGetResourceHandle(), stringId, text, sizeof text) <= 0) return 0;
  return ParseSkinColor(text);
}

namespace {
BOOL FindMarked(HWND hwnd, LPARAM found) {
  if (GetPropA(hwnd, kInstanceProperty) == nullptr) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}
}  // namespace

CWnd* FindRunningInstance() {
  HWND found = nullptr;
  EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&found));
  return found ? CWnd::FromHandle(found) : nullptr;
}

CWnd* GetMainWnd() { return AfxGetMainWnd(); }

BOOL IsInternetCallingAvailable() { return TRUE; }
BOOL IsSwitchModem() { return ModemCapability() == 3; }
BOOL IsTvcfModem() { return ModemCapability() == 2; }
BOOL IsPotsVideoAvailable() { return IsSwitchModem() || IsTvcfModem(); }
// Without a store the capability reads -1, which matches neither modem kind, so the answer is
// TRUE.
BOOL IsInternetOnly() { return IsInternetCallingAvailable() && !IsPotsVideoAvailable(); }

BOOL HasModemCapabilityChanged(int id) {
  if (id != kModemCapability) return FALSE;
  const int now = ModemCapability();
  const bool changed = now != g_lastModemCapability;
  // Remembered here, so a second call with the value unchanged returns FALSE.
  g_lastModemCapability = now;
  return changed;
}

void ResetModemCapabilityMemory() { g_lastModemCapability = -1; }

int CountCaptureDrivers() {
  int count = 0;
  // Indexes 0 to 8 are all tried, so a gap among them does not end the count.
  for (WORD i = 0; i < 9; ++i) {
    char name[256];
    char version[256];
    if (capGetDriverDescriptionA(i, name, 255, version, 255)) ++count;
  }
  return count;
}

BOOL RunSetupWizard(HWND parent, int mode) {
  HMODULE module = LoadLibraryA(kQzwzrdModule);
  if (module) {
    auto initialize = reinterpret_cast<PFN_QZWZRD_INITIALIZE>(GetProcAddress(module, kQzwzrdInitialize));
    auto deinitialize = reinterpret_cast<PFN_QZWZRD_DEINITIALIZE>(GetProcAddress(module, kQzwzrdDeinitialize));
    auto start = reinterpret_cast<PFN_QZWZRD_STARTWIZARD>(GetProcAddress(module, kQzwzrdStartWizard));
    // deinitialize is called only once initialize has returned 0; a missing entry point or a
    // failed call falls through to the message below.
    if (initialize && deinitialize && start && initialize() == 0) {
      if (start(parent, mode) == 0) {
        deinitialize();
        FreeLibrary(module);
        return TRUE;
      }
      deinitialize();
    }
    FreeLibrary(module);
  }
  char text[512];
  if (LoadStringA(AfxGetResourceHandle(), IDS_START_WIZARD_FAILED, text, sizeof text) > 0) {
    GetPhoneAppParts().showMessage(text, MB_OK);
  }
  return FALSE;
}

BOOL IsDiskSpaceLow(DWORD limitKB) {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  // A drive that cannot be read counts as not low, so it does not stop the start.
  if (!GetDiskFreeSpaceA("C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) return FALSE;
  const uint64_t freeBytes =
      static_cast<uint64_t>(freeClusters) * sectorsPerCluster * static_cast<uint64_t>(bytesPerSector);
  // Whole kilobytes are compared: with a limit of 15360, exactly 15360 KB free passes and one byte
  // less is low.
  return freeBytes / 1024 < limitKB;
}
