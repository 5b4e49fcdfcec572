// CMenuFrameWnd: the captioned popup that carries the program's title bar, system menu, small icon and
// main menu, glued over the top of the main dialog (which has no caption of its own). It hands caption
// drags, system commands and menu commands to the main dialog, brings each sub-menu's items in line with
// the shell store when it opens (at most once per change of the store), and runs its own few commands:
// help, the about box and the four web pages.
//
// The main dialog makes it after its controls (Create) and destroys it with itself. It owns the
// data-conference controller, made with it. UI thread only.
#pragma once

#include <memory>

#include "framework/afxwin.h"
#include "menu_host.h"
#include "speed_dial_list.h"

class CDataConference;

class CMenuFrameWnd : public CWnd {
 public:
  // The five sub-menus of the main menu, by what is in them (not by their place in the bar).
  enum SubMenu { kCallMenu, kVideoSizeMenu, kToolsMenu, kSettingsMenu, kHelpMenu, kSubMenus };
  static constexpr int kMaxTrackWidth = 1056, kMaxTrackHeight = 1320;

  // `owner` is the main dialog; `host` answers the menus' questions (both not owned).
  CMenuFrameWnd(CWnd* owner, IMenuHost* host);
  ~CMenuFrameWnd() override;

  // Title string 61271, topmost with OnTop, popup with caption, system menu, sizing border and minimise
  // box at (0, 0) 100 x 20, owned by the main dialog; the small icon 128 and menu 128, prepared.
  virtual BOOL Create();

  // The peer's address for the data conference.
  void SetDataConfAddress(LPCSTR address);
  // A double-zero list of files for the data conference to send.
  void SendFile(LPCSTR files);
  CDataConference* GetDataConference() const { return m_pDataConference.get(); }

  // The shell store's change count at the sub-menu's last refresh (tests).
  DWORD GetChangeStamp(SubMenu which) const { return m_nStamps[which]; }
  // Which sub-menu `menu` is by its items, or kSubMenus for none of them.
  static SubMenu Recognise(HMENU menu);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  static bool IsBlockedWhileBusy(UINT message);
  void PrepareMenu(HMENU bar);
  void OnInitMenuPopup(HMENU menu, BOOL systemMenu);
  LRESULT OnNcLButtonDown(WPARAM hit, LPARAM point);
  void CheckFocus(LRESULT hit);
  void GiveOwnerFocus();
  void ShowAboutBox();
  void OpenPage(WORD property);

  void RefreshCall(HMENU menu);
  void RefreshVideoSizes(HMENU menu);
  void RefreshTools(HMENU menu);
  void RefreshSettings(HMENU menu);
  void RefreshHelp(HMENU menu);

  // The call sub-menu's texts kept at set-up, by item; what positions 0 and 1 hold now.
  enum CallText { kCallText, kHangUpText, kAnswerText, kDeclineText, kSwitchText, kRequestText, kEndText, kTexts };
  CWnd* m_pOwner;
  IMenuHost* m_pHost;
  CString m_strTexts[kTexts];
  CString m_strSpeedDial;       // position 7's text at set-up
  CString m_strSpeedDialAlone;  // string 61180
  UINT m_nInserted[2] = {0, 0};
  bool m_bDragging = false;
  bool m_bFocusPending = false;
  CSpeedDialList m_speedDial;
  DWORD m_nStamps[kSubMenus] = {};
  HICON m_hSmallIcon = nullptr;
  std::unique_ptr<CDataConference> m_pDataConference;
};
