// The eleven exports of the connection-diagnosis tool (LKW2.DLL), as the program binds them. Results
// are 0 for success; handles and the context are the tool's own numbers, only passed back to it.
#pragma once

#include "base/wintypes.h"

inline constexpr char kLkwModule[] = "LKW2.DLL";

using PFN_LKW_SETOPTIONS = int (*)(DWORD options);
// The application's name and the name of the tool's second module.
using PFN_LKW_START = int (*)(LPCSTR application, LPCSTR module, DWORD* context);
using PFN_LKW_STOP = int (*)();
using PFN_LKW_DISPLAYPANEL = int (*)(DWORD reserved, LPCSTR panel, LPCSTR helpFile, DWORD flags, DWORD* handle);
using PFN_LKW_REMOVEPANEL = int (*)(DWORD handle);
using PFN_LKW_SETINTERNETACCESS = int (*)(DWORD on, DWORD reserved);
using PFN_LKW_OPENSTATISTIC = int (*)(LPCSTR name, DWORD reserved, DWORD* handle);
using PFN_LKW_SETSTATISTIC = int (*)(DWORD handle, const void* value, DWORD size);
using PFN_LKW_SETSTATISTICINFO = int (*)(DWORD handle, LPCSTR info);
using PFN_LKW_RESETSTATISTIC = int (*)(DWORD handle);
using PFN_LKW_CLOSESTATISTIC = int (*)(DWORD handle);

// The tool's report in the root: one line per call, "time<TAB>function<TAB>arguments<TAB>result", at most
// kLkwLogLimit bytes before it is moved to kLkwOldLogName and started again.
inline constexpr char kLkwLogName[] = "lkw2.log";
inline constexpr char kLkwOldLogName[] = "lkw2.log.1";
inline constexpr unsigned kLkwLogLimit = 1024 * 1024;
