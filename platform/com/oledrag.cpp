/*
 * Carries drags from a source to the drop target under the pointer, within a thread or across
 * threads and processes. DoDragDrop polls the pointer and moves a TargetLink from window to
 * window; the link calls a target of its own thread directly and otherwise sends records to the
 * broker window named on the top-level window. The broker gathers the data, rebuilds a data object
 * and calls the targets on its own thread. Registrations are shared by the process under one lock,
 * while broker and served drag belong to a thread. The rest packs and reads the dropped data and
 * file lists.
 */
#include "com/oledrag.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/codepage.h"
#include "com/oledrag_record.h"
#include "kernel/process.h"
#include "kernel/threads.h"
#include "user/hiddenwnd.h"
#include "user/remote.h"
#include "user/userconst.h"
#include "user/userinput.h"

const IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID& IEnumFORMATETC::kIid = IID_IEnumFORMATETC;
const IID& IDataObject::kIid = IID_IDataObject;
const IID& IDropSource::kIid = IID_IDropSource;
const IID& IDropTarget::kIid = IID_IDropTarget;

namespace {

using qz::com::DragOp;
using qz::com::DragRecord;

// The mark of a registered window, and the session-wide mark of the top-level window above it: the
// broker window of the thread that registered it, which other processes send their drags to.
constexpr char kTargetProperty[] = "OleDropTargetInterface";
constexpr char kBrokerProperty[] = "QzOleDropBroker";
constexpr char kBrokerClass[] = "QzOleDropBroker";
constexpr char kLoopClass[] = "QzOleDragLoop";
constexpr UINT kRemoteTimeoutMs = 5000;
constexpr DWORD kPollMs = 20;
// The answer of a broker for a window that is not (or no longer) registered.
constexpr LRESULT kNoTarget = 0x80000000;

// Empty data still gets a one-byte block, so a null result means only that the allocation failed.
// The caller owns the block.
HGLOBAL BlockOf(const std::vector<uint8_t>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
  if (!block) return nullptr;
  if (!bytes.empty()) {
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

// Works on its own copy of the format list, so later changes to the data object do not disturb it.
// With two formats, Next(3) fills two entries, sets fetched to 2 and returns S_FALSE; a clone
// starts at the same position as the original.
class FormatEnum : public qz::com::Object<IEnumFORMATETC> {
 public:
  explicit FormatEnum(std::vector<CLIPFORMAT> formats, size_t at = 0) : formats_(std::move(formats)), at_(at) {}
  HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    for (; n < count && at_ < formats_.size(); ++n, ++at_) {
      out[n] = FORMATETC{formats_[at_], nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    at_ = std::min(formats_.size(), at_ + count);
    return at_ < formats_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = new FormatEnum(formats_, at_);
    return S_OK;
  }

 private:
  std::vector<CLIPFORMAT> formats_;
  size_t at_;
};

// Global-memory formats kept as bytes; each GetData gives the caller a block of its own.
class DataObject : public qz::com::Object<IDataObject> {
 public:
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    const auto* bytes = Find(*format);
    if (!bytes) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->pUnkForRelease = nullptr;
    medium->hGlobal = BlockOf(*bytes);
    return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    return Find(*format) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  // Stores a copy of the block's bytes. The medium is released only on success and when `release`
  // is set; after an error it is still the caller's.
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    if (!format || !medium) return E_INVALIDARG;
    if (format->tymed != TYMED_HGLOBAL || medium->tymed != TYMED_HGLOBAL || !medium->hGlobal) return DV_E_TYMED;
    const SIZE_T size = GlobalSize(medium->hGlobal);
    const void* p = GlobalLock(medium->hGlobal);
    if (!p && size) return E_INVALIDARG;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
    GlobalUnlock(medium->hGlobal);
    Set(format->cfFormat, std::move(bytes));
    if (release) ReleaseStgMedium(medium);
    return S_OK;
  }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<CLIPFORMAT> formats;
    for (const auto& f : formats_) formats.push_back(f.first);
    *out = new FormatEnum(std::move(formats));
    return S_OK;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IUnknown**) override { return OLE_E_ADVISENOTSUPPORTED; }

  // Keeps one entry per format: a repeated format replaces the bytes in place, so the order that
  // EnumFormatEtc reports is that of first insertion.
  void Set(CLIPFORMAT format, std::vector<uint8_t> bytes) {
    for (auto& f : formats_) {
      if (f.first == format) {
        f.second = std::move(bytes);
        return;
      }
    }
    formats_.emplace_back(format, std::move(bytes));
  }

 private:
  // The request's tymed is a mask, so global memory may be one of several media asked for. An
  // aspect of 0 is taken as content.
  const std::vector<uint8_t>* Find(const FORMATETC& f) const {
    if (!(f.tymed & TYMED_HGLOBAL) || (f.dwAspect != 0 && f.dwAspect != DVASPECT_CONTENT)) return nullptr;
    for (const auto& entry : formats_) {
      if (entry.first == f.cfFormat) return &entry.second;
    }
    return nullptr;
  }
  std::vector<std::pair<CLIPFORMAT, std::vector<uint8_t>>> formats_;
};

// ---- Registered windows, and the broker that serves drags from other threads and processes.

struct Registration {
  IDropTarget* target = nullptr;
  DWORD thread = 0;
};

// The lock and the map are allocated and never deleted, so they stay usable while static objects
// are destroyed at exit.
std::mutex& RegistryLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<HWND, Registration>& Registered() {
  static auto* map = new std::map<HWND, Registration>;
  return *map;
}

// The local target registered for `hwnd` on the calling thread, with a reference; null otherwise.
IDropTarget* LocalTarget(HWND hwnd) {
  std::lock_guard lock(RegistryLock());
  const auto it = Registered().find(hwnd);
  if (it == Registered().end() || it->second.thread != GetCurrentThreadId() || !IsWindow(hwnd)) return nullptr;
  // The reference is taken while the lock is held, so a revocation right after cannot destroy the
  // target the caller is about to use.
  it->second.target->AddRef();
  return it->second.target;
}

// Registration puts the broker's mark on the window this returns and a source looks for it there,
// so both sides must climb in the same way.
HWND RootOf(HWND hwnd) {
  HWND root = hwnd;
  for (HWND p = GetParent(root); p; p = GetParent(root)) root = p;
  return root;
}

// The window registered on this thread at `hwnd` or nearest above it, with a reference.
IDropTarget* LocalTargetAbove(HWND hwnd, HWND& registered) {
  for (HWND h = hwnd; h; h = GetParent(h)) {
    if (IDropTarget* t = LocalTarget(h)) {
      registered = h;
      return t;
    }
  }
  registered = nullptr;
  return nullptr;
}

// What a broker holds of the one drag it serves at a time.
struct BrokerDrag {
  uint32_t id = 0;
  std::vector<std::pair<CLIPFORMAT, std::vector<uint8_t>>> pending;
  size_t pendingBytes = 0;
  IDataObject* data = nullptr;
  IDropTarget* target = nullptr;
  HWND window = nullptr;
  // Drops the references and the window but leaves the id and the gathered bytes. An Enter depends
  // on that: it ends the old drag first and then builds the new data object from `pending`.
  // Calling it twice does no harm, as the pointers are cleared.
  void End() {
    if (target) target->Release();
    if (data) data->Release();
    target = nullptr;
    data = nullptr;
    window = nullptr;
  }
};

// One broker per thread: a message sent to a window is handled on the window's own thread, which
// is where its targets have to be called.
thread_local HWND t_broker = nullptr;
thread_local BrokerDrag t_brokerDrag;

// Handles one record of a drag: Data records fill `pending`, Enter turns them into a data object,
// then Over, Leave or Drop act on it. The answer is the effect, 0 when there is nothing to report,
// or kNoTarget, upon which the source stops using this broker.
LRESULT ServeRecord(const DragRecord& r) {
  BrokerDrag& d = t_brokerDrag;
  if (r.op == DragOp::Data) {
    // A new drag id means the former drag is over, even if its Leave never came; its references
    // and bytes must not mix with the new ones.
    if (r.dragId != d.id) {
      d.End();
      d.pending.clear();
      d.pendingBytes = 0;
      d.id = r.dragId;
    }
    // Chunks arrive in order; anything else, or past the bounds, ends what was gathered.
    std::vector<uint8_t>* into = nullptr;
    for (auto& f : d.pending) {
      if (f.first == r.format) into = &f.second;
    }
    if (!into) {
      if (r.offset != 0 || d.pending.size() >= qz::com::kMaxDragFormats) return kNoTarget;
      d.pending.emplace_back(r.format, std::vector<uint8_t>());
      into = &d.pending.back().second;
    }
    // The offset must equal the bytes gathered so far for this format: after a first chunk of 100
    // bytes the next must say 100. The size bound counts all formats together.
    if (r.offset != into->size() || d.pendingBytes + r.bytes.size() > qz::com::kMaxDragData) return kNoTarget;
    into->insert(into->end(), r.bytes.begin(), r.bytes.end());
    d.pendingBytes += r.bytes.size();
    return 0;
  }
  // The drag is over the top-level window the source names; the registered window under the point,
  // inside it, is this process's to find.
  const HWND top = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.target));
  if (!IsWindow(top)) return kNoTarget;
  POINT screen{r.x, r.y};
  if (r.clientPoint) ClientToScreen(top, &screen);
  const POINTL point{screen.x, screen.y};
  HWND under = WindowFromPoint(screen);
  // The point may hit nothing, or a window of another top-level window lying in front. The search
  // then starts at the named window itself, so the drag does not stray to one the source did not
  // choose.
  if (!under || RootOf(under) != top) under = top;
  DWORD effect = r.okEffects;
  if (r.op == DragOp::Enter) {
    // A source that offers no usable format sends no Data records, so Enter can be the first
    // record with a new id. Bytes left from an earlier drag are cleared here, or they would end up
    // in this drag's data object.
    if (r.dragId != d.id) {
      d.End();
      d.pending.clear();
      d.pendingBytes = 0;
      d.id = r.dragId;
    }
    d.End();
    d.data = qz::com::CreateDataObject(d.pending);
    d.pending.clear();
    // Over, Leave and Drop count only for the drag that has entered; a late record of another drag
    // is refused.
    d.pendingBytes = 0;
  } else if (r.dragId != d.id || !d.data) {
    return kNoTarget;
  }
  if (r.op == DragOp::Leave) {
    if (d.target) d.target->DragLeave();
    d.End();
    return 0;
  }
  HWND registered = nullptr;
  IDropTarget* found = LocalTargetAbove(under, registered);
  if (registered != d.window || !found) {
    // Moved onto another registered window (or off every one) inside the top-level window.
    if (d.target) d.target->DragLeave();
    if (d.target) d.target->Release();
    // The reference from the search passes to `d.target`. When the window has not changed, the
    // drag already holds one and the extra reference is released below.
    d.target = found;
    d.window = registered;
    // No registered window is under the point. Answering 0 and not kNoTarget keeps the drag alive,
    // so it can still move onto a registered window inside the same top-level window; only a Drop
    // ends it.
    if (!d.target) return r.op == DragOp::Drop ? (d.End(), static_cast<LRESULT>(DROPEFFECT_NONE)) : 0;
    if (FAILED(d.target->DragEnter(d.data, r.keyState, point, &effect))) effect = DROPEFFECT_NONE;
    // Entering answers an Enter or Over by itself. A Drop that lands on a window not entered
    // before goes on, with the effect set back to what the source allows, so the target sees
    // DragEnter before Drop.
    if (r.op != DragOp::Drop) return static_cast<LRESULT>(effect & r.okEffects);
    effect = r.okEffects;
  } else if (found) {
    found->Release();
  }
  switch (r.op) {
    case DragOp::Enter:
    case DragOp::Over:
      if (FAILED(d.target->DragOver(r.keyState, point, &effect))) effect = DROPEFFECT_NONE;
      return static_cast<LRESULT>(effect & r.okEffects);
    case DragOp::Drop:
      if (FAILED(d.target->Drop(d.data, r.keyState, point, &effect))) effect = DROPEFFECT_NONE;
      d.End();
      return static_cast<LRESULT>(effect & r.okEffects);
    default:
      return kNoTarget;
  }
}

// Takes only WM_COPYDATA with the drag tag and a record that parses; other copied data gets
// kNoTarget and other messages get the default handling.
LRESULT BrokerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    DragRecord r;
    if (!cds || cds->dwData != qz::com::kDragRecordTag ||
        !qz::com::ParseDragRecord(static_cast<const uint8_t*>(cds->lpData), cds->cbData, r)) {
      return kNoTarget;
    }
    return ServeRecord(r);
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Made on the thread's first registration, and made again if the window has been destroyed since.
HWND Broker() {
  if (!t_broker || !IsWindow(t_broker)) {
    t_broker = CreateHiddenWindow(kBrokerClass, BrokerProc, "OLE drop broker", WS_POPUP, 0, 0, nullptr);
  }
  return t_broker;
}

// ---- The source's side: where the drag is, and the calls to the target there.

class TargetLink {
 public:
  ~TargetLink() { Reset(); }
  HWND window() const { return window_; }

  // The registered window at `hwnd` or nearest above it; false when none.
  bool Find(HWND hwnd) {
    Reset();
    for (HWND h = hwnd; h; h = GetParent(h)) {
      if ((local_ = LocalTarget(h))) {
        window_ = h;
        return true;
      }
    }
    // Another thread's or process's window: its top-level window names the broker that finds the
    // registered window under the point there.
    const HWND top = RootOf(hwnd);
    const HANDLE broker = GetPropA(top, kBrokerProperty);
    if (broker && IsWindow(reinterpret_cast<HWND>(broker))) {
      // For a broker this is the top-level window, not the registered one. Moves between
      // registered windows inside it therefore look like Over to the source, and the broker sends
      // the targets their leave and enter.
      window_ = top;
      broker_ = reinterpret_cast<HWND>(broker);
      return true;
    }
    return false;
  }
  void UseClientPoint() { clientPoint_ = true; }

  DWORD Enter(IDataObject* data, DWORD keyState, POINT pt, DWORD ok) {
    DWORD effect = ok;
    if (local_) {
      if (FAILED(local_->DragEnter(data, keyState, POINTL{pt.x, pt.y}, &effect))) effect = DROPEFFECT_NONE;
      return effect & ok;
    }
    static std::atomic<uint32_t> next{1};
    // The counter tells apart drags of one process and the process id, in the upper half, those of
    // different processes: the first drag of process 5 gets 1 ^ 0x50000 = 0x50001.
    id_ = next.fetch_add(1) ^ (GetCurrentProcessId() << 16);
    // The source's formats travel ahead of the enter, in records the broker gathers.
    size_t total = 0;
    for (CLIPFORMAT format : {CF_HDROP, static_cast<CLIPFORMAT>(CF_DIB)}) {
      std::vector<uint8_t> bytes;
      if (!qz::com::DataBytes(data, format, bytes)) continue;
      // A format that would break the common size bound is left out and the drag goes on with the
      // others.
      if (total + bytes.size() > qz::com::kMaxDragData) continue;
      total += bytes.size();
      size_t offset = 0;
      // The body runs at least once, so a format without bytes still sends one record and appears
      // in the rebuilt data object. Each send waits for its answer, which keeps the chunks in
      // order.
      do {
        const size_t n = std::min(bytes.size() - offset, qz::com::kMaxChunk);
        DragRecord r = Record(DragOp::Data, keyState, pt, ok);
        r.format = format;
        r.offset = static_cast<uint32_t>(offset);
        r.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(offset),
                       bytes.begin() + static_cast<ptrdiff_t>(offset + n));
        if (Send(r) == kNoTarget) return Lost();
        offset += n;
      } while (offset < bytes.size());
    }
    return Answer(Send(Record(DragOp::Enter, keyState, pt, ok)), ok);
  }
  DWORD Over(DWORD keyState, POINT pt, DWORD ok) {
    DWORD effect = ok;
    if (local_) {
      if (FAILED(local_->DragOver(keyState, POINTL{pt.x, pt.y}, &effect))) effect = DROPEFFECT_NONE;
      return effect & ok;
    }
    if (!broker_) return DROPEFFECT_NONE;
    return Answer(Send(Record(DragOp::Over, keyState, pt, ok)), ok);
  }
  // Also correct when nothing was found, as both branches are skipped. After it the link names no
  // window, and a new Find is needed.
  void Leave() {
    if (local_) local_->DragLeave();
    if (broker_) Send(Record(DragOp::Leave, 0, POINT{0, 0}, 0));
    Reset();
  }
  // Ends the link for a local target or an answering broker, so no Leave must follow: for the
  // target, Drop takes the place of DragLeave.
  DWORD Drop(IDataObject* data, DWORD keyState, POINT pt, DWORD ok) {
    DWORD effect = ok;
    if (local_) {
      if (FAILED(local_->Drop(data, keyState, POINTL{pt.x, pt.y}, &effect))) effect = DROPEFFECT_NONE;
      Reset();
      return effect & ok;
    }
    if (!broker_) return DROPEFFECT_NONE;
    effect = Answer(Send(Record(DragOp::Drop, keyState, pt, ok)), ok);
    Reset();
    return effect;
  }

 private:
  void Reset() {
    if (local_) local_->Release();
    local_ = nullptr;
    broker_ = nullptr;
    window_ = nullptr;
  }
  DWORD Lost() {
    // Only the broker is forgotten; `window_` stays. While the pointer remains on that window,
    // DoDragDrop calls Over, which answers no effect, and does not enter a failing broker anew at
    // each move.
    broker_ = nullptr;
    return DROPEFFECT_NONE;
  }
  DWORD Answer(LRESULT result, DWORD ok) {
    // Checked before the mask, which could turn kNoTarget into a plain refusal and leave the
    // broker in use.
    if (result == kNoTarget) return Lost();
    return static_cast<DWORD>(result) & ok;
  }
  DragRecord Record(DragOp op, DWORD keyState, POINT pt, DWORD ok) const {
    DragRecord r;
    r.op = op;
    r.dragId = id_;
    r.target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window_));
    r.x = pt.x;
    r.y = pt.y;
    r.keyState = keyState;
    r.okEffects = ok;
    r.clientPoint = clientPoint_;
    return r;
  }
  LRESULT Send(const DragRecord& r) {
    if (!broker_) return kNoTarget;
    std::vector<uint8_t> bytes = qz::com::EncodeDragRecord(r);
    COPYDATASTRUCT cds{qz::com::kDragRecordTag, static_cast<DWORD>(bytes.size()), bytes.data()};
    DWORD_PTR result = kNoTarget;
    // The send waits until the broker has answered, so the record's bytes may live in this
    // function. A hung broker or one that takes longer than 5 seconds counts as no target, which
    // keeps the source's loop from being stuck.
    if (!SendMessageTimeoutA(broker_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                             kRemoteTimeoutMs, &result)) {
      return kNoTarget;
    }
    return static_cast<LRESULT>(result);
  }

  HWND window_ = nullptr;
  IDropTarget* local_ = nullptr;
  HWND broker_ = nullptr;
  uint32_t id_ = 0;
  bool clientPoint_ = false;
};

// The window under the pointer in the session: this process's own as WindowFromPoint finds them, or
// another process's top-level window by the place the session's table records for it, whichever lies
// higher in the z-order.
HWND SessionWindowFromPoint(POINT pt) {
  const HWND local = WindowFromPoint(pt);
  HWND localTop = local;
  // Climbs from a child window to its top-level window, which is what the session's list holds.
  // The depth limit ends the climb after 64 steps.
  for (int depth = 0; localTop && (GetWindowLongA(localTop, GWL_STYLE) & WS_CHILD) && depth < 64; ++depth)
    localTop = GetParent(localTop);
  for (HWND h : qz::user::SessionTopLevel()) {
    // Reaching this process's own window first means no other process's window in front of it
    // covers the point.
    if (h == localTop) return local;
    qz::session::TopLevelInfo info;
    if (!qz::user::RemoteTopLevel(h, info) || !(info.style & WS_VISIBLE) || (info.style & WS_MINIMIZE)) continue;
    // Right and bottom are exclusive: a window from 100 to 200 covers x = 100 to 199, so adjoining
    // windows do not both claim a pixel.
    if (pt.x >= info.left && pt.x < info.right && pt.y >= info.top && pt.y < info.bottom) return h;
  }
  return local;
}

// A negative GetAsyncKeyState means the key is down now. The state of the thread's queue would not
// do, as input may go to other threads during a drag.
DWORD KeyState() {
  DWORD state = 0;
  if (GetAsyncKeyState(VK_LBUTTON) < 0) state |= MK_LBUTTON;
  if (GetAsyncKeyState(VK_RBUTTON) < 0) state |= MK_RBUTTON;
  if (GetAsyncKeyState(VK_MBUTTON) < 0) state |= MK_MBUTTON;
  if (GetAsyncKeyState(VK_CONTROL) < 0) state |= MK_CONTROL;
  if (GetAsyncKeyState(VK_SHIFT) < 0) state |= MK_SHIFT;
  return state;
}

LRESULT LoopProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool IsPointerOrKey(UINT msg) {
  return (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST);
}

}  // namespace

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // With pUnkForRelease set, the storage belongs to that object and must not be freed here as
  // well. Clearing the medium at the end makes a repeated call do nothing.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  }
  *medium = STGMEDIUM{};
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  // The window must belong to the calling thread, since LocalTarget and this thread's broker will
  // look for its target only here.
  if (!IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
    return DRAGDROP_E_INVALIDHWND;
  }
  if (!qz::com::ComInitializedOnThisThread()) return E_OUTOFMEMORY;
  const HWND broker = Broker();
  if (!broker) return E_OUTOFMEMORY;
  {
    std::lock_guard lock(RegistryLock());
    auto& map = Registered();
    // Windows that are gone leave their registrations: drop them, and their references.
    for (auto it = map.begin(); it != map.end();) {
      if (!IsWindow(it->first)) {
        it->second.target->Release();
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    // A second registration is refused before the reference is taken or the marks are set, so the
    // first stays as it was.
    if (map.count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
    target->AddRef();
    map[hwnd] = Registration{target, GetCurrentThreadId()};
  }
  SetPropA(hwnd, kTargetProperty, reinterpret_cast<HANDLE>(broker));
  SetPropA(RootOf(hwnd), kBrokerProperty, reinterpret_cast<HANDLE>(broker));
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard lock(RegistryLock());
    const auto it = Registered().find(hwnd);
    if (it == Registered().end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second.target;
    Registered().erase(it);
  }
  if (IsWindow(hwnd)) {
    RemovePropA(hwnd, kTargetProperty);
    const HWND root = RootOf(hwnd);
    // The mark on the top-level window serves all registered windows below it, so it goes only
    // with the last of them. The entry was erased above and does not count itself.
    bool others = false;
    {
      std::lock_guard lock(RegistryLock());
      for (const auto& entry : Registered()) others = others || (IsWindow(entry.first) && RootOf(entry.first) == root);
    }
    if (!others) RemovePropA(root, kBrokerProperty);
  }
  // If this thread's broker has a drag over the target, the drag's own reference is dropped too;
  // later records of that drag are then refused.
  if (t_brokerDrag.target == target) t_brokerDrag.End();
  // Released outside the lock: this may destroy the target, and code run by that could call back
  // into the registry, whose mutex is not recursive.
  target->Release();
  return S_OK;
}

// Runs the whole drag before it returns. Each pass asks the source whether to go on, follows the
// pointer, then waits for input. `current` is the target's last answer and decides whether a
// release of the button becomes a drop. The effect stays DROPEFFECT_NONE unless a Drop was
// delivered.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  const HWND loop = CreateHiddenWindow(kLoopClass, LoopProc, "", WS_POPUP, 0, 0, nullptr);
  if (!loop) return E_OUTOFMEMORY;
  SetCapture(loop);
  TargetLink link;
  DWORD current = DROPEFFECT_NONE;
  // Values no pointer or key state will match, so the first pass looks for a target even if
  // nothing moves.
  POINT last{INT32_MIN, INT32_MIN};
  DWORD lastKeys = ~0u;
  HRESULT result = DRAGDROP_S_CANCEL;
  bool escape = false;
  for (;;) {
    const DWORD keys = KeyState();
    // Losing the capture to another window cancels the drag without asking the source.
    const HRESULT go = GetCapture() != loop ? DRAGDROP_S_CANCEL : source->QueryContinueDrag(escape, keys);
    if (go == DRAGDROP_S_DROP) {
      // If no target accepted the last position, letting go counts as a cancel: the target gets
      // DragLeave and the result stays DRAGDROP_S_CANCEL.
      if (link.window() && current != DROPEFFECT_NONE) {
        POINT pt;
        GetCursorPos(&pt);
        *effect = link.Drop(data, keys, pt, okEffects);
        result = DRAGDROP_S_DROP;
      } else {
        link.Leave();
      }
      break;
    }
    if (go != S_OK) {
      link.Leave();
      break;
    }
    POINT pt;
    GetCursorPos(&pt);
    if (pt.x != last.x || pt.y != last.y || keys != lastKeys) {
      // A trial link that only finds the window; its destructor drops the reference. The old
      // target must get its leave before the real link is moved to the new window and enters it.
      TargetLink found;
      const HWND under = SessionWindowFromPoint(pt);
      HWND registered = nullptr;
      if (under && found.Find(under)) registered = found.window();
      if (registered != link.window()) {
        if (link.window()) link.Leave();
        current = DROPEFFECT_NONE;
        if (registered && link.Find(registered)) current = link.Enter(data, keys, pt, okEffects);
      } else if (link.window()) {
        current = link.Over(keys, pt, okEffects);
      }
      last = pt;
      lastKeys = keys;
      source->GiveFeedback(current);
    }
    // The pointer and the keys are looked at again at least every kPollMs, as input may reach another
    // thread's queue; what comes to this one is taken here and not passed on.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
    MSG m;
    bool quit = false;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The quit message was taken from the queue, so it is posted again for the caller's own
        // message loop, and the drag is cancelled.
        PostQuitMessage(static_cast<int>(m.wParam));
        quit = true;
        break;
      }
      if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) escape = true;
      // Mouse and key messages are swallowed so no window acts on them during the drag; the rest,
      // such as painting and timers, are dispatched as usual.
      if (!IsPointerOrKey(m.message)) DispatchMessageA(&m);
    }
    // Catches Escape when its message went to another thread. The flag stays set and reaches the
    // source at the next QueryContinueDrag, which decides what to do.
    if (GetAsyncKeyState(VK_ESCAPE) < 0) escape = true;
    if (quit) {
      link.Leave();
      break;
    }
  }
  if (GetCapture() == loop) ReleaseCapture();
  DestroyHiddenWindow(loop);
  return result;
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR name, UINT size) {
  const SIZE_T blockSize = drop ? GlobalSize(drop) : 0;
  const auto* p = static_cast<const uint8_t*>(drop ? GlobalLock(drop) : nullptr);
  std::vector<std::string> names;
  if (p && blockSize >= sizeof(DROPFILES)) {
    DROPFILES head;
    std::memcpy(&head, p, sizeof head);
    // The list's offset comes from the block itself, so it must lie behind the header and inside
    // the block before it is used.
    if (head.pFiles >= sizeof(DROPFILES) && head.pFiles < blockSize) {
      size_t at = head.pFiles;
      const size_t unit = head.fWide ? 2 : 1;
      // Reads names up to an empty one. For the bytes a, 0, b, c, 0, 0 the first name ends at 1,
      // the second starts at 2 and ends at 4, and the zero at 5 closes the list. At most 4096
      // names are taken.
      while (at + unit <= blockSize && names.size() < 4096) {
        std::u16string wide;
        std::string ansi;
        size_t end = at;
        bool ended = false;
        for (; end + unit <= blockSize; end += unit) {
          const char16_t c = head.fWide ? static_cast<char16_t>(p[end] | p[end + 1] << 8) : p[end];
          if (c == 0) {
            ended = true;
            break;
          }
          if (head.fWide) {
            wide += c;
          } else {
            ansi += static_cast<char>(c);
          }
        }
        if (!ended) {
          names.clear();  // no terminator within the block: malformed
          break;
        }
        if (end == at) break;  // the list's closing zero
        names.push_back(head.fWide ? qz::Utf16ToCp1252(wide) : ansi);
        at = end + unit;
      }
    }
  }
  if (p) GlobalUnlock(drop);
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::string& n = names[index];
  if (name && size > 0) {
    // A short buffer cuts the name but the return value is its full length: a 10-character name
    // with size 5 copies 4 characters and a zero, and returns 10. With a null buffer the call just
    // gives the length.
    const size_t copy = std::min<size_t>(n.size(), size - 1);
    std::memcpy(name, n.data(), copy);
    name[copy] = '\0';
  }
  return static_cast<UINT>(n.size());
}

void DragFinish(HDROP drop) {
  if (drop) GlobalFree(drop);
}

namespace qz::com {

// The object is returned with one reference, which the caller must release. If a format occurs
// twice, the later bytes win.
IDataObject* CreateDataObject(const std::vector<std::pair<CLIPFORMAT, std::vector<uint8_t>>>& formats) {
  auto* object = new DataObject;
  for (const auto& f : formats) object->Set(f.first, f.second);
  return object;
}

std::vector<uint8_t> MakeDropFiles(const std::vector<std::string>& paths, POINT point) {
  DROPFILES head{};
  head.pFiles = sizeof head;
  head.pt = point;
  std::vector<uint8_t> block(sizeof head);
  std::memcpy(block.data(), &head, sizeof head);
  for (const std::string& p : paths) {
    block.insert(block.end(), p.begin(), p.end());
    block.push_back(0);
  }
  block.push_back(0);
  // The names are single-byte, as fWide stays 0. Paths "a" and "bc" give a, 0, b, c, 0, 0 behind
  // the header; an empty list gets two zeros.
  if (paths.empty()) block.push_back(0);
  return block;
}

// Copies the format's bytes out and releases the medium, whether or not they were usable. On
// failure, including a block larger than kMaxDragData, `bytes` is empty.
bool DataBytes(IDataObject* data, CLIPFORMAT format, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!data) return false;
  FORMATETC f{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&f, &medium))) return false;
  bool ok = false;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    const SIZE_T size = GlobalSize(medium.hGlobal);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
    if (p && size <= kMaxDragData) {
      bytes.assign(p, p + size);
      ok = true;
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return ok;
}

// Performs a whole drag in one call, with no loop and no drop source: Enter, Over, then Drop. A
// refusal at either of the first two steps sends Leave and gives DRAGDROP_S_CANCEL.
HRESULT DropOnWindow(HWND window, POINT screen, DWORD keyState, IDataObject* data, DWORD okEffects, DWORD* effect,
                     bool clientPoint) {
  if (!data || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  TargetLink link;
  if (!window || !link.Find(window)) return DRAGDROP_E_NOTREGISTERED;
  if (clientPoint) {
    // A window of this process converts the point here; another's broker does it there.
    if (!ClientToScreen(window, &screen)) link.UseClientPoint();
  }
  DWORD answer = link.Enter(data, keyState, screen, okEffects);
  if (answer != DROPEFFECT_NONE) answer = link.Over(keyState, screen, okEffects);
  if (answer == DROPEFFECT_NONE) {
    link.Leave();
    return DRAGDROP_S_CANCEL;
  }
  *effect = link.Drop(data, keyState, screen, okEffects);
  return DRAGDROP_S_DROP;
}

}  // namespace qz::com
