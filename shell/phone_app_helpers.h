// The small process-wide helpers that live with the application object: the skin's colours, the
// running instance and the main window, the call-capability predicates on "ModemCapability", the
// capture drivers, the outside set-up wizard and the start-up disk check.
//
// Threading: UI thread (the predicates read the shell store).
#pragma once

#include "base/wintypes.h"
#include "framework/afxwin.h"
#include "gdi/gdi.h"

// "r, g, b" as the skin's strings hold it: blanks before each number are skipped, each is read as a
// decimal floating-point value, truncated, and its low 8 bits kept; a missing number counts as 0.
// The palette-relative colour 0x02bbggrr.
COLORREF ParseSkinColor(LPCSTR text);
// The resource string's colour (the framework's resource module); 0 when the string does not exist.
COLORREF GetSkinColor(UINT stringId);

// The first top-level window of the session that carries the property "VelorOmbrelApplication"
// (any non-zero value), or null. A window of another process is answered as a temporary object.
CWnd* FindRunningInstance();
inline constexpr char kInstanceProperty[] = "VelorOmbrelApplication";
// The main window of the calling thread's framework thread object, null when it has none.
CWnd* GetMainWnd();

// "ModemCapability" (5000): 3 a modem that switches a voice call to video, 2 one that starts a video
// call as a voice call on the handsets.
BOOL IsInternetCallingAvailable();
BOOL IsSwitchModem();
BOOL IsTvcfModem();
BOOL IsPotsVideoAvailable();
BOOL IsInternetOnly();
// For id 5000: whether "ModemCapability" differs from the value this test saw last (initially -1),
// remembering the new one. FALSE for any other id.
BOOL HasModemCapabilityChanged(int id);
// The value HasModemCapabilityChanged starts from again (tests).
void ResetModemCapabilityMemory();

// The number of capture driver indices 0 to 8 that the capture service describes.
int CountCaptureDrivers();

// Runs the outside set-up wizard (qzwzrd.dll from the program's folder or the system folder): TRUE
// when it ran to its end. Otherwise says so (string 61174, when the resource module has it).
BOOL RunSetupWizard(HWND parent, int mode);

// Whether drive C: has less than `limitKB` KB free. A drive whose free space cannot be read does not
// count as low, so a machine that cannot answer still starts.
BOOL IsDiskSpaceLow(DWORD limitKB);
