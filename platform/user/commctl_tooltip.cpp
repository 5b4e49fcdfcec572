// The tooltip: a top-level pop-up that shows a tool's text once the pointer has rested on the tool for the
// initial delay, and goes when the pointer leaves, a button is pressed or the pop-up delay has passed.
// It learns where the pointer is only from the messages relayed to it (TTM_RELAYEVENT).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gdi/text.h"
#include "user/windowdc.h"
#include "resources/resourceapi.h"
#include "resources/restypes.h"
#include "user/commctl_internal.h"
#include "user/userinput.h"

namespace qz::user::cc {
namespace {

using namespace qz::user::ctl;

constexpr UINT_PTR kShowTimer = 0x5401;
constexpr UINT_PTR kPopTimer = 0x5402;
// Longest tool text kept or shown.
constexpr size_t kMaxText = 1024;
// Inside the one-pixel border: space around the text.
constexpr int kMarginX = 3;
constexpr int kMarginY = 1;
// The tip's top edge below the pointer's hot spot, past the arrow's body.
constexpr int kBelowPointer = 20;

struct Tool {
  UINT flags = 0;
  HWND owner = nullptr;  // TOOLINFO.hwnd
  UINT_PTR id = 0;
  RECT rect{};
  HINSTANCE hinst = nullptr;
  bool callback = false;
  bool resourceText = false;  // text is the string id in `stringId`, loaded from hinst when shown
  UINT stringId = 0;
  std::string text;
  LPARAM param = 0;
};

struct TipState {
  std::vector<Tool> tools;
  bool active = true;
  int delays[4] = {-1, -1, -1, -1};  // by TTDT_: automatic unused, reshow, autopop, initial; -1 default
  int hot = -1;                      // the tool under the pointer
  bool showing = false;
  bool blocked = false;  // no tip for the hot tool until the pointer leaves it
  bool waiting = false;  // the show timer runs
  POINT pointer{};       // the last relayed pointer position, screen coordinates
  std::string shown;
  HFONT font = nullptr;
  COLORREF back = 0;
  COLORREF ink = 0;
  bool coloursSet[2] = {false, false};
  int maxWidth = -1;
};

int Delay(const TipState& s, int which) {
  const int initial = s.delays[TTDT_INITIAL] >= 0 ? s.delays[TTDT_INITIAL] : static_cast<int>(GetDoubleClickTime());
  if (s.delays[which] >= 0) return s.delays[which];
  if (which == TTDT_AUTOPOP) return initial * 10;
  if (which == TTDT_RESHOW) return initial / 5;
  return initial;
}

bool SameTool(const Tool& t, HWND owner, UINT_PTR id) { return t.owner == owner && t.id == id; }

int FindTool(const TipState& s, HWND owner, UINT_PTR id) {
  for (size_t i = 0; i < s.tools.size(); ++i) {
    if (SameTool(s.tools[i], owner, id)) return static_cast<int>(i);
  }
  return -1;
}

// A TOOLINFO from the caller, read only as far as its stated size.
bool ReadInfo(LPARAM lParam, TOOLINFOA& out) {
  const auto* in = reinterpret_cast<const TOOLINFOA*>(lParam);
  if (!in || in->cbSize < TTTOOLINFOA_V1_SIZE) return false;
  out = TOOLINFOA{};
  memcpy(&out, in, std::min<size_t>(in->cbSize, sizeof(TOOLINFOA)));
  return true;
}

void SetText(Tool& t, LPSTR text, HINSTANCE hinst) {
  t.callback = text == LPSTR_TEXTCALLBACKA;
  t.resourceText = !t.callback && text && hinst && IS_INTRESOURCE(text);
  t.hinst = hinst;
  t.stringId = t.resourceText ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)) : 0;
  t.text = (!t.callback && !t.resourceText && text) ? std::string(text, strnlen(text, kMaxText)) : std::string();
}

std::string LoadText(HINSTANCE hinst, UINT id) {
  char buffer[kMaxText + 1];
  const int n = LoadStringA(hinst, id, buffer, static_cast<int>(sizeof buffer));
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

LRESULT NotifyOwner(HWND tip, const Tool& t, UINT code, NMHDR& header) {
  header.hwndFrom = tip;
  header.idFrom = t.id;
  header.code = code;
  if (!IsWindow(t.owner)) return 0;
  return SendMessageA(t.owner, WM_NOTIFY, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(&header));
}

// What the tool says now: its own text, a string of its module, or its owner's answer.
std::string TextOf(HWND tip, Tool& t) {
  if (t.resourceText) return LoadText(t.hinst, t.stringId);
  if (!t.callback) return t.text;
  NMTTDISPINFOA info{};
  info.lpszText = info.szText;
  info.uFlags = t.flags;
  info.lParam = t.param;
  NotifyOwner(tip, t, TTN_NEEDTEXTA, info.hdr);
  std::string text;
  if (info.hinst && info.lpszText && IS_INTRESOURCE(info.lpszText)) {
    text = LoadText(info.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info.lpszText)));
  } else if (info.lpszText == info.szText) {
    text.assign(info.szText, strnlen(info.szText, sizeof info.szText));
  } else if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKA) {
    text.assign(info.lpszText, strnlen(info.lpszText, kMaxText));
  }
  if (info.uFlags & TTF_DI_SETITEM) {
    t.callback = false;
    t.resourceText = false;
    t.text = text;
  }
  return text;
}

HWND TopLevelOf(HWND hwnd) {
  while (hwnd && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) hwnd = GetParent(hwnd);
  return hwnd;
}

// The tool a relayed message is over: a window tool by its handle, else a rectangle of the window.
int ToolAt(const TipState& s, HWND hwnd, POINT client) {
  for (size_t i = 0; i < s.tools.size(); ++i) {
    const Tool& t = s.tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == hwnd) return static_cast<int>(i);
    } else if (t.owner == hwnd && PtInRect(&t.rect, client)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

UINT TextFormat(HWND tip, const TipState& s) {
  UINT format = DT_LEFT | DT_TOP;
  if (GetWindowLongA(tip, GWL_STYLE) & TTS_NOPREFIX) format |= DT_NOPREFIX;
  format |= s.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE;
  return format;
}

void Hide(HWND tip, TipState& s) {
  KillTimer(tip, kShowTimer);
  KillTimer(tip, kPopTimer);
  s.waiting = false;
  if (!s.showing) return;
  s.showing = false;
  ShowWindow(tip, SW_HIDE);
  if (s.hot >= 0 && s.hot < static_cast<int>(s.tools.size())) {
    NMHDR nm{};
    NotifyOwner(tip, s.tools[static_cast<size_t>(s.hot)], TTN_POP, nm);
  }
}

// Shows the hot tool's tip; `update` re-reads the text of a tip already shown, where it stands.
void Show(HWND tip, TipState& s, bool update = false) {
  s.waiting = false;
  if (s.hot < 0 || s.hot >= static_cast<int>(s.tools.size())) return;
  const size_t index = static_cast<size_t>(s.hot);
  std::string text = TextOf(tip, s.tools[index]);
  // The owner's answer may have changed the tools or ended the tip.
  if (!IsWindow(tip) || index >= s.tools.size()) return;
  if (text.empty()) {
    if (update) Hide(tip, s);
    return;
  }
  if (text.size() > kMaxText) text.resize(kMaxText);
  s.shown = std::move(text);
  RECT r{0, 0, s.maxWidth > 0 ? s.maxWidth : 0, 0};
  // Measured off screen: the hidden tip may have no surface yet.
  if (HDC hdc = CreateCompatibleDC(nullptr)) {
    HGDIOBJ old = SelectObject(hdc, s.font ? s.font : DefaultFont());
    DrawTextA(hdc, s.shown.c_str(), static_cast<int>(s.shown.size()), &r, TextFormat(tip, s) | DT_CALCRECT);
    SelectObject(hdc, old);
    DeleteDC(hdc);
  }
  const int width = (r.right - r.left) + 2 * (kMarginX + 1);
  const int height = (r.bottom - r.top) + 2 * (kMarginY + 1);
  const int x = std::clamp<int>(s.pointer.x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
  int y = s.pointer.y + kBelowPointer;
  if (y + height > GetSystemMetrics(SM_CYSCREEN)) y = std::max(0, s.pointer.y - height);
  if (update) {
    SetWindowPos(tip, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(tip, nullptr, TRUE);
    return;
  }
  NMHDR nm{};
  NotifyOwner(tip, s.tools[index], TTN_SHOW, nm);
  if (!IsWindow(tip)) return;
  s.showing = true;
  SetWindowPos(tip, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(tip, nullptr, TRUE);
  SetTimer(tip, kPopTimer, static_cast<UINT>(std::max(Delay(s, TTDT_AUTOPOP), 1)), nullptr);
}

void StartWaiting(HWND tip, TipState& s, int delay) {
  s.waiting = true;
  SetTimer(tip, kShowTimer, static_cast<UINT>(std::max(delay, 1)), nullptr);
}

void Relay(HWND tip, TipState& s, const MSG& m) {
  if (m.message < WM_MOUSEFIRST || m.message > WM_MOUSELAST) return;
  // A message of no window is over no tool.
  const POINT client = PointOf(m.lParam);
  int hit = -1;
  if (m.hwnd) {
    POINT screen = client;
    ClientToScreen(m.hwnd, &screen);
    s.pointer = screen;
    if (s.active) hit = ToolAt(s, m.hwnd, client);
  }
  if (hit >= 0 && !(GetWindowLongA(tip, GWL_STYLE) & TTS_ALWAYSTIP)) {
    // Without TTS_ALWAYSTIP only the active window's tools have tips.
    const Tool& t = s.tools[static_cast<size_t>(hit)];
    if (TopLevelOf(t.owner) != GetActiveWindow()) hit = -1;
  }
  if (m.message != WM_MOUSEMOVE) {
    // A press ends the tip; it comes back only after the pointer has left the tool.
    Hide(tip, s);
    s.hot = hit;
    s.blocked = hit >= 0;
    return;
  }
  if (hit == s.hot) {
    if (hit >= 0 && !s.showing && !s.waiting && !s.blocked) StartWaiting(tip, s, Delay(s, TTDT_INITIAL));
    return;
  }
  const bool wasShowing = s.showing;
  Hide(tip, s);
  s.hot = hit;
  s.blocked = false;
  if (hit >= 0) StartWaiting(tip, s, wasShowing ? Delay(s, TTDT_RESHOW) : Delay(s, TTDT_INITIAL));
}

void Paint(HWND tip, TipState& s) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(tip, &ps);
  if (!hdc) return;
  RECT r;
  GetClientRect(tip, &r);
  Fill(hdc, r, s.coloursSet[0] ? s.back : Sys(COLOR_INFOBK));
  const COLORREF frame = Sys(COLOR_WINDOWFRAME);
  Frame3d(hdc, r, frame, frame);
  InflateRect(&r, -(kMarginX + 1), -(kMarginY + 1));
  HGDIOBJ old = SelectObject(hdc, s.font ? s.font : DefaultFont());
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, s.coloursSet[1] ? s.ink : Sys(COLOR_INFOTEXT));
  DrawTextA(hdc, s.shown.c_str(), static_cast<int>(s.shown.size()), &r, TextFormat(tip, s));
  SelectObject(hdc, old);
  EndPaint(tip, &ps);
}

void FillInfo(const Tool& t, TOOLINFOA& out) {
  out.uFlags = t.flags;
  out.hwnd = t.owner;
  out.uId = t.id;
  out.rect = t.rect;
  out.hinst = t.hinst;
  if (out.cbSize >= TTTOOLINFOA_V2_SIZE) out.lParam = t.param;
}

}  // namespace

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<TipState>(hwnd);
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE: {
      MakeState<TipState>(hwnd);
      // A tip is a pop-up of its own whatever the creator asked, on top and out of the task bar.
      const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      // Disabled, so the pointer passes through it to the window beneath and it never takes activation.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((style & ~(WS_CHILD | WS_VISIBLE)) | WS_POPUP | WS_DISABLED));
      const DWORD ex = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
      SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_NCDESTROY:
      KillTimer(hwnd, kShowTimer);
      KillTimer(hwnd, kPopTimer);
      FreeState<TipState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // The pointer goes through to the window beneath.
      return HTTRANSPARENT;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_TIMER:
      if (wParam == kShowTimer) {
        KillTimer(hwnd, kShowTimer);
        Show(hwnd, *s);
      } else if (wParam == kPopTimer) {
        Hide(hwnd, *s);
        s->blocked = true;
      }
      return 0;
    case TTM_ACTIVATE:
      s->active = wParam != 0;
      if (!s->active) {
        Hide(hwnd, *s);
        s->hot = -1;
      }
      return 0;
    case TTM_SETDELAYTIME: {
      const int which = static_cast<int>(wParam);
      const int ms = static_cast<short>(LOWORD(lParam));
      if (which == TTDT_AUTOMATIC) {
        s->delays[TTDT_INITIAL] = ms;
        s->delays[TTDT_AUTOPOP] = s->delays[TTDT_RESHOW] = -1;
      } else if (which >= TTDT_RESHOW && which <= TTDT_INITIAL) {
        s->delays[which] = ms < 0 ? -1 : ms;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      return (wParam >= TTDT_RESHOW && wParam <= TTDT_INITIAL) ? Delay(*s, static_cast<int>(wParam)) : 0;
    case TTM_ADDTOOLA: {
      TOOLINFOA info;
      if (!ReadInfo(lParam, info)) return FALSE;
      Tool t;
      t.flags = info.uFlags;
      t.owner = info.hwnd;
      t.id = info.uId;
      t.rect = info.rect;
      t.param = info.cbSize >= TTTOOLINFOA_V2_SIZE ? info.lParam : 0;
      SetText(t, info.lpszText, info.hinst);
      // The same tool again replaces the first.
      const int at = FindTool(*s, t.owner, t.id);
      if (at >= 0)
        s->tools[static_cast<size_t>(at)] = std::move(t);
      else
        s->tools.push_back(std::move(t));
      return TRUE;
    }
    case TTM_DELTOOLA: {
      TOOLINFOA info;
      if (!ReadInfo(lParam, info)) return 0;
      const int at = FindTool(*s, info.hwnd, info.uId);
      if (at < 0) return 0;
      if (at == s->hot) {
        Hide(hwnd, *s);
        s->hot = -1;
      } else if (at < s->hot) {
        --s->hot;
      }
      s->tools.erase(s->tools.begin() + at);
      return 0;
    }
    case TTM_NEWTOOLRECTA:
    case TTM_UPDATETIPTEXTA: {
      TOOLINFOA info;
      if (!ReadInfo(lParam, info)) return 0;
      const int at = FindTool(*s, info.hwnd, info.uId);
      if (at < 0) return 0;
      Tool& t = s->tools[static_cast<size_t>(at)];
      if (msg == TTM_NEWTOOLRECTA) {
        t.rect = info.rect;
      } else {
        SetText(t, info.lpszText, info.hinst);
        if (at == s->hot && s->showing) Show(hwnd, *s, true);
      }
      return 0;
    }
    case TTM_RELAYEVENT:
      if (const auto* m = reinterpret_cast<const MSG*>(lParam)) Relay(hwnd, *s, *m);
      return 0;
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s->tools.size());
    case TTM_GETTEXTA: {
      auto* info = reinterpret_cast<TOOLINFOA*>(lParam);
      if (!info || info->cbSize < TTTOOLINFOA_V1_SIZE || !info->lpszText || wParam == 0) return 0;
      const int at = FindTool(*s, info->hwnd, info->uId);
      std::string text = at >= 0 ? TextOf(hwnd, s->tools[static_cast<size_t>(at)]) : std::string();
      const size_t n = std::min<size_t>(text.size(), wParam - 1);
      memcpy(info->lpszText, text.data(), n);
      info->lpszText[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case TTM_HITTESTA: {
      auto* info = reinterpret_cast<TTHITTESTINFOA*>(lParam);
      if (!info) return FALSE;
      const int at = ToolAt(*s, info->hwnd, info->pt);
      if (at < 0) return FALSE;
      if (info->ti.cbSize >= TTTOOLINFOA_V1_SIZE) FillInfo(s->tools[static_cast<size_t>(at)], info->ti);
      return TRUE;
    }
    case TTM_POP:
      Hide(hwnd, *s);
      return 0;
    case TTM_SETTIPBKCOLOR:
    case TTM_SETTIPTEXTCOLOR: {
      const int which = msg == TTM_SETTIPBKCOLOR ? 0 : 1;
      (which ? s->ink : s->back) = static_cast<COLORREF>(wParam);
      s->coloursSet[which] = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case TTM_GETTIPBKCOLOR:
      return s->coloursSet[0] ? s->back : Sys(COLOR_INFOBK);
    case TTM_GETTIPTEXTCOLOR:
      return s->coloursSet[1] ? s->ink : Sys(COLOR_INFOTEXT);
    case TTM_SETMAXTIPWIDTH: {
      const int old = s->maxWidth;
      s->maxWidth = static_cast<int>(static_cast<LONG>(lParam));
      return old;
    }
    case TTM_GETMAXTIPWIDTH:
      return s->maxWidth;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::cc
