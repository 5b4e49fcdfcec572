// The line and phone devices: the root's modems (tapi/modems.h) and their capabilities. The lines'
// opens and calls are in linecalls.cpp, the phones' opens in phones.cpp.
#include <cstring>
#include <optional>
#include <vector>

#include "base/handles.h"
#include "tapi/modems.h"
#include "tapi/tapi.h"
#include "tapi/tapi_internal.h"

namespace {

using qz::tapi::FindLineApp;
using qz::tapi::FindPhoneApp;

// Both bounds are inclusive and the version is compared as one number, so TAPI_VERSION_1_3 and
// TAPI_VERSION_1_4 themselves pass.
bool VersionSupported(DWORD version) { return version >= TAPI_VERSION_1_3 && version <= TAPI_VERSION_1_4; }

// The modem of a line device, or the error that answers for it.
std::optional<qz::tapi::Modem> LineModem(HLINEAPP app, DWORD deviceID, DWORD apiVersion, LONG& error) {
  // Cleared first because any nonzero value is taken below as a refusal, so a leftover from the
  // caller would fail a good request. The checks run in a fixed order: a call with both a bad
  // handle and a bad version gets the handle error.
  error = 0;
  if (!FindLineApp(app))
    error = LINEERR_INVALAPPHANDLE;
  else if (!VersionSupported(apiVersion))
    error = LINEERR_INCOMPATIBLEAPIVERSION;
  if (error) return std::nullopt;
  // The list is loaded again on each call, so a device ID is just a position in the list as it
  // stands now. Nothing ties the ID to the same modem if the registry changes between two calls.
  std::vector<qz::tapi::Modem> modems = qz::tapi::LoadModems();
  // The ID is unsigned, so one comparison covers the whole range. With two modems, 0 and 1 pass
  // and 2 is refused; with no modems every ID is refused.
  if (deviceID >= modems.size()) {
    error = LINEERR_BADDEVICEID;
    return std::nullopt;
  }
  return modems[deviceID];
}

// Checks in the same order as LineModem, but answers with the phone error codes and counts only
// the modems that are also phones. Phone and line IDs can therefore differ: if modems 0 and 2 are
// phones, phone 1 is line device 2.
std::optional<qz::tapi::Modem> PhoneModem(HPHONEAPP app, DWORD deviceID, DWORD apiVersion, LONG& error) {
  error = 0;
  if (!FindPhoneApp(app))
    error = PHONEERR_INVALAPPHANDLE;
  else if (!VersionSupported(apiVersion))
    error = PHONEERR_INCOMPATIBLEAPIVERSION;
  if (error) return std::nullopt;
  std::vector<qz::tapi::Modem> phones = qz::tapi::PhoneModems(qz::tapi::LoadModems());
  if (deviceID >= phones.size()) {
    error = PHONEERR_BADDEVICEID;
    return std::nullopt;
  }
  return phones[deviceID];
}

// Device-specific data of a line: an 8-byte header (1, the key's size), then the modem's key below
// HKLM with its terminator.
std::vector<uint8_t> DevSpecific(const qz::tapi::Modem& modem) {
  // The extra byte is the terminator. It is never copied: the vector starts zero-filled and the
  // last memcpy stops one byte short of its end. A key of 40 characters gives a keySize of 41 and
  // 49 bytes in all.
  const DWORD keySize = static_cast<DWORD>(modem.key.size() + 1);
  std::vector<uint8_t> data(8 + keySize, 0);
  const DWORD header[2] = {1, keySize};
  std::memcpy(data.data(), header, 8);
  std::memcpy(data.data() + 8, modem.key.data(), modem.key.size());
  return data;
}

}  // namespace

// Errors of the handle, version and device ID come before those of the buffer, so a null caps with
// a bad ID still reports the ID. The caller must set dwTotalSize beforehand; a buffer smaller than
// the fixed structure is refused before anything is delivered to it.
LONG lineGetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD, LPLINEDEVCAPS caps) {
  LONG error = 0;
  auto modem = LineModem(lineApp, deviceID, apiVersion, error);
  if (!modem) return error;
  if (!caps) return LINEERR_INVALPOINTER;
  if (caps->dwTotalSize < sizeof(LINEDEVCAPS)) return LINEERR_STRUCTURETOOSMALL;
  qz::tapi::RecordWriter record(sizeof(LINEDEVCAPS));
  // Value-initialised, so each capability not set below is reported as zero.
  LINEDEVCAPS fixed{};
  fixed.dwPermanentLineID = modem->permanentId;
  fixed.dwStringFormat = STRINGFORMAT_ASCII;
  fixed.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
  fixed.dwNumAddresses = 1;
  fixed.dwBearerModes = modem->bearerModes;
  fixed.dwMaxRate = modem->maxRate;
  fixed.dwMediaModes = modem->mediaModes;
  fixed.dwGenerateToneModes = LINETONEMODE_CUSTOM | LINETONEMODE_BEEP;
  fixed.dwGenerateToneMaxNumFreq = 2;
  fixed.dwGenerateDigitModes = LINEDIGITMODE_DTMF;
  fixed.dwMonitorToneMaxNumFreq = 2;
  fixed.dwMonitorToneMaxNumEntries = 8;
  fixed.dwMonitorDigitModes = LINEDIGITMODE_DTMF;
  fixed.dwMaxNumActiveCalls = 1;
  fixed.dwRingModes = 1;
  fixed.dwLineStates = LINEDEVSTATE_OTHER | LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                       LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE | LINEDEVSTATE_REINIT | LINEDEVSTATE_TRANSLATECHANGE;
  // This copy must be taken before Text and Bytes are given the size and offset fields: in it the
  // name and the device-specific data still have size 0 and offset 0. Deliver receives both forms
  // along with the caller's buffer.
  LINEDEVCAPS empty = fixed;
  record.Text(modem->name, fixed.dwLineNameSize, fixed.dwLineNameOffset);
  record.Bytes(DevSpecific(*modem), fixed.dwDevSpecificSize, fixed.dwDevSpecificOffset);
  qz::tapi::Deliver(record, fixed, empty, caps);
  return 0;
}

LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD deviceID, DWORD addressID, DWORD apiVersion, DWORD,
                        LPLINEADDRESSCAPS caps) {
  LONG error = 0;
  auto modem = LineModem(lineApp, deviceID, apiVersion, error);
  if (!modem) return error;
  // A line has a single address, as dwNumAddresses in lineGetDevCaps says, so 0 is the one valid
  // ID. The two must change together.
  if (addressID != 0) return LINEERR_INVALADDRESSID;
  if (!caps) return LINEERR_INVALPOINTER;
  if (caps->dwTotalSize < sizeof(LINEADDRESSCAPS)) return LINEERR_STRUCTURETOOSMALL;
  qz::tapi::RecordWriter record(sizeof(LINEADDRESSCAPS));
  LINEADDRESSCAPS fixed{};
  fixed.dwLineDeviceID = deviceID;
  fixed.dwAddressSharing = 1;  // LINEADDRESSSHARING_PRIVATE
  fixed.dwCallInfoStates =
      LINECALLINFOSTATE_BEARERMODE | LINECALLINFOSTATE_RATE | LINECALLINFOSTATE_MEDIAMODE | LINECALLINFOSTATE_CALLERID;
  fixed.dwCallerIDFlags =
      LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_BLOCKED | LINECALLPARTYID_UNKNOWN;
  fixed.dwCallStates = qz::tapi::kReportedCallStates;
  fixed.dwDialToneModes = LINEDIALTONEMODE_NORMAL;
  fixed.dwBusyModes = LINEBUSYMODE_STATION;
  fixed.dwDisconnectModes = LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_UNKNOWN | LINEDISCONNECTMODE_REJECT |
                            LINEDISCONNECTMODE_BUSY | LINEDISCONNECTMODE_NOANSWER | LINEDISCONNECTMODE_BADADDRESS;
  fixed.dwMaxNumActiveCalls = 1;
  // Taken while the address size and offset are still zero, for the same reason as in
  // lineGetDevCaps.
  LINEADDRESSCAPS empty = fixed;
  // Without a valid number no address text is added, and its size and offset stay zero in both
  // forms. The call still succeeds.
  if (modem->numberValid) record.Text(modem->number, fixed.dwAddressSize, fixed.dwAddressOffset);
  qz::tapi::Deliver(record, fixed, empty, caps);
  return 0;
}
// The simulated modem has no hold, there is no other telephony program to hand a call to, and
// nothing in the system opens the two dialogs.
LONG lineHold(HCALL) { return LINEERR_OPERATIONUNAVAIL; }
LONG lineHandoff(HCALL, LPCSTR, DWORD) { return LINEERR_OPERATIONUNAVAIL; }
LONG lineConfigDialog(DWORD, HWND, LPCSTR) { return LINEERR_OPERATIONUNAVAIL; }
// Like the three above, it looks at none of its arguments, so a bad handle or device ID gets this
// same error.
LONG lineTranslateDialog(HLINEAPP, DWORD, DWORD, HWND, LPCSTR) { return LINEERR_OPERATIONUNAVAIL; }

LONG phoneGetDevCaps(HPHONEAPP phoneApp, DWORD deviceID, DWORD apiVersion, DWORD, LPPHONECAPS caps) {
  LONG error = 0;
  auto modem = PhoneModem(phoneApp, deviceID, apiVersion, error);
  if (!modem) return error;
  if (!caps) return PHONEERR_INVALPOINTER;
  if (caps->dwTotalSize < sizeof(PHONECAPS)) return PHONEERR_STRUCTURETOOSMALL;
  qz::tapi::RecordWriter record(sizeof(PHONECAPS));
  PHONECAPS fixed{};
  fixed.dwPermanentPhoneID = modem->permanentId;
  fixed.dwStringFormat = STRINGFORMAT_ASCII;
  fixed.dwPhoneStates = PHONESTATE_OWNER | PHONESTATE_MONITORS | PHONESTATE_HANDSETHOOKSWITCH |
                        PHONESTATE_SPEAKERHOOKSWITCH | PHONESTATE_SPEAKERVOLUME | PHONESTATE_SPEAKERGAIN |
                        PHONESTATE_REINIT;
  // The device bits decide which of the fields below are filled. A phone with just the handset bit
  // reports zero for the speaker's hook switch modes and for the volume and gain flags.
  fixed.dwHookSwitchDevs = modem->hookSwitchDevices;
  if (modem->hookSwitchDevices & PHONEHOOKSWITCHDEV_HANDSET)
    fixed.dwHandsetHookSwitchModes = PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MICSPEAKER;
  if (modem->hookSwitchDevices & PHONEHOOKSWITCHDEV_SPEAKER) {
    fixed.dwSpeakerHookSwitchModes = PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MIC |
                                     PHONEHOOKSWITCHMODE_SPEAKER | PHONEHOOKSWITCHMODE_MICSPEAKER;
    // Volume and gain are offered for the speaker alone; a handset never adds its bit here.
    fixed.dwVolumeFlags = fixed.dwGainFlags = PHONEHOOKSWITCHDEV_SPEAKER;
  }
  // Copied before Text is given the name's size and offset, so that the form without the name has
  // both at zero.
  PHONECAPS empty = fixed;
  record.Text(modem->name, fixed.dwPhoneNameSize, fixed.dwPhoneNameOffset);
  qz::tapi::Deliver(record, fixed, empty, caps);
  return 0;
}
