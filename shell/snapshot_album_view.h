// The album view's parts that stand alone: the thumbnail grid's geometry, one cell's drawing, the
// drag-out file and its drop block, and the hidden window that puts a picture on the clipboard.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/afxscroll.h"
#include "win32.h"

class CPropertyStore;
class CSnapshotAlbum;
class CSnapshotMode;

namespace snapshot::grid {

inline constexpr int kPageHeight = 240;
inline constexpr int kViewWidth = 320;
inline constexpr int kCellHeight = 80;
inline constexpr int kColumns = 4;
inline constexpr int kPerPage = 12;
// A thumbnail's inset in its cell: 68 x 54 in 80 x 80.
inline constexpr int kThumbInsetX = 6;
inline constexpr int kThumbInsetY = 13;

// The canvas height for a count: one page when empty, else whole pages of 12.
int CanvasHeight(int count);
// The grid's width: the view less the vertical scroll bar when the canvas holds more than a page.
int GridWidth(int canvasHeight, int scrollBarWidth);
inline int ColumnWidth(int gridWidth) { return gridWidth / kColumns; }
RECT CellRect(int index, int columnWidth);
RECT ThumbnailRect(const RECT& cell);
// The cell under a point of the page shown at scrollOffset, or -1 when it holds no picture.
int HitTest(int x, int y, int scrollOffset, int count, int columnWidth);
// The scroll offset that shows a selection's page.
int ScrollOffsetFor(int selection);

// Draws one cell of the canvas: the raised border, the frame with its corners left out, the highlight
// when selected and holding a picture, and the thumbnail (album may be null: no picture drawn).
void DrawCell(HDC dc, const RECT& cell, bool selected, bool hasPicture, CSnapshotAlbum* album, int index);

}  // namespace snapshot::grid

namespace snapshot {

// A DROPFILES block naming one file (ANSI): the list at offset 20, the path, a double zero.
std::vector<uint8_t> MakeDropFilesBlock(const std::string& path);
// A new file of the temporary folder, under a name no other file has; empty when none could be made.
std::string NewDragFile();

// The clipboard calls, replaceable so a test can fail each one.
struct ClipboardCalls {
  BOOL (*open)(HWND) = nullptr;
  BOOL (*empty)() = nullptr;
  HANDLE (*set)(UINT, HANDLE) = nullptr;
  BOOL (*close)() = nullptr;
};
const ClipboardCalls& PlatformClipboard();

}  // namespace snapshot

// A hidden window that owns the clipboard while a picture is put there; the data is always given at
// once, so rendering requests get the default answer.
class CSnapshotClipboardWnd {
 public:
  explicit CSnapshotClipboardWnd(CSnapshotAlbum* album,
                                 const snapshot::ClipboardCalls& calls = snapshot::PlatformClipboard())
      : m_album(album), m_calls(calls) {}
  ~CSnapshotClipboardWnd();
  BOOL Create(HWND parent);
  HWND Window() const { return m_window; }
  // Puts picture `index` on the clipboard as CF_DIB; the clipboard is closed whenever it was opened.
  BOOL SetClipboard(int index);

 private:
  CSnapshotAlbum* m_album;
  snapshot::ClipboardCalls m_calls;
  HWND m_window = nullptr;
};

// The album view: a scrolling window over the whole thumbnail grid, drawn once into an off-screen canvas
// and copied on paint, or the selected picture alone at full size. It selects, double-clicks into the
// single picture (telling its parent), copies to the clipboard and drags a picture out as a file.
class CSnapshotAlbumView : public CScrollView {
 public:
  // Runs the drag of a DROPFILES block offering the copy effect; the effect the target answered.
  using DragRunner = std::function<DWORD(const std::vector<uint8_t>& dropFiles)>;
  // The parent learns of a double-clicked thumbnail by this code.
  static constexpr WPARAM kDoubleClicked = 9;
  static constexpr UINT kControlId = 0xE900;

  // `mode`: the snapshot mode (null: the grid is always current); `store`: the connection properties
  // (null: the program's connection store).
  CSnapshotAlbumView(CSnapshotAlbum* album, CSnapshotMode* mode, CPropertyStore* store = nullptr);
  ~CSnapshotAlbumView() override;

  BOOL Create(int x, int y, CWnd* parent, int count);
  void ShowThumbnails();
  void ShowPicture();
  int GetSelection() const { return m_selection; }
  BOOL CopyToClipboard();

  // The drag is an OLE drag (DoDragDrop) following the left button unless a test gives its own.
  void SetDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }
  // The file being dragged out; empty when no drag is under way.
  const std::string& DraggedPath() const { return m_draggedPath; }
  bool IsSinglePicture() const { return m_single; }
  int Count() const { return m_count; }
  int CanvasHeight() const { return m_canvasHeight; }
  HBITMAP Canvas() const { return m_canvas; }
  // Cells drawn into the canvas since the view was made.
  int CellsDrawn() const { return m_cellsDrawn; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg LRESULT OnAlbumNotice(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnSysColourChange(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  int ColumnWidth() const;
  int HitTest(int x, int y, bool doubleClick);
  void RebuildGrid();
  void DrawGrid();
  void DrawOneCell(HDC dc, int index);
  void RedrawCell(int index);
  void RememberCentre();
  void DragOut();
  bool AlbumIsCurrent() const;
  CPropertyStore* Store() const;

  CSnapshotAlbum* m_album;
  CSnapshotMode* m_mode;
  CPropertyStore* m_store;
  int m_count = 0;
  int m_selection = 0;
  int m_previous = 0;
  int m_canvasHeight = snapshot::grid::kPageHeight;
  int m_selectedRow = 0;
  HBITMAP m_canvas = nullptr;
  std::unique_ptr<CSnapshotClipboardWnd> m_clipboard;
  POINT m_centre{0, 0};
  POINT m_lastPoint{0, 0};
  bool m_single = false;
  bool m_rebuild = false;
  std::string m_draggedPath;
  std::string m_dragFile;
  DragRunner m_dragRunner;
  int m_cellsDrawn = 0;
};
