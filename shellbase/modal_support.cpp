/*
 * Puts a hidden window between a message box or dialog and its real owner, so that the box can be
 * found and ended from elsewhere in the program with an answer chosen in advance. BeginMessageBox
 * creates and registers that window, End undoes this, and DismissModals goes from each registered
 * window to the box or dialog it owns. ShowMessageBox takes the same path through the application:
 * it parks the request in the handle table and passes a token, which RunPhoneMessageBox exchanges
 * for the request before it shows the box. The registrations are one list shared by the whole
 * program.
 */
#include "shellbase/modal_support.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/handles.h"
#include "resource_ids.h"
#include "resources/resourceapi.h"

namespace {

constexpr char kBoxCaption[] = "MsgBoxSupport";
constexpr char kDialogCaption[] = "DialogSupport";
constexpr UINT kMbHelp = 0x00004000;

// The registrations, newest first. At the end of the program what is left goes with its windows.
class CModalList {
 public:
  ~CModalList() {
    while (!m_list.IsEmpty()) {
      auto* entry = static_cast<CModalEntry*>(m_list.RemoveHead());
      delete entry->m_pWnd;
      delete entry;
    }
  }
  void Add(CModalEntry* entry) { m_list.AddHead(entry); }
  // Unlinks the entry of the support window; null when it is not there.
  CModalEntry* Remove(const CWnd* pWnd) {
    // GetNext moves pos on before the entry is examined, so the position to remove is kept in at.
    // The caller takes over the returned entry and must delete it; the window it points to is left
    // alone.
    for (POSITION pos = m_list.GetHeadPosition(); pos;) {
      const POSITION at = pos;
      auto* entry = static_cast<CModalEntry*>(m_list.GetNext(pos));
      if (entry->m_pWnd == pWnd) {
        m_list.RemoveAt(at);
        return entry;
      }
    }
    return nullptr;
  }
  struct Snapshot {
    HWND support;
    DWORD result;
  };
  // Copies handles and answers rather than entries, so a caller can walk the result while
  // registrations come and go. Entries without a window handle are left out.
  std::vector<Snapshot> Entries() const {
    std::vector<Snapshot> out;
    for (POSITION pos = m_list.GetHeadPosition(); pos;) {
      const auto* entry = static_cast<const CModalEntry*>(m_list.GetNext(pos));
      if (entry->m_pWnd && entry->m_pWnd->m_hWnd) out.push_back({entry->m_pWnd->m_hWnd, entry->m_dwDismissResult});
    }
    return out;
  }
  INT_PTR Count() const { return m_list.GetCount(); }

 private:
  CObList m_list;
};

CModalList& Registrations() {
  static CModalList list;
  return list;
}

// The hidden owner: a plain top-level window owned by the real owner, never shown.
CWnd* MakeSupportWindow(HWND owner, const char* caption) {
  auto* wnd = new CWnd;
  const LPCSTR cls = AfxRegisterWndClass(0);
  // The owner given here becomes the window's GW_OWNER, which End reads back to know which window
  // to enable again.
  if (!cls || !wnd->CreateEx(0, cls, caption, 0, 0, 0, 100, 100, owner, nullptr)) {
    delete wnd;
    return nullptr;
  }
  wnd->ShowWindow(SW_HIDE);
  return wnd;
}

std::string TextOf(HWND hwnd) {
  // Room for 1023 characters and the terminator. A longer window text is cut, so it cannot equal a
  // search text beyond that length.
  char buffer[1024];
  const int n = ::GetWindowTextA(hwnd, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// The box or dialog a support window owns: a window of this thread whose owner it is, visible first.
HWND OwnedBy(HWND support) {
  struct Search {
    HWND support;
    HWND visible = nullptr;
    HWND any = nullptr;
  } search{support};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (hwnd == s->support || ::GetWindow(hwnd, GW_OWNER) != s->support) return TRUE;
        // A hidden match is only remembered as a fallback and the enumeration goes on; a visible
        // one ends it.
        if (!s->any) s->any = hwnd;
        if (::IsWindowVisible(hwnd)) {
          s->visible = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.visible ? search.visible : search.any;
}

bool Matches(HWND target, const char* text) {
  if (TextOf(target) == text) return true;
  // Only direct children are examined, the first one and then its siblings; a static control
  // nested deeper is not found.
  for (HWND c = ::GetWindow(target, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    char cls[32] = {};
    ::GetClassNameA(c, cls, sizeof cls);
    if (qz::EqualNoCase1252(cls, "static") && TextOf(c) == text) return true;
  }
  return false;
}

// A supported box's request, kept in the handle table while its box is up.
class BoxRequest : public qz::HandleObject {
 public:
  BoxRequest(DWORD result, UINT type) : dismissResult(result), boxType(type) {}
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
  const DWORD dismissResult;
  const UINT boxType;
};

CString LoadText(UINT id) {
  std::vector<char> buffer(512);
  // A result that fills the buffer may have been cut, so it is read again with four times the
  // room. A string of 600 characters first gives 511, which is not below 511; with 2048 bytes it
  // gives 600 and is returned. The size test ends the growth at 131072 bytes. A missing string
  // gives an empty one.
  for (;;) {
    const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) return CString();
    if (n < static_cast<int>(buffer.size()) - 1 || buffer.size() > 0x10000) return CString(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

INT_PTR qz::shell::ModalEntryCount() { return Registrations().Count(); }

HWND CModalSupport::BeginMessageBox(DWORD dwDismissResult, HWND hWndOwner, BOOL bIsBox) {
  if (m_pSupportWnd) return hWndOwner;  // one box per object
  m_dwDismissResult = dwDismissResult;
  CWnd* wnd = MakeSupportWindow(hWndOwner, bIsBox ? kBoxCaption : kDialogCaption);
  if (!wnd) return hWndOwner;
  m_pSupportWnd = wnd;
  Registrations().Add(new CModalEntry(wnd, dwDismissResult));
  // A box or dialog disables its direct owner, which is now the hidden window, so the real owner
  // has to be disabled here or it would still take input.
  if (hWndOwner) ::EnableWindow(hWndOwner, FALSE);
  return wnd->m_hWnd;
}

CWnd* CModalSupport::BeginDialog(DWORD dwDismissResult, CWnd* pOwner) {
  if (!pOwner || !pOwner->m_hWnd) return pOwner;
  const HWND support = BeginMessageBox(dwDismissResult, pOwner->m_hWnd, FALSE);
  // Getting the owner's own handle back means that no support window was made, and the dialog then
  // keeps its real owner.
  return support == pOwner->m_hWnd ? pOwner : m_pSupportWnd;
}

BOOL CModalSupport::End() {
  if (!m_pSupportWnd) return FALSE;
  // The owner is asked of the hidden window, so this must come before that window is deleted.
  // Enabling the owner first also lets activation return to it instead of passing to another
  // program's window.
  const HWND owner = m_pSupportWnd->m_hWnd ? ::GetWindow(m_pSupportWnd->m_hWnd, GW_OWNER) : nullptr;
  if (owner) {
    ::EnableWindow(owner, TRUE);
    ::SetActiveWindow(owner);
  }
  CModalEntry* entry = Registrations().Remove(m_pSupportWnd);
  if (!entry) return FALSE;
  delete entry;
  delete m_pSupportWnd;
  m_pSupportWnd = nullptr;
  return TRUE;
}

int SupportedMessageBox(DWORD dwDismissResult, HWND hWndOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  CModalSupport support;
  // Without a support window this is hWndOwner itself; the box then shows as a plain one and End
  // has nothing to undo.
  const HWND owner = support.BeginMessageBox(dwDismissResult, hWndOwner, TRUE);
  const int result = ::MessageBoxA(owner, lpszText, lpszCaption, nType);
  support.End();
  return result;
}

int ShowMessageBox(DWORD dwDismissResult, LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  CWinApp* app = AfxGetApp();
  auto request = std::make_shared<BoxRequest>(dwDismissResult, nType);
  const uint32_t token = qz::HandleTable::Instance().Insert(request);
  if (!app || !token) {
    if (token) qz::HandleTable::Instance().Remove(token);
    // Without the application's hook the box is still supported, with the program's title.
    return SupportedMessageBox(dwDismissResult, CWnd::GetSafeOwner_(nullptr, nullptr), lpszText,
                               LoadText(IDS_MENU_FRAME_TITLE), nType);
  }
  // The request must stay in the table for the whole call, because the token is looked up inside
  // it.
  const int result = app->DoMessageBox(lpszText, token, nIDHelp | kSupportedBoxFlag);
  qz::HandleTable::Instance().Remove(token);
  return result;
}

int ShowMessageBoxId(DWORD dwDismissResult, UINT nIDString, UINT nType, UINT nIDHelp) {
  if (nIDHelp == static_cast<UINT>(-1)) nIDHelp = nIDString;
  return ShowMessageBox(dwDismissResult, LoadText(nIDString), nType, nIDHelp);
}

void ShowStringBox(UINT nIDString) {
  if (nIDString == 0) return;
  ShowMessageBox(IDOK, LoadText(nIDString), MB_OK | MB_ICONEXCLAMATION, 0);
}

BOOL DismissModals(LPCSTR lpszText) {
  if (!AfxGetMainWnd()) return FALSE;
  for (const auto& entry : Registrations().Entries()) {
    // Handling an earlier entry may have let this support window be destroyed since the snapshot
    // was taken.
    if (!::IsWindow(entry.support)) continue;
    const bool isBox = TextOf(entry.support) == kBoxCaption;
    const HWND target = OwnedBy(entry.support);
    if (!target) continue;
    if (lpszText && !Matches(target, lpszText)) continue;
    // EndDialog makes the box's modal loop finish with the result as the box's return value. A
    // dialog gets a command instead, so its own handler decides how to close: a result of IDCANCEL
    // (2) arrives with the id of a Cancel button.
    if (isBox) {
      ::EndDialog(target, static_cast<INT_PTR>(entry.result));
    } else {
      ::PostMessageA(target, WM_COMMAND, entry.result, 0);
    }
    if (lpszText) break;
  }
  return TRUE;
}

int RunPhoneMessageBox(CWinApp* app, LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt, IMessageBoxHost* host) {
  if (host) host->BringToFront();
  bool supported = false;
  DWORD dismissResult = 0;
  // With help id 5 the argument is 0x80000005. Clearing the flag gives back 5, and the help
  // context below becomes 0x30005. Until the request is fetched, nType holds the token and not a
  // box type.
  if (nIDPrompt & kSupportedBoxFlag) {
    nIDPrompt &= ~kSupportedBoxFlag;
    // The kind alone does not prove that the object is a box request, so the cast has to confirm
    // it before its fields are used.
    auto request =
        std::dynamic_pointer_cast<BoxRequest>(qz::HandleTable::Instance().Lookup(nType, qz::ObjectKind::Other));
    if (request) {
      supported = true;
      dismissResult = request->dismissResult;
      nType = request->boxType;
    } else {
      nType = MB_OK;  // no request behind the flag: a plain box
    }
  }
  if (app) app->EnableModeless(FALSE);
  HWND top = nullptr;
  const HWND owner = CWnd::GetSafeOwner_(nullptr, &top);
  if (nIDPrompt) {
    if (host) host->SetHelpContext(kBoxHelpContextBase + nIDPrompt);
    nType |= kMbHelp;
  }
  // An icon chosen by the caller is kept. MB_YESNO (0x04) without one becomes 0x34, while types
  // outside the list, such as MB_RETRYCANCEL, stay without an icon.
  if (!(nType & MB_ICONMASK)) {
    switch (nType & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL:
      case MB_YESNOCANCEL:
      case MB_YESNO:
        nType |= MB_ICONEXCLAMATION;
        break;
      default:
        break;
    }
  }
  const CString caption = LoadText(IDS_MENU_FRAME_TITLE);
  // The queue is only peeked at, so an idle message already waiting stays there and no second one
  // is added.
  MSG pending;
  if (!::PeekMessageA(&pending, nullptr, kWmKickIdle, kWmKickIdle, PM_NOREMOVE)) {
    ::PostThreadMessageA(::GetCurrentThreadId(), kWmKickIdle, 0, 0);
  }
  const int result = supported ? SupportedMessageBox(dismissResult, owner, lpszPrompt, caption, nType)
                               : ::MessageBoxA(owner, lpszPrompt, caption, nType);
  // Undoes the disabling of the top window before the host takes the focus back.
  if (top) ::EnableWindow(top, TRUE);
  if (app) app->EnableModeless(TRUE);
  if (host) {
    host->SetHelpContext(0);
    host->FocusMainDialog();
  }
  return result;
}
