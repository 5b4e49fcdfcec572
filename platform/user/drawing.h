// Drawing helpers of the window manager: 3-D edges (DrawEdge), a caption strip (DrawCaption), and the
// system check bitmap, which LoadBitmapA(nullptr, MAKEINTRESOURCE(OBM_CHECK)) gives (resources).
#pragma once

#include "base/rect.h"
#include "base/wintypes.h"

inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr UINT BF_MIDDLE = 0x0800;
inline constexpr UINT BF_ADJUST = 0x2000;

inline constexpr UINT DC_ACTIVE = 0x0001;
inline constexpr UINT DC_SMALLCAP = 0x0002;
inline constexpr UINT DC_ICON = 0x0004;
inline constexpr UINT DC_TEXT = 0x0008;
inline constexpr UINT DC_INBUTTON = 0x0010;

inline constexpr WORD OBM_CHECK = 32760;
// The check bitmap's size: a monochrome bitmap, the mark black on white.
inline constexpr int kCheckBitmapSize = 13;

// Draws each side `flags` names of the edges `edge` names, one pixel each, outer then inner: a raised
// border light at the top and left (3-D light outside, highlight inside), dark at the bottom and right
// (dark shadow outside, shadow inside); sunken the other way round. BF_MIDDLE fills the inside with the
// button face; BF_ADJUST shrinks *rect by the edges drawn.
BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags);
// Fills `rect` with the caption colour (active with DC_ACTIVE, the button face with DC_INBUTTON, else
// inactive); DC_ICON draws the window's small icon at the left, centred vertically (the class's small
// icon for a window of this process, else the default application icon); DC_TEXT its title after it.
BOOL DrawCaption(HWND hwnd, HDC hdc, const RECT* rect, UINT flags);
