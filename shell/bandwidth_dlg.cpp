/*
 * Lets the user pick a bit rate on a slider and passes it to the connection. OnInitDialog reads
 * the format texts, measures the slider, applies the maximum and then the rate, and last
 * subscribes to the shell store. A slider move goes through OnSliderScroll to the connection and,
 * if accepted there, to the store and the text. Changes of the current or highest rate come back
 * through OnStoreChanged. OK and Cancel both unsubscribe before they do anything else.
 */
#include "bandwidth_dlg.h"

#include "framework/afxgdi.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace {
constexpr int kSlider = 1446, kCurrentRateText = 1454, kChosenRateText = 1455, kDoNotOfferCheck = 1284;
constexpr char kTaskbarClass[] = "Shell_TrayWnd";
using shellid::kCurrentBitRate;
using shellid::kDisplayHighBandwidthDlg;
using shellid::kMaxBitRate;
using shellid::kRequestedBitRate;

std::string ItemText(CWnd* dialog, int id) {
  CString text;
  dialog->GetDlgItemText(id, text);
  return std::string(text.View());
}
}  // namespace

BEGIN_MESSAGE_MAP(CBandwidthDlg, CDialog)
ON_MESSAGE(WM_HSCROLL, OnSliderScroll)
ON_WM_SHOWWINDOW()
ON_WM_PAINT()
END_MESSAGE_MAP()

CBandwidthDlg::CBandwidthDlg(CWnd* pParent, IBandwidthTarget* connection, IMainWindowRect* mainWindow)
    : CDialog(kBandwidthDlgTemplate, pParent), m_pConnection(connection), m_pMainWindow(mainWindow) {}

// Covers a dialog destroyed without OK or Cancel; the store would otherwise keep a pointer to it.
CBandwidthDlg::~CBandwidthDlg() { Unsubscribe(); }

BOOL CBandwidthDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The template's texts serve as format strings, so they are read before the first rate
  // overwrites them.
  m_strCurrentFormat = ItemText(this, kCurrentRateText);
  m_strChosenFormat = ItemText(this, kChosenRateText);
  if (GetDlgItem(kSlider) && m_slider.SubclassDlgItem(kSlider, this)) {
    // Measured once at full width, before SetMaximum narrows the slider; later widths and the
    // painted ticks are all worked out from these rectangles.
    m_slider.GetWindowRect(&m_rcSlider);
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&m_rcSlider));
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&m_rcSlider) + 1);
    // The channel comes in the slider's own coordinates and is moved to the dialog's; the thumb
    // rectangle stays in the slider's.
    m_slider.GetChannelRect(&m_rcChannel);
    ::OffsetRect(&m_rcChannel, m_rcSlider.left, m_rcSlider.top);
    m_slider.GetThumbRect(&m_rcThumb);
    m_ticks = bitrate::TickPoints(m_rcSlider, m_rcChannel, m_rcThumb);
  }
  if (m_pConnection) {
    const long maximum = m_pConnection->GetMaxBandwidth();
    // A peer's figure outside the stops would lower every rate to it.
    if (maximum != kNoCallControl && bitrate::MaximumAccepted(static_cast<int>(maximum))) {
      m_nMaximum = static_cast<int>(maximum);
    }
  }
  CPropertyStore* store = GetShellStore();
  // The property says whether to show the dialog and the box whether not to, hence the reversed
  // test. Without a store the box is clear.
  CheckDlgButton(kDoNotOfferCheck, store && store->GetInt(kDisplayHighBandwidthDlg) == 0 ? BST_CHECKED : BST_UNCHECKED);
  // The maximum comes first because SetRate lowers the rate to it. With a maximum of 128000 and a
  // rate of 384000, both the rate and the one Cancel returns to become 128000.
  SetMaximum(m_nMaximum);
  SetRate(m_nRate);
  m_nRateAtOpening = m_nRate;
  ShowCurrentRate(store ? store->GetInt(kCurrentBitRate) : 0);
  // Subscribed last, when the formats and the slider are ready for a callback. `this` is also the
  // key RemoveCallback needs.
  if (store) m_bSubscribed = store->AddCallback(this, &CBandwidthDlg::OnStoreChanged, this, TRUE) != FALSE;
  return TRUE;
}

BOOL CBandwidthDlg::SetMaximum(int rate) {
  if (!bitrate::MaximumAccepted(rate)) return FALSE;
  m_nMaximum = rate;
  if (m_slider.GetSafeHwnd()) {
    const int last = StopIndex(rate);
    // Width and range shrink together, so the remaining positions stay in line with the ticks,
    // which do not move. The chosen rate is not changed here.
    const int width = bitrate::SliderWidthForStop(last, m_rcSlider, m_rcChannel, m_rcThumb);
    m_slider.SetWindowPos(nullptr, 0, 0, width, m_rcSlider.bottom - m_rcSlider.top,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_slider.SetRange(0, last, FALSE);
    m_slider.SetPageSize(1);
  }
  return TRUE;
}

// Records and shows the rate but does not send it to the connection; OnSliderScroll and OnCancel
// do that. Before the window exists, only the member and the store change.
BOOL CBandwidthDlg::SetRate(int rate) {
  const int accepted = bitrate::AcceptedRate(rate, m_nMaximum);
  if (accepted == 0) return FALSE;
  m_nRate = accepted;
  if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, kRequestedBitRate, accepted);
  if (GetSafeHwnd()) {
    if (m_slider.GetSafeHwnd()) m_slider.SetPos(StopIndex(accepted));
    ShowChosenRate(accepted);
  }
  return TRUE;
}

void CBandwidthDlg::ShowChosenRate(int rate) {
  SetDlgItemText(kChosenRateText, bitrate::FormatRate(m_strChosenFormat, rate / 1000.0).c_str());
}

BOOL CBandwidthDlg::ShowCurrentRate(int rate) {
  if (!GetSafeHwnd() || !GetDlgItem(kCurrentRateText)) return FALSE;
  // Zero means no rate is known, so the template's own text is put back.
  if (rate == 0) {
    SetDlgItemText(kCurrentRateText, m_strCurrentFormat.c_str());
    return TRUE;
  }
  char format[256] = {};
  ::LoadStringA(AfxGetResourceHandle(), kCurrentRateString, format, sizeof format);
  // The whole-number division drops the fraction: 28800 is shown from 28.0 here, but from 28.8 as
  // the chosen rate.
  SetDlgItemText(kCurrentRateText, bitrate::FormatRate(format, static_cast<double>(rate / 1000)).c_str());
  return TRUE;
}

LRESULT CBandwidthDlg::OnSliderScroll(WPARAM wParam, LPARAM lParam) {
  const UINT code = LOWORD(wParam);
  if (!m_slider.GetSafeHwnd() || reinterpret_cast<HWND>(lParam) != m_slider.GetSafeHwnd()) return 0;
  // Dragging sends a stream of TB_THUMBTRACK; skipping it leaves one rate change, on release.
  // TB_ENDTRACK brings no new position.
  if (code == TB_THUMBTRACK || code == TB_ENDTRACK) return 0;
  const int pos = m_slider.GetPos();
  int rate = bitrate::kStops[pos < 0 ? 0 : pos >= bitrate::kStopCount ? bitrate::kStopCount - 1 : pos];
  // A maximum need not be one of the stops, so the stop's rate is held to it.
  if (rate > m_nMaximum) rate = m_nMaximum;
  if (rate == m_nRate) return 0;
  m_nRate = rate;
  // m_nRate has already followed the slider; the store and the text change only when the
  // connection has call control.
  if (m_pConnection && m_pConnection->SetBandwidth(rate) != kNoCallControl) {
    if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, kRequestedBitRate, rate);
    ShowChosenRate(rate);
  }
  return 0;
}

int CBandwidthDlg::OnStoreChanged(void*, int id, void* context) {
  auto* self = static_cast<CBandwidthDlg*>(context);
  const CPropertyStore* store = GetShellStore();
  if (!store) return 1;
  if (id == kCurrentBitRate) self->ShowCurrentRate(store->GetInt(kCurrentBitRate));
  if (id == kMaxBitRate) self->SetMaximum(store->GetInt(kMaxBitRate));
  return 1;
}

void CBandwidthDlg::Unsubscribe() {
  // The flag lets the destructor call this again after OK or Cancel.
  if (!m_bSubscribed) return;
  if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
  m_bSubscribed = false;
}

void CBandwidthDlg::OnOK() {
  Unsubscribe();
  if (CPropertyStore* store = GetShellStore()) {
    // Only the check box is saved here, since each slider move has already taken effect.
    store->SetInt(nullptr, kDisplayHighBandwidthDlg, IsDlgButtonChecked(kDoNotOfferCheck) == BST_CHECKED ? 0 : 1);
  }
  CDialog::OnOK();
}

void CBandwidthDlg::OnCancel() {
  Unsubscribe();
  if (m_nRateAtOpening != m_nRate) {
    m_nRate = m_nRateAtOpening;
    if (m_pConnection) m_pConnection->SetBandwidth(m_nRateAtOpening);
  }
  CDialog::OnCancel();
}

void CBandwidthDlg::OnShowWindow(BOOL bShow, UINT nStatus) {
  if (bShow) PlaceBesideMainWindow();
  CDialog::OnShowWindow(bShow, nStatus);
}

void CBandwidthDlg::PlaceBesideMainWindow() {
  RECT main{};
  // Without a frame to place against, the dialog stays where it is.
  if (!m_pMainWindow || FAILED(m_pMainWindow->GetMainWindowRect(&main))) return;
  RECT dialog{};
  GetWindowRect(&dialog);
  RECT taskbar{};
  const HWND tray = ::FindWindowA(kTaskbarClass, nullptr);
  const bool haveTaskbar = tray && ::GetWindowRect(tray, &taskbar);
  // Only the top is worked out; the left edge is kept. A null taskbar means none was found.
  const int top = bitrate::PlacedTop(dialog, main, ::GetSystemMetrics(SM_CYSCREEN), haveTaskbar ? &taskbar : nullptr);
  SetWindowPos(nullptr, dialog.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Invalidate();
}

void CBandwidthDlg::OnPaint() {
  CPaintDC dc(this);
  dc.SelectStockObject(BLACK_PEN);
  for (int i = 0; i < bitrate::kStopCount; ++i) {
    const POINT p = m_ticks[i];
    dc.MoveTo(p.x, p.y);
    // LineTo leaves out its end point. A tick at (100, 40) covers rows 40 and 41, and at the
    // first, middle and last stops a bar covers columns 99 to 101.
    dc.LineTo(p.x, p.y + 2);
    if (i == 0 || i == 5 || i == 10) {
      dc.MoveTo(p.x - 1, p.y);
      dc.LineTo(p.x + 2, p.y);
    }
  }
}
