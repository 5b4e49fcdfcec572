/*
 * Shows one of two still frames of a bitmap, or plays a clip over them, following one integer
 * property of a store. Create loads the bitmap, prepares the clip control and registers the
 * callback; OnPropertyChanged then passes values to OnValue, which picks the frame and may start
 * the clip, and OnPaint draws the frame. When the clip ends, its notification reaches OnCommand,
 * which hides the control so that the still frame shows again. A clip that cannot be opened leaves
 * the still frames working.
 */
#include "logo_animation.h"

#include <string>

#include "face_text.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/tooltip_helper.h"
#include "win32.h"

namespace {

constexpr int kFirstFrameValue = 100, kPlayValue = 102;

// The folder of the module's file, with its trailing backslash; empty when there is no file.
std::string ModuleFolder(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // A result that fills the buffer means a truncated path, so it counts as no path.
  if (n == 0 || n >= sizeof path) return {};
  std::string folder(path, n);
  const size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace

BEGIN_MESSAGE_MAP(CLogoAnimation, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

CLogoAnimation::CLogoAnimation() = default;

CLogoAnimation::~CLogoAnimation() {
  if (m_pStore) m_pStore->RemoveCallback(this);
  if (m_pAnimation && m_pAnimation->m_hWnd) m_pAnimation->Close();
  m_pAnimation.reset();
  m_pToolTip.reset();
  if (m_hWnd) DestroyWindow();
}

BOOL CLogoAnimation::Create(CWnd* parent, CPalette* palette, CPropertyStore* store, WORD propertyId) {
  m_pParent = parent;
  m_pPalette = palette;
  m_nProperty = propertyId;
  m_nFrames = 2;
  const HMODULE module = AfxGetResourceHandle();
  if (!m_logo.LoadFromResource(module, MAKEINTRESOURCEA(kBitmap))) return FALSE;
  // The bitmap holds the two frames side by side: a width of 200 gives a window 100 wide.
  const CRect frame(0, 0, m_logo.GetWidth() / 2, m_logo.GetHeight());
  if (!CWnd::Create(AfxRegisterWndClass(0, nullptr, nullptr), "animate", WS_CHILD | WS_VISIBLE, frame, parent, 0)) {
    m_nFrames = 0;
    return FALSE;
  }

  m_strClipPath = CString((ModuleFolder(module) + kClipFile).c_str());
  if (!m_pAnimation) {
    m_pAnimation = std::make_unique<CAnimateCtrl>();
    char shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameA(m_strClipPath, shortPath, sizeof shortPath);
    const bool made = m_pAnimation->Create(WS_CHILD | WS_VISIBLE, frame, this, 0);
    if (made) m_pAnimation->ShowWindow(SW_HIDE);
    // GetShortPathNameA returns 0 for a missing file, so that case too ends with no control, and
    // OnValue then shows the still frames alone.
    if (!made || n == 0 || n >= sizeof shortPath || !m_pAnimation->Open(shortPath)) m_pAnimation.reset();
  }

  const CString templ = [&] {
    char text[512] = {};
    LoadStringA(module, kTipString, text, sizeof text);
    return CString(text);
  }();
  const LPCSTR processor = store ? store->GetString(shellid::kProcessorName) : nullptr;
  const std::string tip = FillOneString(templ.View(), processor ? processor : "").value_or(std::string());
  if (!m_pToolTip) {
    m_pToolTip = std::make_unique<CToolTipHelper>(parent);
    m_pToolTip->AddTool(this, tip.c_str());
  }

  if (store && store->AddCallback(this, &CLogoAnimation::OnPropertyChanged, this, TRUE)) {
    // Set only after registration succeeded, so the destructor unregisters just then;
    // OnPropertyChanged ignores notifications while it is null.
    m_pStore = store;
    CPropertyStore::SetCallbackFilter(store, this, propertyId);
  }
  return TRUE;
}

int CLogoAnimation::OnPropertyChanged(void*, int id, void* context) {
  auto* self = static_cast<CLogoAnimation*>(context);
  if (self->m_pStore && id == self->m_nProperty) self->OnValue(self->m_pStore->GetInt(self->m_nProperty));
  return 1;
}

void CLogoAnimation::OnValue(int value) {
  // A repeated value is dropped, so a second 102 in a row does not restart a running clip.
  if (value == m_nLastValue) return;
  m_nLastValue = value;
  StopClip();
  m_nFrame = value == kFirstFrameValue ? 0 : 1;
  if (value == kPlayValue && m_pAnimation) {
    m_pAnimation->ShowWindow(SW_SHOW);
    // An end frame of 0xFFFF stands for the clip's last frame.
    m_bPlaying = m_pAnimation->Play(0, 0xFFFF, kPlays);
    if (!m_bPlaying) m_pAnimation->ShowWindow(SW_HIDE);
  }
  Repaint();
}

void CLogoAnimation::StopClip() {
  if (!m_bPlaying) return;
  if (m_pAnimation) {
    m_pAnimation->Stop();
    m_pAnimation->ShowWindow(SW_HIDE);
  }
  m_bPlaying = FALSE;
}

void CLogoAnimation::Repaint() {
  if (!m_hWnd) return;
  Invalidate(TRUE);
  UpdateWindow();
}

BOOL CLogoAnimation::OnCommand(WPARAM wParam, LPARAM lParam) {
  const bool fromClip = m_pAnimation && reinterpret_cast<HWND>(lParam) == m_pAnimation->m_hWnd;
  if (fromClip && HIWORD(wParam) == ACN_STOP && m_bPlaying) {
    m_pAnimation->ShowWindow(SW_HIDE);
    m_bPlaying = FALSE;
    Repaint();
  }
  return CWnd::OnCommand(wParam, lParam);
}

void CLogoAnimation::OnPaint() {
  // Built before the early return because its constructor calls BeginPaint, which validates the
  // window; without it WM_PAINT would keep coming.
  CPaintDC dc(this);
  if (m_nFrames == 0) return;
  const int w = m_logo.GetWidth() / 2;
  m_logo.DrawPart(&dc, m_pPalette, 0, 0, m_nFrame * w, 0, w, m_logo.GetHeight());
}
