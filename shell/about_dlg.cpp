#include "about_dlg.h"

#include <cstdlib>
#include <vector>

#include "face_text.h"
#include "shellbase/c8dib.h"
#include "gdi/text.h"
#include "modules/modules.h"
#include "modules/version.h"
#include "phone_app_helpers.h"
#include "shellbase/property_store.h"
#include "resource_ids.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "splash_screen.h"
#include "shellbase/tooltip_helper.h"
#include "win32.h"

namespace {

constexpr char kPictureName[] = "IDB_ABOUTBOX1";
// Bigger version records than this are not read.
constexpr DWORD kMaxVersionRecord = 64 * 1024;

// A missing string comes back empty, so callers can join the result or pass it to atoi, which then
// gives 0, without a check. Text beyond 1023 characters is cut by LoadStringA.
std::string ResourceString(UINT id) {
  char text[1024];
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return text;
  return {};
}

}  // namespace

IMPLEMENT_DYNAMIC(CAboutDlg, CDialog)

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
ON_WM_PAINT()
ON_MESSAGE(WM_HELP, OnHelpRequest)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CPalette* pPalette, CWnd* pParent) : CDialog(IDD_ABOUT, pParent), m_pPalette(pPalette) {}

CAboutDlg::~CAboutDlg() = default;

INT_PTR CAboutDlg::DoModal() {
  // The dialog's own result is dropped, so a cancelled box, or one that could not be created, also
  // gives 1.
  CDialog::DoModal();
  return 1;
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_pPicture = std::make_unique<C8DIB>();
  if (!m_pPicture->LoadFromResource(AfxGetResourceHandle(), kPictureName)) {
    // With no picture the box keeps the size of its template, and TRUE lets Windows set the first
    // focus.
    m_pPicture.reset();
    return TRUE;
  }
  if (m_pPalette) m_pPicture->MapToPalette(m_pPalette);
  // SetWindowPos takes the outer size, so the edges and the caption are added to the picture. A
  // 420 by 235 picture with 2-pixel edges and a 19-pixel caption needs a window of 424 by 258.
  const int width = m_pPicture->GetWidth() + 2 * GetSystemMetrics(SM_CXEDGE);
  const int height = m_pPicture->GetHeight() + 2 * GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYCAPTION);
  SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow(CWnd::FromHandle(::GetDesktopWindow()));
  if (CWnd* ok = GetDlgItem(IDOK)) {
    ok->SetWindowPos(nullptr, 329, 198, 75, 23, SWP_NOZORDER | SWP_NOACTIVATE);
    ok->SetFocus();
  }
  // FALSE tells Windows that the focus was set here; TRUE would move it to the first control in
  // the tab order.
  return FALSE;
}

// TRUE marks the request as handled, so F1 opens no help from this box.
LRESULT CAboutDlg::OnHelpRequest(WPARAM, LPARAM) { return TRUE; }

bool CAboutDlg::ReadFileVersion(std::string& version) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result equal to the buffer size means the path was cut, and a cut path would name another
  // file.
  if (n == 0 || n >= sizeof path) return false;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0 || size > kMaxVersionRecord) return false;
  std::vector<BYTE> record(size);
  if (!GetFileVersionInfoA(path, handle, size, record.data())) return false;
  LPVOID text = nullptr;
  UINT textLength = 0;
  LPVOID root = nullptr;
  UINT rootLength = 0;
  if (!VerQueryValueA(record.data(), "\\StringFileInfo\\040904E4\\FileVersion", &text, &textLength) || !text ||
      !VerQueryValueA(record.data(), "\\", &root, &rootLength) || !root) {
    return false;
  }
  const auto* chars = static_cast<const char*>(text);
  // The value may or may not count its terminator, so the copy stops at a zero byte or at
  // textLength, whichever comes first. The text points into record and must be copied before that
  // goes.
  size_t length = 0;
  while (length < textLength && chars[length] != '\0') ++length;
  version.assign(chars, length);
  return true;
}

void CAboutDlg::OnPaint() {
  CPaintDC dc(this);
  if (m_pPicture) m_pPicture->Draw(&dc, m_pPalette, 0, 0);

  std::string version;
  if (!ReadFileVersion(version)) return;
  const std::string versionLine(
      FormatTemplate(ResourceString(IDS_ABOUT_VERSION_LINE).c_str(),
                     {CString(ResourceString(IDS_ABOUT_PRODUCT).c_str()), CString(version.c_str())})
          .View());

  CPropertyStore* store = GetShellStore();
  // Both 0 and -1 count as no, as does a missing store.
  const bool lumaro = store && store->GetInt(shellid::kLumaro) != 0 && store->GetInt(shellid::kLumaro) != -1;
  const int oldMode = dc.SetBkMode(TRANSPARENT);
  const COLORREF oldColour = dc.GetTextColor();
  // Holds the font the DC came with. It must be selected again before the function ends, because
  // the fonts made here are deleted then and GDI can't delete a font that is still selected.
  CFont* oldFont = nullptr;
  std::unique_ptr<CFont> bodyFont;
  std::unique_ptr<CFont> headingFont;
  RECT heading = kHeadingRect;

  if (lumaro) {
    const char* name = store->GetString(shellid::kProcessorName);
    // A template not trusted with the name stands as it is.
    const std::string format = ResourceString(IDS_ABOUT_PROCESSOR);
    std::string line = FillOneString(format, name ? name : "").value_or(format);
    headingFont.reset(CreateGuiFont(std::atoi(ResourceString(IDS_ABOUT_PROCESSOR_HEIGHT).c_str())));
    if (headingFont) oldFont = dc.SelectObject(headingFont.get());
    dc.SetTextColor(GetSkinColor(IDS_ABOUT_PROCESSOR_COLOR));
    // Measures the processor line alone. DT_CALCRECT moves the right edge: from left 113, a
    // 250-pixel line ends at 363, inside 400, and the version goes on a new line. A 300-pixel line
    // ends at 413 and will wrap anyway, so the version follows after four spaces and saves a line.
    RECT measured = kHeadingRect;
    dc.DrawText(line.c_str(), static_cast<int>(line.size()), &measured, DT_SINGLELINE | DT_CALCRECT);
    line += measured.right >= kHeadingRect.right ? "    " : "\r\n";
    line += versionLine;
    dc.DrawText(line.c_str(), static_cast<int>(line.size()), &heading, DT_WORDBREAK);
    bodyFont.reset(CreateGuiFont(std::atoi(ResourceString(IDS_ABOUT_BODY_HEIGHT).c_str())));
    if (bodyFont) {
      CFont* previous = dc.SelectObject(bodyFont.get());
      // If the heading font was selected, previous is that font and not the DC's own, so it is
      // kept only when no heading font was made.
      if (!oldFont) oldFont = previous;
    }
    dc.SetTextColor(PALETTERGB(0, 0, 0));
  } else {
    bodyFont.reset(CreateGuiFont(std::atoi(ResourceString(IDS_ABOUT_BODY_HEIGHT).c_str())));
    if (bodyFont) oldFont = dc.SelectObject(bodyFont.get());
    dc.SetTextColor(PALETTERGB(0, 0, 0));
    dc.DrawText(versionLine.c_str(), static_cast<int>(versionLine.size()), &heading, DT_WORDBREAK);
  }

  // The order sets the priority: an internet-only set-up gets its own text even if the modem is
  // also a switch modem.
  UINT edition = IDS_ABOUT_EDITION_VOICE_FIRST;
  if (IsInternetOnly()) {
    edition = IDS_ABOUT_EDITION_INTERNET;
  } else if (IsSwitchModem()) {
    edition = IDS_ABOUT_EDITION_SWITCH;
  }
  const std::string body = ResourceString(IDS_ABOUT_COPYRIGHT) + "\r\n" + ResourceString(IDS_ABOUT_NOTICE) +
                           "\r\n\r\n" + ResourceString(edition);
  RECT bodyRect = kBodyRect;
  dc.DrawText(body.c_str(), static_cast<int>(body.size()), &bodyRect, DT_WORDBREAK);

  if (oldFont) dc.SelectObject(oldFont);
  dc.SetTextColor(oldColour);
  dc.SetBkMode(oldMode);
}
