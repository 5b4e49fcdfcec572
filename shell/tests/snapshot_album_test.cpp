// The photo album against the recording zqv.dll fake in one process: file names and numbering, loading
// a folder, the limits, the import check over crafted files, commits that fail, an album without an
// install directory, pictures taken from still objects, the clipboard, the grid's geometry and one
// cell's pixels, and the drag-out file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "callcontrol/bitmapfile.h"
#include "callcontrol/cfxcodes.h"
#include "gdi/gdi.h"
#include "kernel/files.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "snapshot_album.h"
#include "snapshot_album_view.h"
#include "snapshot_bmp.h"
#include "framework/afxwin.h"
#include "user/clipboard.h"
#include "snapshot_support.h"
#include "video_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cfx::Backend;
using cfxtest::FakeCall;

// Must stay the install directory that SetUp writes to the registry plus "\\Photos", since the
// tests look on disk for the files that the album writes there.
constexpr char kFolder[] = "C:\\Ombrel\\Photos";

// Writes the value low byte first, one byte at a time, because the BMP fields start at offsets
// such as 2 and 10 that are not aligned for a 32-bit store. The buffer must reach at least to at +
// 4.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The defaults describe a valid 320 x 240 picture at 24 bits. `stored` is the image size claimed
// in the header; offsetDelta falsifies the written pixel offset without moving the pixels, and
// imageDelta lengthens or cuts the pixel data itself.
struct Bmp {
  int32_t width = 320, height = 240;
  uint16_t bits = 24;
  uint32_t compression = 0, stored = 0;
  int64_t offsetDelta = 0, imageDelta = 0;
  uint8_t fill = 0x40;
};

Bytes MakeBmp(const Bmp& s) {
  // Only depths up to 8 bits carry a palette: 8 bits give 256 entries and a header of 40 + 4 x 256
  // = 1064 bytes, 24 bits give none and a header of 40.
  const uint32_t colors = s.bits <= 8 ? 1u << s.bits : 0;
  const uint32_t headerLength = 40 + 4 * colors;
  const uint64_t image = cfx::DibImageBytes(s.compression, s.width, s.height, s.bits, s.stored);
  // The sum is done in signed 64 bits so that a negative imageDelta can shorten the file. The
  // plain 24-bit picture comes to 14 + 40 + 320 x 240 x 3 = 230454 bytes.
  Bytes b(14 + headerLength + static_cast<size_t>(static_cast<int64_t>(image) + s.imageDelta), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, static_cast<uint32_t>(14 + headerLength + s.offsetDelta));
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(s.width));
  Put32(b, 22, static_cast<uint32_t>(s.height));
  b[26] = 1;
  b[28] = static_cast<uint8_t>(s.bits);
  Put32(b, 30, s.compression);
  Put32(b, 34, s.stored);
  // Entry i is the grey (i, i, i), so a pixel index keeps its value when the picture is converted
  // to 24 bits: index 7 becomes the bytes 7, 7, 7.
  for (uint32_t i = 0; i < colors; ++i) Put32(b, 54 + 4 * i, i * 0x010101u);  // grey ramp
  for (size_t i = 14 + headerLength; i < b.size(); ++i) b[i] = s.fill;
  return b;
}

// CREATE_ALWAYS replaces an earlier file of the same name, which lets a loop write one path again
// and again. A failed ASSERT leaves this helper but not the test that called it.
void WriteBytes(const std::string& path, const Bytes& data) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  CloseHandle(f);
}

// True for a directory as well as for a file, since both have attributes.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string InFolder(const std::string& name) { return std::string(kFolder) + "\\" + name; }

// The album's notifications, as its panel receives them.
struct Notice {
  // The code is the low word and the flag the high word of wParam, the count is lParam. The
  // defaulted comparison lets a test compare a whole sequence of notices at once.
  WORD code, flag;
  LPARAM count;
  bool operator==(const Notice&) const = default;
};
// A window procedure has no access to the fixture, so the notices collect in a global. SetUp
// clears it, or the notices of one test would count in the next.
std::vector<Notice> g_notices;
LRESULT PanelProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == snapshot::kAlbumMessage) g_notices.push_back({LOWORD(wp), HIWORD(wp), lp});
  return DefWindowProcA(w, m, wp, lp);
}

class SnapshotAlbumTest : public cfxtest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    g_notices.clear();
    // Every test starts from an empty folder, also when the tests share one process.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(InFolder("*.*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string path = InFolder(found.cFileName);
        // Passes over "." and "..". In a do-while loop `continue` goes on to the condition, so
        // FindNextFileA still moves to the next entry.
        if (found.cFileName[0] == '.') continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          // A test puts a directory where a picture file belongs; should it stop before taking it
          // away, the directory is removed here. This works only for an empty one.
          RemoveDirectoryA(path.c_str());
        } else {
          DeleteFileA(path.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    // Written for every test, because one of them blanks the value and the registry may outlive it
    // when the tests share a process.
    CRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X")
        .SetString("InstallDirectory", "C:\\Ombrel");
    CreateDirectoryA("C:\\Ombrel", nullptr);
    store_.CreateInt(snapshot::prop::kPhotoLastSaveIndex, 0, 2, nullptr, nullptr);
    store_.CreateInt(snapshot::prop::kSnapshotAlbumMaxLimit, 36, 2, nullptr, nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = "AlbumTestPanel";
    // In a shared process only the first call registers the class. Later ones fail because it
    // exists already, which does no harm as CreateWindowExA finds it by name.
    RegisterClassA(&wc);
    panel_ = CreateWindowExA(0, "AlbumTestPanel", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The converter gets the addresses of the two members, so a test can refuse conversions at any
    // later moment by setting the flag.
    snapshottest::InstallConverter(fakes_, &conversions_, &refuseConversions_);
  }
  void TearDown() override {
    if (IsWindow(panel_)) DestroyWindow(panel_);
    VideoTest::TearDown();
  }
  std::unique_ptr<CSnapshotAlbum> Attached() {
    // Each call gives a new album on the same store, much like a restart of the program. It is
    // attached but not loaded, so a test decides for itself whether the folder is read.
    auto album = std::make_unique<CSnapshotAlbum>(&store_);
    EXPECT_EQ(album->AttachPanel(panel_), 1);
    return album;
  }
  static VfxSnapshotNode* Picture(uint8_t level = 0x40) { return snapshottest::Picture(level); }
  int LastSaveIndex() const { return store_.GetInt(snapshot::prop::kPhotoLastSaveIndex); }

  CPropertyStore store_{"SOFTWARE\\Velor\\AlbumTest"};
  HWND panel_ = nullptr;
  int conversions_ = 0;
  bool refuseConversions_ = false;
};

TEST_F(SnapshotAlbumTest, FileNamesNumberOnFromTheStoredIndexAndRestartWhenTheAlbumEmpties) {
  EXPECT_EQ(snapshot::AlbumFileName(1), "00000001.bmp");
  // Eight digits are the least, not the most: a longer number is written in full.
  EXPECT_EQ(snapshot::AlbumFileName(123456789), "123456789.bmp");
  EXPECT_EQ(snapshot::FileNumberOf("00000042.bmp"), 42);
  EXPECT_EQ(snapshot::FileNumberOf("x1.bmp"), 0);
  // A number too large for an int is held at INT_MAX instead of wrapping to a small or negative
  // one; a name that does not start with digits gives 0.
  EXPECT_EQ(snapshot::FileNumberOf("99999999999.bmp"), INT_MAX);

  store_.SetInt(nullptr, snapshot::prop::kPhotoLastSaveIndex, 7);
  auto album = Attached();
  EXPECT_EQ(album->Load(), 0);  // an empty folder: numbering from the folder, which holds nothing
  EXPECT_EQ(LastSaveIndex(), 0);
  // This album is not loaded, so its numbering goes on from the stored 7 and the first picture
  // becomes 8. With Load, as above, the empty folder would have set the index back to 0.
  store_.SetInt(nullptr, snapshot::prop::kPhotoLastSaveIndex, 7);
  album = Attached();
  ASSERT_TRUE(album->Add(Picture()));
  EXPECT_EQ(album->PathOf(0), InFolder("00000008.bmp"));
  EXPECT_TRUE(album->IsChanged());
  EXPECT_EQ(album->GetUnsavedCount(), 1);
  EXPECT_FALSE(Exists(InFolder("00000008.bmp")));  // written only at the commit
  EXPECT_TRUE(album->SaveNew());
  EXPECT_EQ(LastSaveIndex(), 8);
  EXPECT_EQ(album->CommittedNumber(), 8);
  EXPECT_EQ(album->GetUnsavedCount(), 0);
  EXPECT_EQ(snapshot::CheckPictureFile(InFolder("00000008.bmp").c_str(), true), 0);

  // TRUE deletes the file along with the picture. The album and the folder are then both empty, so
  // the next picture is number 1 again.
  album->Delete(0, TRUE);
  EXPECT_FALSE(Exists(InFolder("00000008.bmp")));
  EXPECT_EQ(LastSaveIndex(), 0);
  ASSERT_TRUE(album->Add(Picture()));
  EXPECT_EQ(album->PathOf(0), InFolder("00000001.bmp"));
  // In order: the load of the empty folder, the first Add, the Delete and the second Add. SaveNew
  // sends nothing, and the second album was never loaded, so there is just one notice with code 5.
  EXPECT_EQ(g_notices, (std::vector<Notice>{{5, 0, 0}, {6, 1, 1}, {7, 1, 0}, {6, 1, 1}}));

  // A picture of another format is refused and freed.
  VfxSnapshotNode* small = Picture();
  // Add takes over the node whether it accepts it or not, so the test must neither free nor read
  // it after the call.
  small->header->biWidth = 160;
  EXPECT_FALSE(album->Add(small));
  EXPECT_EQ(album->GetCount(), 1);

  // A negative stored index counts as 0.
  store_.SetInt(nullptr, snapshot::prop::kPhotoLastSaveIndex, -5);
  EXPECT_EQ(Attached()->LastUsedNumber(), 0);
}

TEST_F(SnapshotAlbumTest, LoadingTakesTheFirstFilesInByteOrderAndNumbersAboveEveryFileInTheFolder) {
  CreateDirectoryA(kFolder, nullptr);
  // Written in reverse, so only the sort puts them in order.
  for (int n = 40; n >= 1; --n) WriteBytes(InFolder(snapshot::AlbumFileName(n)), MakeBmp({.fill = uint8_t(n)}));
  // The 8-bit file is a valid bitmap that the finder leaves out, hence 40 names and not 41. Its
  // number 50 must still never be handed out again.
  WriteBytes(InFolder("00000050.bmp"), MakeBmp({.bits = 8}));  // not an album file, but its number is taken
  WriteBytes(InFolder("notes.txt"), {1, 2, 3});

  std::vector<std::string> names;
  CBmpFileFinder finder;
  ASSERT_EQ(finder.List(kFolder, names), 40);
  EXPECT_EQ(names.front(), "00000001.bmp");
  EXPECT_EQ(names.back(), "00000040.bmp");

  store_.SetInt(nullptr, snapshot::prop::kPhotoLastSaveIndex, 3);  // a reset registry
  auto album = Attached();
  EXPECT_EQ(album->Load(), 1);
  EXPECT_EQ(album->Load(), 0);  // only once
  // The maximum of 36 cuts the list after sorting. Each file is filled with its own number, so the
  // last picture, at index 35, must hold 36.
  ASSERT_EQ(album->GetCount(), 36);
  EXPECT_EQ(static_cast<const uint8_t*>(album->Picture(35)->bits)[0], 36);
  EXPECT_EQ(album->PathOf(0), InFolder("00000001.bmp"));
  EXPECT_EQ(g_notices, (std::vector<Notice>{{5, 0, 36}}));
  EXPECT_EQ(album->GetUnsavedCount(), 0);
  EXPECT_TRUE(album->IsFull());

  album->Delete(0, TRUE);
  ASSERT_TRUE(album->Add(Picture()));
  // The new number is 51, above the unlisted 00000050.bmp. Counting on from the stored 3 or from
  // the last loaded picture, 36, would run into files that exist.
  EXPECT_EQ(album->PathOf(35), InFolder("00000051.bmp"));
  album->SaveNew();
  EXPECT_EQ(LastSaveIndex(), 51);
  // The files left out by the maximum are not the album's, so neither the deletion nor the commit
  // may touch them.
  for (int n : {37, 38, 39, 40}) EXPECT_TRUE(Exists(InFolder(snapshot::AlbumFileName(n)))) << n;

  // Emptied with files left on disk: the numbering restarts above them, not at 1.
  while (!album->IsEmpty()) album->Delete(0, TRUE);
  // 00000051.bmp went with its picture, so the highest number left in the folder is 50 and the
  // next picture gets 51 again.
  EXPECT_EQ(LastSaveIndex(), 50);
  ASSERT_TRUE(album->Add(Picture()));
  EXPECT_EQ(album->PathOf(0), InFolder("00000051.bmp"));
}

TEST_F(SnapshotAlbumTest, TheMaximumComesFromTheStoreWithinItsBounds) {
  struct Row {
    int stored, maximum;
  };
  for (Row r : {Row{0, 36}, Row{-3, 36}, Row{10, 10}, Row{1000, snapshot::kMaximumCap}}) {
    store_.SetInt(nullptr, snapshot::prop::kSnapshotAlbumMaxLimit, r.stored);
    // A new album for each row, created after the value is stored. Zero and negative values fall
    // back to 36, 10 is taken as it is, and 1000 is cut to the cap.
    CSnapshotAlbum album(&store_);
    EXPECT_EQ(album.Maximum(), r.maximum) << r.stored;
  }
  store_.SetInt(nullptr, snapshot::prop::kSnapshotAlbumMaxLimit, 0);
  auto album = Attached();
  for (int n = 1; n <= 36; ++n) {
    ASSERT_TRUE(album->Add(Picture()));
    // With a maximum of 36 the album counts as nearly full from 32 pictures, four before the end,
    // and this stays true at 36 when it is full as well.
    EXPECT_EQ(album->IsNearlyFull(), n >= 32) << n;
    EXPECT_EQ(album->IsFull(), n >= 36) << n;
  }
}

TEST_F(SnapshotAlbumTest, TheImportCheckRefusesEachFaultWithItsCodeAndReadsNothingPastTheFile) {
  auto album = Attached();
  struct Row {
    const char* what;
    Bytes file;
    int code;
  };
  // Ten bytes are fewer than the 14 of the file header, so the check has to stop before it reads
  // any field.
  Bytes tooShort(10, 'B');
  // Most rows bend one thing in a valid file: a delta of -20 makes the pixel offset 34, and one
  // missing byte is enough for "pixels cut". The last row claims 0x7FFFFFF0 image bytes, but its
  // delta leaves only 115200 (320 x 240 x 3 / 2), so the test need not allocate 2 GB.
  const std::vector<Row> rows = {
      {"24 bits", MakeBmp({}), 0},
      {"8 bits", MakeBmp({.bits = 8}), 0},
      {"short file header", tooShort, VFX_ERR_LOAD_BITMAPFILE_HEADER},
      {"not BM", [] { Bytes b = MakeBmp({}); b[0] = 'X'; return b; }(), VFX_ERR_LOAD_BITMAPFILE_HEADER},
      {"offset below 54", MakeBmp({.offsetDelta = -20}), VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"offset beyond the file", MakeBmp({.offsetDelta = 400000}), VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"640 x 480", MakeBmp({.width = 640, .height = 480}), VFX_ERR_LOAD_INPUT_DIMENSIONS},
      {"pixels cut", MakeBmp({.imageDelta = -1}), VFX_ERR_LOAD_BITMAP},
      {"huge image size", MakeBmp({.bits = 12, .compression = cfx::Fourcc("I420"), .stored = 0x7FFFFFF0,
                                   .imageDelta = -0x7FFFFFF0 + 115200}),
       VFX_ERR_LOAD_BITMAP},
  };
  for (const Row& r : rows) {
    WriteBytes("C:\\drop.bmp", r.file);
    EXPECT_EQ(album->ImportBitmapFile("C:\\drop.bmp"), r.code) << r.what;
    // The same bytes go through the check without a file and must give the same code. The vector
    // ends exactly where the file would, so a memory checker would notice a read beyond it.
    EXPECT_EQ(snapshot::CheckPictureBytes(r.file.data(), r.file.size(), false), r.code) << r.what;
  }
  EXPECT_EQ(album->ImportBitmapFile("C:\\missing.bmp"), VFX_ERR_LOAD_OPEN_FILE);

  // An 8-bit file passes, and goes into the album at 24 bits; by hand in the folder it is not listed.
  WriteBytes("C:\\drop.bmp", MakeBmp({.bits = 8, .fill = 7}));
  ASSERT_EQ(album->AddFile("C:\\drop.bmp"), 0);
  EXPECT_EQ(album->Picture(0)->header->biBitCount, 24);
  EXPECT_EQ(static_cast<const uint8_t*>(album->Picture(0)->bits)[0], 7);  // through the grey ramp
  album->SaveNew();
  EXPECT_EQ(snapshot::CheckPictureFile(album->PathOf(0).c_str(), true), 0);
  WriteBytes(InFolder("00000099.bmp"), MakeBmp({.bits = 8}));
  std::vector<std::string> names;
  // The folder now holds two bitmaps, the committed picture at 24 bits and the one put there by
  // hand at 8 bits; only the first is listed.
  EXPECT_EQ(CBmpFileFinder().List(kFolder, names), 1);
  WriteBytes("C:\\big.bmp", MakeBmp({.width = 640, .height = 480}));
  EXPECT_EQ(album->AddFile("C:\\big.bmp"), VFX_ERR_LOAD_INPUT_DIMENSIONS);
  EXPECT_EQ(album->GetCount(), 1);
}

TEST_F(SnapshotAlbumTest, APictureWhoseFileCannotBeWrittenStaysUnsavedUntilALaterCommit) {
  auto album = Attached();
  album->Load();
  ASSERT_TRUE(album->Add(Picture()));
  // A directory of the same name makes creating the file fail, whatever the rights of the user
  // running the test.
  ASSERT_TRUE(CreateDirectoryA(InFolder("00000001.bmp").c_str(), nullptr));  // in the file's way
  album->SaveNew();
  EXPECT_EQ(album->GetUnsavedCount(), 1);
  // This succeeds only for a directory, so it also shows that the failed commit left what it found
  // in place.
  ASSERT_TRUE(RemoveDirectoryA(InFolder("00000001.bmp").c_str()));
  album->SaveNew();
  EXPECT_EQ(album->GetUnsavedCount(), 0);
  EXPECT_TRUE(Exists(InFolder("00000001.bmp")));
}

TEST_F(SnapshotAlbumTest, WithoutAnInstallDirectoryTheAlbumKeepsItsPicturesInMemoryOnly) {
  CRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X").SetString("InstallDirectory", "");
  auto album = Attached();
  EXPECT_TRUE(album->Folder().empty());
  EXPECT_EQ(album->Load(), 0);
  ASSERT_TRUE(album->Add(Picture()));
  // With no folder to write to, the commit still succeeds and the picture no longer counts as
  // unsaved.
  EXPECT_TRUE(album->SaveNew());
  EXPECT_EQ(album->GetUnsavedCount(), 0);
  album->Delete(0, TRUE);
  // These are places where a file could land if its path were built although the folder is empty.
  EXPECT_FALSE(Exists("C:\\Photos"));
  EXPECT_FALSE(Exists("\\Photos"));
  EXPECT_FALSE(Exists("C:\\00000001.bmp"));
}

TEST_F(SnapshotAlbumTest, StillsComeInAsCopiesAndGoOutAsI420Copies) {
  CStillsWnd still;
  ASSERT_EQ(still.Create(2, "Stills", nullptr, "", ""), 0);
  WriteBytes("C:\\still.bmp", MakeBmp({.bits = 8, .fill = 9}));
  ASSERT_EQ(still.LoadStill("C:\\still.bmp", VFX_STILL_TAIL, 0, {}, 0, 0), 0);
  auto album = Attached();
  ASSERT_EQ(album->TakeReceived(still), 0);
  // Taking a still removes it from the object's list, so the second attempt below finds nothing
  // and reports an invalid position.
  EXPECT_TRUE(still.ListInUse()->IsEmpty());
  ASSERT_EQ(album->GetCount(), 1);
  EXPECT_EQ(album->Picture(0)->header->biBitCount, 24);
  EXPECT_EQ(album->TakeReceived(still), VFX_ERR_STILL_INVALID_POSITION);

  CSnapshotList sendList;
  sendList.AddTail(Picture());
  ASSERT_EQ(album->CopyToSendList(sendList, 0), 1);
  ASSERT_EQ(sendList.Count(), 1u);
  const VfxSnapshotNode* sent = sendList.At(sendList.Head());
  EXPECT_EQ(sent->header->biCompression, cfx::Fourcc("I420"));
  // The send list gets pixels of its own: the album's picture stays at 24 bits and is still there
  // after the copy has been freed.
  EXPECT_NE(sent->bits, album->Picture(0)->bits);
  EXPECT_EQ(album->GetCount(), 1);
  EXPECT_EQ(album->CopyToSendList(sendList, 5), 0);
  // The copy in the send list is the test's to free, separately from the album's own picture.
  CSnapshotAlbum::FreePicture(sendList.At(sendList.Head()));

  // A refused conversion: nothing taken, the still stays where it was.
  ASSERT_EQ(still.LoadStill("C:\\still.bmp", VFX_STILL_TAIL, 0, {}, 0, 0), 0);
  refuseConversions_ = true;
  EXPECT_EQ(album->TakeReceived(still), VFX_ERR_LOAD_CONVERT_ZQV);
  // The still leaves its list only once the conversion has succeeded, so after a refusal it can be
  // taken again.
  EXPECT_EQ(still.ListInUse()->Count(), 1u);
  EXPECT_EQ(album->GetCount(), 1);
}

// The clipboard calls of a run, failing at one step.
struct ClipboardScript {
  // The replaced clipboard calls are lambdas without captures, so they find the step to fail at,
  // and the trace to extend, in the global g_clip.
  int failAt = 0;  // 1 open, 2 empty, 3 set; 0 none
  std::string trace;
};
ClipboardScript g_clip;

TEST_F(SnapshotAlbumTest, TheClipboardGetsTheHeaderAndPixelsAndIsAlwaysClosedOnceOpened) {
  auto album = Attached();
  ASSERT_TRUE(album->Add(Picture(0x33)));
  HGLOBAL block = nullptr;
  ASSERT_TRUE(album->GetDIB(0, &block));
  // The block is the 40-byte header followed directly by the pixels, with no file header in front.
  // Offset 40 is therefore the first pixel byte and 40 + 230400 - 1 the last.
  ASSERT_EQ(GlobalSize(block), 40u + 320 * 240 * 3);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(p)->biWidth, 320);
  EXPECT_EQ(p[40], 0x33);
  EXPECT_EQ(p[40 + 320 * 240 * 3 - 1], 0x33);
  GlobalUnlock(block);
  // GetDIB hands the block over to the caller, who has to free it.
  GlobalFree(block);
  EXPECT_FALSE(album->GetDIB(1, &block));

  const snapshot::ClipboardCalls failing{
      [](HWND) -> BOOL { g_clip.trace += "open "; return g_clip.failAt != 1; },
      []() -> BOOL { g_clip.trace += "empty "; return g_clip.failAt != 2; },
      [](UINT, HANDLE h) -> HANDLE {
        g_clip.trace += "set ";
        if (g_clip.failAt == 3) return nullptr;
        // Like the system call, a successful set takes over the block, so the fake frees it; a
        // failed set leaves it with the caller. The returned handle serves only as a value that is
        // not null.
        GlobalFree(h);
        return h;
      },
      []() -> BOOL { g_clip.trace += "close"; return TRUE; },
  };
  struct Row {
    int failAt;
    const char* trace;
    BOOL result;
  };
  // A failed open must not be followed by a close, as the clipboard then belongs to someone else.
  // After a successful open each trace ends in exactly one close, also when a later step fails.
  for (Row r : {Row{1, "open ", FALSE}, Row{2, "open empty close", FALSE}, Row{3, "open empty set close", FALSE},
                Row{0, "open empty set close", TRUE}}) {
    g_clip = {r.failAt, ""};
    CSnapshotClipboardWnd clip(album.get(), failing);
    ASSERT_TRUE(clip.Create(panel_));
    EXPECT_EQ(clip.SetClipboard(0), r.result) << r.failAt;
    EXPECT_EQ(g_clip.trace, r.trace) << r.failAt;
  }

  // The session's clipboard then holds the same block.
  CSnapshotClipboardWnd clip(album.get());
  ASSERT_TRUE(clip.Create(panel_));
  ASSERT_TRUE(clip.SetClipboard(0));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE got = GetClipboardData(CF_DIB);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(GlobalSize(got), 40u + 320 * 240 * 3);
  EXPECT_EQ(static_cast<const uint8_t*>(GlobalLock(got))[100], 0x33);
  GlobalUnlock(got);
  // The block belongs to the clipboard, so the test unlocks it but does not free it.
  CloseClipboard();
}

TEST(SnapshotGrid, GeometryPerCountPointAndSelection) {
  using namespace snapshot::grid;
  for (auto [count, height] : std::vector<std::pair<int, int>>{{0, 240}, {1, 240}, {12, 240}, {13, 480}, {36, 720},
                                                               {37, 960}}) {
    // A page is 240 high and holds 12 cells in rows of four: 13 pictures need two pages, 37 need
    // four, and an empty album still has one.
    EXPECT_EQ(CanvasHeight(count), height) << count;
  }
  // A canvas of one page needs no scroll bar and gets the full 320; a higher one gives up the
  // bar's width, 320 - 16 = 304, or 76 for each column.
  EXPECT_EQ(GridWidth(240, 16), 320);
  EXPECT_EQ(GridWidth(480, 16), 304);

  struct Hit {
    int x, y, offset, count, columnWidth, index;
  };
  for (Hit h : std::vector<Hit>{
           {0, 0, 0, 5, 80, 0},
           {79, 79, 0, 5, 80, 0},
           {80, 0, 0, 5, 80, 1},
           {10, 80, 0, 5, 80, 4},
           {10, 80, 0, 4, 80, -1},    // below the last picture
           {319, 0, 0, 5, 80, 3},
           {10, 0, 240, 20, 76, 12},  // the second page
           {78, 0, 0, 20, 76, 1},     // with the scroll bar, the right of column 0 is column 1
           {303, 0, 0, 20, 76, 3},
           {310, 0, 0, 20, 76, -1},   // on the scroll bar
       }) {
    // The index is (y + offset) / 80 x 4 + x / columnWidth. At offset 240, point (10, 0) lies in
    // row 3 and gives 12; x = 310 at 76 per column would be column 4, which does not exist, so it
    // gives -1.
    EXPECT_EQ(HitTest(h.x, h.y, h.offset, h.count, h.columnWidth), h.index) << h.x << "," << h.y << " w" << h.columnWidth;
  }
  for (auto [selection, offset] : std::vector<std::pair<int, int>>{
           {0, 0}, {11, 0}, {12, 240}, {23, 240}, {24, 480}, {35, 480}, {36, 720}, {100, 1920}}) {
    // Whole pages only: selection / 12 x 240, so 35 is on the third page at 480 and 100 gives 8 x
    // 240 = 1920.
    EXPECT_EQ(ScrollOffsetFor(selection), offset) << selection;
  }
  const RECT cell = CellRect(5, 80);
  EXPECT_EQ(cell.left, 80);
  EXPECT_EQ(cell.top, 80);
  const RECT thumb = ThumbnailRect(cell);
  EXPECT_EQ(thumb.right - thumb.left, 68);
  EXPECT_EQ(thumb.bottom - thumb.top, 54);
}

TEST_F(SnapshotAlbumTest, ACellIsDrawnWithItsBorderFrameHighlightAndThumbnail) {
  auto album = Attached();
  ASSERT_TRUE(album->Add(Picture(0x40)));
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the screen and not with dc: a new memory DC holds a monochrome bitmap,
  // and one compatible with it could not show the colours tested below.
  HBITMAP canvas = CreateCompatibleBitmap(screen, 80, 80);
  ReleaseDC(nullptr, screen);
  SelectObject(dc, canvas);
  const RECT cell{0, 0, 80, 80};
  auto colour = [&](int x, int y) { return GetPixel(dc, x, y) & 0xFFFFFF; };
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW),
                 face = GetSysColor(COLOR_BTNFACE), frame = GetSysColor(COLOR_WINDOWFRAME),
                 highlight = GetSysColor(COLOR_HIGHLIGHT);

  snapshot::grid::DrawCell(dc, cell, true, true, album.get(), 0);
  EXPECT_EQ(colour(0, 40), light);
  EXPECT_EQ(colour(40, 1), light);
  EXPECT_EQ(colour(79, 40), shadow);
  EXPECT_EQ(colour(40, 78), shadow);
  EXPECT_EQ(colour(4, 12), highlight);   // round the thumbnail
  // The 68 x 54 thumbnail is centred in the 80 x 80 cell: it starts at (80 - 68) / 2 = 6 and (80 -
  // 54) / 2 = 13 and ends at 73 and 66. The points just outside must show the highlight.
  EXPECT_EQ(colour(6, 13), RGB(0x40, 0x40, 0x40));
  EXPECT_EQ(colour(73, 66), RGB(0x40, 0x40, 0x40));
  EXPECT_EQ(colour(74, 66), highlight);  // 68 x 54 exactly
  EXPECT_EQ(colour(73, 67), highlight);

  snapshot::grid::DrawCell(dc, cell, false, false, nullptr, 0);
  EXPECT_EQ(colour(2, 2), face);
  EXPECT_EQ(colour(4, 3), frame);
  EXPECT_EQ(colour(3, 40), frame);
  EXPECT_EQ(colour(3, 3), face);   // its corners left out
  EXPECT_EQ(colour(76, 76), face);
  EXPECT_EQ(colour(40, 40), face);  // no picture, no highlight
  // The DC goes first, because a bitmap cannot be deleted while it is selected into one.
  DeleteDC(dc);
  DeleteObject(canvas);
}

TEST(SnapshotDragOut, TheDragFileIsNewEachTimeAndTheDropBlockNamesIt) {
  const std::string a = snapshot::NewDragFile(), b = snapshot::NewDragFile();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // Asking for a name also creates the file, so the second call cannot come up with the same one.
  EXPECT_TRUE(Exists(a));
  EXPECT_EQ(a.substr(a.size() - 4), ".BMP");
  const Bytes block = snapshot::MakeDropFilesBlock(a);
  ASSERT_EQ(block.size(), 20 + a.size() + 2);
  // This is the DROPFILES header: the first field is the offset of the file list, here right after
  // its 20 bytes. The other bytes being 0 also says that the names are ANSI, not wide characters.
  EXPECT_EQ(block[0], 20);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 20), a);
  // One zero ends the path and the second ends the list, as a drop target expects.
  EXPECT_EQ(block[block.size() - 2], 0);
  EXPECT_EQ(block[block.size() - 1], 0);
  DeleteFileA(a.c_str());
  DeleteFileA(b.c_str());
}

// The album view as a window: a host in place of the panel, the album's notices forwarded to it.
class SnapshotAlbumViewTest : public SnapshotAlbumTest {
 protected:
  void SetUp() override {
    SnapshotAlbumTest::SetUp();
    store_.CreateInt(snapshot::prop::kArtboxInUse, 0, 2, nullptr, nullptr);
    // The host uses the panel's window class, so what the view tells its parent arrives in
    // g_notices too. It is visible because ScreenPixel reads what has really been painted.
    host_ = CreateWindowExA(0, "AlbumTestPanel", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                            nullptr, nullptr);
    album_ = Attached();
  }
  void TearDown() override {
    // The view holds a plain pointer to the album and is a child of the host, so it goes before
    // both.
    view_.reset();
    album_.reset();
    if (IsWindow(host_)) DestroyWindow(host_);
    SnapshotAlbumTest::TearDown();
  }
  void MakeView() {
    view_ = std::make_unique<CSnapshotAlbumView>(album_.get(), nullptr, &store_);
    ASSERT_TRUE(view_->Create(0, 0, CWnd::FromHandle(host_), album_->GetCount()));
    view_->ShowWindow(SW_SHOW);
  }
  void AddPictures(int n, uint8_t level = 0x40) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(album_->Add(Picture(level)));
    Forward();
  }
  void Forward() {
    for (const Notice& n : g_notices) {
      // Rebuilds the message that PanelProc took apart. The album reports to the panel, so the
      // view learns of a change only through this call; without a view the notices are simply
      // dropped.
      if (view_ != nullptr) SendMessageA(*view_, snapshot::kAlbumMessage, MAKEWPARAM(n.code, n.flag), n.count);
    }
    g_notices.clear();
  }
  COLORREF CanvasPixel(int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, view_->Canvas());
    const COLORREF c = GetPixel(dc, x, y) & 0xFFFFFF;
    // The canvas belongs to the view, so it is taken out of this DC again before the DC is
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
  }
  COLORREF ScreenPixel(int x, int y) {
    // Has any pending paint done now; otherwise the pixel could still show the state before the
    // last change.
    UpdateWindow(*view_);
    HDC dc = GetDC(*view_);
    const COLORREF c = GetPixel(dc, x, y) & 0xFFFFFF;
    ReleaseDC(*view_, dc);
    return c;
  }
  void Click(UINT message, int x, int y) { SendMessageA(*view_, message, 0, MAKELPARAM(x, y)); }

  HWND host_ = nullptr;
  std::unique_ptr<CSnapshotAlbum> album_;
  std::unique_ptr<CSnapshotAlbumView> view_;
};

TEST_F(SnapshotAlbumViewTest, TheGridFollowsTheAlbumAndAClickRedrawsOnlyTwoCells) {
  MakeView();
  AddPictures(13);
  // Two pages: the canvas is 480 high and the columns leave room for the scroll bar.
  EXPECT_EQ(view_->CanvasHeight(), 480);
  const int column = (320 - GetSystemMetrics(SM_CXVSCROLL)) / 4;
  EXPECT_EQ(view_->GetSelection(), 12);  // the newest picture
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), face = GetSysColor(COLOR_BTNFACE);
  // Cell 12 is the first of row 3, so it starts at y = 240, and (4, 12) inside a cell lies in the
  // highlight round the thumbnail.
  EXPECT_EQ(CanvasPixel(4, 240 + 12), highlight);
  EXPECT_EQ(CanvasPixel(column + 4, 240 + 12), face);  // cell 13 holds no picture
  EXPECT_EQ(CanvasPixel(6, 13), RGB(0x40, 0x40, 0x40));

  // A click in the right part of column 1 selects cell 1, not cell 2.
  const int before = view_->CellsDrawn();
  Click(WM_LBUTTONDOWN, 2 * column - 2, 40);
  Click(WM_LBUTTONUP, 2 * column - 2, 40);
  EXPECT_EQ(view_->GetSelection(), 1);
  // One drawing for the cell that loses the highlight, 12, and one for the cell that gains it, 1.
  // Redrawing the whole grid would count far more.
  EXPECT_EQ(view_->CellsDrawn() - before, 2);
  EXPECT_EQ(CanvasPixel(column + 4, 12), highlight);
  EXPECT_EQ(CanvasPixel(4, 240 + 12), face);

  // Double clicks: below the last thumbnail nothing; on one, the parent is told.
  g_notices.clear();
  std::vector<WPARAM> told;
  // Scrolled by 240, the view has row 3 at its top, so a click at y = 10 meets cells 12 and 13.
  // Cell 13 is past the last of the 13 pictures.
  view_->ScrollToPosition(POINT{0, 240});
  Click(WM_LBUTTONDBLCLK, column + 10, 10);  // cell 13
  EXPECT_TRUE(g_notices.empty());
  EXPECT_EQ(view_->GetSelection(), 1);
  Click(WM_LBUTTONDBLCLK, 10, 10);  // cell 12
  for (const Notice& n : g_notices) told.push_back(n.code);
  EXPECT_EQ(told, std::vector<WPARAM>{CSnapshotAlbumView::kDoubleClicked});
  g_notices.clear();
}

TEST_F(SnapshotAlbumViewTest, ShowingTheGridScrollsToTheSelectionsPageAndTheSinglePictureFillsTheView) {
  MakeView();
  AddPictures(24, 0x40);
  AddPictures(1, 0x90);  // 24: the third page
  view_->ShowPicture();
  EXPECT_EQ(ScreenPixel(160, 120), RGB(0x90, 0x90, 0x90));
  EXPECT_EQ(ScreenPixel(0, 0), RGB(0x90, 0x90, 0x90));
  view_->ShowThumbnails();
  // Picture 24 is the first of the third page, so the offset is 24 / 12 x 240 = 480.
  EXPECT_EQ(view_->GetScrollPosition().y, 480);
  EXPECT_EQ(view_->GetSelection(), 24);  // the hit at the remembered centre keeps it
  // At that offset view point (6, 13) is canvas point (6, 493), the first thumbnail pixel of cell
  // 24, and its level 0x90 sets it apart from the other pictures.
  EXPECT_EQ(ScreenPixel(6, 13), RGB(0x90, 0x90, 0x90));
  // Deleting the selected last picture moves the selection back and shrinks the canvas.
  album_->Delete(24, FALSE);
  Forward();
  EXPECT_EQ(view_->GetSelection(), 23);
  // 24 pictures fill exactly two pages, so the canvas goes from 720 to 480.
  EXPECT_EQ(view_->CanvasHeight(), 480);
}

TEST_F(SnapshotAlbumViewTest, ADragOutOffersAFreshFileAndKeepsThePictureWhateverTheTargetAnswers) {
  MakeView();
  AddPictures(2, 0x55);
  std::string dragged, named;
  bool existed = false;
  // Stands in for the modal drag loop and runs inside the button message, so its results are there
  // when Click returns. The path starts at offset 20, behind the header of the drop block.
  view_->SetDragRunner([&](const Bytes& block) -> DWORD {
    named = reinterpret_cast<const char*>(block.data()) + 20;
    dragged = view_->DraggedPath();
    // Checked while the drag is running, because the file is deleted as soon as it ends.
    existed = snapshot::CheckPictureFile(named.c_str(), true) == 0;
    return 2;  // move
  });
  // Without the art box no drag starts.
  Click(WM_LBUTTONDOWN, 10, 10);
  EXPECT_TRUE(named.empty());
  // The view looks at the property at each press, so the change takes effect without creating the
  // view again.
  store_.SetInt(nullptr, snapshot::prop::kArtboxInUse, 1);
  Click(WM_LBUTTONDOWN, 10, 10);
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(dragged, named);
  EXPECT_TRUE(existed);
  EXPECT_EQ(album_->GetCount(), 2);  // a move answer is taken as copy
  EXPECT_FALSE(Exists(named));       // the drag file goes when the drag ends
  EXPECT_TRUE(view_->DraggedPath().empty());
}

}  // namespace
