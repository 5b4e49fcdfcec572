/*
 * Implements the in-memory host whose five nested interface objects share one FakeHost, each
 * holding a reference back to it. Memory and log calls draw on one allocator, so injected failures
 * and live counts cover log rings and dump buffers as well as direct allocations, while shared
 * blocks come from malloc and are counted apart. A log handle or key handle is a lookup key into a
 * map of the host, so a stale one is answered with an error code. Tests fill the registry and
 * failure switches first, run the signal processing through the interfaces, then read the
 * counters, dumps and text back.
 */
#include "host/testing/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/debug_format.h"

namespace hwdsp::testing {

// Models a byte ring by its accounting alone: records sit in a deque, and the ring memory is held
// but not written. The lock is taken whatever the creation flags say.
struct FakeHost::FakeLog {
  struct Record {
    DWORD tag = 0;
    ULONGLONG timeStamp = 0;
    std::vector<BYTE> payload;
  };
  DWORD flags = 0;
  DWORD size = 0;
  // Invariant under the lock: free plus the overhead and payload of every queued record equals
  // size.
  DWORD free = 0;
  DWORD overhead = 4;
  // Longest payload written so far, at least 4. It sets the size of the dump buffer and does not
  // shrink when records are dropped or the log is reset.
  DWORD largest = 4;
  void* ring = nullptr;  // taken from the host memory so allocation counts and failures apply
  std::deque<Record> records;
  std::mutex lock;
};

namespace {

void AppendBytes(std::vector<BYTE>& out, const void* data, size_t n) {
  const BYTE* p = static_cast<const BYTE*>(data);
  out.insert(out.end(), p, p + n);
}

}  // namespace

class FakeHost::MemoryImpl final : public IHostMemory {
 public:
  explicit MemoryImpl(FakeHost& host) : host_(host) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryHostInterface(host_.table_, iid, out); }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void* Alloc(SIZE_T size) override { return host_.Allocate(size); }
  void* Realloc(void*, SIZE_T) override { return nullptr; }
  // This is the host's private Release, which frees a block, and not the interface's
  // reference-count call of the same name.
  HRESULT Free(void* block) override { return host_.Release(block); }
  SIZE_T GetSize(void*) override { return 0; }
  int DidAlloc(void*) override { return 0; }
  HRESULT HeapMinimize() override { return 0; }

 private:
  FakeHost& host_;
};

class FakeHost::LogImpl final : public IHostLog {
 public:
  explicit LogImpl(FakeHost& host) : host_(host) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryHostInterface(host_.table_, iid, out); }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }

  HostLogHeader* CreateLog(DWORD size, DWORD flags) override {
    host_.CountLogCall();
    auto log = std::make_unique<FakeLog>();
    log->ring = host_.Allocate(size);
    if (log->ring == nullptr) return nullptr;
    log->flags = flags;
    log->size = size;
    log->free = size;
    // Per-record cost charged against the ring: 4 bytes, plus 8 for a time stamp and 4 for a tag.
    // A log with both flags pays 16, so a 10-byte payload uses 26.
    log->overhead = 4 + ((flags & kLogTimeStamp) ? 8 : 0) + ((flags & kLogTagged) ? 4 : 0);
    // The handle is the FakeLog's own address, used purely as a map key and not read through as a
    // HostLogHeader. Moving the unique_ptr into the map leaves that address unchanged.
    auto* header = reinterpret_cast<HostLogHeader*>(log.get());
    std::lock_guard guard(host_.logsLock_);
    host_.logs_[header] = std::move(log);
    return header;
  }

  HRESULT WriteRecord(HostLogHeader* header, DWORD tag, DWORD length, const void* payload) override {
    FakeLog* log = host_.FindLog(header);
    if (log == nullptr) return kHostNoLog;
    std::lock_guard guard(log->lock);
    // Summed in 64 bits because a length near the DWORD limit plus the overhead would wrap to a
    // small number and pass the space check.
    const uint64_t needed = uint64_t{log->overhead} + length;
    if (needed > log->free) {
      if (!(log->flags & kLogWrap)) return kHostLogFull;
      while (!log->records.empty() && needed > log->free) DropOldest(*log);
      // Reached with the log already emptied when the record exceeds the whole ring. With size 64
      // and overhead 4, a 100-byte payload needs 104, so every older record is dropped and the
      // write still fails.
      if (needed > log->free) return kHostLogTooSmall;
    }
    FakeLog::Record r;
    r.tag = tag;
    r.timeStamp = host_.timeStamp_;
    // A null payload with a length still makes a record, filled with that many zeros.
    if (length != 0 && payload != nullptr)
      AppendBytes(r.payload, payload, length);
    else
      r.payload.assign(length, 0);
    log->records.push_back(std::move(r));
    log->free -= static_cast<DWORD>(needed);
    log->largest = std::max(log->largest, length);
    return kHostOk;
  }

  HRESULT DumpToFile(HostLogHeader* header, const char* file, DWORD flags) override {
    host_.CountLogCall();
    FakeLog* log = host_.FindLog(header);
    if (log == nullptr) return kHostNoLog;
    // The buffer is not used for the copy; it exists so that a dump costs one allocation and can
    // fail for lack of memory. Both failure returns come before the records are touched, so the
    // log keeps its content for another try.
    void* buffer = host_.Allocate(log->largest);
    if (buffer == nullptr) return kHostNoDumpMemory;
    if (host_.failDumpFiles_) {
      host_.Release(buffer);
      return kHostNoDumpFile;
    }
    CapturedDump dump;
    dump.file = file != nullptr ? file : "";
    std::lock_guard guard(log->lock);
    // The dump flags alone choose the fields, since a record keeps its tag and time whatever the
    // log was created with. Numbers are appended as they lie in memory, in the order tag, time,
    // length, payload: all three flags and a 10-byte payload give 4 + 8 + 4 + 10 = 26 bytes.
    for (const FakeLog::Record& r : log->records) {
      if (flags & kDumpTag) AppendBytes(dump.bytes, &r.tag, 4);
      if (flags & kDumpTimeStamp) AppendBytes(dump.bytes, &r.timeStamp, 8);
      const DWORD len = static_cast<DWORD>(r.payload.size());
      if (flags & kDumpLength) AppendBytes(dump.bytes, &len, 4);
      AppendBytes(dump.bytes, r.payload.data(), r.payload.size());
    }
    // A successful dump empties the log, so the next one holds only records written since.
    log->records.clear();
    log->free = log->size;
    host_.dumps_.push_back(std::move(dump));
    host_.Release(buffer);
    return kHostOk;
  }

  HRESULT ResetLog(HostLogHeader* header) override {
    FakeLog* log = host_.FindLog(header);
    if (log == nullptr) return kHostNoLog;
    std::lock_guard guard(log->lock);
    log->records.clear();
    log->free = log->size;
    return kHostOk;
  }

  HRESULT DestroyLog(HostLogHeader* header) override {
    host_.CountLogCall();
    // The entry leaves the map under the lock, so a second destroy of the same handle finds
    // nothing and returns kHostNoLog. The ring is released after that lock is dropped, and the
    // FakeLog itself dies on return.
    std::unique_ptr<FakeLog> log;
    {
      std::lock_guard guard(host_.logsLock_);
      auto it = host_.logs_.find(header);
      if (it == host_.logs_.end()) return kHostNoLog;
      log = std::move(it->second);
      host_.logs_.erase(it);
    }
    return host_.Release(log->ring);
  }

  HRESULT ReadRecord(HostLogHeader* header, DWORD* tag, DWORD capacity, DWORD* length, void* buffer,
                     ULONGLONG* timeStamp) override {
    FakeLog* log = host_.FindLog(header);
    if (log == nullptr) return kHostNoLog;
    std::lock_guard guard(log->lock);
    if (log->records.empty()) return kHostNoRecord;
    // A reference into the queue, so DropOldest has to come after the last use of it.
    const FakeLog::Record& r = log->records.front();
    if (tag != nullptr) *tag = r.tag;
    if (timeStamp != nullptr) *timeStamp = r.timeStamp;
    const DWORD total = static_cast<DWORD>(r.payload.size());
    // The record is consumed even if it does not fit: a 10-byte payload read with capacity 4
    // returns 4 bytes and the other 6 are gone. A null buffer copies nothing, reports length 0 and
    // still removes the record.
    const DWORD copied = buffer != nullptr ? std::min(capacity, total) : 0;
    if (copied != 0) std::memcpy(buffer, r.payload.data(), copied);
    if (length != nullptr) *length = total == 0 ? 0 : copied;
    DropOldest(*log);
    return kHostOk;
  }

 private:
  // Gives back exactly what WriteRecord charged for the oldest record. The caller holds the log's
  // lock and has checked that the queue is not empty.
  static void DropOldest(FakeLog& log) {
    log.free += log.overhead + static_cast<DWORD>(log.records.front().payload.size());
    log.records.pop_front();
  }
  FakeHost& host_;
};

class FakeHost::DebugImpl final : public IHostDebug {
 public:
  explicit DebugImpl(FakeHost& host) : host_(host) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryHostInterface(host_.table_, iid, out); }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  HRESULT PrintString(const char* text) override {
    host_.Print(text != nullptr ? text : "(null)");
    return 0;
  }
  HRESULT PrintFloat(double value) override {
    char text[kHostFloatTextSize];
    // The text is printed whether or not formatting reports success; the outcome shows only in the
    // return value.
    const bool ok = FormatHostFloat(value, text);
    host_.Print(text);
    return ok ? 0 : 1;
  }
  HRESULT PrintSigned(LONG value) override { return PrintNumber(std::to_string(value)); }
  HRESULT PrintUnsigned(DWORD value) override { return PrintNumber(std::to_string(value)); }
  HRESULT PrintHex(DWORD value) override {
    // Room for the 8 digits of a full DWORD and the terminating zero. The output is lower case
    // with no prefix or padding, so 255 prints as "ff".
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return PrintNumber(text);
  }
  HRESULT PrintNewLine() override { return PrintNumber("\n"); }

 private:
  HRESULT PrintNumber(const std::string& text) {
    host_.Print(text);
    return 0;
  }
  FakeHost& host_;
};

class FakeHost::RegistryImpl final : public IHostRegistry {
 public:
  explicit RegistryImpl(FakeHost& host) : host_(host) {}
  LONG CloseKey(HKEY key) override {
    // Erasing the token is the close, so closing a handle twice gives kStatusInvalidHandle the
    // second time.
    return host_.openKeys_.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? 0 : kStatusInvalidHandle;
  }
  LONG CreateKeyEx(HKEY, const char*, DWORD, char*, DWORD, REGSAM, void*, HKEY*, DWORD*) override {
    return kRegNotImplemented;
  }
  LONG DeleteKey(HKEY, const char*) override { return kRegNotImplemented; }
  LONG DeleteValue(HKEY, const char*) override { return kRegNotImplemented; }
  LONG FlushKey(HKEY) override { return kRegNotImplemented; }
  // The parent key is ignored, so subkey must be the full path as given to AddKey, in any ASCII
  // case.
  LONG OpenKeyEx(HKEY, const char* subkey, DWORD, REGSAM, HKEY* result) override {
    if (result != nullptr) *result = nullptr;
    if (subkey == nullptr || result == nullptr) return kStatusInvalidParameter;
    const std::string folded = Fold(subkey);
    if (host_.keys_.count(folded) == 0) return kStatusNotFound;
    // Tokens start at 1 and are not reused, so a handle is not null and a closed one does not come
    // back to life. The token maps to the path rather than the key, so a key removed while open
    // answers kStatusNotFound on its next query.
    const uintptr_t token = host_.nextKey_++;
    host_.openKeys_[token] = folded;
    *result = reinterpret_cast<HKEY>(token);
    return 0;
  }
  LONG QueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) override {
    if (valueName == nullptr) return kRegInvalidParameter;
    auto open = host_.openKeys_.find(reinterpret_cast<uintptr_t>(key));
    if (open == host_.openKeys_.end()) return kStatusInvalidHandle;
    auto keyIt = host_.keys_.find(open->second);
    if (keyIt == host_.keys_.end()) return kStatusNotFound;
    auto valueIt = keyIt->second.values.find(Fold(valueName));
    if (valueIt == keyIt->second.values.end()) return kStatusNotFound;
    const Value& v = valueIt->second;
    // Stored text is UTF-16 with its zero; the caller's size counts ANSI bytes.
    const DWORD dataLength =
        v.type == kRegSz ? static_cast<DWORD>((v.text.size() + 1) * 2) : static_cast<DWORD>(sizeof(DWORD));
    // As the kernel-backed read: the value is queried into the caller's size plus 16 bytes, of which the
    // query's own header takes 12, and a longer value fails there with the kernel's overflow status.
    if (uint64_t{dataLength} > uint64_t{size != nullptr ? *size : 0} + 4) return kStatusBufferOverflow;
    // Written before the size checks below, so a caller told kRegMoreData still learns the type.
    if (type != nullptr) *type = v.type;
    if (data == nullptr) {
      if (size != nullptr) *size = dataLength;
      return kRegOk;
    }
    if (size == nullptr) return kRegInvalidParameter;
    if (v.type == kRegSz) {
      // Compares ANSI bytes, after the stricter check above has passed. "ab" stores 6 bytes: size
      // 2 passes the first check (6 <= 2 + 4) but needs 3 here, giving kRegMoreData. "abcd" stores
      // 10, so size 5 already fails above with the overflow status, though 5 ANSI bytes would hold
      // it.
      if (dataLength / 2 > *size) {
        *size = dataLength / 2;
        return kRegMoreData;
      }
      std::memcpy(data, v.text.c_str(), v.text.size() + 1);
      return kRegOk;
    }
    if (dataLength > *size) {
      *size = dataLength;
      return kRegMoreData;
    }
    std::memcpy(data, &v.dword, sizeof(DWORD));
    *size = dataLength;
    return kRegOk;
  }
  LONG SetValueEx(HKEY, const char*, DWORD, DWORD, const BYTE*, DWORD) override { return kRegNotImplemented; }

 private:
  FakeHost& host_;
};

class FakeHost::BlocksImpl final : public IHostBlocks {
 public:
  explicit BlocksImpl(FakeHost& host) : host_(host) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryHostInterface(host_.table_, iid, out); }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  HRESULT AllocateBlock(const GUID* identifier, DWORD size, DWORD flags, void** result) override {
    if (result == nullptr) return kHostLogTooSmall;
    if (identifier == nullptr) return kHostNoBlock;
    SharedBlockEntry* entry = nullptr;
    for (SharedBlockEntry& e : host_.blockTable_) {
      // A size of 0 marks a free slot. Identifiers are not compared, so asking twice with the same
      // one takes two slots.
      if (e.size == 0) {
        entry = &e;
        break;
      }
    }
    if (entry == nullptr) return kHostBusy;
    // Pool memory, not cleared: its users clear it. Never zero bytes, so the entry stays distinct.
    void* block = std::malloc(size == 0 ? 1 : size);
    *result = block;
    // The slot has not been filled yet, so a failed allocation leaves the table as it was and the
    // caller with a null result.
    if (block == nullptr) return kHostBusy;
    // malloc may hand out an address that FreeAllBlocks freed earlier. Left in the list, the new
    // block would count as already freed and would not be released.
    freed_.erase(std::remove(freed_.begin(), freed_.end(), block), freed_.end());
    ++host_.liveBlocks_;
    entry->identifier = *identifier;
    entry->size = size;
    entry->flags = flags;
    entry->block = block;
    return kHostOk;
  }
  HRESULT FreeBlock(void* block) override {
    // Refused before the search, because null would match the block field of an empty slot.
    if (block == nullptr) return kHostNoBlock;
    for (SharedBlockEntry& e : host_.blockTable_) {
      if (e.block == block) {
        e = SharedBlockEntry{};
        if (!WasFreed(block)) {
          std::free(block);
          --host_.liveBlocks_;
        }
        return kHostOk;
      }
    }
    return kHostNoBlock;
  }
  HRESULT ResetTable(SharedBlockEntry** table, DWORD* count) override {
    // Forgets the entries without freeing their blocks, so anything still allocated must be freed
    // first; afterwards FreeBlock cannot find it.
    for (SharedBlockEntry& e : host_.blockTable_) e = SharedBlockEntry{};
    if (table != nullptr) *table = host_.blockTable_;
    if (count != nullptr) *count = kSharedBlockCount;
    return kHostOk;
  }
  HRESULT FreeAllBlocks() override {
    // The entries stay as they are, as the kernel's do; the fake remembers what it freed so that a
    // later FreeBlock or its own destructor does not free a block twice.
    for (SharedBlockEntry& e : host_.blockTable_) {
      if (e.block != nullptr && !WasFreed(e.block)) {
        std::free(e.block);
        --host_.liveBlocks_;
        // The slot stays taken, as its size is unchanged, until FreeBlock or ResetTable clears it.
        freed_.push_back(e.block);
      }
    }
    return kHostOk;
  }
  // Public because the host's destructor asks it too.
  bool WasFreed(void* block) const { return std::find(freed_.begin(), freed_.end(), block) != freed_.end(); }

 private:
  FakeHost& host_;
  std::vector<void*> freed_;
};

FakeHost::FakeHost()
    : memory_(std::make_unique<MemoryImpl>(*this)),
      log_(std::make_unique<LogImpl>(*this)),
      debug_(std::make_unique<DebugImpl>(*this)),
      registry_(std::make_unique<RegistryImpl>(*this)),
      blocks_(std::make_unique<BlocksImpl>(*this)) {
  // Filled once all five objects exist, because their QueryInterface calls look each other up
  // here. Their constructors just store the host reference, so it does not matter that most host
  // members are built after them.
  table_ = {memory_.get(), log_.get(), debug_.get(), registry_.get(), blocks_.get()};
  // The driver's key exists from the start with no values, so opening it succeeds and each query
  // answers kStatusNotFound until a test sets something.
  AddKey(kTestKeyPath);
}

FakeHost::~FakeHost() {
  // Rings also appear in live_, since Allocate handed them out. They are freed here, and the next
  // loop skips any block that is a ring so that none is freed twice.
  for (auto& [header, log] : logs_) std::free(log->ring);
  for (auto& entry : live_) {
    void* block = entry.first;
    if (std::none_of(logs_.begin(), logs_.end(), [&](auto& l) { return l.second->ring == block; })) std::free(block);
  }
  for (SharedBlockEntry& e : blockTable_) {
    if (e.block != nullptr && !blocks_->WasFreed(e.block)) std::free(e.block);
  }
}

std::string FakeHost::Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // Only A to Z change, independent of locale; other bytes compare exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
// One mark per thread, not per host: it applies to every FakeHost the thread calls until it is
// cleared.
thread_local bool t_audioThread = false;
}  // namespace

void FakeHost::MarkAudioThread(bool marked) { t_audioThread = marked; }

void FakeHost::CountLogCall() {
  if (t_audioThread) ++audioLogCalls_;
}

void* FakeHost::Allocate(SIZE_T size) {
  // Counted before the failure check, so a refused attempt on a marked thread counts too. Creating
  // or dumping a log there adds to both audio counters.
  if (t_audioThread) ++audioAllocations_;
  std::lock_guard guard(memoryLock_);
  // -1 means no limit and 0 means fail. After FailAllocationsAfter(2) the count goes 2, 1, 0; the
  // third call returns null and the count stays at 0.
  if (allocationsLeft_ == 0) return nullptr;
  if (allocationsLeft_ > 0) --allocationsLeft_;
  // A zero-size request gets one byte, so it still yields a distinct pointer that can be freed.
  void* block = std::calloc(size == 0 ? 1 : size, 1);
  if (block == nullptr) return nullptr;
  live_[block] = size;
  ++totalAllocations_;
  return block;
}

HRESULT FakeHost::Release(void* block) {
  if (block == nullptr) return 0;
  std::lock_guard guard(memoryLock_);
  auto it = live_.find(block);
  // An unknown or already freed pointer is counted and not passed to free. The result is 0 either
  // way, so a test has to look at BadFrees to notice.
  if (it == live_.end()) {
    ++badFrees_;
    return 0;
  }
  live_.erase(it);
  std::free(block);
  return 0;
}

size_t FakeHost::LiveAllocations() const {
  std::lock_guard guard(memoryLock_);
  return live_.size();
}
size_t FakeHost::TotalAllocations() const {
  std::lock_guard guard(memoryLock_);
  return totalAllocations_;
}
size_t FakeHost::BadFrees() const {
  std::lock_guard guard(memoryLock_);
  return badFrees_;
}
void FakeHost::FailAllocationsAfter(int64_t count) {
  std::lock_guard guard(memoryLock_);
  allocationsLeft_ = count < 0 ? -1 : count;
}

void FakeHost::Print(const std::string& text) {
  std::lock_guard guard(debugLock_);
  debugText_ += text;
}
std::string FakeHost::DebugText() const {
  std::lock_guard guard(debugLock_);
  return debugText_;
}
void FakeHost::ClearDebugText() {
  std::lock_guard guard(debugLock_);
  debugText_.clear();
}

void FakeHost::AddKey(const std::string& path) {
  // An existing key keeps its values and only takes the new spelling of its path, which lets
  // SetText and SetDword call this every time.
  Key& key = keys_[Fold(path)];
  key.path = path;
}
void FakeHost::RemoveKey(const std::string& path) { keys_.erase(Fold(path)); }
void FakeHost::SetText(const std::string& path, const std::string& name, const std::string& text) {
  AddKey(path);
  Value& v = keys_[Fold(path)].values[Fold(name)];
  // Replaces the whole value, type included, so a name that held a DWORD becomes text.
  v = Value{kRegSz, text, 0};
}
void FakeHost::SetDword(const std::string& path, const std::string& name, DWORD value) {
  AddKey(path);
  keys_[Fold(path)].values[Fold(name)] = Value{kRegDword, {}, value};
}
void FakeHost::RemoveValue(const std::string& path, const std::string& name) {
  auto it = keys_.find(Fold(path));
  if (it != keys_.end()) it->second.values.erase(Fold(name));
}
int FakeHost::OpenKeyCount() const { return static_cast<int>(openKeys_.size()); }

// The map lock is released on return while the pointer stays in use, so a log must not be
// destroyed while another call is working on it.
FakeHost::FakeLog* FakeHost::FindLog(HostLogHeader* header) {
  if (header == nullptr) return nullptr;
  std::lock_guard guard(logsLock_);
  auto it = logs_.find(header);
  return it == logs_.end() ? nullptr : it->second.get();
}

}  // namespace hwdsp::testing
