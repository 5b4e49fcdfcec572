// The tips of the skinned main window: one tooltip control shared by the whole process, to which controls
// register their windows through CToolTipHelper, and the relay that finds the registered control under
// the pointer even when it is disabled (a disabled window gets no pointer messages of its own). And
// CreateGuiFont, the fonts the skinned windows write with.
//
// UI thread only: the shared control belongs to the thread that first made a helper. A registered window
// leaves the list when it is destroyed, so the list never names a window that is gone.
#pragma once

#include "framework/afxcmn.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"

class CToolTipHelper {
 public:
  // The first helper of the process (or the first after the shared control's window went with its owner)
  // makes the shared control, owned by pOwner, with TTS_ALWAYSTIP, and activates it.
  explicit CToolTipHelper(CWnd* pOwner);
  // Leaves the shared control and the list as they are.
  ~CToolTipHelper() = default;
  CToolTipHelper(const CToolTipHelper&) = delete;
  CToolTipHelper& operator=(const CToolTipHelper&) = delete;

  // Registers pWnd as a tool named by its handle and belonging to its parent, no rectangle and no
  // subclass; the text is copied, or LPSTR_TEXTCALLBACK to have the parent asked (TTN_NEEDTEXT) each
  // time. Answers the control's result (FALSE without a shared control).
  BOOL AddTool(CWnd* pWnd, LPCSTR lpszText);
  // Hands the control a copy of a pointer message addressed to the window found under its point (a
  // registered, visible, disabled window there wins over the window the point is over), the point made
  // that window's client coordinates; any other message goes as it is.
  LRESULT RelayEvent(const MSG* pMsg);

  // The shared control, or null before the first helper.
  static CToolTipCtrl* SharedControl();

 private:
  CWnd* m_pOwner;
};

// A new font, the caller's to delete: the default GUI font's logical font with width 0, the given height
// and proof quality.
CFont* CreateGuiFont(int nHeight);
