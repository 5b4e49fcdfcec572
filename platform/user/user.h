// Windows, window classes, message queues, timers and atoms.
//
// Every window belongs to the thread that created it and every thread that uses windows or messages
// has its own queue. Window handles, atoms, the top-level windows and the foreground window are the
// session's: FindWindow, EnumWindows, GetProp, GetWindowText, IsWindow, IsIconic, IsWindowVisible,
// GetWindowThreadProcessId, GetLastActivePopup, ShowWindow, SetForegroundWindow, SendMessage(Timeout),
// SendNotifyMessage and PostMessage also work on other processes' windows. Between processes a message
// carries its scalar arguments only, except WM_COPYDATA, which carries its buffer; a message whose
// arguments point into the sender fails with ERROR_INVALID_PARAMETER.
//
// SendMessage to a window of another thread (or process) blocks until that thread serves it: while it
// waits in GetMessage, PeekMessage, WaitMessage, MsgWaitForMultipleObjects, or in a SendMessage of its
// own. WM_PAINT and WM_TIMER are made only when no posted message matches. All
// waits and timers run on the platform clock (kernel/clock.h).
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"
#include "base/rect.h"
#include "user/userconst.h"

using WNDPROC = LRESULT (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);

#define MAKEINTATOM(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0xFFFF)))

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
using PDWORD_PTR = DWORD_PTR*;
using LPMSG = MSG*;
using LPWNDCLASSA = WNDCLASSA*;
using LPWNDCLASSEXA = WNDCLASSEXA*;
using LPCREATESTRUCTA = CREATESTRUCTA*;
using LPWINDOWPOS = WINDOWPOS*;
struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);
using LPWINDOWPLACEMENT = WINDOWPLACEMENT*;
using PCOPYDATASTRUCT = COPYDATASTRUCT*;
static_assert(sizeof(MSG) == 48 && sizeof(CREATESTRUCTA) == 80 && sizeof(COPYDATASTRUCT) == 24);
// The header of every WM_NOTIFY record a control sends its parent (lParam points at it).
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;
static_assert(sizeof(NMHDR) == 24);

// Classes. A NULL instance stands for the program's module. Class names compare case-insensitively.
ATOM RegisterClassA(const WNDCLASSA* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA wc);
BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, LPWNDCLASSEXA wc);
int GetClassNameA(HWND hwnd, LPSTR buffer, int size);
ULONG_PTR GetClassLongPtrA(HWND hwnd, int index);
ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value);
DWORD GetClassLongA(HWND hwnd, int index);

// Windows. The window procedure sees WM_NCCREATE and WM_CREATE with a CREATESTRUCTA; a FALSE from
// WM_NCCREATE or -1 from WM_CREATE fails the creation.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Only the thread that made a window destroys it (ERROR_ACCESS_DENIED otherwise). Owned windows go
// first; WM_DESTROY reaches the window before its children, WM_NCDESTROY the children first.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND newParent);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetTopWindow(HWND hwnd);
HWND GetDesktopWindow();
HWND GetLastActivePopup(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// Geometry: window rectangles in screen coordinates, client rectangles from (0,0). The frame is that
// of a classic desktop: 1 pixel for WS_BORDER, 3 for a dialog frame, 4 for a sizing frame, 18 more
// for a caption, 2 for WS_EX_CLIENTEDGE, 1 for WS_EX_STATICEDGE.
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The show state, the minimised and maximised positions ((-1, -1) until known) and the restored
// rectangle, in the parent's client coordinates for a child and in screen coordinates (the work area
// is the whole screen) otherwise. `length` must be sizeof(WINDOWPLACEMENT). Set moves a restored
// window to the normal rectangle, then shows it with showCmd.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
BOOL BringWindowToTop(HWND hwnd);
BOOL ClientToScreen(HWND hwnd, LPPOINT pt);
BOOL ScreenToClient(HWND hwnd, LPPOINT pt);

// Focus, activation and capture. The active window, the focus and the capture belong to the calling
// thread; the foreground window is the session's.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
HWND GetCapture();
BOOL ReleaseCapture();

// Text, long values and properties.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
int GetWindowTextLengthA(HWND hwnd);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// The 32-bit forms; the pointer-sized indices (GWLP_WNDPROC, GWLP_HINSTANCE, GWLP_HWNDPARENT) need the
// Ptr forms (ERROR_INVALID_INDEX).
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
// A property name is text or an atom (MAKEINTATOM); names compare case-insensitively.
BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data);
HANDLE GetPropA(HWND hwnd, LPCSTR name);
HANDLE RemovePropA(HWND hwnd, LPCSTR name);
// The session's top-level windows, in z-order (this process's among them in its own order); a NULL
// class or name matches any.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam);

// Window procedures.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Painting state (no drawing yet): WM_PAINT comes while a visible window has an invalid area.
BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, LPCRECT rect);
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the window has an invalid area.
BOOL UpdateWindow(HWND hwnd);

// Messages. To a window of another process of the session only messages that carry numbers go
// (session/msgrecord.h, CrossesProcesses): below WM_USER the system's scalar ones and WM_COPYDATA
// with its bytes, from WM_USER up every one (but the WM_USER range of the platform's controls); any
// other fails with ERROR_INVALID_PARAMETER and is never delivered. A window procedure treats the
// arguments of its own messages from WM_USER up as numbers, never as pointers, as any process may
// send them.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Returns 0 with ERROR_TIMEOUT when the time passes first; a message not yet begun is then withdrawn.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result);
BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL InSendMessage();
DWORD InSendMessageEx(LPVOID reserved);
BOOL ReplyMessage(LRESULT result);
// Returns 0 for WM_QUIT, -1 on error (an invalid window filter), else nonzero.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL WaitMessage();
DWORD GetQueueStatus(UINT flags);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags);
// The time (platform clock, ms) and the pointer's screen position (x low word, y high word) of the last
// message GetMessage or PeekMessage retrieved on this thread.
DWORD GetMessageTime();
DWORD GetMessagePos();

// Timers. A timer without a window gets a fresh id and comes to the calling thread's queue; one with
// a window comes to that window's thread and replaces a timer of the same id on that window.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Registered messages, clipboard formats and global atoms. Registered ids (0xC000-0xFFFF) never go
// away; a global atom lives until as many deletes as adds.
UINT RegisterWindowMessageA(LPCSTR name);
UINT RegisterClipboardFormatA(LPCSTR name);
int GetClipboardFormatNameA(UINT format, LPSTR buffer, int size);
ATOM GlobalAddAtomA(LPCSTR name);
ATOM GlobalFindAtomA(LPCSTR name);
UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);
ATOM GlobalDeleteAtom(ATOM atom);

// Unsuffixed names.
using WNDCLASS = WNDCLASSA;
using WNDCLASSEX = WNDCLASSEXA;
using CREATESTRUCT = CREATESTRUCTA;
using LPCREATESTRUCT = LPCREATESTRUCTA;
inline ATOM RegisterClass(const WNDCLASSA* wc) { return RegisterClassA(wc); }
inline ATOM RegisterClassEx(const WNDCLASSEXA* wc) { return RegisterClassExA(wc); }
inline BOOL UnregisterClass(LPCSTR c, HINSTANCE i) { return UnregisterClassA(c, i); }
inline BOOL GetClassInfo(HINSTANCE i, LPCSTR c, LPWNDCLASSA wc) { return GetClassInfoA(i, c, wc); }
inline BOOL GetClassInfoEx(HINSTANCE i, LPCSTR c, LPWNDCLASSEXA wc) { return GetClassInfoExA(i, c, wc); }
inline int GetClassName(HWND h, LPSTR b, int n) { return GetClassNameA(h, b, n); }
inline HWND CreateWindowEx(DWORD ex, LPCSTR c, LPCSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m,
                           HINSTANCE i, LPVOID param) {
  return CreateWindowExA(ex, c, n, s, x, y, w, h, p, m, i, param);
}
inline HWND CreateWindow(LPCSTR c, LPCSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m, HINSTANCE i,
                         LPVOID param) {
  return CreateWindowExA(0, c, n, s, x, y, w, h, p, m, i, param);
}
inline BOOL SetWindowText(HWND h, LPCSTR t) { return SetWindowTextA(h, t); }
inline int GetWindowText(HWND h, LPSTR b, int n) { return GetWindowTextA(h, b, n); }
inline int GetWindowTextLength(HWND h) { return GetWindowTextLengthA(h); }
inline LONG_PTR GetWindowLongPtr(HWND h, int i) { return GetWindowLongPtrA(h, i); }
inline LONG_PTR SetWindowLongPtr(HWND h, int i, LONG_PTR v) { return SetWindowLongPtrA(h, i, v); }
inline LONG GetWindowLong(HWND h, int i) { return GetWindowLongA(h, i); }
inline LONG SetWindowLong(HWND h, int i, LONG v) { return SetWindowLongA(h, i, v); }
inline ULONG_PTR GetClassLongPtr(HWND h, int i) { return GetClassLongPtrA(h, i); }
inline ULONG_PTR SetClassLongPtr(HWND h, int i, LONG_PTR v) { return SetClassLongPtrA(h, i, v); }
inline BOOL SetProp(HWND h, LPCSTR n, HANDLE d) { return SetPropA(h, n, d); }
inline HANDLE GetProp(HWND h, LPCSTR n) { return GetPropA(h, n); }
inline HANDLE RemoveProp(HWND h, LPCSTR n) { return RemovePropA(h, n); }
inline HWND FindWindow(LPCSTR c, LPCSTR n) { return FindWindowA(c, n); }
inline HWND FindWindowEx(HWND p, HWND a, LPCSTR c, LPCSTR n) { return FindWindowExA(p, a, c, n); }
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
inline LRESULT CallWindowProc(WNDPROC p, HWND h, UINT m, WPARAM w, LPARAM l) { return CallWindowProcA(p, h, m, w, l); }
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageA(h, m, w, l); }
inline BOOL PostThreadMessage(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostThreadMessageA(t, m, w, l); }
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageA(h, m, w, l); }
inline LRESULT SendMessageTimeout(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) {
  return SendMessageTimeoutA(h, m, w, l, f, t, r);
}
inline BOOL SendNotifyMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendNotifyMessageA(h, m, w, l); }
inline BOOL GetMessage(LPMSG m, HWND h, UINT a, UINT b) { return GetMessageA(m, h, a, b); }
inline BOOL PeekMessage(LPMSG m, HWND h, UINT a, UINT b, UINT f) { return PeekMessageA(m, h, a, b, f); }
inline LRESULT DispatchMessage(const MSG* m) { return DispatchMessageA(m); }
inline UINT RegisterWindowMessage(LPCSTR n) { return RegisterWindowMessageA(n); }
inline UINT RegisterClipboardFormat(LPCSTR n) { return RegisterClipboardFormatA(n); }
inline int GetClipboardFormatName(UINT f, LPSTR b, int n) { return GetClipboardFormatNameA(f, b, n); }
inline ATOM GlobalAddAtom(LPCSTR n) { return GlobalAddAtomA(n); }
inline ATOM GlobalFindAtom(LPCSTR n) { return GlobalFindAtomA(n); }
inline UINT GlobalGetAtomName(ATOM a, LPSTR b, int n) { return GlobalGetAtomNameA(a, b, n); }
#include "user/windowdc.h"
