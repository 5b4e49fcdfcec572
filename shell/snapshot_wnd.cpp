/*
 * Hosts the snapshot panel and steers its album view, its sending and receiving windows and a
 * shared mode object. The Show methods set the mode, swap the child windows and clear the pending
 * view request; the children report back through OnChildNotice, which picks the next view. OLE
 * drags pass through CSnapshotDropTarget to DragOver and then Drop, which consumes the path
 * DragOver stored. Hiding the panel, or one call-state change, leads to EndSession, which stops
 * the running activities and saves pending pictures.
 */
#include "snapshot_wnd.h"

#include "callcontrol/cfxcodes.h"
#include "com/oledrag.h"
#include "connection_store.h"
#include "drop_files.h"
#include "kernel/files.h"
#include "shellbase/property_store.h"
#include "snapshot_album.h"
#include "snapshot_album_view.h"
#include "snapshot_bmp.h"
#include "snapshot_mode.h"
#include "snapshot_preview.h"
#include "snapshot_receive.h"
#include "user/userinput.h"

namespace prop = snapshot::prop;

namespace snapshot {
namespace {
HPALETTE g_palette = nullptr;
}  // namespace
HPALETTE AppPalette() { return g_palette; }
}  // namespace snapshot

namespace {

// The OLE side of the panel's drop target: the drag's CF_HDROP block (none when the data has none) and
// its keys go to the panel; the effect it answers within what the source allows.
class PanelDropTarget : public qz::com::Object<IDropTarget> {
 public:
  explicit PanelDropTarget(CSnapshotDropTarget* owner) : m_owner(owner) {}
  // Keeps the file block for the whole drag, since OLE hands DragOver no data object. The answer
  // is masked with what the source allows: 3 (copy and move) with an answer of 2 gives 2, while 1
  // (copy) with 2 gives 0.
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!qz::com::DataBytes(data, CF_HDROP, m_block)) m_block.clear();
    *effect &= Ask(keys);
    return S_OK;
  }
  HRESULT DragOver(DWORD keys, POINTL, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    *effect &= Ask(keys);
    return S_OK;
  }
  HRESULT DragLeave() override {
    m_block.clear();
    return S_OK;
  }
  // Asks again with the final keys. A drop the panel fails to keep reports no effect, so the
  // source of a move does not take it as done.
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!qz::com::DataBytes(data, CF_HDROP, m_block)) m_block.clear();
    const DWORD answer = *effect & Ask(keys);
    const bool taken = answer != DROPEFFECT_NONE &&
                       m_owner->OnDrop(m_block.empty() ? nullptr : m_block.data(), m_block.size(), keys);
    *effect = taken ? answer : DROPEFFECT_NONE;
    m_block.clear();
    return S_OK;
  }

 private:
  DWORD Ask(DWORD keys) { return m_owner->OnDragOver(m_block.empty() ? nullptr : m_block.data(), m_block.size(), keys); }
  CSnapshotDropTarget* m_owner;
  std::vector<uint8_t> m_block;
};

}  // namespace

CSnapshotDropTarget::~CSnapshotDropTarget() { Revoke(); }

// An earlier registration is revoked first, because OLE refuses a window that already has a drop
// target.
BOOL CSnapshotDropTarget::Register(HWND hwnd) {
  Revoke();
  auto* target = new PanelDropTarget(this);
  const HRESULT hr = RegisterDragDrop(hwnd, target);
  target->Release();
  if (FAILED(hr)) return FALSE;
  m_registered = hwnd;
  return TRUE;
}

void CSnapshotDropTarget::Revoke() {
  if (m_registered != nullptr) RevokeDragDrop(m_registered);
  m_registered = nullptr;
}

DWORD CSnapshotDropTarget::OnDragOver(const void* dropFiles, size_t size, DWORD keyState) {
  return m_panel->DragOver(dropFiles, size, keyState);
}

// DragOver runs again here to apply the final keys and to store the path for Drop; the && keeps
// Drop from running on a refused drag.
BOOL CSnapshotDropTarget::OnDrop(const void* dropFiles, size_t size, DWORD keyState) {
  return m_panel->DragOver(dropFiles, size, keyState) != snapshot::kEffectNone && m_panel->Drop();
}

BEGIN_MESSAGE_MAP(CSnapshotWnd, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_SHOWWINDOW()
ON_MESSAGE(snapshot::kAlbumMessage, OnChildNotice)
END_MESSAGE_MAP()

CSnapshotWnd::CSnapshotWnd(CPropertyStore* store, std::unique_ptr<snapshot::ISnapshotSender> sender,
                           std::unique_ptr<snapshot::ISnapshotReceiver> receiver)
    : m_dropTarget(this), m_store(store) {
  // The album and the mode come first, since the three child objects are handed raw pointers to
  // them.
  m_album = std::make_unique<CSnapshotAlbum>(store);
  m_mode = std::make_unique<CSnapshotMode>(store);
  CSnapshotAlbum::SetInstance(m_album.get());
  m_view = std::make_unique<CSnapshotAlbumView>(m_album.get(), m_mode.get(), store);
  m_preview = std::make_unique<CSnapshotPreviewWnd>(m_album.get(), m_mode.get(),
                                                    sender != nullptr ? std::move(sender) : snapshot::MakeStillSender(), store);
  m_receive = std::make_unique<CSnapshotReceiveWnd>(
      m_album.get(), m_mode.get(), receiver != nullptr ? std::move(receiver) : snapshot::MakeStillReceiver(), store);
  if (CPropertyStore* s = Store(); s != nullptr) {
    s->AddCallback(this, &CSnapshotWnd::OnStoreChange, this, TRUE);
    m_dropDisabled = s->GetInt(prop::kArtboxInUse) == 0;
  }
}

// The alive flag falls first, so a SendPicture still on the stack can tell the panel is gone, and
// the store callback goes before the objects it uses. The children are freed before the album and
// mode they point to. The global instance is cleared just when it is this panel's album.
CSnapshotWnd::~CSnapshotWnd() {
  *m_alive = false;
  if (CPropertyStore* s = Store(); s != nullptr) s->RemoveCallback(this);
  if (m_hWnd != nullptr) DestroyWindow();
  m_receive.reset();
  m_preview.reset();
  m_view.reset();
  if (CSnapshotAlbum::Instance() == m_album.get()) CSnapshotAlbum::SetInstance(nullptr);
}

CPropertyStore* CSnapshotWnd::Store() const { return m_store != nullptr ? m_store : GetConnectionStore(); }

void CSnapshotWnd::Request(int view) { m_mode->Set(prop::kInternalChangeToSnapmode, view); }

// The mode and the palette are set before CreateEx because WM_CREATE arrives inside that call, and
// OnCreate builds the child windows there.
BOOL CSnapshotWnd::Create(int x, int y, CWnd* parent, HPALETTE palette) {
  m_mode->SetMode(snapshot::kModeStart);
  snapshot::g_palette = palette;
  const BOOL created =
      CreateEx(0, nullptr, "snapshot", WS_CHILD, x, y, 320, 240, parent != nullptr ? parent->m_hWnd : nullptr, nullptr);
  if (created) m_dropTarget.Register(m_hWnd);
  return created;
}

// Returning -1 from a step makes the window creation fail, so Create then returns FALSE. The view
// gets the count from the last kAlbumLoaded notice, or 0 if none has come yet.
int CSnapshotWnd::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_album->AttachPanel(m_hWnd);
  if (!m_view->Create(0, 0, this, m_count)) return -1;
  if (!m_preview->Create(0, 0, this)) return -1;
  if (!m_receive->Create(0, 0, this)) return -1;
  if (!m_mode->Create(this, 0, 0, 320, 240)) return -1;
  return 0;
}

void CSnapshotWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  snapshot::FillClient(m_hWnd, dc, 0x02000000);  // palette black
  if (m_frame) {
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    HBRUSH white = CreateSolidBrush(0x02FFFFFF);
    FrameRect(dc, &client, white);
    DeleteObject(white);
  }
  EndPaint(m_hWnd, &ps);
}

void CSnapshotWnd::OnShowWindow(BOOL show, UINT status) {
  CWnd::OnShowWindow(show, status);
  if (show) {
    LoadAlbum();
  } else {
    EndSession();
  }
}

// The registered context is the panel itself. The upper 16 bits of the id are masked off before
// the comparison. State 11 alone ends the session; other changes are ignored and also return 1.
int CSnapshotWnd::OnStoreChange(void*, int id, void* context) {
  auto* self = static_cast<CSnapshotWnd*>(context);
  const CPropertyStore* s = self->Store();
  if ((id & 0xFFFF) == prop::kCallState && s != nullptr && s->GetInt(prop::kCallState) == 11) {
    self->m_mode->Set(prop::kRemoteCameraLive, 0);
    self->EndSession();
  }
  return 1;
}

// Leaves the album view as it is, so a caller that needs it hidden does that itself, as
// ReceivePicture does.
void CSnapshotWnd::HideChildren() {
  m_mode->HideBanner();
  if (m_preview->m_hWnd != nullptr) m_preview->ShowWindow(SW_HIDE);
  if (m_receive->m_hWnd != nullptr) m_receive->ShowWindow(SW_HIDE);
}

void CSnapshotWnd::StartHiddenLive() {
  m_mode->AddActivity(snapshot::kModeLive);
  m_mode->BeginSendSession();
  m_preview->StartLivePreview(m_mode->Get(prop::kVidTxChanHandle), m_mode->GetLocalVideo());
  if (m_preview->m_hWnd != nullptr) m_preview->ShowWindow(SW_HIDE);
}

// The request is cleared at the end, so a caller that wants one recorded must write it after this
// returns, as OnChildNotice does. The result is that of StartLivePreview.
int CSnapshotWnd::ShowLive() {
  m_mode->SetMode(snapshot::kModeLive);
  m_mode->BeginSendSession();
  if (m_view->m_hWnd != nullptr) m_view->ShowWindow(SW_HIDE);
  if (m_receive->m_hWnd != nullptr) m_receive->ShowWindow(SW_HIDE);
  if (m_preview->m_hWnd != nullptr) m_preview->ShowWindow(SW_SHOW);
  m_mode->HideBanner();
  const int started = m_preview->StartLivePreview(m_mode->Get(prop::kVidTxChanHandle), m_mode->GetLocalVideo());
  Request(snapshot::kRequestNone);
  return started;
}

int CSnapshotWnd::StopLive() { return m_preview->StopLivePreview(); }

int CSnapshotWnd::ShowAlbum() {
  m_mode->SetMode(snapshot::kModeAlbum);
  HideChildren();
  if (m_view->m_hWnd != nullptr) m_view->ShowWindow(SW_SHOW);
  m_view->ShowThumbnails();
  Request(snapshot::kRequestNone);
  return 1;
}

int CSnapshotWnd::GrabPicture() {
  m_mode->SetMode(snapshot::kModeGrab);
  if (!m_preview->GrabIntoAlbum()) return 0;
  Request(snapshot::kRequestNone);
  return 1;
}

int CSnapshotWnd::ShowPicture() {
  m_mode->SetMode(snapshot::kModePicture);
  HideChildren();
  m_view->ShowPicture();
  if (m_view->m_hWnd != nullptr) m_view->ShowWindow(SW_SHOW);
  Request(snapshot::kRequestNone);
  return 1;
}

// A second call during a send returns 0, since the wait dispatches messages and a click can come
// in again. A hidden live session is started when none runs.
int CSnapshotWnd::SendPicture() {
  const int former = m_mode->GetMode();
  if (former == snapshot::kModeSending) return 0;
  if (!m_mode->HasActivity(snapshot::kModeLive)) StartHiddenLive();
  // ShowPicture sets kModePicture, so it has to run before the mode becomes kModeSending.
  if (former == snapshot::kModeLive || former == snapshot::kModeReceiving) ShowPicture();
  m_mode->SetMode(snapshot::kModeSending);
  // This local copy shares the flag with the panel and outlives it, so the check after the wait
  // touches no freed member.
  const std::shared_ptr<bool> alive = m_alive;
  const int sent = m_preview->SendPicture(m_view->GetSelection());
  // The panel may be gone by now: the send waited with messages dispatched.
  if (!*alive) return 0;
  if (sent) return 1;
  // The view to restore follows the mode as it stands after the wait, which notices handled
  // meanwhile may have changed, rather than `former`.
  if (m_mode->GetMode() == snapshot::kModeAlbum) ShowAlbum();
  if (m_mode->GetMode() == snapshot::kModePicture) ShowPicture();
  return 0;
}

// A 0 answer goes straight to the receive object and leaves view, mode and store alone. Otherwise
// the caption is published (null becomes an empty string), live is started unseen if needed, and
// the receive window is shown before the answer goes out.
int CSnapshotWnd::ReceivePicture(int answer, LPCSTR caption) {
  if (answer != 0) {
    m_caption = caption != nullptr ? caption : "";
    if (CPropertyStore* s = Store(); s != nullptr) s->SetString(this, prop::kSnapReceive, m_caption.c_str());
    if (!m_mode->HasActivity(snapshot::kModeLive)) StartHiddenLive();
    m_mode->SetMode(snapshot::kModeReceiving);
    HideChildren();
    if (m_view->m_hWnd != nullptr) m_view->ShowWindow(SW_HIDE);
    if (m_receive->m_hWnd != nullptr) m_receive->ShowWindow(SW_SHOW);
  }
  return m_mode->IsVersion1Peer() ? m_receive->AnswerVersion1(answer) : m_receive->Answer(answer);
}

int CSnapshotWnd::DeletePicture() {
  if (m_album->IsEmpty()) return 0;
  m_album->Delete(m_view->GetSelection(), TRUE);
  if (m_view->m_hWnd != nullptr) m_view->Invalidate(FALSE);
  return 1;
}

int CSnapshotWnd::CopyPicture() { return m_view->CopyToClipboard(); }

BOOL CSnapshotWnd::IsAlbumEmpty() const { return m_album == nullptr || m_album->IsEmpty(); }
BOOL CSnapshotWnd::IsAlbumFull() const { return m_album != nullptr && m_album->IsFull(); }
BOOL CSnapshotWnd::IsAlbumNearlyFull() const { return m_album != nullptr && m_album->IsNearlyFull(); }
BOOL CSnapshotWnd::IsCommChannelOpen() const { return m_mode->Get(prop::kCommHandle) != 0; }

int CSnapshotWnd::GetUnsavedCount() const { return m_album->GetUnsavedCount(); }

// Saves for exactly 1, so another nonzero value counts as no. The changed mark is cleared either
// way, but EndSession still tries to save while GetUnsavedCount is above 0.
void CSnapshotWnd::CommitAlbum(BOOL save) {
  if (save == 1) m_album->SaveNew();
  m_album->ClearChanged();
}

int CSnapshotWnd::LoadAlbum() { return m_album->Load(); }

// Runs on hide and on the call-state change, so it may run twice for one session. The activities
// are cleared last because the steps above test them; a second run finds none and skips those
// steps.
void CSnapshotWnd::EndSession() {
  // A send waiting for its answer ends now.
  m_preview->CancelWait();
  if (m_mode->HasActivity(snapshot::kModeLive)) {
    m_preview->StopLivePreview();
    m_mode->EndSendSession();
  }
  if (m_mode->HasActivity(snapshot::kModeSending)) m_preview->EndSend();
  // Whatever was accepted for this session ends with it.
  m_receive->End();
  if (m_mode->HasActivity(snapshot::kModeReceiving)) m_mode->EndReceiveSession();
  // Pictures whose file could not be written are tried again.
  if (m_album->IsChanged() || m_album->GetUnsavedCount() > 0) {
    m_album->SaveNew();
    m_album->ClearChanged();
  }
  m_mode->ClearActivity();
}

// A high word of 1 marks a notice meant for the album view: 0x00010005 is passed on unchanged,
// whereas 0x00000005 goes to the switch.
LRESULT CSnapshotWnd::OnChildNotice(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == 1) {
    if (m_view->m_hWnd != nullptr) ::SendMessageA(*m_view, snapshot::kAlbumMessage, wParam, lParam);
    return 1;
  }
  switch (wParam) {
    case snapshot::kPictureReceived:
    case CSnapshotAlbumView::kDoubleClicked:
    case snapshot::kButtonPicture:
      ShowPicture();
      // Written after ShowPicture, which itself ends by setting kRequestNone and would wipe it
      // out.
      Request(snapshot::kRequestPicture);
      break;
    case snapshot::kReceiveShown:
      if (m_preview->m_hWnd != nullptr) m_preview->ShowWindow(SW_HIDE);
      if (m_view->m_hWnd != nullptr) m_view->ShowWindow(SW_HIDE);
      if (m_receive->m_hWnd != nullptr) m_receive->ShowWindow(SW_SHOW);
      break;
    case snapshot::kAlbumLoaded:
      m_count = static_cast<int>(lParam);
      if (m_view->m_hWnd != nullptr) ::SendMessageA(*m_view, snapshot::kAlbumMessage, wParam, lParam);
      break;
    case snapshot::kSessionEnded:
      switch (m_mode->GetPreviousMode()) {
        case snapshot::kModeAlbum:
          ShowAlbum();
          Request(snapshot::kRequestAlbum);
          break;
        case snapshot::kModePicture:
          ShowPicture();
          Request(snapshot::kRequestPicture);
          break;
        case snapshot::kModeLive:
          ShowLive();
          Request(snapshot::kRequestLive);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return 1;
}

// OLE asks again and again during a drag, so a matching file is not imported anew. Answers of 0 or
// more are reused; the initial -1 matches nothing, and a negative result is tried again.
int CSnapshotWnd::CheckDragged(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return VFX_ERR_LOAD_OPEN_FILE;
  FindClose(search);
  const uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  const uint64_t changed =
      (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
  if (m_checked.result >= 0 && m_checked.path == path && m_checked.size == size && m_checked.changed == changed) {
    return m_checked.result;
  }
  m_checked = {path, size, changed, m_album->ImportBitmapFile(path.c_str())};
  return m_checked.result;
}

// Judges the first file alone; further names in the block are ignored. A picture dragged out of
// the panel's own view is refused, so it is not dropped back as a duplicate.
DWORD CSnapshotWnd::DragOver(const void* dropFiles, size_t size, DWORD keyState) {
  m_effect = snapshot::kEffectNone;
  if (m_dropDisabled || dropFiles == nullptr) return m_effect;
  const auto names = dropfiles::Read(dropFiles, size);
  if (!names || names->empty()) return m_effect;
  const std::string& first = names->front();
  if (first == m_view->DraggedPath()) return m_effect;
  m_dropPath = first;
  const size_t n = first.size();
  // Compares the last three characters, in all lower or all upper case: "a.bmp" (n = 5, from index
  // 2) passes, "a.Bmp" does not. The length test keeps n - 3 from wrapping around.
  const bool picture = n >= 3 && (first.compare(n - 3, 3, "bmp") == 0 || first.compare(n - 3, 3, "BMP") == 0);
  if (picture && CheckDragged(first) == 0) {
    m_effect = (keyState & MK_CONTROL) != 0 ? snapshot::kEffectCopy : snapshot::kEffectMove;
  }
  return m_effect;
}

// Needs the path DragOver stored. A full album pulses kQueryAlbum and refuses; a nearly full one
// pulses too but goes on. Past that point the path is used up, so another Drop needs a new
// DragOver.
BOOL CSnapshotWnd::Drop() {
  if (m_dropDisabled || m_dropPath.empty()) return FALSE;
  if (m_album->IsFull()) {
    m_mode->Pulse(prop::kQueryAlbum);
    return FALSE;
  }
  if (m_album->IsNearlyFull()) m_mode->Pulse(prop::kQueryAlbum);
  const std::string path = std::move(m_dropPath);
  m_dropPath.clear();
  bool kept = m_album->AddFile(path.c_str()) == 0;
  if (kept) {
    // The source may delete its file once we answer: the album's own file must be there first.
    const int index = m_album->GetCount() - 1;
    m_album->SaveNew();
    kept = snapshot::CheckPictureFile(m_album->PathOf(index).c_str(), true) == 0;
    // A picture without a readable file is taken out of the album again, and FALSE makes the OLE
    // side answer no effect.
    if (!kept) m_album->Delete(index, TRUE);
  }
  switch (m_mode->GetMode()) {
    case snapshot::kModeLive:
    case snapshot::kModePicture:
      Request(snapshot::kRequestPicture);
      ShowPicture();
      break;
    case snapshot::kModeAlbum:
      Request(snapshot::kRequestAlbum);
      ShowAlbum();
      break;
    default:
      break;
  }
  return kept ? TRUE : FALSE;
}
