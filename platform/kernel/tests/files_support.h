// What the file tests share: the Linux folder of a drive, raw file access that bypasses the API under
// test, and closing a handle.
#pragma once

#include <string>

#include "base/wintypes.h"

namespace filetest {

// $QZ_ROOT/drive_c, created.
std::string DriveC();
// Writes or reads a Linux file directly.
void WriteRaw(const std::string& hostPath, const std::string& bytes);
std::string ReadRaw(const std::string& hostPath);
bool Exists(const std::string& hostPath);
void MakeDir(const std::string& hostPath);
// Closes a handle through the handle table (what CloseHandle does for every kind).
bool Close(HANDLE handle);

}  // namespace filetest
