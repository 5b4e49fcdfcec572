/*
 * Keeps still pictures in an ordered list, each as a header block and a pixel block, and lends the
 * live video's capture window to a stills session and back. A picture enters the list by a grab, a
 * file load or a snapshot delivered on zqv.dll's thread and passed to the UI thread through a
 * hidden window. A session stops the live object, takes its window, attaches it here and plays in
 * still format; stopping runs the other way. Completed steps are recorded as bits for undoing a
 * failure, at once when receiving and by a posted message when sending.
 */
#include "stills.h"

#include <cstdlib>
#include <cstring>

#include "bindings.h"
#include "bitmapfile.h"
#include "cfxcodes.h"
#include "kernel/sync.h"
#include "objecttoken.h"
#include "user/user.h"
#include "vfxtrace.h"

namespace {

constexpr char kNotifyClass[] = "VfxStillNotifyWnd";
// A snapshot-button header holds at most a header and 256 colours.
constexpr uint32_t kMaxSnapshotHeader = sizeof(BITMAPINFOHEADER) + 256 * 4;

// Whether a snapshot-button header describes what came with it: its own size within the length
// given, its colours within a table's room, and bits enough for its picture, so nothing that reads the
// node later (drawing, saving, sending) reads past it.
bool SnapshotHeaderHolds(const BITMAPINFOHEADER& h, uint32_t headerLength) {
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > headerLength) return false;
  if (h.biWidth <= 0 || h.biWidth > 4096 || h.biHeight == 0 || h.biHeight < -4096 || h.biHeight > 4096) return false;
  const uint32_t colors = cfx::DibColorCount(h.biClrUsed, h.biBitCount);
  // Header and colour table must fit in 40 + 1024 = 1064 bytes together: a 40-byte header leaves
  // room for 256 colours, a 124-byte one for 235. The sum is made in 64 bits so it cannot wrap.
  if (colors > 256 || uint64_t{h.biSize} + 4ull * colors > kMaxSnapshotHeader) return false;
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  // AppCallback allocates and copies biSizeImage bytes, so the picture computed from the
  // dimensions has to fit in that figure.
  return cfx::DibImageBytes(h.biCompression, h.biWidth, height, h.biBitCount, 0) <= h.biSizeImage;
}

// Done-flags of the picture sessions, for their rollbacks.
constexpr DWORD kRemoteStopped = 0x1;
// Each bit is set once its step has succeeded. Here means the stills object and There the live
// video object; kRemoteStopped also serves the sending side, where it records that the local live
// picture was stopped. CStillLocalWnd keeps the bits of a start and of a stop in the same m_done,
// cleared as each begins.
constexpr DWORD kYielded = 0x2;
constexpr DWORD kAttachedHere = 0x4;
constexpr DWORD kPlayingHere = 0x8;
constexpr DWORD kSendingStopped = 0x10;
constexpr DWORD kBeginSent = 0x20;
constexpr DWORD kSendingHere = 0x40;
constexpr DWORD kHandedBack = 0x80;
constexpr DWORD kAttachedThere = 0x100;
constexpr DWORD kRestartedThere = 0x200;
constexpr DWORD kSenderShutDown = 0x400;
constexpr DWORD kPlayingStoppedHere = 0x800;
constexpr DWORD kSendingStoppedHere = 0x1000;
constexpr DWORD kSendingRestartedThere = 0x2000;

// The window's rectangle in its parent's client area, as left, top, width, height.
RECT PlaceInParent(HWND window, HWND parent) {
  RECT r{};
  GetWindowRect(window, &r);
  POINT corner{r.left, r.top};
  if (parent != nullptr) ScreenToClient(parent, &corner);
  return {corner.x, corner.y, r.right - r.left, r.bottom - r.top};
}

void PutBack(HWND window, const RECT& place, HWND parent) {
  // right and bottom are passed as width and height, since that is how PlaceInParent fills them; a
  // RECT of plain edges would give the wrong size.
  SetWindowPos(window, nullptr, place.left, place.top, place.right, place.bottom, SWP_NOZORDER);
  if (parent != nullptr) ShowWindow(parent, SW_SHOW);
}

template <class T>
T* Resolve(DWORD token) {
  // The dynamic_cast turns a token of some other kind of video object into null, so callers have
  // one test for an object that is gone or is of the wrong type.
  return dynamic_cast<T*>(CVideoControl::FromToken(token));
}

}  // namespace

// ---- CSnapshotList ----

int CSnapshotList::IndexOf(Position p) const {
  // Position 0 means no still. Positions are issued numbers, not indices, so a lookup searches for
  // the number, and the ones callers hold stay good while other stills come and go.
  if (p == 0) return -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].first == p) return static_cast<int>(i);
  }
  return -1;
}

CSnapshotList::Position CSnapshotList::Next(Position p) const {
  const int i = IndexOf(p);
  return i >= 0 && static_cast<size_t>(i) + 1 < items_.size() ? items_[i + 1].first : 0;
}

CSnapshotList::Position CSnapshotList::Prev(Position p) const {
  const int i = IndexOf(p);
  return i > 0 ? items_[i - 1].first : 0;
}

VfxSnapshotNode* CSnapshotList::At(Position p) const {
  const int i = IndexOf(p);
  return i >= 0 ? items_[i].second : nullptr;
}

CSnapshotList::Position CSnapshotList::InsertAt(size_t index, VfxSnapshotNode* node) {
  // The counter moves on with each insertion, so a position kept after its still was removed does
  // not come to name a newer one. It has to start above 0, the value for no position.
  const Position p = next_++;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), {p, node});
  return p;
}

CSnapshotList::Position CSnapshotList::InsertAfter(Position p, VfxSnapshotNode* node) {
  const int i = IndexOf(p);
  // An unknown or zero position puts the still at the end here and at the front in InsertBefore,
  // so an insert relative to a missing current still succeeds.
  return InsertAt(i >= 0 ? static_cast<size_t>(i) + 1 : items_.size(), node);
}

CSnapshotList::Position CSnapshotList::InsertBefore(Position p, VfxSnapshotNode* node) {
  const int i = IndexOf(p);
  return InsertAt(i >= 0 ? static_cast<size_t>(i) : 0, node);
}

// Drops the entry and leaves the node allocated; callers fetch the node with At and free it before
// they lose the position.
bool CSnapshotList::Remove(Position p) {
  const int i = IndexOf(p);
  if (i < 0) return false;
  items_.erase(items_.begin() + i);
  return true;
}

// ---- CStillsWnd ----

CStillsWnd::~CStillsWnd() { FreeOwnNodes(); }

// Takes null and half-built nodes alike, relying on blocks not yet allocated being null. Both
// blocks go to std::free, so whatever fills a node must supply malloc-family memory, while the
// node itself comes from new.
void CStillsWnd::FreeNode(VfxSnapshotNode* node) {
  if (node == nullptr) return;
  std::free(node->bits);
  std::free(node->header);
  delete node;
}

void CStillsWnd::FreeOwnNodes() {
  // A null list marks an object not created or already cleaned up, so the destructor running after
  // Destroy does nothing here. A shared list must still exist at the first of the two calls.
  if (m_listInUse == nullptr) return;
  if (m_ownsList) {
    while (!m_ownList.IsEmpty()) {
      const Position p = m_ownList.Head();
      FreeNode(m_ownList.At(p));
      m_ownList.Remove(p);
    }
  } else {
    // Only what this object put in the shared list, and only what is still there.
    for (Position p : m_added) {
      if (m_listInUse->Contains(p)) {
        FreeNode(m_listInUse->At(p));
        m_listInUse->Remove(p);
      }
    }
    m_added.clear();
  }
  m_listInUse = nullptr;
  m_current = 0;
}

int CStillsWnd::Create(int role, LPCSTR name, CSnapshotList* sharedList, LPCSTR product, LPCSTR company) {
  // A repeated Create returns before the list choice below, which would otherwise switch lists and
  // lose track of the stills already held.
  if (InState(vfx::kCreatedToo)) return 0;
  m_ownsList = sharedList == nullptr;
  m_listInUse = sharedList != nullptr ? sharedList : &m_ownList;
  m_current = 0;
  return CVideoBase::Create(role, name, product, company);
}

int CStillsWnd::Destroy() {
  HWND window = CaptureWindow();
  if (window != nullptr && IsWindow(window)) {
    LeaveCaptureWindowMap(window);
    DestroyWindow(window);
  }
  FreeOwnNodes();
  return CVideoBase::Destroy();
}

int CStillsWnd::AttachDriverHandle(CVideoBase* source, HWND window, int cx, int cy, HWND parent) {
  if (!SetWindowPos(window, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER)) {
    VfxTrace(cfx::kTraceInfo, "Unable to set window size to %d x %d\n", cx, cy);
    return VFX_ERR_ATTACH_SETWINDOWPOS;
  }
  return CVideoBase::AttachDriverHandle(source, window, cx, cy, parent);
}

// More than a lookup: the result becomes the current still. With stills 5, 6, 7 and 6 current,
// NEXT gives 7 and stays at 7 when repeated. If 6 has since left the list, the current position
// drops to 0, and then NEXT gives the tail 7 and PREV the head 5. A selector that is none of the
// named ones is taken as a position.
CStillsWnd::Position CStillsWnd::GetPos(LPARAM selector) {
  if (m_listInUse == nullptr || m_listInUse->IsEmpty()) {
    VfxTrace(cfx::kTraceInfo, "VFX:CStillsWnd::GetPos - List is empty\n");
    return 0;
  }
  CSnapshotList& list = *m_listInUse;
  if (!list.Contains(m_current)) m_current = 0;
  switch (selector) {
    case VFX_STILL_CURRENT:
      break;
    case VFX_STILL_NEXT: {
      const Position next = list.Next(m_current);
      m_current = next != 0 ? next : list.Tail();
      break;
    }
    case VFX_STILL_PREV: {
      const Position prev = list.Prev(m_current);
      m_current = prev != 0 ? prev : list.Head();
      break;
    }
    case VFX_STILL_FIRST:
      m_current = list.Head();
      break;
    case VFX_STILL_LAST:
      m_current = list.Tail();
      break;
    default: {
      const auto p = static_cast<Position>(selector);
      if (!list.Contains(p)) return 0;  // names nothing in this list
      m_current = p;
      break;
    }
  }
  return m_current;
}

int CStillsWnd::NodeAt(LPARAM position, VfxSnapshotNode** node) {
  *node = nullptr;
  // With no list the result is 0 and a null node. The callers test the node and return the code,
  // so drawing, printing, saving or sending before Create does nothing and reports success. A
  // successful lookup also moves the current still, through GetPos.
  if (m_listInUse == nullptr) return 0;
  const Position p = GetPos(position);
  *node = p != 0 ? m_listInUse->At(p) : nullptr;
  return *node != nullptr ? 0 : VFX_ERR_STILL_INVALID_POSITION;
}

void CStillsWnd::Record(Position p) {
  m_current = p;
  if (!m_ownsList) m_added.push_back(p);
}

CStillsWnd::Position CStillsWnd::Insert(LPARAM where, VfxSnapshotNode* node) {
  CSnapshotList& list = *m_listInUse;
  Position p = 0;
  // A value above VFX_STILL_TAIL is not a selector but the address of a Position that receives the
  // new still's position; such a still goes to the tail. The address must stay writable during the
  // call. On an empty list the selector makes no difference to the order.
  const bool address = where > VFX_STILL_TAIL;
  if (list.IsEmpty() || address || where == VFX_STILL_TAIL) {
    p = list.AddTail(node);
  } else if (where == VFX_STILL_HEAD) {
    p = list.AddHead(node);
  } else if (where == VFX_STILL_BEFORE) {
    p = list.InsertBefore(m_current, node);
  } else {
    p = list.InsertAfter(m_current, node);
  }
  if (address) *reinterpret_cast<Position*>(where) = p;
  Record(p);
  return p;
}

CStillsWnd::Position CStillsWnd::Append(VfxSnapshotNode* node) {
  const Position p = m_listInUse->AddTail(node);
  Record(p);
  return p;
}

int CStillsWnd::DrawStill(LPARAM a, LPARAM position, LPARAM c, CFourCC fourCC) {
  VfxSnapshotNode* node = nullptr;
  if (int code = NodeAt(position, &node); node == nullptr) return code;
  return DrawFrame(a, reinterpret_cast<LPARAM>(node->header), reinterpret_cast<LPARAM>(node->bits), c, fourCC);
}

int CStillsWnd::PrintStill(HDC printer, LPARAM position, int widthTenths, int xHundredths, int yHundredths,
                           LPARAM value1, LPARAM value2, CFourCC fourCC) {
  VfxSnapshotNode* node = nullptr;
  if (int code = NodeAt(position, &node); node == nullptr) return code;
  return PrintFrame(printer, node->header, node->bits, widthTenths, xHundredths, yHundredths, value1, value2, fourCC);
}

int CStillsWnd::SaveStill(LPCSTR path, LPARAM position, int mode, CFourCC fourCC) {
  VfxSnapshotNode* node = nullptr;
  if (int code = NodeAt(position, &node); node == nullptr) return code;
  return SaveDIB(path, node->header, node->bits, mode, fourCC);
}

int CStillsWnd::SendStillAt(LPARAM position) {
  VfxSnapshotNode* node = nullptr;
  if (int code = NodeAt(position, &node); node == nullptr) return code;
  const int code = SendStill(reinterpret_cast<LPARAM>(node->header), reinterpret_cast<LPARAM>(node->bits));
  if (code != 0) VfxTrace(cfx::kTraceError, "SendStill failed, err = %s\n", cfx::VfxErrorName(code));
  return code;
}

int CStillsWnd::GrabStill(LPARAM where, DWORD size, int mode) {
  if (m_listInUse == nullptr) return VFX_ERR_STATE;
  DWORD grab = size;
  // Size 0 asks for a buffer worked out from the capture format. With mode bit 0 clear the listed
  // layouts use their own bits per pixel: at 176 x 144, I420 takes 176 * 144 * 12 / 8 = 38016
  // bytes, YVU9 28512 and YUY2 or UYVY 50688. Otherwise biBitCount decides, 76032 bytes at 24
  // bits. With no format the shown-still size is used.
  if (grab == 0) {
    const BITMAPINFOHEADER* f = Format();
    if (f == nullptr) {
      grab = vfx::kShownStillBytes;
    } else {
      const auto w = static_cast<DWORD>(f->biWidth);
      const auto h = static_cast<DWORD>(f->biHeight);
      const CFourCC layout(f->biCompression);
      const bool raw = (mode & 1) == 0;
      if (raw && layout.IsCode(cfx::Fourcc("I420"))) {
        grab = w * h * 12 / 8;
      } else if (raw && layout.IsCode(cfx::Fourcc("YVU9"))) {
        grab = w * h * 9 / 8;
      } else if (raw && (layout.IsCode(cfx::Fourcc("YUY2")) || layout.IsCode(cfx::Fourcc("UYVY")))) {
        grab = w * h * 16 / 8;
      } else {
        grab = f->biBitCount * w * h / 8;
      }
    }
  }
  m_grabSize = grab;
  auto* node = new (std::nothrow) VfxSnapshotNode;
  if (node == nullptr) {
    VfxTrace(cfx::kTraceInfo, "Unable to allocate Node\n");
    return VFX_ERR_ALLOC_MEMORY;
  }
  // Room for a colour table too, so a grab at 8 bits cannot write past the header.
  node->header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, sizeof(BITMAPINFOHEADER) + 256 * 4));
  if (node->header == nullptr) {
    VfxTrace(cfx::kTraceInfo, "Unable to allocate BITMAPINFOHEADER\n");
    FreeNode(node);
    return VFX_ERR_ALLOC_MEMORY;
  }
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested.
  node->bits = std::malloc(grab != 0 ? grab : 1);
  if (node->bits == nullptr) {
    VfxTrace(cfx::kTraceInfo, "Unable to allocate snapshot buffer\n");
    FreeNode(node);
    return VFX_ERR_ALLOC_MEMORY;
  }
  const int code =
      GrabFrame(reinterpret_cast<LPARAM>(node->header), reinterpret_cast<LPARAM>(node->bits), grab, 2000, mode);
  if (code != 0) {
    FreeNode(node);
    VfxTrace(cfx::kTraceError, "GrabFrame failed, err = %s\n", cfx::VfxErrorName(code));
    return code;
  }
  Insert(where, node);
  return 0;
}

int CStillsWnd::LoadStill(LPCSTR path, LPARAM where, int mode, CFourCC fourCC, LPARAM, LPARAM) {
  if (m_listInUse == nullptr) return VFX_ERR_STATE;
  auto* node = new VfxSnapshotNode;
  void* bits = nullptr;
  const int code = LoadDIB(path, &node->header, &bits, mode, fourCC, 0, 0);
  if (code != 0) {
    FreeNode(node);
    VfxTrace(cfx::kTraceInfo, "LoadDIB failed\n");
    return code;
  }
  node->bits = bits;
  Insert(where, node);
  return 0;
}

int CStillsWnd::DeleteStill(LPARAM position) {
  if (m_listInUse == nullptr) return VFX_ERR_STILL_INVALID_POSITION;
  const Position p = GetPos(position);
  if (p == 0) return VFX_ERR_STILL_INVALID_POSITION;
  CSnapshotList& list = *m_listInUse;
  VfxSnapshotNode* node = list.At(p);
  if (node == nullptr) return VFX_ERR_STILL_DELETE_FAILED;
  if (!m_ownsList) std::erase(m_added, p);
  // Both neighbours are read before the removal, after which p would no longer be found and both
  // would be 0. Deleting 6 from 5, 6, 7 makes 7 current; deleting 7 makes 6 current; deleting a
  // sole still leaves 0.
  const Position next = list.Next(p);
  const Position prev = list.Prev(p);
  FreeNode(node);
  list.Remove(p);
  m_current = next != 0 ? next : prev;
  return 0;
}

// ---- CStillRemoteWnd ----

CStillRemoteWnd::~CStillRemoteWnd() {
  if (m_sectionReady) DeleteCriticalSection(&m_section);
}

int CStillRemoteWnd::Destroy() {
  // Clearing m_sectionReady keeps the destructor from deleting the section again, and makes a
  // later StopReceiving return at once and not enter a deleted section.
  if (m_sectionReady) {
    DeleteCriticalSection(&m_section);
    m_sectionReady = false;
  }
  return CStillsWnd::Destroy();
}

int CStillRemoteWnd::IsPlaying() { return IsPlayingNow() ? 1 : 0; }

int CStillRemoteWnd::Create(CSnapshotList* sharedList, LPCSTR product, LPCSTR company) {
  if (!m_sectionReady) {
    InitializeCriticalSection(&m_section);
    m_sectionReady = true;
  }
  return CStillsWnd::Create(2, "Stills Receiver", sharedList, product, company);
}

int CStillRemoteWnd::GrabShownStill(LPARAM where) {
  const int code = CStillsWnd::GrabStill(where, vfx::kShownStillBytes, 0);
  if (code != 0) VfxTrace(cfx::kTraceError, "GrabFrame failed, err = %s\n", cfx::VfxErrorName(code));
  return code;
}

int CStillRemoteWnd::StartStillPlaying(LPARAM channel) {
  return StartPlayingWithFormat(cfx::Fourcc("H263"), vfx::kStillWidth, vfx::kStillHeight, 0, 1, 0, cfx::Fourcc("H263"),
                                channel, -1);
}

// The remote object is kept as a token and looked up on each use, because it can be destroyed
// during the waits in StartReceiving and StopReceiving.
CRemoteWnd* CStillRemoteWnd::Remote() const { return Resolve<CRemoteWnd>(m_remoteToken); }

// Undoes a failed start in reverse order, by the bits in m_done: stop the stills, return the
// window, restart the live picture. If the window was yielded but not attached here, the remote
// object itself is named as the source, since this object does not hold it. A null remote leaves
// just the stop to do.
void CStillRemoteWnd::Rollback(CRemoteWnd* remote, HWND window) {
  if ((m_done & kPlayingHere) != 0) StopPlaying();
  if ((m_done & kYielded) != 0 && remote != nullptr) {
    const bool here = (m_done & kAttachedHere) != 0;
    if (here) YieldDriverHandle();
    remote->AttachDriverHandle(here ? static_cast<CVideoBase*>(this) : remote, window, m_rect.right, m_rect.bottom,
                               m_formerParent);
    PutBack(window, m_rect, m_formerParent);
  }
  if ((m_done & kRemoteStopped) != 0 && remote != nullptr) {
    // As the remote object played before: its size, layouts and flags (its stop kept them).
    const bool known = remote->LastWidth() != 0 && remote->LastHeight() != 0;
    remote->StartReceiving(m_channel, known ? remote->LastWidth() : 176, known ? remote->LastHeight() : 144,
                           known ? remote->LastFourCC() : cfx::Fourcc("H263"),
                           known ? remote->PlayFourCC() : cfx::Fourcc("H263"), remote->PlayFlags());
  }
}

int CStillRemoteWnd::StartReceiving(CRemoteWnd* remote, LPARAM channel, HWND window, LPARAM value, CFourCC, LPARAM,
                                    LPARAM, HWND parent) {
  if (InState(vfx::kReceivingStills)) return 0;
  m_remoteToken = remote != nullptr ? remote->Token() : 0;
  m_channel = channel;
  m_value = value;
  m_done = 0;
  SetWindow(window);
  if (remote == nullptr) return VFX_ERR_STILL_YIELD_FAILED;
  int code = remote->StopPlaying();
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StartReceiving - StopPlaying failed\n");
    Rollback(remote, nullptr);
    return code;
  }
  m_done |= kRemoteStopped;
  Sleep(500);
  // The remote object may have gone while this thread waited.
  remote = Remote();
  HWND taken = remote != nullptr ? remote->YieldDriverHandle() : nullptr;
  if (taken == nullptr) {
    VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StartReceiving - YieldDriverHandle failed\n");
    Rollback(remote, nullptr);
    return VFX_ERR_STILL_YIELD_FAILED;
  }
  m_done |= kYielded;
  m_formerParent = GetParent(taken);
  // The place is taken before AttachDriverHandle resizes the window to still size, because m_rect
  // is what later restores the live picture's place.
  m_rect = PlaceInParent(taken, m_formerParent);
  code = AttachDriverHandle(remote, taken, vfx::kStillWidth, vfx::kStillHeight, parent);
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StartReceiving - AttachDriverHandle failed\n");
    Rollback(remote, taken);
    return code;
  }
  m_done |= kAttachedHere;
  code = StartStillPlaying(channel);
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StartReceiving - StartPlaying failed\n");
    Rollback(remote, taken);
    return code;
  }
  m_done |= kPlayingHere;
  SetState(vfx::kReceivingStills);
  return 0;
}

int CStillRemoteWnd::StopReceiving(BOOL skipShutdown) {
  if (!m_sectionReady) return 0;
  EnterCriticalSection(&m_section);
  // Testing and setting the bit under one lock lets a single caller through when two threads stop
  // at once; the other returns 0 without waiting for the stop to finish. The lock covers just the
  // flag, so from here on the call that got through has to clear kStopInProgress on each way out.
  const bool busy = InState(vfx::kStopInProgress);
  if (!busy) SetState(vfx::kStopInProgress);
  LeaveCriticalSection(&m_section);
  if (busy) return 0;
  if (!InState(vfx::kReceivingStills)) {
    ClearState(vfx::kStopInProgress);
    return 0;
  }
  DWORD done = 0;
  HWND window = CaptureWindow();
  CRemoteWnd* remote = Remote();
  int code = 0;
  if (!skipShutdown && ShutdownStillReceiver(-1, -1) != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StopReceiving - ZQV_CNTL_STILL_SHUTDOWN_RECEIVER failed\n");
    code = VFX_ERR_STILL_CONTROL_ZQV;
  }
  if (code == 0) {
    code = StopPlaying();
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StopReceiving - StopPlaying failed\n");
    } else {
      done |= kPlayingStoppedHere;
    }
  }
  if (code == 0) {
    Sleep(500);
    remote = Remote();
    if (YieldDriverHandle() == nullptr) {
      VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StopReceiving - YieldDriverHandle failed\n");
      code = VFX_ERR_STILL_YIELD_FAILED;
    } else {
      done |= kHandedBack;
    }
  }
  if (code == 0) {
    code = remote != nullptr ? remote->AttachDriverHandle(this, window, m_rect.right, m_rect.bottom, m_formerParent)
                             : VFX_ERR_STILL_YIELD_FAILED;
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StopReceiving - AttachDriverHandle failed\n");
    } else {
      done |= kAttachedThere;
      PutBack(window, m_rect, m_formerParent);
    }
  }
  if (code == 0) {
    code = remote->StartReceiving(m_channel, remote->LastWidth(), remote->LastHeight(), remote->LastFourCC(),
                                  remote->PlayFourCC(), remote->PlayFlags());
    if (code != 0) VfxTrace(cfx::kTraceError, "VFX:CStillRemoteWnd::StopReceiving - StartPlaying failed\n");
  }
  if (code == 0) {
    ClearState(vfx::kReceivingStills | vfx::kStopInProgress);
    return 0;
  }
  if ((done & kHandedBack) != 0) {
    // A failed start leaves the remote object not playing, so it yields at once.
    if ((done & kAttachedThere) != 0 && remote != nullptr) remote->YieldDriverHandle();
    CVideoBase* source = (done & kAttachedThere) != 0 && remote != nullptr ? static_cast<CVideoBase*>(remote) : this;
    AttachDriverHandle(source, window, m_rect.right, m_rect.bottom, ParentWindow());
    PutBack(window, m_rect, ParentWindow());
  }
  if ((done & kPlayingStoppedHere) != 0) StartStillPlaying(m_channel);
  // kReceivingStills stays set after a failure, so StopReceiving can be called again.
  ClearState(vfx::kStopInProgress);
  return code;
}

int CStillRemoteWnd::AbortReceiving(LPARAM a, LPARAM b) {
  return Control(ZQV_CNTL_STILL_ABORT_RECEIVING, 0, 1, a, b) != 0 ? VFX_ERR_STILL_CONTROL_ZQV : 0;
}

// ---- CStillNotifyWnd ----

bool CStillNotifyWnd::Create() {
  if (m_window != nullptr) return true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = &CStillNotifyWnd::Procedure;
  wc.lpszClassName = kNotifyClass;
  RegisterClassA(&wc);  // a second registration fails harmlessly
  // A hidden top-level window is the desktop's child, of no size.
  m_window = CreateWindowExA(0, kNotifyClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return m_window != nullptr;
}

void CStillNotifyWnd::Destroy() {
  if (m_window != nullptr && IsWindow(m_window)) DestroyWindow(m_window);
  m_window = nullptr;
}

LRESULT CStillNotifyWnd::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The three private messages carry the object's token in lParam, and the two recovery ones the
  // sequence number of the failed step in wParam. Were a failure at step 4 followed by a new
  // start, the sequence would be 5 and the message for 4 dropped.
  if (message == vfx::kRecoverPreview || message == vfx::kReturnToLiveVideo || message == vfx::kSnapshotArrived) {
    // The object is named by its token: one destroyed meanwhile is not called.
    auto* object = Resolve<CStillLocalWnd>(cfx::ParamToken(static_cast<uintptr_t>(lParam)));
    if (object == nullptr) return 0;
    if (message == vfx::kRecoverPreview || message == vfx::kReturnToLiveVideo) {
      // Only while nothing was started or stopped since it was posted: a later session or a stop that
      // succeeded is not undone.
      if (!object->IsLatestStep(static_cast<DWORD>(wParam))) return 0;
      if (message == vfx::kRecoverPreview) {
        object->RecoverPreview();
      } else {
        object->ReturnToLiveVideo();
      }
    } else {
      object->TakeArrivedSnapshots();
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ---- CStillLocalWnd ----

CStillLocalWnd::~CStillLocalWnd() {
  // The window goes first, so no posted message can start adding pictures during the cleanup.
  // Pictures still waiting in m_arrived belong to no list and have to be freed here; after Destroy
  // the vector is empty and the loop does nothing.
  m_notify.Destroy();
  std::lock_guard lock(m_arrivedLock);
  for (VfxSnapshotNode* node : m_arrived) FreeNode(node);
  m_arrived.clear();
}

int CStillLocalWnd::Destroy() {
  m_notify.Destroy();
  {
    std::lock_guard lock(m_arrivedLock);
    for (VfxSnapshotNode* node : m_arrived) FreeNode(node);
    m_arrived.clear();
  }
  return CStillsWnd::Destroy();
}

int CStillLocalWnd::IsSending() { return InState(vfx::kSendingToo) ? 1 : 0; }

int CStillLocalWnd::Create(CSnapshotList* sharedList, LPCSTR product, LPCSTR company) {
  if (!m_notify.Create()) VfxTrace(cfx::kTraceInfo, "Unable to create the still notify window\n");
  return CStillsWnd::Create(1, "Stills Sender", sharedList, product, company);
}

int CStillLocalWnd::AppCallback(int code, LPARAM a, LPARAM b) {
  if (code != ZQV_CB_FOTREL_SNAPSHOT) return CVideoBase::AppCallback(code, a, b);
  // zqv.dll's thread: copy the picture now (its buffers are the camera's), add it on the UI thread.
  VfxSnapshotNode* node = nullptr;
  const auto* shot = reinterpret_cast<const VfxFotrelSnapshot*>(b);
  if (shot != nullptr && shot->header != nullptr && shot->bits != nullptr &&
      shot->headerLength >= sizeof(BITMAPINFOHEADER) && shot->headerLength <= kMaxSnapshotHeader) {
    BITMAPINFOHEADER given{};
    std::memcpy(&given, shot->header, sizeof given);
    const DWORD* snap = HwSettings().video[VFX_VIDEO_SNAPSHOT];
    // The picture may take at most four bytes per pixel of the configured snapshot size, 640 * 480
    // * 4 = 1228800 for example. The product is made in 64 bits so that it does not wrap at 32
    // bits to a small limit.
    const uint64_t most = uint64_t{snap[VFX_VIDEO_WIDTH]} * snap[VFX_VIDEO_HEIGHT] * 4;
    if (given.biSizeImage != 0 && given.biSizeImage <= most && SnapshotHeaderHolds(given, shot->headerLength)) {
      node = new (std::nothrow) VfxSnapshotNode;
      if (node == nullptr) {
        VfxTrace(cfx::kTraceInfo, "Unable to allocate Node\n");
      } else {
        // Room for a whole colour table whatever was given, as the album's readers expect of a node.
        node->header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, kMaxSnapshotHeader));
        node->bits = node->header != nullptr ? std::malloc(given.biSizeImage) : nullptr;
        if (node->header == nullptr || node->bits == nullptr) {
          VfxTrace(cfx::kTraceInfo, node->header == nullptr ? "Unable to allocate BITMAPINFOHEADER\n"
                                                            : "Unable to allocate snapshot buffer\n");
          FreeNode(node);
          node = nullptr;
        } else {
          std::memcpy(node->header, shot->header, shot->headerLength);
          std::memcpy(node->bits, shot->bits, given.biSizeImage);
        }
      }
    }
  }
  // Refused, unallocated and undeliverable pictures all end here; the event still goes out, with 0
  // for no position.
  if (node == nullptr || m_notify.Window() == nullptr) {
    FreeNode(node);
    PostEvent(ZQV_CB_FOTREL_SNAPSHOT, 0);
    return 0;
  }
  {
    std::lock_guard lock(m_arrivedLock);
    // Queued before the message is posted, so the UI thread finds it. One message is posted per
    // picture, but the first handled takes all that wait and later ones find the queue empty.
    m_arrived.push_back(node);
  }
  PostMessageA(m_notify.Window(), vfx::kSnapshotArrived, 0, cfx::TokenParam(Token()));
  return 0;
}

void CStillLocalWnd::TakeArrivedSnapshots() {
  std::vector<VfxSnapshotNode*> arrived;
  {
    std::lock_guard lock(m_arrivedLock);
    // Swapping under the lock empties the queue in one step; adding to the list and posting events
    // then run without holding up zqv.dll's thread.
    arrived.swap(m_arrived);
  }
  for (VfxSnapshotNode* node : arrived) {
    if (ListInUse() == nullptr) {
      FreeNode(node);
      PostEvent(ZQV_CB_FOTREL_SNAPSHOT, 0);
      continue;
    }
    PostEvent(ZQV_CB_FOTREL_SNAPSHOT, static_cast<LPARAM>(Append(node)));
  }
}

int CStillLocalWnd::GrabStill(LPARAM where) {
  const int mode = HwSettings().video[VFX_VIDEO_SNAPSHOT][VFX_VIDEO_PRE_FORMAT] == 0 ? 2 : 0;
  const int code = CStillsWnd::GrabStill(where, 0, mode);
  if (code != 0) VfxTrace(cfx::kTraceError, "GrabFrame failed, err = %s\n", cfx::VfxErrorName(code));
  return code;
}

CLocalWnd* CStillLocalWnd::Local() const { return Resolve<CLocalWnd>(m_localToken); }

int CStillLocalWnd::StartStillCapture(DWORD flags) {
  if (!InState(vfx::kCreatedToo)) {
    VfxTrace(cfx::kTraceInfo, "Not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  const VfxCaptureHwSettings& s = HwSettings();
  const DWORD* snap = s.video[VFX_VIDEO_SNAPSHOT];
  SetOverlay(snap[VFX_VIDEO_DRIVER_OVERLAY]);
  if (s.streaming == 0) flags |= vfx::kPlayPreview;
  if (s.upsideDown != 0) flags |= 0x4000;
  if (s.hwSnapshot == VFX_HW_SNAPSHOT_FOTREL) flags |= 0x8000;
  if (Overlay() != 0) flags |= 0x8;
  if (CaptureWindow() != nullptr) {
    const int code = SetCapturePeriod(snap[VFX_VIDEO_CAPTUREPERIOD]);
    if (code != 0) return code;
    flags = TryOverlay(flags);
  }
  int code = PrepareCaptureFormat(static_cast<int>(snap[VFX_VIDEO_WIDTH]), static_cast<int>(snap[VFX_VIDEO_HEIGHT]));
  if (code == 0) code = ApplyCaptureFormat();
  if (code != 0) return code;
  // The capture runs without a channel; sending the stills is started apart by StartStillSending.
  // When playing fails, the format prepared above is released again.
  code = CVideoBase::StartPlaying(flags | 3, 0, cfx::Fourcc("H263"), vfx::kNoChannel);
  if (code != 0) FreeFormat();
  return code;
}

int CStillLocalWnd::StartStillSending(LPARAM channel) {
  // With H263+ on and the camera upside down the flags come to 0x5 | 0x40 | 0x4000 = 0x4045.
  DWORD flags = 5;
  if (H263Plus() != 0) flags |= 0x40;
  if (HwSettings().upsideDown != 0) flags |= 0x4000;
  return StartSending(cfx::Fourcc("H263"), flags, 0, 0, 0, cfx::Fourcc("H263"), 0, channel, vfx::kStillWidth,
                      vfx::kStillHeight);
}

int CStillLocalWnd::AbortSending() {
  if (StopStill() != 0) VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::AbortSending - StopStill failed\n");
  if (Control(ZQV_CNTL_STILL_ABORT_SENDING, 0, 1, -1, -1) != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::AbortSending - ZQV_CNTL_STILL_ABORT_SENDING failed\n");
    return VFX_ERR_STILL_CONTROL_ZQV;
  }
  return 0;
}

int CStillLocalWnd::FailStart(int code) {
  VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StartPreview FAILED, attempting to return to live video mode\n");
  // The way back is posted, not run here, so the caller gets the error first and the undoing
  // follows from the message loop. Until then m_done has to keep its bits, and m_sequence lets the
  // message be dropped if another start or stop came in between.
  PostMessageA(m_notify.Window(), vfx::kReturnToLiveVideo, m_sequence, cfx::TokenParam(Token()));
  return code;
}

int CStillLocalWnd::StartPreview(CLocalWnd* local, LPARAM sendChannel, HWND window, LPARAM value, CFourCC, LPARAM,
                                 LPARAM, HWND parent) {
  // A redundant start leaves the running session's source and rollback state to its stop.
  if (InState(vfx::kPreviewing)) return 0;
  ++m_sequence;
  m_localToken = local != nullptr ? local->Token() : 0;
  m_sendChannel = sendChannel;
  m_value = value;
  m_done = 0;
  SetWindow(window);
  if (local == nullptr) return VFX_ERR_STILL_YIELD_FAILED;
  m_localWasSending = local->IsSendingNow();
  if (m_localWasSending) {
    DWORD major = 0;
    DWORD minor = 0;
    Control(ZQV_CNTL_GET_REM_VELOR_VERSION, reinterpret_cast<LPARAM>(&major), reinterpret_cast<LPARAM>(&minor), 0, 0);
    m_remoteMajor = major;
    // Read while live sending still runs; the same rate is set on the stills sending here and on
    // the live sending again in StopPreview.
    local->Control(ZQV_CNTL_GET_BITRATE, reinterpret_cast<LPARAM>(&m_savedBitRate), 0, 0, 0);
    int code = local->StopSending();
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StartPreview - StopSending failed\n");
      return FailStart(code);
    }
    m_done |= kSendingStopped;
    code = local->QueryStillRemoteCameraBusy(-1, -1);
    if (code != 0) {
      VfxTrace(cfx::kTraceError,
               "VFX:CStillLocalWnd::StartPreview - ZQV_CNTL_STILL_QUERY,STILL_REMOTE_CAMERA_BUSY failed\n");
      return FailStart(code);
    }
    // Major version 1 gets a begin-session request besides the camera-busy notice. kBeginSent
    // makes ReturnToLiveVideo send the matching sender shutdown.
    if (m_remoteMajor == 1) {
      code = local->QueryStillBeginSession(-1, -1);
      if (code != 0) {
        VfxTrace(cfx::kTraceError,
                 "VFX:CStillLocalWnd::StartPreview - ZQV_CNTL_STILL_QUERY,STILL_BEGIN_SESSION failed\n");
        return FailStart(code);
      }
      m_done |= kBeginSent;
    }
  }
  const bool coded = local->CodedWidth() != 0 && local->CodedHeight() != 0;
  // The size for restarting live video is the coded one, else the capture format's, else 176 x
  // 144. It is read before the object is stopped and loses its window.
  m_keptWidth = coded ? local->CodedWidth() : local->Format() != nullptr ? local->Format()->biWidth : 176;
  m_keptHeight = coded ? local->CodedHeight() : local->Format() != nullptr ? local->Format()->biHeight : 144;
  m_keptFlags = local->PlayFlags();
  int code = local->StopPlaying();
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillsWnd::StartPreview - StopPlaying failed\n");
    return FailStart(code);
  }
  m_done |= kRemoteStopped;
  Sleep(500);
  local = Local();
  HWND taken = local != nullptr ? local->YieldDriverHandle() : nullptr;
  if (taken == nullptr) {
    VfxTrace(cfx::kTraceError, "VFX:CStillsWnd::StartPreview - YieldDriverHandle failed\n");
    return FailStart(VFX_ERR_STILL_YIELD_FAILED);
  }
  m_done |= kYielded;
  m_formerParent = GetParent(taken);
  m_rect = PlaceInParent(taken, m_formerParent);
  code = AttachDriverHandle(local, taken, vfx::kStillWidth, vfx::kStillHeight, parent);
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillsWnd::StartPreview - AttachDriverHandle failed\n");
    // Not held here: the window goes back to its owner by the yielded path.
    MutableCaptureWindow() = taken;
    return FailStart(code);
  }
  m_done |= kAttachedHere;
  code = StartStillCapture(0);
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillsWnd::StartPreview - StartPlaying failed\n");
    return FailStart(code);
  }
  m_done |= kPlayingHere;
  if (m_localWasSending) {
    code = StartStillSending(m_sendChannel);
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CStillsWnd::StartPreview - StartSending failed\n");
      return FailStart(code);
    }
    m_done |= kSendingHere;
    Control(ZQV_CNTL_SET_BITRATE, static_cast<LPARAM>(m_savedBitRate), 0, 0, 0);
  }
  // Set after the last step that can fail, so a failed start is not taken for a running session
  // and StopPreview leaves it to ReturnToLiveVideo.
  SetState(vfx::kPreviewing);
  return 0;
}

// Reached when the window was yielded, whether or not it was attached here. If the attach had
// failed, StartPreview stored the handle in this object, and the live object is named as the
// source because this one has nothing to yield.
void CStillLocalWnd::GiveWindowBack(CLocalWnd* local) {
  HWND window = CaptureWindow();
  const bool here = (m_done & kAttachedHere) != 0;
  if (here) YieldDriverHandle();
  if (local != nullptr && window != nullptr) {
    local->AttachDriverHandle(here ? static_cast<CVideoBase*>(this) : local, window, m_rect.right, m_rect.bottom,
                              m_formerParent);
    PutBack(window, m_rect, m_formerParent);
  }
  // Without this, Destroy would find the handle in CaptureWindow and destroy a window that belongs
  // to the live object again.
  MutableCaptureWindow() = nullptr;
}

// Undoes as much of a failed start as m_done records. A capture failure while sending to a major
// version 2 remote leaves 0x10 | 0x1 | 0x2 | 0x4 = 0x17: nothing here is stopped, the window goes
// back, live video plays and sending resumes. Clearing m_done at the end keeps the same steps from
// being undone twice.
void CStillLocalWnd::ReturnToLiveVideo() {
  CLocalWnd* local = Local();
  if (local == nullptr) return;
  if ((m_done & kBeginSent) != 0) local->ShutdownStillSender(-1, -1);
  local->QueryStillRemoteVideoResuming(-1, -1);
  if ((m_done & kSendingHere) != 0) StopSending();
  if ((m_done & kPlayingHere) != 0) StopPlaying();
  if ((m_done & kYielded) != 0) GiveWindowBack(local);
  bool playing = local->IsPlayingNow();
  if ((m_done & kRemoteStopped) != 0) {
    playing = local->StartPlaying(m_keptWidth, m_keptHeight, m_keptFlags, "", nullptr, nullptr, cfx::Fourcc("H263"),
                                  140) == 0;
  }
  // Sending comes back whenever it was stopped and the camera plays again, even when the failure came
  // before its picture was stopped.
  if (playing && (m_done & kSendingStopped) != 0) {
    local->StartSendingVideo(m_sendChannel, local->SendFlags(), cfx::Fourcc("H263"), cfx::Fourcc("H263"));
  }
  m_done = 0;
}

int CStillLocalWnd::FailStop(int code) {
  VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview FAILED, attempting to return to preview mode\n");
  // Posted like the message in FailStart, but leading back to the preview. kPreviewing stays set,
  // so the stop can be tried again.
  PostMessageA(m_notify.Window(), vfx::kRecoverPreview, m_sequence, cfx::TokenParam(Token()));
  return code;
}

void CStillLocalWnd::TakeWindowBack(CLocalWnd* local) {
  if (local == nullptr || (m_done & kAttachedThere) == 0) return;
  HWND window = local->YieldDriverHandle();
  if (window == nullptr) return;
  AttachDriverHandle(local, window, vfx::kStillWidth, vfx::kStillHeight, ParentWindow());
  PutBack(window, m_rect, ParentWindow());
}

int CStillLocalWnd::StopPreview(LPARAM, BOOL keepPreview) {
  if (!InState(vfx::kPreviewing)) return 0;
  ++m_sequence;
  m_done = 0;
  CLocalWnd* local = Local();
  if (m_localWasSending) {
    DWORD major = 0;
    DWORD minor = 0;
    Control(ZQV_CNTL_GET_REM_VELOR_VERSION, reinterpret_cast<LPARAM>(&major), reinterpret_cast<LPARAM>(&minor), 0, 0);
    m_remoteMajor = major;
    const int code = StopSending();
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - StopSending failed\n");
      return FailStop(code);
    }
    m_done |= kSendingStoppedHere;
  }
  HWND window = CaptureWindow();
  int code = StopPlaying();
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - StopPlaying failed\n");
    return FailStop(code);
  }
  m_done |= kPlayingStoppedHere;
  Sleep(1000);
  local = Local();
  if (YieldDriverHandle() == nullptr) {
    VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - YieldDriverHandle failed\n");
    return FailStop(VFX_ERR_STILL_YIELD_FAILED);
  }
  // A live object gone during the wait becomes an error here, so past the check below local is not
  // null.
  code = local != nullptr ? local->AttachDriverHandle(this, window, m_rect.right, m_rect.bottom, m_formerParent)
                          : VFX_ERR_STILL_YIELD_FAILED;
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - AttachDriverHandle failed\n");
    // The window is still this object's to give back.
    AttachDriverHandle(this, window, vfx::kStillWidth, vfx::kStillHeight, ParentWindow());
    return FailStop(code);
  }
  m_done |= kAttachedThere;
  PutBack(window, m_rect, m_formerParent);
  // A live picture that fails to restart does not fail the stop: after a second's wait the rest
  // goes on, and the unset kRestartedThere keeps RecoverPreview from stopping it.
  if (local->StartPlaying(m_keptWidth, m_keptHeight, m_keptFlags, "", nullptr, nullptr, cfx::Fourcc("H263"), 140) !=
      0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - StartPlaying failed\n");
    Sleep(1000);
  } else {
    m_done |= kRestartedThere;
  }
  // A non-zero keepPreview still ends the stills session; what it leaves out is restarting live
  // sending and the notices to the remote side.
  if (!m_localWasSending || keepPreview) {
    ClearState(vfx::kPreviewing);
    return 0;
  }
  // Major version 1 is sent the sender shutdown before live sending restarts, versions from 2 on
  // the video-resuming notice after it. If the version query left 0, neither is sent.
  if (m_remoteMajor == 1) {
    code = local->ShutdownStillSender(-1, -1);
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - ZQV_CNTL_STILL_SHUTDOWN_SENDER failed\n");
      return FailStop(code);
    }
    m_done |= kSenderShutDown;
  }
  code = local->StartSendingVideo(m_sendChannel, local->SendFlags(), cfx::Fourcc("H263"), cfx::Fourcc("H263"));
  if (code != 0) {
    VfxTrace(cfx::kTraceError, "VFX:CStillLocalWnd::StopPreview - StartSending failed\n");
    return FailStop(code);
  }
  m_done |= kSendingRestartedThere;
  local->Control(ZQV_CNTL_SET_BITRATE, static_cast<LPARAM>(m_savedBitRate), 0, 0, 0);
  if (m_remoteMajor >= 2) {
    code = local->QueryStillRemoteVideoResuming(-1, -1);
    if (code != 0) {
      VfxTrace(cfx::kTraceError,
               "VFX:CStillLocalWnd::StopPreview - ZQV_CNTL_STILL_QUERY,STILL_REMOTE_VIDEO_RESUMING failed\n");
      return FailStop(code);
    }
  }
  ClearState(vfx::kPreviewing);
  return 0;
}

int CStillLocalWnd::StopPreviewKeeping(BOOL keepPreview) { return StopPreview(0, keepPreview); }

// Reverses a failed stop: live sending, then the live picture, then the window, before capture and
// stills sending restart. After a failed attach m_done is 0x1000 | 0x800 = 0x1800 if stills were
// being sent, so just the last two run. A sender that was shut down gets its session begun again.
void CStillLocalWnd::RecoverPreview() {
  CLocalWnd* local = Local();
  if (local != nullptr) {
    if ((m_done & kSendingRestartedThere) != 0) local->StopSending();
    if ((m_done & kRestartedThere) != 0) local->StopPlaying();
    TakeWindowBack(local);
  }
  if ((m_done & kPlayingStoppedHere) != 0) StartStillCapture(0);
  if ((m_done & kSendingStoppedHere) != 0) StartStillSending(m_sendChannel);
  if ((m_done & kSenderShutDown) != 0) QueryStillBeginSession(-1, -1);
  m_done = 0;
}
