// What the switch wizard and the guided first-call wizard share: the main dialog's callbacks, the
// cursor rule while the program is busy, and the sheet that applies it.
#pragma once

#include "framework/afxpropsheet.h"
#include "win32.h"

// The main dialog's take-over of a voice call already on the line.
class ISwitchWizardCallback {
 public:
  virtual HRESULT AttachToVoiceCall() = 0;

 protected:
  ~ISwitchWizardCallback() = default;
};

// The main dialog's operations the guided first-call wizard's pages ask for; a negative result is a
// failure.
class ITvcfWizardCallback {
 public:
  virtual HRESULT OriginateVideoCall() = 0;
  virtual HRESULT ReturnToVoice() = 0;
  virtual HRESULT AnswerVideoCall() = 0;
  virtual HRESULT EndCall() = 0;
  virtual HRESULT AttachToVoiceCall() = 0;
  // The screen rectangle the wizard places itself against.
  virtual HRESULT GetMainWindowRect(RECT* rect) = 0;

 protected:
  ~ITvcfWizardCallback() = default;
};

namespace wizard {

enum class Cursor { kWait, kArrow, kLeave };
// While level 0 is busy the wait cursor everywhere; else the arrow over the sheet and its children,
// and nothing for other windows.
Cursor ChooseCursor(bool busy, bool overSheet);
// Whether the busy property `id` is set.
bool IsBusy(int id);

}  // namespace wizard

// A wizard-mode sheet that answers every set-cursor request by the rule above.
class CWizardSheet : public CPropertySheet {
  DECLARE_DYNAMIC(CWizardSheet)

 public:
  explicit CWizardSheet(LPCSTR caption, CWnd* pParentWnd);

 protected:
  // The busy property the cursor follows: level 0's unless the sheet opened a level of its own.
  virtual int BusyProperty() const;
  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  DECLARE_MESSAGE_MAP()
};
