/*
 * Keeps window handles, their owners and the records of top-level windows in one mapped file that
 * the session's processes change under a shared lock. Allocate claims a slot and returns it as a
 * handle, Publish ties a record to that slot, and later calls go from handle to slot to record, or
 * back, accepting a pair only when both sides agree. Freeing a slot advances its generation, which
 * outdates its handle and any cached owner at once. Nothing sweeps up after dead processes:
 * Allocate and Publish take back their slots and records while looking for room.
 */
#include "session/window_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "base/environment.h"
#include "session/named_objects.h"
#include "session/shared_map.h"

namespace qz::session {
namespace {

constexpr uint32_t kMagic = 0x54575A51;  // "QZWT"
constexpr uint32_t kVersion = 1;         // also in the file name, so another layout never meets this one
constexpr uint32_t kSlotBits = 14;
// Works as a mask because kMaxWindows is a power of two: 1 << 14 gives 0x3FFF. kSlotBits has to
// change together with kMaxWindows.
constexpr uint32_t kSlotMask = kMaxWindows - 1;
constexpr uint32_t kExTopmost = 0x00000008;  // the WS_EX_TOPMOST extended style

struct ProcessEntry {
  int32_t pid;
  uint32_t reserved;
  // Pid and start time together identify a process, since the system hands a pid out again after
  // its process ends.
  uint64_t start;
};
struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t foreground;
  uint32_t nextSlot;
  // zTop only counts up and zBottom only down, both from 0, so moving one window never renumbers
  // the others. Two raises and a lower hand out 1, 2 and -1.
  int64_t zTop;
  int64_t zBottom;
  ProcessEntry processes[kMaxSessionProcesses];
};
struct Slot {
  uint32_t generation;  // 1..0xFFFF once used
  uint32_t used;
  int32_t pid;
  uint32_t tid;
  uint64_t start;
  uint32_t record;  // its top-level record's index + 1, or 0
  uint32_t reserved;
};
struct Prop {
  uint64_t value;
  uint16_t nameLength;
  char name[kMaxPropName + 1];
  char pad[6];
};
struct Record {
  uint32_t used;
  uint32_t hwnd;
  uint32_t owner;
  uint32_t lastActivePopup;
  uint32_t style;
  uint32_t exStyle;
  int64_t z;
  uint16_t classAtom;
  uint16_t classLength;
  uint16_t titleLength;
  uint16_t propCount;
  char className[kMaxClassName + 1];
  char title[kMaxTitle + 1];
  Prop props[kMaxSharedProps];
  int32_t place[4];  // left, top, right, bottom
};
// Separate processes map these structs, so their layout is pinned. In Record, six 32-bit fields, z
// and four 16-bit fields take 24 + 8 + 8 = 40 bytes before className; the two text arrays add 256
// + 512, which puts props at 808.
static_assert(sizeof(Header) == 32 + 16 * kMaxSessionProcesses);
static_assert(sizeof(Slot) == 32);
static_assert(sizeof(Prop) == 272);
static_assert(offsetof(Record, className) == 40 && offsetof(Record, props) == 808);
static_assert(sizeof(Record) == 808 + 272 * kMaxSharedProps + 16);

constexpr size_t kSlotsOffset = sizeof(Header);
constexpr size_t kRecordsOffset = kSlotsOffset + sizeof(Slot) * kMaxWindows;
constexpr size_t kFileSize = kRecordsOffset + sizeof(Record) * kMaxTopLevel;

// Turns indexes into addresses with no range check. Callers bound them first: slot indexes by
// kSlotMask, record numbers by a test against 1..kMaxTopLevel before 1 is subtracted.
struct View {
  SharedMap& map;
  Header& h() { return *static_cast<Header*>(map.Data()); }
  Slot& slot(uint32_t i) { return reinterpret_cast<Slot*>(static_cast<char*>(map.Data()) + kSlotsOffset)[i]; }
  Record& record(uint32_t i) { return reinterpret_cast<Record*>(static_cast<char*>(map.Data()) + kRecordsOffset)[i]; }
};

// Remembers, for one pass over the table, which processes are alive: reading /proc once per pid.
class Liveness {
 public:
  // The start time is compared even for this process's own pid, so a slot left by an earlier
  // process with the same pid counts as dead. An answer is kept as long as the object lives, so
  // each pass makes a new one.
  bool Alive(int32_t pid, uint64_t start) {
    if (pid == SelfPid()) return start == SelfStartTime();
    for (const auto& e : seen_) {
      if (e.pid == pid && e.start == start) return e.alive;
    }
    const bool alive = ProcessAlive(pid, start);
    seen_.push_back(Entry{pid, start, alive});
    return alive;
  }

 private:
  struct Entry {
    int32_t pid;
    uint64_t start;
    bool alive;
  };
  std::vector<Entry> seen_;
};

// Reads the first four characters as hexadecimal, so an id starting "3fa2" gives 0x3FA2. Each
// process of the session must reach the same salt, or they would not understand one another's
// handles.
uint32_t SaltOf(const std::string& sessionId) {
  uint32_t salt = static_cast<uint32_t>(std::strtoul(sessionId.substr(0, 4).c_str(), nullptr, 16)) & 0xFFFF;
  return salt == 1 ? 0x8001 : salt;  // the desktop's generation is 1: its handle must not be 0
}

// With salt 0x00F0, slot 5 at generation 1 becomes (0x0001 ^ 0x00F0) << 14 | 5 = 0x3C4005.
uint32_t TokenOf(uint32_t slot, uint32_t generation, uint32_t salt) {
  return (((generation ^ salt) & 0xFFFF) << kSlotBits) | slot;
}

// Undoes TokenOf by applying the same XOR again: 0x3C4005 with salt 0x00F0 gives slot 5 and 0xF1 ^
// 0xF0 = generation 1. Generation 0 is refused because a slot in use never has it.
bool Decode(uint32_t token, uint32_t salt, uint32_t& slot, uint32_t& generation) {
  if (token >> 30) return false;
  slot = token & kSlotMask;
  generation = ((token >> kSlotBits) & 0xFFFF) ^ salt;
  return generation != 0;
}

// Under the map lock: the slot a token names when it is in use with that generation.
Slot* LiveSlotLocked(View& v, uint32_t token, uint32_t salt, uint32_t& index) {
  uint32_t generation = 0;
  // Refusing index 0 keeps the desktop's slot out of reach of every caller, so it can't be freed,
  // given a record or moved in the z-order.
  if (!Decode(token, salt, index, generation) || index == 0) return nullptr;
  Slot& s = v.slot(index);
  return s.used == 1 && s.generation == generation ? &s : nullptr;
}

void FreeRecordLocked(View& v, Slot& s) {
  if (s.record >= 1 && s.record <= kMaxTopLevel) std::memset(&v.record(s.record - 1), 0, sizeof(Record));
  s.record = 0;
}

// The record goes first, while the slot still says which one it is. The generation wraps from
// 0xFFFF to 1, skipping the 0 that Decode refuses, so a handle's value can come back only after
// its slot has been freed 65535 times.
void FreeSlotLocked(View& v, Slot& s) {
  FreeRecordLocked(v, s);
  // First, and whole: the owner cache reads the generation without the lock to see the slot let go.
  __atomic_store_n(&s.generation, s.generation >= 0xFFFF ? 1 : s.generation + 1, __ATOMIC_RELEASE);
  s.used = 0;
  s.pid = 0;
  s.tid = 0;
  s.start = 0;
}

// `cap` leaves out the terminator, so `dst` needs cap + 1 bytes. Longer text is cut: a title of
// 600 bytes is stored as its first 511.
void CopyText(char* dst, size_t cap, uint16_t& length, const std::string& text) {
  const size_t n = std::min(text.size(), cap);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
  length = static_cast<uint16_t>(n);
}

std::string ReadText(const char* src, size_t cap, uint16_t length) {
  // The length comes from shared memory, so it is held to the array's capacity before any bytes
  // are read.
  return std::string(src, std::min<size_t>(length, cap));
}

}  // namespace

WindowTable* WindowTable::Get() {
  // The initializer runs once per process and its result is kept, null included: a failed open is
  // not tried again.
  static WindowTable* table = []() -> WindowTable* {
    SharedMap* map = SharedMap::Open("windows-v1", kFileSize);
    if (!map) return nullptr;
    auto* t = new WindowTable(map);
    t->salt_ = SaltOf(SessionId());
    View v{*map};
    // Taken before the magic is looked at, so of two processes opening a new table together only
    // one fills in the header.
    MapLock lock(*map);
    if (v.h().magic == 0) {
      v.h().magic = kMagic;
      v.h().version = kVersion;
      v.h().nextSlot = 1;
      // The desktop's slot is marked used at generation 1, the value DesktopHandle assumes. The
      // other slots stay zero, which reads as unused with no record.
      v.slot(0).generation = 1;
      v.slot(0).used = 1;
    }
    if (v.h().magic != kMagic || v.h().version != kVersion) return nullptr;
    // Join the session's processes in the first free place, else in one whose process is gone: an
    // ended process stays known as long as it can, so its records still queued are taken.
    Liveness live;
    ProcessEntry* place = nullptr;
    ProcessEntry* gone = nullptr;
    // An entry with this pid wins even after a free place was seen, because two entries for one
    // pid would let KnownPeer find the older one. It can be left from an ended process, so its
    // start time is rewritten below.
    for (ProcessEntry& e : v.h().processes) {
      if (e.pid == SelfPid()) {
        place = &e;
        break;
      }
      if (!place && e.pid == 0) place = &e;
      if (!gone && e.pid != 0 && !live.Alive(e.pid, e.start)) gone = &e;
    }
    if (!place) place = gone;
    // When all the places belong to live processes, this one goes unrecorded but still gets the
    // table; KnownPeer then answers false for it.
    if (place) *place = ProcessEntry{SelfPid(), 0, SelfStartTime()};
    return t;
  }();
  return table;
}

// Needs no lock: slot 0 keeps generation 1 for good, so every process computes the same value.
// Salt 0x00F0 gives 0xF1 << 14 = 0x3C4000.
uint32_t WindowTable::DesktopHandle() const { return TokenOf(0, 1, salt_); }

uint32_t WindowTable::Allocate(uint32_t tid) {
  View v{*map_};
  MapLock lock(*map_);
  Liveness live;
  uint32_t next = v.h().nextSlot;
  // The search starts after the last slot handed out, so a freed slot tends to rest before it is
  // used again. Counting `n` rather than slots ends the loop after one full round.
  for (uint32_t n = 0; n < kMaxWindows; ++n, ++next) {
    // Wraps at the end of the table: 16384 becomes 0, which is skipped as the desktop's, and 16385
    // becomes 1.
    const uint32_t i = next & kSlotMask;
    if (i == 0) continue;
    Slot& s = v.slot(i);
    if (s.used == 1) {
      if (live.Alive(s.pid, s.start)) continue;
      FreeSlotLocked(v, s);  // its process died holding it
    }
    // Only a slot never used, or one holding an out-of-range value, is set here. A freed slot
    // already carries its next generation and must keep it, or old handles would work again.
    if (s.generation == 0 || s.generation > 0xFFFF) s.generation = 1;
    s.used = 1;
    s.pid = SelfPid();
    s.tid = tid;
    s.start = SelfStartTime();
    s.record = 0;
    v.h().nextSlot = (i + 1) & kSlotMask;
    return TokenOf(i, s.generation, salt_);
  }
  return 0;
}

void WindowTable::Free(uint32_t hwnd) {
  View v{*map_};
  MapLock lock(*map_);
  uint32_t index = 0;
  Slot* s = LiveSlotLocked(v, hwnd, salt_, index);
  // A process can free only its own windows; another's handle is ignored without an error.
  if (!s || s->pid != SelfPid()) return;
  if (v.h().foreground == hwnd) v.h().foreground = 0;
  FreeSlotLocked(v, *s);
}

bool WindowCache::Find(uint32_t hwnd, uint32_t slot, WindowOwner& owner) {
  std::lock_guard<std::mutex> hold(lock);
  // Handles of different generations share a place, so the whole handle is compared. The slot must
  // already be bounded by Decode.
  if (!entries || entries[slot].hwnd != hwnd) return false;
  owner = entries[slot].owner;
  return true;
}

void WindowCache::Keep(uint32_t hwnd, uint32_t slot, const WindowOwner& owner) {
  std::lock_guard<std::mutex> hold(lock);
  if (!entries) entries = std::make_unique<Entry[]>(kMaxWindows);
  // Replaces whatever older handle of the same slot was cached.
  entries[slot] = Entry{hwnd, owner};
}

// A cached owner is used when the slot still shows the handle's generation; otherwise the slot is
// read under the lock and the cache refilled.
bool WindowTable::Resolve(uint32_t hwnd, WindowOwner& owner, bool checkAlive) {
  View v{*map_};
  uint32_t index = 0;
  uint32_t generation = 0;
  if (!Decode(hwnd, salt_, index, generation) || index == 0) return false;
  WindowOwner found;
  // A slot's owner stays while it keeps its generation, and freeing it changes the generation before
  // anything else: a cached owner whose slot still has the handle's generation is the window's.
  const Slot& slot = v.slot(index);
  if (!owners_.Find(hwnd, index, found) || __atomic_load_n(&slot.generation, __ATOMIC_ACQUIRE) != generation ||
      __atomic_load_n(&slot.used, __ATOMIC_ACQUIRE) != 1) {
    MapLock lock(*map_);
    Slot* s = LiveSlotLocked(v, hwnd, salt_, index);
    if (!s) return false;
    found = WindowOwner{s->pid, s->tid, s->start};
    owners_.Keep(hwnd, index, found);
  }
  // Also applied to cached owners: a process that dies leaves its slots' generations unchanged
  // until someone takes them back. For this process's own pid the start time is compared whatever
  // `checkAlive` says, which refuses handles of an earlier process with that pid.
  if (found.pid == SelfPid() ? found.start != SelfStartTime() : checkAlive && !ProcessAlive(found.pid, found.start))
    return false;
  owner = found;
  return true;
}

void WindowTable::Publish(const TopLevelInfo& info, bool topLevel) {
  View v{*map_};
  MapLock lock(*map_);
  uint32_t index = 0;
  Slot* s = LiveSlotLocked(v, info.hwnd, salt_, index);
  if (!s || s->pid != SelfPid()) return;
  if (!topLevel) {
    FreeRecordLocked(v, *s);
    return;
  }
  // Only a window without a record searches for one. Later updates reuse it, and with it the
  // window's place in the z-order.
  if (s->record < 1 || s->record > kMaxTopLevel) {
    s->record = 0;
    Liveness live;
    for (uint32_t r = 0; r < kMaxTopLevel && !s->record; ++r) {
      Record& rec = v.record(r);
      bool free = rec.used != 1;
      if (!free) {
        // A record whose window's slot no longer points at it, or whose process died, is free.
        uint32_t other = 0;
        Slot* os = LiveSlotLocked(v, rec.hwnd, salt_, other);
        free = !os || os->record != r + 1 || !live.Alive(os->pid, os->start);
        // A dead owner's slot is freed along with its record; otherwise two slots would point at
        // the same record once this one is taken.
        if (free && os && os->record == r + 1) FreeSlotLocked(v, *os);
      }
      if (free) {
        std::memset(&rec, 0, sizeof rec);
        rec.used = 1;
        // A newly published window starts above the others of its band.
        rec.z = ++v.h().zTop;
        s->record = r + 1;
      }
    }
    if (!s->record) return;  // the session has no room for another top-level window's record
  }
  Record& rec = v.record(s->record - 1);
  rec.hwnd = info.hwnd;
  rec.owner = info.owner;
  rec.lastActivePopup = info.lastActivePopup;
  rec.style = info.style;
  rec.exStyle = info.exStyle;
  rec.classAtom = info.classAtom;
  CopyText(rec.className, kMaxClassName, rec.classLength, info.className);
  CopyText(rec.title, kMaxTitle, rec.titleLength, info.title);
  uint16_t count = 0;
  for (const auto& [name, value] : info.props) {
    // Counts accepted properties only, so a skipped name uses no place. Of 20 properties, two with
    // empty names, the first 16 valid ones are kept and two are dropped.
    if (count == kMaxSharedProps) break;
    if (name.empty() || name.size() > kMaxPropName) continue;
    Prop& p = rec.props[count++];
    std::memset(&p, 0, sizeof p);
    p.value = value;
    CopyText(p.name, kMaxPropName, p.nameLength, name);
  }
  rec.propCount = count;
  rec.place[0] = info.left;
  rec.place[1] = info.top;
  rec.place[2] = info.right;
  rec.place[3] = info.bottom;
}

// Copies the record under the lock and checks the owner's process after releasing it, so other
// processes don't wait for that check. `info` can therefore be filled in even when the result is
// false.
bool WindowTable::Read(uint32_t hwnd, TopLevelInfo& info) {
  View v{*map_};
  WindowOwner owner;
  {
    MapLock lock(*map_);
    uint32_t index = 0;
    Slot* s = LiveSlotLocked(v, hwnd, salt_, index);
    if (!s || s->record < 1 || s->record > kMaxTopLevel) return false;
    const Record& rec = v.record(s->record - 1);
    // The record must name the same handle as the slot that led here.
    if (rec.used != 1 || rec.hwnd != hwnd) return false;
    owner = WindowOwner{s->pid, s->tid, s->start};
    info.hwnd = rec.hwnd;
    info.owner = rec.owner;
    info.lastActivePopup = rec.lastActivePopup;
    info.style = rec.style;
    info.exStyle = rec.exStyle;
    info.classAtom = rec.classAtom;
    info.className = ReadText(rec.className, kMaxClassName, rec.classLength);
    info.title = ReadText(rec.title, kMaxTitle, rec.titleLength);
    info.props.clear();
    const uint16_t count = std::min<uint16_t>(rec.propCount, kMaxSharedProps);
    for (uint16_t i = 0; i < count; ++i) {
      info.props.emplace_back(ReadText(rec.props[i].name, kMaxPropName, rec.props[i].nameLength), rec.props[i].value);
    }
    info.left = rec.place[0];
    info.top = rec.place[1];
    info.right = rec.place[2];
    info.bottom = rec.place[3];
  }
  return owner.pid == SelfPid() || ProcessAlive(owner.pid, owner.start);
}

std::vector<uint32_t> WindowTable::ZOrder() {
  struct Entry {
    uint32_t hwnd;
    bool topmost;
    int64_t z;
    int32_t pid;
    uint64_t start;
  };
  std::vector<Entry> entries;
  {
    View v{*map_};
    MapLock lock(*map_);
    for (uint32_t r = 0; r < kMaxTopLevel; ++r) {
      const Record& rec = v.record(r);
      if (rec.used != 1) continue;
      uint32_t index = 0;
      Slot* s = LiveSlotLocked(v, rec.hwnd, salt_, index);
      // Counts a record only when its slot points back at it, which leaves out remains of windows
      // already gone.
      if (!s || s->record != r + 1) continue;
      entries.push_back(Entry{rec.hwnd, (rec.exStyle & kExTopmost) != 0, rec.z, s->pid, s->start});
    }
  }
  Liveness live;
  std::erase_if(entries, [&](const Entry& e) { return !live.Alive(e.pid, e.start); });
  // The topmost band comes first whatever its z: a topmost window at 2 precedes ordinary ones at 9
  // and 5. Raising an ordinary window therefore never lifts it over a topmost one.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.topmost != b.topmost) return a.topmost;
    return a.z > b.z;
  });
  std::vector<uint32_t> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.hwnd);
  return out;
}

namespace {
// Unlike Publish, this doesn't ask who owns the window. A window without a record is left alone
// and uses up no z value.
void SetZ(SharedMap& map, uint32_t salt, uint32_t hwnd, bool top) {
  View v{map};
  MapLock lock(map);
  uint32_t index = 0;
  Slot* s = LiveSlotLocked(v, hwnd, salt, index);
  if (!s || s->record < 1 || s->record > kMaxTopLevel) return;
  Record& rec = v.record(s->record - 1);
  if (rec.used == 1 && rec.hwnd == hwnd) rec.z = top ? ++v.h().zTop : --v.h().zBottom;
}
}  // namespace

void WindowTable::Raise(uint32_t hwnd) { SetZ(*map_, salt_, hwnd, true); }
void WindowTable::Lower(uint32_t hwnd) { SetZ(*map_, salt_, hwnd, false); }

uint32_t WindowTable::Foreground() {
  // Copied out so the lock is released before Resolve, which may take the same lock itself.
  uint32_t fg;
  {
    MapLock lock(*map_);
    fg = View{*map_}.h().foreground;
  }
  WindowOwner owner;
  return fg && Resolve(fg, owner) ? fg : 0;
}

void WindowTable::SetForeground(uint32_t hwnd) {
  MapLock lock(*map_);
  // Stored unchecked; Foreground tests the handle each time it is read.
  View{*map_}.h().foreground = hwnd;
}

void WindowTable::ClearForeground(uint32_t hwnd) {
  MapLock lock(*map_);
  Header& h = View{*map_}.h();
  // Comparing and clearing under one lock keeps a window that another process has just set from
  // being wiped.
  if (h.foreground == hwnd) h.foreground = 0;
}

bool WindowTable::KnownPeer(int32_t pid) {
  // Free places hold pid 0, so without this test a pid of 0 would match one of them.
  if (pid <= 0) return false;
  uint64_t start = 0;
  bool found = false;
  {
    MapLock lock(*map_);
    for (const ProcessEntry& e : View{*map_}.h().processes) {
      if (e.pid == pid) {
        start = e.start;
        found = true;
        break;
      }
    }
  }
  // An ended process still counts until its place is reused by Get; the recorded start time is
  // what exposes a pid that now belongs to another process.
  return found && !ProcessReused(pid, start);
}

}  // namespace qz::session
