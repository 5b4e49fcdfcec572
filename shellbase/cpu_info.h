// Processor identification: which instruction-set extensions the media code may use, the processor
// generation, and a measurement of the clock speed. Every hardware access goes through a CCpuSource so
// the decoding and the clock formula can be driven by a test on any host.
#pragma once

#include "base/wintypes.h"

// The processor record, filled once per process on first use.
struct CpuInfo {
  BOOL valid = FALSE;
  int family = 0;      // 3, 4, 5 from the system's processor type, or the CPUID family; 0 when unknown
  int model = 0;       // the CPUID model, 0 without CPUID
  BOOL svq = FALSE;    // packed-integer extension usable
  BOOL lxq = FALSE;    // streaming extension usable
  BOOL velor = FALSE;  // the vendor identification is the maker's
};

// Where identification and the clock measurement read the hardware.
class CCpuSource {
 public:
  virtual ~CCpuSource() = default;
  // Whether bit 21 of the flags register can be toggled (CPUID is present).
  virtual bool CanToggleIdFlag() = 0;
  // regs receives EAX, EBX, ECX, EDX of the leaf.
  virtual void CpuId(DWORD leaf, DWORD regs[4]) = 0;
  // The system's processor type: 386, 486, 586 or another value.
  virtual DWORD ProcessorType() = 0;
  // Whether HKLM\HARDWARE\DESCRIPTION\System\FloatingPointProcessor opens for reading.
  virtual bool HasFloatingPointKey() = 0;
  virtual ULONGLONG ReadTimeStampCounter() = 0;
  virtual BOOL QueryPerformanceCounter(LARGE_INTEGER* count) = 0;
  virtual BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) = 0;
  // The fixed busy loop the clock is measured over.
  virtual void BusyLoop() = 0;
};

// The running machine.
CCpuSource& RealCpuSource();

// Identifies the processor that `source` describes.
CpuInfo IdentifyCpu(CCpuSource& source);
// Measures the clock through `source`: the nominal speed in Hz, or 1 when it cannot be determined
// (present-day machines, faster than the table's last row, answer 1).
DWORD MeasureCpuClock(CCpuSource& source);
// The nominal speed in Hz for a measured speed in MHz; 1 outside every row of the table.
DWORD NominalCpuClock(DWORD mhz);

// The process-wide record, filled from the current source on first use.
int GetCpuFamily();
int GetCpuModel();
BOOL IsSVQUsable();
BOOL IsLXQSupported();
BOOL IsVelorCpu();
// LXQ usable, the maker's processor, family 6 and model 7.
BOOL IsLumaroCpu();
// Measures anew on every call, through the current source.
DWORD MeasureCpuClock();

// Replaces the source the process-wide functions use (null: the real machine) and empties the record.
void SetCpuSourceForTesting(CCpuSource* source);
