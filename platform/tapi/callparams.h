// The LINECALLPARAMS a caller hands to lineMakeCall or lineOpen, read within its own stated sizes.
#pragma once

#include "tapi/tapi.h"

namespace qz::tapi {

// Its bearer mode (voice when none) and flags; 0, or LINEERR_STRUCTURETOOSMALL (a total below the
// fixed part), LINEERR_INVALCALLPARAMS (a displayable address outside the record or without its
// terminator) or LINEERR_INVALBEARERMODE. Reads nothing past dwTotalSize.
LONG ReadCallParams(const LINECALLPARAMS* params, DWORD& bearer, DWORD& flags);

}  // namespace qz::tapi
