// The message-map entries of the window messages, each cracking wParam and lParam into the handler's
// arguments as the framework's users expect them.
#pragma once

#include <type_traits>

#include "framework/wnd.h"

namespace qz::afx {

// Messages of the window API the framework's entries need.
inline constexpr UINT kWmCtlColor = 0x0019;  // the one entry of every WM_CTLCOLOR* message
inline constexpr UINT kWmDrawItem = 0x002B;
inline constexpr UINT kWmNcHitTest = 0x0084;
// The base Thunk_CtlColor subtracts from the message to form nCtlColor.
inline constexpr UINT kWmCtlColorMsgBox = 0x0132;
// The top of the colour range: 0x0138 - 0x0132 = 6 is the nCtlColor a handler gets for a static
// control.
inline constexpr UINT kWmCtlColorStatic = 0x0138;
inline constexpr UINT kWmQueryNewPalette = 0x030F;
inline constexpr UINT kWmPaletteChanged = 0x0311;
// Messages a parent hands back to the control they are about arrive in its map at this offset.
inline constexpr UINT kWmReflectBase = 0xBC00;
// The framework's help command, which help asked of a top-level window becomes.
inline constexpr UINT kIdHelp = 0xE146;

// Strips the pointer from the handler's first parameter, so OnEraseBkgnd(CDC*) gives CDC. The
// thunks call FromHandle on the result, which lets a handler take another device-context class
// without a new thunk.
template <auto F>
using FirstArgOf = std::remove_pointer_t<std::tuple_element_t<0, typename Member<decltype(F)>::Args>>;

// The result may be a temporary object, so a handler must not keep it beyond the message, and it
// is null when the message names no window.
inline CWnd* WndArg(WPARAM v) { return CWnd::FromHandle(reinterpret_cast<HWND>(v)); }
inline CWnd* WndArgL(LPARAM v) { return CWnd::FromHandle(reinterpret_cast<HWND>(v)); }
// Going through SHORT keeps the sign of coordinates left of or above the origin: lParam 0x0014FFF6
// gives (-10, 20), where the bare low word would give 65526.
inline CPoint PointArg(LPARAM v) { return CPoint(static_cast<SHORT>(LOWORD(v)), static_cast<SHORT>(HIWORD(v))); }

// A thunk for handlers of one signature; `call` is the call expression on `w`, the object.
#define QZ_AFX_THUNK(name, sig, call)                                                    \
  template <auto F>                                                                      \
  LRESULT name(CCmdTarget* t, [[maybe_unused]] UINT msg, [[maybe_unused]] WPARAM wParam, \
               [[maybe_unused]] LPARAM lParam) {                                         \
    static_assert(kHasSignature<F, sig>, "the handler's signature is " #sig);            \
    [[maybe_unused]] auto* w = Target<F>(t);                                             \
    call;                                                                                \
  }

// A void handler has no result to pass on, so its thunk supplies one. Commas in `sig` and `call`
// must stay inside parentheses, or the preprocessor splits the macro's arguments there.
QZ_AFX_THUNK(Thunk_v, void(), (w->*F)(); return 0)
QZ_AFX_THUNK(Thunk_b, BOOL(), return (w->*F)())
QZ_AFX_THUNK(Thunk_Create, int(LPCREATESTRUCT), return (w->*F)(reinterpret_cast<LPCREATESTRUCT>(lParam)))
QZ_AFX_THUNK(Thunk_Size, void(UINT, int, int), (w->*F)(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
             return 0)
QZ_AFX_THUNK(Thunk_Move, void(int, int),
             (w->*F)(static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
             return 0)
QZ_AFX_THUNK(Thunk_Timer, void(UINT_PTR), (w->*F)(static_cast<UINT_PTR>(wParam)); return 0)
QZ_AFX_THUNK(Thunk_Wnd, void(CWnd*), (w->*F)(WndArg(wParam)); return 0)
QZ_AFX_THUNK(Thunk_Activate, void(UINT, CWnd*, BOOL), (w->*F)(LOWORD(wParam), WndArgL(lParam), HIWORD(wParam) != 0);
             return 0)
QZ_AFX_THUNK(Thunk_ShowWindow, void(BOOL, UINT), (w->*F)(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
             return 0)
QZ_AFX_THUNK(Thunk_Mouse, void(UINT, CPoint), (w->*F)(static_cast<UINT>(wParam), PointArg(lParam)); return 0)
QZ_AFX_THUNK(Thunk_Key, void(UINT, UINT, UINT), (w->*F)(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
             return 0)
QZ_AFX_THUNK(Thunk_SetCursor, BOOL(CWnd*, UINT, UINT), return (w->*F)(WndArg(wParam), LOWORD(lParam), HIWORD(lParam)))
QZ_AFX_THUNK(Thunk_NcHitTest, LRESULT(CPoint), return (w->*F)(PointArg(lParam)))
QZ_AFX_THUNK(Thunk_CopyData, BOOL(CWnd*, COPYDATASTRUCT*),
             return (w->*F)(WndArg(wParam), reinterpret_cast<COPYDATASTRUCT*>(lParam)))
QZ_AFX_THUNK(Thunk_DrawItem, void(int, LPDRAWITEMSTRUCT),
             (w->*F)(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
             return TRUE)
QZ_AFX_THUNK(Thunk_SysCommand, void(UINT, LPARAM), (w->*F)(static_cast<UINT>(wParam), lParam); return 0)
QZ_AFX_THUNK(Thunk_EndSession, void(BOOL), (w->*F)(static_cast<BOOL>(wParam)); return 0)
// The device context comes as the class the handler takes: the framework's CDC, or any class with a
// static FromHandle(HDC).
QZ_AFX_THUNK(Thunk_EraseBkgnd, BOOL(FirstArgOf<F>*),
             return (w->*F)(FirstArgOf<F>::FromHandle(reinterpret_cast<HDC>(wParam))))
QZ_AFX_THUNK(Thunk_CtlColor, HBRUSH(FirstArgOf<F>*, CWnd*, UINT),
             return reinterpret_cast<LRESULT>((w->*F)(FirstArgOf<F>::FromHandle(reinterpret_cast<HDC>(wParam)),
                                                      WndArgL(lParam), msg - kWmCtlColorMsgBox)))

#undef QZ_AFX_THUNK

}  // namespace qz::afx

// The handler is looked up by name in ThisClass, so a class that declares its own hides the
// inherited one without a virtual function, and one that declares none gets its base's. An
// overloaded handler name would leave the thunk's argument ambiguous.
#define QZ_AFX_WM(message, thunk, memberFxn) QZ_AFX_MESSAGE_ENTRY(message, &qz::afx::thunk<&ThisClass::memberFxn>)

// The handler's int is the message's result: -1 makes the window's creation fail.
#define ON_WM_CREATE() QZ_AFX_WM(WM_CREATE, Thunk_Create, OnCreate)
#define ON_WM_DESTROY() QZ_AFX_WM(WM_DESTROY, Thunk_v, OnDestroy)
// The object may delete itself inside this handler; Thunk_v then returns a constant and does not
// touch it again.
#define ON_WM_NCDESTROY() QZ_AFX_WM(WM_NCDESTROY, Thunk_v, OnNcDestroy)
#define ON_WM_CLOSE() QZ_AFX_WM(WM_CLOSE, Thunk_v, OnClose)
// Sizes are read as unsigned words: lParam 0x01E00280 gives cx 640 and cy 480.
#define ON_WM_SIZE() QZ_AFX_WM(WM_SIZE, Thunk_Size, OnSize)
// Unlike a size, a position is sign-extended, as a window may lie left of or above the origin.
#define ON_WM_MOVE() QZ_AFX_WM(WM_MOVE, Thunk_Move, OnMove)
#define ON_WM_PAINT() QZ_AFX_WM(WM_PAINT, Thunk_v, OnPaint)
#define ON_WM_ERASEBKGND() QZ_AFX_WM(WM_ERASEBKGND, Thunk_EraseBkgnd, OnEraseBkgnd)
#define ON_WM_TIMER() QZ_AFX_WM(WM_TIMER, Thunk_Timer, OnTimer)
#define ON_WM_SETFOCUS() QZ_AFX_WM(WM_SETFOCUS, Thunk_Wnd, OnSetFocus)
#define ON_WM_KILLFOCUS() QZ_AFX_WM(WM_KILLFOCUS, Thunk_Wnd, OnKillFocus)
// wParam carries two values: 0x00010001 gives nState 1 and bMinimized TRUE.
#define ON_WM_ACTIVATE() QZ_AFX_WM(WM_ACTIVATE, Thunk_Activate, OnActivate)
#define ON_WM_SHOWWINDOW() QZ_AFX_WM(WM_SHOWWINDOW, Thunk_ShowWindow, OnShowWindow)
#define ON_WM_LBUTTONDOWN() QZ_AFX_WM(WM_LBUTTONDOWN, Thunk_Mouse, OnLButtonDown)
#define ON_WM_LBUTTONUP() QZ_AFX_WM(WM_LBUTTONUP, Thunk_Mouse, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() QZ_AFX_WM(WM_LBUTTONDBLCLK, Thunk_Mouse, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() QZ_AFX_WM(WM_RBUTTONDOWN, Thunk_Mouse, OnRButtonDown)
#define ON_WM_RBUTTONUP() QZ_AFX_WM(WM_RBUTTONUP, Thunk_Mouse, OnRButtonUp)
#define ON_WM_MOUSEMOVE() QZ_AFX_WM(WM_MOUSEMOVE, Thunk_Mouse, OnMouseMove)
// lParam splits into repeat count and flags: 0xC01E0001 gives nRepCnt 1 and nFlags 0xC01E.
#define ON_WM_KEYDOWN() QZ_AFX_WM(WM_KEYDOWN, Thunk_Key, OnKeyDown)
#define ON_WM_KEYUP() QZ_AFX_WM(WM_KEYUP, Thunk_Key, OnKeyUp)
#define ON_WM_CHAR() QZ_AFX_WM(WM_CHAR, Thunk_Key, OnChar)
#define ON_WM_SETCURSOR() QZ_AFX_WM(WM_SETCURSOR, Thunk_SetCursor, OnSetCursor)
// The point is in screen coordinates, while the mouse button and move entries give client ones.
#define ON_WM_NCHITTEST() QZ_AFX_WM(qz::afx::kWmNcHitTest, Thunk_NcHitTest, OnNcHitTest)
#define ON_WM_QUERYNEWPALETTE() QZ_AFX_WM(qz::afx::kWmQueryNewPalette, Thunk_b, OnQueryNewPalette)
#define ON_WM_PALETTECHANGED() QZ_AFX_WM(qz::afx::kWmPaletteChanged, Thunk_Wnd, OnPaletteChanged)
#define ON_WM_COPYDATA() QZ_AFX_WM(WM_COPYDATA, Thunk_CopyData, OnCopyData)
// The entry is filed under kWmCtlColor, but the thunk must receive the original WM_CTLCOLOR*
// message, since nCtlColor is computed from it.
#define ON_WM_CTLCOLOR() QZ_AFX_WM(qz::afx::kWmCtlColor, Thunk_CtlColor, OnCtlColor)
// Its thunk returns TRUE, not 0, to report the item as drawn.
#define ON_WM_DRAWITEM() QZ_AFX_WM(qz::afx::kWmDrawItem, Thunk_DrawItem, OnDrawItem)
// The system uses the low four bits of nID, so mask it with 0xFFF0 before comparing it with an SC_
// command.
#define ON_WM_SYSCOMMAND() QZ_AFX_WM(WM_SYSCOMMAND, Thunk_SysCommand, OnSysCommand)
#define ON_WM_ENDSESSION() QZ_AFX_WM(WM_ENDSESSION, Thunk_EndSession, OnEndSession)
// Returning FALSE from the handler refuses the end of the session.
#define ON_WM_QUERYENDSESSION() QZ_AFX_WM(WM_QUERYENDSESSION, Thunk_b, OnQueryEndSession)
