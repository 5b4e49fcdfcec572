// GetDiskFreeSpaceA and GetDiskFreeSpaceExA over statvfs (or a source a test installs).
#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "kernel/files.h"

namespace qz {
namespace {

// Held while the source runs as well as while it is replaced, so a source is not deleted in the
// middle of a call.
std::mutex g_sourceMutex;
VolumeSpaceSource* g_source = nullptr;

// Answers an errno value, 0 for success, as an installed source does; QueryVolume translates
// either into a Win32 code.
int StatvfsSource(const std::string& hostPath, VolumeSpace& space) {
  struct statvfs vfs;
  if (statvfs(hostPath.c_str(), &vfs) != 0) return errno;
  // statvfs counts blocks in units of f_frsize; f_bsize stands in only when that is 0.
  space.blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  space.totalBlocks = vfs.f_blocks;
  space.freeBlocks = vfs.f_bfree;
  space.availableBlocks = vfs.f_bavail;
  return 0;
}

// Saturates instead of wrapping, so an enormous volume does not read as a small one.
uint64_t Bytes(uint64_t blocks, uint64_t blockSize) {
  uint64_t bytes;
  return __builtin_mul_overflow(blocks, blockSize, &bytes) ? UINT64_MAX : bytes;
}

// The volume of `path` (null: the current drive's root).
bool QueryVolume(LPCSTR path, VolumeSpace& space) {
  // The first three characters are the drive's root: "C:\a\b" gives "C:\".
  std::string windowsPath = path ? std::string(path) : CurrentDirectory().substr(0, 3);
  HostPathInfo info;
  DWORD error = 0;
  if (!ResolveHostPath(windowsPath, info, error)) {
    SetLastError(error);
    return false;
  }
  if (!info.exists) {
    SetLastError(info.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
  }
  int err;
  {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    err = g_source ? (*g_source)(info.host, space) : StatvfsSource(info.host, space);
  }
  if (err != 0) {
    SetLastError(ErrorFromErrno(err));
    return false;
  }
  // Keeps available <= free <= total. Free is cut first so that available is held against the
  // corrected value: total 100, free 120, available 110 become 100, 100, 100.
  if (space.freeBlocks > space.totalBlocks) space.freeBlocks = space.totalBlocks;
  if (space.availableBlocks > space.freeBlocks) space.availableBlocks = space.freeBlocks;
  return true;
}

}  // namespace

void SetVolumeSpaceSourceForTesting(VolumeSpaceSource source) {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  delete g_source;
  // A null pointer stands for statvfs, so an empty function restores the normal source.
  g_source = source ? new VolumeSpaceSource(std::move(source)) : nullptr;
}

}  // namespace qz

BOOL GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
  qz::VolumeSpace space;
  if (!qz::QueryVolume(rootPath, space)) return FALSE;
  // Clusters of whole 512-byte sectors, at most 64 KB; a volume with smaller blocks still counts in
  // sectors. Sizes are then capped at 2 GB less a cluster, so the product of the three fields never
  // overflows a DWORD or a LONG.
  constexpr uint64_t kSector = 512;
  constexpr uint64_t kMaxSectorsPerCluster = 128;
  // Blocks of 4096 bytes give 8 sectors; blocks of 1 MB give 2048, which the cap cuts to 128, a 64
  // KB cluster.
  uint64_t sectors = space.blockSize / kSector;
  if (sectors < 1) sectors = 1;
  if (sectors > kMaxSectorsPerCluster) sectors = kMaxSectorsPerCluster;
  uint64_t cluster = sectors * kSector;
  // For a 4096-byte cluster this is 524287 clusters, or 2147479552 bytes.
  uint64_t maxClusters = 0x7FFFFFFFull / cluster;
  // Converted through bytes because a cluster may differ from a block: 1000 blocks of 1 MB become
  // 16000 clusters of 64 KB.
  uint64_t total = qz::Bytes(space.totalBlocks, space.blockSize) / cluster;
  uint64_t available = qz::Bytes(space.availableBlocks, space.blockSize) / cluster;
  if (total > maxClusters) total = maxClusters;
  if (available > maxClusters) available = maxClusters;
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(sectors);
  if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(kSector);
  if (freeClusters) *freeClusters = static_cast<DWORD>(available);
  if (totalClusters) *totalClusters = static_cast<DWORD>(total);
  SetLastError(0);
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes) {
  qz::VolumeSpace space;
  if (!qz::QueryVolume(directory, space)) return FALSE;
  // Available blocks leave out those reserved for privileged users; the total free count below
  // includes them.
  if (freeBytesAvailable) freeBytesAvailable->QuadPart = qz::Bytes(space.availableBlocks, space.blockSize);
  if (totalBytes) totalBytes->QuadPart = qz::Bytes(space.totalBlocks, space.blockSize);
  if (totalFreeBytes) totalFreeBytes->QuadPart = qz::Bytes(space.freeBlocks, space.blockSize);
  SetLastError(0);
  return TRUE;
}
