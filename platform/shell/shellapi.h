// The shell's ShellExecute and FindExecutable over the file classes of the registry (HKLM
// "Software\Classes"): a file's class comes from its extension, an address's from its scheme ("http:"),
// and the class's "shell\<verb>\command" default value is the command, each "%1" replaced by the file
// (the file appended, quoted, when there is none). Programs are started through the platform's process
// creation. Results above 32 are success.
#pragma once

#include "base/wintypes.h"

inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_PNF = 3;
inline constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr INT_PTR SE_ERR_OOM = 8;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;

// `verb` null or "open"; `file` a program (".exe": run with `parameters`), a document, or an address.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
// The program that opens `file` (which must exist) into `result` (MAX_PATH characters).
HINSTANCE FindExecutableA(LPCSTR file, LPCSTR directory, LPSTR result);
inline HINSTANCE ShellExecute(HWND h, LPCSTR v, LPCSTR f, LPCSTR p, LPCSTR d, INT s) {
  return ShellExecuteA(h, v, f, p, d, s);
}
inline HINSTANCE FindExecutable(LPCSTR f, LPCSTR d, LPSTR r) { return FindExecutableA(f, d, r); }
