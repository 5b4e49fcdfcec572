// The album view's parts that stand alone: the thumbnail grid's geometry, one cell's drawing, the
// drag-out file and its drop block, and the hidden window that puts a picture on the clipboard.
#pragma once

#include <string>
#include <vector>

#include "win32.h"

class CSnapshotAlbum;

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
