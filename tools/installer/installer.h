// The installer: lays the program out in a root as a set-up program would, and writes the registry
// values such a set-up writes.
//
// Into the install folder (C:\Program Files\Velor\Ombrel): the program, the modules beside it, the
// resource module, the skin files, EULA.INF, WARRANTY.INF, OVERRIDE.INI, SETUP.INI and the help
// files. Into the system folder and the Windows folder: the stand-in system modules and tools the
// program calls. Binaries are replaced whole (a running copy keeps its old file); OVERRIDE.INI and
// SETUP.INI are written only when missing, since the program and the user change them.
// Registry (HKLM "SOFTWARE\Velor\Ombrel\3.3.0.X"): InstallDirectory, the product version "Version",
// and "OEMInfo" "OEMCode". The machine's one modem, "Velor Twinboard Modem Device", with the root's
// telephone number: HKLM "System\CurrentControlSet\Services\Class\Modem\0000" "FriendlyName" and its
// "Stand-in" sub-key's "Number".
// Video: the synthetic camera as capture driver 0 and the WDM mapper as driver 1 in SYSTEM.INI (drivers
// already listed there are kept) with their descriptions, the camera's WDM face among the video-input
// devices, and the persistent keys "...\Video" and "...\Video\KnownCaptureHw" (zqv.dll itself is one
// of the program files).
// Update: the update agent (when given) in a folder of its own, C:\Program Files\Velor\AutoUpdate,
// named by HKLM "SOFTWARE\Velor\AutoUpdate" "InstallDirectory", with the trusted public key (when given)
// beside it; without a key the agent refuses every update. The shell key's "AutoUpdateVersion" (the
// installed version) and, when missing, "AutoUpdatePeriod" (30 days).
// Data conferencing (when given): its stand-in module in the system folder, registered as the
// data-conferencing program (HKLM "SOFTWARE\Microsoft\Conferencing" "InstallationDirectory" and
// "NodeControllerName") and as the in-process server of its manager class.
// The user's desktop folder C:\WINDOWS\Desktop, made and named (when not named yet) by HKCU
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" "Desktop".
#pragma once

#include <string>
#include <vector>

namespace installer {

inline constexpr char kInstallFolder[] = "C:\\Program Files\\Velor\\Ombrel";
inline constexpr char kOemCode[] = "VLR";
inline constexpr char kUpdateAgentFolder[] = "C:\\Program Files\\Velor\\AutoUpdate";
inline constexpr unsigned kDefaultUpdatePeriodDays = 30;
inline constexpr char kDesktopFolder[] = "C:\\WINDOWS\\Desktop";
inline constexpr char kChatPath[] = "C:\\WINDOWS\\qzchat";
inline constexpr char kWhiteboardPath[] = "C:\\WINDOWS\\qzwhiteboard";
// A public key file is small PEM text.
inline constexpr unsigned kMaxUpdateKeyBytes = 4096;

struct Source {
  std::string version;                     // the product version, e.g. "3.3.0.17"
  std::vector<std::string> programFiles;   // Linux paths: the program, its modules, the resource module
  std::vector<std::string> systemModules;  // Linux paths, into C:\WINDOWS\SYSTEM
  std::vector<std::string> windowsTools;   // "name=path": the Linux file installed as C:\WINDOWS\<name>
  std::string dataFolder;                  // Linux folder with the licence, help and skin files
  // The licence was accepted at installation (an unattended set-up): the program does not ask again.
  bool licenceAccepted = false;
  // The modem's telephone number: 1 to 31 digits.
  std::string modemNumber = "5550101";
  // The root's own loopback address (a root is a machine of its own): 127.0.0.2 to 127.255.255.254.
  std::string address = "127.0.0.2";
  // Linux folder with the pictures drawn at build time (the logo files and clip), laid out as the data
  // folder's files are.
  std::string picturesFolder;
  // Linux path of the stand-in browser: installed as C:\WINDOWS\qzbrowse and registered (RegisterBrowser).
  std::string browser;
  // Linux paths of the data-conferencing program's chat and whiteboard tools: installed as
  // C:\WINDOWS\qzchat and C:\WINDOWS\qzwhiteboard and registered as HKCR "Chat\shell\open\command" and
  // "Whiteboard\shell\open\command" (the quoted path and "%1").
  std::string chatTool;
  std::string whiteboardTool;
  // Linux paths of the update agent (installed as Update.DLL) and of the trusted public key (PEM).
  std::string updateAgent;
  std::string updateKey;
  // Linux path of the data-conferencing program's stand-in, installed as C:\WINDOWS\SYSTEM\qzt120.dll.
  std::string conferencing;
};

// A root installed again keeps its own address and number unless new ones are given: the root's
// recorded address and modem number put into `source` (each left as it is when the root has none).
void KeepRootIdentity(Source& source);

// Lays everything out; false with a line per failure in `errors`.
bool Install(const Source& source, std::vector<std::string>& errors);
// Whether the install folder holds the program and the registry names it.
bool IsInstalled();
// The registry values of H.323 calls (part of Install): "H.323 Comm Dll Name", the H.263 video
// service's media-types and services keys with its SQCIF, QCIF and CIF capability entries and
// captable, and "Lcl_Velor_Version" 2.11; the H.324 settings chain (a first sub-key of
// "SOFTWARE\Velor\Purasound" with its "dsvd" key and "Config" path), its "Settings\H324" key with the
// picture-size sub-keys and "Lcl_Velor_Version" 2.11, its "Settings\H324WEB" key, and the program's
// "video" key; each written only when missing, every key persistent.
bool WriteCallRegistry(std::vector<std::string>& errors);
// The directory's application record (part of Install): the area key HKLM
// "Software\Velor\Configuration_Manager" and its "App\x-netrel" key with the application's name, MIME
// type, path, file extension, protocol and port 1720, and the directory component's registration
// (HKCR CLSID\{A4AD47C0-...}\InprocServer32 "qzils.dll"); each value written only when missing.
bool WriteDirectoryRecord(std::vector<std::string>& errors);
// The data-conferencing program's records (part of Install with its module): HKLM
// "SOFTWARE\Microsoft\Conferencing" "InstallationDirectory" `folder` and "NodeControllerName"
// "qzt120.dll", and the manager class's in-process server (HKCR CLSID\{068B0700-...}\InprocServer32
// "qzt120.dll", found by its bare name); written every time, since the installer owns them.
inline constexpr char kConferencingModule[] = "qzt120.dll";
bool WriteConferencingRecord(const std::string& folder, std::vector<std::string>& errors);
// The file classes that open web pages with `command` (part of Install with a browser, which gives the
// installed browser and a quoted "%1"): ".url" as "InternetShortcut", ".htm" as "htmlfile", and
// "http", each class's "shell\open\command" that command.
inline constexpr char kBrowserPath[] = "C:\\WINDOWS\\qzbrowse";
bool RegisterBrowser(const std::string& command, std::vector<std::string>& errors);

}  // namespace installer
