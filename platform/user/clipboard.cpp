// The session's clipboard in a mapped file of the runtime folder, and global memory blocks.
#include "user/clipboard.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

#include "base/handles.h"
#include "kernel/process.h"
#include "kernel/threads.h"
#include "session/named_objects.h"
#include "session/shared_map.h"
#include "user/user.h"

namespace {

// GlobalAlloc compares with >, so a block of exactly this size, 268435456 bytes, is still made.
constexpr SIZE_T kMaxBlock = SIZE_T{256} << 20;

// One block behind an HGLOBAL. `bytes` gets its length once, in GlobalAlloc, and is not resized
// afterwards, so the pointer GlobalLock returns stays good while the block lives. `size` is the
// length asked for and can be 0 while `bytes` holds one byte.
struct GlobalBlock : qz::HandleObject {
  qz::ObjectKind Kind() const override { return qz::ObjectKind::GlobalMemory; }
  std::mutex lock;
  std::vector<BYTE> bytes;
  size_t size = 0;
  // Serves only GlobalUnlock's answer; GlobalFree does not look at it.
  int locks = 0;
};

// The shared_ptr keeps the block alive for the caller even if another thread frees the handle
// meanwhile.
std::shared_ptr<GlobalBlock> BlockOf(HGLOBAL h) {
  return qz::HandleTable::Instance().LookupAs<GlobalBlock>(qz::TokenOf(h), qz::ObjectKind::GlobalMemory);
}

// The file's layout (little-endian). Who holds it open: pid, thread and the process's start time, so a
// holder that died frees it. Entries name each format's bytes, laid one after another in the data area.
constexpr int kMaxFormats = 4;
struct Entry {
  uint32_t format;
  uint32_t size;
};
// Mapped by several processes, hence the fixed-width fields and no pointers. Readers take `count`
// and the entry sizes through SoundCount before using them.
struct Shared {
  int32_t openPid;
  uint32_t openTid;
  uint64_t openStart;
  uint64_t owner;  // the window that emptied it last
  uint32_t sequence;
  uint32_t count;
  Entry entries[kMaxFormats];
  BYTE data[kClipboardMaxBytes];
};
// The fields before `entries` take 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, and four entries of 8 bytes
// bring `data` to 64. Moving either offset would make processes built with different layouts
// misread each other.
static_assert(offsetof(Shared, entries) == 32 && offsetof(Shared, data) == 64);

// This process's side of the clipboard, guarded by `lock`. Block handles are kept here and not in
// Shared, which carries only the copied bytes.
struct Local {
  std::mutex lock;
  qz::session::SharedMap* map = nullptr;
  bool tried = false;
  HWND openedBy = nullptr;     // the window this process's holder opened it for
  std::vector<HGLOBAL> given;  // blocks SetClipboardData took, freed when emptied
  HGLOBAL lent = nullptr;      // the last block GetClipboardData made
};

// Allocated once and never destroyed, so the clipboard calls still work while static objects are
// being torn down at exit.
Local& Me() {
  static auto* l = new Local;
  return *l;
}

// Call with `l.lock` held. A failed open is remembered through `tried`: later calls return null at
// once instead of trying again.
qz::session::SharedMap* Map(Local& l) {
  if (!l.tried) {
    l.tried = true;
    l.map = qz::session::SharedMap::Open("clipboard-v1", sizeof(Shared));
  }
  return l.map;
}

// Holding is per thread: another thread of the same process does not count as the holder. The
// start time tells this process from an earlier one that had the same pid.
bool HeldByMe(const Shared& s) {
  return s.openPid == static_cast<int32_t>(GetCurrentProcessId()) && s.openTid == GetCurrentThreadId() &&
         s.openStart == qz::session::SelfStartTime();
}

// False when the clipboard is free, when the calling thread holds it, and when the recorded holder
// is dead, so OpenClipboard may simply overwrite a dead holder's fields.
bool HeldByOther(const Shared& s) {
  if (s.openPid == 0 || HeldByMe(s)) return false;
  return qz::session::ProcessAlive(s.openPid, s.openStart);
}

// The entries as far as they are sound: count and sizes bounded by the data area.
int SoundCount(const Shared& s) {
  const int count = static_cast<int>(std::min<uint32_t>(s.count, kMaxFormats));
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    // `used` never passes kClipboardMaxBytes, so the subtraction cannot wrap. With two entries of
    // 600000 bytes the second exceeds the 448576 left, and only the first is counted.
    if (s.entries[i].size > kClipboardMaxBytes - used) return i;
    used += s.entries[i].size;
  }
  return count;
}

// `index` may equal the count, which gives the total in use: for sizes 4 and 100, index 1 gives 4
// and index 2 gives 104. Keep it within SoundCount, or the sum runs over unchecked sizes.
size_t OffsetOf(const Shared& s, int index) {
  size_t at = 0;
  for (int i = 0; i < index; ++i) at += s.entries[i].size;
  return at;
}

bool Supported(UINT format) { return format == CF_TEXT || format == CF_DIB; }

// Runs `f(shared)` under the session lock and this process's lock; false when there is no clipboard.
template <typename F>
bool WithClipboard(F&& f) {
  // The process lock is taken before the session lock, and both are held while `f` runs. `f` must
  // therefore not call WithClipboard or lock Me().lock again, as std::mutex is not recursive.
  Local& l = Me();
  std::lock_guard<std::mutex> lock(l.lock);
  qz::session::SharedMap* map = Map(l);
  if (!map) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  qz::session::MapLock mapLock(*map);
  f(l, *static_cast<Shared*>(map->Data()));
  return true;
}

}  // namespace

// The flags are only checked, not stored: fixed and moveable requests give the same kind of block,
// zero-filled either way. An unknown flag bit fails the call.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto b = std::make_shared<GlobalBlock>();
  // At least one byte is allocated so that GlobalLock has a real address to return for a block of
  // size 0.
  b->bytes.assign(std::max<size_t>(bytes, 1), 0);
  b->size = bytes;
  const uint32_t token = qz::HandleTable::Instance().Insert(b);
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return qz::HandleOf<HGLOBAL>(token);
}

// Removes the handle even while the block is locked; memory got from GlobalLock must not be used
// after this.
HGLOBAL GlobalFree(HGLOBAL block) {
  if (!BlockOf(block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  qz::HandleTable::Instance().Remove(qz::TokenOf(block));
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL block) {
  auto b = BlockOf(block);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(b->lock);
  ++b->locks;
  return b->bytes.data();
}

// After two locks the first unlock returns TRUE and the second FALSE. The count stops at zero, so
// one unlock too many also gives FALSE with ERROR_SUCCESS; only an invalid handle sets an error.
BOOL GlobalUnlock(HGLOBAL block) {
  auto b = BlockOf(block);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(b->lock);
  if (b->locks > 0) --b->locks;
  SetLastError(ERROR_SUCCESS);
  return b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  auto b = BlockOf(block);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return b->size;
}

// The thread that already holds the clipboard may open it again, which just replaces `openedBy`.
// Opens are not counted: one CloseClipboard ends them all.
BOOL OpenClipboard(HWND owner) {
  bool ok = false;
  if (!WithClipboard([&](Local& l, Shared& s) {
        if (HeldByOther(s)) return;
        s.openPid = static_cast<int32_t>(GetCurrentProcessId());
        s.openTid = GetCurrentThreadId();
        s.openStart = qz::session::SelfStartTime();
        l.openedBy = owner;
        ok = true;
      }))
    return FALSE;
  if (!ok) SetLastError(ERROR_ACCESS_DENIED);
  return ok ? TRUE : FALSE;
}

// Only the thread that opened the clipboard can close it. The contents and `owner` stay for the
// next reader.
BOOL CloseClipboard() {
  bool ok = false;
  if (!WithClipboard([&](Local& l, Shared& s) {
        if (!HeldByMe(s)) return;
        s.openPid = 0;
        s.openTid = 0;
        s.openStart = 0;
        l.openedBy = nullptr;
        ok = true;
      }))
    return FALSE;
  if (!ok) SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return ok ? TRUE : FALSE;
}

// The old bytes stay in `data` but are out of reach once `count` is 0. The handles are gathered
// under the locks and freed after both are released.
BOOL EmptyClipboard() {
  bool ok = false;
  std::vector<HGLOBAL> done;
  if (!WithClipboard([&](Local& l, Shared& s) {
        if (!HeldByMe(s)) return;
        s.count = 0;
        s.owner = reinterpret_cast<uintptr_t>(l.openedBy);
        ++s.sequence;
        done.swap(l.given);
        // The block last lent by GetClipboardData goes too, so a caller must copy what it read
        // before emptying.
        if (l.lent) done.push_back(std::exchange(l.lent, nullptr));
        ok = true;
      }))
    return FALSE;
  for (HGLOBAL h : done) GlobalFree(h);
  if (!ok) SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return ok ? TRUE : FALSE;
}

// Copies the block's bytes into the shared area, so later writes to the block do not change the
// clipboard. The copy is made before WithClipboard, so the block's lock is never held together
// with the clipboard's.
HANDLE SetClipboardData(UINT format, HANDLE data) {
  if (!Supported(format)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto b = BlockOf(data);
  if (!b) {
    SetLastError(data ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<BYTE> bytes;
  {
    std::lock_guard<std::mutex> lock(b->lock);
    size_t n = b->size;
    if (format == CF_TEXT) {
      // The search stops at the block's size, so unterminated text is taken whole. A 10-byte block
      // starting with "abc" and a zero gives n = 3 and 4 stored bytes.
      const void* zero = memchr(b->bytes.data(), 0, n);
      n = zero ? static_cast<size_t>(static_cast<const BYTE*>(zero) - b->bytes.data()) : n;
      if (n + 1 > kClipboardMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      bytes.assign(b->bytes.begin(), b->bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes.push_back(0);
    } else {
      if (n > kClipboardMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      bytes.assign(b->bytes.begin(), b->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  DWORD error = ERROR_SUCCESS;
  if (!WithClipboard([&](Local& l, Shared& s) {
        if (!HeldByMe(s)) {
          error = ERROR_CLIPBOARD_NOT_OPEN;
          return;
        }
        // Take out an earlier entry of the format, closing the gap it leaves.
        int count = SoundCount(s);
        for (int i = 0; i < count; ++i) {
          if (s.entries[i].format != format) continue;
          const size_t at = OffsetOf(s, i), size = s.entries[i].size;
          // With text of 4 bytes before a DIB of 100, replacing the text gives at = 0, size = 4
          // and tail = 100. The DIB slides to offset 0 and the new text lands at 100. The ranges
          // can overlap, hence memmove.
          const size_t tail = OffsetOf(s, count) - at - size;
          memmove(s.data + at, s.data + at + size, tail);
          for (int j = i; j + 1 < count; ++j) s.entries[j] = s.entries[j + 1];
          --count;
          break;
        }
        const size_t used = OffsetOf(s, count);
        if (count == kMaxFormats || bytes.size() > kClipboardMaxBytes - used) {
          s.count = static_cast<uint32_t>(count);
          error = ERROR_NOT_ENOUGH_MEMORY;
          return;
        }
        memcpy(s.data + used, bytes.data(), bytes.size());
        s.entries[count] = Entry{format, static_cast<uint32_t>(bytes.size())};
        s.count = static_cast<uint32_t>(count + 1);
        ++s.sequence;
        // Only a successful call takes the block over; after a failure it is still the caller's to
        // free.
        l.given.push_back(data);
      }))
    return nullptr;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return data;
}

// Copies the bytes out under the locks, then builds a new block from them. A format that is not
// there, supported or not, gives ERROR_NOT_FOUND.
HANDLE GetClipboardData(UINT format) {
  std::vector<BYTE> bytes;
  DWORD error = ERROR_SUCCESS;
  HGLOBAL old = nullptr;
  if (!WithClipboard([&](Local& l, Shared& s) {
        if (!HeldByMe(s)) {
          error = ERROR_CLIPBOARD_NOT_OPEN;
          return;
        }
        const int count = SoundCount(s);
        for (int i = 0; i < count; ++i) {
          if (s.entries[i].format != format) continue;
          const BYTE* from = s.data + OffsetOf(s, i);
          bytes.assign(from, from + s.entries[i].size);
          // The earlier block is given up only once the format is found, so a failed lookup leaves
          // it valid.
          old = std::exchange(l.lent, nullptr);
          return;
        }
        error = ERROR_NOT_FOUND;
      }))
    return nullptr;
  if (old) GlobalFree(old);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  // Text from the file is terminated whatever the file says.
  if (format == CF_TEXT && (bytes.empty() || bytes.back() != 0)) bytes.push_back(0);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!h) return nullptr;
  memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  // WithClipboard has released the process lock by now, so it is taken again to record the block.
  std::lock_guard<std::mutex> lock(Me().lock);
  Me().lent = h;
  return h;
}

// Works without opening the clipboard, even while another thread holds it. With no shared map the
// answer is FALSE.
BOOL IsClipboardFormatAvailable(UINT format) {
  bool found = false;
  WithClipboard([&](Local&, Shared& s) {
    const int count = SoundCount(s);
    for (int i = 0; i < count; ++i) found = found || s.entries[i].format == format;
  });
  return found ? TRUE : FALSE;
}
