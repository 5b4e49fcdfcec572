// Modal support: every message box and modal dialog that must go away when a call comes in gets a
// hidden owner window of its own, registered with the answer to give it (its dismiss result), and the
// dismiss call ends each registered box or dialog with that answer. Only what was registered is ever
// ended: the box or dialog a support window owns, of this process, never the window that merely lies
// above it.
//
// Message boxes reach the application through the framework's hook: ShowMessageBox passes its request
// (dismiss result and box type) as a token of the handle table in the type argument, marked by the top
// bit of the help id; RunPhoneMessageBox (the body of the application's DoMessageBox) takes it back. A
// token that no longer names a request is no request, so a stray flag can never be read as one.
//
// UI thread only. Boxes run their own modal loops, so the dismiss call runs inside them, from a message
// handler, and ends them from within.
#pragma once

#include "framework/afxwin.h"

// One registration: the hidden support window and the answer its box or dialog is dismissed with.
class CModalEntry : public CObject {
 public:
  CModalEntry(CWnd* pWnd, DWORD dwDismissResult) : m_pWnd(pWnd), m_dwDismissResult(dwDismissResult) {}
  CWnd* m_pWnd;  // owned by the CModalSupport that made it
  DWORD m_dwDismissResult;
};

// A stack object around one box or dialog. Begin* registers a hidden owner and disables the real one;
// End, which every user calls after the box or dialog returned, undoes both. The destructor does
// neither (an object left without End leaves its registration to the end of the program).
class CModalSupport {
 public:
  CModalSupport() = default;
  virtual ~CModalSupport() = default;
  CModalSupport(const CModalSupport&) = delete;
  CModalSupport& operator=(const CModalSupport&) = delete;

  // The window to own the box: the new hidden window ("MsgBoxSupport" when bIsBox, else
  // "DialogSupport"), or the owner itself when none could be made or registered (the box then shows
  // as usual and cannot be dismissed).
  HWND BeginMessageBox(DWORD dwDismissResult, HWND hWndOwner, BOOL bIsBox);
  // The same for a dialog, which takes the returned window as its parent; needs an owner.
  CWnd* BeginDialog(DWORD dwDismissResult, CWnd* pOwner);
  // Enables the owner again and makes it active, unregisters and deletes the hidden window. FALSE when
  // there was none, or when its registration had already gone (the owner is still enabled again).
  BOOL End();

  DWORD m_dwDismissResult = 0;
  CWnd* m_pSupportWnd = nullptr;
};

// The process-wide registrations, newest first.
namespace qz::shell {
// How many there are (for the tests' bookkeeping).
INT_PTR ModalEntryCount();
}  // namespace qz::shell

// A message box through the application's DoMessageBox, dismissable with dwDismissResult.
int ShowMessageBox(DWORD dwDismissResult, LPCSTR lpszText, UINT nType, UINT nIDHelp);
// The same with the text of a string of the resource module; help id -1 is the string's own id.
int ShowMessageBoxId(DWORD dwDismissResult, UINT nIDString, UINT nType, UINT nIDHelp);
// Nothing for 0; else the string in an exclamation box with OK, dismissed with IDOK.
void ShowStringBox(UINT nIDString);
// A MessageBox owned by a hidden support window of hWndOwner; its result.
int SupportedMessageBox(DWORD dwDismissResult, HWND hWndOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType);

// Ends the registered boxes and dialogs, newest first, each with its dismiss result (a box through
// EndDialog, a dialog by a posted WM_COMMAND of the result). With a text, only the first whose caption,
// or the text of one of its static controls, equals it. FALSE when the calling thread has no main
// window, and then nothing is ended.
BOOL DismissModals(LPCSTR lpszText);
inline BOOL DismissModal(LPCSTR lpszText) { return DismissModals(lpszText); }
inline BOOL DismissAllModals() { return DismissModals(nullptr); }

// What the application's message-box routine needs of the main dialog.
class IMessageBoxHost {
 public:
  virtual ~IMessageBoxHost() = default;
  virtual void BringToFront() = 0;
  // The help context of the box on screen, for F1 and its Help button; 0 when none.
  virtual void SetHelpContext(DWORD dwContext) = 0;
  virtual void FocusMainDialog() = 0;
};

inline constexpr UINT kSupportedBoxFlag = 0x80000000u;
inline constexpr DWORD kBoxHelpContextBase = 0x30000;
inline constexpr UINT kWmKickIdle = 0x036A;

// The application's DoMessageBox: brings the main dialog (host, null when there is none) to the
// front, takes a supported box's request back, sets the help context (0x30000 + help id) and the Help
// button for a help id, gives OK, OK/Cancel, Yes/No and Yes/No/Cancel boxes without an icon the
// exclamation icon, captions the box with the program's title, makes sure idle processing runs after
// it, and shows it owned by the framework's safe owner (through SupportedMessageBox when supported).
int RunPhoneMessageBox(CWinApp* app, LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt, IMessageBoxHost* host);
