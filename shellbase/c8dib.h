// A 256-colour picture of the skinned interface: loaded from the resource module or a BMP file, drawn with
// the application palette, transparent where it has its key colour (the index of its top-left pixel),
// and the source of window regions shaped like it.
//
// UI thread only: remapping uses one process-wide index table.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/afxgdi.h"
#include "framework/afxtypes.h"
#include "framework/object.h"

class C8DIB : public CObject {
  DECLARE_DYNCREATE(C8DIB)

 public:
  // Holds a 16 x 16 picture of zeros with a grey colour table.
  C8DIB();
  ~C8DIB() override;
  C8DIB(const C8DIB&) = delete;
  C8DIB& operator=(const C8DIB&) = delete;

  // The virtual operations, in the order other parts reach them.
  virtual BOOL LoadFromFile(LPCSTR path);
  // From the file's current position; the picture held before stays when this fails.
  virtual BOOL Load(HANDLE file);
  // `name` is a string or an integer id (MAKEINTRESOURCE). Empty after a failure.
  virtual BOOL LoadFromResource(HMODULE module, LPCSTR name);
  virtual void DrawOver(CDC* dc, CPalette* palette, int x, int y);
  virtual void DrawClipped(CDC* dc, CPalette* palette, int x, int y);
  virtual BOOL MapToPalette(CPalette* palette);
  virtual CRect GetRect() const;
  virtual void CopyTo(C8DIB* destination, BOOL skipKey) const;
  virtual void BlitTo(C8DIB* destination, int dx, int dy, int width, int height, int sx, int sy, BOOL skipKey) const;
  virtual BOOL CopyColorTable(const C8DIB* other);
  virtual void Reserved() {}
  virtual BOOL IsLoaded() const { return m_loaded; }
  virtual int GetWidth() const;
  virtual int GetHeight() const;

  BOOL Create(int width, int height);
  void Free();
  // The header's count of used colours, or 2 to the power of its bits per pixel when it is 0.
  static int GetColorCount(const BITMAPINFOHEADER& header);

  // The draw family: through `palette` (foreground, realised, the old one back as background) or, with
  // none, in the picture's own colours. Source rectangles go to StretchDIBits unchanged (from the bottom).
  void StretchDraw(CDC* dc, CPalette* palette, int x, int y, int width, int height, int sx, int sy, int sw, int sh);
  void StretchDraw(CDC* dc, CPalette* palette, CPoint at, CSize size, CPoint source, CSize sourceSize) {
    StretchDraw(dc, palette, at.x, at.y, size.cx, size.cy, source.x, source.y, sourceSize.cx, sourceSize.cy);
  }
  void DrawPart(CDC* dc, CPalette* palette, int x, int y, int sx, int sy, int width, int height) {
    StretchDraw(dc, palette, x, y, width, height, sx, sy, width, height);
  }
  void DrawPart(CDC* dc, CPalette* palette, CPoint at, CPoint source, CSize size) {
    DrawPart(dc, palette, at.x, at.y, source.x, source.y, size.cx, size.cy);
  }
  void DrawSize(CDC* dc, CPalette* palette, int x, int y, int width, int height) {
    DrawPart(dc, palette, x, y, 0, 0, width, height);
  }
  void DrawSize(CDC* dc, CPalette* palette, CPoint at, CSize size) {
    DrawSize(dc, palette, at.x, at.y, size.cx, size.cy);
  }
  void Draw(CDC* dc, CPalette* palette, int x, int y) { DrawSize(dc, palette, x, y, GetWidth(), GetHeight()); }
  void Draw(CDC* dc, CPalette* palette, CPoint at) { Draw(dc, palette, at.x, at.y); }

  // Pixel (x, y) counted from the top; null outside the picture.
  BYTE* GetPixelAddress(int x, int y);
  const BYTE* GetPixelAddress(int x, int y) const;
  // The region of the pixels that are not the key colour, shifted by (x, y).
  BOOL CreateRegion(CRgn* region, int x = 0, int y = 0) const;
  BYTE GetKeyColor() const { return m_key; }
  const BITMAPINFO* GetInfo() const;
  // Replaces every pixel by its nearest palette index and takes the palette's colours; what MapToPalette
  // does on a display of 256 colours or fewer.
  BOOL RemapTo(CPalette* palette);

 private:
  enum class Storage { None, Resource, Owned };
  struct Deep;
  void TakeKey();
  int RowLength() const;
  // Pixels for this class's own writes, which lend nothing out.
  BYTE* PixelAt(int x, int y) { return const_cast<BYTE*>(std::as_const(*this).GetPixelAddress(x, y)); }
  // The pixels or the colours changed: the 32-bit form is stale.
  void Changed();
  // StretchDIBits of the picture, from its 32-bit form when the context draws into a 32-bit bitmap.
  void DrawBits(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh);

  BYTE m_key = 0;
  Storage m_storage = Storage::None;
  BOOL m_loaded = FALSE;
  std::vector<uint8_t> m_header;  // information header and 256 colours; empty when nothing is held
  std::vector<uint8_t> m_pixels;
  std::unique_ptr<CRgn> m_region;  // built by the first clipped draw
  // The picture converted to 32-bit pixels, kept from its second draw into a 32-bit bitmap on, so a
  // repaint copies words instead of looking each index up again. Never made once a writable pixel
  // address has been handed out, since writes through it could not be seen.
  std::unique_ptr<Deep> m_deep;
  int m_deepDraws = 0;
  bool m_lent = false;
};
