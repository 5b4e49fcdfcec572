// Menus, cursors and icons as objects of the handle table, and the recorded help calls.
//
// A menu is a list of items (strings, separators, pop-ups that name another menu). Its handle is a
// token like every other, so a destroyed menu's handle resolves to nothing. Items are found by
// command id (searching pop-ups depth first) or by position. TrackPopupMenu runs a modal loop on the
// calling thread: the menu is a window of its own that paints itself with the GUI font, takes the
// keyboard and the pointer until an item is chosen, Escape is pressed or a click lands outside, and
// tells its owner through WM_INITMENUPOPUP, WM_MENUSELECT and WM_COMMAND (WM_SYSCOMMAND for a system
// menu), or returns the chosen id with TPM_RETURNCMD. While it waits it sends WM_ENTERIDLE to the owner.
//
// Cursors and icons are pictures with a mask. LoadCursor and LoadIcon give shared objects that
// DestroyCursor and DestroyIcon leave alone; CreateIconIndirect and LoadImage without LR_SHARED give
// objects the caller destroys. The current cursor and the show count belong to the process.
//
// WinHelp starts no viewer: each call is recorded, and tests read the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resources/restypes.h"
#include "user/dialogs.h"
#include "user/user.h"

// Messages of menus and icons.
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr WPARAM MSGF_MENU = 2;
// The hit code of a menu bar.
inline constexpr LRESULT HTMENU = 5;

// Menu flags.
inline constexpr UINT MF_INSERT = 0x0000;
inline constexpr UINT MF_CHANGE = 0x0080;
inline constexpr UINT MF_APPEND = 0x0100;
inline constexpr UINT MF_DELETE = 0x0200;
inline constexpr UINT MF_REMOVE = 0x1000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_USECHECKBITMAPS = 0x0200;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BITMAP = 0x0004;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_MENUBARBREAK = 0x0020;
inline constexpr UINT MF_MENUBREAK = 0x0040;
inline constexpr UINT MF_UNHILITE = 0x0000;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT MF_SYSMENU = 0x2000;
inline constexpr UINT MF_HELP = 0x4000;
inline constexpr UINT MF_RIGHTJUSTIFY = 0x4000;
inline constexpr UINT MF_MOUSESELECT = 0x8000;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;

// TrackPopupMenu flags.
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// System commands.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_NEXTWINDOW = 0xF040;
inline constexpr UINT SC_PREVWINDOW = 0xF050;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_MOUSEMENU = 0xF090;
inline constexpr UINT SC_KEYMENU = 0xF100;
inline constexpr UINT SC_RESTORE = 0xF120;
inline constexpr UINT SC_TASKLIST = 0xF130;
inline constexpr UINT SC_CONTEXTHELP = 0xF180;

// Errors of menus and icons.
inline constexpr LONG ERROR_MENU_ITEM_NOT_FOUND = 1456;
inline constexpr LONG ERROR_POPUP_ALREADY_ACTIVE = 1446;
inline constexpr LONG ERROR_INVALID_CURSOR_HANDLE = 1402;
inline constexpr LONG ERROR_INVALID_ICON_HANDLE = 1414;

struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;
static_assert(sizeof(TPMPARAMS) == 20);

// Menus.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and the pop-ups it holds.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// A menu resource (RT_MENU) of the module; null (ERROR_INVALID_DATA for a malformed one) on failure.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
// A menu template in memory, read at most 64 KiB far.
HMENU LoadMenuIndirectA(const void* menuTemplate);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// The command id at the position; -1 for a pop-up, a bad position or a bad menu.
UINT GetMenuItemID(HMENU menu, int position);
// Copies the item's text (cut to maxCount - 1) and returns its length; the length alone for a null buffer.
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags);
// The item's MF_ flags; for a pop-up, its item count in the high byte. 0xFFFFFFFF when not found.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// `newItem` is the text for MF_STRING, the pop-up's HMENU in idNewItem for MF_POPUP, or the item data
// for MF_OWNERDRAW. A position past the end (or -1) appends.
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem);
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem);
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem);
// RemoveMenu leaves a pop-up's menu alive; DeleteMenu destroys it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// Both return the previous state of the item (MF_GRAYED/MF_DISABLED, or MF_CHECKED), -1 when not found.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// Checks `check` as a radio item and clears the others of first..last.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL HiliteMenuItem(HWND hwnd, HMENU menu, UINT item, UINT hilite);
DWORD GetMenuContextHelpId(HMENU menu);
BOOL SetMenuContextHelpId(HMENU menu, DWORD id);

// A window's menu bar (not for child windows).
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
// The window's own copy of the system menu, made at the first call; revert = TRUE destroys the copy
// and returns null.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored);
BOOL EndMenu();

// Cursors and icons.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZE MAKEINTRESOURCEA(32640)
#define IDC_ICON MAKEINTRESOURCEA(32641)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)
#define IDC_HELP MAKEINTRESOURCEA(32651)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_WINLOGO MAKEINTRESOURCEA(32517)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK

inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
inline constexpr WPARAM ICON_SMALL2 = 2;

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;
static_assert(sizeof(ICONINFO) == 32);

// A system cursor (IDC_*) for a null instance, else a cursor resource picked for 32 x 32.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// A system icon (IDI_*) for a null instance, else an icon resource picked for 32 x 32.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
// Icons and cursors of the size asked (0 with LR_DEFAULTSIZE: the system size, else the image's own),
// or a bitmap. LR_LOADFROMFILE is not supported (ERROR_NOT_SUPPORTED).
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
// A new icon or cursor from a mask and (optionally) a colour bitmap; without colour the mask is twice as
// high, its lower half the XOR picture. The bitmaps stay the caller's.
HICON CreateIconIndirect(PICONINFO info);
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
HICON CopyIcon(HICON icon);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
// Draws at cx x cy (0: the icon's size, or the system size with DI_DEFAULTSIZE); `brush` and `step`
// are ignored.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH brush, UINT flags);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Returns the new show count; the cursor shows while it is 0 or more.
int ShowCursor(BOOL show);

// Help.
inline constexpr UINT HELP_CONTEXT = 0x0001;
inline constexpr UINT HELP_QUIT = 0x0002;
inline constexpr UINT HELP_INDEX = 0x0003;
inline constexpr UINT HELP_CONTENTS = 0x0003;
inline constexpr UINT HELP_HELPONHELP = 0x0004;
inline constexpr UINT HELP_SETINDEX = 0x0005;
inline constexpr UINT HELP_CONTEXTPOPUP = 0x0008;
inline constexpr UINT HELP_FORCEFILE = 0x0009;
inline constexpr UINT HELP_CONTEXTMENU = 0x000A;
inline constexpr UINT HELP_FINDER = 0x000B;
inline constexpr UINT HELP_WM_HELP = 0x000C;
inline constexpr UINT HELP_KEY = 0x0101;
inline constexpr UINT HELP_COMMAND = 0x0102;
inline constexpr UINT HELP_PARTIALKEY = 0x0105;
BOOL WinHelpA(HWND hwnd, LPCSTR helpFile, UINT command, ULONG_PTR data);

namespace qz::user {

struct WinHelpCall {
  HWND hwnd;
  std::string file;
  UINT command;
  ULONG_PTR data;
  std::string key;  // the text of HELP_KEY, HELP_PARTIALKEY and HELP_COMMAND
};
// The calls so far, oldest first, and clearing them.
std::vector<WinHelpCall> WinHelpRecord();
void ClearWinHelpRecord();

// The menu bar, for the window's geometry, hit testing and frame painting: its height (0 without a
// bar; never taking the user lock, so it may be asked under it), whether a screen point is on it, and
// painting it after the frame.
int MenuBarHeight(HWND hwnd);
bool MenuBarHit(HWND hwnd, POINT screen);
void PaintMenuBar(HWND hwnd);

// What the default window procedure does for menus, cursors and icons (WM_SETCURSOR, WM_SETICON,
// WM_GETICON, WM_SYSCOMMAND, WM_CONTEXTMENU and the keys that open the system menu); 0 for the rest.
LRESULT DefMenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The pixels of a cursor or icon, for the presenters and tests: 0xAARRGGBB rows from the top, alpha
// 0 where the mask lets the background through.
struct IconPixels {
  int width = 0;
  int height = 0;
  POINT hotspot{0, 0};
  std::vector<uint32_t> argb;
};
bool GetIconPixels(HICON icon, IconPixels& out);

}  // namespace qz::user

// Unsuffixed names.
inline HMENU LoadMenu(HINSTANCE i, LPCSTR n) { return LoadMenuA(i, n); }
inline HMENU LoadMenuIndirect(const void* t) { return LoadMenuIndirectA(t); }
inline int GetMenuString(HMENU m, UINT i, LPSTR b, int n, UINT f) { return GetMenuStringA(m, i, b, n, f); }
inline BOOL InsertMenu(HMENU m, UINT p, UINT f, UINT_PTR id, LPCSTR t) { return InsertMenuA(m, p, f, id, t); }
inline BOOL AppendMenu(HMENU m, UINT f, UINT_PTR id, LPCSTR t) { return AppendMenuA(m, f, id, t); }
inline BOOL ModifyMenu(HMENU m, UINT p, UINT f, UINT_PTR id, LPCSTR t) { return ModifyMenuA(m, p, f, id, t); }
inline HCURSOR LoadCursor(HINSTANCE i, LPCSTR n) { return LoadCursorA(i, n); }
inline HICON LoadIcon(HINSTANCE i, LPCSTR n) { return LoadIconA(i, n); }
inline HANDLE LoadImage(HINSTANCE i, LPCSTR n, UINT t, int cx, int cy, UINT f) {
  return LoadImageA(i, n, t, cx, cy, f);
}
inline BOOL WinHelp(HWND h, LPCSTR f, UINT c, ULONG_PTR d) { return WinHelpA(h, f, c, d); }
