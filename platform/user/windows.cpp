// Windows: creation and destruction, relations, text, long values, properties, finding and
// enumerating.
#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "kernel/process.h"
#include "kernel/threads.h"
#include "session/window_table.h"
#include "user/dialogs.h"
#include "user/remote.h"
#include "user/windowevents.h"
#include "user/windowtable.h"

namespace qz::user {
namespace {

// Implements creating, destroying, querying and searching windows for a process that shares a
// session with others. Handles come from a session-wide table, and a per-process slot array turns
// a handle back into its Window object; a handle that finds no local object may be answered from
// the session's records instead. The user lock guards relations, z-order lists, styles and
// properties, while a separate inner lock guards the slot array, so lookups work with the user
// lock held. Window procedures are called with the user lock released, so code that sends a
// message looks its windows up again afterwards.
struct UserState {
  std::mutex lock;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::vector<HWND> topLevel;
  HWND foreground = nullptr;
  std::shared_ptr<Window> desktop;
};

UserState& State() {
  static UserState* s = new UserState;  // never destroyed: threads may end during exit
  return *s;
}

// This process's windows by the slot of their session handle.
struct LocalWindows {
  // Taken inside the user lock by GetWindowObject, so code holding this one must not go on to take
  // the user lock.
  std::mutex lock;
  // Sized once to the full slot count, so indexing by SlotOf needs no bounds check and entries do
  // not move.
  std::vector<std::shared_ptr<Window>> bySlot = std::vector<std::shared_ptr<Window>>(session::kMaxWindows);
};
LocalWindows& Local() {
  static LocalWindows* l = new LocalWindows;
  return *l;
}
// The mask picks a valid index only if kMaxWindows is a power of two. Different handles can share
// a slot, which is why lookups compare the whole handle as well.
uint32_t SlotOf(HWND hwnd) { return TokenOf(hwnd) & (session::kMaxWindows - 1); }

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

LRESULT DesktopProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

std::mutex& UserLock() { return State().lock; }
std::vector<std::shared_ptr<WindowClass>>& Classes() { return State().classes; }
std::vector<HWND>& TopLevel() { return State().topLevel; }

// With a session table the answer can be another process's window. Without one, the local record
// counts only while its window still resolves.
HWND ForegroundLocked() {
  auto* table = session::WindowTable::Get();
  if (table) return HandleOf<HWND>(table->Foreground());
  return GetWindowObject(State().foreground) ? State().foreground : nullptr;
}

void SetForegroundLocked(HWND hwnd) {
  State().foreground = hwnd;
  if (auto* table = session::WindowTable::Get()) table->SetForeground(TokenOf(hwnd));
}

// The local record is cleared only if it still names this window, so destroying a background
// window leaves the foreground one alone.
void ClearForegroundLocked(HWND hwnd) {
  if (State().foreground == hwnd) State().foreground = nullptr;
  if (auto* table = session::WindowTable::Get()) table->ClearForeground(TokenOf(hwnd));
}

// Gives the window its session handle and makes it findable through GetWindowObject. On false the
// window has no handle and is in no slot, so the caller can simply drop it.
bool InsertWindowHandle(const std::shared_ptr<Window>& w) {
  auto* table = session::WindowTable::Get();
  if (!table || !EnsureListening()) return false;
  const uint32_t token = table->Allocate(static_cast<uint32_t>(w->tid));
  if (!token) return false;
  // Set before the object goes into its slot, because GetWindowObject rejects an entry whose own
  // handle differs from the one asked for.
  w->hwnd = HandleOf<HWND>(token);
  std::lock_guard<std::mutex> lock(Local().lock);
  Local().bySlot[SlotOf(w->hwnd)] = w;
  return true;
}

// Empties the local slot before giving the token back. In the other order a new window could be
// handed the slot while the old object still sat in it.
void RemoveWindowHandle(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(Local().lock);
    auto& slot = Local().bySlot[SlotOf(hwnd)];
    // The slot is cleared only if it still holds this handle, so a later window in the same slot
    // is not dropped by mistake.
    if (slot && slot->hwnd == hwnd) slot.reset();
  }
  if (auto* table = session::WindowTable::Get()) table->Free(TokenOf(hwnd));
}

// Creates the desktop on first use and returns the same object afterwards. It gets no queue, and
// DestroyWindow refuses it for that reason.
std::shared_ptr<Window> DesktopLocked() {
  auto& s = State();
  if (!s.desktop) {
    auto d = std::make_shared<Window>();
    d->cls = std::make_shared<WindowClass>();
    d->cls->name = "#32769";
    d->proc = DesktopProc;
    d->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    d->rect = RECT{0, 0, kScreenWidth, kScreenHeight};
    auto* table = session::WindowTable::Get();
    d->hwnd = HandleOf<HWND>(table ? table->DesktopHandle() : 1u << 14);
    {
      std::lock_guard<std::mutex> lock(Local().lock);
      // Stored at slot 0 directly rather than through SlotOf, so the desktop's handle must have
      // zero slot bits for GetWindowObject to find it.
      Local().bySlot[0] = d;
    }
    s.desktop = d;
  }
  return s.desktop;
}

// Resolves a handle to a live window of this process, or null without setting an error. The
// returned pointer keeps the object in memory but not the window alive, so callers must look the
// handle up again after running a window procedure.
std::shared_ptr<Window> GetWindowObject(HWND hwnd) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
  // Handles fit in 30 bits: 0x3FFFFFFF goes on to the slot check, 0x40000000 does not. This also
  // turns away special values such as HWND_TOPMOST, which is -1.
  if (!value || (value >> 30)) return nullptr;
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> lock(Local().lock);
    w = Local().bySlot[SlotOf(hwnd)];
  }
  // Three cases give null: an empty slot, a slot now used by another handle, and a window that
  // Unlink has marked dead but not yet taken out of its slot.
  if (!w || w->hwnd != hwnd || !w->alive.load()) return nullptr;
  return w;
}

std::shared_ptr<Window> WindowOrError(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::vector<HWND>& SiblingsLocked(Window& w) {
  if (w.parent) {
    if (auto p = GetWindowObject(w.parent)) return p->children;
  }
  return TopLevel();
}

// Climbs only while the window has WS_CHILD and a parent. If a parent no longer resolves, the
// highest window reached is returned; null in gives null out.
std::shared_ptr<Window> RootLocked(const std::shared_ptr<Window>& w) {
  auto cur = w;
  while (cur && (cur->style & WS_CHILD) && cur->parent) {
    auto p = GetWindowObject(cur->parent);
    if (!p) break;
    cur = p;
  }
  return cur;
}

// A window is not its own descendant, and owner links are not followed. The climb ends at the
// first window without WS_CHILD, even if that one has a parent set.
bool IsDescendantLocked(HWND ancestor, HWND hwnd) {
  auto cur = GetWindowObject(hwnd);
  while (cur && (cur->style & WS_CHILD) && cur->parent) {
    if (cur->parent == ancestor) return true;
    cur = GetWindowObject(cur->parent);
  }
  return false;
}

// A child is visible only if it and the windows above it have WS_VISIBLE, up to the first one that
// is not a child. A parent that no longer resolves makes it invisible.
bool IsVisibleLocked(const Window& w) {
  const Window* cur = &w;
  std::shared_ptr<Window> hold;
  for (;;) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!(cur->style & WS_CHILD) || !cur->parent) return true;
    // Keeps the parent object alive while cur points into it. The old parent's handle is read
    // before hold lets that object go.
    hold = GetWindowObject(cur->parent);
    if (!hold) return false;
    cur = hold.get();
  }
}

void PlaceOneLocked(Window& w, HWND insertAfter);

namespace {

// The top-level windows `owner` owns, and theirs, stay just above it in the order they had.
void KeepOwnedAboveLocked(std::vector<HWND>& list, HWND owner, int depth) {
  // Ends the recursion if owner links form a loop, such as two windows that own each other.
  if (depth > 16) return;
  std::vector<HWND> owned;
  auto at = std::find(list.begin(), list.end(), owner);
  if (at == list.end()) return;
  auto up = GetWindowObject(owner);
  const bool ownerTopmost = up && (up->exStyle & WS_EX_TOPMOST);
  // Collects from top to bottom, so the owned windows keep their order. With O owning B and C, the
  // list A, O, B, C becomes A, B, C, O, where the front is the top.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == owner) continue;
    auto o = GetWindowObject(*it);
    // A topmost window owned by a plain one is above it already, in the topmost band.
    if (o && o->owner == owner && (ownerTopmost || !(o->exStyle & WS_EX_TOPMOST))) owned.push_back(*it);
  }
  if (owned.empty()) return;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](HWND h) { return std::find(owned.begin(), owned.end(), h) != owned.end(); }),
             list.end());
  // The owner is searched for again because the erase has moved the entries and made earlier
  // iterators invalid.
  list.insert(std::find(list.begin(), list.end(), owner), owned.begin(), owned.end());
  // Each window just moved may have left its own owned windows below it, so the same step runs for
  // them.
  for (HWND h : owned) KeepOwnedAboveLocked(list, h, depth + 1);
}

}  // namespace

// Moves the window first and then pulls what it owns above it. Only top-level windows are arranged
// by ownership, so children skip the second step.
void PlaceLocked(Window& w, HWND insertAfter) {
  PlaceOneLocked(w, insertAfter);
  // As a person's system keeps them: an owned window is never below its owner.
  auto& list = SiblingsLocked(w);
  if (&list == &TopLevel()) KeepOwnedAboveLocked(list, w.hwnd, 0);
}

void PlaceOneLocked(Window& w, HWND insertAfter) {
  auto& list = SiblingsLocked(w);
  // Removing the handle first keeps it from appearing twice and also covers a new window that is
  // in no list yet. A window told to go after itself is then not found and takes the fallback
  // place below.
  list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
  const bool topLevel = &list == &TopLevel();
  if (topLevel && insertAfter == HWND_TOPMOST) w.exStyle |= WS_EX_TOPMOST;
  // HWND_BOTTOM clears the topmost style too, since a topmost window at the end of the list would
  // break the rule that topmost ones come first.
  if (topLevel && (insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM)) w.exStyle &= ~WS_EX_TOPMOST;
  // Below the last topmost window unless the window is topmost itself.
  auto firstPlain = [&] {
    // With topmost T1 and T2 above plain P, this stops at P, so a plain window put on top gives
    // T1, T2, W, P. In a child list it is simply the front.
    auto it = list.begin();
    if (topLevel) {
      while (it != list.end()) {
        auto o = GetWindowObject(*it);
        if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
        ++it;
      }
    }
    return it;
  };
  if (insertAfter == HWND_BOTTOM) {
    list.push_back(w.hwnd);
  } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
    if (w.exStyle & WS_EX_TOPMOST) {
      list.insert(list.begin(), w.hwnd);
    } else {
      list.insert(firstPlain(), w.hwnd);
    }
  } else {
    auto it = std::find(list.begin(), list.end(), insertAfter);
    // A sibling that is not in this list, for example one with another parent, puts the window at
    // the top of the plain ones instead of failing.
    if (it == list.end()) {
      list.insert(firstPlain(), w.hwnd);
    } else {
      list.insert(it + 1, w.hwnd);
    }
  }
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

namespace {

// Returns the parent for a child and the owner for other windows. Null with ok true means a
// top-level window with no owner, so callers must test ok rather than the pointer. The user lock
// must be held.
std::shared_ptr<Window> ResolveParentOrOwner(HWND parent, DWORD style, bool& ok) {
  ok = true;
  if (!parent || parent == HWND_DESKTOP) {
    if (style & WS_CHILD) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      ok = false;
    }
    return nullptr;
  }
  auto p = GetWindowObject(parent);
  if (!p) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    ok = false;
    return nullptr;
  }
  if (p == DesktopLocked()) {
    // Windows here are either children of a window of ours or top-level; a child of the desktop
    // itself is neither, so it is refused as one with no parent is.
    if (style & WS_CHILD) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      ok = false;
    }
    return nullptr;
  }
  // An owner is raised to its top-level window: naming a button inside a dialog makes the dialog
  // the owner.
  return (style & WS_CHILD) ? p : RootLocked(p);
}

// Unlinks a window and frees its handle; its procedure is not called.
void Unlink(const std::shared_ptr<Window>& w) {
  {
    // The user lock is released before the kernel lock is taken below, so the two are not nested
    // here.
    std::lock_guard<std::mutex> lock(UserLock());
    auto& list = SiblingsLocked(*w);
    list.erase(std::remove(list.begin(), list.end(), w->hwnd), list.end());
    if (w->cls) --w->cls->windows;
    ClearForegroundLocked(w->hwnd);
    // Other top-level windows may still name this one as owner or last active popup. Clearing
    // those links keeps them from holding a handle that no longer resolves.
    for (HWND top : TopLevel()) {
      auto o = GetWindowObject(top);
      if (o && o->owner == w->hwnd) o->owner = nullptr;
      if (o && o->lastActivePopup == w->hwnd) o->lastActivePopup = nullptr;
    }
    w->props.clear();
  }
  if (w->queue) {
    // Marking the window dead and dropping it from its queue happen under one hold of the kernel
    // lock, so code holding that lock sees both changes or neither.
    std::lock_guard lock(kernel::KernelLock());
    w->alive.store(false);
    DropWindowFromQueueLocked(*w->queue, w->hwnd);
  } else {
    w->alive.store(false);
  }
  // Comes last so that the handle can be given out again only after the lists, links and queue
  // have let go of it.
  RemoveWindowHandle(w->hwnd);
}

// Sends WM_DESTROY from the top down, the parent before its children. No handle is freed here;
// FreeTree does that in a second pass.
void SendDestroy(const std::shared_ptr<Window>& w) {
  NotifyWindowChange(w->hwnd, WindowChange::Destroyed);
  Send(w->hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    // Copied because the procedures called below may change the child list, and the lock cannot be
    // held while they run: they call functions that take it.
    children = w->children;
    for (HWND c : children) {
      // Marks the children before their procedures run, so a handler that calls DestroyWindow on
      // one of them gets TRUE at once instead of starting a second teardown.
      if (auto o = GetWindowObject(c)) o->destroying = true;
    }
  }
  for (HWND c : children) {
    if (auto o = GetWindowObject(c)) SendDestroy(o);
  }
}

// Works from the bottom up, the reverse of SendDestroy. For parent P with child C the messages are
// WM_DESTROY to P, then C, followed by WM_NCDESTROY to C, then P.
void FreeTree(const std::shared_ptr<Window>& w) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    children = w->children;
  }
  for (HWND c : children) {
    if (auto o = GetWindowObject(c)) FreeTree(o);
  }
  ForgetWindowInThreadState(w->hwnd);
  Send(w->hwnd, WM_NCDESTROY, 0, 0);
  // The window must still resolve while it handles WM_NCDESTROY, so the handle is freed only after
  // that message returns.
  Unlink(w);
}

}  // namespace

namespace qz::user {
// Frees every window of a thread that ended, without calling procedures.
void FreeWindowsOfQueue(Queue* q) {
  std::vector<std::shared_ptr<Window>> mine;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    // Walks whole trees rather than just the top level, because a thread's window can be the child
    // of another thread's window.
    std::vector<HWND> pending = TopLevel();
    while (!pending.empty()) {
      HWND h = pending.back();
      pending.pop_back();
      auto o = GetWindowObject(h);
      if (!o) continue;
      pending.insert(pending.end(), o->children.begin(), o->children.end());
      if (o->queue.get() == q) mine.push_back(o);
    }
  }
  // Runs after the lock is released, since Unlink takes it itself. Parents come before their
  // children here; a child whose parent is gone is looked for in the top-level list, where there
  // is nothing to erase.
  for (auto& w : mine) Unlink(w);
}
}  // namespace qz::user

// Resolves class and parent, fills in the object, gives it a handle, links it, then sends the
// creation messages and shows it last. A handler may destroy the window during any of those
// messages, hence the repeated handle checks.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parentHwnd, HMENU menu, HINSTANCE instance, LPVOID param) {
  EnsureSystemClasses();
  auto w = std::make_shared<Window>();
  std::shared_ptr<Window> parent;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    w->cls = FindClassLocked(className, instance);
    if (!w->cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    bool ok = true;
    parent = ResolveParentOrOwner(parentHwnd, style, ok);
    if (!ok) return nullptr;
  }
  const bool child = (style & WS_CHILD) != 0;
  // A window that is neither child nor popup is overlapped and gets a caption even if the caller
  // asked for none.
  if (!child && !(style & WS_POPUP)) {
    style |= WS_CLIPSIBLINGS | WS_CAPTION;
    exStyle |= WS_EX_WINDOWEDGE;
  }
  const bool overlapped = !child && !(style & WS_POPUP);
  // For an overlapped window a default x also overrides y, and a default width also overrides
  // height. Other windows take 0 for just the value left at default.
  if (x == CW_USEDEFAULT) {
    x = 0;
    if (overlapped) y = 0;
  }
  if (width == CW_USEDEFAULT) {
    // The default size is three quarters of the screen each way: 1024 gives 768 and 768 gives 576.
    width = overlapped ? 768 : 0;
    if (overlapped) height = 576;
  }
  if (y == CW_USEDEFAULT) y = 0;
  if (height == CW_USEDEFAULT) height = 0;
  width = std::max(width, 0);
  height = std::max(height, 0);

  w->queue = MyQueueShared();
  w->tid = GetCurrentThreadId();
  w->proc = w->cls->proc;
  // The window starts hidden and in its normal state whatever was asked. The local style keeps the
  // requested bits, and ShowWindow applies them at the end, once the procedure has handled
  // WM_CREATE.
  w->style = style & ~WS_VISIBLE & ~WS_MINIMIZE & ~WS_MAXIMIZE;
  w->exStyle = exStyle;
  w->instance = instance ? instance : w->cls->instance;
  // For a child the menu argument carries its control identifier.
  w->id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
  w->extra.assign(static_cast<size_t>(w->cls->wndExtra), 0);
  w->rect = RECT{x, y, x + width, y + height};
  w->normalRect = w->rect;
  // Other threads can find the window from here on, so its fields are filled in first. Called
  // without the user lock.
  if (!InsertWindowHandle(w)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const HWND hwnd = w->hwnd;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    if (child) {
      // The parent cannot be null here: ResolveParentOrOwner has already refused a child without
      // one.
      w->parent = parent->hwnd;
    } else {
      w->owner = parent ? parent->hwnd : nullptr;
    }
    // Matched by the decrement in Unlink, so it is counted only once the handle exists and
    // teardown will go through there.
    ++w->cls->windows;
    PlaceLocked(*w, HWND_TOP);
  }
  if (!child) PublishWindow(hwnd);

  // The procedure sees the adjusted styles, position and size, and the resolved parent or owner
  // rather than the handle passed in. The style here still includes WS_VISIBLE if it was asked
  // for.
  CREATESTRUCTA cs{param,     w->instance, menu, parent ? parent->hwnd : nullptr, height,
                   width,     y,           x,    static_cast<LONG>(style),        windowName,
                   className, exStyle};
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    // A refused WM_NCCREATE goes straight to FreeTree, so the procedure gets WM_NCDESTROY but no
    // WM_DESTROY. The check skips this if the handler already destroyed the window.
    if (GetWindowObject(hwnd)) FreeTree(w);
    return nullptr;
  }
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // By this point creation was accepted once, so -1 from WM_CREATE takes the full DestroyWindow
    // path, including WM_DESTROY.
    if (GetWindowObject(hwnd)) DestroyWindow(hwnd);
    return nullptr;
  }
  if (!GetWindowObject(hwnd)) return nullptr;
  SIZE client;
  POINT origin;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    // Measured only now because a WM_CREATE handler may have resized, moved or restyled the
    // window.
    client = ClientSizeLocked(*w);
    const RECT in = FrameInsets(w->style, w->exStyle);
    origin = POINT{w->rect.left + in.left, w->rect.top + in.top};
  }
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(client.cx, client.cy));
  Send(hwnd, WM_MOVE, 0, MAKELONG(origin.x, origin.y));
  NotifyWindowChange(hwnd, WindowChange::Created);
  if (style & WS_VISIBLE) {
    int cmd = SW_SHOW;
    if (style & WS_MINIMIZE) cmd = SW_SHOWMINIMIZED;
    // Tested last, so maximized wins if both state bits were given.
    if (style & WS_MAXIMIZE) cmd = SW_SHOWMAXIMIZED;
    ShowWindow(hwnd, cmd);
  }
  return GetWindowObject(hwnd) ? hwnd : nullptr;
}

// Owned windows go first, then this one is hidden and loses its pending paint and activation, and
// only then do the messages and freeing begin. Only the thread that created the window may call
// this.
BOOL DestroyWindow(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) {
    SetLastError(RemoteWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w->queue || w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    // A handler may call DestroyWindow again while teardown is under way; that call reports
    // success and does nothing.
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (HWND top : TopLevel()) {
      // Gathered first and destroyed after the lock is released, since each call takes the lock
      // itself and runs window procedures.
      auto o = GetWindowObject(top);
      if (o && o->owner == hwnd) owned.push_back(top);
    }
  }
  for (HWND o : owned) {
    if (!DestroyWindow(o)) {
      std::lock_guard<std::mutex> lock(UserLock());
      // A window that could not be destroyed, such as one created by another thread, is kept and
      // loses its owner.
      if (auto ow = GetWindowObject(o)) ow->owner = nullptr;
    }
  }
  bool wasVisible;
  RECT was{};
  GetWindowRect(hwnd, &was);
  {
    std::lock_guard<std::mutex> lock(UserLock());
    // Visibility and rectangle are recorded before WS_VISIBLE is cleared, because
    // InvalidateUncovered needs to know what the window was covering.
    wasVisible = IsVisibleLocked(*w);
    w->style &= ~WS_VISIBLE;
  }
  {
    std::lock_guard lock(kernel::KernelLock());
    RemoveInvalidLocked(*w->queue, hwnd);
  }
  if (wasVisible) InvalidateUncovered(hwnd, was);
  ActivateOtherThan(hwnd);
  SendDestroy(w);
  FreeTree(w);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return GetWindowObject(hwnd) != nullptr || RemoteWindow(hwnd); }

namespace {
// The styles of another process's top-level window; 0 when there is none.
DWORD RemoteStyle(HWND hwnd) {
  session::TopLevelInfo info;
  return RemoteTopLevel(hwnd, info) ? info.style : 0;
}
}  // namespace

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(UserLock());
  return parent && IsDescendantLocked(parent, hwnd);
}

BOOL IsWindowVisible(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  // Another process's window is judged by its own style from the session record. A missing record
  // gives 0, which reads as not visible.
  if (!w) return (RemoteStyle(hwnd) & WS_VISIBLE) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  return IsVisibleLocked(*w);
}

BOOL IsIconic(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) return (RemoteStyle(hwnd) & WS_MINIMIZE) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  return (w->style & WS_MINIMIZE) != 0;
}

BOOL IsZoomed(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) return (RemoteStyle(hwnd) & WS_MAXIMIZE) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(UserLock());
  return (w->style & WS_MAXIMIZE) != 0;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) {
    session::TopLevelInfo info;
    // Does not use RemoteStyle: its 0 for a missing window would look like a window without
    // WS_DISABLED, and so an enabled one.
    return RemoteTopLevel(hwnd, info) && !(info.style & WS_DISABLED);
  }
  std::lock_guard<std::mutex> lock(UserLock());
  return (w->style & WS_DISABLED) == 0;
}

// WS_CHILD is tested first, so a window with both styles reports its parent. An overlapped window
// gives null even when it has an owner; GetWindow with GW_OWNER returns that.
HWND GetParent(HWND hwnd) {
  auto w = WindowOrError(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(UserLock());
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND childHwnd, HWND newParent) {
  auto w = WindowOrError(childHwnd);
  if (!w) return nullptr;
  std::shared_ptr<Window> p;
  if (newParent) {
    p = WindowOrError(newParent);
    if (!p) return nullptr;
  }
  std::unique_lock<std::mutex> lock(UserLock());
  // Refuses a window as its own parent or a descendant as the new parent, since either would make
  // a loop that the climbing helpers could not leave.
  if (p && (p == w || IsDescendantLocked(w->hwnd, p->hwnd))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (p == DesktopLocked()) p = nullptr;
  auto& oldList = SiblingsLocked(*w);
  // Must happen before w->parent changes, because SiblingsLocked finds the old list through it.
  // PlaceLocked then inserts into the new parent's list.
  oldList.erase(std::remove(oldList.begin(), oldList.end(), w->hwnd), oldList.end());
  // A window without a parent reports the desktop, so null from this function means failure.
  HWND old = w->parent ? w->parent : DesktopLocked()->hwnd;
  w->parent = p ? p->hwnd : nullptr;
  PlaceLocked(*w, HWND_TOP);
  lock.unlock();
  PublishWindow(childHwnd);
  return old;
}

HWND GetDesktopWindow() {
  std::lock_guard<std::mutex> lock(UserLock());
  return DesktopLocked()->hwnd;
}

HWND GetTopWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(UserLock());
  if (!hwnd || hwnd == DesktopLocked()->hwnd) return TopLevel().empty() ? nullptr : TopLevel().front();
  auto w = GetWindowObject(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->children.empty() ? nullptr : w->children.front();
}

HWND GetWindow(HWND hwnd, UINT relation) {
  auto w = WindowOrError(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(UserLock());
  if (relation == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->owner;
  if (relation == GW_CHILD) {
    if (w == DesktopLocked()) return TopLevel().empty() ? nullptr : TopLevel().front();
    return w->children.empty() ? nullptr : w->children.front();
  }
  if (relation == GW_ENABLEDPOPUP) {
    // The list runs from top to bottom, so this finds the highest visible, enabled window that the
    // given one owns.
    for (HWND top : TopLevel()) {
      auto o = GetWindowObject(top);
      if (o && o->owner == hwnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return top;
    }
    return nullptr;
  }
  if (w == DesktopLocked()) return nullptr;
  auto& list = SiblingsLocked(*w);
  auto it = std::find(list.begin(), list.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST:
      return list.front();
    case GW_HWNDLAST:
      return list.back();
    case GW_HWNDNEXT:
      // Next means one step down in z-order. With A, B, C in the list, next of B is C, previous is
      // A, and next of C is null.
      return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return (it == list.end() || it == list.begin()) ? nullptr : *(it - 1);
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND GetLastActivePopup(HWND hwnd) {
  auto w = GetWindowObject(hwnd);
  if (!w) {
    session::TopLevelInfo info, popup;
    if (!RemoteTopLevel(hwnd, info)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    const HWND p = HandleOf<HWND>(info.lastActivePopup);
    // The popup must still exist and be visible and enabled; otherwise the window itself is the
    // answer, as it is for a local window.
    if (info.lastActivePopup && RemoteTopLevel(p, popup) && (popup.style & WS_VISIBLE) &&
        !(popup.style & WS_DISABLED)) {
      return p;
    }
    return hwnd;
  }
  std::lock_guard<std::mutex> lock(UserLock());
  auto p = GetWindowObject(w->lastActivePopup);
  if (p && (p->style & WS_VISIBLE) && !(p->style & WS_DISABLED)) return p->hwnd;
  return hwnd;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = GetWindowObject(hwnd);
  if (!w) {
    session::WindowOwner owner;
    if (!RemoteWindow(hwnd, &owner)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (processId) *processId = static_cast<DWORD>(owner.pid);
    return owner.tid;
  }
  if (processId) *processId = GetCurrentProcessId();
  return w->tid;
}

// Text.

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!WindowOrError(hwnd)) return FALSE;
  return static_cast<BOOL>(Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Ends the string at once, so a failed lookup, or a procedure that writes nothing, leaves the
  // caller with an empty string.
  buffer[0] = '\0';
  if (!GetWindowObject(hwnd)) {
    // Another process's window answers from the session's record, as Win32 answers without
    // sending WM_GETTEXT across processes.
    session::TopLevelInfo info;
    if (!RemoteTopLevel(hwnd, info)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Leaves room for the terminator: with size 5 the title "Settings" gives "Sett" and returns 4.
    const size_t n = std::min(info.title.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, info.title.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
  return static_cast<int>(Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
  if (!GetWindowObject(hwnd)) {
    session::TopLevelInfo info;
    if (RemoteTopLevel(hwnd, info)) return static_cast<int>(info.title.size());
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Long values.

namespace {

bool ExtraSlot(Window& w, int index, size_t width) {
  // The whole value must fit. With 8 extra bytes, a 4-byte value at index 4 ends at 8 and passes,
  // while an 8-byte one there would end at 12 and fails.
  if (index < 0 || static_cast<size_t>(index) + width > w.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  return true;
}

// The user lock is dropped around both messages because the handlers may call back into functions
// that take it.
LONG_PTR SetStyle(const std::shared_ptr<Window>& w, int index, DWORD value) {
  STYLESTRUCT ss{};
  {
    std::lock_guard<std::mutex> lock(UserLock());
    ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
  }
  ss.styleNew = value;
  Send(w->hwnd, WM_STYLECHANGING, static_cast<WPARAM>(static_cast<LONG_PTR>(index)), reinterpret_cast<LPARAM>(&ss));
  {
    // The WM_STYLECHANGING handler gets a pointer to ss and may edit styleNew, so what is stored
    // is what it left there, not necessarily the value passed in.
    std::lock_guard<std::mutex> lock(UserLock());
    (index == GWL_STYLE ? w->style : w->exStyle) = ss.styleNew;
  }
  Send(w->hwnd, WM_STYLECHANGED, static_cast<WPARAM>(static_cast<LONG_PTR>(index)), reinterpret_cast<LPARAM>(&ss));
  return static_cast<LONG_PTR>(ss.styleOld);
}

// Reads (value null) or writes a window value of `width` bytes.
bool WindowValue(HWND hwnd, int index, const LONG_PTR* value, LONG_PTR& old, size_t width) {
  auto w = WindowOrError(hwnd);
  if (!w) return false;
  // Style writes leave before the lock below is taken, since SetStyle takes it and sends messages.
  if (value && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
    old = SetStyle(w, index, static_cast<DWORD>(*value));
    return true;
  }
  std::lock_guard<std::mutex> lock(UserLock());
  if (index >= 0) {
    if (!ExtraSlot(*w, index, width)) return false;
    LONG_PTR v = 0;
    memcpy(&v, w->extra.data() + index, width);
    // Widens a 4-byte value with its sign, so stored bytes 0xFFFFFFFE come back as -2 rather than
    // 4294967294.
    if (width == sizeof(LONG)) v = static_cast<LONG>(v);
    old = v;
    if (value) memcpy(w->extra.data() + index, value, width);
    return true;
  }
  // Entries that hold pointers are refused for 4-byte access where pointers are wider, because
  // half a pointer is of no use.
  const bool wide = width == sizeof(LONG_PTR);
  switch (index) {
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      return true;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      return true;
    case GWLP_ID:
      old = w->id;
      if (value) w->id = *value;
      return true;
    case GWLP_USERDATA:
      old = w->userData;
      if (value) w->userData = *value;
      return true;
    case GWLP_WNDPROC:
      if (!wide) break;
      old = reinterpret_cast<LONG_PTR>(w->proc.load());
      if (value) w->proc = reinterpret_cast<WNDPROC>(*value);
      return true;
    case GWLP_HINSTANCE:
      if (!wide) break;
      old = reinterpret_cast<LONG_PTR>(w->instance);
      if (value) w->instance = reinterpret_cast<HINSTANCE>(*value);
      return true;
    case GWLP_HWNDPARENT:
      if (!wide) break;
      old = reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
      // For a child the write is ignored and the current parent is still returned; changing a
      // parent is SetParent's work.
      if (value && !(w->style & WS_CHILD)) {
        auto o = GetWindowObject(reinterpret_cast<HWND>(*value));
        // The new owner is raised to its top-level window, as at creation. Null or a handle that
        // does not resolve removes the owner.
        w->owner = o ? RootLocked(o)->hwnd : nullptr;
      }
      return true;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return false;
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  LONG_PTR old = 0;
  return WindowValue(hwnd, index, nullptr, old, sizeof(LONG_PTR)) ? old : 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  return WindowValue(hwnd, index, &value, old, sizeof(LONG_PTR)) ? old : 0;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  LONG_PTR old = 0;
  return WindowValue(hwnd, index, nullptr, old, sizeof(LONG)) ? static_cast<LONG>(old) : 0;
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  LONG_PTR old = 0;
  // Styles are widened as unsigned bits. Other values keep their sign, so -1 stored as user data
  // reads back as -1 through the pointer-sized call too.
  LONG_PTR v = index == GWL_STYLE || index == GWL_EXSTYLE ? static_cast<LONG_PTR>(static_cast<DWORD>(value)) : value;
  return WindowValue(hwnd, index, &v, old, sizeof(LONG)) ? static_cast<LONG>(old) : 0;
}

// Properties.

namespace {

// Under the user lock: the window's property of that name (names match without regard to case).
auto FindPropLocked(Window& w, const std::string& key) {
  return std::find_if(w.props.begin(), w.props.end(), [&](const auto& p) { return EqualNoCase1252(p.first, key); });
}

}  // namespace

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
  auto w = WindowOrError(hwnd);
  if (!w) return FALSE;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key = AtomKeyText(name);
  {
    std::lock_guard<std::mutex> lock(UserLock());
    auto it = FindPropLocked(*w, key);
    if (it != w->props.end()) {
      // An existing property keeps the spelling it was first set with; only its value is replaced.
      it->second = data;
    } else {
      w->props.emplace_back(std::move(key), data);
    }
  }
  // Sent after the lock is released, as in RemovePropA.
  NotifyWindowChange(hwnd, WindowChange::Properties);
  return TRUE;
}

HANDLE GetPropA(HWND hwnd, LPCSTR name) {
  if (!name) return nullptr;
  auto w = GetWindowObject(hwnd);
  const std::string key = AtomKeyText(name);
  if (!w) {
    session::TopLevelInfo info;
    if (!RemoteTopLevel(hwnd, info)) return nullptr;
    for (const auto& [propName, value] : info.props) {
      // Property values from the session record are plain numbers, turned back into a handle of
      // the same value.
      if (EqualNoCase1252(propName, key)) return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    }
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(UserLock());
  auto it = FindPropLocked(*w, key);
  return it != w->props.end() ? it->second : nullptr;
}

// Hands the stored value back to the caller and does not release what it refers to. Works on this
// process's windows only and sets no error of its own when nothing is found.
HANDLE RemovePropA(HWND hwnd, LPCSTR name) {
  auto w = GetWindowObject(hwnd);
  if (!w || !name) return nullptr;
  const std::string key = AtomKeyText(name);
  HANDLE v;
  {
    std::lock_guard<std::mutex> lock(UserLock());
    auto it = FindPropLocked(*w, key);
    if (it == w->props.end()) return nullptr;
    v = it->second;
    w->props.erase(it);
  }
  NotifyWindowChange(hwnd, WindowChange::Properties);
  return v;
}

// Finding and enumerating.

namespace {

bool ClassMatches(const Window& w, LPCSTR className) {
  // Null must be tested first, since it would also pass the atom test below as atom 0.
  if (!className) return true;
  // A pointer value below 0x10000 is a class atom in place of a string, so it must not be read as
  // text.
  if (!(reinterpret_cast<ULONG_PTR>(className) >> 16)) {
    return w.cls->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className));
  }
  return EqualNoCase1252(w.cls->name, className);
}

// Returns a copy, so callers can run callbacks without the lock while those callbacks create or
// destroy windows. An unknown parent gives an empty list.
std::vector<HWND> Snapshot(HWND parent) {
  std::lock_guard<std::mutex> lock(UserLock());
  if (!parent || parent == DesktopLocked()->hwnd) return TopLevel();
  auto p = GetWindowObject(parent);
  return p ? p->children : std::vector<HWND>{};
}

}  // namespace

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  // Only this process's windows resolve here, so a parent in another process is refused.
  if (parent && !WindowOrError(parent)) return nullptr;
  // Worked out before the lock below, because GetDesktopWindow, SessionTopLevel's alternative
  // Snapshot and the user lock they take cannot be nested inside it.
  const bool desktop = !parent || parent == GetDesktopWindow();
  auto list = desktop ? SessionTopLevel() : Snapshot(parent);
  auto it = list.begin();
  if (childAfter) {
    it = std::find(list.begin(), list.end(), childAfter);
    if (it == list.end()) return nullptr;
    // The search starts just after childAfter, so passing back each result in turn walks through
    // the matches.
    ++it;
  }
  std::lock_guard<std::mutex> lock(UserLock());
  for (; it != list.end(); ++it) {
    auto w = GetWindowObject(*it);
    if (!w) {
      session::TopLevelInfo info;
      if (!RemoteTopLevel(*it, info)) continue;
      const bool classOk =
          !className || (!(reinterpret_cast<ULONG_PTR>(className) >> 16)
                             ? info.classAtom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className))
                             : EqualNoCase1252(info.className, className));
      if (classOk && (!windowName || EqualNoCase1252(info.title, windowName))) return *it;
      continue;
    }
    if (!ClassMatches(*w, className)) continue;
    // Compares the stored text under the lock instead of sending WM_GETTEXT, so no window
    // procedure runs during the search.
    if (windowName && !EqualNoCase1252(w->text, windowName)) continue;
    return *it;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) { return FindWindowExA(nullptr, nullptr, className, windowName); }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : SessionTopLevel()) {
    // Checked for each window because an earlier callback may have destroyed it since the list was
    // taken.
    if (IsWindow(h) && !proc(h, lParam)) break;
  }
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // Depth first: each child, then its own children.
  std::vector<HWND> pending = Snapshot(parent);
  // The vector is used as a stack, so it is reversed to put the first child on top. For children A
  // and B, where A has child C, the order is A, C, B.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    HWND h = pending.back();
    pending.pop_back();
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) break;
    // Read after the callback, so children it added or removed are taken into account. If it
    // destroyed the window, the list is empty.
    auto kids = Snapshot(h);
    pending.insert(pending.end(), kids.rbegin(), kids.rend());
  }
  return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // Covers only this process's top-level windows, so a thread of another process yields no
  // callbacks.
  for (HWND h : Snapshot(nullptr)) {
    auto w = GetWindowObject(h);
    if (w && w->tid == threadId && !proc(h, lParam)) break;
  }
  return TRUE;
}
