// The simulated modems a root offers as line and phone devices, read from its modem class keys:
//
//   HKLM\System\CurrentControlSet\Services\Class\Modem\<nnnn>   one modem; "FriendlyName" REG_SZ
//       Stand-in\  "Number" REG_SZ (digits only, at most 31), "CallerName" REG_SZ (at most 127 bytes;
//                  empty gives no name), "Withheld" REG_DWORD 0|1, "MaxRate" REG_DWORD 2400-33600,
//                  "Phone" REG_DWORD 0|1 (a phone device), "HookSwitchDevices" REG_DWORD (handset
//                  0x1, speaker 0x2), "BearerModes" and "MediaModes" REG_DWORD (LINEBEARERMODE_ and
//                  LINEMEDIAMODE_ bits), "SetToneFrequency" and "SpeakerToneFrequency" REG_DWORD
//                  (Hz, 1-3999: the telephone set's and the speakerphone's microphone tone),
//                  "SetToneLevel" and "SpeakerToneLevel" REG_DWORD (their peak level in dBFS, a
//                  signed 32-bit value of -90 to 0)
//
// A missing value takes what a voice and data modem with a handset and a speakerphone has; a value
// out of range takes that default too and is traced (OutputDebugString). A number that is not
// digits leaves the modem listed but its line cannot be opened. At most 16 modems, in the sub-keys'
// name order, which is the order of the device identifiers.
#pragma once

#include <string>
#include <vector>

#include "base/wintypes.h"

namespace qz::tapi {

inline constexpr char kModemClassKey[] = "System\\CurrentControlSet\\Services\\Class\\Modem";
inline constexpr size_t kMaxModems = 16;
inline constexpr DWORD kPermanentLineIdBase = 0x10000;

struct Modem {
  std::string key;   // the modem's key below HKLM
  std::string name;  // the line's and phone's name
  std::string number;
  bool numberValid = false;  // set and digits only: the line can be opened
  std::string callerName;
  bool withheld = false;
  DWORD maxRate = 33600;
  bool phone = true;
  DWORD hookSwitchDevices = 0x3;
  DWORD bearerModes = 0;
  DWORD mediaModes = 0;
  DWORD permanentId = 0;
  DWORD setToneFrequency = 800, speakerToneFrequency = 1000;
  int setToneLevel = -12, speakerToneLevel = -12;  // dBFS
};

std::vector<Modem> LoadModems();
// The modems that have a phone device, in phone device identifier order.
std::vector<Modem> PhoneModems(const std::vector<Modem>& modems);

}  // namespace qz::tapi
