// System parameters and input-method contexts, as far as the system asks for them.
//
// SystemParametersInfo answers SPI_GETWORKAREA (the whole screen, as the headless desktop has no task
// bar) and gets and sets the screen saver's, low-power and power-off activity (a BOOL at pvParam to
// get; uiParam to set). Those are kept per root: the value in use for the session (a volatile key, HKCU
// "Software\Stand-in\System Parameters"), and with SPIF_UPDATEINIFILE also the saved one (HKCU
// "Control Panel\Desktop" "ScreenSaveActive", "LowPowerActive", "PowerOffActive", "1" or "0"), which
// a new session starts from; without either the screen saver is active and the other two are not. A set
// with SPIF_SENDWININICHANGE then sends WM_WININICHANGE (the action, lParam 0) to the root's top-level
// windows. There are no input methods: ImmAssociateContext records the context given for a window and
// answers the one recorded before (none at first), so a program that switches them off sees the calls
// succeed.
#pragma once

#include "user/user.h"

QZ_DECLARE_HANDLE(HIMC);

inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
inline constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
inline constexpr UINT SPI_GETLOWPOWERACTIVE = 0x0053;
inline constexpr UINT SPI_GETPOWEROFFACTIVE = 0x0054;
inline constexpr UINT SPI_SETLOWPOWERACTIVE = 0x0055;
inline constexpr UINT SPI_SETPOWEROFFACTIVE = 0x0056;
inline constexpr UINT SPIF_UPDATEINIFILE = 0x0001;
inline constexpr UINT SPIF_SENDWININICHANGE = 0x0002;

// FALSE (ERROR_INVALID_PARAMETER) for any other action or a null buffer where one is read or written.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni);
inline BOOL SystemParametersInfo(UINT a, UINT u, void* p, UINT w) { return SystemParametersInfoA(a, u, p, w); }

HIMC ImmAssociateContext(HWND hwnd, HIMC context);

namespace qz::user {
// The context last associated with the window (tests); none when none was.
HIMC AssociatedInputContext(HWND hwnd);
}  // namespace qz::user
