/*
 * Moves a fixed set of conferencing values between the registry, the members of
 * CNetMeetingSettings and a backup key. Key owns one registry handle, and a key that did not open
 * turns reads and writes under it into no-ops, so callers seldom test it. Apply runs SaveAll,
 * WriteBackup, the changes, ApplyPolicies and WriteBackup again; Restore runs LoadAndDeleteBackup
 * and writes the members back. WriteInitialSetup and UndoInitialSetup are a second pair, linked by
 * the ChangedConfiguration value in the backup. GetNetMeetingVersion must have read a version
 * before Apply if WizardUI is to receive a mark other than 0.
 */
#include "netmeeting_settings.h"

#include <cstring>
#include <optional>
#include <string>

#include "modules/version.h"
#include "mm/mmsystem.h"
#include "registry/registry.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"

namespace {

// The same path serves two roots: AutoAccept, AutoAcceptJoins and DontUseULS live under
// HKEY_CURRENT_USER, while AutoAnswer and InstallationDirectory live under HKEY_LOCAL_MACHINE. The
// root passed to Key decides which one is meant.
constexpr char kConferencingKey[] = "SOFTWARE\\Microsoft\\Conferencing\\";
constexpr char kUiKey[] = "SOFTWARE\\Microsoft\\Conferencing\\UI";
constexpr char kPstnKey[] = "SOFTWARE\\Microsoft\\Conferencing\\Transports\\PSTN";
constexpr char kDirectCableKey[] = "SOFTWARE\\Microsoft\\Conferencing\\Transports\\DIRCB";
constexpr char kTcpipKey[] = "SOFTWARE\\Microsoft\\Conferencing\\Transports\\TCPIP";
constexpr char kFileTransferKey[] = "SOFTWARE\\Microsoft\\Conferencing\\File Transfer";
constexpr char kUserKey[] = "Software\\Microsoft\\User Location Service\\Client";
constexpr char kAudioKey[] = "Software\\Microsoft\\Conferencing\\Audio Control";
constexpr char kPoliciesKey[] = "Software\\Microsoft\\Conferencing\\Policies";
constexpr char kTrayKey[] = "SOFTWARE\\Microsoft\\Conferencing\\LKW";
constexpr char kBackupKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Conf_Backup";
constexpr char kProductKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
constexpr char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kShellFoldersKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kSoundMapperKey[] = "Software\\Microsoft\\Multimedia\\Sound Mapper";
constexpr char kRestoreTool[] = "tarnhold.exe";

// The position of a name here is the index of its saved value in m_policies. An entry left out
// would be a null pointer, which the registry functions take as the key's default value.
constexpr const char* kPolicyNames[CNetMeetingSettings::kPolicyCount] = {
    "OptionsDialogRestricted", "NoAudioPage", "NoVideoPage", "NoGeneralPage", "NoProtocolsPage",
    "NoMyInformationPage",     "NoAudio",     "NoSendingVideo", "NoReceivingVideo", "NoDirectoryServices"};

// UndoInitialSetup deletes exactly these names, so a value added to WriteInitialSetup under the
// audio key must be added here too, or it stays behind after a restore. The same holds for the
// user names below.
constexpr const char* kAudioSetupValues[] = {"WaveIn Device ID",        "WaveIn Device Name",     "WaveOut Device ID",
                                             "WaveOut Device Name",     "Sound Card Capabilities", "Calibrated Volume",
                                             "Last Calibrated Volume",  "Typical BandWidth",       "Codec Choice"};
constexpr const char* kUserSetupValues[] = {"Email Name", "First Name", "Last Name", "User Name"};

// Limits in bytes, terminating zero included. A longer value is not cut but fails to read, and so
// counts as absent.
constexpr DWORD kTextBuffer = 260;
constexpr DWORD kTrayBuffer = 25;

// Set by GetNetMeetingVersion after a complete read and used by WriteInitialSetup; a failed read
// leaves the earlier mark in place.
DWORD g_versionMark = 0;

// One registry key, opened (or created) for the life of the object; a key that is not there is closed
// and every call on it does nothing.
class Key {
 public:
  Key(HKEY root, LPCSTR path, bool create) {
    // Creating also opens a key that already exists. Both calls ask for full access, so an account
    // that may only read the key gets no handle, and reads through this object fail as well.
    const LONG r = create ? RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr)
                          : RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &m_key);
    if (r != ERROR_SUCCESS) m_key = nullptr;
  }
  ~Key() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  // A copy would hold the same handle and close it a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return m_key != nullptr; }
  HKEY Handle() const { return m_key; }

  // The value's bytes when it exists and fits `limit` bytes.
  std::optional<std::string> Read(LPCSTR name, DWORD limit, DWORD* type = nullptr) const {
    if (m_key == nullptr) return std::nullopt;
    std::string data(limit, '\0');
    DWORD size = limit;
    DWORD t = 0;
    // The size goes in as the buffer's capacity and comes back as the bytes stored. A value larger
    // than the limit makes the call fail, so the caller gets nothing rather than a part.
    if (RegQueryValueExA(m_key, name, nullptr, &t, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    data.resize(size);
    if (type != nullptr) *type = t;
    return data;
  }
  // A number of at most 4 bytes (a shorter value fills the low bytes).
  bool ReadNumber(LPCSTR name, DWORD& value) const {
    // With a limit of 4 bytes, a longer value is refused and `value` keeps what it held; callers
    // rely on that for their defaults. A single stored byte 01 gives 1, because the other three
    // bytes of v start as zero.
    const auto data = Read(name, sizeof(DWORD));
    if (!data) return false;
    DWORD v = 0;
    std::memcpy(&v, data->data(), data->size());
    value = v;
    return true;
  }
  // Text up to its first zero, from a value of at most `limit` bytes.
  bool ReadText(LPCSTR name, DWORD limit, CString& text) const {
    // The registry does not promise a terminating zero. The std::string supplies one after the
    // data, so c_str() ends within the buffer even for a value stored without it.
    const auto data = Read(name, limit);
    if (!data) return false;
    text = CString(data->c_str());
    return true;
  }
  bool Exists(LPCSTR name) const {
    return m_key != nullptr && RegQueryValueExA(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // The value's type, or REG_DWORD when it does not exist.
  DWORD TypeOr(LPCSTR name, DWORD fallback) const {
    DWORD type = 0;
    if (m_key == nullptr || RegQueryValueExA(m_key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
      // The caller's fallback is returned as it is; the calls in Apply pass REG_DWORD.
      return fallback;
    }
    return type;
  }
  void Write(LPCSTR name, DWORD type, const void* data, DWORD size) const {
    if (m_key != nullptr) RegSetValueExA(m_key, name, 0, type, static_cast<const BYTE*>(data), size);
  }
  // Four bytes are written whatever the type, so 1 as REG_BINARY is stored as 01 00 00 00, which
  // ReadNumber turns back into 1.
  void WriteNumber(LPCSTR name, DWORD type, DWORD value) const { Write(name, type, &value, sizeof value); }
  void WriteDword(LPCSTR name, DWORD value) const { WriteNumber(name, REG_DWORD, value); }
  void WriteBinary(LPCSTR name, DWORD value) const { WriteNumber(name, REG_BINARY, value); }
  // REG_SZ with its terminating zero.
  void WriteText(LPCSTR name, LPCSTR text) const {
    Write(name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
  }
  void Delete(LPCSTR name) const {
    if (m_key != nullptr) RegDeleteValueA(m_key, name);
  }
  void Flush() const {
    if (m_key != nullptr) RegFlushKey(m_key);
  }

 private:
  HKEY m_key = nullptr;
};

// One end of the device search: the wanted device's name and id.
struct FoundDevice {
  CString name;
  DWORD id;
};

// Devices from the mapper (-1) up to the last one; the first whose name is `wanted`. Without one: the
// last name looked at and the mapper, or, when an id did not exist, an empty name and the ids left.
template <typename Caps>
FoundDevice FindDevice(const CString& wanted, UINT count, MMRESULT (*getCaps)(UINT_PTR, Caps*, UINT),
                       const char* mapperName, const char* badName) {
  // badName: the text before the device's id.
  const UINT ids = count + 1;
  CString last;
  for (UINT i = 0; i < ids; ++i) {
    // Step 0 asks for the mapper and step i for device i - 1, which is why there is one step more
    // than there are devices. With two devices the steps are mapper, 0, 1.
    const UINT_PTR id = i == 0 ? static_cast<UINT_PTR>(WAVE_MAPPER) : static_cast<UINT_PTR>(i - 1);
    Caps caps{};
    const MMRESULT r = getCaps(id, &caps, sizeof caps);
    CString name;
    if (r == MMSYSERR_NOERROR) {
      // The length is bounded by the array, so a name without a terminating zero still ends inside
      // it.
      name = CString(caps.szPname, static_cast<int>(strnlen(caps.szPname, MAXPNAMELEN - 1)));
    } else if (i == 0) {
      // An error other than a bad id does not end the search. The entry gets a made-up name, which
      // takes part in the comparison and can become the last name.
      name = mapperName;
    } else {
      name = CString(badName) + std::to_string(i - 1).c_str();
    }
    // With two devices there are three steps; a bad id at step 1 returns an empty name and 3 - 1 -
    // 1 = 1. This test comes before the comparison, so the made-up name of a missing device never
    // matches.
    if (r == MMSYSERR_BADDEVICEID) return {CString(), ids - i - 1};
    if (name == wanted) return {name, static_cast<DWORD>(id)};
    last = name;
  }
  // No name matched: the caller gets the name of the last device but the mapper's id, so the two
  // need not belong together.
  return {last, static_cast<DWORD>(WAVE_MAPPER)};
}

}  // namespace

int ClassifyNetMeetingVersion(DWORD versionMS, DWORD versionLS) {
  // The high 32 bits hold major and minor number, so 0x00040000 is 4.0 and 0x00040003 is 4.3. For
  // 4.0, 1367 gives 1, 1368 gives 2 and 1369 falls through to 3. For 4.3, 2100 still gives 3 and
  // 2101 gives 2.
  if (versionMS == 0x00040000 && versionLS < 1368) return 1;
  if (versionMS == 0x00040000 && versionLS == 1368) return 2;
  if (versionMS == 0x00040003 && versionLS > 2100) return 2;
  return 3;
}

DWORD NetMeetingVersionMark() { return g_versionMark; }

int GetNetMeetingVersion() {
  // When the property is 0 the answer is fixed and nothing is read, so the version mark also stays
  // as it was.
  if (const CPropertyStore* store = GetShellStore();
      store != nullptr && store->GetInt(shellid::kVerifyNetMeetingVersion) == 0) {
    return 2;
  }
  const Key key(HKEY_LOCAL_MACHINE, kConferencingKey, false);
  if (!key) return 0;
  CString directory, node;
  if (!key.ReadText("InstallationDirectory", kTextBuffer, directory) ||
      !key.ReadText("NodeControllerName", kTextBuffer, node)) {
    return 0;
  }
  CString path = directory;
  // The stored directory may or may not end in a backslash; one is added only where it is absent.
  // The empty test comes first because the index of the last character would otherwise be -1.
  if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += "\\";
  path += node;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return 0;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(path, handle, size, block.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The info pointer points into `block`, so its fields must be used while that vector is alive.
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return 0;
  }
  // A low part of 1368, which is 0x558, gives the mark 0x04030558. It is stored before the
  // classification, so an unsupported version sets it too.
  g_versionMark = info->dwProductVersionLS + 0x04030000;
  return ClassifyNetMeetingVersion(info->dwProductVersionMS, info->dwProductVersionLS);
}

CNetMeetingSettings::CNetMeetingSettings() {
  // The absent mark must be in place before Restore, since a policy the backup does not hold keeps
  // it and is then deleted instead of written.
  m_policies.fill(kAbsentPolicy);
  Restore();
  // Looked up after Restore, because that call may have removed a set-up written by an earlier
  // run. The result is not refreshed later: once Restore has undone the set-up, the next Apply
  // sees FALSE here and writes it again.
  m_bIsSetUp = IsNetMeetingSetUp();
}

CNetMeetingSettings::~CNetMeetingSettings() = default;

void CNetMeetingSettings::OnApplyStep(int) {}

int CNetMeetingSettings::IsNetMeetingSetUp() {
  CString text;
  // Both values must be readable; an empty one counts as present.
  return Key(HKEY_CURRENT_USER, kUserKey, false).ReadText("User Name", kTextBuffer, text) &&
                 Key(HKEY_CURRENT_USER, kAudioKey, false).ReadText("WaveIn Device Name", kTextBuffer, text)
             ? 1
             : 0;
}

// Every value Apply changes, read before the first change so that the backup written then holds them.
void CNetMeetingSettings::SaveAll(int addressType) {
  const Key userConf(HKEY_CURRENT_USER, kConferencingKey, false);
  userConf.ReadNumber("AutoAccept", m_dwAutoAccept);
  userConf.ReadNumber("AutoAcceptJoins", m_dwAutoAcceptJoins);
  userConf.ReadNumber("DontUseULS", m_dwDontUseULS);
  Key(HKEY_CURRENT_USER, kUiKey, false).ReadNumber("DirInitialRefresh", m_dwDirInitialRefresh);
  if (const Key pstn(HKEY_LOCAL_MACHINE, kPstnKey, false); pstn) {
    DWORD disabled = 0;
    pstn.ReadNumber("Disabled", disabled);
    // This is a flag for Apply and Restore, not the setting itself. A "Disabled" that is 0 or
    // absent gives 1, meaning Apply will switch the transport off; one already set gives 0, and
    // neither method touches it.
    m_dwPstnChanged = disabled == 0 ? 1 : 0;
  }
  if (addressType == 0) {
    const Key cable(HKEY_LOCAL_MACHINE, kDirectCableKey, false);
    cable.ReadNumber("Disabled", m_dwDirectCableDisabled);
    cable.ReadNumber("nTimeouts", m_dwTimeouts);
  }
  Key(HKEY_LOCAL_MACHINE, kTcpipKey, false).ReadNumber("Disabled", m_dwTcpipDisabled);
  Key(HKEY_LOCAL_MACHINE, kConferencingKey, false).ReadNumber("AutoAnswer", m_dwAutoAnswer);
  const Key files(HKEY_CURRENT_USER, kFileTransferKey, false);
  files.ReadText("Receive Directory", kTextBuffer, m_strReceiveDirectory);
  if (const auto mode = files.Read("FileXferMode", kTextBuffer)) m_fileXferMode = mode->c_str();
  Key(HKEY_CURRENT_USER, kTrayKey, false).ReadText("UseTrayIcon", kTrayBuffer, m_strUseTrayIcon);
  const Key policies(HKEY_CURRENT_USER, kPoliciesKey, false);
  // A policy with no value keeps kAbsentPolicy from the constructor, which tells "not there" apart
  // from a stored 0.
  for (size_t i = 0; i < kPolicyCount; ++i) policies.ReadNumber(kPolicyNames[i], m_policies[i]);
}

void CNetMeetingSettings::Apply(LPCSTR userName, LPCSTR emailAddress, int addressType, int requested) {
  // A second run would read the imposed values as if they were the user's own and overwrite the
  // backup with them.
  if (m_bApplied) return;
  // The backup comes first, so an end in the middle of the changes loses nothing.
  SaveAll(addressType);
  WriteBackup();
  if (!m_bIsSetUp) WriteInitialSetup(userName, emailAddress);
  OnApplyStep(1);
  {
    const Key conf(HKEY_CURRENT_USER, kConferencingKey, false);
    // The type already in the registry is kept and only the data changes. REG_DWORD is used just
    // for a value that does not exist yet.
    conf.WriteNumber("AutoAccept", conf.TypeOr("AutoAccept", REG_DWORD), addressType == 0 ? 1 : 0);
    OnApplyStep(2);
    conf.WriteNumber("AutoAcceptJoins", conf.TypeOr("AutoAcceptJoins", REG_DWORD), 0);
    OnApplyStep(3);
    Key(HKEY_CURRENT_USER, kUiKey, false).WriteBinary("DirInitialRefresh", 0);
    OnApplyStep(4);
    conf.WriteNumber("DontUseULS", conf.TypeOr("DontUseULS", REG_DWORD), 1);
    OnApplyStep(5);
  }
  // Written only where SaveAll found the transport enabled, so that Restore can undo it by
  // deleting the value.
  if (const Key pstn(HKEY_LOCAL_MACHINE, kPstnKey, false); pstn && m_dwPstnChanged == 1) {
    pstn.WriteBinary("Disabled", 1);
  }
  OnApplyStep(6);
  if (addressType == 0) {
    const Key cable(HKEY_LOCAL_MACHINE, kDirectCableKey, false);
    // Exactly one of the two transports is left enabled. For address type 0 the direct cable is
    // enabled by removing "Disabled" and TCP/IP is switched off below; for other types it is the
    // reverse.
    cable.Delete("Disabled");
    cable.WriteDword("nTimeouts", 200);
  } else {
    DisableDirectCable();
  }
  OnApplyStep(7);
  if (const Key tcpip(HKEY_LOCAL_MACHINE, kTcpipKey, false); addressType == 0) {
    tcpip.WriteDword("Disabled", 1);
  } else {
    tcpip.Delete("Disabled");
  }
  OnApplyStep(8);
  CString desktop;
  Key(HKEY_CURRENT_USER, kShellFoldersKey, false).ReadText("Desktop", kTextBuffer, desktop);
  OnApplyStep(9);
  {
    const Key conf(HKEY_LOCAL_MACHINE, kConferencingKey, false);
    conf.WriteNumber("AutoAnswer", conf.TypeOr("AutoAnswer", REG_DWORD), requested == 0 ? 1 : 0);
  }
  OnApplyStep(10);
  {
    const Key files(HKEY_CURRENT_USER, kFileTransferKey, true);
    // Received files go to the user's desktop while the settings are applied. The key is created
    // if needed, unlike most keys changed here.
    files.WriteText("Receive Directory", desktop);
    files.Delete("FileXferMode");
  }
  OnApplyStep(11);
  Key(HKEY_CURRENT_USER, kTrayKey, true).WriteText("UseTrayIcon", "FALSE");
  OnApplyStep(12);
  // Set before the policies are imposed, so from here on another Apply returns at once.
  m_bApplied = TRUE;
  OnApplyStep(13);
  ApplyPolicies();
  OnApplyStep(14);
  // ApplyPolicies has read the policies anew, and this second pass stores what it found. It does
  // not touch ChangedConfiguration, so a set-up written above stays marked for undoing.
  WriteBackup();
  OnApplyStep(15);
}

void CNetMeetingSettings::ApplyPolicies() {
  const Key policies(HKEY_CURRENT_USER, kPoliciesKey, true);
  for (size_t i = 0; i < kPolicyCount; ++i) {
    // The old value must be read before the 1 goes in. Calling this twice without a Restore
    // between would save the imposed 1 as the user's value.
    policies.ReadNumber(kPolicyNames[i], m_policies[i]);
    policies.WriteDword(kPolicyNames[i], 1);
  }
}

void CNetMeetingSettings::DisableDirectCable() {
  const Key cable(HKEY_LOCAL_MACHINE, kDirectCableKey, false);
  if (!cable) return;
  cable.WriteBinary("Disabled", 1);
  // The flush returns only after the change has been written to disk.
  cable.Flush();
}

void CNetMeetingSettings::WriteBackup() {
  CString directory;
  // Without a readable install directory there is no RunOnce entry, but the backup itself is still
  // written. Windows runs a RunOnce command at the next logon and removes its entry.
  if (Key(HKEY_LOCAL_MACHINE, kProductKey, false).ReadText("InstallDirectory", 1024, directory)) {
    // Quoted, so a folder with blanks names the tool and nothing before it.
    const CString command = CString("\"") + directory + "\\" + kRestoreTool + "\"";
    Key(HKEY_LOCAL_MACHINE, kRunOnceKey, true).WriteText(kRestoreTool, command);
  }
  const Key backup(HKEY_LOCAL_MACHINE, kBackupKey, true);
  // The subkeys below are opened relative to this handle, so there must be one.
  if (!backup) return;
  backup.WriteBinary("AutoAccept", m_dwAutoAccept);
  backup.WriteDword("AutoAcceptJoins", m_dwAutoAcceptJoins);
  backup.WriteBinary("AutoAnswer", m_dwAutoAnswer);
  backup.WriteBinary("DontUseULS", m_dwDontUseULS);
  Key(backup.Handle(), "UI", true).WriteBinary("DirInitialRefresh", m_dwDirInitialRefresh);
  // What is stored under PSTN is the changed flag, and LoadAndDeleteBackup reads it back into the
  // same member.
  if (m_dwPstnChanged == 1) Key(backup.Handle(), "PSTN", true).WriteBinary("Disabled", m_dwPstnChanged);
  // Zeros and empty texts are left out here and below. Restore treats them as "was not there": a
  // saved nTimeouts of 0 leaves no entry, and Restore then deletes the live value.
  if (m_dwDirectCableDisabled != 0 || m_dwTimeouts != 0) {
    const Key cable(backup.Handle(), "NullModem", true);
    if (m_dwDirectCableDisabled != 0) cable.WriteBinary("Disabled", m_dwDirectCableDisabled);
    if (m_dwTimeouts != 0) cable.WriteDword("nTimeouts", m_dwTimeouts);
  }
  if (m_dwTcpipDisabled != 0) Key(backup.Handle(), "TCPIP", true).WriteBinary("Disabled", m_dwTcpipDisabled);
  if (!m_strReceiveDirectory.IsEmpty()) backup.WriteText("Receive Directory", m_strReceiveDirectory);
  if (!m_fileXferMode.empty()) {
    // The extra byte is the terminating zero: two mode bytes 01 02 are stored as 01 02 00 and read
    // back up to the zero.
    backup.Write("FileXferMode", REG_BINARY, m_fileXferMode.c_str(), static_cast<DWORD>(m_fileXferMode.size() + 1));
  }
  if (!m_strUseTrayIcon.IsEmpty()) backup.WriteText("UseTrayIcon", m_strUseTrayIcon);
  const Key policies(backup.Handle(), kPoliciesKey, true);
  // An absent policy is stored as 0xFFFFFFFF, so the backup itself records that Restore has to
  // delete it.
  for (size_t i = 0; i < kPolicyCount; ++i) policies.WriteDword(kPolicyNames[i], m_policies[i]);
}

BOOL CNetMeetingSettings::LoadAndDeleteBackup() {
  bool changedConfiguration = false;
  {
    // The block closes this handle before UndoInitialSetup opens the same key again, so the flag
    // has to be carried out of it. A value the backup lacks leaves its member unchanged.
    const Key backup(HKEY_LOCAL_MACHINE, kBackupKey, false);
    if (!backup) return FALSE;
    backup.ReadNumber("AutoAccept", m_dwAutoAccept);
    backup.ReadNumber("AutoAcceptJoins", m_dwAutoAcceptJoins);
    backup.ReadNumber("AutoAnswer", m_dwAutoAnswer);
    backup.ReadNumber("DontUseULS", m_dwDontUseULS);
    Key(backup.Handle(), "UI", false).ReadNumber("DirInitialRefresh", m_dwDirInitialRefresh);
    Key(backup.Handle(), "PSTN", false).ReadNumber("Disabled", m_dwPstnChanged);
    {
      const Key cable(backup.Handle(), "NullModem", false);
      cable.ReadNumber("Disabled", m_dwDirectCableDisabled);
      cable.ReadNumber("nTimeouts", m_dwTimeouts);
    }
    Key(backup.Handle(), "TCPIP", false).ReadNumber("Disabled", m_dwTcpipDisabled);
    for (const char* sub : {"UI", "PSTN", "NullModem", "TCPIP"}) RegDeleteKeyA(backup.Handle(), sub);
    backup.ReadText("Receive Directory", kTextBuffer, m_strReceiveDirectory);
    if (const auto mode = backup.Read("FileXferMode", kTextBuffer)) m_fileXferMode = mode->c_str();
    backup.ReadText("UseTrayIcon", kTrayBuffer, m_strUseTrayIcon);
    const Key policies(backup.Handle(), kPoliciesKey, false);
    for (size_t i = 0; i < kPolicyCount; ++i) policies.ReadNumber(kPolicyNames[i], m_policies[i]);
    changedConfiguration = backup.Exists("ChangedConfiguration");
  }
  if (changedConfiguration) UndoInitialSetup();
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBackupKey);
  Key(HKEY_LOCAL_MACHINE, kRunOnceKey, false).Delete(kRestoreTool);
  return TRUE;
}

int CNetMeetingSettings::Restore() {
  // Without a backup nothing is written, even if Apply has run on this object, and m_bApplied
  // keeps its value.
  if (!LoadAndDeleteBackup()) return 0;
  {
    const Key policies(HKEY_CURRENT_USER, kPoliciesKey, false);
    for (size_t i = 0; i < kPolicyCount; ++i) {
      if (m_policies[i] == kAbsentPolicy) {
        policies.Delete(kPolicyNames[i]);
      } else {
        policies.WriteDword(kPolicyNames[i], m_policies[i]);
      }
    }
  }
  {
    const Key conf(HKEY_CURRENT_USER, kConferencingKey, false);
    conf.WriteBinary("AutoAccept", m_dwAutoAccept);
    conf.WriteDword("AutoAcceptJoins", m_dwAutoAcceptJoins);
  }
  Key(HKEY_LOCAL_MACHINE, kConferencingKey, false).WriteBinary("AutoAnswer", m_dwAutoAnswer);
  Key(HKEY_CURRENT_USER, kConferencingKey, false).WriteBinary("DontUseULS", m_dwDontUseULS);
  Key(HKEY_CURRENT_USER, kUiKey, false).WriteBinary("DirInitialRefresh", m_dwDirInitialRefresh);
  if (m_dwPstnChanged == 1) {
    const Key pstn(HKEY_LOCAL_MACHINE, kPstnKey, false);
    // The flag is 1 only if the value was 0 or absent before, so deleting it enables the transport
    // again.
    pstn.Delete("Disabled");
    pstn.Flush();
  }
  {
    const Key cable(HKEY_LOCAL_MACHINE, kDirectCableKey, false);
    if (m_dwDirectCableDisabled != 0) {
      cable.WriteBinary("Disabled", m_dwDirectCableDisabled);
    } else {
      cable.Delete("Disabled");
    }
    if (m_dwTimeouts != 0) {
      cable.WriteDword("nTimeouts", m_dwTimeouts);
    } else {
      cable.Delete("nTimeouts");
    }
  }
  {
    const Key tcpip(HKEY_LOCAL_MACHINE, kTcpipKey, false);
    if (m_dwTcpipDisabled != 0) {
      tcpip.WriteBinary("Disabled", m_dwTcpipDisabled);
    } else {
      tcpip.Delete("Disabled");
    }
  }
  {
    const Key files(HKEY_CURRENT_USER, kFileTransferKey, false);
    if (!m_strReceiveDirectory.IsEmpty()) {
      files.WriteText("Receive Directory", m_strReceiveDirectory);
    } else {
      files.Delete("Receive Directory");
    }
    if (!m_fileXferMode.empty()) {
      files.Write("FileXferMode", REG_BINARY, m_fileXferMode.c_str(), static_cast<DWORD>(m_fileXferMode.size() + 1));
    } else {
      files.Delete("FileXferMode");
    }
  }
  {
    const Key tray(HKEY_CURRENT_USER, kTrayKey, false);
    if (!m_strUseTrayIcon.IsEmpty()) {
      tray.WriteText("UseTrayIcon", m_strUseTrayIcon);
      // Cleared because SaveAll leaves the text alone when the value is absent; an old text would
      // otherwise reach the next backup.
      m_strUseTrayIcon.Empty();
    } else {
      tray.Delete("UseTrayIcon");
    }
  }
  m_bApplied = FALSE;
  return 1;
}

void CNetMeetingSettings::WriteInitialSetup(LPCSTR userName, LPCSTR emailAddress) {
  CString record, playback;
  {
    // The names of the preferred devices come from the sound mapper's settings. If either cannot
    // be read the search runs with an empty name and normally ends with the mapper's id.
    const Key mapper(HKEY_CURRENT_USER, kSoundMapperKey, false);
    mapper.ReadText("Record", kTextBuffer, record);
    mapper.ReadText("PlayBack", kTextBuffer, playback);
  }
  const FoundDevice in = FindDevice<WAVEINCAPSA>(record, waveInGetNumDevs(), waveInGetDevCapsA,
                                                 "Default Wave Input Mapper", "Bad Wave Input Device ");
  const FoundDevice out = FindDevice<WAVEOUTCAPSA>(playback, waveOutGetNumDevs(), waveOutGetDevCapsA,
                                                   "Default Wave Output Mapper", "Bad Wave Output Device ");
  {
    const Key audio(HKEY_CURRENT_USER, kAudioKey, true);
    audio.WriteBinary("WaveIn Device ID", in.id);
    audio.WriteText("WaveIn Device Name", in.name);
    audio.WriteBinary("WaveOut Device ID", out.id);
    audio.WriteText("WaveOut Device Name", out.name);
    audio.WriteBinary("Sound Card Capabilities", 9);
    audio.WriteBinary("Calibrated Volume", 0xF000);
    audio.WriteBinary("Last Calibrated Volume", 0xFF00);
    audio.WriteBinary("Typical BandWidth", 2);
    audio.WriteBinary("Codec Choice", 1);
  }
  const CString name(userName != nullptr ? userName : "");
  const int blank = name.Find(' ');
  // Split at the first blank only: "A B C" gives "A" and "B C". A name without a blank is all
  // first name, and the last name is empty.
  m_strFirstName = blank < 0 ? name : name.Left(blank);
  m_strLastName = blank < 0 ? CString() : name.Mid(blank + 1);
  {
    // Every text with its terminating zero, so no reader runs past a name.
    const Key user(HKEY_CURRENT_USER, kUserKey, true);
    user.WriteText("Email Name", emailAddress != nullptr ? emailAddress : "");
    user.WriteText("First Name", m_strFirstName);
    user.WriteText("Last Name", m_strLastName);
    user.WriteText("User Name", name);
  }
  {
    const Key conf(HKEY_CURRENT_USER, kConferencingKey, true);
    conf.WriteBinary("RunWizard", 0);
    conf.WriteBinary("WizardUI", g_versionMark);
  }
  // This mark makes LoadAndDeleteBackup call UndoInitialSetup, so a set-up that was there before
  // Apply is not removed.
  Key(HKEY_LOCAL_MACHINE, kBackupKey, true).WriteDword("ChangedConfiguration", 1);
}

void CNetMeetingSettings::UndoInitialSetup() {
  {
    const Key audio(HKEY_CURRENT_USER, kAudioKey, false);
    for (const char* value : kAudioSetupValues) audio.Delete(value);
  }
  {
    const Key user(HKEY_CURRENT_USER, kUserKey, false);
    for (const char* value : kUserSetupValues) user.Delete(value);
  }
  {
    const Key conf(HKEY_CURRENT_USER, kConferencingKey, false);
    conf.Delete("RunWizard");
    conf.Delete("WizardUI");
  }
  // With the mark gone, a later load of the backup does not undo the set-up a second time.
  Key(HKEY_LOCAL_MACHINE, kBackupKey, false).Delete("ChangedConfiguration");
}
