/*
 * Runs a NetMeeting data conference beside a call and the user actions that need one: sending
 * files, sharing applications, chat and whiteboard. A command queues one pending action and raises
 * an event. OnEvent, a state machine fed by the user, the shell store and the conference bridge,
 * starts the bridge, places the call and runs the queued action once the conference is active. The
 * dialogs here show the progress of the call, confirm each file and mark the applications to
 * share. Cancel drops the queued action, and Stop also shuts the bridge down.
 */
#include "data_conference.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "call_dialog_support.h"
#include "framework/afxfiledlg.h"
#include "options_store.h"
#include "shellbase/modal_support.h"
#include "win32.h"

using namespace optionsstore;

namespace {

constexpr char kConferenceName[] = "qzconf";
constexpr int kFileNameText = 1167;
constexpr int kFileSizeText = 1169;
constexpr DWORD kToolCommandBytes = 260;

CString LoadText(UINT id) {
  char text[512] = "";
  ::LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

// The resource format's "%s" filled with `value`.
CString Fill(UINT formatId, const std::string& value) {
  // Only the first "%s" is replaced; a string without one comes back unchanged.
  std::string text(LoadText(formatId).View());
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return CString(text.c_str());
}

void ShowBox(UINT id) { ShowMessageBoxId(IDOK, id, MB_OK | MB_ICONEXCLAMATION, 0); }

}  // namespace

// Picks the largest unit, in steps of 1024, whose whole part is not zero, and shows one decimal
// only when there is a fraction. 1536 bytes stop at p = 10 with 1.5 and give "1.5" in format
// 61317, while 2048 give "2".
void FormatByteSize(DWORD high, DWORD low, CString& text) {
  // The high half counts units of 2 to the power 32.
  const double value = static_cast<double>(low) + static_cast<double>(high) * 4294967296.0;
  int p = 30;
  float d = 0;
  // For zero bytes the loop runs out with p = -10 and d = 0, which falls to the last format,
  // 61316, with "0".
  for (; p >= 0; p -= 10) {
    d = static_cast<float>(value / std::ldexp(1.0, p));
    if (static_cast<long long>(d) > 0) break;
  }
  char number[64];
  if (d != std::floor(d)) {
    std::snprintf(number, sizeof number, "%0.1f", static_cast<double>(d));
  } else {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(d));
  }
  const UINT format = p == 30 ? 61319 : p == 20 ? 61318 : p == 10 ? 61317 : 61316;
  text = Fill(format, number);
}

// Takes what stands between the first two quotation marks and drops any arguments after them. A
// null command, one without a pair of quotes or one with nothing between them gives an empty
// string, which RunTool reports as a failure.
CString QuotedProgramPath(const char* command) {
  if (command == nullptr) return {};
  const char* open = std::strchr(command, '"');
  if (open == nullptr) return {};
  const char* close = std::strchr(open + 1, '"');
  if (close == nullptr || close == open + 1) return {};
  return CString(open + 1, static_cast<int>(close - open - 1));
}

// ---- CConferenceProgressDlg ----

CConferenceProgressDlg::CConferenceProgressDlg(CDataConference* controller)
    : CDialog(kConferenceProgressTemplate), m_pController(controller) {}

BOOL CConferenceProgressDlg::Create(CWnd* parent) { return CDialog::Create(kConferenceProgressTemplate, parent); }

// The window is only hidden, because PlaceCall shows the same one again for the next call. The
// call is cancelled in the bridge before the event makes the controller drop its pending action
// and leave the conference.
void CConferenceProgressDlg::OnCancel() {
  ShowWindow(SW_HIDE);
  m_pController->GetBridge().CancelCall();
  m_pController->OnEvent(CDataConference::kUserCancelled);
}

// ---- CSendFileDlg ----

CSendFileDlg::CSendFileDlg(LPCSTR path, CWnd* parent) : CDialog(kSendFileTemplate, parent), m_strPath(path) {}

BOOL CSendFileDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The find data supplies name and size without opening the file. If the file is not found, both
  // fields keep the template's text and the dialog still opens.
  WIN32_FIND_DATAA found{};
  const HANDLE find = ::FindFirstFileA(m_strPath, &found);
  if (find != INVALID_HANDLE_VALUE) {
    ::FindClose(find);
    // Our files have no 8.3 names: the long one is shown.
    SetDlgItemText(kFileNameText, found.cAlternateFileName[0] != '\0' ? found.cAlternateFileName : found.cFileName);
    CString size;
    FormatByteSize(found.nFileSizeHigh, found.nFileSizeLow, size);
    SetDlgItemText(kFileSizeText, size);
  }
  if (!IsWindowVisible()) {
    CenterWindow();
    ShowWindow(SW_SHOW);
    ::SetForegroundWindow(m_hWnd);
  }
  return TRUE;
}

BOOL CSendFileDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == calldlg::kHelpCommand) {
    calldlg::OpenTemplateHelp(kSendFileTemplate);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// ---- CAppShareDlg ----

namespace {

constexpr int kAppList = 1166;
constexpr UINT kOwnCaptionString = 61271;
constexpr UINT kVideoCaptionString = 61304;
constexpr UINT kFloatingVideoString = 61127;
constexpr UINT kNmDblClk = static_cast<UINT>(-3);

CString WindowTitle(HWND hwnd) {
  char title[261] = "";
  ::GetWindowTextA(hwnd, title, sizeof title);
  return title;
}

}  // namespace

// Compares the whole name with the captions of the program's own windows, so that these are not
// offered for sharing.
bool CAppShareDlg::IsExcluded(const CString& name) {
  for (const CString& excluded : {LoadText(kOwnCaptionString), LoadText(kVideoCaptionString),
                                  CString("Velor Linkwise (D)"), CString("Velor Linkwise"),
                                  LoadText(kFloatingVideoString)}) {
    // A string that failed to load is empty; without this test it would exclude applications that
    // have no name.
    if (!excluded.IsEmpty() && name == excluded) return true;
  }
  return false;
}

BEGIN_MESSAGE_MAP(CAppShareDlg, CDialog)
ON_WM_TIMER()
ON_WM_DRAWITEM()
END_MESSAGE_MAP()

CAppShareDlg::CAppShareDlg(INmChannelAppShare* channel, CWnd* parent)
    : CDialog(kAppShareTemplate, parent), m_pChannel(channel), m_list(m_marks) {}

CAppShareDlg::~CAppShareDlg() {
  if (m_nTimer != 0 && GetSafeHwnd() != nullptr) KillTimer(m_nTimer);
  m_pChannel = nullptr;
}

template <class Fn>
int CAppShareDlg::ForEachApp(Fn fn) {
  IEnumNmSharableApp* apps = nullptr;
  if (m_pChannel == nullptr || FAILED(m_pChannel->EnumSharableApp(&apps)) || apps == nullptr) return 0;
  int count = 0;
  INmSharableApp* app = nullptr;
  ULONG fetched = 0;
  while (apps->Next(1, &app, &fetched) == S_OK && fetched == 1 && app != nullptr) {
    ++count;
    HWND hwnd = nullptr;
    int state = 0;
    char name[261] = "";
    app->GetHwnd(&hwnd);
    app->GetState(&state);
    app->GetName(name, sizeof name);
    // Ends the text inside the buffer even if the name filled all of it.
    name[sizeof name - 1] = '\0';
    fn(app, hwnd, state, CString(name));
    app->Release();
    app = nullptr;
  }
  apps->Release();
  return count;
}

BOOL CAppShareDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.SubclassDlgItem(kAppList, this);
  // An item is a caption high, with an edge above and below.
  m_list.SendMessage(LB_SETITEMHEIGHT, 0,
                     ::GetSystemMetrics(SM_CYCAPTION) + 2 * ::GetSystemMetrics(SM_CYEDGE));
  Fill();
  return TRUE;
}

// Runs at the start and again on each timer tick until the list has items. The marks are rebuilt
// from the current sharing states each time, the list only while it is empty.
void CAppShareDlg::Fill() {
  m_marks.clear();
  const bool fillList = m_list.GetCount() == 0;
  const int count = ForEachApp([&](INmSharableApp*, HWND hwnd, int state, const CString& name) {
    if (IsExcluded(name)) return;
    if (fillList) {
      // The string is never shown: DrawItem takes the title from the window handle kept as item
      // data.
      const int index = m_list.AddString(state == 1 ? "A" : "Z");
      m_list.SetItemData(index, reinterpret_cast<DWORD_PTR>(hwnd));
    }
    m_marks[hwnd] = state == 1 ? 1 : 0;
  });
  // An enumeration may find nothing at first, so it is repeated every 200 ms. While the list stays
  // empty neither branch applies and the timer goes on.
  if (count == 0 && m_nTimer == 0) {
    m_nTimer = SetTimer(kRefillTimer, 200, nullptr);
  } else if (m_nTimer != 0 && m_list.GetCount() > 0) {
    KillTimer(m_nTimer);
    m_nTimer = 0;
  }
  UpdateData(FALSE);
  Invalidate();
}

void CAppShareDlg::OnTimer(UINT_PTR id) {
  if (id == kRefillTimer) Fill();
}

// Enumerates afresh and changes only what differs: mark 1 with state 0 starts sharing, mark 0 with
// state 1 ends it. Applications that appeared since the list was filled have no mark and are left
// alone.
void CAppShareDlg::OnOK() {
  ForEachApp([&](INmSharableApp* app, HWND hwnd, int state, const CString& name) {
    const auto mark = m_marks.find(hwnd);
    if (IsExcluded(name) || mark == m_marks.end()) return;
    if (mark->second == 1 && state == 0) app->SetState(1);
    if (mark->second == 0 && state == 1) app->SetState(0);
  });
  EndDialog(IDOK);
}

BOOL CAppShareDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == calldlg::kHelpCommand) {
    if (CWinApp* app = AfxGetApp()) app->WinHelp(0, HELP_FINDER);
    return TRUE;
  }
  if (LOWORD(wParam) == kAppList && HIWORD(wParam) == LBN_DBLCLK) {
    OnOK();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// Accepts a double click that arrives as a notification message in the same way as the LBN_DBLCLK
// command.
BOOL CAppShareDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header != nullptr && header->idFrom == kAppList && header->code == kNmDblClk) {
    OnOK();
    *pResult = 0;
    return TRUE;
  }
  return CDialog::OnNotify(wParam, lParam, pResult);
}

// The owner receives the list's draw requests and hands them back to the list, which knows the
// marks.
void CAppShareDlg::OnDrawItem(int id, LPDRAWITEMSTRUCT item) {
  if (id == kAppList) m_list.DrawItem(item);
}

// Flips the mark only; sharing itself changes in OnOK. The range test also catches the -1 that
// GetCurSel returns when nothing is selected.
void CAppShareListBox::Toggle(int index) {
  if (index < 0 || index >= GetCount()) return;
  const HWND hwnd = reinterpret_cast<HWND>(GetItemData(index));
  WORD& mark = m_marks[hwnd];
  mark = mark == 1 ? 0 : 1;
  RECT r;
  if (GetItemRect(index, &r) != LB_ERR) InvalidateRect(&r, TRUE);
}

LRESULT CAppShareListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The blank is consumed here, so the list box does not also treat it as a typed character.
  if (message == WM_CHAR && wParam == ' ') {
    Toggle(GetCurSel());
    return 0;
  }
  if (message == WM_LBUTTONUP) {
    // The list box handles the release first, so its selection and mouse capture are settled
    // before the mark changes.
    const LRESULT r = CListBox::WindowProc(message, wParam, lParam);
    const LRESULT hit = SendMessage(LB_ITEMFROMPOINT, 0, lParam);
    // LB_ITEMFROMPOINT gives the nearest item even for a point outside the client area and then
    // sets the high word, so such a release toggles nothing.
    if (HIWORD(hit) == 0) Toggle(static_cast<int>(LOWORD(hit)));
    return r;
  }
  return CListBox::WindowProc(message, wParam, lParam);
}

void CAppShareListBox::DrawItem(LPDRAWITEMSTRUCT item) {
  // An empty list asks for drawing with item -1, which has no window behind it.
  if (item == nullptr || static_cast<int>(item->itemID) < 0) return;
  const HWND window = reinterpret_cast<HWND>(item->itemData);
  if (!::IsWindow(window)) {
    // Its program has gone: so has its item.
    DeleteString(item->itemID);
    return;
  }
  const HDC dc = item->hDC;
  RECT r = item->rcItem;
  const int edgeX = ::GetSystemMetrics(SM_CXEDGE), edgeY = ::GetSystemMetrics(SM_CYEDGE);
  ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
  const int checkLeft = r.left + 2 * edgeX, checkTop = r.top + 3 * edgeY;
  constexpr int checkSize = kCheckBitmapSize;
  const auto found = m_marks.find(window);
  if (found != m_marks.end() && found->second == 1) {
    // The system check bitmap: its mark in the text colour on the face.
    if (const HBITMAP check = ::LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECK))) {
      const HDC source = ::CreateCompatibleDC(dc);
      const HGDIOBJ old = ::SelectObject(source, check);
      const COLORREF text = ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
      const COLORREF back = ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      ::BitBlt(dc, checkLeft, checkTop, checkSize, checkSize, source, 0, 0, SRCCOPY);
      ::SetTextColor(dc, text);
      ::SetBkColor(dc, back);
      ::SelectObject(source, old);
      ::DeleteDC(source);
      ::DeleteObject(check);
    }
  }
  const int iconLeft = checkLeft + checkSize + 2 * edgeX;
  const int iconSize = ::GetSystemMetrics(SM_CXSMICON);
  const RECT icon{iconLeft, r.top, iconLeft + iconSize + 2, r.bottom};
  ::DrawCaption(window, dc, &icon, DC_ICON | DC_INBUTTON);
  // Check mark, icon and title follow one another from the left. With a 16-pixel icon the title
  // begins 26 pixels after the icon's left edge, and the highlight 5 pixels before the title.
  const int textLeft = iconLeft + iconSize + 10;
  RECT text{textLeft, r.top, r.right - 2 * edgeX, r.bottom};
  if ((item->itemState & ODS_SELECTED) != 0) {
    RECT mark{textLeft - 5, r.top + 2 * edgeY, r.right - 2 * edgeX, r.bottom - 2 * edgeY};
    ::FillRect(dc, &mark, ::GetSysColorBrush(COLOR_HIGHLIGHT));
    ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
  } else {
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
  }
  ::SetBkMode(dc, TRANSPARENT);
  const CString title = WindowTitle(window);
  ::DrawTextA(dc, title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  // A raised edge around the item.
  ::DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
}

// ---- CDataConference ----

CDataConference::CDataConference(HWND owner) : m_nNetMeetingClass(GetNetMeetingVersion()), m_hOwner(owner) {
  ReadToolCommands();
  if (CPropertyStore* store = GetShellStore()) {
    m_bObserving = store->AddCallback(this, OnStoreChanged, this, TRUE) != FALSE;
  }
}

CDataConference::~CDataConference() {
  // The conference is ended first, while the progress window that Stop hides still exists.
  Stop();
  m_fileList.clear();
  if (m_pProgress && m_pProgress->GetSafeHwnd() != nullptr) m_pProgress->DestroyWindow();
  m_pProgress.reset();
  if (m_bObserving) {
    if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
  }
}

void CDataConference::ReadToolCommands() {
  auto read = [](const char* key, CString& command) {
    // Emptied first, so each failure below leaves no command, and RunTool then shows its message.
    command.Empty();
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return;
    // The buffer has one byte more than is offered to the registry call, because a registry string
    // need not end with a zero; index 260 is still inside it.
    char value[kToolCommandBytes + 1] = "";
    DWORD size = kToolCommandBytes, type = 0;
    // The null value name reads the key's default value. A longer value fails the call, and a type
    // other than REG_SZ is not taken.
    if (RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      value[std::min<DWORD>(size, kToolCommandBytes)] = '\0';
      command = QuotedProgramPath(value);
    }
    RegCloseKey(k);
  };
  read("Whiteboard\\shell\\open\\command", m_strWhiteboardCommand);
  read("Chat\\shell\\open\\command", m_strChatCommand);
}

void CDataConference::SetAddress(LPCSTR address) {
  m_strAddress = address != nullptr ? address : "";
  m_bridge.SetPeerAddress(m_strAddress);
}

// Holds one action at a time. A second one is refused with S_FALSE and the first stays queued.
// That is still a success code, so Command goes on to raise the event.
HRESULT CDataConference::QueueAction(int action) {
  if (m_nNetMeetingClass != 2) return E_FAIL;
  if (m_nPendingAction != kNoAction) return S_FALSE;
  m_nPendingAction = action;
  return S_OK;
}

// The action is queued before the event is raised, because an active conference runs it within
// OnEvent. In other states it waits until the call goes through. The results 0, 1 and 2 are all
// success codes to FAILED, so callers must compare the values.
HRESULT CDataConference::Command(int action) {
  if (Int(kDataConfEnabled) != 1) return E_FAIL;
  if (FAILED(QueueAction(action))) return action == kShareApplication ? 2 : 0;
  OnEvent(kUserAction);
  return 1;
}

HRESULT CDataConference::SendFiles() { return Command(kChooseFiles); }
HRESULT CDataConference::StartChat() { return Command(kChat); }
HRESULT CDataConference::StartWhiteboard() { return Command(kWhiteboard); }
HRESULT CDataConference::ShareApplication() { return Command(kShareApplication); }

// The list is a run of zero-terminated paths that ends at an empty one or at `size`. The five
// bytes "a", 0, "b", 0, 0 give two paths: the second begins at 2, and the zero at 4 ends the loop.
HRESULT CDataConference::SendFileList(const char* list, size_t size) {
  if (Int(kDataConfEnabled) != 1) return E_FAIL;
  m_fileList.clear();
  for (size_t at = 0; list != nullptr && at < size && list[at] != '\0';) {
    // The search for the terminator is limited to the bytes that remain.
    const size_t length = strnlen(list + at, size - at);
    if (at + length >= size) break;  // a path without its terminator inside the list is not taken
    m_fileList.emplace_back(list + at, static_cast<int>(length));
    at += length + 1;
  }
  return Command(kSendList);
}

int CDataConference::OnStoreChanged(void*, int id, void* context) {
  auto* self = static_cast<CDataConference*>(context);
  const WORD which = static_cast<WORD>(id);
  if (which == kDataConfEnabled) {
    const int callState = Int(kCallState);
    // Switching data conferencing on or off has an effect only in call states 5 and 10; a change
    // of the listen state is evaluated in any call state.
    if (callState == 5 || callState == 10) {
      if (Int(kDataConfEnabled) == 1) {
        self->EvaluateListenState();
      } else if (Int(kDataConfEnabled) == 0) {
        self->OnEvent(kStop);
      }
    }
  } else if (which == kDataConfListen) {
    self->EvaluateListenState();
  }
  return 1;
}

// Turns the stored listen state into an event, and does nothing unless data conferencing is
// enabled. Whether the event matters is left to OnEvent, which ignores those that do not fit its
// state.
void CDataConference::EvaluateListenState() {
  if (Int(kDataConfEnabled) != 1) return;
  switch (Int(kDataConfListen)) {
    case 1:
      OnEvent(kStop);
      break;
    case 2:
      OnEvent(kInternetReady);
      break;
    case 3:
      OnEvent(kChannelOpened);
      break;
    case 4:
      OnEvent(kTelephoneReady);
      break;
    default:
      break;
  }
}

void CDataConference::OnConferenceStateChanged(int state) {
  if (state == NM_CONFERENCE_IDLE) OnEvent(kConferenceEnded);
  if (state == NM_CONFERENCE_ACTIVE) OnEvent(kConferenceActive);
}

// A rejected or cancelled call counts as an ended conference, which takes a calling controller
// back to listening.
void CDataConference::OnCallStateChanged(int state) {
  if (state == NM_CALL_REJECTED || state == NM_CALL_CANCELED) OnEvent(kConferenceEnded);
}

// The internet path goes from idle straight to listening, and a call is placed only on a user
// action. The telephone path waits for its channel first, then starts and calls in one go. Events
// that a state does not name are ignored.
void CDataConference::OnEvent(int event) {
  switch (m_nState) {
    case kIdle:
      if (event == kInternetReady) m_nState = Start(NM_ADDR_IP, 0) ? kListening : kIdle;
      if (event == kTelephoneReady) m_nState = kWaitingForChannel;
      break;
    case kWaitingForChannel:
      if (event == kChannelOpened || event == kUserAction) {
        // If the start fails, the state stays as it is, so a later event can try again. Only a
        // start by the user passes 1 as `requested`.
        if (Start(0, event == kUserAction ? 1 : 0)) {
          // Listening is set before the call is placed, so a failed call leaves a started bridge
          // in the right state.
          m_nState = kListening;
          if (PlaceCall()) m_nState = kCalling;
        }
      } else if (event == kStop) {
        m_nState = Stop() ? kIdle : kWaitingForChannel;
      }
      break;
    case kListening:
      if (event == kStop) {
        Stop();
        m_nState = kIdle;
      } else if (event == kUserAction) {
        m_nState = PlaceCall() ? kCalling : kListening;
      } else if (event == kConferenceActive) {
        // The conference became active without a call placed from here, so there is no progress
        // window to hide.
        m_nState = kActive;
      }
      break;
    case kCalling:
    case kActive:
      if (event == kStop) {
        // Placing always ends; an active conference only when the shutdown succeeded.
        const bool stopped = Stop();
        m_nState = stopped || m_nState == kCalling ? kIdle : kActive;
      } else if (event == kConferenceActive && m_nState == kCalling) {
        HideProgress();
        m_nState = kActive;
        // This is where an action queued before the conference existed is carried out.
        RunPendingAction();
      } else if (event == kUserAction && m_nState == kActive) {
        RunPendingAction();
      } else if (event == kConferenceEnded) {
        m_nState = kListening;
      } else if (event == kUserCancelled) {
        Cancel();
      }
      break;
    default:
      break;
  }
}

// Initializes the bridge with the user's name and e-mail address, or a fixed text when no address
// is set. The bridge also gets this object as its last argument. A failure is shown to the user
// here, so callers only choose the next state.
bool CDataConference::Start(int addressType, int requested) {
  const CString user = Str(kUserFirstName) + " " + Str(kUserLastName);
  CString email = Str(kEmailAddress);
  if (email.IsEmpty()) email = LoadText(kNoEmailString);
  m_bridge.SetPeerAddress(m_strAddress);
  const bool ok = SUCCEEDED(m_bridge.Initialize(kConferenceName, addressType, requested, user, email, this));
  if (!ok) ShowBox(kConferenceFailedString);
  return ok;
}

bool CDataConference::PlaceCall() {
  // The progress window is made for the first call and reused after that. If it could not be made,
  // the call is still placed without it.
  if (!m_pProgress) {
    m_pProgress = std::make_unique<CConferenceProgressDlg>(this);
    m_pProgress->Create(CWnd::FromHandle(m_hOwner));
  }
  if (m_pProgress->GetSafeHwnd() != nullptr) m_pProgress->ShowWindow(SW_SHOW);
  const bool ok = SUCCEEDED(m_bridge.PlaceCall(m_strAddress));
  if (!ok) {
    HideProgress();
    ShowBox(kConferenceFailedString);
  }
  SetInt(this, kConfState, 2);
  return ok;
}

void CDataConference::HideProgress() {
  if (m_pProgress && m_pProgress->GetSafeHwnd() != nullptr) m_pProgress->ShowWindow(SW_HIDE);
}

// The queued action is dropped, so it cannot run in a later conference. The result tells only
// whether leaving succeeded.
bool CDataConference::Cancel() {
  HideProgress();
  m_nPendingAction = kNoAction;
  return SUCCEEDED(m_bridge.LeaveConference());
}

// Leaves the conference before shutting the bridge down. The result is that of the shutdown alone,
// and the stored conference state becomes 1 in either case.
bool CDataConference::Stop() {
  Cancel();
  const bool ok = SUCCEEDED(m_bridge.Shutdown());
  SetInt(this, kConfState, 1);
  return ok;
}

void CDataConference::RunPendingAction() {
  const int action = m_nPendingAction;
  switch (action) {
    case kChooseFiles:
      ChooseAndSendFiles();
      break;
    case kSendList:
      SendListedFiles();
      break;
    case kShareApplication:
      ShowAppShareDialog();
      break;
    case kChat:
      RunTool(m_strChatCommand, kChatFailedString);
      break;
    case kWhiteboard:
      RunTool(m_strWhiteboardCommand, kWhiteboardFailedString);
      break;
    default:
      break;
  }
  // Cleared whatever the outcome, so an action that failed or that the user called off is not
  // repeated.
  m_nPendingAction = kNoAction;
}

void CDataConference::ChooseAndSendFiles() {
  // Several names fit: the buffer is far larger than one path.
  constexpr size_t kNameBuffer = 64 * 1024;
  constexpr DWORD kFlags = 0xA1A04;
  const CString filter = LoadText(kSendFilesFilterString);
  const CString title = LoadText(kSendFilesTitleString);
  CFileDialog dlg(TRUE, nullptr, nullptr, kFlags, filter, CWnd::FromHandle(m_hOwner), kNameBuffer);
  // The dialog keeps only the pointer, so `title` must live until DoModal returns.
  dlg.m_ofn.lpstrTitle = title;
  if (dlg.DoModal() != IDOK) return;
  std::vector<CString> paths;
  for (POSITION pos = dlg.GetStartPosition(); pos != nullptr;) paths.push_back(dlg.GetNextPathName(pos));
  for (const CString& path : paths) SendOneFile(path);
}

void CDataConference::SendListedFiles() {
  // Works on a copy: each file opens a modal dialog, whose message loop could let SendFileList
  // replace m_fileList during the loop.
  const std::vector<CString> files = m_fileList;
  for (const CString& path : files) SendOneFile(path);
}

// Asks for confirmation for each file. A refusal or a failed send ends only this file; the callers
// go on with the next.
void CDataConference::SendOneFile(LPCSTR path) {
  if (path == nullptr) return;
  CModalSupport support;
  CWnd* parent = support.BeginDialog(2, CWnd::FromHandle(m_hOwner));
  CSendFileDlg dlg(path, parent);
  const INT_PTR answer = dlg.DoModal();
  // Called before the answer is looked at, so BeginDialog is matched on both paths.
  support.End();
  if (answer != IDOK) return;
  if (FAILED(m_bridge.SendFile(path))) ShowBox(kSendFailedString);
}

void CDataConference::ShowAppShareDialog() {
  INmChannelAppShare* channel = m_bridge.GetAppShareChannel();
  if (channel == nullptr) return;
  CModalSupport support;
  CWnd* parent = support.BeginDialog(2, CWnd::FromHandle(m_hOwner));
  CAppShareDlg dlg(channel, parent);
  dlg.DoModal();
  support.End();
  // Released only after the dialog has closed, because its timer and its OK button enumerate
  // through this channel.
  channel->Release();
}

void CDataConference::RunTool(const CString& program, UINT failure) {
  // The program's path as the application name and the command line quoted, so a folder with blanks
  // can never start another program.
  CString commandLine = CString("\"") + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION info{};
  // An empty program, left when no command was found in the registry, is not tried at all and
  // gives the failure message. The command line goes in as a writable buffer, as CreateProcess may
  // alter it.
  if (program.IsEmpty() || !::CreateProcessA(program, commandLine.GetBuffer(commandLine.GetLength()), nullptr,
                                             nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ShowBox(failure);
    return;
  }
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
}
