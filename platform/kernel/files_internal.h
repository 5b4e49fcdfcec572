// Pieces the file calls share inside the kernel area.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/handles.h"
#include "base/wintypes.h"

namespace qz {

// An open file. The descriptor's offset is the file pointer; the descriptor closes with the object.
class FileObject final : public HandleObject {
 public:
  FileObject(int fd, DWORD access, DWORD shareMode, DWORD flags, std::string hostPath)
      : fd_(fd), access_(access), shareMode_(shareMode), flags_(flags), hostPath_(std::move(hostPath)) {}
  ~FileObject() override;
  ObjectKind Kind() const override { return ObjectKind::File; }

  int fd() const { return fd_; }
  bool CanRead() const;
  bool CanWrite() const;
  DWORD shareMode() const { return shareMode_; }
  const std::string& hostPath() const { return hostPath_; }

 private:
  int fd_;
  DWORD access_;
  DWORD shareMode_;
  DWORD flags_;
  std::string hostPath_;
};

// The owner's write bit: clear means read-only.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }
// The attributes of the file at `hostPath`, which stat described.
DWORD AttributesOf(const std::string& hostPath, const struct stat& st);
// A FindFirstFileA pattern against a name, case-insensitively.
bool MatchFilePattern(std::string_view pattern, std::string_view name);
// Records hidden and system in the file's extended attribute (where the file system keeps them).
void RecordHiddenSystem(const std::string& hostPath, DWORD attributes);

}  // namespace qz
