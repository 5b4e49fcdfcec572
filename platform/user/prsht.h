// Property sheets as their pages and owners speak to them: the sheet's messages, the notifications it
// sends its pages (WM_NOTIFY with a PSHNOTIFY), the wizard buttons and the ids of the buttons.
#pragma once

#include "base/wintypes.h"
#include "user/user.h"

inline constexpr UINT PSM_CHANGED = WM_USER + 104;
inline constexpr UINT PSM_UNCHANGED = WM_USER + 109;
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
inline constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;

// PSM_SETWIZBUTTONS's lParam.
inline constexpr DWORD PSWIZB_BACK = 0x1;
inline constexpr DWORD PSWIZB_NEXT = 0x2;
inline constexpr DWORD PSWIZB_FINISH = 0x4;
inline constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;

// PSM_PRESSBUTTON's wParam.
inline constexpr int PSBTN_BACK = 0;
inline constexpr int PSBTN_NEXT = 1;
inline constexpr int PSBTN_FINISH = 2;
inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_APPLYNOW = 4;
inline constexpr int PSBTN_CANCEL = 5;
inline constexpr int PSBTN_HELP = 6;

inline constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
inline constexpr UINT PSN_APPLY = PSN_FIRST - 2;
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_HELP = PSN_FIRST - 5;
inline constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
inline constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
inline constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;

// What a page answers PSN_APPLY: its values were taken, or not (and the sheet shows it, or stays).
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

// The sheet's header: only the flags and the callback are read here.
inline constexpr DWORD PSH_USECALLBACK = 0x00000100;
inline constexpr DWORD PSH_HASHELP = 0x00000200;
// The callback's message once the sheet, its pages and buttons exist.
inline constexpr UINT PSCB_INITIALIZED = 1;
using PFNPROPSHEETCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam);
struct PROPSHEETHEADERA {
  DWORD dwSize = sizeof(PROPSHEETHEADERA);
  DWORD dwFlags = 0;
  PFNPROPSHEETCALLBACK pfnCallback = nullptr;
};

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

// The wizard's buttons; a finished wizard answers ID_WIZFINISH.
inline constexpr int ID_WIZBACK = 12323;
inline constexpr int ID_WIZNEXT = 12324;
inline constexpr int ID_WIZFINISH = 12325;
// The tabbed sheet's Apply button and its tab control.
inline constexpr int ID_APPLY_NOW = 12321;
inline constexpr int AFX_IDC_TAB_CONTROL = 12320;
