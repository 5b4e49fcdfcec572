/*
 * Plays a clip through a DirectShow filter graph inside a child window. Open builds the graph and
 * collects four interfaces from it, Play puts the video inside this window and starts the graph,
 * and the graph reports back through a registered message that OnGraphNotify drains until the
 * clip's end, when it calls the owner. The four pointers are taken together and dropped together
 * in Release. Play refuses until an Open has succeeded.
 */
#include "avi_wnd.h"

#include <string>

#include "base/codepage.h"
#include "framework/winapp.h"
#include "kernel/files.h"
#include "modules/modules.h"

namespace {

const UINT g_graphNotify = RegisterWindowMessageA("QZ_GRAPH_NOTIFY");
constexpr char16_t kSoundRenderer[] = u"Default DirectSound Device";
constexpr size_t kMaxPathChars = 260;

// The folder of the resource module's file with its trailing backslash.
std::string ResourceFolder() {
  char module[MAX_PATH] = "";
  ::GetModuleFileNameA(AfxGetResourceHandle(), module, sizeof module);
  std::string folder = module;
  const size_t slash = folder.find_last_of("\\/");
  // Keeping the slash lets a clip name be appended directly: "C:\App\res.dll" gives "C:\App\".
  // Without a slash the clip name stands alone.
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Clearing the pointer makes a second call harmless, so Release can run again after Close or a
// failed Open.
template <class T>
void ReleaseInto(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

}  // namespace

IMPLEMENT_DYNAMIC(CAviWnd, CWnd)

BEGIN_MESSAGE_MAP(CAviWnd, CWnd)
ON_WM_PAINT()
ON_WM_SIZE()
ON_REGISTERED_MESSAGE(g_graphNotify, OnGraphNotify)
END_MESSAGE_MAP()

CAviWnd::CAviWnd(CWnd* pParent, HMODULE module, CPalette* palette, IAviNotify* notify, LPCSTR clip)
    : m_pParent(pParent), m_hModule(module), m_pPalette(palette), m_pNotify(notify) {
  CreateEx(0, AfxRegisterWndClass(0), "CAviWnd", WS_CHILD, 0, 0, 176, 132, pParent ? pParent->m_hWnd : nullptr,
           nullptr);
  ShowWindow(SW_HIDE);
  if (clip != nullptr && Open(clip, TRUE) && m_pVideo != nullptr) {
    CRect r;
    GetClientRect(&r);
    m_pVideo->SetWindowPosition(r.left, r.top, r.Width(), r.Height());
  }
}

CAviWnd::~CAviWnd() {
  // The graph goes while the window still exists, since after Play the video window is its child.
  Release();
  if (m_hWnd != nullptr) DestroyWindow();
}

void CAviWnd::Release() {
  // Hidden first, then detached: a video window that loses its owner while visible would appear on
  // the desktop by itself.
  if (m_pVideo != nullptr) {
    m_pVideo->put_Visible(OAFALSE);
    m_pVideo->put_Owner(0);
  }
  ReleaseInto(m_pVideo);
  ReleaseInto(m_pEvents);
  ReleaseInto(m_pControl);
  ReleaseInto(m_pGraph);
}

void CAviWnd::Close() {
  // A failed open holds what it obtained too.
  Release();
  m_bOpen = FALSE;
}

BOOL CAviWnd::Open(LPCSTR clip, BOOL withSound) {
  // The earlier clip is dropped before the name is checked, so a null name also leaves the player
  // closed.
  Close();
  Release();
  if (clip == nullptr) return FALSE;
  // COM must already be initialised on this thread. The chain stops at the first failure, and
  // Release skips the pointers still null.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&m_pGraph))) ||
      FAILED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl))) ||
      FAILED(m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pEvents))) ||
      FAILED(m_pGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&m_pVideo)))) {
    Release();
    return FALSE;
  }
  const std::string path = ResourceFolder() + clip;
  char shortPath[MAX_PATH] = "";
  // Zero means failure and a value above the buffer is the size needed, so only 1 to 259 means a
  // short path was written.
  const DWORD n = ::GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
  // Without a short form the long path is rendered as it is.
  m_strPath = n > 0 && n < sizeof shortPath ? shortPath : path.c_str();
  std::u16string wide = qz::Cp1252ToUtf16(static_cast<LPCSTR>(m_strPath));
  if (wide.size() > kMaxPathChars) wide.resize(kMaxPathChars);
  HRESULT hr = m_pGraph->RenderFile(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr);
  // The graph is rendered whole, then loses its sound renderer before it first runs; a failure in
  // any of these steps fails the open.
  if (SUCCEEDED(hr) && !withSound) {
    IFilterGraph* graph = nullptr;
    IBaseFilter* sound = nullptr;
    hr = m_pGraph->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&graph));
    if (SUCCEEDED(hr)) hr = graph->FindFilterByName(reinterpret_cast<LPCWSTR>(kSoundRenderer), &sound);
    if (SUCCEEDED(hr)) hr = graph->RemoveFilter(sound);
    ReleaseInto(sound);
    ReleaseInto(graph);
  }
  m_bOpen = SUCCEEDED(hr);
  if (!m_bOpen) Release();
  return m_bOpen;
}

BOOL CAviWnd::Play() {
  // An open clip has all four interfaces, which is why none is checked below.
  if (!m_bOpen) return FALSE;
  GetClientRect(&m_rcClient);
  // Set on each Play because the end of a clip takes the owner away; the position is relative to
  // the owner, so it comes after.
  m_pVideo->put_Owner(reinterpret_cast<OAHWND>(m_hWnd));
  m_pVideo->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  m_pVideo->put_BackgroundPalette(OATRUE);
  m_pVideo->SetWindowPosition(m_rcClient.left, m_rcClient.top, m_rcClient.Width(), m_rcClient.Height());
  // Registered before Run, so the end of even a very short clip is reported here.
  m_pEvents->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hWnd), static_cast<LONG>(g_graphNotify), 0);
  ShowWindow(SW_SHOW);
  UpdateWindow();
  m_bPlaying = SUCCEEDED(m_pControl->Run());
  return m_bPlaying;
}

// Close drops the control while m_bPlaying stays set, hence the null check.
BOOL CAviWnd::Stop() { return m_bPlaying && m_pControl != nullptr && SUCCEEDED(m_pControl->Stop()); }

LRESULT CAviWnd::OnGraphNotify(WPARAM, LPARAM) {
  // A message posted before Close can still arrive after it.
  if (m_pEvents == nullptr) return 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // One message may stand for several events, so the queue is read with no waiting until it is
  // empty.
  while (m_pEvents != nullptr && SUCCEEDED(m_pEvents->GetEvent(&code, &p1, &p2, 0))) {
    m_pEvents->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      m_pVideo->put_Visible(OAFALSE);
      m_pVideo->put_Owner(0);
      // The loop ends right after this call, so no member is used once the owner has run, even if
      // it closed the clip.
      if (m_pNotify != nullptr) m_pNotify->OnClipEnded();
      break;
    }
  }
  return 0;
}

void CAviWnd::OnPaint() {
  CPaintDC dc(this);
  CRect r;
  GetClientRect(&r);
  CPalette* old = nullptr;
  if (m_pPalette != nullptr) {
    old = dc.SelectPalette(m_pPalette, FALSE);
    dc.RealizePalette();
  }
  dc.FillSolidRect(&r, RGB(0, 0, 0));
  if (old != nullptr) dc.SelectPalette(old, FALSE);
}

void CAviWnd::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // Sizes can arrive while no clip is held, for example during creation.
  if (m_pVideo != nullptr) {
    CRect r;
    GetClientRect(&r);
    m_pVideo->SetWindowPosition(r.left, r.top, r.Width(), r.Height());
  }
}
