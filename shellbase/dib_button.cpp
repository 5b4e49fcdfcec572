/*
 * Draws dialog buttons from a strip of pictures and keeps their check, flash and disabled states
 * itself. SubclassDlgItem must come first: it attaches the window, loads the strip and caption
 * styles and sizes the window to one frame. Messages then pass PreTranslateMessage, which filters
 * those of a disabled button and flips the check, and WindowProc, which handles focus and the
 * flash tick. DrawItem picks the frame, caption style and tip text from m_bEnabled, m_bChecked and
 * m_nFlashPhase. The menu button adds a popup on top of this.
 */
#include "shellbase/dib_button.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/winapp.h"
#include "shellbase/memorydc.h"
#include "resources/resourceapi.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

constexpr UINT kFlashTimer = 1;
constexpr DWORD kHelpBase = 0x81040000u;
// This high byte makes GDI match the colour to the nearest entry of the DC's logical palette.
constexpr COLORREF kPaletteRelative = 0x02000000u;

// Field values are held to this range, so no text of the resource module can overflow a number.
constexpr double kMaxField = 32767;

// Repaints at once.
void Repaint(HWND hwnd, BOOL erase) {
  ::InvalidateRect(hwnd, nullptr, erase);
  ::UpdateWindow(hwnd);
}

CString LoadText(HINSTANCE module, UINT id) {
  char buffer[1024];
  const int n = ::LoadStringA(module, id, buffer, sizeof buffer);
  return n > 0 ? CString(buffer, n) : CString();
}

struct Columns {
  int columns, rows;
  bool checkable;
};
// The first four columns hold draw states 1 to 4, and a checkable layout has four more for the
// checked button. A second row holds the other flash phase. Layout 1 takes the default.
Columns LayoutOf(int layout) {
  switch (layout) {
    case 2:
      return {8, 1, true};
    case 3:
      return {4, 2, false};
    case 4:
      return {8, 2, true};
    default:
      return {4, 1, false};
  }
}

}  // namespace

// Caption styles.

CCaptionStyle::CCaptionStyle()
    : m_face("Arial"),
      m_nNormalHeight(16),
      m_nPressedHeight(16),
      m_rcNormal(0, 0, 64, 32),
      m_rcPressed(2, 2, 64, 32),
      m_colours{kPaletteRelative, kPaletteRelative, kPaletteRelative, kPaletteRelative | 0x808080u} {}

CCaptionStyle::~CCaptionStyle() {
  delete m_pNormalFont;
  delete m_pPressedFont;
}

// Field 0 is the face; 1 to 5 are the normal height, top, left, bottom and right; 6 to 10 are the
// same for the pressed caption; 11 to 22 are four red, green, blue triples. CRect takes left
// before top, hence the crossed indices below.
void CCaptionStyle::Parse(const CString& text) {
  // Fields end at commas; each starts after its leading blanks.
  const std::string all(static_cast<LPCSTR>(text));
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    while (pos < all.size() && (all[pos] == ' ' || all[pos] == '\t')) ++pos;
    const size_t comma = all.find(',', pos);
    fields.push_back(all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // A missing field keeps the old value, while an empty or non-numeric one reads as 0. "12.9"
  // gives 12 and "1e9" is held at 32767.
  auto number = [&](size_t i, int fallback) {
    if (i >= fields.size()) return fallback;
    double v = std::strtod(fields[i].c_str(), nullptr);
    if (!std::isfinite(v)) v = 0;
    return static_cast<int>(std::clamp(std::trunc(v), -kMaxField, kMaxField));
  };
  if (!fields.empty()) m_face = fields[0].c_str();
  m_nNormalHeight = number(1, m_nNormalHeight);
  m_rcNormal = CRect(number(3, m_rcNormal.left), number(2, m_rcNormal.top), number(5, m_rcNormal.right),
                     number(4, m_rcNormal.bottom));
  m_nPressedHeight = number(6, m_nPressedHeight);
  m_rcPressed = CRect(number(8, m_rcPressed.left), number(7, m_rcPressed.top), number(10, m_rcPressed.right),
                      number(9, m_rcPressed.bottom));
  // Triples follow the draw states: normal, focused, pressed, disabled. A triple whose red is
  // missing ends the loop; a missing green or blue keeps its old part.
  for (size_t c = 0; c < 4; ++c) {
    const size_t at = 11 + 3 * c;
    if (at >= fields.size()) break;
    const COLORREF old = m_colours[c];
    const int r = std::clamp(number(at, GetRValue(old)), 0, 255);
    const int g = std::clamp(number(at + 1, GetGValue(old)), 0, 255);
    const int b = std::clamp(number(at + 2, GetBValue(old)), 0, 255);
    m_colours[c] =
        kPaletteRelative + static_cast<COLORREF>(b) * 65536 + static_cast<COLORREF>(g) * 256 + static_cast<COLORREF>(r);
  }
}

BOOL CCaptionStyle::Load(UINT id, HINSTANCE module) {
  const CString text = LoadText(module ? module : AfxGetResourceHandle(), id);
  // Without text the present settings stay. The fonts are made in either case, so DrawCaption has
  // them.
  if (!text.IsEmpty()) Parse(text);
  MakeFonts();
  return TRUE;
}

void CCaptionStyle::MakeFonts() {
  LOGFONTA lf{};
  ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  const std::string face(static_cast<LPCSTR>(m_face));
  std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), '\0');
  // At most 31 characters go into the zeroed array, so the name stays terminated.
  std::copy_n(face.c_str(), std::min(face.size(), sizeof lf.lfFaceName - 1), lf.lfFaceName);
  lf.lfWidth = 0;
  lf.lfWeight = FW_BOLD;
  lf.lfQuality = PROOF_QUALITY;
  delete m_pNormalFont;
  delete m_pPressedFont;
  m_pNormalFont = new CFont;
  m_pPressedFont = new CFont;
  lf.lfHeight = m_nNormalHeight;
  m_pNormalFont->CreateFontIndirect(&lf);
  lf.lfHeight = m_nPressedHeight;
  m_pPressedFont->CreateFontIndirect(&lf);
}

void CCaptionStyle::DrawCaption(CDC* dc, LPCSTR text, int state) {
  if (!dc || !text) return;
  const int index = std::clamp(state, 1, 4) - 1;
  const bool pressed = state == 3;
  CFont* font = pressed ? m_pPressedFont : m_pNormalFont;
  CRect rect = pressed ? m_rcPressed : m_rcNormal;
  const COLORREF oldColour = dc->SetTextColor(m_colours[index]);
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  CFont* oldFont = font && font->m_hObject ? dc->SelectObject(font) : nullptr;
  dc->DrawText(text, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The style owns its fonts and deletes them, so the DC must not keep one selected.
  if (oldFont) dc->SelectObject(oldFont);
  dc->SetBkMode(oldMode);
  dc->SetTextColor(oldColour);
}

// Bitmap buttons.

IMPLEMENT_DYNAMIC(CDIBButton, CButton)

CDIBButton::CDIBButton() = default;
CDIBButton::~CDIBButton() = default;

// A 512 by 64 strip in layout 4 has frames of 64 by 32.
CSize CDIBButton::GetFrameSize() const {
  const Columns c = LayoutOf(m_nLayout);
  return CSize(m_strip.GetWidth() / c.columns, m_strip.GetHeight() / c.rows);
}

BOOL CDIBButton::SubclassDlgItem(UINT nID, CWnd* pParent, CPalette* pPalette, int nLayout, UINT nCaptionStyle,
                                 UINT nBitmap, UINT nTextId, BOOL bShaped, HINSTANCE hResource) {
  if (!CWnd::SubclassDlgItem(nID, pParent)) return FALSE;
  m_nControlId = nID;
  m_pParent = pParent;
  m_pPalette = pPalette;
  m_nLayout = std::clamp(nLayout, 1, 4);
  m_nCaptionStyle = nCaptionStyle;
  m_nBitmap = nBitmap;
  m_nTextId = nTextId;
  m_bShaped = bShaped;
  m_hResource = hResource;
  GetWindowText(m_caption);
  if (!LoadImages()) return FALSE;
  // Style ids by layout: unchecked steady, checked steady, unchecked flash, checked flash.
  static const UINT kOffsets[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}};
  // With caption style 100, layout 2 loads 100, 101, 100, 100 and layout 4 loads 100 to 103. The
  // clamp of m_nLayout to 1 to 4 keeps the row index in range.
  for (int i = 0; i < 4; ++i) {
    if (nCaptionStyle)
      m_styles[i].Load(nCaptionStyle + kOffsets[m_nLayout - 1][i], m_hResource);
    else
      m_styles[i].Load(0, m_hResource);
  }
  m_bEnabled = IsWindowEnabled();
  const CSize frame = GetFrameSize();
  SetWindowPos(nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
  // The tip text is asked of the parent (TTN_NEEDTEXT) each time; it answers with GetTipText.
  m_pToolTip = std::make_unique<CToolTipHelper>(pParent);
  m_pToolTip->AddTool(this, LPSTR_TEXTCALLBACK);
  return TRUE;
}

BOOL CDIBButton::LoadImages() {
  if (!m_strip.LoadFromResource(m_hResource, MAKEINTRESOURCEA(m_nBitmap))) return FALSE;
  const CSize frame = GetFrameSize();
  // A strip smaller than its grid divides down to 0 and is refused.
  if (frame.cx <= 0 || frame.cy <= 0) return FALSE;
  if (m_bShaped) {
    C8DIB first;
    first.Create(frame.cx, frame.cy);
    first.CopyColorTable(&m_strip);
    m_strip.BlitTo(&first, 0, 0, frame.cx, frame.cy, 0, 0, FALSE);
    auto region = std::make_unique<CRgn>();
    if (first.CreateRegion(region.get(), 0, 0)) {
      // The window owns the region from now on; a copy is kept for hit tests.
      CRgn* copy = new CRgn;
      copy->CreateRectRgn(0, 0, 0, 0);
      copy->CombineRgn(region.get(), nullptr, RGN_COPY);
      ::SetWindowRgn(m_hWnd, static_cast<HRGN>(region->Detach()), TRUE);
      m_pRegion.reset(copy);
    }
  }
  // Mapping comes last, so the region is made from the pixels as loaded.
  if (m_pPalette) m_strip.MapToPalette(m_pPalette);
  return TRUE;
}

void CDIBButton::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  if (!lpDrawItemStruct || !m_strip.IsLoaded()) return;
  const UINT itemState = lpDrawItemStruct->itemState;
  // States are 1 normal, 2 focused, 3 pressed and 4 disabled. The first test that holds wins, so 4
  // needs a button that is neither pressed nor focused.
  m_nDrawState = (itemState & ODS_SELECTED) ? 3 : (itemState & ODS_FOCUS) ? 2 : m_bEnabled ? 1 : 4;
  const bool flash = m_nFlashPhase != 0;
  CCaptionStyle* style;
  // Four consecutive strings serve as tips: from id 200, plain is 200, disabled 201, checked 202,
  // checked and disabled 203.
  UINT tip;
  if (m_bChecked) {
    style = &m_styles[flash ? 3 : 1];
    tip = m_nTextId + (m_bEnabled ? 2 : 3);
  } else {
    style = &m_styles[flash ? 2 : 0];
    tip = m_nTextId + (m_bEnabled ? 0 : 1);
  }
  m_tipText = LoadText(m_hResource, tip);

  CDC* target = CDC::FromHandle(lpDrawItemStruct->hDC);
  CMemoryDC memory(target, m_pPalette);
  if (m_bShaped && m_pRegion) memory.SelectClipRgn(m_pRegion.get());
  const CSize frame = GetFrameSize();
  // Checked and pressed with 64-pixel frames gives 64 * (2 + 4) = 384, the seventh column.
  const int sx = frame.cx * ((m_nDrawState - 1) + (m_bChecked ? 4 : 0));
  const int sy = flash ? frame.cy : 0;
  m_strip.DrawPart(&memory, m_pPalette, 0, 0, sx, sy, frame.cx, frame.cy);
  style->DrawCaption(&memory, m_caption, m_nDrawState);
}

BOOL CDIBButton::PreTranslateMessage(MSG* pMsg) {
  const bool mouse = pMsg->message >= WM_MOUSEFIRST && pMsg->message <= WM_MOUSELAST;
  // A disabled button swallows other messages here, keys included, but lets mouse messages go on;
  // WindowProc then drops the clicks.
  if (!m_bEnabled) {
    // Painting and the flash tick are the button's own, not input: swallowing a WM_PAINT leaves the
    // window invalid and the queue hands it out again for ever.
    if (pMsg->message == WM_PAINT || pMsg->message == WM_TIMER) return CButton::PreTranslateMessage(pMsg);
    if (!mouse) return TRUE;
  } else if (LayoutOf(m_nLayout).checkable && (pMsg->message == WM_LBUTTONUP || pMsg->message == WM_LBUTTONDBLCLK)) {
    bool inside = true;
    if (m_bShaped && m_pRegion) {
      POINT p;
      ::GetCursorPos(&p);
      ScreenToClient(&p);
      inside = m_pRegion->PtInRegion(p) != FALSE;
    }
    if (inside) m_bChecked = !m_bChecked;
  }
  return CButton::PreTranslateMessage(pMsg);
}

void CDIBButton::SetCheck(int nCheck) {
  m_bChecked = nCheck != 0;
  Repaint(m_hWnd, FALSE);
}

// Only the flag changes here, not the window's own enabled state; the message filters and DrawItem
// go by the flag. Returns nonzero when the button was disabled before.
BOOL CDIBButton::Enable(BOOL bEnable) {
  const BOOL wasDisabled = !m_bEnabled;
  m_bEnabled = bEnable != FALSE;
  // The flag is already cleared here, so focus that comes back to the button is passed on by
  // OnFocusWhileDisabled.
  if (!m_bEnabled && ::GetFocus() == m_hWnd && m_pParent) m_pParent->SetFocus();
  RefreshWindowText();
  Repaint(m_hWnd, TRUE);
  return wasDisabled;
}

BOOL CDIBButton::ShowWindow(int nCmdShow) {
  const BOOL was = CWnd::ShowWindow(nCmdShow);
  RefreshWindowText();
  return was;
}

void CDIBButton::SetCaption(LPCSTR lpszCaption) {
  m_caption = lpszCaption;
  RefreshWindowText();
  UpdateWindow();
}

// A hidden or disabled button carries a single blank as its window text. The real caption stays in
// m_caption, which DrawItem draws.
void CDIBButton::RefreshWindowText() {
  // The button's own visibility: a parent not shown yet must not leave a shown button without its caption.
  SetWindowText((GetStyle() & WS_VISIBLE) && m_bEnabled ? static_cast<LPCSTR>(m_caption) : " ");
}

void CDIBButton::StartFlashing(UINT nPeriodMs) {
  // A second call changes nothing, not even the period. Flashing needs layout 3 or 4, as the other
  // phase draws from the strip's second row.
  if (m_nTimer) return;
  m_nFlashPhase = 0;
  m_nTimer = SetTimer(kFlashTimer, nPeriodMs);
}

void CDIBButton::StopFlashing() {
  if (!m_nTimer) return;
  KillTimer(kFlashTimer);
  m_nTimer = 0;
  m_nFlashPhase = 0;
  Repaint(m_hWnd, FALSE);
}

void CDIBButton::ShowContextHelp() {
  // Control 1001 gives context 0x810403E9.
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpBase + m_nControlId, HELP_CONTEXTPOPUP);
}

void PassFocusOver(HWND dialog, HWND item, HWND from) {
  if (!dialog) return;
  HWND previous = ::GetNextDlgTabItem(dialog, item, TRUE);
  // Focus arriving from the previous tab item, or a child of it, moves on forwards; from elsewhere
  // it goes to that previous item. Tab and Shift+Tab thus both step over the button.
  const bool fromPrevious = previous && from && (from == previous || ::IsChild(previous, from));
  HWND next = fromPrevious ? ::GetNextDlgTabItem(dialog, item, FALSE) : previous;
  // When the item is the sole tab stop the search returns it again, and focusing it would lead
  // straight back here.
  if (next && next != item) ::SetFocus(next);
}

void CDIBButton::OnFocusWhileDisabled(HWND from) {
  if (m_pParent) PassFocusOver(m_pParent->m_hWnd, m_hWnd, from);
}

BOOL CDIBButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_CTLCOLORBTN) {
    // The parent paints no background behind the picture.
    if (pResult) *pResult = reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
    return TRUE;
  }
  return CButton::OnChildNotify(message, wParam, lParam, pResult);
}

LRESULT CDIBButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam != kFlashTimer) break;
      m_nFlashPhase ^= 1;
      Repaint(m_hWnd, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (!m_bEnabled) return 0;
      // Hovering takes the focus only while the main window is active, so a passing pointer does
      // not pull it from another window.
      if (CWnd* main = AfxGetMainWnd(); main && ::GetActiveWindow() == main->m_hWnd && ::GetFocus() != m_hWnd)
        SetFocus();
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      if (!m_bEnabled) return 0;
      break;
    case WM_ENABLE:
      return 0;
    case WM_SETFOCUS:
      if (!m_bEnabled) {
        OnFocusWhileDisabled(reinterpret_cast<HWND>(wParam));
        return 0;
      }
      break;
    default:
      break;
  }
  return CButton::WindowProc(message, wParam, lParam);
}

// Menu buttons.

IMPLEMENT_DYNAMIC(CDIBMenuButton, CDIBButton)

BOOL CDIBMenuButton::SubclassDlgItem(UINT nID, CWnd* pParent, CPalette* pPalette, UINT nCaptionStyle, UINT nBitmap,
                                     UINT nTextId, CMenu* pPopup, BOOL bShaped, HINSTANCE hResource) {
  // Checked before anything is attached, so a refused button stays an ordinary control.
  if (!pPopup) return FALSE;
  m_pPopup = pPopup;
  return CDIBButton::SubclassDlgItem(nID, pParent, pPalette, 1, nCaptionStyle, nBitmap, nTextId, bShaped, hResource);
}

void CDIBMenuButton::ShowPopup() {
  if (!m_pPopup) return;
  CRect r;
  GetWindowRect(&r);
  m_pPopup->TrackPopupMenu(0, r.CenterPoint().x, r.CenterPoint().y, nullptr, nullptr);
}

LRESULT CDIBMenuButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN || (message == WM_KEYDOWN && wParam == VK_SPACE)) {
    if (!m_bEnabled) return 0;
    // The base class handles the press before the menu opens. TrackPopupMenu returns only once the
    // menu has closed, so its result is kept until then.
    const LRESULT r = CDIBButton::WindowProc(message, wParam, lParam);
    ShowPopup();
    return r;
  }
  return CDIBButton::WindowProc(message, wParam, lParam);
}
