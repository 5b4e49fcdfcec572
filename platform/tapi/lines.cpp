// The line and phone device functions while the root offers no devices: every device identifier is
// unknown and no line, call or phone handle is ever given out, so each answers TAPI's code for that.
#include "base/handles.h"
#include "tapi/tapi.h"
#include "tapi/tapi_internal.h"

namespace {

using qz::tapi::FindLineApp;
using qz::tapi::FindPhoneApp;

bool VersionSupported(DWORD version) { return version >= TAPI_VERSION_1_3 && version <= TAPI_VERSION_1_4; }

LONG NoLineDevice(HLINEAPP app, DWORD apiVersion) {
  if (!FindLineApp(app)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSupported(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  return LINEERR_BADDEVICEID;
}

LONG NoPhoneDevice(HPHONEAPP app, DWORD apiVersion) {
  if (!FindPhoneApp(app)) return PHONEERR_INVALAPPHANDLE;
  if (!VersionSupported(apiVersion)) return PHONEERR_INCOMPATIBLEAPIVERSION;
  return PHONEERR_BADDEVICEID;
}

}  // namespace

LONG lineOpen(HLINEAPP lineApp, DWORD, LPHLINE, DWORD apiVersion, DWORD, DWORD_PTR, DWORD, DWORD, LPCLINECALLPARAMS) {
  return NoLineDevice(lineApp, apiVersion);
}
LONG lineClose(HLINE) { return LINEERR_INVALLINEHANDLE; }
LONG lineGetDevCaps(HLINEAPP lineApp, DWORD, DWORD apiVersion, DWORD, LPLINEDEVCAPS) {
  return NoLineDevice(lineApp, apiVersion);
}
LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD, DWORD, DWORD apiVersion, DWORD, LPLINEADDRESSCAPS) {
  return NoLineDevice(lineApp, apiVersion);
}
LONG lineGetAddressStatus(HLINE, DWORD, LPLINEADDRESSSTATUS) { return LINEERR_INVALLINEHANDLE; }
LONG lineGetID(HLINE, DWORD, HCALL, DWORD, LPVARSTRING, LPCSTR) { return LINEERR_INVALLINEHANDLE; }
LONG lineGetNewCalls(HLINE, DWORD, DWORD, LPLINECALLLIST) { return LINEERR_INVALLINEHANDLE; }
LONG lineGetNumRings(HLINE, DWORD, LPDWORD) { return LINEERR_INVALLINEHANDLE; }
LONG lineSetNumRings(HLINE, DWORD, DWORD) { return LINEERR_INVALLINEHANDLE; }
LONG lineSetStatusMessages(HLINE, DWORD, DWORD) { return LINEERR_INVALLINEHANDLE; }
LONG lineMakeCall(HLINE, LPHCALL, LPCSTR, DWORD, LPCLINECALLPARAMS) { return LINEERR_INVALLINEHANDLE; }
LONG lineDial(HCALL, LPCSTR, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineAnswer(HCALL, LPCSTR, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineDrop(HCALL, LPCSTR, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineDeallocateCall(HCALL) { return LINEERR_INVALCALLHANDLE; }
LONG lineGetCallInfo(HCALL, LPLINECALLINFO) { return LINEERR_INVALCALLHANDLE; }
LONG lineGetCallStatus(HCALL, LPLINECALLSTATUS) { return LINEERR_INVALCALLHANDLE; }
LONG lineSetCallParams(HCALL, DWORD, DWORD, DWORD, const LINEDIALPARAMS*) { return LINEERR_INVALCALLHANDLE; }
LONG lineSetCallPrivilege(HCALL, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineSetMediaMode(HCALL, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineGenerateDigits(HCALL, DWORD, LPCSTR, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineGenerateTone(HCALL, DWORD, DWORD, DWORD, const LINEGENERATETONE*) { return LINEERR_INVALCALLHANDLE; }
LONG lineMonitorDigits(HCALL, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineMonitorMedia(HCALL, DWORD) { return LINEERR_INVALCALLHANDLE; }
LONG lineMonitorTones(HCALL, const LINEMONITORTONE*, DWORD) { return LINEERR_INVALCALLHANDLE; }
// The simulated modem has no hold, there is no other telephony program to hand a call to, and
// nothing in the system opens the two dialogs.
LONG lineHold(HCALL) { return LINEERR_OPERATIONUNAVAIL; }
LONG lineHandoff(HCALL, LPCSTR, DWORD) { return LINEERR_OPERATIONUNAVAIL; }
LONG lineConfigDialog(DWORD, HWND, LPCSTR) { return LINEERR_OPERATIONUNAVAIL; }
LONG lineTranslateDialog(HLINEAPP, DWORD, DWORD, HWND, LPCSTR) { return LINEERR_OPERATIONUNAVAIL; }
LONG lineSetTollList(HLINEAPP lineApp, DWORD, LPCSTR, DWORD) {
  return FindLineApp(lineApp) ? LINEERR_BADDEVICEID : LINEERR_INVALAPPHANDLE;
}
LONG lineTranslateAddress(HLINEAPP lineApp, DWORD, DWORD apiVersion, LPCSTR, DWORD, DWORD, LPLINETRANSLATEOUTPUT) {
  return NoLineDevice(lineApp, apiVersion);
}

LONG phoneGetDevCaps(HPHONEAPP phoneApp, DWORD, DWORD apiVersion, DWORD, LPPHONECAPS) {
  return NoPhoneDevice(phoneApp, apiVersion);
}
LONG phoneOpen(HPHONEAPP phoneApp, DWORD, LPHPHONE, DWORD apiVersion, DWORD, DWORD_PTR, DWORD) {
  return NoPhoneDevice(phoneApp, apiVersion);
}
LONG phoneClose(HPHONE) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneGetID(HPHONE, LPVARSTRING, LPCSTR) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneGetHookSwitch(HPHONE, LPDWORD) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneSetHookSwitch(HPHONE, DWORD, DWORD) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneSetGain(HPHONE, DWORD, DWORD) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneSetVolume(HPHONE, DWORD, DWORD) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneSetStatusMessages(HPHONE, DWORD, DWORD, DWORD) { return PHONEERR_INVALPHONEHANDLE; }
LONG phoneGetStatus(HPHONE, LPPHONESTATUS) { return PHONEERR_INVALPHONEHANDLE; }
