// The kernel-services interfaces: the only way the driver's portable signal processing reaches memory,
// record logs, the debugger, the registry and the driver's table of shared blocks.
//
// Shaped like a set of COM interfaces (query and two reference-count operations at the head of most
// tables) but nothing is reference counted and users never free the object. Users receive an
// IHostMemory pointer and query the others by identifier (HostQuery below).
//
// Threading: memory and debug operations may be called from any thread. Logs created with kLogLocked
// take their own lock; other logs belong to one thread at a time. The registry and block operations have
// no lock: their callers serialise them (filter open and close).
#pragma once

#include <cstdint>

#include "base/guid.h"
#include "base/wintypes.h"
#include "host/host_ids.h"

namespace hwdsp {

// Opaque to users; each implementation keeps its own log state behind it.
struct HostLogHeader;

// One entry of the shared-block table; size 0 marks a free entry.
struct SharedBlockEntry {
  GUID identifier;
  DWORD flags;
  DWORD size;
  void* block;
};

// The three operations at the head of every table but the registry's.
class IHostUnknown {
 public:
  // Writes the pointer of one of the five interfaces (kHostOk), or null (kHostUnknownInterface).
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;   // does nothing, returns 0
  virtual ULONG Release() = 0;  // does nothing, returns 0

 protected:
  virtual ~IHostUnknown() = default;
};

class IHostMemory : public IHostUnknown {
 public:
  static constexpr const GUID& kIid = kIidHostMemory;
  // Zero-filled memory of `size` bytes, or null (nothing filled then).
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void* Realloc(void* block, SIZE_T size) = 0;  // returns null, does nothing
  virtual HRESULT Free(void* block) = 0;                // returns the memory; 0
  virtual SIZE_T GetSize(void* block) = 0;              // 0
  virtual int DidAlloc(void* block) = 0;                // 0
  virtual HRESULT HeapMinimize() = 0;                   // 0

 protected:
  virtual ~IHostMemory() = default;
};

class IHostLog : public IHostUnknown {
 public:
  static constexpr const GUID& kIid = kIidHostLog;
  // A ring of `size` bytes with the kLog* flags, or null when the memory cannot be had.
  virtual HostLogHeader* CreateLog(DWORD size, DWORD flags) = 0;
  // Appends one record; kHostLogFull / kHostLogTooSmall when it does not fit, kHostBusy during a dump.
  virtual HRESULT WriteRecord(HostLogHeader* log, DWORD tag, DWORD length, const void* payload) = 0;
  // Writes every record to the ANSI DOS path `file` with the kDump* fields and empties the log.
  virtual HRESULT DumpToFile(HostLogHeader* log, const char* file, DWORD flags) = 0;
  virtual HRESULT ResetLog(HostLogHeader* log) = 0;
  virtual HRESULT DestroyLog(HostLogHeader* log) = 0;
  // Takes the oldest record out; copies at most `capacity` payload bytes and reports the count copied.
  // Every out argument may be null. kHostNoRecord when no whole record is left.
  virtual HRESULT ReadRecord(HostLogHeader* log, DWORD* tag, DWORD capacity, DWORD* length, void* buffer,
                             ULONGLONG* timeStamp) = 0;

 protected:
  virtual ~IHostLog() = default;
};

class IHostDebug : public IHostUnknown {
 public:
  static constexpr const GUID& kIid = kIidHostDebug;
  virtual HRESULT PrintString(const char* text) = 0;
  virtual HRESULT PrintFloat(double value) = 0;  // 1 after printing " *err* " (see FormatHostFloat)
  virtual HRESULT PrintSigned(LONG value) = 0;
  virtual HRESULT PrintUnsigned(DWORD value) = 0;
  virtual HRESULT PrintHex(DWORD value) = 0;
  virtual HRESULT PrintNewLine() = 0;

 protected:
  virtual ~IHostDebug() = default;
};

// Shaped like the Win32 registry functions; reached through another interface's QueryInterface.
// OpenKeyEx opens `subkey` as an absolute path (the parent key, options and access are ignored) and
// answers the kernel status (0 success); QueryValueEx answers kReg* errors or the kernel status.
class IHostRegistry {
 public:
  static constexpr const GUID& kIid = kIidHostRegistry;
  virtual LONG CloseKey(HKEY key) = 0;
  virtual LONG CreateKeyEx(HKEY key, const char* subkey, DWORD reserved, char* keyClass, DWORD options, REGSAM access,
                           void* security, HKEY* result, DWORD* disposition) = 0;  // 1
  virtual LONG DeleteKey(HKEY key, const char* subkey) = 0;                        // 1
  virtual LONG DeleteValue(HKEY key, const char* valueName) = 0;                   // 1
  virtual LONG FlushKey(HKEY key) = 0;                                             // 1
  virtual LONG OpenKeyEx(HKEY key, const char* subkey, DWORD options, REGSAM access, HKEY* result) = 0;
  // Text values come back as ANSI with their terminating zero; a text whose character count (with the
  // zero) exceeds *size answers kRegMoreData and sets *size to that count.
  virtual LONG QueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) = 0;
  virtual LONG SetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size) = 0;  // 1

 protected:
  virtual ~IHostRegistry() = default;
};

class IHostBlocks : public IHostUnknown {
 public:
  static constexpr const GUID& kIid = kIidHostBlocks;
  // Takes a free entry and an uncleared block of `size` bytes for `identifier`.
  virtual HRESULT AllocateBlock(const GUID* identifier, DWORD size, DWORD flags, void** result) = 0;
  virtual HRESULT FreeBlock(void* block) = 0;
  // Clears the table without freeing any block; answers its address and kSharedBlockCount.
  virtual HRESULT ResetTable(SharedBlockEntry** table, DWORD* count) = 0;
  virtual HRESULT FreeAllBlocks() = 0;  // frees every block; the entries stay as they are

 protected:
  virtual ~IHostBlocks() = default;
};

// The five interfaces of one services object, in their fixed order. Implementations answer
// QueryInterface from here with QueryHostInterface.
struct HostServicesTable {
  IHostMemory* memory = nullptr;
  IHostLog* log = nullptr;
  IHostDebug* debug = nullptr;
  IHostRegistry* registry = nullptr;
  IHostBlocks* blocks = nullptr;
};

// The query shared by every interface of one object: matches `iid` on its first eight bytes.
HRESULT QueryHostInterface(const HostServicesTable& table, const GUID& iid, void** out);

// Typed query: the interface `I` of the object behind `from`, or null.
template <class I>
I* HostQuery(IHostUnknown* from) {
  if (from == nullptr) return nullptr;
  void* out = nullptr;
  if (from->QueryInterface(I::kIid, &out) != kHostOk) return nullptr;
  return static_cast<I*>(out);
}

}  // namespace hwdsp
