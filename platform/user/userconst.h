// Win32 constants of windows, classes and messages. Checked against independently typed values in
// tests/user_constants_test.cpp.
#pragma once

#include "base/wintypes.h"

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
// Belongs to a thread and has no window, so no window procedure sees it: GetMessage returns zero
// on it, which ends the message loop.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
// The default procedure makes WM_SIZE and WM_MOVE out of this one, so a window procedure that
// handles it without passing it on gets neither.
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_KEYF1 = 0x004D;  // F1 pressed; the default procedure asks for help
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_SETICON = 0x0080;
// The numbers don't give the order of events. Creation sends WM_NCCREATE, then WM_NCCALCSIZE, then
// WM_CREATE; a zero answer here makes the creation fail, while WM_CREATE refuses with -1.
inline constexpr UINT WM_NCCREATE = 0x0081;
// Comes after WM_DESTROY and after the child windows are gone, which makes it the place to let go
// of data tied to the window.
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
// Lower bound for message filters, paired with WM_KEYLAST. It equals WM_KEYDOWN, so a switch can't
// have a case for both.
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
// Each WM_SYS key message is its plain counterpart plus 4: 0x0100 becomes 0x0104, and WM_CHAR
// 0x0102 becomes 0x0106.
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
// Lower bound of the client-area pointer range, equal to WM_MOUSEMOVE. The frame's pointer
// messages (0x00A0 on) lie outside it, so a filter on this range misses them.
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
// Sent only to windows whose class has CS_DBLCLKS; others get a second WM_LBUTTONDOWN. Down, up
// and double click take three ids per button, so the press of button n is 0x0201 + 3n: 0x0204 for
// the right (1), 0x0207 for the middle (2).
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
// From here to 0x7FFF the meaning of an id is private to the window class, so the same number may
// mean different things to two windows.
inline constexpr UINT WM_USER = 0x0400;
// From here to 0xBFFF ids are the application's own; registered messages start right above, at
// 0xC000.
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
inline constexpr DWORD WS_POPUP = 0x80000000u;
// Not to be combined with WS_POPUP. As WS_OVERLAPPED is zero, an overlapped window is recognised
// by the absence of both bits, not by a mask test.
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
// Two bits, WS_BORDER | WS_DLGFRAME. Test with (style & WS_CAPTION) == WS_CAPTION, since a nonzero
// result alone is also true for a window with just a border.
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_DLGFRAME = 0x00400000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_HSCROLL = 0x00100000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
// Same bit as WS_GROUP, as WS_MAXIMIZEBOX is the same as WS_TABSTOP. The bits mean boxes on a
// window with a caption and keyboard navigation on a dialog's controls, so look at the kind of
// window before reading them.
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr DWORD WS_TILED = WS_OVERLAPPED;
inline constexpr DWORD WS_ICONIC = WS_MINIMIZE;
inline constexpr DWORD WS_SIZEBOX = WS_THICKFRAME;
inline constexpr DWORD WS_CHILDWINDOW = WS_CHILD;
// Comes to 0x00CF0000.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_TILEDWINDOW = WS_OVERLAPPEDWINDOW;
// Comes to 0x80880000. It lacks WS_DLGFRAME and so has no caption; add WS_CAPTION to make the
// system menu visible.
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

// Extended window styles.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001u;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004u;
// SetWindowPos with HWND_TOPMOST or HWND_NOTOPMOST changes this state, because the window must
// also move in the z-order; writing the style bit alone doesn't do that.
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010u;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020u;
inline constexpr DWORD WS_EX_MDICHILD = 0x00000040u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400u;
inline constexpr DWORD WS_EX_RIGHT = 0x00001000u;
inline constexpr DWORD WS_EX_RTLREADING = 0x00002000u;
inline constexpr DWORD WS_EX_LEFTSCROLLBAR = 0x00004000u;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000u;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000u;
inline constexpr DWORD WS_EX_OVERLAPPEDWINDOW = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
// Comes to 0x00000188.
inline constexpr DWORD WS_EX_PALETTEWINDOW = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_BYTEALIGNCLIENT = 0x1000;
inline constexpr UINT CS_BYTEALIGNWINDOW = 0x2000;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// Get/SetWindowLong(Ptr) indices.
inline constexpr int GWLP_WNDPROC = -4;
// The named indices are negative because zero and up are byte offsets into the window's extra
// bytes.
inline constexpr int GWLP_HINSTANCE = -6;
// For a top-level window this is the owner, not a parent; a child's parent is changed with
// SetParent.
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
// After a change that affects the frame, call SetWindowPos with SWP_FRAMECHANGED, or the old frame
// measurements stay in use.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = -21;

// Get/SetClassLong(Ptr) indices.
inline constexpr int GCLP_MENUNAME = -8;
// May hold a system colour index plus one instead of a brush, so that colour 0 differs from no
// brush: COLOR_WINDOW (5) is stored as 6.
inline constexpr int GCLP_HBRBACKGROUND = -10;
inline constexpr int GCLP_HCURSOR = -12;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HMODULE = -16;
inline constexpr int GCL_CBWNDEXTRA = -18;
inline constexpr int GCL_CBCLSEXTRA = -20;
inline constexpr int GCLP_WNDPROC = -24;
inline constexpr int GCL_STYLE = -26;
inline constexpr int GCW_ATOM = -32;
inline constexpr int GCLP_HICONSM = -34;

// GetWindow relations.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
// Next means lower in the z-order: Window::children runs top first, so this steps towards its end.
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
inline constexpr UINT GW_ENABLEDPOPUP = 6;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
// Unlike SW_SHOWMINIMIZED, which activates the window it minimises, this activates the next
// top-level window.
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;
inline constexpr int SW_FORCEMINIMIZE = 11;

// SetWindowPos insertion points and flags.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<LONG_PTR>(1)))
// These are marker values, not windows. Going through LONG_PTR widens -1 to the full width of a
// pointer; they are macros because reinterpret_cast can't appear in a constant expression.
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))
#define HWND_DESKTOP (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0)))
// Most of these flags switch something off, so a call with flags 0 moves, sizes, restacks and
// activates the window.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
// Forces WM_NCCALCSIZE even when the size stays the same.
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_DEFERERASE = 0x2000;

// WINDOWPLACEMENT flags.
inline constexpr UINT WPF_SETMINPOSITION = 0x0001;
inline constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;
inline constexpr UINT WPF_ASYNCWINDOWPLACEMENT = 0x0004;
// A flag for SetWindowPos, not for WINDOWPLACEMENT: the request is posted to the window's thread,
// so the caller doesn't wait on it.
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// WM_ACTIVATE states and WM_SIZE kinds.
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
// Sits in the low word of wParam; the high word tells whether the window is minimised, so mask
// before comparing.
inline constexpr WORD WA_CLICKACTIVE = 2;
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// CreateWindow's default position and size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// PeekMessage flags, queue-status bits and MsgWaitForMultipleObjectsEx flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
// Queue::NewInput treats this bit specially: it also holds while `sent` is not empty, even if
// `changed` has been cleared.
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY;
// Comes to 0xBF, without QS_SENDMESSAGE; QS_ALLINPUT adds it to make 0xFF. QS_ALLPOSTMESSAGE
// (0x100) is in neither.
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;
inline constexpr DWORD MWMO_WAITALL = 0x0001;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
// Lets the wait end for input that was already looked at but is still queued; without it only
// input new since the last look counts.
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// SendMessageTimeout flags.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;

// InSendMessageEx results.
inline constexpr DWORD ISMEX_NOSEND = 0x00000000u;
inline constexpr DWORD ISMEX_SEND = 0x00000001u;
inline constexpr DWORD ISMEX_NOTIFY = 0x00000002u;
inline constexpr DWORD ISMEX_CALLBACK = 0x00000004u;
// Combines with ISMEX_SEND. The sender is still blocked when (result & (ISMEX_REPLIED |
// ISMEX_SEND)) == ISMEX_SEND: 1 passes, 9 (already replied) doesn't.
inline constexpr DWORD ISMEX_REPLIED = 0x00000008u;

// Timers.
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000Au;
// The largest positive 32-bit signed value, in milliseconds: about 24.8 days.
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFFu;

// Registered messages and clipboard formats take ids from this range; integer atoms lie below it.
inline constexpr UINT MAXINTATOM = 0xC000;
