// The stand-in dialer "rnaui.dll": RnaDial dials a phonebook entry of the simulated dial-up service
// and returns when the call is up or has failed, as the system's dialer does once its dialog closes.
#include <cstring>

#include "base/winerror.h"
#include "modules/export.h"
#include "net/ras.h"
#include "rassim.h"

QZ_EXPORT DWORD RnaDial(HWND, HINSTANCE, LPSTR entryName, DWORD) {
  if (!entryName) return ERROR_INVALID_PARAMETER;
  const size_t length = strnlen(entryName, RAS_MaxEntryName + 1);
  if (length > RAS_MaxEntryName) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  DWORD handle = 0;
  return qz::rassim::Connect(std::string(entryName, length), &handle);
}
