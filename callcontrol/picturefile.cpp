/*
 * Loads a picture from a bitmap file, saves one to a file and prints one on a page, converting its
 * pixel format where needed. The three entry points share no state: each is handed the converter,
 * and Convert is their one way to it. Loading reads the file into memory, has ParseBitmapFile
 * judge it, then copies header and bits into malloc'ed blocks that pass to the caller. Saving
 * writes file header, DIB header and image, in that order, to a neighbouring file that then takes
 * the requested name. Printing converts to 24-bit RGB each time and scales by the printer's
 * resolution.
 */
#include "picturefile.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmapfile.h"
#include "gdi/printer.h"
#include "cfxcodes.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "vfxtrace.h"

namespace cfx {
namespace {

// The largest file LoadDIB reads: a full header and the biggest picture it accepts, 32 bits deep.
constexpr uint64_t kMaxPictureFileBytes =
    kBitmapFileHeaderSize + kMaxPictureHeaderLength + uint64_t{kMaxPictureDimension} * kMaxPictureDimension * 4;
// 40 header bytes and 256 palette entries of four bytes make 1064.
constexpr uint32_t k8BitHeaderLength = kInfoHeaderSize + 4 * 256;

// Frees with free(), so whatever it owns must come from malloc or calloc. That includes the target
// bits a converter returns, since Convert takes them over.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

struct FileCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using File = std::unique_ptr<std::remove_pointer_t<HANDLE>, FileCloser>;

// The file is opened without sharing, so nobody else can open it meanwhile. INVALID_HANDLE_VALUE
// becomes null, so callers can test the File as a bool and CloseHandle is not called for a failed
// open.
File OpenFile(LPCSTR path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileA(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// A header for a conversion's target: the source's 40 bytes with the given layout, zeros after.
Malloced<BITMAPINFOHEADER> TargetHeader(const BITMAPINFOHEADER& source, DWORD compression, WORD bitCount,
                                        size_t length) {
  // calloc leaves the palette area behind the 40 bytes zeroed until a converter fills it.
  Malloced<BITMAPINFOHEADER> target(static_cast<BITMAPINFOHEADER*>(std::calloc(1, length)));
  if (target) {
    std::memcpy(target.get(), &source, kInfoHeaderSize);
    target->biSize = kInfoHeaderSize;
    target->biCompression = compression;
    target->biBitCount = bitCount;
    target->biPlanes = 1;
    target->biSizeImage = 0;
    target->biClrUsed = 0;
    target->biClrImportant = 0;
  }
  return target;
}

// Runs a conversion; the target bits on success, else null (anything the converter left is freed).
Malloced<void> Convert(const VfxPictureConverter& convert, const BITMAPINFOHEADER* header, const void* bits,
                       BITMAPINFOHEADER* target, CFourCC fourCC) {
  VfxConvertRecord record{header, bits, target, nullptr};
  // An empty converter counts as a failed conversion. Callers test only the returned pointer, so a
  // converter that reports 0 but leaves no bits is a failure to them too.
  int result = convert ? convert(record, fourCC.GetUpperCode()) : VFX_ERR_UNSUPPORTED;
  Malloced<void> out(record.targetBits);
  if (result != 0) out.reset();
  return out;
}

bool WriteAll(HANDLE file, const void* data, uint64_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB. A short
    // write is a failure, and a size of 0 succeeds without writing.
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written != chunk) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace

// The two outputs are set only on success and then belong to the caller; every failure leaves them
// untouched and frees what was allocated.
int LoadDIB(const VfxPictureConverter& convert, LPCSTR path, BITMAPINFOHEADER** headerOut, void** bitsOut, int mode,
            CFourCC fourCC, int width, int height) {
  File file = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) {
    VfxTrace(kTraceInfo, "Unable to open file: %s\n", path);
    return VFX_ERR_LOAD_OPEN_FILE;
  }
  DWORD high = 0;
  DWORD low = GetFileSize(file.get(), &high);
  uint64_t fileSize = (uint64_t{high} << 32) | low;
  // INVALID_FILE_SIZE can also be the low half of a genuine size, so only the last error tells a
  // failure. A failed query is treated as an empty file.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) fileSize = 0;
  std::vector<uint8_t> data(fileSize < kMaxPictureFileBytes ? fileSize : kMaxPictureFileBytes);
  DWORD read = 0;
  if (!data.empty() && !ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &read, nullptr)) read = 0;
  // Shrunk to the bytes that really arrived, so the parser judges the file by those and not by its
  // reported size.
  data.resize(read);
  file.reset();

  BitmapFileLayout layout;
  const int parsed = ParseBitmapFile(data.data(), data.size(), width, height, layout);
  switch (parsed) {
    case 0:
      break;
    case VFX_ERR_LOAD_BITMAPFILE_HEADER:
      VfxTrace(kTraceError, "Failed reading bitmap header from file: %s\n", path);
      return parsed;
    case VFX_ERR_LOAD_BITMAPINFO_HEADER:
      VfxTrace(kTraceError, "Failed reading DIB header from file: %s\n", path);
      return parsed;
    case VFX_ERR_LOAD_INPUT_DIMENSIONS:
      VfxTrace(kTraceInfo, "Input bitmap dimensions (%d,%d) are not valid, must be (%d,%d)\n", layout.width,
               layout.height, width, height);
      return parsed;
    default:
      VfxTrace(kTraceError, "Failed reading bitmap from file: %s\n", path);
      return parsed;
  }

  Malloced<BITMAPINFOHEADER> header(static_cast<BITMAPINFOHEADER*>(std::malloc(layout.headerLength)));
  if (!header) {
    VfxTrace(kTraceError, "Failed to allocate buffer for bitmap header\n");
    return VFX_ERR_ALLOC_MEMORY;
  }
  // This copy and the one of the bits take their lengths and offset straight from the layout, so
  // they must stay behind the check that parsing returned 0.
  std::memcpy(header.get(), data.data() + kBitmapFileHeaderSize, layout.headerLength);
  Malloced<void> bits(std::malloc(layout.imageSize));
  if (!bits) {
    VfxTrace(kTraceError, "Failed to allocate buffer for bitmap\n");
    return VFX_ERR_ALLOC_MEMORY;
  }
  std::memcpy(bits.get(), data.data() + layout.bitsOffset, layout.imageSize);
  // An uncompressed bitmap may carry 0 as its image size; the parsed size replaces whatever the
  // file said.
  if (header->biCompression == 0) header->biSizeImage = static_cast<DWORD>(layout.imageSize);

  DWORD targetCompression = 0;
  WORD targetBits = 0;
  size_t targetLength = kInfoHeaderSize;
  switch (mode) {
    case VFX_LOAD_CONVERT_TO_RGB8:
      // A non-zero targetBits is the signal to convert. A picture already in the wanted format
      // leaves it 0 and is returned as loaded.
      if (header->biCompression != 0 || header->biBitCount != 8) targetBits = 8, targetLength = k8BitHeaderLength;
      break;
    case VFX_LOAD_CONVERT_TO_RGB24:
      if (header->biCompression != 0 || header->biBitCount != 24) targetBits = 24;
      break;
    case VFX_LOAD_CONVERT_TO_YUV12:
      if (header->biCompression != Fourcc("I420")) targetBits = 12, targetCompression = Fourcc("I420");
      break;
    default:
      break;
  }
  if (targetBits != 0) {
    Malloced<BITMAPINFOHEADER> target = TargetHeader(*header, targetCompression, targetBits, targetLength);
    if (!target) {
      VfxTrace(kTraceError, "Failed to allocate buffer for bitmap header\n");
      return VFX_ERR_ALLOC_MEMORY;
    }
    Malloced<void> converted = Convert(convert, header.get(), bits.get(), target.get(), fourCC);
    if (!converted) {
      VfxTrace(kTraceInfo, "Unable to convert bitmap\n");
      return VFX_ERR_LOAD_CONVERT_ZQV;
    }
    // The moves free the buffers as loaded, so they must follow the conversion that reads them.
    header = std::move(target);
    bits = std::move(converted);
  }
  *headerOut = header.release();
  *bitsOut = bits.release();
  return 0;
}

int SaveDIB(const VfxPictureConverter& convert, LPCSTR path, const BITMAPINFOHEADER* header, const void* bits, int mode,
            CFourCC fourCC) {
  if (header == nullptr || bits == nullptr) return VFX_ERR_BAD_PARAM;
  Malloced<BITMAPINFOHEADER> target;
  Malloced<void> converted;
  uint64_t targetLength = 0;
  // RGB8 converts even a source that is 8 bits deep, RGB24 only one of another depth; any other
  // mode writes the caller's picture as it is.
  if (mode == VFX_SAVE_RGB8 || (mode == VFX_SAVE_RGB24 && header->biBitCount != 24)) {
    const bool eight = mode == VFX_SAVE_RGB8;
    target = TargetHeader(*header, 0, eight ? 8 : 24, eight ? k8BitHeaderLength : kInfoHeaderSize);
    // A failed header allocation leaves converted null, so the one check below covers both
    // failures.
    if (target) converted = Convert(convert, header, bits, target.get(), fourCC);
    if (!converted) {
      if (eight) {
        VfxTrace(kTraceInfo, "Unable to convert bitmap from %x to RGB8\n",
                 static_cast<unsigned>(header->biCompression));
      } else {
        VfxTrace(kTraceInfo, "Unable to convert bitmap from %x to RGB24\n",
                 static_cast<unsigned>(header->biCompression));
      }
      return VFX_ERR_SAVE_CONVERT_ZQV;
    }
    // Remembers how many bytes the new header really has, so a colour count set by the converter
    // cannot make the write run past them.
    targetLength = eight ? k8BitHeaderLength : kInfoHeaderSize;
  }
  const BITMAPINFOHEADER& h = target ? *target : *header;
  const void* image = converted ? converted.get() : bits;
  const uint32_t colors = DibColorCount(h.biClrUsed, h.biBitCount);
  // A zero size is computed from the dimensions. Top-down bitmaps have a negative height, which is
  // widened to 64 bits before its sign is dropped, so even the smallest 32-bit value cannot
  // overflow.
  const uint64_t imageSize = h.biSizeImage != 0
                                 ? h.biSizeImage
                                 : DibImageBytes(h.biCompression, h.biWidth,
                                                 h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight, h.biBitCount, 0);
  // With 256 colours this is 40 + 1024 = 1064, so behind the 14-byte file header the image starts
  // at byte 1078.
  const uint64_t headerLength = uint64_t{h.biSize} + 4ull * colors;
  // Beyond these the header fields cannot describe the file.
  if (h.biSize < kInfoHeaderSize || colors > kMaxPictureColors || (target && headerLength > targetLength) ||
      kBitmapFileHeaderSize + headerLength + imageSize > 0xFFFFFFFFull) {
    VfxTrace(kTraceError, "Failed writing DIB header to file: %s\n", path);
    return VFX_ERR_SAVE_BITMAPINFO_HEADER;
  }

  // Written beside the target first, so a failed write leaves an existing picture as it was.
  const std::string temporary = std::string(path) + ".new";
  File file = OpenFile(temporary.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) {
    VfxTrace(kTraceInfo, "Unable to open file: %s\n", path);
    return VFX_ERR_SAVE_OPEN_FILE;
  }
  uint8_t fileHeader[kBitmapFileHeaderSize] = {'B', 'M'};
  // Stores the value byte by byte, lowest first, because the size field at offset 2 is not aligned
  // for a 32-bit write. 1078 (0x436) becomes 36 04 00 00.
  auto put32 = [&](int at, uint64_t v) {
    for (int i = 0; i < 4; ++i) fileHeader[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, kBitmapFileHeaderSize + headerLength + imageSize);
  put32(10, kBitmapFileHeaderSize + headerLength);
  int result = 0;
  if (!WriteAll(file.get(), fileHeader, sizeof fileHeader)) {
    VfxTrace(kTraceError, "Failed writing bitmap header to file: %s\n", path);
    result = VFX_ERR_SAVE_BITMAPFILE_HEADER;
  } else if (!WriteAll(file.get(), &h, headerLength)) {
    VfxTrace(kTraceError, "Failed writing DIB header to file: %s\n", path);
    result = VFX_ERR_SAVE_BITMAPINFO_HEADER;
  } else if (!WriteAll(file.get(), image, imageSize)) {
    VfxTrace(kTraceError, "Failed writing bitmap to file: %s\n", path);
    result = VFX_ERR_SAVE_BITMAP;
  }
  // Closed before the rename: the handle shares nothing, so moving or deleting the file would fail
  // while it is open.
  file.reset();
  if (result == 0) {
    // MoveFileA does not replace, so the old file goes just before the new one takes its name.
    DeleteFileA(path);
    if (!MoveFileA(temporary.c_str(), path)) {
      VfxTrace(kTraceInfo, "Unable to open file: %s\n", path);
      result = VFX_ERR_SAVE_OPEN_FILE;
    }
  }
  if (result != 0) DeleteFileA(temporary.c_str());
  return result;
}

// The width is in tenths of an inch and the position in hundredths; the height follows from the
// picture's proportions.
int PrintFrame(const VfxPictureConverter& convert, HDC printer, const BITMAPINFOHEADER* header, const void* bits,
               int widthTenths, int xHundredths, int yHundredths, CFourCC fourCC) {
  // A picture without width or height has no proportions to print at.
  if (header == nullptr || header->biWidth == 0 || header->biHeight == 0) return VFX_ERR_PRINT_CONVERT_ZQV;
  BITMAPINFOHEADER target = *header;
  target.biSize = kInfoHeaderSize;
  target.biCompression = 0;
  target.biBitCount = 24;
  target.biPlanes = 1;
  target.biSizeImage = 0;
  target.biClrUsed = 0;
  target.biClrImportant = 0;
  Malloced<void> converted = Convert(convert, header, bits, &target, fourCC);
  if (!converted) {
    VfxTrace(kTraceInfo, "Unable to convert bitmap from %x to RGB24\n", static_cast<unsigned>(header->biCompression));
    return VFX_ERR_PRINT_CONVERT_ZQV;
  }
  const int64_t width = target.biWidth < 0 ? -int64_t{target.biWidth} : target.biWidth;
  const int64_t height = target.biHeight < 0 ? -int64_t{target.biHeight} : target.biHeight;
  // A 640 x 480 picture printed 40 tenths wide becomes 40 * 480 / 640 = 30 tenths high, which at
  // 300 dpi is 1200 x 900 device units.
  const int64_t heightTenths = int64_t{widthTenths} * height / width;
  const int64_t dpiX = GetDeviceCaps(printer, LOGPIXELSX);
  const int64_t dpiY = GetDeviceCaps(printer, LOGPIXELSY);

  DOCINFOA doc{sizeof(DOCINFOA), "Photo", nullptr, nullptr, 0};
  int result = 0;
  const bool started = StartDocA(printer, &doc) > 0;
  const bool paged = started && StartPage(printer) > 0;
  const int saved = SaveDC(printer);
  // Into the rectangle in device units: SetDIBitsToDevice neither scales nor follows a mapping's extents.
  const int drawn =
      StretchDIBits(printer, static_cast<int>(dpiX * xHundredths / 100), static_cast<int>(dpiY * yHundredths / 100),
                    static_cast<int>(dpiX * widthTenths / 10), static_cast<int>(dpiY * heightTenths / 10), 0, 0,
                    static_cast<int>(width), static_cast<int>(height), converted.get(),
                    reinterpret_cast<const BITMAPINFO*>(&target), DIB_RGB_COLORS, SRCCOPY);
  // Failure is only noted here, so that the device context is still restored and the page and
  // document still ended.
  if (drawn == 0 || drawn == static_cast<int>(GDI_ERROR)) {
    VfxTrace(kTraceError, "SetDIBitsToDevice Failed in PrintFrame\n");
    result = VFX_ERR_PRINT_BITMAP_FAILED;
  }
  if (saved != 0) RestoreDC(printer, saved);
  // Page and document are ended only if they were started, and a failure to end either fails the
  // print even when the drawing worked.
  if (paged && EndPage(printer) <= 0) result = VFX_ERR_PRINT_BITMAP_FAILED;
  if (started && EndDoc(printer) <= 0) result = VFX_ERR_PRINT_BITMAP_FAILED;
  if (!paged) result = VFX_ERR_PRINT_BITMAP_FAILED;
  return result;
}

}  // namespace cfx
