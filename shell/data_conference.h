// The data-conference controller: when the data-conferencing program starts beside a running call, when
// the data call to the peer is placed and when it all stops, and the user's commands (send files, share an
// application, chat, whiteboard), which run once a conference is active. Five states, eight events; the
// events come from the shell store (DataConfListen, DataConfEnabled), the commands and the bridge.
//
// UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/afxwin.h"
#include "netmeeting.h"

class CDataConference;

inline constexpr UINT kConferenceProgressTemplate = 310;
inline constexpr UINT kSendFileTemplate = 307;
inline constexpr UINT kAppShareTemplate = 309;
inline constexpr UINT kConferenceFailedString = 61166;
inline constexpr UINT kNoEmailString = 61157;
inline constexpr UINT kSendFailedString = 61311;
inline constexpr UINT kChatFailedString = 61312;
inline constexpr UINT kWhiteboardFailedString = 61313;
inline constexpr UINT kSendFilesTitleString = 61301;
inline constexpr UINT kSendFilesFilterString = 61305;

// The value low + high * 2^32 in bytes, KB, MB or GB (strings 61316-61319), with one decimal when it
// has a fraction.
void FormatByteSize(DWORD high, DWORD low, CString& text);
// The program path of a registered command: the first token between double quotes; empty without one.
CString QuotedProgramPath(const char* command);

// Shown while the data call is set up; its Cancel cancels the call.
class CConferenceProgressDlg : public CDialog {
 public:
  explicit CConferenceProgressDlg(CDataConference* controller);
  BOOL Create(CWnd* parent);

 protected:
  void OnCancel() override;
  void OnOK() override {}

 private:
  CDataConference* m_pController;
};

// Asks whether to send one file: its name and size.
class CSendFileDlg : public CDialog {
 public:
  CSendFileDlg(LPCSTR path, CWnd* parent);

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CString m_strPath;
};

// The list of sharable programs: each item's window, marked to be shared or not; space or a click on an
// item toggles its mark.
class CAppShareListBox : public CListBox {
 public:
  explicit CAppShareListBox(std::map<HWND, WORD>& marks) : m_marks(marks) {}
  void DrawItem(LPDRAWITEMSTRUCT item);
  void Toggle(int index);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  std::map<HWND, WORD>& m_marks;
};

// Which programs the other person may see and use (template 309).
class CAppShareDlg : public CDialog {
 public:
  static constexpr UINT_PTR kRefillTimer = 101;
  // The channel is the caller's; it is only used while the dialog runs.
  CAppShareDlg(INmChannelAppShare* channel, CWnd* parent);
  ~CAppShareDlg() override;

  const std::map<HWND, WORD>& GetMarks() const { return m_marks; }
  UINT_PTR GetRefillTimer() const { return m_nTimer; }
  // Whether a program's name is one of those never offered.
  static bool IsExcluded(const CString& name);
  void Fill();

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
  DECLARE_MESSAGE_MAP()

 private:
  // Calls `fn` for each sharable program with its window, state and name.
  template <class Fn>
  int ForEachApp(Fn fn);

  INmChannelAppShare* m_pChannel;
  std::map<HWND, WORD> m_marks;
  UINT_PTR m_nTimer = 0;
  CAppShareListBox m_list;
};

class CDataConference : public IDataConferenceNotify {
 public:
  enum State { kIdle = 0, kWaitingForChannel = 1, kListening = 2, kCalling = 3, kActive = 4 };
  enum Event {
    kInternetReady = 0,
    kChannelOpened = 1,
    kTelephoneReady = 2,
    kStop = 3,
    kUserAction = 4,
    kConferenceActive = 5,
    kConferenceEnded = 6,
    kUserCancelled = 7,
  };
  enum Action { kNoAction = 0, kChooseFiles = 1, kSendList = 2, kShareApplication = 3, kChat = 4, kWhiteboard = 5 };

  // owner: the main dialog, parent of the controller's dialogs.
  explicit CDataConference(HWND owner);
  ~CDataConference() override;
  CDataConference(const CDataConference&) = delete;
  CDataConference& operator=(const CDataConference&) = delete;

  // The commands: E_FAIL while DataConfEnabled is not 1; 0 when the action could not be queued; else 1.
  HRESULT SendFiles();
  HRESULT StartChat();
  HRESULT StartWhiteboard();
  // list: zero-terminated paths ended by an empty one, at most `size` bytes read.
  HRESULT SendFileList(const char* list, size_t size);
  // 2 when the action could not be queued.
  HRESULT ShareApplication();
  // The peer's address: "COM8" on the telephone side, the peer's IP address on the Internet side.
  void SetAddress(LPCSTR address);

  HRESULT QueueAction(int action);
  void OnEvent(int event);
  void EvaluateListenState();

  // IDataConferenceNotify
  void OnConferenceStateChanged(int state) override;
  void OnCallStateChanged(int state) override;

  int GetState() const { return m_nState; }
  int GetPendingAction() const { return m_nPendingAction; }
  const CString& GetAddress() const { return m_strAddress; }
  const std::vector<CString>& GetFileList() const { return m_fileList; }
  const CString& GetChatCommand() const { return m_strChatCommand; }
  const CString& GetWhiteboardCommand() const { return m_strWhiteboardCommand; }
  CNetMeeting& GetBridge() { return m_bridge; }
  CConferenceProgressDlg* GetProgressDialog() const { return m_pProgress.get(); }
  // For tests: the version class the constructor found.
  void SetNetMeetingClass(int value) { m_nNetMeetingClass = value; }

  bool Start(int addressType, int requested);
  bool PlaceCall();
  bool Cancel();
  bool Stop();
  void RunPendingAction();
  void ReadToolCommands();

 private:
  static int OnStoreChanged(void* sender, int id, void* context);
  HRESULT Command(int action);
  void ChooseAndSendFiles();
  void SendOneFile(LPCSTR path);
  void SendListedFiles();
  void ShowAppShareDialog();
  void RunTool(const CString& program, UINT failure);
  void HideProgress();

  CNetMeeting m_bridge;
  CString m_strAddress;
  std::vector<CString> m_fileList;
  int m_nNetMeetingClass;
  HWND m_hOwner;
  CString m_strChatCommand;
  CString m_strWhiteboardCommand;
  std::unique_ptr<CConferenceProgressDlg> m_pProgress;
  int m_nPendingAction = kNoAction;
  int m_nState = kIdle;
  bool m_bObserving = false;
};
