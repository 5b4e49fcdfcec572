#include "shellbase/memorydc.h"

#include "user/user.h"

CMemoryDC::CMemoryDC(CDC* target, CPalette* palette) : m_target(target), m_palette(palette) {
  HDC t = target ? target->m_hDC : nullptr;
  Attach(::CreateCompatibleDC(t));
  if (palette && palette->m_hObject) {
    m_oldPalette = ::SelectPalette(m_hDC, *palette, FALSE);
    ::RealizePalette(m_hDC);
  }
  HWND window = t ? WindowFromDC(t) : nullptr;
  if (window) ::GetClientRect(window, &m_client);
  m_bitmap = ::CreateCompatibleBitmap(t, m_client.Width(), m_client.Height());
  if (m_bitmap) m_oldBitmap = ::SelectObject(m_hDC, m_bitmap);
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
  if (t) ::BitBlt(t, 0, 0, m_client.Width(), m_client.Height(), m_hDC, 0, 0, SRCCOPY);
  if (m_oldBitmap) ::SelectObject(m_hDC, m_oldBitmap);
  if (m_oldPalette) ::SelectPalette(m_hDC, m_oldPalette, TRUE);
  if (m_bitmap) ::DeleteObject(m_bitmap);
  DeleteDC();
}
