// The four exports of the update agent (Update.DLL) as the program binds them. Texts pass by value as
// framework strings (one framework library per process), the agent keeping its own copies.
#pragma once

#include <cstdint>

#include "base/wintypes.h"
#include "framework/cstring.h"

inline constexpr char kUpdateModule[] = "Update.DLL";
inline constexpr int kUpdateTextCount = 12;

// The texts of its window: title, program caption, then the prompts and states, in the program's order.
using PFN_UPDATE_SETTEXT = void (*)(CString, CString, CString, CString, CString, CString, CString, CString, CString,
                                    CString, CString, CString);
// Product code, the program's folder, its update version, the agent's name for the product, language.
using PFN_UPDATE_REGISTERINFO = void (*)(CString product, CString folder, CString version, CString name,
                                         CString language);
// The one folder the agent may change, and the name of the installation's entry.
using PFN_UPDATE_SETINSTALLEDREGENTRY = void (*)(CString folder, CString entry);
// Runs the check under `parent`: one of the results below.
using PFN_UPDATE_SYMANTECUPDATESOFTWARE = int32_t (*)(HWND parent);

inline constexpr int32_t kUpdateFailed = -1;  // nothing changed
inline constexpr int32_t kUpdateInstalled = 0;
inline constexpr int32_t kUpdateNothingNewer = 1;
inline constexpr int32_t kUpdateCancelled = 2;  // by the user, nothing changed

// The agent's own key (HKLM): its folder, and where it looks for the manifest (the signature is the
// manifest's URL with ".sig" added).
inline constexpr char kUpdateAgentKey[] = "SOFTWARE\\Velor\\AutoUpdate";
inline constexpr char kUpdateUrlValue[] = "UpdateUrl";
inline constexpr char kDefaultUpdateUrl[] = "http://update.velor.example/ombrel/manifest.ini";
// The trusted public key, in the agent's folder; without it every update is refused.
inline constexpr char kUpdateKeyFile[] = "update-key.pem";
// The window the agent shows while it works: its class, and the Cancel button's id.
inline constexpr char kUpdateWindowClass[] = "QzUpdateProgress";
