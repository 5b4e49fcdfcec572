/*
 * Decides whether bytes or a file form an acceptable 320 x 240 picture, answering 0 or an error
 * code; the file version reads a bounded prefix and hands it to the byte version.
 */
#include "snapshot_bmp.h"

#include <new>
#include <vector>

#include "callcontrol/cfxcodes.h"
#include "kernel/files.h"

namespace snapshot {

int CheckPictureBytes(const uint8_t* data, size_t size, bool albumFormat, cfx::BitmapFileLayout* layout) {
  cfx::BitmapFileLayout parsed;
  const int code = cfx::ParseBitmapFile(data, size, kPictureWidth, kPictureHeight, parsed);
  if (code != 0) return code;
  if (albumFormat && (parsed.compression != 0 || parsed.bitCount != 24)) return VFX_ERR_LOAD_BITMAPINFO_HEADER;
  // Written only on success, so after an error code the caller's layout is untouched.
  if (layout != nullptr) *layout = parsed;
  return 0;
}

int CheckPictureFile(LPCSTR path, bool albumFormat) {
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return VFX_ERR_LOAD_OPEN_FILE;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  uint64_t fileSize = (uint64_t{high} << 32) | low;
  // 0xFFFFFFFF can be the true low half of a large size, so GetLastError decides; on a real
  // failure no bytes are read and the check runs on an empty buffer.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) fileSize = 0;
  std::vector<uint8_t> data;
  try {
    data.resize(fileSize < kMaxPictureFileBytes ? static_cast<size_t>(fileSize) : kMaxPictureFileBytes);
  } catch (const std::bad_alloc&) {
    CloseHandle(file);
    return VFX_ERR_ALLOC_MEMORY;
  }
  DWORD read = 0;
  if (!data.empty() && !ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &read, nullptr)) read = 0;
  CloseHandle(file);
  data.resize(read);
  return CheckPictureBytes(data.data(), data.size(), albumFormat);
}

}  // namespace snapshot
