// The framework's drawing classes and their handle maps.
#include "framework/afxgdi.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "framework/afxhalftone.h"
#include "framework/afxstate.h"
#include "framework/wnd.h"
#include "gdi/patternbrush.h"

namespace qz::afx {
namespace {

// Per thread: the objects attached to handles, and the temporaries FromHandle made.
struct GdiMaps {
  // Pointers to objects owned elsewhere; Attach enters them and Detach takes them out.
  std::unordered_map<HGDIOBJ, CGdiObject*> objects;
  std::unordered_map<HDC, CDC*> dcs;
  // Owned here until FreeTemporaries runs.
  std::unordered_map<HGDIOBJ, std::unique_ptr<CGdiObject>> tempObjects;
  std::unordered_map<HDC, std::unique_ptr<CDC>> tempDcs;

  int FreeTemporaries() {
    const int n = static_cast<int>(tempObjects.size() + tempDcs.size());
    // A temporary never deletes its handle.
    auto objects = std::move(tempObjects);
    // The maps are emptied before any temporary is destroyed; the destructors run when these
    // locals go out of scope.
    auto contexts = std::move(tempDcs);
    tempObjects.clear();
    tempDcs.clear();
    // With a null handle the destructor finds nothing to delete.
    for (auto& [h, o] : objects) o->m_hObject = nullptr;
    for (auto& [h, dc] : contexts) dc->m_hDC = nullptr;
    return n;
  }
  // At thread end the handles must be cleared before the maps go, or the temporaries would delete
  // handles they do not own.
  ~GdiMaps() { FreeTemporaries(); }
};

// Being per thread, an object attached on one thread is not found by FromHandle on another.
GdiMaps& Maps() {
  static thread_local GdiMaps maps;
  return maps;
}

// Makes the temporary's class agree with the kind of handle, so it can be used as a CPen, CFont
// and so on. An unknown kind gets the plain base class.
std::unique_ptr<CGdiObject> NewOfType(DWORD type) {
  switch (type) {
    case OBJ_PEN:
      return std::make_unique<CPen>();
    case OBJ_BRUSH:
      return std::make_unique<CBrush>();
    case OBJ_FONT:
      return std::make_unique<CFont>();
    case OBJ_BITMAP:
      return std::make_unique<CBitmap>();
    case OBJ_PAL:
      return std::make_unique<CPalette>();
    case OBJ_REGION:
      return std::make_unique<CRgn>();
    default:
      return std::make_unique<CGdiObject>();
  }
}

// Computes a * b / c rounded to the nearest, halves away from zero, for a positive c. The product
// is 64 bits wide so that it cannot overflow: 96 * 110 / 720 is 14.67 and gives 15.
int RoundedMulDiv(int a, int b, int c) {
  const int64_t p = int64_t{a} * b;
  return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

}  // namespace

int FreeTemporaryGdiObjects() {
  // A handler running now may still hold a temporary.
  if (State().handlerDepth > 0) return 0;
  return Maps().FreeTemporaries();
}

}  // namespace qz::afx

using qz::afx::Maps;

IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNCREATE(CPen, CGdiObject)
IMPLEMENT_DYNCREATE(CBrush, CGdiObject)
IMPLEMENT_DYNCREATE(CFont, CGdiObject)
IMPLEMENT_DYNCREATE(CBitmap, CGdiObject)
IMPLEMENT_DYNCREATE(CPalette, CGdiObject)
IMPLEMENT_DYNCREATE(CRgn, CGdiObject)
IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

CGdiObject::~CGdiObject() { DeleteObject(); }

// An attached object comes first, then an existing temporary, then a new one. A temporary lasts
// only until FreeTemporaryGdiObjects, so callers must not store the pointer.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) {
  if (h == nullptr) return nullptr;
  auto& maps = Maps();
  if (auto it = maps.objects.find(h); it != maps.objects.end()) return it->second;
  auto& temp = maps.tempObjects[h];
  if (!temp) {
    temp = qz::afx::NewOfType(::GetObjectType(h));
    // Set directly and not through Attach, which would list the temporary as an attached object.
    temp->m_hObject = h;
  }
  return temp.get();
}

BOOL CGdiObject::Attach(HGDIOBJ h) {
  // Refusing a null handle is also how the creation functions report failure, as they pass their
  // result straight in.
  if (h == nullptr || m_hObject != nullptr) return FALSE;
  // Several objects may hold one stock object; FromHandle answers the latest.
  Maps().objects[h] = this;
  m_hObject = h;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  if (h) {
    auto& maps = Maps();
    // The entry may by now belong to another object that attached the same stock handle, and must
    // then stay.
    if (auto it = maps.objects.find(h); it != maps.objects.end() && it->second == this) maps.objects.erase(it);
  }
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  // Detached first, so the map keeps no entry for a handle value the system may use again.
  return ::DeleteObject(Detach());
}

BOOL CGdiObject::CreateStockObject(int index) { return Attach(::GetStockObject(index)); }

BOOL CPen::CreatePenIndirect(const LOGPEN* pen) {
  // Only x of the width is used; a LOGPEN has no use for y.
  return pen && CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                       BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                       BYTE pitchAndFamily, LPCSTR faceName) {
  return Attach(::CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                              outPrecision, clipPrecision, quality, pitchAndFamily, faceName));
}

BOOL CFont::CreatePointFont(int pointSize, LPCSTR faceName, CDC* pDC) {
  LOGFONTA lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // Still in tenths of a point; CreatePointFontIndirect converts it.
  lf.lfHeight = pointSize;
  // The zeroed structure supplies the terminator when the name is cut.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreatePointFontIndirect(&lf, pDC);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTA* font, CDC* pDC) {
  if (!font) return FALSE;
  HDC dc = pDC ? pDC->m_hDC : ::CreateCompatibleDC(nullptr);
  // Tenths of a point to device pixels, then to the DC's logical units; the height is a character height.
  POINT p{0, qz::afx::RoundedMulDiv(::GetDeviceCaps(dc, LOGPIXELSY), font->lfHeight, 720)};
  // Converted along with the height, so that subtracting it removes the offset of the DC's origins
  // and leaves a pure distance.
  POINT origin{0, 0};
  ::DPtoLP(dc, &p, 1);
  ::DPtoLP(dc, &origin, 1);
  if (!pDC) ::DeleteDC(dc);
  LOGFONTA lf = *font;
  // A 12-point font is 120 here; at 96 dots per inch that is 16 pixels, and -16 when logical units
  // are pixels.
  lf.lfHeight = -std::abs(p.y - origin.y);
  return CreateFontIndirect(&lf);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int width, int height) {
  return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : nullptr, width, height));
}

int CPalette::GetEntryCount() const {
  // GetObject on a palette writes a 16-bit count, so the variable must be a WORD.
  WORD count = 0;
  return GetObject(sizeof count, &count) ? count : 0;
}

CDC::~CDC() {
  // CPaintDC, CClientDC and CWindowDC have detached by now, since their DCs are ended or released,
  // not deleted.
  if (m_hDC) ::DeleteDC(Detach());
}

// Works as CGdiObject::FromHandle does, with the same short life for temporaries.
CDC* CDC::FromHandle(HDC hdc) {
  if (hdc == nullptr) return nullptr;
  auto& maps = Maps();
  if (auto it = maps.dcs.find(hdc); it != maps.dcs.end()) return it->second;
  auto& temp = maps.tempDcs[hdc];
  if (!temp) {
    temp = std::make_unique<CDC>();
    temp->m_hDC = hdc;
  }
  return temp.get();
}

BOOL CDC::Attach(HDC hdc) {
  if (hdc == nullptr || m_hDC != nullptr) return FALSE;
  Maps().dcs[hdc] = this;
  m_hDC = hdc;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  if (h) {
    auto& maps = Maps();
    if (auto it = maps.dcs.find(h); it != maps.dcs.end() && it->second == this) maps.dcs.erase(it);
  }
  m_hDC = nullptr;
  return h;
}

BOOL CDC::DeleteDC() {
  if (m_hDC == nullptr) return FALSE;
  return ::DeleteDC(Detach());
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
  // Tested before a DC is made, as Attach would refuse it anyway.
  if (m_hDC != nullptr) return FALSE;
  HDC dc = ::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr);
  if (!Attach(dc)) {
    if (dc) ::DeleteDC(dc);
    return FALSE;
  }
  return TRUE;
}

CGdiObject* CDC::SelectStockObject(int index) {
  HGDIOBJ stock = ::GetStockObject(index);
  return stock ? CGdiObject::FromHandle(::SelectObject(m_hDC, stock)) : nullptr;
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  if (!object) return nullptr;
  // The previous object may come back as a temporary, so select it back before the temporaries are
  // freed.
  return CGdiObject::FromHandle(::SelectObject(m_hDC, object->m_hObject));
}

CPen* CDC::SelectObject(CPen* pen) {
  return pen ? CPen::FromHandle(static_cast<HPEN>(::SelectObject(m_hDC, pen->m_hObject))) : nullptr;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  return brush ? CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, brush->m_hObject))) : nullptr;
}

CFont* CDC::SelectObject(CFont* font) {
  return font ? CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, font->m_hObject))) : nullptr;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return bitmap ? CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap->m_hObject))) : nullptr;
}

// A null region removes the clipping. The result is the kind of region, not the one selected
// before.
int CDC::SelectObject(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? static_cast<HRGN>(*region) : nullptr); }

CPalette* CDC::SelectPalette(CPalette* palette, BOOL forceBackground) {
  if (!palette) return nullptr;
  return CPalette::FromHandle(::SelectPalette(m_hDC, *palette, forceBackground));
}

// Draws no text: ETO_OPAQUE alone fills the rectangle with the background colour, without a brush.
// The DC keeps that background colour afterwards.
void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  ::SetBkColor(m_hDC, color);
  ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  const RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}

void CDC::Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight) {
  Draw3dRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, topLeft, bottomRight);
}

// The top and left edges stop one pixel short, so the top right and bottom left corners take
// bottomRight. With cx 10, the top edge covers 0 to 8 and the right edge is at 9.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
  FillSolidRect(x, y, cx - 1, 1, topLeft);
  FillSolidRect(x, y, 1, cy - 1, topLeft);
  FillSolidRect(x + cx - 1, y, 1, cy, bottomRight);
  FillSolidRect(x, y + cy - 1, cx, 1, bottomRight);
}

CPoint CDC::MoveTo(int x, int y) {
  // Stays the answer if the call fails; the origin and extent functions below do the same.
  POINT previous{0, 0};
  ::MoveToEx(m_hDC, x, y, &previous);
  return previous;
}

CSize CDC::GetTextExtent(LPCSTR text, int count) const {
  SIZE s{0, 0};
  ::GetTextExtentPoint32A(m_hDC, text, count, &s);
  return s;
}

int CDC::GetTextFace(CString& face) const {
  char buffer[LF_FACESIZE] = {};
  const int n = ::GetTextFaceA(m_hDC, LF_FACESIZE, buffer);
  face = buffer;
  return n;
}

CPoint CDC::SetWindowOrg(int x, int y) {
  POINT previous{0, 0};
  ::SetWindowOrgEx(m_hDC, x, y, &previous);
  return previous;
}

CPoint CDC::SetViewportOrg(int x, int y) {
  POINT previous{0, 0};
  ::SetViewportOrgEx(m_hDC, x, y, &previous);
  return previous;
}

CSize CDC::SetWindowExt(int cx, int cy) {
  SIZE previous{0, 0};
  ::SetWindowExtEx(m_hDC, cx, cy, &previous);
  return previous;
}

CSize CDC::SetViewportExt(int cx, int cy) {
  SIZE previous{0, 0};
  ::SetViewportExtEx(m_hDC, cx, cy, &previous);
  return previous;
}

// EndPaint needs the same m_ps that BeginPaint filled, so it is kept in the object.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC() {
  if (m_hDC) {
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already given up the DC, so the base destructor must find no handle.
    Detach();
  }
}

// A null window gives the DC of the whole screen.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }

CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

// Covers the frame and caption as well as the client area.
CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }

CWindowDC::~CWindowDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

CBrush* AfxGetHalftoneBrush() {
  // Made once, at the first call, and shared from then on, so callers must not delete it. Its
  // handle is entered only in the map of the thread that made it.
  static CBrush* brush = [] {
    // Rows of a monochrome bitmap are whole 16-bit words.
    WORD rows[8];
    // Alternating bits, shifted by one on odd rows, make a checkerboard. Both bytes of a word are
    // equal, so their order does not matter.
    for (int y = 0; y < 8; ++y) rows[y] = (y & 1) ? 0xAAAA : 0x5555;
    auto* b = new CBrush;
    // If this fails, the brush is still returned, but without a handle.
    if (HBITMAP bits = ::CreateBitmap(8, 8, 1, 1, rows)) {
      b->Attach(::CreatePatternBrush(bits));
      ::DeleteObject(bits);
    }
    return b;
  }();
  return brush;
}
