// An in-memory kernel-services object for the signal-processing tests: counted zero-filled memory with
// failure injection, logs kept in memory with their dumps captured, debug prints captured as text, a
// registry of text and 32-bit values the test fills, and the shared-block table.
//
// Threading: memory, debug text and locked logs may be used from several threads; the registry and the
// block table are for one thread at a time, as with the kernel's.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_services.h"

namespace hwdsp::testing {

// The key path tests use for the driver's settings.
inline constexpr const char* kTestKeyPath = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hushwell";

// Kernel status codes the fake registry answers.
inline constexpr LONG kStatusNotFound = static_cast<LONG>(0xC0000034u);
inline constexpr LONG kStatusInvalidHandle = static_cast<LONG>(0xC0000008u);
inline constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000Du);
inline constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005u);

// One captured dump: the file name and the bytes the file would hold.
struct CapturedDump {
  std::string file;
  std::vector<BYTE> bytes;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The pointer handed to the signal processing (the object's IHostMemory).
  IHostMemory* Services() { return table_.memory; }
  IHostMemory& Memory() { return *table_.memory; }
  IHostLog& Log() { return *table_.log; }
  IHostDebug& Debug() { return *table_.debug; }
  IHostRegistry& Registry() { return *table_.registry; }
  IHostBlocks& Blocks() { return *table_.blocks; }

  // Memory: blocks handed out and not freed; all handed out; frees of unknown pointers.
  size_t LiveAllocations() const;
  size_t TotalAllocations() const;
  size_t BadFrees() const;
  // The next `count` allocations succeed, then every one fails until this is called with -1 (never fail).
  void FailAllocationsAfter(int64_t count);

  // The audio path's watch: a thread marks itself, and every allocation and every log made, dumped or
  // destroyed on a marked thread is counted.
  static void MarkAudioThread(bool marked);
  size_t AudioPathAllocations() const { return audioAllocations_.load(); }
  size_t AudioPathLogCalls() const { return audioLogCalls_.load(); }

  // Debug text printed so far.
  std::string DebugText() const;
  void ClearDebugText();

  // Registry contents. Paths and names compare case-insensitively (ASCII).
  void AddKey(const std::string& path);
  void RemoveKey(const std::string& path);
  void SetText(const std::string& path, const std::string& name, const std::string& text);
  void SetDword(const std::string& path, const std::string& name, DWORD value);
  void RemoveValue(const std::string& path, const std::string& name);
  // Keys opened and not yet closed.
  int OpenKeyCount() const;
  // Fills the driver's key (kTestKeyPath) the short way.
  void SetSetting(const std::string& name, const std::string& text) { SetText(kTestKeyPath, name, text); }

  // Logs: the dumps written so far; the counter value the next record is stamped with.
  const std::vector<CapturedDump>& Dumps() const { return dumps_; }
  void SetTimeStamp(ULONGLONG value) { timeStamp_ = value; }
  // Makes the next dumps fail to create their file.
  void FailDumpFiles(bool fail) { failDumpFiles_ = fail; }
  size_t LiveLogs() const { return logs_.size(); }

  // Blocks: the table itself and the blocks it holds that are not freed.
  const SharedBlockEntry* BlockTable() const { return blockTable_; }
  size_t LiveBlocks() const { return liveBlocks_; }

 private:
  class MemoryImpl;
  class LogImpl;
  class DebugImpl;
  class RegistryImpl;
  class BlocksImpl;
  struct FakeLog;
  struct Value {
    DWORD type = 0;
    std::string text;
    DWORD dword = 0;
  };
  struct Key {
    std::string path;
    std::map<std::string, Value> values;  // by folded name
  };

  static std::string Fold(const std::string& s);
  void* Allocate(SIZE_T size);
  void CountLogCall();
  HRESULT Release(void* block);
  void Print(const std::string& text);
  FakeLog* FindLog(HostLogHeader* header);

  std::unique_ptr<MemoryImpl> memory_;
  std::unique_ptr<LogImpl> log_;
  std::unique_ptr<DebugImpl> debug_;
  std::unique_ptr<RegistryImpl> registry_;
  std::unique_ptr<BlocksImpl> blocks_;
  HostServicesTable table_;

  mutable std::mutex memoryLock_;
  std::map<void*, SIZE_T> live_;
  size_t totalAllocations_ = 0;
  size_t badFrees_ = 0;
  int64_t allocationsLeft_ = -1;
  std::atomic<size_t> audioAllocations_{0};
  std::atomic<size_t> audioLogCalls_{0};

  mutable std::mutex debugLock_;
  std::string debugText_;

  std::map<std::string, Key> keys_;  // by folded path
  std::map<uintptr_t, std::string> openKeys_;
  uintptr_t nextKey_ = 1;

  std::mutex logsLock_;
  std::map<HostLogHeader*, std::unique_ptr<FakeLog>> logs_;
  std::vector<CapturedDump> dumps_;
  ULONGLONG timeStamp_ = 0;
  bool failDumpFiles_ = false;

  SharedBlockEntry blockTable_[kSharedBlockCount] = {};
  size_t liveBlocks_ = 0;
};

}  // namespace hwdsp::testing
