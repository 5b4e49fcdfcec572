// Off-screen drawing for one paint: the picture is built in memory in client coordinates and put on the
// window in one copy when the object goes, clipped to the window's region. Each thread keeps its last
// off-screen picture while the size holds, cleared to black for the next paint as a new one would be.
#pragma once

#include "framework/afxgdi.h"
#include "framework/afxtypes.h"

class CMemoryDC : public CDC {
 public:
  CMemoryDC(CDC* target, CPalette* palette);
  ~CMemoryDC() override;
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;

 private:
  CDC* m_target;
  CPalette* m_palette;
  HPALETTE m_oldPalette = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
  bool m_keep = false;  // the picture goes back to the thread's keeping instead of being deleted
  CRect m_client;
};
