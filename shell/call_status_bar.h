// The one-line status window under the main dialog's video area: a text for the call and connection
// state, the call type three seconds after a call connects, and a progress bar while a picture is sent
// or received. It follows the shell store by itself.
//
// UI thread only; property notifications arrive synchronously from the store.
#pragma once

#include <memory>

#include "framework/afxgdi.h"
#include "framework/afxwin.h"

class CSkinFrame;
class CToolTipHelper;

// The string id of the call-state text for the given shell property values.
UINT CallStateTextId(int callState, int internetConnecting, bool internetOnly, int h324State);

class CCallStatusBar : public CWnd {
 public:
  CCallStatusBar();
  ~CCallStatusBar() override;

  // Takes the place of the owner's item 1160 (the id is not used otherwise). TRUE when the window was made.
  BOOL Create(UINT id, CWnd* owner);
  // Loads string `id` as the window text and repaints.
  void SetText(UINT id);

  UINT GetLastCallStateText() const { return m_nLastText; }
  int GetProgress() const { return m_nProgress; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  static int OnShellProperty(void* sender, int id, void* context);
  void OnPropertyChanged(int id);
  UINT CallStateText();
  void ShowCallState();
  void Paint();

  BOOL m_bCreated = FALSE;
  CWnd* m_pOwner = nullptr;
  std::unique_ptr<CSkinFrame> m_pFrame;
  UINT m_nLastText = 61803;
  std::unique_ptr<CFont> m_pFont;
  std::unique_ptr<CToolTipHelper> m_pToolTip;
  int m_nProgress = 0;
  UINT_PTR m_nTimer = 0;
};
