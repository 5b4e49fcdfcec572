#include "data_conference.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "call_dialog_support.h"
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
  std::string text(LoadText(formatId).View());
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return CString(text.c_str());
}

void ShowBox(UINT id) { ShowMessageBoxId(IDOK, id, MB_OK | MB_ICONEXCLAMATION, 0); }

}  // namespace

void FormatByteSize(DWORD high, DWORD low, CString& text) {
  const double value = static_cast<double>(low) + static_cast<double>(high) * 4294967296.0;
  int p = 30;
  float d = 0;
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

void CConferenceProgressDlg::OnCancel() {
  ShowWindow(SW_HIDE);
  m_pController->GetBridge().CancelCall();
  m_pController->OnEvent(CDataConference::kUserCancelled);
}

// ---- CSendFileDlg ----

CSendFileDlg::CSendFileDlg(LPCSTR path, CWnd* parent) : CDialog(kSendFileTemplate, parent), m_strPath(path) {}

BOOL CSendFileDlg::OnInitDialog() {
  CDialog::OnInitDialog();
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

// ---- CDataConference ----

CDataConference::CDataConference(HWND owner) : m_nNetMeetingClass(GetNetMeetingVersion()), m_hOwner(owner) {
  ReadToolCommands();
  if (CPropertyStore* store = GetShellStore()) {
    m_bObserving = store->AddCallback(this, OnStoreChanged, this, TRUE) != FALSE;
  }
}

CDataConference::~CDataConference() {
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
    command.Empty();
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return;
    char value[kToolCommandBytes + 1] = "";
    DWORD size = kToolCommandBytes, type = 0;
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

HRESULT CDataConference::QueueAction(int action) {
  if (m_nNetMeetingClass != 2) return E_FAIL;
  if (m_nPendingAction != kNoAction) return S_FALSE;
  m_nPendingAction = action;
  return S_OK;
}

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

HRESULT CDataConference::SendFileList(const char* list, size_t size) {
  if (Int(kDataConfEnabled) != 1) return E_FAIL;
  m_fileList.clear();
  for (size_t at = 0; list != nullptr && at < size && list[at] != '\0';) {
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

void CDataConference::OnCallStateChanged(int state) {
  if (state == NM_CALL_REJECTED || state == NM_CALL_CANCELED) OnEvent(kConferenceEnded);
}

void CDataConference::OnEvent(int event) {
  switch (m_nState) {
    case kIdle:
      if (event == kInternetReady) m_nState = Start(NM_ADDR_IP, 0) ? kListening : kIdle;
      if (event == kTelephoneReady) m_nState = kWaitingForChannel;
      break;
    case kWaitingForChannel:
      if (event == kChannelOpened || event == kUserAction) {
        if (Start(0, event == kUserAction ? 1 : 0)) {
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

bool CDataConference::Cancel() {
  HideProgress();
  m_nPendingAction = kNoAction;
  return SUCCEEDED(m_bridge.LeaveConference());
}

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
      // The file-open dialog is not built yet: nothing is chosen.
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
  m_nPendingAction = kNoAction;
}

void CDataConference::SendListedFiles() {
  const std::vector<CString> files = m_fileList;
  for (const CString& path : files) SendOneFile(path);
}

void CDataConference::SendOneFile(LPCSTR path) {
  if (path == nullptr) return;
  CModalSupport support;
  CWnd* parent = support.BeginDialog(2, CWnd::FromHandle(m_hOwner));
  CSendFileDlg dlg(path, parent);
  const INT_PTR answer = dlg.DoModal();
  support.End();
  if (answer != IDOK) return;
  if (FAILED(m_bridge.SendFile(path))) ShowBox(kSendFailedString);
}

void CDataConference::ShowAppShareDialog() {
  // The sharing dialog is not built yet: the channel is only looked at.
  if (INmChannelAppShare* channel = m_bridge.GetAppShareChannel()) channel->Release();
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
  if (program.IsEmpty() || !::CreateProcessA(program, commandLine.GetBuffer(commandLine.GetLength()), nullptr,
                                             nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ShowBox(failure);
    return;
  }
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
}
