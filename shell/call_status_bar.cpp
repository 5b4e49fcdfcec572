/*
 * Keeps a one-line status text and a transfer progress bar in step with the shell property store.
 * Create lays the window over a placeholder item of the owner and registers a store callback. From
 * then on OnPropertyChanged picks a string id from the current property values, SetText loads it
 * into the window text, and Paint reads that text back. m_nLastText holds the last call-state
 * text, which the timer checks and a paused video shows again. m_nProgress is both the bar's
 * percentage and the sign that a transfer owns the line.
 */
#include "call_status_bar.h"

#include <algorithm>

#include "face_text.h"
#include "framework/afxhalftone.h"
#include "phone_app_helpers.h"
#include "shellbase/memorydc.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/skin_frame.h"
#include "shellbase/tooltip_helper.h"
#include "win32.h"

namespace {

constexpr UINT kPlace = 1160;
constexpr UINT_PTR kCallTypeTimer = 2;
constexpr UINT kCallTypeDelayMs = 3000;
constexpr UINT kFontHeight = 61220;
constexpr UINT kTip = 62015;
constexpr UINT kIdle = 61803;
constexpr UINT kSending = 61819;
constexpr UINT kReceiving = 61820;
constexpr UINT kTransferDone = 61818;
constexpr UINT kConnectedInternet = 61811;
constexpr UINT kConnectedVideo = 61816;
constexpr int kFallbackHeight = 12;

// Gives 0 when there is no shell store, so callers then take their zero cases.
int Shell(WORD id) {
  CPropertyStore* store = GetShellStore();
  return store ? store->GetInt(id) : 0;
}

// These are the table texts of call states 5 and 10; they alone start the call-type timer.
bool Connected(UINT text) { return text == kConnectedInternet || text == kConnectedVideo; }

}  // namespace

// The first source with something to say wins: the call state, then the connecting step, then
// internet-only mode, then the H.324 state, and last the default 61802.
UINT CallStateTextId(int callState, int internetConnecting, bool internetOnly, int h324State) {
  static constexpr UINT kByState[] = {61808, 61809, 61810, 61811, 61812, 61813,
                                      61814, 61815, 61816, 61817, 61833, 61834};  // states 2 to 13
  // State 10 takes kByState[8], which is 61816. The range test and the table's twelve entries must
  // change together.
  if (callState >= 2 && callState <= 13) return kByState[callState - 2];
  switch (internetConnecting) {
    case 1:
      return 61826;
    case 2:
      return 61823;
    case 3:
      return 61801;
    case 6:
      return 61827;
    default:
      break;
  }
  if (internetOnly) return 62210;
  if (h324State == 2) return 61831;
  if (h324State == 1) return 61830;
  return 61802;
}

CCallStatusBar::CCallStatusBar() = default;

CCallStatusBar::~CCallStatusBar() {
  // The callback carries a raw pointer to this object, so it must be gone before the object is.
  if (m_bCreated) {
    if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
  }
  if (m_hWnd) DestroyWindow();
}

BOOL CCallStatusBar::Create(UINT, CWnd* owner) {
  m_pOwner = owner;
  CWnd* place = owner ? owner->GetDlgItem(kPlace) : nullptr;
  if (!place) return FALSE;
  char text[64] = "";
  LoadStringA(AfxGetResourceHandle(), kFontHeight, text, sizeof text);
  m_pFont.reset(CreateGuiFont(ParseFontHeight(text, kFallbackHeight)));
  CRect r;
  place->GetWindowRect(&r);
  // The placeholder's rectangle is in screen coordinates, while a child window is placed in its
  // parent's client coordinates; moving the corner keeps the size.
  POINT tl{r.left, r.top};
  owner->ScreenToClient(&tl);
  r.OffsetRect(tl.x - r.left, tl.y - r.top);
  if (!CWnd::Create(AfxRegisterWndClass(0, nullptr, nullptr), "", WS_CHILD | WS_VISIBLE, r, owner, 0)) return FALSE;
  m_pFrame = std::make_unique<CSkinFrame>("IDB_SBAR", nullptr);
  if (CPropertyStore* store = GetShellStore()) store->AddCallback(this, &CCallStatusBar::OnShellProperty, this, TRUE);
  SetText(kIdle);
  m_bCreated = TRUE;
  // Grown by the frame's edges, half above and the rest below.
  const int grow = m_pFrame->GetFrameHeight();
  ::SetWindowPos(m_hWnd, nullptr, r.left, r.top - grow / 2, r.Width(), r.Height() + grow,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  char tip[512] = "";
  LoadStringA(AfxGetResourceHandle(), kTip, tip, sizeof tip);
  m_pToolTip = std::make_unique<CToolTipHelper>(owner);
  m_pToolTip->AddTool(this, tip);
  return TRUE;
}

// The window text is the only copy of the string, and Paint fetches it from there. UpdateWindow
// paints at once, so the new text shows even if the thread stays busy afterwards.
void CCallStatusBar::SetText(UINT id) {
  char text[512] = "";
  LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  if (!m_hWnd) return;
  SetWindowText(text);
  Invalidate(FALSE);
  UpdateWindow();
}

// Besides choosing the id it has a side effect: a connected text starts the call-type timer.
// Setting it again under the same id restarts the three seconds.
UINT CCallStatusBar::CallStateText() {
  const UINT id = CallStateTextId(Shell(shellid::kCallState), Shell(shellid::kInternetConnecting),
                                  IsInternetOnly() != FALSE, Shell(shellid::kH324State));
  if (Connected(id) && m_hWnd) m_nTimer = ::SetTimer(m_hWnd, kCallTypeTimer, kCallTypeDelayMs, nullptr);
  return id;
}

// m_nLastText is stored here only, so texts for pictures and transfers never overwrite it.
void CCallStatusBar::ShowCallState() {
  m_nLastText = CallStateText();
  SetText(m_nLastText);
}

int CCallStatusBar::OnShellProperty(void*, int id, void* context) {
  static_cast<CCallStatusBar*>(context)->OnPropertyChanged(id);
  return 1;
}

// Transfers are looked at first, whichever property changed, because their text and bar take
// precedence over the rest.
void CCallStatusBar::OnPropertyChanged(int id) {
  if (const int sending = Shell(shellid::kSendingSnap)) {
    // The bar only grows during a transfer: after 40, a reported 30 leaves it at 40. It returns to
    // 0 when a transfer property drops to 0.
    m_nProgress = std::max(m_nProgress, sending);
    SetText(kSending);
  } else if (const int receiving = Shell(shellid::kReceivingSnap)) {
    m_nProgress = std::max(m_nProgress, receiving);
    SetText(kReceiving);
  }
  // While a bar is showing, changes to other properties must not replace the transfer text. The
  // two transfer properties pass, as their drop to 0 ends this condition.
  if (m_nProgress && id != shellid::kSendingSnap && id != shellid::kReceivingSnap) return;
  const bool snapshotView = Shell(shellid::kViewMode) == 1;
  switch (id) {
    case shellid::kViewMode:
    case shellid::kSnapMode:
      // In view mode 1 the text depends on the snap mode and on whether the call state is 10; in
      // other view modes the call-state text returns.
      if (snapshotView) {
        const bool video = Shell(shellid::kCallState) == 10;
        SetText(Shell(shellid::kSnapMode) ? (video ? 61829 : 61832) : (video ? 61825 : 61824));
        break;
      }
      [[fallthrough]];
    case shellid::kVideoPause:
    case shellid::kInternetConnecting:
    case shellid::kH324State:
      ShowCallState();
      break;
    case shellid::kVideoReady:
      if (Shell(shellid::kVideoReady) != 1) {
        ShowCallState();
      } else {
        // With the video ready, a paused picture keeps the last call-state text and a running one
        // gets the idle text.
        SetText(Shell(shellid::kVideoPause) == 1 ? m_nLastText : kIdle);
      }
      break;
    case shellid::kCallState:
      ShowCallState();
      break;
    case shellid::kSendingSnap:
    case shellid::kReceivingSnap:
      if (Shell(id) == 0) {
        m_nProgress = 0;
        if (snapshotView) {
          SetText(kTransferDone);
        } else {
          ShowCallState();
        }
      }
      break;
    default:
      break;
  }
}

void CCallStatusBar::Paint() {
  CPaintDC paint(this);
  CMemoryDC dc(&paint, nullptr);
  CRect client;
  GetClientRect(&client);
  dc.SetTextColor(PALETTERGB(255, 255, 0));
  dc.SetBkColor(PALETTERGB(255, 255, 255));
  if (CBrush* halftone = AfxGetHalftoneBrush()) dc.FillRect(&client, halftone);
  m_pFrame->Draw(&dc, client, FALSE);
  CRect box = m_pFrame->GetClientInset(this);
  box.left += 4;
  CString text;
  GetWindowText(text);
  CFont* old = m_pFont ? dc.SelectObject(m_pFont.get()) : nullptr;
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(PALETTERGB(0, 0, 0));
  CRect drawn = box;
  dc.DrawText(text, &drawn, DT_SINGLELINE | DT_VCENTER);
  if (m_nProgress) {
    // Values above 100 are cut so that the bar cannot run out of its frame.
    const int progress = std::min(m_nProgress, 100);
    CRect measured = box;
    // DT_CALCRECT draws nothing but shrinks the rectangle to the text, so the bar can start 10
    // pixels to its right.
    dc.DrawText(text, &measured, DT_SINGLELINE | DT_CALCRECT);
    const CRect inset = m_pFrame->GetClientInset(this);
    CRect frame(box.left + measured.Width() + 10, inset.top + 5, inset.right - 5, inset.bottom - 5);
    // A long text or a narrow window may leave no room; the bar is then left out.
    if (frame.Width() > 2 && frame.Height() > 2) {
      CBrush black(PALETTERGB(0, 0, 0));
      dc.FrameRect(&frame, &black);
      CRect bar = frame;
      bar.DeflateRect(1, 1);
      // A frame 102 wide has 100 inside its border, so a progress of 40 fills 40 pixels.
      bar.right = bar.left + bar.Width() * progress / 100;
      dc.FillSolidRect(&bar, PALETTERGB(0, 0, 127));
    }
  }
  if (old) dc.SelectObject(old);
}

LRESULT CCallStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      UpdateWindow();
      return 0;
    case WM_TIMER:
      if (wParam == kCallTypeTimer) {
        ::KillTimer(m_hWnd, kCallTypeTimer);
        m_nTimer = 0;
        // The call may have changed during the delay, so the type is shown only if the last
        // call-state text is still a connected one.
        if (Connected(m_nLastText)) {
          const int type = Shell(shellid::kCallType);
          if (type == 1) SetText(61806);
          if (type == 2) SetText(61807);
        }
        return 0;
      }
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
