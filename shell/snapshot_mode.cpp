/*
 * Keeps the panel's mode, publishes the state of picture exchange as connection properties, and
 * paints the banner text. CSnapshotMode reads and writes properties through Get and Set, which
 * answer 0 and do nothing when there is no store. Progress values pass ProgressToWrite first,
 * where the store's present value decides whether a transfer still runs. The banner keeps its text
 * in m_text, so SetText may come before the window exists, and OnPaint reads it when the window is
 * shown.
 */
#include "snapshot_mode.h"

#include <algorithm>

#include "connection_store.h"
#include "framework/winapp.h"
#include "resource_ids.h"
#include "gdi/text.h"
#include "shellbase/property_store.h"

namespace snapshot {

// A transfer is opened by writing 1: with current 0 a report of 150 is cut to 100 and refused,
// with current 1 a report of 40 is written. On false `*value` is left alone.
bool ProgressToWrite(int current, int reported, int* value) {
  const int v = std::clamp(reported, 0, 100);
  if (v > 1 && current == 0) return false;
  *value = v;
  return true;
}

}  // namespace snapshot

// ---- CSnapshotBanner ----

BEGIN_MESSAGE_MAP(CSnapshotBanner, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

CSnapshotBanner::~CSnapshotBanner() {
  if (m_hWnd != nullptr) DestroyWindow();
  if (m_font != nullptr) DeleteObject(m_font);
}

CPropertyStore* CSnapshotBanner::Store() const { return m_store != nullptr ? m_store : GetConnectionStore(); }

BOOL CSnapshotBanner::Create(CWnd* parent, int x, int y, int width, int height) {
  if (!CreateEx(0, nullptr, "", WS_CHILD, x, y, width, height, parent != nullptr ? parent->m_hWnd : nullptr,
                nullptr)) {
    return FALSE;
  }
  LOGFONTA face{};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  LOGFONTA f{};
  f.lfHeight = 30;
  f.lfQuality = PROOF_QUALITY;
  std::copy(std::begin(face.lfFaceName), std::end(face.lfFaceName), f.lfFaceName);
  // If this fails m_font stays null and OnPaint draws with the DC's default font.
  m_font = CreateFontIndirectA(&f);
  return TRUE;
}

void CSnapshotBanner::SetText(UINT id) {
  m_lastRequest = id;
  if (id == snapshot::kBannerReceiving) {
    const CPropertyStore* s = Store();
    const char* caption = s != nullptr ? s->GetString(snapshot::prop::kSnapReceive) : nullptr;
    m_text = caption != nullptr ? caption : "";
  } else if (id == snapshot::kBannerTooLate) {
    // Its own text, so the banner never shows a stale caption for a refused answer.
    char text[256] = "";
    if (HINSTANCE module = AfxGetResourceHandle(); module != nullptr) LoadStringA(module, IDS_SNAPSHOT_ANSWER_TOO_LATE, text, sizeof text);
    m_text = text;
  }
  if (m_hWnd != nullptr) Invalidate();
}

void CSnapshotBanner::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  HBRUSH blue = CreateSolidBrush(0x02600000);
  FillRect(dc, &client, blue);
  DeleteObject(blue);
  HGDIOBJ former = m_font != nullptr ? SelectObject(dc, m_font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  RECT measured = client;
  // DT_CALCRECT only measures the wrapped text; the centring is done by hand because DT_VCENTER
  // works for single lines alone. A text 60 high in a client 240 high gets its top at (240 - 60) /
  // 2 = 90. The shadow copies come before the white text, which must end up on top.
  DrawTextA(dc, m_text.c_str(), -1, &measured, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
  const int height = measured.bottom - measured.top;
  RECT place{client.left, client.top + (client.bottom - client.top - height) / 2, client.right, 0};
  place.bottom = place.top + height;
  SetTextColor(dc, PALETTERGB(0, 0, 0));
  for (int shift = 1; shift <= 3; ++shift) {
    RECT shadow{place.left + shift, place.top + shift, place.right + shift, place.bottom + shift};
    DrawTextA(dc, m_text.c_str(), -1, &shadow, DT_CENTER | DT_WORDBREAK);
  }
  SetTextColor(dc, PALETTERGB(255, 255, 255));
  DrawTextA(dc, m_text.c_str(), -1, &place, DT_CENTER | DT_WORDBREAK);
  if (former != nullptr) SelectObject(dc, former);
  EndPaint(m_hWnd, &ps);
}

// ---- CSnapshotMode ----

CSnapshotMode::CSnapshotMode(CPropertyStore* store) : CSnapshotBanner(store) {
  for (WORD id : {snapshot::prop::kRemoteCameraLive, snapshot::prop::kPhotoRecvInProgress,
                  snapshot::prop::kPhotoSendInProgress, snapshot::prop::kGuestDeclinedPhoto}) {
    Set(id, 0);
  }
}

int CSnapshotMode::Get(WORD id) const {
  const CPropertyStore* s = Store();
  return s != nullptr ? s->GetInt(id) : 0;
}

void CSnapshotMode::Set(WORD id, int value) {
  if (CPropertyStore* s = Store()) s->SetInt(this, id, value);
}

void CSnapshotMode::Pulse(WORD id) {
  Set(id, 1);
  Set(id, 0);
}

void CSnapshotMode::SetProgress(WORD id, int value) {
  int v = 0;
  if (snapshot::ProgressToWrite(Get(id), value, &v)) Set(id, v);
}

void CSnapshotMode::SetMode(int mode) {
  if (mode != m_mode) {
    int former = m_mode;
    // The start mode is not kept as the previous one. Going from 64 to 8 when not receive-only
    // sets m_previous to 1, and RestoreMode(8) then returns to 1. Setting the current mode again
    // leaves m_previous alone.
    if (former == snapshot::kModeStart) former = IsReceiveOnly() ? snapshot::kModeAlbum : snapshot::kModeLive;
    m_previous = former;
    m_mode = mode;
  }
  m_activity |= mode;
}

void CSnapshotMode::RestoreMode(int mode) {
  // A mode never set has nothing to restore: the current view stays.
  if (m_mode == mode) m_mode = m_previous;
  m_activity &= ~mode;
}

void CSnapshotMode::BeginSendSession() {
  Set(snapshot::prop::kSnapShowSendActive, 1);
  // The handles are copied at the start of the session; later changes in the store do not reach
  // the getters.
  m_localVideo = Get(snapshot::prop::kLocalWindowHandle);
  m_commHandle = Get(snapshot::prop::kCommHandle);
}

void CSnapshotMode::EndSendSession() { Set(snapshot::prop::kSnapShowSendActive, 0); }

void CSnapshotMode::BeginReceiveSession() {
  Set(snapshot::prop::kSnapShotRecvActive, 1);
  m_remoteVideo = Get(snapshot::prop::kRemoteWindowHandle);
  m_commHandle = Get(snapshot::prop::kCommHandle);
}

void CSnapshotMode::EndReceiveSession() { Set(snapshot::prop::kSnapShotRecvActive, 0); }

void CSnapshotMode::ShowBanner(UINT id) {
  SetText(id);
  if (m_hWnd != nullptr) {
    ShowWindow(SW_SHOW);
    // Paints at once rather than when the message loop next gets to it.
    UpdateWindow();
  }
}

void CSnapshotMode::HideBanner() {
  if (m_hWnd != nullptr) ShowWindow(SW_HIDE);
}
