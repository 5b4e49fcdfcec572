// The kernel-services object over the driver's kernel: contiguous zeroed memory, byte-ring record logs
// dumped to files in the drive folders, DbgPrint, the service key through the kernel's registry calls,
// and the driver's table of shared blocks in non-paged pool.
//
// One object lives in the device state and is built again at each filter open. Each interface answers
// QueryInterface from the object it belongs to.
//
// Threading: memory and debug operations may be called from any context the kernel allows them in.
// Logs made with kLogLocked take their spin lock (up to DISPATCH_LEVEL); DumpToFile does file I/O and
// runs at PASSIVE_LEVEL. The registry and the block table have no lock: the frame uses them from filter
// open and close only, which are serialised.
#pragma once

#include <cstddef>

#include "host/host_services.h"

namespace hwdsp {

// Pool tags: "Ddk " for shared blocks (and the frame's ANSI copy of the service-key path), "Wdm " for
// every other buffer.
inline constexpr ULONG kPoolTagDdk = 0x206B6444;  // 'D' 'd' 'k' ' '
inline constexpr ULONG kPoolTagWdm = 0x206D6457;  // 'W' 'd' 'm' ' '

// Longest ANSI DOS path DumpToFile takes; a longer name fails like a file that cannot be created.
inline constexpr size_t kDumpNameMax = 260;

class KernelHostServices {
 public:
  KernelHostServices();
  KernelHostServices(const KernelHostServices&) = delete;
  KernelHostServices& operator=(const KernelHostServices&) = delete;

  // The pointer handed to the signal processing; the others come from its QueryInterface.
  IHostMemory* Services() { return &memory_; }
  IHostLog* Log() { return &log_; }
  IHostDebug* Debug() { return &debug_; }
  IHostRegistry* Registry() { return &registry_; }
  IHostBlocks* Blocks() { return &blocks_; }

 private:
  class MemoryImpl final : public IHostMemory {
   public:
    explicit MemoryImpl(KernelHostServices& owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    void* Alloc(SIZE_T size) override;
    void* Realloc(void*, SIZE_T) override { return nullptr; }
    HRESULT Free(void* block) override;
    SIZE_T GetSize(void*) override { return 0; }
    int DidAlloc(void*) override { return 0; }
    HRESULT HeapMinimize() override { return 0; }

   private:
    KernelHostServices& owner_;
  };

  class LogImpl final : public IHostLog {
   public:
    explicit LogImpl(KernelHostServices& owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    HostLogHeader* CreateLog(DWORD size, DWORD flags) override;
    HRESULT WriteRecord(HostLogHeader* log, DWORD tag, DWORD length, const void* payload) override;
    HRESULT DumpToFile(HostLogHeader* log, const char* file, DWORD flags) override;
    HRESULT ResetLog(HostLogHeader* log) override;
    HRESULT DestroyLog(HostLogHeader* log) override;
    HRESULT ReadRecord(HostLogHeader* log, DWORD* tag, DWORD capacity, DWORD* length, void* buffer,
                       ULONGLONG* timeStamp) override;

   private:
    KernelHostServices& owner_;
  };

  class DebugImpl final : public IHostDebug {
   public:
    explicit DebugImpl(KernelHostServices& owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    HRESULT PrintString(const char* text) override;
    HRESULT PrintFloat(double value) override;
    HRESULT PrintSigned(LONG value) override;
    HRESULT PrintUnsigned(DWORD value) override;
    HRESULT PrintHex(DWORD value) override;
    HRESULT PrintNewLine() override;

   private:
    KernelHostServices& owner_;
  };

  class RegistryImpl final : public IHostRegistry {
   public:
    LONG CloseKey(HKEY key) override;
    LONG CreateKeyEx(HKEY, const char*, DWORD, char*, DWORD, REGSAM, void*, HKEY*, DWORD*) override {
      return kRegNotImplemented;
    }
    LONG DeleteKey(HKEY, const char*) override { return kRegNotImplemented; }
    LONG DeleteValue(HKEY, const char*) override { return kRegNotImplemented; }
    LONG FlushKey(HKEY) override { return kRegNotImplemented; }
    LONG OpenKeyEx(HKEY key, const char* subkey, DWORD options, REGSAM access, HKEY* result) override;
    LONG QueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) override;
    LONG SetValueEx(HKEY, const char*, DWORD, DWORD, const BYTE*, DWORD) override { return kRegNotImplemented; }
  };

  class BlocksImpl final : public IHostBlocks {
   public:
    explicit BlocksImpl(KernelHostServices& owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    HRESULT AllocateBlock(const GUID* identifier, DWORD size, DWORD flags, void** result) override;
    HRESULT FreeBlock(void* block) override;
    HRESULT ResetTable(SharedBlockEntry** table, DWORD* count) override;
    HRESULT FreeAllBlocks() override;

   private:
    KernelHostServices& owner_;
  };

  HostServicesTable table_;
  MemoryImpl memory_{*this};
  LogImpl log_{*this};
  DebugImpl debug_{*this};
  RegistryImpl registry_;
  BlocksImpl blocks_{*this};
  SharedBlockEntry entries_[kSharedBlockCount] = {};
};

}  // namespace hwdsp
