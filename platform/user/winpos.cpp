// Window geometry, show state, z-order, enabling, focus, activation and capture, and the default
// window procedure.
#include <cstring>

#include "kernel/threads.h"
#include "user/menus.h"
#include "user/remote.h"
#include "user/windowdefaults.h"
#include "user/userinput.h"
#include "user/windowevents.h"
#include "user/windowtable.h"

namespace qz::user {

namespace {
// Keeps each window's rectangle, show state and stacking place, and each thread's focus, active
// window and capture, and tells windows of changes by message. Window fields and the queue's
// focus, active and capture handles are shared under UserLock, a plain std::mutex, so the usual
// path is to change state inside a short locked block, leave it, and only then send messages,
// invalidate or notify. Functions ending in Locked expect the caller to hold that lock. Window
// procedures can call back into these functions, so handles are often looked up again after a
// send. DefWindowProcA closes the loop: it turns activation into focus and a position change into
// WM_MOVE and WM_SIZE.
constexpr int kBorder = 1;
constexpr int kDialogFrame = 3;
constexpr int kSizingFrame = 4;
constexpr int kCaption = 18;
constexpr int kClientEdge = 2;
constexpr int kStaticEdge = 1;
}  // namespace

// Picks one base edge, the sizing frame winning over the dialog frame and that over the plain
// border, then adds the client and static edges on top. WS_THICKFRAME with WS_CAPTION gives 4 on
// each side and 4 + 18 = 22 at the top. Menu bar and scroll bars are left to the callers.
RECT FrameInsets(DWORD style, DWORD exStyle) {
  int edge = 0;
  if (style & WS_THICKFRAME) {
    edge = kSizingFrame;
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    edge = kDialogFrame;
  } else if (style & WS_BORDER) {
    edge = kBorder;
  }
  if (exStyle & WS_EX_CLIENTEDGE) edge += kClientEdge;
  if (exStyle & WS_EX_STATICEDGE) edge += kStaticEdge;
  RECT in{edge, edge, edge, edge};
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so the full mask is compared; a window with
  // just one of the two bits has a frame but no caption.
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += kCaption;
  return in;
}

// A child's rect is relative to its parent's client area, so this and ClientOriginLocked call each
// other up the parent chain until a window without WS_CHILD or without a parent is reached. With a
// parent's client origin at 104,72, a child at 10,10 lands at 114,82 on screen.
RECT ScreenRectLocked(const Window& w) {
  RECT r = w.rect;
  if ((w.style & WS_CHILD) && w.parent) {
    if (auto p = GetWindowObject(w.parent)) {
      const POINT o = ClientOriginLocked(*p);
      OffsetRect(&r, o.x, o.y);
    }
  }
  return r;
}

POINT ClientOriginLocked(const Window& w) {
  const RECT r = ScreenRectLocked(w);
  RECT in = FrameInsets(w.style, w.exStyle);
  // The menu bar height is looked up per window here, whereas AdjustWindowRectEx has no window and
  // uses the system metric for one menu row.
  in.top += MenuBarHeight(w.hwnd);
  return POINT{r.left + in.left, r.top + in.top};
}

SIZE ClientSizeLocked(const Window& w) {
  RECT in = FrameInsets(w.style, w.exStyle);
  in.top += MenuBarHeight(w.hwnd);
  // A window's own scroll bars take the right and bottom of what the frame leaves.
  if (w.style & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
  if (w.style & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
  const LONG cx = (w.rect.right - w.rect.left) - in.left - in.right;
  const LONG cy = (w.rect.bottom - w.rect.top) - in.top - in.bottom;
  // A window smaller than its own frame has an empty client area, not a negative one: a width of 6
  // with edges of 4 gives 6 - 8 = -2, answered as 0.
  return SIZE{std::max<LONG>(cx, 0), std::max<LONG>(cy, 0)};
}

// Drops the handle from its queue without sending any message, so the queue no longer names the
// window as focus, active or capture. A window that is unknown or has no queue is left alone.
void ForgetWindowInThreadState(HWND hwnd) {
  std::lock_guard<std::mutex> lock(UserLock());
  auto w = GetWindowObject(hwnd);
  if (!w || !w->queue) return;
  Queue& q = *w->queue;
  if (q.focus == hwnd) q.focus = nullptr;
  if (q.active == hwnd) q.active = nullptr;
  if (q.capture == hwnd) q.capture = nullptr;
}

// Does nothing unless `leaving` is its queue's active window, so callers may call it for any
// window they hide or minimise. When no candidate is found `next` stays null and the thread ends
// up with no active window.
void ActivateOtherThan(HWND leaving) {
  HWND next = nullptr;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    auto w = GetWindowObject(leaving);
    if (!w || !w->queue || w->queue->active != leaving) return;
    // The owner first, else the topmost visible top-level window of the thread.
    auto owner = GetWindowObject(w->owner);
    if (owner && (owner->style & WS_VISIBLE) && !(owner->style & WS_DISABLED)) {
      next = owner->hwnd;
    } else {
      for (HWND h : TopLevel()) {
        auto o = GetWindowObject(h);
        if (o && h != leaving && o->tid == w->tid && (o->style & WS_VISIBLE) && !o->destroying) {
          next = h;
          break;
        }
      }
    }
  }
  // Called after the locked block has closed, because SetActiveWindow takes UserLock itself and
  // sends messages.
  SetActiveWindow(next);
}

// Reads the flag that the default handling of WM_NCACTIVATE stores, which can differ from being
// the queue's active window: SetActiveWindow sends FALSE there when another thread's window holds
// the foreground.
bool CaptionDrawnActive(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  std::lock_guard<std::mutex> lock(UserLock());
  return w && w->captionActive;
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

// Grows a wanted client rectangle outwards by the frame, the reverse of what ClientSizeLocked
// takes off. With WS_CAPTION and WS_THICKFRAME and no menu, 0,0,200,100 becomes -4,-22,204,104.
// Scroll bars are not counted, so a window with WS_VSCROLL or WS_HSCROLL gets a smaller client
// area than asked for.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  RECT in = FrameInsets(style, exStyle);
  if (menu) in.top += GetSystemMetrics(SM_CYMENU);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Answers screen coordinates even for a child, though the stored rect is relative to the parent.
// Callers in this file rely on that when they remember where a window was before a change.
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  auto w = WindowOrError(hwnd);
  if (!w || !rect) return FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  *rect = ScreenRectLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  auto w = WindowOrError(hwnd);
  if (!w || !rect) return FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  const SIZE s = ClientSizeLocked(*w);
  *rect = RECT{0, 0, s.cx, s.cy};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT pt) {
  auto w = WindowOrError(hwnd);
  if (!w || !pt) return FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  const POINT o = ClientOriginLocked(*w);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT pt) {
  auto w = WindowOrError(hwnd);
  if (!w || !pt) return FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  const POINT o = ClientOriginLocked(*w);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

namespace {

bool IsTopLevel(const Window& w) { return !(w.style & WS_CHILD); }

// Makes a window visible or hidden without messages; showing invalidates it.
void SetVisible(const std::shared_ptr<Window>& w, bool visible) {
  {
    std::lock_guard<std::mutex> lock(UserLock());
    if (visible) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~WS_VISIBLE;
    }
  }
  if (visible) {
    InvalidateWhole(w->hwnd);
  } else {
    // The invalid list is changed under the kernel lock, taken only after UserLock has been
    // released above, so the two are not nested here. A hidden window's pending update is dropped.
    std::lock_guard lock(kernel::KernelLock());
    RemoveInvalidLocked(*w->queue, w->hwnd);
  }
  NotifyWindowChange(w->hwnd, WindowChange::Visibility);
}

// Adds `area` (client coordinates) to h's update area and moves that area behind every one queued
// before it, so h paints after what was just marked under it. Answers the update area now, in screen
// coordinates (empty when h has none, e.g. hidden).
RECT InvalidateLast(HWND h, RECT area) {
  auto w = GetWindowObject(h);
  if (!w || !w->queue) return RECT{};
  RECT old{};
  // The area still pending is merged in before the entry is removed, otherwise the earlier request
  // to paint would be lost. The union is one rectangle: 0,0,10,10 with 20,20,30,30 becomes
  // 0,0,30,30.
  if (GetUpdateRect(h, &old, FALSE)) UnionRect(&area, &area, &old);
  {
    std::lock_guard lock(kernel::KernelLock());
    // Taking the entry out first is what makes the InvalidateRect below queue h anew, behind the
    // others, instead of widening an entry that keeps its old place.
    RemoveInvalidLocked(*w->queue, h);
  }
  InvalidateRect(h, &area, TRUE);
  RECT now{};
  if (!GetUpdateRect(h, &now, FALSE)) return RECT{};
  POINT o{0, 0};
  ClientToScreen(h, &o);
  OffsetRect(&now, o.x, o.y);
  return now;
}

// The visible children of h, lowest first (the order they paint in).
std::vector<HWND> VisibleChildrenFromBottom(HWND h) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> lock(UserLock());
  auto w = GetWindowObject(h);
  if (!w) return out;
  // The children list runs from topmost to lowest, so it is walked backwards. Handles are copied
  // out so that callers can invalidate and recurse once UserLock is released.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    auto c = GetWindowObject(*it);
    if (c && (c->style & WS_VISIBLE) && !c->destroying) out.push_back(*it);
  }
  return out;
}

// Turns a screen rectangle into h's client coordinates by subtracting where h's client point 0,0
// lies on screen. ClientToScreen takes UserLock, so the caller must not hold it.
RECT ClientPart(HWND h, RECT screen) {
  POINT o{0, 0};
  ClientToScreen(h, &o);
  OffsetRect(&screen, -o.x, -o.y);
  return screen;
}

// h repaints `part` (screen coordinates) after what was marked before it. Its children there are drawn
// over when `covered` (an ancestor's painting reached them) or when h itself does not clip them, so they
// paint again after it.
void RepaintPart(HWND h, RECT part, bool covered) {
  // The answer can be larger than `part`, since it includes what was already pending for h. The
  // children are tested against this whole area, because all of it will be painted over.
  const RECT update = InvalidateLast(h, ClientPart(h, part));
  if (IsRectEmpty(&update)) return;
  if (!covered && (GetWindowLongA(h, GWL_STYLE) & WS_CLIPCHILDREN)) return;
  for (HWND c : VisibleChildrenFromBottom(h)) {
    RECT r{}, inside{};
    GetWindowRect(c, &r);
    // Each child gets only its own overlap, and `covered` is true from here down: painting that
    // reached this child also went over its descendants, whatever their parents' clip style.
    if (IntersectRect(&inside, &r, &update)) RepaintPart(c, inside, true);
  }
}

}  // namespace

namespace qz::user {

// What a child window covered of its parent (`was`, screen coordinates) is painted again, as the window
// goes (hidden, moved, sized or destroyed): the parent's part, erased as usual, then the siblings under
// the window there. Update areas are rectangles here, so a parent that does not clip its children
// paints over the ones above the window too; those paint again after it as well.
void InvalidateUncovered(HWND hwnd, RECT was) {
  // `was` must be taken before the change, as ShowWindow and SetWindowPos do. Only children with a
  // visible, living parent matter here; for others the function returns without marking anything.
  HWND parent = nullptr;
  std::vector<HWND> below;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    auto w = GetWindowObject(hwnd);
    if (!w || !(w->style & WS_CHILD)) return;
    auto p = GetWindowObject(w->parent);
    if (!p || p->destroying || !IsVisibleLocked(*p)) return;
    parent = p->hwnd;
    auto at = std::find(p->children.begin(), p->children.end(), hwnd);
    // Siblings listed after the window are the ones beneath it. The window must therefore still be
    // in its parent's list when this runs; if it is not, `below` stays empty and no sibling counts
    // as being under it.
    if (at != p->children.end()) below.assign(at + 1, p->children.end());
  }
  if (IsRectEmpty(&was)) return;
  POINT o{0, 0};
  ClientToScreen(parent, &o);
  RECT client{};
  GetClientRect(parent, &client);
  OffsetRect(&client, o.x, o.y);
  RECT area{};
  // Pixels outside the parent's client area never showed the child, so only the overlap needs
  // painting; no overlap ends the work.
  if (!IntersectRect(&area, &was, &client)) return;
  const RECT update = InvalidateLast(parent, ClientPart(parent, area));
  if (IsRectEmpty(&update)) return;
  const bool parentClips = (GetWindowLongA(parent, GWL_STYLE) & WS_CLIPCHILDREN) != 0;
  for (HWND c : VisibleChildrenFromBottom(parent)) {
    if (c == hwnd) continue;
    const bool under = std::find(below.begin(), below.end(), c) != below.end();
    // A parent that clips its children does not paint over them, so just the siblings newly
    // exposed beneath the window need work, and only within `area`. Without clipping the parent
    // paints across all of `update`, so siblings above are tested too, against that larger
    // rectangle.
    if (parentClips && !under) continue;
    RECT r{}, inside{};
    GetWindowRect(c, &r);
    if (IntersectRect(&inside, &r, parentClips ? &area : &update)) RepaintPart(c, inside, true);
  }
}

}  // namespace qz::user

namespace {

// Measures under the lock and sends after it. A minimised window is reported as 0 by 0, because
// minimising leaves its rect, and so its computed client size, unchanged.
void SendSize(const std::shared_ptr<Window>& w, WPARAM kind) {
  SIZE s;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    s = ClientSizeLocked(*w);
  }
  Send(w->hwnd, WM_SIZE, kind, kind == SIZE_MINIMIZED ? 0 : MAKELONG(s.cx, s.cy));
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = GetWindowObject(hwnd);
  if (!w) {
    BOOL wasVisible = FALSE;
    // With no local object the request goes to RemoteShow. As in the local case, the result tells
    // whether the window was visible before, not whether the call succeeded.
    return RemoteShow(hwnd, cmd, wasVisible) ? wasVisible : FALSE;
  }
  if (!w->queue) return FALSE;
  bool wasVisible, minimized, maximized;
  RECT was{};
  GetWindowRect(hwnd, &was);
  {
    std::lock_guard<std::mutex> lock(UserLock());
    wasVisible = (w->style & WS_VISIBLE) != 0;
    minimized = (w->style & WS_MINIMIZE) != 0;
    maximized = (w->style & WS_MAXIMIZE) != 0;
  }
  if (cmd == SW_HIDE) {
    if (!wasVisible) return FALSE;
    Send(hwnd, WM_SHOWWINDOW, FALSE, 0);
    // Hidden before the activation is passed on: SetActiveWindow lets only a visible window refuse
    // to be deactivated, so this one cannot hold on to it.
    SetVisible(w, false);
    InvalidateUncovered(hwnd, was);
    ActivateOtherThan(hwnd);
    {
      std::lock_guard<std::mutex> lock(UserLock());
      // Covers a hidden window that was not active, such as a child, for which ActivateOtherThan
      // does nothing. Focus on it or on a descendant is cleared directly, without WM_KILLFOCUS.
      if (w->queue->focus == hwnd || IsDescendantLocked(hwnd, w->queue->focus)) w->queue->focus = nullptr;
    }
    return TRUE;
  }
  bool activate = IsTopLevel(*w);
  WPARAM sizeKind = SIZE_RESTORED;
  bool resized = false;
  switch (cmd) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      if (!minimized) {
        std::lock_guard<std::mutex> lock(UserLock());
        // While maximised, rect is the maximised rectangle and normalRect already holds the one to
        // return to, so it must not be overwritten. Whether the window was maximised is remembered
        // beside it for SW_RESTORE.
        if (!maximized) w->normalRect = w->rect;
        w->restoreToMaximized = maximized;
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        // A minimised position of -1,-1 means none has been set yet, so the window's present
        // corner is taken. A position set earlier is kept.
        if (w->minPosition.x == -1 && w->minPosition.y == -1) w->minPosition = POINT{w->rect.left, w->rect.top};
        resized = true;
        sizeKind = SIZE_MINIMIZED;
      }
      // Of the four minimising commands only SW_SHOWMINIMIZED may activate the window; the others
      // reach the end of the function, where the activation is handed on.
      activate = activate && cmd == SW_SHOWMINIMIZED;
      break;
    case SW_SHOWMAXIMIZED:
      if (!maximized) {
        std::lock_guard<std::mutex> lock(UserLock());
        if (!minimized) w->normalRect = w->rect;
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        // A top-level window fills the desktop, a child fills its parent's client area. Both start
        // at 0,0, as each rect is relative to that space.
        if (IsTopLevel(*w)) {
          w->rect = RECT{0, 0, DesktopLocked()->rect.right, DesktopLocked()->rect.bottom};
        } else if (auto p = GetWindowObject(w->parent)) {
          const SIZE s = ClientSizeLocked(*p);
          w->rect = RECT{0, 0, s.cx, s.cy};
        }
        resized = true;
        sizeKind = SIZE_MAXIMIZED;
      }
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
    case SW_SHOWNOACTIVATE:
      if (minimized || maximized) {
        std::lock_guard<std::mutex> lock(UserLock());
        // Only SW_RESTORE honours the remembered maximised state. Minimising never changed rect,
        // so it still holds the maximised rectangle and setting the style is enough; in the other
        // cases rect comes back from normalRect. A window maximised from 100,100,500,400 and then
        // minimised needs SW_RESTORE twice to return there.
        const bool toMax = minimized && w->restoreToMaximized && cmd == SW_RESTORE;
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        if (toMax) {
          w->style |= WS_MAXIMIZE;
          sizeKind = SIZE_MAXIMIZED;
        } else {
          w->rect = w->normalRect;
        }
        w->restoreToMaximized = false;
        resized = true;
      }
      activate = activate && cmd != SW_SHOWNOACTIVATE;
      break;
    case SW_SHOW:
      break;
    case SW_SHOWNA:
      activate = false;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (!wasVisible) {
    Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
    SetVisible(w, true);
  } else if (resized) {
    // Only a window that was already visible can have left something uncovered; one that was
    // hidden is invalidated whole by SetVisible.
    InvalidateUncovered(hwnd, was);
    InvalidateWhole(hwnd);
  }
  if (resized) {
    NotifyWindowChange(hwnd, WindowChange::Geometry);
    SendSize(w, sizeKind);
  }
  // The messages sent above may have destroyed the window, so the handle is looked up again before
  // it is activated.
  if (activate && GetWindowObject(hwnd)) {
    SetActiveWindow(hwnd);
  } else if (sizeKind == SIZE_MINIMIZED && resized) {
    ActivateOtherThan(hwnd);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto w = WindowOrError(hwnd);
  if (!w || !w->queue) return FALSE;
  WINDOWPOS wp{hwnd, insertAfter, x, y, std::max(cx, 0), std::max(cy, 0), flags};
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // The handler of WM_WINDOWPOSCHANGING may have rewritten wp, so position, size, insert-after
  // handle and flags are all read from it from here on, not from the arguments.
  flags = wp.flags;
  bool sizeChanged = false;
  bool visible = false;
  bool geometryChanged = false;
  RECT before{};
  RECT was{};
  GetWindowRect(hwnd, &was);
  const bool wasVisible = IsWindowVisible(hwnd) != FALSE;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    before = w->rect;
    if (!(flags & SWP_NOMOVE)) OffsetRect(&w->rect, wp.x - w->rect.left, wp.y - w->rect.top);
    if (!(flags & SWP_NOSIZE)) {
      // The rectangle after the move but before the sizing is the one compared, so a plain move
      // does not count as a size change. Moving 10,10,110,60 to 20,20 at 100 by 50 gives
      // 20,20,120,70 both times: sizeChanged is false while geometryChanged is true.
      const RECT moved = w->rect;
      w->rect.right = w->rect.left + std::max(wp.cx, 0);
      w->rect.bottom = w->rect.top + std::max(wp.cy, 0);
      sizeChanged = !EqualRect(&moved, &w->rect);
    }
    // For a minimised or maximised window normalRect keeps the rectangle to restore to, so placing
    // it in that state does not disturb a later restore.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normalRect = w->rect;
    if (!(flags & SWP_NOZORDER)) PlaceLocked(*w, wp.hwndInsertAfter);
    visible = IsVisibleLocked(*w);
    geometryChanged = !EqualRect(&before, &w->rect);
  }
  if (geometryChanged) NotifyWindowChange(hwnd, WindowChange::Geometry);
  if (!(flags & SWP_NOZORDER)) NotifyWindowChange(hwnd, WindowChange::ZOrder);
  if (flags & SWP_SHOWWINDOW) SetVisible(w, true);
  if (flags & SWP_HIDEWINDOW) {
    SetVisible(w, false);
    if (wasVisible && !(flags & SWP_NOREDRAW)) InvalidateUncovered(hwnd, was);
    ActivateOtherThan(hwnd);
  } else if (geometryChanged && visible && !(flags & SWP_NOREDRAW)) {
    // A child's pixels are not carried to its new place: it paints there again.
    const bool child = !IsTopLevel(*w);
    // The old place goes first and the window itself after it, so that the child is queued behind
    // what was marked beneath it. A top-level window that only moved needs no repaint here.
    if (child) InvalidateUncovered(hwnd, was);
    if (child || sizeChanged) InvalidateWhole(hwnd);
  }
  if (!(flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW)) && IsTopLevel(*w)) SetActiveWindow(hwnd);
  // No WM_MOVE or WM_SIZE is sent directly. They come from the default handling of this message,
  // so a window procedure that keeps it to itself does not get them.
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  auto w = WindowOrError(hwnd);
  if (!w) return FALSE;
  // The caller must fill in `length` before the call, even when only reading; any other size is
  // refused with ERROR_INVALID_PARAMETER.
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(UserLock());
  const bool minimized = (w->style & WS_MINIMIZE) != 0;
  const bool maximized = (w->style & WS_MAXIMIZE) != 0;
  placement->flags = minimized && w->restoreToMaximized ? WPF_RESTORETOMAXIMIZED : 0;
  placement->showCmd = minimized ? SW_SHOWMINIMIZED : maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement->ptMinPosition = w->minPosition;
  placement->ptMaxPosition = w->maxPosition;
  // The normal rectangle is the one the window returns to, so a maximised window reports its saved
  // rectangle and not the screen-filling one.
  placement->rcNormalPosition = minimized || maximized ? w->normalRect : w->rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  auto w = WindowOrError(hwnd);
  if (!w) return FALSE;
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT& normal = placement->rcNormalPosition;
  const UINT cmd = placement->showCmd;
  // An empty rectangle is accepted, an inverted one is not. showCmd is unsigned, so a negative
  // value arrives as a very large one and fails the same upper limit. All checks come before the
  // first change, so a refused call alters nothing.
  if (normal.right < normal.left || normal.bottom < normal.top || cmd > static_cast<UINT>(SW_FORCEMINIMIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool restored;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    if (placement->flags & WPF_SETMINPOSITION) w->minPosition = placement->ptMinPosition;
    w->maxPosition = placement->ptMaxPosition;
    w->normalRect = normal;
    restored = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
  }
  // A window that is minimised or maximised is not moved now; ShowWindow picks up the normalRect
  // stored above when the window is restored.
  if (restored) {
    SetWindowPos(hwnd, nullptr, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd, static_cast<int>(cmd));
  // Only the next restore of a window minimised here goes to the maximised state.
  std::lock_guard<std::mutex> lock(UserLock());
  // Done after ShowWindow, because minimising there sets restoreToMaximized from the window's
  // earlier state and would overwrite the caller's choice.
  if (w->style & WS_MINIMIZE) w->restoreToMaximized = (placement->flags & WPF_RESTORETOMAXIMIZED) != 0;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

// The zeros are ignored because of the no-move and no-size flags. SWP_NOACTIVATE is absent, so a
// top-level window is also activated.
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = WindowOrError(hwnd);
  if (!w) return FALSE;
  bool wasDisabled;
  bool dropFocus = false;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Asking for the state the window already has ends here, without WM_ENABLE. The result is the
    // earlier disabled state, not success.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      // SetFocus works on the calling thread's queue, so the focus is dropped only when the window
      // belongs to this thread. The decision is made under the lock and carried out after it.
      dropFocus = w->queue && (w->queue->focus == hwnd || IsDescendantLocked(hwnd, w->queue->focus)) &&
                  w->tid == GetCurrentThreadId();
    }
  }
  if (dropFocus) SetFocus(nullptr);
  PublishWindow(hwnd);
  Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

// Focus, activation and capture.

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(UserLock());
  return MyQueue().focus;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(UserLock());
  return MyQueue().active;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(UserLock());
  return MyQueue().capture;
}

HWND SetFocus(HWND hwnd) {
  Queue& q = MyQueue();
  std::shared_ptr<Window> w;
  if (hwnd) {
    w = WindowOrError(hwnd);
    if (!w) return nullptr;
    // A thread can focus only windows of its own queue; another thread's window gives
    // ERROR_ACCESS_DENIED and leaves the focus as it was.
    if (w->queue.get() != &q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    HWND root;
    {
      std::lock_guard<std::mutex> lock(UserLock());
      root = RootLocked(w)->hwnd;
      if (q.active == root) root = nullptr;
    }
    // The root is activated before the focus moves. Default handling of WM_ACTIVATE focuses the
    // root by calling back in here, which does not loop because q.active is already set by then.
    // Focusing a button in an inactive dialog thus focuses the dialog first and then the button,
    // and the dialog is returned as `old`.
    if (root) SetActiveWindow(root);
  }
  HWND old;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    old = q.focus;
    if (old == hwnd) return old;
    q.focus = hwnd;
  }
  // q.focus is already updated when the two messages go out, so a handler that calls GetFocus sees
  // the new window. Each handle is tested just before its send, as the first handler may destroy
  // the other window.
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && IsWindow(hwnd)) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

namespace {

// The thread's top-level windows, told with WM_ACTIVATEAPP that it gains or loses the activation.
void SendActivateApp(Queue& q, BOOL active) {
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    for (HWND h : TopLevel()) {
      auto o = GetWindowObject(h);
      if (o && o->queue.get() == &q && !o->destroying) tops.push_back(h);
    }
  }
  // The handles were collected first because the lock cannot be held while sending. Each is tested
  // again, since an earlier window's handler may have destroyed it.
  for (HWND h : tops) {
    if (IsWindow(h)) Send(h, WM_ACTIVATEAPP, active, 0);
  }
}

}  // namespace

HWND SetActiveWindow(HWND hwnd) {
  Queue& q = MyQueue();
  std::shared_ptr<Window> w;
  HWND old;
  // Run twice, before and after the old window is asked, each time under UserLock. A null hwnd
  // passes, as it means no active window; otherwise the window must belong to this thread and not
  // be a child.
  auto check = [&]() -> bool {
    if (!hwnd) return true;
    w = GetWindowObject(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (w->queue.get() != &q || (w->style & WS_CHILD)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    return true;
  };
  {
    std::lock_guard<std::mutex> lock(UserLock());
    if (!check()) return nullptr;
    old = q.active;
    if (old == hwnd) return old;
  }
  // The window losing the activation may keep it: FALSE to WM_NCACTIVATE refuses, unless it is going
  // away or out of sight anyway.
  if (old && IsWindow(old)) {
    const LRESULT go = Send(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(hwnd));
    auto o = GetWindowObject(old);
    bool keep = false;
    // Refusal counts only when another window is to take over; with a null hwnd the deactivation
    // goes ahead whatever the answer. A refused call returns null.
    if (o && !go && hwnd) {
      std::lock_guard<std::mutex> lock(UserLock());
      keep = IsVisibleLocked(*o) && !o->destroying && q.active == old;
    }
    if (keep) return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(UserLock());
    // The window may have gone while the old one was asked.
    if (!check()) return nullptr;
    // The WM_NCACTIVATE handler may itself have changed the active window, so the later messages
    // go to whichever one is active now.
    if (q.active != old) old = q.active;
    if (old == hwnd) return old;
    q.active = hwnd;
    if (w) {
      PlaceLocked(*w, HWND_TOP);
      auto root = GetWindowObject(w->owner);
      // Climbs to the top of the owner chain, so that the outermost owner remembers the popup used
      // last. For a dialog owned by a dialog owned by a main window, the main window records it.
      // An unowned window records nothing.
      while (root && root->owner) {
        auto up = GetWindowObject(root->owner);
        if (!up) break;
        root = up;
      }
      if (root) root->lastActivePopup = hwnd;
      // A thread takes the foreground only from nobody or from itself, never from another
      // thread or process.
      const HWND fgHwnd = ForegroundLocked();
      auto fg = GetWindowObject(fgHwnd);
      if (!fgHwnd || (fg && fg->queue.get() == &q)) SetForegroundLocked(hwnd);
    } else if (auto fg = GetWindowObject(ForegroundLocked()); fg && fg->queue.get() == &q) {
      ClearForegroundLocked(fg->hwnd);
    }
  }
  if (old) NotifyWindowChange(old, WindowChange::Activation);
  if (hwnd) NotifyWindowChange(hwnd, WindowChange::Activation);
  // The order a person's system gives: the old window's WM_ACTIVATE after its WM_NCACTIVATE, the
  // thread's WM_ACTIVATEAPP when it gains or loses the activation, then the new window's WM_NCACTIVATE
  // and WM_ACTIVATE, whose default handling moves the focus.
  if (old && IsWindow(old)) {
    Send(old, WM_ACTIVATE, MAKELONG(WA_INACTIVE, IsIconic(old)), reinterpret_cast<LPARAM>(hwnd));
  }
  // A switch between two windows of the same thread has both handles set and sends no
  // WM_ACTIVATEAPP.
  if (!old || !hwnd) SendActivateApp(q, hwnd ? TRUE : FALSE);
  if (hwnd && IsWindow(hwnd)) {
    // Behind another process's foreground window the caption stays inactive.
    const HWND fg = GetForegroundWindow();
    auto fgw = GetWindowObject(fg);
    const BOOL drawnActive = !fg || fg == hwnd || (fgw && fgw->queue.get() == &q);
    Send(hwnd, WM_NCACTIVATE, drawnActive, reinterpret_cast<LPARAM>(old));
    const BOOL minimized = IsIconic(hwnd);
    Send(hwnd, WM_ACTIVATE, MAKELONG(WA_ACTIVE, minimized), reinterpret_cast<LPARAM>(old));
  } else if (!hwnd) {
    // With no new window there is no WM_ACTIVATE to move the focus, so it is cleared here.
    SetFocus(nullptr);
  }
  return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) {
    // Another process's top-level window: the session's foreground at once, and its own thread
    // makes it its active window.
    session::TopLevelInfo info;
    if (!RemoteTopLevel(hwnd, info)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    {
      std::lock_guard<std::mutex> lock(UserLock());
      SetForegroundLocked(hwnd);
    }
    if (auto* table = session::WindowTable::Get()) table->Raise(TokenOf(hwnd));
    RemoteActivate(hwnd);
    return TRUE;
  }
  if (!w->queue) return FALSE;
  HWND root;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    root = RootLocked(w)->hwnd;
  }
  // In the caller's own thread the full activation sequence runs, and SetForegroundLocked below
  // still applies if the root was already active. Unlike SetActiveWindow, this function takes the
  // foreground whichever thread holds it.
  if (w->queue.get() == &MyQueue()) {
    SetActiveWindow(root);
  } else {
    // The window's own thread learns of its activation through its queue.
    {
      std::lock_guard<std::mutex> lock(UserLock());
      // The other queue's active window is set at once, and the notify sends do not wait for that
      // thread, so a busy one cannot hold up the caller.
      w->queue->active = root;
      PlaceLocked(*RootLocked(w), HWND_TOP);
    }
    SendNotifyMessageA(root, WM_NCACTIVATE, TRUE, 0);
    SendNotifyMessageA(root, WM_ACTIVATE, WA_ACTIVE, 0);
  }
  {
    std::lock_guard<std::mutex> lock(UserLock());
    SetForegroundLocked(root);
  }
  NotifyWindowChange(root, WindowChange::Activation);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(UserLock());
  return ForegroundLocked();
}

HWND SetCapture(HWND hwnd) {
  Queue& q = MyQueue();
  if (hwnd) {
    auto w = WindowOrError(hwnd);
    if (!w) return nullptr;
    if (w->queue.get() != &q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  HWND old;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    old = q.capture;
    q.capture = hwnd;
  }
  // Sent after the new capture is stored and the lock released. Capturing the same window again
  // sends nothing; releasing passes a null handle as the new owner.
  if (old && old != hwnd && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  SetCapture(nullptr);
  return TRUE;
}

// The default window procedure.

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      // A name whose value fits in 16 bits is an integer resource id, not a pointer, and must not
      // be read as text: an id of 101 shifted right by 16 is 0 and is skipped.
      if (cs && cs->lpszName && (reinterpret_cast<ULONG_PTR>(cs->lpszName) >> 16)) {
        if (auto w = GetWindowObject(hwnd)) {
          std::lock_guard<std::mutex> lock(UserLock());
          w->text = cs->lpszName;
        }
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      auto w = GetWindowObject(hwnd);
      if (!w) return FALSE;
      {
        std::lock_guard<std::mutex> lock(UserLock());
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      }
      NotifyWindowChange(hwnd, WindowChange::Text);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto w = GetWindowObject(hwnd);
      auto* out = reinterpret_cast<LPSTR>(lParam);
      if (!w || !out || wParam == 0) return 0;
      std::lock_guard<std::mutex> lock(UserLock());
      // wParam counts the terminator too. With room for 5, the text "Window" gives min(6, 4) = 4,
      // so "Wind" and a null are written and 4 is returned. The zero test above keeps wParam - 1
      // from wrapping round.
      const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
      memcpy(out, w->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      auto w = GetWindowObject(hwnd);
      if (!w) return 0;
      std::lock_guard<std::mutex> lock(UserLock());
      return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn, but the begin and end pair validates the update area; without it
      // WM_PAINT would keep coming.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return qz::gdi::DefEraseBackground(hwnd, reinterpret_cast<HDC>(wParam));
    case WM_NCPAINT:
      qz::gdi::DefNcPaint(hwnd);
      qz::user::PaintMenuBar(hwnd);
      return 0;
    case WM_NCHITTEST:
      // The casts to short keep the sign, as screen coordinates can be negative: a low word of
      // 0xFFF6 is -10, not 65526.
      return qz::user::DefHitTest(hwnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    case WM_ACTIVATE:
      // The high word is the minimised flag that SetActiveWindow packs in, so a minimised window
      // is activated without taking the focus.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hwnd);
      return 0;
    case WM_NCACTIVATE: {
      auto w = GetWindowObject(hwnd);
      if (!w) return TRUE;
      bool changed;
      {
        std::lock_guard<std::mutex> lock(UserLock());
        // The flag is stored in any case, but the frame is repainted only on a real change, which
        // avoids needless painting when the same state is sent again.
        changed = w->captionActive != (wParam != 0);
        w->captionActive = wParam != 0;
      }
      // lParam -1: the caller redraws the frame itself.
      if (changed && lParam != -1 && IsWindowVisible(hwnd) && !IsIconic(hwnd)) Send(hwnd, WM_NCPAINT, 1, 0);
      return TRUE;
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      auto w = GetWindowObject(hwnd);
      if (!wp || !w) return 0;
      SIZE size;
      POINT origin;
      WPARAM kind;
      {
        std::lock_guard<std::mutex> lock(UserLock());
        size = ClientSizeLocked(*w);
        const RECT in = FrameInsets(w->style, w->exStyle);
        // rect is not converted to the screen, so for a child WM_MOVE carries the client origin
        // relative to the parent's client area, and for a top-level window a screen position.
        origin = POINT{w->rect.left + in.left, w->rect.top + in.top + MenuBarHeight(hwnd)};
        kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
      }
      if (!(wp->flags & SWP_NOMOVE)) Send(hwnd, WM_MOVE, 0, MAKELONG(origin.x, origin.y));
      if (!(wp->flags & SWP_NOSIZE)) Send(hwnd, WM_SIZE, kind, MAKELONG(size.cx, size.cy));
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return qz::user::DefMenuWindowProc(hwnd, msg, wParam, lParam);
  }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A null procedure answers 0 instead of being called.
  if (!proc) return 0;
  return proc(hwnd, msg, wParam, lParam);
}
