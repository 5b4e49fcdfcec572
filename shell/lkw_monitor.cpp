/*
 * Loads the tool's library, resolves its functions by name and drives its panels from changes in
 * the connection store. Start registers the store callback, builds the help file path and shows
 * the two general panels; from then on OnPropertyChanged hands notifications to OnChanged, which
 * reads the new values from the store and shows or removes the call panels. OnChanged,
 * ShowConnectionPanel and ResetPanels share the shown flags and panel ids. A null m_hLibrary makes
 * notifications do nothing, so the callback can stay registered across Stop until the destructor.
 */
#include "lkw_monitor.h"

#include "connection/connection.h"
#include "connection/connection_store.h"
#include "shellbase/property_store.h"
#include "win32.h"

namespace {

constexpr char kApplicationName[] = "Ombrel";
constexpr char kSecondModule[] = "dunmar.dll";
constexpr char kCallTypeStatistic[] = "Call_Type";
constexpr char kAdvicePanel[] = "LKW_PANEL_ADVICE";
constexpr char kComputerPanel[] = "LKW_PANEL_COMPUTER";
constexpr char kH323ConnectionPanel[] = "LKW_PANEL_H323_CONNECTION";
constexpr char kH323AvPanel[] = "LKW_PANEL_H323_AV";
constexpr char kH324ConnectionPanel[] = "LKW_PANEL_H324_CONNECTION";
constexpr char kH324AvPanel[] = "LKW_PANEL_H324_AV";
constexpr WORD kIlsNewLogonState = 37;

template <typename F>
bool Bind(HMODULE library, LPCSTR name, F& function) {
  function = reinterpret_cast<F>(::GetProcAddress(library, name));
  return function != nullptr;
}

int StoreInt(WORD id) {
  const CPropertyStore* store = GetConnectionStore();
  return store != nullptr ? store->GetInt(id) : 0;
}

}  // namespace

CLkwMonitor::CLkwMonitor() = default;

CLkwMonitor::~CLkwMonitor() {
  Stop();
  if (m_bObserving) {
    if (CPropertyStore* store = GetConnectionStore()) store->RemoveCallback(this);
  }
}

int CLkwMonitor::Start(BOOL internetOnly) {
  // The callback is registered before the library is loaded and stays registered if loading then
  // fails; OnChanged returns early in that case. m_bObserving keeps a second Start from
  // registering twice.
  if (CPropertyStore* store = GetConnectionStore(); store != nullptr && !m_bObserving) {
    m_bObserving = store->AddCallback(this, OnPropertyChanged, this, TRUE) != FALSE;
  }
  char module[MAX_PATH] = "";
  ::GetModuleFileNameA(nullptr, module, sizeof module);
  CString folder(module);
  // Cuts the path after its last backslash: C:\App\prog.exe gives C:\App\, to which the help file
  // name is appended.
  for (int i = folder.GetLength() - 1; i >= 0; --i) {
    if (folder[i] == '\\') {
      folder = folder.Left(i + 1);
      break;
    }
  }
  m_strHelpFile = folder + (internetOnly ? "lkwh323.hlp" : "lkw2.hlp");

  m_hLibrary = ::LoadLibraryA(kLkwModule);
  if (m_hLibrary == nullptr) return Stop();
  // The single & evaluates every Bind, where && would stop at the first failure, so all the
  // pointers are freshly written before the result is tested.
  const bool bound = Bind(m_hLibrary, "LKW_SetOptions", m_pfnSetOptions) & Bind(m_hLibrary, "LKW_Start", m_pfnStart) &
                     Bind(m_hLibrary, "LKW_Stop", m_pfnStop) &
                     Bind(m_hLibrary, "LKW_DisplayPanel", m_pfnDisplayPanel) &
                     Bind(m_hLibrary, "LKW_RemovePanel", m_pfnRemovePanel) &
                     Bind(m_hLibrary, "LKW_SetInternetAccess", m_pfnSetInternetAccess) &
                     Bind(m_hLibrary, "LKW_OpenStatistic", m_pfnOpenStatistic) &
                     Bind(m_hLibrary, "LKW_SetStatistic", m_pfnSetStatistic) &
                     Bind(m_hLibrary, "LKW_SetStatisticInfo", m_pfnSetStatisticInfo) &
                     Bind(m_hLibrary, "LKW_ResetStatistic", m_pfnResetStatistic) &
                     Bind(m_hLibrary, "LKW_CloseStatistic", m_pfnCloseStatistic);
  if (!bound) {
    // A tool without all its functions is not called at all, not even to be stopped.
    Unbind();
    // The pointers are null by now, so Stop skips the tool's own functions and just frees the
    // library.
    return Stop();
  }
  DWORD context = 0;
  if (m_pfnStart(kApplicationName, kSecondModule, &context) != 0) return 1;
  m_pfnOpenStatistic(kCallTypeStatistic, 0, &m_dwCallTypeStatistic);
  // Call_Type is 1 while the H.323 stack is down and 0 once it is up; m_bStackUp likewise starts
  // as FALSE.
  const DWORD one = 1;
  m_pfnSetStatistic(m_dwCallTypeStatistic, &one, sizeof one);
  m_pfnDisplayPanel(0, kAdvicePanel, m_strHelpFile, 0, &m_dwAdvicePanel);
  m_pfnDisplayPanel(0, kComputerPanel, m_strHelpFile, 0, &m_dwComputerPanel);
  return 1;
}

void CLkwMonitor::Unbind() {
  m_pfnSetOptions = nullptr;
  m_pfnStart = nullptr;
  m_pfnStop = nullptr;
  m_pfnDisplayPanel = nullptr;
  m_pfnRemovePanel = nullptr;
  m_pfnSetInternetAccess = nullptr;
  m_pfnOpenStatistic = nullptr;
  m_pfnSetStatistic = nullptr;
  m_pfnSetStatisticInfo = nullptr;
  m_pfnResetStatistic = nullptr;
  m_pfnCloseStatistic = nullptr;
}

int CLkwMonitor::Stop() {
  // Panels go before the tool is stopped, and all of that before FreeLibrary, since the pointers
  // lead into the library's code. A repeated Stop finds null pointers and a null handle and merely
  // resets them.
  if (m_pfnRemovePanel != nullptr && m_pfnStop != nullptr) {
    m_pfnRemovePanel(m_dwComputerPanel);
    m_pfnRemovePanel(m_dwAdvicePanel);
    m_pfnStop();
  }
  if (m_hLibrary != nullptr) ::FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
  Unbind();
  m_dwConnectionPanel = m_dwAvPanel = m_dwComputerPanel = m_dwAdvicePanel = 0;
  return 0;
}

int CLkwMonitor::SetIlsLogonState(int value) {
  if (CPropertyStore* store = GetConnectionStore()) store->SetInt(this, kIlsNewLogonState, value);
  return 1;
}

// Has no null check of its own: OnChanged, its caller, has already tested m_pfnDisplayPanel, and
// Start leaves either all functions bound or none.
void CLkwMonitor::InternetAccessOn() {
  m_pfnSetInternetAccess(1, 0);
  m_bInternetAccessOn = TRUE;
}

void CLkwMonitor::ResetPanels() {
  if (m_hLibrary == nullptr || m_pfnSetInternetAccess == nullptr) return;
  // m_bInternetAccessOn starts as TRUE, so the first reset withdraws access even if
  // InternetAccessOn has not run.
  if (m_bInternetAccessOn) {
    m_pfnSetInternetAccess(0, 0);
    m_bInternetAccessOn = FALSE;
  }
  if (m_bAvPanelShown || m_bVideoPanelShown) {
    m_pfnRemovePanel(m_dwAvPanel);
    m_bAvPanelShown = m_bVideoPanelShown = FALSE;
  }
  // The connection panel outlives a call while the stack is up; when the stack goes down,
  // OnChanged clears m_bStackUp before calling here.
  if (m_bConnectionPanelShown && !m_bStackUp) {
    m_pfnRemovePanel(m_dwConnectionPanel);
    m_bConnectionPanelShown = FALSE;
  }
}

// A panel already showing is kept whatever name is passed: with the stack up, a type 2 call in
// state 10 keeps the H.323 connection panel if ResetPanels left it in place.
void CLkwMonitor::ShowConnectionPanel(LPCSTR panel) {
  if (!m_bConnectionPanelShown) m_pfnDisplayPanel(0, panel, m_strHelpFile, 0, &m_dwConnectionPanel);
  m_bConnectionPanelShown = TRUE;
}

int CLkwMonitor::OnPropertyChanged(void*, int id, void* context) {
  static_cast<CLkwMonitor*>(context)->OnChanged(id);
  return 1;
}

void CLkwMonitor::OnChanged(int id) {
  if (m_hLibrary == nullptr || m_pfnDisplayPanel == nullptr) return;
  const WORD which = static_cast<WORD>(id);
  if (which == connprop::k323StackInitialized) {
    m_pfnOpenStatistic(kCallTypeStatistic, 0, &m_dwCallTypeStatistic);
    if (StoreInt(which) != 0) {
      const BOOL wasUp = m_bStackUp;
      m_bStackUp = TRUE;
      const DWORD zero = 0;
      m_pfnSetStatistic(m_dwCallTypeStatistic, &zero, sizeof zero);
      ShowConnectionPanel(kH323ConnectionPanel);
      if (!wasUp) InternetAccessOn();
    } else {
      m_bStackUp = FALSE;
      const DWORD one = 1;
      m_pfnSetStatistic(m_dwCallTypeStatistic, &one, sizeof one);
      ResetPanels();
    }
    return;
  }
  if (which != connprop::kCallState) return;
  const int type = StoreInt(connprop::kCallType);
  switch (StoreInt(which)) {
    case 1:
      ResetPanels();
      if (m_bStackUp) {
        InternetAccessOn();
        ShowConnectionPanel(kH323ConnectionPanel);
      }
      break;
    case 5:
      if (type != 1) break;
      // ResetPanels removes the previous AV panel before m_dwAvPanel is overwritten, as its id
      // would otherwise be lost. It also withdraws Internet access, hence the InternetAccessOn
      // afterwards.
      ResetPanels();
      m_pfnDisplayPanel(0, kH323AvPanel, m_strHelpFile, 0, &m_dwAvPanel);
      ShowConnectionPanel(kH323ConnectionPanel);
      m_bAvPanelShown = TRUE;
      InternetAccessOn();
      break;
    case 6:
    case 11:
      if (!m_bStackUp) {
        m_pfnRemovePanel(m_dwConnectionPanel);
        m_bConnectionPanelShown = FALSE;
      } else {
        ShowConnectionPanel(kH323ConnectionPanel);
      }
      m_pfnRemovePanel(m_dwAvPanel);
      m_bVideoPanelShown = FALSE;
      break;
    case 10:
      if (type == 1) {
        ResetPanels();
        m_pfnDisplayPanel(0, kH323AvPanel, m_strHelpFile, 0, &m_dwAvPanel);
        ShowConnectionPanel(kH323ConnectionPanel);
        m_bAvPanelShown = m_bVideoPanelShown = TRUE;
        InternetAccessOn();
      } else if (type == 2) {
        ResetPanels();
        m_pfnDisplayPanel(0, kH324AvPanel, m_strHelpFile, 0, &m_dwAvPanel);
        ShowConnectionPanel(kH324ConnectionPanel);
        m_bAvPanelShown = m_bVideoPanelShown = TRUE;
      }
      break;
    default:
      break;
  }
}
