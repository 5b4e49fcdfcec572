// The skin's 8-bit pictures: reading files and resources (and refusing what does not fit), pixel
// addressing over bottom-up rows, the key colour and regions, copies and blits, the application palette,
// drawing clipped and transparent, and off-screen drawing put on a shaped window.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shellbase/c8dib.h"
#include "shellbase/c8pal.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "shellbase/dib8format.h"
#include "display/surfaces.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "shellbase/memorydc.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "test_env.h"
#include "user/userinput.h"

namespace {

using dib8test::Put32;
using dib8test::WritePath;

// Appends the low byte first, the byte order BMP headers use, so 0x1234 goes in as 34 12 whatever
// the order of the machine running the test.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Builds the 40-byte information header field by field. The order of the calls fixes the offsets
// that tests patch later: width at 4, height at 8, compression at 16, colours used at 32. A file
// adds 14 to each for its own header.
std::vector<uint8_t> Info(int32_t w, int32_t h, uint16_t bits = 8, uint32_t used = 0) {
  std::vector<uint8_t> b;
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(w));
  Put32(b, static_cast<uint32_t>(h));
  Put16(b, 1);
  Put16(b, bits);
  // Compression, image size and the two resolutions stay zero; zero compression means plain
  // uncompressed rows.
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  Put32(b, used);
  Put32(b, 0);
  return b;
}

// Rows given from the top; stored bottom-up as in a file. Colour i of the table is (i, 255 - i, i / 2).
struct Picture {
  int width;
  std::vector<std::vector<uint8_t>> rows;
};

// Entries are laid down as blue, green, red, zero, the order of RGBQUAD. Entry 7 is therefore the
// bytes 3, 248, 7, 0.
std::vector<uint8_t> Table(int colors) {
  std::vector<uint8_t> t;
  for (int i = 0; i < colors; ++i)
    t.insert(t.end(), {static_cast<uint8_t>(i / 2), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 0});
  return t;
}

// Walks the rows from the last to the first and pads each to the row length. kThreeByTwo becomes 3
// 7 5 EE, then 7 1 2 EE. The padding value is no index the pictures use, so padding read as a
// pixel shows up.
std::vector<uint8_t> Pixels(const Picture& p) {
  const size_t row = qz::shell::Dib8RowLength(p.width);
  std::vector<uint8_t> out;
  for (auto it = p.rows.rbegin(); it != p.rows.rend(); ++it) {
    std::vector<uint8_t> r = *it;
    r.resize(row, 0xEE);  // padding
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Joins file header, information header, colour table and pixels. A non-zero height replaces only
// the header's field, while the rows stay as given, which lets a case claim -2 over ordinary
// bottom-up data. A table of 256 is recorded as 0 colours used, the header's way of saying a full
// table.
std::vector<uint8_t> Bmp(const Picture& p, int colors = 256, uint16_t bits = 8, int32_t height = 0) {
  const auto table = Table(colors);
  const auto pixels = Pixels(p);
  const int32_t h = height ? height : static_cast<int32_t>(p.rows.size());
  std::vector<uint8_t> b{'B', 'M'};
  // The pixels follow the table directly: 14 + 40 + 1024 = 1078 for 256 colours, 14 + 40 + 64 =
  // 118 for 16. The refused offsets in the file test are placed around these two numbers.
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(table.size());
  Put32(b, offset + static_cast<uint32_t>(pixels.size()));
  Put32(b, 0);
  Put32(b, offset);
  auto info = Info(p.width, h, bits, colors == 256 ? 0 : static_cast<uint32_t>(colors));
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// A resource has no 14-byte file header and starts at the information header. For kThreeByTwo it
// takes 40 + 1024 + 8 = 1072 bytes.
std::vector<uint8_t> Resource(const Picture& p, int colors = 256) {
  auto b = Info(p.width, static_cast<int32_t>(p.rows.size()), 8, colors == 256 ? 0 : static_cast<uint32_t>(colors));
  // The table has 256 entries whatever colors says, so a 16-colour resource differs from a good
  // one in its colours-used field alone and not in its length.
  const auto table = Table(256);
  b.insert(b.end(), table.begin(), table.end());
  const auto pixels = Pixels(p);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// The top-left index 7 becomes the key colour, and it occurs again at (1, 1), so tests can check a
// key pixel inside the picture as well as in the corner.
const Picture kThreeByTwo{3, {{7, 1, 2}, {3, 7, 5}}};

TEST(Dib8Format, RowsArePaddedToFourBytes) {
  // Widths on both sides of a multiple of four: 3 and 4 share a row of 4 bytes, 5 moves up to 8,
  // and 641 needs 3 bytes of padding to reach 644.
  const struct {
    int32_t width;
    size_t row;
  } cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 8}, {640, 640}, {641, 644}};
  for (auto c : cases) EXPECT_EQ(qz::shell::Dib8RowLength(c.width), c.row) << c.width;
}

TEST(Dib8Format, FilesAreReadOnlyWhenTheirHeaderAndPixelsFit) {
  // Takes the bytes by value, so good stays intact for the next case. Four bytes are overwritten,
  // so at must lie at least four before the end.
  auto patch = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  const auto good = Bmp(kThreeByTwo);
  auto truncated = good;
  // The byte dropped is the padding that ends the top row, so this case shows that a file must
  // hold its last row's padding too.
  truncated.pop_back();
  auto notBm = good;
  notBm[0] = 'X';
  // In the patched cases, 2 is the file size, 10 the pixel offset, and 14 + n a field of the
  // information header. Offset 117 is one byte inside the 16-colour table, which ends at 118; 1079
  // leaves 7 of the 8 pixel bytes needed.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"an 8-bit picture", good, true},
      {"16 colours", Bmp(kThreeByTwo, 16), true},
      {"24 bits per pixel", Bmp(kThreeByTwo, 0, 24), false},
      {"more than 256 colours", patch(good, 14 + 32, 257), false},
      {"top-down rows", Bmp(kThreeByTwo, 256, 8, -2), false},
      {"zero width", patch(good, 14 + 4, 0), false},
      {"huge height", patch(good, 14 + 8, 0x7FFFFFFF), false},
      {"compressed", patch(good, 14 + 16, 1), false},
      {"one pixel byte short", truncated, false},
      {"pixel offset past the end", patch(good, 10, 0xFFFFFF00u), false},
      {"pixel offset 0", patch(good, 10, 0), false},
      {"pixel offset inside the file header", patch(good, 10, 6), false},
      {"pixel offset inside the information header", patch(good, 10, 30), false},
      {"pixel offset inside the colour table", patch(good, 10, 14 + 40 + 1020), false},
      {"pixel offset inside a 16-colour table", patch(Bmp(kThreeByTwo, 16), 10, 117), false},
      {"pixel offset leaving the rows short", patch(good, 10, 14 + 40 + 1024 + 1), false},
      {"pixel offset past a gap after the table",
       [&] {
         // Offset and data move together: the pixels now start at 1082 and end at 1090, the new
         // file size, so the rows still fit and the four filler bytes are merely skipped.
         auto b = patch(good, 10, 14 + 40 + 1024 + 4);
         b.insert(b.begin() + 14 + 40 + 1024, 4, 0xAB);
         return b;
       }(),
       true},
      {"not BM", notBm, false},
      {"a wrong file-size field", patch(good, 2, 0xFFFFFFFFu), true},
  };
  for (const auto& c : cases) {
    // A new object for each case, so the sizes checked below cannot be left over from an earlier
    // accepted file.
    qz::shell::Dib8 d;
    auto read = [&](uint64_t offset, void* out, size_t n) {
      // The length is compared with what remains after offset instead of with a sum, since offset
      // + n could wrap for huge values and let a read run past the vector.
      if (offset > c.bytes.size() || n > c.bytes.size() - offset) return false;
      std::memcpy(out, c.bytes.data() + offset, n);
      return true;
    };
    EXPECT_EQ(qz::shell::ReadDib8File(read, d), c.accepted) << c.what;
    if (c.accepted) {
      // 40 + 256 * 4 = 1064, for the 16-colour file too: its header comes out with room for a full
      // table although the file stores 64 bytes of one.
      EXPECT_EQ(d.header.size(), 1064u) << c.what;
      EXPECT_EQ(d.pixels.size(), 8u) << c.what << ": two rows of four bytes, no more";
    }
  }
}

TEST(Dib8Format, ResourcesNeedAFullColourTableAndAllTheirPixels) {
  qz::shell::Dib8 d;
  auto good = Resource(kThreeByTwo);
  EXPECT_TRUE(qz::shell::ReadDib8Resource(good.data(), good.size(), d));
  EXPECT_EQ(d.pixels.size(), 8u);
  EXPECT_FALSE(qz::shell::ReadDib8Resource(good.data(), good.size() - 1, d)) << "the copy stays inside";
  auto sixteen = Resource(kThreeByTwo, 16);
  // All 1072 bytes are there; the 16 in the colours-used field is what gets it refused, whereas a
  // file with 16 colours is accepted.
  EXPECT_FALSE(qz::shell::ReadDib8Resource(sixteen.data(), sixteen.size(), d));
  // 1000 bytes end inside the colour table, which runs to 1064, so the refusal here comes before
  // any pixel could be read.
  EXPECT_FALSE(qz::shell::ReadDib8Resource(good.data(), 1000, d));
  EXPECT_FALSE(qz::shell::ReadDib8Resource(nullptr, 0, d));
}

TEST(C8Dib, NewPictureIsSixteenSquareZerosWithAGreyTable) {
  C8DIB dib;
  EXPECT_EQ(dib.GetWidth(), 16);
  EXPECT_EQ(dib.GetHeight(), 16);
  EXPECT_FALSE(dib.IsLoaded());
  // The last pixel of the last row: reaching it shows that the whole 16 by 16 block can be
  // addressed without any load.
  EXPECT_EQ(*dib.GetPixelAddress(15, 15), 0);
  const RGBQUAD& grey = dib.GetInfo()->bmiColors[77];
  EXPECT_EQ(grey.rgbRed, 77);
  EXPECT_EQ(grey.rgbGreen, 77);
  EXPECT_EQ(grey.rgbBlue, 77);
  EXPECT_STREQ(dib.GetRuntimeClass()->m_lpszClassName, "C8DIB");
}

TEST(C8Dib, PixelsAreAddressedFromTheTopOverBottomUpRowsAndRefusedOutside) {
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("p.bmp", Bmp(kThreeByTwo)).c_str()));
  EXPECT_TRUE(dib.IsLoaded());
  EXPECT_EQ(dib.GetWidth(), 3);
  EXPECT_EQ(dib.GetHeight(), 2);
  EXPECT_EQ(dib.GetKeyColor(), 7) << "the index of the top-left pixel";
  const struct { int x, y, value; } cases[] = {{0, 0, 7}, {1, 0, 1}, {2, 0, 2}, {0, 1, 3}, {1, 1, 7}, {2, 1, 5}};
  for (auto c : cases) {
    const BYTE* p = dib.GetPixelAddress(c.x, c.y);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, c.value) << c.x << "," << c.y;
  }
  // Going down one row in the picture goes back four bytes in memory. Code that steps through rows
  // by pointer has to subtract the row length.
  EXPECT_EQ(dib.GetPixelAddress(0, 1) + 4, dib.GetPixelAddress(0, 0)) << "rows of four bytes, the top one last";
  // One step outside on each of the four sides. Width and height themselves are already out of
  // range, and the answer is null, not a neighbouring row's pixel.
  for (auto [x, y] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}}) EXPECT_EQ(dib.GetPixelAddress(x, y), nullptr);
}

TEST(C8Dib, FailedFileLoadKeepsThePictureHeldBefore) {
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("p.bmp", Bmp(kThreeByTwo)).c_str()));
  // Two ways to fail: this file opens but its format is refused, the next cannot be opened at all.
  // Neither may disturb the picture already held.
  EXPECT_FALSE(dib.LoadFromFile(WritePath("deep.bmp", Bmp(kThreeByTwo, 0, 24)).c_str()));
  EXPECT_FALSE(dib.LoadFromFile("Z:\\no\\such\\file.bmp"));
  EXPECT_EQ(dib.GetWidth(), 3);
  EXPECT_EQ(*dib.GetPixelAddress(2, 1), 5);
}

TEST(C8Dib, LoadReadsFromTheFilesCurrentPositionWithOffsetsCountedFromThere) {
  std::vector<uint8_t> bytes{'j', 'u', 'n', 'k', '!'};
  const auto bmp = Bmp(kThreeByTwo);
  bytes.insert(bytes.end(), bmp.begin(), bmp.end());
  HANDLE f = CreateFileA(WritePath("inside.bin", bytes).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  C8DIB dib;
  EXPECT_FALSE(dib.Load(f)) << "at the start the junk is no BMP";
  // Sets the position from the start of the file, so it does not matter how far the refused load
  // above had read.
  SetFilePointer(f, 5, nullptr, FILE_BEGIN);
  // The BMP's own pixel offset is 1078, which lies at 1083 in this file. Counting from the file's
  // start would begin five bytes early, still in the colour table, and the pixel checks below
  // would fail.
  ASSERT_TRUE(dib.Load(f));
  EXPECT_EQ(*dib.GetPixelAddress(2, 1), 5);
  EXPECT_EQ(dib.GetKeyColor(), 7);
  CloseHandle(f);
}

TEST(C8Dib, ResourceLoadsCountOnlyWhenTheyWorkAndAFailureLeavesThePictureEmpty) {
  qz::res::ResourceContainerBuilder builder;
  const auto good = Resource(kThreeByTwo), sixteen = Resource(kThreeByTwo, 16);
  ASSERT_TRUE(builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name("IDB_GOOD"), 0, good));
  ASSERT_TRUE(builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Id(261), 0, sixteen));
  // Opened as a data file, the module serves its resources without any code being run.
  HMODULE module = LoadLibraryExA(WritePath("skin.lrc", builder.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromResource(module, "IDB_GOOD"));
  EXPECT_TRUE(dib.IsLoaded());
  EXPECT_EQ(*dib.GetPixelAddress(2, 1), 5);
  C8DIB refused;
  EXPECT_FALSE(refused.LoadFromResource(module, MAKEINTRESOURCEA(261)));
  EXPECT_FALSE(refused.IsLoaded()) << "a refused resource is not loaded";
  // A new C8DIB begins as 16 by 16, so a size of 0 shows that the failed load dropped even that
  // first picture. Loading from a file behaves differently and keeps the old one.
  EXPECT_EQ(refused.GetWidth(), 0);
  EXPECT_EQ(refused.GetHeight(), 0);
  EXPECT_FALSE(refused.LoadFromResource(module, "IDB_MISSING"));
  EXPECT_FALSE(dib.LoadFromResource(module, "IDB_MISSING"));
  EXPECT_FALSE(dib.IsLoaded()) << "a failed load after a good one leaves nothing loaded";
  EXPECT_EQ(dib.GetWidth(), 0);
  CRgn region;
  // An empty picture still yields a region, one with nothing in it. The box query must answer
  // NULLREGION, which differs from the error it would give for a region never created.
  EXPECT_TRUE(refused.CreateRegion(&region));
  CRect box;
  EXPECT_EQ(region.GetRgnBox(&box), NULLREGION);
  FreeLibrary(module);
}

TEST(C8Dib, RegionHoldsTheNonKeyPixelsInRunsShifted) {
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("r.bmp", Bmp({4, {{7, 7, 1, 1}, {2, 7, 7, 3}, {7, 7, 7, 7}}})).c_str()));
  CRgn region;
  ASSERT_TRUE(dib.CreateRegion(&region, 10, 20));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(region.PtInRegion(10 + x, 20 + y) != FALSE, *dib.GetPixelAddress(x, y) != 7) << x << "," << y;
  CRect box;
  region.GetRgnBox(&box);
  // The third row is all key, so the box ends at y = 22 and not 23. Right and bottom are
  // exclusive: the pixels kept span x 10 to 13 and y 20 to 21.
  EXPECT_EQ(box, CRect(10, 20, 14, 22));
  C8DIB plain;  // all zeros: nothing but the key
  CRgn none;
  plain.CreateRegion(&none);
  EXPECT_EQ(none.GetRgnBox(&box), NULLREGION);
}

TEST(C8Dib, CopiesAndBlitsStayInsideBothPicturesAndCanSkipTheKey) {
  C8DIB a, b, small;
  a.Create(5, 3);
  b.Create(5, 3);
  small.Create(2, 2);
  // Each pixel gets its own value from 10 to 24, so a value found in a destination tells which
  // source pixel it came from.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) *a.GetPixelAddress(x, y) = static_cast<BYTE>(10 + y * 5 + x);
  *a.GetPixelAddress(0, 0) = 9;  // the key
  *a.GetPixelAddress(3, 2) = 9;
  // The corner was written straight into memory. Copying the table from the picture itself changes
  // no colours, and the next line checks that the key afterwards is the new corner value 9.
  a.CopyColorTable(&a);
  ASSERT_EQ(a.GetKeyColor(), 9);
  a.CopyTo(&small, FALSE);
  EXPECT_EQ(*small.GetPixelAddress(1, 1), 0) << "different sizes: nothing copied";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) *b.GetPixelAddress(x, y) = 200;
  a.CopyTo(&b, TRUE);
  // 200 is no value in the source, so a match means a copied pixel. Of the 15, the two key pixels
  // are left out, which gives 13.
  int copied = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) copied += *b.GetPixelAddress(x, y) == *a.GetPixelAddress(x, y);
  EXPECT_EQ(copied, 13);
  EXPECT_EQ(*b.GetPixelAddress(3, 2), 200) << "key pixels leave the destination";
  a.CopyTo(&b, FALSE);
  EXPECT_EQ(*b.GetPixelAddress(3, 2), 9);

  // A block partly outside either picture is cut to both, never written past them.
  small.BlitTo(&small, 0, 0, 0, 5, 0, 0, FALSE);
  // The block's left column falls outside, so the source start moves along with the cut:
  // destination x = 0 takes source x = 1, value 11, and the next takes 12. Cutting the destination
  // alone would put 10 + 0's column there.
  a.BlitTo(&small, -1, 1, 5, 5, 0, 0, FALSE);
  EXPECT_EQ(*small.GetPixelAddress(0, 1), 11) << "source (1,0)";
  EXPECT_EQ(*small.GetPixelAddress(1, 1), 12);
  EXPECT_EQ(*small.GetPixelAddress(0, 0), 0) << "above the block";
  a.BlitTo(&small, 0, 0, 3, 3, 4, 2, FALSE);  // from the source's last pixel only
  EXPECT_EQ(*small.GetPixelAddress(0, 0), 24);
  EXPECT_EQ(*small.GetPixelAddress(1, 0), 0);
  // The source block ends exactly at 0, exclusive, so nothing overlaps. In the next call position
  // plus size exceeds a 32-bit int, so the cut must not rely on that sum. The pixel checked
  // afterwards must still be 24.
  a.BlitTo(&small, 0, 0, 100000, 100000, -100000, -100000, FALSE);
  a.BlitTo(&small, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, FALSE);
  EXPECT_EQ(*small.GetPixelAddress(0, 0), 24);
}

TEST(C8Pal, PaletteSkipsTwoEntriesInTheMiddleAndKeepsTheStaticEnds) {
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("p.bmp", Bmp(kThreeByTwo)).c_str()));
  C8Pal pal;
  ASSERT_TRUE(pal.CreateFromDIB(&dib));
  EXPECT_EQ(pal.GetEntryCount(), 256);
  PALETTEENTRY e[256];
  ASSERT_EQ(pal.GetPaletteEntries(0, 256, e), 256u);
  // Table entry i is red i, green 255 - i, blue i / 2.
  const struct {
    // The cases sit on the edges of the ranges: entry 7 takes table colour 7, entry 8 jumps to 10,
    // entry 247 takes 249, and 248 is back to 248. Table colours 8 and 9 are the two passed over.
    int entry, table;
  } cases[] = {{0, 0}, {7, 7}, {8, 10}, {100, 102}, {247, 249}, {248, 248}, {255, 255}};
  for (auto c : cases) {
    EXPECT_EQ(e[c.entry].peRed, c.table) << c.entry;
    EXPECT_EQ(e[c.entry].peGreen, 255 - c.table) << c.entry;
    EXPECT_EQ(e[c.entry].peFlags, 0);
  }
  EXPECT_FALSE(pal.MakeIdentity()) << "the 32-bit screen has no palette";
  EXPECT_FALSE(C8Pal().CreateFromDIB(nullptr));
}

TEST(C8Dib, RemapTakesNearestPaletteIndicesAndThePalettesColoursButNotOnADeepScreen) {
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("p.bmp", Bmp(kThreeByTwo)).c_str()));
  // A deep screen shows pictures as they are.
  EXPECT_TRUE(dib.MapToPalette(nullptr));
  EXPECT_EQ(*dib.GetPixelAddress(2, 1), 5);
  // Three colours: near table colour 1 (1, 254, 0), near colour 5 (5, 250, 2), and black.
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  // LOGPALETTE ends in an array of one entry and further entries lie in the memory behind it, so
  // the structure is placed over a byte block large enough for them.
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = 3;
  log->palPalEntry[0] = {0, 0, 0, 0};
  log->palPalEntry[1] = {0, 255, 0, 0};
  log->palPalEntry[2] = {9, 245, 4, 0};
  CPalette pal;
  ASSERT_TRUE(pal.CreatePalette(log));
  EXPECT_TRUE(dib.RemapTo(&pal));
  // By squared distance, index 3, colour (3, 252, 1), is 19 from entry 1 and 94 from entry 2, so
  // it becomes 1. Index 5 is the close one, 54 against 45, and becomes 2. The key 7 is 107 against
  // 14 and becomes 2 as well.
  const struct { int x, y, index; } cases[] = {{1, 0, 1}, {0, 1, 1}, {2, 1, 2}, {0, 0, 2}};
  for (auto c : cases) EXPECT_EQ(*dib.GetPixelAddress(c.x, c.y), c.index) << c.x << "," << c.y;
  EXPECT_EQ(dib.GetKeyColor(), 2) << "taken again after the remap";
  EXPECT_EQ(dib.GetInfo()->bmiColors[2].rgbRed, 9);
  // The table counts as full even though the palette supplied three colours.
  EXPECT_EQ(dib.GetInfo()->bmiHeader.biClrUsed, 256u);
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND Window(int w, int h) {
  // A class name can be registered once per process, and several tests make windows, so a static
  // initialised on the first call does the registration.
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "skinTest";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExA(0, "skinTest", "", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

// The same colour that Table stores for index i, as a COLORREF for comparing with pixels read back
// from a surface.
COLORREF TableColour(int i) { return RGB(i, 255 - i, i / 2); }

TEST(C8Dib, ClippedDrawKeepsTheRegionOfItsFirstPlaceAndDrawOverShowsWhatIsBeneath) {
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("p.bmp", Bmp(kThreeByTwo)).c_str()));
  HWND w = Window(100, 100);
  CDC dc;
  dc.Attach(GetDC(w));
  CBrush back;
  // No table colour equals this background: green is 255 - i, so green 2 would need red 253. A
  // pixel that shows it was surely not drawn from the picture.
  back.CreateSolidBrush(RGB(1, 2, 3));
  CRect all(0, 0, 100, 100);
  dc.FillRect(&all, &back);
  // The region made here holds (11, 10), (12, 10), (10, 11) and (12, 11). The second draw shifts
  // the picture but not this region, so its key pixel 7 lands on (11, 10) and is visible.
  dib.DrawClipped(&dc, nullptr, 10, 10);
  dib.DrawClipped(&dc, nullptr, 11, 10);  // one pixel right: still clipped by the region made at (10, 10)
  qz::display::Picture pic;
  auto read = [&] { qz::display::CopySurface(w, pic); };
  read();
  EXPECT_EQ(pic.At(10, 10), RGB(1, 2, 3)) << "the key stays clear";
  EXPECT_EQ(pic.At(11, 10), TableColour(7)) << "second draw's top-left, inside the first region";
  EXPECT_EQ(pic.At(12, 10), TableColour(1));
  EXPECT_EQ(pic.At(13, 10), RGB(1, 2, 3)) << "outside the first region";
  // Left from the first draw, since the second one starts at x = 11 and does not reach this
  // column.
  EXPECT_EQ(pic.At(10, 11), TableColour(3));
  RECT box;
  // The clip box must again be the whole window; a clip left selected would also spoil the
  // FillRect that follows.
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION) << "no clip left behind";
  EXPECT_EQ(box.right, 100);

  dc.FillRect(&all, &back);
  dib.DrawOver(&dc, nullptr, 40, 40);
  read();
  EXPECT_EQ(pic.At(40, 40), RGB(1, 2, 3));
  EXPECT_EQ(pic.At(41, 41), RGB(1, 2, 3));
  EXPECT_EQ(pic.At(41, 40), TableColour(1));
  EXPECT_EQ(pic.At(42, 41), TableColour(5));
  // Detach takes the handle away from the CDC, whose destructor would otherwise delete it. A
  // handle from GetDC has to go back through ReleaseDC, here while the window still exists.
  ReleaseDC(w, dc.Detach());
  DestroyWindow(w);
}

TEST(CMemoryDc, OffScreenPictureReachesTheWindowOnlyInsideItsRegion) {
  HWND w = Window(60, 60);
  // A diamond of rectangles.
  HRGN diamond = CreateRectRgn(20, 0, 40, 60);
  HRGN across = CreateRectRgn(0, 20, 60, 40);
  CombineRgn(diamond, diamond, across, RGN_OR);
  DeleteObject(across);
  // From here the system owns diamond, so the test does not delete it. The region across was
  // merely an input to the union and is deleted above.
  SetWindowRgn(w, diamond, FALSE);
  CDC target;
  target.Attach(GetDC(w));
  CBrush back;
  back.CreateSolidBrush(RGB(1, 2, 3));
  CRect all(0, 0, 60, 60);
  target.FillRect(&all, &back);
  {
    CMemoryDC mem(&target, nullptr);
    CBrush ink;
    ink.CreateSolidBrush(RGB(250, 0, 0));
    mem.FillRect(&all, &ink);
  }
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(w, pic));
  int red = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool inside = (x >= 20 && x < 40) || (y >= 20 && y < 40);
      red += pic.At(x, y) == RGB(250, 0, 0);
      if (!inside) {
        EXPECT_NE(pic.At(x, y), RGB(250, 0, 0)) << x << "," << y;
      }
    }
  // Two bars of 20 by 60 share a 20 by 20 square in the middle: 2400 - 400 = 2000 red pixels. With
  // none outside, this count proves the region is completely filled.
  EXPECT_EQ(red, 60 * 20 * 2 - 20 * 20);

  // A paint that draws nothing blacks out the region alone; outside it the surface stays as it was.
  const qz::display::Picture before = pic;
  { CMemoryDC empty(&target, nullptr); }
  ASSERT_TRUE(qz::display::CopySurface(w, pic));
  int wrong = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool inside = (x >= 20 && x < 40) || (y >= 20 && y < 40);
      // The counter moves on a mismatch alone, because && stops early when the pixel is right.
      // Five failures are reported at most, so a wholly wrong surface does not flood the log.
      if (pic.At(x, y) != (inside ? RGB(0, 0, 0) : before.At(x, y)) && wrong++ < 5)
        ADD_FAILURE() << x << "," << y << " is " << std::hex << pic.At(x, y);
    }
  ReleaseDC(w, target.Detach());
  DestroyWindow(w);
}

// Each thread keeps its off-screen picture between paints: every paint must still start from black at the
// window's current size, and a paint inside a paint must not draw into the outer one's picture.
TEST(CMemoryDc, EveryPaintStartsBlackAtTheWindowsSizeAndNestedPaintsKeepApart) {
  HWND w = Window(60, 40);
  CDC target;
  target.Attach(GetDC(w));
  CBrush red, green, blue;
  red.CreateSolidBrush(RGB(250, 0, 0));
  green.CreateSolidBrush(RGB(0, 250, 0));
  blue.CreateSolidBrush(RGB(0, 0, 250));
  // The CMemoryDC lives for this one call, so a paint is finished when the lambda returns and
  // count can read the window. A null brush makes a paint that draws nothing.
  auto paint = [&](CBrush* brush, CRect r) {
    CMemoryDC mem(&target, nullptr);
    if (brush) mem.FillRect(&r, brush);
  };
  auto count = [&](COLORREF c, int width, int height) {
    qz::display::Picture pic;
    EXPECT_TRUE(qz::display::CopySurface(w, pic));
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += pic.At(x, y) == c;
    return n;
  };
  paint(&red, CRect(0, 0, 60, 40));
  EXPECT_EQ(count(RGB(250, 0, 0), 60, 40), 60 * 40);
  paint(&green, CRect(10, 10, 20, 20));
  EXPECT_EQ(count(RGB(0, 250, 0), 60, 40), 100);
  // The other 2300 pixels were red in the paint before; they must be black now, not kept from the
  // reused picture.
  EXPECT_EQ(count(RGB(0, 0, 0), 60, 40), 60 * 40 - 100) << "the last paint's red shows through";

  // The context is given back before the resize and fetched anew after it, so the next paint works
  // with a context for the 90 by 50 window.
  ReleaseDC(w, target.Detach());
  SetWindowPos(w, nullptr, 0, 0, 90, 50, SWP_NOMOVE | SWP_NOZORDER);
  target.Attach(GetDC(w));
  paint(&red, CRect(0, 0, 90, 50));
  EXPECT_EQ(count(RGB(250, 0, 0), 90, 50), 90 * 50) << "the picture follows the new size";

  {
    // The outer paint is filled with green and still open while the nested one runs from start to
    // end. Blue must reach the window first, and green must cover it when the outer scope closes.
    CMemoryDC outer(&target, nullptr);
    CRect all(0, 0, 90, 50);
    outer.FillRect(&all, &green);
    paint(&blue, all);
    EXPECT_EQ(count(RGB(0, 0, 250), 90, 50), 90 * 50);
  }
  EXPECT_EQ(count(RGB(0, 250, 0), 90, 50), 90 * 50) << "the nested paint drew into the outer picture";
  // The rectangle is not used, as there is no brush. Black everywhere shows that neither the green
  // nor the blue picture survives into this paint.
  paint(nullptr, CRect());
  EXPECT_EQ(count(RGB(0, 0, 0), 90, 50), 90 * 50);
  ReleaseDC(w, target.Detach());
  DestroyWindow(w);
}

// The platform's own draw of the picture's indices, what every draw of the picture must match.
void DrawIndices(HDC dc, const C8DIB& dib, int x, int y, int w, int h, int sx, int sy, int sw, int sh) {
  // The last row has the lowest address in bottom-up storage, so it is where the block of pixels
  // starts. The address of the top row would make the draw read past the end. The picture must
  // have at least one row, or that address is null.
  StretchDIBits(dc, x, y, w, h, sx, sy, sw, sh, dib.GetPixelAddress(0, dib.GetHeight() - 1), dib.GetInfo(),
                DIB_RGB_COLORS, SRCCOPY);
}

// A memory context over a 32-bit picture, as the off-screen picture of a paint is, read back whole.
struct DeepCanvas {
  static constexpr int kW = 14, kH = 10;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(kW, kH, 1, 32, nullptr);
  // Keeps the bitmap the context came with. Members are initialised in declaration order, so dc
  // and bitmap have to stay above this one.
  HGDIOBJ old = SelectObject(dc, bitmap);
  ~DeepCanvas() {
    // The first bitmap goes back in before the delete, because GDI does not delete a bitmap that
    // is still selected into a context.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.push_back(GetPixel(dc, x, y));
    return out;
  }
};

// A picture drawn again and again (the later draws from a 32-bit copy of it) gives what its indices give,
// at every place, size and direction, and after every way the picture can change.
TEST(C8Dib, RepeatedDrawsGiveWhatTheIndicesGiveAndFollowEveryChange) {
  // Five pixels make a row of eight bytes, so a draw that ignored the padding would slant the
  // picture.
  const Picture shape{5, {{7, 1, 2, 9, 4}, {3, 7, 5, 6, 8}, {10, 11, 12, 13, 14}, {1, 1, 2, 2, 3}}};
  C8DIB dib;
  ASSERT_TRUE(dib.LoadFromFile(WritePath("deep.bmp", Bmp(shape)).c_str()));
  C8DIB other;
  ASSERT_TRUE(other.LoadFromFile(WritePath("deep2.bmp", Bmp(kThreeByTwo)).c_str()));
  // Negative sizes mirror the picture: (12, 0, -10, 8) runs leftwards and (0, 9, 5, -4) upwards.
  // Others cross the canvas's top-left edge, and the last takes a source block that reaches past
  // the picture, as 3 + 4 is more than 5 columns.
  struct Place {
    int x, y, w, h, sx, sy, sw, sh;
  } places[] = {{0, 0, 5, 4, 0, 0, 5, 4},   {3, 2, 5, 4, 0, 0, 5, 4},    {1, 1, 3, 2, 1, 1, 3, 2},
                {0, 0, 14, 10, 0, 0, 5, 4}, {12, 0, -10, 8, 0, 0, 5, 4}, {0, 9, 5, -4, 0, 0, 5, 4},
                {-2, -1, 6, 5, 0, 0, 5, 4}, {2, 2, 6, 6, 3, 2, 4, 4}};
  auto expectDrawsMatch = [&](const char* after) {
    SCOPED_TRACE(after);
    for (const Place& p : places) {
      SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << " " << p.w << "x" << p.h);
      for (int round = 0; round < 3; ++round) {
        // Fresh canvases each round, so a later draw that did nothing could not pass on the pixels
        // of an earlier one.
        DeepCanvas drawn, expected;
        CDC dc;
        dc.Attach(drawn.dc);
        dib.StretchDraw(&dc, nullptr, p.x, p.y, p.w, p.h, p.sx, p.sy, p.sw, p.sh);
        // The canvas deletes its own context, so the CDC must let go of it first or the handle
        // would be deleted twice.
        dc.Detach();
        // The expectation is drawn from the picture's present indices and colours, so the same
        // check serves after each change without stored results.
        DrawIndices(expected.dc, dib, p.x, p.y, p.w, p.h, p.sx, p.sy, p.sw, p.sh);
        ASSERT_EQ(drawn.Pixels(), expected.Pixels()) << "draw " << round + 1;
      }
    }
  };
  expectDrawsMatch("the load");

  std::vector<uint8_t> block(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = 3;
  log->palPalEntry[0] = {0, 0, 0, 0};
  log->palPalEntry[1] = {0, 255, 0, 0};
  log->palPalEntry[2] = {200, 40, 90, 0};
  CPalette pal;
  ASSERT_TRUE(pal.CreatePalette(log));
  ASSERT_TRUE(dib.RemapTo(&pal));
  expectDrawsMatch("a remap");
  // Changes the colours while the indices stay, so a 32-bit copy made earlier is out of date
  // although no pixel was written.
  ASSERT_TRUE(dib.CopyColorTable(&other));
  expectDrawsMatch("another colour table");
  other.BlitTo(&dib, 1, 1, 3, 2, 0, 0, FALSE);
  expectDrawsMatch("a blit into it");
  *dib.GetPixelAddress(4, 3) = 12;
  expectDrawsMatch("a pixel written through its address");
  *dib.GetPixelAddress(0, 0) = 13;  // through an address handed out before the draws
  // Fetched before the draws and written after them, with no call to the picture in between.
  // Noticing changes only when an address is asked for would miss that write.
  BYTE* kept = dib.GetPixelAddress(2, 2);
  expectDrawsMatch("the address handed out");
  *kept = 14;
  expectDrawsMatch("a write through an address kept from before");
  // The new picture is 3 by 2 while the places still ask for blocks up to 5 by 4, so a copy kept
  // at the old size would show. The load may replace the pixel memory, so kept is not used after
  // this.
  ASSERT_TRUE(dib.LoadFromFile(WritePath("deep3.bmp", Bmp(kThreeByTwo)).c_str()));
  expectDrawsMatch("another picture loaded");

  // Clipped draws too.
  C8DIB fresh;
  ASSERT_TRUE(fresh.LoadFromFile(WritePath("deep.bmp", Bmp(shape)).c_str()));
  for (int round = 0; round < 3; ++round) {
    DeepCanvas drawn, expected;
    CDC dc;
    dc.Attach(drawn.dc);
    fresh.DrawClipped(&dc, nullptr, 2, 3);
    dc.Detach();
    CRgn shapeRegion;
    // The region is built at the place of the draw, (2, 3), so the platform's draw is cut to the
    // same non-key pixels as DrawClipped.
    fresh.CreateRegion(&shapeRegion, 2, 3);
    SelectClipRgn(expected.dc, shapeRegion);
    DrawIndices(expected.dc, fresh, 2, 3, 5, 4, 0, 0, 5, 4);
    // The clip is removed before reading back, because GetPixel gives CLR_INVALID for points
    // outside the clipping region.
    SelectClipRgn(expected.dc, nullptr);
    EXPECT_EQ(drawn.Pixels(), expected.Pixels()) << "clipped draw " << round + 1;
  }
}

}  // namespace
