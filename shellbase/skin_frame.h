// Skinned borders: up to nine pictures of the resource module (four corners, four edges and a second
// bottom-right corner) painted around a window, the room they take, and the region they cover.
//
// UI thread only.
#pragma once

#include <memory>

#include "shellbase/c8dib.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"

class CSkinFrame {
 public:
  // Loads prefix + "TLC", "TRC", "BLC", "BRC", "BRCX", "TB", "BB", "LB" and "RB".
  CSkinFrame(LPCSTR prefix, CPalette* palette);
  // Eight pieces by name (null: absent); the alternate corner stays absent.
  CSkinFrame(LPCSTR tlc, LPCSTR trc, LPCSTR blc, LPCSTR brc, LPCSTR tb, LPCSTR bb, LPCSTR lb, LPCSTR rb,
             CPalette* palette);
  CSkinFrame(const CSkinFrame&) = delete;
  CSkinFrame& operator=(const CSkinFrame&) = delete;

  int GetFrameWidth() const;
  int GetFrameHeight() const;
  CRect GetClientInset(CWnd* window) const;
  void PaintNonClient(CWnd* window, BOOL alternate);
  // `window` is the window's rectangle; only its size counts, pieces go window-relative into `dc`.
  void Draw(CDC* dc, const CRect& window, BOOL alternate);
  void BuildRegion(CWnd* window, CRgn* region) const;
  // The same for a window of width x height.
  void BuildRegion(int width, int height, CRgn* region) const;

  // The ends of the edges, each taken from the first piece present in its fall-back order.
  struct Offsets {
    int left, right;              // of the top edge (L, R)
    int bottomLeft, bottomRight;  // of the bottom edge (L', R')
    int top, bottom;              // of the left edge (T, B)
    int rightTop, rightBottom;    // of the right edge (T', B')
  };
  Offsets GetOffsets() const;

  enum Piece { TLC, TRC, BLC, BRC, BRCX, TB, BB, LB, RB, kPieces };
  // Null when the piece is absent.
  const C8DIB* GetPiece(Piece p) const { return m_pieces[p].get(); }

 private:
  void LoadPiece(Piece p, LPCSTR name);

  CPalette* m_palette;
  std::unique_ptr<C8DIB> m_pieces[kPieces];
};

// A child window showing one skin frame; its owner positions it and takes its region.
class CSkinFrameWnd : public CWnd {
 public:
  // Clockwise from the top-left: TLC, TB, TRC, RB, BRC, BB, BLC, LB (null: absent). The palette is the
  // application palette (or none).
  CSkinFrameWnd(LPCSTR tlc, LPCSTR tb, LPCSTR trc, LPCSTR rb, LPCSTR brc, LPCSTR bb, LPCSTR blc, LPCSTR lb,
                CPalette* palette);
  ~CSkinFrameWnd() override;

  using CWnd::Create;
  // A shown child of `parent` at (0, 0), 0 x 0, with no name, cursor or background brush.
  virtual BOOL Create(CWnd* parent);
  // A copy of the region the pieces cover, in window coordinates; built again only when the client
  // size changed since the last request.
  void GetWindowRegion(CRgn* region);

  int GetFrameWidth() const { return m_frameWidth; }
  int GetFrameHeight() const { return m_frameHeight; }
  CSkinFrame* GetFrame() { return m_frame.get(); }

 protected:
  afx_msg LRESULT OnNcPaintMessage(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  int m_frameWidth;
  int m_frameHeight;
  std::unique_ptr<CSkinFrame> m_frame;
  CRect m_regionClient;
  std::unique_ptr<CRgn> m_region;
};
