// The options sheet: seven pages (the update page only while update checks exist) over the shell store's
// properties. Each page reads its values when the sheet is made and writes them on OK or Apply; Cancel
// writes nothing. The general and Internet pages write only after a real change and then log on to the
// directory again. The sheet holds an exclusive busy lock for its lifetime, so work a page starts marks
// only the sheet's own level: while that runs, the sheet is disabled and shows the wait cursor.
//
// What the pages need of the main dialog comes through IOptionsHost; the host may be null, and then
// there is no Internet connection, no call, no adapter list, no relogon and no update check. A host
// that does not answer the update check itself runs the program's own.
//
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/afxpropsheet.h"
#include "framework/afxwin.h"
#include "shellbase/busy_lock.h"
#include "shellbase/filtered_edit.h"

class CNetConfig;
class CRasHelper;

inline constexpr UINT kOptionsCaptionString = 61107;
inline constexpr UINT kOptionsGeneralTemplate = 364;
inline constexpr UINT kOptionsPreferencesTemplate = 303;
inline constexpr UINT kOptionsConnectionTemplate = 366;
inline constexpr UINT kOptionsInternetTemplate = 365;
inline constexpr UINT kOptionsVideoTemplate = 304;
inline constexpr UINT kOptionsWaveAudioTemplate = 341;
inline constexpr UINT kOptionsPhoneAudioTemplate = 349;
inline constexpr UINT kOptionsUpdateTemplate = 306;
inline constexpr UINT kFieldTooShortString = 62126;
inline constexpr UINT kConnectionTypeNoticeString = 61184;
inline constexpr UINT kNoDialUpEntriesString = 62226;
inline constexpr UINT kUpdateFailedString = 61506;

// What the pages ask of the main dialog.
class IOptionsHost {
 public:
  virtual ~IOptionsHost() = default;
  // An Internet connection object exists.
  virtual bool HasInternetConnection() const = 0;
  // A call is active.
  virtual bool HasActiveConnection() const = 0;
  // Logs on to the directory again with the current user information and listing.
  virtual void RelogonDirectory() = 0;
  // The program's network configuration, or null.
  virtual CNetConfig* GetNetConfig() = 0;
  // Runs the update check now under `parent` (not from the reminder); 1 when the agent ran, else 0.
  // By default the program's own check (auto_update.h).
  virtual int RunAutoUpdate(HWND parent);
};

// What every options page shares: its help context (0x40000 + template id), answered for PSN_HELP and
// the framework's help command.
class COptionsPage : public CPropertyPage {
 public:
  COptionsPage(UINT nIDTemplate, IOptionsHost* host) : CPropertyPage(nIDTemplate), m_pHost(host) {}

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  bool HasInternetConnection() const { return m_pHost != nullptr && m_pHost->HasInternetConnection(); }
  bool HasActiveConnection() const { return m_pHost != nullptr && m_pHost->HasActiveConnection(); }
  void RelogonDirectory() {
    if (m_pHost != nullptr) m_pHost->RelogonDirectory();
  }
  bool Checked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }
  void Enable(int id, bool on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
  }

  IOptionsHost* m_pHost;
};

// The user's own details (template 364).
class COptionsGeneral : public COptionsPage {
 public:
  explicit COptionsGeneral(IOptionsHost* host);
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CString m_strFirstName, m_strLastName, m_strEmail, m_strCity, m_strCountry, m_strComment;
  CNameEdit m_editFirstName, m_editLastName;
  CEmailEdit m_editEmail;
  CCityEdit m_editCity;
  CCountryEdit m_editCountry;
  bool m_bChanged = false;
};

// Questions the program asks and what it offers (template 303).
class COptionsPreferences : public COptionsPage {
 public:
  explicit COptionsPreferences(IOptionsHost* host);
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  int m_nPromptAcceptSnapshot, m_nPromptStopVideo, m_nDataConf, m_nAllowVideoCallFirst, m_nSpeedDialAutoQuery;
  BOOL m_bFileTypeRegistered;
};

// How the Internet side reaches the network (template 366): dial-up, a network adapter, or neither.
class COptionsConnection : public COptionsPage {
 public:
  explicit COptionsConnection(IOptionsHost* host);
  ~COptionsConnection() override;
  BOOL OnApply() override;
  int GetConnectionType() const { return m_nType; }

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void FillDialUpList();
  // The controls for the type; byUser: the user chose it (the notice may be shown).
  void EnableForType(int type, bool byUser);
  void EnableEditButton();
  void ChooseType(int type);
  void CreateEntry();
  void EditEntry();
  std::vector<std::string> EntryNames();

  CString m_strDialUp, m_strNetworking;
  int m_nHighBandwidth, m_nDisplayHighBandwidthDlg;
  int m_nType;
  std::unique_ptr<CRasHelper> m_pRas;
  bool m_bNotice = true;
  bool m_bInRadio = false;
  bool m_bInEdit = false;
};

// The second directory server and the listing (template 365).
class COptionsInternet : public COptionsPage {
 public:
  explicit COptionsInternet(IOptionsHost* host);
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CString m_strServer;
  int m_nUnlisted;
  bool m_bChanged = false;
  bool m_bLoading = false;
};

// How one's own picture is shown (template 304).
class COptionsVideo : public COptionsPage {
 public:
  explicit COptionsVideo(IOptionsHost* host);
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  int m_nMirror, m_nPause;
  bool m_bReceiveOnly;
};

// Half or full duplex: template 341 with wave audio, else 349 (the telephone's own sound).
class COptionsAudio : public COptionsPage {
 public:
  explicit COptionsAudio(IOptionsHost* host);
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  bool m_bWave;
  bool m_bForceHalfDuplex;
  int m_nHalfDuplex;
};

// The update reminder and the check now (template 306).
class COptionsUpdate : public COptionsPage {
 public:
  explicit COptionsUpdate(IOptionsHost* host);
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  void EnableCheckNow();
  int m_nNotify;
};

class COptions : public CPropertySheet {
 public:
  // caption: a string id; firstPage: the page shown first.
  COptions(UINT captionId, CWnd* parent, UINT firstPage, IOptionsHost* host = nullptr);
  ~COptions() override;

  COptionsGeneral* GetGeneralPage() const { return m_pGeneral.get(); }
  COptionsPreferences* GetPreferencesPage() const { return m_pPreferences.get(); }
  COptionsConnection* GetConnectionPage() const { return m_pConnection.get(); }
  COptionsInternet* GetInternetPage() const { return m_pInternet.get(); }
  COptionsVideo* GetVideoPage() const { return m_pVideo.get(); }
  COptionsAudio* GetAudioPage() const { return m_pAudio.get(); }
  // Null while update checks do not exist (EnableUpdate 0).
  COptionsUpdate* GetUpdatePage() const { return m_pUpdate.get(); }

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnDestroy();
  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  DECLARE_MESSAGE_MAP()

 private:
  static int SheetCallback(HWND hwnd, UINT message, LPARAM lParam);
  static int OnStoreChanged(void* sender, int id, void* context);
  bool IsLevelBusy() const;
  void UpdateCursor();

  std::unique_ptr<CBusyLock> m_pBusy;
  WORD m_nStateProperty;
  std::unique_ptr<COptionsGeneral> m_pGeneral;
  std::unique_ptr<COptionsPreferences> m_pPreferences;
  std::unique_ptr<COptionsConnection> m_pConnection;
  std::unique_ptr<COptionsInternet> m_pInternet;
  std::unique_ptr<COptionsVideo> m_pVideo;
  std::unique_ptr<COptionsAudio> m_pAudio;
  std::unique_ptr<COptionsUpdate> m_pUpdate;
  bool m_bObserving = false;
};
