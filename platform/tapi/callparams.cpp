/*
 * Validates a caller's LINECALLPARAMS before any variable part is touched, then extracts the
 * bearer mode and flags.
 */
#include "tapi/callparams.h"

namespace qz::tapi {
LONG ReadCallParams(const LINECALLPARAMS* params, DWORD& bearer, DWORD& flags) {
  bearer = LINEBEARERMODE_VOICE;
  flags = 0;
  if (!params) return 0;
  if (params->dwTotalSize < sizeof(LINECALLPARAMS)) return LINEERR_STRUCTURETOOSMALL;
  const uint64_t total = params->dwTotalSize;
  if (params->dwDisplayableAddressSize != 0) {
    // Added in 64 bits so the sum cannot wrap: offset 0xFFFFFFFF with size 2 gives 0x100000001,
    // where 32 bits would give 1 and pass the check against total.
    const uint64_t end = uint64_t(params->dwDisplayableAddressOffset) + params->dwDisplayableAddressSize;
    if (params->dwDisplayableAddressOffset < sizeof(LINECALLPARAMS) || end > total) return LINEERR_INVALCALLPARAMS;
    const char* text = reinterpret_cast<const char*>(params) + params->dwDisplayableAddressOffset;
    if (text[params->dwDisplayableAddressSize - 1] != '\0') return LINEERR_INVALCALLPARAMS;
  }
  if (params->dwBearerMode != 0) bearer = params->dwBearerMode;
  if (bearer != LINEBEARERMODE_VOICE && bearer != LINEBEARERMODE_PASSTHROUGH) return LINEERR_INVALBEARERMODE;
  flags = params->dwCallParamFlags;
  return 0;
}
}  // namespace qz::tapi
