// The main dialog's popup menus: the five menu buttons' menus and the two video context menus. Each is
// a menu resource whose first sub-menu is what shows; a show first brings those items in line with the
// shell store and the main dialog (texts, checks, greying), then tracks the menu with the thread's main
// window as owner, so every command goes to the main dialog. A variant with a change stamp refreshes
// only after a shell property changed; the menu-disable flags apply on every show.
//
// The owner loads the resource (CMenu::LoadMenu) and calls TrackPopupMenu; Prepare alone does what a
// show does to the items. UI thread only.
#pragma once

#include <initializer_list>

#include "framework/afxwin.h"
#include "menu_host.h"
#include "speed_dial_list.h"

// The rules the popups and the menu frame's sub-menus share.
namespace menurules {
// An item's text (by MF_BYCOMMAND or MF_BYPOSITION), empty when there is none; a string of the
// framework's resource module, empty when it is missing.
CString MenuText(HMENU menu, UINT item, UINT flags);
CString ResourceText(UINT id);
bool In(int value, std::initializer_list<int> set);
// The shell store's integer; -1 without a store or for an undeclared id.
int Get(WORD id);
void Enable(HMENU menu, UINT id, bool enabled);
void Check(HMENU menu, UINT id, bool checked);
// Greys `id` when the menu-disable property `flag` is 1.
void GreyWhenFlag(HMENU menu, WORD flag, UINT id);
// The privacy items 32852-32855: with ReceiveOnly only the microphone mute, a plain check item moved
// to the top; otherwise the one of four that MicMute and VideoPause choose, radio-checked.
void RefreshPrivacy(HMENU menu);
// Whether camera settings may be opened in call state `s`, by AllowCameraControlsDuringVideo,
// ViewMode, VideoPause and ReceiveOnly.
bool CameraSettingsAllowed(int s);
// Takes the bit-rate item 32843 out with the separator before it (its text kept in `text` the first
// time), and appends both again, enabled as said, when HighBandwidth is set.
void RefreshBitRate(HMENU menu, CString& text, bool enabled);
// The speed-dial sub-menu at `position` rebuilt from the list, showing `alone` on a guided voice-first
// modem or an Internet-only program and `usual` otherwise.
void RefreshSpeedDial(HMENU items, UINT position, CSpeedDialList& list, const IMenuHost* host, const CString& usual,
                      const CString& alone);
// Whether the Internet connection lets the bit rate be set: it can adjust and allows above 33600 bit/s.
bool BitRateAdjustable(const IMenuHost& host);
// The video-size items checked by LocalSize, RemoteSize and FullScreen; a size outside the items that
// exist checks the small one.
UINT LocalSizeItem();
UINT RemoteSizeItem();
}  // namespace menurules

class CPopupMenu : public CMenu {
 public:
  explicit CPopupMenu(IMenuHost* host = nullptr) : m_pHost(host) {}
  // CMenu destroys the menu.
  ~CPopupMenu() override = default;

  // Prepares the items, then tracks the shown sub-menu; `wnd` gives way to the thread's main window.
  BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* wnd, LPCRECT rect = nullptr) override;
  // What a show does to the items, without tracking.
  virtual void Prepare() {}
  // The sub-menu that shows (position 0), or null before the menu is loaded.
  HMENU Items() const;
  // True (and the stamp taken) when the shell store changed since the stamp was taken; the menu frame's
  // sub-menus use it too.
  static bool TakeChange(DWORD& stamp);

 protected:
  IMenuHost* m_pHost;
};

// Answer button (395): decline only with an Internet connection.
class CDropMenuBasic : public CPopupMenu {
 public:
  using CPopupMenu::CPopupMenu;
  void Prepare() override;
};

// Call button (385): call, switch to video or decline, the speed-dial sub-menu, who is online.
class CDropMenuCall : public CPopupMenu {
 public:
  using CPopupMenu::CPopupMenu;
  void Prepare() override;

 private:
  DWORD m_nStamp = 0;
  CString m_strSwitch;
  CString m_strDecline;
  CString m_strSpeedDial;
  CString m_strSpeedDialAlone;
  bool m_bTextsTaken = false;
  bool m_bSpeedDialTaken = false;
  CSpeedDialList m_speedDial;
};

// Hang-up button (389): who is online and the speed-dial sub-menu.
class CDropMenuList : public CPopupMenu {
 public:
  using CPopupMenu::CPopupMenu;
  void Prepare() override;

 private:
  DWORD m_nStamp = 0;
  CString m_strSpeedDial;
  CString m_strSpeedDialAlone;
  bool m_bSpeedDialTaken = false;
  CSpeedDialList m_speedDial;
};

// Privacy button (390).
class CDropMenuVideo : public CPopupMenu {
 public:
  using CPopupMenu::CPopupMenu;
  void Prepare() override;

 private:
  DWORD m_nStamp = 0;
};

// Video button (391): request or end video, the docking and snapshot items, camera settings.
class CMainPopupMenu : public CPopupMenu {
 public:
  using CPopupMenu::CPopupMenu;
  void Prepare() override;

 private:
  DWORD m_nStamp = 0;
};

// The local (340) and remote (341) video context menus: sizes, docking, full screen, camera settings,
// and in the remote one the bit-rate item.
class CVideoPopupMenu : public CPopupMenu {
 public:
  using CPopupMenu::CPopupMenu;
  void Prepare() override;

 private:
  DWORD m_nStamp = 0;
};
