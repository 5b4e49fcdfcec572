// Speakerphone training: modems of one maker have their speakerphone trained once on the line, by an
// outside module, before the first call on the full speakerphone route.
#include <cstring>

#include "modemline.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "tapilocation.h"
#include "tapireader.h"

namespace {

// The training runs only for a modem whose name contains this text; the match is case-sensitive
// and may fall anywhere in the name.
constexpr char kTrainedModemMarker[] = "Sierra";
constexpr char kTrainedValue[] = "SpeakerPhoneTaps";

using TrainFn = LONG (*)(HANDLE port, LPCSTR driverKey, LPCSTR dialString);

// Only the presence of the value and its binary type count, not its bytes. A value over 1024 bytes
// makes the query fail and reads as untrained.
bool IsTrained(LPCSTR driverKey) {
  HKEY key = nullptr;
  // Opened for reading: a key the program may not write must not look untrained.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE buffer[1024];
  DWORD type = 0, size = sizeof buffer;
  LONG r = RegQueryValueExA(key, kTrainedValue, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_BINARY;
}

}  // namespace

// Cuts the name at the first " #", so "Modem X #2" gives "Modem X"; a name without it is returned
// whole.
void CModemLine::GetModemName(CString& name) const {
  const int cut = m_lineName.Find(" #");
  name = cut < 0 ? m_lineName : m_lineName.Left(cut);
}

// The handle is asked of TAPI once and then kept in m_hComm. A failed or zero answer is not kept,
// so the next call asks again.
HANDLE CModemLine::GetModemCommHandle() {
  if (m_hComm) return m_hComm;
  VARSTRING* id = nullptr;
  if (GetID(0, nullptr, LINECALLSELECT_LINE, &id, "comm/datamodem") == 0) {
    const DWORD handle = tapirec::BinaryHandle(id);
    if (handle) m_hComm = TapiHandle<HANDLE>(handle);
  }
  TapiFree(id);
  return m_hComm;
}

// For a tone-dialling location with the access code "9," this gives "T9,1", the same string used
// when no current location can be selected.
CString CModemLine::TrainingDialString() {
  CTapiLocation location;
  if (!location.SelectCurrent()) return CString("T9,1");
  CString dial((location.GetOptions() & LINELOCATIONOPTION_PULSEDIAL) ? "P" : "T");
  dial += location.GetLocalAccessCode();
  dial += "1";
  return dial;
}

void CModemLine::TrainSpeakerphone() {
  CString modem;
  GetModemName(modem);
  if (modem.Find(kTrainedModemMarker) < 0) {
    Send(kModemMsgTraining, kTrainingEnds);
    return;
  }
  if (m_driverKey.IsEmpty() || IsTrained(m_driverKey)) return;

  Send(kModemMsgTraining, kTrainingStarts);
  HMODULE module = LoadLibraryA(kTrainingModule);
  TrainFn train = module ? reinterpret_cast<TrainFn>(GetProcAddress(module, kTrainingExport)) : nullptr;
  // Dropping a module that lacks the export means a non-null train implies a loaded module, which
  // the FreeLibrary after the training relies on.
  if (module && !train) {
    FreeLibrary(module);
    module = nullptr;
  }
  if (train) {
    const CString dial = TrainingDialString();
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    params.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
    params.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    m_state = 1;
    // No number is passed: the passthrough call only opens the line, and the module gets the dial
    // string itself.
    LONG r = PlaceCall(nullptr, &params);
    if (r < 0) {
      m_pCurrentCall = nullptr;
      m_state = 0;
    } else {
      m_pCurrentCall->m_callType = 0;
      RecordCallHandle();
      m_state = 2;
      m_bEnded = FALSE;
      WaitFlag(3000, &m_bAnswered);
      if (m_bAnswered) {
        if (HANDLE port = GetModemCommHandle()) train(port, m_driverKey, dial);
      }
      Hangup();
      SetAudioRoute(3);
    }
    FreeLibrary(module);
  }
  Send(kModemMsgTraining, kTrainingEnds);
}
