#include "connection_line.h"

#include <cstring>

#include "callcontrol/modemline.h"
#include "callcontrol/tapireader.h"
#include "callcontrol/telephonycallcontrol.h"
#include "tapi/binding/tapibinding.h"
#include "tapi/tapiconst.h"

namespace {

ConnectionLineFactory g_lineFactory = nullptr;
ConnectionTelephonyFactory g_telephonyFactory = nullptr;
TelephonyCallControlFactory g_callControlFactory = nullptr;

class CModemConnectionLine : public IConnectionLine {
 public:
  explicit CModemConnectionLine(CModemLine* line) : m_line(line) {}
  ~CModemConnectionLine() override { delete m_line; }

  LPARAM Identity() const override { return reinterpret_cast<LPARAM>(m_line); }
  DWORD SelectDeviceId() override {
    return m_line->SelectDeviceByName(m_line->GetConfiguredName()) ? m_line->GetDeviceId() : 0xFFFFFFFF;
  }
  BOOL OpenModem(HWND owner, DWORD privileges, DWORD mediaModes) override {
    return m_line->OpenModem(owner, privileges, mediaModes);
  }
  BOOL CloseModem() override { return m_line->CloseModem(); }
  BOOL IsInRestState() override { return m_line->IsInRestState(); }
  int MakeCall(LPCSTR number, LPCSTR text, LPCSTR displayable, DWORD callType) override {
    return m_line->MakeCall(number, text, displayable, callType, 0);
  }
  int OffHook(DWORD callType) override { return m_line->OffHook(callType); }
  int Hangup() override { return m_line->Hangup(); }
  int SetAudioRoute(DWORD route) override { return m_line->SetAudioRoute(route); }
  int SetGainVolume(int which, DWORD value) override { return m_line->SetGainVolume(which, value); }
  int SetBearerMode(DWORD mode) override { return m_line->SetBearerMode(mode); }
  int GetCallState() override { return m_line->GetCallState(); }
  BOOL HasCurrentCall() override { return m_line->GetCurrentCall() != nullptr; }
  DWORD GetCurrentCallState() override {
    CModemCall* call = m_line->GetCurrentCall();
    if (!call) return 0;
    LINECALLSTATUS status{};
    status.dwTotalSize = sizeof status;
    return qztapi::lineGetCallStatus(call->GetCallHandle(), &status) == 0 ? status.dwCallState : 0;
  }
  BOOL GetCallerId(CString* number, CString* name) override {
    CModemCall* call = m_line->GetCurrentCall();
    if (!call) return FALSE;
    if (number) *number = call->GetCallerId();
    if (name) *name = call->GetCallerIdName();
    return TRUE;
  }
  LONG GenerateDigit(char digit) override {
    CModemCall* call = m_line->GetCurrentCall();
    if (!call) return LINEERR_INVALCALLHANDLE;
    const char digits[2] = {digit, 0};
    return call->GenerateDigits(LINEDIGITMODE_DTMF, digits, 0);
  }
  LONG GetAddressStatus(LINEADDRESSSTATUS* status) override {
    std::memset(status, 0, sizeof *status);
    status->dwTotalSize = sizeof *status;
    HLINE handle = m_line->GetLineHandle();
    if (!handle) return LINEERR_INVALLINEHANDLE;
    return qztapi::lineGetAddressStatus(handle, 0, status);
  }

 private:
  CModemLine* m_line;
};

class CTapiConnectionTelephony : public IConnectionTelephony {
 public:
  explicit CTapiConnectionTelephony(CTapiApplication* app) : m_app(app) {}
  DWORD NumLineDevices() override { return m_app->GetNumLineDevices(); }
  BOOL LineDevice(DWORD index, TelephonyLineDevice* out) override {
    LINEDEVCAPS* caps = m_app->GetLineDevCaps(index);
    const bool usable = tapirec::Usable(caps, sizeof(LINEDEVCAPS));
    if (usable) {
      out->name = tapirec::Text(caps, sizeof(LINEDEVCAPS), caps->dwLineNameSize, caps->dwLineNameOffset);
      out->bearerModes = caps->dwBearerModes;
      out->mediaModes = caps->dwMediaModes;
    }
    TapiFree(caps);
    return usable;
  }
  DWORD NumPhoneDevices() override { return m_app->GetNumPhoneDevices(); }
  BOOL PhoneDevice(DWORD index, TelephonyPhoneDevice* out) override {
    PHONECAPS* caps = m_app->GetPhoneDevCaps(index);
    const bool usable = tapirec::Usable(caps, sizeof(PHONECAPS));
    if (usable) {
      out->name = tapirec::Text(caps, sizeof(PHONECAPS), caps->dwPhoneNameSize, caps->dwPhoneNameOffset);
      out->hookSwitchDevs = caps->dwHookSwitchDevs;
    }
    TapiFree(caps);
    return usable;
  }

 private:
  CTapiApplication* m_app;
};

}  // namespace

void SetConnectionLineFactory(ConnectionLineFactory factory) { g_lineFactory = factory; }
void SetConnectionTelephonyFactory(ConnectionTelephonyFactory factory) { g_telephonyFactory = factory; }
void SetTelephonyCallControlFactory(TelephonyCallControlFactory factory) { g_callControlFactory = factory; }

std::unique_ptr<IConnectionLine> CreateConnectionLine(LPCSTR lineName) {
  if (g_lineFactory) return g_lineFactory(lineName);
  CModemLine* line = CreateModemLine(lineName ? lineName : "");
  if (!line) return nullptr;
  return std::make_unique<CModemConnectionLine>(line);
}

std::unique_ptr<IConnectionTelephony> CreateConnectionTelephony() {
  if (g_telephonyFactory) return g_telephonyFactory();
  CTapiApplication* app = GetTapiApplication();
  if (!app) return nullptr;
  return std::make_unique<CTapiConnectionTelephony>(app);
}

CTelephonyCallControl* CreateTelephonyCallControl() {
  return g_callControlFactory ? g_callControlFactory() : new CTelephonyCallControl;
}
