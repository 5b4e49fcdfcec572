/*
 * Paints the picture and text that belong to one of twenty call states, scaled to the window's
 * width. SetState looks the state up in a table and loads fonts, texts and pictures, and Draw
 * later lays them out according to the row's Look. A change of size runs SetState again, because
 * the resources depend on the width, and a timer flips the phase that makes some texts blink.
 * RenderStateBitmap sends a temporary window through the same steps to get a state's image without
 * showing it.
 */
#include "call_state_wnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "face_text.h"
#include "phone_app_helpers.h"
#include "shellbase/memorydc.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/tooltip_helper.h"
#include "win32.h"

namespace {

constexpr UINT_PTR kBlinkTimer = 1;
constexpr UINT kBlinkMs = 500;
// Windows narrower than this use the small fonts and pictures; the large idle picture starts at
// kLargeWidth.
constexpr int kMediumWidth = 176;
constexpr int kLargeWidth = 352;
// Below this width the plain, caller and logo-missing texts are left out and the background stands
// alone.
constexpr int kTextWidth = 128;
constexpr int kTwoLineWidth = 160;
constexpr int kBottomGap = 5;
constexpr int kFallbackHeight = 12;

// Font heights, the overlay's template and colour.
constexpr UINT kSecondFont = 61630;
constexpr UINT kSmallMainFont = 61631;
constexpr UINT kMediumMainFont = 61632;
constexpr UINT kSmallCaptionFont = 61633;
constexpr UINT kMediumCaptionFont = 61634;
constexpr UINT kOverlayFont = 62228;
constexpr UINT kOverlayColour = 62229;
constexpr UINT kOverlayTemplate = 62231;

const COLORREF kBlue = PALETTERGB(0, 0, 0x7F);
const COLORREF kPauseBlue = PALETTERGB(0, 0, 0x60);
const COLORREF kWhite = PALETTERGB(0xFF, 0xFF, 0xFF);
const COLORREF kBlack = PALETTERGB(0, 0, 0);

// The layouts Draw can choose from; several states share one and differ in their texts and
// pictures.
enum class Look { kText, kPicture, kBlinking, kSecondAndBlinking, kTwoLines, kPauseOrText, kLogo, kCaller };

// One state's resources and layout. A null picture or a zero text id loads nothing, so what the
// previous state loaded stays in the member. "KEEP" matches neither picture word and therefore
// leaves the current picture for the blinking text to be drawn over.
struct StateRow {
  const char* picture;  // "CONNECTING" takes the size word; "IDLE" the idle picture of the width
  UINT main;
  UINT second;
  Look look;
};

// States 1 to 20.
constexpr StateRow kStates[] = {
    {nullptr, 61601, 0, Look::kText},
    {nullptr, 61602, 0, Look::kText},
    {"IDLE", 0, 0, Look::kPicture},
    {"CONNECTING", 61603, 0, Look::kBlinking},
    {"CONNECTING", 61604, 0, Look::kBlinking},
    {nullptr, 61618, 61619, Look::kTwoLines},
    {nullptr, 61618, 61620, Look::kTwoLines},
    {nullptr, 61605, 0, Look::kText},
    {"CONNECTING", 61606, 61607, Look::kSecondAndBlinking},
    {nullptr, 61608, 0, Look::kText},
    {nullptr, 61609, 0, Look::kPauseOrText},
    {nullptr, 61610, 0, Look::kText},
    {nullptr, 0, 0, Look::kLogo},
    {nullptr, 62227, 0, Look::kText},
    {nullptr, 61613, 0, Look::kText},
    {nullptr, 61614, 0, Look::kText},
    {nullptr, 61615, 0, Look::kText},
    {nullptr, 61616, 0, Look::kText},
    {nullptr, 61621, 0, Look::kCaller},
    {"KEEP", 61623, 0, Look::kBlinking},
};
constexpr UINT kLogoMissingText = 61617;

// State n is at index n - 1. Clamping keeps the index inside the table, so 0 would give the first
// row and 25 the last.
const StateRow& Row(int state) { return kStates[std::clamp(state, 1, 20) - 1]; }

// These are the states whose rows have one of the two blinking looks; a change to the table must
// be repeated here.
bool Blinks(int state) { return state == 4 || state == 5 || state == 9 || state == 20; }

CString ResourceText(UINT id) {
  char text[1024] = "";
  // A missing string leaves the buffer empty, and LoadStringA cuts a longer one to fit with its
  // terminator.
  if (HINSTANCE module = AfxGetResourceHandle()) LoadStringA(module, id, text, sizeof text);
  return CString(text);
}

std::unique_ptr<CFont> FontFrom(UINT id) {
  // The height comes from a string resource, with kFallbackHeight passed for the parser to fall
  // back on. The returned pointer owns the font and may be null, which Draw allows for.
  return std::unique_ptr<CFont>(CreateGuiFont(ParseFontHeight(ResourceText(id), kFallbackHeight)));
}

std::string ShellText(WORD id) {
  CPropertyStore* store = GetShellStore();
  LPCSTR text = store ? store->GetString(id) : nullptr;
  return text ? text : "";
}

int ShellInt(WORD id) {
  CPropertyStore* store = GetShellStore();
  return store ? store->GetInt(id) : 0;
}

}  // namespace

std::string CallerText(const std::string& main, const std::string& name, const std::string& number,
                       const std::string& misc) {
  // The misc text takes the place of the number when there is one. Main "Call", name "Desk" and
  // number "12" give three lines; with misc "Private" the last line is "Private" instead of "12".
  // Empty parts add no blank lines.
  const std::string& other = misc.empty() ? number : misc;
  std::string text = main;
  std::string who = name.empty() ? other : other.empty() ? name : name + "\r\n" + other;
  if (!who.empty()) text += "\r\n" + who;
  return text;
}

CCallStateWnd::CCallStateWnd() {
  // The popup is created without WS_VISIBLE, so it stays hidden until it is shown. WM_CREATE has
  // started the timer and loaded the second font by the time SetState runs.
  CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), "", WS_POPUP, 0, 0, 128, 96, nullptr, nullptr);
  SetState(3);
}

CCallStateWnd::~CCallStateWnd() {
  // The window is destroyed here, not in the base class, because its last messages still reach
  // this class's WindowProc and need its members.
  if (m_hWnd) {
    if (m_nBlinkTimer) KillTimer(kBlinkTimer);
    DestroyWindow();
  }
}

void CCallStateWnd::LoadText(CString& into, UINT id) {
  // Id 0 leaves the old text in place, so a layout must not draw a text that its row does not
  // name.
  if (id) into = ResourceText(id);
}

void CCallStateWnd::LoadPicture(const char* name) {
  // After a failed load the old picture is freed, so that it cannot appear under a new state;
  // DrawPicture then paints plain blue.
  if (!m_picture.LoadFromResource(AfxGetResourceHandle(), name)) m_picture.Free();
}

void CCallStateWnd::SetState(int state) {
  // An unknown state is ignored and the current one stays on display.
  if (state < 1 || state > 20) return;
  m_nState = state;
  m_pMainFont.reset();
  m_pCaptionFont.reset();
  m_pOverlayFont.reset();
  CRect client;
  if (m_hWnd) GetClientRect(&client);
  const bool small = client.Width() < kMediumWidth;
  m_pMainFont = FontFrom(small ? kSmallMainFont : kMediumMainFont);
  m_pCaptionFont = FontFrom(small ? kSmallCaptionFont : kMediumCaptionFont);
  m_pOverlayFont = FontFrom(kOverlayFont);
  m_nSizeClass = small ? 3 : 7;
  const char* sizeWord = small ? "SMALL" : "MEDIUM";

  const StateRow& row = Row(state);
  LoadText(m_mainText, row.main);
  LoadText(m_secondText, row.second);
  if (row.picture && std::strcmp(row.picture, "IDLE") == 0) {
    // A width of 175 takes the small picture, 176 to 351 the medium one, and 352 or more the large
    // one.
    const char* idle = small                          ? "IDB_STATE_IDLE_SMALL"
                       : client.Width() < kLargeWidth ? "IDB_STATE_IDLE_MEDIUM"
                                                      : "IDB_STATE_IDLE_LARGE";
    LoadPicture(idle);
  } else if (row.picture && std::strcmp(row.picture, "CONNECTING") == 0) {
    LoadPicture((std::string("IDB_STATE_CONNECTING_") + sizeWord).c_str());
  }
  if (row.look == Look::kLogo) {
    m_bLogoLoaded = FALSE;
    // The logo file is tried only when the shell property is 1. In all other cases, and when
    // loading fails, the replacement text is loaded, since the row itself names none.
    if (ShellInt(shellid::kShowGetCameraItem) == 1) {
      const std::string path = ShellText(shellid::kInstallDirectory) + "\\" + (small ? "ussm.mtd" : "usmd.mtd");
      m_bLogoLoaded = m_picture.LoadFromFile(path.c_str());
    }
    if (!m_bLogoLoaded) LoadText(m_mainText, kLogoMissingText);
  }
  // Phase 0 is the one in which text is visible. The timer does not flip it in states that do not
  // blink, so a leftover 1 would hide their text for good.
  m_nBlinkPhase = 0;
  if (m_hWnd) {
    Invalidate(FALSE);
    UpdateWindow();
  }
}

CRect CCallStateWnd::Measure(CDC& dc, const CString& text, const CRect& client, UINT format) {
  // DrawText wraps to the width it is given and reports the height needed. It can also change the
  // width, so the result goes back to the full client width to keep the text centred in the
  // window.
  CRect box(0, 0, client.Width(), 0);
  dc.DrawText(text, &box, format | DT_CALCRECT);
  return CRect(0, 0, client.Width(), box.Height());
}

void CCallStateWnd::DrawShadowed(CDC& dc, const CString& text, CRect box, UINT format) {
  dc.SetTextColor(kBlack);
  // Black copies offset by 1, 2 and 3 pixels form the shadow; the white text comes last and covers
  // them.
  for (int d = 1; d <= 3; ++d) {
    CRect shadow = box;
    shadow.OffsetRect(d, d);
    dc.DrawText(text, &shadow, format);
  }
  dc.SetTextColor(kWhite);
  dc.DrawText(text, &box, format);
}

void CCallStateWnd::DrawPicture(CDC& dc, const CRect& client) {
  COLORREF fill = kBlue;
  if (m_picture.IsLoaded()) {
    if (const BYTE* first = std::as_const(m_picture).GetPixelAddress(0, 0); first && m_picture.GetInfo()) {
      // The first pixel's byte serves as an index into the colour table, so this relies on
      // pictures with one byte per pixel. Its colour fills the margins, which then blend with the
      // picture's edge.
      const RGBQUAD q = m_picture.GetInfo()->bmiColors[*first];
      fill = PALETTERGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  }
  dc.FillSolidRect(&client, fill);
  if (!m_picture.IsLoaded()) return;
  // A picture 160 wide in a client 200 wide starts at 20. One larger than the client starts at 0
  // and loses its right or bottom part.
  const int x = std::max(0, (client.Width() - m_picture.GetWidth()) / 2);
  const int y = std::max(0, (client.Height() - m_picture.GetHeight()) / 2);
  m_picture.Draw(&dc, m_pPalette, x, y);
}

void CCallStateWnd::DrawPause(CDC& dc, const CRect& client) {
  dc.FillSolidRect(&client, kPauseBlue);
  const int w = client.Width(), h = client.Height();
  // Two bars in a 100 x 100 space stretched to the window.
  for (const RECT& bar : {RECT{38, 28, 48, 78}, RECT{61, 31, 71, 81}}) {
    // In a 176 x 144 window the first bar runs from 66 to 84 across and from 40 to 112 down.
    CRect r(bar.left * w / 100, bar.top * h / 100, bar.right * w / 100, bar.bottom * h / 100);
    dc.FillSolidRect(&r, kWhite);
  }
}

// Draws into whatever context it is given, so painting and RenderStateBitmap share it. Every
// layout fills the whole client first, because the background is not erased elsewhere.
void CCallStateWnd::Draw(CDC& dc, const CRect& client) {
  const int w = client.Width(), h = client.Height();
  const UINT format = DT_WORDBREAK | DT_CENTER;
  dc.SetBkMode(TRANSPARENT);
  CFont* old = nullptr;
  auto use = [&](const std::unique_ptr<CFont>& font) {
    if (font) {
      CFont* was = dc.SelectObject(font.get());
      // Only the font found at the start is remembered, however many are selected afterwards, so
      // that the end can restore it. A null font leaves the current one selected.
      if (!old) old = was;
    }
  };
  auto bottomText = [&](const CString& text, int bottom) {
    // Measuring uses the font selected at that moment, so use() must be called before either of
    // these box helpers.
    CRect box = Measure(dc, text, client, format);
    box.OffsetRect(0, bottom - box.Height());
    return box;
  };
  auto centredText = [&](const CString& text) {
    CRect box = Measure(dc, text, client, format);
    box.OffsetRect(0, (h - box.Height()) / 2);
    return box;
  };
  const Look look = Row(m_nState).look;
  switch (look) {
    case Look::kPicture:
      DrawPicture(dc, client);
      if (m_nState == 3 && ShellInt(shellid::kLumaro) != 0 && w >= kMediumWidth) {
        use(m_pOverlayFont);
        const CString templ = ResourceText(kOverlayTemplate);
        const std::string name = ShellText(shellid::kProcessorName);
        CRect one(0, 0, 0, 0);
        const std::string plain = OverlayLine(templ.View(), name, false);
        dc.DrawText(plain.c_str(), static_cast<int>(plain.size()), &one, DT_SINGLELINE | DT_CALCRECT);
        // The plain line is measured first, and the flag asks OverlayLine for its other form when
        // the line is too wide. In a window 176 wide the limit is 132.
        const CString text(OverlayLine(templ.View(), name, one.Width() > w - 44).c_str());
        CRect box = Measure(dc, text, client, format);
        // Half the text's height is left free below it: a text 30 high in a client 144 high starts
        // at 99.
        box.OffsetRect(0, h - box.Height() - box.Height() / 2);
        dc.SetTextColor(ParseSkinColor(ResourceText(kOverlayColour)));
        dc.DrawText(text, &box, format);
      }
      break;
    case Look::kBlinking:
      DrawPicture(dc, client);
      use(m_pMainFont);
      // In phase 1 the text is skipped and just the picture is painted, which makes the blink.
      if (m_nBlinkPhase == 0) DrawShadowed(dc, m_mainText, bottomText(m_mainText, h - kBottomGap), format);
      break;
    case Look::kSecondAndBlinking: {
      DrawPicture(dc, client);
      use(m_pSecondFont);
      // The second text is measured first because the main text above ends at its top edge. It is
      // drawn in both phases, so nothing moves while the main text blinks.
      const CRect second = bottomText(m_secondText, h - kBottomGap);
      CRect drawn = second;
      dc.SetTextColor(kWhite);
      dc.DrawText(m_secondText, &drawn, format);
      use(m_pMainFont);
      if (m_nBlinkPhase == 0) DrawShadowed(dc, m_mainText, bottomText(m_mainText, second.top), format);
      break;
    }
    case Look::kTwoLines: {
      dc.FillSolidRect(&client, kBlue);
      use(m_pMainFont);
      if (w >= kTwoLineWidth) DrawShadowed(dc, m_mainText, centredText(m_mainText), format);
      use(m_pSecondFont);
      // With too little width for both texts, the main one is dropped and the second takes the
      // centre.
      CRect box = w >= kTwoLineWidth ? bottomText(m_secondText, h - kBottomGap) : centredText(m_secondText);
      dc.SetTextColor(kWhite);
      dc.DrawText(m_secondText, &box, format);
      break;
    }
    case Look::kPauseOrText:
      // A narrow window shows the pause bars; a wider one falls through to the plain text layout.
      if (w < kTextWidth) {
        DrawPause(dc, client);
        break;
      }
      [[fallthrough]];
    case Look::kText:
    default:
      dc.FillSolidRect(&client, kBlue);
      use(m_pMainFont);
      if (m_nBlinkPhase == 0 && w >= kTextWidth) DrawShadowed(dc, m_mainText, centredText(m_mainText), format);
      break;
    case Look::kLogo:
      // The logo is drawn when the window is at least as large in one direction, and may then be
      // cropped in the other. A window smaller both ways gets the pause bars.
      if (m_bLogoLoaded && (w >= m_picture.GetWidth() || h >= m_picture.GetHeight())) {
        DrawPicture(dc, client);
      } else if (m_bLogoLoaded) {
        DrawPause(dc, client);
      } else {
        dc.FillSolidRect(&client, kBlue);
        use(m_pMainFont);
        if (w >= kTextWidth) DrawShadowed(dc, m_mainText, centredText(m_mainText), format);
      }
      break;
    case Look::kCaller: {
      dc.FillSolidRect(&client, kBlue);
      // The caller's details are read from the shell store at each paint, so a change there
      // appears with the next repaint.
      const CString text(CallerText(std::string(m_mainText.View()), ShellText(shellid::kCallerIDName),
                                    ShellText(shellid::kCallerIDNumber), ShellText(shellid::kCallerIDMisc))
                             .c_str());
      use(m_pCaptionFont);
      if (w >= kTextWidth) DrawShadowed(dc, text, centredText(text), format);
      break;
    }
  }
  // The context must not keep one of this window's fonts, because SetState deletes them and GDI
  // does not delete a font that is still selected.
  if (old) dc.SelectObject(old);
}

// Returns the state's image as 24-bit rows, bottom row first, in memory from malloc that the
// caller must release with free. On an empty size, a null header or any failed step the result is
// null and the header is left untouched.
BYTE* CCallStateWnd::RenderStateBitmap(int state, int left, int top, int right, int bottom, BITMAPINFOHEADER* header) {
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0 || !header) return nullptr;
  CCallStateWnd temp;
  if (!temp.m_hWnd) return nullptr;
  temp.SetPalette(m_pPalette);
  // The size is set before the state, since SetState chooses fonts and pictures by the client
  // width. The popup has no border, so its client area is exactly w by h.
  temp.SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  temp.SetState(state);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = memory ? ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  BYTE* out = nullptr;
  if (bitmap && bits) {
    HGDIOBJ was = ::SelectObject(memory, bitmap);
    CDC dc;
    dc.Attach(memory);
    temp.Draw(dc, CRect(0, 0, w, h));
    // Detaching keeps the CDC from deleting the memory context, which is still needed to deselect
    // the bitmap and is deleted further down.
    dc.Detach();
    ::SelectObject(memory, was);
    // Every 24-bit row is padded to four bytes.
    const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    // A width of 5 needs 15 bytes of pixels and gets a row of 16. The copy is needed because the
    // section's own bits vanish with the bitmap.
    out = static_cast<BYTE*>(std::malloc(row * static_cast<size_t>(h)));
    if (out) std::memcpy(out, bits, row * static_cast<size_t>(h));
  }
  if (bitmap) ::DeleteObject(bitmap);
  if (memory) ::DeleteDC(memory);
  if (!out) return nullptr;
  *header = BITMAPINFOHEADER{};
  header->biSize = 40;
  header->biWidth = w;
  header->biHeight = h;
  header->biPlanes = 1;
  header->biBitCount = 24;
  return out;
}

LRESULT CCallStateWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      m_nBlinkTimer = ::SetTimer(m_hWnd, kBlinkTimer, kBlinkMs, nullptr);
      // This font does not depend on the width, so it is loaded once here and SetState leaves it
      // alone.
      m_pSecondFont = FontFrom(kSecondFont);
      return r;
    }
    case WM_SIZE: {
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      // Setting the same state again picks the fonts and pictures for the new width, and also
      // restarts the blink with the text visible.
      SetState(m_nState);
      return r;
    }
    case WM_ERASEBKGND:
      // Nothing is erased here, as Draw covers the whole client; erasing first would cause
      // flicker.
      return 0;
    case WM_PAINT: {
      CPaintDC paint(this);
      // Declared after the paint context, the memory context is destroyed before it, while its
      // target still exists.
      CMemoryDC dc(&paint, m_pPalette);
      CRect client;
      GetClientRect(&client);
      Draw(dc, client);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kBlinkTimer && Blinks(m_nState)) {
        // The phase flips every 500 ms, so a full blink takes one second. In other states the
        // timer message goes to the base class.
        m_nBlinkPhase ^= 1;
        Invalidate(FALSE);
        return 0;
      }
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
