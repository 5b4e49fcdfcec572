// The data-conferencing program's settings, imposed while it runs beside a call and put back afterwards.
// Apply saves each value it is about to change, writes the saved values to a backup key in HKLM (with a
// RunOnce value naming the restore tool) before its first change and again at its end, and imposes the
// program's values; Restore reads the backup back, deletes it and writes the saved values back. The
// constructor restores a backup an earlier run left behind.
//
// Registry failures are not reported: a key that cannot be opened skips the values under it, and a value
// that cannot be read leaves its saved value as it was. UI thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "framework/cstring.h"

// 0 missing, 1 older, 2 supported, 3 unsupported. Without VerifyNetMeetingVersion, 2 unlooked.
int GetNetMeetingVersion();
// The classification of a product version (high and low 32 bits).
int ClassifyNetMeetingVersion(DWORD versionMS, DWORD versionLS);
// The mark the initial set-up writes as "WizardUI": the low 32 bits of the last product version read
// plus 0x04030000; 0 until one was read.
DWORD NetMeetingVersionMark();

class CNetMeetingSettings {
 public:
  static constexpr size_t kPolicyCount = 10;
  static constexpr DWORD kAbsentPolicy = 0xFFFFFFFF;

  CNetMeetingSettings();
  virtual ~CNetMeetingSettings();
  CNetMeetingSettings(const CNetMeetingSettings&) = delete;
  CNetMeetingSettings& operator=(const CNetMeetingSettings&) = delete;

  // addressType 0: a data call over the telephone call's data channel, else the Internet. requested:
  // started for a user's action before the telephone data channel opened. Nothing while applied.
  void Apply(LPCSTR userName, LPCSTR emailAddress, int addressType, int requested);
  // 1 when a backup was found and restored.
  int Restore();
  // The direct-cable transport's "Disabled" := 1, when its key exists.
  void DisableDirectCable();
  // The program's own set-up values exist ("User Name" and "WaveIn Device Name").
  static int IsNetMeetingSetUp();
  void WriteInitialSetup(LPCSTR userName, LPCSTR emailAddress);
  void UndoInitialSetup();
  void ApplyPolicies();
  void WriteBackup();
  // FALSE when there is no backup key.
  BOOL LoadAndDeleteBackup();

  BOOL IsApplied() const { return m_bApplied; }
  BOOL IsSetUp() const { return m_bIsSetUp; }
  const CString& GetFirstName() const { return m_strFirstName; }
  const CString& GetLastName() const { return m_strLastName; }

 protected:
  // Called after each numbered step of Apply; tests stop Apply there.
  virtual void OnApplyStep(int step);

 private:
  void SaveAll(int addressType);

  CString m_strFirstName, m_strLastName;
  BOOL m_bIsSetUp = FALSE;
  BOOL m_bApplied = FALSE;
  DWORD m_dwAutoAccept = 0, m_dwAutoAcceptJoins = 0, m_dwAutoAnswer = 0, m_dwDontUseULS = 0, m_dwDirInitialRefresh = 0;
  DWORD m_dwPstnChanged = 0;
  DWORD m_dwDirectCableDisabled = 0, m_dwTcpipDisabled = 0;
  DWORD m_dwTimeouts = 0;
  CString m_strReceiveDirectory;
  std::string m_fileXferMode;  // the bytes up to the first zero
  CString m_strUseTrayIcon;
  std::array<DWORD, kPolicyCount> m_policies{};
};
