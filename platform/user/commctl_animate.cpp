// The animation control: shows a clip's frames one after another on a window timer, a given number of
// times, and tells its parent when it starts and stops (ACN_START, ACN_STOP through WM_COMMAND).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/files.h"
#include "kernel/sync.h"
#include "resources/resourceapi.h"
#include "resources/restypes.h"
#include "user/commctl_avi.h"
#include "user/commctl_internal.h"

namespace qz::user::cc {
namespace {

using namespace qz::user::ctl;

constexpr UINT_PTR kFrameTimer = 0x5501;
// A clip file larger than this is refused before it is read.
constexpr DWORD kMaxClipFile = 64u << 20;

// One control's state, made at WM_NCCREATE and freed at WM_NCDESTROY. `first`, `last` and
// `repeats` are set by Play and matter only while `playing` is true; `frame` is what Paint shows,
// playing or not.
struct AnimState {
  std::unique_ptr<avi::Clip> clip;
  int frame = 0;
  int first = 0;
  int last = 0;
  int repeats = 0;  // left to play, -1 for ever
  bool playing = false;
};

// -1 without a clip, so a range check against it fails for every frame.
int LastFrame(const AnimState& s) { return s.clip ? static_cast<int>(s.clip->frames.size()) - 1 : -1; }

// `name` may be a string or an integer resource id. Returns false without touching `out` when the
// resource is missing.
bool ReadResource(HMODULE module, LPCSTR name, std::vector<uint8_t>& out) {
  HRSRC found = FindResourceA(module, name, "AVI");
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, found);
  if (!bytes) return false;
  out.assign(bytes, bytes + size);
  return true;
}

bool ReadClipFile(LPCSTR path, std::vector<uint8_t>& out) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  bool ok = false;
  if (high != 0 || size > kMaxClipFile) {
    SetLastError(ERROR_FILE_TOO_LARGE);
  } else {
    out.resize(size);
    DWORD got = 0;
    // A short read counts as failure, so a partly read file never reaches the parser. An empty
    // file succeeds here and is left for avi::Read to reject.
    ok = size == 0 || (ReadFile(file, out.data(), size, &got, nullptr) && got == size);
    out.resize(got);
  }
  CloseHandle(file);
  return ok;
}

// The timer goes even when nothing plays, but ACN_STOP is sent only if playback was on. `playing`
// is cleared before the parent hears of it, so a parent asking ACM_ISPLAYING from its handler gets
// FALSE.
void Stop(HWND hwnd, AnimState& s) {
  KillTimer(hwnd, kFrameTimer);
  if (!s.playing) return;
  s.playing = false;
  Notify(hwnd, ACN_STOP);
}

void Close(HWND hwnd, AnimState& s) {
  Stop(hwnd, s);
  s.clip.reset();
  s.frame = 0;
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Frame numbers are zero-based and inclusive, and 0xFFFF as `last` means the clip's end. For three
// frames `end` is 2, so 0 to 0xFFFF plays 0, 1, 2. A bad range is refused before the running
// playback is stopped.
BOOL Play(HWND hwnd, AnimState& s, int repeats, int first, int last) {
  if (!s.clip) return FALSE;
  const int end = LastFrame(s);
  if (last == 0xFFFF) last = end;
  if (first < 0 || first > end || last > end || first > last) return FALSE;
  Stop(hwnd, s);
  s.frame = first;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (first == last) return TRUE;  // a still: shown, not played
  s.first = first;
  s.last = last;
  // Any negative count means for ever, and 0 plays once.
  s.repeats = repeats < 0 ? -1 : std::max(repeats, 1);
  s.playing = true;
  Notify(hwnd, ACN_START);
  // The parent may stop the clip or destroy the control while handling ACN_START. IsWindow comes
  // first because `s` is freed along with the window.
  if (IsWindow(hwnd) && s.playing)
    SetTimer(hwnd, kFrameTimer, std::max<UINT>(s.clip->frameMs, USER_TIMER_MINIMUM), nullptr);
  return TRUE;
}

// `repeats` falls when the last frame's time is up. With repeats = 2 over frames 0 to 2 the first
// pass ends with 1 left and returns to 0; the second reaches 0 and stops.
void NextFrame(HWND hwnd, AnimState& s) {
  if (!s.playing) return;
  if (s.frame < s.last) {
    ++s.frame;
  } else if (s.repeats == -1 || --s.repeats > 0) {
    s.frame = s.first;
  } else {
    Stop(hwnd, s);  // the last frame stays
    return;
  }
  InvalidateRect(hwnd, nullptr, FALSE);
}

// The old clip is closed first, so a failed open leaves the control empty. A null name only closes
// and counts as success.
BOOL Open(HWND hwnd, AnimState& s, HINSTANCE module, LPCSTR name) {
  Close(hwnd, s);
  if (!name) return TRUE;
  if (!module) module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
  std::vector<uint8_t> bytes;
  // Resources are tried before files. An integer id is not a string pointer, so it must not reach
  // ReadClipFile.
  const bool found = ReadResource(module, name, bytes) || (!IS_INTRESOURCE(name) && ReadClipFile(name, bytes));
  if (!found) {
    // ReadClipFile's refusal of a large file keeps its own error; other failures to load become
    // ERROR_FILE_NOT_FOUND.
    if (GetLastError() != ERROR_FILE_TOO_LARGE) SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto clip = std::make_unique<avi::Clip>();
  if (avi::Read(bytes.data(), bytes.size(), *clip) != avi::Result::Ok) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const DWORD style = Style(hwnd);
  // Without ACS_CENTER the window takes the clip's size; with it the window keeps its size and
  // Paint centres the frame.
  if (!(style & ACS_CENTER)) {
    SetWindowPos(hwnd, nullptr, 0, 0, clip->width, clip->height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  s.clip = std::move(clip);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (style & ACS_AUTOPLAY) Play(hwnd, s, -1, 0, 0xFFFF);
  return TRUE;
}

// Only a solid brush has one colour to give; for others the background colour set in the device
// context stands in.
COLORREF BrushColour(HBRUSH brush, HDC hdc) {
  LOGBRUSH lb{};
  if (GetObjectA(brush, sizeof lb, &lb) == sizeof lb && lb.lbStyle == BS_SOLID) return lb.lbColor;
  return GetBkColor(hdc);
}

void Paint(HWND hwnd, AnimState& s) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORSTATIC);
  FillRect(hdc, &client, brush);
  if (s.clip && s.frame >= 0 && s.frame <= LastFrame(s)) {
    const avi::Clip& c = *s.clip;
    // BITMAPINFO declares room for a single colour, so this struct lays the full 256-entry table
    // right after the header.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[256];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = c.width;
    info.header.biHeight = c.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biClrUsed = static_cast<DWORD>(c.colours);
    memcpy(info.colours, c.palette.data(), sizeof info.colours);
    const std::vector<uint8_t>& pixels = c.frames[static_cast<size_t>(s.frame)];
    // Frames are stored bottom row first, so the top-left pixel starts the last row, at (height -
    // 1) * stride. Changing that palette entry recolours each pixel that uses the index, and only
    // in this local copy.
    if (Style(hwnd) & ACS_TRANSPARENT) {
      // The colour of the first frame's top-left pixel is the clip's background: the parent's shows there.
      const uint8_t key = c.frames.front()[static_cast<size_t>(c.height - 1) * static_cast<size_t>(c.stride)];
      const COLORREF back = BrushColour(brush, hdc);
      info.colours[key] = RGBQUAD{GetBValue(back), GetGValue(back), GetRValue(back), 0};
    }
    int x = 0, y = 0;
    if (Style(hwnd) & ACS_CENTER) {
      x = (client.right - c.width) / 2;
      y = (client.bottom - c.height) / 2;
    }
    SetDIBitsToDevice(hdc, x, y, static_cast<DWORD>(c.width), static_cast<DWORD>(c.height), 0, 0, 0,
                      static_cast<UINT>(c.height), pixels.data(), reinterpret_cast<const BITMAPINFO*>(&info),
                      DIB_RGB_COLORS);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT AnimateProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<AnimState>(hwnd);
  // Messages can arrive before WM_NCCREATE has made the state and after WM_NCDESTROY has freed it;
  // they get default handling.
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<AnimState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
      // The timer is killed directly and not through Stop, so the parent gets no ACN_STOP from
      // here.
      KillTimer(hwnd, kFrameTimer);
      FreeState<AnimState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    // Paint fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // Mouse input passes through to the window beneath.
      return HTTRANSPARENT;
    case WM_TIMER:
      if (wParam == kFrameTimer) NextFrame(hwnd, *s);
      return 0;
    case ACM_OPENA:
      return Open(hwnd, *s, reinterpret_cast<HINSTANCE>(wParam), reinterpret_cast<LPCSTR>(lParam));
    case ACM_PLAY:
      // A repeat count of -1 must survive the trip through the unsigned WPARAM, hence the signed
      // casts.
      return Play(hwnd, *s, static_cast<int>(static_cast<INT_PTR>(wParam)), LOWORD(lParam), HIWORD(lParam));
    case ACM_STOP:
      Stop(hwnd, *s);
      return TRUE;
    case ACM_ISPLAYING:
      return s->playing;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::cc
