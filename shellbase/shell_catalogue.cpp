#include "shellbase/shell_catalogue.h"

#include <string>

#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"

namespace {

using T = ShellValueType;
using K = ShellKey;
using D = ShellDefault;

// Row builders: integer / string, key root / wizard, fixed default; copies and computed defaults.
constexpr ShellPropertyRow I(WORD id, const char* name, int scope, int def) {
  return {id, name, T::kInteger, scope, K::kRoot, def, nullptr, D::kFixed, 0};
}
constexpr ShellPropertyRow IW(WORD id, const char* name, int scope, int def) {
  return {id, name, T::kInteger, scope, K::kWizard, def, nullptr, D::kFixed, 0};
}
constexpr ShellPropertyRow S(WORD id, const char* name, int scope, const char* def) {
  return {id, name, T::kString, scope, K::kRoot, 0, def, D::kFixed, 0};
}
constexpr ShellPropertyRow SW(WORD id, const char* name, int scope, const char* def) {
  return {id, name, T::kString, scope, K::kWizard, 0, def, D::kFixed, 0};
}
constexpr ShellPropertyRow IC(WORD id, const char* name, int scope, WORD source) {
  return {id, name, T::kInteger, scope, K::kRoot, 0, nullptr, D::kCopy, source};
}
constexpr ShellPropertyRow SC(WORD id, const char* name, int scope, WORD source) {
  return {id, name, T::kString, scope, K::kRoot, 0, nullptr, D::kCopy, source};
}
constexpr ShellPropertyRow IX(WORD id, const char* name, int scope, K key, D from) {
  return {id, name, T::kInteger, scope, key, 0, nullptr, from, 0};
}
constexpr ShellPropertyRow SX(WORD id, const char* name, int scope, D from, WORD source = 0) {
  return {id, name, T::kString, scope, K::kRoot, 0, nullptr, from, source};
}

// The built-in addresses: settings of this installation, not fixed by the program's design.
#define QZ_MAKER_SITE "http://www.velor.example"
#define QZ_SUPPORT_SITE "http://support.velor.example"
#define QZ_DIRECTORY_SITE "http://directory.ombrel.example"
#define QZ_DIRECTORY_SERVER "ils.ombrel.example"
#define QZ_TEST_SERVICE_NUMBER "5550100"

constexpr ShellPropertyRow kShellRows[] = {
    I(1, "ViewMode", 2, 0),
    I(2, "LocalSize", 2, 1),
    I(3, "RemoteSize", 2, 1),
    I(8, "AppXPosition", 0, 65535),
    I(9, "AppYPosition", 0, 65535),
    IX(13, "VideoHidden", 2, K::kRoot, D::kVideoHidden),
    I(16, "Docked", 2, 1),
    I(17, "WereDocked", 0, 1),
    I(18, "PictureInPicture", 0, 0),
    I(19, "FullScreen", 2, 0),
    I(24, "UndockedXPosition", 0, -432),
    I(25, "UndockedYPosition", 0, -432),
    I(320, "PhonebookView", 2, 0),
    I(384, "NoConstrainGuest", 1, 0),
    SX(448, nullptr, 2, D::kInstallDirectory),
    I(1001, "ReceiveOnly", 2, 0),
    IC(1010, "VideoQuality", 0, 1011),
    I(1011, "VideoQualityDefault", 4, 3000),
    I(1012, "RemoteVideoPlaying", 2, 0),
    I(1013, "RemoteCameraLive", 2, 0),
    I(1015, "VideoAnimation", 2, 0),
    I(1016, nullptr, 2, 0),       // CurrentBitRate
    I(1017, nullptr, 2, 384000),  // MaxBitRate
    I(1018, nullptr, 2, 0),       // RequestedBitRate
    I(1020, "VideoPause", 2, 0),
    I(1021, "VideoReady", 2, 1),
    IW(1030, "Volume", 1, 255),
    IW(1031, "MicGain", 4, 255),
    I(1032, "MicMute", 2, 0),
    IC(1033, "TapiVolume", 1, 1030),
    I(1050, "VolumeEnergy", 2, 0),
    I(1051, "MicEnergy", 2, 0),
    I(1200, "BusyState0", 2, 0),
    I(1201, "BusyState1", 2, 0),
    I(1202, "BusyState2", 2, 0),
    I(1203, "BusyState3", 2, 0),
    I(1204, "BusyState4", 2, 0),
    I(1205, "BusyState5", 2, 0),
    I(1206, "BusyState6", 2, 0),
    I(1207, "BusyState7", 2, 0),
    I(1208, "BusyState8", 2, 0),
    I(1209, "BusyState9", 2, 0),
    I(1500, "CallState", 2, 1),
    I(1501, "CallType", 0, 0),
    I(1550, "RemoteRinging", 2, 0),
    I(1600, "InternetConnecting", 2, 0),
    I(1601, "IgnoreBroadcastInterfaces", 4, 1),
    S(1602, "IgnoreInterface", 4, ""),
    I(1603, "DisplayState", 2, 0),
    I(1610, "ShowPrecallProgress", 4, 1),
    S(1611, "PreCallPropertyUserID", 2, ""),
    I(1612, "PrecallProgress", 2, 1),
    I(1620, "ILSLogonState", 2, 1),
    I(1621, "DontDisplayILSLogoffAuto", 0, 0),
    I(1623, "DontDisplayILSLogonAuto", 0, 1),
    I(1625, "AutoAnswer", 4, 0),
    I(1626, "AudioCallLength", 4, 0),
    I(1627, "VideoCallLength", 4, 0),
    I(1628, "AutoStartPots", 4, 1),
    I(1700, "H324State", 2, 0),
    SC(2000, "UserFirstName", 0, 2020),
    SC(2001, "UserLastName", 0, 2021),
    SC(2002, "EmailAddress", 0, 2022),
    SC(2003, "CountryCode", 0, 2023),
    SC(2004, "AreaCityCode", 0, 2024),
    SC(2005, "LocalNumber", 0, 2025),
    SX(2006, "CityName", 0, D::kCityName, 2026),
    SX(2007, "CountryName", 0, D::kCountryName, 2027),
    SC(2008, "Comment", 0, 2028),
    SW(2020, "UserFirstName", 4, "<"),
    SW(2021, "UserLastName", 4, ""),
    SW(2022, "EmailAddress", 4, ""),
    SW(2023, "CountryCode", 4, "1"),
    SW(2024, "AreaCityCode", 4, ""),
    S(2025, "LocalNumber", 4, ""),
    SW(2026, "UserCity", 4, ""),
    SW(2027, "UserCountry", 4, ""),
    SW(2028, "Comment", 4, ""),
    I(2103, "DefaultInternetPhone", 0, 0),
    I(2106, "MaxNumMRCEntries", 0, 5),
    I(2107, "DataConfAvailable", 4, 1),
    SC(2200, "PreferredDialUpConnection", 0, 2210),
    SC(2201, "PreferredNetworkingConnection", 0, 2211),
    IC(2202, "HighBandwidth", 0, 2213),
    I(2203, "DisplayHighBandwidthDlg", 0, 0),
    IC(2204, "PreferredInternetConnectionType", 0, 2212),
    I(2205, nullptr, 2, -1),  // PendingInternetConnectionType
    SW(2210, "PreferredDialUpConnection", 4, ""),
    SW(2211, "PreferredNetworkingConnection", 4, ""),
    IX(2212, "PreferredInternetConnectionType", 4, K::kWizard, D::kInternetConnectionType),
    IW(2213, "HighBandwidth", 4, 0),
    I(2300, "EnableILS", 4, 1),
    S(2301, "PrimaryServerName", 4, QZ_DIRECTORY_SERVER),
    S(2302, "SecondaryServerName", 0, ""),
    I(2410, "AllowCameraControlsDuringVideo", 4, 1),
    I(2420, "AllowVideoCallFirst", 0, 0),
    IW(2513, "UseWaveAudio", 4, 0),
    SW(2600, "TapiLineName", 1, ""),
    I(2601, "DTMFDialing", 4, 1),
    I(3000, "SnapMode", 2, 0),
    I(3001, "SnapView", 2, 1),
    I(3002, nullptr, 2, 3),  // SnapThumbState
    I(3021, "SendingSnap", 2, 0),
    I(3022, "ReceivingSnap", 2, 0),
    I(3023, "QueryAlbum", 2, 0),
    I(4000, "ShowTools", 4, 1),
    I(4010, "DataConfListen", 2, 1),
    I(4011, "ConfState", 2, 1),
    I(4020, "DontDisplayNMVersionDialog", 0, 0),
    IW(5000, "ModemCapability", 4, 0),
    I(5101, "ShowGetCameraItem", 4, 1),
    I(5102, "ShowEULA", 1, 1),
    I(5103, "ForceReceiveOnly", 4, 0),
    SX(5300, "ProcessorName", 4, D::kProcessorName),
    SW(10000, "CaptureDriverName", 4, ""),
    IX(10005, "Lumaro", 4, K::kRoot, D::kLumaro),
    IX(10006, "LXQ", 4, K::kRoot, D::kLxq),
    I(10020, "OmbrelModalDialog", 2, 0),
    I(10030, "DontDisplayPrecallWarning", 0, 0),
    IW(10040, "AVWizardComplete", 1, 0),
    I(10041, "SwitchGuestToMedium", 0, 1),
    S(10050, "NetscapeMIME", 0, "C:\\Program Files\\Velor\\Lenskit\\Ombrel\\rqzstart.exe"),
    S(10051, "IeMIME", 0, "\"C:\\Program Files\\Velor\\Lenskit\\Ombrel\\rqzstart.exe %1\""),
    I(10060, "RemoteOmbrelVersion", 2, 0),
    I(10065, "RemoteOmbrelLXQ", 2, 0),
    S(10070, "WhosOnlineURL", 4, QZ_DIRECTORY_SITE),
    S(10071, "HomePageURL", 4, QZ_MAKER_SITE "/makeshow/info/312.htm"),
    S(10072, "GetCameraURL", 4, QZ_MAKER_SITE "/makeshow/home/80.htm"),
    S(10073, "LatestHelpURL", 4, QZ_SUPPORT_SITE "/support/ombrel/3x/helplnk0.htm"),
    S(10074, "ProcessorHomePageURL", 4, QZ_MAKER_SITE "/makeshow/info/309.htm"),
    SX(10080, "HelpPath", 4, D::kHelpPath, 448),
    SX(10081, "323HelpPath", 4, D::kH323HelpPath, 448),
    I(10082, "GuidedCallHelpCount", 0, 5),
    S(10090, "LastPhoneNumberDialed", 0, ""),
    S(10091, "Last323StringDialed", 0, ""),
    S(10092, "Last323SeondaryDS", 0, ""),
    I(10093, "Last323ModeDialed", 0, 0),
    IW(10094, "NumNonWDMCaptureDevices", 1, 0),
    IX(10095, nullptr, 2, K::kRoot, D::kSystemInternetState),
    I(10096, "AllowMultipleTCPIPAdapters", 4, 1),
    S(10097, "CallerIDName", 2, ""),
    S(10098, "CallerIDNumber", 2, ""),
    S(10099, "CallerIDMisc", 2, ""),
    S(10110, "GuidedFirstCallPhoneNumber", 4, QZ_TEST_SERVICE_NUMBER),
    S(10111, "TryInternetCallAddress", 4, QZ_MAKER_SITE "/makeshow/info/310.htm"),
    I(10120, "DemoMode", 4, 0),
    I(20000, "IgnoreVideoAPI", 1, 0),
    I(20001, "IgnoreAudioAPI", 1, 0),
    S(20002, "AutomationWindowClass", 4, ""),
    I(30000, "DMSwitchCall", 4, 0),
    I(30001, "DMEditSpeedDial", 4, 0),
    I(30002, "DMWhosOnline", 4, 0),
    I(30003, "DMSnapShots", 4, 0),
    I(30004, "DMSendFile", 4, 0),
    I(30005, "DMWhiteBoard", 4, 0),
    I(30006, "DMTextChat", 4, 0),
    I(30007, "DMAppShare", 4, 0),
    I(30008, "DMCamControls", 4, 0),
    I(30009, "DMConfigWiz", 4, 0),
    I(30010, "DMOptions", 4, 0),
    I(30011, "DMTroubleShoot", 4, 0),
    I(30012, "DMVQZHomePage", 4, 0),
    I(30013, "DMGetCamera", 4, 0),
    I(30014, "DMLumaro", 4, 0),
    I(30015, "DMLatestHelp", 4, 0),
    I(30016, "DMMakeCall", 4, 0),
    I(30017, "DMAllowCSChange", 4, 0),
    I(30030, "OnTop", 4, 0),
};

constexpr ShellPropertyRow kOptionRows[] = {
    I(2100, "PromptAcceptSnapshot", 0, 1),
    I(2101, "PromptStopVideo", 0, 1),
    I(2102, "DataConfEnabled", 0, 1),
    I(2104, "VerifyNetMeetingVersion", 4, 1),
    I(2105, "SpeedDialAutoQuery", 0, 1),
    I(2303, "ILSUnlisted", 0, 1),
    I(2400, "MirrorLocalVideo", 0, 1),
    I(2401, "PauseVideoOnConnect", 0, 0),
    IW(2402, "UseDirectX", 1, 0),
    I(2500, "EnableLipSynch", 0, 0),
    I(2501, "NoAudioEchoCancel", 0, 0),
    IW(2510, "ForceHalfDuplex", 1, 1),
    I(2511, "AudioHalfDuplex", 0, 1),
    I(2512, "AudioVOX", 0, 4),
    I(2700, "EnableUpdate", 1, 1),
    I(2701, "UpdateNotify", 0, 1),
};

// Whether a row's default reads another property, so it is declared in the second pass.
bool DependsOnOthers(const ShellPropertyRow& row) {
  switch (row.from) {
    case D::kCopy:
    case D::kVideoHidden:
    case D::kCountryName:
    case D::kCityName:
    case D::kHelpPath:
    case D::kH323HelpPath:
      return true;
    default:
      return false;
  }
}

CString ReadInstallDirectory() {
  CRegistryKey key(HKEY_LOCAL_MACHINE, kProgramKey);
  CString dir;
  if (key.GetString("InstallDirectory", dir) != ERROR_SUCCESS) return CString();
  std::string text(dir.View());
  if (!text.empty() && text.back() == '\\') text.pop_back();
  return CString(text.c_str());
}

CString JoinInstallPath(const CPropertyStore& store, const char* file) {
  LPCSTR dir = store.GetString(448);
  std::string path = dir ? dir : "";
  path += '\\';
  path += file;
  return CString(path.c_str());
}

CString TextOrCountry(const CPropertyStore& store, WORD source, const ShellCatalogueContext& context) {
  LPCSTR text = store.GetString(source);
  if (text && *text) return CString(text);
  return context.locationCountryName;
}

void Declare(CPropertyStore& store, const ShellPropertyRow& row, const ShellCatalogueContext& context) {
  LPCSTR keyPath = row.key == K::kWizard ? kWizardKey : nullptr;
  if (row.type == T::kInteger) {
    int def = row.intDefault;
    switch (row.from) {
      case D::kCopy: def = store.GetInt(row.source); break;
      case D::kVideoHidden: def = store.GetInt(20000) == 0 ? 1 : 0; break;
      case D::kInternetConnectionType: def = context.dialUpUsable ? 0 : 2; break;
      case D::kSystemInternetState: def = context.hasLocalAddress ? 1 : 0; break;
      case D::kLumaro: def = context.lumaro ? 1 : 0; break;
      case D::kLxq: def = context.lxq ? 1 : 0; break;
      default: break;
    }
    store.CreateInt(row.id, def, row.scope, row.valueName, keyPath);
    return;
  }
  CString def(row.textDefault ? row.textDefault : "");
  switch (row.from) {
    case D::kCopy: {
      LPCSTR text = store.GetString(row.source);
      def = text ? text : "";
      break;
    }
    case D::kInstallDirectory: def = ReadInstallDirectory(); break;
    case D::kCountryName: def = TextOrCountry(store, row.source, context); break;
    case D::kCityName: def = TextOrCountry(store, row.source, context); break;
    case D::kHelpPath: def = JoinInstallPath(store, "qz30.hlp"); break;
    case D::kH323HelpPath: def = JoinInstallPath(store, "qz31h323.hlp"); break;
    case D::kProcessorName: def = context.processorName; break;
    default: break;
  }
  store.CreateString(row.id, def, row.scope, row.valueName, keyPath);
}

}  // namespace

std::span<const ShellPropertyRow> ShellPropertyRows() { return kShellRows; }
std::span<const ShellPropertyRow> OptionPropertyRows() { return kOptionRows; }

void RegisterOptionProperties(CPropertyStore& store) {
  for (const ShellPropertyRow& row : kOptionRows)
    store.CreateInt(row.id, row.intDefault, row.scope, row.valueName, row.key == K::kWizard ? kWizardKey : nullptr);
}

void DeclareShellProperties(CPropertyStore& store, const ShellCatalogueContext& context) {
  for (const ShellPropertyRow& row : kShellRows)
    if (!DependsOnOthers(row)) Declare(store, row, context);
  for (const ShellPropertyRow& row : kShellRows)
    if (DependsOnOthers(row)) Declare(store, row, context);
  // The start mode chooses the call side for this run; nobody observes the store yet.
  if (context.startMode == 1 || context.startMode == 2) store.SetInt(nullptr, 1501, 0);
  if (context.startMode == 2) store.SetInt(nullptr, 1628, 0);
  if (context.startMode == 1) store.SetInt(nullptr, 1628, 1);
  RegisterOptionProperties(store);
}

std::unique_ptr<CPropertyStore> CreateShellProperties(const ShellCatalogueContext& context) {
  auto store = std::make_unique<CPropertyStore>(kShellStoreRoot);
  DeclareShellProperties(*store, context);
  return store;
}
