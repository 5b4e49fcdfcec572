// Identifiers and result codes of the kernel-services interfaces the signal processing reaches the
// kernel through.
#pragma once

#include "base/guid.h"
#include "base/wintypes.h"

namespace hwdsp {

inline constexpr GUID kIidHostMemory = {0x3C178F41, 0xA6CE, 0x11D0, {0x8D, 0x40, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
inline constexpr GUID kIidHostLog = {0x3C178F42, 0xA6CE, 0x11D0, {0x8D, 0x40, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
inline constexpr GUID kIidHostDebug = {0x3C178F43, 0xA6CE, 0x11D0, {0x8D, 0x40, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
inline constexpr GUID kIidHostRegistry = {0x70978BD0, 0xB1ED, 0x11D0, {0x8D, 0x4C, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};
inline constexpr GUID kIidHostBlocks = {0xCB90AEB0, 0xBFE5, 0x11D0, {0x8D, 0x52, 0x00, 0xAA, 0x00, 0x0C, 0x2A, 0x63}};

// Identifiers match on their first eight bytes (Data1, Data2, Data3); the last eight are not compared.
constexpr bool HostIdsMatch(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}

// Result codes of the log, block and query operations.
inline constexpr HRESULT kHostOk = 0;
inline constexpr HRESULT kHostNoDumpMemory = static_cast<HRESULT>(0x80000001u);
inline constexpr HRESULT kHostBusy = static_cast<HRESULT>(0x80000002u);  // dump running; table full; no block memory
inline constexpr HRESULT kHostNoLog = static_cast<HRESULT>(0x80000004u);
inline constexpr HRESULT kHostNoBlock = static_cast<HRESULT>(0x80000005u);  // no identifier; unknown block
inline constexpr HRESULT kHostLogFull = static_cast<HRESULT>(0x80000007u);
inline constexpr HRESULT kHostLogTooSmall = static_cast<HRESULT>(0x80000008u);  // also: no result pointer
inline constexpr HRESULT kHostNoRecord = static_cast<HRESULT>(0x80000009u);
inline constexpr HRESULT kHostShortRing = static_cast<HRESULT>(0x8000000Au);  // internal to record reads
inline constexpr HRESULT kHostNoDumpFile = static_cast<HRESULT>(0x8000000Bu);
inline constexpr HRESULT kHostUnknownInterface = static_cast<HRESULT>(0x80004005u);

// Log flags given to CreateLog.
inline constexpr DWORD kLogTimeStamp = 1;
inline constexpr DWORD kLogLocked = 2;
inline constexpr DWORD kLogWrap = 4;
inline constexpr DWORD kLogTagged = 8;
// Dump flags given to DumpToFile: which record fields go to the file before the payload.
inline constexpr DWORD kDumpTag = 0x100;
inline constexpr DWORD kDumpLength = 0x200;
inline constexpr DWORD kDumpTimeStamp = 0x400;

// Registry value types and the Win32 errors the registry interface answers with.
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegDword = 4;
inline constexpr LONG kRegOk = 0;
inline constexpr LONG kRegNotEnoughMemory = 8;
inline constexpr LONG kRegInvalidParameter = 87;
inline constexpr LONG kRegMoreData = 234;
inline constexpr LONG kRegNotImplemented = 1;  // what the write operations answer: they do nothing

inline constexpr int kSharedBlockCount = 16;

}  // namespace hwdsp
