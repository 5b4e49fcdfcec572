/*
 * A slider drawn from pictures and tied to an integer property of the store. Create replaces a
 * dialog placeholder with three nested windows: a focus frame that is the tab stop, the slider
 * that paints and takes keys, and an empty thumb window over the grip that handles drags. The
 * state they share is m_nGrip, a pixel offset along a track of m_nTrack pixels. ReadValue sets it
 * from the store; the mouse and the keys set it directly and send it back through WriteValue.
 */
#include "dib_slider.h"

#include <algorithm>
#include <string>

#include "shellbase/dib_button.h"
#include "shellbase/memorydc.h"
#include "shellbase/property_store.h"
#include "shellbase/tooltip_helper.h"
#include "slider_track.h"
#include "win32.h"

namespace {

constexpr DWORD kHelpBase = 0x81040000u;
// Entry i is the name ending of m_pictures[i], so the order must match the picture indexes such as
// kUpCap.
constexpr const char* kSuffixes[] = {"_UPBAR", "_DNBAR",     "_UPCAP",      "_DNCAP",
                                     "_GRIP",  "_GRIPFOCUS", "_DNCAPFOCUS", "_UPCAPFOCUS"};
// lParam bits of a key message: the Alt key held, and the key-up transition.
constexpr LPARAM kAltContext = LPARAM{1} << 29;
constexpr LPARAM kKeyUpTransition = LPARAM{1} << 31;

// The signed casts keep points left of or above the window negative, as happens while a drag holds
// the capture: a low word of 0xFFFB is -5, not 65531.
POINT PointOf(LPARAM lParam) { return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}; }

}  // namespace

// Focus frame and thumb.

LRESULT CSliderFocusFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The frame is the tab stop, so focus arriving here is passed on to the slider; wParam is the
  // window that lost it, which TakeFocus uses when the slider is disabled.
  if (message == WM_SETFOCUS) {
    m_pSlider->TakeFocus(reinterpret_cast<HWND>(wParam));
    return 0;
  }
  return CButton::WindowProc(message, wParam, lParam);
}

LRESULT CDIBSliderThumb::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Mouse points arrive relative to the thumb, which itself moves with the grip, so they are
  // converted to slider coordinates before MoveGripTo.
  auto toSlider = [&] {
    POINT p = PointOf(lParam);
    ::ClientToScreen(m_hWnd, &p);
    ::ScreenToClient(m_pSlider->m_hWnd, &p);
    return p;
  };
  switch (message) {
    case WM_LBUTTONDOWN:
      m_pSlider->TakeFocus(nullptr);
      ::SetCapture(m_hWnd);
      m_bDragging = TRUE;
      // During the drag the commit flag is FALSE, so the store follows only with live update; the
      // button release commits the final position.
      m_pSlider->MoveGripTo(toSlider(), FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (m_bDragging) {
        m_pSlider->MoveGripTo(toSlider(), FALSE);
        return 0;
      }
      if (m_pSlider->IsFocusInApplication()) m_pSlider->TakeFocus(nullptr);
      break;
    case WM_LBUTTONUP:
      if (m_bDragging) {
        const POINT p = toSlider();
        m_bDragging = FALSE;
        if (::GetCapture() == m_hWnd) ::ReleaseCapture();
        m_pSlider->MoveGripTo(p, TRUE);
        return 0;
      }
      break;
    case WM_PAINT: {
      // The thumb draws nothing: the slider paints the grip under it.
      PAINTSTRUCT ps;
      ::BeginPaint(m_hWnd, &ps);
      ::EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// The slider.

CDIBSlider::CDIBSlider() = default;

// The store holds a raw pointer to this object, so the callback goes first. The windows then go
// from the inside out, thumb, slider, focus frame, while the members that WM_DESTROY uses still
// exist.
CDIBSlider::~CDIBSlider() {
  if (m_pStore) m_pStore->RemoveCallback(this);
  if (m_pThumb && m_pThumb->m_hWnd) m_pThumb->DestroyWindow();
  if (m_hWnd) DestroyWindow();
  if (m_pFocusFrame && m_pFocusFrame->m_hWnd) m_pFocusFrame->DestroyWindow();
}

CWnd* CDIBSlider::GetFocusFrame() const { return m_pFocusFrame.get(); }
CWnd* CDIBSlider::GetThumb() const { return m_pThumb.get(); }

int CDIBSlider::Across(const C8DIB& dib) const { return m_bVertical ? dib.GetWidth() : dib.GetHeight(); }
int CDIBSlider::Along(const C8DIB& dib) const { return m_bVertical ? dib.GetHeight() : dib.GetWidth(); }

BOOL CDIBSlider::LoadPictures(HINSTANCE module, LPCSTR baseName) {
  BOOL all = TRUE;
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = std::string(baseName ? baseName : "") + kSuffixes[i];
    if (!m_pictures[i].LoadFromResource(module, name.c_str())) {
      all = FALSE;
      continue;
    }
    if (m_pPalette) m_pictures[i].MapToPalette(m_pPalette);
  }
  return all;
}

BOOL CDIBSlider::Create(UINT placeholderId, CWnd* parent, LPCSTR windowName, UINT tipId, UINT secondId, BOOL horizontal,
                        HINSTANCE module, LPCSTR baseName, CPalette* palette, HBRUSH background, CPropertyStore* store,
                        WORD propertyId, BOOL liveUpdate, int maximum) {
  m_pParent = parent;
  m_nId = placeholderId;
  m_bVertical = !horizontal;
  m_pPalette = palette;
  m_hBackground = background;
  m_nTipId = tipId;
  m_nSecondId = secondId;
  m_nProperty = propertyId;
  m_bLiveUpdate = liveUpdate;
  m_nMaximum = maximum;
  char tip[512] = "";
  if (tipId) LoadStringA(module, tipId, tip, sizeof tip);
  m_tipText = tip;

  const BOOL loaded = LoadPictures(module, baseName);
  // Registered whatever the pictures did; the destructor takes it out again.
  if (store && store->AddCallback(this, &CDIBSlider::OnPropertyChanged, this, TRUE)) {
    m_pStore = store;
    CPropertyStore::SetCallbackFilter(store, this, propertyId);
  }
  if (!loaded || !parent) return FALSE;

  CWnd* placeholder = parent->GetDlgItem(placeholderId);
  if (!placeholder) return FALSE;
  CRect frame;
  placeholder->GetWindowRect(&frame);
  POINT corners[2] = {{frame.left, frame.top}, {frame.right, frame.bottom}};
  for (POINT& c : corners) parent->ScreenToClient(&c);
  frame = CRect(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
  // The frame takes over the placeholder's rectangle, id and place in the window order, which is
  // also the tab order, so the placeholder may be destroyed only after SetWindowPos has used it.
  m_pFocusFrame = std::make_unique<CSliderFocusFrame>(this);
  if (!m_pFocusFrame->Create("", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | BS_PUSHBUTTON, frame, parent,
                             placeholderId))
    return FALSE;
  ::SetWindowPos(m_pFocusFrame->m_hWnd, placeholder->m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  placeholder->DestroyWindow();

  const int thickness =
      std::max({Across(m_pictures[kUpCap]), Across(m_pictures[kDownCap]), Across(m_pictures[kUpBar]),
                Across(m_pictures[kDownBar]), Across(m_pictures[kGrip]), Across(m_pictures[kGripFocus])});
  // The frame grows or shrinks around its centre to fit the thickest of these pictures. With
  // thickness 25 and width 20, d is 5: left moves out by 2 and right by 3, the odd pixel going to
  // the second side.
  const int d = thickness - (m_bVertical ? frame.Width() : frame.Height());
  if (m_bVertical) {
    frame.left -= d / 2;
    frame.right += d - d / 2;
  } else {
    frame.top -= d / 2;
    frame.bottom += d - d / 2;
  }
  m_pFocusFrame->MoveWindow(&frame, FALSE);

  CRect client(0, 0, frame.Width(), frame.Height());
  if (!CWnd::Create(AfxRegisterWndClass(0, nullptr, nullptr), windowName ? windowName : "", WS_CHILD | WS_VISIBLE,
                    client, m_pFocusFrame.get(), placeholderId))
    return FALSE;
  m_pThumb = std::make_unique<CDIBSliderThumb>(this);
  m_pThumb->Create(AfxRegisterWndClass(0, nullptr, nullptr), "", WS_CHILD | WS_VISIBLE,
                   CRect(0, 0, m_pictures[kGrip].GetWidth(), m_pictures[kGrip].GetHeight()), this, 0);

  m_pToolTip = std::make_unique<CToolTipHelper>(parent);
  m_pToolTip->AddTool(this, m_tipText);
  m_pToolTip->AddTool(m_pThumb.get(), m_tipText);

  const int length = m_bVertical ? frame.Height() : frame.Width();
  m_nTrack = slidertrack::TrackLength(length, Along(m_pictures[kUpCap]), Along(m_pictures[kDownCap]),
                                      Along(m_pictures[kGrip]));
  // ReadValue scales the store value to m_nTrack, so the track length has to be known first.
  ReadValue();
  m_bFocusedLook = FALSE;
  m_pUpCap = &m_pictures[kUpCap];
  m_pDownCap = &m_pictures[kDownCap];
  return loaded;
}

int CDIBSlider::OnPropertyChanged(void* sender, int id, void* context) {
  auto* self = static_cast<CDIBSlider*>(context);
  // WriteValue passes this object as the sender, so the slider skips its own writes; reading the
  // value back could shift the grip the user has just placed.
  if (id == self->m_nProperty && sender != self) self->ReadValue();
  return 1;
}

void CDIBSlider::ReadValue() {
  if (!m_pStore) return;
  m_nGrip = slidertrack::GripOffset(m_pStore->GetInt(m_nProperty), m_nMaximum, m_nTrack);
  if (m_hWnd) Invalidate(TRUE);
}

void CDIBSlider::WriteValue() {
  if (m_pStore) m_pStore->SetInt(this, m_nProperty, slidertrack::ValueAt(m_nGrip, m_nMaximum, m_nTrack));
}

// The window itself stays enabled; m_bEnabled is what makes the mouse, key and focus code ignore
// input. Returns whether the slider was disabled before, or FALSE with nothing changed when there
// is no window.
BOOL CDIBSlider::Enable(BOOL enable) {
  if (!m_hWnd) return FALSE;
  const BOOL wasDisabled = !m_bEnabled;
  m_bEnabled = enable != FALSE;
  if (!m_bEnabled && m_pParent) {
    HWND focus = ::GetFocus();
    if (focus && (focus == m_hWnd || ::IsChild(m_hWnd, focus))) m_pParent->SetFocus();
  }
  Invalidate(TRUE);
  UpdateWindow();
  return wasDisabled;
}

void CDIBSlider::ShowContextHelp() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpBase + m_nId, HELP_CONTEXTPOPUP);
}

BOOL CDIBSlider::IsFocusInApplication() const {
  HWND focus = ::GetFocus();
  // A null focus means that no window of this thread's queue has it, so moving the mouse over the
  // slider does not pull the focus away from another program.
  if (!focus || !m_pParent) return FALSE;
  HWND top = m_pParent->m_hWnd;
  while (HWND up = ::GetParent(top)) top = up;
  return focus == top || ::IsChild(top, focus);
}

// SetFocus sends focus messages before it returns, and these can lead back here, so m_bInFocus
// ends a nested call at once. An enabled slider that already has the focused look does nothing;
// WM_KILLFOCUS clears that look and so lets the next call work.
void CDIBSlider::TakeFocus(HWND from) {
  if (m_bInFocus) return;
  m_bInFocus = TRUE;
  if (m_bEnabled) {
    if (!m_bFocusedLook) {
      m_bFocusedLook = TRUE;
      m_pUpCap = &m_pictures[kUpCapFocus];
      m_pDownCap = &m_pictures[kDownCapFocus];
      ::SetFocus(m_hWnd);
      RepaintNow();
    }
  } else if (from && m_pParent && m_pFocusFrame) {
    // Only the focus frame supplies a window here; clicks and hovering pass null, so on a disabled
    // slider they leave the focus alone.
    PassFocusOver(m_pParent->m_hWnd, m_pFocusFrame->m_hWnd, from);
  }
  m_bInFocus = FALSE;
}

void CDIBSlider::MoveGripTo(POINT p, BOOL commit) {
  if (!m_bEnabled) return;
  slidertrack::Geometry g;
  g.vertical = m_bVertical != FALSE;
  g.downCapWidth = m_pictures[kDownCap].GetWidth();
  g.upCapHeight = m_pictures[kUpCap].GetHeight();
  g.grip = SIZE{m_pictures[kGrip].GetWidth(), m_pictures[kGrip].GetHeight()};
  g.track = m_nTrack;
  m_nGrip = slidertrack::GripFromPoint(g, p);
  if (commit || m_bLiveUpdate) WriteValue();
  Invalidate(TRUE);
}

void CDIBSlider::OnKey(UINT key, LPARAM flags) {
  if (!m_bEnabled || (flags & kAltContext) || (flags & kKeyUpTransition)) return;
  const int line = slidertrack::LineStep(m_nTrack);
  const int page = slidertrack::PageStep(m_nTrack);
  int grip = m_nGrip;
  switch (key) {
    case VK_PRIOR:
      grip += page;
      break;
    case VK_NEXT:
      grip -= page;
      break;
    case VK_LEFT:
    case VK_DOWN:
      grip -= line;
      break;
    case VK_UP:
    case VK_RIGHT:
      grip += line;
      break;
    default:
      return;
  }
  if (grip == m_nGrip) return;
  // A step may overshoot an end, so the offset is held to 0 .. m_nTrack: 5 less a page of 20
  // becomes 0. Unlike a drag, a key writes its value at once, live update or not.
  m_nGrip = std::clamp(grip, 0, m_nTrack);
  WriteValue();
  RepaintNow();
}

void CDIBSlider::RepaintNow() {
  if (!m_hWnd) return;
  Invalidate(TRUE);
  UpdateWindow();
}

void CDIBSlider::Paint() {
  CPaintDC paint(this);
  CMemoryDC dc(&paint, m_pPalette);
  CRect client;
  GetClientRect(&client);
  if (m_hBackground) ::FillRect(dc.m_hDC, &client, m_hBackground);
  C8DIB& up = m_pUpCap ? *m_pUpCap : m_pictures[kUpCap];
  C8DIB& down = m_pDownCap ? *m_pDownCap : m_pictures[kDownCap];
  C8DIB& upBar = m_pictures[kUpBar];
  C8DIB& downBar = m_pictures[kDownBar];
  C8DIB& grip = m_pictures[kGrip];
  // Layout uses the size of the plain grip even when the focused one is drawn, so gaining the
  // focus does not move the bars.
  C8DIB& shownGrip = m_bFocusedLook ? m_pictures[kGripFocus] : grip;
  const int p = m_nGrip;
  const int w = client.Width(), h = client.Height();
  POINT at{};
  if (!m_bVertical) {
    down.Draw(&dc, m_pPalette, 0, (h - down.GetHeight()) / 2);
    up.Draw(&dc, m_pPalette, w - up.GetWidth(), (h - up.GetHeight()) / 2);
    const int innerLeft = down.GetWidth();
    const int innerRight = w - up.GetWidth();
    if (p > 0)
      downBar.DrawPart(&dc, m_pPalette, innerLeft, (h - downBar.GetHeight()) / 2, 0, 0, p, downBar.GetHeight());
    if (p < m_nTrack) {
      const int x = innerLeft + p + grip.GetWidth();
      const int len = std::max(0, innerRight - x);
      // The source starts far enough in that the bar's right end meets the up cap: a bar 100 wide
      // with 30 to fill is drawn from its column 70.
      upBar.DrawPart(&dc, m_pPalette, x, (h - upBar.GetHeight()) / 2, std::max(0, upBar.GetWidth() - len), 0, len,
                     upBar.GetHeight());
    }
    at = POINT{innerLeft + p, (h - grip.GetHeight()) / 2};
  } else {
    up.Draw(&dc, m_pPalette, (w - up.GetWidth()) / 2, 0);
    down.Draw(&dc, m_pPalette, (w - down.GetWidth()) / 2, h - down.GetHeight());
    const int innerTop = up.GetHeight();
    const int innerBottom = h - down.GetHeight();
    if (p > 0)
      downBar.DrawPart(&dc, m_pPalette, (w - downBar.GetWidth()) / 2, innerBottom - p, 0, downBar.GetHeight() - p,
                       downBar.GetWidth(), p);
    if (p < m_nTrack)
      upBar.DrawPart(&dc, m_pPalette, (w - upBar.GetWidth()) / 2, innerTop, 0, 0, upBar.GetWidth(), m_nTrack - p);
    // The grip's lower edge sits p pixels above the down cap: with innerBottom 180, p 40 and a
    // grip 12 high, y is 128.
    at = POINT{(w - grip.GetWidth()) / 2, innerBottom - p - grip.GetHeight()};
  }
  // The thumb window is moved over the grip here, so clicks on the grip reach the thumb and can
  // start a drag.
  if (m_pThumb && m_pThumb->m_hWnd)
    ::SetWindowPos(m_pThumb->m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  shownGrip.Draw(&dc, m_pPalette, at.x, at.y);
}

LRESULT CDIBSlider::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      // Without this answer the dialog would use the arrow keys to move between controls and OnKey
      // would not see them.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      OnKey(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_LBUTTONDOWN:
      if (m_bEnabled) {
        TakeFocus(nullptr);
        MoveGripTo(PointOf(lParam), TRUE);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (IsFocusInApplication()) TakeFocus(nullptr);
      break;
    case WM_KILLFOCUS:
      if (m_bFocusedLook) {
        m_bFocusedLook = FALSE;
        m_pUpCap = &m_pictures[kUpCap];
        m_pDownCap = &m_pictures[kDownCap];
        RepaintNow();
      }
      break;
    case WM_DESTROY:
      // A window gets WM_DESTROY before its children are destroyed, so the thumb and the tool tip
      // can still be taken down here when the dialog closes before this object goes.
      if (m_pThumb && m_pThumb->m_hWnd) m_pThumb->DestroyWindow();
      m_pToolTip.reset();
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
