/*
 * Loads the pictures of a skinned border, paints them round a window and builds the region they
 * cover. GetOffsets works out where the edges start and stop beside the corners, and both Draw and
 * BuildRegion lay out their edges from it, so the picture and the region agree. A picture with no
 * name, or one that fails to load, leaves a null slot that counts as size zero and is skipped.
 * CSkinFrameWnd wraps one frame in a child window, paints it on WM_NCPAINT and keeps the last
 * region for reuse.
 */
#include "shellbase/skin_frame.h"

#include <string>

#include "user/windowdc.h"
#include "user/userinput.h"

namespace {

// An absent piece has width 0, so callers can add and subtract sizes without testing for null.
int Width(const C8DIB* p) { return p ? p->GetWidth() : 0; }
int Height(const C8DIB* p) { return p ? p->GetHeight() : 0; }

// The size of the first piece present; 0 when none is.
int FirstWidth(const C8DIB* a, const C8DIB* b, const C8DIB* c) { return a ? Width(a) : b ? Width(b) : Width(c); }
int FirstHeight(const C8DIB* a, const C8DIB* b, const C8DIB* c) { return a ? Height(a) : b ? Height(b) : Height(c); }

}  // namespace

// The palette is kept as a bare pointer and used again for drawing, so it must outlive the frame.
CSkinFrame::CSkinFrame(LPCSTR prefix, CPalette* palette) : m_palette(palette) {
  // The suffixes stand in the order of the Piece enum, because the loop index serves for both.
  static const char* const kSuffix[kPieces] = {"TLC", "TRC", "BLC", "BRC", "BRCX", "TB", "BB", "LB", "RB"};
  for (int p = 0; p < kPieces; ++p) {
    const std::string name = std::string(prefix ? prefix : "") + kSuffix[p];
    LoadPiece(static_cast<Piece>(p), name.c_str());
  }
}

// BRCX is not loaded here, so drawing such a frame with the alternate corner leaves the bottom
// right unpainted.
CSkinFrame::CSkinFrame(LPCSTR tlc, LPCSTR trc, LPCSTR blc, LPCSTR brc, LPCSTR tb, LPCSTR bb, LPCSTR lb, LPCSTR rb,
                       CPalette* palette)
    : m_palette(palette) {
  LoadPiece(TLC, tlc);
  LoadPiece(TRC, trc);
  LoadPiece(BLC, blc);
  LoadPiece(BRC, brc);
  LoadPiece(TB, tb);
  LoadPiece(BB, bb);
  LoadPiece(LB, lb);
  LoadPiece(RB, rb);
}

void CSkinFrame::LoadPiece(Piece p, LPCSTR name) {
  if (!name) return;
  auto dib = std::make_unique<C8DIB>();
  if (!dib->LoadFromResource(AfxGetResourceHandle(), name)) return;
  dib->MapToPalette(m_palette);
  m_pieces[p] = std::move(dib);
}

int CSkinFrame::GetFrameWidth() const { return Width(GetPiece(LB)) + Width(GetPiece(RB)); }
int CSkinFrame::GetFrameHeight() const { return Height(GetPiece(TB)) + Height(GetPiece(BB)); }

// The corner at that end of the edge is asked first, then another corner, then an edge picture.
// For example, without TRC and with a BRC 12 wide, right is 12, so the top edge of a window 200
// wide stops at x = 188.
CSkinFrame::Offsets CSkinFrame::GetOffsets() const {
  const C8DIB *tlc = GetPiece(TLC), *trc = GetPiece(TRC), *blc = GetPiece(BLC), *brc = GetPiece(BRC);
  const C8DIB *tb = GetPiece(TB), *bb = GetPiece(BB), *lb = GetPiece(LB), *rb = GetPiece(RB);
  Offsets o;
  o.left = FirstWidth(tlc, blc, lb);
  o.right = FirstWidth(trc, brc, rb);
  o.bottomLeft = FirstWidth(blc, tlc, lb);
  o.bottomRight = FirstWidth(brc, trc, rb);
  o.top = FirstHeight(tlc, trc, tb);
  o.bottom = FirstHeight(blc, brc, bb);
  o.rightTop = FirstHeight(trc, brc, tb);
  o.rightBottom = FirstHeight(brc, trc, bb);
  return o;
}

// Shrinks the client rectangle by the four edge pictures; the corners do not count. A null window
// starts from an empty rectangle, so the result can be inside out.
CRect CSkinFrame::GetClientInset(CWnd* window) const {
  CRect r;
  if (window) window->GetClientRect(&r);
  r.top += Height(GetPiece(TB));
  r.left += Width(GetPiece(LB));
  r.bottom -= Height(GetPiece(BB));
  r.right -= Width(GetPiece(RB));
  return r;
}

void CSkinFrame::Draw(CDC* dc, const CRect& window, BOOL alternate) {
  if (!dc) return;
  const int w = window.Width(), h = window.Height();
  const Offsets o = GetOffsets();
  auto corner = [&](Piece p, int x, int y) {
    if (C8DIB* piece = m_pieces[p].get()) piece->Draw(dc, m_palette, x, y);
  };
  // An edge is the leading part of its picture; a span the corners leave no room for is not drawn.
  auto edge = [&](Piece p, int x, int y, int width, int height) {
    if (C8DIB* piece = m_pieces[p].get(); piece && width > 0 && height > 0)
      piece->DrawPart(dc, m_palette, x, y, 0, 0, width, height);
  };
  const C8DIB* brc = GetPiece(BRC);
  corner(TLC, 0, 0);
  corner(TRC, w - Width(GetPiece(TRC)), 0);
  corner(BLC, 0, h - Height(GetPiece(BLC)));
  // The alternate corner is placed by the size of BRC, so BRCX must match that size to end exactly
  // at the window's corner.
  corner(alternate ? BRCX : BRC, w - Width(brc), h - Height(brc));
  // With w = 200, left = 10 and right = 12, the top edge starts at x = 10 and is 178 wide.
  edge(TB, o.left, 0, w - o.left - o.right, Height(GetPiece(TB)));
  edge(LB, 0, o.top, Width(GetPiece(LB)), h - o.top - o.bottom);
  edge(BB, o.bottomLeft, h - Height(GetPiece(BB)), w - o.bottomLeft - o.bottomRight, Height(GetPiece(BB)));
  edge(RB, w - Width(GetPiece(RB)), o.rightTop, Width(GetPiece(RB)), h - o.rightTop - o.rightBottom);
}

void CSkinFrame::PaintNonClient(CWnd* window, BOOL alternate) {
  if (!window || !window->m_hWnd) return;
  CRect bounds;
  window->GetWindowRect(&bounds);
  const CRect inset = GetClientInset(window);
  CDC dc;
  // A window DC has its origin at the window's top-left corner, so Draw gets a rectangle starting
  // at 0, 0. The handle is detached before ReleaseDC, so the CDC no longer holds it when it goes
  // out of scope.
  if (!dc.Attach(::GetWindowDC(*window))) return;
  ::ExcludeClipRect(dc, inset.left, inset.top, inset.right, inset.bottom);
  Draw(&dc, CRect(0, 0, bounds.Width(), bounds.Height()), alternate);
  ::ReleaseDC(*window, dc.Detach());
}

void CSkinFrame::BuildRegion(CWnd* window, CRgn* region) const {
  CRect bounds;
  if (window && window->m_hWnd) window->GetWindowRect(&bounds);
  BuildRegion(bounds.Width(), bounds.Height(), region);
}

// Only BRC counts at the bottom right, so the region is the same whichever corner is painted.
void CSkinFrame::BuildRegion(int w, int h, CRgn* region) const {
  if (!region) return;
  // The result must start empty: add only unites, so a reused region would otherwise keep its old
  // shape.
  if (!region->m_hObject)
    region->CreateRectRgn(0, 0, 0, 0);
  else
    region->SetRectRgn(0, 0, 0, 0);
  const Offsets o = GetOffsets();
  CRgn part;
  part.CreateRectRgn(0, 0, 0, 0);
  // A rectangle turned inside out (corners wider than the window) covers nothing, rather than the span
  // between its ends.
  auto add = [&](Piece p, int l, int t, int r, int b) {
    if (!GetPiece(p) || r <= l || b <= t) return;
    part.SetRectRgn(l, t, r, b);
    region->CombineRgn(region, &part, RGN_OR);
  };
  auto wd = [&](Piece p) { return Width(GetPiece(p)); };
  auto ht = [&](Piece p) { return Height(GetPiece(p)); };
  add(TLC, 0, 0, wd(TLC), ht(TLC));
  add(TRC, w - wd(TRC), 0, w, ht(TRC));
  add(BLC, 0, h - ht(BLC), wd(BLC), h);
  add(BRC, w - wd(BRC), h - ht(BRC), w, h);
  add(TB, o.left, 0, w - o.right, ht(TB));
  add(LB, 0, o.top, wd(LB), h - o.bottom);
  add(BB, o.bottomLeft, h - ht(BB), w - o.bottomRight, h);
  add(RB, w - wd(RB), o.rightTop, w, h - o.rightBottom);
}

BEGIN_MESSAGE_MAP(CSkinFrameWnd, CWnd)
ON_MESSAGE(WM_NCPAINT, OnNcPaintMessage)
END_MESSAGE_MAP()

CSkinFrameWnd::CSkinFrameWnd(LPCSTR tlc, LPCSTR tb, LPCSTR trc, LPCSTR rb, LPCSTR brc, LPCSTR bb, LPCSTR blc, LPCSTR lb,
                             CPalette* palette)
    : m_frame(std::make_unique<CSkinFrame>(tlc, trc, blc, brc, tb, bb, lb, rb, palette)) {
  // The pieces are loaded only in the constructor of the frame, so its sizes can be read once and
  // kept.
  m_frameWidth = m_frame->GetFrameWidth();
  m_frameHeight = m_frame->GetFrameHeight();
}

CSkinFrameWnd::~CSkinFrameWnd() {
  // The window goes while its frame is still here to answer its last messages.
  if (m_hWnd) DestroyWindow();
}

BOOL CSkinFrameWnd::Create(CWnd* parent) {
  // WS_CHILD alone gives no border, so client and window size are equal. GetWindowRegion relies on
  // this: it watches the client size, while the region is built from the window size.
  const BOOL ok =
      CWnd::Create(AfxRegisterWndClass(0, nullptr, nullptr), nullptr, WS_CHILD, CRect(0, 0, 0, 0), parent, 0);
  if (ok) ShowWindow(SW_SHOW);
  return ok;
}

void CSkinFrameWnd::GetWindowRegion(CRgn* region) {
  if (!region) return;
  CRect client;
  if (m_hWnd) GetClientRect(&client);
  if (!m_region || !(client == m_regionClient)) {
    m_regionClient = client;
    if (!m_region) {
      m_region = std::make_unique<CRgn>();
      m_region->CreateRectRgn(0, 0, 0, 0);
    }
    m_frame->BuildRegion(this, m_region.get());
  }
  // CopyRgn needs an existing region to copy into. The caller gets its own copy, so changing it
  // leaves the kept one intact.
  if (!region->m_hObject) region->CreateRectRgn(0, 0, 0, 0);
  region->CopyRgn(m_region.get());
}

// The update region in the message is ignored and the whole frame is painted each time.
LRESULT CSkinFrameWnd::OnNcPaintMessage(WPARAM, LPARAM) {
  m_frame->PaintNonClient(this, FALSE);
  return 0;
}
