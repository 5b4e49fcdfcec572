/*
 * Connects windows to OLE drag and drop, on both the receiving and the offering side. For
 * receiving, Register hands OLE a reference-counted Sink, which turns each OLE call into a handler
 * call on its COleDropTarget and keeps the drag's data in a COleDataObject until leave or drop.
 * Revoke cuts the Sink off from its owner, so the Sink may outlive it. For offering,
 * COleDataSource collects memory blocks in a data object and then runs the modal drag loop with a
 * ButtonSource.
 */
#include "framework/afxole.h"

#include <cstring>

#include "user/userinput.h"

// The former object is let go first. With autoRelease the caller's reference passes to this
// object; without it the caller must keep the data alive.
void COleDataObject::Attach(IDataObject* data, BOOL autoRelease) {
  Release();
  m_lpDataObject = data;
  m_bAutoRelease = autoRelease;
}

IDataObject* COleDataObject::Detach() {
  IDataObject* data = m_lpDataObject;
  m_lpDataObject = nullptr;
  m_bAutoRelease = FALSE;
  return data;
}

void COleDataObject::Release() {
  if (m_lpDataObject && m_bAutoRelease) m_lpDataObject->Release();
  m_lpDataObject = nullptr;
  m_bAutoRelease = FALSE;
}

// A given formatEtc keeps its own tymed here, while GetGlobalData forces TYMED_HGLOBAL, so TRUE
// for another medium does not promise a block there.
BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format, FORMATETC* formatEtc) {
  if (!m_lpDataObject) return FALSE;
  FORMATETC f = formatEtc ? *formatEtc : FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  f.cfFormat = format;
  return m_lpDataObject->QueryGetData(&f) == S_OK;
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format, FORMATETC* formatEtc) {
  if (!m_lpDataObject) return nullptr;
  FORMATETC f = formatEtc ? *formatEtc : FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  f.cfFormat = format;
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM medium{};
  if (FAILED(m_lpDataObject->GetData(&f, &medium))) return nullptr;
  if (medium.tymed != TYMED_HGLOBAL || !medium.hGlobal) {
    ReleaseStgMedium(&medium);
    return nullptr;
  }
  // A null pUnkForRelease means the receiver owns the medium, so that block is handed straight to
  // the caller further down.
  if (medium.pUnkForRelease) {
    // Someone else owns the block: the caller gets a copy of its own.
    const SIZE_T size = GlobalSize(medium.hGlobal);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (copy) {
      std::memcpy(GlobalLock(copy), GlobalLock(medium.hGlobal), size);
      GlobalUnlock(copy);
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return copy;
  }
  return medium.hGlobal;
}

// The OLE side of a COleDropTarget: the window's handlers with its client coordinates and a data object
// kept from the enter to the drop.
class COleDropTarget::Sink : public qz::com::Object<IDropTarget> {
 public:
  explicit Sink(COleDropTarget* owner) : m_owner(owner) {}
  // Calls that still arrive after this find no owner and answer E_UNEXPECTED.
  void Detach() { m_owner = nullptr; }

  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!m_owner) return E_UNEXPECTED;
    // OLE only lends the pointer; this reference is the one m_data gives back on release.
    if (data) data->AddRef();
    m_data.Attach(data, TRUE);
    // The mask keeps only effects the source allows: a handler's MOVE (2) against a source
    // allowing COPY (1) gives 0, DROPEFFECT_NONE.
    m_last = m_owner->OnDragEnter(Wnd(), &m_data, keys, Client(pt)) & *effect;
    *effect = m_last;
    return S_OK;
  }
  HRESULT DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!m_owner) return E_UNEXPECTED;
    m_last = m_owner->OnDragOver(Wnd(), &m_data, keys, Client(pt)) & *effect;
    *effect = m_last;
    return S_OK;
  }
  HRESULT DragLeave() override {
    if (m_owner) m_owner->OnDragLeave(Wnd());
    m_data.Release();
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!m_owner) return E_UNEXPECTED;
    // Added before Attach lets go of the reference kept since the enter, as both may be to the
    // same object.
    if (data) data->AddRef();
    m_data.Attach(data, TRUE);
    // The last answer stands unless the keys changed it on the way.
    const DROPEFFECT over = m_owner->OnDragOver(Wnd(), &m_data, keys, Client(pt)) & *effect;
    const BOOL taken = over != DROPEFFECT_NONE && m_owner->OnDrop(Wnd(), &m_data, over, Client(pt));
    *effect = taken ? over : DROPEFFECT_NONE;
    m_data.Release();
    return S_OK;
  }

 private:
  CWnd* Wnd() const { return CWnd::FromHandle(m_owner->m_hWnd); }
  CPoint Client(POINTL pt) const {
    POINT p{pt.x, pt.y};
    ScreenToClient(m_owner->m_hWnd, &p);
    return CPoint(p.x, p.y);
  }
  COleDropTarget* m_owner;
  COleDataObject m_data;
  DROPEFFECT m_last = DROPEFFECT_NONE;
};

COleDropTarget::COleDropTarget() = default;

COleDropTarget::~COleDropTarget() { Revoke(); }

// An earlier registration ends first, so after a failure, even for a null window, the target is
// registered nowhere.
BOOL COleDropTarget::Register(CWnd* wnd) {
  Revoke();
  if (!wnd || !wnd->m_hWnd) return FALSE;
  auto* sink = new Sink(this);
  if (FAILED(RegisterDragDrop(wnd->m_hWnd, sink))) {
    sink->Release();
    return FALSE;
  }
  m_hWnd = wnd->m_hWnd;
  m_sink = sink;
  return TRUE;
}

void COleDropTarget::Revoke() {
  if (!m_sink) return;
  // OLE gives up the Sink first, so no new drag reaches it; Detach then covers references still
  // held elsewhere.
  RevokeDragDrop(m_hWnd);
  m_sink->Detach();
  m_sink->Release();
  m_sink = nullptr;
  m_hWnd = nullptr;
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }
// Drop calls OnDragOver again and goes on to OnDrop only for a non-zero effect, so a target that
// overrides OnDrop must override this too.
DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }
void COleDropTarget::OnDragLeave(CWnd*) {}
BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, CPoint) { return FALSE; }

namespace {

class ButtonSource : public qz::com::Object<IDropSource> {
 public:
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    // Other keys do not matter: left button with Ctrl is 1 + 8 = 9, and 9 & 1 goes on; Ctrl alone
    // is 8, and 8 & 1 is 0, a drop.
    return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace

COleDataSource::COleDataSource() : m_data(qz::com::CreateDataObject()) {}

COleDataSource::~COleDataSource() { m_data->Release(); }

// The block is gone for the caller whether or not the format could be stored, so it must not be
// used or freed afterwards.
void COleDataSource::CacheGlobalData(CLIPFORMAT format, HGLOBAL data, FORMATETC* formatEtc) {
  if (!data) return;
  FORMATETC f = formatEtc ? *formatEtc : FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  f.cfFormat = format;
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM medium{TYMED_HGLOBAL, data, nullptr};
  // The object keeps a copy; the block given is freed as the data source owns it.
  if (FAILED(m_data->SetData(&f, &medium, TRUE))) GlobalFree(data);
}

DROPEFFECT COleDataSource::DoDragDrop(DWORD okEffects) {
  auto* source = new ButtonSource;
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = ::DoDragDrop(m_data, source, okEffects, &effect);
  source->Release();
  // A cancelled or failed drag also returns from the loop, so the effect counts only after a real
  // drop.
  return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}
