// The photo album: up to a maximum of 320 x 240 pictures at 24 bits, kept in memory and stored one BMP
// file each in the Photos folder below the install directory. It is a still object of the video layer,
// whose converter turns pictures between 24 bits, 8 bits and I420.
//
// File numbers never name a file twice: after a load, and whenever the album empties, the numbering
// starts above the largest number any ".bmp" name in the folder carries, listed or not. A picture whose
// file could not be written stays unsaved and is written at the next commit. Without an install
// directory the album keeps its pictures in memory only and writes no file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "callcontrol/stills.h"
#include "snapshot_props.h"
#include "win32.h"

class CPropertyStore;

namespace snapshot {
inline constexpr int kDefaultMaximum = 36;
// Bounds the album's memory whatever the registry holds.
inline constexpr int kMaximumCap = 256;
inline constexpr int kNearlyFullMargin = 4;
// The album's change notifications to its panel: wParam = MAKEWPARAM(code, flag), lParam = count.
inline constexpr UINT kAlbumMessage = WM_USER + 2;
inline constexpr WORD kAlbumLoaded = 5;
inline constexpr WORD kAlbumAdded = 6;
inline constexpr WORD kAlbumDeleted = 7;

// The album file name of a number: eight digits at least, ".bmp".
std::string AlbumFileName(int number);
// The number a file name carries: its leading decimal digits (0 when none, capped at INT_MAX).
int FileNumberOf(const char* name);
}  // namespace snapshot

// Lists the album files of a folder: 320 x 240, uncompressed, 24 bits.
class CBmpFileFinder {
 public:
  // Accepts folder + "\" + name.
  BOOL IsAcceptedFile(LPCSTR name) const;
  // The accepted names of the folder in byte order; their count, or -1 when there is none.
  int List(LPCSTR folder, std::vector<std::string>& names);

 private:
  std::string m_folder;
};

class CSnapshotAlbum : public CStillsWnd {
 public:
  // Targets of ConvertPicture.
  enum Target : int { kTo8Bit = 1, kTo24Bit = 2, kToI420 = 3 };

  // `store`: the connection properties (null: the program's connection store).
  explicit CSnapshotAlbum(CPropertyStore* store = nullptr);
  ~CSnapshotAlbum() override;
  CSnapshotAlbum(const CSnapshotAlbum&) = delete;
  CSnapshotAlbum& operator=(const CSnapshotAlbum&) = delete;

  // The program's one album (the panel's), or null.
  static CSnapshotAlbum* Instance();
  static void SetInstance(CSnapshotAlbum* album);

  int AttachPanel(HWND panel);
  int Load();
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  BOOL IsEmpty() const { return m_entries.empty(); }
  BOOL IsFull() const { return GetCount() >= m_maximum; }
  BOOL IsNearlyFull() const { return GetCount() >= m_maximum - snapshot::kNearlyFullMargin; }
  int Maximum() const { return m_maximum; }

  // Takes a 24-bit 320 x 240 picture (header and bits from malloc) and names its file. False, with the
  // picture freed, when it is not of that format or no number is left.
  bool Add(VfxSnapshotNode* picture);
  // Loads a picture file into the album at 24 bits; the loader's code, or 26 when it is not 320 x 240.
  int AddFile(LPCSTR path);
  // The still at that position (0: the first) of a still object, as a 24-bit copy; the still is freed
  // there. 0 or a code.
  int TakeFromStill(CStillsWnd& still, CSnapshotList::Position position = 0);
  int TakeReceived(CStillsWnd& still) { return TakeFromStill(still, 0); }
  // Frees what the send list holds and puts an I420 copy of picture `index` there; 0 when there is none.
  int CopyToSendList(CSnapshotList& sendList, int index);
  // A moveable block of the 40-byte header and the bits of picture `index`; FALSE when none.
  BOOL GetDIB(int index, HGLOBAL* block) const;
  bool DrawPicture(HDC dc, int index, int x, int y, int width, int height);
  bool SavePicture(LPCSTR path, int index);
  // The commit; true when the album holds pictures.
  bool SaveNew();
  void Delete(int index, BOOL deleteFile);
  // Appends the next file name to `path`.
  void GetNextFileName(std::string& path);
  // A new picture (owned by the caller) in the target format; 0, 25 (refused) or 67.
  int ConvertPicture(const VfxSnapshotNode& source, int target, VfxSnapshotNode** result);
  // Whether a dropped file would be taken: 0 or the load's code.
  int ImportBitmapFile(LPCSTR path) const;

  BOOL IsChanged() const { return m_changed; }
  void ClearChanged() { m_changed = FALSE; }
  BOOL IsLoaded() const { return m_loaded; }
  // Pictures whose file is not written yet (0 when the album keeps no files).
  int GetUnsavedCount() const;
  const VfxSnapshotNode* Picture(int index) const;
  const std::string& PathOf(int index) const;
  const std::string& Folder() const { return m_folder; }
  int CommittedNumber() const { return m_committed; }
  int LastUsedNumber() const { return m_lastUsed; }

  static void FreePicture(VfxSnapshotNode* picture) { FreeNode(picture); }

 private:
  struct Entry {
    VfxSnapshotNode* picture = nullptr;
    std::string path;
    bool written = false;
  };

  CPropertyStore* Store() const;
  int StoredLastSaveIndex() const;
  void StoreLastSaveIndex(int value);
  void Notify(WORD code, WORD flag);
  // The largest number a ".bmp" name of the folder carries.
  int FolderFloor() const;
  void ResetNumbers(int number);
  bool IsAlbumFormat(const BITMAPINFOHEADER* header) const;

  std::vector<Entry> m_entries;
  CBmpFileFinder m_finder;
  HWND m_panel = nullptr;
  std::string m_folder;
  std::vector<std::string> m_names;
  int m_committed = 0;
  int m_lastUsed = 0;
  BOOL m_changed = FALSE;
  BOOL m_loaded = FALSE;
  int m_maximum = snapshot::kDefaultMaximum;
  CPropertyStore* m_store = nullptr;
};
