// Bitmap files: the layouts written, what a load returns per mode, files refused, and saves that fail
// without losing the picture or the file they would replace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmapfile.h"
#include "cfxcodes.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "gdi/printer.h"
#include "kernel/drivemap.h"
#include "pdf_render.h"
#include "picturefile.h"
#include "registry/registry.h"
#include <cmath>

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, the order a BMP header uses. Going byte by byte also suits fields
// that sit off a four-byte boundary, such as the one at 10. The caller sees to it that at + 4 lies
// within the vector.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const Bytes& b, size_t at) {
  // The top byte is widened to unsigned before its shift; as a promoted int, a value of 0x80 or
  // more would be shifted into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The defaults describe a valid file: rows of 4 * 3 = 12 bytes, two of them, behind 54 bytes of
// headers, 78 in all. A test names just the fields it bends, and must name them in the order
// declared here.
struct FileSpec {
  int32_t width = 4, height = 2;
  uint16_t bits = 24;
  // What the header claims. colorsUsed is kept apart from tableColors so that a header can
  // announce a table that differs from the one laid out.
  uint32_t compression = 0, stored = 0, colorsUsed = 0;
  // Entries actually laid out behind the info header, 4 bytes each.
  uint32_t tableColors = 0;
  int64_t offsetDelta = 0;  // added to the right offset
  int64_t imageDelta = 0;   // bytes of bits added or cut
  // Both the size written in the header and the room given to it, so a changed value moves the
  // colour table and the bits too.
  uint32_t infoSize = 40;
};

// Builds file header, info header, colour table and bits in one zeroed buffer, so fields not
// written here and the table entries are 0. The deltas then make the offset or the length disagree
// with the rest. With infoSize 39 and offsetDelta 1 the offset is 14 + 39 + 1 = 54 again, which
// leaves the header size as the one thing wrong.
Bytes MakeFile(const FileSpec& s) {
  // The size comes from the height's magnitude, widened before the sign is flipped; the header
  // further down still gets the signed value.
  const uint64_t image =
      cfx::DibImageBytes(s.compression, s.width, s.height < 0 ? -int64_t{s.height} : s.height, s.bits, s.stored);
  const uint32_t headerLength = s.infoSize + 4 * s.tableColors;
  // Summed as signed 64-bit so that a negative delta shortens the file. An image size of
  // 0xFFFFFFFF with a delta of -0xFFFFFF00 leaves 255 bytes to allocate instead of 4 GiB. The
  // delta must not cut away more than the whole file.
  Bytes b(14 + headerLength + static_cast<size_t>(static_cast<int64_t>(image) + s.imageDelta));
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, static_cast<uint32_t>(14 + headerLength + s.offsetDelta));
  Put32(b, 14, s.infoSize);
  Put32(b, 18, static_cast<uint32_t>(s.width));
  Put32(b, 22, static_cast<uint32_t>(s.height));
  b[26] = 1;
  b[28] = static_cast<uint8_t>(s.bits);
  b[29] = static_cast<uint8_t>(s.bits >> 8);
  Put32(b, 30, s.compression);
  Put32(b, 34, s.stored);
  Put32(b, 46, s.colorsUsed);
  // A varying pattern, so that shifted bits would show. The first byte after 54 bytes of headers
  // is 54 * 13 mod 256 = 0xBE, which differs from the converter's 0xAB.
  for (size_t i = 14 + headerLength; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13);
  return b;
}

// Returns void because the ASSERT macros leave through a plain return. A fatal failure therefore
// ends this helper but not the test that called it.
void WriteHostFile(const char* path, const Bytes& data) {
  // CREATE_ALWAYS truncates, so a short file leaves no tail of a longer one from an earlier case.
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  CloseHandle(f);
}

// A file that can't be opened reads as empty, so a caller's check on size or content fails instead
// of the helper.
Bytes ReadHostFile(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  Bytes data(GetFileSize(f, nullptr));
  DWORD read = 0;
  ReadFile(f, data.data(), static_cast<DWORD>(data.size()), &read, nullptr);
  CloseHandle(f);
  // Cut to what was really read, so a short read shows as a wrong size.
  data.resize(read);
  return data;
}

// Stands in for the video control: records each conversion and fills the target with a pattern.
struct FakeConverter {
  // Copied on entry, before spoilTarget can alter the header, so it holds the target layout that
  // was asked for.
  struct Call {
    DWORD fourcc;
    DWORD targetCompression;
    WORD targetBits;
  };
  std::vector<Call> calls;
  // Returned after the target has been allocated and filled, so a nonzero answer also exercises a
  // failure that comes with a live buffer.
  int answer = 0;
  bool spoilTarget = false;  // a header no drawing takes

  // The returned function keeps a pointer to this object, which must outlive it. Functions from
  // several Fn() calls add to the same list.
  VfxPictureConverter Fn() {
    return [this](VfxConvertRecord& r, DWORD fourcc) {
      calls.push_back({fourcc, r.targetHeader->biCompression, r.targetHeader->biBitCount});
      BITMAPINFOHEADER& t = *r.targetHeader;
      // The stored size is passed as 0, so the size follows from the target's dimensions and
      // depth.
      t.biSizeImage = static_cast<DWORD>(cfx::DibImageBytes(t.biCompression, t.biWidth, t.biHeight, t.biBitCount, 0));
      // Allocated with malloc to match the std::free that Loaded applies to the bits of a load.
      r.targetBits = std::malloc(t.biSizeImage);
      // An equal layout is copied through, which lets the print test compare real pixels. Any
      // other layout gets a constant that marks the result as converted.
      if (r.sourceHeader->biBitCount == t.biBitCount && r.sourceHeader->biCompression == t.biCompression) {
        std::memcpy(r.targetBits, r.sourceBits, t.biSizeImage);
      } else {
        std::memset(r.targetBits, 0xAB, t.biSizeImage);
      }
      // Spoiled last, so the buffer is sound and the answer may still be 0: the conversion reports
      // success and the failure comes at the drawing.
      if (spoilTarget) t.biBitCount = 7;
      return answer;
    };
  }
};

struct Loaded {
  BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(0x1);  // sentinels: untouched on failure
  void* bits = reinterpret_cast<void*>(0x2);
  // Both pointers have to keep their sentinels; a load that set just one of them counts as having
  // touched the outputs.
  bool Untouched() const {
    return header == reinterpret_cast<BITMAPINFOHEADER*>(0x1) && bits == reinterpret_cast<void*>(0x2);
  }
  // Sentinels are not heap pointers and must not reach free. This relies on a load setting both
  // pointers or neither.
  ~Loaded() {
    if (!Untouched()) {
      std::free(header);
      std::free(bits);
    }
  }
};

constexpr const char* kPath = "C:\\picture.bmp";

TEST(PictureFile, SavedLayoutsAndOffsets) {
  struct Case {
    WORD bits;
    uint32_t headerLength;
  };
  // With 8 bits a full table of 256 * 4 = 1024 bytes follows the header; with 24 bits there is
  // none.
  for (const Case& c : {Case{8, 40 + 1024}, Case{24, 40}}) {
    // Sized for the larger case, since the 8-bit table is expected right behind the header in
    // memory.
    std::vector<uint8_t> headerBuffer(40 + 1024);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(headerBuffer.data());
    *h = {40, 6, 3, 1, c.bits, 0, 0, 0, 0, 0, 0};
    // Six pixels take 8 bytes a row at 8 bits and 18 padded to 20 at 24 bits, so the images are 24
    // and 60 bytes and the files 1102 and 114.
    const uint32_t image = static_cast<uint32_t>(cfx::DibRowBytes(6, c.bits) * 3);
    std::vector<uint8_t> bits(image, 0x5A);
    // No converter is needed: saving as is doesn't change the layout.
    ASSERT_EQ(cfx::SaveDIB(nullptr, kPath, h, bits.data(), VFX_SAVE_AS_IS, {}), 0) << c.bits;
    Bytes file = ReadHostFile(kPath);
    ASSERT_EQ(file.size(), 14 + c.headerLength + image) << c.bits;
    EXPECT_EQ(Get32(file, 2), file.size());
    EXPECT_EQ(Get32(file, 10), 14 + c.headerLength);
    EXPECT_EQ(file.back(), 0x5A);
  }
}

TEST(PictureFile, OddWidthPictureSurvivesSaveAndLoadExactly) {
  // 175 pixels of 24 bits are 525 bytes, padded to 528 per row.
  BITMAPINFOHEADER h{40, 175, 3, 1, 24, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bits(528 * 3);
  // The three padding bytes of each row get the pattern as well, so the comparison at the end also
  // covers padding.
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 7 + 1);
  FakeConverter converter;
  ASSERT_EQ(cfx::SaveDIB(converter.Fn(), kPath, &h, bits.data(), VFX_SAVE_RGB24, {}), 0);
  Loaded out;
  ASSERT_EQ(cfx::LoadDIB(converter.Fn(), kPath, &out.header, &out.bits, VFX_LOAD_CONVERT_TO_RGB24, {}, 175, 0), 0);
  EXPECT_TRUE(converter.calls.empty());  // 24 bits already: neither side converts
  EXPECT_EQ(out.header->biSizeImage, 528u * 3);
  EXPECT_EQ(std::memcmp(out.bits, bits.data(), bits.size()), 0);
}

TEST(PictureFile, LoadChecksOnlyTheGivenDimensionsAndPadsAStoredSizeOfZero) {
  // Five pixels are 15 bytes, padded to 16 a row. The header's stored size is 0, so the load has
  // to work out 48 itself.
  WriteHostFile(kPath, MakeFile({.width = 5, .height = 3, .bits = 24, .stored = 0}));
  struct Case {
    int width, height, result;
  };
  // A dimension of 0 is not checked. When both are given both must match: 5x4 fails although the
  // width is right.
  for (const Case& c :
       {Case{0, 0, 0}, Case{5, 0, 0}, Case{0, 3, 0}, Case{5, 3, 0}, Case{6, 0, VFX_ERR_LOAD_INPUT_DIMENSIONS},
        Case{0, 4, VFX_ERR_LOAD_INPUT_DIMENSIONS}, Case{5, 4, VFX_ERR_LOAD_INPUT_DIMENSIONS}}) {
    Loaded out;
    EXPECT_EQ(cfx::LoadDIB(nullptr, kPath, &out.header, &out.bits, VFX_LOAD_AS_IS, {}, c.width, c.height), c.result)
        << c.width << "x" << c.height;
    if (c.result == 0)
      EXPECT_EQ(out.header->biSizeImage, 16u * 3);
    else
      EXPECT_TRUE(out.Untouched());
  }
}

TEST(PictureFile, ModesConvertOnlyWhenTheLayoutDiffers) {
  constexpr DWORD kI420 = cfx::Fourcc("I420");
  // The two target fields are compared just for the cases that convert.
  struct Case {
    const char* name;
    FileSpec file;
    int mode;
    bool converts;
    DWORD targetCompression;
    WORD targetBits;
  };
  const Case cases[] = {
      {"rgb8 of 8 bits", {.bits = 8, .tableColors = 256}, VFX_LOAD_CONVERT_TO_RGB8, false, 0, 0},
      {"rgb8 of 24 bits", {.bits = 24}, VFX_LOAD_CONVERT_TO_RGB8, true, 0, 8},
      {"rgb24 of 24 bits", {.bits = 24}, VFX_LOAD_CONVERT_TO_RGB24, false, 0, 0},
      {"rgb24 of I420", {.bits = 12, .compression = kI420}, VFX_LOAD_CONVERT_TO_RGB24, true, 0, 24},
      {"yuv12 of I420", {.bits = 12, .compression = kI420}, VFX_LOAD_CONVERT_TO_YUV12, false, 0, 0},
      {"yuv12 of 24 bits", {.bits = 24}, VFX_LOAD_CONVERT_TO_YUV12, true, kI420, 12},
      {"as is", {.bits = 24}, VFX_LOAD_AS_IS, false, 0, 0},
      {"unknown mode", {.bits = 24}, 9, false, 0, 0},
  };
  for (const Case& c : cases) {
    WriteHostFile(kPath, MakeFile(c.file));
    FakeConverter converter;
    Loaded out;
    // The code is given in lower case to show that the converter receives it in upper case. Mode 9
    // is expected to load like as is.
    ASSERT_EQ(cfx::LoadDIB(converter.Fn(), kPath, &out.header, &out.bits, c.mode, CFourCC(cfx::Fourcc("i420")), 0, 0),
              0)
        << c.name;
    ASSERT_EQ(converter.calls.size(), c.converts ? 1u : 0u) << c.name;
    if (c.converts) {
      EXPECT_EQ(converter.calls[0].fourcc, kI420) << c.name;  // upper-cased
      EXPECT_EQ(converter.calls[0].targetCompression, c.targetCompression) << c.name;
      EXPECT_EQ(converter.calls[0].targetBits, c.targetBits) << c.name;
      EXPECT_EQ(out.header->biBitCount, c.targetBits) << c.name;
      EXPECT_EQ(static_cast<uint8_t*>(out.bits)[0], 0xAB) << c.name;
    } else {
      EXPECT_EQ(out.header->biBitCount, c.file.bits) << c.name;
    }
  }
  // Saving as 8 bits converts even an 8-bit picture; as 24 bits only another depth.
  std::vector<uint8_t> header(40 + 1024);
  *reinterpret_cast<BITMAPINFOHEADER*>(header.data()) = {40, 4, 2, 1, 8, 0, 8, 0, 0, 0, 0};
  // Two rows of four 8-bit pixels, which need no padding.
  std::vector<uint8_t> bits(8);
  FakeConverter converter;
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
  ASSERT_EQ(cfx::SaveDIB(converter.Fn(), kPath, h, bits.data(), VFX_SAVE_RGB8, {}), 0);
  ASSERT_EQ(cfx::SaveDIB(converter.Fn(), kPath, h, bits.data(), VFX_SAVE_RGB24, {}), 0);
  // The same header now describes 24 bits. Its old stored size of 8 would not fit the 2 * 12 = 24
  // bytes of the new picture, so it goes back to 0.
  h->biBitCount = 24;
  h->biSizeImage = 0;
  bits.resize(cfx::DibRowBytes(4, 24) * 2);
  ASSERT_EQ(cfx::SaveDIB(converter.Fn(), kPath, h, bits.data(), VFX_SAVE_RGB24, {}), 0);
  // The first two saves converted; the third, already at 24 bits, added no call.
  ASSERT_EQ(converter.calls.size(), 2u);
  EXPECT_EQ(converter.calls[0].targetBits, 8);
  EXPECT_EQ(converter.calls[1].targetBits, 24);
  EXPECT_EQ(ReadHostFile(kPath).size(), 14 + 40 + bits.size());  // stored size 0: padded rows written
}

TEST(PictureFile, BadFilesAreRefusedWithTheirCodeAndOutputsUntouched) {
  struct Case {
    const char* name;
    FileSpec file;
    int result;
    size_t cut = 0;  // bytes cut from the file's end
  };
  // Each entry departs from a valid file in the way its name says, with other fields adjusted so
  // that this is the check that refuses it. For "header size beyond the header" the offset is 14 +
  // 41 - 1 = 54, which leaves 40 bytes for a header claiming 41. With 255 entries and colorsUsed
  // 0, an 8-bit picture lacks the last of its 256 colours.
  const Case cases[] = {
      {"no file header", {}, VFX_ERR_LOAD_BITMAPFILE_HEADER, 1000},
      {"offset below 54", {.offsetDelta = -1}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"offset beyond the file", {.offsetDelta = 100000}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"header size below 40", {.offsetDelta = 1, .infoSize = 39}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"header size beyond the header", {.offsetDelta = -1, .infoSize = 41}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"more than 256 colours", {.bits = 8, .colorsUsed = 257, .tableColors = 257}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"colour table beyond the header", {.bits = 8, .tableColors = 255}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"width 0", {.width = 0}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"height 0", {.height = 0}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"width over 4096", {.width = 4097, .height = 1}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"height over 4096", {.width = 1, .height = 4097}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"negative height", {.height = -2}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"bit count 7", {.bits = 7}, VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"unknown compression",
       {.bits = 24, .compression = cfx::Fourcc("ABCD"), .stored = 24},
       VFX_ERR_LOAD_BITMAPINFO_HEADER},
      {"bits cut short", {.imageDelta = -1}, VFX_ERR_LOAD_BITMAP},
      {"stored size beyond the file",
       {.bits = 16, .compression = cfx::Fourcc("YUY2"), .stored = 17, .imageDelta = -1},
       VFX_ERR_LOAD_BITMAP},
      {"a stored size of 4 GiB",
       {.width = 4096,
        .height = 4096,
        .bits = 12,
        .compression = cfx::Fourcc("I420"),
        .stored = 0xFFFFFFFF,
        .imageDelta = -0xFFFFFF00ll},
       VFX_ERR_LOAD_BITMAP},
  };
  for (const Case& c : cases) {
    Bytes file = MakeFile(c.file);
    // A cut longer than the file leaves 10 bytes, less than the 14 of a file header. The default
    // cut of 0 keeps the file whole.
    file.resize(file.size() > c.cut ? file.size() - c.cut : 10);
    WriteHostFile(kPath, file);
    FakeConverter converter;
    Loaded out;
    EXPECT_EQ(cfx::LoadDIB(converter.Fn(), kPath, &out.header, &out.bits, VFX_LOAD_CONVERT_TO_RGB24, {}, 0, 0),
              c.result)
        << c.name;
    EXPECT_TRUE(out.Untouched()) << c.name;
    // Refusal comes before any conversion, although the mode asks for 24 bits.
    EXPECT_TRUE(converter.calls.empty()) << c.name;
  }
  Loaded out;
  EXPECT_EQ(cfx::LoadDIB(nullptr, "C:\\missing.bmp", &out.header, &out.bits, 0, {}, 0, 0), VFX_ERR_LOAD_OPEN_FILE);
  // A valid 8-bit file with its full table, so that the load gets as far as the converter and
  // fails there.
  WriteHostFile(kPath, MakeFile({.bits = 8, .tableColors = 256}));
  FakeConverter failing;
  failing.answer = 1;
  EXPECT_EQ(cfx::LoadDIB(failing.Fn(), kPath, &out.header, &out.bits, VFX_LOAD_CONVERT_TO_RGB24, {}, 0, 0),
            VFX_ERR_LOAD_CONVERT_ZQV);
  EXPECT_TRUE(out.Untouched());
}

TEST(PictureFile, AFailedSaveKeepsTheOldFileAndTheCallersPicture) {
  // 3x3 at 24 bits, 90 bytes in all, so it can't be mistaken for the 4x2 picture being saved.
  const Bytes old = MakeFile({.width = 3, .height = 3});
  WriteHostFile(kPath, old);
  std::vector<uint8_t> header(40 + 1024);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
  *h = {40, 4, 2, 1, 8, 0, 8, 0, 0, 0, 0};
  std::vector<uint8_t> bits(8, 0x11);
  // Includes the colour table, so a save that altered the caller's palette would show too.
  const std::vector<uint8_t> headerBefore = header;

  FakeConverter failing;
  failing.answer = 1;
  EXPECT_EQ(cfx::SaveDIB(failing.Fn(), kPath, h, bits.data(), VFX_SAVE_RGB24, {}), VFX_ERR_SAVE_CONVERT_ZQV);
  h->biClrUsed = 300;  // a header that cannot be written
  EXPECT_EQ(cfx::SaveDIB(nullptr, kPath, h, bits.data(), VFX_SAVE_AS_IS, {}), VFX_ERR_SAVE_BITMAPINFO_HEADER);
  // Restored so that the next save fails for its path alone, and so that the header can be
  // compared with its copy.
  h->biClrUsed = 0;
  EXPECT_EQ(cfx::SaveDIB(nullptr, "C:\\no such folder\\p.bmp", h, bits.data(), VFX_SAVE_AS_IS, {}),
            VFX_ERR_SAVE_OPEN_FILE);
  EXPECT_EQ(ReadHostFile(kPath), old);
  EXPECT_EQ(header, headerBefore);
  EXPECT_EQ(bits, std::vector<uint8_t>(8, 0x11));
  // The failed saves leave no file under the .new name beside the target.
  EXPECT_EQ(GetFileAttributesA("C:\\picture.bmp.new"), INVALID_FILE_ATTRIBUTES);
  // A good save then replaces it.
  ASSERT_EQ(cfx::SaveDIB(nullptr, kPath, h, bits.data(), VFX_SAVE_AS_IS, {}), 0);
  EXPECT_EQ(ReadHostFile(kPath).size(), 14 + 1064 + 8u);
}

// A 320x240 picture printed 4.00 in wide at (1.00 in, 1.50 in), read back at the printer's 300 dpi.
TEST(PictureFile, PrintFramePlacesAndScalesThePicture) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\Photo printer", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Ten bytes: nine characters and the terminating null.
  RegSetValueExA(key, "OutputFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Photos"), 10);
  RegCloseKey(key);
  constexpr int W = 320, H = 240, kStride = W * 3;
  BITMAPINFOHEADER h{40, W, H, 1, 24, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bits(kStride * H);
  // Rows are stored bottom-up, so row 0 from the top is the last one in memory. The stride of 960
  // is a multiple of 4 and needs no padding.
  auto sourceAt = [&](int x, int yFromTop) { return &bits[(H - 1 - yFromTop) * kStride + x * 3]; };  // BGR
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t* p = sourceAt(x, y);
      // Blue stays at 128, so no pixel of the picture is white and the search for its edges can't
      // miss one.
      p[0] = 128;
      p[1] = static_cast<uint8_t>(y * 255 / (H - 1));
      p[2] = static_cast<uint8_t>(x * 255 / (W - 1));
    }
  }
  FakeConverter converter;
  HDC dc = CreateDCA(nullptr, "Photo printer", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  ASSERT_EQ(cfx::PrintFrame(converter.Fn(), dc, &h, bits.data(), 40, 100, 150, {}), 0);
  const std::string pdf = qz::ToHostPath("C:\\Photos\\Photo-1.pdf");
  ASSERT_EQ(qztest::ReadPdfInfo(pdf).pages, 1);
  qztest::RgbImage page;
  ASSERT_TRUE(qztest::RenderPdfPage(pdf, 1, 300, page));
  // Where the picture lies: the first and last non-white rows and columns.
  int left = page.width, right = -1, top = page.height, bottom = -1;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const uint8_t* p = page.At(x, y);
      if (p[0] != 255 || p[1] != 255 || p[2] != 255) {
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  // At 300 dpi, 1.00 in is 300 and 1.50 in is 450. The width of 4.00 in is 1200, and the height
  // keeps the proportions: 1200 * 240 / 320 = 900. The far edges are thus 1500 and 1350, with one
  // pixel allowed for rounding.
  EXPECT_NEAR(left, 300, 1);
  EXPECT_NEAR(top, 450, 1);
  EXPECT_NEAR(right + 1, 1500, 1);
  EXPECT_NEAR(bottom + 1, 1350, 1);
  double squared = 0;
  int count = 0;
  // Stays two pixels inside the picture, so that rounding at its edges doesn't count.
  for (int y = 452; y < 1348; ++y) {
    for (int x = 302; x < 1498; ++x) {
      // Each source pixel covers 3.75 page pixels both ways; the integer division finds the one
      // under the page pixel.
      const uint8_t* want = sourceAt((x - 300) * W / 1200, (y - 450) * H / 900);
      const uint8_t* got = page.At(x, y);
      for (int c = 0; c < 3; ++c) {
        // The page is RGB and the source BGR, hence the reversed index.
        double d = double(got[c]) - want[2 - c];
        squared += d * d;
      }
      count += 3;
    }
  }
  // The floor of 1e-9 avoids a division by zero when the pictures are equal. 40 dB allows a mean
  // squared error of about 6.5.
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / count, 1e-9));
  EXPECT_GE(psnr, 40.0);

  // A drawing that fails still ends its page and document; a picture without width is refused.
  converter.spoilTarget = true;
  EXPECT_EQ(cfx::PrintFrame(converter.Fn(), dc, &h, bits.data(), 40, 100, 150, {}), VFX_ERR_PRINT_BITMAP_FAILED);
  EXPECT_EQ(qztest::ReadPdfInfo(qz::ToHostPath("C:\\Photos\\Photo-2.pdf")).pages, 1);
  // Changes a copy, since h is printed once more below.
  BITMAPINFOHEADER empty = h;
  empty.biWidth = 0;
  EXPECT_EQ(cfx::PrintFrame(converter.Fn(), dc, &empty, bits.data(), 40, 100, 150, {}), VFX_ERR_PRINT_CONVERT_ZQV);
  converter.answer = 1;
  EXPECT_EQ(cfx::PrintFrame(converter.Fn(), dc, &h, bits.data(), 40, 100, 150, {}), VFX_ERR_PRINT_CONVERT_ZQV);
  // Neither refusal started a document: a third file would have taken this name.
  EXPECT_EQ(GetFileAttributesA("C:\\Photos\\Photo-3.pdf"), INVALID_FILE_ATTRIBUTES);
  DeleteDC(dc);
}

}  // namespace
