#include "shellbase/memorydc.h"

#include "gdi/movebits.h"
#include "user/user.h"

namespace {

// The thread's kept picture. Only pictures for a window are kept: a window draws into a surface of the
// 32-bit screen format, so the compatible picture is the same for every window of a size.
struct KeptPicture {
  HBITMAP bitmap = nullptr;
  int width = 0, height = 0;
  bool inUse = false;  // a paint on this thread holds it; a nested one makes its own
  ~KeptPicture() {
    if (bitmap) ::DeleteObject(bitmap);
  }
};
thread_local KeptPicture t_kept;

}  // namespace

CMemoryDC::CMemoryDC(CDC* target, CPalette* palette) : m_target(target), m_palette(palette) {
  HDC t = target ? target->m_hDC : nullptr;
  Attach(::CreateCompatibleDC(t));
  if (palette && palette->m_hObject) {
    m_oldPalette = ::SelectPalette(m_hDC, *palette, FALSE);
    ::RealizePalette(m_hDC);
  }
  HWND window = t ? WindowFromDC(t) : nullptr;
  if (window) ::GetClientRect(window, &m_client);
  const int w = m_client.Width(), h = m_client.Height();
  m_keep = window && w > 0 && h > 0 && !t_kept.inUse;
  const bool reuse = m_keep && t_kept.bitmap && t_kept.width == w && t_kept.height == h;
  if (m_keep) t_kept.inUse = true;
  m_bitmap = reuse ? t_kept.bitmap : ::CreateCompatibleBitmap(t, w, h);
  if (m_bitmap) m_oldBitmap = ::SelectObject(m_hDC, m_bitmap);
  if (reuse && m_oldBitmap) ::PatBlt(m_hDC, 0, 0, w, h, BLACKNESS);
}

CMemoryDC::~CMemoryDC() {
  HDC t = m_target ? m_target->m_hDC : nullptr;
  HWND window = t ? WindowFromDC(t) : nullptr;
  if (window) {
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    const int kind = ::GetWindowRgn(window, region);
    if (kind != ERROR && kind != NULLREGION) ::SelectClipRgn(t, region);
    ::DeleteObject(region);
  }
  // The picture is cleared before its next use, so its storage may become the window's rather than be copied.
  if (t) qz::gdi::MoveBitsToWindow(t, m_client.Width(), m_client.Height(), m_hDC);
  if (m_oldBitmap) ::SelectObject(m_hDC, m_oldBitmap);
  if (m_oldPalette) ::SelectPalette(m_hDC, m_oldPalette, TRUE);
  if (m_keep) {
    if (t_kept.bitmap && t_kept.bitmap != m_bitmap) ::DeleteObject(t_kept.bitmap);
    t_kept.bitmap = m_oldBitmap ? m_bitmap : nullptr;
    t_kept.width = m_client.Width();
    t_kept.height = m_client.Height();
    t_kept.inUse = false;
    if (!m_oldBitmap && m_bitmap) ::DeleteObject(m_bitmap);
  } else if (m_bitmap) {
    ::DeleteObject(m_bitmap);
  }
  DeleteDC();
}
