// What the telephone connections use of the telephony side: the H.324 call control, the modem lines and
// the TAPI application's device lists. Each comes through a factory a test can replace; the real ones
// forward to CTelephonyCallControl, CModemLine and the process's CTapiApplication.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "tapi/tapirecords.h"

class CTelephonyCallControl;

// One modem line as a connection drives it.
class IConnectionLine {
 public:
  virtual ~IConnectionLine() = default;
  // What the line's messages carry as lParam.
  virtual LPARAM Identity() const = 0;
  // Selects the device of the line's name; its TAPI device id, or (DWORD)-1 when there is none.
  virtual DWORD SelectDeviceId() = 0;
  virtual BOOL OpenModem(HWND owner, DWORD privileges, DWORD mediaModes) = 0;
  virtual BOOL CloseModem() = 0;
  virtual BOOL IsInRestState() = 0;
  virtual int MakeCall(LPCSTR number, LPCSTR text, LPCSTR displayable, DWORD callType) = 0;
  virtual int OffHook(DWORD callType) = 0;
  virtual int Hangup() = 0;
  virtual int SetAudioRoute(DWORD route) = 0;
  virtual int SetGainVolume(int which, DWORD value) = 0;
  virtual int SetBearerMode(DWORD mode) = 0;
  // The line's own call state (0 at rest, 4 busy, 6 connected, ...).
  virtual int GetCallState() = 0;
  virtual BOOL HasCurrentCall() = 0;
  // The current call's LINECALLSTATE as the telephony side holds it now, ahead of the messages still
  // queued; 0 without a current call.
  virtual DWORD GetCurrentCallState() = 0;
  // The current call's caller number and name; false without a current call.
  virtual BOOL GetCallerId(CString* number, CString* name) = 0;
  // One touch-tone digit on the current call; non-zero on failure.
  virtual LONG GenerateDigit(char digit) = 0;
  // LINEADDRESSSTATUS of address 0 into a 64-byte block; 0 on success.
  virtual LONG GetAddressStatus(LINEADDRESSSTATUS* status) = 0;
};

// The TAPI application's devices as the line search reads them.
struct TelephonyLineDevice {
  CString name;
  DWORD bearerModes = 0;
  DWORD mediaModes = 0;
};
struct TelephonyPhoneDevice {
  CString name;
  DWORD hookSwitchDevs = 0;
};
class IConnectionTelephony {
 public:
  virtual ~IConnectionTelephony() = default;
  virtual DWORD NumLineDevices() = 0;
  // False when the device's caps cannot be read.
  virtual BOOL LineDevice(DWORD index, TelephonyLineDevice* out) = 0;
  virtual DWORD NumPhoneDevices() = 0;
  virtual BOOL PhoneDevice(DWORD index, TelephonyPhoneDevice* out) = 0;
};

using ConnectionLineFactory = std::unique_ptr<IConnectionLine> (*)(LPCSTR lineName);
using ConnectionTelephonyFactory = std::unique_ptr<IConnectionTelephony> (*)();
using TelephonyCallControlFactory = CTelephonyCallControl* (*)();
// Null restores the real ones.
void SetConnectionLineFactory(ConnectionLineFactory factory);
void SetConnectionTelephonyFactory(ConnectionTelephonyFactory factory);
void SetTelephonyCallControlFactory(TelephonyCallControlFactory factory);

// A line over CreateModemLine; null when none could be made.
std::unique_ptr<IConnectionLine> CreateConnectionLine(LPCSTR lineName);
// The process's TAPI application; null without one (its initialisation failed).
std::unique_ptr<IConnectionTelephony> CreateConnectionTelephony();
CTelephonyCallControl* CreateTelephonyCallControl();
