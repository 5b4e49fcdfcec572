/*
 * Declares the shell's properties in a CPropertyStore from two constant tables of rows, each
 * giving an id, a registry value name, a type, a scope and a default. CreateShellProperties makes
 * the store and DeclareShellProperties fills it: rows with self-contained defaults first, then
 * rows whose default is read back from the store, then the start mode's overrides, and last the
 * option rows. The order matters because a dependent default is taken at the moment its row is
 * declared. Facts about the machine arrive in ShellCatalogueContext, apart from the install
 * directory, which is read from the registry here.
 */
#include "shellbase/shell_catalogue.h"

#include <string>

#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_ids.h"

namespace {

using T = ShellValueType;
using K = ShellKey;
using D = ShellDefault;
namespace id = shellid;

// Row builders: integer / string, key root / wizard, fixed default; copies and computed defaults.
constexpr ShellPropertyRow I(WORD id, const char* name, int scope, int def) {
  // The fields are positional: id, value name, type, scope, key, integer default, text default,
  // kind of default and source id. Integer rows leave the text default null and string rows leave
  // the integer default 0. The scope is handed on to the store without being interpreted here.
  return {id, name, T::kInteger, scope, K::kRoot, def, nullptr, D::kFixed, 0};
}
// The wizard key changes only where the value lives: Declare passes kWizardKey for such a row and
// a null key path for a root row.
constexpr ShellPropertyRow IW(WORD id, const char* name, int scope, int def) {
  return {id, name, T::kInteger, scope, K::kWizard, def, nullptr, D::kFixed, 0};
}
constexpr ShellPropertyRow S(WORD id, const char* name, int scope, const char* def) {
  return {id, name, T::kString, scope, K::kRoot, 0, def, D::kFixed, 0};
}
constexpr ShellPropertyRow SW(WORD id, const char* name, int scope, const char* def) {
  return {id, name, T::kString, scope, K::kWizard, 0, def, D::kFixed, 0};
}
// source is the id of the property whose current value becomes the default, so the integer default
// of 0 is not used. It must name an integer property that is already declared by then, as kVolume
// is for kTapiVolume.
constexpr ShellPropertyRow IC(WORD id, const char* name, int scope, WORD source) {
  return {id, name, T::kInteger, scope, K::kRoot, 0, nullptr, D::kCopy, source};
}
// Declare reads this source with GetString, so it must name a string property.
constexpr ShellPropertyRow SC(WORD id, const char* name, int scope, WORD source) {
  return {id, name, T::kString, scope, K::kRoot, 0, nullptr, D::kCopy, source};
}
// Takes no source id: Declare works these defaults out from the context or, for kVideoHidden, from
// kIgnoreVideoAPI directly.
constexpr ShellPropertyRow IX(WORD id, const char* name, int scope, K key, D from) {
  return {id, name, T::kInteger, scope, key, 0, nullptr, from, 0};
}
// source is given only where another property takes part; the kInstallDirectory and kProcessorName
// rows leave it 0.
constexpr ShellPropertyRow SX(WORD id, const char* name, int scope, D from, WORD source = 0) {
  return {id, name, T::kString, scope, K::kRoot, 0, nullptr, from, source};
}

// The built-in addresses: settings of this installation, not fixed by the program's design.
#define QZ_MAKER_SITE "http://www.velor.example"
// These are macros so that the table can join them to a page path by literal concatenation:
// QZ_SUPPORT_SITE "/x.htm" becomes one constant string, which a const char* constant could not do.
#define QZ_SUPPORT_SITE "http://support.velor.example"
#define QZ_DIRECTORY_SITE "http://directory.ombrel.example"
#define QZ_DIRECTORY_SERVER "ils.ombrel.example"
#define QZ_TEST_SERVICE_NUMBER "5550100"

// A copy may stand before its source, because DeclareShellProperties goes through the table twice:
// kVideoQuality precedes kVideoQualityDefault and still finds it. A new row may copy any row whose
// default stands alone; copying a row that is itself dependent works only if that row comes
// earlier in the table. A value name may appear under both the root and the wizard key, as
// UserFirstName does, and the ids keep the two apart. Rows with a null value name, such as
// kMaxBitRate, pass that null to the store.
constexpr ShellPropertyRow kShellRows[] = {
    I(id::kViewMode, "ViewMode", 2, 0),
    I(id::kLocalSize, "LocalSize", 2, 1),
    I(id::kRemoteSize, "RemoteSize", 2, 1),
    I(id::kAppXPosition, "AppXPosition", 0, 65535),
    I(id::kAppYPosition, "AppYPosition", 0, 65535),
    IX(id::kVideoHidden, "VideoHidden", 2, K::kRoot, D::kVideoHidden),
    I(id::kDocked, "Docked", 2, 1),
    I(id::kWereDocked, "WereDocked", 0, 1),
    I(id::kPictureInPicture, "PictureInPicture", 0, 0),
    I(id::kFullScreen, "FullScreen", 2, 0),
    I(id::kUndockedXPosition, "UndockedXPosition", 0, -432),
    I(id::kUndockedYPosition, "UndockedYPosition", 0, -432),
    I(id::kPhonebookView, "PhonebookView", 2, 0),
    I(id::kNoConstrainGuest, "NoConstrainGuest", 1, 0),
    SX(id::kInstallDirectory, nullptr, 2, D::kInstallDirectory),
    I(id::kReceiveOnly, "ReceiveOnly", 2, 0),
    IC(id::kVideoQuality, "VideoQuality", 0, id::kVideoQualityDefault),
    I(id::kVideoQualityDefault, "VideoQualityDefault", 4, 3000),
    I(id::kRemoteVideoPlaying, "RemoteVideoPlaying", 2, 0),
    I(id::kRemoteCameraLive, "RemoteCameraLive", 2, 0),
    I(id::kVideoAnimation, "VideoAnimation", 2, 0),
    I(id::kCurrentBitRate, nullptr, 2, 0),
    I(id::kMaxBitRate, nullptr, 2, 384000),
    I(id::kRequestedBitRate, nullptr, 2, 0),
    I(id::kVideoPause, "VideoPause", 2, 0),
    I(id::kVideoReady, "VideoReady", 2, 1),
    IW(id::kVolume, "Volume", 1, 255),
    IW(id::kMicGain, "MicGain", 4, 255),
    I(id::kMicMute, "MicMute", 2, 0),
    IC(id::kTapiVolume, "TapiVolume", 1, id::kVolume),
    I(id::kVolumeEnergy, "VolumeEnergy", 2, 0),
    I(id::kMicEnergy, "MicEnergy", 2, 0),
    I(id::kBusyState0, "BusyState0", 2, 0),
    I(id::kBusyState1, "BusyState1", 2, 0),
    I(id::kBusyState2, "BusyState2", 2, 0),
    I(id::kBusyState3, "BusyState3", 2, 0),
    I(id::kBusyState4, "BusyState4", 2, 0),
    I(id::kBusyState5, "BusyState5", 2, 0),
    I(id::kBusyState6, "BusyState6", 2, 0),
    I(id::kBusyState7, "BusyState7", 2, 0),
    I(id::kBusyState8, "BusyState8", 2, 0),
    I(id::kBusyState9, "BusyState9", 2, 0),
    I(id::kCallState, "CallState", 2, 1),
    I(id::kCallType, "CallType", 0, 0),
    I(id::kRemoteRinging, "RemoteRinging", 2, 0),
    I(id::kInternetConnecting, "InternetConnecting", 2, 0),
    I(id::kIgnoreBroadcastInterfaces, "IgnoreBroadcastInterfaces", 4, 1),
    S(id::kIgnoreInterface, "IgnoreInterface", 4, ""),
    I(id::kDisplayState, "DisplayState", 2, 0),
    I(id::kShowPrecallProgress, "ShowPrecallProgress", 4, 1),
    S(id::kPreCallPropertyUserID, "PreCallPropertyUserID", 2, ""),
    I(id::kPrecallProgress, "PrecallProgress", 2, 1),
    I(id::kILSLogonState, "ILSLogonState", 2, 1),
    I(id::kDontDisplayILSLogoffAuto, "DontDisplayILSLogoffAuto", 0, 0),
    I(id::kDontDisplayILSLogonAuto, "DontDisplayILSLogonAuto", 0, 1),
    I(id::kAutoAnswer, "AutoAnswer", 4, 0),
    I(id::kAudioCallLength, "AudioCallLength", 4, 0),
    I(id::kVideoCallLength, "VideoCallLength", 4, 0),
    I(id::kAutoStartPots, "AutoStartPots", 4, 1),
    I(id::kH324State, "H324State", 2, 0),
    SC(id::kUserFirstName, "UserFirstName", 0, id::kWizardUserFirstName),
    SC(id::kUserLastName, "UserLastName", 0, id::kWizardUserLastName),
    SC(id::kEmailAddress, "EmailAddress", 0, id::kWizardEmailAddress),
    SC(id::kCountryCode, "CountryCode", 0, id::kWizardCountryCode),
    SC(id::kAreaCityCode, "AreaCityCode", 0, id::kWizardAreaCityCode),
    SC(id::kLocalNumber, "LocalNumber", 0, id::kWizardLocalNumber),
    SX(id::kCityName, "CityName", 0, D::kCityName, id::kWizardUserCity),
    SX(id::kCountryName, "CountryName", 0, D::kCountryName, id::kWizardUserCountry),
    SC(id::kComment, "Comment", 0, id::kWizardComment),
    SW(id::kWizardUserFirstName, "UserFirstName", 4, "<"),
    SW(id::kWizardUserLastName, "UserLastName", 4, ""),
    SW(id::kWizardEmailAddress, "EmailAddress", 4, ""),
    SW(id::kWizardCountryCode, "CountryCode", 4, "1"),
    SW(id::kWizardAreaCityCode, "AreaCityCode", 4, ""),
    S(id::kWizardLocalNumber, "LocalNumber", 4, ""),
    SW(id::kWizardUserCity, "UserCity", 4, ""),
    SW(id::kWizardUserCountry, "UserCountry", 4, ""),
    SW(id::kWizardComment, "Comment", 4, ""),
    I(id::kDefaultInternetPhone, "DefaultInternetPhone", 0, 0),
    I(id::kMaxNumMRCEntries, "MaxNumMRCEntries", 0, 5),
    I(id::kDataConfAvailable, "DataConfAvailable", 4, 1),
    SC(id::kPreferredDialUpConnection, "PreferredDialUpConnection", 0, id::kWizardPreferredDialUpConnection),
    SC(id::kPreferredNetworkingConnection, "PreferredNetworkingConnection", 0,
       id::kWizardPreferredNetworkingConnection),
    IC(id::kHighBandwidth, "HighBandwidth", 0, id::kWizardHighBandwidth),
    I(id::kDisplayHighBandwidthDlg, "DisplayHighBandwidthDlg", 0, 0),
    IC(id::kPreferredInternetConnectionType, "PreferredInternetConnectionType", 0,
       id::kWizardPreferredInternetConnectionType),
    I(id::kPendingInternetConnectionType, nullptr, 2, -1),
    SW(id::kWizardPreferredDialUpConnection, "PreferredDialUpConnection", 4, ""),
    SW(id::kWizardPreferredNetworkingConnection, "PreferredNetworkingConnection", 4, ""),
    IX(id::kWizardPreferredInternetConnectionType, "PreferredInternetConnectionType", 4, K::kWizard,
       D::kInternetConnectionType),
    IW(id::kWizardHighBandwidth, "HighBandwidth", 4, 0),
    I(id::kEnableILS, "EnableILS", 4, 1),
    S(id::kPrimaryServerName, "PrimaryServerName", 4, QZ_DIRECTORY_SERVER),
    S(id::kSecondaryServerName, "SecondaryServerName", 0, ""),
    I(id::kAllowCameraControlsDuringVideo, "AllowCameraControlsDuringVideo", 4, 1),
    I(id::kAllowVideoCallFirst, "AllowVideoCallFirst", 0, 0),
    IW(id::kUseWaveAudio, "UseWaveAudio", 4, 0),
    SW(id::kTapiLineName, "TapiLineName", 1, ""),
    I(id::kDTMFDialing, "DTMFDialing", 4, 1),
    I(id::kSnapMode, "SnapMode", 2, 0),
    I(id::kSnapView, "SnapView", 2, 1),
    I(id::kSnapThumbState, nullptr, 2, 3),
    I(id::kSendingSnap, "SendingSnap", 2, 0),
    I(id::kReceivingSnap, "ReceivingSnap", 2, 0),
    I(id::kQueryAlbum, "QueryAlbum", 2, 0),
    I(id::kShowTools, "ShowTools", 4, 1),
    I(id::kDataConfListen, "DataConfListen", 2, 1),
    I(id::kConfState, "ConfState", 2, 1),
    I(id::kDontDisplayNMVersionDialog, "DontDisplayNMVersionDialog", 0, 0),
    IW(id::kModemCapability, "ModemCapability", 4, 0),
    I(id::kShowGetCameraItem, "ShowGetCameraItem", 4, 1),
    I(id::kShowEULA, "ShowEULA", 1, 1),
    I(id::kForceReceiveOnly, "ForceReceiveOnly", 4, 0),
    SX(id::kProcessorName, "ProcessorName", 4, D::kProcessorName),
    SW(id::kCaptureDriverName, "CaptureDriverName", 4, ""),
    IX(id::kLumaro, "Lumaro", 4, K::kRoot, D::kLumaro),
    IX(id::kLXQ, "LXQ", 4, K::kRoot, D::kLxq),
    I(id::kOmbrelModalDialog, "OmbrelModalDialog", 2, 0),
    I(id::kDontDisplayPrecallWarning, "DontDisplayPrecallWarning", 0, 0),
    IW(id::kAVWizardComplete, "AVWizardComplete", 1, 0),
    I(id::kSwitchGuestToMedium, "SwitchGuestToMedium", 0, 1),
    S(id::kNetscapeMIME, "NetscapeMIME", 0, "C:\\Program Files\\Velor\\Lenskit\\Ombrel\\rqzstart.exe"),
    S(id::kIeMIME, "IeMIME", 0, "\"C:\\Program Files\\Velor\\Lenskit\\Ombrel\\rqzstart.exe %1\""),
    I(id::kRemoteOmbrelVersion, "RemoteOmbrelVersion", 2, 0),
    I(id::kRemoteOmbrelLXQ, "RemoteOmbrelLXQ", 2, 0),
    S(id::kWhosOnlineURL, "WhosOnlineURL", 4, QZ_DIRECTORY_SITE),
    S(id::kHomePageURL, "HomePageURL", 4, QZ_MAKER_SITE "/makeshow/info/312.htm"),
    S(id::kGetCameraURL, "GetCameraURL", 4, QZ_MAKER_SITE "/makeshow/home/80.htm"),
    S(id::kLatestHelpURL, "LatestHelpURL", 4, QZ_SUPPORT_SITE "/support/ombrel/3x/helplnk0.htm"),
    S(id::kProcessorHomePageURL, "ProcessorHomePageURL", 4, QZ_MAKER_SITE "/makeshow/info/309.htm"),
    SX(id::kHelpPath, "HelpPath", 4, D::kHelpPath, id::kInstallDirectory),
    SX(id::kH323HelpPath, "323HelpPath", 4, D::kH323HelpPath, id::kInstallDirectory),
    I(id::kGuidedCallHelpCount, "GuidedCallHelpCount", 0, 5),
    S(id::kLastPhoneNumberDialed, "LastPhoneNumberDialed", 0, ""),
    S(id::kLastH323StringDialed, "Last323StringDialed", 0, ""),
    S(id::kLastH323SecondaryDS, "Last323SeondaryDS", 0, ""),
    I(id::kLastH323ModeDialed, "Last323ModeDialed", 0, 0),
    IW(id::kNumNonWDMCaptureDevices, "NumNonWDMCaptureDevices", 1, 0),
    IX(id::kSystemInternetState, nullptr, 2, K::kRoot, D::kSystemInternetState),
    I(id::kAllowMultipleTCPIPAdapters, "AllowMultipleTCPIPAdapters", 4, 1),
    S(id::kCallerIDName, "CallerIDName", 2, ""),
    S(id::kCallerIDNumber, "CallerIDNumber", 2, ""),
    S(id::kCallerIDMisc, "CallerIDMisc", 2, ""),
    S(id::kGuidedFirstCallPhoneNumber, "GuidedFirstCallPhoneNumber", 4, QZ_TEST_SERVICE_NUMBER),
    S(id::kTryInternetCallAddress, "TryInternetCallAddress", 4, QZ_MAKER_SITE "/makeshow/info/310.htm"),
    I(id::kDemoMode, "DemoMode", 4, 0),
    I(id::kIgnoreVideoAPI, "IgnoreVideoAPI", 1, 0),
    I(id::kIgnoreAudioAPI, "IgnoreAudioAPI", 1, 0),
    S(id::kAutomationWindowClass, "AutomationWindowClass", 4, ""),
    I(id::kDMSwitchCall, "DMSwitchCall", 4, 0),
    I(id::kDMEditSpeedDial, "DMEditSpeedDial", 4, 0),
    I(id::kDMWhosOnline, "DMWhosOnline", 4, 0),
    I(id::kDMSnapShots, "DMSnapShots", 4, 0),
    I(id::kDMSendFile, "DMSendFile", 4, 0),
    I(id::kDMWhiteBoard, "DMWhiteBoard", 4, 0),
    I(id::kDMTextChat, "DMTextChat", 4, 0),
    I(id::kDMAppShare, "DMAppShare", 4, 0),
    I(id::kDMCamControls, "DMCamControls", 4, 0),
    I(id::kDMConfigWiz, "DMConfigWiz", 4, 0),
    I(id::kDMOptions, "DMOptions", 4, 0),
    I(id::kDMTroubleShoot, "DMTroubleShoot", 4, 0),
    I(id::kDMVQZHomePage, "DMVQZHomePage", 4, 0),
    I(id::kDMGetCamera, "DMGetCamera", 4, 0),
    I(id::kDMLumaro, "DMLumaro", 4, 0),
    I(id::kDMLatestHelp, "DMLatestHelp", 4, 0),
    I(id::kDMMakeCall, "DMMakeCall", 4, 0),
    I(id::kDMAllowCSChange, "DMAllowCSChange", 4, 0),
    I(id::kOnTop, "OnTop", 4, 0),
};

// Integer rows with fixed defaults only: RegisterOptionProperties ignores type, from and source,
// so a row built with IC would get the default 0 and a string row would be created as an integer.
constexpr ShellPropertyRow kOptionRows[] = {
    I(id::kPromptAcceptSnapshot, "PromptAcceptSnapshot", 0, 1),
    I(id::kPromptStopVideo, "PromptStopVideo", 0, 1),
    I(id::kDataConfEnabled, "DataConfEnabled", 0, 1),
    I(id::kVerifyNetMeetingVersion, "VerifyNetMeetingVersion", 4, 1),
    I(id::kSpeedDialAutoQuery, "SpeedDialAutoQuery", 0, 1),
    I(id::kILSUnlisted, "ILSUnlisted", 0, 1),
    I(id::kMirrorLocalVideo, "MirrorLocalVideo", 0, 1),
    I(id::kPauseVideoOnConnect, "PauseVideoOnConnect", 0, 0),
    IW(id::kUseDirectX, "UseDirectX", 1, 0),
    I(id::kEnableLipSynch, "EnableLipSynch", 0, 0),
    I(id::kNoAudioEchoCancel, "NoAudioEchoCancel", 0, 0),
    IW(id::kForceHalfDuplex, "ForceHalfDuplex", 1, 1),
    I(id::kAudioHalfDuplex, "AudioHalfDuplex", 0, 1),
    I(id::kAudioVOX, "AudioVOX", 0, 4),
    I(id::kEnableUpdate, "EnableUpdate", 1, 1),
    I(id::kUpdateNotify, "UpdateNotify", 0, 1),
};

// Whether a row's default reads another property, so it is declared in the second pass.
bool DependsOnOthers(const ShellPropertyRow& row) {
  // A new kind of default that reads the store must be listed here; left out, its row is declared
  // in the first pass, where the property it reads may not exist yet. kInternetConnectionType
  // falls to the default branch because it needs only the context, which lets
  // kPreferredInternetConnectionType copy its result in the second pass.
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
  // No default folder is used: a failed read makes the property's default an empty string.
  if (key.GetString("InstallDirectory", dir) != ERROR_SUCCESS) return CString();
  std::string text(dir.View());
  if (!text.empty() && text.back() == '\\') text.pop_back();
  return CString(text.c_str());
}

// The directory is read from the store by its id, not through row.source, so kInstallDirectory
// must be declared first. A null or empty directory leaves just the backslash and the file name.
CString JoinInstallPath(const CPropertyStore& store, const char* file) {
  LPCSTR dir = store.GetString(id::kInstallDirectory);
  std::string path = dir ? dir : "";
  path += '\\';
  path += file;
  return CString(path.c_str());
}

// Gives the source property's text when there is any, otherwise the country name from the context:
// an empty kWizardUserCountry with a locationCountryName of Canada gives Canada. An empty country
// name is passed on as it is.
CString TextOrCountry(const CPropertyStore& store, WORD source, const ShellCatalogueContext& context) {
  LPCSTR text = store.GetString(source);
  if (text && *text) return CString(text);
  return context.locationCountryName;
}

// Works out one row's default and creates its property. Whatever the default reads from the store
// must be declared by then. The switch on row.from picks the origin, and a kind without a case,
// such as kFixed, keeps the row's own default.
void Declare(CPropertyStore& store, const ShellPropertyRow& row, const ShellCatalogueContext& context) {
  LPCSTR keyPath = row.key == K::kWizard ? kWizardKey : nullptr;
  if (row.type == T::kInteger) {
    int def = row.intDefault;
    switch (row.from) {
      case D::kCopy:
        def = store.GetInt(row.source);
        break;
      case D::kVideoHidden:
        // The flag is inverted: a kIgnoreVideoAPI of 0 gives 1 and any other value gives 0.
        def = store.GetInt(id::kIgnoreVideoAPI) == 0 ? 1 : 0;
        break;
      case D::kInternetConnectionType:
        // The result, 0 or 2, is the default of the wizard property, which the second pass then
        // reads for kPreferredInternetConnectionType.
        def = context.dialUpUsable ? 0 : 2;
        break;
      case D::kSystemInternetState:
        def = context.hasLocalAddress ? 1 : 0;
        break;
      case D::kLumaro:
        def = context.lumaro ? 1 : 0;
        break;
      case D::kLxq:
        def = context.lxq ? 1 : 0;
        break;
      default:
        break;
    }
    store.CreateInt(row.id, def, row.scope, row.valueName, keyPath);
    return;
  }
  // Rows that compute or copy their text carry a null textDefault, so an empty string takes its
  // place before the CString is built.
  CString def(row.textDefault ? row.textDefault : "");
  switch (row.from) {
    case D::kCopy: {
      LPCSTR text = store.GetString(row.source);
      def = text ? text : "";
      break;
    }
    case D::kInstallDirectory:
      def = ReadInstallDirectory();
      break;
    case D::kCountryName:
      def = TextOrCountry(store, row.source, context);
      break;
    case D::kCityName:
      def = TextOrCountry(store, row.source, context);
      break;
    case D::kHelpPath:
      def = JoinInstallPath(store, "qz30.hlp");
      break;
    case D::kH323HelpPath:
      def = JoinInstallPath(store, "qz31h323.hlp");
      break;
    case D::kProcessorName:
      def = context.processorName;
      break;
    default:
      break;
  }
  store.CreateString(row.id, def, row.scope, row.valueName, keyPath);
}

}  // namespace

// Both spans view static tables, so they stay valid for the whole run and own nothing. Rows come
// in table order, which for the shell rows is not the order of declaration.
std::span<const ShellPropertyRow> ShellPropertyRows() { return kShellRows; }
std::span<const ShellPropertyRow> OptionPropertyRows() { return kOptionRows; }

// Needs no shell properties in the store beforehand, since no option default reads another
// property.
void RegisterOptionProperties(CPropertyStore& store) {
  for (const ShellPropertyRow& row : kOptionRows)
    store.CreateInt(row.id, row.intDefault, row.scope, row.valueName, row.key == K::kWizard ? kWizardKey : nullptr);
}

void DeclareShellProperties(CPropertyStore& store, const ShellCatalogueContext& context) {
  for (const ShellPropertyRow& row : kShellRows)
    if (!DependsOnOthers(row)) Declare(store, row, context);
  // Each source is now in the store: with kVolume at 255, kTapiVolume is declared with a default
  // of 255.
  for (const ShellPropertyRow& row : kShellRows)
    if (DependsOnOthers(row)) Declare(store, row, context);
  // The start mode chooses the call side for this run; nobody observes the store yet.
  if (context.startMode == 1 || context.startMode == 2) store.SetInt(nullptr, id::kCallType, 0);
  // The overrides follow both passes because they set properties that those passes create. Mode 1
  // ends with kCallType 0 and kAutoStartPots 1, mode 2 with both 0; any other mode leaves them as
  // declared.
  if (context.startMode == 2) store.SetInt(nullptr, id::kAutoStartPots, 0);
  if (context.startMode == 1) store.SetInt(nullptr, id::kAutoStartPots, 1);
  RegisterOptionProperties(store);
}

// The caller becomes the owner of the store, which already holds the shell and option properties
// when it is returned.
std::unique_ptr<CPropertyStore> CreateShellProperties(const ShellCatalogueContext& context) {
  auto store = std::make_unique<CPropertyStore>(kShellStoreRoot);
  DeclareShellProperties(*store, context);
  return store;
}
