// CRegistry: the video capabilities and terminal values the back ends share through the registry
// (HKLM throughout): the H.263 codec capability entries, the captable of the H.263 video service, the
// H.323 termcaps, the H.324 settings of the native audio component, and plain DWORD values. Every
// failure is traced and turns into the default, -1, 0 or ZQV_ERR_REG_WRITE; nothing fails loudly.
// UI thread only.
#pragma once

#include "base/wintypes.h"

class CRegistry {
 public:
  // Picture-size mask bits.
  static constexpr DWORD kSqcif = 1;
  static constexpr DWORD kQcif = 2;
  static constexpr DWORD kCif = 4;

  // An entry name that is null or begins with "rem" writes the termcaps key; a capability entry name
  // ("Lcl_H263QCIF_CAP" ...) writes every H.263 codec entry of that size. 0 or ZQV_ERR_REG_WRITE.
  static int PutH323Setting(LPCSTR name, LPCSTR entry, DWORD value);
  static DWORD GetH323Setting(LPCSTR name, LPCSTR entry, DWORD defaultValue);
  // Rebuilds the captable from the codec entries, listing the sizes whose bits are set.
  static void DisableH323Format(DWORD mask);
  // Sets "Tx_MPI" to 0 for each size whose bit is clear.
  static void SupportH324Format(DWORD mask);
  static int PutH324Setting(LPCSTR name, LPCSTR subKey, DWORD value);
  static DWORD GetH324Setting(LPCSTR name, LPCSTR subKey, DWORD defaultValue);
  static int PutH324WebSetting(LPCSTR name, DWORD value);
  static DWORD GetH324WebSetting(LPCSTR name, DWORD defaultValue);
  static DWORD GetHklDwordRegSetting(LPCSTR path, LPCSTR name, DWORD defaultValue);
  // 1 when written; 0 when the key does not exist or the write fails.
  static int PutHklDwordRegSetting(LPCSTR path, LPCSTR name, DWORD value);

  // Which kind of call is connected now: 0 none, 1 H.323, 2 H.324. The channel handlers provide it;
  // without a query there is no call.
  using CallQuery = int (*)();
  static void SetCallQuery(CallQuery query);
  static DWORD RemoteHasLXQ();
  static DWORD RemoteHasSVQ();
  static DWORD RemoteIsGenuineVelor();
  static DWORD RemoteIsLumaro();
};

namespace cfx {
inline constexpr char kCodecCapabilitiesKey[] = "SOFTWARE\\Velor\\QZRMS\\CodecCapabilities";
inline constexpr char kCaptableKey[] = "SOFTWARE\\Velor\\QZRMS\\Services\\VelorNetrelVideoH2631.0Src\\captable";
inline constexpr char kTermcapsKey[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
inline constexpr char kPurasoundKey[] = "SOFTWARE\\Velor\\Purasound";
// The most captable entries read.
inline constexpr DWORD kMaxCaptableEntries = 256;
}  // namespace cfx
