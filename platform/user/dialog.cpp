// The dialog manager: dialogs from templates, the default dialog procedure, modal loops and the
// keyboard interface of IsDialogMessage.
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/codepage.h"
#include "resources/resourceapi.h"
#include "user/controls_internal.h"
#include "user/dlgtemplate.h"

namespace qz::user {
namespace {

// Builds dialogs from templates, runs modal ones and supplies default behaviour and keyboard
// handling. Both creation routes meet in CreateFromTemplate, which makes the window, registers its
// DialogState, creates the controls and then sends WM_INITDIALOG. RunModal pumps messages through
// IsDialogMessageA until EndDialog sets the ended flag, and then destroys the window. DefDlgProcA
// asks the dialog procedure first and acts itself only when that returns 0. The states sit in a
// locked map keyed by window and are shared pointers, so a caller can go on reading one after
// WM_NCDESTROY has removed it.
constexpr int kBaseX = 6;
// A dialog unit is a quarter of kBaseX across and an eighth of kBaseY down: 40 by 16 units make 60
// by 26 pixels.
constexpr int kBaseY = 13;

// What the dialog manager keeps about a dialog beyond its extra bytes.
struct DialogState {
  HFONT font = nullptr;
  // True only for a font made by MakeFont. The stock font and fonts received through WM_SETFONT
  // belong to others and must not be deleted.
  bool ownsFont = false;
  bool modal = false;
  // Set by EndDialog; RunModal tests it before each wait for a message.
  bool ended = false;
  INT_PTR result = 0;
  int defId = 0;  // 0: the first BS_DEFPUSHBUTTON, if any
  // May name a window that has since been destroyed, so it is checked with IsWindow and IsChild
  // before the focus goes back to it.
  HWND savedFocus = nullptr;
};

// Guards the map alone and is held just for a lookup, insert or erase. Sending a message under it
// would deadlock as soon as a handler reached FindDialog.
std::mutex& DialogsLock() {
  static std::mutex m;
  return m;
}
std::map<HWND, std::shared_ptr<DialogState>>& Dialogs() {
  static std::map<HWND, std::shared_ptr<DialogState>> d;
  return d;
}
// Gives null for a window that CreateFromTemplate did not register, which includes a dialog still
// inside CreateWindowExA and one past WM_NCDESTROY.
std::shared_ptr<DialogState> FindDialog(HWND hwnd) {
  std::lock_guard<std::mutex> lock(DialogsLock());
  auto it = Dialogs().find(hwnd);
  return it == Dialogs().end() ? nullptr : it->second;
}

int Round(int v, int num, int den) {
  const long long p = static_cast<long long>(v) * num;
  // Rounds halves away from zero: 5 units across is 30 / 4 = 7.5 and gives 8, and -5 gives -8. The
  // product is 64-bit so it cannot overflow, and the clamp leaves room to add two results in an
  // int.
  const long long r = (p >= 0 ? p + den / 2 : p - den / 2) / den;
  return static_cast<int>(std::clamp<long long>(r, -32768LL * 4, 32767LL * 4));
}
RECT MapUnits(int x, int y, int cx, int cy) {
  const int left = Round(x, kBaseX, 4);
  const int top = Round(y, kBaseY, 8);
  // The size is rounded on its own, so it does not change with the position: x = 1 and cx = 1 give
  // left 2 and right 4.
  return RECT{left, top, left + Round(cx, kBaseX, 4), top + Round(cy, kBaseY, 8)};
}

LRESULT DlgCode(HWND hwnd, const MSG* msg) {
  if (!hwnd) return 0;
  // Passing the message lets a control answer for that one key; a null message asks what kind of
  // control it is.
  return SendMessageA(hwnd, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

// By the control's own styles, so it holds before the dialog shows.
bool Usable(HWND hwnd) {
  const DWORD style = ctl::Style(hwnd);
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// A snapshot in stacking order, so a handler that reorders windows during a loop does not upset
// the walk.
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

// The child of the dialog that holds `hwnd` (itself when it is one).
HWND DirectChild(HWND dialog, HWND hwnd) {
  while (hwnd && GetParent(hwnd) != dialog) hwnd = GetParent(hwnd);
  // Null when the window is not inside the dialog at all.
  return hwnd;
}

HWND DefaultButtonOf(HWND dialog, const DialogState* s) {
  // A recorded id wins even if no control has it now; the result is then null, with no search by
  // button style.
  if (s && s->defId) return GetDlgItem(dialog, s->defId);
  for (HWND c : Children(dialog)) {
    if (DlgCode(c, nullptr) & DLGC_DEFPUSHBUTTON) return c;
  }
  return nullptr;
}

void SetDefaultLook(HWND button, bool isDefault) {
  const LRESULT code = DlgCode(button, nullptr);
  if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) return;
  const DWORD style = ctl::Style(button);
  // The type bits are about to be replaced, and an owner-drawn button would lose its own drawing.
  if ((style & BS_TYPEMASK) == BS_OWNERDRAW) return;
  const DWORD type = isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
  SendMessageA(button, BM_SETSTYLE, (style & ~BS_TYPEMASK) | type, TRUE);
}

void FocusControl(HWND dialog, HWND control) {
  if (!control) return;
  // Edit-like controls get all their text selected, so typing replaces it.
  if (DlgCode(control, nullptr) & DLGC_HASSETSEL) SendMessageA(control, EM_SETSEL, 0, -1);
  SetFocus(control);
  if (auto s = FindDialog(dialog)) s->savedFocus = control;
}

// Press the button `id` as the keyboard does: nothing when it is there but disabled.
void PressId(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // A missing button still sends the command, with a null handle, so Escape reaches the dialog
  // procedure as IDCANCEL even in a dialog with no such button.
  if (button && !IsWindowEnabled(button)) return;
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

HFONT MakeFont(const DialogTemplateInfo& t) {
  if (!t.hasFont) return nullptr;
  // Points at 96 dots per inch.
  const int height = -Round(t.pointSize, 96, 72);
  const LONG weight = t.extended && t.weight ? t.weight : FW_NORMAL;
  return CreateFontA(height, 0, 0, 0, weight, t.italic, FALSE, FALSE, t.extended ? t.charset : DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     t.face.c_str());
}

HWND CreateFromTemplate(HINSTANCE instance, const void* bytes, size_t size, HWND owner, DLGPROC proc, LPARAM param,
                        bool modal) {
  // The window classes must exist before the dialog and its controls are created.
  EnsureSystemClasses();
  DialogTemplateInfo t;
  if (!ParseDialogTemplate(bytes, size, t)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  DWORD style = t.style;
  DWORD exStyle = t.exStyle;
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  if (style & DS_CONTROL) {
    // A dialog meant to sit inside another becomes a plain child, without caption or popup style.
    style = (style & ~(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD;
    exStyle |= WS_EX_CONTROLPARENT;
  }
  const bool child = (style & WS_CHILD) != 0;
  // A modal dialog is owned by its owner window, not contained in it, so it cannot be a child.
  if (modal) style &= ~WS_CHILD;
  const bool visible = (style & WS_VISIBLE) != 0;
  // Showing waits until WM_INITDIALOG has run, so the user does not see the dialog being filled
  // in.
  style &= ~WS_VISIBLE;

  RECT r = MapUnits(t.x, t.y, t.cx, t.cy);
  RECT frame{0, 0, r.right - r.left, r.bottom - r.top};
  // The template gives the client size. The adjusted left and top come out as zero or negative,
  // and adding them below puts the client area, not the frame, at the template's position.
  AdjustWindowRectEx(&frame, style, t.menu.present, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = r.left + frame.left;
  int y = r.top + frame.top;
  if (style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  } else if (!child && owner && !(style & DS_ABSALIGN)) {
    // Positions are relative to the owner's client area.
    POINT o{0, 0};
    ClientToScreen(owner, &o);
    x += o.x;
    y += o.y;
  }
  // A window that starts off screen is moved onto it.
  if (!child) {
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires: a
    // dialog 1100 wide on a 1024 screen gets x = 0.
    x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
    y = std::clamp(y, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
  }

  // The system's dialog class, used unless the template names another. A class ordinal that has no
  // name fails the whole creation.
  std::string className = "#32770";
  if (t.windowClass.present) {
    if (t.windowClass.isOrdinal) {
      const char* n = PredefinedClassName(t.windowClass.ordinal);
      if (!n) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
      }
      className = n;
    } else {
      className = t.windowClass.text;
    }
  }

  auto state = std::make_shared<DialogState>();
  state->modal = modal;
  state->font = MakeFont(t);
  state->ownsFont = state->font != nullptr;
  if (!state->font) state->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));

  HWND dlg = CreateWindowExA(exStyle, className.c_str(), t.title.c_str(), style, x, y, width, height, owner, nullptr,
                             instance, reinterpret_cast<LPVOID>(param));
  if (!dlg) {
    // The state is not in the map yet, so WM_NCDESTROY could not have released this font.
    if (state->ownsFont) DeleteObject(state->font);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(DialogsLock());
    Dialogs()[dlg] = state;
  }
  // Set only now, so the dialog procedure does not see the messages sent during CreateWindowExA.
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  // DefDlgProcA finds the same font already in the state and so keeps ownership of it.
  if (t.hasFont) SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);

  for (const TemplateItem& item : t.items) {
    std::string cls;
    if (item.windowClass.isOrdinal) {
      const char* n = PredefinedClassName(item.windowClass.ordinal);
      // A control with an unknown class ordinal is left out; the rest of the dialog is still
      // built.
      if (!n) continue;
      cls = n;
    } else {
      cls = item.windowClass.text;
    }
    std::string text;
    if (item.title.isOrdinal) {
      // A resource id (an icon or a bitmap for a static): passed as "#id".
      text = "#";
      text += std::to_string(item.title.ordinal);
    } else {
      text = item.title.text;
    }
    const RECT cr = MapUnits(item.x, item.y, item.cx, item.cy);
    // The control sees its creation data (size word first) as its creation parameter.
    std::vector<BYTE> data;
    if (!item.creationData.empty()) {
      // The leading size counts the data alone: 4 bytes of data make a 6-byte block that starts
      // with 4. The block lasts for this pass of the loop, so the control must copy what it needs
      // while being created.
      const WORD n = static_cast<WORD>(item.creationData.size());
      data.resize(sizeof(WORD));
      memcpy(data.data(), &n, sizeof(WORD));
      data.insert(data.end(), item.creationData.begin(), item.creationData.end());
    }
    // Ids in the older template form are 16 bits wide; the extended form uses all 32.
    const DWORD id = t.extended ? item.id : static_cast<WORD>(item.id);
    HWND c = CreateWindowExA(item.exStyle | WS_EX_NOPARENTNOTIFY, cls.c_str(), text.c_str(), item.style | WS_CHILD,
                             cr.left, cr.top, cr.right - cr.left, cr.bottom - cr.top, dlg,
                             reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), instance,
                             data.empty() ? nullptr : data.data());
    if (!c) {
      if (style & DS_NOFAILCREATE) continue;
      // Read before DestroyWindow, which may overwrite it. The destruction also sends
      // WM_NCDESTROY, which drops the state and its font.
      const DWORD error = GetLastError();
      DestroyWindow(dlg);
      SetLastError(error ? error : ERROR_INVALID_DATA);
      return nullptr;
    }
    // Controls stack in template order, which is the tab order.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
  }
  // Fixes the default button by id now that the controls exist; from here on DefaultButtonOf goes
  // by the id.
  if (HWND def = DefaultButtonOf(dlg, nullptr)) state->defId = GetDlgCtrlID(def);

  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  const LRESULT focusIt = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The dialog procedure may have destroyed the dialog during WM_INITDIALOG.
  if (!IsWindow(dlg)) return nullptr;
  if (focusIt && first && IsWindow(first)) FocusControl(dlg, first);
  // A modal dialog ended during WM_INITDIALOG is not shown at all.
  if (visible && !(modal && state->ended)) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    UpdateWindow(dlg);
  }
  if (t.style & DS_SETFOREGROUND) SetForegroundWindow(dlg);
  return dlg;
}

const void* FindTemplate(HINSTANCE instance, LPCSTR name, size_t& size) {
  HRSRC r = FindResourceA(instance, name, RT_DIALOG);
  if (!r) return nullptr;
  HGLOBAL g = LoadResource(instance, r);
  const void* p = g ? LockResource(g) : nullptr;
  // The size is set even if the pointer came out null, so callers have to test the pointer.
  size = SizeofResource(instance, r);
  return p;
}

INT_PTR RunModal(HINSTANCE instance, const void* bytes, size_t size, HWND owner, DLGPROC proc, LPARAM param) {
  // The owner is a top-level window: a child's root.
  while (owner && (ctl::Style(owner) & WS_CHILD)) owner = GetParent(owner);
  HWND dlg = CreateFromTemplate(instance, bytes, size, owner, proc, param, true);
  if (!dlg) return -1;
  // Holding this pointer keeps the result readable if the window is destroyed inside the loop and
  // its map entry goes.
  auto state = FindDialog(dlg);
  const bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  // Without this, a template lacking WS_VISIBLE would leave the owner disabled with nothing on
  // screen to answer.
  if (!state->ended && !IsWindowVisible(dlg)) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    UpdateWindow(dlg);
  }
  bool quit = false;
  WPARAM quitCode = 0;
  while (!state->ended && IsWindow(dlg)) {
    MSG msg;
    // No window filter, so the thread's other windows keep getting their messages. The result is 0
    // for WM_QUIT and negative for an error.
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quitCode = msg.wParam;
      break;
    }
    if (got < 0) break;
    // IsDialogMessageA dispatches what it accepts, so dispatching here as well would deliver the
    // message twice.
    if (!IsDialogMessageA(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (disabled) EnableWindow(owner, TRUE);
  // An ended dialog's result comes first, even when WM_QUIT arrived; a quit alone gives 0. An
  // error, or a window destroyed without EndDialog, gives -1.
  const INT_PTR result = state->ended ? state->result : (quit ? 0 : -1);
  if (IsWindow(dlg)) {
    // The owner gets the activation back before the dialog goes, so it never passes to another window.
    if (owner && GetActiveWindow() == dlg) SetActiveWindow(owner);
    DestroyWindow(dlg);
  }
  // This loop used up the WM_QUIT, so it is posted again for the loop outside.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return result;
}

// Messages whose answer is the dialog procedure's return value itself rather than DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
  switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace ctl {
LRESULT DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcA(hwnd, msg, wParam, lParam);
}
}  // namespace ctl

}  // namespace qz::user

using namespace qz::user;

LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc) {
    // Cleared before each call, so a procedure that returns TRUE without setting a result answers
    // 0 and not the value of an earlier message.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, msg, wParam, lParam);
    // The procedure may have destroyed the dialog, and its extra bytes can then no longer be read.
    if (!IsWindow(dialog)) return handled;
    if (handled) return AnswersDirectly(msg) ? handled : GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
  }
  auto state = FindDialog(dialog);
  switch (msg) {
    case WM_INITDIALOG:
      return 0;
    case WM_CLOSE:
      PressId(dialog, IDCANCEL);
      return 0;
    case DM_GETDEFID: {
      HWND def = DefaultButtonOf(dialog, state.get());
      if (!def) return 0;
      // The flag in the high word marks a real id in the low word; a plain 0 means there is no
      // default button.
      return MAKELONG(GetDlgCtrlID(def), DC_HASDEFID);
    }
    case DM_SETDEFID: {
      if (!state) return FALSE;
      // The old button has to be found before defId changes, because DefaultButtonOf goes by
      // defId.
      if (HWND old = DefaultButtonOf(dialog, state.get())) SetDefaultLook(old, false);
      state->defId = static_cast<int>(wParam);
      if (HWND now = GetDlgItem(dialog, state->defId)) SetDefaultLook(now, true);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      HWND target;
      // With the low word set, wParam is the control itself; otherwise wParam only picks the
      // direction, nonzero for backwards.
      if (LOWORD(lParam)) {
        target = reinterpret_cast<HWND>(wParam);
      } else {
        target = GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      }
      if (target && IsChild(dialog, target)) FocusControl(dialog, target);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND f = GetFocus();
        // Remembers the control so that the next activation or WM_SETFOCUS can return to it.
        if (state && f && IsChild(dialog, f)) state->savedFocus = f;
      } else if (!HIWORD(wParam)) {
        // The focus is already on a control of this dialog and stays there.
        if (HWND f = GetFocus(); f && IsChild(dialog, f)) return 0;
        HWND back = state ? state->savedFocus : nullptr;
        if (!back || !IsWindow(back) || !IsChild(dialog, back)) back = GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (back) {
          SetFocus(back);
        } else {
          // With no control to take it, the dialog keeps the focus; the WM_SETFOCUS this causes
          // finds no target either and stops.
          SetFocus(dialog);
        }
      }
      return 0;
    case WM_SETFOCUS: {
      HWND back = state ? state->savedFocus : nullptr;
      if (!back || !IsWindow(back) || !IsChild(dialog, back)) back = GetNextDlgTabItem(dialog, nullptr, FALSE);
      if (back) SetFocus(back);
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state ? state->font : nullptr);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn here, but BeginPaint validates the window; without it WM_PAINT would keep
      // coming back.
      if (BeginPaint(dialog, &ps)) EndPaint(dialog, &ps);
      return 0;
    }
    case WM_SETFONT:
      // Being sent the font it already has changes nothing, ownership included. A different one
      // replaces it as a borrowed font, and the old font is deleted if it was owned.
      if (state && reinterpret_cast<HFONT>(wParam) != state->font) {
        if (state->ownsFont) DeleteObject(state->font);
        state->font = reinterpret_cast<HFONT>(wParam);
        state->ownsFont = false;
      }
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(ctl::DefaultControlColours(reinterpret_cast<HDC>(wParam), msg));
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dialog, &r);
      auto* hdc = reinterpret_cast<HDC>(wParam);
      // Sent to the dialog itself, so the dialog procedure can choose the background brush. An
      // answer that is not a brush is replaced by the button face colour.
      auto brush =
          reinterpret_cast<HBRUSH>(SendMessageA(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
      if (!brush || GetObjectType(brush) != OBJ_BRUSH) brush = GetSysColorBrush(COLOR_BTNFACE);
      FillRect(hdc, &r, brush);
      return 1;
    }
    case WM_NCDESTROY: {
      // Takes the state out of the map under the lock and deletes the font after releasing it.
      // Erasing the entry also keeps a reused window handle from finding this state.
      std::shared_ptr<DialogState> gone;
      {
        std::lock_guard<std::mutex> lock(DialogsLock());
        auto it = Dialogs().find(dialog);
        if (it != Dialogs().end()) {
          gone = it->second;
          Dialogs().erase(it);
        }
      }
      if (gone && gone->ownsFont) {
        DeleteObject(gone->font);
        // RunModal may still hold this state, so the flag must not claim a font that is gone.
        gone->ownsFont = false;
      }
      return DefWindowProcA(dialog, msg, wParam, lParam);
    }
    default:
      return DefWindowProcA(dialog, msg, wParam, lParam);
  }
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dlgTemplate, HWND owner, DLGPROC proc,
                                LPARAM initParam) {
  // A template in memory comes without a length, so the parser gets the largest permitted size as
  // its limit.
  return CreateFromTemplate(instance, dlgTemplate, kMaxDialogTemplateBytes, owner, proc, initParam, false);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam) {
  size_t size = 0;
  const void* t = FindTemplate(instance, templateName, size);
  if (!t) return nullptr;
  return CreateFromTemplate(instance, t, size, owner, proc, initParam, false);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dlgTemplate, HWND owner, DLGPROC proc,
                                LPARAM initParam) {
  return RunModal(instance, dlgTemplate, kMaxDialogTemplateBytes, owner, proc, initParam);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam) {
  size_t size = 0;
  const void* t = FindTemplate(instance, templateName, size);
  // The same answer as a dialog that could not be created.
  if (!t) return -1;
  return RunModal(instance, t, size, owner, proc, initParam);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto state = FindDialog(dialog);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only marks the dialog. A modal one is destroyed by RunModal once the current handler returns;
  // a modeless one is just hidden and still has to be destroyed by its user.
  state->ended = true;
  state->result = result;
  if (state->modal) {
    // Re-enable the owner first so hiding the dialog can hand it the activation.
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner) EnableWindow(owner, TRUE);
  }
  ShowWindow(dialog, SW_HIDE);
  // Wakes a modal loop waiting in GetMessage.
  PostMessageA(dialog, WM_NULL, 0, 0);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!rect || !FindDialog(dialog)) {
    SetLastError(rect ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT r = MapUnits(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  rect->left = r.left;
  rect->top = r.top;
  // Rounded from the original edge, not taken from the mapped width: edges 1 and 2 become 2 and 3,
  // while left plus width would give 4. The right and bottom are still in dialog units up to here.
  rect->right = Round(rect->right, kBaseX, 4);
  rect->bottom = Round(rect->bottom, kBaseY, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() { return MAKELONG(kBaseX, kBaseY); }

HWND GetDlgItem(HWND dialog, int id) {
  // Looks at direct children only, and the first match in stacking order wins when several share
  // an id.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(c) == id) return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID)); }

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // A missing control still leaves the caller a terminated, empty string.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  const int n = GetWindowTextA(c, buffer, size);
  return n < 0 ? 0 : static_cast<UINT>(n);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest text, -2147483648, takes 12 bytes with its terminator.
  char text[16];
  if (isSigned) {
    snprintf(text, sizeof text, "%d", static_cast<int>(value));
  } else {
    snprintf(text, sizeof text, "%u", value);
  }
  return SetDlgItemTextA(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  // Set first so that each early return below reports failure; a returned 0 alone does not tell an
  // error from the number 0.
  if (translated) *translated = FALSE;
  char text[64];
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  const int n = GetWindowTextA(c, text, sizeof text);
  // 63 characters fill the buffer, so text that long may have been cut and is refused.
  if (n <= 0 || n >= static_cast<int>(sizeof text) - 1) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  // Takes one sign at most; the digit test below then refuses "-" and "--5". In unsigned mode any
  // sign fails there.
  if (isSigned && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Tested after each digit, so the 64-bit total cannot overflow: 4294967296 is refused at its
    // last digit.
    if (v > 0xFFFFFFFFull) return 0;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return 0;
  if (isSigned) {
    // The negative side reaches one further: -2147483648 passes and 2147483648 does not. An
    // accepted -5 is returned as 0xFFFFFFFB.
    if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(negative ? -static_cast<long long>(v) : static_cast<long long>(v));
  }
  if (translated) *translated = TRUE;
  return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  // Accepts the range with its ends in either order.
  if (firstId > lastId) std::swap(firstId, lastId);
  bool found = false;
  for (HWND c : Children(dialog)) {
    const int id = GetDlgCtrlID(c);
    if (id < firstId || id > lastId) continue;
    // Every child with an id in the range gets the message, whatever its class, so the range
    // should hold only the radio buttons of one group.
    SendMessageA(c, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    found = found || id == checkId;
  }
  return found ? TRUE : FALSE;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all = Children(dialog);
  if (all.empty()) return nullptr;
  const size_t n = all.size();
  // A window nested inside a control counts as that control.
  control = DirectChild(dialog, control);
  size_t start;
  auto it = std::find(all.begin(), all.end(), control);
  if (it == all.end()) {
    start = previous ? 0 : n - 1;  // so the first step lands on the last or the first
  } else {
    start = static_cast<size_t>(it - all.begin());
  }
  for (size_t step = 1; step <= n; ++step) {
    // Adding n * 2 keeps the unsigned sum from going below zero: with n = 3 and start = 0, one
    // step back is (0 + 6 - 1) % 3 = 2. The last step comes back to the start itself.
    const size_t i = previous ? (start + n * 2 - step) % n : (start + step) % n;
    HWND c = all[i];
    if ((ctl::Style(c) & WS_TABSTOP) && Usable(c)) return c;
  }
  // No usable tab stop was found, so the focus has nowhere to move; this is null when the search
  // began outside the dialog.
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all = Children(dialog);
  control = DirectChild(dialog, control);
  auto it = std::find(all.begin(), all.end(), control);
  if (it == all.end()) return GetNextDlgTabItem(dialog, nullptr, FALSE);
  // The group runs from the nearest WS_GROUP at or before the control to the window before the next one.
  size_t first = static_cast<size_t>(it - all.begin());
  while (first > 0 && !(ctl::Style(all[first]) & WS_GROUP)) --first;
  // One past the end of the group. With six children and WS_GROUP on 0 and 3, control 4 gives
  // first 3, last 6, count 3 and at 1.
  size_t last = static_cast<size_t>(it - all.begin()) + 1;
  while (last < all.size() && !(ctl::Style(all[last]) & WS_GROUP)) ++last;
  const size_t count = last - first;
  const size_t at = static_cast<size_t>(it - all.begin()) - first;
  for (size_t step = 1; step <= count; ++step) {
    const size_t i = previous ? (at + count * 2 - step) % count : (at + step) % count;
    HWND c = all[first + i];
    // WS_TABSTOP is not asked for, because arrow keys must also reach group members that Tab
    // skips.
    if (Usable(c)) return c;
  }
  return control;
}

namespace {

// The control whose text marks `c` with '&' (code page 1252 letters fold).
HWND MnemonicOwner(HWND dialog, char c) {
  const unsigned char want = qz::FoldCp1252(static_cast<unsigned char>(c));
  for (HWND child : Children(dialog)) {
    if (!Usable(child)) continue;
    const DWORD style = ctl::Style(child);
    const LRESULT code = DlgCode(child, nullptr);
    // Such a label shows '&' as a plain character. The style bit has this meaning for statics
    // only, hence the class test with it.
    if ((code & DLGC_STATIC) && (style & SS_NOPREFIX) && !(code & DLGC_BUTTON)) continue;
    if (!(code & (DLGC_STATIC | DLGC_BUTTON))) continue;
    const std::string text = ctl::WindowText(child);
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      // A doubled '&' is a literal one: in "Save && &Exit" the pair is skipped and E is the
      // mnemonic. Only the first single '&' counts.
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      if (qz::FoldCp1252(static_cast<unsigned char>(text[i + 1])) == want) return child;
      break;
    }
  }
  return nullptr;
}

// A label passes the focus on to the control after it; a button is pressed.
bool GoToMnemonic(HWND dialog, char c) {
  HWND owner = MnemonicOwner(dialog, c);
  if (!owner) return false;
  const LRESULT code = DlgCode(owner, nullptr);
  if (!(code & DLGC_BUTTON)) {
    // The label's own position is the starting point, so this finds the next tab stop after it,
    // wrapping round at the end.
    HWND next = GetNextDlgTabItem(dialog, owner, FALSE);
    if (next) SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    return true;
  }
  // The focus moves first, so the button already has it when its click is handled.
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(owner), TRUE);
  SendMessageA(owner, BM_CLICK, 0, 0);
  return true;
}

}  // namespace

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
  // FALSE means the message is not for this dialog and the caller must dispatch it. TRUE means it
  // was dealt with or dispatched here.
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  // Asks the window the message is addressed to and shows it the message, so it can claim this key
  // for itself.
  const LRESULT code = DlgCode(msg->hwnd, msg);
  // Alt+letter anywhere, a bare letter where the focus takes no characters.
  if ((msg->message == WM_SYSCHAR || (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)))) &&
      msg->wParam > ' ' && GoToMnemonic(dialog, static_cast<char>(msg->wParam))) {
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && !(code & DLGC_WANTMESSAGE)) {
    HWND focus = GetFocus();
    switch (msg->wParam) {
      case VK_TAB:
        // Leaves the switch, so the key is dispatched to the control below like an ordinary
        // message.
        if (code & DLGC_WANTTAB) break;
        if (HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0)) {
          SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
        }
        return TRUE;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (code & DLGC_WANTARROWS) break;
        const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
        HWND next = GetNextDlgGroupItem(dialog, focus, back);
        // A group with no other usable member returns the same control, and then nothing is sent.
        if (next && next != DirectChild(dialog, focus)) {
          SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
          // Moving onto a radio button checks it, as clicking would.
          if ((DlgCode(next, nullptr) & DLGC_RADIOBUTTON) && (ctl::Style(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            SendMessageA(next, BM_CLICK, 0, 0);
          }
        }
        return TRUE;
      }
      case VK_RETURN: {
        const LRESULT focusCode = DlgCode(focus, nullptr);
        // A focused push button takes Enter ahead of the dialog's default button. If it is
        // disabled the key is used up without a command.
        if (focus && IsChild(dialog, focus) && (focusCode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
          if (IsWindowEnabled(focus)) {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                         reinterpret_cast<LPARAM>(focus));
          }
          return TRUE;
        }
        const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
        // Falls back to IDOK when the dialog reports no default button.
        PressId(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
        return TRUE;
      }
      case VK_ESCAPE:
        PressId(dialog, IDCANCEL);
        return TRUE;
      default:
        break;
    }
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}
