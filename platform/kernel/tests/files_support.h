// What the file tests share: the Linux folder of a drive, and raw file access that bypasses the API
// under test.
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
bool Close(HANDLE handle);  // CloseHandle

}  // namespace filetest
