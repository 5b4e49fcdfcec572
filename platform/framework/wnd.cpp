/*
 * Binds C++ objects to window handles and routes each window's messages to its object. A locked
 * map shared by all threads holds the permanent bindings, while wrappers for other handles sit in
 * a per-thread temporary map. AfxWndProc finds the object, notes the message in the thread's state
 * and calls WindowProc, which tries the message map through OnWndMsg and falls back to
 * DefWindowProc. During CreateEx the thread's state carries the object that the first message
 * binds. WM_NCDESTROY ends the binding and calls PostNcDestroy, after which the object may be
 * gone.
 */
#include "framework/wnd.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "framework/afxgdi.h"
#include "framework/afxmenu.h"
#include "framework/afxstate.h"
#include "framework/wndmsg.h"
#include "framework/winapp.h"
#include "user/userinput.h"

namespace qz::afx {
namespace {

// Which object each window is bound to. Never destroyed: windows may still go while the process ends.
struct Bindings {
  // Guards byHandle. It is not recursive, so FromHandlePermanent, Attach and Detach must not be
  // called while it is held.
  std::mutex mu;
  std::unordered_map<HWND, CWnd*> byHandle;
};
Bindings& Bound() {
  static Bindings* b = new Bindings;
  return *b;
}

// Marks a message as being handled for CWnd::Default and keeps temporaries alive meanwhile.
class HandlerScope {
 public:
  // Handlers can send messages that come back through AfxWndProc, so the outer message is saved
  // and put back. A WM_SIZE handler that sends WM_SETFONT to a bound window takes the depth from 1
  // to 2 and back, and Default then sees WM_SIZE again.
  HandlerScope(ThreadState& st, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) : st_(st), saved_(st.current) {
    st_.current = MSG{hwnd, msg, wParam, lParam, 0, POINT{0, 0}};
    ++st_.handlerDepth;
  }
  ~HandlerScope() {
    --st_.handlerDepth;
    st_.current = saved_;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  ThreadState& st_;
  MSG saved_;
};

}  // namespace

ThreadState& State() {
  static thread_local ThreadState state;
  return state;
}

namespace {
void DeleteTemporaries(ThreadState::Temporaries& temps) {
  for (auto& [hwnd, wnd] : temps) {
    // With a null handle the destructor leaves the window alone; a temporary only refers to a
    // window, it does not own it.
    wnd->m_hWnd = nullptr;
    delete wnd;
  }
  temps.clear();
}

// Deletes the thread's temporaries when it ends.
struct TemporariesOwner {
  ThreadState::Temporaries map;
  // Calling State() here constructs the thread's state before this owner is complete, so the state
  // is still usable when the owner's destructor runs at thread end.
  TemporariesOwner() { State().temporaries = &map; }
  ~TemporariesOwner() {
    State().temporaries = nullptr;
    // From here on FromHandle makes no new temporaries, which would otherwise go into a map that
    // is being destroyed.
    State().ending = true;
    DeleteTemporaries(map);
  }
};
}  // namespace

ThreadState::Temporaries& Temporaries() {
  static thread_local TemporariesOwner owner;
  return owner.map;
}

int FreeTemporaryWindows() {
  ThreadState& st = State();
  // A message loop run inside a handler can reach idle time while the outer handler still uses
  // pointers from FromHandle, so nothing is freed until the depth is back to 0.
  if (st.handlerDepth > 0 || !st.temporaries) return 0;
  // The entries move to a local map first, so the thread's own map is already empty while the
  // destructors run.
  auto temps = std::move(*st.temporaries);
  st.temporaries->clear();
  const int n = static_cast<int>(temps.size());
  DeleteTemporaries(temps);
  return n;
}

}  // namespace qz::afx

using qz::afx::State;
using qz::afx::ThreadState;

LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ThreadState& st = State();
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (!wnd && st.creating && !st.creating->m_hWnd && st.creating->Attach(hwnd)) {
    // The first message of a window CreateEx is making binds it to its object.
    wnd = st.creating;
    // Disarmed at once, so that windows the object's handlers create are not bound to it. CreateEx
    // reads the cleared pointer as proof of the binding, and uses the stored handle to check on
    // the object if creation fails.
    st.creating = nullptr;
    st.created = hwnd;
  }
  if (!wnd) return ::DefWindowProcA(hwnd, msg, wParam, lParam);
  LRESULT result;
  {
    qz::afx::HandlerScope scope(st, hwnd, msg, wParam, lParam);
    result = wnd->WindowProc(msg, wParam, lParam);
  }
  // A WM_NCDESTROY handler that did not chain to CWnd's still leaves the object unbound. An object
  // still bound is alive: deleting one unbinds it.
  if (msg == WM_NCDESTROY && CWnd::FromHandlePermanent(hwnd) == wnd) wnd->NcDestroyed();
  return result;
}

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
  static std::mutex mu;
  static std::set<std::string> names;  // nodes stay put, so the names handed out stay valid
  char name[96];
  // The name is built from the arguments, so equal requests share one class: style 0xB with three
  // null handles gives "Afx:b:0:0:0".
  std::snprintf(name, sizeof name, "Afx:%x:%llx:%llx:%llx", nClassStyle,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hCursor)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hbrBackground)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hIcon)));
  // Held across the lookup, the registration and the insert, so two threads asking for the same
  // class do not both try to register it.
  std::lock_guard<std::mutex> lock(mu);
  const HINSTANCE instance = AfxGetInstanceHandle();
  WNDCLASSA existing;
  if (!::GetClassInfoA(instance, name, &existing)) {
    WNDCLASSA wc{};
    wc.style = nClassStyle;
    wc.lpfnWndProc = &AfxWndProc;
    wc.hInstance = instance;
    wc.hIcon = hIcon;
    wc.hCursor = hCursor;
    wc.hbrBackground = hbrBackground;
    wc.lpszClassName = name;
    if (!::RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  }
  return names.insert(name).first->c_str();
}

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

// Only an object the map names destroys its window. The derived parts are already gone here, so
// messages sent during the destruction reach CWnd's own virtual functions; a derived class whose
// handlers must see them has to destroy the window earlier.
CWnd::~CWnd() {
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    const HWND h = m_hWnd;
    ::DestroyWindow(h);
    // Another thread's window, or one whose messages never came here, stays as it is, unbound.
    if (FromHandlePermanent(h) == this) Detach();
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& b = qz::afx::Bound();
  std::lock_guard<std::mutex> lock(b.mu);
  auto it = b.byHandle.find(hwnd);
  return it == b.byHandle.end() ? nullptr : it->second;
}

// A permanent object wins over a temporary one. A temporary lasts only until the thread next frees
// its temporaries, so callers must not keep the pointer; the result is null for a dead window or
// an ending thread.
CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* wnd = FromHandlePermanent(hwnd)) return wnd;
  if (!::IsWindow(hwnd) || State().ending) return nullptr;
  auto& temps = qz::afx::Temporaries();
  auto it = temps.find(hwnd);
  if (it != temps.end()) {
    it->second->m_hWnd = hwnd;  // a temporary that was detached or destroyed through still names it
    return it->second;
  }
  CWnd* wnd = new CWnd;
  // The handle is set directly, not through Attach, so the shared map does not know this object
  // and its destructor will not destroy the window.
  wnd->m_hWnd = hwnd;
  temps.emplace(hwnd, wnd);
  return wnd;
}

BOOL CWnd::Attach(HWND hwnd) {
  if (!hwnd || m_hWnd) return FALSE;
  auto& b = qz::afx::Bound();
  std::lock_guard<std::mutex> lock(b.mu);
  // Keeps the binding one to one: emplace fails when another object already holds the handle, and
  // m_hWnd is then left null.
  if (!b.byHandle.emplace(hwnd, this).second) return FALSE;
  m_hWnd = hwnd;
  return TRUE;
}

HWND CWnd::Detach() {
  const HWND hwnd = m_hWnd;
  if (hwnd) {
    auto& b = qz::afx::Bound();
    std::lock_guard<std::mutex> lock(b.mu);
    auto it = b.byHandle.find(hwnd);
    // A temporary may name the same handle as a permanent object, so the entry goes only if it is
    // this object's own.
    if (it != b.byHandle.end() && it->second == this) b.byHandle.erase(it);
  }
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
  return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Attach comes before the procedure is swapped, so the first message that reaches AfxWndProc
  // already finds its object.
  if (!::IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
  const auto previous =
      reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  if (!previous) {
    Detach();
    return FALSE;
  }
  // Storing AfxWndProc as the previous procedure would make DefWindowProc call back into
  // AfxWndProc without end.
  if (previous != &AfxWndProc) m_pfnSuper = previous;
  return TRUE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  // The old procedure must go back before Detach, which clears m_pfnSuper.
  if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  return Detach();
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, LPVOID) {
  return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID, nullptr);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
  // The rectangle becomes a position and a size: (10,20)-(110,70) gives x 10, y 20, width 100,
  // height 50. The id travels in the menu argument, which Windows reads as the id for a child
  // window.
  return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  // An object that already has a window is refused untouched. The other failures end in
  // PostNcDestroy, so a class that deletes itself there is gone by the time FALSE comes back.
  if (m_hWnd) return FALSE;
  // The values follow the order of the structure's fields: height before width, and y before x.
  CREATESTRUCTA cs{lpParam, AfxGetInstanceHandle(),     nIDorHMenu,     hWndParent,    nHeight,  nWidth, y,
                   x,       static_cast<LONG>(dwStyle), lpszWindowName, lpszClassName, dwExStyle};
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  // Only a class of the framework's procedure sends the new window's first message to AfxWndProc; for
  // any other class the object waits unarmed, so a window made meanwhile cannot take it.
  WNDCLASSA wc;
  const bool framework = ::GetClassInfoA(cs.hInstance, cs.lpszClass, &wc) && wc.lpfnWndProc == &AfxWndProc;
  ThreadState& st = State();
  // Creations nest: a WM_CREATE handler may create child windows on the same thread. Each level
  // saves the outer pair and restores it, so the outer call still finds its own state.
  CWnd* const outerCreating = st.creating;
  const HWND outerCreated = st.created;
  st.creating = framework ? this : nullptr;
  st.created = nullptr;
  const HWND hwnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                      cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Only the pointer value of this is compared, which is valid even if the object has been deleted
  // meanwhile.
  const bool bound = framework && st.creating != this;
  const HWND boundHwnd = st.created;
  st.creating = outerCreating;
  st.created = outerCreated;
  // From here `this` may be gone: a failed creation that reached WM_NCDESTROY called PostNcDestroy.
  if (!hwnd) {
    if (!bound) {
      PostNcDestroy();
    } else if (FromHandlePermanent(boundHwnd) == this) {
      Detach();  // it failed without a WM_NCDESTROY
      PostNcDestroy();
    }
    return FALSE;
  }
  // A failed SubclassWindow leaves the object unbound, so the destruction that follows does not
  // reach it and PostNcDestroy runs just once.
  if (!bound && !SubclassWindow(hwnd)) {
    // A class with a procedure of its own: its creation messages went there, the rest come here.
    ::DestroyWindow(hwnd);
    PostNcDestroy();
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  const HWND h = m_hWnd;
  if (!h) return FALSE;
  // Read before the window goes, since destroying a bound window can delete the object through
  // PostNcDestroy. Afterwards only the local handle and the map tell whether a bound object is
  // still there to detach.
  const bool mine = FromHandlePermanent(h) == this;
  const BOOL ok = ::DestroyWindow(h);
  if (!mine) {
    Detach();
  } else if (ok && FromHandlePermanent(h) == this) {
    Detach();  // bound by Attach only: its WM_NCDESTROY went elsewhere
  }
  return ok;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (!cs.lpszClass) {
    // A missing class name selects a class registered with AfxWndProc, so CreateEx binds the
    // object at the window's first message.
    cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
    if (!cs.lpszClass) return FALSE;
  }
  return TRUE;
}

// The last call made on an object whose window has gone or could not be created; an override may
// delete the object here.
void CWnd::PostNcDestroy() {}

void CWnd::NcDestroyed() {
  // The main window of a thread going ends that thread's message loop.
  CWinThread* thread = AfxGetThread();
  if (thread && thread->m_pMainWnd == this) {
    thread->m_pMainWnd = nullptr;
    ::PostQuitMessage(0);
  }
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
  // Detach must come first. If PostNcDestroy deletes the object, its destructor then finds no
  // handle to destroy, and AfxWndProc finds no binding and does not call NcDestroyed a second
  // time.
  Detach();
  PostNcDestroy();
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
  // Goes from the message's window outwards and includes hWndStop itself. A thread message has a
  // null window, so the loop is skipped and the result is FALSE.
  for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
    CWnd* wnd = FromHandlePermanent(h);
    if (wnd && wnd->PreTranslateMessage(pMsg)) return TRUE;
    if (h == hWndStop) break;
  }
  return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

namespace {

// The control a message to its parent is about, for the messages a parent hands back to it.
HWND ReflectionSource(HWND self, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      return dis && dis->CtlType != ODT_MENU ? dis->hwndItem : nullptr;
    }
    case WM_MEASUREITEM: {
      const auto* mis = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
      // This message carries only the control's id, not its handle, so the child is looked up in
      // the parent.
      return mis && mis->CtlType != ODT_MENU ? ::GetDlgItem(self, static_cast<int>(mis->CtlID)) : nullptr;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Null for the window's own scroll bars, which ReflectTo turns down; only a scroll bar
      // control has a handle here.
      return reinterpret_cast<HWND>(lParam);
    default:
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) return reinterpret_cast<HWND>(lParam);
      (void)wParam;
      return nullptr;
  }
}

// Hands a message back to the object of the child it is about; never to the window itself.
BOOL ReflectTo(HWND self, HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (!child || child == self) return FALSE;
  CWnd* wnd = CWnd::FromHandlePermanent(child);
  if (!wnd) return FALSE;
  // Gives the child's handler somewhere to write when the caller wants no result, as OnCommand
  // does.
  LRESULT ignored = 0;
  return wnd->OnChildNotify(message, wParam, lParam, pResult ? pResult : &ignored);
}

}  // namespace

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    if (pResult) *pResult = 1;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    LRESULT result = 0;
    if (!OnNotify(wParam, lParam, &result)) return FALSE;
    if (pResult) *pResult = result;
    return TRUE;
  }
  // The colour queries of every control kind share one handler.
  UINT key = message;
  if (message == qz::afx::kWmCtlColor) return FALSE;  // only its Win32 successors come
  if (message >= qz::afx::kWmCtlColorMsgBox && message <= qz::afx::kWmCtlColorStatic) key = qz::afx::kWmCtlColor;
  // Only the lookup uses the shared key. The handler still receives the original message and can
  // tell an edit control's query from a list box's.
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(key);
  if (!entry && message == WM_HELP && !(GetStyle() & WS_CHILD)) {
    // Help asked of a top-level window (F1, a box's Help button) is the main window's help command.
    CWnd* main = AfxGetMainWnd();
    // Help with Shift, Ctrl or Alt held down is not turned into the help command; it goes on to
    // default processing.
    if (!main || ::GetKeyState(VK_SHIFT) < 0 || ::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0) {
      return FALSE;
    }
    main->SendMessage(WM_COMMAND, qz::afx::kIdHelp);
    if (pResult) *pResult = TRUE;
    return TRUE;
  }
  if (!entry) {
    // Menu items a map has update entries for are brought up to date as their pop-up opens.
    if (message == WM_INITMENUPOPUP) qz::afx::UpdateMenuPopup(this, reinterpret_cast<HMENU>(wParam));
    // A parent that takes no interest hands a control's message about itself back to the control.
    LRESULT result = 0;
    if (!ReflectTo(m_hWnd, ReflectionSource(m_hWnd, message, wParam, lParam), message, wParam, lParam, &result)) {
      return FALSE;
    }
    if (pResult) *pResult = result;
    return TRUE;
  }
  const LRESULT result = entry->pfn(this, message, wParam, lParam);  // may delete this
  // Only locals and the caller's pointer are used after the handler, since the object may no
  // longer exist.
  if (pResult) *pResult = result;
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // An accelerator for command 101 comes as wParam 0x00010065 with lParam 0: the id is 0x65 and
  // the code 1 becomes CN_COMMAND. With a control's handle in lParam, the high word is its
  // notification code and is kept.
  const UINT nID = LOWORD(wParam);
  int nCode = HIWORD(wParam);
  if (lParam == 0) {
    if (nID == 0) return FALSE;
    nCode = CN_COMMAND;  // a menu item (0) or an accelerator (1)
  } else if (ReflectTo(m_hWnd, reinterpret_cast<HWND>(lParam), WM_COMMAND, wParam, lParam, nullptr)) {
    return TRUE;  // the control's own class took its notification
  }
  return OnCmdMsg(nID, nCode);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (!header) return FALSE;
  const HWND from = header->hwndFrom;
  if (ReflectTo(m_hWnd, from, WM_NOTIFY, wParam, lParam, pResult)) return TRUE;
  // The id comes from the sender itself, as a tooltip's 0 or a control's id; without one, the header's.
  const UINT nID = ::IsWindow(from) ? static_cast<UINT>(::GetDlgCtrlID(from)) : static_cast<UINT>(header->idFrom);
  const AFX_MSGMAP_ENTRY* entry = FindControlEntry(qz::afx::EntryKind::Notify, nID, header->code);
  if (!entry) return FALSE;
  // The handler gets pResult in place of wParam and writes the message's result through it; its
  // return value only says whether the notification was handled.
  return entry->pfn(this, WM_NOTIFY, reinterpret_cast<WPARAM>(pResult), lParam) != 0;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return ReflectChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  using qz::afx::EntryKind;
  using qz::afx::kWmReflectBase;
  switch (message) {
    case WM_COMMAND: {
      // The id is 0 because the control is looking in its own map, where the notification code
      // alone selects the entry.
      const AFX_MSGMAP_ENTRY* e = FindControlEntry(EntryKind::ReflectCommand, 0, HIWORD(wParam));
      // An _EX handler that answers FALSE lets the parent have it too.
      if (!e || !e->pfn(this, message, wParam, lParam)) return FALSE;
      if (pResult) *pResult = 1;
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return FALSE;
      const AFX_MSGMAP_ENTRY* e = FindControlEntry(EntryKind::ReflectNotify, 0, header->code);
      return e && e->pfn(this, message, reinterpret_cast<WPARAM>(pResult), lParam) != 0;
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The added base keeps a parent's message about this control apart from the control's own: a
      // reflected WM_HSCROLL must not run the handler for the control's own scroll bar.
      return CWnd::OnWndMsg(kWmReflectBase + message, wParam, lParam, pResult);
    default:
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        // One reflected entry for every kind, with the kind (CTLCOLOR_*) as lParam; a null brush
        // leaves the colours to the parent.
        LRESULT brush = 0;
        if (!CWnd::OnWndMsg(kWmReflectBase + qz::afx::kWmCtlColor, wParam,
                            static_cast<LPARAM>(message - WM_CTLCOLORMSGBOX), &brush) ||
            brush == 0) {
          return FALSE;
        }
        if (pResult) *pResult = brush;
        return TRUE;
      }
      return FALSE;
  }
}

BOOL CWnd::ReflectLastMsg(HWND hWndChild, LRESULT* pResult) {
  // Uses the message recorded by the innermost HandlerScope, so this has a meaning only while a
  // handler is running.
  const MSG& m = State().current;
  return ReflectTo(m.hwnd, hWndChild, m.message, m.wParam, m.lParam, pResult);
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  if (!pParent) return FALSE;
  const HWND child = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
  return child ? SubclassWindow(child) : FALSE;
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
  const HWND child = ::GetDlgItem(m_hWnd, nID);
  if (!child) {
    rString.Empty();
    return 0;
  }
  FromHandle(child)->GetWindowText(rString);
  return rString.GetLength();
}

int CWnd::GetCheckedRadioButton(int nIDFirst, int nIDLast) const {
  // Both ends of the range are included, the first checked button wins, and 0 means that none is
  // checked.
  for (int id = nIDFirst; id <= nIDLast; ++id) {
    const HWND button = ::GetDlgItem(m_hWnd, id);
    if (button && ::SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED) return id;
  }
  return 0;
}

CFont* CWnd::GetFont() const {
  return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)));
}

// A null font sends a null handle, which WM_SETFONT takes as a request for the system font.
void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
  ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->m_hObject : nullptr), bRedraw);
}

// Stops at the first window without WS_CHILD, so a control in an owned dialog yields the dialog
// and not its owner. The result may be a temporary object.
CWnd* CWnd::GetTopLevelParent() const {
  HWND h = m_hWnd;
  while (h && (::GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  return FromHandle(h);
}

HWND CWnd::GetSafeOwner_(HWND hParent, HWND* pWndTop) {
  HWND owner = hParent;
  if (!owner) {
    CWnd* main = AfxGetMainWnd();
    owner = main ? main->m_hWnd : nullptr;
  }
  // A pop-up cannot be owned by a child window.
  while (owner && (::GetWindowLongA(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
  HWND top = owner;
  for (HWND up = owner; up; up = ::GetParent(up)) top = up;
  // Without a given parent, a dialog already open over the main window becomes the owner. The main
  // window is then still top and differs from the owner, so it is disabled below and handed back
  // through pWndTop.
  if (!hParent && owner) owner = ::GetLastActivePopup(owner);
  if (pWndTop) {
    *pWndTop = nullptr;
    // Only a window that was enabled is disabled and reported, so one that was already disabled is
    // not handed back for the caller to enable.
    if (top && top != owner && ::IsWindowEnabled(top)) {
      *pWndTop = top;
      ::EnableWindow(top, FALSE);
    }
  }
  return owner;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
  const DWORD style = GetStyle();
  // Removal comes before addition, so a bit in both arguments ends up set: style 6, remove 2, add
  // 3 gives 7.
  const DWORD wanted = (style & ~dwRemove) | dwAdd;
  if (wanted == style) return FALSE;
  ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(wanted));
  // Windows caches frame data, so a change to the frame shows only after SetWindowPos with
  // SWP_FRAMECHANGED, which the caller passes in nFlags.
  if (nFlags) {
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
  }
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Repeats the message as it arrived, with the parameters HandlerScope recorded, through the
// previous procedure if the window was subclassed.
LRESULT CWnd::Default() {
  const MSG& m = State().current;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  const DWORD style = GetStyle();
  RECT screen;
  ::GetWindowRect(::GetDesktopWindow(), &screen);
  CRect area;
  if (style & WS_CHILD) {
    const HWND parent = ::GetParent(m_hWnd);
    if (!parent) return;
    ::GetClientRect(parent, &area);
    // Child positions are relative to the parent's client area, so the limits must use the same
    // coordinates.
    screen = area;  // a child stays inside its parent's client area
  } else {
    HWND center = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimized owner gives no useful place to centre on, so the screen is used.
    if (center && (!::IsWindowVisible(center) || ::IsIconic(center))) center = nullptr;
    if (center) {
      ::GetWindowRect(center, &area);
    } else {
      area = screen;
    }
  }
  CRect mine;
  GetWindowRect(&mine);
  // A 200 by 100 window over an area of 800 by 600 goes to left 300, top 250.
  int left = area.CenterPoint().x - mine.Width() / 2;
  int top = area.CenterPoint().y - mine.Height() / 2;
  // The right edge is corrected before the left, so a window too wide for the screen keeps its
  // left edge visible: 900 wide on 800 starts at -50, moves to -100 and ends at 0. The vertical
  // pair works the same way.
  if (left + mine.Width() > screen.right) left = screen.right - mine.Width();
  if (left < screen.left) left = screen.left;
  if (top + mine.Height() > screen.bottom) top = screen.bottom - mine.Height();
  if (top < screen.top) top = screen.top;
  ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::GetWindowText(CString& rString) const {
  const int length = ::GetWindowTextLengthA(m_hWnd);
  // An empty text and a failed query both give an empty string.
  if (length <= 0) {
    rString.Empty();
    return;
  }
  LPSTR buffer = rString.GetBuffer(length);
  ::GetWindowTextA(m_hWnd, buffer, length + 1);
  rString.ReleaseBuffer();
}

CWnd* CWnd::GetDlgItem(int nID) const {
  for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    // Only direct children are searched; when ids repeat, the first in Z order is returned.
    if (::GetWindowLongPtrA(h, GWLP_ID) == nID) return FromHandle(h);
  }
  return nullptr;
}

// The default handlers.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
// These handlers ignore their arguments because Default uses the recorded message; an override
// that passes changed values to the base version does not alter what Windows gets.
void CWnd::OnDestroy() { Default(); }
// Default runs first, while the handle and the previous procedure are still set. NcDestroyed may
// delete the object, so an override should call this version last and touch no member afterwards.
void CWnd::OnNcDestroy() {
  Default();
  NcDestroyed();
}
void CWnd::OnClose() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
BOOL CWnd::OnQueryNewPalette() { return static_cast<BOOL>(Default()); }
void CWnd::OnPaletteChanged(CWnd*) { Default(); }
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT lpDrawItemStruct) {
  // A map entry for WM_DRAWITEM keeps OnWndMsg from reflecting the message, so a handler that
  // falls back to this version still gives the control its turn.
  if (lpDrawItemStruct && lpDrawItemStruct->CtlType != ODT_MENU && ReflectLastMsg(lpDrawItemStruct->hwndItem)) return;
  Default();
}
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnEndSession(BOOL) { Default(); }
BOOL CWnd::OnQueryEndSession() { return static_cast<BOOL>(Default()); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, UINT) {
  LRESULT brush = 0;
  // The control's own brush is used when it supplies one; otherwise default processing chooses the
  // colours.
  if (pWnd && ReflectLastMsg(pWnd->m_hWnd, &brush)) return reinterpret_cast<HBRUSH>(brush);
  return reinterpret_cast<HBRUSH>(Default());
}
