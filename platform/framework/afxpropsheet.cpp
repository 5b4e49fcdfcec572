/*
 * Runs property sheets and wizards as one modal dialog with the pages as child dialogs inside it.
 * DoModal builds an empty dialog template in memory; OnInitDialog then creates the pages and
 * buttons, sizes the frame and shows the first page. After that the sheet talks to its pages
 * through Notify, which sends PSN_ codes that the page's OnNotify turns into virtual calls whose
 * answers steer the sheet. Changing page asks the old page to let go before Show offers the new
 * one activation, and m_active follows only once a page accepts. Pages are not owned and must
 * outlive the modal run.
 */
#include "framework/afxpropsheet.h"

#include <algorithm>

#include "framework/wndmsg.h"
#include "user/commctrl.h"
#include "user/dialogs.h"
#include "user/user.h"
#include "user/userinput.h"

// ---- CPropertyPage ----

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption)
    : CDialog(nIDTemplate), m_nIDTemplate(nIDTemplate), m_nIDCaption(nIDCaption) {}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
// UpdateData(TRUE) moves the controls' values into the page's members. When it fails, OnNotify
// reports a refusal and the sheet stays on this page.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
// 0 goes to the next page and -1 stays here; another value is the template id of the page to go
// to, looked up in Go.
LRESULT CPropertyPage::OnWizardNext() { return 0; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
void CPropertyPage::OnReset() {}
BOOL CPropertyPage::OnApply() { return TRUE; }

// The sheet keeps changed pages by window handle, so this does nothing until both windows exist.
void CPropertyPage::SetModified(BOOL bChanged) {
  if (m_pSheet == nullptr || m_pSheet->m_hWnd == nullptr || m_hWnd == nullptr) return;
  ::SendMessageA(m_pSheet->m_hWnd, bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL CPropertyPage::PreTranslateMessage(MSG* pMsg) {
  if (m_pSheet != nullptr && pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE)) {
    const HWND focus = ::GetFocus();
    // The focused control is asked about this very key, with the message in lParam. A multi-line
    // edit answers DLGC_WANTALLKEYS, the same bit as DLGC_WANTMESSAGE, and so keeps its Enter.
    const LRESULT code = focus != nullptr ? ::SendMessageA(focus, WM_GETDLGCODE, pMsg->wParam,
                                                          reinterpret_cast<LPARAM>(pMsg))
                                          : 0;
    LRESULT keeps = DLGC_WANTMESSAGE;
    // Enter also stays in the page when one of its own push buttons has the focus, so that button
    // is pressed and not the sheet's default. Escape on the same button is not kept.
    if (pMsg->wParam == VK_RETURN && ::IsChild(m_hWnd, focus)) keeps |= DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON;
    // A key the control does not want passes over CDialog's handling, so the page does not answer
    // it as a dialog of its own.
    if ((code & keeps) == 0) return CWnd::PreTranslateMessage(pMsg);
  }
  return CDialog::PreTranslateMessage(pMsg);
}

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // Only the sheet's own window speaks in PSN_ codes here; notifications from the page's controls
  // take CDialog's normal route.
  if (header == nullptr || m_pSheet == nullptr || header->hwndFrom != m_pSheet->m_hWnd) {
    return CDialog::OnNotify(wParam, lParam, pResult);
  }
  // The answers as the sheet reads them: 0 goes on; TRUE (or -1 for activation) refuses.
  switch (header->code) {
    case PSN_SETACTIVE:
      *pResult = OnSetActive() ? 0 : -1;
      return TRUE;
    case PSN_KILLACTIVE:
      *pResult = OnKillActive() ? FALSE : TRUE;
      return TRUE;
    case PSN_WIZNEXT:
      *pResult = OnWizardNext();
      return TRUE;
    case PSN_WIZBACK:
      *pResult = OnWizardBack();
      return TRUE;
    case PSN_WIZFINISH:
      *pResult = OnWizardFinish() ? FALSE : TRUE;
      return TRUE;
    case PSN_QUERYCANCEL:
      *pResult = OnQueryCancel() ? FALSE : TRUE;
      return TRUE;
    case PSN_RESET:
      OnReset();
      *pResult = 0;
      return TRUE;
    case PSN_APPLY:
      *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
      return TRUE;
    default:
      return CDialog::OnNotify(wParam, lParam, pResult);
  }
}

// ---- CPropertySheet ----

IMPLEMENT_DYNAMIC(CPropertySheet, CDialog)

BEGIN_MESSAGE_MAP(CPropertySheet, CDialog)
ON_MESSAGE(PSM_SETWIZBUTTONS, OnSetWizButtons)
ON_MESSAGE(PSM_PRESSBUTTON, OnPressButton)
ON_MESSAGE(PSM_CHANGED, OnChanged)
ON_MESSAGE(PSM_UNCHANGED, OnUnchanged)
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* pParentWnd, UINT iSelectPage)
    : m_strCaption(caption), m_nStartPage(iSelectPage) {
  m_pParentWnd = pParentWnd;
}

// Pages are often members of a derived sheet, already gone here: nothing of them is touched.
CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page) {
  // A page added twice would appear twice and get each notification twice, so a repeat is ignored,
  // as is null. Windows are made in OnInitDialog, so pages belong here before DoModal.
  if (page == nullptr || GetPageIndex(page) >= 0) return;
  page->m_pSheet = this;
  m_pages.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (m_pages[static_cast<size_t>(i)] == page) return i;
  }
  return -1;
}

// Before the window exists the caption is only stored, and DoModal writes it into the template. An
// empty one makes Show use the active page's caption.
void CPropertySheet::SetTitle(LPCSTR caption) {
  m_strCaption = caption;
  if (m_hWnd != nullptr) ::SetWindowTextA(m_hWnd, m_strCaption);
}

// Answers -1 without opening anything when there are no pages; otherwise the id given to
// EndDialog, such as IDOK, IDCANCEL or ID_WIZFINISH.
INT_PTR CPropertySheet::DoModal() {
  if (m_pages.empty()) return -1;
  // An empty dialog with the sheet's caption and font; the pages and buttons are made at its start.
  m_template.assign(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* t = reinterpret_cast<DLGTEMPLATE*>(m_template.data());
  // The fields are filled before the first push_back, which may move the vector's memory and leave
  // `t` dangling. The item count stays 0 from the assign.
  t->style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // A placeholder size; FitFrame sets the real one once the pages can be measured.
  t->cx = 100;
  t->cy = 50;
  m_template.push_back(0);  // no menu
  m_template.push_back(0);  // the dialog class
  // Template text is 16-bit. The BYTE cast stops sign extension: 0xE9 becomes 0x00E9, where a
  // signed char would give 0xFFE9.
  for (const char* p = m_strCaption; *p != '\0'; ++p) m_template.push_back(static_cast<BYTE>(*p));
  m_template.push_back(0);
  // DS_SETFONT promises a point size and a face name right after the title, so both must follow in
  // this order.
  m_template.push_back(8);
  for (const char* p = "MS Sans Serif"; *p != '\0'; ++p) m_template.push_back(static_cast<BYTE>(*p));
  m_template.push_back(0);
  // The pointer is taken after the last push_back, and the vector is a member so that the template
  // stays alive while the dialog is made.
  InitModalIndirect(reinterpret_cast<LPCDLGTEMPLATE>(m_template.data()), m_pParentWnd);
  // No page is active until the first Show succeeds, nor after the dialog closes.
  m_active = -1;
  const INT_PTR result = CDialog::DoModal();
  m_active = -1;
  return result;
}

BOOL CPropertySheet::OnInitDialog() {
  CDialog::OnInitDialog();
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
  auto button = [&](LPCSTR text, int id, DWORD style) {
    HWND b = ::CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_TABSTOP | style, 0, 0, 10, 10, m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    return b;
  };
  m_modified.clear();
  if (!m_bWizard) {
    m_tab = ::CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0, 10,
                              10, m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(AFX_IDC_TAB_CONTROL)),
                              nullptr, nullptr);
    ::SendMessageA(m_tab, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  for (CPropertyPage* page : m_pages) {
    // Set again here, before Create, so the page knows its sheet while its own start-up code runs.
    page->m_pSheet = this;
    if (page->m_hWnd == nullptr && !page->Create(page->m_nIDTemplate, this)) continue;
    if (m_tab != nullptr) {
      // The tab's label is the page's caption.
      char caption[256] = "";
      ::GetWindowTextA(page->m_hWnd, caption, sizeof caption);
      // Labels are appended in the order of m_pages, because Show and OnNotify use one number for
      // both tab and page.
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = caption;
      ::SendMessageA(m_tab, TCM_INSERTITEMA, ::SendMessageA(m_tab, TCM_GETITEMCOUNT, 0, 0),
                     reinterpret_cast<LPARAM>(&item));
    }
    // A page shows inside the sheet: without its own caption, enabled, hidden until active.
    // Its size is the template's, without the caption.
    RECT client;
    ::GetClientRect(page->m_hWnd, &client);
    // The client size was read while the caption was still there. Once the caption is gone that
    // size is given to the whole window, so the controls keep the room the template planned;
    // SWP_FRAMECHANGED makes Windows work out the new frame.
    const LONG_PTR style = ::GetWindowLongPtrA(page->m_hWnd, GWL_STYLE);
    ::SetWindowLongPtrA(page->m_hWnd, GWL_STYLE,
                        (style & ~(WS_CAPTION | WS_DISABLED | WS_POPUP | WS_VISIBLE)) | WS_CHILD);
    ::SetWindowPos(page->m_hWnd, nullptr, 0, 0, client.right, client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    ::EnableWindow(page->m_hWnd, TRUE);
  }
  if (m_bWizard) {
    m_back = button("< &Back", ID_WIZBACK, WS_VISIBLE | BS_PUSHBUTTON);
    m_next = button("&Next >", ID_WIZNEXT, WS_VISIBLE | BS_DEFPUSHBUTTON);
    // Made hidden: Finish shares Next's place, and OnSetWizButtons shows one of the two.
    m_finish = button("Finish", ID_WIZFINISH, BS_PUSHBUTTON);
    m_cancel = button("Cancel", IDCANCEL, WS_VISIBLE | BS_PUSHBUTTON);
    m_line = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0, 0, 10, 2, m_hWnd, nullptr,
                               nullptr, nullptr);
    Layout();
    // Applies flags that were stored before the buttons existed, so it must come after all of them
    // are made.
    SetWizardButtons(m_wizardButtons);
  } else {
    // A tabbed sheet keeps its OK button in m_next, which LayoutTabbed relies on when it places
    // the row.
    m_next = button("OK", IDOK, WS_VISIBLE | BS_DEFPUSHBUTTON);
    m_cancel = button("Cancel", IDCANCEL, WS_VISIBLE | BS_PUSHBUTTON);
    m_apply = button("&Apply", ID_APPLY_NOW, WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON);
    m_help = button("Help", IDHELP, WS_VISIBLE | WS_GROUP | BS_PUSHBUTTON);
    LayoutTabbed();
  }
  // A start page beyond the last one falls back to the first.
  const int start = m_nStartPage < m_pages.size() ? static_cast<int>(m_nStartPage) : 0;
  Show(start, 1);
  // The callback runs after the first Show, so it finds the sheet laid out and can still adjust it
  // before the modal loop takes input.
  if ((m_psh.dwFlags & PSH_USECALLBACK) != 0 && m_psh.pfnCallback != nullptr) {
    m_psh.pfnCallback(m_hWnd, PSCB_INITIALIZED, 0);
  }
  return TRUE;
}

CPropertySheet::Metrics CPropertySheet::Measure() const {
  // Dialog units, turned into pixels by MapDialogRect: margin 7, button 50 by 14. With a base unit
  // of 6 by 13 pixels they become 11, 75 and 23 (50 * 6 / 4 = 75, 14 * 13 / 8 rounded).
  RECT unit{7, 7, 50, 14};
  ::MapDialogRect(m_hWnd, &unit);
  Metrics m{static_cast<int>(unit.left), static_cast<int>(unit.right), static_cast<int>(unit.bottom), 0, 0};
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd == nullptr) continue;
    RECT r;
    ::GetWindowRect(page->m_hWnd, &r);
    // The largest width and height are taken separately, so a 300x150 and a 200x220 page give an
    // area of 300x220, and both layouts size each page to it.
    m.pageWidth = std::max(m.pageWidth, static_cast<int>(r.right - r.left));
    m.pageHeight = std::max(m.pageHeight, static_cast<int>(r.bottom - r.top));
  }
  return m;
}

// Takes the wanted client size and adds caption and borders according to the window's styles. The
// position is left alone.
void CPropertySheet::FitFrame(int width, int height) {
  RECT frame{0, 0, width, height};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)));
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

void CPropertySheet::LayoutTabbed() {
  // TCM_ADJUSTRECT with TRUE grows the page area to the whole control, which can push left and top
  // below zero; the offset then moves that corner to the margin. HWND_BOTTOM keeps the control
  // behind the pages it surrounds.
  const Metrics m = Measure();
  const int margin = m.margin, bw = m.buttonWidth, bh = m.buttonHeight, pw = m.pageWidth, ph = m.pageHeight;
  // The tab control around the pages' area; the pages lie over its display area.
  RECT tab{0, 0, pw, ph};
  ::SendMessageA(m_tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tab));
  ::OffsetRect(&tab, margin - tab.left, margin - tab.top);
  ::SetWindowPos(m_tab, HWND_BOTTOM, tab.left, tab.top, tab.right - tab.left, tab.bottom - tab.top, 0);
  // The reverse step, from the control's final place, gives the spot inside the tabs where the
  // pages go.
  RECT display = tab;
  ::SendMessageA(m_tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd != nullptr) {
      ::SetWindowPos(page->m_hWnd, HWND_TOP, display.left, display.top, pw, ph, 0);
    }
  }
  const int width = static_cast<int>(tab.right) + margin;
  const int buttonY = static_cast<int>(tab.bottom) + margin;
  // OK, Cancel, Apply and Help along the bottom, at the right.
  int x = width - margin - bw;
  // Placed from the right edge leftwards, so the list runs backwards. With margin 11 and button
  // width 75 the step is 75 + 5 + 1 = 81: in a client 400 wide, Help is at 314, Apply at 233,
  // Cancel at 152 and OK at 71.
  for (HWND b : {m_help, m_apply, m_cancel, m_next}) {
    ::MoveWindow(b, x, buttonY, bw, bh, FALSE);
    x -= bw + margin / 2 + 1;
  }
  FitFrame(width, buttonY + bh + margin);
}

void CPropertySheet::Layout() {
  const Metrics m = Measure();
  const int margin = m.margin, bw = m.buttonWidth, bh = m.buttonHeight, pw = m.pageWidth, ph = m.pageHeight;
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd != nullptr) ::SetWindowPos(page->m_hWnd, nullptr, margin, margin, pw, ph, SWP_NOZORDER);
  }
  // With margin 11, page height 200 and button height 23, the line is at 222, the buttons at 235
  // and the client ends at 269.
  const int lineY = margin + ph + margin;
  const int buttonY = lineY + 2 + margin;
  const int width = pw + 2 * margin;
  ::MoveWindow(m_line, margin, lineY, pw, 2, FALSE);
  // Also from the right. For a page width of 300 the client is 322 wide: Cancel at 236, Next and
  // Finish both at 150, and Back at 75, touching Next.
  const int cancelX = width - margin - bw;
  ::MoveWindow(m_cancel, cancelX, buttonY, bw, bh, FALSE);
  const int nextX = cancelX - margin - bw;
  ::MoveWindow(m_next, nextX, buttonY, bw, bh, FALSE);
  if (m_finish != nullptr) ::MoveWindow(m_finish, nextX, buttonY, bw, bh, FALSE);
  if (m_back != nullptr) ::MoveWindow(m_back, nextX - bw, buttonY, bw, bh, FALSE);
  FitFrame(width, buttonY + bh + margin);
}

// Sends and waits, so the page's answer is the return value. The sheet's window goes in as the
// sender, which the page's OnNotify checks. A page without a window answers 0, which reads as
// consent.
LRESULT CPropertySheet::Notify(CPropertyPage* page, UINT code) {
  if (page == nullptr || page->m_hWnd == nullptr) return 0;
  PSHNOTIFY n{{m_hWnd, 0, code}, 0};
  return ::SendMessageA(page->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Offers activation until a page takes it. Answer 0 accepts, -1 moves on by `step`, and another
// value names a page by template id. With three pages, starting at 1 with step 1, two refusals
// lead to index 3 and FALSE, leaving the former page shown. The count of tries ends a ring of
// pages that send to one another.
BOOL CPropertySheet::Show(int index, int step) {
  for (int tries = 0; tries <= GetPageCount() && index >= 0 && index < GetPageCount(); ++tries) {
    CPropertyPage* page = GetPage(index);
    const LRESULT answer = Notify(page, PSN_SETACTIVE);
    if (answer == 0) {
      // The former page is hidden only now that the new one has accepted, so a refusal never
      // leaves the sheet blank.
      if (CPropertyPage* former = GetActivePage(); former != nullptr && former != page) {
        ::ShowWindow(former->m_hWnd, SW_HIDE);
      }
      m_active = index;
      // Setting the selection by message raises no TCN_SELCHANGE, so this does not come back into
      // Show.
      if (m_tab != nullptr) ::SendMessageA(m_tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
      ::ShowWindow(page->m_hWnd, SW_SHOW);
      if (m_strCaption.GetLength() == 0) {
        char caption[256] = "";
        ::GetWindowTextA(page->m_hWnd, caption, sizeof caption);
        ::SetWindowTextA(m_hWnd, caption);
      }
      return TRUE;
    }
    if (answer == -1) {
      index += step;
    } else {
      int target = -1;
      for (int i = 0; i < GetPageCount(); ++i) {
        if (m_pages[static_cast<size_t>(i)]->m_nIDTemplate == static_cast<UINT>(answer)) target = i;
      }
      // An id that belongs to no page ends the search and the active page stays.
      if (target < 0) return FALSE;
      index = target;
    }
  }
  return FALSE;
}

BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  // Without a window there is no page to ask, so the choice becomes the start page for the next
  // DoModal.
  if (m_hWnd == nullptr) {
    m_nStartPage = static_cast<UINT>(index);
    return TRUE;
  }
  if (GetActivePage() != nullptr && Notify(GetActivePage(), PSN_KILLACTIVE) != 0) return FALSE;
  return Show(index, 1);
}

// The page first answers the button code, which may redirect the move, and is asked to let go only
// once a target is known. From page 1, Next with answer 0 gives 2; answer 130 gives the page made
// from template 130. Past either end nothing happens.
void CPropertySheet::Go(UINT code, int step) {
  CPropertyPage* page = GetActivePage();
  if (page == nullptr) return;
  const LRESULT answer = Notify(page, code);
  if (answer == -1) return;
  int target = m_active + step;
  if (answer != 0) {
    target = -1;
    for (int i = 0; i < GetPageCount(); ++i) {
      if (m_pages[static_cast<size_t>(i)]->m_nIDTemplate == static_cast<UINT>(answer)) target = i;
    }
  }
  if (target < 0 || target >= GetPageCount()) return;
  // Sent for Back as well as Next, so the default OnKillActive checks the fields in both
  // directions.
  if (Notify(page, PSN_KILLACTIVE) != 0) return;
  // The direction is passed on, so when going back a page that refuses activation is skipped
  // backwards.
  Show(target, step);
}

// No PSN_KILLACTIVE goes out here, so a last page that needs its fields read must do it in
// OnWizardFinish.
void CPropertySheet::Finish() {
  if (Notify(GetActivePage(), PSN_WIZFINISH) != 0) return;
  EndDialog(ID_WIZFINISH);
}

// The active page must let go first, which by default stores its fields. Then the pages are asked
// in order, changed or not, up to the first refusal; pages before that one have already applied.
BOOL CPropertySheet::Apply() {
  if (Notify(GetActivePage(), PSN_KILLACTIVE) != 0) return FALSE;
  for (int i = 0; i < GetPageCount(); ++i) {
    const LRESULT answer = Notify(GetPage(i), PSN_APPLY);
    if (answer == PSNRET_NOERROR) continue;
    // PSNRET_INVALID brings the refusing page to the front; PSNRET_INVALID_NOCHANGEPAGE, which
    // OnNotify gives for a FALSE from OnApply, leaves the view as it is.
    if (answer == PSNRET_INVALID && i != m_active) Show(i, 1);
    return FALSE;
  }
  m_modified.clear();
  ::EnableWindow(m_apply, FALSE);
  return TRUE;
}

LRESULT CPropertySheet::OnChanged(WPARAM wParam, LPARAM) {
  const HWND page = reinterpret_cast<HWND>(wParam);
  // Listed once however often it reports a change, so a single PSM_UNCHANGED is enough to clear
  // it.
  if (std::find(m_modified.begin(), m_modified.end(), page) == m_modified.end()) m_modified.push_back(page);
  ::EnableWindow(m_apply, TRUE);
  return 0;
}

LRESULT CPropertySheet::OnUnchanged(WPARAM wParam, LPARAM) {
  std::erase(m_modified, reinterpret_cast<HWND>(wParam));
  // With two changed pages, the first to take its change back leaves Apply enabled; the second
  // greys it.
  if (m_modified.empty()) ::EnableWindow(m_apply, FALSE);
  return 0;
}

BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header == nullptr || m_tab == nullptr || header->hwndFrom != m_tab) {
    return CDialog::OnNotify(wParam, lParam, pResult);
  }
  // Comes before the tab changes, and TRUE in pResult stops the change.
  if (header->code == TCN_SELCHANGING) {
    // A page that will not be left keeps its tab.
    *pResult = Notify(GetActivePage(), PSN_KILLACTIVE) != 0 ? TRUE : FALSE;
    return TRUE;
  }
  // The old page already agreed during TCN_SELCHANGING, so it is not asked again. If no page
  // accepts activation, the selection returns to the page still shown.
  if (header->code == TCN_SELCHANGE) {
    const int chosen = static_cast<int>(::SendMessageA(m_tab, TCM_GETCURSEL, 0, 0));
    if (!Show(chosen, 1)) ::SendMessageA(m_tab, TCM_SETCURSEL, static_cast<WPARAM>(m_active), 0);
    *pResult = 0;
    return TRUE;
  }
  return CDialog::OnNotify(wParam, lParam, pResult);
}

// The active page can veto the cancel. After that each page gets PSN_RESET while its window still
// exists, before EndDialog.
void CPropertySheet::OnCancel() {
  if (Notify(GetActivePage(), PSN_QUERYCANCEL) != 0) return;
  for (CPropertyPage* page : m_pages) Notify(page, PSN_RESET);
  EndDialog(IDCANCEL);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  // A press by the program (PSM_PRESSBUTTON) acts whatever the button shows; a click needs it usable.
  const bool pressed = lParam == reinterpret_cast<LPARAM>(m_hWnd);
  // A button this kind of sheet never made is null and does not count as usable, even for a press
  // by the program.
  auto usable = [pressed](HWND b) {
    return b != nullptr && (pressed || (::IsWindowVisible(b) && ::IsWindowEnabled(b)));
  };
  switch (LOWORD(wParam)) {
    case ID_WIZBACK:
      if (usable(m_back)) Go(PSN_WIZBACK, -1);
      return TRUE;
    case ID_WIZNEXT:
      if (usable(m_next)) Go(PSN_WIZNEXT, 1);
      return TRUE;
    case ID_WIZFINISH:
      if (usable(m_finish)) Finish();
      return TRUE;
    case IDOK:
      // Enter presses the button in Next's place.
      if (!m_bWizard) {
        if (Apply()) EndDialog(IDOK);
      } else if (usable(m_finish)) {
        // Finish is tested before Next because both occupy one place and the hidden one fails the
        // visibility test.
        Finish();
      } else if (usable(m_next)) {
        Go(PSN_WIZNEXT, 1);
      }
      return TRUE;
    case IDCANCEL:
      // Not tied to the button's state, so Escape, which a dialog turns into IDCANCEL, takes the
      // same route as a click.
      OnCancel();
      return TRUE;
    case ID_APPLY_NOW:
      if (usable(m_apply)) Apply();
      return TRUE;
    case IDHELP:
      if (usable(m_help)) Notify(GetActivePage(), PSN_HELP);
      return TRUE;
    case qz::afx::kIdHelp:
      // The active page answers help for the sheet; posted, so it runs after this command.
      if (CPropertyPage* page = GetActivePage(); page != nullptr && page->m_hWnd != nullptr) {
        ::PostMessageA(page->m_hWnd, WM_COMMAND, qz::afx::kIdHelp, 0);
      }
      return TRUE;
    default:
      return CDialog::OnCommand(wParam, lParam);
  }
}

// Works before the window exists, when the flags are only kept. The same holds for a page calling
// from its own start-up: the buttons are not there yet, and OnInitDialog applies the stored flags
// later.
void CPropertySheet::SetWizardButtons(DWORD flags) {
  m_wizardButtons = flags;
  if (m_hWnd != nullptr) ::SendMessageA(m_hWnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

LRESULT CPropertySheet::OnSetWizButtons(WPARAM, LPARAM lParam) {
  const auto flags = static_cast<DWORD>(lParam);
  // Stored here too, as the message can be sent directly without SetWizardButtons.
  m_wizardButtons = flags;
  if (!m_bWizard) return 0;
  // Either finish flag swaps Finish in for Next, but only PSWIZB_FINISH enables it: PSWIZB_BACK
  // with PSWIZB_DISABLEDFINISH gives a usable Back and a greyed Finish.
  const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  ::EnableWindow(m_back, (flags & PSWIZB_BACK) != 0);
  ::ShowWindow(m_next, finish ? SW_HIDE : SW_SHOW);
  ::EnableWindow(m_next, (flags & PSWIZB_NEXT) != 0);
  ::ShowWindow(m_finish, finish ? SW_SHOW : SW_HIDE);
  ::EnableWindow(m_finish, (flags & PSWIZB_FINISH) != 0);
  // The default button moves with the swap, so Enter does not aim at the hidden one.
  SetDefID(finish ? ID_WIZFINISH : ID_WIZNEXT);
  return 0;
}

void CPropertySheet::PressButton(int button) {
  if (m_hWnd != nullptr) ::SendMessageA(m_hWnd, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}

// Turns the button number into the command id a click would send, with the sheet's window in
// lParam so that OnCommand knows it for a program's press. Numbers not listed are ignored.
LRESULT CPropertySheet::OnPressButton(WPARAM wParam, LPARAM) {
  int id = 0;
  switch (static_cast<int>(wParam)) {
    case PSBTN_BACK:
      id = ID_WIZBACK;
      break;
    case PSBTN_NEXT:
      id = ID_WIZNEXT;
      break;
    case PSBTN_FINISH:
      id = ID_WIZFINISH;
      break;
    case PSBTN_OK:
      id = IDOK;
      break;
    case PSBTN_CANCEL:
      id = IDCANCEL;
      break;
    default:
      return 0;
  }
  // Posted: a page that presses a button from its own notification is not re-entered.
  ::PostMessageA(m_hWnd, WM_COMMAND, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(m_hWnd));
  return 0;
}
