// The module's dialog templates made into real dialogs by the platform's dialog manager: each one
// opens, every control the template names is there, and every label, button and box shows its whole
// text in the dialog's font (no clipped or overlapping text).
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32.h"

namespace {

// Turns "/a/b.dll" into "Z:\a\b.dll", so it expects an absolute path on a system that maps drive
// Z: to the Unix root.
std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

// TRUE for WM_INITDIALOG lets the dialog manager set the default focus; FALSE for other messages
// leaves them to its default handling.
INT_PTR QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A listing that cannot be opened yields an empty result, not an error; the count at the end of
// the test catches that.
std::vector<UINT> ListedDialogs() {
  std::ifstream in(QZRESEN_IDS);
  std::vector<UINT> out;
  std::string kind, type, name, rest;
  while (in >> kind) {
    if (kind == "res") {
      in >> type >> name;
      // Type 5 is RT_DIALOG. Entries written "name:TEXT" are left out because std::stoul would
      // throw on them.
      if (type == "5" && !name.starts_with("name:")) out.push_back(static_cast<UINT>(std::stoul(name)));
    }
    // Drops the rest of the line, so the next read of kind starts at a line's first word whatever
    // this entry held.
    std::getline(in, rest);
  }
  return out;
}

struct Child {
  HWND hwnd;
  std::string cls, text;
  LONG style;
  int id;
  RECT rect;  // in the dialog's client coordinates
};

// Callback for EnumChildWindows: p carries the address of the caller's vector, and returning TRUE
// keeps the enumeration going.
BOOL Collect(HWND child, LPARAM p) {
  auto* out = reinterpret_cast<std::vector<Child>*>(p);
  char cls[64] = {}, text[512] = {};
  GetClassNameA(child, cls, sizeof cls);
  GetWindowTextA(child, text, sizeof text);
  RECT r;
  GetWindowRect(child, &r);
  POINT a{r.left, r.top}, b{r.right, r.bottom};
  ScreenToClient(GetParent(child), &a);
  ScreenToClient(GetParent(child), &b);
  r = {a.x, a.y, b.x, b.y};
  out->push_back({child, cls, text, GetWindowLongA(child, GWL_STYLE), GetDlgCtrlID(child), r});
  return TRUE;
}

// Windows class names ignore case, so a template's "BUTTON" must match "Button". The casts keep
// negative char values out of std::tolower, where they are undefined.
bool Same(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

TEST(ProgramDialogs, EveryTemplateOpensAndShowsItsWholeTexts) {
  // Registers the common control classes; a template naming an unregistered class would fail to
  // open.
  InitCommonControls();
  HMODULE module = LoadLibraryA(WindowsPath(QZRESEN_FILE).c_str());
  ASSERT_NE(module, nullptr);
  HWND owner = CreateWindowExA(0, "#32770", "owner", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  int opened = 0;
  for (UINT id : ListedDialogs()) {
    // The main dialog's template is its layout in pixels, laid out by its own code.
    if (id == 260) continue;
    SCOPED_TRACE("dialog " + std::to_string(id));
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    // The dialog manager needs a template on a DWORD boundary, so the bytes are copied into DWORD
    // storage rounded up: 10 bytes take 3 elements.
    std::vector<DWORD> aligned((SizeofResource(module, found) + 3) / 4);
    std::memcpy(aligned.data(), bytes, SizeofResource(module, found));
    HWND dlg = CreateDialogIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(aligned.data()), owner,
                                          QuietDialogProc, 0);
    ASSERT_NE(dlg, nullptr) << "does not open";
    ++opened;
    std::vector<Child> children;
    EnumChildWindows(dlg, Collect, reinterpret_cast<LPARAM>(&children));
    EXPECT_FALSE(children.empty());
    RECT client;
    GetClientRect(dlg, &client);
    HDC dc = GetDC(dlg);
    // A fresh DC holds the system font; without the dialog's own font the measurements below would
    // not match what the controls draw.
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dlg, WM_GETFONT, 0, 0)));
    for (const Child& c : children) {
      SCOPED_TRACE("item " + std::to_string(c.id) + " \"" + c.text + "\"");
      EXPECT_GE(c.rect.left, client.left);
      EXPECT_GE(c.rect.top, client.top);
      EXPECT_LE(c.rect.right, client.right);
      EXPECT_LE(c.rect.bottom, client.bottom);
      if (c.text.empty() || c.text.find('%') != std::string::npos) continue;
      const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
      RECT need{0, 0, 0, 0};
      if (Same(c.cls, "Static")) {
        // The low five bits are the static control's type; 0, 1 and 2 are left-aligned, centred
        // and right-aligned text.
        const LONG type = c.style & 0x1F;
        if (type > 2) continue;  // frames, pictures, owner-drawn
        need.right = w;
        // DT_CALCRECT measures without drawing. Lines break at the width set above and the height
        // grows, but a single word wider than the control widens the rectangle, which the first
        // check catches.
        DrawTextA(dc, c.text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK);
        EXPECT_LE(need.right - need.left, w) << "text too wide";
        EXPECT_LE(need.bottom - need.top, h) << "text wraps to more lines than fit";
      } else if (Same(c.cls, "Button")) {
        const LONG type = c.style & 0xF;
        if (type == 0xB) continue;  // owner-drawn
        DrawTextA(dc, c.text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
        // Check boxes and radio buttons put their box before the text; group boxes their frame.
        const int extra = (type >= 2 && type <= 6) || type == 9 ? 18 : type == 7 ? 10 : 6;
        // A caption 50 pixels wide needs 68 in a check box, 60 in a group box and 56 in a push
        // button.
        EXPECT_LE(need.right - need.left + extra, w) << "caption does not fit";
        EXPECT_LE(need.bottom - need.top, h) << "caption too tall";
      }
    }
    // The dialog's font must leave the DC before the DC is released.
    SelectObject(dc, oldFont);
    ReleaseDC(dlg, dc);
    DestroyWindow(dlg);
  }
  // Keeps an empty or badly read listing from passing with no dialog tested.
  EXPECT_GT(opened, 40);
  DestroyWindow(owner);
  FreeLibrary(module);
}

}  // namespace
