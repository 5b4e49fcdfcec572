// The main dialog's snapshot panel: made on its placeholder, shown by the two views, driven by the
// snapshot-view commands, the picture offer's question with its 25-second time-out, the album's capacity
// notices, and the connection-store observer that mirrors the picture exchange and the peer's facts into
// the shell store and says what the peer did with a picture.
#include <memory>

#include "local_video_wnd.h"
#include "main_dlg.h"
#include "main_dlg_connection_observer.h"
#include "main_dlg_store.h"
#include "phone_app.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/dib_button.h"
#include "shellbase/modal_support.h"
#include "shellbase/shell_ids.h"
#include "snapshot_wnd.h"
#include "win32.h"

namespace {

using maindlg::SetShellInt;
using maindlg::ShellInt;

constexpr UINT kPromptMs = 25000;
constexpr UINT kFrameworkCaption = 57344;
constexpr UINT kPictureDeclined = 61407;
constexpr UINT kPictureRefused = 61418;
constexpr UINT kSendStopped = 61156;
constexpr UINT kReceiveInterrupted = 61410;

// Re-entry guards: the three guarded commands and the one notice open at a time.
bool s_bInTake = false;
// The thumbnails and page commands set kSnapView, and a change of kSnapView runs these same
// commands through OnSnapshotPropertyChanged. The guards stop a command from entering itself.
bool s_bInThumbnails = false;
bool s_bInPage = false;
bool s_bNoticeUp = false;
// The picture offer's question is on screen.
bool s_bPromptUp = false;

// Returns "" when there is no module or no such string. Callers use that to skip the box or the
// search for it.
CString LoadText(UINT id) {
  char text[512];
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return text;
  return "";
}

// The handle is checked with Windows as well, because a window can be destroyed while its C++
// object still exists.
bool IsWnd(const CWnd* w) { return w && w->m_hWnd && ::IsWindow(w->m_hWnd); }

// Sets a flag for the length of a scope. The first Guard finds it false, enters, and clears it at
// the end; a nested one finds it true, reports Entered() as false and leaves the flag alone, so
// the outer scope stays protected.
class Guard {
 public:
  explicit Guard(bool& flag) : m_flag(flag), m_entered(!flag) { m_flag = true; }
  ~Guard() {
    if (m_entered) m_flag = false;
  }
  bool Entered() const { return m_entered; }

 private:
  bool& m_flag;
  bool m_entered;
};

int Box(UINT id) { return ShowMessageBoxId(1, id, MB_OK, 0); }

}  // namespace

// The connection-store observer.

int CMainDlgConnectionObserver::Mirror(WORD id, int value) {
  CPropertyStore* store = GetShellStore();
  // The null sender marks the change as not coming from the dialog. Without a store the result is
  // 1 and the value is dropped.
  return store ? store->SetInt(nullptr, id, value) : 1;
}

void CMainDlgConnectionObserver::OnSnapQueryBeginSession() {
  // Posted rather than sent, so the dialog acts on it from its message loop after this callback
  // has returned.
  if (m_dlg.m_hWnd) m_dlg.PostMessage(InternalMessage(), 1, 0);
}
int CMainDlgConnectionObserver::OnPhotoSendInProgress(int v) { return Mirror(shellid::kSendingSnap, v); }
int CMainDlgConnectionObserver::OnPhotoRecvInProgress(int v) { return Mirror(shellid::kReceivingSnap, v); }
int CMainDlgConnectionObserver::OnInternalChangeToSnapmode(int v) { return Mirror(shellid::kSnapThumbState, v); }
// A zero value shows nothing, and the result is 1 either way. The box is modal, so the caller gets
// its answer back only after the user has closed it.
int CMainDlgConnectionObserver::OnGuestDeclinedPhoto(int v) {
  if (v) Box(kPictureDeclined);
  return 1;
}
int CMainDlgConnectionObserver::OnGuestRejectedPhoto(int v) {
  if (v) Box(kPictureRefused);
  return 1;
}
int CMainDlgConnectionObserver::OnRemoteVideoPlaying(int v) { return Mirror(shellid::kRemoteVideoPlaying, v); }
int CMainDlgConnectionObserver::OnRemoteCameraLive(int v) { return Mirror(shellid::kRemoteCameraLive, v); }
int CMainDlgConnectionObserver::OnSnapshotSendAborted(int v) {
  if (v) Box(kSendStopped);
  return 1;
}
int CMainDlgConnectionObserver::OnSnapshotReceiveInterrupted(int v) {
  if (v) Box(kReceiveInterrupted);
  return 1;
}
// A value of 1 stored here leads to ShowAlbumNotice when the dialog handles the change of
// kQueryAlbum.
int CMainDlgConnectionObserver::OnQueryAlbum(int v) { return Mirror(shellid::kQueryAlbum, v); }
int CMainDlgConnectionObserver::OnRemoteEndpointVersion(int v) { return Mirror(shellid::kRemoteOmbrelVersion, v); }
int CMainDlgConnectionObserver::OnRemoteEndpointLxq(int v) { return Mirror(shellid::kRemoteOmbrelLXQ, v); }

// The panel.

void CMainDlg::CreateSnapshotPanel() {
  // Without the placeholder control there is no panel and m_pSnapshot stays null, which the other
  // methods have to allow for.
  const HWND place = m_hWnd ? ::GetDlgItem(m_hWnd, IDC_MAIN_SNAPSHOT_PANEL) : nullptr;
  if (!place) return;
  auto panel = std::make_unique<CSnapshotWnd>();
  // Create can fail after its window exists, so that window is destroyed before the object is
  // dropped.
  if (!panel->Create(0, 0, this, snapshot::AppPalette())) {
    if (panel->m_hWnd) panel->DestroyWindow();
    return;
  }
  const CRect r = ItemRect(IDC_MAIN_SNAPSHOT_PANEL);
  panel->SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  // The member is set last, so other methods see either no panel or a finished one already in its
  // place.
  m_pSnapshot = std::move(panel);
}

void CMainDlg::DestroySnapshotPanel() {
  // Done before the test for a panel, so the timer stops even when no panel was ever made.
  SetPromptTimer(FALSE);
  if (!m_pSnapshot) return;
  // Pictures taken or received and not yet written go to the album folder before the panel goes.
  if (m_pSnapshot->GetUnsavedCount() > 0) m_pSnapshot->CommitAlbum(TRUE);
  if (m_pSnapshot->m_hWnd) m_pSnapshot->DestroyWindow();
  m_pSnapshot.reset();
}

// No panel counts as an empty album.
bool CMainDlg::IsAlbumEmpty() const { return !m_pSnapshot || m_pSnapshot->IsAlbumEmpty(); }

// In states 7, 8, 9 and 11 the view opens only while remote video is playing. State 10 needs a
// known remote version and an open channel for pictures. In the remaining states having a panel is
// enough.
bool CMainDlg::CanEnterSnapshotView() const {
  if (!m_pSnapshot) return false;
  switch (ShellInt(shellid::kCallState)) {
    case 7:
    case 8:
    case 9:
    case 11:
      return ShellInt(shellid::kRemoteVideoPlaying) != 0;
    case 10:
      return ShellInt(shellid::kRemoteOmbrelVersion) != 0 && m_pSnapshot->IsCommChannelOpen();
    default:
      return true;
  }
}

void CMainDlg::HideSnapshotPanel() {
  if (IsWnd(m_pSnapshot.get())) m_pSnapshot->ShowWindow(SW_HIDE);
}

void CMainDlg::ShowSnapshotPanel(int snapMode) {
  CSnapshotWnd* panel = m_pSnapshot.get();
  if (!IsWnd(panel)) return;
  panel->ShowWindow(SW_SHOW);
  // Mode 0 shows the live picture. Otherwise kSnapView chooses between one picture (non-zero) and
  // the album (0).
  if (snapMode == 0)
    panel->ShowLive();
  else if (ShellInt(shellid::kSnapView) != 0)
    panel->ShowPicture();
  else
    panel->ShowAlbum();
}

// `panel` is read once at the start. Where a message box has run in between, the code goes back to
// m_pSnapshot, because the panel may have been destroyed while the box was open.
void CMainDlg::OnSnapCommand(UINT nID) {
  CSnapshotWnd* panel = m_pSnapshot.get();
  if (!panel) return;
  CBusyLock busy(this, FALSE);
  switch (nID) {
    case IDC_SNAPSHOT_CAPTURE_MODE:
      // The two mode buttons act as a pair: each command checks one and clears the other before it
      // stores the mode, 0 for live and 1 for album.
      if (CDIBButton* b = GetButton(IDC_SNAPSHOT_CAPTURE_MODE)) b->SetCheck(1);
      if (CDIBButton* b = GetButton(IDC_SNAPSHOT_ALBUM_MODE)) b->SetCheck(0);
      SetShellInt(this, shellid::kSnapMode, 0);
      break;
    case IDC_SNAPSHOT_ALBUM_MODE:
      if (CDIBButton* b = GetButton(IDC_SNAPSHOT_CAPTURE_MODE)) b->SetCheck(0);
      if (CDIBButton* b = GetButton(IDC_SNAPSHOT_ALBUM_MODE)) b->SetCheck(1);
      SetShellInt(this, shellid::kSnapMode, 1);
      break;
    case IDC_SNAPSHOT_TAKE: {
      Guard guard(s_bInTake);
      if (!guard.Entered()) break;
      // A full album is refused before the picture is grabbed, whereas the "nearly full" notice
      // comes after, when the new picture is counted.
      if (panel->IsAlbumFull()) {
        AfxMessageBox(IDS_ALBUM_FULL, MB_ICONEXCLAMATION);
        break;
      }
      if (panel->GrabPicture()) {
        // kSnapView is set before kSnapMode, because the handler for the mode change reads it to
        // choose between album and single picture.
        SetShellInt(this, shellid::kSnapView, 0);
        SetShellInt(this, shellid::kSnapMode, 1);
        if (m_pSnapshot && m_pSnapshot->IsAlbumNearlyFull()) AfxMessageBox(IDS_ALBUM_NEARLY_FULL, MB_ICONEXCLAMATION);
      }
      break;
    }
    case IDC_SNAPSHOT_SEND:
      panel->SendPicture();
      break;
    case IDC_SNAPSHOT_DELETE:
      if (ShowMessageBoxId(IDNO, IDS_ALBUM_DELETE_PICTURE, MB_YESNO | MB_ICONQUESTION, 0) == IDYES && m_pSnapshot)
        m_pSnapshot->DeletePicture();
      // The controls are updated first so that IsEnabled tells whether a picture is left to
      // delete. If the delete button has become disabled, the focus moves to the send button
      // instead of staying on a dead control.
      UpdateControls();
      if (CDIBButton* b = GetButton(IDC_SNAPSHOT_DELETE); b && b->IsEnabled())
        b->SetFocus();
      else if (CDIBButton* send = GetButton(IDC_SNAPSHOT_SEND))
        send->SetFocus();
      break;
    case IDC_SNAPSHOT_THUMBNAILS: {
      Guard guard(s_bInThumbnails);
      if (!guard.Entered()) break;
      SetShellInt(this, shellid::kSnapView, 0);
      panel->ShowAlbum();
      ShowSnapshotButtons(0, 5);
      break;
    }
    case IDC_SNAPSHOT_PAGE: {
      Guard guard(s_bInPage);
      if (!guard.Entered()) break;
      SetShellInt(this, shellid::kSnapView, 1);
      panel->ShowPicture();
      ShowSnapshotButtons(0, 5);
      break;
    }
    case IDC_SNAPSHOT_BACK:
      OnToggleSnapshotView();
      break;
    default:
      break;
  }
}

// TRUE means the property belongs to the snapshot panel and has been handled; FALSE lets the
// caller try elsewhere.
BOOL CMainDlg::OnSnapshotPropertyChanged(int id) {
  switch (id) {
    case shellid::kSnapMode:
      // The panel is switched only while the snapshot view is showing (kViewMode 1). In another
      // view the stored mode just waits, and ShowSnapshotPanel is given the mode when the panel is
      // shown.
      if (ShellInt(shellid::kViewMode) == 1 && m_pSnapshot) {
        if (ShellInt(shellid::kSnapMode) == 1) {
          if (ShellInt(shellid::kSnapView) != 0)
            m_pSnapshot->ShowPicture();
          else
            m_pSnapshot->ShowAlbum();
          ShowSnapshotButtons(0, 5);
        } else {
          m_pSnapshot->ShowLive();
          ShowSnapshotButtons(5, 0);
        }
      }
      UpdateControls();
      return TRUE;
    case shellid::kSnapView:
      if (ShellInt(shellid::kViewMode) == 1)
        OnSnapCommand(ShellInt(shellid::kSnapView) != 0 ? IDC_SNAPSHOT_PAGE : IDC_SNAPSHOT_THUMBNAILS);
      UpdateControls();
      return TRUE;
    case shellid::kReceivingSnap:
      // The transfer ended while the offer was still on screen. Closing the active window with
      // IDNO makes OnIncomingSnapshot go on as if the user had declined. The main dialog itself is
      // excluded, so it can't be closed by this.
      if (s_bPromptUp && ShellInt(shellid::kReceivingSnap) == 0) {
        if (const HWND active = ::GetActiveWindow(); active && active != m_hWnd) ::EndDialog(active, IDNO);
      }
      UpdateControls();
      return TRUE;
    case shellid::kQueryAlbum:
      if (ShellInt(shellid::kQueryAlbum) == 1) ShowAlbumNotice();
      return TRUE;
    default:
      return FALSE;
  }
}

void CMainDlg::ShowAlbumNotice() {
  if (m_pSnapshot) {
    // Full is tested first, so an album that is both full and nearly full gets the stronger
    // notice.
    const UINT id = m_pSnapshot->IsAlbumFull() ? IDS_ALBUM_FULL : m_pSnapshot->IsAlbumNearlyFull() ? IDS_ALBUM_NEARLY_FULL : 0;
    const CString text = id ? LoadText(id) : CString();
    // The box runs its own message loop, in which another album query can arrive; the flag keeps a
    // second notice from opening over the first.
    if (!text.IsEmpty() && !s_bNoticeUp) {
      s_bNoticeUp = true;
      ShowMessageBox(IDOK, text, MB_OK | MB_ICONEXCLAMATION, 0);
      s_bNoticeUp = false;
    }
  }
  if (IsWnd(m_pSnapshot.get())) m_pSnapshot->UpdateWindow();
}

// Can be called repeatedly: a running timer isn't started again, so its 25 seconds are not
// extended, and stopping a timer that isn't running does nothing.
void CMainDlg::SetPromptTimer(BOOL on) {
  if (on) {
    if (!m_nPromptTimer && m_hWnd) m_nPromptTimer = SetTimer(kPromptTimer, kPromptMs);
    return;
  }
  if (m_nPromptTimer && m_hWnd) KillTimer(kPromptTimer);
  m_nPromptTimer = 0;
}

void CMainDlg::OnPromptTimer() {
  // A timer message may still be in the queue after KillTimer; the cleared id makes it harmless.
  if (!m_nPromptTimer) return;
  // The question is found by its text, so this must be the same string that OnIncomingSnapshot
  // shows. With a different one the offer would never time out.
  const CString text = LoadText(IDS_MAIN_PICTURE_OFFER);
  if (!text.IsEmpty()) DismissModal(text);
}

// Answers the peer through ReceivePicture: 0 declines and 1 accepts. An open camera dialog is
// handled before the call state is even looked at.
void CMainDlg::OnIncomingSnapshot() {
  if (CameraDialogOpen()) {
    SupportedMessageBox(IDOK, m_hWnd, LoadText(IDS_CAMERA_DIALOG_OPEN_OFFER), LoadText(kFrameworkCaption), MB_OK);
    if (CameraDialogOpen() && m_pSnapshot) m_pSnapshot->ReceivePicture(0, "");
    return;
  }
  if (ShellInt(shellid::kCallState) != 10) return;
  int answer = IDYES;
  if (ShellInt(shellid::kPromptAcceptSnapshot) != 0) {
    SetForegroundWindow();
    // With kDMSnapShots at 1 the offer is declined without a question.
    if (ShellInt(shellid::kDMSnapShots) == 1) {
      answer = IDNO;
    } else {
      // The timer must run before the box opens, because ShowMessageBoxId doesn't return until the
      // question is closed.
      SetPromptTimer(TRUE);
      s_bPromptUp = true;
      answer = ShowMessageBoxId(IDNO, IDS_MAIN_PICTURE_OFFER, MB_YESNO | MB_ICONQUESTION, 0);
      s_bPromptUp = false;
      SetPromptTimer(FALSE);
    }
  }
  // The panel may have gone while the question was up.
  if (!m_pSnapshot) return;
  if (answer == IDNO) {
    m_pSnapshot->ReceivePicture(0, "");
    return;
  }
  if (ShellInt(shellid::kFullScreen) == 1) {
    // Set before LeaveFullScreen, which reads kRemoteSize to choose the size of the remote picture
    // in the window.
    SetShellInt(this, shellid::kRemoteSize, 2);
    LeaveFullScreen();
  }
  // Brings up the snapshot view on the album page before the picture starts to arrive. The panel
  // is tested once more afterwards because these changes may have side effects.
  SetShellInt(this, shellid::kViewMode, 1);
  SetShellInt(this, shellid::kSnapMode, 1);
  SetShellInt(this, shellid::kSnapView, 0);
  RepaintBackground();
  if (m_pSnapshot) m_pSnapshot->ReceivePicture(1, LoadText(IDS_STATUS_RECEIVING_PICTURE));
}
