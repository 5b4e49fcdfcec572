#include "snapshot_album_view.h"

#include <cstdio>
#include <cstring>

#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/clock.h"
#include "snapshot_album.h"
#include "user/clipboard.h"

namespace snapshot::grid {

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
