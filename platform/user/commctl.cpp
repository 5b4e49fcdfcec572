// Registration of the common controls and the WM_NOTIFY they share.
#include <mutex>

#include "user/commctl_internal.h"

namespace qz::user {

// Can be called any number of times and from several threads: call_once registers the classes a
// single time, and late callers wait until that is done.
void RegisterCommonControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Entry {
      const char* name;
      WNDPROC proc;
      UINT style;
    } entries[] = {
        {WC_TABCONTROLA, cc::TabProc, CS_DBLCLKS | CS_PARENTDC},
        {TRACKBAR_CLASSA, cc::TrackbarProc, CS_DBLCLKS | CS_PARENTDC},
        // A tip saves nothing beneath it: whatever it covers repaints when it goes.
        {TOOLTIPS_CLASSA, cc::TooltipProc, CS_DBLCLKS},
        {ANIMATE_CLASSA, cc::AnimateProc, CS_DBLCLKS | CS_PARENTDC},
    };
    for (const Entry& e : entries) {
      WNDCLASSA wc{};
      // CS_GLOBALCLASS lets any module in the process create these windows, whichever one asked
      // for the registration.
      wc.style = e.style | CS_GLOBALCLASS;
      wc.lpfnWndProc = e.proc;
      wc.cbWndExtra = ctl::kStateExtra;
      wc.lpszClassName = e.name;
      RegisterClassA(&wc);
    }
  });
}

}  // namespace qz::user

void InitCommonControls() { qz::user::RegisterCommonControlClasses(); }

// One known bit in dwICC is enough, and all four classes are registered whichever bit it was.
// Unknown bits beside it are ignored; with none of ours the call fails.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  constexpr DWORD kOurs = ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_ANIMATE_CLASS;
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX) || !(init->dwICC & kOurs)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qz::user::RegisterCommonControlClasses();
  return TRUE;
}

namespace qz::user::cc {

// Fills in the three common fields, so a caller sets only those of its own larger structure, which
// must begin with the NMHDR. They are filled even when there is no window to send to.
LRESULT SendNotify(HWND to, HWND from, UINT code, NMHDR* header) {
  header->hwndFrom = from;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
  header->code = code;
  if (!to) return 0;
  return SendMessageA(to, WM_NOTIFY, static_cast<WPARAM>(header->idFrom), reinterpret_cast<LPARAM>(header));
}

LRESULT NotifyParent(HWND from, UINT code, NMHDR* header) { return SendNotify(GetParent(from), from, code, header); }

}  // namespace qz::user::cc
