/*
 * Finds a driver in two steps: the index selects a key in [drivers], and the file name stored
 * there is the key into [drivers.desc].
 */
#include "mm/vfw.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/profile.h"

namespace {

void CopyCut(const char* text, LPSTR out, int size) {
  // Checked before the cast below, where a size of 0 would turn -1 into a huge length.
  if (!out || size <= 0) return;
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

BOOL capGetDriverDescriptionA(WORD index, LPSTR name, int nameSize, LPSTR version, int versionSize) {
  if (index > kMaxCaptureDriverIndex) return FALSE;
  const std::string key = index == 0 ? "msvideo" : "msvideo" + std::to_string(index);
  char driver[MAX_PATH] = {};
  GetPrivateProfileStringA("drivers", key.c_str(), "", driver, sizeof driver, "C:\\WINDOWS\\SYSTEM.INI");
  if (driver[0] == '\0') return FALSE;
  char description[MAX_PATH] = {};
  // Passing the file name as the default gives drivers without a description their fallback.
  GetPrivateProfileStringA("drivers.desc", driver, driver, description, sizeof description, "C:\\WINDOWS\\SYSTEM.INI");
  CopyCut(description, name, nameSize);
  CopyCut("", version, versionSize);
  return TRUE;
}
