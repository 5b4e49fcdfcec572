/*
 * Implements the five services interfaces on Windows kernel calls: contiguous memory, record logs,
 * debug printing, registry reads and a table of shared pool blocks. The inner objects reach each
 * other through their owner, and logs take their memory from its memory object. Records enter a
 * ring through WriteRecord and leave through TakeRecord, which serves reads, dumps and the making
 * of room in a wrapping log. Operations on a locked log run under its spin lock, except that a
 * dump holds the log by its busy flag, because file calls cannot be made at DISPATCH_LEVEL.
 */
#include "host/kernel_host.h"

#include <cstring>

#include "host/debug_format.h"
#include "kernelmode/kernel.h"

namespace hwdsp {

// A log: its header and byte ring both come from IHostMemory. Records are byte-packed (tag, time
// stamp, length, payload, as the flags say) and wrap around the ring's end.
struct HostLogHeader {
  DWORD flags;
  DWORD size;
  BYTE* start;
  // Equals read both when the ring is empty and when it is full; only free tells the two apart.
  BYTE* write;
  BYTE* read;
  // Unused bytes of the ring, so size - free is what it holds.
  DWORD free;
  // The ring's final byte, after which write and read go back to start.
  BYTE* last;
  DWORD busy;  // 1 while a dump of a locked log runs
  KSPIN_LOCK lock;
  // Bytes a record takes besides its payload.
  DWORD overhead;
  DWORD timeStampsOn;
  // Longest payload written since creation; it sizes the dump buffer, and emptying the log does
  // not lower it.
  DWORD largest;
};

namespace {

constexpr ACCESS_MASK kSynchronize = 0x00100000;
constexpr ULONG kFileAttributeNormal = 0x80;

bool Locked(const HostLogHeader* log) { return (log->flags & kLogLocked) != 0; }

// Copies n bytes in at the write position, wrapping; the caller has made room.
void PutBytes(HostLogHeader* log, const void* source, DWORD n) {
  const BYTE* from = static_cast<const BYTE*>(source);
  for (DWORD i = 0; i < n; ++i) {
    *log->write = from != nullptr ? from[i] : 0;
    log->write = log->write == log->last ? log->start : log->write + 1;
  }
  // The count is unsigned: without the caller's room check it would wrap to a huge value and the
  // ring would overwrite unread records.
  log->free -= n;
}

// Takes n bytes out at the read position into `to` (or drops them without one).
HRESULT GetBytes(HostLogHeader* log, void* to, DWORD n) {
  // Checked before a byte moves, so a short ring is left as it was.
  if (log->size - log->free < n) return kHostShortRing;
  BYTE* into = static_cast<BYTE*>(to);
  for (DWORD i = 0; i < n; ++i) {
    if (into != nullptr) into[i] = *log->read;
    log->read = log->read == log->last ? log->start : log->read + 1;
  }
  log->free += n;
  return kHostOk;
}

// One record out of the ring; the caller holds the lock where there is one.
HRESULT TakeRecord(HostLogHeader* log, DWORD* tag, DWORD capacity, DWORD* length, void* buffer, ULONGLONG* timeStamp) {
  DWORD scratchTag = 0;
  ULONGLONG scratchTime = 0;
  DWORD recordLength = 0;
  // Fields come out in the order WriteRecord puts them in: tag, time stamp, length. The log's
  // flags alone say which are present, so they must not change while records are held.
  if ((log->flags & kLogTagged) && GetBytes(log, tag != nullptr ? tag : &scratchTag, 4) != kHostOk) {
    return kHostNoRecord;
  }
  if ((log->flags & kLogTimeStamp) && GetBytes(log, timeStamp != nullptr ? timeStamp : &scratchTime, 8) != kHostOk) {
    return kHostNoRecord;
  }
  if (GetBytes(log, &recordLength, 4) != kHostOk) return kHostNoRecord;
  DWORD copied = 0;
  if (recordLength != 0) {
    // A payload longer than the capacity is cut, and the rest is dropped so that read ends on the
    // next record. With a length of 100 and a capacity of 64, 64 bytes are copied, 36 dropped and
    // 64 reported. Without a buffer all of it is dropped and 0 reported.
    const DWORD wanted = buffer != nullptr ? (recordLength < capacity ? recordLength : capacity) : 0;
    if (log->size - log->free < recordLength) return kHostNoRecord;
    GetBytes(log, buffer, wanted);
    GetBytes(log, nullptr, recordLength - wanted);
    copied = wanted;
  }
  if (length != nullptr) *length = copied;
  return kHostOk;
}

// Only the positions and the count change; old bytes stay in the ring until they are overwritten.
void Empty(HostLogHeader* log) {
  log->write = log->start;
  log->read = log->start;
  log->free = log->size;
}

// Runs `body` under the log's lock, or answers kHostBusy while a dump of a locked log runs.
template <class Body>
HRESULT UnderLock(HostLogHeader* log, Body body) {
  // Without kLogLocked the lock was not initialised and busy is not set, so the body runs
  // directly.
  if (!Locked(log)) return body();
  KIRQL old = 0;
  KeAcquireSpinLock(&log->lock, &old);
  if (log->busy) {
    KeReleaseSpinLock(&log->lock, old);
    return kHostBusy;
  }
  // Runs at DISPATCH_LEVEL: the body must not wait or touch pageable memory, and that includes the
  // caller's payload and result buffers.
  const HRESULT result = body();
  KeReleaseSpinLock(&log->lock, old);
  return result;
}

// Raw performance counter ticks, not converted to a unit of time.
ULONGLONG TimeStampNow() { return static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart); }

// Writes n bytes at the file position; a failed write leaves the position where it was.
void WriteOut(HANDLE file, const void* data, ULONG n) {
  if (n == 0) return;
  IO_STATUS_BLOCK io{};
  // The null byte offset means the current file position, which the system keeps because the file
  // is opened for synchronous I/O.
  ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<void*>(data), n, nullptr, nullptr);
}

// "\DosDevices\" and the ANSI DOS path, as a counted string in pool; false when it cannot be had.
bool DosDevicesName(const char* file, UNICODE_STRING& out) {
  static constexpr char16_t kPrefix[] = u"\\DosDevices\\";
  // Looking one byte past the limit is enough to tell a path that is too long from one that just
  // fits.
  const size_t ansiLength = ::strnlen(file, kDumpNameMax + 1);
  if (ansiLength > kDumpNameMax) return false;
  ANSI_STRING ansi;
  ansi.Buffer = const_cast<char*>(file);
  ansi.Length = static_cast<USHORT>(ansiLength);
  ansi.MaximumLength = ansi.Length;
  UNICODE_STRING name{};
  if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&name, &ansi, TRUE))) return false;
  // The prefix's own terminator is left out, so the path follows directly: 24 bytes of prefix and
  // 16 for an eight-character path make 40, and the allocation adds 2 for the final zero.
  const size_t prefixBytes = (sizeof kPrefix) - sizeof(WCHAR);
  const size_t bytes = prefixBytes + name.Length;
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kPoolTagWdm));
  if (buffer == nullptr) {
    RtlFreeUnicodeString(&name);
    return false;
  }
  std::memcpy(buffer, kPrefix, prefixBytes);
  std::memcpy(reinterpret_cast<BYTE*>(buffer) + prefixBytes, name.Buffer, name.Length);
  buffer[bytes / sizeof(WCHAR)] = 0;
  RtlFreeUnicodeString(&name);
  // The buffer now belongs to the caller, who frees it with ExFreePoolWithTag and kPoolTagWdm.
  out.Buffer = buffer;
  out.Length = static_cast<USHORT>(bytes);
  out.MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return true;
}

// The file for a dump, created anew (an existing one is replaced); null when it cannot be.
HANDLE CreateDumpFile(const char* file) {
  UNICODE_STRING name{};
  if (!DosDevicesName(file, name)) return nullptr;
  OBJECT_ATTRIBUTES attributes;
  // A kernel handle is valid in whichever process context the dump runs and is out of reach of
  // user-mode code.
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK io{};
  // Share access 0 keeps others from opening the file during the dump. The synchronous option
  // needs the synchronize right in the access mask.
  const NTSTATUS status =
      ZwCreateFile(&handle, FILE_GENERIC_WRITE | kSynchronize, &attributes, &io, nullptr, kFileAttributeNormal, 0,
                   FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  ExFreePoolWithTag(name.Buffer, kPoolTagWdm);
  return NT_SUCCESS(status) ? handle : nullptr;
}

// An ANSI text as a pool copy in UTF-16; false when it cannot be converted.
bool ToUnicode(const char* text, UNICODE_STRING& out) {
  ANSI_STRING ansi;
  const size_t length = ::strnlen(text, 0xFFFF);
  // Counted strings hold their length in 16 bits, so a text of 65535 bytes or more is refused
  // rather than cut.
  if (length == 0xFFFF) return false;
  ansi.Buffer = const_cast<char*>(text);
  ansi.Length = static_cast<USHORT>(length);
  ansi.MaximumLength = ansi.Length;
  out = UNICODE_STRING{};
  // TRUE lets the routine allocate the buffer; on success the caller frees it with
  // RtlFreeUnicodeString.
  return NT_SUCCESS(RtlAnsiStringToUnicodeString(&out, &ansi, TRUE));
}

}  // namespace

// The table holds addresses of this object's own members, so the object must stay in place for as
// long as an interface pointer is in use.
KernelHostServices::KernelHostServices() {
  table_.memory = &memory_;
  table_.log = &log_;
  table_.debug = &debug_;
  table_.registry = &registry_;
  table_.blocks = &blocks_;
}

// ---- Memory --------------------------------------------------------------------------------------

HRESULT KernelHostServices::MemoryImpl::QueryInterface(const GUID& iid, void** out) {
  return QueryHostInterface(owner_.table_, iid, out);
}

void* KernelHostServices::MemoryImpl::Alloc(SIZE_T size) {
  PHYSICAL_ADDRESS highest;
  // All bits set: no upper limit on the physical address.
  highest.QuadPart = -1;
  void* block = MmAllocateContiguousMemory(size, highest);
  // The kernel does not clear this memory, but the interface promises zeros.
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

HRESULT KernelHostServices::MemoryImpl::Free(void* block) {
  if (block != nullptr) MmFreeContiguousMemory(block);
  return 0;
}

// ---- Logs ----------------------------------------------------------------------------------------

HRESULT KernelHostServices::LogImpl::QueryInterface(const GUID& iid, void** out) {
  return QueryHostInterface(owner_.table_, iid, out);
}

HostLogHeader* KernelHostServices::LogImpl::CreateLog(DWORD size, DWORD flags) {
  auto* log = static_cast<HostLogHeader*>(owner_.memory_.Alloc(sizeof(HostLogHeader)));
  if (log == nullptr) return nullptr;
  log->start = static_cast<BYTE*>(owner_.memory_.Alloc(size));
  if (log->start == nullptr) {
    owner_.memory_.Free(log);
    return nullptr;
  }
  log->flags = flags;
  log->size = size;
  log->last = log->start + size - 1;
  Empty(log);
  log->busy = 0;
  // The length field is in every record; with both a time stamp and a tag the sum is 4 + 8 + 4 =
  // 16.
  log->overhead = 4 + ((flags & kLogTimeStamp) ? 8 : 0) + ((flags & kLogTagged) ? 4 : 0);
  log->timeStampsOn = 1;
  // Starting above 0 gives a dump of a log without records a real buffer size.
  log->largest = 4;
  if (flags & kLogLocked) KeInitializeSpinLock(&log->lock);
  return log;
}

HRESULT KernelHostServices::LogImpl::WriteRecord(HostLogHeader* log, DWORD tag, DWORD length, const void* payload) {
  if (log == nullptr) return kHostNoLog;
  return UnderLock(log, [&]() -> HRESULT {
    // Added in 64 bits: with an overhead of 16, a length of 0xFFFFFFF8 would wrap to 8 in 32 bits
    // and pass the room check.
    const ULONGLONG needed = ULONGLONG{log->overhead} + length;
    if (needed > log->free) {
      if (!(log->flags & kLogWrap)) return kHostLogFull;
      // A record larger than the whole ring could never fit: the log keeps what it holds.
      if (needed > log->size) return kHostLogTooSmall;
      // Drops the oldest records until the new one fits. In a 64-byte ring with an overhead of 16,
      // two records of 8 payload bytes take 48 and leave 16; a third needs 24, so one is dropped,
      // free rises to 40, and 16 remain after the write.
      while (log->free < needed) {
        if (TakeRecord(log, nullptr, 0, nullptr, nullptr, nullptr) != kHostOk) break;
      }
      if (log->free < needed) return kHostLogTooSmall;
    }
    if (log->flags & kLogTagged) PutBytes(log, &tag, 4);
    if (log->flags & kLogTimeStamp) {
      // The eight bytes are written even with time stamps off, because TakeRecord expects them
      // whenever kLogTimeStamp is set.
      const ULONGLONG stamp = log->timeStampsOn ? TimeStampNow() : 0;
      PutBytes(log, &stamp, 8);
    }
    PutBytes(log, &length, 4);
    // A record without its payload keeps its length: zeros stand in, so the next record still parses.
    PutBytes(log, payload, length);
    if (length > log->largest) log->largest = length;
    return kHostOk;
  });
}

HRESULT KernelHostServices::LogImpl::ReadRecord(HostLogHeader* log, DWORD* tag, DWORD capacity, DWORD* length,
                                                void* buffer, ULONGLONG* timeStamp) {
  if (log == nullptr) return kHostNoLog;
  return UnderLock(log, [&] { return TakeRecord(log, tag, capacity, length, buffer, timeStamp); });
}

HRESULT KernelHostServices::LogImpl::ResetLog(HostLogHeader* log) {
  if (log == nullptr) return kHostNoLog;
  return UnderLock(log, [&] {
    Empty(log);
    return kHostOk;
  });
}

HRESULT KernelHostServices::LogImpl::DestroyLog(HostLogHeader* log) {
  if (log == nullptr) return kHostNoLog;
  // The ring is taken out under the lock and freed after it: freeing memory is no work for
  // DISPATCH_LEVEL.
  BYTE* ring = nullptr;
  const HRESULT taken = UnderLock(log, [&] {
    ring = log->start;
    log->start = nullptr;
    return kHostOk;
  });
  // During a dump of a locked log this is kHostBusy: nothing has been freed and the log still
  // exists.
  if (taken != kHostOk) return taken;
  if (ring != nullptr) owner_.memory_.Free(ring);
  // The lock lives in this header, so no other call may be using or waiting for the log by now.
  return owner_.memory_.Free(log);
}

HRESULT KernelHostServices::LogImpl::DumpToFile(HostLogHeader* log, const char* file, DWORD flags) {
  if (log == nullptr) return kHostNoLog;
  const DWORD capacity = log->largest;
  // Allocated before busy is set, so a failure here has nothing to undo.
  auto* buffer = static_cast<BYTE*>(owner_.memory_.Alloc(capacity));
  if (buffer == nullptr) return kHostNoDumpMemory;
  if (Locked(log)) {
    KIRQL old = 0;
    KeAcquireSpinLock(&log->lock, &old);
    // Tested and set under one hold of the lock, so of two dumps started together one gets the log
    // and the other kHostBusy.
    const bool already = log->busy != 0;
    log->busy = 1;
    KeReleaseSpinLock(&log->lock, old);
    if (already) {
      owner_.memory_.Free(buffer);
      return kHostBusy;
    }
  }
  auto clearBusy = [&] {
    if (!Locked(log)) return;
    KIRQL old = 0;
    KeAcquireSpinLock(&log->lock, &old);
    log->busy = 0;
    KeReleaseSpinLock(&log->lock, old);
  };
  HANDLE handle = file != nullptr ? CreateDumpFile(file) : nullptr;
  if (handle == nullptr) {
    owner_.memory_.Free(buffer);
    clearBusy();
    return kHostNoDumpFile;
  }
  // A field the log was created without stays 0 here: kDumpTag on an untagged log writes four zero
  // bytes for each record.
  DWORD tag = 0;
  DWORD length = 0;
  ULONGLONG stamp = 0;
  // Runs without the spin lock, since the writes need PASSIVE_LEVEL. On a locked log busy keeps
  // the other operations out; any other log must belong to this thread.
  while (TakeRecord(log, &tag, capacity, &length, buffer, &stamp) == kHostOk) {
    if (flags & kDumpTag) WriteOut(handle, &tag, 4);
    if (flags & kDumpTimeStamp) WriteOut(handle, &stamp, 8);
    if (flags & kDumpLength) WriteOut(handle, &length, 4);
    WriteOut(handle, buffer, length);
  }
  ZwClose(handle);
  // Cleared after the file is closed, so the next dump of a locked log to the same path does not
  // collide with this handle.
  clearBusy();
  owner_.memory_.Free(buffer);
  return kHostOk;
}

// ---- Debug output --------------------------------------------------------------------------------

HRESULT KernelHostServices::DebugImpl::QueryInterface(const GUID& iid, void** out) {
  return QueryHostInterface(owner_.table_, iid, out);
}

HRESULT KernelHostServices::DebugImpl::PrintString(const char* text) {
  // Passed as an argument, not as the format, so percent signs in the text print as they are.
  if (text != nullptr) DbgPrint("%s", text);
  return 0;
}

HRESULT KernelHostServices::DebugImpl::PrintFloat(double value) {
  char text[kHostFloatTextSize];
  const bool ok = FormatHostFloat(value, text);
  DbgPrint("%s", text);
  return ok ? 0 : 1;
}

HRESULT KernelHostServices::DebugImpl::PrintSigned(LONG value) {
  DbgPrint("%d", value);
  return 0;
}

HRESULT KernelHostServices::DebugImpl::PrintUnsigned(DWORD value) {
  DbgPrint("%u", value);
  return 0;
}

HRESULT KernelHostServices::DebugImpl::PrintHex(DWORD value) {
  DbgPrint("%x", value);
  return 0;
}

HRESULT KernelHostServices::DebugImpl::PrintNewLine() {
  DbgPrint("\n");
  return 0;
}

// ---- Registry ------------------------------------------------------------------------------------

LONG KernelHostServices::RegistryImpl::CloseKey(HKEY key) { return ZwClose(static_cast<HANDLE>(key)); }

LONG KernelHostServices::RegistryImpl::OpenKeyEx(HKEY, const char* subkey, DWORD, REGSAM, HKEY* result) {
  if (result == nullptr) return STATUS_INVALID_PARAMETER;
  *result = nullptr;
  UNICODE_STRING path{};
  if (!ToUnicode(subkey != nullptr ? subkey : "", path)) return STATUS_INSUFFICIENT_RESOURCES;
  OBJECT_ATTRIBUTES attributes;
  // No root directory is given, so the path must be a full one in the kernel's object namespace.
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  const NTSTATUS status = ZwOpenKey(&key, KEY_READ | kSynchronize, &attributes);
  RtlFreeUnicodeString(&path);
  if (NT_SUCCESS(status)) *result = static_cast<HKEY>(key);
  return status;
}

LONG KernelHostServices::RegistryImpl::QueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                                                    DWORD* size) {
  if (valueName == nullptr) return kRegInvalidParameter;
  UNICODE_STRING name{};
  if (!ToUnicode(valueName, name)) return kRegNotEnoughMemory;
  // Room for the caller's bytes and 16 more, of which the partial-information header takes 12: a text
  // value is read only when its UTF-16 form, terminator included, fits in the caller's size plus 4.
  const ULONGLONG room = ULONGLONG{size != nullptr ? *size : 0} + 16;
  // A size of 30 gives 46 bytes, 34 of them for data: 17 UTF-16 units. The sum is 64 bits wide, so
  // a size near the 32-bit limit fails here instead of wrapping to a tiny buffer.
  auto* info = room <= 0xFFFFFFFFu ? static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(
                                         ExAllocatePoolWithTag(PagedPool, static_cast<SIZE_T>(room), kPoolTagWdm))
                                   : nullptr;
  if (info == nullptr) {
    RtlFreeUnicodeString(&name);
    return kRegNotEnoughMemory;
  }
  ULONG resultLength = 0;
  LONG result = ZwQueryValueKey(static_cast<HANDLE>(key), &name, KeyValuePartialInformation, info,
                                static_cast<ULONG>(room), &resultLength);
  // A value too long for the room comes back as a warning or error status, which is returned as it
  // is, with *type and *size untouched.
  if (NT_SUCCESS(result)) {
    result = kRegOk;
    if (type != nullptr) *type = info->Type;
    const ULONG dataLength = info->DataLength;
    if (data != nullptr && size == nullptr) {
      result = kRegInvalidParameter;
    } else if (data != nullptr && info->Type == kRegSz) {
      const ULONG characters = dataLength / 2;
      UNICODE_STRING text;
      text.Buffer = reinterpret_cast<PWSTR>(info->Data);
      // Stops at the first zero, or at the end of the data when none is stored. "12" with its zero
      // gives characters 3 and used 2; without it both are 2, and three bytes are still needed.
      ULONG used = 0;
      while (used < characters && text.Buffer[used] != 0) ++used;
      text.Length = static_cast<USHORT>(used * 2);
      text.MaximumLength = text.Length;
      // A stored text without its terminator still needs room for one in the caller's buffer.
      if (characters > *size || used + 1 > *size) {
        *size = characters > used + 1 ? characters : used + 1;
        result = kRegMoreData;
      } else {
        ANSI_STRING ansi;
        ansi.Buffer = reinterpret_cast<char*>(data);
        ansi.Length = 0;
        ansi.MaximumLength = static_cast<USHORT>(*size < 0xFFFF ? *size : 0xFFFF);
        // FALSE writes into the caller's buffer and adds the terminator. In a multi-byte code page
        // the text can need more bytes than characters; the routine then fails and its status is
        // returned. *size is not updated on success.
        result = RtlUnicodeStringToAnsiString(&ansi, &text, FALSE);
      }
    } else if (data != nullptr) {
      // Reached with at most 4 bytes too many, since a longer value has already failed the kernel
      // query. *size becomes the data length either way, which tells a refused caller the room
      // needed.
      if (dataLength > *size) {
        result = kRegMoreData;
      } else {
        std::memcpy(data, info->Data, dataLength);
      }
      *size = dataLength;
    } else if (size != nullptr) {
      *size = dataLength;
    }
  }
  ExFreePoolWithTag(info, kPoolTagWdm);
  RtlFreeUnicodeString(&name);
  return result;
}

// ---- Shared blocks -------------------------------------------------------------------------------

HRESULT KernelHostServices::BlocksImpl::QueryInterface(const GUID& iid, void** out) {
  return QueryHostInterface(owner_.table_, iid, out);
}

HRESULT KernelHostServices::BlocksImpl::AllocateBlock(const GUID* identifier, DWORD size, DWORD flags, void** result) {
  if (result == nullptr) return kHostLogTooSmall;
  *result = nullptr;
  if (identifier == nullptr) return kHostNoBlock;
  // Size 0 marks a free entry: a block of no bytes could never be found again.
  if (size == 0) return kHostBusy;
  SharedBlockEntry* entry = nullptr;
  // Takes the first free entry. Identifiers are not compared, so asking twice with the same one
  // gives two separate blocks.
  for (SharedBlockEntry& e : owner_.entries_) {
    if (e.size == 0) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return kHostBusy;
  void* block = ExAllocatePoolWithTag(NonPagedPool, size, kPoolTagDdk);
  if (block == nullptr) return kHostBusy;
  // Filled in only once the memory is there, so a failed allocation leaves the entry free.
  entry->identifier = *identifier;
  entry->size = size;
  entry->flags = flags;
  entry->block = block;
  *result = block;
  return kHostOk;
}

HRESULT KernelHostServices::BlocksImpl::FreeBlock(void* block) {
  if (block == nullptr) return kHostNoBlock;
  for (SharedBlockEntry& e : owner_.entries_) {
    if (e.size != 0 && e.block == block) {
      // Clearing sets size to 0, which offers the entry to AllocateBlock again.
      e = SharedBlockEntry{};
      ExFreePoolWithTag(block, kPoolTagDdk);
      return kHostOk;
    }
  }
  return kHostNoBlock;
}

HRESULT KernelHostServices::BlocksImpl::ResetTable(SharedBlockEntry** table, DWORD* count) {
  // Blocks still allocated lose their entry, and FreeBlock then answers kHostNoBlock for them;
  // FreeAllBlocks has to come first if they are to be freed.
  for (SharedBlockEntry& e : owner_.entries_) e = SharedBlockEntry{};
  // This is the live array, not a copy: later allocations and frees show through it.
  if (table != nullptr) *table = owner_.entries_;
  if (count != nullptr) *count = kSharedBlockCount;
  return kHostOk;
}

HRESULT KernelHostServices::BlocksImpl::FreeAllBlocks() {
  // The entries keep their identifier, flags and size; only the freed block's address goes, so a later
  // FreeBlock of it cannot free it twice.
  for (SharedBlockEntry& e : owner_.entries_) {
    // With size still set, AllocateBlock passes over these entries until ResetTable clears them.
    if (e.block != nullptr) {
      ExFreePoolWithTag(e.block, kPoolTagDdk);
      e.block = nullptr;
    }
  }
  return kHostOk;
}

}  // namespace hwdsp
