// The common controls: the tab control, the trackbar, the tooltip and the animation control.
//
// The four classes are global classes of the system, registered by InitCommonControls(Ex) (a window of
// the system's own classes registers them too, so dialog templates that name them work). Each control
// paints itself through BeginPaint with the font it was given and reports to its parent: the tab control
// and the tooltip through WM_NOTIFY with an NMHDR at the head of the record, the trackbar through
// WM_HSCROLL or WM_VSCROLL, the animation control through WM_COMMAND. Everything timed (the tooltip's
// delays, the animation's frames) runs on window timers of the platform clock. Text is code page 1252.
#pragma once

#include "user/dialogs.h"
#include "user/user.h"

// Registration.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x00000001;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x00000002;
inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;  // trackbar, tooltip, status bar, toolbar
inline constexpr DWORD ICC_TAB_CLASSES = 0x00000008;  // tab control, tooltip
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x00000010;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;
inline constexpr DWORD ICC_HOTKEY_CLASS = 0x00000040;
inline constexpr DWORD ICC_ANIMATE_CLASS = 0x00000080;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
void InitCommonControls();
// Registers the classes of the groups asked for that this platform has; FALSE for a record of the wrong
// size or a request with none of them.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

#define WC_TABCONTROLA "SysTabControl32"
#define WC_TABCONTROL WC_TABCONTROLA
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TRACKBAR_CLASS TRACKBAR_CLASSA
#define TOOLTIPS_CLASSA "tooltips_class32"
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA
#define ANIMATE_CLASSA "SysAnimate32"
#define ANIMATE_CLASS ANIMATE_CLASSA

// Notifications through WM_NOTIFY (NMHDR is in user.h).
inline constexpr UINT NM_FIRST = 0u;
inline constexpr UINT NM_CLICK = NM_FIRST - 2u;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5u;
inline constexpr UINT NM_RELEASEDCAPTURE = NM_FIRST - 16u;

// ---- Tab control ----
inline constexpr DWORD TCS_TABS = 0x0000;
inline constexpr DWORD TCS_SINGLELINE = 0x0000;
inline constexpr DWORD TCS_RIGHTJUSTIFY = 0x0000;
inline constexpr DWORD TCS_FOCUSONBUTTONDOWN = 0x1000;
inline constexpr DWORD TCS_FOCUSNEVER = 0x8000;

inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_GETITEMA = TCM_FIRST + 5;
inline constexpr UINT TCM_SETITEMA = TCM_FIRST + 6;
inline constexpr UINT TCM_INSERTITEMA = TCM_FIRST + 7;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCM_HITTEST = TCM_FIRST + 13;
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
inline constexpr UINT TCM_GETROWCOUNT = TCM_FIRST + 44;
inline constexpr UINT TCM_GETCURFOCUS = TCM_FIRST + 47;
inline constexpr UINT TCM_SETCURFOCUS = TCM_FIRST + 48;
inline constexpr UINT TCM_GETITEM = TCM_GETITEMA;
inline constexpr UINT TCM_SETITEM = TCM_SETITEMA;
inline constexpr UINT TCM_INSERTITEM = TCM_INSERTITEMA;

inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
inline constexpr UINT TCIF_RTLREADING = 0x0004;
inline constexpr UINT TCIF_PARAM = 0x0008;
inline constexpr UINT TCIF_STATE = 0x0010;
inline constexpr DWORD TCIS_BUTTONPRESSED = 0x0001;
inline constexpr DWORD TCIS_HIGHLIGHTED = 0x0002;

struct TCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
using LPTCITEMA = TCITEMA*;
using TCITEM = TCITEMA;
using LPTCITEM = LPTCITEMA;
using TC_ITEM = TCITEMA;

inline constexpr UINT TCHT_NOWHERE = 0x0001;
inline constexpr UINT TCHT_ONITEMICON = 0x0002;
inline constexpr UINT TCHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TCHT_ONITEM = TCHT_ONITEMICON | TCHT_ONITEMLABEL;
struct TCHITTESTINFO {
  POINT pt;
  UINT flags;
};
using LPTCHITTESTINFO = TCHITTESTINFO*;

inline constexpr UINT TCN_FIRST = 0u - 550u;
inline constexpr UINT TCN_KEYDOWN = TCN_FIRST - 0u;
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1u;
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2u;

// ---- Trackbar ----
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_TOP = 0x0004;
inline constexpr DWORD TBS_BOTTOM = 0x0000;
inline constexpr DWORD TBS_LEFT = 0x0004;
inline constexpr DWORD TBS_RIGHT = 0x0000;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_NOTHUMB = 0x0080;

inline constexpr UINT TBM_GETPOS = WM_USER + 0;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_GETTIC = WM_USER + 3;
inline constexpr UINT TBM_SETTIC = WM_USER + 4;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_CLEARTICS = WM_USER + 9;
inline constexpr UINT TBM_GETTICPOS = WM_USER + 15;
inline constexpr UINT TBM_GETNUMTICS = WM_USER + 16;
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
inline constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr UINT TBM_GETLINESIZE = WM_USER + 24;
inline constexpr UINT TBM_GETTHUMBRECT = WM_USER + 25;
inline constexpr UINT TBM_GETCHANNELRECT = WM_USER + 26;

// Scroll codes in the low word of WM_HSCROLL/WM_VSCROLL; the high word carries the position for
// TB_THUMBPOSITION and TB_THUMBTRACK.
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// ---- Tooltip ----
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;

// A tool's window gets no subclass: its owner relays its pointer messages (TTM_RELAYEVENT).
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_DI_SETITEM = 0x8000;

inline constexpr int TTDT_AUTOMATIC = 0;
inline constexpr int TTDT_RESHOW = 1;
inline constexpr int TTDT_AUTOPOP = 2;
inline constexpr int TTDT_INITIAL = 3;

inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
inline constexpr UINT TTM_ADDTOOLA = WM_USER + 4;
inline constexpr UINT TTM_DELTOOLA = WM_USER + 5;
inline constexpr UINT TTM_NEWTOOLRECTA = WM_USER + 6;
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
inline constexpr UINT TTM_HITTESTA = WM_USER + 10;
// lParam names the tool; its text goes into the TOOLINFO's lpszText, a buffer of wParam bytes.
inline constexpr UINT TTM_GETTEXTA = WM_USER + 11;
inline constexpr UINT TTM_UPDATETIPTEXTA = WM_USER + 12;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_SETTIPBKCOLOR = WM_USER + 19;
inline constexpr UINT TTM_SETTIPTEXTCOLOR = WM_USER + 20;
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
inline constexpr UINT TTM_GETTIPBKCOLOR = WM_USER + 22;
inline constexpr UINT TTM_GETTIPTEXTCOLOR = WM_USER + 23;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLA;
inline constexpr UINT TTM_DELTOOL = TTM_DELTOOLA;
inline constexpr UINT TTM_NEWTOOLRECT = TTM_NEWTOOLRECTA;
inline constexpr UINT TTM_HITTEST = TTM_HITTESTA;
inline constexpr UINT TTM_GETTEXT = TTM_GETTEXTA;
inline constexpr UINT TTM_UPDATETIPTEXT = TTM_UPDATETIPTEXTA;

// The text of a tool asked for each time it shows, through TTN_NEEDTEXT to the tool's window.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<INT_PTR>(-1)))
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKA

struct TOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;     // the window that owns the tool and gets its notifications
  UINT_PTR uId;  // the tool's id; its window handle with TTF_IDISHWND
  RECT rect;     // in hwnd's client coordinates, for tools that are not windows
  HINSTANCE hinst;
  LPSTR lpszText;  // text, MAKEINTRESOURCE string id with hinst, or LPSTR_TEXTCALLBACK
  LPARAM lParam;
  void* lpReserved;
};
using LPTOOLINFOA = TOOLINFOA*;
using TOOLINFO = TOOLINFOA;
using LPTOOLINFO = LPTOOLINFOA;
using TTTOOLINFOA = TOOLINFOA;
using TTTOOLINFO = TOOLINFOA;
static_assert(sizeof(TOOLINFOA) == 72);
// The record sizes of the earlier layouts, which end before lParam and before lpReserved.
inline constexpr UINT TTTOOLINFOA_V1_SIZE = 48;
inline constexpr UINT TTTOOLINFOA_V2_SIZE = 64;

struct TTHITTESTINFOA {
  HWND hwnd;
  POINT pt;
  TOOLINFOA ti;
};
using LPTTHITTESTINFOA = TTHITTESTINFOA*;
using TTHITTESTINFO = TTHITTESTINFOA;

inline constexpr UINT TTN_FIRST = 0u - 520u;
inline constexpr UINT TTN_GETDISPINFOA = TTN_FIRST - 0u;
inline constexpr UINT TTN_SHOW = TTN_FIRST - 1u;
inline constexpr UINT TTN_POP = TTN_FIRST - 2u;
inline constexpr UINT TTN_NEEDTEXTA = TTN_GETDISPINFOA;
inline constexpr UINT TTN_NEEDTEXT = TTN_NEEDTEXTA;
inline constexpr UINT TTN_GETDISPINFO = TTN_GETDISPINFOA;

// TTN_NEEDTEXT: the owner points lpszText at its text (kept until the next request), copies it into
// szText, or gives a string id in lpszText with hinst; TTF_DI_SETITEM in uFlags keeps the answer.
struct NMTTDISPINFOA {
  NMHDR hdr;
  LPSTR lpszText;
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
using LPNMTTDISPINFOA = NMTTDISPINFOA*;
using NMTTDISPINFO = NMTTDISPINFOA;
using LPNMTTDISPINFO = LPNMTTDISPINFOA;
using TOOLTIPTEXTA = NMTTDISPINFOA;
using TOOLTIPTEXT = NMTTDISPINFOA;
using LPTOOLTIPTEXT = NMTTDISPINFOA*;

// ---- Animation control ----
inline constexpr DWORD ACS_CENTER = 0x0001;
inline constexpr DWORD ACS_TRANSPARENT = 0x0002;
inline constexpr DWORD ACS_AUTOPLAY = 0x0004;
inline constexpr DWORD ACS_TIMER = 0x0008;

// ACM_OPEN: wParam the module to look in (NULL: the control's), lParam a resource of type "AVI" by name
// or MAKEINTRESOURCE id, else a file's path; NULL closes the clip. ACM_PLAY: wParam the repeat count (-1
// for ever), lParam MAKELONG(first frame, last frame), 0xFFFF as the last meaning the clip's end.
inline constexpr UINT ACM_OPENA = WM_USER + 100;
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
inline constexpr UINT ACM_ISPLAYING = WM_USER + 104;
inline constexpr UINT ACM_OPEN = ACM_OPENA;
inline constexpr WORD ACN_START = 1;
inline constexpr WORD ACN_STOP = 2;

namespace qz::user {
// Registers the four classes once per process; the system's first window calls it.
void RegisterCommonControlClasses();
}  // namespace qz::user
