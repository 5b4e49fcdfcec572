#include "shellbase/tooltip_helper.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "gdi/text.h"
#include "user/userinput.h"
#include "user/windowevents.h"

namespace {

struct Entry {
  HWND window;
  HWND owner;  // the tool's owner in the control: the window's parent when it was registered
};

// The shared control and the registered windows. The list holds handles, not objects, and loses a
// window as it is destroyed (window changes may come from any thread, hence the lock).
class Registry : public qz::user::WindowSink {
 public:
  static Registry& Get() {
    // Never destroyed: the control's window may outlive the objects of static storage at exit.
    static Registry* registry = new Registry;
    return *registry;
  }

  CToolTipCtrl tip;
  DWORD thread = 0;

  void Add(HWND window, HWND owner) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Entry& e : entries_) {
      if (e.window == window) return;
    }
    entries_.push_back({window, owner});
  }
  std::vector<Entry> Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }
  void Watch() {
    std::call_once(watching_, [this] { qz::user::AddWindowSink(this); });
  }

  void WindowChanged(HWND hwnd, qz::user::WindowChange change) override {
    if (change != qz::user::WindowChange::Destroyed) return;
    Entry gone{};
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == hwnd; });
      if (it == entries_.end()) return;
      gone = *it;
      entries_.erase(it);
    }
    // Its tool goes too, from the control's own thread only (a sink must not wait for another thread).
    HWND control = tip.GetSafeHwnd();
    if (control && GetCurrentThreadId() == thread && ::IsWindow(control)) {
      TOOLINFO ti{};
      ti.cbSize = sizeof ti;
      ti.uFlags = TTF_IDISHWND;
      ti.hwnd = gone.owner;
      ti.uId = reinterpret_cast<UINT_PTR>(gone.window);
      ::SendMessageA(control, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }

 private:
  std::mutex mu_;
  std::vector<Entry> entries_;
  std::once_flag watching_;
};

bool IsPointerMessage(UINT msg) { return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST; }

// The window a relayed message is about: a registered window under the point when it is disabled,
// else the window the point is over.
HWND WindowFor(POINT screen) {
  HWND under = ::WindowFromPoint(screen);
  if (!under) return nullptr;
  for (const Entry& e : Registry::Get().Snapshot()) {
    RECT r;
    if (!::IsWindow(e.window) || !::IsWindowVisible(e.window) || !::GetWindowRect(e.window, &r) ||
        !::PtInRect(&r, screen)) {
      continue;
    }
    return ::IsWindowEnabled(e.window) ? under : e.window;
  }
  return under;
}

}  // namespace

CToolTipHelper::CToolTipHelper(CWnd* pOwner) : m_pOwner(pOwner) {
  Registry& r = Registry::Get();
  r.Watch();
  if (r.tip.GetSafeHwnd() && ::IsWindow(r.tip.GetSafeHwnd())) return;
  // The first helper, or the control's window went with its owner: its tools went with it.
  r.Clear();
  if (r.tip.Create(pOwner, TTS_ALWAYSTIP)) {
    r.thread = GetCurrentThreadId();
    r.tip.Activate(TRUE);
  }
}

CToolTipCtrl* CToolTipHelper::SharedControl() {
  Registry& r = Registry::Get();
  return r.tip.GetSafeHwnd() ? &r.tip : nullptr;
}

BOOL CToolTipHelper::AddTool(CWnd* pWnd, LPCSTR lpszText) {
  Registry& r = Registry::Get();
  HWND window = pWnd ? pWnd->GetSafeHwnd() : nullptr;
  if (!window || !r.tip.GetSafeHwnd()) return FALSE;
  HWND owner = ::GetParent(window);
  r.Add(window, owner);
  TOOLINFO ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = owner;
  ti.uId = reinterpret_cast<UINT_PTR>(window);
  ti.lpszText = const_cast<LPSTR>(lpszText);
  return static_cast<BOOL>(r.tip.SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
}

LRESULT CToolTipHelper::RelayEvent(const MSG* pMsg) {
  Registry& r = Registry::Get();
  if (!pMsg || !r.tip.GetSafeHwnd()) return 0;
  MSG copy = *pMsg;
  // Only pointer messages mean anything to the control: the others go as they are, without the search
  // (the main window's loop relays every message it gets).
  const bool pointer = IsPointerMessage(pMsg->message) && pMsg->hwnd;
  if (!pointer) return r.tip.SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
  // The pointer's place, from the message's own point.
  POINT screen{static_cast<short>(LOWORD(pMsg->lParam)), static_cast<short>(HIWORD(pMsg->lParam))};
  ::ClientToScreen(pMsg->hwnd, &screen);
  copy.hwnd = WindowFor(screen);
  copy.pt = screen;
  if (copy.hwnd) {
    POINT client = screen;
    ::ScreenToClient(copy.hwnd, &client);
    copy.lParam = MAKELPARAM(client.x, client.y);
  }
  return r.tip.SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
}

CFont* CreateGuiFont(int nHeight) {
  LOGFONTA lf{};
  if (!::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf)) return nullptr;
  lf.lfWidth = 0;
  lf.lfHeight = nHeight;
  lf.lfQuality = PROOF_QUALITY;
  auto* font = new CFont;
  if (!font->CreateFontIndirect(&lf)) {
    delete font;
    return nullptr;
  }
  return font;
}
