/*
 * Shows a centred, topmost picture with version, processor and footer text, run by a thread of its
 * own. The CSplashScreen constructor copies the store's values, makes the ready event and starts
 * the thread; InitInstance then creates the window there and publishes its handle. HideSplash,
 * called from the owner's side, waits for the event, hides the window, posts the quit and waits
 * until the thread has ended. The texts are put together at each paint from resource strings,
 * which also supply font heights, some colours and the footer's rectangle.
 */
#include "splash_screen.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "face_text.h"
#include "shellbase/c8dib.h"
#include "shellbase/c8pal.h"
#include "gdi/gdi.h"
#include "gdi/text.h"
#include "kernel/sync.h"
#include "user/menus.h"
#include "user/userinput.h"
#include "modules/modules.h"
#include "modules/version.h"
#include "phone_app_helpers.h"
#include "shellbase/property_store.h"
#include "resources/resourceapi.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"

namespace {

constexpr UINT kProductName = 61001;  // the footer, and %3 of the short version line
constexpr UINT kProgramName = 61002;
constexpr UINT kPreRelease = 61003;
constexpr UINT kDebugBuild = 61004;
constexpr UINT kLongVersionTemplate = 61005;
constexpr UINT kShortVersionTemplate = 61215;
constexpr UINT kFooterRect = 61216;
constexpr UINT kFooterHeight = 61217;
constexpr UINT kFooterColor = 61218;
constexpr UINT kVersionHeight = 61219;
constexpr UINT kProcessorTemplate = 62223;
constexpr UINT kProcessorHeight = 62224;
constexpr UINT kProcessorColor = 62225;

constexpr DWORD kPreReleaseFlag = 0x2;
constexpr DWORD kDebugFlag = 0x1;

CString Text(HINSTANCE module, UINT id) {
  char buf[1024];
  return module && LoadStringA(module, id, buf, sizeof buf) > 0 ? CString(buf) : CString();
}

// A decimal number as the splash's strings hold it (blanks first, floating point, truncated), bounded.
int Number(const char* p, const char** next = nullptr) {
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  // Without a number, strtod leaves the end at the start of the text and returns 0, so callers
  // must move on by themselves.
  double v = std::strtod(p, &end);
  if (next) *next = end;
  // Written as a negation so that NaN, which fails both comparisons, also becomes 0. Values out of
  // range become 0 too and are not clamped: "40000" gives 0, "12.9" gives 12.
  if (!(v > -32768.0 && v < 32768.0)) v = 0;
  return static_cast<int>(v);
}

// The processor line: a template not trusted with the name gives the name alone.
CString ProcessorLine(const CString& templ, const CString& name) {
  const std::optional<std::string> line = FillOneString(templ.View(), name.View());
  return line ? CString(line->c_str()) : name;
}

HFONT GuiFont(int height) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
}

void DrawLines(HDC dc, const CString& text, int height, COLORREF color, RECT rect) {
  const HFONT font = GuiFont(height);
  const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, color);
  DrawTextA(dc, text, -1, &rect, DT_WORDBREAK | DT_NOCLIP);
  // The font must be out of the device context before it is deleted.
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
}

}  // namespace

// "%1" to "%9" insert arguments, "%%" gives one percent sign, and any other '%' is copied. A
// number beyond the list inserts nothing, and inserted text is not scanned again: "%1 %2%%%3" with
// "A" and "5" gives "A 5%".
CString FormatTemplate(LPCSTR templ, std::initializer_list<CString> args) {
  const std::vector<CString> list(args);
  CString out;
  for (const char* p = templ ? templ : ""; *p; ++p) {
    if (*p == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
      const size_t i = static_cast<size_t>(p[1] - '1');
      if (i < list.size()) out += list[i];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

CString SplashVersionLine(HINSTANCE resources, DWORD fileFlags, const CString& fileVersion) {
  if (fileFlags & kPreReleaseFlag) {
    return FormatTemplate(
        Text(resources, kLongVersionTemplate),
        {Text(resources, kPreRelease), (fileFlags & kDebugFlag) ? Text(resources, kDebugBuild) : CString(),
         Text(resources, kProgramName), fileVersion});
  }
  std::string version(static_cast<LPCSTR>(fileVersion));
  for (int cut = 0; cut < 2; ++cut) {
    const size_t dot = version.rfind('.');
    if (dot != std::string::npos) version.resize(dot);
  }
  return FormatTemplate(Text(resources, kShortVersionTemplate),
                        {Text(resources, kProgramName), CString(version.c_str()), Text(resources, kProductName)});
}

// --- the window ---

BEGIN_MESSAGE_MAP(CSplashWnd, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
END_MESSAGE_MAP()

CSplashWnd::CSplashWnd(HINSTANCE resources, const SplashText& text) : m_hResources(resources), m_text(text) {}

CSplashWnd::~CSplashWnd() {
  // Done here, while the picture, the palette and this class's handlers still exist for messages
  // sent during destruction.
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CSplashWnd::Create() {
  m_pPicture = std::make_unique<C8DIB>();
  char path[MAX_PATH] = {};
  bool loaded = false;
  if (m_hResources && GetModuleFileNameA(m_hResources, path, sizeof path) > 0) {
    std::string file(path);
    const size_t slash = file.rfind('\\');
    // Looks beside the resource module: "C:\App\res.dll" leads to "C:\App\cbss.mtd". The built-in
    // bitmap is used only if that file does not load.
    file = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "cbss.mtd";
    loaded = m_pPicture->LoadFromFile(file.c_str());
  }
  if (!loaded) loaded = m_hResources && m_pPicture->LoadFromResource(m_hResources, "IDB_SPLASH");
  if (!loaded) {
    m_pPicture.reset();
    return FALSE;
  }
  m_pPalette = std::make_unique<C8Pal>();
  if (m_pPalette->CreateFromDIB(m_pPicture.get())) {
    m_pPalette->MakeIdentity();
  } else {
    // A missing palette is tolerated: OnCreate then skips the mapping and OnPaint passes null to
    // Draw.
    m_pPalette.reset();
  }
  // Picture and palette must be ready by now, because OnCreate runs inside this call and uses
  // them. The size of 1 by 1 is provisional; OnCreate sets the real one.
  if (!CreateEx(0, AfxRegisterWndClass(0, LoadCursorA(nullptr, IDC_ARROW)), "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr))
    return FALSE;
  UpdateWindow();
  return TRUE;
}

int CSplashWnd::OnCreate(LPCREATESTRUCT) {
  if (m_pPalette) m_pPicture->MapToPalette(m_pPalette.get());
  const CRect picture = m_pPicture->GetRect();
  // Half the space left over goes on each side: a picture 440 wide on a screen 1024 wide starts at
  // 292.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - picture.Width()) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - picture.Height()) / 2;
  ::MoveWindow(m_hWnd, x, y, picture.Width(), picture.Height(), FALSE);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  ::UpdateWindow(m_hWnd);
  return 0;
}

void CSplashWnd::OnPaint() {
  CPaintDC dc(this);
  m_pPicture->Draw(&dc, m_pPalette.get(), 0, 0);
  PaintText(dc.GetSafeHdc());
}

void CSplashWnd::PaintText(HDC dc) {
  char program[MAX_PATH];
  // Version data comes from the running program and not from the resource module. If any of it is
  // missing, no text is drawn, not even the footer, and the picture stands alone.
  if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(program, &handle);
  if (size == 0) return;
  // The pointers that VerQueryValueA returns point into this block, so it must outlive their use.
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(program, handle, size, block.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  LPSTR version = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return;
  if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\FileVersion", reinterpret_cast<LPVOID*>(&version),
                      &length) ||
      !version)
    return;
  // Only flag bits that the mask marks as valid count: flags 3 with mask 1 leave the debug bit
  // alone, which gives the short line.
  const CString line = SplashVersionLine(m_hResources, fixed->dwFileFlags & fixed->dwFileFlagsMask, version);

  SetBkMode(dc, TRANSPARENT);
  if (m_text.lumaro) {
    CString text = ProcessorLine(Text(m_hResources, kProcessorTemplate), m_text.processorName);
    const int height = Number(Text(m_hResources, kProcessorHeight));
    const RECT box{140, 48, 435, 77};
    // DT_CALCRECT draws nothing but overwrites the rectangle, so it works on a copy and the box
    // stays whole for DrawLines.
    RECT measured = box;
    const HFONT font = GuiFont(height);
    const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    DrawTextA(dc, text, -1, &measured, DT_SINGLELINE | DT_CALCRECT);
    if (old) SelectObject(dc, old);
    if (font) DeleteObject(font);
    // A processor text 200 wide ends at 340, short of 435, and the version starts a new line. One
    // 300 wide would end at 440, so the version follows after blanks and word wrapping decides the
    // break.
    text += measured.right < box.right ? "\r\n" : "    ";
    text += line;
    DrawLines(dc, text, height, ParseSkinColor(Text(m_hResources, kProcessorColor)), box);
  } else {
    DrawLines(dc, line, Number(Text(m_hResources, kVersionHeight)), 0x02000000u, RECT{140, 48, 435, 62});
  }

  const CString footerRect = Text(m_hResources, kFooterRect);
  RECT footer{};
  const char* p = footerRect;
  LONG* sides[4] = {&footer.left, &footer.top, &footer.right, &footer.bottom};
  // Takes four numbers separated by commas as left, top, right and bottom, ignoring anything
  // between a number and its comma. Sides missing at the end become 0.
  for (LONG* side : sides) {
    *side = Number(p, &p);
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  DrawLines(dc, Text(m_hResources, kProductName), Number(Text(m_hResources, kFooterHeight)),
            ParseSkinColor(Text(m_hResources, kFooterColor)), footer);
}

// --- the thread ---

CSplashScreen::CSplashScreen(HINSTANCE resources) : m_hResources(resources) {
  m_bAutoDelete = FALSE;  // HideSplash waits for the thread, then the owner deletes the object
  if (const CPropertyStore* store = GetShellStore()) {
    m_text.lumaro = store->GetInt(shellid::kLumaro) != 0;
    if (LPCSTR name = store->GetString(shellid::kProcessorName)) m_text.processorName = name;
  }
  // Manual reset, so it stays set once signalled. It must exist before the thread starts, because
  // InitInstance sets it.
  m_hReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // If no thread started, nobody would set the event; marking the splash as ended keeps HideSplash
  // from waiting forever.
  if (!CreateThread()) m_bEnded = true;
}

CSplashScreen::~CSplashScreen() {
  // The thread uses both this object and the event, so it must have ended before the handle is
  // closed.
  HideSplash();
  if (m_hReady) CloseHandle(m_hReady);
}

BOOL CSplashScreen::InitInstance() {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
  SetEvent(m_hReady);
  m_pSplashWnd = new CSplashWnd(m_hResources, m_text);
  // If this fails, the thread still runs its message loop without a window until HideSplash posts
  // the quit.
  if (m_pSplashWnd->Create()) {
    m_pMainWnd = m_pSplashWnd;
    m_hSplash.store(m_pSplashWnd->GetSafeHwnd());
  }
  return TRUE;
}

int CSplashScreen::ExitInstance() {
  // The handle is withdrawn before the window is destroyed. The deletion belongs in this thread,
  // since Windows lets only the creating thread destroy a window.
  m_hSplash.store(nullptr);
  m_pMainWnd = nullptr;
  delete m_pSplashWnd;  // destroys the window
  m_pSplashWnd = nullptr;
  return CWinThread::ExitInstance();
}

void CSplashScreen::HideSplash() {
  if (m_bEnded) return;
  m_bEnded = true;
  // After this wait the thread has a message queue, so the quit below cannot be lost. The window
  // may not exist yet; the handle is then null and there is nothing to hide.
  WaitForSingleObject(m_hReady, INFINITE);
  if (HWND hwnd = m_hSplash.load()) ::ShowWindow(hwnd, SW_HIDE);
  PostThreadMessageA(m_nThreadID, WM_QUIT, 0, 0);
  // Once this returns, the thread no longer touches the object and the owner may delete it.
  WaitForSingleObject(m_hThread, INFINITE);
}
