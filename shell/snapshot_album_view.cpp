/*
 * Shows the album as pages of thumbnails or as one picture, and hands pictures to the clipboard
 * and to OLE drags. The grid is drawn into a bitmap, m_canvas, and OnPaint copies the scrolled
 * page of it, so a change of count, selection or system colours has to reach the canvas before the
 * window is invalidated. RebuildGrid comes before SetScrollSizes wherever the count may have
 * changed, because it works out m_canvasHeight, on which column width, hit testing and scroll
 * range depend. In single-picture mode the canvas is bypassed and the selected picture is drawn
 * straight from the album.
 */
#include "snapshot_album_view.h"

#include <cstdio>
#include <cstring>

#include "com/oledrag.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/clock.h"
#include "connection_store.h"
#include "shellbase/property_store.h"
#include "snapshot_album.h"
#include "snapshot_mode.h"
#include "user/clipboard.h"
#include "user/sysmessages.h"

namespace snapshot::grid {

// Rounds up to whole pages: 12 pictures give (12 + 11) / 12 = 1 page, 240 pixels, while 13 give 24
// / 12 = 2 pages, 480 pixels.
int CanvasHeight(int count) { return count <= 0 ? kPageHeight : (count + kPerPage - 1) / kPerPage * kPageHeight; }

int GridWidth(int canvasHeight, int scrollBarWidth) {
  return canvasHeight > kPageHeight ? kViewWidth - scrollBarWidth : kViewWidth;
}

RECT CellRect(int index, int columnWidth) {
  const int x = (index % kColumns) * columnWidth;
  const int y = (index / kColumns) * kCellHeight;
  return {x, y, x + columnWidth, y + kCellHeight};
}

RECT ThumbnailRect(const RECT& cell) {
  return {cell.left + kThumbInsetX, cell.top + kThumbInsetY, cell.right - kThumbInsetX, cell.bottom - kThumbInsetY};
}

// Integer division can leave a strip to the right of the last column: at a column width of 75, x =
// 301 gives column 4. Without the column check that point would count as the first cell of the
// next row. The index check makes the empty cells of the last page a miss.
int HitTest(int x, int y, int scrollOffset, int count, int columnWidth) {
  if (x < 0 || y < 0 || columnWidth <= 0) return -1;
  const int column = x / columnWidth;
  if (column >= kColumns) return -1;
  const int index = column + kColumns * ((y + scrollOffset) / kCellHeight);
  return index < count ? index : -1;
}

int ScrollOffsetFor(int selection) { return selection <= 0 ? 0 : kPageHeight * (selection / kPerPage); }

namespace {

void Fill(HDC dc, int left, int top, int right, int bottom, int colour) {
  HBRUSH brush = CreateSolidBrush(GetSysColor(colour));
  const RECT r{left, top, right, bottom};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

void DrawCell(HDC dc, const RECT& c, bool selected, bool hasPicture, CSnapshotAlbum* album, int index) {
  Fill(dc, c.left, c.top, c.right, c.bottom, COLOR_BTNFACE);
  // Raised border two pixels wide: light on the top and left, shadow on the bottom and right.
  Fill(dc, c.left, c.top, c.right, c.top + 2, COLOR_BTNHIGHLIGHT);
  Fill(dc, c.left, c.top, c.left + 2, c.bottom, COLOR_BTNHIGHLIGHT);
  Fill(dc, c.left, c.bottom - 2, c.right, c.bottom, COLOR_BTNSHADOW);
  Fill(dc, c.right - 2, c.top + 2, c.right, c.bottom, COLOR_BTNSHADOW);
  // Inside the face-coloured line, a one-pixel frame without its corner pixels.
  const RECT f{c.left + 3, c.top + 3, c.right - 3, c.bottom - 3};
  Fill(dc, f.left + 1, f.top, f.right - 1, f.top + 1, COLOR_WINDOWFRAME);
  Fill(dc, f.left + 1, f.bottom - 1, f.right - 1, f.bottom, COLOR_WINDOWFRAME);
  Fill(dc, f.left, f.top + 1, f.left + 1, f.bottom - 1, COLOR_WINDOWFRAME);
  Fill(dc, f.right - 1, f.top + 1, f.right, f.bottom - 1, COLOR_WINDOWFRAME);
  if (!hasPicture) return;
  // The highlight covers the frame drawn above and the thumbnail then goes on top, so it shows as
  // a band around the picture. An empty album still has selection 0; the hasPicture return above
  // keeps that empty cell from being highlighted.
  if (selected) Fill(dc, c.left + 2, c.top + 2, c.right - 2, c.bottom - 2, COLOR_HIGHLIGHT);
  if (album != nullptr) {
    const RECT t = ThumbnailRect(c);
    album->DrawPicture(dc, index, t.left, t.top, t.right - t.left, t.bottom - t.top);
  }
}

}  // namespace snapshot::grid

namespace snapshot {

std::vector<uint8_t> MakeDropFilesBlock(const std::string& path) {
  constexpr size_t kListOffset = 20;
  // The zero fill supplies both terminators and the header's other fields: a 10-character path
  // gives 20 + 10 + 2 = 32 bytes, the last two of them zero.
  std::vector<uint8_t> block(kListOffset + path.size() + 2, 0);
  block[0] = kListOffset;  // the rest of the header: point (0, 0), not non-client, not wide
  std::memcpy(block.data() + kListOffset, path.data(), path.size());
  return block;
}

std::string NewDragFile() {
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n + 16 >= sizeof folder) return {};
  // Made new, so no other file is ever overwritten; ".bmp" so a target takes it as a picture.
  const DWORD start = GetTickCount() ^ GetCurrentProcessId() << 8;
  // The mask makes the 65536 turns try each four-digit hex number once, from a start that varies
  // with time and process. Only a name already taken moves on to the next; another error, such as
  // a folder that cannot be written, returns at once.
  for (DWORD i = 0; i < 0x10000; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%04X", static_cast<unsigned>((start + i) & 0xFFFF));
    const std::string name = std::string(folder) + "QZ" + number + ".BMP";
    HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      CloseHandle(f);
      return name;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

const ClipboardCalls& PlatformClipboard() {
  static const ClipboardCalls calls{
      [](HWND owner) { return OpenClipboard(owner); },
      [] { return EmptyClipboard(); },
      [](UINT format, HANDLE data) { return SetClipboardData(format, data); },
      [] { return CloseClipboard(); },
  };
  return calls;
}

}  // namespace snapshot

CSnapshotClipboardWnd::~CSnapshotClipboardWnd() {
  if (m_window != nullptr && IsWindow(m_window)) DestroyWindow(m_window);
}

BOOL CSnapshotClipboardWnd::Create(HWND parent) {
  m_window = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 300, 240, parent, nullptr, nullptr, nullptr);
  return m_window != nullptr;
}

// The clipboard is emptied before the set call, since that makes the opened window its owner and
// drops the old contents. Once the set call succeeds the system owns the block, so it is freed
// here only after a refusal.
BOOL CSnapshotClipboardWnd::SetClipboard(int index) {
  if (m_album == nullptr || !m_calls.open(m_window)) return FALSE;
  BOOL ok = m_calls.empty();
  HGLOBAL block = nullptr;
  if (ok) ok = m_album->GetDIB(index, &block);
  if (ok) {
    ok = m_calls.set(CF_DIB, block) != nullptr;
    // A block the clipboard did not take stays ours.
    if (!ok) GlobalFree(block);
  }
  m_calls.close();
  return ok;
}

// ---- CSnapshotAlbumView ----

namespace {
namespace grid = snapshot::grid;
}  // namespace

BEGIN_MESSAGE_MAP(CSnapshotAlbumView, CScrollView)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_SHOWWINDOW()
ON_MESSAGE(snapshot::kAlbumMessage, OnAlbumNotice)
ON_MESSAGE(WM_SYSCOLORCHANGE, OnSysColourChange)
END_MESSAGE_MAP()

namespace {

// The drag follows the left button: released, it drops; Escape cancels.
class ButtonDropSource : public qz::com::Object<IDropSource> {
 public:
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// An OLE drag of the file the block names, offering copy only.
DWORD RunOleDrag(const std::vector<uint8_t>& dropFiles) {
  IDataObject* data = qz::com::CreateDataObject({{CF_HDROP, dropFiles}});
  auto* source = new ButtonDropSource;
  DWORD effect = DROPEFFECT_NONE;
  if (DoDragDrop(data, source, DROPEFFECT_COPY, &effect) != DRAGDROP_S_DROP) effect = DROPEFFECT_NONE;
  source->Release();
  data->Release();
  return effect;
}

}  // namespace

CSnapshotAlbumView::CSnapshotAlbumView(CSnapshotAlbum* album, CSnapshotMode* mode, CPropertyStore* store)
    : m_album(album), m_mode(mode), m_store(store), m_dragRunner(RunOleDrag) {}

CSnapshotAlbumView::~CSnapshotAlbumView() {
  if (m_hWnd != nullptr) DestroyWindow();
  m_clipboard.reset();
  if (m_canvas != nullptr) DeleteObject(m_canvas);
  if (!m_dragFile.empty()) DeleteFileA(m_dragFile.c_str());
}

CPropertyStore* CSnapshotAlbumView::Store() const { return m_store != nullptr ? m_store : GetConnectionStore(); }

bool CSnapshotAlbumView::AlbumIsCurrent() const { return m_mode == nullptr || m_mode->GetMode() == snapshot::kModeAlbum; }

BOOL CSnapshotAlbumView::Create(int x, int y, CWnd* parent, int count) {
  // Set before CreateEx, because WM_CREATE arrives inside that call and OnCreate sizes the canvas
  // from m_count.
  m_count = count;
  return CreateEx(0, nullptr, "thumbnail", WS_CHILD | WS_VSCROLL, x, y, grid::kViewWidth, grid::kPageHeight,
                  parent != nullptr ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kControlId)));
}

int CSnapshotAlbumView::OnCreate(LPCREATESTRUCT create) {
  if (CScrollView::OnCreate(create) == -1) return -1;
  m_clipboard = std::make_unique<CSnapshotClipboardWnd>(m_album);
  if (!m_clipboard->Create(m_hWnd)) return -1;
  RebuildGrid();
  SetScrollSizes(MM_TEXT, CSize(0, m_canvasHeight), CSize(0, grid::kPageHeight), CSize(0, 15));
  return 0;
}

int CSnapshotAlbumView::ColumnWidth() const {
  return grid::ColumnWidth(grid::GridWidth(m_canvasHeight, GetSystemMetrics(SM_CXVSCROLL)));
}

void CSnapshotAlbumView::RebuildGrid() {
  m_rebuild = false;
  m_canvasHeight = grid::CanvasHeight(m_count);
  if (m_canvas != nullptr) DeleteObject(m_canvas);
  // The bitmap is made for the window's DC, since one made for a fresh memory DC would be
  // monochrome. The old canvas can be deleted because each drawing method selects it out again
  // before it returns.
  HDC screen = ::GetDC(m_hWnd);
  m_canvas = CreateCompatibleBitmap(screen, grid::kViewWidth, m_canvasHeight);
  ::ReleaseDC(m_hWnd, screen);
  DrawGrid();
}

void CSnapshotAlbumView::DrawOneCell(HDC dc, int index) {
  const RECT cell = grid::CellRect(index, ColumnWidth());
  grid::DrawCell(dc, cell, index == m_selection, index < m_count, m_album, index);
  ++m_cellsDrawn;
}

void CSnapshotAlbumView::DrawGrid() {
  if (m_canvas == nullptr) return;
  HCURSOR former = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m_canvas);
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  const RECT all{0, 0, grid::kViewWidth, m_canvasHeight};
  FillRect(dc, &all, face);
  DeleteObject(face);
  // Counts cells, not pictures, so the empty places of the last page get their borders too: 480 /
  // 80 * 4 = 24 cells for 13 pictures.
  const int cells = m_canvasHeight / grid::kCellHeight * grid::kColumns;
  for (int i = 0; i < cells; ++i) DrawOneCell(dc, i);
  SelectObject(dc, old);
  DeleteDC(dc);
  RememberCentre();
  SetCursor(former);
}

void CSnapshotAlbumView::RedrawCell(int index) {
  if (m_canvas == nullptr || index < 0 || index >= m_canvasHeight / grid::kCellHeight * grid::kColumns) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m_canvas);
  DrawOneCell(dc, index);
  SelectObject(dc, old);
  DeleteDC(dc);
}

// Keeps the middle of the selected thumbnail as a point of its page, which ShowThumbnails hits
// again. Selection 17 at column width 75 has a thumbnail from (81, 333) to (144, 387), so the
// centre is x = 112 and y = 360 % 240 = 120.
void CSnapshotAlbumView::RememberCentre() {
  const RECT t = grid::ThumbnailRect(grid::CellRect(m_selection, ColumnWidth()));
  m_centre = {(t.left + t.right) / 2, ((t.top + t.bottom) / 2) % grid::kPageHeight};
  m_selectedRow = m_selection / grid::kColumns;
}

// Returns 1 on a picture and 0 on a miss or in single-picture mode. Only a single click moves the
// selection: the first click of a double click has already done so. Just the old and the new cell
// are redrawn in the canvas, not the whole grid.
int CSnapshotAlbumView::HitTest(int x, int y, bool doubleClick) {
  if (m_single) return 0;
  m_lastPoint = {x, y};
  const int index = grid::HitTest(x, y, GetScrollPosition().y, m_count, ColumnWidth());
  if (index < 0) return 0;
  if (!doubleClick) {
    m_previous = m_selection;
    m_selection = index;
    RedrawCell(m_previous);
    RedrawCell(m_selection);
    RememberCentre();
    if (m_hWnd != nullptr) Invalidate(FALSE);
  }
  return 1;
}

void CSnapshotAlbumView::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  FillRect(dc, &client, face);
  DeleteObject(face);
  if (!m_single) {
    if (m_canvas != nullptr) {
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(source, m_canvas);
      BitBlt(dc, 0, 0, grid::kViewWidth, grid::kPageHeight, source, 0, GetScrollPosition().y, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
    }
  } else if (m_album != nullptr && !m_album->IsEmpty()) {
    m_album->DrawPicture(dc, m_selection, 0, 0, grid::kViewWidth, grid::kPageHeight);
  }
  EndPaint(m_hWnd, &ps);
}

// The hit test comes first so that DragOut takes the picture just pressed. An OLE drag does not
// return until it is over, so the base class sees the press only afterwards.
void CSnapshotAlbumView::OnLButtonDown(UINT flags, CPoint point) {
  HitTest(point.x, point.y, false);
  const CPropertyStore* store = Store();
  if (store != nullptr && store->GetInt(snapshot::prop::kArtboxInUse) == 1 && m_album != nullptr && !m_album->IsEmpty()) {
    DragOut();
  }
  CScrollView::OnLButtonDown(flags, point);
}

void CSnapshotAlbumView::OnLButtonUp(UINT flags, CPoint point) {
  m_draggedPath.clear();
  CScrollView::OnLButtonUp(flags, point);
}

void CSnapshotAlbumView::OnLButtonDblClk(UINT flags, CPoint point) {
  if (HitTest(point.x, point.y, true) && GetParent() != nullptr) {
    ::SendMessageA(::GetParent(m_hWnd), snapshot::kAlbumMessage, kDoubleClicked, 0);
  }
  CScrollView::OnLButtonDblClk(flags, point);
}

void CSnapshotAlbumView::OnShowWindow(BOOL show, UINT status) {
  CScrollView::OnShowWindow(show, status);
  if (!show) return;
  RECT parent;
  if (HWND p = ::GetParent(m_hWnd); p != nullptr && ::GetClientRect(p, &parent)) {
    ::MoveWindow(m_hWnd, 0, 0, parent.right - parent.left, parent.bottom - parent.top, FALSE);
  }
}

// `lParam` is the new count. An added picture becomes the selection; deleting the last of 5 while
// it is selected leaves m_selection 4 equal to the count 4, so it steps back to 3. While another
// mode is current the canvas stays as it is, and ShowThumbnails rebuilds it later.
LRESULT CSnapshotAlbumView::OnAlbumNotice(WPARAM wParam, LPARAM lParam) {
  m_count = static_cast<int>(lParam);
  if (m_count != 0) {
    if (LOWORD(wParam) == snapshot::kAlbumAdded) m_selection = m_count - 1;
    if (LOWORD(wParam) == snapshot::kAlbumDeleted && m_selection == m_count) m_selection -= 1;
  }
  // A selection past the end would name no picture once the album shrank.
  if (m_selection >= m_count) m_selection = m_count > 0 ? m_count - 1 : 0;
  m_rebuild = true;
  if (AlbumIsCurrent()) {
    RebuildGrid();
    if (!m_single) SetScrollSizes(MM_TEXT, CSize(0, m_canvasHeight), CSize(0, grid::kPageHeight), CSize(0, 15));
  }
  // The single picture shows the new selection at once.
  Invalidate(FALSE);
  return 1;
}

LRESULT CSnapshotAlbumView::OnSysColourChange(WPARAM, LPARAM) {
  // The canvas holds colours already painted, so invalidating alone would copy the old ones again.
  DrawGrid();
  Invalidate(FALSE);
  return 0;
}

void CSnapshotAlbumView::ShowPicture() {
  m_single = true;
  SetScrollSizes(MM_TEXT, CSize(0, 0));
  if (m_hWnd != nullptr) Invalidate(FALSE);
}

// Each step needs the one before: the rebuild sets the height and m_centre, the scroll sizes allow
// the position, and the hit test reads that position. For selection 17 the offset is 240 and the
// centre (112, 120), so the row is (120 + 240) / 80 = 4 and the index 1 + 4 * 4 = 17 again.
void CSnapshotAlbumView::ShowThumbnails() {
  m_single = false;
  RebuildGrid();
  SetScrollSizes(MM_TEXT, CSize(0, m_canvasHeight), CSize(0, grid::kPageHeight), CSize(0, 15));
  ScrollToPosition(POINT{0, grid::ScrollOffsetFor(m_selection)});
  HitTest(m_centre.x, m_centre.y, false);
  if (m_hWnd != nullptr) Invalidate(FALSE);
}

BOOL CSnapshotAlbumView::CopyToClipboard() { return m_clipboard != nullptr && m_clipboard->SetClipboard(m_selection); }

void CSnapshotAlbumView::DragOut() {
  // A file of its own each time, so no other file is overwritten and none is left behind.
  m_dragFile = snapshot::NewDragFile();
  if (m_dragFile.empty()) return;
  m_draggedPath = m_dragFile;
  if (m_album->SavePicture(m_dragFile.c_str(), m_selection) && m_dragRunner) {
    // Only copy is offered; a move answer is taken as copy, so the album keeps the picture.
    m_dragRunner(snapshot::MakeDropFilesBlock(m_dragFile));
  }
  // The runner has returned, so a target must have read the file by now. The file is deleted even
  // when saving failed, since NewDragFile had already created it.
  DeleteFileA(m_dragFile.c_str());
  m_dragFile.clear();
  m_draggedPath.clear();
}
