// The driver's frame: the one device's state, the filter and pin objects, and the routines the
// kernel-streaming library dispatches to. Streaming, diagnostics and the echo canceller hang off the
// hooks in engine.h and echo_canceller.h.
//
// Locking: filter open and close are serialised by the single open; the filter mutex serialises pin
// creation and close (the capture worker's start and stop among them), pin state and allocator
// changes, and the property reads of pin formats. Lock order: filter mutex, then a direction's fast
// mutex.
#pragma once

#include "frame/frame_settings.h"
#include "host/kernel_host.h"
#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"

namespace hwframe {

struct AecInstance;
struct DiagState;    // the diagnostics' own state (diagnostics.cpp)
struct EngineState;  // the streaming engine's state (engine_state.h)

inline constexpr ULONG kPinCount = 4;
inline constexpr ULONG kPinCaptureOut = 0;  // the client reads echo-cancelled microphone audio
inline constexpr ULONG kPinCaptureIn = 1;   // connected by handle to another filter's capture pin
inline constexpr ULONG kPinRenderOut = 2;   // connected by handle to another filter's render pin
inline constexpr ULONG kPinRenderIn = 3;    // the client writes loudspeaker audio
constexpr ULONG PartnerOf(ULONG pin) { return pin ^ 1u; }
constexpr bool HasTarget(ULONG pin) { return pin == kPinCaptureIn || pin == kPinRenderOut; }

struct KSPIN_CINSTANCES {
  ULONG PossibleCount;
  ULONG CurrentCount;
};
static_assert(sizeof(KSPIN_CINSTANCES) == 8);

// The one device's state, the device extension. Zero-filled by the kernel, then constructed in place.
struct AecDeviceExtension {
  KSDEVICE_HEADER header;  // must come first: the library finds it there
  KSOBJECT_CREATE_ITEM filterCreateItem;
  // The outside shared-block device, while open.
  PFILE_OBJECT outsideFile;
  PDEVICE_OBJECT outsideDevice;
  // The service-key path in ANSI (pool tag "Ddk "), from filter open to close.
  ANSI_STRING keyPath;
  AecInstance* instance;  // null when there is no echo canceller
  FrameSettings settings;
  PDEVICE_OBJECT device;
  PDEVICE_OBJECT physicalDevice;
  ULONG openCount;
  ULONG pinCount;  // pins of all directions now open
  bool timerRunning;
  hwdsp::KernelHostServices services;  // rebuilt at every filter open
  DiagState* diag = nullptr;           // null until the diagnostics make their state
  EngineState* engine = nullptr;       // from filter open to the last close
};

// One open filter; the file object's FsContext.
struct AecFilterObject {
  KSOBJECT_HEADER header;  // must come first
  KMUTEX mutex;
  PFILE_OBJECT targets[kPinCount];  // what pins 1 and 2 are connected to
  PFILE_OBJECT pins[kPinCount];     // null when the pin is not open
  KSPIN_CINSTANCES instances[kPinCount];
  AecDeviceExtension* device;
  AecInstance* instance;
};

// One open pin; the file object's FsContext.
struct AecPinObject {
  KSOBJECT_HEADER header;             // must come first
  PKSDATAFORMAT_WAVEFORMATEX format;  // one copy shared with the partner pin
  PFILE_OBJECT allocator;
  PFILE_OBJECT filterFile;
  ULONG pinId;
  KSSTATE state;
  ULONG channels;
  AecDeviceExtension* device;
};

inline AecFilterObject* FilterOf(PFILE_OBJECT file) { return static_cast<AecFilterObject*>(file->FsContext); }
inline AecPinObject* PinOf(PFILE_OBJECT file) { return static_cast<AecPinObject*>(file->FsContext); }
inline AecFilterObject* FilterOfPin(const AecPinObject* pin) { return FilterOf(pin->filterFile); }
// The partner's pin object, or null when the partner is not open. Under the filter mutex.
AecPinObject* PartnerPin(const AecPinObject* pin);

// Pool tags, as in the kernel-services object.
inline constexpr ULONG kTagWdm = hwdsp::kPoolTagWdm;
inline constexpr ULONG kTagDdk = hwdsp::kPoolTagDdk;

// The driver's registry path, copied at entry.
extern UNICODE_STRING g_registryPath;

// Driver entry (the module's DriverEntry), device and filter.
NTSTATUS AecDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS AecAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
void AecUnload(PDRIVER_OBJECT driver);
NTSTATUS AecFilterCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS AecFilterClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS AecFilterDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// Pins.
NTSTATUS AecPinCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS AecPinClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS AecPinDeviceControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS AecAllocatorCreate(PDEVICE_OBJECT device, PIRP irp);

// Property sets (properties.cpp).
NTSTATUS HandleFilterProperty(PIRP irp);
NTSTATUS HandlePinProperty(PIRP irp);

// Completes the request with `status` (and the information already set) and returns the status.
NTSTATUS Complete(PIRP irp, NTSTATUS status);
// Passes the request to `target`'s device in the same stack location, addressed to `target`.
NTSTATUS PassDown(PFILE_OBJECT target, PIRP irp);

}  // namespace hwframe
