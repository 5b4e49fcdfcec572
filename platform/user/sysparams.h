// System parameters and input-method contexts, as far as the system asks for them.
//
// SystemParametersInfo answers SPI_GETWORKAREA only: the whole screen, as the headless desktop has no
// task bar. There are no input methods: ImmAssociateContext records the context given for a window and
// answers the one recorded before (none at first), so a program that switches them off sees the calls
// succeed.
#pragma once

#include "user/user.h"

QZ_DECLARE_HANDLE(HIMC);

inline constexpr UINT SPI_GETWORKAREA = 0x0030;

// FALSE (ERROR_INVALID_PARAMETER) for any other action or a null buffer.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni);
inline BOOL SystemParametersInfo(UINT a, UINT u, void* p, UINT w) { return SystemParametersInfoA(a, u, p, w); }

HIMC ImmAssociateContext(HWND hwnd, HIMC context);

namespace qz::user {
// The context last associated with the window (tests); none when none was.
HIMC AssociatedInputContext(HWND hwnd);
}  // namespace qz::user
