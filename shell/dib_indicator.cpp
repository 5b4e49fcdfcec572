/*
 * Turns an integer store property into a frame number and paints that frame of a strip picture in
 * a child window. Create loads the strip, makes the window and subscribes to the store last; after
 * that, a change of the property picks a frame, and a different frame is painted before the store
 * callback returns. The palette and the store are kept as raw pointers, so both must outlive the
 * object.
 */
#include "dib_indicator.h"

#include <algorithm>
#include <cstdint>

#include "shellbase/property_store.h"
#include "shellbase/tooltip_helper.h"
#include "win32.h"

int IndicatorFrame(int value, int minimum, int maximum, int frames) {
  if (frames <= 1 || maximum < minimum) return 0;
  const int64_t v = std::clamp(value, minimum, maximum);
  if (v == 0) return 0;
  // The divisor is one more than the span, so the maximum still lands on the last frame, and the +
  // 1 keeps a nonzero value off frame 0. With 0 to 100 and 11 frames, 1 gives 1, 50 gives 5 and
  // 100 gives 10.
  const int64_t frame = (v - minimum) * (frames - 1) / (int64_t{maximum} - minimum + 1) + 1;
  return static_cast<int>(std::min<int64_t>(frame, frames - 1));
}

BEGIN_MESSAGE_MAP(CDIBIndicator, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

CDIBIndicator::CDIBIndicator() = default;

CDIBIndicator::~CDIBIndicator() {
  if (m_pStore) m_pStore->RemoveCallback(this);
  if (m_hWnd) DestroyWindow();
}

int CDIBIndicator::GetFrameWidth() const { return m_strip.GetWidth() / std::max(1, m_nFrames); }

BOOL CDIBIndicator::Create(CWnd* parent, LPCSTR windowName, CPalette* palette, HINSTANCE module, UINT bitmapId,
                           CPropertyStore* store, WORD propertyId, int minimum, int maximum, int frames, UINT tipId) {
  m_pParent = parent;
  m_pPalette = palette;
  m_nBitmap = bitmapId;
  m_nProperty = propertyId;
  m_nMinimum = minimum;
  m_nMaximum = maximum;
  m_nFrames = std::max(1, frames);
  if (!m_strip.LoadFromResource(module, MAKEINTRESOURCEA(bitmapId))) return FALSE;
  if (!CWnd::Create(AfxRegisterWndClass(0, nullptr, nullptr), windowName ? windowName : "", WS_CHILD | WS_VISIBLE,
                    CRect(0, 0, GetFrameWidth(), m_strip.GetHeight()), parent, 0))
    return FALSE;
  if (tipId) {
    char text[512] = "";
    LoadStringA(module, tipId, text, sizeof text);
    m_pToolTip = std::make_unique<CToolTipHelper>(parent);
    m_pToolTip->AddTool(this, text);
  }
  // m_pStore is set only after registration succeeds, so it also tells the destructor whether
  // there is a callback to remove.
  if (store && store->AddCallback(this, &CDIBIndicator::OnPropertyChanged, this, TRUE)) {
    m_pStore = store;
    CPropertyStore::SetCallbackFilter(store, this, propertyId);
  }
  return TRUE;
}

int CDIBIndicator::OnPropertyChanged(void*, int id, void* context) {
  auto* self = static_cast<CDIBIndicator*>(context);
  if (!self->m_pStore || id != self->m_nProperty) return 1;
  const int v = self->m_pStore->GetInt(self->m_nProperty);
  // An unknown property is not a level; the write it answers is never refused.
  if (v == -1) return 1;
  const int frame = IndicatorFrame(v, self->m_nMinimum, self->m_nMaximum, self->m_nFrames);
  if (frame != self->m_nFrame) {
    self->m_nFrame = frame;
    if (self->m_hWnd) {
      self->Invalidate(TRUE);
      self->UpdateWindow();
    }
  }
  return 1;
}

void CDIBIndicator::OnPaint() {
  CPaintDC dc(this);
  const int w = GetFrameWidth();
  // Source rows count from the bottom; the strip is one row of frames.
  m_strip.DrawPart(&dc, m_pPalette, 0, 0, m_nFrame * w, 0, w, m_strip.GetHeight());
}
