/*
 * Keeps an ordered list of 24-bit pictures, each with its file path and a written flag, and moves
 * them between BMP files, still lists, memory blocks and device contexts. AttachPanel has to run
 * before Load, because it sets both file counters from the stored index and Load then raises them
 * above the names in the folder. Add names a picture at once and advances m_lastUsed, but the
 * picture's file is written only when SaveNew runs, which also brings m_committed level and stores
 * the number. The list owns its pictures through raw pointers, so whatever drops an entry must
 * free its picture.
 */
#include "snapshot_album.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "callcontrol/bitmapfile.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/fourcc.h"
#include "connection_store.h"
#include "framework/afxgdi.h"
#include "kernel/files.h"
#include "phone_app.h"
#include "shellbase/c8pal.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "snapshot_bmp.h"
#include "user/clipboard.h"

namespace snapshot {

// Zero padding makes the byte order of names match number order up to 99999999, which the sort in
// CBmpFileFinder::List depends on: 12 becomes "00000012.bmp".
std::string AlbumFileName(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%08d.bmp", number);
  return text;
}

int FileNumberOf(const char* name) {
  long long n = 0;
  for (const char* p = name; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Stopping here keeps a long run of digits from overflowing the sum. "99999999999.bmp" yields
    // INT_MAX, and once that has become the last used number Add refuses further pictures.
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

}  // namespace snapshot

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
// Room for the header and a full table of 256 four-byte colours, 40 + 1024 = 1064 bytes, so that
// the same allocation serves a target with or without a palette.
constexpr size_t kPictureHeaderRoom = sizeof(BITMAPINFOHEADER) + 256 * 4;
CSnapshotAlbum* g_album = nullptr;

// Checks the ending again because a Windows search for "*.BMP" can also match longer extensions
// through short file names. The casts matter: toupper is undefined for negative char values.
bool EndsWithBmp(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 4 && (name[n - 4] == '.') && std::toupper(static_cast<unsigned char>(name[n - 3])) == 'B' &&
         std::toupper(static_cast<unsigned char>(name[n - 2])) == 'M' &&
         std::toupper(static_cast<unsigned char>(name[n - 1])) == 'P';
}

// Visits every name of the folder's "*.bmp" files.
template <class F>
void ForEachBmp(const std::string& folder, F&& visit) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*.BMP").c_str(), &found);
  // A missing folder and a folder without matches both end here, with `visit` not called.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && EndsWithBmp(found.cFileName)) {
      visit(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// Copies `headerRoom` bytes starting at `header`, so the caller must have the colour table lying
// directly behind it when `headerRoom` covers one. At least one byte is allocated for the bits, so
// a null pointer there means that memory ran out, not that the picture is empty.
VfxSnapshotNode* NewPicture(const BITMAPINFOHEADER& header, size_t headerRoom, const void* bits, size_t bytes) {
  auto* node = new (std::nothrow) VfxSnapshotNode;
  if (node == nullptr) return nullptr;
  node->header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, std::max(headerRoom, kPictureHeaderRoom)));
  node->bits = std::malloc(bytes != 0 ? bytes : 1);
  if (node->header == nullptr || node->bits == nullptr) {
    CSnapshotAlbum::FreePicture(node);
    return nullptr;
  }
  std::memcpy(node->header, &header, headerRoom);
  if (bits != nullptr) std::memcpy(node->bits, bits, bytes);
  return node;
}

// A negative height marks a top-down picture. It is widened before the sign is turned, since the
// smallest 32-bit value has no positive counterpart.
uint64_t PictureBytes(const BITMAPINFOHEADER& h) {
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  return cfx::DibImageBytes(h.biCompression, h.biWidth, height, h.biBitCount, h.biSizeImage);
}

// The colour count is held to 256, so a header with a wild biClrUsed cannot ask for more than
// kPictureHeaderRoom.
size_t HeaderRoom(const BITMAPINFOHEADER& h) {
  return cfx::kInfoHeaderSize + 4 * std::min<uint32_t>(cfx::DibColorCount(h.biClrUsed, h.biBitCount), 256);
}

}  // namespace

// ---- CBmpFileFinder ----

BOOL CBmpFileFinder::IsAcceptedFile(LPCSTR name) const {
  return snapshot::CheckPictureFile((m_folder + "\\" + name).c_str(), true) == 0;
}

int CBmpFileFinder::List(LPCSTR folder, std::vector<std::string>& names) {
  // Set before the search, because IsAcceptedFile builds its path from m_folder.
  m_folder = folder != nullptr ? folder : "";
  const size_t before = names.size();
  ForEachBmp(m_folder, [&](const char* name) {
    if (IsAcceptedFile(name)) names.emplace_back(name);
  });
  // Names already in the vector before this call keep their places; only the appended tail is
  // sorted.
  std::sort(names.begin() + static_cast<std::ptrdiff_t>(before), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  const int count = static_cast<int>(names.size() - before);
  return count > 0 ? count : -1;
}

// ---- CSnapshotAlbum ----

CSnapshotAlbum* CSnapshotAlbum::Instance() { return g_album; }
void CSnapshotAlbum::SetInstance(CSnapshotAlbum* album) { g_album = album; }

CSnapshotAlbum::CSnapshotAlbum(CPropertyStore* store) : m_store(store) {
  CRegistryKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey) == ERROR_SUCCESS) {
    CString install;
    // Only an install directory places the album; without one it writes nowhere.
    if (key.GetString("InstallDirectory", install) == ERROR_SUCCESS && install.GetLength() > 0) {
      m_folder = std::string(install.View()) + "\\Photos";
    }
  }
  const CPropertyStore* s = Store();
  const int limit = s != nullptr ? s->GetInt(snapshot::prop::kSnapshotAlbumMaxLimit) : 0;
  // Zero, a negative limit or no store gives 36; a limit of 1000 is cut to 256.
  m_maximum = limit <= 0 ? snapshot::kDefaultMaximum : std::min(limit, snapshot::kMaximumCap);
}

CSnapshotAlbum::~CSnapshotAlbum() {
  for (Entry& e : m_entries) FreeNode(e.picture);
  m_entries.clear();
  // Destroying an album that is not the registered one leaves the registration alone.
  if (g_album == this) g_album = nullptr;
  CStillsWnd::Destroy();
}

// Looked up on each call instead of being kept, so callers must be ready for null each time.
CPropertyStore* CSnapshotAlbum::Store() const { return m_store != nullptr ? m_store : GetConnectionStore(); }

int CSnapshotAlbum::StoredLastSaveIndex() const {
  const CPropertyStore* s = Store();
  return s != nullptr ? std::max(0, s->GetInt(snapshot::prop::kPhotoLastSaveIndex)) : 0;
}

void CSnapshotAlbum::StoreLastSaveIndex(int value) {
  if (CPropertyStore* s = Store()) s->SetInt(this, snapshot::prop::kPhotoLastSaveIndex, value);
}

// The message is synchronous: the panel's handler has finished before the caller's next statement.
// Callers change the list first, so the count in lParam already includes the change.
void CSnapshotAlbum::Notify(WORD code, WORD flag) {
  if (m_panel != nullptr && IsWindow(m_panel)) {
    SendMessageA(m_panel, snapshot::kAlbumMessage, MAKEWPARAM(code, flag), static_cast<LPARAM>(GetCount()));
  }
}

// Counts names that the finder rejects too: a folder with "00000003.bmp" and "7x.bmp" gives 7.
int CSnapshotAlbum::FolderFloor() const {
  int floor = 0;
  if (!m_folder.empty()) ForEachBmp(m_folder, [&](const char* name) { floor = std::max(floor, snapshot::FileNumberOf(name)); });
  return floor;
}

void CSnapshotAlbum::ResetNumbers(int number) {
  m_committed = m_lastUsed = number;
  StoreLastSaveIndex(number);
}

int CSnapshotAlbum::AttachPanel(HWND panel) {
  m_panel = panel;
  // On failure the folder is not created and the counters keep their values, though the panel is
  // already set.
  if (CStillsWnd::Create(0, "Snapshot Album", nullptr, "Ombrel\\3.3.0.X", "Velor") != 0) return 0;
  // The result is ignored because the folder usually exists already.
  if (!m_folder.empty()) CreateDirectoryA(m_folder.c_str(), nullptr);
  m_committed = m_lastUsed = StoredLastSaveIndex();
  return 1;
}

// The height must be positive, so a top-down picture with -240 lines is refused.
bool CSnapshotAlbum::IsAlbumFormat(const BITMAPINFOHEADER* h) const {
  return h != nullptr && h->biWidth == snapshot::kPictureWidth && h->biHeight == snapshot::kPictureHeight &&
         h->biCompression == 0 && h->biBitCount == 24;
}

int CSnapshotAlbum::Load() {
  if (m_loaded) return 0;
  // Set before any work, so a second call returns 0 without reading the folder again, even when
  // the first one found nothing.
  m_loaded = TRUE;
  m_names.clear();
  const int count = m_folder.empty() ? -1 : m_finder.List(m_folder.c_str(), m_names);
  if (count <= 0) {
    // With no listed file the stored index is discarded for the folder's floor: an index of 40 and
    // an empty folder restart the numbering at 1.
    ResetNumbers(FolderFloor());
  } else {
    // The limit applies to names tried, not pictures loaded, so a file that fails to load still
    // uses up one place.
    for (int i = 0; i < count && i < m_maximum; ++i) {
      const std::string path = m_folder + "\\" + m_names[static_cast<size_t>(i)];
      BITMAPINFOHEADER* header = nullptr;
      void* bits = nullptr;
      // Loaded without conversion, which is why the format is tested again before the picture is
      // accepted.
      if (LoadDIB(path.c_str(), &header, &bits, VFX_LOAD_AS_IS, CFourCC(), snapshot::kPictureWidth,
                  snapshot::kPictureHeight) != 0) {
        continue;
      }
      auto* node = new (std::nothrow) VfxSnapshotNode{header, bits};
      if (node == nullptr || !IsAlbumFormat(header)) {
        std::free(header);
        std::free(bits);
        delete node;
        continue;
      }
      // Marked as written, so SaveNew does not write a loaded file again.
      m_entries.push_back({node, path, true});
    }
    // Files left out keep their numbers: new ones start above every name present.
    const int floor = FolderFloor();
    // The counters are only raised: a stored index of 40 stays 40 when the highest name carries
    // 12.
    if (m_committed < floor) m_committed = floor;
    if (m_lastUsed < floor) m_lastUsed = floor;
  }
  Notify(snapshot::kAlbumLoaded, 0);
  return count > 0 ? 1 : 0;
}

void CSnapshotAlbum::GetNextFileName(std::string& path) {
  // Counts up first, so m_lastUsed is the number just handed out: after 12 comes "00000013.bmp".
  // The number stays used even if the caller drops the name.
  ++m_lastUsed;
  path += snapshot::AlbumFileName(m_lastUsed);
}

// Takes over the picture in every case, so the caller must not touch or free it after a false
// result.
bool CSnapshotAlbum::Add(VfxSnapshotNode* picture) {
  if (picture == nullptr) return false;
  // The INT_MAX test keeps the increment in GetNextFileName from overflowing.
  if (!IsAlbumFormat(picture->header) || m_lastUsed == INT_MAX) {
    FreeNode(picture);
    return false;
  }
  m_entries.push_back({picture, {}, false});
  Notify(snapshot::kAlbumAdded, 1);
  // Without a folder the path is just a backslash and a name; SaveNew and Delete test m_folder
  // before using it.
  std::string path = m_folder + "\\";
  GetNextFileName(path);
  m_entries.back().path = std::move(path);
  m_changed = TRUE;
  return true;
}

int CSnapshotAlbum::AddFile(LPCSTR path) {
  BITMAPINFOHEADER* header = nullptr;
  void* bits = nullptr;
  const int code = LoadDIB(path, &header, &bits, VFX_LOAD_CONVERT_TO_RGB24, CFourCC(), snapshot::kPictureWidth,
                           snapshot::kPictureHeight);
  if (code != 0) return code;
  auto* node = new (std::nothrow) VfxSnapshotNode{header, bits};
  if (node == nullptr) {
    std::free(header);
    std::free(bits);
    return VFX_ERR_ALLOC_MEMORY;
  }
  // The loader's own check may let other sizes through; the album takes only its own format.
  if (!IsAlbumFormat(header)) {
    FreeNode(node);
    return VFX_ERR_LOAD_INPUT_DIMENSIONS;
  }
  // The node exists and its format has been checked, so a false result can only mean that the file
  // numbers are used up.
  return Add(node) ? 0 : VFX_ERR_ALLOC_MEMORY;
}

// Builds a header for the target format and lets the video layer's converter supply the bits
// through a record. `*result` stays null on every error, and the source is left as it was.
int CSnapshotAlbum::ConvertPicture(const VfxSnapshotNode& source, int target, VfxSnapshotNode** result) {
  *result = nullptr;
  if (source.header == nullptr || source.bits == nullptr) return VFX_ERR_BAD_PARAM;
  const BITMAPINFOHEADER& s = *source.header;
  const uint64_t sourceBytes = PictureBytes(s);
  DWORD compression = 0;
  // Zero doubles as the sign that the source already has the target format.
  WORD bitCount = 0;
  switch (target) {
    case kTo8Bit:
      if (!(s.biCompression == 0 && s.biBitCount == 8)) bitCount = 8;
      break;
    case kTo24Bit:
      if (!(s.biCompression == 0 && s.biBitCount == 24)) bitCount = 24;
      break;
    case kToI420:
      if (!CFourCC(s.biCompression).IsCode(cfx::Fourcc("I420"))) bitCount = 12, compression = cfx::Fourcc("I420");
      break;
    default:
      return VFX_ERR_BAD_PARAM;
  }
  if (bitCount == 0) {
    // Already in that format: the caller still gets a picture of its own.
    *result = NewPicture(s, HeaderRoom(s), source.bits, static_cast<size_t>(sourceBytes));
    return *result != nullptr ? 0 : VFX_ERR_ALLOC_MEMORY;
  }
  BITMAPINFOHEADER header = s;
  header.biSize = cfx::kInfoHeaderSize;
  header.biCompression = compression;
  header.biBitCount = bitCount;
  header.biPlanes = 1;
  // Cleared because the source's size and colour counts do not describe the target; a size still
  // zero after the conversion is worked out from the new header.
  header.biSizeImage = 0;
  header.biClrUsed = 0;
  header.biClrImportant = 0;
  auto* node = new (std::nothrow) VfxSnapshotNode;
  if (node == nullptr) return VFX_ERR_ALLOC_MEMORY;
  node->header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, kPictureHeaderRoom));
  if (node->header == nullptr) {
    delete node;
    return VFX_ERR_ALLOC_MEMORY;
  }
  *node->header = header;
  VfxConvertRecord record{source.header, source.bits, node->header, nullptr};
  const int code = Control(ZQV_CNTL_CONVERT_BITMAP, reinterpret_cast<LPARAM>(&record),
                           static_cast<LPARAM>(CFourCC(s.biCompression).GetUpperCode()), 0, 0);
  // Taken over before the code is tested, so that FreeNode also gets any bits that came back
  // together with an error.
  node->bits = record.targetBits;
  if (code != 0 || node->bits == nullptr) {
    FreeNode(node);
    return VFX_ERR_LOAD_CONVERT_ZQV;
  }
  if (node->header->biSizeImage == 0) node->header->biSizeImage = static_cast<DWORD>(PictureBytes(*node->header));
  *result = node;
  return 0;
}

int CSnapshotAlbum::TakeFromStill(CStillsWnd& still, CSnapshotList::Position position) {
  CSnapshotList* list = still.ListInUse();
  if (list == nullptr || list->IsEmpty()) return VFX_ERR_STILL_INVALID_POSITION;
  const CSnapshotList::Position p = position != 0 ? position : list->Head();
  VfxSnapshotNode* still24 = nullptr;
  const VfxSnapshotNode* node = list->At(p);
  if (node == nullptr) return VFX_ERR_STILL_INVALID_POSITION;
  // The copy is made before the still is deleted, so a failed conversion leaves the still in its
  // list. `node` must not be used after DeleteStill.
  const int code = ConvertPicture(*node, kTo24Bit, &still24);
  if (code != 0) return code;
  still.DeleteStill(static_cast<LPARAM>(p));
  return Add(still24) ? 0 : VFX_ERR_LOAD_INPUT_DIMENSIONS;
}

int CSnapshotAlbum::CopyToSendList(CSnapshotList& sendList, int index) {
  const VfxSnapshotNode* picture = Picture(index);
  if (picture == nullptr) return 0;
  VfxSnapshotNode* copy = nullptr;
  // Converted before the list is emptied, so a failure leaves the pictures waiting there
  // untouched.
  if (ConvertPicture(*picture, kToI420, &copy) != 0) return 0;
  while (!sendList.IsEmpty()) {
    const CSnapshotList::Position p = sendList.Head();
    // The picture has to be fetched and freed while its position is still in the list.
    FreeNode(sendList.At(p));
    sendList.Remove(p);
  }
  sendList.AddTail(copy);
  return 1;
}

// Lays the bits directly behind the header, which is right only because album pictures are 24-bit
// and have no colour table. The caller receives the block and has to release it or pass it on.
BOOL CSnapshotAlbum::GetDIB(int index, HGLOBAL* block) const {
  *block = nullptr;
  const VfxSnapshotNode* picture = Picture(index);
  if (picture == nullptr) return FALSE;
  const size_t bytes = static_cast<size_t>(PictureBytes(*picture->header));
  // SetClipboardData requires a moveable block.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, cfx::kInfoHeaderSize + bytes);
  if (h == nullptr) return FALSE;
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  std::memcpy(p, picture->header, cfx::kInfoHeaderSize);
  // Only the basic header was copied, so biSize must say so whatever the source header held;
  // otherwise a reader would look for the bits in the wrong place.
  reinterpret_cast<BITMAPINFOHEADER*>(p)->biSize = cfx::kInfoHeaderSize;
  reinterpret_cast<BITMAPINFOHEADER*>(p)->biSizeImage = static_cast<DWORD>(bytes);
  std::memcpy(p + cfx::kInfoHeaderSize, picture->bits, bytes);
  GlobalUnlock(h);
  *block = h;
  return TRUE;
}

bool CSnapshotAlbum::DrawPicture(HDC dc, int index, int x, int y, int width, int height) {
  const VfxSnapshotNode* picture = Picture(index);
  if (picture == nullptr || dc == nullptr) return false;
  HPALETTE former = nullptr;
  if (C8Pal* palette = GetAppPalette()) {
    former = SelectPalette(dc, *palette, FALSE);
    RealizePalette(dc);
  }
  // `drawn` only borrows a picture. NUMCOLORS is -1 on devices deeper than 8 bits, so those get
  // the 24-bit original, as does a palette device when either conversion fails.
  const VfxSnapshotNode* drawn = picture;
  VfxSnapshotNode* i420 = nullptr;
  VfxSnapshotNode* eight = nullptr;
  // A palette device shows the picture best from an 8-bit copy made through I420.
  if (GetDeviceCaps(dc, NUMCOLORS) != -1 && ConvertPicture(*picture, kToI420, &i420) == 0 &&
      ConvertPicture(*i420, kTo8Bit, &eight) == 0) {
    drawn = eight;
  }
  const int lines = StretchDIBits(dc, x, y, width, height, 0, 0, drawn->header->biWidth, drawn->header->biHeight,
                                  drawn->bits, reinterpret_cast<const BITMAPINFO*>(drawn->header), DIB_RGB_COLORS,
                                  SRCCOPY);
  // Freed only after StretchDIBits, since `drawn` may point at the 8-bit copy.
  FreeNode(eight);
  FreeNode(i420);
  if (former != nullptr) SelectPalette(dc, former, FALSE);
  return lines != 0 && lines != static_cast<int>(GDI_ERROR);
}

// Leaves the written flag alone, so saving a picture under another path does not count as storing
// its album file.
bool CSnapshotAlbum::SavePicture(LPCSTR path, int index) {
  const VfxSnapshotNode* picture = Picture(index);
  if (picture == nullptr || path == nullptr) return false;
  return SaveDIB(path, picture->header, picture->bits, VFX_SAVE_AS_IS, CFourCC()) == 0;
}

bool CSnapshotAlbum::SaveNew() {
  if (m_entries.empty()) {
    m_lastUsed = FolderFloor();
  } else if (!m_folder.empty()) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
      Entry& e = m_entries[i];
      // A failed write leaves the flag false, so the next call tries that picture again and skips
      // those already stored.
      if (!e.written) e.written = SavePicture(e.path.c_str(), static_cast<int>(i));
    }
  }
  // Also moves on when a write failed, because that entry keeps its path and its number must not
  // be given out again.
  m_committed = m_lastUsed;
  StoreLastSaveIndex(m_lastUsed);
  return !m_entries.empty();
}

void CSnapshotAlbum::Delete(int index, BOOL deleteFile) {
  if (index < 0 || index >= GetCount()) return;
  // Copied out before the erase, since the picture and the path are needed afterwards. Later
  // pictures move down by one index.
  Entry e = m_entries[static_cast<size_t>(index)];
  m_entries.erase(m_entries.begin() + index);
  FreeNode(e.picture);
  if (deleteFile && !m_folder.empty() && GetFileAttributesA(e.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    DeleteFileA(e.path.c_str());
  }
  Notify(snapshot::kAlbumDeleted, 1);
  // Must follow the file's deletion, as the floor is read from the folder. If "00000005.bmp" was
  // the only file, the next number is 1 when it was deleted and 6 when it was kept.
  if (m_entries.empty()) ResetNumbers(FolderFloor());
  m_changed = TRUE;
}

int CSnapshotAlbum::ImportBitmapFile(LPCSTR path) const { return snapshot::CheckPictureFile(path, false); }

int CSnapshotAlbum::GetUnsavedCount() const {
  // Without a folder SaveNew sets no written flag, so the count below would report every added
  // picture as unsaved.
  if (m_folder.empty()) return 0;
  return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.written; }));
}

// The picture still belongs to the album, and the pointer is good only until that entry is
// deleted.
const VfxSnapshotNode* CSnapshotAlbum::Picture(int index) const {
  return index >= 0 && index < GetCount() ? m_entries[static_cast<size_t>(index)].picture : nullptr;
}

const std::string& CSnapshotAlbum::PathOf(int index) const {
  // Static, so that a bad index can return a reference too. A reference to a real entry's path
  // does not outlast a change to the list, since the vector may move its entries.
  static const std::string kNone;
  return index >= 0 && index < GetCount() ? m_entries[static_cast<size_t>(index)].path : kNone;
}
